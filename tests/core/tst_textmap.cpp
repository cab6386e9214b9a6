/*
 * Tests TextMap, which flattens a document read from chapter HTML into plain text with a line feed
 * closing each block and maps text offsets back to document positions. findAll searches that text,
 * anchorFor turns a selection into a quote plus an occurrence count (and, on request, a scene
 * number and head), and resolve finds the anchored range again. The anonymous helpers load HTML
 * through chapterhtml::read and read ranges back through a QTextCursor, so each expectation is
 * written as the text the range selects. main picks the offscreen platform before the
 * QGuiApplication exists, so no display is needed.
 */
#include <QGuiApplication>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

#include "core/chapterhtml.h"
#include "core/text.h"
#include "core/textmap.h"
#include "testenv.h"

using namespace penvale;

namespace {

// Returns an owning pointer so the document outlives every map and range a test builds from it.
std::unique_ptr<QTextDocument> load(const QString& html) {
  auto doc = std::make_unique<QTextDocument>();
  chapterhtml::read(doc.get(), html);
  return doc;
}

// Setting the position and then moving with KeepAnchor selects from r.from to r.to; resolved
// ranges are read back this way to compare text rather than only numbers.
QString textAt(QTextDocument* doc, TextRange r) {
  QTextCursor c(doc);
  c.setPosition(r.from);
  c.setPosition(r.to, QTextCursor::KeepAnchor);
  return c.selectedText();  // hard breaks come back as U+2028
}

// Formats each hit as "from-to:text", so a hit over "aa" at 0..2 becomes "0-2:aa" and a failing
// QCOMPARE shows both the offsets and the covered text.
QStringList describe(QTextDocument* doc, const QList<TextRange>& hits) {
  QStringList out;
  for (const TextRange& r : hits) out << QStringLiteral("%1-%2:%3").arg(r.from).arg(r.to).arg(textAt(doc, r));
  return out;
}

}  // namespace

class TstTextMap : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void everyBlockEndsWithLineFeed();
  void findAll_data();
  void findAll();
  void anchorRoundTrip_data();
  void anchorRoundTrip();
  void anchorQuoteIsCutAt200CodePoints();
  void resolveMisses();
  void scenes();
};

// Covers paragraphs, a hard break, nested list items, quoted paragraphs, a rule and preformatted
// text; each block contributes its text and one line feed.
void TstTextMap::everyBlockEndsWithLineFeed() {
  auto doc = load(
      u"<p>a<br>b</p><ul><li>c</li><li>d<ul><li>e</li></ul></li></ul>"
      "<blockquote><p>f</p><p>g</p></blockquote><hr><pre><code>h\ni</code></pre>"_qs);
  const TextMap map = TextMap::build(doc.get());
  QCOMPARE(map.text(), u"a\nb\nc\nd\ne\nf\ng\n\nh\ni\n"_qs);
  // The hard break is a character of the document; block ends have no position.
  QCOMPARE(map.positionAt(1), 1);
  QCOMPARE(map.positionAt(3), -1);
  // Offsets equal document positions here because each block separator also takes one document
  // position.
  QCOMPARE(map.positionAt(4), 4);  // "c" starts the second block
  // One past the final line feed lies outside every block, so it also maps to -1.
  QCOMPARE(map.positionAt(map.text().size()), -1);
}

