/*
 * Connects the session's safety hooks to three services built from one AppContext: chapter
 * versions go to a VersionStore keyed by chapter id, whole-work backups to a BackupService that
 * writes them asynchronously, and the daily database snapshot to DbSnapshots. Backup callbacks
 * emit backupWritten only when a path comes back. The destructor blocks on pending backups before
 * the members are torn down, and registerStartupJobs hands version thinning and the daily snapshot
 * to StartupJobs with their delays.
 */
#include "logic/safety/safety_session.h"

#include <QFileInfo>

#include "logic/workspace/app_context.h"
#include "logic/workspace/startup_jobs.h"
#include "store/libdb.h"
#include "store/outlinestore.h"

namespace penvale {

SafetySession::SafetySession(AppContext& context, QObject* parent)
    : QObject(parent),
      ctx_(context),
      versions_(context.db(), context.clock()),
      backups_(context.works(), context.db(), &context.outlines(), context.backupFiles(), context.clock()),
      snapshots_(context.backupFiles(), context.kv(), context.clock(), [this](QString* error) -> QString {
        // The library path is looked up each time DbSnapshots asks, not once at construction; on
        // failure the error is written only when a pointer was given, and the empty return is what
        // DbSnapshots reads as an unknown file.
        auto file = ctx_.places().dbFile();
        if (!file) {
          if (error) *error = file.error();
          return {};
        }
        return file.value();
      }) {}

// Blocks until queued whole-work backups finish, before backups_ and the other members are
// destroyed.
SafetySession::~SafetySession() { backups_.waitForBackups(); }

// The work id is not used: versions are keyed by chapter id alone.
void SafetySession::captureVersion(const QString&, const Chapter& chapter) {
  versions_.recordVersion(chapter, chapter.id);
}

void SafetySession::recordBeforeRestore(const QString&, const Chapter& chapter) {
  versions_.keepInHistory(chapter, chapter.id);
}

void SafetySession::autoBackup(const QString& workId, const WorkDoc& doc, bool forced) {
  // The session itself is the callback's context, and the signal fires only when the backup
  // produced a path.
  backups_.autoBackupAsync(doc, forced, workId, this, [this, workId](const std::optional<QString>& path) {
    if (path) Q_EMIT backupWritten(workId);
  });
}

void SafetySession::backupBeforeChange(const QString& workId, const WorkDoc& doc, QObject* context,
                                       std::function<void(const std::optional<QString>&)> done) {
  // Always requests a forced backup; the caller's `done` gets the file name only, so "dir/name" is
  // reported as "name", or nullopt when nothing was written.
  backups_.autoBackupAsync(
      doc, true, workId, context, [this, workId, done = std::move(done)](const std::optional<QString>& path) {
        if (path) Q_EMIT backupWritten(workId);
        if (done) done(path ? std::optional<QString>(QFileInfo(*path).fileName()) : std::nullopt);
      });
}

BackupSummary SafetySession::listBackups(const QString& workId) {
  const safety::BackupCount c = backups_.countBackups(workId);
  return {c.count, c.newestAt};
}

int SafetySession::versionCount(const QString&, const QString& chapterId) {
  return versions_.versionCount(chapterId);
}

void SafetySession::registerStartupJobs(StartupJobs& jobs) {
  jobs.add({QStringLiteral("versions.prune"), kPruneDelayMs, 0, [this] { versions_.pruneAllVersions(); }});
  jobs.add({QStringLiteral("snapshot.daily"), kSnapshotDelayMs, 0, [this] { snapshots_.daily(this); }});
}

// A fresh Hooks with only beforeRestore set is handed to the service.
void SafetySession::setBeforeRestore(std::function<void(const QString& workId)> before) {
  safety::BackupService::Hooks hooks;
  hooks.beforeRestore = std::move(before);
  backups_.setHooks(std::move(hooks));
}

}  // namespace penvale
