/*
 * Holds the rules behind the outline view: the status chip cycle, pace presets, the rules record
 * and its taboo-word check against chapter cards, event cards, ranks, reign years in story text,
 * and hint and summary strings. The state is one JSON object with `metas` (chapter cards by
 * chapter id), `events` (an array of event cards), `vols` (plans by volume id) and `ledgers`.
 * Editing functions take a member out, change it and insert it back. BookOrder numbers the
 * non-temporary chapters across the book. Ranks place cards on that order: chapter at index i gets
 * 10·i, and an event anchored after it gets 10·i+5.
 */
#include "logic/outline/outline_rules.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QSet>
#include <algorithm>
#include <cmath>

#include "core/text.h"
#include "logic/continuity/story_years.h"
#include "logic/workspace/numbering.h"
#include "store/outlinestore.h"

namespace penvale::outline {

namespace {

const QString kRulesMetasKey = QStringLiteral("metas");
const QString kRulesEventsKey = QStringLiteral("events");
const QString kRulesVolsKey = QStringLiteral("vols");
const QString kRulesRankKey = QStringLiteral("rank");
const QString kRulesRankAutoKey = QStringLiteral("rankAuto");

// Values that are missing or not strings, such as numbers or null, read as an empty string. Every
// card lookup in this file goes through here.
QString ruleStr(const QJsonObject& o, const QString& key) {
  const QJsonValue v = o.value(key);
  return v.isString() ? v.toString() : QString();
}

QString ruleTrimmed(const QJsonObject& o, const QString& key) { return ruleStr(o, key).trimmed(); }

struct RulesStatusRow {
  const char16_t* word;
  const char16_t* label;
};
// Row 0 is the unset status with an empty word. statusColumn maps any unknown word to row 0, so an
// unknown word's label shows 待定.
constexpr RulesStatusRow kRulesStatusRows[kStatusCount] = {
    {u"", u"待定"}, {u"todo", u"未写"}, {u"draft", u"初稿"}, {u"revise", u"改稿"}, {u"done", u"定稿"}};

// Chinese punctuation is all BMP; QChar::isPunct covers 。！？…」 and the ASCII ones.
bool isTabooEndMark(QChar c) { return c.isPunct() || c.isSpace() || c.isSymbol(); }

/// The first year of the reign whose two-character name starts at `text[i]`, or 0. The reign
/// table is the story-year helpers' own.
int rulesReignAt(QStringView text, qsizetype i) { return continuity::reignFirstYearAt(text, i); }

// Deliberately without 两 and 千: a reign year is written with these only.
bool isRulesReignNumeral(QChar c) {
  const char16_t u = c.unicode();
  if (u >= u'0' && u <= u'9') return true;
  return QStringView(u"〇零一二三四五六七八九十百").contains(c);
}

// All ASCII digits go through toInt, and all Chinese numerals go through parseChineseNumeral. A
// mix of the two gives no number.
std::optional<int> rulesReignNumber(QStringView digits) {
  bool ascii = true;
  bool chinese = true;
  for (QChar c : digits) {
    const bool d = c.unicode() >= u'0' && c.unicode() <= u'9';
    ascii = ascii && d;
    chinese = chinese && !d;
  }
  // Empty input counts as ASCII and yields 0, which reignMentions then rejects as below 1.
  if (ascii) return digits.toInt();
  if (!chinese) return std::nullopt;
  const auto v = numbering::parseChineseNumeral(digits);
  if (!v) return std::nullopt;
  return int(*v);
}

bool rulesHasRank(const QJsonObject& card) { return card.value(kRulesRankKey).isDouble(); }

}  // namespace

// --- status chip.

QString nextStatus(const QString& status) {
  const int column = statusColumn(status);
  const bool known = column != 0 || status.isEmpty();
  if (!known) return statusOfColumn(1);
  return statusOfColumn((column + 1) % kStatusCount);
}

QString statusLabel(const QString& status) {
  return QString::fromUtf16(kRulesStatusRows[statusColumn(status)].label);
}

int statusColumn(const QString& status) {
  for (int i = 1; i < kStatusCount; ++i) {
    if (status == QStringView(kRulesStatusRows[i].word)) return i;
  }
  return 0;
}

QString statusOfColumn(int column) {
  if (column < 0 || column >= kStatusCount) return QString();
  return QString::fromUtf16(kRulesStatusRows[column].word);
}

// --- pace.

PaceInfo paceInfo(const QString& word) {
  if (word == QLatin1String("light"))
    return {QStringLiteral("light"), QStringLiteral("轻档 · 每章约 5,000 字，日更 2 章以上"), 5000,
            QStringLiteral("2–3 拍")};
  if (word == QLatin1String("fine"))
    return {QStringLiteral("fine"), QStringLiteral("精档 · 每章约 2,000 字，慢慢磨"), 2000,
            QStringLiteral("4–5 拍")};
  return {QStringLiteral("std"), QStringLiteral("标准 · 每章约 3,000 字"), 3000, QStringLiteral("3–4 拍")};
}

QString beatsText(const QString& pace, int authorBeats) {
  if (authorBeats >= 2 && authorBeats <= 5) return QStringLiteral("%1 拍（作者定的）").arg(authorBeats);
  return paceInfo(pace).beats;
}

// --- rules.

bool rulesFilled(const QJsonObject& rules) {
  // All three core members must be non-blank. Tone and taboos are optional here.
  return !ruleTrimmed(rules, QStringLiteral("premise")).isEmpty() &&
         !ruleTrimmed(rules, QStringLiteral("bottomLine")).isEmpty() &&
         !ruleTrimmed(rules, QStringLiteral("powerBound")).isEmpty();
}

// Lines are emitted only for non-blank members, in this fixed order, under a header. The result is
// empty when every member is blank.
QString rulesText(const QJsonObject& rules) {
  static const std::pair<const char*, const char16_t*> kLines[] = {{"premise", u"一句话故事："},
                                                                   {"bottomLine", u"主角底线（不能破）："},
                                                                   {"powerBound", u"核心优势的边界与代价："},
                                                                   {"tone", u"文风与尺度："},
                                                                   {"taboos", u"绝对不写："}};
  QStringList lines;
  for (const auto& [key, label] : kLines) {
    const QString value = ruleTrimmed(rules, QString::fromLatin1(key));
    if (!value.isEmpty()) lines.append(QString::fromUtf16(label) + value);
  }
  if (lines.isEmpty()) return QString();
  lines.prepend(QStringLiteral("【创作宪法·优先级高于本章临时想法】"));
  return lines.join(u'\n');
}

// Splits the taboo text at each separator into pieces. Each piece is trimmed, has end marks
// stripped from both ends, and loses at most one leading prohibition word (the first match in list
// order). It is kept if it is 2–10 code points long. For example, "严禁血腥、不要虐主。" gives "血腥" and
// "虐主".
QStringList tabooWords(const QString& taboos) {
  static const QStringView kSeparators = u"、,，;；\n\r";
  static const QStringView kLeads[] = {u"绝对", u"严禁", u"不许", u"不要", u"不能",
                                       u"不可", u"禁止", u"避免", u"别",   u"不写"};
  QStringList words;
  qsizetype from = 0;
  const auto take = [&](qsizetype to) {
    QString word = taboos.mid(from, to - from).trimmed();
    // The last word of a sentence carries its full stop, a quoted word its quotes; left on,
    // they keep the word from ever matching a card.
    while (!word.isEmpty() && isTabooEndMark(word.back())) word.chop(1);
    while (!word.isEmpty() && isTabooEndMark(word.front())) word.remove(0, 1);
    for (QStringView lead : kLeads) {
      if (word.startsWith(lead)) {
        word = word.mid(lead.size()).trimmed();
        break;
      }
    }
    const qsizetype n = text::codePointLength(word);
    // Counting code points makes a surrogate pair count as one character.
    if (n >= 2 && n <= 10) words.append(word);
  };
  // A separator at index i closes the piece [from, i). The call after the loop takes the last
  // piece.
  for (qsizetype i = 0; i < taboos.size(); ++i) {
    if (kSeparators.contains(taboos[i])) {
      take(i);
      from = i + 1;
    }
  }
  take(taboos.size());
  return words;
}

// Returns only the first word in list order that occurs in goal, conflict, hook or summary. Every
// word is tested as a plain substring.
QString tabooHit(const QJsonObject& card, const QStringList& words) {
  if (words.isEmpty()) return QString();
  const QString joined =
      QStringList{ruleStr(card, QStringLiteral("goal")), ruleStr(card, QStringLiteral("conflict")),
                  ruleStr(card, QStringLiteral("hook")), ruleStr(card, QStringLiteral("summary"))}
          .join(u' ');
  for (const QString& w : words) {
    if (joined.contains(w)) return w;
  }
  return QString();
}

// Temporary chapters and chapters whose card is not an object are skipped. Each chapter gives at
// most one hit, in book order.
QList<TabooHit> tabooHits(const WorkDoc& doc, const QJsonObject& state, const QStringList& words) {
  QList<TabooHit> hits;
  if (words.isEmpty()) return hits;
  const QJsonObject metas = state.value(kRulesMetasKey).toObject();
  if (metas.isEmpty()) return hits;
  for (const Volume& vol : doc.volumes) {
    for (const Chapter& ch : vol.chapters) {
      if (ch.temporary) continue;
      const QJsonValue card = metas.value(ch.id);
      if (!card.isObject()) continue;
      const QString word = tabooHit(card.toObject(), words);
      if (!word.isEmpty()) hits.append({ch.id, ch.title, word});
    }
  }
  return hits;
}

QString tabooWarning(const QList<TabooHit>& hits) {
  if (hits.isEmpty()) return QString();
  // The count covers all hits, but at most six are listed, with "等" added when some are left out.
  constexpr int kShown = 6;
  QStringList items;
  for (int i = 0; i < hits.size() && i < kShown; ++i)
    items.append(QStringLiteral("「%1」出现“%2”").arg(hits[i].chapterTitle, hits[i].word));
  QString out = QStringLiteral("章卡里有 %1 处可能碰到“绝对不写”：").arg(hits.size()) + items.join(u'；');
  if (hits.size() > kShown) out += QStringLiteral(" 等");
  return out;
}

// --- chapter order.

const BookOrder::Entry* BookOrder::find(const QString& chapterId) const {
  const auto it = byId.constFind(chapterId);
  // byId holds each chapter's position in `chapters`, so the lookup is one hash find.
  return it == byId.constEnd() ? nullptr : &chapters[*it];
}

// `index` runs across the whole book, while the slot restarts at 0 in each volume; both skip
// temporary chapters. For example, volume A with a1, a temporary chapter and a2, then B with b1,
// gives a1 (0,0), a2 (1,1), b1 (2,0).
BookOrder bookOrder(const WorkDoc& doc) {
  BookOrder order;
  order.chapters.reserve(doc.chapterCount());
  order.byId.reserve(doc.chapterCount());
  for (const Volume& vol : doc.volumes) {
    int slot = 0;
    for (const Chapter& ch : vol.chapters) {
      if (ch.temporary) continue;
      const int index = int(order.chapters.size());
      order.chapters.append({ch.id, ch.title, vol.id, index, slot++, ch.chars});
      order.byId.insert(ch.id, index);
    }
  }
  return order;
}

// --- event cards.

QString newEventId(qint64 nowMs) {
  // The id is "ev", then the time in base 36, then three random base-36 characters, so ids made in
  // the same millisecond still differ.
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  QString id = QStringLiteral("ev") + QString::number(nowMs, 36);
  for (int i = 0; i < 3; ++i) id += QLatin1Char(kDigits[QRandomGenerator::global()->bounded(36)]);
  return id;
}

QJsonObject newEvent(const QString& id, const QString& volumeId, const QString& after,
                     const BookOrder& order) {
  QJsonObject event = OutlineStore::blankCard();
  event.insert(QStringLiteral("id"), id);
  event.insert(QStringLiteral("title"), QStringLiteral("新事件"));
  event.insert(QStringLiteral("volumeId"), volumeId);
  event.insert(QStringLiteral("after"), after);
  event.insert(QStringLiteral("until"), QString());
  for (const char* cell : {"trigger", "action", "block", "cost", "delta", "hook"})
    event.insert(QString::fromLatin1(cell), QString());
  const BookOrder::Entry* anchor = after.isEmpty() ? nullptr : order.find(after);
  // An anchor at index 3 gives rank 35, between that chapter's 30 and the next one's 40. No
  // anchor, or an anchor missing from the order, gives -5, which sorts before the first chapter.
  event.insert(kRulesRankKey, anchor ? anchor->index * 10 + 5 : -5);
  event.insert(kRulesRankAutoKey, true);
  return event;
}

// Each stored event is laid over blankCard, so members missing in storage read as the blank
// defaults. Items that are not objects are dropped.
QList<QJsonObject> eventsOf(const QJsonObject& state) {
  QList<QJsonObject> events;
  const QJsonArray stored = state.value(kRulesEventsKey).toArray();
  events.reserve(stored.size());
  const QJsonObject blank = OutlineStore::blankCard();
  for (const QJsonValue& item : stored) {
    if (!item.isObject()) continue;
    QJsonObject event = blank;
    const QJsonObject own = item.toObject();
    for (auto it = own.begin(); it != own.end(); ++it) event.insert(it.key(), it.value());
    events.append(event);
  }
  return events;
}

bool lacksDelta(const QJsonObject& event) { return ruleTrimmed(event, QStringLiteral("delta")).isEmpty(); }

// Counts the non-temporary chapters the event covers in its own volume. The count runs from the
// chapter after the anchor (or the first chapter when there is no anchor) through `until`. For
// example, an anchor at slot 2 and `until` at slot 5 give 5 − 3 + 1 = 3.
int eventSpan(const QJsonObject& event, const WorkDoc& doc) {
  const QString until = ruleStr(event, QStringLiteral("until"));
  if (until.isEmpty()) return 1;
  const QString volumeId = ruleStr(event, QStringLiteral("volumeId"));
  const QString after = ruleStr(event, QStringLiteral("after"));
  for (const Volume& vol : doc.volumes) {
    if (vol.id != volumeId) continue;
    int slot = 0;
    int untilPos = -1;
    int afterPos = -1;
    for (const Chapter& ch : vol.chapters) {
      if (ch.temporary) continue;
      if (ch.id == until) untilPos = slot;
      if (!after.isEmpty() && ch.id == after) afterPos = slot;
      ++slot;
    }
    // A missing `until` or anchor, or an `until` before the start, counts as a one-chapter event.
    if (untilPos < 0 || (!after.isEmpty() && afterPos < 0)) return 1;
    const int span = untilPos - (after.isEmpty() ? 0 : afterPos + 1) + 1;
    return span > 0 ? span : 1;
  }
  return 1;
}

// The event starts at the chapter after its anchor in book order, which can be the first chapter
// of the next volume. Without an anchor it starts at the first chapter of its volume. It ends at
// `until` when that is found and not earlier than the start; otherwise it covers only the start
// chapter.
QList<QJsonObject> eventsOfChapter(const QJsonObject& state, const WorkDoc& doc, const QString& chapterId) {
  QList<QJsonObject> out;
  const QJsonArray stored = state.value(kRulesEventsKey).toArray();
  if (stored.isEmpty()) return out;
  const BookOrder order = bookOrder(doc);
  const BookOrder::Entry* target = order.find(chapterId);
  if (!target) return out;
  // First chapter of each volume, to place events without an anchor.
  QHash<QString, int> volumeStart;
  for (const BookOrder::Entry& e : order.chapters) {
    if (e.volumeSlot == 0) volumeStart.insert(e.volumeId, e.index);
  }
  // Placed on the stored events; only the few that belong are filled over the blank members.
  const QJsonObject blank = OutlineStore::blankCard();
  for (const QJsonValue& item : stored) {
    if (!item.isObject()) continue;
    const QJsonObject event = item.toObject();
    const QString after = ruleStr(event, QStringLiteral("after"));
    int start = -1;
    if (after.isEmpty()) {
      start = volumeStart.value(ruleStr(event, QStringLiteral("volumeId")), -1);
    } else if (const BookOrder::Entry* anchor = order.find(after)) {
      start = anchor->index + 1;
    }
    // Events whose anchor is gone, or whose volume has no chapters, have no start and are skipped.
    if (start < 0 || target->index < start) continue;
    int last = start;
    if (const BookOrder::Entry* until = order.find(ruleStr(event, QStringLiteral("until"))))
      last = std::max(start, until->index);
    if (target->index > last) continue;
    QJsonObject full = blank;
    for (auto it = event.begin(); it != event.end(); ++it) full.insert(it.key(), it.value());
    out.append(full);
  }
  return out;
}

// Empty cells show "（没填）". An empty delta gets its own, longer note, because an event that changes
// nothing is the case to flag.
QString eventLine(int i, const QJsonObject& event) {
  const auto cell = [&](const char* key) {
    const QString v = ruleTrimmed(event, QString::fromLatin1(key));
    return v.isEmpty() ? QStringLiteral("（没填）") : v;
  };
  QString title = ruleTrimmed(event, QStringLiteral("title"));
  if (title.isEmpty()) title = QStringLiteral("未命名");
  QString delta = ruleTrimmed(event, QStringLiteral("delta"));
  if (delta.isEmpty()) delta = QStringLiteral("（没写，这一下什么都没变）");
  return QStringLiteral("%1. %2｜触发：%3｜行动：%4｜阻碍：%5｜代价：%6｜状态变化：%7｜钩子：%8")
      .arg(QString::number(i), title, cell("trigger"), cell("action"), cell("block"), cell("cost"), delta,
           cell("hook"));
}

QString eventsText(const QList<QJsonObject>& events) {
  QStringList lines;
  lines.reserve(events.size());
  // Events are numbered from 1 in list order.
  for (int i = 0; i < events.size(); ++i) lines.append(eventLine(i + 1, events[i]));
  return lines.join(u'\n');
}

void reanchorEvent(QJsonObject& event, const QString& volumeId, const QString& after, const WorkDoc& doc) {
  event.insert(QStringLiteral("volumeId"), volumeId);
  event.insert(QStringLiteral("after"), after);
  const QString until = ruleStr(event, QStringLiteral("until"));
  if (until.isEmpty()) return;
  // `until` stays only when it is a chapter of the new volume after the new anchor.
  int afterSlot = after.isEmpty() ? -1 : -2;
  int untilSlot = -1;
  for (const Volume& vol : doc.volumes) {
    if (vol.id != volumeId) continue;
    int slot = 0;
    for (const Chapter& ch : vol.chapters) {
      if (ch.temporary) continue;
      if (ch.id == until) untilSlot = slot;
      if (!after.isEmpty() && ch.id == after) afterSlot = slot;
      ++slot;
    }
  }
  if (untilSlot < 0 || afterSlot == -2 || untilSlot <= afterSlot)
    event.insert(QStringLiteral("until"), QString());
}

// Iterating backwards lets removeAt drop every event with this id without skipping the item that
// moves into the freed index.
void deleteEvent(QJsonObject& state, const QString& eventId) {
  QJsonArray events = state.take(kRulesEventsKey).toArray();
  for (qsizetype i = events.size() - 1; i >= 0; --i) {
    if (events.at(i).toObject().value(QStringLiteral("id")).toString() == eventId) events.removeAt(i);
  }
  state.insert(kRulesEventsKey, events);

  const QString ledgersKey = QStringLiteral("ledgers");
  if (!state.value(ledgersKey).isObject()) return;
  QJsonObject ledgers = state.take(ledgersKey).toObject();
  QJsonObject entries = ledgers.take(QStringLiteral("entries")).toObject();
  // The id is removed from each ledger receipt's `cashed` list. Receipts that never listed it are
  // left as they were.
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    QJsonObject receipt = it.value().toObject();
    const QJsonArray cashed = receipt.value(QStringLiteral("cashed")).toArray();
    QJsonArray kept;
    for (const QJsonValue& id : cashed) {
      if (id.toString() != eventId) kept.append(id);
    }
    if (kept.size() == cashed.size()) continue;
    receipt.insert(QStringLiteral("cashed"), kept);
    it.value() = receipt;
  }
  ledgers.insert(QStringLiteral("entries"), entries);
  state.insert(ledgersKey, ledgers);
}

