#pragma once
// Backup files ("{tag}-{ms}.json", one work document each) and database snapshots
// ("db-….db") in the backup folder, the backup configuration, and the ten commands over
// them. The backup folder may be a folder the author chose (a synced cloud folder, say), so
// nothing here touches a file whose name is not one of ours.
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <functional>
#include <optional>

#include "host/result.h"

class QSaveFile;

namespace penvale {
class Clock;
}

namespace penvale::host {

class Places;
class CommandDispatcher;

inline const QString kBadBackupName = QStringLiteral("非法的备份文件名");
inline const QString kBackupGone = QStringLiteral("这份备份已经不在了");
inline const QString kBadSnapshotName = QStringLiteral("非法的快照文件名");
inline constexpr int kMaxKeepDays = 3650;
inline constexpr qint64 kDaySeconds = 86400;

/// "{name}.json" with a name of ASCII letters, digits, "-" and "_" (so no slash, backslash
/// or "..").
bool isValidBackupName(QStringView name);
/// Starts "db-", ends ".db", no slash, backslash or "..".
bool isValidSnapshotName(QStringView name);
/// A backup this program writes: a valid name "{tag}-{13 digits of epoch ms}.json".
bool isOwnBackupFile(QStringView name);
/// The tag of an own backup name ("w1-123.json" → "w1"); empty for other names.
QString backupTagOf(QStringView name);
/// The tag kept for a file name: the work id when it is ASCII letters, digits, "-" and "_",
/// else "book".
QString backupTag(const QString& tag);

struct FileEntry {
  QString name;
  qint64 size = 0;
  qint64 modified = 0;  ///< epoch ms of the modification time
  QString path;         ///< full path (snapshots report it)
};

/// One backup as thinning sees it.
struct ThinCandidate {
  QString name;
  qint64 modifiedSec = 0;
};

/// The backups that thinning deletes, given every own backup of the folder. Per tag (work),
/// newest first: younger than a day (86 400 s included) kept; older than `keepDays` days
/// deleted unless `keepDays` is 0; otherwise the newest of each UTC day is kept and the rest
/// of that day deleted. `usable` is asked before a file becomes its day's keeper: one that
/// does not read back is never the reason a good one goes (it stays, untouched).
QStringList backupsToThin(QList<ThinCandidate> files, int keepDays, qint64 nowSec,
                          const std::function<bool(const QString& name)>& usable = {});

/// What `get_backup_config` answers.
struct BackupConfigView {
  QString dir;  ///< the backup folder in force
  bool custom = false;
  int keepDays = 180;
  int count = 0;  ///< own backup files in the folder
};

class BackupFiles {
 public:
  struct Hooks {
    /// Writes the bytes into the open file; the default writes them all. Tests inject a
    /// writer that fails part-way.
    std::function<bool(QSaveFile& file, const QByteArray& bytes)> write;
    /// Shows a folder in the file manager (never runs anything).
    std::function<bool(const QString& dir)> showFolder;
  };

  BackupFiles(const Places& places, const Clock& clock, Hooks hooks = {});

  /// How a written backup is checked before it may cost older ones their place: parsed as a
  /// JSON object (content from outside), or read back byte for byte (content our own writer
  /// built, which is an object by construction; parsing a long book again would double the
  /// cost of every backup).
  enum class Verify { Parse, SameBytes };
  /// Writes "{tag}-{ms}.json" completely or not at all, checks it as `verify` says, then thins
  /// the folder. Returns the full path.
  Result<QString> saveBackup(const QByteArray& content, const QString& tag = {},
                             Verify verify = Verify::Parse);
  Result<QString> readBackup(const QString& name) const;
  /// Own backups, newest first.
  Result<QList<FileEntry>> listBackups() const;
  /// Only names of the form "{tag}-{ms}.json" are deleted.
  Result<bool> deleteBackup(const QString& name);
  /// Deletes own backups older than `days` days; 0 keeps everything. Returns how many went.
  Result<int> cleanupBackups(int days);
  Result<BackupConfigView> config() const;
  /// `dir`: nullopt keeps the folder, blank clears it, else the folder is created and probed.
  /// `keepDays`: nullopt keeps it; otherwise stored capped at 3650.
  Result<BackupConfigView> setConfig(std::optional<QString> dir, std::optional<int> keepDays);
  Result<bool> openBackupDir() const;
  /// Snapshots ("db-….db") of `dir` (the backup folder when empty), newest first.
  Result<QList<FileEntry>> listDbSnapshots(const QString& dir = {}) const;
  Result<bool> deleteDbSnapshot(const QString& name);

  Result<QString> backupDir() const;
  /// Thins the backup folder as `saveBackup` does after a write.
  void thin(const QString& dir) const;

 private:
  const Places& places_;
  const Clock& clock_;
  Hooks hooks_;
};

/// Registers the ten backup and snapshot commands. `files` must outlive `dispatcher`.
void registerBackupCommands(CommandDispatcher& dispatcher, BackupFiles& files);

}  // namespace penvale::host
