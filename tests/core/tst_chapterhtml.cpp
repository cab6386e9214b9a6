/*
 * Tests chapterhtml, which moves a chapter between the editor's QTextDocument and a canonical HTML
 * subset. Canonical HTML must come back byte for byte, and the blocks must hold the expected text.
 * Foreign HTML must reduce to a canonical form that a second load leaves unchanged, keeping the
 * plain-text character count where a row says so. Other slots check the formats the reader sets on
 * blocks and characters, pasting at a cursor with one undo step, and two seeded random sweeps.
 * These cover documents built like the editor builds them and badly nested tag soups. main selects
 * the offscreen platform so everything runs without a display.
 */
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>

#include "core/chapterformat.h"
#include "core/chapterhtml.h"
#include "core/text.h"
#include "testenv.h"

using namespace penvale;

namespace {

// The document's blocks as raw text (U+2028 kept), joined by '|'.
QString blockTexts(const QTextDocument& doc) {
  // An empty document still has one block and gives an empty string. "a|||b" therefore means two
  // empty blocks between a and b, and a <br> shows as U+2028 inside one part.
  QStringList parts;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) parts << b.text();
  return parts.join(u'|');
}

QString roundTrip(const QString& html) {
  // A fresh document each time, so the output depends only on the input HTML. foreignHtml calls
  // this twice to check that canonical output is a fixed point.
  QTextDocument doc;
  chapterhtml::read(&doc, html);
  return chapterhtml::write(&doc);
}

}  // namespace

class TstChapterHtml : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void canonicalRoundTrip_data();
  void canonicalRoundTrip();
  void foreignHtml_data();
  void foreignHtml();
  void structureInDocument();
  void insertAtCursor_data();
  void insertAtCursor();
  void randomDocumentsRoundTrip();
  void tagSoupSettlesAfterOneLoad();
};

