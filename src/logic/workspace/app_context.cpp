#include "logic/workspace/app_context.h"

#include <QDebug>

#include "core/clock.h"
#include "core/log.h"
#include "host/backups.h"
#include "host/commands.h"
#include "host/file_commands.h"
#include "host/host_commands.h"
#include "host/net/gateway.h"
#include "host/secrets.h"
#include "logic/ai/capability_jobs.h"
#include "logic/ai/model_client.h"
#include "logic/ai/profile_store.h"
#include "logic/safety/safety_session.h"
#include "logic/workspace/app.h"
#include "logic/workspace/daily_stats.h"
#include "logic/workspace/drafts.h"
#include "logic/workspace/exit_wipe.h"
#include "logic/workspace/settings.h"
#include "logic/workspace/startup_jobs.h"
#include "store/assetstore.h"
#include "store/extractstore.h"
#include "store/foreshadowstore.h"
#include "store/kvstore.h"
#include "store/libdb.h"
#include "store/outlinestore.h"
#include "store/workstore.h"

namespace penvale {

namespace {

// Without a window nobody can answer: alerts go to the log and nothing is confirmed.
class RefusingPrompter final : public Prompter {
 public:
  void alert(const QString& text) override { qCWarning(lcWorkspace).noquote() << "[app]" << text; }
  bool confirm(const QString&) override { return false; }
};

}  // namespace

AppContext::AppContext(AppContextOptions options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      places_(options_.env),
      clock_(options_.clock ? options_.clock : &systemClock()),
      scheduler_(options_.scheduler ? options_.scheduler : &systemScheduler()),
      ownPrompter_(options_.prompter ? nullptr : std::make_unique<RefusingPrompter>()),
      prompter_(options_.prompter ? options_.prompter : ownPrompter_.get()),
      commands_(std::make_unique<host::CommandDispatcher>()) {}

AppContext::~AppContext() {
  // The session goes first (its last count is applied), then what it feeds, then the services
  // on the stores, and the stores last.
  session_.reset();
  safety_.reset();
  capabilities_.reset();
  modelClient_.reset();
  profiles_.reset();
  gateway_.reset();
  drafts_.reset();
  counter_.reset();
  preferences_.reset();
  jobs_.reset();
  // Pending outline writes must reach the database before the connection goes.
  if (outlines_) outlines_->flush();
}

const StartReport& AppContext::start() {
  if (started_) return report_;
  started_ = true;
  openStorage();
  buildServices();
  preferences_->load();
  counter_->load();
  session_->start();
  jobs_->start();
  return report_;
}

void AppContext::openStorage() {
  report_.wipe = host::runPendingWipe(places_.localDir(), options_.wipeHooks);

  QString kvError;
  if (auto path = places_.keyValuePath()) kv_ = KvStore::open(*path, &kvError);
  if (!kv_) {
    // Without its file the program still runs; settings then last for this run only.
    report_.keyValueError = kvError.isEmpty() ? QStringLiteral("没有本机目录") : kvError;
    qCWarning(lcWorkspace).noquote() << "[app] 本机存储打不开，本次运行的设置不会保留：" +
                                            report_.keyValueError;
    kv_ = KvStore::open(QStringLiteral(":memory:"));
  }

  host::registerPlaceCommands(*commands_, places_);
  backupFiles_ = std::make_unique<host::BackupFiles>(places_, *clock_);
  host::registerBackupCommands(*commands_, *backupFiles_);

  DbLocation location;
  location.dbFile = [this](QString* error) -> QString {
    auto file = places_.dbFile();
    if (!file) {
      if (error) *error = file.error();
      return {};
    }
    return file.value();
  };
  location.backupDir = [this]() -> QString {
    auto dir = places_.backupDir();
    return dir ? dir.value() : QString();
  };
  db_ = std::make_unique<LibraryDb>(std::move(location), *clock_);
  host::FileCommandHooks fileHooks;
  fileHooks.scheduler = scheduler_;
  fileHooks.context = this;
  // The key–value store stays open: a folder deleted under it is gone at the next start, and
  // this run keeps working. The database is closed first, after its writers have stopped.
  fileHooks.clearTraces.releaseDatabase = [this] {
    for (const auto& stop : releaseListeners_) stop();
    outlines_->flush();
    db_->close();
  };
  host::registerFileCommands(*commands_, places_, std::move(fileHooks));
  works_ = std::make_unique<WorkStore>(*db_, *kv_, *clock_);
  outlines_ = std::make_unique<OutlineStore>(*db_, *kv_, *clock_, *scheduler_, this);
  works_->setPurgeListener([this](const QString& workId) {
    outlines_->forget(workId);
    if (foreshadows_) foreshadows_->forgetCopy(workId);
  });

  // The outline preload is the first store operation: it opens and upgrades the database.
  report_.outlinesLoaded = outlines_->hydrateOutlines();
  if (!report_.outlinesLoaded) qCWarning(lcWorkspace).noquote() << "[outline] 预读失败，按本机快照启动";
  report_.databaseOpen = db_->get() != nullptr;
  report_.databaseError = db_->openError();
}

void AppContext::buildServices() {
  jobs_ = std::make_unique<StartupJobs>(*scheduler_);
  exitWipe_ = std::make_unique<ExitWipe>(*kv_);
  preferences_ = std::make_unique<Preferences>(*kv_);
  counter_ = std::make_unique<DailyCounter>(*kv_, *clock_, *scheduler_);
  drafts_ = std::make_unique<RescueDrafts>(*kv_, *scheduler_, *prompter_);
  assets_ = std::make_unique<AssetStore>(*db_, *kv_, *clock_);
  extract_ = std::make_unique<ExtractStore>(*db_, *clock_);

  foreshadows_ = std::make_unique<ForeshadowStore>(*db_, *kv_, *clock_);

  // The model client and the queue of long jobs; keys never leave the keychain.
  if (!options_.secrets) ownSecrets_ = std::make_unique<host::KeychainSecretStore>();
  secrets_ = options_.secrets ? options_.secrets : ownSecrets_.get();
  gateway_ = std::make_unique<host::NetworkGateway>();
  gateway_->registerCommands(*commands_);
  profiles_ = std::make_unique<ai::ProfileStore>(*kv_, *secrets_, *clock_);
  modelClient_ = std::make_unique<ai::ModelClient>(*gateway_, *clock_, *scheduler_);
  capabilities_ = std::make_unique<ai::CapabilityRunner>(*profiles_, *modelClient_, *kv_, *clock_);
  // The exit wipe forgets every stored model key, wherever it is kept.
  exitWipe_->addSecretWiper([this] { profiles_->forgetAll(); });

  if (options_.safety) {
    safetyHooks_ = options_.safety;
  } else {
    safety_ = std::make_unique<SafetySession>(*this);
    safety_->registerStartupJobs(*jobs_);
    safetyHooks_ = safety_.get();
  }

  session_ = std::make_unique<App>(*this);
  if (safety_) {
    safety_->setBeforeRestore([this](const QString& workId) {
      if (workId != session_->workId()) return;
      session_->saveNow();
      if (const Chapter* c = session_->currentChapter()) safety_->recordBeforeRestore(workId, *c);
    });
    connect(safety_.get(), &SafetySession::backupWritten, session_.get(), &App::refreshBackups);
  }
  onDatabaseRelease([this] {
    session_->stopWritingToDatabase();
    if (safety_) safety_->backups().waitForBackups();
  });
}

void AppContext::prepareToClose() {
  // Text typed less than the autosave delay ago is written before anything is wiped.
  session_->prepareToClose();
  if (exitWipe_->armed()) exitWipe_->run();
}

}  // namespace penvale