void TstTextMap::findAll_data() {
  QTest::addColumn<QString>("html");
  QTest::addColumn<QString>("needle");
  QTest::addColumn<bool>("caseSensitive");
  QTest::addColumn<QStringList>("hits");  // from-to:text

  // The search resumes at the end of each hit, so the overlapping match at 1..3 is not reported.
  QTest::newRow("aa in aaa is one hit") << u"<p>aaa</p>"_qs << u"aa"_qs << false << QStringList{u"0-2:aa"_qs};
  QTest::newRow("non-overlapping, continuing after each hit")
      << u"<p>aaaaa</p>"_qs << u"aa"_qs << false << QStringList{u"0-2:aa"_qs, u"2-4:aa"_qs};
  QTest::newRow("case-insensitive") << u"<p>Ab ab AB</p>"_qs << u"ab"_qs << false
                                    << QStringList{u"0-2:Ab"_qs, u"3-5:ab"_qs, u"6-8:AB"_qs};
  QTest::newRow("case-sensitive") << u"<p>Ab ab AB</p>"_qs << u"ab"_qs << true << QStringList{u"3-5:ab"_qs};
  QTest::newRow("no match across two list items")
      << u"<ul><li>ab</li><li>cd</li></ul>"_qs << u"bc"_qs << false << QStringList{};
  QTest::newRow("no match across two quoted paragraphs")
      << u"<blockquote><p>ab</p><p>cd</p></blockquote>"_qs << u"bc"_qs << false << QStringList{};
  QTest::newRow("no match across a list item and the next paragraph")
      << u"<ol><li>他</li></ol><p>说</p>"_qs << u"他说"_qs << false << QStringList{};
  // Offsets count earlier blocks plus one line feed each: the list item starts at 3, and the
  // quoted paragraph starts at 6, where the two ideographic spaces stay in the text and push the
  // hit to 8..10.
  QTest::newRow("positions after earlier blocks")
      << u"<p>他说</p><ul><li>他说</li></ul><blockquote><p>　　他说</p></blockquote>"_qs << u"他说"_qs
      << false << QStringList{u"0-2:他说"_qs, u"3-5:他说"_qs, u"8-10:他说"_qs};
  // A line feed in the needle matches the hard break inside a block; the cursor reports that break
  // as U+2028.
  QTest::newRow("a hard break is a line feed")
      << u"<p>a<br>b</p>"_qs << u"a\nb"_qs << false << QStringList{u"0-3:a\u2028b"_qs};
  // Each emoji is two UTF-16 units, so the letters sit at 2 and 5.
  QTest::newRow("supplementary characters keep their width")
      << u"<p>😀x😀x</p>"_qs << u"x"_qs << true << QStringList{u"2-3:x"_qs, u"5-6:x"_qs};
  QTest::newRow("empty needle finds nothing") << u"<p>abc</p>"_qs << QString() << false << QStringList{};
}

void TstTextMap::findAll() {
  QFETCH(QString, html);
  QFETCH(QString, needle);
  QFETCH(bool, caseSensitive);
  QFETCH(QStringList, hits);
  auto doc = load(html);
  QCOMPARE(describe(doc.get(), TextMap::build(doc.get()).findAll(needle, caseSensitive)), hits);
}