void TstChapterHtml::canonicalRoundTrip_data() {
  QTest::addColumn<QString>("html");
  QTest::addColumn<QString>("blocks");  // what the document holds

  // An empty document is written as a single empty paragraph, matching its single empty block.
  QTest::newRow("empty document") << u"<p></p>"_qs << QString();
  // Ideographic spaces stay as characters in the text; they are not turned into an indent format.
  QTest::newRow("ideographic indents are text")
      << u"<p>　　第一章的开头。</p><p>　　第二段。</p>"_qs << u"　　第一章的开头。|　　第二段。"_qs;
  // ASCII spaces and tabs without a line feed stay as written, even at both ends and in a
  // space-only paragraph. Compare the foreign rows, where a line break and its spaces become one
  // space.
  QTest::newRow("ascii spaces at both ends, tabs, space-only paragraph")
      << u"<p>  两个空格  </p><p>a\tb</p><p>   </p>"_qs << u"  两个空格  |a\tb|   "_qs;
  QTest::newRow("empty paragraphs between text") << u"<p>a</p><p></p><p></p><p>b</p>"_qs << u"a|||b"_qs;
  // Marks nest as written. &lt; inside code reads as < in the block and is escaped again on write.
  QTest::newRow("nested marks")
      << u"<p>普通<strong>粗<em>粗斜</em></strong><em>斜<s>删</s></em><u>下</u><code>a&lt;b</code></p>"_qs
      << u"普通粗粗斜斜删下a<b"_qs;
  // The writer must reproduce this nesting exactly, closing em inside strong while bold runs on.
  QTest::newRow("marks opened together and closed apart")
      << u"<p><strong><em>两者</em>粗</strong>后</p>"_qs << u"两者粗后"_qs;
  QTest::newRow("marks on leading spaces") << u"<p><strong>  粗</strong>x</p>"_qs << u"  粗x"_qs;
  // Each <br> is one U+2028. A paragraph holding only <br> is a block with one U+2028, which
  // differs from the empty <p></p>.
  QTest::newRow("hard breaks") << u"<p>甲<br>乙<br><br>丙</p><p><br></p><p><strong>a<br>b</strong></p>"_qs
                               << u"甲\u2028乙\u2028\u2028丙|\u2028|a\u2028b"_qs;
  QTest::newRow("spaces after a hard break") << u"<p>a<br>  b</p>"_qs << u"a\u2028  b"_qs;
  // Only &, < and > are escaped on write; both kinds of quote are written raw. &amp;amp; reads as
  // the literal text &amp;.
  QTest::newRow("escaped characters, quotes left alone")
      << u"<p>a &amp; b &lt;c&gt; \"双\" 'single' &amp;amp;</p>"_qs << u"a & b <c> \"双\" 'single' &amp;"_qs;
  // U+FFFC, which QTextDocument uses for inline objects, stays plain text and is written back
  // unchanged.
  QTest::newRow("object replacement character is text, not an image")
      << u"<p>甲\uFFFC乙</p><p>\uFFFC</p>"_qs << u"甲\uFFFC乙|\uFFFC"_qs;
  // Characters outside the basic plane, stored as surrogate pairs, survive both ways.
  QTest::newRow("no-break space, emoji, supplementary plane")
      << u"<p>a\u00A0b😀𠀀</p>"_qs << u"a\u00A0b😀𠀀"_qs;
  QTest::newRow("headings") << u"<h1>卷一</h1><h2>第一章</h2><h6>小注</h6><p>正文</p>"_qs
                            << u"卷一|第一章|小注|正文"_qs;
  // An empty <li> is still an empty block in its list.
  QTest::newRow("bullet and ordered lists")
      << u"<ul><li>一</li><li><strong>二</strong></li></ul><ol><li>甲</li><li></li></ol>"_qs
      << u"一|二|甲|"_qs;
  QTest::newRow("nested lists")
      << u"<ul><li>a<ul><li>b</li><li>c<ol><li>d</li></ol></li></ul></li><li>e</li></ul>"_qs
      << u"a|b|c|d|e"_qs;
  // An item holding only a nested list gives an empty block for the outer item, then the inner
  // item's block.
  QTest::newRow("item holding only a nested list") << u"<ul><li><ul><li>b</li></ul></li></ul>"_qs << u"|b"_qs;
  // Adjacent lists are not merged into one.
  QTest::newRow("two lists side by side stay two")
      << u"<ul><li>a</li></ul><ul><li>b</li></ul>"_qs << u"a|b"_qs;
  QTest::newRow("block quote with two paragraphs")
      << u"<p>前</p><blockquote><p>　　一</p><p>二</p></blockquote><p>后</p>"_qs << u"前|　　一|二|后"_qs;
  QTest::newRow("nested quotes")
      << u"<blockquote><p>a</p><blockquote><p>b</p></blockquote><p>c</p></blockquote>"_qs << u"a|b|c"_qs;
  QTest::newRow("list inside a quote")
      << u"<blockquote><ul><li>x</li><li>y</li></ul><p>z</p></blockquote>"_qs << u"x|y|z"_qs;
  // Line feeds inside a code block become U+2028 in one block, trailing ones included. An empty
  // code block is one empty block.
  QTest::newRow("code block keeps every space and line")
      << u"<pre><code>int a = 1;\n  if (a &lt; 2) {}\n\n</code></pre><pre><code></code></pre>"_qs
      << u"int a = 1;\u2028  if (a < 2) {}\u2028\u2028|"_qs;
  // Here the leading line feed is kept; in the foreign row a bare <pre>'s first line feed is
  // dropped.
  QTest::newRow("code block starting with a line feed") << u"<pre><code>\nx</code></pre>"_qs << u"\u2028x"_qs;
  // Each <hr> is a block of its own with no text.
  QTest::newRow("rules") << u"<p>a</p><hr><hr><p>b</p>"_qs << u"a|||b"_qs;
  // A heading, a code block and a rule can each be a list item's block.
  QTest::newRow("heading, code and rule in list items")
      << u"<ul><li><h3>h</h3></li><li><pre><code>c</code></pre></li><li><hr></li></ul>"_qs << u"h|c|"_qs;
}

void TstChapterHtml::canonicalRoundTrip() {
  QFETCH(QString, html);
  QFETCH(QString, blocks);
  QTextDocument doc;
  chapterhtml::read(&doc, html);
  QCOMPARE(blockTexts(doc), blocks);
  // Exact string equality: any change in tag order, escaping or white space fails the row.
  QCOMPARE(chapterhtml::write(&doc), html);
}

