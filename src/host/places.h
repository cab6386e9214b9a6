#pragma once
// Where every file of the program lives: the data directory (roaming or, in portable mode,
// beside the executable), the local folder with the profile and key–value store, the backup,
// export and update folders. Nothing is cached: the portable flag and the environment are
// read again on every call, so removing the flag takes effect at the next command.
#include <QString>
#include <QStringView>
#include <functional>
#include <optional>

#include "host/result.h"

namespace penvale::host {

/// The application identifier, used as the folder name of the per-user folders.
inline constexpr QStringView kAppIdentifier = u"com.penvale.app";

/// What the places are built from; tests fill it with temporary folders.
struct PlatformEnv {
  enum class Os { Windows, Linux };

  /// The folder of the running executable, asked on every use; empty when unknown.
  std::function<QString()> programDir;
  /// An environment variable's value; empty when unset.
  std::function<QString(const char* name)> env;
  QString homeDir;
  QString tempDir;
  Os os = currentOs();
  /// Folders named on the command line in place of the rules below; empty: the rules.
  QString dataDirOverride;
  QString exportDirOverride;

  static constexpr Os currentOs() {
#ifdef Q_OS_WIN
    return Os::Windows;
#else
    return Os::Linux;
#endif
  }
  /// The running process: application folder, real environment, home and temp folders.
  static PlatformEnv system();
};

/// The backup configuration file ("backup-config.json" in the data directory). A missing,
/// unreadable or garbled file, or a key of the wrong type, reads as the default.
struct BackupConfig {
  static constexpr int kDefaultKeepDays = 180;
  std::optional<QString> dir;   ///< the user's backup folder; null → the default folder
  std::optional<int> keepDays;  ///< 0 keeps forever; null → kDefaultKeepDays

  /// True when `dir` names a folder (not blank).
  bool hasCustomDir() const;
  int keepDaysOrDefault() const { return keepDays.value_or(kDefaultKeepDays); }
};

BackupConfig readBackupConfig(const QString& dataDir);
/// Writes "backup-config.json" (two-space indentation) completely or not at all.
Result<bool> writeBackupConfig(const QString& dataDir, const BackupConfig& config);

/// Creates `path` with all missing parents. Fails with the operating system's error text.
Result<QString> ensureDir(const QString& path);

class Places {
 public:
  static constexpr QStringView kPortableFlag = u"portable.flag";
  static constexpr QStringView kDbFileName = u"penvale.db";
  static constexpr QStringView kBackupConfigName = u"backup-config.json";
  static constexpr QStringView kWipeMarkerName = u"wipe-pending";
  static constexpr QStringView kProfileDirName = u"EBWebView";
  static constexpr QStringView kKeyValueFileName = u"penvale-kv.sqlite";
  static constexpr QStringView kNoProgramDirError = u"找不到程序所在目录";

  explicit Places(PlatformEnv env);

  const PlatformEnv& platform() const { return env_; }

  /// The program folder; empty when it cannot be determined.
  QString programDir() const;
  /// True exactly when "portable.flag" exists in the program folder.
  bool portable() const;

  /// The data directory, created with its parents on every call.
  Result<QString> dataDir() const;
  /// The data directory's path by the same rules, created nowhere: a command that only
  /// looks for an existing library must not leave an empty folder behind.
  Result<QString> dataDirPath() const;
  /// "penvale.db" in the data directory (the directory is created; the file is not).
  Result<QString> dbFile() const;

  struct AppPaths {
    bool portable = false;
    QString dataDir;
    QString dbFile;
    QString exeDir;  ///< empty when the program folder cannot be determined
  };
  /// All of the above from one reading of the portable flag.
  Result<AppPaths> appPaths() const;

  /// The per-user local folder holding the profile folders and the wipe marker; not created.
  /// None on Windows when LOCALAPPDATA is unset.
  std::optional<QString> localDir() const;
  /// The key–value store file inside the local folder's profile folder; not created.
  std::optional<QString> keyValuePath() const;

  /// The configured backup folder, else "backups" in the data directory; created.
  Result<QString> backupDir() const;
  /// Where exports and library archives go; not created.
  QString exportDir() const;
  /// Where downloaded installers are staged; not created.
  QString updateStagingDir() const;

 private:
  Result<QString> dataDirFor(bool portable) const;
  Result<QString> dataDirPathFor(bool portable) const;
  QString envPath(const char* name) const;

  PlatformEnv env_;
};

}  // namespace penvale::host
