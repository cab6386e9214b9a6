// The writing record: history merge, streak, weeks, the evening reminder, speed and the
// chapter targets, over hand-written histories and a clock moved by hand.
#include <QtTest>

#include "logic/stats/writing_stats.h"
#include "manual_time.h"
#include "store/kvstore.h"
#include "testenv.h"

using namespace penvale;
using namespace penvale::stats;

namespace {

// "2026-1-5=1200" entries; keys written the way the program writes them.
History historyOf(const QStringList& entries) {
  // Each entry is split at '=' into a day key and a count; keys are kept exactly as written, with
  // unpadded month and day, the same form as the program's stored history.
  History h;
  for (const QString& e : entries) {
    const auto parts = e.split(u'=');
    h.insert(parts[0], parts[1].toLongLong());
  }
  return h;
}

// Parses an ISO date such as "2026-01-07"; rows then use the padded ISO form while history keys
// use the unpadded form.
QDate date(const char* iso) { return QDate::fromString(QString::fromLatin1(iso), Qt::ISODate); }

// Local wall-clock time in the pinned zone (UTC+8, no daylight saving).
qint64 localMs(const char* isoDateTime) {
  return QDateTime::fromString(QString::fromLatin1(isoDateTime), Qt::ISODate).toMSecsSinceEpoch();
}

// A fresh in-memory store per call, so no test or data row sees another one's keys.
std::unique_ptr<KvStore> memoryKv() { return KvStore::open(QStringLiteral(":memory:")); }

}  // namespace

// Slots are declared here and defined below; the moc include at the end is needed because the
// Q_OBJECT class lives in this .cpp.
class TstStats : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void historyKeepsLarger_data();
  void historyKeepsLarger();
  void streak_data();
  void streak();
  void weekArithmetic_data();
  void weekArithmetic();
  void weekMood_data();
  void weekMood();
  void weekCompare_data();
  void weekCompare();
  void lastDaysKeysAndLabels();
  void reminder_data();
  void reminder();
  void reminderDismissalLastsOneDay();
  void speed_data();
  void speed();
  void figures_data();
  void figures();
  void dailyGoalFloor_data();
  void dailyGoalFloor();
  void chapterBadge_data();
  void chapterBadge();
  void chapterGoalsRead_data();
  void chapterGoalsRead();
  void chapterGoalsSet_data();
  void chapterGoalsSet();
  void charts();
  void midnightWithManualClock();
};

void TstStats::historyKeepsLarger_data() {
  QTest::addColumn<QString>("stored");
  QTest::addColumn<qint64>("written");
  QTest::addColumn<qint64>("expected");
  QTest::addColumn<int>("entries");
  // The record's 300 is lower than the stored 1200 for the same day, so the stored value is kept:
  // a restarted counter can never shrink a finished count.
  QTest::newRow("a restarted counter does not lower the day")
      << R"({"2026-1-5":1200})" << qint64(300) << qint64(1200) << 1;
  QTest::newRow("a higher count replaces it") << R"({"2026-1-5":1200})" << qint64(1500) << qint64(1500) << 1;
  QTest::newRow("a new day is added beside the old")
      << R"({"2026-1-4":900})" << qint64(800) << qint64(800) << 2;
  // 99.5 is rounded to 100 before the comparison, which then beats the record's 10.
  QTest::newRow("stored fractions are rounded") << R"({"2026-1-5":99.5})" << qint64(10) << qint64(100) << 1;
  QTest::newRow("an unreadable history counts as empty") << "{not json" << qint64(800) << qint64(800) << 1;
  // Both stored values are dropped (a string and an array), so only the record's day remains: one
  // entry holding 70.
  QTest::newRow("entries that are not numbers are dropped")
      << R"({"2026-1-4":"many","2026-1-5":[1]})" << qint64(70) << qint64(70) << 1;
}

void TstStats::historyKeepsLarger() {
  QFETCH(QString, stored);
  QFETCH(qint64, written);
  QFETCH(qint64, expected);
  QFETCH(int, entries);
  auto kv = memoryKv();
  kv->set(kHistoryKey, stored);
  // The record is always for 2026-1-5; only the written count changes between rows.
  const DailyStats record{QStringLiteral("2026-1-5"), written, 1, 2, 0};

  // readHistory both returns the merge and writes it back, which the next two checks rely on.
  const History read = readHistory(*kv, record);
  QCOMPARE(read.value(QStringLiteral("2026-1-5")), expected);
  QCOMPARE(read.size(), entries);
  // Stored back, so the next read without the record still sees the day.
  QCOMPARE(parseHistory(kv->value(kHistoryKey)), read);
  // An empty DailyStats adds nothing, so mergedHistory gives exactly what readHistory stored.
  QCOMPARE(mergedHistory(*kv, DailyStats{}), read);
}

