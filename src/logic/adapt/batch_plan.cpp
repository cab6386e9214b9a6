/*
 * Turns a batch plan into episode groups, the text each episode sends, and the strings the author
 * sees. Resume records are kept as one compact JSON object under a single key-value entry, keyed
 * by source work id. Each read or write loads the whole object and each write stores it back
 * whole; an empty object removes the key.
 */
#include "logic/adapt/batch_plan.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include "core/kv_keys.h"
#include "core/text.h"
#include "logic/adapt/script_format.h"
#include "store/kvstore.h"

namespace penvale::adapt {

namespace {

const QString kResumeKey = QString::fromLatin1(kvkeys::kBatchAdapt);

// The English locale groups thousands with commas, so 12345 becomes "12,345".
QString groupedCount(qint64 n) { return QLocale(QLocale::English).toString(n); }

// Clamps chapters per episode to 1..3: 0 or a missing value becomes 1, and 5 becomes 3.
int heldPerEpisode(int per) { return qBound(1, per, 3); }

// A missing or non-JSON value parses to an empty object, so readers find no records.
QJsonObject storedResumes(const KvStore& kv) {
  return QJsonDocument::fromJson(kv.value(kResumeKey).toUtf8()).object();
}

bool storeResumes(KvStore& kv, const QJsonObject& all) {
  if (all.isEmpty()) return kv.remove(kResumeKey);
  return kv.set(kResumeKey, QString::fromUtf8(QJsonDocument(all).toJson(QJsonDocument::Compact)));
}

}  // namespace

// Example: count 10, from 0 and to 15 give {1, 10}, while from 7 with to 3 gives {7, 7} because
// `to` is clamped up to `from`.
QPair<int, int> heldRange(int count, int from, std::optional<int> to) {
  if (count <= 0) return {0, 0};
  const int a = qBound(1, from, count);
  const int b = to ? qBound(a, *to, count) : count;
  return {a, b};
}

int episodeCount(const BatchPlan& plan) {
  const int n = plan.to - plan.from + 1;
  if (plan.from < 1 || n <= 0) return 0;
  const int per = heldPerEpisode(plan.perEpisode);
  // Ceiling division: 7 chapters at 3 per episode give 3 episodes.
  return (n + per - 1) / per;
}

QList<QList<int>> episodeGroups(const BatchPlan& plan) {
  QList<QList<int>> groups;
  if (episodeCount(plan) == 0) return groups;
  const int per = heldPerEpisode(plan.perEpisode);
  // Converts the 1-based from..to into 0-based indexes. With from 2, to 6 and 2 per episode, the
  // groups are [1,2], [3,4] and [5], so the last group can be short.
  for (int i = plan.from - 1; i <= plan.to - 1; i += per) {
    QList<int> g;
    for (int k = i; k < i + per && k <= plan.to - 1; ++k) g << k;
    groups << g;
  }
  return groups;
}

QString groupTitles(const QStringList& titles) { return titles.join(QStringLiteral(" / ")); }

QString groupLabel(const QStringList& titles) {
  if (titles.size() <= 1) return titles.value(0);
  return QStringLiteral("%1 等 %2 章").arg(titles.first()).arg(titles.size());
}

QString episodeTitle(int number, const QStringList& titles) {
  return QStringLiteral("第 %1 集 · %2").arg(number).arg(groupTitles(titles));
}

QList<EpisodeSource> episodeSources(const QList<SourceChapter>& chapters, const BatchPlan& plan,
                                    const std::function<QString(const QString& id)>& blockText) {
  QList<EpisodeSource> out;
  const QList<QList<int>> groups = episodeGroups(plan);
  for (int g = 0; g < groups.size(); ++g) {
    EpisodeSource e;
    e.index = g;
    QStringList parts;
    for (int i : groups[g]) {
      // Indexes past the chapter list are skipped, so an episode can hold fewer chapters or none,
      // while its index still follows the group order.
      if (i < 0 || i >= chapters.size()) continue;
      const SourceChapter& c = chapters[i];
      e.chapterIds << c.id;
      e.titles << c.title;
      parts << c.title + u'\n' + blockText(c.id).trimmed();
    }
    const QString whole = parts.join(QStringLiteral("\n\n"));
    // The length is taken on the whole joined text, titles and separators included, before any
    // cut.
    e.length = sourceLength(whole);
    e.text = e.cut() ? text::leftCodePoints(whole, kSourceLimit) : whole;
    out << e;
  }
  return out;
}

QString sizeText(qint64 chars) {
  // From 10000 up, the count is shown in units of ten thousand with one decimal, so 12345 gives
  // "1.2 万字".
  if (chars >= 10000) return QString::number(double(chars) / 10000.0, 'f', 1) + QStringLiteral(" 万字");
  return QStringLiteral("%1 字").arg(chars);
}

QString summaryText(const QList<SourceChapter>& chapters, const BatchPlan& plan) {
  const int episodes = episodeCount(plan);
  // Both totals are zero when the plan yields no episodes, and the loop also stops at the end of
  // the chapter list.
  const int n = episodes > 0 ? plan.to - plan.from + 1 : 0;
  qint64 chars = 0;
  for (int i = plan.from - 1; episodes > 0 && i <= plan.to - 1 && i < chapters.size(); ++i)
    chars += chapters[i].chars;
  return QStringLiteral("将转 %1 章 → %2 集 · 预计 %3").arg(n).arg(episodes).arg(sizeText(chars));
}

QString cutWarning(const QList<EpisodeSource>& sources, int perEpisode) {
  QStringList cut;
  int total = 0;
  for (const EpisodeSource& e : sources) {
    if (!e.cut()) continue;
    ++total;
    // Names at most five episodes. With seven cut, the text lists five of them and adds the total
    // of 7.
    if (cut.size() < 5)
      cut << QStringLiteral("第 %1 集（%2 字）").arg(e.index + 1).arg(groupedCount(e.length));
  }
  if (total == 0) return QString();
  // Fewer chapters per episode only helps when chapters share an episode.
  QString text =
      QStringLiteral("单次进模型的正文超过 %1 字的部分会被截掉，").arg(kSourceLimit) +
      (perEpisode > 1 ? QStringLiteral("建议每集只装 1 章。") : QStringLiteral("建议先在正文里把长章拆开。"));
  text += QStringLiteral("会被截的：") + cut.join(QStringLiteral("、"));
  if (total > cut.size()) text += QStringLiteral(" 等 %1 集").arg(total);
  return text;
}

QString cutNote(const EpisodeSource& source) {
  return QStringLiteral("正文 %1 字，只送了前 %2 字").arg(groupedCount(source.length)).arg(kSourceLimit);
}

QString doneNote(const QString& script) {
  const ScriptCheck c = checkScript(script);
  if (!c.issues.isEmpty())
    return QStringLiteral("成了（%1 场，体检：%2）").arg(c.scenes).arg(c.issues.first());
  return QStringLiteral("成了（%1 场 %2 句台词）").arg(c.scenes).arg(c.says);
}

std::optional<ResumeRecord> readResume(const KvStore& kv, const QString& sourceWorkId) {
  const QJsonValue v = storedResumes(kv).value(sourceWorkId);
  if (!v.isObject()) return std::nullopt;
  const QJsonObject o = v.toObject();
  ResumeRecord r;
  r.targetWorkId = o.value(u"targetWorkId"_qs).toString();
  r.done = qMax(0, o.value(u"done"_qs).toInt());
  r.outTitle = o.value(u"outTitle"_qs).toString();
  // Only records that carry a range get a plan. A stored range with from below 1, or with to
  // before from, leaves the plan empty.
  if (o.contains(u"from"_qs) && o.contains(u"to"_qs)) {
    BatchPlan p;
    p.from = o.value(u"from"_qs).toInt();
    p.to = o.value(u"to"_qs).toInt();
    p.perEpisode = heldPerEpisode(o.value(u"perEpisode"_qs).toInt(1));
    p.form = formFromWord(o.value(u"form"_qs).toString());
    if (p.from >= 1 && p.to >= p.from) r.plan = p;
  }
  return r;
}

bool writeResume(KvStore& kv, const QString& sourceWorkId, const ResumeRecord& record) {
  QJsonObject o{{u"targetWorkId"_qs, record.targetWorkId},
                {u"done"_qs, record.done},
                {u"outTitle"_qs, record.outTitle}};
  if (record.plan) {
    o.insert(u"from"_qs, record.plan->from);
    o.insert(u"to"_qs, record.plan->to);
    o.insert(u"perEpisode"_qs, record.plan->perEpisode);
    o.insert(u"form"_qs, formWord(record.plan->form));
  }
  QJsonObject all = storedResumes(kv);
  all.insert(sourceWorkId, o);
  return storeResumes(kv, all);
}

bool dropResume(KvStore& kv, const QString& sourceWorkId) {
  QJsonObject all = storedResumes(kv);
  // When there is nothing to remove, the call returns success and leaves the store untouched.
  if (!all.contains(sourceWorkId)) return true;
  all.remove(sourceWorkId);
  return storeResumes(kv, all);
}

QString resumeOffer(int done, int episodes) {
  // The count of episodes left never drops below zero, for example with done 5 of 3.
  return QStringLiteral("上次转到第 %1 集，后面还有 %2 集没转。").arg(done).arg(qMax(0, episodes - done));
}

}  // namespace penvale::adapt
