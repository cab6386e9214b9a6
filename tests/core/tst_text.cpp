/*
 * Tests the text helpers: charCount counts code points and leaves blanks out, netCount also leaves
 * out punctuation and symbols, plainText turns HTML into text with line breaks for block tags and
 * six entities decoded, and chapterChars must equal charCount of plainText. Table rows cover each
 * rule. Seeded random HTML and large malformed inputs check that chapterChars and plainText agree
 * and that the scan does not go quadratic. leftCodePoints and codePointLength are checked on
 * surrogate pairs, lone surrogates and out-of-range lengths.
 */
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>

#include "core/text.h"
#include "testenv.h"

using namespace penvale;

class TstText : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void counts_data();
  void counts();
  void plainText_data();
  void plainText();
  // Reuses the plainText table, so chapterChars is checked against charCount on every one of those
  // rows.
  void chapterCharsAgreesOnTable_data() { plainText_data(); }
  void chapterCharsAgreesOnTable();
  void chapterCharsAgreesOnGeneratedHtml();
  void malformedInputStaysLinear();
  void codePoints_data();
  void codePoints();
};

void TstText::counts_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<qsizetype>("chars");
  QTest::addColumn<qsizetype>("net");

  // Thirteen characters less the space give 12; dropping the comma and the exclamation mark then
  // gives 10.
  QTest::newRow("ascii with space and punctuation")
      << QStringLiteral("Hello, world!") << qsizetype(12) << qsizetype(10);
  QTest::newRow("CJK with full-width punctuation")
      << QStringLiteral("你好，世界。") << qsizetype(6) << qsizetype(4);
  QTest::newRow("dashes, curly quotes, ellipsis")
      << QStringLiteral("——“引号”……") << qsizetype(8) << qsizetype(2);
  QTest::newRow("emoji is one code point and a symbol")
      << QStringLiteral("a😀b") << qsizetype(3) << qsizetype(2);
  QTest::newRow("supplementary-plane letter") << QStringLiteral("𠀀𠀁") << qsizetype(2) << qsizetype(2);
  // Every ideographic, no-break, zero-width, BOM, tab, line-break and em space is dropped, which
  // leaves only the three ideographs.
  QTest::newRow("every blank kind left out")
      << QStringLiteral("\u3000\u3000正文\u00A0\u200B\uFEFF\t\r\n \u2003文") << qsizetype(3) << qsizetype(3);
  QTest::newRow("math and currency symbols") << QStringLiteral("1+1=2 ￥$") << qsizetype(7) << qsizetype(3);
  // The unpaired surrogate is counted as one code point, not dropped or merged with the letter
  // after it.
  QTest::newRow("lone surrogate counts once")
      << (QString(QChar(0xD800)) + u'a') << qsizetype(2) << qsizetype(2);
  QTest::newRow("empty") << QString() << qsizetype(0) << qsizetype(0);
}

void TstText::counts() {
  QFETCH(QString, text);
  QFETCH(qsizetype, chars);
  QFETCH(qsizetype, net);
  QCOMPARE(text::charCount(text), chars);
  QCOMPARE(text::netCount(text), net);
}