// The streak counts consecutive days with writing, going back from today, or from yesterday when
// today has nothing or 0, and stops at 400.
void TstStats::streak_data() {
  QTest::addColumn<QStringList>("history");
  QTest::addColumn<QDate>("day");
  QTest::addColumn<int>("expected");
  const QDate d = date("2026-01-07");
  QTest::newRow("today and two days before")
      << QStringList{"2026-1-7=10", "2026-1-6=5", "2026-1-5=1"} << d << 3;
  QTest::newRow("today empty counts from yesterday") << QStringList{"2026-1-6=5", "2026-1-5=1"} << d << 2;
  QTest::newRow("today written as 0 still counts from yesterday")
      << QStringList{"2026-1-7=0", "2026-1-6=5", "2026-1-5=1"} << d << 2;
  // 2026-1-5 is missing, so the run stops after 1-7 and 1-6 even though 1-4 and 1-3 have writing.
  QTest::newRow("a day without writing breaks it")
      << QStringList{"2026-1-7=10", "2026-1-6=5", "2026-1-4=1", "2026-1-3=1"} << d << 2;
  // Neither today nor yesterday has writing, so an older day cannot start a streak.
  QTest::newRow("today and yesterday empty") << QStringList{"2026-1-5=100"} << d << 0;
  QTest::newRow("across the turn of the year")
      << QStringList{"2026-1-1=3", "2025-12-31=3", "2025-12-30=3"} << date("2026-01-01") << 3;
  QStringList long_;
  // dayKey builds keys in the program's own format, so the 500 generated days match what streak
  // looks up.
  for (int i = 0; i < 500; ++i) long_ << dayKey(d.addDays(-i)) + QStringLiteral("=1");
  QTest::newRow("500 days in a row stop at 400") << long_ << d << 400;
}

void TstStats::streak() {
  QFETCH(QStringList, history);
  QFETCH(QDate, day);
  QFETCH(int, expected);
  QCOMPARE(stats::streak(historyOf(history), day), expected);
}

// Weeks start on Monday. elapsed counts days from Monday through today inclusive; prevSame sums
// the same number of days from last week's Monday, and prevTotal sums all of last week.
void TstStats::weekArithmetic_data() {
  QTest::addColumn<QDate>("today");
  QTest::addColumn<QDate>("monday");
  QTest::addColumn<int>("elapsed");
  QTest::addColumn<qint64>("total");
  QTest::addColumn<qint64>("prevSame");
  QTest::addColumn<qint64>("prevTotal");
  // Last week Mon 12-29 … Sun 1-4; this week Mon 1-5 … Sun 1-11.
  QTest::newRow("monday: elapsed 1, prevSame is last monday")
      << date("2026-01-05") << date("2026-01-05") << 1 << qint64(100) << qint64(1000)
      << qint64(1000 + 2000 + 4000 + 8000);
  // 2026-01-01 is a Thursday in the week of Mon 2025-12-29, so elapsed is 4. prevSame is Mon–Thu
  // 12-22…12-25 = 1 + 2 + 4 = 7, and prevTotal adds Sunday 12-28's 99 for 106.
  QTest::newRow("thursday across the new year") << date("2026-01-01") << date("2025-12-29") << 4
                                                << qint64(1000 + 2000 + 4000) << qint64(7) << qint64(106);
  QTest::newRow("sunday: the whole week")
      << date("2026-01-11") << date("2026-01-05") << 7 << qint64(100 + 300 + 600)
      << qint64(1000 + 2000 + 4000 + 8000) << qint64(1000 + 2000 + 4000 + 8000);
  // 2028-02-29 is a Tuesday, so the week starts on 02-28 and two days have elapsed; the history
  // has nothing there, so every sum is 0.
  QTest::newRow("leap day week") << date("2028-02-29") << date("2028-02-28") << 2 << qint64(0) << qint64(0)
                                 << qint64(0);
}

