#pragma once
// What a batch conversion will do before it runs: the chosen range of chapters, its groups of
// one to three chapters per episode, the text each episode sends (cut at the source limit,
// measured per episode), the summary the author reads, and the resume record that lets a
// stopped batch carry on with the same plan.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "logic/adapt/script_prompts.h"

namespace penvale {
class KvStore;
}

namespace penvale::adapt {

/// One chapter of the source work as the tools list it (non-temporary, in book order).
struct SourceChapter {
  QString id;
  QString title;
  qint64 chars = 0;
};

/// The batch's choices: chapters `from`..`to` (1-based, inclusive), `perEpisode` of them per
/// episode, and the form.
struct BatchPlan {
  int from = 1;
  int to = 1;
  int perEpisode = 1;
  ScriptForm form = ScriptForm::Tv;
  bool operator==(const BatchPlan&) const = default;
};

/// The range held to the book: `from` within 1..count, `to` within from..count (count when
/// not given). Both 0 for a book without chapters.
QPair<int, int> heldRange(int count, int from, std::optional<int> to);

int episodeCount(const BatchPlan& plan);

/// Chapter indexes (0-based) of each episode: consecutive runs of `perEpisode` chapters.
QList<QList<int>> episodeGroups(const BatchPlan& plan);

/// What one episode sends and shows.
struct EpisodeSource {
  int index = 0;  // group index; the episode number is index + 1
  QStringList chapterIds;
  QStringList titles;
  QString text;          // "{title}\n{block text}" per chapter, a blank line between, cut to the limit
  qsizetype length = 0;  // of the whole text before the cut
  bool cut() const { return length > kSourceLimit; }
};

/// Titles joined by " / ", as the rows and the episode titles show them.
QString groupTitles(const QStringList& titles);
/// The single chapter's title, or "{first title} 等 {k} 章".
QString groupLabel(const QStringList& titles);
/// "第 {n} 集 · {titles}"
QString episodeTitle(int number, const QStringList& titles);

/// `blockText` gives a chapter's block text by id.
QList<EpisodeSource> episodeSources(const QList<SourceChapter>& chapters, const BatchPlan& plan,
                                    const std::function<QString(const QString& id)>& blockText);

/// "{x} 万字" (one decimal) from 10000 up, else "{n} 字".
QString sizeText(qint64 chars);
/// "将转 {chapters} 章 → {episodes} 集 · 预计 {size}"
QString summaryText(const QList<SourceChapter>& chapters, const BatchPlan& plan);
/// The warning shown before a run when some episode's text is longer than the limit, naming
/// those episodes; empty when nothing is cut.
QString cutWarning(const QList<EpisodeSource>& sources, int perEpisode);
/// The note of a row whose text was cut: "正文 {n} 字，只送了前 12000 字".
QString cutNote(const EpisodeSource& source);

/// "成了（{scenes} 场，体检：{first issue}）" or "成了（{scenes} 场 {says} 句台词）".
QString doneNote(const QString& script);

/// Where a stopped batch left off, per source work.
struct ResumeRecord {
  QString targetWorkId;
  int done = 0;  // episodes finished, in group order
  QString outTitle;
  std::optional<BatchPlan> plan;  // records of older builds have none
};

std::optional<ResumeRecord> readResume(const KvStore& kv, const QString& sourceWorkId);
bool writeResume(KvStore& kv, const QString& sourceWorkId, const ResumeRecord& record);
bool dropResume(KvStore& kv, const QString& sourceWorkId);

/// "上次转到第 {done} 集，后面还有 {left} 集没转。"
QString resumeOffer(int done, int episodes);

}  // namespace penvale::adapt
