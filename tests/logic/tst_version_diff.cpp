// The paragraph comparison of a saved version with the text now, and the panel's texts.
#include <QtTest>

#include "logic/safety/version_diff.h"
#include "logic/safety/version_texts.h"
#include "testenv.h"

using namespace penvale;
using namespace penvale::safety;

namespace {

// Each item is written as =, - or + followed by its text, and the items are joined with spaces, so
// a whole comparison fits in one expected string.
QString render(const QList<DiffItem>& items) {
  QStringList out;
  for (const DiffItem& d : items)
    out << (d.kind == DiffKind::Same ? u"="_qs : d.kind == DiffKind::Removed ? u"-"_qs : u"+"_qs) + d.text;
  return out.join(u' ');
}

// Each QChar becomes its own paragraph, so "abc" stands for three paragraphs a, b and c.
QStringList letters(const QString& s) {
  QStringList out;
  for (QChar c : s) out << QString(c);
  return out;
}

}  // namespace

class TstVersionDiff : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void paragraphs_data();
  void paragraphs();
  void compare_data();
  void compare();
  void largeTextsAreNotMatched_data();
  void largeTextsAreNotMatched();
  void columns();
  void syncedScroll_data();
  void syncedScroll();
  void countDelta_data();
  void countDelta();
  void unitTexts();
  void copyText_data();
  void copyText();
};

// Rows pair chapter HTML with the trimmed paragraph texts expected from it. A block nested inside
// another block yields one paragraph, not two.
void TstVersionDiff::paragraphs_data() {
  QTest::addColumn<QString>("html");
  QTest::addColumn<QStringList>("expected");
  QTest::newRow("chapter html, indent trimmed")
      << u"<p>　　甲</p><p>乙 </p>"_qs << QStringList{u"甲"_qs, u"乙"_qs};
  QTest::newRow("p inside div counts once")
      << u"<div><p>a</p><p>b</p></div>"_qs << QStringList{u"a"_qs, u"b"_qs};
  QTest::newRow("div inside div counts once")
      << u"<div><div>x</div></div><p>y</p>"_qs << QStringList{u"x"_qs, u"y"_qs};
  QTest::newRow("heading inside a quote counts once")
      << u"<blockquote><h2>题</h2></blockquote>"_qs << QStringList{u"题"_qs};
  QTest::newRow("div inside a list item counts once")
      << u"<ul><li><div>一</div></li><li>二</li></ul>"_qs << QStringList{u"一"_qs, u"二"_qs};
  QTest::newRow("loose text around inner blocks is kept")
      << u"<div>前言<p>正文</p>后记</div>"_qs << QStringList{u"前言"_qs, u"正文"_qs, u"后记"_qs};
  // A paragraph counts as blank when it holds only ASCII spaces, &nbsp;, the full-width space or
  // U+FEFF.
  QTest::newRow("blank paragraphs dropped")
      << u"<p> </p><p>&nbsp;</p><p>　</p><p>\uFEFF</p><p>x</p>"_qs << QStringList{u"x"_qs};
  // Entities are decoded only once (&amp;amp; becomes &amp;); hex and decimal references both
  // work, including one above U+FFFF.
  QTest::newRow("entities and inline marks")
      << u"<h1>第一章</h1><p><strong>a</strong> &lt;b&gt; &amp;amp; &#x4e2d;&#25991;&#128512;</p>"_qs
      << QStringList{u"第一章"_qs, u"a <b> &amp; 中文\U0001F600"_qs};
  QTest::newRow("line break inside a paragraph") << u"<p>一<br>二</p>"_qs << QStringList{u"一\n二"_qs};
  QTest::newRow("unclosed paragraphs") << u"<p>a<p>b"_qs << QStringList{u"a"_qs, u"b"_qs};
  // A '>' inside a quoted attribute does not end the tag, and nothing inside a comment counts as
  // text.
  QTest::newRow("quoted '>' and comments")
      << u"<p title=\"a>b\">x<!-- <p>no</p> --></p>"_qs << QStringList{u"x"_qs};
  QTest::newRow("script text is not a paragraph")
      << u"<p>a</p><div><script>var s='<p>z</p>';</script></div>"_qs << QStringList{u"a"_qs};
  // Text with no block tags falls back to its lines, each trimmed, with empty lines dropped.
  QTest::newRow("no blocks: lines") << u"第一行\n\n  第二行  \n"_qs
                                    << QStringList{u"第一行"_qs, u"第二行"_qs};
  // When every block is empty, the loose text outside the blocks is used instead, and <br> splits
  // it into lines.
  QTest::newRow("only empty blocks: the lines of the text outside")
      << u"<p></p>外面<br>还有"_qs << QStringList{u"外面"_qs, u"还有"_qs};
  QTest::newRow("empty") << QString() << QStringList{};
}

