#pragma once
// The writing record beyond today's counter: the history of daily totals and what is read
// from it (streak, recent days, the week, the evening reminder), the speed of today's
// writing, and the length targets of a work's chapters. Plain functions over plain data;
// only the load/store helpers touch the key–value store.
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPointF>
#include <QString>
#include <array>
#include <optional>

#include "core/kv_keys.h"
#include "logic/workspace/daily_stats.h"

namespace penvale {

class KvStore;

namespace stats {

inline const QString kHistoryKey = QString::fromLatin1(kvkeys::kStatsHistory);
inline const QString kWarnHideKey = QString::fromLatin1(kvkeys::kWarnHide);
inline const QString kChapterGoalsPrefix = QString::fromLatin1(kvkeys::kChapterGoalsPrefix);
inline constexpr qint64 kDefaultChapterTarget = 3000;
inline constexpr int kMinDailyGoal = 100;
inline constexpr int kMaxDailyGoal = 999900;
inline constexpr int kStreakCap = 400;
inline constexpr int kReminderHour = 20;
inline constexpr int kReminderLookback = 30;
inline constexpr qint64 kSpeedFloorMs = 60000;
inline constexpr qint64 kTypingWindowMs = 8000;

/// Rounds half up, as the stored figures were always rounded (−2.5 gives −2).
qint64 roundHalfUp(double v);

// --- history

/// Date key → characters written that day.
using History = QMap<QString, qint64>;

/// Lenient: anything that is not an object gives an empty history; entries that are not
/// numbers are dropped, numbers are rounded.
History parseHistory(const QString& json);
QString historyJson(const History& h);
/// The larger of the stored and the given value stays, so a counter that restarts (another
/// run on the same day) never lowers a day.
void keepLarger(History& h, const QString& key, qint64 value);
/// The stored history with `record` merged in, not written back.
History mergedHistory(const KvStore& kv, const DailyStats& record);
/// The same, written back when the merge changed it (the shelf does this at every refresh).
History readHistory(KvStore& kv, const DailyStats& record);

qint64 writtenOn(const History& h, const QDate& day);
/// The record's count when it belongs to `today`, else 0.
qint64 todayCount(const DailyStats& record, const QDate& today);
/// Consecutive writing days going back from `day`, or from the day before when `day` has
/// nothing yet (today is not lost until it is over); at most 400.
int streak(const History& h, const QDate& day);

struct DayPoint {
  QString key;
  QString label;  // "{month}/{day}"
  qint64 written = 0;
  bool operator==(const DayPoint&) const = default;
};
/// The `n` days ending with `today`, oldest first.
QList<DayPoint> lastDays(const History& h, const QDate& today, int n = 14);

// --- week

/// Monday of the week holding `day`.
QDate weekStart(const QDate& day);

struct WeekDay {
  QString label;  // 周一 … 周日
  qint64 written = 0;
  bool past = false;  // up to and including today
  bool today = false;
};

struct WeekSummary {
  std::array<WeekDay, 7> days;
  qint64 total = 0;
  int writtenDays = 0;
  int elapsed = 1;
  qint64 avg = 0;
  int best = 0;  // index into days
  qint64 prevSame = 0;
  qint64 delta = 0;
  qint64 prevTotal = 0;
  int streak = 0;
  QString mood;
  QString nudge;
};
WeekSummary weekSummary(const History& h, const QDate& today, qint64 goal);

/// The comparison with the same days of last week, as the shelf's week card says it.
struct WeekCompare {
  enum class Tone { Neutral, Up, Down };
  QString text;
  Tone tone = Tone::Neutral;
};
WeekCompare compareWithLastWeek(const WeekSummary& w);

// --- evening reminder

struct Reminder {
  QString level;  // "warn" or "bad"
  QString text;
  bool operator==(const Reminder&) const = default;
};
std::optional<Reminder> eveningReminder(const History& h, const QDateTime& now, qint64 todayCount,
                                        qint64 goal);
QString reminderTooltip(const QString& level);
/// The reminder was dismissed on `today`.
bool reminderDismissed(const KvStore& kv, const QDate& today);
void dismissReminder(KvStore& kv, const QDate& today);
/// Removes a dismissal left from another day; true when one was removed.
bool clearStaleDismissal(KvStore& kv, const QDate& today);

// --- speed

struct Speed {
  qint64 activeMs = 0;
  qint64 idleMs = 0;
  qint64 perHour = 0;
  bool typing = false;
  bool operator==(const Speed&) const = default;
};
/// Active time is measured against at least a minute, so the first sentences of the day do
/// not show a speed of tens of thousands per hour.
Speed speedOf(const DailyStats& record, qint64 nowMs);
/// "HH:MM:SS", two digits each (hours may grow beyond two).
QString clockText(qint64 ms);

// --- goals and figures shown

/// The daily goal that is kept for what the author asked: at least 100 characters (a smaller
/// or missing number becomes 100), at most 999,900.
int dailyGoalFrom(qint64 asked);
/// min(100, round(written / goal × 100)); a goal of 0 counts as reached.
int goalPercent(qint64 written, qint64 goal);
qint64 remainingToGoal(qint64 written, qint64 goal);
/// "{x.x} 万字" from 10000 on, else "{n} 字".
QString wordsText(qint64 n);

/// The chapter button's badge: "超 {over}" beyond 1.2 × target, "到位" from the target on,
/// else empty; always empty without a target.
QString chapterBadge(qint64 count, qint64 target);

/// The line chart of the shelf's today card in its 288 × 56 box.
struct Chart {
  QList<QPointF> points;
  QPointF dot;
  double baseY = 54;
};
Chart recentChart(const QList<DayPoint>& days, qint64 goal, double width = 288);
/// Column heights of the week card: 6 + written / top × 20, or 3 for an empty day.
std::array<double, 7> weekColumnHeights(const WeekSummary& w);

// --- chapter targets of a work

struct ChapterGoals {
  qint64 def = kDefaultChapterTarget;
  QHash<QString, qint64> by;
  bool operator==(const ChapterGoals&) const = default;

  qint64 target(const QString& chapterId) const;
  /// "全书默认都用它": the default for every chapter, and the current chapter follows it.
  void setForWork(const QString& currentChapterId, double value);
  /// "只改本章": this chapter only; 0 or less removes its own target.
  void setForChapter(const QString& chapterId, double value);

  QJsonObject toJson() const;
  static ChapterGoals fromJson(const QString& json);
  static QString keyFor(const QString& workId);
  static ChapterGoals load(const KvStore& kv, const QString& workId);
  bool store(KvStore& kv, const QString& workId) const;
};

}  // namespace stats
}  // namespace penvale
