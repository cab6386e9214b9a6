/*
 * Data-driven tests for the title helpers. normalizeTitle trims and collapses white space
 * (including U+3000 and a BOM), composes to NFC and removes control and bidirectional format
 * characters. titleKey equates titles that differ only in character width, letter case, bracket
 * form or amount of white space, and titleBase removes a trailing bracketed number.
 * suggestFreeTitle combines them: a title whose key is free comes back normalised, otherwise it is
 * renumbered from its base with full-width brackets and flagged as a conflict. PENVALE_TEST_MAIN
 * supplies the entry point.
 */
#include <QTest>

#include "core/titles.h"
#include "testenv.h"

using namespace penvale;

class TstTitles : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void normalize_data();
  void normalize();
  void clash_data();
  void clash();
  void base_data();
  void base();
  void suggest_data();
  void suggest();
};

void TstTitles::normalize_data() {
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("normalized");

  // Outer blanks go entirely; the inner run of space, tab and U+3000 becomes one ASCII space.
  QTest::newRow("outer and inner runs, U+3000 and BOM included")
      << QStringLiteral("\uFEFF\u3000 长夜 \t\u3000 将尽\n ") << QStringLiteral("长夜 将尽");
  QTest::newRow("NFC composes") << QStringLiteral("Cafe\u0301") << QStringLiteral("Café");
  QTest::newRow("only blanks") << QStringLiteral(" \u3000 ") << QString();
  QTest::newRow("null") << QString() << QString();
  // Invisible controls would reverse or hide the title on the shelf and in file names.
  QTest::newRow("C0 controls and DEL") << QStringLiteral("长\u0001夜\u001B\u007F") << QStringLiteral("长夜");
  QTest::newRow("C1 controls") << QStringLiteral("\u0080长夜\u009F") << QStringLiteral("长夜");
  QTest::newRow("right-to-left override") << QStringLiteral("\u202E夜长") << QStringLiteral("夜长");
  QTest::newRow("bidi marks, embeddings and isolates")
      << QStringLiteral("\u200E长\u200F\u202A\u202B\u202C\u202D夜\u2066\u2067\u2068\u2069\u061C")
      << QStringLiteral("长夜");
  // Controls are removed before white space collapses, so the spaces on either side merge into
  // one.
  QTest::newRow("a control between spaces leaves one space")
      << QStringLiteral("长 \u202E 夜") << QStringLiteral("长 夜");
  // Removing the controls leaves nothing, which compares equal to a null string.
  QTest::newRow("only controls") << QStringLiteral("\u202E\u0001") << QString();
}

void TstTitles::normalize() {
  QFETCH(QString, title);
  QFETCH(QString, normalized);
  QCOMPARE(titles::normalizeTitle(title), normalized);
}

void TstTitles::clash_data() {
  QTest::addColumn<QString>("a");
  QTest::addColumn<QString>("b");
  QTest::addColumn<bool>("clash");

  QTest::newRow("same title") << QStringLiteral("长夜") << QStringLiteral("长夜") << true;
  QTest::newRow("ASCII and full-width brackets")
      << QStringLiteral("长夜(2)") << QStringLiteral("长夜（2）") << true;
  QTest::newRow("full-width letters and case") << QStringLiteral("ＡＢＣ") << QStringLiteral("abc") << true;
  QTest::newRow("white space differences")
      << QStringLiteral(" 长夜\u3000\u3000将尽") << QStringLiteral("长夜 将尽") << true;
  QTest::newRow("different numbers") << QStringLiteral("长夜（2）") << QStringLiteral("长夜（3）") << false;
  // Only the amount of white space is ignored; a space where the other title has none still keeps
  // the keys apart.
  QTest::newRow("inner space matters") << QStringLiteral("长 夜") << QStringLiteral("长夜") << false;
}

void TstTitles::clash() {
  QFETCH(QString, a);
  QFETCH(QString, b);
  QFETCH(bool, clash);
  // Two titles clash exactly when their keys are equal.
  QCOMPARE(titles::titleKey(a) == titles::titleKey(b), clash);
}

void TstTitles::base_data() {
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("base");

  QTest::newRow("full-width brackets") << QStringLiteral("长夜（3）") << QStringLiteral("长夜");
  QTest::newRow("mixed brackets") << QStringLiteral("长夜(3）") << QStringLiteral("长夜");
  // The space before the brackets goes with the number.
  QTest::newRow("ASCII brackets, space before") << QStringLiteral("长夜 (12)") << QStringLiteral("长夜");
  QTest::newRow("not a number") << QStringLiteral("长夜（上）") << QStringLiteral("长夜（上）");
  QTest::newRow("not trailing") << QStringLiteral("（3）长夜") << QStringLiteral("（3）长夜");
  // Empty brackets hold no number, and a title that is only a number is kept whole, so the base is
  // never empty in these cases.
  QTest::newRow("empty brackets") << QStringLiteral("长夜()") << QStringLiteral("长夜()");
  QTest::newRow("number only keeps the title") << QStringLiteral("(3)") << QStringLiteral("(3)");
}

void TstTitles::base() {
  QFETCH(QString, title);
  QFETCH(QString, base);
  QCOMPARE(titles::titleBase(title), base);
}

void TstTitles::suggest_data() {
  QTest::addColumn<QString>("title");
  QTest::addColumn<QStringList>("existing");
  QTest::addColumn<QString>("suggestion");
  QTest::addColumn<bool>("conflict");

  QTest::newRow("free title comes back normalised")
      << QStringLiteral(" 长夜 ") << QStringList{QStringLiteral("白昼")} << QStringLiteral("长夜") << false;
  // The first free number is 2, written in full-width brackets.
  QTest::newRow("taken") << QStringLiteral("长夜") << QStringList{QStringLiteral("长夜")}
                         << QStringLiteral("长夜（2）") << true;
  // The ASCII-bracketed "(2)" has the same key as "（2）", so the next free number is 3.
  QTest::newRow("taken, (2) taken with ASCII brackets")
      << QStringLiteral("长夜") << QStringList{QStringLiteral("长夜"), QStringLiteral("长夜(2)")}
      << QStringLiteral("长夜（3）") << true;
  // Renumbering starts from the base, giving "长夜（3）" rather than a second bracket appended to
  // "长夜（2）".
  QTest::newRow("numbered title renumbers from its base")
      << QStringLiteral("长夜（2）") << QStringList{QStringLiteral("长夜"), QStringLiteral("长夜（2）")}
      << QStringLiteral("长夜（3）") << true;
  // The suggestion keeps the caller's spelling and appends the number, though the clash was found
  // through the key only.
  QTest::newRow("clash by key only") << QStringLiteral("ABC") << QStringList{QStringLiteral("ａｂｃ")}
                                     << QStringLiteral("ABC（2）") << true;
}

void TstTitles::suggest() {
  QFETCH(QString, title);
  QFETCH(QStringList, existing);
  QFETCH(QString, suggestion);
  QFETCH(bool, conflict);
  const titles::FreeTitle free = titles::suggestFreeTitle(title, existing);
  QCOMPARE(free.title, suggestion);
  QCOMPARE(free.conflict, conflict);
}

PENVALE_TEST_MAIN(TstTitles)
#include "tst_titles.moc"