void TstStats::weekArithmetic() {
  QFETCH(QDate, today);
  QFETCH(QDate, monday);
  QFETCH(int, elapsed);
  QFETCH(qint64, total);
  QFETCH(qint64, prevSame);
  QFETCH(qint64, prevTotal);
  // Each week's values are distinct powers of two times a base, so any day wrongly counted in or
  // out changes the sum visibly.
  const History h = historyOf({"2025-12-22=1", "2025-12-23=2", "2025-12-24=4", "2025-12-28=99",
                               "2025-12-29=1000", "2025-12-30=2000", "2025-12-31=4000", "2026-1-3=8000",
                               "2026-1-5=100", "2026-1-8=300", "2026-1-11=600"});
  QCOMPARE(weekStart(today), monday);
  const WeekSummary w = weekSummary(h, today, 3000);
  QCOMPARE(w.elapsed, elapsed);
  QCOMPARE(w.total, total);
  QCOMPARE(w.prevSame, prevSame);
  QCOMPARE(w.prevTotal, prevTotal);
  QCOMPARE(w.delta, total - prevSame);
  // Days up to and including today are marked past, only day elapsed − 1 is today, and every day
  // shows its history count (0 when missing).
  for (int i = 0; i < 7; ++i) {
    QCOMPARE(w.days[size_t(i)].past, i < elapsed);
    QCOMPARE(w.days[size_t(i)].today, i == elapsed - 1);
    QCOMPARE(w.days[size_t(i)].written, h.value(dayKey(monday.addDays(i)), 0));
  }
  QCOMPARE(w.days[0].label, QStringLiteral("周一"));
  QCOMPARE(w.days[6].label, QStringLiteral("周日"));
}

void TstStats::weekMood_data() {
  QTest::addColumn<QStringList>("history");
  QTest::addColumn<qint64>("goal");
  QTest::addColumn<QString>("mood");
  QTest::addColumn<bool>("nudge");
  QTest::addColumn<qint64>("avg");
  QTest::addColumn<int>("best");
  // Today is Friday 2026-1-9: five days elapsed.
  const QStringList five{"2026-1-5=1000", "2026-1-6=1000", "2026-1-7=1000", "2026-1-8=1000", "2026-1-9=1001"};
  // 2026-1-4 is last week's Sunday, so this week is empty: average 0, and the nudge shows because
  // today has nothing.
  QTest::newRow("nothing this week") << QStringList{"2026-1-4=5000"} << qint64(3000)
                                     << "本周还没落笔。挑一章重读，找到能接下去的那句话。" << true
                                     << qint64(0) << 0;
  QTest::newRow("five of five days") << five << qint64(3000) << "这周几乎每天都在写，节奏很稳。" << false
                                     << qint64(1000) << 4;
  // 10 + 3000 + 5 = 3015 over five elapsed days gives 603; best is index 1 (Tuesday's 3000); the
  // nudge shows because Friday is empty.
  QTest::newRow("three days, today empty")
      << QStringList{"2026-1-5=10", "2026-1-6=3000", "2026-1-8=5"} << qint64(3000)
      << "这周有几天在写，中间断过，但接得回来。" << true << qint64(603) << 1;
  // 400 + 100 = 500 over five days gives 100; Friday has writing, so no nudge.
  QTest::newRow("two days") << QStringList{"2026-1-5=400", "2026-1-9=100"} << qint64(3000)
                            << "这周只写了一两天。不是失败，是下周把「每天都碰一次稿子」捡回来。" << false
                            << qint64(100) << 0;
  // 15000 equals 3000 × 5 elapsed days, which gives the goal-line mood even though only Tuesday
  // has writing.
  QTest::newRow("total at goal × elapsed wins, even in one day")
      << QStringList{"2026-1-6=15000"} << qint64(3000) << "这周每天都过目标线，节奏和产量都在。" << true
      << qint64(3000) << 1;
  // With a goal of 0 the goal-line mood is never chosen; 15 / 5 gives an average of 3.
  QTest::newRow("a goal of 0 never says the goal line")
      << QStringList{"2026-1-6=15"} << qint64(0)
      << "这周只写了一两天。不是失败，是下周把「每天都碰一次稿子」捡回来。" << true << qint64(3) << 1;
}

void TstStats::weekMood() {
  QFETCH(QStringList, history);
  QFETCH(qint64, goal);
  QFETCH(QString, mood);
  QFETCH(bool, nudge);
  QFETCH(qint64, avg);
  QFETCH(int, best);
  const WeekSummary w = weekSummary(historyOf(history), date("2026-01-09"), goal);
  QCOMPARE(w.mood, mood);
  QCOMPARE(w.nudge,
           nudge ? QStringLiteral("今天还没破零；哪怕先写 200 字，也比明天补三章轻松。") : QString());
  QCOMPARE(w.avg, avg);
  QCOMPARE(w.best, best);
}

