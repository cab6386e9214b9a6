// Moving text in and out through the real window: a Windows code-page file imported from the
// shelf, and backups that must be refused before they touch the work.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QStringEncoder>
#include <QtTest>

#include "context_run.h"
#include "host/backups.h"
#include "logic/bible/extraction_run.h"
#include "logic/safety/backup_service.h"
#include "logic/safety/safety_session.h"
#include "logic/workspace/app.h"
#include "logic/workspace/app_context.h"
#include "logic/workspace/settings.h"
#include "manual_time.h"
#include "memory_secret_store.h"
#include "scripted_prompter.h"
#include "store/workstore.h"
#include "temp_places.h"
#include "testenv.h"
#include "ui/bible/workspace_panel.h"
#include "ui/exchange/import_panel.h"
#include "ui/main_window.h"
#include "ui/safety/backup_panel.h"

using namespace penvale;

namespace {

using Run = testing::ContextRun;

// Collects the text of every non-empty label that would be visible if root were shown, so a test
// can match one preview line exactly instead of searching inside widgets.
QStringList visibleTexts(QWidget* root) {
  QStringList out;
  for (QLabel* l : root->findChildren<QLabel*>())
    if (l->isVisibleTo(root) && !l->text().isEmpty()) out << l->text();
  return out;
}

// Code page 936 as Windows writes it: GBK, with "€" as the single byte 0x80.
QByteArray cp936(const QString& text) {
  QStringEncoder gb("GB18030");
  QByteArray out;
  // Every character except € goes through the GB18030 encoder, and each € becomes the single byte
  // 0x80 in place of the encoder's output. For "五€。" the split gives "五" and "。", which are
  // encoded and joined with 0x80 between them. A text ending in € leaves an empty last part, so
  // its 0x80 is still written.
  const QStringList parts = text.split(QChar(0x20AC));
  for (qsizetype i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '\x80';
    out += QByteArray(gb.encode(parts.at(i)));
  }
  return out;
}

}  // namespace

class TestExchangeFlows : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void cp936FileImportsAndOpensAtItsLastChapter();
  void appendOpensTheLastChapterAndSeveralWorksTheShelf();
  void previewNamesWhatTheSplitCouldNotTake();
  void brokenBackupsAreRefusedInTheWindow_data();
  void brokenBackupsAreRefusedInTheWindow();
};

// Writes a GBK file with CRLF line ends, full-width indents and € in the first and third chapters,
// imports it as a new work, and checks that the text came back whole.
void TestExchangeFlows::cp936FileImportsAndOpensAtItsLastChapter() {
  Run run;
  MainWindow w;
  w.attach(*run.ctx);
  w.show();
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("价钱.txt"));
  {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(cp936(QStringLiteral(
        "第一卷 开端\r\n第一章 价钱\r\n　　一杯咖啡要五€。\r\n第二章 归途\r\n　　他走了很远。\r\n"
        "第三章 夜\r\n　　月亮升起来了，船票是十€。\r\n")));
  }

  w.openImport();
  exchange::ImportPanel* panel = w.importPanel();
  QVERIFY(panel && panel->isVisible());
  // The file dialog is replaced by a callback that returns the temporary file, so chooseFiles
  // needs no user input.
  panel->setPickFiles([&](QString*) { return QStringList{path}; });
  panel->chooseFiles();
  // The preview line may appear later, so this polls for up to 10 seconds.
  QTRY_VERIFY_WITH_TIMEOUT(visibleTexts(panel).contains(QStringLiteral("1 卷 · 3 章 · 27 字")), 10000);
  // 读不出来 is the wording of the unreadable-character warning checked in
  // previewNamesWhatTheSplitCouldNotTake; its absence means every 0x80 byte was read as €.
  for (const QString& t : visibleTexts(panel))
    QVERIFY2(!t.contains(QStringLiteral("读不出来")), qPrintable(t));
  panel->startImport();

  // The panel is gone and the new work is open at its last chapter.
  QVERIFY(!panel->isVisible());
  QVERIFY(w.showingEditor());
  App& app = run.ctx->session();
  // The work takes its title from the file name without the .txt extension.
  QCOMPARE(app.doc().title, QStringLiteral("价钱"));
  QCOMPARE(app.doc().volumes.size(), 1);
  QCOMPARE(app.doc().volumes.first().title, QStringLiteral("第一卷 开端"));
  QStringList titles;
  for (const Chapter& c : app.doc().volumes.first().chapters) {
    titles << c.title;
    // A U+FFFD in any chapter would mean a byte failed to decode.
    QVERIFY2(!c.content.contains(QChar(QChar::ReplacementCharacter)), qPrintable(c.content));
  }
  QCOMPARE(titles, (QStringList{QStringLiteral("第一章 价钱"), QStringLiteral("第二章 归途"),
                                QStringLiteral("第三章 夜")}));
  QVERIFY(app.currentChapter());
  QCOMPARE(app.currentChapter()->title, QStringLiteral("第三章 夜"));
  QVERIFY2(app.currentChapter()->content.contains(QStringLiteral("船票是十€。")),
           qPrintable(app.currentChapter()->content));
  // The first chapter's € is checked as well, not only the one in the open chapter.
  QVERIFY(app.doc().volumes.first().chapters.first().content.contains(QStringLiteral("五€")));

  // The story bible opens over the new work and starts building itself; without a model it
  // says where to set one up instead of running.
  auto* assets = w.findChild<WorkspacePanel*>();
  QVERIFY(assets && assets->isVisible());
  // Moves the manual clock 300 ms so that anything the panel scheduled within that span can fire;
  // QTRY then waits for the status to settle.
  run.scheduler.advance(300);
  QTRY_COMPARE(assets->extractStatusText(), bible::kExtractNoModel.toString());
}

