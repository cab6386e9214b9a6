// The safety layer behind a real session over a real library: what typing, opening a work,
// a restore and the start-up jobs leave in the database and the backup folder.
#include <QDir>
#include <QtTest>

#include "app_session_fixture.h"
#include "context_options.h"
#include "logic/safety/safety_session.h"
#include "manual_time.h"
#include "store/versionstore.h"
#include "testenv.h"

using namespace penvale;
using namespace penvale::testing;

namespace {

struct Desk {
  TempPlaces folders;
  // Backups are dated by their files' modification time, which the system clock writes.
  ManualClock clock{QDateTime::currentMSecsSinceEpoch()};
  ManualScheduler scheduler{clock};
  ScriptedPrompter prompter;
  MemorySecretStore secrets;
  std::unique_ptr<AppContext> ctx;
  SafetySession* safety = nullptr;  // the context's
  App* app = nullptr;
  QString workId;

  Desk() {
    ctx = std::make_unique<AppContext>(testing::contextOptions(folders, clock, scheduler, prompter, secrets));
    ctx->start();
    safety = ctx->safety();
    app = &ctx->session();
    workId = ctx->works().createWork(QStringLiteral("长夜"));
    ctx->works().writeAll(sampleDoc(), workId);
  }
  QStringList backupFiles() const {
    return QDir(ctx->places().backupDir().value()).entryList({QStringLiteral("*.json")}, QDir::Files);
  }
  QStringList snapshotFiles() const {
    return QDir(ctx->places().backupDir().value()).entryList({QStringLiteral("db-*.db")}, QDir::Files);
  }
  void type(const QString& html) { app->onEditorUpdate(html, text::chapterChars(html)); }
};

}  // namespace

class TestSafetySession : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void openingAWorkBacksItUpOnceADay();
  void savedTextBecomesVersionsWithinTheThrottle();
  void wholeWorkRestoreKeepsTheLastTypingInTheHistory();
  void startupJobsThinVersionsAndSnapshotTheDatabase();
};

void TestSafetySession::openingAWorkBacksItUpOnceADay() {
  Desk d;
  QVERIFY(d.app->openWork(d.workId));
  d.safety->backups().waitForBackups();
  // The worker reports on the main thread; the count of the open work follows.
  QTRY_COMPARE(d.app->backupCount(), 1);
  QCOMPARE(d.backupFiles().size(), 1);
  QVERIFY(d.backupFiles().first().startsWith(d.workId + QLatin1Char('-')));  // tagged by the work
  // The same day, opening again writes no second backup.
  d.app->backToShelf();
  QVERIFY(d.app->openWork(d.workId));
  d.safety->backups().waitForBackups();
  QCoreApplication::processEvents();
  QCOMPARE(d.backupFiles().size(), 1);
}

void TestSafetySession::savedTextBecomesVersionsWithinTheThrottle() {
  Desk d;
  QVERIFY(d.app->openWork(d.workId));
  d.type(QStringLiteral("<p>第一稿</p>"));
  d.scheduler.advance(900);
  QCOMPARE(d.safety->versions().versionCount(QStringLiteral("c1")), 1);
  // A second save inside 10 s is not a new version; after it, the next save is.
  d.type(QStringLiteral("<p>第二稿</p>"));
  d.scheduler.advance(900);
  QCOMPARE(d.safety->versions().versionCount(QStringLiteral("c1")), 1);
  d.scheduler.advance(10000);
  d.type(QStringLiteral("<p>第三稿</p>"));
  d.scheduler.advance(900);
  const QList<VersionEntry> list = d.safety->versions().listVersions(QStringLiteral("c1"));
  QCOMPARE(list.size(), 2);
  QCOMPARE(d.safety->versions().readVersion(list.first().id)->content, QStringLiteral("<p>第三稿</p>"));
}

void TestSafetySession::wholeWorkRestoreKeepsTheLastTypingInTheHistory() {
  Desk d;
  QVERIFY(d.app->openWork(d.workId));
  d.safety->backups().waitForBackups();
  QTRY_COMPARE(d.backupFiles().size(), 1);
  const QString backup = d.backupFiles().first();
  d.type(QStringLiteral("<p>备份之后写的</p>"));
  d.scheduler.advance(900);
  d.type(QStringLiteral("<p>备份之后又写的，还没存</p>"));  // inside the throttle and the save delay
  const auto restored = d.safety->backups().restoreBackup(backup, d.workId);
  QVERIFY2(restored, qPrintable(restored ? QString() : restored.error()));
  d.app->onRestored(d.workId);
  QCOMPARE(d.app->currentChapter() ? d.app->currentChapter()->content : QString(),
           QStringLiteral("<p>开头五个字</p>"));
  // Both the saved and the unsaved text stay in the chapter's history.
  QStringList kept;
  for (const VersionEntry& v : d.safety->versions().listVersions(QStringLiteral("c1")))
    kept << d.safety->versions().readVersion(v.id)->content;
  QVERIFY(kept.contains(QStringLiteral("<p>备份之后又写的，还没存</p>")));
  QVERIFY(kept.contains(QStringLiteral("<p>备份之后写的</p>")));
}

void TestSafetySession::startupJobsThinVersionsAndSnapshotTheDatabase() {
  Desk d;
  QCOMPARE(d.safety->versions().versionCount(QStringLiteral("c1")), 0);  // the table exists now
  QVERIFY(d.ctx->db()
              .get()
              ->execute(QStringLiteral(
                            "INSERT INTO chapter_versions (chapter_id, title, content, chars, created_at) "
                            "VALUES ('c1', '第一章', '<p>旧</p>', 1, $1)"),
                        {d.clock.nowMs() - 31LL * 86400000})
              .ok);
  QCOMPARE(d.safety->versions().versionCount(QStringLiteral("c1")), 1);
  d.scheduler.advance(4000);
  QCOMPARE(d.safety->versions().versionCount(QStringLiteral("c1")), 0);  // older than 30 days
  QVERIFY(d.snapshotFiles().isEmpty());
  d.scheduler.advance(2000);
  // The snapshot is taken on a worker with its own connection.
  QTRY_COMPARE(d.snapshotFiles().size(), 1);
  const safety::SnapshotCheck check = safety::DbSnapshots::check(
      d.ctx->places().backupDir().value() + QLatin1Char('/') + d.snapshotFiles().first());
  QVERIFY(check.ok);
  QCOMPARE(check.works, 1);
}

PENVALE_TEST_MAIN(TestSafetySession)
#include "tst_safety_session.moc"
