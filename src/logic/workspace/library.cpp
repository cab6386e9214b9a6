#include "logic/workspace/library.h"

#include <QDebug>

#include "core/clock.h"
#include "core/log.h"
#include "host/backups.h"
#include "host/commands.h"
#include "host/file_commands.h"
#include "host/host_commands.h"
#include "store/kvstore.h"
#include "store/libdb.h"
#include "store/outlinestore.h"
#include "store/workstore.h"

namespace penvale {

Library::Library(LibraryOptions options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      places_(options_.env),
      clock_(options_.clock ? options_.clock : &systemClock()),
      scheduler_(options_.scheduler ? options_.scheduler : &systemScheduler()),
      commands_(std::make_unique<host::CommandDispatcher>()) {}

Library::~Library() {
  // Pending outline writes must reach the database before the connection goes.
  if (outlines_) outlines_->flush();
}

const StartReport& Library::start() {
  if (started_) return report_;
  started_ = true;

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
  works_->setPurgeListener([this](const QString& workId) { outlines_->forget(workId); });

  // The outline preload is the first store operation: it opens and upgrades the database.
  report_.outlinesLoaded = outlines_->hydrateOutlines();
  if (!report_.outlinesLoaded) qCWarning(lcWorkspace).noquote() << "[outline] 预读失败，按本机快照启动";
  report_.databaseOpen = db_->get() != nullptr;
  report_.databaseError = db_->openError();
  return report_;
}

}  // namespace penvale
