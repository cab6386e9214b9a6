// The "导入旧稿" panel offscreen over a real library database: picking files, the preview,
// title clashes, new works and appending to the open work.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "../store/workstore_fixture.h"
#include "testenv.h"
#include "ui/exchange/import_panel.h"

using namespace penvale;
using namespace penvale::exchange;
using testing::StoreEnv;

namespace {

// PENVALE_SOURCE_DIR wins when set; otherwise the path is built from this source file's location
// as compiled, so the fixtures must still sit beside it.
QString fixture(const QString& rel) {
  const QString root = qEnvironmentVariable("PENVALE_SOURCE_DIR");
  if (root.isEmpty())
    return QFileInfo(QString::fromUtf8(__FILE__)).absolutePath() + QStringLiteral("/../fixtures/") + rel;
  return root + QStringLiteral("/tests/fixtures/") + rel;
}

// Copies a fixture into the temporary folder under a new name, because the panel's titles follow
// the file name, such as 凡人修仙传 from the .txt copy.
QString copyAs(const QTemporaryDir& dir, const QString& from, const QString& name) {
  const QString to = dir.filePath(name);
  QFile::copy(from, to);
  return to;
}

// Uses isVisibleTo(root), so a label counts when nothing between it and the panel hides it,
// whether or not the panel is on screen.
QStringList visibleTexts(QWidget* root) {
  QStringList out;
  for (QLabel* l : root->findChildren<QLabel*>())
    if (l->isVisibleTo(root) && !l->text().isEmpty()) out << l->text();
  return out;
}

// Returns the first visible button with exactly this text, or nullptr when none matches.
QPushButton* button(QWidget* root, const QString& text) {
  for (QPushButton* b : root->findChildren<QPushButton*>())
    if (b->text() == text && b->isVisibleTo(root)) return b;
  return nullptr;
}

}  // namespace

class TestImportPanel : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void newWorksWithPreviewAndClash();
  void appendsToTheOpenWorkAfterItsSave();
  void aBigBookIsAnnouncedBeforeItIsWritten();
};

void TestImportPanel::newWorksWithPreviewAndClash() {
  StoreEnv env;
  testing::ManualScheduler scheduler(env.clock);
  // An existing work with the same title as the .txt file forces the clash notice.
  env.store->createWork(QStringLiteral("凡人修仙传"));
  QTemporaryDir files;
  const QString txt = copyAs(files, fixture(QStringLiteral("text/manuscript.gbk.txt")),
                             QStringLiteral("凡人修仙传_共6章(完结).txt"));
  const QString docx =
      copyAs(files, fixture(QStringLiteral("docx/python-docx.docx")), QStringLiteral("起风.docx"));

  ImportPanel panel(*env.store, scheduler);
  // Replaces the file dialog: every chooseFiles() call gets these two paths, and the argument is
  // ignored.
  panel.setPickFiles([&](QString*) { return QStringList{txt, docx}; });
  QSignalSpy imported(&panel, &ImportPanel::imported);
  panel.openPanel();
  QCOMPARE(panel.mode(), ImportPanel::Mode::NewWorks);
  QVERIFY(visibleTexts(&panel).contains(
      QStringLiteral(" 还没选文件。\n 点上面的「选择文件…」，把 Word 里、别的软件里写的旧稿挑过来。 ")));
  panel.chooseFiles();
  // The second pick brings the same two paths, which are skipped, so the count stays 2.
  panel.chooseFiles();  // the same paths again are skipped
  QCOMPARE(panel.fileCount(), 2);
  // The preview is built in the background, hence the wait; 2483 is the two files' 2429 and 54
  // added together.
  QTRY_VERIFY_WITH_TIMEOUT(visibleTexts(&panel).contains(QStringLiteral("2 个文件待导入 · 预计 2483 字 ")),
                           10000);
  const QStringList texts = visibleTexts(&panel);
  QVERIFY(texts.contains(QStringLiteral("2 卷 · 6 章 · 2429 字")));
  QVERIFY(texts.contains(QStringLiteral("1 卷 · 2 章 · 54 字")));
  QVERIFY(texts.contains(QStringLiteral("已有「凡人修仙传」，导入后会叫「凡人修仙传（2）」")));
  QVERIFY(texts.join(QLatin1Char('\n')).contains(QStringLiteral("第一卷 起风 · 2 章 · 54 字")));

  // Accepting the suggested name removes the clash notice.
  button(&panel, QStringLiteral("用这个名"))->click();
  QVERIFY(!visibleTexts(&panel).contains(QStringLiteral("重名")));
  button(&panel, QStringLiteral("开始导入"))->click();
  QCOMPARE(imported.size(), 1);
  // Signal arguments: 0 is the first work's id, 1 the append flag, 2 its title after renaming, 3
  // the number of works made.
  QCOMPARE(imported.first().at(1).toBool(), false);
  QCOMPARE(imported.first().at(2).toString(), QStringLiteral("凡人修仙传（2）"));
  QCOMPARE(imported.first().at(3).toInt(), 2);
  QCOMPARE(panel.message(), QStringLiteral("已导入 2 部作品"));
  QCOMPARE(panel.fileCount(), 0);
  // The work created above plus the two imported.
  QCOMPARE(env.scalar(QStringLiteral("SELECT COUNT(*) FROM works")).toInt(), 3);
  QCOMPARE(env.store->loadWorkDoc(imported.first().at(0).toString())->chapterCount(), 6);
  // The result message clears itself after 4000 ms.
  scheduler.advance(4000);
  QVERIFY(panel.message().isEmpty());

  QSignalSpy closed(&panel, &ImportPanel::closed);
  button(&panel, QStringLiteral("取消"))->click();
  QCOMPARE(closed.size(), 1);
}

