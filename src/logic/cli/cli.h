#pragma once
// The program's commands without a window: list, export, backup, check and a trial import,
// for the system's scheduler and for scripts. Every line they print is Chinese, one message
// per line; the exit code is 0 when all went well, 1 for a finding or a failure, 2 for a
// command line that could not be understood.
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <memory>
#include <optional>

#include "core/clock.h"
#include "host/places.h"
#include "store/kvstore.h"
#include "store/libdb.h"
#include "store/workstore.h"

namespace penvale::host {
class LibraryLock;
}

namespace penvale::cli {

struct Io {
  QTextStream& out;
  QTextStream& err;
};

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

/// `args` without the program name; returns the exit code.
int run(const QStringList& args, const host::PlatformEnv& env, Io io);
/// True when the program's first argument asks for a command rather than the window.
bool isCommand(const QString& firstArg);

/// The existing library, opened without creating anything: the data folder (the one given
/// with `--data`, else the window's rules with portable mode), "penvale.db" in it, and the
/// key–value file.
class CliLibrary {
 public:
  /// Fails with "没有找到作品库：{path}" when "penvale.db" does not exist; no folder or file
  /// is made then. Without `write` the database is opened read-only, so reading works while
  /// the window writes; a command that writes coordinates with the window itself.
  static std::unique_ptr<CliLibrary> open(const host::PlatformEnv& env, const QString& dataDirOverride,
                                          bool write, QString* error);
  ~CliLibrary();

  LibraryDb& db() { return *db_; }
  WorkStore& works() { return *works_; }
  KvStore& kv() { return *kv_; }
  host::Places& places() { return places_; }
  const Clock& clock() const { return clock_; }
  QString dataDir() const { return dataDir_; }
  QString dbFile() const { return dbFile_; }
  /// The key–value file in use, or empty when the store lives in memory (no file exists, or
  /// `--data` named another library than the window's).
  QString kvFile() const { return kvFile_; }
  bool writable() const { return write_; }

 private:
  explicit CliLibrary(host::PlatformEnv env);
  host::Places places_;
  SystemClock clock_;
  QString dataDir_, dbFile_, kvFile_;
  bool write_ = false;
  // Taken before anything opens the files when the command writes; given back last.
  std::unique_ptr<host::LibraryLock> lock_;
  std::unique_ptr<KvStore> kv_;
  std::unique_ptr<LibraryDb> db_;
  std::unique_ptr<WorkStore> works_;
};

/// A work by id or exact title: "没有这部作品：{arg}" when none; when several works carry
/// the title, the error lists their ids.
std::optional<QString> findWork(WorkStore& works, const QString& arg, QString* error);

int runList(CliLibrary& lib, const QStringList& args, Io io);
int runExport(CliLibrary& lib, const QStringList& args, Io io);
/// Reads a file and writes nothing: needs no library.
int runImport(const QStringList& args, Io io);
int runBackup(CliLibrary& lib, const QStringList& args, Io io);
int runCheck(CliLibrary& lib, const QStringList& args, Io io);

/// A command's arguments split by what the command accepts: `valueOptions` take the next
/// argument (or "=value"), `flags` take none. Anything else starting with "-" is an error.
struct ParsedArgs {
  QStringList positional;
  QHash<QString, QString> values;
  QSet<QString> flags;
  QString error;  ///< one line for stderr; empty when the arguments were understood
  bool has(const QString& flag) const { return flags.contains(flag); }
};
ParsedArgs parseArgs(const QStringList& args, const QStringList& valueOptions, const QStringList& flags);

/// The help text of one command (empty for an unknown name), or of the program for "".
QString helpText(const QString& command);

}  // namespace penvale::cli