void TstText::plainText_data() {
  QTest::addColumn<QString>("html");
  QTest::addColumn<QString>("plain");

  QTest::newRow("paragraphs keep the ideographic indent")
      << QStringLiteral("<p>\u3000\u3000一</p><p>二</p>") << QStringLiteral("\u3000\u3000一\n二\n");
  QTest::newRow("nested list inside a quote")
      << QStringLiteral("<blockquote><ul><li><p>a</p></li><li>b</li></ul></blockquote>")
      << QStringLiteral("\na\n\n\nb\n\n");
  QTest::newRow("br variants") << QStringLiteral("a<br>b<br/>c<BR >d<br class=\"x\"/>e")
                               << QStringLiteral("a\nb\nc\nd\ne");
  QTest::newRow("headings, div, table rows, any case")
      << QStringLiteral("<h1>T</h1><H6>t</H6><DIV>d</Div><table><tr><td>x</td></tr></table>")
      << QStringLiteral("T\nt\nd\nx\n");
  // These names only start like names on the break list, so a name must match as a whole before it
  // gives a line break.
  QTest::newRow("other tags and look-alike names just vanish")
      << QStringLiteral("<pre>x</pre><hr><h7>y</h7><p2>z</p2><brx>w</strong>") << QStringLiteral("xyzw");
  // Quotes are honoured inside a tag, so the '>' within either quoted value does not end it.
  QTest::newRow("quoted > inside attributes")
      << QStringLiteral("<p title=\"a>b\" data-x='c>d'>text</p>") << QStringLiteral("text\n");
  // A '<' followed by a space or a digit starts no tag and is kept as text.
  QTest::newRow("< that starts no tag is text")
      << QStringLiteral("<p>a < b, <3, 1<2</p>") << QStringLiteral("a < b, <3, 1<2\n");
  QTest::newRow("lone < at the end") << QStringLiteral("<p>正文</p>尾<") << QStringLiteral("正文\n尾<");
  QTest::newRow("unterminated tag keeps the rest")
      << QStringLiteral("<p>a<b 很长的正文") << QStringLiteral("a<b 很长的正文");
  // The quote is never closed, so the tag ends at the first '>' after all, and the rest is parsed
  // normally.
  QTest::newRow("unclosed quote keeps the rest")
      << QStringLiteral("<p title=\"x>正文</p>后文") << QStringLiteral("正文\n后文");
  QTest::newRow("comment removed") << QStringLiteral("a<!-- <p>x</p> -->b") << QStringLiteral("ab");
  QTest::newRow("the six entities") << QStringLiteral("&lt;p&gt; &quot;q&quot; &apos;s&apos;&nbsp;x&amp;y")
                                    << QStringLiteral("<p> \"q\" 's' x&y");
  QTest::newRow("amp decoded last, never twice")
      << QStringLiteral("&amp;lt; &amp;amp; &amp;nbsp;") << QStringLiteral("&lt; &amp; &nbsp;");
  QTest::newRow("other entities and bare & untouched")
      << QStringLiteral("&copy; &#x4e00; &ampx & &&lt;") << QStringLiteral("&copy; &#x4e00; &ampx & &<");
  QTest::newRow("entities are decoded after tags are gone")
      << QStringLiteral("&l<b>t;&lt;b&gt;") << QStringLiteral("<<b>");
  QTest::newRow("a line break ends a pending entity")
      << QStringLiteral("&l<br>t;") << QStringLiteral("&l\nt;");
  QTest::newRow("empty") << QString() << QString();
}

void TstText::plainText() {
  QFETCH(QString, html);
  QFETCH(QString, plain);
  QCOMPARE(text::plainText(html), plain);
}

void TstText::chapterCharsAgreesOnTable() {
  QFETCH(QString, html);
  QFETCH(QString, plain);
  QCOMPARE(text::chapterChars(html), text::charCount(plain));
}