void TestImportPanel::appendsToTheOpenWorkAfterItsSave() {
  StoreEnv env;
  testing::ManualScheduler scheduler(env.clock);
  // A second work in the library, so the append has to hit the right one.
  env.store->createWork(QStringLiteral("别的书"));
  const QString id = env.store->createWork(QStringLiteral("剧本一"), WorkKind::Script);
  QTemporaryDir files;
  const QString path = files.filePath(QStringLiteral("续.txt"));
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(QStringLiteral("第3集\n第1场\n内景。\n").toUtf8());
  f.close();

  ImportPanel panel(*env.store, scheduler);
  int saves = 0;
  // Counts calls to the save hook; returning true lets the append go ahead.
  panel.setBeforeAppend([&] {
    ++saves;
    return true;
  });
  // With a current work set, openPanel() starts in Append mode and takes that work's kind.
  panel.setCurrentWork(id, QStringLiteral("剧本一"), kKindScript);
  QSignalSpy imported(&panel, &ImportPanel::imported);
  panel.openPanel();
  QCOMPARE(panel.mode(), ImportPanel::Mode::Append);
  QCOMPARE(panel.targetKind(), kKindScript);
  QVERIFY(visibleTexts(&panel).join(QLatin1Char('|')).contains(QStringLiteral("（当前按剧本认）。 ")));
  panel.addFiles({path});
  // For a script "第3集" is a volume, so the file is one volume with one scene.
  QTRY_VERIFY_WITH_TIMEOUT(visibleTexts(&panel).contains(QStringLiteral("1 卷 · 1 章 · 3 字")), 10000);
  button(&panel, QStringLiteral("开始导入"))->click();
  // The hook ran once, before anything was written.
  QCOMPARE(saves, 1);
  QCOMPARE(imported.size(), 1);
  QCOMPARE(imported.first().at(0).toString(), id);
  QCOMPARE(imported.first().at(1).toBool(), true);
  QCOMPARE(panel.message(), QStringLiteral("已追加 1 卷 1 章"));
  const WorkDoc doc = *env.store->loadWorkDoc(id);
  QCOMPARE(doc.volumes.last().title, QStringLiteral("第3集"));
  QCOMPARE(doc.volumes.last().chapters.first().title, QStringLiteral("第1场"));
}

void TestImportPanel::aBigBookIsAnnouncedBeforeItIsWritten() {
  StoreEnv env;
  testing::ManualScheduler scheduler(env.clock);
  QTemporaryDir files;
  // 61 chapters of 8,400 characters: 512,400, just over the half million that takes a while.
  QString text;
  // Each chapter is a heading line plus 8,400 characters; the total of 512400 counts only the body
  // characters, not the headings.
  for (int i = 1; i <= 61; ++i) text += QStringLiteral("第%1章\n").arg(i) + QString(8400, u'字') + u'\n';
  const QString path = files.filePath(QStringLiteral("大书.txt"));
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(text.toUtf8());
  f.close();

  ImportPanel panel(*env.store, scheduler);
  panel.setPickFiles([&](QString*) { return QStringList{path}; });
  panel.openPanel();
  panel.chooseFiles();
  // The longer timeout covers building the preview of half a million characters.
  QTRY_VERIFY_WITH_TIMEOUT(visibleTexts(&panel).contains(QStringLiteral(
                               "1 个文件待导入 · 预计 512400 字 （大书，写入要几十秒，期间别关窗口）")),
                           20000);
}

PENVALE_TEST_GUI_MAIN(TestImportPanel)
#include "tst_import_panel.moc"
