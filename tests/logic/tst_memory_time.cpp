// Story-time reading as a table: eras, 元年, named months and days, undated texts.
#include <QTest>

#include "logic/continuity/story_time.h"

using namespace penvale::continuity;

// Table tests for reading story dates from free text. Each dated row is compared as a whole
// StoryDate of era, year, month and day, where 0 means the text gave no day. The rows also cover
// texts that must read as undated, a check of the small Chinese numeral reader, and ordering with
// compareStoryDates.
class TstMemoryTime : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void reads_data();
  void reads();
  void numerals();
  void orders();
};

void TstMemoryTime::reads_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("dated");
  QTest::addColumn<QString>("era");
  QTest::addColumn<int>("year");
  QTest::addColumn<int>("month");
  QTest::addColumn<int>("day");
  const auto row = [](const char* name, const char16_t* text, bool dated, const char16_t* era = u"",
                      int y = 0, int m = 0, int d = 0) {
    QTest::newRow(name) << QString::fromUtf16(text) << dated << QString::fromUtf16(era) << y << m << d;
  };
  row("era month day", u"天启七年三月初五", true, u"天启", 7, 3, 5);
  row("腊月", u"天启六年腊月", true, u"天启", 6, 12, 0);
  row("腊月初八", u"天启六年腊月初八夜", true, u"天启", 6, 12, 8);
  row("五年 is a year", u"天启五年正月", true, u"天启", 5, 1, 0);
  row("十五年", u"崇祯十五年冬月廿三", true, u"崇祯", 15, 11, 23);
  row("元年", u"崇祯元年十二月十五日", true, u"崇祯", 1, 12, 15);
  row("digits", u"永乐3年8月12日", true, u"永乐", 3, 8, 12);
  // A text without an era yields an empty era, and 卅 reads as 30.
  row("no era", u"三十年秋，九月卅", true, u"", 30, 9, 30);
  row("十一月", u"万历十年十一月初十", true, u"万历", 10, 11, 10);
  // Marked memories, relative times ending in 前, dreams and "days before" texts give no date, even
  // though they hold a full era date.
  row("回忆", u"回忆：天启二年三月", false);
  row("五年前", u"天启五年前三月", false);
  row("梦", u"梦里天启七年三月", false);
  row("数日前", u"数日前，天启七年三月", false);
  // A year and a month are both needed; a missing day only gives day 0.
  row("no month", u"天启七年", false);
  row("no year", u"三月初五", false);
  row("empty", u"", false);
}

void TstMemoryTime::reads() {
  QFETCH(QString, text);
  QFETCH(bool, dated);
  const auto date = readStoryTime(text);
  QCOMPARE(date.has_value(), dated);
  // Undated rows stop here, because their remaining columns are only defaults.
  if (!dated) return;
  QFETCH(QString, era);
  QFETCH(int, year);
  QFETCH(int, month);
  QFETCH(int, day);
  QCOMPARE(*date, (StoryDate{era, year, month, day}));
}

void TstMemoryTime::numerals() {
  const std::pair<const char16_t*, int> cases[] = {
      {u"一", 1},    {u"十", 10}, {u"十五", 15}, {u"二十", 20}, {u"三十七", 37}, {u"廿", 20},
      {u"廿三", 23}, {u"卅", 30}, {u"卅一", 31}, {u"二三", -1}, {u"十十", -1},   {u"", -1}};
  for (const auto& [text, want] : cases) {
    const auto got = smallChineseNumeral(QString::fromUtf16(text));
    QCOMPARE(got.value_or(-1), want);
  }
}

void TstMemoryTime::orders() {
  // Dereferences the result without checking, so only dated texts may be passed.
  const auto d = [](const char16_t* t) { return *readStoryTime(QString::fromUtf16(t)); };
  QVERIFY(compareStoryDates(d(u"天启六年腊月"), d(u"天启七年三月初五")) < 0);
  // The same month without a day (day 0) sorts before a dated day.
  QVERIFY(compareStoryDates(d(u"天启七年三月初五"), d(u"天启七年三月")) > 0);
  QCOMPARE(compareStoryDates(d(u"天启七年三月"), d(u"天启七年三月")), 0);
  // The month decides before the day, so 四月 is later than 三月廿.
  QVERIFY(compareStoryDates(d(u"天启七年四月"), d(u"天启七年三月廿")) > 0);
}

QTEST_GUILESS_MAIN(TstMemoryTime)
#include "tst_memory_time.moc"