// Only receipts with a positive `confirmedAt` count. An unconfirmed receipt listing the event does
// not mark it cashed.
bool eventCashed(const QJsonObject& state, const QString& eventId) {
  const QJsonObject entries =
      state.value(QStringLiteral("ledgers")).toObject().value(QStringLiteral("entries")).toObject();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    const QJsonObject receipt = it.value().toObject();
    if (receipt.value(QStringLiteral("confirmedAt")).toDouble(0) <= 0) continue;
    for (const QJsonValue& id : receipt.value(QStringLiteral("cashed")).toArray()) {
      if (id.toString() == eventId) return true;
    }
  }
  return false;
}

// Replaces the first stored event with the same id. An event whose id is not stored is not added.
void putEvent(QJsonObject& state, const QJsonObject& event) {
  const QString id = ruleStr(event, QStringLiteral("id"));
  QJsonArray events = state.take(kRulesEventsKey).toArray();
  for (qsizetype i = 0; i < events.size(); ++i) {
    if (events.at(i).toObject().value(QStringLiteral("id")).toString() == id) {
      events.replace(i, event);
      break;
    }
  }
  state.insert(kRulesEventsKey, events);
}

// Removes the volume's plan, the cards of all its chapters (temporary ones included, since every
// chapter is looped), and every event filed under the volume.
void dropVolume(QJsonObject& state, const Volume& volume) {
  QJsonObject vols = state.take(kRulesVolsKey).toObject();
  vols.remove(volume.id);
  state.insert(kRulesVolsKey, vols);

  QJsonObject metas = state.take(kRulesMetasKey).toObject();
  for (const Chapter& ch : volume.chapters) metas.remove(ch.id);
  state.insert(kRulesMetasKey, metas);

  QJsonArray events = state.take(kRulesEventsKey).toArray();
  QJsonArray kept;
  for (const QJsonValue& item : events) {
    if (item.toObject().value(QStringLiteral("volumeId")).toString() != volume.id) kept.append(item);
  }
  state.insert(kRulesEventsKey, kept);
}

