/*
 * Keeps a JSON copy of each chapter being edited in the key–value store, one per work and chapter,
 * and works out which stored copies still hold text their chapters lack. The free functions in
 * drafts read, write, filter and format these entries. RescueDrafts times the writes through a
 * debouncer: changed starts it, saveFailed and flush write at once, and saved cancels it and
 * deletes the entry. Keys already in the store when RescueDrafts is built count as earlier drafts:
 * write never overwrites them and saved never deletes them until adopt or discard drops them.
 * Until setSource is called, write stores nothing.
 */
#include "logic/workspace/drafts.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>
#include <algorithm>

#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "logic/workspace/prompter.h"
#include "store/kvstore.h"

namespace penvale {

QJsonObject RescueDraft::toJson() const {
  // chars and savedAt go out as JSON doubles, which hold millisecond times exactly up to 2^53.
  return QJsonObject{{"chapterId", chapterId}, {"workId", workId},       {"title", title},
                     {"content", content},     {"chars", double(chars)}, {"savedAt", double(savedAt)}};
}

// A missing or mistyped field becomes an empty string or 0, with no error; list() drops entries
// whose chapterId came back empty.
RescueDraft RescueDraft::fromJson(const QJsonObject& o) {
  return RescueDraft{o.value(u"chapterId").toString(),     o.value(u"workId").toString(),
                     o.value(u"title").toString(),         o.value(u"content").toString(),
                     qint64(o.value(u"chars").toDouble()), qint64(o.value(u"savedAt").toDouble())};
}

namespace drafts {

bool write(KvStore& kv, const RescueDraft& d) {
  const QString json = QString::fromUtf8(QJsonDocument(d.toJson()).toJson(QJsonDocument::Compact));
  if (kv.set(d.key(), json)) return true;
  // A full store may take the write once the old copy is gone.
  kv.remove(d.key());
  if (kv.set(d.key(), json)) return true;
  qCWarning(lcWorkspace).noquote() << "[draft] 草稿写入失败，跳过";
  return false;
}

void remove(KvStore& kv, const QString& workId, const QString& chapterId) {
  kv.remove(RescueDraft::draftKey(workId, chapterId));
}

QList<RescueDraft> list(const KvStore& kv, const QString& workId) {
  QList<RescueDraft> out;
  // The prefix matches the drafts of every work, so the work is picked from the JSON's workId and
  // not from the key; values that are not JSON objects are skipped.
  for (const auto& [key, value] : kv.entries(kDraftPrefix)) {
    const QJsonDocument json = QJsonDocument::fromJson(value.toUtf8());
    if (!json.isObject()) continue;
    RescueDraft d = RescueDraft::fromJson(json.object());
    if (d.workId == workId && !d.chapterId.isEmpty()) out << d;
  }
  // stable_sort keeps the store's order for drafts with equal savedAt.
  std::stable_sort(out.begin(), out.end(),
                   [](const RescueDraft& a, const RescueDraft& b) { return a.savedAt > b.savedAt; });
  return out;
}

QList<RescueDraft> pending(const KvStore& kv, const QString& workId, const WorkDoc& doc) {
  QHash<QString, const Chapter*> chapters;
  for (const Volume& v : doc.volumes)
    for (const Chapter& c : v.chapters) chapters.insert(c.id, &c);
  QList<RescueDraft> out;
  for (const RescueDraft& d : list(kv, workId)) {
    const Chapter* c = chapters.value(d.chapterId);
    // For example, with chapter updatedAt 10000, a draft saved at 11500 is pending even with
    // identical text, while one saved at 10800 with identical text is not; differing text, or a
    // chapter missing from doc, always makes a draft pending.
    if (!c || d.savedAt > c->updatedAt + kDraftNewerMs || d.content != c->content) out << d;
  }
  return out;
}

QString timeText(qint64 savedAtMs) {
  return QDateTime::fromMSecsSinceEpoch(savedAtMs).toString(QStringLiteral("MM-dd HH:mm:ss"));
}

// Counts UTF-16 code units, not encoded bytes: 1536 units give "1.5 KB".
QString sizeText(const QString& html) { return QString::number(html.size() / 1024.0, 'f', 1) + u" KB"; }

QString snippet(const QString& html) {
  const QString plain = text::plainText(html).simplified();
  if (plain.isEmpty()) return QStringLiteral("（空）");
  if (text::codePointLength(plain) <= 60) return plain;
  return text::leftCodePoints(plain, 60) + u'…';
}

QString titleText(const RescueDraft& d) { return d.title.isEmpty() ? QStringLiteral("未命名") : d.title; }

}  // namespace drafts
RescueDrafts::RescueDrafts(KvStore& kv, Scheduler& scheduler, Prompter& prompter, QObject* parent)
    : QObject(parent),
      kv_(kv),
      prompter_(prompter),
      timer_(std::make_unique<Debouncer>(scheduler, kDraftDelayMs, this, [this] { write(); })) {
  // Whatever is stored now was left by a run that ended without saving it (a crash).
  for (const auto& [key, value] : kv_.entries(kDraftPrefix)) earlier_.insert(key);
}

RescueDrafts::~RescueDrafts() = default;

void RescueDrafts::setSource(Source source) { source_ = std::move(source); }

void RescueDrafts::changed(const QString& chapterId) {
  chapterId_ = chapterId;
  // A pending timer is not restarted, so the write fires 2 s after the first change; chapterId_ is
  // still overwritten, so the write covers whichever chapter changed last.
  if (!timer_->pending()) timer_->start();
}

void RescueDrafts::saveFailed(const QString& chapterId) {
  chapterId_ = chapterId;
  timer_->flush();
}

void RescueDrafts::saved(const QString& workId, const QString& chapterId) {
  // Only a pending write for this same chapter is cancelled; a due write for another chapter still
  // runs.
  if (chapterId_ == chapterId) timer_->cancel();
  if (isEarlier(RescueDraft::draftKey(workId, chapterId))) return;
  drafts::remove(kv_, workId, chapterId);
}

void RescueDrafts::adopt(const QString& workId, const QString& chapterId) {
  earlier_.remove(RescueDraft::draftKey(workId, chapterId));
}

// Wraps the one chapter in a WorkDoc so pending() compares the draft only against it.
std::optional<RescueDraft> RescueDrafts::earlierDraft(const QString& workId, const Chapter& chapter) const {
  if (!isEarlier(RescueDraft::draftKey(workId, chapter.id))) return std::nullopt;
  WorkDoc one;
  one.volumes << Volume{QString(), QString(), {chapter}};
  for (const RescueDraft& d : drafts::pending(kv_, workId, one))
    if (d.chapterId == chapter.id) return d;
  return std::nullopt;
}

void RescueDrafts::flush() { timer_->flush(); }

void RescueDrafts::cancel() { timer_->cancel(); }

void RescueDrafts::write() {
  if (!source_) return;
  const auto draft = source_(chapterId_);
  if (!draft) return;
  // Only one draft fits a chapter; the earlier run's text is the one nothing else holds.
  if (isEarlier(draft->key())) {
    qCWarning(lcWorkspace).noquote() << "[draft] 这一章还有上次留下的草稿，先不覆盖";
    return;
  }
  // The early returns leave lastWriteFailed_ as it was, so it reflects only the last write
  // actually attempted.
  lastWriteFailed_ = !drafts::write(kv_, *draft);
}

QList<RescueDraft> RescueDrafts::list(const QString& workId) const { return drafts::list(kv_, workId); }

void RescueDrafts::recount(const QString& workId, const WorkDoc& doc) {
  pending_ = int(drafts::pending(kv_, workId, doc).size());
  // Emits even when the count has not changed.
  Q_EMIT pendingChanged(pending_);
}

bool RescueDrafts::discard(const QString& workId, const QString& chapterId, const WorkDoc& doc) {
  // Acts on the first draft of that chapter; declining the prompt or finding no draft returns
  // false and changes nothing.
  for (const RescueDraft& d : list(workId)) {
    if (d.chapterId != chapterId) continue;
    if (!prompter_.confirm(QStringLiteral("丢弃「%1」这份草稿？").arg(drafts::titleText(d)))) return false;
    drafts::remove(kv_, workId, chapterId);
    earlier_.remove(d.key());
    recount(workId, doc);
    return true;
  }
  return false;
}

}  // namespace penvale
