#pragma once
// Where the script tools meet the open work: the chapters and block texts they read, and
// putting an adapted episode back into the book (replace, a new episode, or append).
#include <QList>
#include <QString>
#include <functional>

#include "logic/adapt/batch_plan.h"

namespace penvale {
class App;
class AppContext;
}  // namespace penvale

namespace penvale::adapt {

/// The open work as the script tools read it.
struct SourceBook {
  QString workId;
  QString title;
  bool script = false;
  QList<SourceChapter> chapters;  // non-temporary, in book order
  QString currentId;
  QString unitLabel = QStringLiteral("第");
  /// A chapter's block text by id (read from the library first when a big work's text has not
  /// arrived yet); empty for an unknown chapter.
  std::function<QString(const QString& id)> blockText;
};

/// The session's open work. The block-text reader follows the session and reads nothing once
/// the session is gone.
SourceBook sourceBookOf(App& app);

enum class PlaceMode { Replace, NewEpisode, Append };

struct ScriptApply {
  PlaceMode mode = PlaceMode::Replace;
  QString chapterId;  // the chosen chapter; for Append the append target
  QString text;       // the cleaned script
};

struct PlaceOutcome {
  bool ok = false;
  QString message;    // "已建成新{unit}", or why nothing was placed
  QString chapterId;  // the chapter that now holds the script
};

/// "第 {n} 集 · {source title}" in a script work (n = chapters + 1), "{source title}（剧本）" in a novel.
QString newEpisodeTitle(bool script, int chapterCount, const QString& sourceTitle);

/// "用剧本替换《{title}》的正文？\n原 {chars} 字会被整章覆盖（旧内容仍在历史版本里，Ctrl+Z 也能撤回）。"
QString replaceQuestion(const QString& title, qint64 chars);

/// Puts the script into the session's work. Replace and append open the chapter, keep its old
/// text in the chapter's history, show the new text in the editor and save at once; a new
/// episode is inserted after the source chapter, becomes current and is saved with the structure.
PlaceOutcome placeScript(AppContext& ctx, const ScriptApply& apply);

}  // namespace penvale::adapt
