// Settings: the stored record merged over the defaults, the one-time switch from the old
// type defaults, and the appearance values the interface applies.
#include <QJsonDocument>
#include <QtTest>

#include "logic/workspace/settings.h"
#include "store/kvstore.h"
#include "testenv.h"

using namespace penvale;

class TestAppSettings : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void migrationRunsOnce_data();
  void migrationRunsOnce();
  void storedValuesMergeOverDefaults();
  void appearance_data();
  void appearance();
};

// Each row gives the stored record (a null string means none), whether the one-time flag is
// already set, and the font, width and line spacing expected after loading. Only the exact old
// default record is switched, and only while the flag is unset; a record with even one changed
// value (size 18) is left alone.
void TestAppSettings::migrationRunsOnce_data() {
  QTest::addColumn<QString>("stored");
  QTest::addColumn<bool>("flagSet");
  QTest::addColumn<QString>("font");
  QTest::addColumn<int>("width");
  QTest::addColumn<double>("line");
  // The complete old default record; the first two rows differ only in the flag.
  const QString oldDefaults = QStringLiteral(R"({"font":"宋体","size":17,"line":1.95,"width":720})");
  QTest::newRow("old defaults switch") << oldDefaults << false << "微软雅黑" << 820 << 1.98;
  QTest::newRow("old defaults after the switch are the author's choice")
      << oldDefaults << true << "宋体" << 720 << 1.95;
  QTest::newRow("one value changed by the author stays")
      << QStringLiteral(R"({"font":"宋体","size":18,"line":1.95,"width":720})") << false << "宋体" << 720
      << 1.95;
  QTest::newRow("nothing stored gives the defaults") << QString() << false << "微软雅黑" << 820 << 1.98;
}

void TestAppSettings::migrationRunsOnce() {
  QFETCH(QString, stored);
  QFETCH(bool, flagSet);
  QFETCH(QString, font);
  QFETCH(int, width);
  QFETCH(double, line);
  auto kv = KvStore::open(QStringLiteral(":memory:"));
  // Tests isNull and not isEmpty, so the last row leaves the store without a settings record.
  if (!stored.isNull()) kv->set(kSettingsKey, stored);
  if (flagSet) kv->set(kTypoMigrationKey, QStringLiteral("1"));
  const AppSettings s = loadSettings(*kv);
  QCOMPARE(s.font, font);
  QCOMPARE(s.width, width);
  QCOMPARE(s.line, line);
  // The flag is set after any load, in every row, including when nothing was stored.
  QCOMPARE(kv->value(kTypoMigrationKey), QStringLiteral("1"));
  // What was read is what the next start reads: the switch is not run again.
  QCOMPARE(loadSettings(*kv), s);
  // An author who picks the old font again after the switch keeps it.
  AppSettings again = s;
  again.font = QStringLiteral("宋体");
  again.line = 1.95;
  again.width = 720;
  // With the flag set, storing the old values again must not trigger the switch on the next load.
  storeSettings(*kv, again);
  QCOMPARE(loadSettings(*kv), again);
}

// Unreadable members keep their defaults one by one: a string for dailyGoal keeps 3000, null for
// smartQuotes keeps them on, and the non-string entry in scriptSymbols is dropped. A record that
// is not valid JSON yields all the defaults.
void TestAppSettings::storedValuesMergeOverDefaults() {
  auto kv = KvStore::open(QStringLiteral(":memory:"));
  kv->set(kSettingsKey,
          QStringLiteral(
              R"({"size":20,"bg":"paper","smartQuotes":null,"dailyGoal":"lots","scriptSymbols":["※",1]})"));
  kv->set(kTypoMigrationKey, QStringLiteral("1"));
  const AppSettings s = loadSettings(*kv);
  QCOMPARE(s.size, 20.0);
  QCOMPARE(s.bg, QStringLiteral("paper"));
  QCOMPARE(s.font, QStringLiteral("微软雅黑"));
  QCOMPARE(s.dailyGoal, 3000);  // wrong type keeps the default
  QVERIFY(s.smartQuotes);       // only an explicit false switches them off
  QCOMPARE(s.scriptSymbols, QStringList{QStringLiteral("※")});
  // Serialising and parsing again must give an equal value, so toJson carries every member
  // fromJson reads.
  QCOMPARE(AppSettings::fromJson(s.toJson()), s);
  kv->set(kSettingsKey, QStringLiteral("{broken"));
  QCOMPARE(loadSettings(*kv), AppSettings{});
  // Widths are clamped to 480..1100 and rounded: 300 gives 480, 900.6 gives 901, 5000 gives 1100.
  QCOMPARE(clampPageWidth(300), 480);
  QCOMPARE(clampPageWidth(900.6), 901);
  QCOMPARE(clampPageWidth(5000), 1100);
}

// Columns: settings JSON and the expected font stack, background colour, mask, interface scale and
// paragraph gap. An unknown font gets the shorter fallback stack, paraGap false gives "0", a scale
// of 0 falls back to 1.0, and the image theme uses the default background colour plus its bgMask.
void TestAppSettings::appearance_data() {
  QTest::addColumn<QString>("json");
  QTest::addColumn<QString>("fontStack");
  QTest::addColumn<QString>("bgColor");
  QTest::addColumn<double>("mask");
  QTest::addColumn<double>("uiScale");
  QTest::addColumn<QString>("gap");
  QTest::newRow("defaults") << "{}"
                            << R"("Microsoft YaHei", "PingFang SC", sans-serif)"
                            << "#171614" << 0.0 << 1.0 << "0.85em";
  QTest::newRow("unknown font, no gap, bad scale") << R"({"font":"草书","paraGap":false,"uiScale":0})"
                                                   << R"("Microsoft YaHei", sans-serif)"
                                                   << "#171614" << 0.0 << 1.0 << "0";
  QTest::newRow("sepia theme, scaled") << R"({"font":"楷体","bg":"sepia","uiScale":1.25})"
                                       << R"("KaiTi", "Kaiti SC", serif)"
                                       << "#caddd7" << 0.0 << 1.25 << "0.85em";
  QTest::newRow("image theme takes dark colours and the mask")
      << R"({"bg":"image","bgImage":"data:image/png;base64,AA","bgMask":0.4})"
      << R"("Microsoft YaHei", "PingFang SC", sans-serif)"
      << "#171614" << 0.4 << 1.0 << "0.85em";
}

void TestAppSettings::appearance() {
  QFETCH(QString, json);
  QFETCH(QString, fontStack);
  QFETCH(QString, bgColor);
  QFETCH(double, mask);
  QFETCH(double, uiScale);
  QFETCH(QString, gap);
  // Parses the JSON text and maps it through fromJson, so "{}" tests the defaults and each row
  // tests only the members it sets.
  const Appearance a = appearanceOf(AppSettings::fromJson(QJsonDocument::fromJson(json.toUtf8()).object()));
  QCOMPARE(a.fontStack, fontStack);
  QCOMPARE(a.colors.bg, bgColor);
  QCOMPARE(a.mask, mask);
  QCOMPARE(a.uiScale, uiScale);
  QCOMPARE(a.paragraphGap, gap);
}

PENVALE_TEST_MAIN(TestAppSettings)
#include "tst_app_settings.moc"