void TstStats::weekCompare_data() {
  QTest::addColumn<qint64>("total");
  QTest::addColumn<qint64>("prevSame");
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("tone");
  using T = WeekCompare::Tone;
  // When last week's same span is 0 there is no percentage to show, so the text names the empty
  // week and the tone stays neutral.
  QTest::newRow("both empty") << qint64(0) << qint64(0) << "上周同期也没写" << int(T::Neutral);
  QTest::newRow("only last week empty") << qint64(500) << qint64(0) << "上周同期 0 字" << int(T::Neutral);
  QTest::newRow("up") << qint64(1250) << qint64(1000) << "比上周同期 +25%" << int(T::Up);
  // Equal totals count as up and show +0%.
  QTest::newRow("same is up with a plus") << qint64(1000) << qint64(1000) << "比上周同期 +0%" << int(T::Up);
  // 875 against 1000 is −12.5%, shown as −12: the half rounds toward the larger number.
  QTest::newRow("down, half rounded up") << qint64(875) << qint64(1000) << "比上周同期 -12%" << int(T::Down);
  QTest::newRow("nothing this week") << qint64(0) << qint64(800) << "比上周同期 -100%" << int(T::Down);
}

void TstStats::weekCompare() {
  QFETCH(qint64, total);
  QFETCH(qint64, prevSame);
  QFETCH(QString, text);
  QFETCH(int, tone);
  WeekSummary w;
  w.total = total;
  w.prevSame = prevSame;
  // delta is set by hand because compareWithLastWeek reads it from the summary rather than working
  // it out again.
  w.delta = total - prevSame;
  const WeekCompare c = compareWithLastWeek(w);
  QCOMPARE(c.text, text);
  QCOMPARE(int(c.tone), tone);
}

// lastDays defaults to 14 days ending on the given day; keys are unpadded, labels are month/day,
// and missing days count 0, so 2025-12-18 falls outside the window.
void TstStats::lastDaysKeysAndLabels() {
  const History h = historyOf({"2026-1-1=30", "2025-12-19=7", "2025-12-18=99"});
  const QList<DayPoint> days = lastDays(h, date("2026-01-01"));
  QCOMPARE(days.size(), 14);
  QCOMPARE(days.first(), (DayPoint{"2025-12-19", "12/19", 7}));
  QCOMPARE(days.last(), (DayPoint{"2026-1-1", "1/1", 30}));
  QCOMPARE(days.at(12), (DayPoint{"2025-12-31", "12/31", 0}));
  // With a count of 3 the window ending 2026-01-01 starts on 2025-12-30.
  QCOMPARE(lastDays(h, date("2026-01-01"), 3).first().key, QStringLiteral("2025-12-30"));
}

void TstStats::reminder_data() {
  QTest::addColumn<QStringList>("history");
  QTest::addColumn<QString>("now");
  QTest::addColumn<qint64>("today");
  QTest::addColumn<qint64>("goal");
  QTest::addColumn<QString>("level");
  QTest::addColumn<QString>("text");
  // The reminder needs an evening hour from 20:00, nothing written today and a positive goal; its
  // level depends on how long ago the last writing day was.
  const QStringList yesterday{"2026-1-9=1520"};
  QTest::newRow("19:59 is too early") << yesterday << "2026-01-10T19:59:59" << qint64(0) << qint64(3000) << ""
                                      << "";
  QTest::newRow("20:00 after a writing day")
      << yesterday << "2026-01-10T20:00:00" << qint64(0) << qint64(3000) << "warn"
      << "今天还没破零 · 昨天写了 1520";
  QTest::newRow("not once today has writing")
      << yesterday << "2026-01-10T22:00:00" << qint64(1) << qint64(3000) << ""
      << "";
  QTest::newRow("not with a goal of 0") << yesterday << "2026-01-10T22:00:00" << qint64(0) << qint64(0) << ""
                                        << "";
  // Last writing on 1-7 at 23:59 on 1-10 leaves 1-8 and 1-9 empty: two missed days, at the bad
  // level.
  QTest::newRow("two empty days") << QStringList{"2026-1-7=800"} << "2026-01-10T23:59:00" << qint64(0)
                                  << qint64(3000) << "bad"
                                  << "已断更 2 天";
  // Writing 30 days back leaves 29 empty days in between, still reported; one day more (next row)
  // gives 30 and no reminder at all.
  QTest::newRow("last writing 30 days back")
      << QStringList{"2025-12-11=800"} << "2026-01-10T21:00:00" << qint64(0) << qint64(3000) << "bad"
      << "已断更 29 天";
  QTest::newRow("last writing 31 days back")
      << QStringList{"2025-12-10=800"} << "2026-01-10T21:00:00" << qint64(0) << qint64(3000) << ""
      << "";
  // With no history there is no last day to measure from, so nothing is shown.
  QTest::newRow("never written") << QStringList{} << "2026-01-10T21:00:00" << qint64(0) << qint64(3000) << ""
                                 << "";
}