// from and to are the selection; quote and occ are the anchor expected from it, with occ counting
// matches of the quote before the selected one; an empty quote means no anchor at all.
void TstTextMap::anchorRoundTrip_data() {
  QTest::addColumn<QString>("html");
  QTest::addColumn<int>("from");
  QTest::addColumn<int>("to");
  QTest::addColumn<QString>("quote");
  QTest::addColumn<int>("occ");
  QTest::addColumn<QString>("found");  // the text that resolving selects

  QTest::newRow("second occurrence") << u"<p>他说他来了</p>"_qs << 2 << 3 << u"他"_qs << 1 << u"他"_qs;
  // Blocks start at 0, 2 and 4, so the selection 4..5 is the third match and occ counts the two in
  // earlier blocks.
  QTest::newRow("earlier blocks count")
      << u"<p>他</p><ul><li>他</li></ul><p>他们</p>"_qs << 4 << 5 << u"他"_qs << 2 << u"他"_qs;
  // Offset 4 lies after the two ideographic spaces of the second block (which starts at 2); an
  // empty selection quotes that whole block with its outer white space trimmed.
  QTest::newRow("empty selection takes the whole block, trimmed")
      << u"<p>前</p><p>　　他来了。　</p>"_qs << 4 << 4 << u"他来了。"_qs << 0 << u"他来了。"_qs;
  // The selection 1..5 runs into the second block, but the quote ends where the block of its start
  // ends, leaving only the second character.
  QTest::newRow("selection cut to the block of its start")
      << u"<p>甲乙</p><p>丙丁</p>"_qs << 1 << 5 << u"乙"_qs << 0 << u"乙"_qs;
  QTest::newRow("backwards selection") << u"<p>甲乙丙</p>"_qs << 3 << 1 << u"乙丙"_qs << 0 << u"乙丙"_qs;
  // The first block's 8 units are the two ideographic spaces, the hard break and two spaces around
  // the words; each white-space run collapses to one space in the quote, and resolve still selects
  // the original runs.
  QTest::newRow("white-space runs inside the quote") << u"<p>他　　说<br>  好</p><p>他 说 好</p>"_qs << 0 << 8
                                                     << u"他 说 好"_qs << 0 << u"他　　说\u2028  好"_qs;
  // Under collapsed white space the spaced pair at 0..3 matches the same quote, so the
  // tab-separated pair at 4..7 gets occ 1.
  QTest::newRow("occurrence after a spaced twin in the same block")
      << u"<p>他 说，他\t说</p>"_qs << 4 << 7 << u"他 说"_qs << 1 << u"他\t说"_qs;
  // The first two blocks joined by their line feed would read like the quote, but matches never
  // span blocks, so the third block is occurrence 0.
  QTest::newRow("matches across blocks are not occurrences")
      << u"<p>他</p><p>说</p><p>他 说</p>"_qs << 4 << 7 << u"他 说"_qs << 0 << u"他 说"_qs;
  // Earlier matches are counted without overlap: only 0..2 precedes 2..4, so occ is 1 rather than
  // 2.
  QTest::newRow("non-overlapping count before") << u"<p>aaaa</p>"_qs << 2 << 4 << u"aa"_qs << 1 << u"aa"_qs;
  // Position 99 is held to the last block, and the empty selection then quotes that block whole.
  QTest::newRow("selection start past the end is held inside")
      << u"<p>甲</p><p>乙丙</p>"_qs << 99 << 99 << u"乙丙"_qs << 0 << u"乙丙"_qs;
  // Position 3 lies in the second block, which holds only white space, so trimming leaves nothing
  // to quote.
  QTest::newRow("blank block gives no anchor")
      << u"<p>甲</p><p>　　 </p>"_qs << 3 << 3 << QString() << 0 << QString();
  QTest::newRow("blank selection gives no anchor")
      << u"<p>甲　　乙</p>"_qs << 1 << 3 << QString() << 0 << QString();
}

void TstTextMap::anchorRoundTrip() {
  QFETCH(QString, html);
  QFETCH(int, from);
  QFETCH(int, to);
  QFETCH(QString, quote);
  QFETCH(int, occ);
  QFETCH(QString, found);
  auto doc = load(html);
  const TextMap map = TextMap::build(doc.get());
  // With the last argument false the scene number is expected to stay 0.
  const auto anchor = map.anchorFor(doc.get(), u"c1"_qs, from, to, false);
  if (quote.isEmpty()) {
    QVERIFY(!anchor);
    return;
  }
  QVERIFY(anchor);
  QCOMPARE(anchor->chapterId, u"c1"_qs);
  QCOMPARE(anchor->quote, quote);
  QCOMPARE(anchor->occ, occ);
  QCOMPARE(anchor->sceneNo, 0);
  const auto range = map.resolve(*anchor);
  QVERIFY(range);
  QCOMPARE(textAt(doc.get(), *range), found);
}