void TstChapterHtml::foreignHtml_data() {
  QTest::addColumn<QString>("html");
  QTest::addColumn<QString>("canonical");
  QTest::addColumn<bool>("sameCount");  // character count of the plain text unchanged

  // No input at all, or only white space, becomes the single empty paragraph.
  QTest::newRow("nothing at all") << QString() << u"<p></p>"_qs << true;
  QTest::newRow("only white space") << u" \n\t "_qs << u"<p></p>"_qs << true;
  // Numeric references to U+3000, decimal and hex in either case, become literal indents. The flag
  // is false, so the character count is not compared for this row.
  QTest::newRow("indent as decimal and hex references")
      << u"<p>&#12288;&#12288;开头</p><p>&#x3000;&#X3000;次段</p>"_qs << u"<p>　　开头</p><p>　　次段</p>"_qs
      << false;
  // &#0; becomes U+FFFD. &nbsp; becomes a literal U+00A0, and on output only <, > and & are
  // escaped again.
  QTest::newRow("named and numeric entities")
      << u"<p>&nbsp;&lt;&gt;&quot;&apos;&mdash;&hellip;&ldquo;&rdquo;&#20013;&#x1F600;&#0;</p>"_qs
      << u"<p>\u00A0&lt;&gt;\"'—…“”中😀\uFFFD</p>"_qs << false;
  // An unknown entity, an incomplete &#; and loose & < > are kept as text and escaped on write.
  QTest::newRow("stray ampersands and angle brackets stay text")
      << u"<p>1 < 2 && 3 > 0 &unknown; &#; AT&T</p>"_qs
      << u"<p>1 &lt; 2 &amp;&amp; 3 &gt; 0 &amp;unknown; &amp;#; AT&amp;T</p>"_qs << false;
  // Images are dropped without their source being read, and the text on both sides joins up.
  QTest::newRow("image neither kept nor loaded")
      << u"<p>前<img src=\"/etc/passwd\">后<IMG SRC='file:///etc/shadow'/></p>"_qs << u"<p>前后</p>"_qs
      << true;
  // script, style, svg and comments go together with their content, even content that looks like
  // paragraphs.
  QTest::newRow("scripts, styles, svg and comments dropped with their content")
      << u"<p>a<script>document.write('<p>x</p>')</script>b<!-- <p>c</p> -->d<svg><text>e</text></svg>f</p><style>p{}</style>"_qs
      << u"<p>abdf</p>"_qs << false;
  // Inline styles map to marks: bold weight to strong, italic to em, underline plus line-through
  // to s wrapping u. Colour, class and text-indent are dropped.
  QTest::newRow("styled spans of another editor keep their marks")
      << u"<p style=\"text-indent:2em\"><span style=\"font-weight: Bold;color:red\">红字</span><span "
         u"class=\"x\">普通"
         "<span style='font-style:italic'>斜<span style=\"text-decoration: underline "
         "line-through\">线</span></span>"
         "</span></p>"_qs
      << u"<p><strong>红字</strong>普通<em>斜<s><u>线</u></s></em></p>"_qs << true;
  // A wrapping <b> with normal weight does not make its content bold. Weight 700 and the inner <b>
  // do.
  QTest::newRow("bold wrapper with normal weight is not bold")
      << u"<b style=\"font-weight:normal;\" id=\"docs-internal-guid-1\"><p><span "
         u"style=\"font-weight:700\">粗</span>"
         "细<b>粗</b></p></b>"_qs
      << u"<p><strong>粗</strong>细<strong>粗</strong></p>"_qs << true;
  // The head, meta, style, conditional comments and the o:p tags go. The &nbsp; inside o:p is kept
  // as U+00A0.
  QTest::newRow("word processor HTML")
      << u"<html><head><meta charset=utf-8><title>文档</title><style>p.MsoNormal{margin:0}</style>"
         "<!--[if gte mso 9]><xml><w:WordDocument></w:WordDocument></xml><![endif]--></head>\n"
         "<body lang=ZH-CN><div class=WordSection1>\n<p class=MsoNormal><span "
         "style='font-family:宋体'>　　第一段"
         "<o:p></o:p></span></p>\n<p class=MsoNormal><b><span "
         "lang=EN-US>Bold</span></b><o:p>&nbsp;</o:p></p>\n"
         "</div></body></html>"_qs
      << u"<p>　　第一段</p><p><strong>Bold</strong>\u00A0</p>"_qs << false;
  // Indentation between block tags is ignored, and a <p> inside an <li> is unwrapped. The line
  // breaks inside the last paragraph become single spaces.
  QTest::newRow("pretty-printed blocks")
      << u"<ul>\n  <li>一</li>\n  <li>\n    <p>二</p>\n  </li>\n</ul>\n<p>\n  三\n  四\n</p>\n"_qs
      << u"<ul><li>一</li><li>二</li></ul><p>三 四</p>"_qs << true;
  QTest::newRow("list items wrapping paragraphs")
      << u"<ol><li><p>一</p></li><li><p>二</p></li></ol>"_qs << u"<ol><li>一</li><li>二</li></ol>"_qs << true;
  QTest::newRow("old tag names and upper case")
      << u"<P CLASS=\"a>b\"><B>a</B><I>b</I><STRIKE>c</STRIKE><del>d</del><ins>e</ins><kbd>f</kbd></P>"_qs
      << u"<p><strong>a</strong><em>b</em><s>cd</s><u>e</u><code>f</code></p>"_qs << true;
  // Text outside any block gets a paragraph of its own, and trailing inline content after a block
  // opens another.
  QTest::newRow("text outside any block")
      << u"裸文字<p>段</p>尾巴<b>粗</b>"_qs << u"<p>裸文字</p><p>段</p><p>尾巴<strong>粗</strong></p>"_qs
      << true;
  // Each div is read as a paragraph, and a div holding only <br> becomes <p><br></p>.
  QTest::newRow("div lines of a web editor")
      << u"<div>一</div><div><br></div><div>二</div>"_qs << u"<p>一</p><p><br></p><p>二</p>"_qs << true;
  // Divs that only wrap paragraphs add no blocks.
  QTest::newRow("divs around paragraphs add nothing")
      << u"<div><div>\n<p>a</p></div> <p>b</p></div>"_qs << u"<p>a</p><p>b</p>"_qs << true;
  // An unclosed p or li is closed by the next block's start, and the text after the list becomes a
  // paragraph.
  QTest::newRow("unclosed tags") << u"<p>a<p>b<ul><li>c<li>d</ul>e"_qs
                                 << u"<p>a</p><p>b</p><ul><li>c</li><li>d</li></ul><p>e</p>"_qs << true;
  QTest::newRow("line breaks inside text become one space")
      << u"<p>第一句\r\n  第二句<br>\n第三句</p>"_qs << u"<p>第一句 第二句<br>第三句</p>"_qs << true;
  // A bare pre is written as pre code, and its CRLF becomes a single line feed.
  QTest::newRow("pre without code, first line feed dropped")
      << u"<pre>\n  x\r\ny</pre>"_qs << u"<pre><code>  x\ny</code></pre>"_qs << true;
  // Cells are joined without a separator, one paragraph per table row.
  QTest::newRow("table cells joined per row")
      << u"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>"_qs << u"<p>ab</p><p>c</p>"_qs
      << true;
  // Bare text directly inside a blockquote is wrapped in a paragraph.
  QTest::newRow("quote with bare text and a list item inside")
      << u"<blockquote>引文<ul><li>项</li></ul></blockquote>"_qs
      << u"<blockquote><p>引文</p><ul><li>项</li></ul></blockquote>"_qs << true;
  // An unterminated "<c" stays text and is escaped on write.
  QTest::newRow("unterminated tag stays text")
      << u"<p>a</p><p>b <c"_qs << u"<p>a</p><p>b &lt;c</p>"_qs << false;
  // U+2029 inside a paragraph is written as <br>; it does not split the block.
  QTest::newRow("paragraph separator character stays in its block")
      << u"<p>a\u2029b</p>"_qs << u"<p>a<br>b</p>"_qs << true;
}