void TstVersionDiff::paragraphs() {
  QFETCH(QString, html);
  QFETCH(QStringList, expected);
  QCOMPARE(safety::paragraphs(html), expected);
}

// Each letter is one paragraph, and the expected value is in render()'s notation.
void TstVersionDiff::compare_data() {
  QTest::addColumn<QString>("before");
  QTest::addColumn<QString>("after");
  QTest::addColumn<QString>("expected");
  QTest::newRow("same") << u"abc"_qs << u"abc"_qs << u"=a =b =c"_qs;
  QTest::newRow("one paragraph rewritten") << u"abc"_qs << u"axc"_qs << u"=a -b +x =c"_qs;
  QTest::newRow("added at the start, removed at the end") << u"abc"_qs << u"xab"_qs << u"+x =a =b -c"_qs;
  // "ab" against "ba" can keep only one letter; on a tie the removal comes before the addition, so
  // a is removed, b is kept and a is added back.
  QTest::newRow("swap: removal first on a tie") << u"ab"_qs << u"ba"_qs << u"-a =b +a"_qs;
  QTest::newRow("version empty") << QString() << u"ab"_qs << u"+a +b"_qs;
  QTest::newRow("now empty") << u"ab"_qs << QString() << u"-a -b"_qs;
  // Of two equal paragraphs, the first is the one matched and the second is removed.
  QTest::newRow("repeated paragraphs") << u"aab"_qs << u"ab"_qs << u"=a -a =b"_qs;
}

void TstVersionDiff::compare() {
  QFETCH(QString, before);
  QFETCH(QString, after);
  QFETCH(QString, expected);
  QCOMPARE(render(compareParagraphs(letters(before), letters(after))), expected);
}

// Rows give the version's paragraph count n and the current count m; the cutoff lies between 400 ×
// 1000 and 700 × 700.
void TstVersionDiff::largeTextsAreNotMatched_data() {
  QTest::addColumn<int>("n");
  QTest::addColumn<int>("m");
  QTest::addColumn<bool>("matched");
  QTest::newRow("700 × 700 gives up") << 700 << 700 << false;
  QTest::newRow("400 × 1000 is the limit and still matches") << 400 << 1000 << true;
}

void TstVersionDiff::largeTextsAreNotMatched() {
  QFETCH(int, n);
  QFETCH(int, m);
  QFETCH(bool, matched);
  QStringList a;
  QStringList b;
  // Numbers 0 to n-1 go to a and the rest to b; b then becomes a's paragraphs followed by its own,
  // m in all.
  for (int i = 0; i < m; ++i) (i < n ? a : b) << QString::number(i);
  b = a + b;  // the version's paragraphs all still stand at the start
  const QList<DiffItem> items = compareParagraphs(a, b);
  int same = 0;
  int removed = 0;
  int added = 0;
  for (const DiffItem& d : items)
    (d.kind == DiffKind::Same ? same : d.kind == DiffKind::Removed ? removed : added)++;
  // When matched, every version paragraph is kept and the m - n extra ones are added.
  if (matched) {
    QCOMPARE(same, n);
    QCOMPARE(added, m - n);
    QCOMPARE(removed, 0);
  } else {
    QCOMPARE(same, 0);
    QCOMPARE(removed, n);
    QCOMPARE(added, m);
    QCOMPARE(items.first().kind, DiffKind::Removed);
    QCOMPARE(items.last().kind, DiffKind::Added);
  }
}

// The left column shows kept and removed paragraphs, the right column kept and added ones, each in
// the comparison's order.
void TstVersionDiff::columns() {
  const DiffColumns c = sideBySide(compareParagraphs(letters(u"abcd"_qs), letters(u"axcy"_qs)));
  QCOMPARE(render(c.left), u"=a -b =c -d"_qs);
  QCOMPARE(render(c.right), u"=a +x =c +y"_qs);
  // An empty paragraph is shown as a visible placeholder instead of a blank line.
  QCOMPARE(shownParagraph(QString()), u"（空段）"_qs);
  QCOMPARE(shownParagraph(u"x"_qs), u"x"_qs);
}

