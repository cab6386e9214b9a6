#pragma once
// The one place that owns the services of a run, built in start-up order: the pending wipe
// before anything opens a file in the local folder, then the key–value store, the commands,
// the database and the stores, the outline preload that opens the database, and then the
// services built on them and the session of the open work.
//
// How a feature joins the program:
//   1. its tables: a store in src/store, registered with the store's per-work table registry;
//   2. its key–value keys: rows in core/kv_keys.h, with what the exit wipe does to each;
//   3. its session: a member here, built in `buildServices` from what it needs of this
//      context, with an accessor; it registers its start-up jobs with `startupJobs()`, its
//      secret wiper with `exitWipe()`, and a stop with `onDatabaseRelease` if it writes;
//   4. its panel: built by the window from this context, taking only what it uses.
#include <QList>
#include <QObject>
#include <functional>
#include <memory>

#include "host/places.h"
#include "host/wipe.h"

namespace penvale {

class App;
class Clock;
class DailyCounter;
class ExitWipe;
class ForeshadowStore;
class KvStore;
class LibraryDb;
class OutlineStore;
class AssetStore;
class ExtractStore;
class Preferences;
class Prompter;
class RescueDrafts;
class SafetyHooks;
class SafetySession;
class Scheduler;
class StartupJobs;
class WorkStore;
namespace host {
class BackupFiles;
class CommandDispatcher;
class NetworkGateway;
class SecretStore;
}  // namespace host
namespace ai {
class CapabilityRunner;
class ModelClient;
class ProfileStore;
}  // namespace ai

/// Works with more chapters open with their tree and one chapter first; the rest of the text
/// is read on a worker.
inline constexpr int kLazyTextAbove = 300;

struct AppContextOptions {
  host::PlatformEnv env;
  const Clock* clock = nullptr;    // default: the system clock
  Scheduler* scheduler = nullptr;  // default: the system scheduler
  host::WipeHooks wipeHooks;       // default: real deletes and waits
  /// Alerts and questions of every service; default: alerts dropped, every question "no".
  Prompter* prompter = nullptr;
  /// Where keys and tokens live; default: the system keychain.
  host::SecretStore* secrets = nullptr;
  /// A stand-in for the safety layer (tests); default: the context builds `SafetySession`.
  SafetyHooks* safety = nullptr;
  int lazyTextAbove = kLazyTextAbove;
};

struct StartReport {
  host::WipeReport wipe;
  QString keyValueError;  // empty when the key–value store opened on disk
  bool outlinesLoaded = false;
  bool databaseOpen = false;
  QString databaseError;
};

class AppContext : public QObject {
  Q_OBJECT
 public:
  explicit AppContext(AppContextOptions options, QObject* parent = nullptr);
  ~AppContext() override;

  /// Runs the start-up sequence once: storage, services, the session's set-up, and the
  /// start-up jobs scheduled. Later calls return the first report. Every accessor below but
  /// `places`, `commands`, `clock`, `scheduler` and `prompter` needs it to have run.
  const StartReport& start();

  // --- time, places, commands
  const Clock& clock() const { return *clock_; }
  Scheduler& scheduler() { return *scheduler_; }
  Prompter& prompter() { return *prompter_; }
  int lazyTextAbove() const { return options_.lazyTextAbove; }
  host::Places& places() { return places_; }
  host::CommandDispatcher& commands() { return *commands_; }

  // --- storage
  KvStore& kv() { return *kv_; }
  LibraryDb& db() { return *db_; }
  WorkStore& works() { return *works_; }
  OutlineStore& outlines() { return *outlines_; }
  /// The story bible's assets, relations and mentions; the extraction state and rejected names.
  AssetStore& assets() { return *assets_; }
  ExtractStore& extractStore() { return *extract_; }
  /// The backup folder's files (backups, snapshots, the configuration).
  host::BackupFiles& backupFiles() { return *backupFiles_; }
  /// The database files are about to be deleted (the privacy wipe in portable mode): whoever
  /// writes to the database stops first; the connection is closed right after.
  void onDatabaseRelease(std::function<void()> stop) { releaseListeners_.append(std::move(stop)); }

  // --- services of the run
  StartupJobs& startupJobs() { return *jobs_; }
  ExitWipe& exitWipe() { return *exitWipe_; }
  Preferences& preferences() { return *preferences_; }
  DailyCounter& counter() { return *counter_; }
  RescueDrafts& drafts() { return *drafts_; }
  /// What the session asks of the safety layer: `SafetySession`, or the stand-in of the options.
  SafetyHooks& safetyHooks() { return *safetyHooks_; }
  /// The safety layer with its panels' services; null when a stand-in replaces it.
  SafetySession* safety() { return safety_.get(); }
  host::SecretStore& secrets() { return *secrets_; }
  host::NetworkGateway& gateway() { return *gateway_; }
  ai::ProfileStore& profiles() { return *profiles_; }
  ai::ModelClient& modelClient() { return *modelClient_; }
  ai::CapabilityRunner& capabilities() { return *capabilities_; }
  /// The foreshadow ledgers of the works.
  ForeshadowStore& foreshadows() { return *foreshadows_; }

  // --- the session of the open work
  App& session() { return *session_; }

  /// The window is closing: the session writes what is pending and stores the counter; then,
  /// when the author asked for it, the exit wipe runs.
  void prepareToClose();

 private:
  void openStorage();
  void buildServices();

  AppContextOptions options_;
  host::Places places_;
  const Clock* clock_;
  Scheduler* scheduler_;
  std::unique_ptr<Prompter> ownPrompter_;
  Prompter* prompter_;
  std::unique_ptr<host::CommandDispatcher> commands_;
  std::unique_ptr<host::BackupFiles> backupFiles_;
  std::unique_ptr<KvStore> kv_;
  std::unique_ptr<LibraryDb> db_;
  std::unique_ptr<WorkStore> works_;
  std::unique_ptr<OutlineStore> outlines_;
  std::unique_ptr<AssetStore> assets_;
  std::unique_ptr<ExtractStore> extract_;
  QList<std::function<void()>> releaseListeners_;

  std::unique_ptr<StartupJobs> jobs_;
  std::unique_ptr<ExitWipe> exitWipe_;
  std::unique_ptr<Preferences> preferences_;
  std::unique_ptr<DailyCounter> counter_;
  std::unique_ptr<RescueDrafts> drafts_;
  std::unique_ptr<host::SecretStore> ownSecrets_;
  host::SecretStore* secrets_ = nullptr;
  std::unique_ptr<host::NetworkGateway> gateway_;
  std::unique_ptr<ai::ProfileStore> profiles_;
  std::unique_ptr<ai::ModelClient> modelClient_;
  std::unique_ptr<ai::CapabilityRunner> capabilities_;
  std::unique_ptr<ForeshadowStore> foreshadows_;
  std::unique_ptr<SafetySession> safety_;
  SafetyHooks* safetyHooks_ = nullptr;
  std::unique_ptr<App> session_;

  bool started_ = false;
  StartReport report_;
};

}  // namespace penvale
