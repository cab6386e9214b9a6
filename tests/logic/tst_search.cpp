// Finding text across a book and replacing it inside chapter HTML: the block text the editor
// agrees with, hits and snippets, the cache that spares re-parsing, and text-node replacement.
#include <QGuiApplication>
#include <QTextDocument>
#include <QtTest>

#include "core/chapterhtml.h"
#include "core/textmap.h"
#include "logic/search/block_text.h"
#include "logic/search/search.h"
#include "testenv.h"

using namespace penvale;
using namespace penvale::search;

namespace {

// The editor's text map of chapter HTML, without the line feed that ends the last block.
QString editorText(const QString& html) {
  // Reading goes through chapterhtml::read and the editor's TextMap. The TextMap ends every block
  // with a line feed, so the final one is chopped to compare against blockText.
  QTextDocument doc;
  chapterhtml::read(&doc, html);
  QString t = TextMap::build(&doc).text();
  t.chop(1);
  return t;
}

// Ids are zero-based ("c0"…) while titles are one-based ("第1章"…). Every chapter shares the same
// body and volume.
QList<BookChapter> bookOf(int chapters, const QString& body) {
  QList<BookChapter> out;
  for (int i = 0; i < chapters; ++i)
    out.append(
        {QStringLiteral("c%1").arg(i), QStringLiteral("第%1章").arg(i + 1), body, QStringLiteral("第一卷")});
  return out;
}

}  // namespace

