// The type controls' rules: steps, ranges and rounding, presets and chips chosen near their
// value, themes that keep a background picture, and the picture's encoding.
#include <QtTest>
#include <cmath>
#include <limits>

#include "logic/workspace/type_rules.h"

using namespace penvale;
using namespace penvale::typerules;

// Range has to be registered as a metatype before it can serve as a QTest data column and be read
// with QFETCH.
Q_DECLARE_METATYPE(penvale::typerules::Range)

class TestTypeRules : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void steps_data();
  void steps();
  void nearestChoice_data();
  void nearestChoice();
  void themeKeepsPicture();
  void scriptSymbols();
  void backgroundPicture();
};

// Each row gives a range, a start value, a direction of +1 or -1 and the result. The rows imply
// that line height moves by 0.05 between 1.4 and 2.8, width by 20 between 480 and 1100, size by 1
// up to 28, and mask by 0.05 up to 0.9.
void TestTypeRules::steps_data() {
  QTest::addColumn<Range>("range");
  QTest::addColumn<double>("from");
  QTest::addColumn<int>("direction");
  QTest::addColumn<double>("expected");
  // A quiet NaN stands for a missing or broken stored value.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  QTest::newRow("line 1.98 + → 2.03, rounded to 2 decimals") << kLine << 1.98 << 1 << 2.03;
  QTest::newRow("line 1.4 − stays at the minimum") << kLine << 1.4 << -1 << 1.4;
  QTest::newRow("line 2.79 + clamps to 2.8") << kLine << 2.79 << 1 << 2.8;
  // A NaN is replaced by the minimum before stepping: 1.4 + 0.05 = 1.45.
  QTest::newRow("line not a number starts from the minimum") << kLine << nan << 1 << 1.45;
  QTest::newRow("width 820 + → 840") << kWidth << 820.0 << 1 << 840.0;
  QTest::newRow("width 1100 + stays 1100") << kWidth << 1100.0 << 1 << 1100.0;
  // 490 - 20 = 470 falls below the minimum and is clamped to 480.
  QTest::newRow("width 490 − clamps to 480") << kWidth << 490.0 << -1 << 480.0;
  QTest::newRow("size 17 + → 18") << kSize << 17.0 << 1 << 18.0;
  QTest::newRow("size 28 + stays 28") << kSize << 28.0 << 1 << 28.0;
  QTest::newRow("size 14.4 − rounds to a whole 14") << kSize << 14.4 << -1 << 14.0;
  QTest::newRow("mask 0.9 + stays 0.9") << kMask << 0.9 << 1 << 0.9;
  QTest::newRow("mask 0.55 − → 0.5") << kMask << 0.55 << -1 << 0.5;
}

void TestTypeRules::steps() {
  QFETCH(Range, range);
  QFETCH(double, from);
  QFETCH(int, direction);
  QFETCH(double, expected);
  const double got = step(range, from, direction);
  // Compared exactly: the value is stored and shown as it is.
  QCOMPARE(got, expected);
  // A stepped value is already inside its range and rounded, so running clampRound on it again
  // changes nothing.
  QCOMPARE(clampRound(range, got), got);
}

// The scale column picks which chooser is called; chosen is the index of the matching preset or
// chip, or -1 when no choice is close enough.
void TestTypeRules::nearestChoice_data() {
  QTest::addColumn<bool>("scale");
  QTest::addColumn<double>("value");
  QTest::addColumn<int>("chosen");
  QTest::newRow("width 820 is 标准") << false << 820.0 << 1;
  // A preset still counts as chosen 20 px away from its value, but not 21 px away.
  QTest::newRow("width 840 is still 标准 (20 px)") << false << 840.0 << 1;
  QTest::newRow("width 841 is no preset") << false << 841.0 << -1;
  QTest::newRow("width 620 is 窄") << false << 620.0 << 0;
  QTest::newRow("width 1100 is no preset (满 is 1060)") << false << 1100.0 << -1;
  QTest::newRow("scale 1 is 标准") << true << 1.0 << 0;
  // A scale chip tolerates 0.01, so 1.11 still chooses 大 and 1.12 chooses nothing.
  QTest::newRow("scale 1.11 is 大 (0.01)") << true << 1.11 << 1;
  QTest::newRow("scale 1.12 is no chip") << true << 1.12 << -1;
  QTest::newRow("scale 1.25 is 特大") << true << 1.25 << 2;
}