// The position is carried over in proportion, 50 of 100 becoming 150 of 300; a maximum of 0 on
// either side gives 0 and never divides by zero.
void TstVersionDiff::syncedScroll_data() {
  QTest::addColumn<int>("value");
  QTest::addColumn<int>("fromMax");
  QTest::addColumn<int>("toMax");
  QTest::addColumn<int>("expected");
  QTest::newRow("half way") << 50 << 100 << 300 << 150;
  QTest::newRow("end to end") << 100 << 100 << 37 << 37;
  QTest::newRow("source cannot scroll") << 0 << 0 << 300 << 0;
  QTest::newRow("target cannot scroll") << 50 << 100 << 0 << 0;
}

void TstVersionDiff::syncedScroll() {
  QFETCH(int, value);
  QFETCH(int, fromMax);
  QFETCH(int, toMax);
  QFETCH(int, expected);
  QCOMPARE(safety::syncedScroll(value, fromMax, toMax), expected);
}

// The kind comes from the version count minus the current count: 125 - 120 gives More by 5, and 0
// - 3000 gives Less by 3000.
void TstVersionDiff::countDelta_data() {
  QTest::addColumn<qint64>("version");
  QTest::addColumn<qint64>("current");
  QTest::addColumn<int>("kind");
  QTest::addColumn<QString>("text");
  QTest::newRow("same") << qint64(120) << qint64(120) << int(CountDelta::Kind::Same) << u"与现在相同"_qs;
  QTest::newRow("more") << qint64(125) << qint64(120) << int(CountDelta::Kind::More) << u"比现在多 5 字"_qs;
  QTest::newRow("less") << qint64(0) << qint64(3000) << int(CountDelta::Kind::Less) << u"比现在少 3000 字"_qs;
}

void TstVersionDiff::countDelta() {
  QFETCH(qint64, version);
  QFETCH(qint64, current);
  QFETCH(int, kind);
  QFETCH(QString, text);
  const CountDelta d = safety::countDelta(version, current);
  QCOMPARE(int(d.kind), kind);
  QCOMPARE(d.text, text);
}

// The unit word is put into each text; an empty unit falls back to 章.
void TstVersionDiff::unitTexts() {
  QCOMPARE(restoreQuestion(u"集"_qs), u"用这一版覆盖当前正文？只影响这一集，当前内容仍留在历史里。"_qs);
  QCOMPARE(restoreQuestion(QString()), u"用这一版覆盖当前正文？只影响这一章，当前内容仍留在历史里。"_qs);
  QCOMPARE(versionFootText(QString()), u"只覆盖这一章，其它内容不受影响"_qs);
  QCOMPARE(emptyListText(u"集"_qs), u"这一集还没有历史版本。\n继续写几分钟再来看。"_qs);
  // 2026-01-05 01:02:03 in the pinned zone (UTC+8).
  const qint64 at = QDateTime(QDate(2026, 1, 5), QTime(1, 2, 3)).toMSecsSinceEpoch();
  // The time is written as MM-dd hh:mm:ss, followed by the character count.
  QCOMPARE(versionHeading(at, 1234), u"历史版本 · 01-05 01:02:03 · 1234 字"_qs);
  QCOMPARE(previewHeading(at, 0), u"01-05 01:02:03 · 0 字"_qs);
}

// Each paragraph goes on its own line with its entities decoded.
void TstVersionDiff::copyText_data() {
  QTest::addColumn<QString>("html");
  QTest::addColumn<QString>("expected");
  QTest::newRow("paragraphs on their own lines")
      << u"<p>　　甲&amp;乙</p><h2>二</h2><p>　　丙</p>"_qs << u"甲&乙\n二\n　　丙"_qs;
  // Decoded markup stays plain text and is not read as HTML a second time.
  QTest::newRow("markup stays text") << u"<p>&lt;img src=x&gt;</p>"_qs << u"<img src=x>"_qs;
  // A version made only of empty paragraphs copies as an empty string.
  QTest::newRow("empty version") << u"<p></p>"_qs << QString();
}

void TstVersionDiff::copyText() {
  QFETCH(QString, html);
  QFETCH(QString, expected);
  QCOMPARE(versionCopyText(html), expected);
}

PENVALE_TEST_MAIN(TstVersionDiff)
#include "tst_version_diff.moc"
