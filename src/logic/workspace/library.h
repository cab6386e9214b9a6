#pragma once
// The long-lived parts of one run, built in start-up order: the pending wipe before anything
// opens a file in the local folder, then the key–value store, the commands, the database and
// the stores, then the outline preload that opens the database.
#include <QList>
#include <QObject>
#include <functional>
#include <memory>

#include "host/places.h"
#include "host/wipe.h"

namespace penvale {

class Clock;
class Scheduler;
class KvStore;
class LibraryDb;
class WorkStore;
class OutlineStore;
namespace host {
class BackupFiles;
class CommandDispatcher;
}  // namespace host

struct LibraryOptions {
  host::PlatformEnv env;
  const Clock* clock = nullptr;    // default: the system clock
  Scheduler* scheduler = nullptr;  // default: the system scheduler
  host::WipeHooks wipeHooks;       // default: real deletes and waits
};

struct StartReport {
  host::WipeReport wipe;
  QString keyValueError;  // empty when the key–value store opened on disk
  bool outlinesLoaded = false;
  bool databaseOpen = false;
  QString databaseError;
};

class Library : public QObject {
  Q_OBJECT
 public:
  explicit Library(LibraryOptions options, QObject* parent = nullptr);
  ~Library() override;

  /// Runs the start-up sequence once; later calls return the first report.
  const StartReport& start();

  host::Places& places() { return places_; }
  host::CommandDispatcher& commands() { return *commands_; }
  KvStore& kv() { return *kv_; }
  LibraryDb& db() { return *db_; }
  WorkStore& works() { return *works_; }
  OutlineStore& outlines() { return *outlines_; }
  /// The database files are about to be deleted (the privacy wipe in portable mode): whoever
  /// writes to the database stops first; the connection is closed right after.
  void onDatabaseRelease(std::function<void()> stop) { releaseListeners_.append(std::move(stop)); }
  /// The backup folder's files (backups, snapshots, the configuration).
  host::BackupFiles& backupFiles() { return *backupFiles_; }
  const Clock& clock() const { return *clock_; }
  Scheduler& scheduler() { return *scheduler_; }

 private:
  LibraryOptions options_;
  host::Places places_;
  const Clock* clock_;
  Scheduler* scheduler_;
  std::unique_ptr<host::CommandDispatcher> commands_;
  std::unique_ptr<host::BackupFiles> backupFiles_;
  std::unique_ptr<KvStore> kv_;
  std::unique_ptr<LibraryDb> db_;
  std::unique_ptr<WorkStore> works_;
  std::unique_ptr<OutlineStore> outlines_;
  QList<std::function<void()>> releaseListeners_;
  bool started_ = false;
  StartReport report_;
};

}  // namespace penvale