void ensurePlans(QJsonObject& state, const WorkDoc& doc) {
  for (const Volume& vol : doc.volumes) OutlineStore::planOf(state, vol.id);
}

// --- ranks.

bool assignRanks(QJsonObject& state, const WorkDoc& doc) {
  // Cards that already hold a numeric rank keep it. The rest get index × 10 and rankAuto, and a
  // non-object value is replaced by a fresh card. The return value tells the caller whether
  // anything was written.
  const BookOrder order = bookOrder(doc);
  bool changed = false;

  QJsonObject metas = state.take(kRulesMetasKey).toObject();
  for (const BookOrder::Entry& e : order.chapters) {
    auto it = metas.find(e.id);
    if (it != metas.end() && it.value().isObject() && it.value().toObject().value(kRulesRankKey).isDouble())
      continue;
    QJsonObject card = it != metas.end() ? it.value().toObject() : QJsonObject();
    card.insert(kRulesRankKey, e.index * 10);
    card.insert(kRulesRankAutoKey, true);
    metas.insert(e.id, card);
    changed = true;
  }
  state.insert(kRulesMetasKey, metas);

  // Events follow the same rule as newEvent: 10·i+5 after a found anchor, -5 otherwise.
  if (state.value(kRulesEventsKey).isArray()) {
    QJsonArray events = state.take(kRulesEventsKey).toArray();
    for (qsizetype i = 0; i < events.size(); ++i) {
      QJsonObject event = events.at(i).toObject();
      if (rulesHasRank(event)) continue;
      const BookOrder::Entry* anchor = order.find(ruleStr(event, QStringLiteral("after")));
      event.insert(kRulesRankKey, anchor ? anchor->index * 10 + 5 : -5);
      event.insert(kRulesRankAutoKey, true);
      events.replace(i, event);
      changed = true;
    }
    state.insert(kRulesEventsKey, events);
  }
  return changed;
}

