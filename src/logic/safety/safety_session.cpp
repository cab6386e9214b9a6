#include "logic/safety/safety_session.h"

#include "logic/workspace/library.h"
#include "store/libdb.h"
#include "store/outlinestore.h"

namespace penvale {

SafetySession::SafetySession(Library& library, QObject* parent)
    : QObject(parent),
      lib_(library),
      versions_(library.db(), library.clock()),
      backups_(library.works(), library.db(), &library.outlines(), library.backupFiles(), library.clock()),
      snapshots_(library.backupFiles(), library.kv(), library.clock(), [this](QString* error) -> QString {
        auto file = lib_.places().dbFile();
        if (!file) {
          if (error) *error = file.error();
          return {};
        }
        return file.value();
      }) {}

SafetySession::~SafetySession() { backups_.waitForBackups(); }

void SafetySession::captureVersion(const QString&, const Chapter& chapter) {
  versions_.recordVersion(chapter, chapter.id);
}

void SafetySession::recordBeforeRestore(const QString&, const Chapter& chapter) {
  versions_.keepInHistory(chapter, chapter.id);
}

void SafetySession::autoBackup(const QString& workId, const WorkDoc& doc, bool forced) {
  backups_.autoBackupAsync(doc, forced, workId, this, [this, workId](const std::optional<QString>& path) {
    if (path) Q_EMIT backupWritten(workId);
  });
}

BackupSummary SafetySession::listBackups(const QString& workId) {
  const safety::BackupCount c = backups_.countBackups(workId);
  return {c.count, c.newestAt};
}

int SafetySession::versionCount(const QString&, const QString& chapterId) {
  return versions_.versionCount(chapterId);
}

StartupJobs SafetySession::startupJobs() {
  StartupJobs jobs;
  jobs.pruneVersions = [this] { versions_.pruneAllVersions(); };
  jobs.dailySnapshot = [this] { snapshots_.daily(this); };
  return jobs;
}

void SafetySession::setBeforeRestore(std::function<void(const QString& workId)> before) {
  safety::BackupService::Hooks hooks;
  hooks.beforeRestore = std::move(before);
  backups_.setHooks(std::move(hooks));
}

}  // namespace penvale