// Covers both import modes: appending to the open work, then creating several new works from one
// pick.
void TestExchangeFlows::appendOpensTheLastChapterAndSeveralWorksTheShelf() {
  Run run;
  const QString id = run.ctx->works().createWork(QStringLiteral("长夜"));
  QVERIFY(!id.isEmpty());
  MainWindow w;
  w.attach(*run.ctx);
  w.show();
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  App& app = run.ctx->session();
  QVERIFY(app.openWork(id));
  const QString first = app.currentChapterId();
  QTemporaryDir dir;
  // Writes UTF-8 and returns the path even when the file could not be opened; the preview check
  // then fails instead.
  auto write = [&](const QString& name, const QString& text) {
    const QString path = dir.filePath(name);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(text.toUtf8());
    return path;
  };
  const QString more = write(QStringLiteral("续.txt"),
                             QStringLiteral("第二卷 续\n第九章 远行\n他走了。\n第十章 归来\n他回来了。\n"));

  // Appended to the open work: it reloads at the last of the new chapters.
  w.openImport();
  exchange::ImportPanel* panel = w.importPanel();
  // With a work open, the panel starts in Append mode.
  QCOMPARE(panel->mode(), exchange::ImportPanel::Mode::Append);
  panel->setPickFiles([&](QString*) { return QStringList{more}; });
  panel->chooseFiles();
  QTRY_VERIFY_WITH_TIMEOUT(visibleTexts(panel).contains(QStringLiteral("1 卷 · 2 章 · 9 字")), 10000);
  panel->startImport();
  QVERIFY(!panel->isVisible());
  QVERIFY(w.showingEditor());
  QCOMPARE(app.workId(), id);
  // The current chapter has moved off the work's first chapter onto the last appended one.
  QVERIFY(app.currentChapterId() != first);
  QCOMPARE(app.currentChapter()->title, QStringLiteral("第十章 归来"));

  // Several new works at once: the shelf shows them.
  const QString a = write(QStringLiteral("甲.txt"), QStringLiteral("第一章 甲\n一。\n"));
  const QString b = write(QStringLiteral("乙.txt"), QStringLiteral("第一章 乙\n二。\n"));
  w.openImport();
  panel->setMode(exchange::ImportPanel::Mode::NewWorks);
  panel->setPickFiles([&](QString*) { return QStringList{a, b}; });
  panel->chooseFiles();
  // The trailing space is part of the exact label text.
  QTRY_VERIFY_WITH_TIMEOUT(visibleTexts(panel).contains(QStringLiteral("2 个文件待导入 · 预计 4 字 ")),
                           10000);
  panel->startImport();
  QVERIFY(!panel->isVisible());
  // New works leave the editor for the shelf; the three works are 长夜 plus the two imported files.
  QVERIFY(!w.showingEditor());
  QCOMPARE(run.ctx->works().listWorks().size(), 3);
}

