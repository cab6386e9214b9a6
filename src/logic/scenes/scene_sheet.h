#pragma once
// The scene sheet of a script: every "△" scene of every episode with its place, time,
// interior/exterior mark and cast, the per-episode and per-person counts, the filter, a
// scene's dialogue skeleton, the heading form's rebuild and its write-back into the chapter,
// and the sheet as Markdown and Word tables. Computed from the chapter text alone.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <functional>
#include <optional>

#include "core/workdoc.h"
#include "host/result.h"
#include "logic/exchange/docx_writer.h"

namespace penvale::exchange {
struct ExportWriter;
}

namespace penvale::scenes {

/// What a heading says after the "△".
struct Heading {
  QString place;  // at most 40 code points
  QString time;
  QString io;  // "内", "外", "内外" or empty
  QStringList cast;
  bool operator==(const Heading&) const = default;
};

struct Scene {
  QString chapterId;
  int epNo = 0;  // 1-based
  QString chapterTitle;
  QString volTitle;
  int no = 0;      // 1-based within the episode
  QString header;  // the heading without "△"; empty for an episode without headings
  QString place;
  QString time;
  QString io;
  QStringList cast;  // from the heading, else the speakers of its lines
  qint64 words = 0;  // character count of the scene's paragraphs
  QString first;     // first line of content, at most 30 code points
  int sceneIndex = 0;
  int order = 0;  // position in the whole sheet
  QString act;    // the act label in force
};

struct Episode {
  QString chapterId;
  QString title;
  QString volTitle;
  int epNo = 0;
  qint64 words = 0;  // character count of the whole episode
  int firstScene = 0;
  int sceneCount = 0;
  bool untagged = false;  // no heading: counted as one scene
};

struct Totals {
  int eps = 0;
  int scenes = 0;
  qint64 words = 0;
  double scenesPerEp = 0;  // one decimal
  qint64 wordsPerScene = 0;
  int untaggedEps = 0;
  bool operator==(const Totals&) const = default;
};

struct CastStat {
  QString name;
  int scenes = 0;
  int eps = 0;
  bool operator==(const CastStat&) const = default;
};

struct SceneSheet {
  QList<Episode> episodes;
  QList<Scene> scenes;  // all episodes' scenes in order; `order` indexes this list
  Totals totals;
  QList<CastStat> cast;  // by scenes (descending), then name
};

/// The block text of a chapter (lines joined by '\n'); empty means: parsed from `content`.
using BlockTextReader = std::function<QString(const Chapter& chapter)>;

/// The heading text after the mark (leading white space allowed).
Heading parseHeading(QStringView afterMark);
/// The act label of 第一幕, 【第二幕】, 幕3 … (brackets dropped), or nullopt.
std::optional<QString> actLabel(QStringView paragraph);
/// Speakers of "{name}：…" / "{name}:" lines in order of appearance, at most 12.
QStringList speakers(const QStringList& paragraphs);

SceneSheet buildSheet(const WorkDoc& doc, const BlockTextReader& read = {});

/// Orders of the scenes that hold `person` (when given) and whose place, heading, first line
/// or names contain `keyword` (when given).
QList<int> filterScenes(const SceneSheet& sheet, const QString& person, const QString& keyword);

/// The paragraphs of the `sceneIndex`-th scene of a chapter's block text (the heading and act
/// lines left out); for a chapter without headings, scene 0 is all of it.
QStringList sceneParagraphs(QStringView blockText, int sceneIndex);

struct SkeletonLine {
  enum Kind { Heading, Speech, Action };
  Kind kind = Action;
  QString who;
  QString text;
  bool operator==(const SkeletonLine&) const = default;
};
/// The heading (when there is one), then "{who}：{text}" lines as speech and the rest as action.
QList<SkeletonLine> skeleton(const QString& header, const QStringList& paragraphs);

/// The heading the edit form writes back: "△ " + place, time and mark joined by ideographic
/// spaces, then "人物：" and the names joined by "、".
QString rebuildHeading(const QString& place, const QString& time, const QString& io, const QString& people);

/// The chapter HTML with the text of its `sceneIndex`-th heading replaced by `heading`, or
/// nullopt when that heading is gone or no longer reads `expectedHeader` (the text changed
/// since the sheet was read).
std::optional<QString> replaceHeading(const QString& html, int sceneIndex, const QString& expectedHeader,
                                      const QString& heading);

inline const QString kSceneGone = QStringLiteral("没找到这一场，可能正文已经变了");
inline const QString kNoScenes = QStringLiteral("还没有任何场次");
inline const QString kNoDisk = QStringLiteral("浏览器调试模式下不能写盘，装包后可用");

/// 12345 → "12,345".
QString thousands(qint64 n);
/// The summary lines both export forms carry.
QStringList summaryLines(const SceneSheet& sheet, const QDateTime& localNow);
QString sheetMarkdown(const QString& workTitle, const SceneSheet& sheet, const QDateTime& localNow);
exchange::docx::Document sheetDocx(const QString& workTitle, const SceneSheet& sheet,
                                   const QDateTime& localNow);
/// "{title cleaned, ≤ 40}-场次表-yyyyMMdd-HHmm.{format}".
QString sheetFileName(const QString& workTitle, const QDateTime& localNow, const QString& format);

/// Writes the sheet as "md" or "docx" through the writer; the saved path.
host::Result<QString> exportSheet(const QString& workTitle, const SceneSheet& sheet, const QString& format,
                                  const QDateTime& localNow, const exchange::ExportWriter& writer);

}  // namespace penvale::scenes
