/*
 * Turns a PlatformEnv into the program's folder paths and reads and writes the backup
 * configuration kept in the data directory. Each path method works from the environment afresh: an
 * override folder wins, then the portable flag, then the operating system's per-user rules.
 * dataDir, dbFile, appPaths and backupDir create the folder they return through ensureDir, while
 * dataDirPath, localDir, keyValuePath, exportDir and updateStagingDir only compute a path.
 * backupDir reads the configuration file on each call, so a newly written configuration applies at
 * once.
 */
#include "host/places.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSaveFile>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

namespace penvale::host {

namespace {

// cleanPath collapses doubled separators and "." or ".." segments, so a base ending in a slash is
// harmless: "/home/u/" and "data" give "/home/u/data".
QString join(const QString& base, QStringView name) { return QDir::cleanPath(base + u'/' + name); }

}  // namespace

// programDir stays a function, so the executable's folder is asked for on each use; both override
// folders stay empty, so the normal rules apply.
PlatformEnv PlatformEnv::system() {
  PlatformEnv e;
  e.programDir = [] {
    // Without an application object Qt cannot tell where the executable is.
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
  };
  e.env = [](const char* name) { return qEnvironmentVariable(name); };
  e.homeDir = QDir::homePath();
  e.tempDir = QDir::tempPath();
  return e;
}

// A blank entry such as "  " counts as no folder, so backupDir falls back to "backups".
bool BackupConfig::hasCustomDir() const { return dir && !dir->trimmed().isEmpty(); }

// Each failure returns the default-constructed value with both keys null. The two keys are read
// independently, so a wrong-typed "dir" still keeps a valid "keep_days".
BackupConfig readBackupConfig(const QString& dataDir) {
  BackupConfig cfg;
  QFile file(join(dataDir, Places::kBackupConfigName));
  if (!file.open(QIODevice::ReadOnly)) return cfg;
  const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
  if (!doc.isObject()) return cfg;
  const QJsonObject obj = doc.object();
  if (const QJsonValue dir = obj.value(u"dir"); dir.isString()) cfg.dir = dir.toString();
  // Only a whole, non-negative number of days is a setting; anything else reads as unset,
  // so a garbled value can never make the retention delete everything.
  if (const QJsonValue keep = obj.value(u"keep_days"); keep.isDouble()) {
    const double d = keep.toDouble();
    // JSON numbers arrive as doubles: 30 gives 30, while 30.5, -1 and 1e12 (above the int range)
    // all leave keepDays unset.
    if (d >= 0 && d <= std::numeric_limits<int>::max() && std::trunc(d) == d) cfg.keepDays = int(d);
  }
  return cfg;
}

Result<bool> writeBackupConfig(const QString& dataDir, const BackupConfig& config) {
  // QJsonDocument indents by four; the file is small enough to write by hand.
  auto value = [](const QJsonValue& v) {
    // Serialising a one-element array and dropping its brackets yields the JSON text of a single
    // value, with string quoting and escapes included: [30] becomes 30, [null] becomes null.
    return QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
  };
  QByteArray text = "{\n  \"dir\": ";
  text += value(config.dir ? QJsonValue(*config.dir) : QJsonValue(QJsonValue::Null));
  text += ",\n  \"keep_days\": ";
  text += value(config.keepDays ? QJsonValue(*config.keepDays) : QJsonValue(QJsonValue::Null));
  text += "\n}\n";
  // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed write
  // leaves the old configuration intact.
  QSaveFile file(join(dataDir, Places::kBackupConfigName));
  if (!file.open(QIODevice::WriteOnly)) return Result<bool>::failure(file.errorString());
  if (file.write(text) != text.size()) {
    const QString e = file.errorString();
    file.cancelWriting();
    return Result<bool>::failure(e);
  }
  if (!file.commit()) return Result<bool>::failure(file.errorString());
  return Result<bool>::success(true);
}

// Success is judged by the folder existing afterwards, not by the error code, so an already
// existing folder succeeds.
Result<QString> ensureDir(const QString& path) {
  std::error_code ec;
  std::filesystem::create_directories(QDir(path).filesystemPath(), ec);
  if (QFileInfo(path).isDir()) return Result<QString>::success(path);
  // The standard library carries the system's own error text (strerror / FormatMessage).
  if (ec) return Result<QString>::failure(QString::fromLocal8Bit(ec.message()));
  // Reached when the call reported no error yet no folder exists at the path.
  return Result<QString>::failure(QStringLiteral("无法创建目录：") + path);
}

Places::Places(PlatformEnv env) : env_(std::move(env)) {}

QString Places::programDir() const { return env_.programDir ? env_.programDir() : QString(); }

bool Places::portable() const {
  const QString dir = programDir();
  return !dir.isEmpty() && QFileInfo::exists(join(dir, kPortableFlag));
}

// Backslashes become forward slashes, so join and cleanPath treat a Windows value like any other
// path.
QString Places::envPath(const char* name) const {
  return env_.env ? QDir::fromNativeSeparators(env_.env(name)) : QString();
}

Result<QString> Places::dataDirFor(bool isPortable) const {
  const auto dir = dataDirPathFor(isPortable);
  return dir ? ensureDir(dir.value()) : dir;
}

// The override beats both portable mode and the OS rules; a relative override is resolved against
// the current working directory.
Result<QString> Places::dataDirPathFor(bool isPortable) const {
  if (!env_.dataDirOverride.isEmpty())
    return Result<QString>::success(QDir::cleanPath(QDir(env_.dataDirOverride).absolutePath()));
  QString dir;
  if (isPortable) {
    const QString exe = programDir();
    // Portable mode never falls back to the per-user folder when the program folder is unknown.
    if (exe.isEmpty()) return Result<QString>::failure(kNoProgramDirError.toString());
    dir = join(exe, u"data");
  } else if (env_.os == PlatformEnv::Os::Windows) {
    QString roaming = envPath("APPDATA");
    if (roaming.isEmpty()) roaming = join(env_.homeDir, u"AppData/Roaming");
    dir = join(roaming, kAppIdentifier);
  } else {
    // The base-directory rules ignore an unset or relative XDG_DATA_HOME.
    QString base = envPath("XDG_DATA_HOME");
    // A relative value is ignored: XDG_DATA_HOME="data" gives <home>/.local/share/ followed by the
    // application identifier.
    if (base.isEmpty() || QDir::isRelativePath(base)) base = join(env_.homeDir, u".local/share");
    dir = join(base, kAppIdentifier);
  }
  return Result<QString>::success(dir);
}

Result<QString> Places::dataDir() const { return dataDirFor(portable()); }

Result<QString> Places::dataDirPath() const { return dataDirPathFor(portable()); }

Result<QString> Places::dbFile() const {
  const auto dir = dataDir();
  if (!dir) return dir;
  return Result<QString>::success(join(dir.value(), kDbFileName));
}

// The flag is read once and reused, so portable and dataDir agree even if the flag appears or
// disappears during the call.
Result<Places::AppPaths> Places::appPaths() const {
  AppPaths paths;
  paths.portable = portable();
  const auto dir = dataDirFor(paths.portable);
  if (!dir) return Result<AppPaths>::failure(dir.error());
  paths.dataDir = dir.value();
  paths.dbFile = join(dir.value(), kDbFileName);
  paths.exeDir = programDir();
  return Result<AppPaths>::success(paths);
}

// Only Windows can return none; elsewhere XDG_STATE_HOME follows the same relative-path rule as
// XDG_DATA_HOME.
std::optional<QString> Places::localDir() const {
  if (env_.os == PlatformEnv::Os::Windows) {
    const QString local = envPath("LOCALAPPDATA");
    if (local.isEmpty()) return std::nullopt;
    return join(local, kAppIdentifier);
  }
  QString base = envPath("XDG_STATE_HOME");
  if (base.isEmpty() || QDir::isRelativePath(base)) base = join(env_.homeDir, u".local/state");
  return join(base, kAppIdentifier);
}

std::optional<QString> Places::keyValuePath() const {
  const auto local = localDir();
  if (!local) return std::nullopt;
  return join(join(*local, kProfileDirName), kKeyValueFileName);
}

Result<QString> Places::backupDir() const {
  const auto data = dataDir();
  if (!data) return data;
  const BackupConfig cfg = readBackupConfig(data.value());
  if (!cfg.hasCustomDir()) return ensureDir(join(data.value(), u"backups"));
  // A relative folder would land wherever the program happened to be started from; anchor
  // it to the data directory instead.
  return ensureDir(QDir(data.value()).absoluteFilePath(QDir::fromNativeSeparators(*cfg.dir)));
}

QString Places::exportDir() const {
  if (!env_.exportDirOverride.isEmpty()) return QDir::cleanPath(QDir(env_.exportDirOverride).absolutePath());
  // USERPROFILE is consulted only on Windows; elsewhere, or when it is unset, the home folder is
  // used.
  QString profile = env_.os == PlatformEnv::Os::Windows ? envPath("USERPROFILE") : QString();
  if (profile.isEmpty()) profile = env_.homeDir;
  return join(join(profile, u"Documents"), u"笺舟导出");
}

QString Places::updateStagingDir() const { return join(env_.tempDir, u"quillo-update"); }

}  // namespace penvale::host
