#pragma once
// Whole-work backups: the automatic backup with its ten-minute throttle, the list per work,
// reading one back, and the restores. Every restore is one transaction: a failure or a kill
// half-way leaves the work as it was.
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "core/tasks.h"
#include "core/workdoc.h"
#include "host/backups.h"
#include "host/result.h"

namespace penvale {

class Clock;
class WorkStore;
class LibraryDb;
class OutlineStore;

namespace safety {

inline constexpr qint64 kAutoBackupThrottleMs = 600000;
/// Whole-work backups and database snapshots write into the backup folder one at a time, in
/// call order: thinning never races a write, and two copies of one work never interleave.
inline const QString kBackupLane = QStringLiteral("backups");
inline const QString kLogBackupFailed = QStringLiteral("[storage] 备份失败");
inline const QString kLogBackupListFailed = QStringLiteral("[storage] 读取备份列表失败");
inline const QString kLogBackupReadFailed = QStringLiteral("[storage] 读备份失败");
inline const QString kLogTombstonesFailed = QStringLiteral("[storage] 还原删除记录失败");
inline const QString kNotABackup = QStringLiteral("这个文件不是笺舟的备份（没有 volumes 字段）");
inline const QString kDamagedBackup =
    QStringLiteral("备份文件已损坏（内容不完整或不是有效的 JSON），读不出来，当前作品没有改动");

struct BackupCount {
  int count = 0;
  qint64 newestAt = 0;  ///< epoch ms of the newest backup's modification time, 0 when none
};

class BackupService {
 public:
  struct Hooks {
    /// Runs before every restore, while the work is still as the author left it: the session
    /// writes its pending save and records the current chapter as a version, so "the current
    /// content stays in the history" holds for the last seconds of typing too.
    std::function<void(const QString& workId)> beforeRestore;
    /// Runs inside the restore transaction after every row is written, before the commit
    /// (tests kill the process here).
    std::function<void()> midRestore;
  };

  /// `tasks` null → the program's shared workers.
  BackupService(WorkStore& works, LibraryDb& db, OutlineStore* outlines, host::BackupFiles& files,
                const Clock& clock, Hooks hooks = {}, tasks::BackgroundTasks* tasks = nullptr);
  /// Waits for backups still being written.
  ~BackupService();
  BackupService(const BackupService&) = delete;
  BackupService& operator=(const BackupService&) = delete;

  void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }

  /// Writes a backup of the work; unless forced, nothing when the previous call (for any work)
  /// started under ten minutes ago. The path, or nullopt when skipped or failed (logged). A
  /// backup whose rows could not all be read fails: it would, once restored, delete the rows
  /// it lacks. Older backups are only thinned after a new one is written.
  std::optional<QString> autoBackup(const WorkDoc& doc, bool force,
                                    const QString& workId = QStringLiteral("main"));
  /// A forced backup written now on the calling thread (the command line): the path, or the
  /// reason it was not written.
  host::Result<QString> backupNow(const WorkDoc& doc, const QString& workId);
  /// The same off this thread: the rows are read here, the JSON is built on a thread of its
  /// own and written and checked on the backup lane, so the caller can read the next work
  /// and the next JSON can be built while the last one is written. `done` runs on
  /// the thread of `context` with the path or the reason.
  void backupNowAsync(const WorkDoc& doc, const QString& workId, QObject* context,
                      std::function<void(const host::Result<QString>&)> done);
  /// The same with the writing on a worker thread: the calling thread only reads the rows the
  /// backup needs beside the document (a few milliseconds), the worker builds the JSON, writes,
  /// verifies and thins. `done` (optional) runs on the main thread while `context` lives; it
  /// gets nullopt when skipped or failed. Backups are written one at a time, in call order.
  void autoBackupAsync(const WorkDoc& doc, bool force, const QString& workId, QObject* context,
                       std::function<void(const std::optional<QString>& path)> done = {});
  /// Waits until every backup and snapshot on the backup lane is written (shutdown, the
  /// privacy wipe, tests).
  void waitForBackups();
  /// The work document JSON of the work as a backup carries it; fails when the database or
  /// a row of a registered table cannot be read.
  host::Result<QByteArray> backupContent(const WorkDoc& doc, const QString& workId);

  /// Backups of one work ("main" also lists the old "book-…" files); all with an empty id.
  QList<host::FileEntry> listBackups(const QString& workId = {});
  BackupCount countBackups(const QString& workId);
  host::Result<bool> deleteBackup(const QString& name);
  /// The number of backups deleted.
  host::Result<int> cleanupBackups(int days);
  /// {title, volumes} of a backup, or nullopt (logged).
  std::optional<WorkDoc> readBackupFile(const QString& name);

  /// Every restore refuses a file that does not parse (kDamagedBackup, the parser's detail
  /// logged) or has no list of volumes (kNotABackup), before anything is written. It writes
  /// the chapters, the rows of every registered table the backup carries, the shelf's title,
  /// kind and cover, and the outline when the backup holds one.
  host::Result<WorkDoc> restoreBackup(const QString& name, const QString& workId = QStringLiteral("main"));
  host::Result<WorkDoc> restoreSnapshot(const QJsonObject& snapshot,
                                        const QString& workId = QStringLiteral("main"));
  /// A backup file the author picked.
  host::Result<WorkDoc> restoreFromFile(const QString& path, const QString& workId = QStringLiteral("main"));
  /// Adds asset and foreshadow deletion records (lists of {id, title, deletedAt}).
  bool restoreTombstones(const QString& workId, const QJsonValue& assetDeleted, const QJsonValue& fsDeleted);

 private:
  host::Result<WorkDoc> restore(const QJsonObject& json, const QString& workId, bool fromBackup);

  WorkStore& works_;
  LibraryDb& db_;
  OutlineStore* outlines_;
  host::BackupFiles& files_;
  const Clock& clock_;
  Hooks hooks_;
  struct Parts;
  host::Result<Parts> gather(const WorkDoc& doc, const QString& workId);
  bool throttled(bool force);

  std::optional<qint64> lastAutoStart_;
  tasks::BackgroundTasks& tasks_;
};

}  // namespace safety
}  // namespace penvale
