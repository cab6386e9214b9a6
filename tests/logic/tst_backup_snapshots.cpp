/*
 * Tests the database snapshot helper against a BackupEnv fixture that supplies the data directory,
 * key-value store, manual clock and file access. The tests cover snapshot file names, two
 * snapshots in one minute, a copy taken while another connection writes, and result order when
 * snapshots share a worker lane with work backups. They also cover the read-only check, daily
 * rotation down to seven files, a daily failure that is logged, and the restore instructions.
 * Asynchronous results arrive through callbacks bound to a context object, so the tests wait for
 * them with QTRY macros, which keep the event loop running.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>
#include <atomic>
#include <thread>

#include "backup_fixture.h"
#include "testenv.h"

using namespace penvale;
using namespace penvale::testing;
using penvale::safety::DbSnapshots;

namespace {

// Writes the content and then sets the modification time, which the rotation test relies on.
// QVERIFY inside this void helper only returns from the helper: a failure is recorded, but the
// calling test goes on.
void putFile(const QString& path, qint64 mtimeMs, const QByteArray& content = "x") {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(content);
  QVERIFY(f.flush());  // a later flush would set the time back to now
  QVERIFY(f.setFileTime(QDateTime::fromMSecsSinceEpoch(mtimeMs), QFileDevice::FileModificationTime));
}

QString integrityOf(const QString& path) {
  auto c = sql::Connection::open(path, nullptr, sql::Connection::Mode::ReadOnly);
  return c ? c->select("PRAGMA integrity_check").scalar().toString() : QStringLiteral("cannot open");
}

}  // namespace

class TestBackupSnapshots : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Each row pairs a label with the expected name. The third row shows that slashes and dots are
  // removed from the label while other characters stay, and the first row shows that an empty
  // label adds no suffix.
  void names_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << ""
                           << "db-20260101-0800.db";
    QTest::newRow("label") << "pre-merge"
                           << "db-20260101-0800-pre-merge.db";
    QTest::newRow("label without path characters") << u"合并前/../x"_qs << u"db-20260101-0800-合并前x.db"_qs;
  }
  void names() {
    QFETCH(QString, label);
    QFETCH(QString, name);
    QCOMPARE(DbSnapshots::snapshotName(1767225600000, label), name);  // 08:00 in Asia/Shanghai
  }

  // Two takeNow calls in the same minute would get the same base name. The second gets a "-2"
  // suffix instead of overwriting the first. Each copy must pass the integrity check, and its
  // reported size must match the file on disk.
  void twoSnapshotsInOneMinuteBothSucceed() {
    BackupEnv e;
    QVERIFY(!e.works->createWork("一本").isEmpty());
    const auto a = e.snapshots->takeNow();
    const auto b = e.snapshots->takeNow();
    QVERIFY2(a && b, qPrintable(a.error() + b.error()));
    QVERIFY(a.value().name != b.value().name);
    QVERIFY(b.value().name.endsWith("-2.db"));
    QCOMPARE(e.snapshots->list().size(), 2);
    for (const auto& s : {a.value(), b.value()}) {
      QCOMPARE(integrityOf(s.path), u"ok"_qs);
      QCOMPARE(s.size, QFileInfo(s.path).size());
    }
  }

  // The copy is taken on a worker with its own connection while another connection keeps
  // writing; it must be a whole database holding a moment between the first and last write.
  void snapshotWhileAnotherConnectionWrites() {
    BackupEnv e;
    const QString id = e.works->createWork("长夜行");
    QCOMPARE(e.works->writeAll(makeBook(2000), id), kStorageLabelSqlite);
    // Chapter rows that exist before the writer starts; this is the lower bound for the copy.
    const qint64 before = e.scalar("SELECT COUNT(*) FROM chapters").toLongLong();

    // The writer thread reads stop and updates written while the test thread sets and polls them,
    // so both are atomic.
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::thread writer([&] {
      auto c = sql::Connection::open(e.dbPath(), nullptr, sql::Connection::Mode::ReadWrite);
      // The loop also ends if the connection failed to open. In that case written stays at zero
      // and the QTRY below times out.
      for (int i = 0; !stop && c; ++i) {
        // Each insert commits in its own transaction, so written counts only rows a snapshot could
        // see. The ids n0, n1, … stay unique.
        sql::Transaction tx(*c);
        c->execute(
            "INSERT INTO chapters (id, vol_id, ord, title, content, chars, updated_at, work_id) "
            "VALUES ($1, 'v0', $2, '新章', $3, 10, 1, $4)",
            {QStringLiteral("n%1").arg(i), i, QString(2000, u'字'), id});
        if (tx.commit()) ++written;
      }
    });
    // Waiting for more than 20 commits makes sure the copy starts while writes are already under
    // way.
    QTRY_VERIFY(written > 20);
    std::optional<safety::SnapshotResult> got;
    QObject context;
    // The empty first argument is the label. The callback is delivered on this thread through
    // context.
    e.snapshots->take({}, &context, [&](const safety::SnapshotResult& r) { got = r; });
    QTRY_VERIFY_WITH_TIMEOUT(got.has_value(), 60000);
    // The writer is stopped only after the result arrives, so writes go on during the whole copy.
    stop = true;
    writer.join();
    QVERIFY2(*got, qPrintable(got->error()));

    QCOMPARE(integrityOf(got->value().path), u"ok"_qs);
    const auto check = DbSnapshots::check(got->value().path);
    QVERIFY2(check.ok, qPrintable(check.error));
    // Together the two bounds prove the copy holds some concurrent commits but no rows beyond
    // them. For example, with before 2000 and written 57, the chapter count must lie between 2001
    // and 2057.
    QVERIFY(check.chapters > before);
    QVERIFY(check.chapters <= before + written);
    QCOMPARE(check.works, 1);
  }

  // Snapshots and work backups take turns on one lane: each result arrives in call order, and
  // waiting for backups (shutdown, the privacy wipe) covers a snapshot in flight too.
  void snapshotsAndBackupsTakeTurns() {
    BackupEnv e;
    const QString id = e.works->createWork("长夜行");
    const WorkDoc book = makeBook(200);
    QCOMPARE(e.works->writeAll(book, id), kStorageLabelSqlite);
    QObject context;
    QStringList order;
    // The snapshot is queued first, then three backups, all on one lane.
    e.snapshots->take("a", &context,
                      [&](const safety::SnapshotResult& r) { order << (r ? "snap" : r.error()); });
    for (const char* name : {"b1", "b2", "b3"})
      e.backups->autoBackupAsync(book, true, id, &context, [&order, name](const std::optional<QString>& p) {
        order << (p ? QString::fromLatin1(name) : QStringLiteral("failed"));
      });
    // Blocks until the lane is drained, including the snapshot queued ahead of the backups.
    e.backups->waitForBackups();
    QCOMPARE(e.snapshots->list().size(), 1);
    QCOMPARE(e.backups->listBackups(id).size(), 3);  // same millisecond, three names
    QVERIFY(order.isEmpty());                        // results wait for this thread
    // Once the event loop runs, the callbacks fire in the order the jobs were queued.
    QTRY_COMPARE(order, (QStringList{"snap", "b1", "b2", "b3"}));
  }

  // A missing path must fail without the check creating a file there. A file of 4096 junk bytes
  // must fail with every count left at zero.
  void checkOpensReadOnly() {
    BackupEnv e;
    const QString missing = e.tmp.tmp.filePath("db-missing.db");
    auto r = DbSnapshots::check(missing);
    QVERIFY(!r.ok);
    QVERIFY(!r.error.isEmpty());
    QVERIFY(!QFileInfo::exists(missing));

    const QString junk = e.tmp.tmp.filePath("db-junk.db");
    putFile(junk, QDateTime::currentMSecsSinceEpoch(), QByteArray(4096, 'j'));
    r = DbSnapshots::check(junk);
    QVERIFY(!r.ok);
    QVERIFY(!r.error.isEmpty());
    QCOMPARE(r.works + r.chapters + r.assets, 0);
  }

  void dailyKeepsTheSevenNewest() {
    BackupEnv e;
    QVERIFY(!e.works->createWork("一本").isEmpty());
    const QString dir = e.places.backupDir().value();
    const qint64 now = e.clock.nowMs();
    QStringList old;
    for (int i = 0; i < 6; ++i) old << QStringLiteral("db-2026010%1-0800.db").arg(i + 1);
    old << "db-pre-schema-v3-1767225600000.db"
        << "db-pre-schema-v4-1767225600001.db";
    // File i is (i+1) hours old, so old[0] is the newest of the eight and the two pre-schema files
    // are the oldest.
    for (int i = 0; i < old.size(); ++i) putFile(dir + u'/' + old[i], now - (i + 1) * 3600 * 1000);
    // The live database file and a .txt file are older than every snapshot but do not match
    // snapshot names, so rotation must leave them alone.
    putFile(dir + "/penvale.db", now - 99 * 3600 * 1000);
    putFile(dir + "/db-notes.txt", now - 99 * 3600 * 1000);

    std::optional<std::optional<host::FileEntry>> got;
    QObject context;
    e.snapshots->daily(&context, [&](const std::optional<host::FileEntry>& r) { got = r; });
    QTRY_VERIFY(got.has_value());
    QVERIFY(got->has_value());
    QStringList left;
    for (const auto& s : e.snapshots->list()) left << s.name;
    // list() is ordered newest first by modification time. After daily adds a fresh file, keeping
    // seven removes the two oldest, the pre-schema files.
    QCOMPARE(left, (QStringList{(*got)->name} + old.mid(0, 6)));
    QVERIFY(QFileInfo::exists(dir + "/penvale.db"));
    QVERIFY(QFileInfo::exists(dir + "/db-notes.txt"));
    // The stored day is what makes a second call on the same day do nothing.
    QCOMPARE(e.kv->value(safety::kSnapDayKey), QDateTime::fromMSecsSinceEpoch(now).toString("yyyy-MM-dd"));

    // Once a day, and never when switched off.
    got.reset();
    e.snapshots->daily(&context, [&](const std::optional<host::FileEntry>& r) { got = r; });
    QTRY_VERIFY(got.has_value());
    QVERIFY(!got->has_value());
    // Advancing a day would make daily due again, so the empty result that follows shows that
    // setAutoOff alone stops it.
    e.clock.advance(24 * 3600 * 1000);
    e.snapshots->setAutoOff(true);
    got.reset();
    e.snapshots->daily(&context, [&](const std::optional<host::FileEntry>& r) { got = r; });
    QTRY_VERIFY(got.has_value());
    QVERIFY(!got->has_value());
    QCOMPARE(e.snapshots->list().size(), 7);
  }

  void dailyFailureIsLogged() {
    BackupEnv e;
    // No database file to copy: the snapshot fails and says so once.
    e.snapshots = std::make_unique<DbSnapshots>(*e.files, *e.kv, e.clock, [](QString* err) {
      *err = "no data directory";
      return QString();
    });
    // ignoreMessage also requires the warning: the test fails if it is never emitted.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[dbsnap\\] 每日快照失败"));
    std::optional<std::optional<host::FileEntry>> got;
    QObject context;
    e.snapshots->daily(&context, [&](const std::optional<host::FileEntry>& r) { got = r; });
    QTRY_VERIFY(got.has_value());
    QVERIFY(!got->has_value());
    // After a failure the day key stays empty, so the failure does not count as that day's
    // snapshot.
    QVERIFY(e.kv->value(safety::kSnapDayKey).isEmpty());
  }

  // The given database path is embedded verbatim in step 2. With an empty path, step 2 falls back
  // to a path under %APPDATA%.
  void restoreSteps() {
    host::FileEntry s{"db-20260101-0800.db", 10, 0, "D:/备份/db-20260101-0800.db"};
    QCOMPARE(DbSnapshots::restoreSteps(s, "C:\\Users\\a\\AppData\\Roaming\\com.penvale.app\\penvale.db"),
             u"1. 先完全退出笺舟（任务栏右键退出，别只关窗口）。\n"
             "2. 把这份快照复制成：C:\\Users\\a\\AppData\\Roaming\\com.penvale.app\\penvale.db\n"
             "3. 同目录下若有 penvale.db-wal / -shm，一并删掉（旧的日志不能留）。\n"
             "4. 再打开笺舟，作品、章节、资料都回到快照那一刻。\n"
             "\n"
             "快照文件：D:/备份/db-20260101-0800.db"_qs);
    QVERIFY(DbSnapshots::restoreSteps(s, {}).contains(
        u"2. 把这份快照复制成：%APPDATA%\\com.penvale.app\\penvale.db\n"));
  }
};

PENVALE_TEST_MAIN(TestBackupSnapshots)
#include "tst_backup_snapshots.moc"
