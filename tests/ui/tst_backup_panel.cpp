/*
 * Drives the backup panel offscreen against a BackupEnv fixture: size formatting, backing up and
 * restoring a whole work, restoring one chapter, cleanup in keep-forever mode, and snapshot
 * restore steps. Each test builds a PanelEnv whose prompter records every question and answers
 * yes, and whose clipboard is a plain string. Buttons are found by their text among the enabled,
 * non-hidden ones and clicked directly. Results are read back from the panel's message, its
 * signals and the store.
 */
#include <QApplication>
#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "../logic/backup_fixture.h"
#include "logic/workspace/app.h"
#include "testenv.h"
#include "ui/safety/backup_panel.h"

using namespace penvale;
using namespace penvale::testing;

namespace {

// Records every alert and confirm text in order; confirm returns answer, which is true unless a
// test changes it. Tests read the latest question from asked.last().
struct YesPrompter : Prompter {
  QStringList asked;
  bool answer = true;
  void alert(const QString& text) override { asked << text; }
  bool confirm(const QString& text) override {
    asked << text;
    return answer;
  }
};

// Members are destroyed in reverse order, so the panel goes before the scheduler, prompter and
// fixture it holds pointers to. The clipboard lambda captures this, so a PanelEnv must not be
// copied or moved.
struct PanelEnv {
  BackupEnv e;
  YesPrompter prompter;
  ManualScheduler scheduler{e.clock};
  QString clipboard;
  std::unique_ptr<BackupPanel> panel;
  QString workId;
  // Initialised before the constructor body runs, which writes it to the store and hands it to the
  // panel.
  WorkDoc book = makeBook(5, 1);

  PanelEnv() {
    workId = e.works->createWork(QStringLiteral("长夜行"));
    e.works->writeAll(book, workId);
    BackupPanel::Services s;
    s.backups = e.backups.get();
    s.snapshots = e.snapshots.get();
    s.files = e.files.get();
    s.prompter = &prompter;
    s.clock = &e.clock;
    s.scheduler = &scheduler;
    s.setClipboard = [this](const QString& t) { clipboard = t; };
    panel = std::make_unique<BackupPanel>(s);
    panel->setWork(workId, book);
    panel->show();
  }
  // The first enabled button with this text (rows of an earlier fill are hidden).
  QPushButton* button(const QString& text) {
    // Returns nullptr when no such button exists; tests use that to show a button is absent.
    for (QPushButton* b : panel->findChildren<QPushButton*>())
      if (b->text() == text && b->isEnabled() && !b->isHidden()) return b;
    return nullptr;
  }
  void click(const QString& text) {
    QPushButton* b = button(text);
    // QVERIFY2 here returns only from click, not from the calling test, so a missing button fails
    // the test while its remaining lines still run.
    QVERIFY2(b, qPrintable(text));
    b->click();
  }
};

}  // namespace

class TestBackupPanel : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void sizes_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    // Sizes switch units at 1024: 1,536 is 1.5 × 1024 and shows as KB, and 1,048,576 × 3 / 2 is
    // 1.5 × 1024² and shows as MB.
    QTest::newRow("bytes") << qint64(1023) << "1023 B";
    QTest::newRow("kilobytes") << qint64(1536) << "1.5 KB";
    QTest::newRow("megabytes") << qint64(1048576 * 3 / 2) << "1.5 MB";
  }
  void sizes() {
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(BackupPanel::formatSize(bytes), text);
  }

  void backupNowThenRestoreIt() {
    PanelEnv p;
    QVERIFY(!p.button("恢复最新备份"));  // nothing to restore yet
    p.click("立即备份");
    QCOMPARE(p.panel->message(), u"已生成新备份"_qs);
    // After kMessageMs the message returns to showing the backup folder.
    p.scheduler.advance(BackupPanel::kMessageMs);
    QCOMPARE(p.panel->message(), p.e.places.backupDir().value());

    WorkDoc changed = p.book;
    changed.volumes[0].chapters[0].content = "<p>改了</p>";
    // Changes the stored work, so the restore has something to overwrite.
    p.e.works->writeAll(changed, p.workId);
    QSignalSpy restored(p.panel.get(), &BackupPanel::restored);
    p.click("恢复");
    QVERIFY(p.prompter.asked.last().startsWith(u"用 "));
    QVERIFY(p.prompter.asked.last().endsWith(u" 的备份覆盖当前内容？\n当前未保存的改动会丢失。"));
    QCOMPARE(restored.size(), 1);
    // The signal carries the backed-up document, and the store is written back to it as well.
    QCOMPARE(restored.at(0).at(0).value<WorkDoc>(), p.book);
    QCOMPARE(p.panel->message(), u"已恢复，正在重新载入…"_qs);
    QCOMPARE(p.e.works->loadWorkDoc(p.workId), std::optional<WorkDoc>(p.book));
  }

  void pickOneChapter() {
    PanelEnv p;
    QVERIFY(p.e.backups->autoBackup(p.book, true, p.workId));
    // Reload is needed for the panel to list the backup made outside it.
    p.panel->reload();
    p.click("挑章");
    auto* list = p.panel->findChild<QListWidget*>();
    QCOMPARE(list->count(), 5);
    // Row 2 is the third chapter. The signal carries its id, title and content from the backup.
    list->setCurrentRow(2);
    QSignalSpy one(p.panel.get(), &BackupPanel::restoreChapter);
    p.click("只恢复这章");
    QCOMPARE(p.prompter.asked.last(), u"只用备份里的「第3章 风起」覆盖当前这一章？\n其余章节不动。"_qs);
    QCOMPARE(one.size(), 1);
    const Chapter& c = p.book.volumes[0].chapters[2];
    QCOMPARE(one.at(0), (QVariantList{c.id, c.title, c.content}));
  }

  void keepForeverCleanupDeletesNothing() {
    PanelEnv p;
    // The test relies on this config being the keep-forever mode, as the confirm text below shows.
    QVERIFY(p.e.files->setConfig(std::nullopt, 0));
    QVERIFY(p.e.backups->autoBackup(p.book, true, p.workId));
    const QString old = p.e.backups->listBackups(p.workId).first().path;
    QFile f(old);
    QVERIFY(f.open(QIODevice::ReadWrite));
    // Ages the backup file by 400 days, so it would count as expired under a time limit; it still
    // must survive.
    QVERIFY(f.setFileTime(QDateTime::currentDateTime().addDays(-400), QFileDevice::FileModificationTime));
    f.close();
    p.panel->reload();
    p.click("清理过期");
    QCOMPARE(p.prompter.asked.last(), u"永久保留模式下只按“每天一份”抽稀，不删文件。继续？"_qs);
    QVERIFY(QFileInfo::exists(old));
    QCOMPARE(p.panel->message(), u"没有需要清理的"_qs);
  }

  void snapshotStepsGoToTheClipboard() {
    PanelEnv p;
    // The copied steps must equal restoreSteps for this snapshot and database path.
    const auto s = p.e.snapshots->takeNow();
    QVERIFY(s);
    p.panel->reload();
    p.click("怎么恢复");
    QCOMPARE(p.clipboard, safety::DbSnapshots::restoreSteps(s.value(), p.e.dbPath()));
    QCOMPARE(p.panel->message(), u"恢复步骤已复制到剪贴板"_qs);
    p.click("校验");
    QCOMPARE(p.panel->message(), u"这份能还原：1 部作品 / 6 章 / 0 条资料"_qs);
  }
};

// Runs offscreen with the common test set-up.
PENVALE_TEST_GUI_MAIN(TestBackupPanel)
#include "tst_backup_panel.moc"
