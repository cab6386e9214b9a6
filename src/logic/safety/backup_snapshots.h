#pragma once
// Database snapshots: a copy of the whole library file made with VACUUM INTO on the backup
// lane with a connection of its own, the check of a copy, the daily snapshot that keeps seven,
// and the steps an author follows to put a copy back.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "core/kv_keys.h"
#include "core/tasks.h"
#include "host/backups.h"
#include "host/result.h"

namespace penvale {

class Clock;
class KvStore;

namespace safety {

inline const QString kSnapDayKey = QString::fromLatin1(kvkeys::kSnapshotDay);
inline const QString kSnapAutoOffKey = QString::fromLatin1(kvkeys::kSnapshotAutoOff);
inline const QString kLogDailySnapshotFailed = QStringLiteral("[dbsnap] 每日快照失败");
inline const QString kNoBackupDir = QStringLiteral("读不到备份目录");
inline const QString kFallbackDbPath = QStringLiteral("%APPDATA%\\com.penvale.app\\penvale.db");
inline constexpr int kDailySnapshotsKept = 7;

struct SnapshotCheck {
  bool ok = false;
  qint64 works = 0;
  qint64 chapters = 0;
  qint64 assets = 0;
  QString error;
};

using SnapshotResult = host::Result<host::FileEntry>;

class DbSnapshots {
 public:
  /// `dbFile` gives the library file (empty with the error set when unknown); `tasks` null →
  /// the program's shared workers.
  DbSnapshots(host::BackupFiles& files, KvStore& kv, const Clock& clock,
              std::function<QString(QString* error)> dbFile, tasks::BackgroundTasks* tasks = nullptr);

  /// "db-{YYYY}{MM}{DD}-{HH}{mm}[-{label}].db" in local time; the label keeps only letters,
  /// digits, "-" and "_".
  static QString snapshotName(qint64 nowMs, const QString& label = {});

  /// Takes the snapshot on the calling thread with a connection of its own. A second
  /// snapshot in the same minute gets "-2", "-3" … before ".db".
  SnapshotResult takeNow(const QString& label = {});
  /// The same on the backup lane (after backups already queued, never beside them); `done`
  /// runs on the thread of `context` while it lives.
  void take(const QString& label, QObject* context, std::function<void(const SnapshotResult&)> done);
  /// Waits until snapshots already started are written.
  void waitForSnapshots();
  /// Snapshots in the backup folder, newest first; empty on failure.
  QList<host::FileEntry> list();
  /// Opens the copy read-only (a missing file stays missing) and counts works, chapters and
  /// assets.
  static SnapshotCheck check(const QString& path);
  /// The six lines that tell the author how to put the copy back.
  static QString restoreSteps(const host::FileEntry& snapshot, const QString& dbFilePath);
  QString restoreSteps(const host::FileEntry& snapshot) const;

  bool autoOff() const;
  void setAutoOff(bool off);
  /// Once a day unless switched off: a snapshot, then all but the seven newest removed.
  /// `done` gets the snapshot, or nullopt when skipped or failed (logged).
  void daily(QObject* context, std::function<void(const std::optional<host::FileEntry>&)> done = {});
  /// Removes every snapshot after the seven newest; returns how many went.
  int keepNewest(int keep = kDailySnapshotsKept);

 private:
  struct Job {
    QString dbPath;
    QString dir;
    QString name;
  };
  host::Result<Job> prepare(const QString& label);
  static SnapshotResult run(const Job& job);

  host::BackupFiles& files_;
  KvStore& kv_;
  const Clock& clock_;
  std::function<QString(QString*)> dbFile_;
  tasks::BackgroundTasks& tasks_;
};

}  // namespace safety
}  // namespace penvale