void TstStats::reminder() {
  QFETCH(QStringList, history);
  QFETCH(QString, now);
  QFETCH(qint64, today);
  QFETCH(qint64, goal);
  QFETCH(QString, level);
  QFETCH(QString, text);
  // The ISO strings carry no offset, so they are read as local wall-clock time, as the reminder's
  // 20:00 rule expects.
  const auto r = eveningReminder(historyOf(history), QDateTime::fromString(now, Qt::ISODate), today, goal);
  QCOMPARE(r.has_value(), !level.isEmpty());
  if (!r) return;
  QCOMPARE(r->level, level);
  QCOMPARE(r->text, text);
  // The tooltip depends only on the level: bad gets the warning about readers, any other level the
  // dismiss hint.
  QCOMPARE(reminderTooltip(r->level), level == u"bad" ? QStringLiteral("断更久了读者会跑，今天写点吧")
                                                      : QStringLiteral("点一下，今天就先不提醒了"));
}

// Dismissal is stored as the day key under kWarnHideKey and only covers that day.
void TstStats::reminderDismissalLastsOneDay() {
  auto kv = memoryKv();
  const QDate day = date("2026-01-10");
  QVERIFY(!reminderDismissed(*kv, day));
  dismissReminder(*kv, day);
  QCOMPARE(kv->value(kWarnHideKey), QStringLiteral("2026-1-10"));
  QVERIFY(reminderDismissed(*kv, day));
  // clearStaleDismissal returns true only when it removes an entry from an earlier day; on the
  // same day it keeps the entry and returns false.
  QVERIFY(!clearStaleDismissal(*kv, day));
  QVERIFY(!reminderDismissed(*kv, day.addDays(1)));
  QVERIFY(clearStaleDismissal(*kv, day.addDays(1)));
  QVERIFY(!kv->get(kWarnHideKey));
}

void TstStats::speed_data() {
  // Offsets before now; −1 turns into a timestamp of 0 below, meaning no change has been recorded
  // yet.
  QTest::addColumn<qint64>("firstAgo");  // ms before now; -1 for none
  QTest::addColumn<qint64>("lastAgo");
  QTest::addColumn<qint64>("idleMs");
  QTest::addColumn<qint64>("written");
  QTest::addColumn<qint64>("active");
  QTest::addColumn<qint64>("idle");
  QTest::addColumn<qint64>("perHour");
  QTest::addColumn<bool>("typing");
  const qint64 h = 3600000;
  // 500 characters in 30 s give 30000 per hour, the rate for 500 per minute, so spans under a
  // minute are measured as a full minute.
  QTest::newRow("30 s of writing is measured as a minute")
      << qint64(30000) << qint64(2000) << qint64(0) << qint64(500) << qint64(30000) << qint64(2000)
      << qint64(30000) << true;
  QTest::newRow("two hours") << 2 * h << qint64(0) << qint64(0) << qint64(6000) << 2 * h << qint64(0)
                             << qint64(3000) << false;
  // Active time is the time since the first change minus the idle time, 3 h − 1 h = 2 h; 4000 over
  // 2 h gives 2000 per hour.
  QTest::newRow("idle time inside the span is not active")
      << 3 * h << qint64(7999) << h << qint64(4000) << 2 * h << qint64(7999) << qint64(2000) << true;
  // 8000 ms since the last change counts as a pause, so typing is false; 7999 in the row above
  // still counts as typing.
  QTest::newRow("8 s without a change is a pause")
      << h << qint64(8000) << qint64(0) << qint64(1000) << h << qint64(8000) << qint64(1000) << false;
  // 1 character over 2 h is 0.5 per hour, rounded up to 1.
  QTest::newRow("half a character per hour rounds up")
      << 2 * h << qint64(10) << qint64(0) << qint64(1) << 2 * h << qint64(10) << qint64(1) << true;
  QTest::newRow("nothing yet today") << qint64(-1) << qint64(-1) << qint64(0) << qint64(0) << qint64(0)
                                     << qint64(0) << qint64(0) << false;
  // Idle longer than the span leaves active time at 0 instead of a negative value; the one-minute
  // floor then gives 10 × 60 = 600 per hour.
  QTest::newRow("idle larger than the span never goes negative")
      << qint64(1000) << qint64(1000) << h << qint64(10) << qint64(0) << qint64(1000) << qint64(600) << true;
}