void TstChapterHtml::foreignHtml() {
  QFETCH(QString, html);
  QFETCH(QString, canonical);
  QFETCH(bool, sameCount);
  const QString out = roundTrip(html);
  QCOMPARE(out, canonical);
  // A second load of the canonical output must change nothing.
  QCOMPARE(roundTrip(out), out);
  // The count compares text::chapterChars of the input HTML and of the output HTML.
  if (sameCount) QCOMPARE(text::chapterChars(out), text::chapterChars(html));
}

void TstChapterHtml::structureInDocument() {
  // The editor renders and edits through these formats, so they must be what the reader set.
  QTextDocument doc;
  chapterhtml::read(&doc,
                    u"<h2>题</h2><blockquote><p>引</p></blockquote><ol><li>a<ul><li>b</li></ul></li></ol>"
                    "<pre><code>c</code></pre><hr><p><strong>粗</strong><em>斜</em><code>码</code></p>"_qs);
  // Seven blocks: the heading, the quoted paragraph, two list items, the code block, the rule and
  // the closing paragraph.
  QCOMPARE(doc.blockCount(), 7);
  QTextBlock b = doc.begin();
  QCOMPARE(b.blockFormat().headingLevel(), 2);
  b = b.next();
  QCOMPARE(chapterhtml::quoteDepth(b.blockFormat()), 1);
  // The quote depth is also shown as a left margin, and a quoted block is not top level.
  QVERIFY(b.blockFormat().leftMargin() > 0);
  QVERIFY(!chapterhtml::isTopLevel(b));
  b = b.next();
  QVERIFY(b.textList());
  // ol becomes a decimal list at indent 1. The nested ul becomes a disc list at indent 2, so
  // nesting is carried by the list indent.
  QCOMPARE(b.textList()->format().style(), QTextListFormat::ListDecimal);
  QCOMPARE(b.textList()->format().indent(), 1);
  b = b.next();
  QVERIFY(b.textList());
  QCOMPARE(b.textList()->format().style(), QTextListFormat::ListDisc);
  QCOMPARE(b.textList()->format().indent(), 2);
  b = b.next();
  QVERIFY(chapterhtml::isCodeBlock(b.blockFormat()));
  QVERIFY(chapterhtml::isTopLevel(b));
  b = b.next();
  QVERIFY(chapterhtml::isRule(b.blockFormat()));
  // The rule is carried by the trailing horizontal ruler property that QTextDocument draws as a
  // line.
  QVERIFY(b.blockFormat().hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth));
  b = b.next();
  // The three marks sit in three adjacent fragments, stepped through in order.
  auto it = b.begin();
  QVERIFY(chapterhtml::isBold(it.fragment().charFormat()));
  ++it;
  QVERIFY(it.fragment().charFormat().fontItalic());
  ++it;
  QVERIFY(chapterhtml::isInlineCode(it.fragment().charFormat()));
  // Inline code also turns on fixed pitch, so it renders in a monospace font.
  QVERIFY(it.fragment().charFormat().fontFixedPitch());

  // Loading is not an undo step.
  QVERIFY(!doc.isUndoAvailable());
}