void TstText::chapterCharsAgreesOnGeneratedHtml() {
  // Pieces chosen to straddle the scanner's edges: entity halves, stray brackets, quotes,
  // comments, surrogate halves.
  const QStringList pieces{
      QStringLiteral("<p>"),     QStringLiteral("</p>"),     QStringLiteral("<li>"),
      QStringLiteral("</LI>"),   QStringLiteral("<br/>"),    QStringLiteral("<b title='>'>"),
      QStringLiteral("<i x=\""), QStringLiteral("&amp;"),    QStringLiteral("&lt;"),
      QStringLiteral("&nbsp;"),  QStringLiteral("&"),        QStringLiteral("lt;"),
      QStringLiteral("amp;"),    QStringLiteral("<"),        QStringLiteral(">"),
      QStringLiteral("\""),      QStringLiteral("="),        QStringLiteral("<!--"),
      QStringLiteral("-->"),     QStringLiteral("a"),        QStringLiteral("中"),
      QStringLiteral("，"),      QStringLiteral("😀"),        QStringLiteral("\u3000"),
      QStringLiteral(" "),       QString(QChar(0xD83D)),     QString(QChar(0xDE00)),
      QStringLiteral("</div>"),  QStringLiteral("<h3 a=b>"), QStringLiteral("</h3>"),
  };
  // A fixed seed makes every run build the same 2000 inputs, and QFAIL prints the one that fails.
  QRandomGenerator rng(20260101);
  for (int round = 0; round < 2000; ++round) {
    QString html;
    // Each input joins 1 to 39 pieces, chosen with repeats allowed.
    const int n = rng.bounded(1, 40);
    for (int i = 0; i < n; ++i) html += pieces[rng.bounded(pieces.size())];
    const qsizetype expected = text::charCount(text::plainText(html));
    if (text::chapterChars(html) != expected) QFAIL(qPrintable(QStringLiteral("disagree on: ") + html));
  }
}

void TstText::malformedInputStaysLinear() {
  // Each '<' here opens no complete tag. Searching to the end again for every one of them is
  // quadratic: tens of seconds on this input against milliseconds, so the bound is loose.
  QElapsedTimer timer;
  timer.start();
  // Each "<y" opens a tag that never closes, so plainText keeps everything; three non-blank
  // characters per repeat times 250000 gives 750000.
  const QString noClose = QStringLiteral("x<y ").repeated(250000);
  QCOMPARE(text::plainText(noClose), noClose);
  QCOMPARE(text::chapterChars(noClose), qsizetype(750000));
  const QString openQuotes = QStringLiteral("<a b=\"c").repeated(100000) + u'>' + QStringLiteral("尾");
  QCOMPARE(text::chapterChars(openQuotes), text::charCount(text::plainText(openQuotes)));
  QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed()) + QStringLiteral(" ms")));
}

void TstText::codePoints_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<qsizetype>("n");
  QTest::addColumn<QString>("left");
  QTest::addColumn<qsizetype>("length");

  const QString emoji = QStringLiteral("a😀b");
  QTest::newRow("ascii cut") << QStringLiteral("abc") << qsizetype(2) << QStringLiteral("ab") << qsizetype(3);
  // n counts code points, so 2 keeps 'a' and the whole surrogate pair of the emoji, three UTF-16
  // units.
  QTest::newRow("cut after a pair keeps it whole")
      << emoji << qsizetype(2) << QStringLiteral("a😀") << qsizetype(3);
  QTest::newRow("cut inside pairs counts pairs")
      << QStringLiteral("😀😀😀") << qsizetype(2) << QStringLiteral("😀😀") << qsizetype(3);
  QTest::newRow("zero and negative") << emoji << qsizetype(0) << QString() << qsizetype(3);
  QTest::newRow("negative") << emoji << qsizetype(-1) << QString() << qsizetype(3);
  QTest::newRow("longer than text") << QStringLiteral("中文") << qsizetype(5) << QStringLiteral("中文")
                                    << qsizetype(2);
  // A high surrogate with nothing after it counts as one code point and is kept, giving length 2.
  QTest::newRow("lone high surrogate at the end") << (QStringLiteral("a") + QChar(0xD83D)) << qsizetype(2)
                                                  << (QStringLiteral("a") + QChar(0xD83D)) << qsizetype(2);
}

void TstText::codePoints() {
  QFETCH(QString, text);
  QFETCH(qsizetype, n);
  QFETCH(QString, left);
  QFETCH(qsizetype, length);
  QCOMPARE(text::leftCodePoints(text, n), left);
  QCOMPARE(text::codePointLength(text), length);
}

PENVALE_TEST_MAIN(TstText)
#include "tst_text.moc"
