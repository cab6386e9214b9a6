// Story years: labels read into Western years (元年 included), mentions counted per label,
// drifts from a bound year, and the first year a text names.
#include <QTest>

#include "logic/continuity/story_years.h"

using namespace penvale::continuity;

using OptYear = std::optional<int>;
// Lets std::optional<int> serve as a QTest data column, where an empty value means no year is
// expected.
Q_DECLARE_METATYPE(OptYear)

class TestDirectorYears : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // The expected years fix each reign's first year: 万历 alone gives 1573, so 万历十五年 is 1573 + 14 =
  // 1587; 崇祯元年 counts as year one, 1628; 嘉靖一百年 gives 1621, so 一百 reads as 100 on a 1522 base.
  // Zero, mixed digits and numerals, an unknown character, five numeral characters, a missing 年
  // and an unknown reign all give no year.
  void storyYearOfLabels_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<OptYear>("year");
    QTest::newRow("万历十五年") << QStringLiteral("万历十五年") << OptYear(1587);
    QTest::newRow("崇祯元年") << QStringLiteral("崇祯元年") << OptYear(1628);
    QTest::newRow("康熙六十一年") << QStringLiteral("康熙六十一年") << OptYear(1722);
    QTest::newRow("零年 none") << QStringLiteral("崇祯零年") << OptYear();
    QTest::newRow("bare reign") << QStringLiteral("万历") << OptYear(1573);
    QTest::newRow("digits") << QStringLiteral("乾隆12年") << OptYear(1747);
    QTest::newRow("一百 with 百") << QStringLiteral("嘉靖一百年") << OptYear(1621);
    // 二十〇 reads as twenty: 天启七年 is 1627 below, so 天启 begins in 1621 and 1621 + 19 = 1640.
    QTest::newRow("二十 with 〇 pending") << QStringLiteral("天启二十〇年") << OptYear(1640);
    QTest::newRow("digits mixed with numerals") << QStringLiteral("崇祯3十年") << OptYear();
    QTest::newRow("other character") << QStringLiteral("崇祯几年") << OptYear();
    QTest::newRow("five characters") << QStringLiteral("洪武一二三四五年") << OptYear();
    QTest::newRow("no 年") << QStringLiteral("崇祯三") << OptYear();
    QTest::newRow("not a reign") << QStringLiteral("贞观三年") << OptYear();
    QTest::newRow("blank") << QString() << OptYear();
  }
  void storyYearOfLabels() {
    QFETCH(QString, label);
    QFETCH(OptYear, year);
    QCOMPARE(storyYearOf(label), year);
  }

  // Mentions are ordered by count, highest first; among equal counts the expected order here puts
  // the earlier year first and the unreadable 崇祯零年 last. Unreadable labels are still counted, just
  // with no year.
  void mentionsAreCountedAndSorted() {
    const QString text = QStringLiteral(
        "崇祯零年是个笑话。万历十五年冬，他离京；崇祯元年春回来，天启七年的旧账还在。"
        "到了崇祯元年秋，又提起天启七年。");
    const QList<YearMention> expected{{QStringLiteral("天启七年"), 1627, 2},
                                      {QStringLiteral("崇祯元年"), 1628, 2},
                                      {QStringLiteral("万历十五年"), 1587, 1},
                                      {QStringLiteral("崇祯零年"), std::nullopt, 1}};
    QCOMPARE(yearMentions(text), expected);
    // Relative year words such as 去年 and 三年 are not counted as mentions.
    QVERIFY(yearMentions(QStringLiteral("去年今年明年，三年五载")).isEmpty());
  }

  // With bound 1630 the readable years differ by 2, 2 and 43 and only 43 is kept, so differences
  // of two years or less are not drifts. With bound 1640 the differences 53, 12 and 8 come out
  // largest first. A bound of 0 gives no drifts, and 崇祯零年 never appears since it has no year.
  void driftsFromTheBoundYear_data() {
    QTest::addColumn<int>("bound");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QList<int>>("diffs");
    // 崇祯元年 1628, 崇祯五年 1632, 万历十五年 1587, 崇祯零年 unreadable.
    QTest::newRow("within two years kept out")
        << 1630 << QStringList{QStringLiteral("万历十五年")} << QList<int>{43};
    QTest::newRow("largest difference first")
        << 1640
        << QStringList{QStringLiteral("万历十五年"), QStringLiteral("崇祯元年"), QStringLiteral("崇祯五年")}
        << QList<int>{53, 12, 8};
    QTest::newRow("no bound year") << 0 << QStringList{} << QList<int>{};
  }
  void driftsFromTheBoundYear() {
    QFETCH(int, bound);
    QFETCH(QStringList, labels);
    QFETCH(QList<int>, diffs);
    const QList<YearDrift> drifts =
        yearDrifts(QStringLiteral("崇祯元年、崇祯五年、万历十五年，还有崇祯零年。"), bound);
    QStringList gotLabels;
    QList<int> gotDiffs;
    for (const YearDrift& d : drifts) {
      gotLabels << d.label;
      gotDiffs << d.diff;
      QCOMPARE(d.bound, bound);
      // Each drift's diff is the absolute distance between its year and the bound it carries.
      QCOMPARE(std::abs(d.year - bound), d.diff);
    }
    QCOMPARE(gotLabels, labels);
    QCOMPARE(gotDiffs, diffs);
  }

  // Reign years are looked for before Western ones: the 1642 row names 1644 first yet yields the
  // reign year. A Western year needs at most four digits within the accepted range, 3000 and 999
  // both fall outside it, and blanks may sit before 年.
  void firstYearOfAText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<OptYear>("year");
    QTest::newRow("元年 is found") << QStringLiteral("那是崇祯元年的冬天。") << OptYear(1628);
    QTest::newRow("first mention wins")
        << QStringLiteral("康熙六十一年，距万历十五年已远。") << OptYear(1722);
    QTest::newRow("reign year before a western one")
        << QStringLiteral("1644年之前，即崇祯十五年。") << OptYear(1642);
    QTest::newRow("unreadable reign year skipped")
        << QStringLiteral("崇祯零年？不，是1644 年。") << OptYear(1644);
    QTest::newRow("western year with blanks") << QStringLiteral("公元 1911  年") << OptYear(1911);
    QTest::newRow("western year out of range") << QStringLiteral("3000年后，999年前") << OptYear();
    QTest::newRow("five digits are not a year") << QStringLiteral("12000年") << OptYear();
    QTest::newRow("nothing") << QStringLiteral("三年后") << OptYear();
  }
  void firstYearOfAText() {
    QFETCH(QString, text);
    QFETCH(OptYear, year);
    QCOMPARE(firstStoryYear(text), year);
  }
};

QTEST_GUILESS_MAIN(TestDirectorYears)
#include "tst_director_years.moc"