void TstChapterHtml::insertAtCursor_data() {
  QTest::addColumn<QString>("before");
  QTest::addColumn<int>("from");
  QTest::addColumn<int>("to");
  QTest::addColumn<QString>("pasted");
  QTest::addColumn<QString>("after");

  // An inline paste joins the current paragraph at the cursor.
  QTest::newRow("inline into a paragraph")
      << u"<p>ad</p>"_qs << 1 << 1 << u"<strong>bc</strong>"_qs << u"<p>a<strong>bc</strong>d</p>"_qs;
  // A block paste splits the paragraph: the first pasted paragraph joins the text before the
  // cursor, the last joins the text after it.
  QTest::newRow("paragraphs split the block")
      << u"<p>ad</p>"_qs << 1 << 1 << u"<p>b</p><p>c</p>"_qs << u"<p>ab</p><p>cd</p>"_qs;
  // Positions 1 to 3 select "XX", which the paste replaces. The pasted indent stays as text.
  QTest::newRow("selection replaced")
      << u"<p>aXXd</p>"_qs << 1 << 3 << u"<p>　　b</p>"_qs << u"<p>a　　bd</p>"_qs;
  // Position 2 is the start of the empty second block. Pasting there takes the pasted heading's
  // kind, and the list follows as its own block.
  QTest::newRow("empty paragraph takes the pasted block's kind")
      << u"<p>a</p><p></p>"_qs << 2 << 2 << u"<h2>题</h2><ul><li>x</li></ul>"_qs
      << u"<p>a</p><h2>题</h2><ul><li>x</li></ul>"_qs;
  // The image is dropped on reading, so nothing is inserted and the document is unchanged.
  QTest::newRow("a paste of nothing changes nothing")
      << u"<p>ab</p>"_qs << 1 << 1 << u"<img src=x>"_qs << u"<p>ab</p>"_qs;
}