// A hand-set rank drops rankAuto, which lets boundYear read the rank as a year.
void setRank(QJsonObject& card, double rank) {
  card.insert(kRulesRankKey, rank);
  card.remove(kRulesRankAutoKey);
}

// `ranks` is the sorted list and the item moves from `from` to `to`. Moving down lands halfway
// between the target and the next rank (target + 20 at the end); moving up lands halfway between
// the previous rank and the target (target − 20 at the start). For example, with [0, 10, 20, 30],
// moving 0 to 2 gives 25, and moving 3 to 0 gives −10.
double rankForDrop(const QList<double>& ranks, int from, int to) {
  // An out-of-range target keeps the moved item's own rank, or 0 when `from` is also out of range.
  if (to < 0 || to >= ranks.size()) return from >= 0 && from < ranks.size() ? ranks[from] : 0;
  const double target = ranks[to];
  if (to > from) {
    const double next = to + 1 < ranks.size() ? ranks[to + 1] : target + 20;
    return (target + next) / 2;
  }
  if (to < from) {
    const double prev = to > 0 ? ranks[to - 1] : target - 20;
    return (prev + target) / 2;
  }
  return target;
}

// --- story years.

QList<ReignMention> reignMentions(QStringView text) {
  // Found from each 年 backwards: 年 is rare in prose, so a whole book is scanned in one pass
  // instead of trying every reign name at every character. No reign name ends in a numeral, so
  // reading back at most four numerals finds the same mentions as reading forward.
  QList<ReignMention> out;
  constexpr qsizetype kMaxDigits = 4;
  // The search starts at index 3, because a mention needs two name characters and at least one
  // numeral before 年.
  for (qsizetype year = text.indexOf(u'年', 3); year >= 0; year = text.indexOf(u'年', year + 1)) {
    qsizetype from = year;
    while (from > 0 && year - from < kMaxDigits && isRulesReignNumeral(text[from - 1])) --from;
    // A mention needs at least one numeral and room for the two-character name before it.
    if (from == year || from < 2) continue;
    const int first = rulesReignAt(text, from - 2);
    if (!first) continue;
    const auto n = rulesReignNumber(text.mid(from, year - from));
    if (!n || *n < 1) continue;
    // Year 1 of a reign is its first year, so a reign whose first year is F, followed by 三年, gives
    // F + 2.
    out.append({text.mid(from - 2, year + 1 - (from - 2)).toString(), first + *n - 1});
  }
  return out;
}

