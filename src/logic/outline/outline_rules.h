#pragma once
// The story map's rules as pure functions over the stored outline state (the JSON object the
// outline store keeps): statuses and pace, the rules record and its taboo words, event cards
// (creation, span, the events of a chapter, their prompt lines), ranks and drop ranks, the
// bound year of a card, density hints and the edits that touch several members at once.
// Later features read the texts built here in their prompts, so they are exact.
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/workdoc.h"

namespace penvale::outline {

// --- status chip: "" 待定 → todo 未写 → draft 初稿 → revise 改稿 → done 定稿 → "".
QString nextStatus(const QString& status);   // an unknown word moves to "todo", like ""
QString statusLabel(const QString& status);  // unknown → "待定"
int statusColumn(const QString& status);     // 0–4 in the order above; unknown → 0
inline constexpr int kStatusCount = 5;
QString statusOfColumn(int column);

// --- pace: "light", "std", "fine"; anything else reads as "std".
struct PaceInfo {
  QString word;
  QString label;  // "标准 · 每章约 3,000 字"
  int chars = 3000;
  QString beats;  // "3–4 拍"
};
PaceInfo paceInfo(const QString& word);
/// "{n} 拍（作者定的）" when the author chose 2–5 beats, else the pace's beats.
QString beatsText(const QString& pace, int authorBeats);

// --- the rules record ("创作宪法").
/// Filled when premise, bottomLine and powerBound are all non-blank.
bool rulesFilled(const QJsonObject& rules);
/// The prompt text of the rules; empty when all five members are blank.
QString rulesText(const QJsonObject& rules);
/// `taboos` split at 、 , ， ; ； and line breaks, trimmed, punctuation at either end stripped
/// (the 。 closing a sentence, quotes around a word), a leading
/// 绝对/严禁/不许/不要/不能/不可/禁止/避免/别/不写 removed, kept when 2–10 characters long.
QStringList tabooWords(const QString& taboos);
/// The first taboo word contained in the card's goal, conflict, hook and summary joined by
/// blanks; empty when none.
QString tabooHit(const QJsonObject& card, const QStringList& words);
struct TabooHit {
  QString chapterId;
  QString chapterTitle;
  QString word;
};
/// One hit per chapter card that hits a word, in book order.
QList<TabooHit> tabooHits(const WorkDoc& doc, const QJsonObject& state, const QStringList& words);
/// "章卡里有 {n} 处可能碰到“绝对不写”：「…」出现“…”；… 等"; empty without hits.
QString tabooWarning(const QList<TabooHit>& hits);

// --- chapter order over the book (temporary chapters left out).
struct BookOrder {
  struct Entry {
    QString id;
    QString title;
    QString volumeId;
    int index = 0;       // 0-based over the book
    int volumeSlot = 0;  // 0-based within its volume
    qint64 chars = 0;
  };
  QList<Entry> chapters;
  QHash<QString, int> byId;
  const Entry* find(const QString& chapterId) const;
};
BookOrder bookOrder(const WorkDoc& doc);

// --- event cards.
/// "ev" + the time in base 36 + three random base-36 characters.
QString newEventId(qint64 nowMs);
/// A new event anchored after `after` (empty: at the start of `volumeId`): title "新事件",
/// blank cells, rank = anchor index × 10 + 5, or −5 without an anchor in the book.
QJsonObject newEvent(const QString& id, const QString& volumeId, const QString& after,
                     const BookOrder& order);
/// Events of the state, each over the blank event members.
QList<QJsonObject> eventsOf(const QJsonObject& state);
bool lacksDelta(const QJsonObject& event);
/// Span in chapters within its volume (1 without `until`, or when not positive or a chapter
/// is missing).
int eventSpan(const QJsonObject& event, const WorkDoc& doc);
/// Events in effect in a chapter, over the book-wide order (events whose anchor is gone are
/// dropped), in creation order.
QList<QJsonObject> eventsOfChapter(const QJsonObject& state, const WorkDoc& doc, const QString& chapterId);
/// "{i}. {title or 未命名}｜触发：…｜行动：…｜阻碍：…｜代价：…｜状态变化：…｜钩子：…"; empty cells read
/// "（没填）", an empty delta "（没写，这一下什么都没变）". `i` starts at 1.
QString eventLine(int i, const QJsonObject& event);
/// The lines of `events` joined by line breaks.
QString eventsText(const QList<QJsonObject>& events);
/// Sets `after` and `volumeId`; clears `until` when it no longer lies after the new anchor
/// (it must be a chapter of the new volume after the anchor, as the span is counted there).
void reanchorEvent(QJsonObject& event, const QString& volumeId, const QString& after, const WorkDoc& doc);
/// Removes the event, and its id from the cashed lists of every chapter receipt.
void deleteEvent(QJsonObject& state, const QString& eventId);
/// A confirmed chapter receipt (confirmedAt > 0) lists the event as cashed.
bool eventCashed(const QJsonObject& state, const QString& eventId);
/// Replaces the event with the same id (no-op when absent).
void putEvent(QJsonObject& state, const QJsonObject& event);
/// Removes the volume's plan, the cards of its chapters (as listed in `volume`) and its events.
void dropVolume(QJsonObject& state, const Volume& volume);
/// Every volume of the document gets a plan (created blank, musts padded to three).
void ensurePlans(QJsonObject& state, const WorkDoc& doc);

// --- ranks.
/// Every chapter of the book whose card lacks a numeric rank gets (book index × 10), its card
/// created when needed; events without one get (anchor index × 10 + 5), or −5 without an
/// anchor in the book. Ranks given here are marked `rankAuto: true`, since such a rank is a
/// place in the book, not a year. True when the state changed.
bool assignRanks(QJsonObject& state, const WorkDoc& doc);
/// Sets a rank chosen by a drag or typed by the author: `rank` is set and `rankAuto` removed,
/// so the rank may count as a year (see boundYear). Works on chapter cards and events alike.
void setRank(QJsonObject& card, double rank);
/// The rank a node dragged in story order takes when dropped on the node at `to` of the
/// ranks `ranks` (ascending, the dragged node at `from`): moving down, the midpoint of the
/// target and the next node (target + 20 past the end); moving up, the midpoint of the
/// previous node and the target (target − 20 before the start).
double rankForDrop(const QList<double>& ranks, int from, int to);

// --- story years.
struct ReignMention {
  QString text;  // "崇祯三年"
  int year = 0;  // 1630
};
/// Reign-year mentions ("{reign}{1–4 of 〇零一二三四五六七八九十百 or digits}年") in order; 元年 is
/// not one.
QList<ReignMention> reignMentions(QStringView text);
/// The bound year of a card: its first reign-year mention in storyTime, else a four-digit
/// year 1000–2029 followed by 年, else `rank` when 1000–2200 and set by the author (not
/// `rankAuto`); none otherwise.
std::optional<int> boundYear(const QJsonObject& card);
/// The reign-year mentions of the chapter's plain text that differ from `year` by more than
/// two, largest difference first.
QList<ReignMention> yearMismatches(QStringView plainText, int year);

// --- hints.
/// The event-density hint of a volume of `chapters` chapters and `events` events; empty
/// below 5 chapters or when the density is fine.
QString densityHint(int chapters, int events);
/// "{chapters} {unit} · {n} 件事（{k} 件没写变化） · {volumes} 卷".
QString summaryLine(int chapters, const QString& unit, int events, int eventsWithoutDelta, int volumes);

// --- cards.
/// Tags typed in the card view: split at white space, commas and 、, at most 8.
QStringList parseTags(const QString& text);
/// A summary taken from the chapter text ("摘一句"): the first 46 characters, "…" when cut.
QString quoteSummary(const QString& chapterHtml);

}  // namespace penvale::outline
