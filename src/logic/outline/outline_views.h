#pragma once
// What the story map's views show, computed without widgets: the index built once per open
// (events by place, foreshadow badges), text snippets, filters and paging, the structure
// view's heat cells, rails and to-do groups, the timeline's nodes and the board's columns.
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "core/bible.h"
#include "core/workdoc.h"
#include "logic/outline/outline_rules.h"

namespace penvale::outline {

// --- the per-open index: one pass over events and foreshadows instead of one per chapter.
struct FsBadge {
  int plants = 0;
  int hints = 0;
  int payoffs = 0;
  QStringList tip;  // "埋：{title}", "提：{title}", "收：{title}"
  bool empty() const { return plants + hints + payoffs == 0; }
  /// "埋 {a} · 提 {b} · 收 {c}", parts with zero left out.
  QString text() const;
};

struct OutlineIndex {
  BookOrder order;
  /// Indices into `events` of the events at each volume's start, after each chapter, and of
  /// each volume whose anchor chapter is no longer in it ("未归位"); creation order kept.
  QList<QJsonObject> events;
  QHash<QString, QList<int>> atVolumeStart;  // volume id
  QHash<QString, QList<int>> afterChapter;   // chapter id
  QHash<QString, QList<int>> unplaced;       // volume id
  QHash<QString, int> eventsPerVolume;
  int eventsWithoutDelta = 0;
  QHash<QString, FsBadge> badges;  // chapter id
};
OutlineIndex buildIndex(const QJsonObject& state, const WorkDoc& doc, const QList<bible::Foreshadow>& ledger);

// --- chapter text snippets, cached by chapter id and character count; the cache holds the
// whole book (its capacity grows with the chapter count), so a big book is parsed once.
inline constexpr int kMinSnippetCapacity = 5000;
class SnippetCache {
 public:
  /// The chapter's plain text (tags to blanks or removed, entities decoded, white space
  /// collapsed) cut to `length` with "…".
  QString snippet(const Chapter& chapter, int length);
  /// Sizes the cache by the book: it is cleared only when it would pass its capacity, which is
  /// never below the chapter count.
  void reserveFor(int chapters);
  int size() const { return int(cache_.size()); }
  int capacity() const { return capacity_; }
  /// How many chapter texts were parsed so far.
  qint64 parses() const { return parses_; }