void TstStats::speed() {
  QFETCH(qint64, firstAgo);
  QFETCH(qint64, lastAgo);
  QFETCH(qint64, idleMs);
  QFETCH(qint64, written);
  QFETCH(qint64, active);
  QFETCH(qint64, idle);
  QFETCH(qint64, perHour);
  QFETCH(bool, typing);
  const qint64 now = localMs("2026-01-10T12:00:00");
  // The last three fields are the first-change time, the last-change time and the idle time; an
  // offset of −1 stores 0 for "none".
  const DailyStats r{QStringLiteral("2026-1-10"), written, firstAgo < 0 ? 0 : now - firstAgo,
                     lastAgo < 0 ? 0 : now - lastAgo, idleMs};
  QCOMPARE(speedOf(r, now), (Speed{active, idle, perHour, typing}));
}

void TstStats::figures_data() {
  QTest::addColumn<qint64>("written");
  QTest::addColumn<qint64>("goal");
  QTest::addColumn<int>("percent");
  QTest::addColumn<qint64>("remaining");
  // The percent is rounded and capped at 100; the remaining count never goes below 0.
  QTest::newRow("half way") << qint64(1500) << qint64(3000) << 50 << qint64(1500);
  QTest::newRow("past the goal stays at 100") << qint64(3100) << qint64(3000) << 100 << qint64(0);
  // 15 of 3000 is 0.5%, rounded up to 1.
  QTest::newRow("half a percent rounds up") << qint64(15) << qint64(3000) << 1 << qint64(2985);
  QTest::newRow("nothing yet") << qint64(0) << qint64(3000) << 0 << qint64(3000);
  // A goal of 0 counts as already met: 100% and nothing left to write.
  QTest::newRow("goal 0 counts as reached") << qint64(0) << qint64(0) << 100 << qint64(0);
}

void TstStats::figures() {
  QFETCH(qint64, written);
  QFETCH(qint64, goal);
  QFETCH(int, percent);
  QFETCH(qint64, remaining);
  QCOMPARE(goalPercent(written, goal), percent);
  QCOMPARE(remainingToGoal(written, goal), remaining);
}

