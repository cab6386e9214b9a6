#pragma once
// The library database "penvale.db": one connection per run, opened on first use, WAL,
// schema created and upgraded to version 5 (with a snapshot taken before an upgrade).
#include <QString>
#include <functional>
#include <memory>

#include "core/clock.h"
#include "store/sqlite.h"

namespace penvale {

inline constexpr int kSchemaVersion = 5;
inline const char* const kSchemaSnapshotTag = "pre-schema";

struct DbLocation {
  /// Absolute path of the database file; empty with `error` set when the data directory
  /// cannot be resolved.
  std::function<QString(QString* error)> dbFile;
  /// The backup folder for the pre-upgrade snapshot (created by the callee), empty when
  /// none can be had.
  std::function<QString()> backupDir;
  /// Opens an existing file for reading only: no pragma or schema step that writes, so a
  /// command can read beside a running program without waiting for its write lock. A file
  /// whose schema is older than 5 is refused rather than upgraded.
  bool readOnly = false;
};

struct UpgradeReport {
  int fromVersion = 0;
  QString snapshotPath;  // empty when no snapshot was taken
  QString checkResult;   // result of PRAGMA quick_check, empty when not run
};

/// Creates missing tables, indexes and columns and brings user_version to 5 when it is
/// lower; takes the pre-upgrade snapshot into `backupDir` first. One transaction for the
/// schema steps. Returns false with `error` when the schema could not be brought up.
bool upgradeSchema(sql::Connection& db, const QString& backupDir, const Clock& clock, UpgradeReport* report,
                   QString* error);

/// Makes "db-{tag}-v{v}-{ms}.db" in `dir` with VACUUM INTO, picking a name that does not
/// exist yet. Returns the path, or empty with `error` set.
QString vacuumSnapshot(sql::Connection& db, const QString& dir, const QString& name, QString* error);

class LibraryDb {
 public:
  LibraryDb(DbLocation location, const Clock& clock);
  ~LibraryDb();

  /// The connection; the first call opens the file and brings the schema up to date,
  /// later calls return the same connection. Null when the database cannot be opened
  /// (every later call retries nothing and returns null too, until `close`).
  sql::Connection* get();
  bool isOpen() const { return db_ != nullptr; }
  QString openError() const { return error_; }
  const UpgradeReport& lastUpgrade() const { return report_; }
  QString path() const;
  /// Closes the connection (for wiping files); the next `get` opens it again.
  void close();
  /// A second connection to the same file, read-only, for one worker that reads much (WAL
  /// lets it read while this thread writes). Call on the thread that owns this object: the
  /// main connection is opened first so the schema is current. Null with `error` set when
  /// the database cannot be opened. A worker never uses the connection of `get`.
  std::unique_ptr<sql::Connection> openReadOnly(QString* error = nullptr);

 private:
  DbLocation location_;
  const Clock& clock_;
  std::unique_ptr<sql::Connection> db_;
  bool tried_ = false;
  QString error_;
  UpgradeReport report_;
};

}  // namespace penvale