 private:
  struct Entry {
    qint64 chars = -1;
    QString plain;   // the plain text up to one past the longest length asked so far
    int length = 0;  // that length; −1: the whole text
  };
  QHash<QString, Entry> cache_;
  int capacity_ = kMinSnippetCapacity;
  qint64 parses_ = 0;
};
/// The plain text of chapter HTML for snippets, cut to `length` with "…" (0: not cut).
QString snippetText(const QString& html, int length);

// --- filters and paging.
struct NodeFilter {
  QString pov;  // empty: all
  QString tag;  // empty: all
  bool active() const { return !pov.isEmpty() || !tag.isEmpty(); }
  bool passes(const QJsonObject& node) const;
};
/// Every viewpoint and every tag used by a card or event, sorted by Chinese collation.
QStringList povOptions(const QJsonObject& state);
QStringList tagOptions(const QJsonObject& state);

struct Paging {
  int step = 80;
  int shown = 80;
  int visible(int total) const { return qMin(shown, total); }
  bool more(int total) const { return shown < total; }
  void next() { shown += step; }
  void reset() { shown = step; }
};

// --- nodes of the timeline, card and board views: a chapter or an event.
struct Node {
  bool isEvent = false;
  QString id;  // chapter or event id
  QString volumeId;
  int number = 0;      // book-wide chapter number (1-based); 0 for events
  QString title;       // the chapter or event title
  qint64 chars = 0;    // the chapter's characters; 0 for events
  QString groupLabel;  // the volume title on the first chapter of its volume (narrative order)
  bool unplaced = false;
  std::optional<double> rank;
  QJsonObject card;  // the chapter's stored card (a member it lacks reads blank), or the event
};
/// Narrative order: per volume the events at its start, then each chapter followed by its
/// events, then the events whose anchor is gone.
QList<Node> narrativeNodes(const QJsonObject& state, const WorkDoc& doc, const OutlineIndex& index);
/// Story order: all chapters and events by rank, a missing rank last (stable).
QList<Node> storyNodes(const QJsonObject& state, const WorkDoc& doc, const OutlineIndex& index);
/// The nodes that pass; a volume's group label moves to its first node that passes.
QList<Node> filtered(const QList<Node>& nodes, const NodeFilter& filter);
/// " · 故事时间 {first} 年 → {last} 年" (or " · 故事时间 {year} 年") over the nodes' bound
/// years; empty when none has one.
QString yearRangeHint(const QList<Node>& nodes);

/// What a drop in narrative order does.
struct NarrativeDrop {
  enum Kind { Nothing, Reorder, Anchor } kind = Nothing;
  QString volumeId;
  QString fromId;  // chapter (Reorder) or event (Anchor)
  QString toId;    // target chapter
};
NarrativeDrop narrativeDrop(const Node& dragged, const Node& target);

/// Board columns 待定 … 定稿: nodes by status column (another status goes to 待定).
QList<QList<Node>> boardColumns(const QList<Node>& nodes);

// --- structure view.
struct HeatCell {
  QString chapterId;
  int number = 0;
  qint64 chars = 0;
  int level = 0;       // 0 empty, 1 < 800, 2 < 2000, 3 < 4000, 4 otherwise
  double width = 0.5;  // max(0.5, min(chars, 6000) / 1000)
  QString tip;         // "第{n}章 {bare title}\n{chars} 字 · 没写正文" or " · 本章 {badge}"
};
int heatLevel(qint64 chars);
QString heatLevelLabel(int level);  // "空章", "< 800 字（偏薄）", …
QList<HeatCell> heatRow(const Volume& volume, const OutlineIndex& index, const QString& unit);

inline constexpr int kFarSpan = 40;
struct Rail {
  QString fsId;
  QString title;                         // or "（无题伏笔）"
  std::optional<int> plantNo, payoffNo;  // chapter numbers
  double plantPos = -1, payoffPos = -1;  // (number − 1) / count × 100, −1 when none
  enum Kind { Far, Paid, Planned, Bare } kind = Bare;
  int span = 0;
  QString tag;  // "跨度 {span} 章", "已收 · 跨 {span} 章", "待收 · 计划在{planPayoff}", "没写回收计划"
  QString labels;         // "{第n章 or 未埋} → {第n章 or 未收}"
  QString openChapterId;  // the plant chapter, else the payoff chapter
};
/// One rail per foreshadow with a plant or payoff chapter, by plant position (none last).
QList<Rail> foreshadowRails(const QList<bible::Foreshadow>& ledger, const OutlineIndex& index,
                            const QString& unit);

struct TodoItem {
  QString chapterId;
  QString text;
};
struct TodoGroup {
  QString title;
  bool warning = false;
  QList<TodoItem> items;
  int more = 0;  // "还有 {n} 章"
};
/// The "该处理的" groups in their order, empty groups left out. `plainText` gives a chapter's
/// plain text for the year check (none: not loaded, not checked).
QList<TodoGroup> structureTodos(const QJsonObject& state, const WorkDoc& doc, const OutlineIndex& index,
                                const QList<bible::Foreshadow>& ledger,
                                const std::function<std::optional<QString>(const QString&)>& plainText);

// --- cast picker of the card view.
struct CastOption {
  QString id;
  QString title;
  QString kindLabel;  // 人物, 设定·道具, 大纲, 灵感
};
/// Assets whose title contains `text`, characters first, at most 80.
QList<CastOption> castMatches(const QList<bible::Asset>& assets, const QString& text);
/// "可选：人物3 / 设定1" or "可选：暂无资料卡".
QString castTip(const QList<bible::Asset>& assets);

}  // namespace penvale::outline
