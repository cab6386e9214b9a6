/*
 * Keeps and reads the writing record: a map of day keys to characters written, stored as compact
 * JSON under one key–value entry, from which streaks, recent-day points, the week card, the
 * evening reminder and the charts are computed. readHistory merges today's record into the stored
 * map and writes it back, so the other functions then work on plain data. The reminder dismissal
 * and each work's chapter targets are the only other stored state. Every stored or shown figure is
 * rounded through roundHalfUp.
 */
#include "logic/stats/writing_stats.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <algorithm>
#include <cmath>

#include "store/kvstore.h"

namespace penvale::stats {

namespace {

// Any parse error or a top-level array gives an empty object, so callers read missing or damaged
// stored text as no data.
QJsonObject objectOf(const QString& json) {
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &err);
  return err.error == QJsonParseError::NoError && doc.isObject() ? doc.object() : QJsonObject{};
}

QString compact(const QJsonObject& o) {
  return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

const std::array<QString, 7> kWeekLabels = {
    QStringLiteral("周一"), QStringLiteral("周二"), QStringLiteral("周三"), QStringLiteral("周四"),
    QStringLiteral("周五"), QStringLiteral("周六"), QStringLiteral("周日")};

}  // namespace

// floor(v + 0.5): 2.5 gives 3 and −2.5 gives −2; NaN and infinities give 0.
qint64 roundHalfUp(double v) {
  if (!std::isfinite(v)) return 0;
  return qint64(std::floor(v + 0.5));
}

// --- history

History parseHistory(const QString& json) {
  History h;
  const QJsonObject o = objectOf(json);
  // Values are read as doubles and rounded, so a stored 1200.4 comes back as 1200; strings,
  // booleans and nested values are skipped.
  for (auto it = o.begin(); it != o.end(); ++it)
    if (it.value().isDouble()) h.insert(it.key(), roundHalfUp(it.value().toDouble()));
  return h;
}

QString historyJson(const History& h) {
  QJsonObject o;
  for (auto it = h.begin(); it != h.end(); ++it) o.insert(it.key(), double(it.value()));
  return compact(o);
}

void keepLarger(History& h, const QString& key, qint64 value) {
  auto it = h.find(key);
  if (it == h.end())
    h.insert(key, value);
  else if (value > it.value())
    it.value() = value;
}

History mergedHistory(const KvStore& kv, const DailyStats& record) {
  History h = parseHistory(kv.value(kHistoryKey));
  if (!record.date.isEmpty()) keepLarger(h, record.date, record.written);
  return h;
}

History readHistory(KvStore& kv, const DailyStats& record) {
  const QString raw = kv.value(kHistoryKey);
  History h = mergedHistory(kv, record);
  const QString merged = historyJson(h);
  // The texts are compared, so a stored text that was not compact or held fractions is rewritten
  // even when the record changed nothing; an unchanged text is not written again.
  if (merged != raw) kv.set(kHistoryKey, merged);
  return h;
}

qint64 writtenOn(const History& h, const QDate& day) { return h.value(dayKey(day), 0); }

qint64 todayCount(const DailyStats& record, const QDate& today) {
  return record.date == dayKey(today) ? record.written : 0;
}

int streak(const History& h, const QDate& day) {
  QDate d = day;
  // An empty `day` is skipped once, so writing yesterday but not yet today keeps the streak; two
  // empty days in a row give 0.
  if (writtenOn(h, d) <= 0) d = d.addDays(-1);
  int n = 0;
  while (n < kStreakCap && writtenOn(h, d) > 0) {
    ++n;
    d = d.addDays(-1);
  }
  return n;
}

QList<DayPoint> lastDays(const History& h, const QDate& today, int n) {
  QList<DayPoint> out;
  out.reserve(std::max(n, 0));
  for (int i = n - 1; i >= 0; --i) {
    const QDate d = today.addDays(-i);
    // Labels are unpadded, so 7 March gives "3/7"; i counts down, so the oldest day comes first.
    out.append({dayKey(d), QStringLiteral("%1/%2").arg(d.month()).arg(d.day()), writtenOn(h, d)});
  }
  return out;
}

// --- week

QDate weekStart(const QDate& day) { return day.addDays(1 - day.dayOfWeek()); }

WeekSummary weekSummary(const History& h, const QDate& today, qint64 goal) {
  WeekSummary w;
  const QDate monday = weekStart(today);
  const QDate lastMonday = monday.addDays(-7);
  // elapsed counts this week's days up to and including today, 1 to 7, and divides avg below, so
  // it is never 0.
  w.elapsed = today.dayOfWeek();
  for (int i = 0; i < 7; ++i) {
    WeekDay& d = w.days[size_t(i)];
    d.label = kWeekLabels[size_t(i)];
    d.written = std::max<qint64>(0, writtenOn(h, monday.addDays(i)));
    d.past = i < w.elapsed;
    d.today = i == w.elapsed - 1;
    // All seven days of last week go into prevTotal, but only those before the `continue` (already
    // elapsed this week) go into prevSame, so the comparison is like with like.
    const qint64 before = std::max<qint64>(0, writtenOn(h, lastMonday.addDays(i)));
    w.prevTotal += before;
    if (i >= w.elapsed) continue;
    w.prevSame += before;
    w.total += d.written;
    if (d.written > 0) ++w.writtenDays;
    // Ties keep the earlier day; with nothing written, best stays at Monday (index 0).
    if (d.written > w.days[size_t(w.best)].written) w.best = i;
  }
  w.avg = roundHalfUp(double(w.total) / w.elapsed);
  w.delta = w.total - w.prevSame;
  w.streak = streak(h, today);
  if (w.days[size_t(w.elapsed - 1)].written == 0)
    w.nudge = QStringLiteral("今天还没破零；哪怕先写 200 字，也比明天补三章轻松。");
  if (w.total == 0)
    w.mood = QStringLiteral("本周还没落笔。挑一章重读，找到能接下去的那句话。");
  else if (w.writtenDays >= 5)
    w.mood = QStringLiteral("这周几乎每天都在写，节奏很稳。");
  else if (w.writtenDays >= 3)
    w.mood = QStringLiteral("这周有几天在写，中间断过，但接得回来。");
  else
    w.mood = QStringLiteral("这周只写了一两天。不是失败，是下周把「每天都碰一次稿子」捡回来。");
  // Checked last, so it overrides the other moods; with a goal of 3000 on a Wednesday the week
  // needs 9000 in all, not 3000 each day.
  if (goal > 0 && w.total >= goal * w.elapsed)
    w.mood = QStringLiteral("这周每天都过目标线，节奏和产量都在。");
  return w;
}

WeekCompare compareWithLastWeek(const WeekSummary& w) {
  if (w.total == 0 && w.prevSame == 0) return {QStringLiteral("上周同期也没写"), WeekCompare::Tone::Neutral};
  if (w.prevSame == 0) return {QStringLiteral("上周同期 0 字"), WeekCompare::Tone::Neutral};
  // Example: 1200 this week against 1000 for the same days last week gives delta 200 and "+20%";
  // 800 gives −20, its minus sign coming from the number itself.
  const qint64 pct = roundHalfUp(double(w.delta) / double(w.prevSame) * 100);
  const bool up = w.delta >= 0;
  return {QStringLiteral("比上周同期 %1%2%").arg(up ? QStringLiteral("+") : QString()).arg(pct),
          up ? WeekCompare::Tone::Up : WeekCompare::Tone::Down};
}

// --- evening reminder

std::optional<Reminder> eveningReminder(const History& h, const QDateTime& now, qint64 todayCount,
                                        qint64 goal) {
  // No reminder once anything is written today, without a goal, or before 20:00.
  if (todayCount > 0 || goal <= 0 || now.time().hour() < kReminderHour) return std::nullopt;
  const QDate today = now.date();
  if (const qint64 y = writtenOn(h, today.addDays(-1)); y > 0)
    return Reminder{QStringLiteral("warn"), QStringLiteral("今天还没破零 · 昨天写了 %1").arg(y)};
  // The first earlier day with writing sets the gap: last written three days ago gives i = 3 and
  // "已断更 2 天"; nothing within 30 days gives no reminder.
  for (int i = 2; i <= kReminderLookback; ++i)
    if (writtenOn(h, today.addDays(-i)) > 0)
      return Reminder{QStringLiteral("bad"), QStringLiteral("已断更 %1 天").arg(i - 1)};
  return std::nullopt;
}

QString reminderTooltip(const QString& level) {
  return level == u"bad" ? QStringLiteral("断更久了读者会跑，今天写点吧")
                         : QStringLiteral("点一下，今天就先不提醒了");
}

bool reminderDismissed(const KvStore& kv, const QDate& today) {
  return kv.value(kWarnHideKey) == dayKey(today);
}

void dismissReminder(KvStore& kv, const QDate& today) { kv.set(kWarnHideKey, dayKey(today)); }

// A missing entry or one from today is left alone; only a day key from another date is removed.
bool clearStaleDismissal(KvStore& kv, const QDate& today) {
  const auto stored = kv.get(kWarnHideKey);
  if (!stored || *stored == dayKey(today)) return false;
  kv.remove(kWarnHideKey);
  return true;
}

// --- speed

Speed speedOf(const DailyStats& r, qint64 nowMs) {
  Speed s;
  // Active time is the span since firstAt less the record's idleMs; an unset firstAt or lastAt
  // gives 0.
  s.activeMs = r.firstAt == 0 ? 0 : std::max<qint64>(0, nowMs - r.firstAt - r.idleMs);
  s.idleMs = r.lastAt == 0 ? 0 : std::max<qint64>(0, nowMs - r.lastAt);
  // Example: 1500 characters over 60 active minutes give 1500 per hour; 200 characters in 20
  // seconds are divided by a full minute and give 12000, not 36000.
  s.perHour = roundHalfUp(double(r.written) / double(std::max(s.activeMs, kSpeedFloorMs)) * 3600000.0);
  // Typing means lastAt was under 8 seconds ago; an idle time of exactly 0 does not count.
  s.typing = s.idleMs > 0 && s.idleMs < kTypingWindowMs;
  return s;
}

// Example: 3,725,000 ms is 3725 s and gives "01:02:05"; negative times show "00:00:00".
QString clockText(qint64 ms) {
  const qint64 sec = std::max<qint64>(0, ms) / 1000;
  return QStringLiteral("%1:%2:%3")
      .arg(sec / 3600, 2, 10, QLatin1Char('0'))
      .arg(sec / 60 % 60, 2, 10, QLatin1Char('0'))
      .arg(sec % 60, 2, 10, QLatin1Char('0'));
}

// --- figures

int dailyGoalFrom(qint64 asked) { return int(std::clamp<qint64>(asked, kMinDailyGoal, kMaxDailyGoal)); }

int goalPercent(qint64 written, qint64 goal) {
  if (goal <= 0) return 100;
  return int(std::min<qint64>(100, roundHalfUp(double(written) / double(goal) * 100)));
}

qint64 remainingToGoal(qint64 written, qint64 goal) { return std::max<qint64>(0, goal - written); }

QString wordsText(qint64 n) {
  // One decimal, so 12345 gives "1.2 万字".
  if (n >= 10000) return QStringLiteral("%1 万字").arg(double(n) / 10000.0, 0, 'f', 1);
  return QStringLiteral("%1 字").arg(n);
}

QString chapterBadge(qint64 count, qint64 target) {
  if (target <= 0) return {};
  // Compared in whole numbers: 1.2 × target as a double would misjudge the boundary.
  if (count * 5 > target * 6) return QStringLiteral("超 %1").arg(count - target);
  if (count >= target) return QStringLiteral("到位");
  return {};
}

Chart recentChart(const QList<DayPoint>& days, qint64 goal, double width) {
  Chart c;
  // The top is at least the goal (or 1 without one) and rises to the largest day, so days below
  // the goal are drawn against it and top is never 0.
  qint64 top = std::max<qint64>(goal > 0 ? goal : 1, 1);
  for (const DayPoint& d : days) top = std::max(top, d.written);
  const qsizetype n = days.size();
  for (qsizetype i = 0; i < n; ++i) {
    const double x = n > 1 ? double(i) / double(n - 1) * width : 0;
    // y runs from 50 for nothing up to 6 for the top: with top 3000 a day of 1500 lies at 28; a
    // single day sits at x 0.
    c.points.append({x, 50 - double(days[i].written) / double(top) * 44});
  }
  if (!c.points.isEmpty()) c.dot = {width - 2, c.points.last().y()};
  return c;
}

std::array<double, 7> weekColumnHeights(const WeekSummary& w) {
  qint64 top = 1;
  for (const WeekDay& d : w.days) top = std::max(top, d.written);
  std::array<double, 7> out{};
  for (size_t i = 0; i < 7; ++i)
    out[i] = w.days[i].written > 0 ? 6 + double(w.days[i].written) / double(top) * 20 : 3;
  return out;
}

// --- chapter targets

qint64 ChapterGoals::target(const QString& chapterId) const {
  const qint64 own = by.value(chapterId, 0);
  return own > 0 ? own : def;
}

void ChapterGoals::setForWork(const QString& currentChapterId, double value) {
  // The default is kept at 0 or more, and setForChapter then gives the current chapter the same
  // value, or removes its own target when the value is 0 or less.
  def = std::max<qint64>(0, roundHalfUp(value));
  setForChapter(currentChapterId, value);
}

void ChapterGoals::setForChapter(const QString& chapterId, double value) {
  if (chapterId.isEmpty()) return;
  const qint64 v = roundHalfUp(value);
  if (v > 0)
    by.insert(chapterId, v);
  else
    by.remove(chapterId);
}

QJsonObject ChapterGoals::toJson() const {
  QJsonObject b;
  for (auto it = by.begin(); it != by.end(); ++it) b.insert(it.key(), double(it.value()));
  return QJsonObject{{"def", double(def)}, {"by", b}};
}

ChapterGoals ChapterGoals::fromJson(const QString& json) {
  ChapterGoals g;
  const QJsonObject o = objectOf(json);
  // A missing or non-numeric def keeps the default of 3000; a negative one becomes 0.
  if (o.value(u"def").isDouble()) g.def = std::max<qint64>(0, roundHalfUp(o.value(u"def").toDouble()));
  const QJsonObject b = o.value(u"by").toObject();
  for (auto it = b.begin(); it != b.end(); ++it)
    if (it.value().isDouble() && roundHalfUp(it.value().toDouble()) > 0)
      g.by.insert(it.key(), roundHalfUp(it.value().toDouble()));
  return g;
}

QString ChapterGoals::keyFor(const QString& workId) { return kChapterGoalsPrefix + workId; }

ChapterGoals ChapterGoals::load(const KvStore& kv, const QString& workId) {
  return fromJson(kv.value(keyFor(workId)));
}

bool ChapterGoals::store(KvStore& kv, const QString& workId) const {
  return kv.set(keyFor(workId), compact(toJson()));
}

}  // namespace penvale::stats