// Puts a raw 0xFF between two GBK parts and adds a volume heading that ends in 。, then checks that
// the preview reports both problems in one label, word for word.
void TestExchangeFlows::previewNamesWhatTheSplitCouldNotTake() {
  Run run;
  MainWindow w;
  w.attach(*run.ctx);
  w.show();
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("旧稿.txt"));
  {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // A byte no encoding reads, and a volume heading that ends in 。.
    f.write(cp936(QStringLiteral("第一卷 起\n第一章 甲\n正文。\n")) + "\xFF" +
            cp936(QStringLiteral("\n第十六卷 驷苍螭。\n第二章 乙\n又一段。\n")));
  }
  w.openImport();
  exchange::ImportPanel* panel = w.importPanel();
  panel->setPickFiles([&](QString*) { return QStringList{path}; });
  panel->chooseFiles();
  const QString warnings = QStringLiteral(
      "· 有 1 个字符读不出来，显示成了「\uFFFD」：文件的编码可能不对或文件已损坏，导入前先核对原文\n"
      "· 有 1 行像卷 / 章标题，但以句号等结尾或超过 40 字，没有当标题切开，例如「第十六卷 驷苍螭。」");
  QTRY_VERIFY_WITH_TIMEOUT(visibleTexts(panel).contains(warnings), 10000);

  // Screenshots for a look by eye, in both themes, when asked for.
  if (const QString shots = qEnvironmentVariable("PENVALE_SHOTS"); !shots.isEmpty()) {
    // Each theme is set through preferences, and events are processed so the panel repaints before
    // it is grabbed.
    for (const QString& theme : {QStringLiteral("dark"), QStringLiteral("paper")}) {
      AppSettings s = run.ctx->preferences().settings();
      s.bg = theme;
      run.ctx->preferences().setSettings(s);
      QApplication::processEvents();
      QVERIFY(panel->grab().save(shots + QStringLiteral("/import-preview-warnings-%1.png").arg(theme)));
    }
  }
}

// In the first row the JSON is cut off inside a string and must be reported as damaged. In the
// second, well-formed JSON without volumes must be reported as not a backup. Both messages carry
// the 恢复失败： prefix.
void TestExchangeFlows::brokenBackupsAreRefusedInTheWindow_data() {
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<QString>("message");
  QTest::newRow("truncated") << QByteArray(R"({"title":"长夜","volumes":[{"id":"v1","title":"卷)")
                             << QStringLiteral("恢复失败：") + safety::kDamagedBackup;
  QTest::newRow("without volumes") << QByteArray(R"({"title":"长夜","assets":[]})")
                                   << QStringLiteral("恢复失败：") + safety::kNotABackup;
}

// Opens a work with saved text, replaces its backups with one broken file and clicks restore. The
// refusal must leave the document unchanged both in memory and in the store.
void TestExchangeFlows::brokenBackupsAreRefusedInTheWindow() {
  QFETCH(QByteArray, content);
  QFETCH(QString, message);
  Run run;
  const QString id = run.ctx->works().createWork(QStringLiteral("长夜"));
  QVERIFY(!id.isEmpty());
  MainWindow w;
  w.attach(*run.ctx);
  w.show();
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  App& app = run.ctx->session();
  QVERIFY(app.openWork(id));
  app.onEditorUpdate(QStringLiteral("<p>写好的一段。</p>"), 6);
  // The edit is saved before the snapshot, so `before` matches what loadWorkDoc returns at the
  // end.
  QVERIFY(app.saveNow());
  const WorkDoc before = app.doc();
  // The broken file is the only backup of the work: the one made on opening is removed.
  QVERIFY(run.ctx->safety());
  // Pending backups are awaited, so the backup written on opening exists when listed and is
  // deleted instead of appearing afterwards.
  run.ctx->safety()->backups().waitForBackups();
  for (const host::FileEntry& e : run.ctx->safety()->backups().listBackups(id))
    QVERIFY(run.ctx->backupFiles().deleteBackup(e.name));
  // The name follows the id-milliseconds.json pattern, with a time one second past the manual
  // clock's now.
  QFile broken(QDir(run.ctx->backupFiles().backupDir().value())
                   .filePath(QStringLiteral("%1-%2.json").arg(id).arg(run.clock.nowMs() + 1000)));
  QVERIFY(broken.open(QIODevice::WriteOnly));
  broken.write(content);
  broken.close();

  w.openBackups(id);
  BackupPanel* panel = w.backupPanel();
  QVERIFY(panel && panel->isVisible());
  QPushButton* restore = nullptr;
  for (QPushButton* b : panel->findChildren<QPushButton*>())
    if (b->text() == QStringLiteral("恢复最新备份")) restore = b;
  // The button is found by its label and must be enabled, or the click would never reach the
  // restore path.
  QVERIFY(restore && restore->isEnabled());
  QTest::mouseClick(restore, Qt::LeftButton);

  QCOMPARE(panel->message(), message);
  // The panel stays open to show the refusal.
  QVERIFY(panel->isVisible());
  if (const QString shots = qEnvironmentVariable("PENVALE_SHOTS"); !shots.isEmpty()) {
    QApplication::processEvents();
    // Data tags contain spaces, so "without volumes" is saved as
    // backup-refused-without-volumes.png.
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
    QVERIFY(panel->grab().save(shots + QStringLiteral("/backup-refused-%1.png").arg(tag)));
  }
  QCOMPARE(app.doc(), before);
  QCOMPARE(run.ctx->works().loadWorkDoc(id), std::optional<WorkDoc>(before));
}

PENVALE_TEST_GUI_MAIN(TestExchangeFlows)
#include "tst_exchange_flows.moc"
