/*
 * Restores a version only when it belongs to the chapter on screen, and keeps the current text in
 * the history before anything is overwritten; a failed keep stops with an alert and the chapter
 * untouched.
 */
#include "logic/safety/version_restore.h"

#include "core/log.h"
#include "logic/workspace/app.h"
#include "store/versionstore.h"

namespace penvale::safety {

RestoreOutcome restoreVersion(App& app, VersionStore& versions, Prompter& prompter, const QString& chapterId,
                              const QString& content, qint64 chars) {
  // The panel follows the current chapter; a version of another chapter must never land here.
  if (chapterId.isEmpty() || chapterId != app.currentChapterId() || !app.currentChapter()) {
    qCWarning(lcSafety).noquote() << "[app] 历史版本不属于当前章节，未恢复" << chapterId;
    return RestoreOutcome::ChapterNotCurrent;
  }
  app.applyPendingCount();
  // A copy, so the version kept is the text before App overwrites it.
  const Chapter now = *app.currentChapter();
  // Empty text is not kept; the restore goes ahead without it.
  if (!now.content.isEmpty() && !versions.keepInHistory(now, now.id)) {
    prompter.alert(kRestoreKeepFailed);
    return RestoreOutcome::KeepFailed;
  }
  app.restoreVersion(content, chars);
  return RestoreOutcome::Restored;
}

}  // namespace penvale::safety
