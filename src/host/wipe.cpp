/*
 * Finishes a pending wipe at start-up. If the marker file is in the local folder, it deletes the
 * profile folder and the WebView2 folder, giving each up to kWipeAttempts tries with a wait
 * between them, and reports which folders went and which stayed. Hooks can replace both deleting
 * and waiting.
 */
#include "host/wipe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include "core/log.h"
#include "host/places.h"

namespace penvale::host {

WipeReport runPendingWipe(const std::optional<QString>& localDir, const WipeHooks& hooks) {
  WipeReport report;
  if (!localDir) return report;
  const QDir local(*localDir);
  const QString marker = local.filePath(Places::kWipeMarkerName.toString());
  report.markerFound = QFileInfo::exists(marker);
  if (!report.markerFound) return report;

  const auto removeTree = hooks.removeTree ? hooks.removeTree : [](const QString& path) {
    return QDir(path).removeRecursively();
  };
  const auto wait = hooks.wait ? hooks.wait : [](int ms) { QThread::msleep(ulong(ms)); };

  for (const QString& name : {Places::kProfileDirName.toString(), QStringLiteral("WebView2")}) {
    const QString dir = local.filePath(name);
    if (!QFileInfo::exists(dir)) continue;
    bool gone = false;
    // With 10 attempts and 300 ms between them, a folder that never goes costs about 2.7 s: there
    // are nine waits, because none follows the last attempt.
    for (int attempt = 1; attempt <= kWipeAttempts; ++attempt) {
      // A partial delete still counts as progress: the next attempt picks up what is left.
      removeTree(dir);
      gone = !QFileInfo::exists(dir);
      if (gone) break;
      if (attempt < kWipeAttempts) wait(kWipeRetryDelayMs);
    }
    if (gone) {
      report.deleted << dir;
    } else {
      report.remaining << dir;
      qCWarning(lcHost, "[wipe] folder still present after %d attempts, kept for the next start: %s",
                kWipeAttempts, qUtf8Printable(dir));
    }
  }
  // markerRemoved stays false when any folder is left or when QFile::remove itself fails.
  if (report.remaining.isEmpty()) report.markerRemoved = QFile::remove(marker);
  return report;
}

}  // namespace penvale::host