std::optional<int> boundYear(const QJsonObject& card) {
  const QString time = ruleStr(card, QStringLiteral("storyTime"));
  if (!time.isEmpty()) {
    const QList<ReignMention> mentions = reignMentions(time);
    if (!mentions.isEmpty()) return mentions.first().year;
    // Looks for the first run of exactly four ASCII digits followed by 年. A digit just before the
    // run disqualifies it, so the tail of a longer number never matches. `i + 4 < size` keeps
    // `time[i + 4]` in range.
    for (qsizetype i = 0; i + 4 < time.size(); ++i) {
      const auto isDigit = [&](qsizetype k) { return time[k] >= u'0' && time[k] <= u'9'; };
      if (i > 0 && isDigit(i - 1)) continue;
      if (!(isDigit(i) && isDigit(i + 1) && isDigit(i + 2) && isDigit(i + 3)) || time[i + 4] != u'年')
        continue;
      const int year = QStringView(time).mid(i, 4).toInt();
      if (year >= 1000 && year <= 2029) return year;
    }
  }
  // An automatic rank is a place in the book (index × 10), never a year.
  const QJsonValue rank = card.value(kRulesRankKey);
  if (rank.isDouble() && !card.value(kRulesRankAutoKey).toBool()) {
    const double r = rank.toDouble();
    if (r >= 1000 && r <= 2200) return int(std::lround(r));
  }
  return std::nullopt;
}