void TstChapterHtml::insertAtCursor() {
  QFETCH(QString, before);
  QFETCH(int, from);
  QFETCH(int, to);
  QFETCH(QString, pasted);
  QFETCH(QString, after);
  QTextDocument doc;
  chapterhtml::read(&doc, before);
  QTextCursor c(&doc);
  c.setPosition(from);
  c.setPosition(to, QTextCursor::KeepAnchor);
  chapterhtml::insert(c, pasted);
  QCOMPARE(chapterhtml::write(&doc), after);
  // One paste is one undo step.
  if (doc.isUndoAvailable()) {
    // A single undo must restore the exact HTML from before the paste.
    doc.undo();
    QCOMPARE(chapterhtml::write(&doc), before);
  }
}

void TstChapterHtml::randomDocumentsRoundTrip() {
  // Documents built the way the editor builds them: whatever structure and marks, writing,
  // reading and writing again gives the same HTML and the same text.
  const QString pieces[] = {u"　　"_qs, u"字"_qs,     u" "_qs, u"  "_qs, u"&<>"_qs,
                            u"\t"_qs,   u"\u2028"_qs, u"a"_qs, u"😀"_qs,  u"\u00A0"_qs};
  // A fixed seed gives the same 200 documents on every run, so a failure can be reproduced.
  QRandomGenerator rng(20260105);
  for (int round = 0; round < 200; ++round) {
    QTextDocument doc;
    QTextCursor c(&doc);
    // One to eight blocks. Kinds 0 and 4 are plain paragraphs, 1 a heading of level 1 to 6, 2 a
    // code block, 3 a rule, and 5 to 7 list items. Any block may also get quote depth 1 or 2, one
    // time in four.
    const int blocks = 1 + rng.bounded(8);
    QTextList* lists[3] = {nullptr, nullptr, nullptr};
    for (int bi = 0; bi < blocks; ++bi) {
      QTextBlockFormat bf;
      const int kind = rng.bounded(8);
      if (kind == 1) bf.setHeadingLevel(1 + rng.bounded(6));
      if (kind == 2) chapterhtml::setCodeBlock(bf, true);
      if (rng.bounded(4) == 0) chapterhtml::setQuoteDepth(bf, 1 + rng.bounded(2));
      // The document already has its first block, so that one is formatted in place rather than
      // inserted.
      if (bi > 0)
        c.insertBlock(bf);
      else
        c.setBlockFormat(bf);
      // A rule block gets no text and no list.
      if (kind == 3) {
        chapterhtml::setRule(bf, true);
        c.setBlockFormat(bf);
        continue;
      }
      if (kind >= 5) {  // list item at depth 1..3 of a bullet or numbered list
        // Kind 5 gives depth 1, 6 depth 2 and 7 depth 3; std::min only caps the range.
        const int depth = std::min(kind - 4, 3);
        // The list remembered at this depth is reused two times in three, and only if every
        // shallower depth also has a list. Remembered lists are never cleared, so an item may join
        // a list that started several blocks earlier.
        bool reuse = lists[depth - 1] && rng.bounded(3) > 0;
        for (int d = 0; d < depth - 1; ++d) reuse = reuse && lists[d];
        if (reuse) {
          lists[depth - 1]->add(c.block());
        } else {
          QTextListFormat lf;
          lf.setStyle(rng.bounded(2) ? QTextListFormat::ListDisc : QTextListFormat::ListDecimal);
          lf.setIndent(depth);
          // A new list replaces the one remembered at this depth.
          lists[depth - 1] = c.createList(lf);
        }
      }
      // Zero to four runs, so empty blocks and empty list items occur too.
      const int runs = rng.bounded(5);
      for (int r = 0; r < runs; ++r) {
        QTextCharFormat f;
        if (rng.bounded(3) == 0) f.setFontWeight(QFont::Bold);
        if (rng.bounded(3) == 0) f.setFontItalic(true);
        if (rng.bounded(5) == 0) f.setFontStrikeOut(true);
        if (rng.bounded(5) == 0) f.setFontUnderline(true);
        if (rng.bounded(6) == 0) chapterhtml::setInlineCode(f, true);
        // Each run takes a random piece with random marks, covering escapes, tabs, U+2028, emoji
        // and the no-break space.
        c.insertText(pieces[rng.bounded(int(std::size(pieces)))], f);
      }
    }
    const QString html = chapterhtml::write(&doc);
    QTextDocument again;
    chapterhtml::read(&again, html);
    // Write, read and write again must give the same HTML, and the reloaded blocks must hold the
    // same text as the built document.
    QCOMPARE(chapterhtml::write(&again), html);
    QCOMPARE(blockTexts(again), blockTexts(doc));
  }
}