void TestTypeRules::nearestChoice() {
  QFETCH(bool, scale);
  QFETCH(double, value);
  QFETCH(int, chosen);
  // The width chooser takes an int, so the double from the table is converted first.
  QCOMPARE(scale ? chosenScaleChip(value) : chosenWidthPreset(int(value)), chosen);
}

// Changing the theme while a picture is the background keeps the picture and its mask.
void TestTypeRules::themeKeepsPicture() {
  AppSettings s;
  s.bg = QStringLiteral("image");
  s.bgImage = QStringLiteral("data:image/jpeg;base64,AAAA");
  s.bgMask = 0.3;
  // When the background is set to "image", the dark chip is the one shown as chosen.
  QVERIFY(themeChipChosen(QStringLiteral("dark"), s.bg));
  const AppSettings paper = withTheme(s, QStringLiteral("paper"));
  QCOMPARE(paper.bg, QStringLiteral("paper"));
  QCOMPARE(paper.bgImage, s.bgImage);
  QCOMPARE(paper.bgMask, 0.3);
  // The picture still shows under its mask with the paper colours.
  const Appearance a = appearanceOf(paper);
  QCOMPARE(a.mask, 0.3);
  // With a picture and the paper theme, the appearance takes the paper colours and keeps the
  // picture's mask.
  QCOMPARE(a.colors, themeColors(QStringLiteral("paper")));
  QVERIFY(!themeChipChosen(QStringLiteral("dark"), paper.bg));
  QVERIFY(themeChipChosen(QStringLiteral("paper"), paper.bg));
  // A fraction is shown as a whole percent.
  QCOMPARE(percentText(0.55), QStringLiteral("55%"));
  QCOMPARE(percentText(0.9), QStringLiteral("90%"));
}

// Each line is trimmed of ASCII and full-width spaces, blank lines are dropped, and \r\n counts as
// a line break.
void TestTypeRules::scriptSymbols() {
  QCOMPARE(scriptSymbolsFrom(QStringLiteral(" 字幕卡 \n\n　\n闪回\r\n画外音")),
           (QStringList{QStringLiteral("字幕卡"), QStringLiteral("闪回"), QStringLiteral("画外音")}));
  QVERIFY(scriptSymbolsFrom(QString()).isEmpty());
}

// A picture wider than kBackgroundMaxWidth is scaled down to that width and keeps its proportions:
// 225 = 300 × kBackgroundMaxWidth / 2400.
void TestTypeRules::backgroundPicture() {
  QImage wide(2400, 300, QImage::Format_ARGB32);
  wide.fill(QColor(200, 40, 40, 128));
  const QString url = backgroundDataUrl(wide);
  QVERIFY(url.startsWith(QStringLiteral("data:image/jpeg;base64,")));
  const QImage back = imageFromDataUrl(url);
  QCOMPARE(back.width(), kBackgroundMaxWidth);
  QCOMPARE(back.height(), 225);
  // A picture narrower than the limit survives the JPEG round trip at its own size.
  QImage narrow(600, 400, QImage::Format_RGB32);
  narrow.fill(Qt::white);
  QCOMPARE(imageFromDataUrl(backgroundDataUrl(narrow)).size(), narrow.size());
  // A null image gives an empty URL, and anything that is not a data URL decodes to a null image.
  QVERIFY(backgroundDataUrl(QImage()).isEmpty());
  QVERIFY(imageFromDataUrl(QStringLiteral("https://example.com/a.jpg")).isNull());
}

// No GUI application object is needed; QImage encoding and decoding work under the core
// application.
QTEST_GUILESS_MAIN(TestTypeRules)
#include "tst_type_rules.moc"
