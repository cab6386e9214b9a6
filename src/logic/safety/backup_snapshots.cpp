/*
 * Takes database snapshots into the backup folder and manages them. `prepare` resolves the
 * database path, the folder and the file name on the calling thread into a `Job`; `run` opens its
 * own read-only connection and writes the snapshot through `vacuumSnapshot`. `takeNow` does this
 * on the caller's thread, while `take` queues it on the backup lane behind any whole-work backups.
 * `daily` takes at most one automatic snapshot per local calendar day, recorded in the key-value
 * store, and then thins the older ones. `check` counts rows in a snapshot, and `restoreSteps`
 * writes manual restore instructions.
 */
#include "logic/safety/backup_snapshots.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "core/clock.h"
#include "core/log.h"
#include "logic/safety/backup_service.h"
#include "store/kvstore.h"
#include "store/libdb.h"
#include "store/sqlite.h"

namespace penvale::safety {

DbSnapshots::DbSnapshots(host::BackupFiles& files, KvStore& kv, const Clock& clock,
                         std::function<QString(QString* error)> dbFile, tasks::BackgroundTasks* tasks)
    : files_(files),
      kv_(kv),
      clock_(clock),
      dbFile_(std::move(dbFile)),
      tasks_(tasks ? *tasks : tasks::BackgroundTasks::shared()) {}

// The time is local and to the minute; a label keeps only letters, digits, hyphens and
// underscores, so "before import!" gives "db-yyyyMMdd-HHmm-beforeimport.db". Two snapshots with
// the same label in one minute get the same name.
QString DbSnapshots::snapshotName(qint64 nowMs, const QString& label) {
  QString name =
      QStringLiteral("db-") + QDateTime::fromMSecsSinceEpoch(nowMs).toString(QStringLiteral("yyyyMMdd-HHmm"));
  QString clean;
  for (QChar c : label) {
    if (c.isLetterOrNumber() || c == u'-' || c == u'_') clean += c;
  }
  // A label that cleans to nothing adds no suffix and no hyphen.
  if (!clean.isEmpty()) name += u'-' + clean;
  return name + QStringLiteral(".db");
}

host::Result<DbSnapshots::Job> DbSnapshots::prepare(const QString& label) {
  QString err;
  const QString db = dbFile_ ? dbFile_(&err) : QString();
  if (db.isEmpty())
    return host::Result<Job>::failure(err.isEmpty() ? QStringLiteral("找不到数据库文件") : err);
  const auto dir = files_.backupDir();
  if (!dir) return host::Result<Job>::failure(kNoBackupDir + QStringLiteral("：") + dir.error());
  QString folder = QDir::fromNativeSeparators(dir.value());
  while (folder.size() > 1 && folder.endsWith(u'/')) folder.chop(1);
  return host::Result<Job>::success({db, folder, snapshotName(clock_.nowMs(), label)});
}

SnapshotResult DbSnapshots::run(const Job& job) {
  QString err;
  // Its own connection, read-only: the snapshot never waits on, holds up or writes beside the
  // session's statements (WAL lets it read while the session writes).
  auto conn = sql::Connection::open(job.dbPath, &err, sql::Connection::Mode::ReadOnly);
  // Each failure carries the connection's or the writer's error text.
  if (!conn) return SnapshotResult::failure(err);
  const QString path = vacuumSnapshot(*conn, job.dir, job.name, &err);
  if (path.isEmpty()) return SnapshotResult::failure(err);
  const QFileInfo fi(path);
  return SnapshotResult::success(
      {fi.fileName(), fi.size(), fi.lastModified().toMSecsSinceEpoch(), QDir::fromNativeSeparators(path)});
}

SnapshotResult DbSnapshots::takeNow(const QString& label) {
  const auto job = prepare(label);
  if (!job) return SnapshotResult::failure(job.error());
  return run(job.value());
}

void DbSnapshots::take(const QString& label, QObject* context,
                       std::function<void(const SnapshotResult&)> done) {
  // Prepared here: the folder and the name come from this thread's services.
  const auto job = prepare(label);
  // A failed preparation still goes through the lane, so `done` receives the failure
  // asynchronously like a success.
  tasks_.run(
      {QStringLiteral("数据库快照"), kBackupLane},
      [job](tasks::CancelToken&, tasks::Progress&) {
        return job ? run(job.value()) : SnapshotResult::failure(job.error());
      },
      context,
      [done](const SnapshotResult& r) {
        if (done) done(r);
      });
}

void DbSnapshots::waitForSnapshots() { tasks_.waitForLane(kBackupLane); }

QList<host::FileEntry> DbSnapshots::list() {
  const auto dir = files_.backupDir();
  if (!dir) return {};
  // A missing folder or a failed listing both give an empty list.
  return files_.listDbSnapshots(dir.value()).valueOr({});
}

SnapshotCheck DbSnapshots::check(const QString& path) {
  SnapshotCheck out;
  QString err;
  auto conn = sql::Connection::open(QDir::fromNativeSeparators(path), &err, sql::Connection::Mode::ReadOnly);
  if (!conn) {
    out.error = err;
    return out;
  }
  qint64 counts[3] = {0, 0, 0};
  const char* tables[3] = {"works", "chapters", "assets"};
  // The first query that fails ends the check with its error and `ok` left false; the counts are
  // stored only when all three succeed.
  for (int i = 0; i < 3; ++i) {
    const auto r = conn->select(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(tables[i])));
    if (!r.ok) {
      out.error = r.error;
      return out;
    }
    counts[i] = r.scalar().toLongLong();
  }
  out.ok = true;
  out.works = counts[0];
  out.chapters = counts[1];
  out.assets = counts[2];
  return out;
}