void TstChapterHtml::tagSoupSettlesAfterOneLoad() {
  // Whatever markup arrives, what the writer makes of it is canonical: loading that again
  // changes nothing. Random soups of tags, white space, entities and text, badly nested.
  const QString pieces[] = {u"<p>"_qs,
                            u"</p>"_qs,
                            u"<div>"_qs,
                            u"</div>"_qs,
                            u"<ul>"_qs,
                            u"</ul>"_qs,
                            u"<ol>"_qs,
                            u"</ol>"_qs,
                            u"<li>"_qs,
                            u"</li>"_qs,
                            u"<blockquote>"_qs,
                            u"</blockquote>"_qs,
                            u"<h2>"_qs,
                            u"</h2>"_qs,
                            u"<pre>"_qs,
                            u"</pre>"_qs,
                            u"<code>"_qs,
                            u"</code>"_qs,
                            u"<b>"_qs,
                            u"</b>"_qs,
                            u"<em>"_qs,
                            u"</em>"_qs,
                            u"<s>"_qs,
                            u"</u>"_qs,
                            u"<br>"_qs,
                            u"<hr>"_qs,
                            u"<img src=x>"_qs,
                            u"<span style=\"font-weight:700\">"_qs,
                            u"</span>"_qs,
                            u" "_qs,
                            u"\n"_qs,
                            u"  "_qs,
                            u"　　"_qs,
                            u"字"_qs,
                            u"&amp;"_qs,
                            u"&nbsp;"_qs,
                            u"&#12288;"_qs,
                            u"<"_qs,
                            u"&"_qs,
                            u"\t"_qs,
                            u"<!-- x -->"_qs};
  // Seed 7 fixes the 500 soups, so a failing soup is the same on every run.
  QRandomGenerator rng(7);
  for (int round = 0; round < 500; ++round) {
    QString soup;
    // Zero to 29 pieces, so the empty soup is among the cases.
    const int n = rng.bounded(30);
    for (int i = 0; i < n; ++i) soup += pieces[rng.bounded(int(std::size(pieces)))];
    const QString once = roundTrip(soup);
    // The message carries both the soup and its first result, enough to rebuild the failing row by
    // hand.
    if (roundTrip(once) != once) QFAIL(qPrintable(u"not settled: "_qs + soup + u" -> "_qs + once));
  }
}

int main(int argc, char** argv) {
  penvale::testing::initTestEnvironment();
  // The platform is chosen when QGuiApplication is constructed, so the variable has to be set
  // before that line.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  TstChapterHtml tc;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&tc, argc, argv);
}

#include "tst_chapterhtml.moc"
