#pragma once
// The safety nets of one run behind the session's hooks: chapter versions after each write,
// whole-work backups (written on a worker), the daily database snapshot and the start-up
// thinning of versions.
#include <QObject>
#include <functional>

#include "logic/safety/backup_service.h"
#include "logic/safety/backup_snapshots.h"
#include "logic/workspace/app.h"
#include "store/versionstore.h"

namespace penvale {

class AppContext;
class StartupJobs;

inline constexpr int kPruneDelayMs = 4000;
inline constexpr int kSnapshotDelayMs = 6000;

class SafetySession final : public QObject, public SafetyHooks {
  Q_OBJECT
 public:
  explicit SafetySession(AppContext& context, QObject* parent = nullptr);
  ~SafetySession() override;

  void captureVersion(const QString& workId, const Chapter& chapter) override;
  void recordBeforeRestore(const QString& workId, const Chapter& chapter) override;
  void autoBackup(const QString& workId, const WorkDoc& doc, bool forced) override;
  BackupSummary listBackups(const QString& workId) override;
  void backupBeforeChange(const QString& workId, const WorkDoc& doc, QObject* context,
                          std::function<void(const std::optional<QString>& name)> done) override;
  int versionCount(const QString& workId, const QString& chapterId) override;

  /// The start-up jobs this layer owns: version thinning after 4 s, the daily snapshot after 6 s.
  void registerStartupJobs(StartupJobs& jobs);
  /// Before a whole-work restore: the session's pending save is written and the current
  /// chapter kept as a version, so the restore loses nothing typed.
  void setBeforeRestore(std::function<void(const QString& workId)> before);

  VersionStore& versions() { return versions_; }
  safety::BackupService& backups() { return backups_; }
  safety::DbSnapshots& snapshots() { return snapshots_; }

 Q_SIGNALS:
  /// A backup of the work reached the disk (or failed): its count may have changed.
  void backupWritten(const QString& workId);

 private:
  AppContext& ctx_;
  VersionStore versions_;
  safety::BackupService backups_;
  safety::DbSnapshots snapshots_;
};

}  // namespace penvale
