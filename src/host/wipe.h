#pragma once
// The pending wipe: when clearing local traces could not delete the profile folders while
// the program ran, it leaves a marker, and the next start finishes the job before anything
// opens a file in them.
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace penvale::host {

struct WipeHooks {
  /// Deletes a folder with everything inside; true on success. Default: QDir::removeRecursively.
  std::function<bool(const QString& path)> removeTree;
  /// Blocks for `ms` milliseconds between attempts. Default: sleeps the thread (start-up only).
  std::function<void(int ms)> wait;
};

struct WipeReport {
  bool markerFound = false;
  QStringList deleted;    ///< folders that existed and are gone now
  QStringList remaining;  ///< folders still there after every attempt
  bool markerRemoved = false;
};

inline constexpr int kWipeAttempts = 10;
inline constexpr int kWipeRetryDelayMs = 300;

/// Runs the pending wipe in `localDir` (the local folder; none → nothing to do). The marker
/// is removed only once every profile folder is gone, so a folder that resisted is tried
/// again at the next start.
WipeReport runPendingWipe(const std::optional<QString>& localDir, const WipeHooks& hooks = {});

}  // namespace penvale::host
