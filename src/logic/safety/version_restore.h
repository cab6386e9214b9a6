#pragma once
// Putting a saved version back into the current chapter. The text it replaces goes into the
// history first, so "当前内容仍留在历史里" holds even for what was typed in the last seconds,
// which the capture throttle has not stored yet.
#include <QString>

namespace penvale {

class App;
class Prompter;
class VersionStore;

namespace safety {

/// Shown when the text now could not be kept: nothing is overwritten then.
inline const QString kRestoreKeepFailed =
    QStringLiteral("恢复失败：当前内容没能存进历史版本，为免丢失，没有覆盖。");

enum class RestoreOutcome { Restored, ChapterNotCurrent, KeepFailed };

/// Restores `content`/`chars` into chapter `chapterId`, which must be the current chapter:
/// the pending count is applied, the chapter's text now is kept as a version (unless the
/// newest version already holds it or it is empty), then App restores and saves.
RestoreOutcome restoreVersion(App& app, VersionStore& versions, Prompter& prompter, const QString& chapterId,
                              const QString& content, qint64 chars);

}  // namespace safety
}  // namespace penvale