// QTextDocument is used to compare the search layer's own HTML reading against the editor's, so
// main must create a QGuiApplication first.
class TstSearch : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // Every block type, hard break and hr yields its own line, so an hr leaves an empty line between
  // its neighbours. A pre block drops the line feed right after its opening tag and turns CRLF
  // into LF. Pretty-printed whitespace inside a paragraph collapses to one blank.
  void blockTextLines_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("text");
    QTest::newRow("paragraphs") << u"<p>　　甲</p><p>乙</p>"_qs << u"　　甲\n乙"_qs;
    QTest::newRow("entities decoded")
        << u"<p>a &amp; b &lt;c&gt; &hellip;&#x4E2D;&#25991;</p>"_qs << u"a & b <c> …中文"_qs;
    QTest::newRow("double-escaped stays") << u"<p>&amp;lt;</p>"_qs << u"&lt;"_qs;
    QTest::newRow("marks inside a line") << u"<p>甲<strong>乙</strong><em>丙</em></p>"_qs << u"甲乙丙"_qs;
    QTest::newRow("hard break") << u"<p>甲<br>乙</p>"_qs << u"甲\n乙"_qs;
    QTest::newRow("empty paragraphs kept") << u"<p></p><p>x</p><p></p>"_qs << u"\nx\n"_qs;
    QTest::newRow("quote and list paragraphs")
        << u"<blockquote><p>一</p><p>二</p></blockquote><ul><li>三</li><li>四</li></ul>"_qs
        << u"一\n二\n三\n四"_qs;
    QTest::newRow("rule") << u"<p>上</p><hr><p>下</p>"_qs << u"上\n\n下"_qs;
    QTest::newRow("pre keeps lines") << u"<pre>\na\nb</pre><pre><code>c\r\nd</code></pre>"_qs
                                     << u"a\nb\nc\nd"_qs;
    QTest::newRow("comments and scripts are not text")
        << u"<!-- 注 --><p>甲<script>var 乙;</script></p><svg><text>丙</text></svg>"_qs << u"甲"_qs;
    QTest::newRow("a stray < is text") << u"<p>a < b</p>"_qs << u"a < b"_qs;
    QTest::newRow("pretty-printed") << u"<div>\n  <p>甲\n乙</p>\n</div>\n"_qs << u"甲 乙"_qs;
    QTest::newRow("text outside blocks") << u"散文<p>段</p>"_qs << u"散文\n段"_qs;
  }
  // Each row is checked against both readers, so a difference from the editor fails here even when
  // blockText matches the expected text.
  void blockTextLines() {
    QFETCH(QString, html);
    QFETCH(QString, text);
    QCOMPARE(blockText(html), text);
    // The editor reads the same lines, so hit i of a book search is the editor's match i.
    QCOMPARE(editorText(html), text);
  }

  // Every name, including an unknown one, a zero reference, a lone surrogate reference and an
  // astral one, must decode identically in both readers. Only agreement is checked, not the
  // resulting character.
  void entitiesAgreeWithTheChapterReader() {
    const QStringList names{
        u"amp"_qs,    u"lt"_qs,      u"gt"_qs,    u"quot"_qs,   u"apos"_qs,   u"nbsp"_qs,   u"ensp"_qs,
        u"emsp"_qs,   u"thinsp"_qs,  u"zwnj"_qs,  u"zwj"_qs,    u"shy"_qs,    u"ndash"_qs,  u"mdash"_qs,
        u"lsquo"_qs,  u"rsquo"_qs,   u"sbquo"_qs, u"ldquo"_qs,  u"rdquo"_qs,  u"bdquo"_qs,  u"hellip"_qs,
        u"middot"_qs, u"bull"_qs,    u"laquo"_qs, u"raquo"_qs,  u"lsaquo"_qs, u"rsaquo"_qs, u"copy"_qs,
        u"reg"_qs,    u"trade"_qs,   u"times"_qs, u"divide"_qs, u"deg"_qs,    u"plusmn"_qs, u"yen"_qs,
        u"euro"_qs,   u"pound"_qs,   u"cent"_qs,  u"sect"_qs,   u"para"_qs,   u"prime"_qs,  u"Prime"_qs,
        u"larr"_qs,   u"rarr"_qs,    u"uarr"_qs,  u"darr"_qs,   u"hearts"_qs, u"star"_qs,   u"iexcl"_qs,
        u"iquest"_qs, u"unknown"_qs, u"#0"_qs,    u"#xD800"_qs, u"#128512"_qs};
    for (const QString& n : names) {
      const QString html = u"<p>x&"_qs + n + u";y</p>"_qs;
      QCOMPARE(blockText(html), editorText(html));
    }
  }

  // Matching is non-overlapping: scanning resumes after each hit, so "aa" in "aaaa" is found at 0
  // and 2 and only at 0 in "aaa". An empty query finds nothing.
  void hits_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("caseSensitive");
    QTest::addColumn<QList<int>>("at");
    QTest::newRow("a in aaa") << u"aaa"_qs << u"a"_qs << false << QList<int>{0, 1, 2};
    QTest::newRow("aa in aaaa") << u"aaaa"_qs << u"aa"_qs << false << QList<int>{0, 2};
    QTest::newRow("aa in aaa") << u"aaa"_qs << u"aa"_qs << false << QList<int>{0};
    QTest::newRow("case folded") << u"xAbyAB ab"_qs << u"aB"_qs << false << QList<int>{1, 4, 7};
    QTest::newRow("case kept") << u"xAbyAB ab"_qs << u"aB"_qs << true << QList<int>{};
    // Lower-casing "İ" gives two units: a lower-cased copy would put 甲 at 4, not 2.
    QTest::newRow("offsets of the text itself") << u"İİ甲İ"_qs << u"甲"_qs << false << QList<int>{2};
    QTest::newRow("dotted capital matched") << u"İİ甲İ"_qs << u"İ"_qs << false << QList<int>{0, 1, 3};
    QTest::newRow("empty query") << u"abc"_qs << QString() << false << QList<int>{};
  }
  // Each hit's span in the original text must equal the query under the chosen case rule. This
  // pins at and len to the text itself, not to a case-folded copy.
  void hits() {
    QFETCH(QString, text);
    QFETCH(QString, query);
    QFETCH(bool, caseSensitive);
    QFETCH(QList<int>, at);
    QList<int> got;
    for (const Hit& h : findHits(text, query, caseSensitive)) {
      QCOMPARE(text.mid(h.at, h.len).compare(query, caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive),
               0);
      got << h.at;
    }
    QCOMPARE(got, at);
  }

  // A snippet keeps up to 12 characters on each side of the hit and adds "…" only on a side that
  // was cut. In the cut row, 佰 sits at 20, 12 characters precede it in the snippet, and with the
  // ellipsis snippetAt is 13.
  void snippets_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("snippet");
    QTest::addColumn<int>("snippetAt");
    QTest::addColumn<int>("para");
    QTest::newRow("whole short text") << u"甲乙丙"_qs << u"乙"_qs << u"甲乙丙"_qs << 1 << 0;
    QTest::newRow("cut both sides")
        << u"一二三四五六七八九十壹贰叁肆伍陆柒捌玖拾佰仟万亿兆京甲乙丙丁戊己庚辛壬癸"_qs << u"佰"_qs
        << u"…九十壹贰叁肆伍陆柒捌玖拾佰仟万亿兆京甲乙丙丁戊己庚…"_qs << 13 << 0;
    QTest::newRow("to the end") << u"0123456789abcdefghijklmnopqrstuvwxyz"_qs << u"mn"_qs
                                << u"…abcdefghijklmnopqrstuvwxyz"_qs << 13 << 0;
    // Each line feed becomes one blank. para counts the line feeds before the hit: two here, three
    // in the next row.
    QTest::newRow("line breaks become blanks")
        << u"前\n\n　　他说好\n后来"_qs << u"好"_qs << u"前  　　他说好 后来"_qs << 7 << 2;
    QTest::newRow("leading blank lines trimmed") << u"\n\n\n甲"_qs << u"甲"_qs << u"甲"_qs << 0 << 3;
    // The 12-character window counts code points: 12 emoji are 24 units, and with the ellipsis
    // that puts 乙 at 25.
    QTest::newRow("characters, not units")
        << u"😀😀😀😀😀😀😀😀😀😀😀😀😀乙"_qs << u"乙"_qs << u"…😀😀😀😀😀😀😀😀😀😀😀😀乙"_qs << 25 << 0;
  }
  // Beyond the expected values, the check confirms the query really sits at snippetAt inside the
  // snippet.
  void snippets() {
    QFETCH(QString, text);
    QFETCH(QString, query);
    QFETCH(QString, snippet);
    QFETCH(int, snippetAt);
    QFETCH(int, para);
    const QList<Hit> hits = findHits(text, query, true);
    QCOMPARE(hits.size(), 1);
    QCOMPARE(hits[0].snippet, snippet);
    QCOMPARE(hits[0].snippetAt, snippetAt);
    QCOMPARE(hits[0].snippet.mid(hits[0].snippetAt, query.size()), query);
    QCOMPARE(hits[0].para, para);
  }

  // A blank query gives no chapters, and chapters without hits are left out. The hit in c3 is at 4
  // in its block text, since "林&远" does not match. scanned sums every chapter's block text with no
  // separator between chapters.
  void bookSearch() {
    BlockTextCache cache;
    QList<BookChapter> book{
        {u"c1"_qs, u"第一章"_qs, u"<p>林远走了。</p><p>又是林远。</p>"_qs, u"第一卷"_qs},
        {u"c2"_qs, u"第二章"_qs, u"<p>没有他。</p>"_qs, u"第一卷"_qs},
        {u"c3"_qs, u"第三章"_qs, u"<p>林&amp;远，林远</p>"_qs, u"第二卷"_qs},
    };
    QVERIFY(searchBook(cache, book, u"  "_qs, false).chapters.isEmpty());
    const BookHits r = searchBook(cache, book, u"林远"_qs, false);
    QCOMPARE(r.total, 3);
    QCOMPARE(r.chapters.size(), 2);
    QCOMPARE(r.chapters[0].chapterId, u"c1"_qs);
    QCOMPARE(r.chapters[0].hits.size(), 2);
    QCOMPARE(r.chapters[0].hits[1].para, 1);
    QCOMPARE(r.chapters[1].chapterId, u"c3"_qs);
    QCOMPARE(r.chapters[1].volTitle, u"第二卷"_qs);
    QCOMPARE(r.chapters[1].hits[0].at, 4);  // in "林&远，林远", not in the HTML
    QCOMPARE(r.scanned, qint64(u"林远走了。\n又是林远。没有他。林&远，林远"_qs.size()));
    QCOMPARE(cache.parses(), 3);

    // The same word again parses nothing; a changed chapter is parsed again, alone.
    searchBook(cache, book, u"林"_qs, false);
    // The cache holds parsed block text per chapter, so a new query on unchanged content parses
    // nothing.
    QCOMPARE(cache.parses(), 3);
    // Changing one chapter's content under the same id makes only that chapter parse again.
    book[1].content = u"<p>林远来了。</p>"_qs;
    QCOMPARE(searchBook(cache, book, u"林远"_qs, false).total, 4);
    QCOMPARE(cache.parses(), 4);

    // Snippets only for the hits a list shows.
    const BookHits few = searchBook(cache, bookOf(1, u"<p>aaaaa</p>"_qs), u"a"_qs, false, 3);
    QCOMPARE(few.total, 5);
    QVERIFY(!few.chapters[0].hits[2].snippet.isEmpty());
    QVERIFY(few.chapters[0].hits[3].snippet.isEmpty());
  }

  // The capacity grows with the book, so the second search over 2600 chapters adds no parses.
  void cacheHoldsABigBook() {
    // A book above 2,000 chapters is parsed once, not on every search.
    BlockTextCache cache;
    const QList<BookChapter> book = bookOf(2600, u"<p>章里的字</p>"_qs);
    QCOMPARE(searchBook(cache, book, u"字"_qs, false).total, 2600);
    QCOMPARE(searchBook(cache, book, u"章"_qs, false).total, 2600);
    QCOMPARE(cache.parses(), 2600);
    QVERIFY(cache.capacity() >= 2600);

    // Other chapters push out the least recently used, never what was just read.
    BlockTextCache small;
    // Feeding 2600 distinct ids keeps the small cache within kMinEntries plus a quarter. The last
    // id read is still cached, while the oldest was evicted and costs one new parse.
    for (int i = 0; i < 2600; ++i) small.get(QStringLiteral("x%1").arg(i), u"<p>x</p>"_qs);
    QVERIFY(small.size() <= BlockTextCache::kMinEntries + BlockTextCache::kMinEntries / 4);
    const qint64 before = small.parses();
    small.get(u"x2599"_qs, u"<p>x</p>"_qs);
    QCOMPARE(small.parses(), before);
    small.get(u"x0"_qs, u"<p>x</p>"_qs);
    QCOMPARE(small.parses(), before + 1);
  }

  // Replacement works within single text nodes: a match split by a mark is left, decoded
  // characters can match, and markup, entity names, attributes, comments and script text cannot. A
  // node that changes is written back with decoded characters, while untouched nodes keep their
  // entities. The replacement is escaped, and empty or blank queries replace nothing.
  void replace_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<bool>("caseSensitive");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("count");
    QTest::newRow("plain") << u"<p>林远说，林远走。</p><p>林远</p>"_qs << u"林远"_qs << u"阿远"_qs << false
                           << u"<p>阿远说，阿远走。</p><p>阿远</p>"_qs << 3;
    QTest::newRow("across a mark: none") << u"<p>甲<strong>乙</strong></p>"_qs << u"甲乙"_qs << u"X"_qs
                                         << false << u"<p>甲<strong>乙</strong></p>"_qs << 0;
    QTest::newRow("inside a mark") << u"<p>甲<strong>乙丙</strong></p>"_qs << u"乙"_qs << u"丁"_qs << false
                                   << u"<p>甲<strong>丁丙</strong></p>"_qs << 1;
    QTest::newRow("replacement is literal")
        << u"<p>甲</p>"_qs << u"甲"_qs << u"$&<b>"_qs << false << u"<p>$&amp;&lt;b&gt;</p>"_qs << 1;
    QTest::newRow("tag names are not text") << u"<p><strong>strong</strong> p</p>"_qs << u"p"_qs << u"Q"_qs
                                            << false << u"<p><strong>strong</strong> Q</p>"_qs << 1;
    QTest::newRow("entities are not text")
        << u"<p>a&amp;b</p>"_qs << u"amp"_qs << u"X"_qs << false << u"<p>a&amp;b</p>"_qs << 0;
    QTest::newRow("decoded characters are") << u"<p>&lt;tag&gt; a&amp;b</p>"_qs << u"<tag>"_qs << u"[t]"_qs
                                            << false << u"<p>[t] a&amp;b</p>"_qs << 1;
    QTest::newRow("untouched nodes keep their form")
        << u"<p>&hellip;甲</p><p>&hellip;</p>"_qs << u"甲"_qs << u"乙"_qs << false
        << u"<p>…乙</p><p>&hellip;</p>"_qs << 1;
    QTest::newRow("attributes and comments stay")
        << u"<!-- 甲 --><p title=\"甲\">甲</p>"_qs << u"甲"_qs << u"乙"_qs << false
        << u"<!-- 甲 --><p title=\"甲\">乙</p>"_qs << 1;
    QTest::newRow("script content stays") << u"<p>甲</p><script>甲</script>"_qs << u"甲"_qs << u"乙"_qs
                                          << false << u"<p>乙</p><script>甲</script>"_qs << 1;
    QTest::newRow("case folded") << u"<p>Abc aBC</p>"_qs << u"abc"_qs << u"x"_qs << false << u"<p>x x</p>"_qs
                                 << 2;
    QTest::newRow("case kept") << u"<p>Abc aBC abc</p>"_qs << u"abc"_qs << u"x"_qs << true
                               << u"<p>Abc aBC x</p>"_qs << 1;
    QTest::newRow("empty replacement deletes")
        << u"<p>甲乙甲</p>"_qs << u"甲"_qs << QString() << false << u"<p>乙</p>"_qs << 2;
    QTest::newRow("no overlap") << u"<p>aaa</p>"_qs << u"aa"_qs << u"b"_qs << false << u"<p>ba</p>"_qs << 1;
    QTest::newRow("blank content") << u"  "_qs << u"a"_qs << u"b"_qs << false << u"  "_qs << 0;
    QTest::newRow("empty query") << u"<p>a</p>"_qs << QString() << u"b"_qs << false << u"<p>a</p>"_qs << 0;
    QTest::newRow("blank query") << u"<p>a b</p>"_qs << u" "_qs << u"b"_qs << false << u"<p>a b</p>"_qs << 0;
  }
  void replace() {
    QFETCH(QString, html);
    QFETCH(QString, query);
    QFETCH(QString, replacement);
    QFETCH(bool, caseSensitive);
    QFETCH(QString, expected);
    QFETCH(int, count);
    const Replaced r = replaceInHtml(html, query, replacement, caseSensitive);
    QCOMPARE(r.html, expected);
    QCOMPARE(r.count, count);
  }

  // The input is first normalised through chapterhtml::write, and the replacement contains
  // characters that must be escaped. Reading the result back and writing it out again must
  // reproduce it exactly.
  void replacedChapterStaysCanonical() {
    // What the editor wrote, replaced, reads back and writes out byte for byte.
    QTextDocument doc;
    chapterhtml::read(
        &doc,
        u"<p>　　林远&amp;<em>林远</em></p><blockquote><p>林远</p></blockquote><ul><li>a&lt;林远</li></ul>"_qs);
    const QString canonical = chapterhtml::write(&doc);
    const Replaced r = replaceInHtml(canonical, u"林远"_qs, u"<&>"_qs, false);
    QCOMPARE(r.count, 4);
    QTextDocument again;
    chapterhtml::read(&again, r.html);
    QCOMPARE(chapterhtml::write(&again), r.html);
    QCOMPARE(blockText(r.html), u"　　<&>&<&>\n<&>\na<<&>"_qs);
  }
};

// The offscreen platform is set before QGuiApplication is built, so QTextDocument works with no
// display.
int main(int argc, char** argv) {
  penvale::testing::initTestEnvironment();
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  TstSearch tc;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&tc, argc, argv);
}

#include "tst_search.moc"