QString DbSnapshots::restoreSteps(const host::FileEntry& snapshot, const QString& dbFilePath) {
  // An empty path falls back to the default location, so step 2 always names a file.
  const QString db = dbFilePath.isEmpty() ? kFallbackDbPath : dbFilePath;
  return QStringList{QStringLiteral("1. 先完全退出笺舟（任务栏右键退出，别只关窗口）。"),
                     QStringLiteral("2. 把这份快照复制成：") + db,
                     QStringLiteral("3. 同目录下若有 penvale.db-wal / -shm，一并删掉（旧的日志不能留）。"),
                     QStringLiteral("4. 再打开笺舟，作品、章节、资料都回到快照那一刻。"),
                     QString(),
                     QStringLiteral("快照文件：") + snapshot.path}
      .join(u'\n');
}

QString DbSnapshots::restoreSteps(const host::FileEntry& snapshot) const {
  QString err;
  // The error from locating the database is dropped; an empty path then gets the fallback above.
  const QString db = dbFile_ ? dbFile_(&err) : QString();
  return restoreSteps(snapshot, QDir::toNativeSeparators(db));
}

// Only the stored value "1" means off; removing the key turns automatic snapshots back on.
bool DbSnapshots::autoOff() const { return kv_.value(kSnapAutoOffKey) == u"1"; }

void DbSnapshots::setAutoOff(bool off) {
  if (off)
    kv_.set(kSnapAutoOffKey, QStringLiteral("1"));
  else
    kv_.remove(kSnapAutoOffKey);
}

// Everything past the first `keep` entries is deleted, which relies on `list` returning the newest
// first; failed deletions are not counted.
int DbSnapshots::keepNewest(int keep) {
  const QList<host::FileEntry> all = list();
  int removed = 0;
  for (int i = keep; i < all.size(); ++i) {
    if (files_.deleteDbSnapshot(all.at(i).name)) ++removed;
  }
  return removed;
}

void DbSnapshots::daily(QObject* context, std::function<void(const std::optional<host::FileEntry>&)> done) {
  const QString today = QDateTime::fromMSecsSinceEpoch(clock_.nowMs()).toString(QStringLiteral("yyyy-MM-dd"));
  auto finish = [done](const std::optional<host::FileEntry>& e) {
    if (done) done(e);
  };
  // When skipped, `done` runs at once on this thread, unlike a taken snapshot, whose result
  // arrives later.
  if (autoOff() || kv_.value(kSnapDayKey) == today) {
    finish(std::nullopt);
    return;
  }
  // The day is recorded only after a successful snapshot, so a failure lets the next call try
  // again on the same day.
  take({}, context, [this, today, finish](const SnapshotResult& r) {
    if (!r) {
      qCWarning(lcSafety).noquote() << kLogDailySnapshotFailed << r.error();
      finish(std::nullopt);
      return;
    }
    kv_.set(kSnapDayKey, today);
    // Older snapshots are thinned only after a new one exists.
    keepNewest();
    finish(r.value());
  });
}

}  // namespace penvale::safety