QList<ReignMention> yearMismatches(QStringView plainText, int year) {
  QList<ReignMention> out;
  for (const ReignMention& m : reignMentions(plainText)) {
    // Mentions more than two years away from the bound year are kept. The stable sort puts the
    // farthest first and keeps text order among mentions at equal distance.
    if (std::abs(m.year - year) > 2) out.append(m);
  }
  std::stable_sort(out.begin(), out.end(), [year](const ReignMention& a, const ReignMention& b) {
    return std::abs(a.year - year) > std::abs(b.year - year);
  });
  return out;
}

// --- hints.

QString densityHint(int chapters, int events) {
  // Volumes under five chapters get no hint.
  if (chapters < 5) return QString();
  if (events == 0)
    return QStringLiteral("这一卷 %1 章、0 件事：细纲是空的，写起来容易一章一件小事，卷尾收不住。")
        .arg(chapters);
  // Integer arithmetic keeps 0.8 n, 1.2 n and 1.5 n exact (rounded half up).
  if (events * 5 < chapters * 4) {
    // For example, 7 chapters give (84 + 5) / 10 = 8 and (105 + 5) / 10 = 11, which is 8.4 and
    // 10.5 rounded half up.
    const int a = (chapters * 12 + 5) / 10;
    const int b = (chapters * 15 + 5) / 10;
    return QStringLiteral(
               "这一卷 %1 章只有 %2 件事：事件比章稀，中间几章容易写成过场。按 1.2–1.5 件事/章，够 %3–%4 "
               "条。")
        .arg(chapters)
        .arg(events)
        .arg(a)
        .arg(b);
  }
  // More than two events per chapter counts as over-stuffed. Anything between 0.8 and 2 per
  // chapter gives no hint.
  if (events > chapters * 2)
    return QStringLiteral("这一卷 %1 章塞了 %2 件事：一卷装不下这么多转折，挑几条挪到下一卷或合并。")
        .arg(chapters)
        .arg(events);
  return QString();
}