// 150 emoji plus 50 letters make 200 code points but 350 UTF-16 units, so a cut by units would
// give a different quote.
void TstTextMap::anchorQuoteIsCutAt200CodePoints() {
  // 150 emoji (two UTF-16 units each) and 100 letters: the cut counts code points and keeps
  // every emoji whole.
  QString body;
  for (int i = 0; i < 150; ++i) body += u"😀"_qs;
  body += QString(100, u'x');
  auto doc = load(u"<p>"_qs + body + u"</p><p>"_qs + body + u"</p>"_qs);
  const TextMap map = TextMap::build(doc.get());
  // body.size() + 1 is the first position of the second block: 400 units of the first block plus
  // its line feed. The first block begins with the same quote, so occ is 1.
  const auto anchor = map.anchorFor(doc.get(), QString(), body.size() + 1, body.size() + 1, false);
  QVERIFY(anchor);
  QCOMPARE(text::codePointLength(anchor->quote), 200);
  QCOMPARE(anchor->quote, body.left(300 + 50));
  QCOMPARE(anchor->occ, 1);
  const auto range = map.resolve(*anchor);
  QVERIFY(range);
  QCOMPARE(range->from, int(body.size()) + 1);
  // The resolved range spans the 350 units of the quote inside the second block.
  QCOMPARE(range->to, int(body.size()) + 1 + 350);
}

// Each miss returns no range: an occurrence past the last match (only two exist), a quote absent
// from the text, a quote of blanks, and a negative occurrence.
void TstTextMap::resolveMisses() {
  auto doc = load(u"<p>他说他</p>"_qs);
  const TextMap map = TextMap::build(doc.get());
  QVERIFY(!map.resolve({QString(), u"他"_qs, 2, 0, QString()}));
  QVERIFY(!map.resolve({QString(), u"她"_qs, 0, 0, QString()}));
  QVERIFY(!map.resolve({QString(), u"  "_qs, 0, 0, QString()}));
  QVERIFY(!map.resolve({QString(), u"他"_qs, -1, 0, QString()}));
  // A stored quote with untidy white space still finds its place.
  auto spaced = load(u"<p>a　b</p>"_qs);
  const auto r = TextMap::build(spaced.get()).resolve({QString(), u" a   b "_qs, 0, 0, QString()});
  QVERIFY(r);
  QCOMPARE(r->from, 0);
  QCOMPARE(r->to, 3);
}

// A top-level paragraph starting with △, even after leading white space, opens the next numbered
// scene whose head is the rest of the paragraph trimmed; △ inside list items or quotes opens
// nothing, text before the first scene has scene 0 and no head, and the head is cut to 50
// characters.
void TstTextMap::scenes() {
  const QString longHead(60, u'长');
  auto doc = load(
      u"<p>序</p><p>△ 场景一　日　内</p><p>台词</p><ul><li>△ 列表里不开场</li></ul>"
      "<blockquote><p>△ 引文里也不</p></blockquote><p>　△　 场景二 </p><p>他</p><p>△"_qs +
      longHead + u"</p>"_qs);
  const TextMap map = TextMap::build(doc.get());
  struct Case {
    QString at;
    int no;
    QString head;
  };
  const Case cases[] = {
      {u"序"_qs, 0, QString()},
      {u"台词"_qs, 1, u"场景一　日　内"_qs},
      {u"列表里不开场"_qs, 1, u"场景一　日　内"_qs},
      {u"引文里也不"_qs, 1, u"场景一　日　内"_qs},
      {u"他"_qs, 2, u"场景二"_qs},
      {longHead, 3, QString(50, u'长')},
  };
  for (const Case& c : cases) {
    // The first hit of each probe text locates a block; the final true asks anchorFor to fill in
    // scene number and head.
    const TextRange hit = map.findAll(c.at, true).value(0);
    const auto anchor = map.anchorFor(doc.get(), QString(), hit.from, hit.to, true);
    QVERIFY(anchor);
    QCOMPARE(anchor->sceneNo, c.no);
    QCOMPARE(anchor->sceneHead, c.head);
  }
}

int main(int argc, char** argv) {
  penvale::testing::initTestEnvironment();
  // Set before the QGuiApplication is built, since the platform plugin is chosen at construction.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  TstTextMap tc;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&tc, argc, argv);
}

#include "tst_textmap.moc"