void TstStats::dailyGoalFloor_data() {
  QTest::addColumn<qint64>("asked");
  QTest::addColumn<int>("kept");
  // The kept goal stays between 100 and 999900.
  QTest::newRow("an ordinary goal stays") << qint64(3000) << 3000;
  QTest::newRow("the floor itself") << qint64(100) << 100;
  QTest::newRow("below the floor is raised") << qint64(99) << 100;
  QTest::newRow("zero is raised") << qint64(0) << 100;
  QTest::newRow("a negative number is raised") << qint64(-5000) << 100;
  QTest::newRow("the largest goal the card offers") << qint64(999900) << 999900;
  // 5000000000 does not fit in an int; it is clamped to the maximum before narrowing rather than
  // wrapping.
  QTest::newRow("beyond it is cut, not wrapped") << qint64(5'000'000'000) << 999900;
}

void TstStats::dailyGoalFloor() {
  QFETCH(qint64, asked);
  QFETCH(int, kept);
  QCOMPARE(dailyGoalFrom(asked), kept);
}

// From the target up to 1.2 × target the badge reads on target; above that it shows the surplus
// over the target itself (3601 − 3000 = 601). Below the target, or with no target, it is empty.
void TstStats::chapterBadge_data() {
  QTest::addColumn<qint64>("count");
  QTest::addColumn<qint64>("target");
  QTest::addColumn<QString>("badge");
  QTest::newRow("3700 of 3000 is over by 700") << qint64(3700) << qint64(3000) << "超 700";
  QTest::newRow("3500 of 3000 is on target") << qint64(3500) << qint64(3000) << "到位";
  QTest::newRow("exactly 1.2 × target is still on target") << qint64(3600) << qint64(3000) << "到位";
  QTest::newRow("one above 1.2 × target") << qint64(3601) << qint64(3000) << "超 601";
  QTest::newRow("exactly the target") << qint64(3000) << qint64(3000) << "到位";
  QTest::newRow("short of it") << qint64(2999) << qint64(3000) << "";
  QTest::newRow("no target") << qint64(5000) << qint64(0) << "";
}

void TstStats::chapterBadge() {
  QFETCH(qint64, count);
  QFETCH(qint64, target);
  QFETCH(QString, badge);
  QCOMPARE(stats::chapterBadge(count, target), badge);
}

// Targets are stored per work under a key ending in the work id; with no record or an unreadable
// one the default target is 3000.
void TstStats::chapterGoalsRead_data() {
  QTest::addColumn<QString>("json");
  QTest::addColumn<qint64>("def");
  QTest::addColumn<qint64>("c1");  // target of chapter c1
  QTest::newRow("missing") << "" << qint64(3000) << qint64(3000);
  QTest::newRow("unreadable") << "{def:" << qint64(3000) << qint64(3000);
  // A default given as text is ignored and 3000 stays, while the chapter's numeric 2500 is still
  // read.
  QTest::newRow("def not a number") << R"({"def":"2000","by":{"c1":2500}})" << qint64(3000) << qint64(2500);
  // Numbers are rounded: 2000.4 to 2000 and 2499.5 to 2500.
  QTest::newRow("def rounded, chapter target rounded")
      << R"({"def":2000.4,"by":{"c1":2499.5}})" << qint64(2000) << qint64(2500);
  QTest::newRow("negative def is 0") << R"({"def":-5,"by":{}})" << qint64(0) << qint64(0);
  // A chapter target of 0 or a non-number does not count as the chapter's own, so the chapter
  // falls back to the default.
  QTest::newRow("chapter target 0 falls back to def")
      << R"({"def":2000,"by":{"c1":0}})" << qint64(2000) << qint64(2000);
  QTest::newRow("chapter target as text falls back")
      << R"({"def":2000,"by":{"c1":"4000"}})" << qint64(2000) << qint64(2000);
  QTest::newRow("by not an object") << R"({"def":1800,"by":[1,2]})" << qint64(1800) << qint64(1800);
}

void TstStats::chapterGoalsRead() {
  QFETCH(QString, json);
  QFETCH(qint64, def);
  QFETCH(qint64, c1);
  auto kv = memoryKv();
  if (!json.isEmpty()) kv->set(QStringLiteral("penvale:chapgoals-v1:w1"), json);
  const ChapterGoals g = ChapterGoals::load(*kv, QStringLiteral("w1"));
  QCOMPARE(g.def, def);
  QCOMPARE(g.target(QStringLiteral("c1")), c1);
  QCOMPARE(g.target(QStringLiteral("other")), def);
  // What is stored reads back the same.
  QVERIFY(g.store(*kv, QStringLiteral("w1")));
  QCOMPARE(ChapterGoals::load(*kv, QStringLiteral("w1")), g);
}

// Starting from the default 3000, c1's own 4000 and c2's own 2000, with c1 as the current chapter.
void TstStats::chapterGoalsSet_data() {
  QTest::addColumn<bool>("wholeWork");
  QTest::addColumn<double>("value");
  QTest::addColumn<qint64>("def");
  QTest::addColumn<qint64>("c1");
  QTest::addColumn<qint64>("c2");
  QTest::addColumn<bool>("c1Own");
  // Start: def 3000, c1 own 4000, c2 own 2000; c1 is current.
  QTest::newRow("chapter only") << false << 2500.4 << qint64(3000) << qint64(2500) << qint64(2000) << true;
  // 0 removes c1's own target, so c1 falls back to the default 3000.
  QTest::newRow("chapter only, 0 removes its own")
      << false << 0.0 << qint64(3000) << qint64(3000) << qint64(2000) << false;
  // setForWork changes the default and c1's own target together; c2 keeps its 2000.
  QTest::newRow("whole work: default and this chapter")
      << true << 3500.0 << qint64(3500) << qint64(3500) << qint64(2000) << true;
  // A whole-work 0 makes the default 0 and removes c1's own target; c2, which has its own, keeps
  // 2000.
  QTest::newRow("whole work 0: no target anywhere without its own")
      << true << 0.0 << qint64(0) << qint64(0) << qint64(2000) << false;
  QTest::newRow("whole work negative is 0")
      << true << -100.0 << qint64(0) << qint64(0) << qint64(2000) << false;
}

void TstStats::chapterGoalsSet() {
  QFETCH(bool, wholeWork);
  QFETCH(double, value);
  QFETCH(qint64, def);
  QFETCH(qint64, c1);
  QFETCH(qint64, c2);
  QFETCH(bool, c1Own);
  ChapterGoals g;
  g.by = {{QStringLiteral("c1"), 4000}, {QStringLiteral("c2"), 2000}};
  if (wholeWork)
    g.setForWork(QStringLiteral("c1"), value);
  else
    g.setForChapter(QStringLiteral("c1"), value);
  QCOMPARE(g.def, def);
  QCOMPARE(g.target(QStringLiteral("c1")), c1);
  QCOMPARE(g.target(QStringLiteral("c2")), c2);
  QCOMPARE(g.by.contains(QStringLiteral("c1")), c1Own);
}

// The chart's top is the larger of the goal and the highest day: 6000 maps to y = 6 and 0 to y =
// 50, so 1500 lands at 50 − 1500 / 6000 × 44 = 39. The 14 points run from x = 0 to 288 in steps of
// 288 / 13.
void TstStats::charts() {
  QList<DayPoint> days = lastDays({}, date("2026-01-14"));
  days[0].written = 6000;  // above the goal: the top
  days[13].written = 1500;
  const Chart c = recentChart(days, 3000);
  QCOMPARE(c.points.size(), 14);
  QCOMPARE(c.points.first(), QPointF(0, 6));
  QCOMPARE(c.points.at(1), QPointF(288.0 / 13, 50));
  QCOMPARE(c.points.last(), QPointF(288, 39));
  // The dot sits on the last point's height, 2 units left of it.
  QCOMPARE(c.dot, QPointF(286, 39));
  QCOMPARE(c.baseY, 54.0);
  // Below the goal the goal is the top; with no goal and no writing the line lies at 50.
  days[0].written = 0;
  // Without the 6000 day the goal 3000 becomes the top, so 1500 lands at 50 − 22 = 28.
  QCOMPARE(recentChart(days, 3000).points.last().y(), 50 - 1500.0 / 3000 * 44);
  // With no goal and no writing the line lies flat at the baseline 50.
  QCOMPARE(recentChart(lastDays({}, date("2026-01-14")), 0).points.last().y(), 50.0);

  // Thursday 1-8 with 400 on Monday and 100 on Wednesday: column heights 26 and 11, while the
  // empty Tuesday still gets a height of 3.
  WeekSummary w = weekSummary(historyOf({"2026-1-5=400", "2026-1-7=100"}), date("2026-01-08"), 3000);
  const auto hs = weekColumnHeights(w);
  QCOMPARE(hs[0], 26.0);
  QCOMPARE(hs[1], 3.0);
  QCOMPARE(hs[2], 11.0);
  QCOMPARE(wordsText(9999), QStringLiteral("9999 字"));
  QCOMPARE(wordsText(10000), QStringLiteral("1.0 万字"));
  QCOMPARE(wordsText(123456), QStringLiteral("12.3 万字"));
  // 3723999 ms is 1 h 2 min 3.999 s; the leftover milliseconds are dropped, giving 01:02:03.
  QCOMPARE(clockText(3723999), QStringLiteral("01:02:03"));
  QCOMPARE(clockText(0), QStringLiteral("00:00:00"));
}

// The counter crosses local midnight with time moved by hand: the old day keeps what it had,
// the new day starts at the first change after midnight, and the figures follow the date.
void TstStats::midnightWithManualClock() {
  // 30 seconds before local midnight, so one advance of a minute crosses into the next day.
  testing::ManualClock clock(localMs("2026-01-05T23:59:30"));
  auto kv = memoryKv();
  DailyStats record;
  record.add(1200, clock.nowMs(), clock.today());
  // Stores 1200 for 2026-1-5; the lower 300 after the restart is merged below and leaves it
  // unchanged.
  readHistory(*kv, record);
  // The program restarts late that evening: its counter starts lower for the same day.
  record = DailyStats{};
  record.add(300, clock.nowMs(), clock.today());
  readHistory(*kv, record);

  clock.advance(60000);  // 2026-01-06 00:00:30
  QCOMPARE(clock.today(), date("2026-01-06"));
  // The record still carries the old day, so today's count is 0 rather than its leftover written
  // value.
  QCOMPARE(todayCount(record, clock.today()), qint64(0));  // still the old record
  // The first change after midnight starts a fresh record: new date, a count of 50, and firstAt at
  // that moment.
  record.add(50, clock.nowMs(), clock.today());
  QCOMPARE(record.date, QStringLiteral("2026-1-6"));
  QCOMPARE(record.written, qint64(50));
  QCOMPARE(record.firstAt, clock.nowMs());

  const History h = readHistory(*kv, record);
  QCOMPARE(h, historyOf({"2026-1-5=1200", "2026-1-6=50"}));
  QCOMPARE(todayCount(record, clock.today()), qint64(50));
  QCOMPARE(stats::streak(h, clock.today()), 2);
  // Both days are kept apart in the history, so the streak covers 1-5 and 1-6 and the two-day
  // window starts at 1-5 with 1200.
  QCOMPARE(lastDays(h, clock.today(), 2).first(), (DayPoint{"2026-1-5", "1/5", 1200}));
  // Just past midnight nothing reminds; the same empty day at 20:00 does.
  clock.set(localMs("2026-01-06T20:00:00"));
  QVERIFY(!eveningReminder(h, clock.nowLocal(), 50, 3000));
  // The reminder takes today's count from its argument, not from the history's 50 for 1-6; passing
  // 0 at 20:00 brings back the warn text naming yesterday's 1200.
  QCOMPARE(eveningReminder(h, clock.nowLocal(), 0, 3000)->text,
           QStringLiteral("今天还没破零 · 昨天写了 1200"));
}

PENVALE_TEST_MAIN(TstStats)
#include "tst_stats.moc"