QString summaryLine(int chapters, const QString& unit, int events, int eventsWithoutDelta, int volumes) {
  QString eventsPart = QStringLiteral("%1 件事").arg(events);
  // The note on missing deltas appears only when there is at least one.
  if (eventsWithoutDelta > 0) eventsPart += QStringLiteral("（%1 件没写变化）").arg(eventsWithoutDelta);
  return QStringLiteral("%1 %2 · %3 · %4 卷")
      .arg(QString::number(chapters), unit, eventsPart, QString::number(volumes));
}

// --- cards.

QStringList parseTags(const QString& text) {
  // Splits on whitespace, the ASCII comma, the full-width comma and 、, and drops empty pieces.
  // Only the first eight tags are kept, and duplicates are not removed.
  constexpr int kMaxTags = 8;
  QStringList tags;
  QString current;
  const auto flush = [&]() {
    if (!current.isEmpty() && tags.size() < kMaxTags) tags.append(current);
    current.clear();
  };
  for (const QChar c : text) {
    if (c.isSpace() || c == u',' || c == u'，' || c == u'、')
      flush();
    else
      current += c;
  }
  flush();
  return tags;
}

QString quoteSummary(const QString& chapterHtml) {
  constexpr int kLength = 46;
  // Whitespace is collapsed first, so line breaks in the HTML count as one space. Text longer than
  // 46 code points is cut to 46 and given an ellipsis.
  const QString plain = text::plainText(chapterHtml).simplified();
  if (text::codePointLength(plain) <= kLength) return plain;
  return text::leftCodePoints(plain, kLength) + QStringLiteral("…");
}

}  // namespace penvale::outline
