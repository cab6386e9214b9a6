// Typing in the chapter editor: quotes, Tab, Enter, Backspace, input methods, undo steps,
// paste, and when a change is reported.
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QtTest>

#include "core/text.h"
#include "editor_fixture.h"
#include "testenv.h"

using namespace penvale;
using namespace penvale::testing;

// Qt Test runs each private slot as a test; a slot ending in _data supplies the rows that the slot
// of the same name reads with QFETCH.
class TstEditorTyping : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void quotes_data();
  void quotes();
  void smartQuotesOff();
  void tabIndentsAndKeepsFocus();
  void inputMethodQuoteGetsItsPartner_data();
  void inputMethodQuoteGetsItsPartner();
  void changesAreReportedOnlyWhenTheTextChanges();
  void loadingIsNotReported();
  void undoStepsFollowPauses();
  void undoDepthIsHundred();
  void pasteKeepsOnlyTheKit();
  void copyGivesChapterHtml();
  void inputMethodCursorRectangleFollowsTheCursor();
};

// Each step: text typed, or a key in braces: {ret} {bs} {sel:a-b} {sel-all}.
void TstEditorTyping::quotes_data() {
  QTest::addColumn<QString>("start");  // HTML loaded first
  QTest::addColumn<QStringList>("steps");
  // In expected strings ^ marks the cursor, or both ends of a selection, and | marks the break
  // between two blocks, as the rows below show.
  QTest::addColumn<QString>("expected");

  QTest::newRow("double quote in an empty paragraph opens a pair")
      << u"<p></p>"_qs << QStringList{u"\""_qs} << u"“^”"_qs;
  QTest::newRow("typing then the quote again steps over the closing quote")
      << u"<p></p>"_qs << QStringList{u"\"你好\""_qs} << u"“你好”^"_qs;
  // With an unmatched “ already before the cursor, the quote types ” and leaves the cursor after
  // it instead of opening a new pair.
  QTest::newRow("the closing quote is typed when it is not right after the cursor")
      << u"<p>“你好</p>"_qs << QStringList{u"{end}"_qs, u"\""_qs} << u"“你好”^"_qs;
  QTest::newRow("backspace in an empty pair removes both")
      << u"<p>他说</p>"_qs << QStringList{u"{end}"_qs, u"\""_qs, u"{bs}"_qs} << u"他说^"_qs;
  // The first quote types “ and ”, 好 goes between them and the second quote steps over ”;
  // Backspace then deletes only that ”, leaving “好^.
  QTest::newRow("backspace after a filled pair removes one character")
      << u"<p></p>"_qs << QStringList{u"\"好\""_qs, u"{bs}"_qs} << u"“好^"_qs;
  QTest::newRow("single quote wraps a selection")
      << u"<p>你好</p>"_qs << QStringList{u"{sel:0-2}"_qs, u"'"_qs} << u"^‘你好’^"_qs;
  // ‘你好’ is four characters, so 0-4 selects the whole wrapped text and the quote removes the outer
  // pair.
  QTest::newRow("single quote unwraps a wrapped selection")
      << u"<p>‘你好’</p>"_qs << QStringList{u"{sel:0-4}"_qs, u"'"_qs} << u"^你好^"_qs;
  // A lone “ is not a pair, so selecting it and typing a quote wraps it, giving ““”.
  QTest::newRow("one selected quote character is wrapped, not unwrapped")
      << u"<p>“</p>"_qs << QStringList{u"{sel:0-1}"_qs, u"\""_qs} << u"^““”^"_qs;
  // Positions count the block break as one: 甲 is 0, the break 1 and 乙 2, so 0-3 covers both blocks
  // and the quotes land at the start of the first and the end of the second.
  QTest::newRow("selection over two paragraphs is wrapped at both ends")
      << u"<p>甲</p><p>乙</p>"_qs << QStringList{u"{sel:0-3}"_qs, u"\""_qs} << u"^“甲|乙”^"_qs;
  QTest::newRow("enter before an auto-inserted closing quote drops it and splits")
      << u"<p></p>"_qs << QStringList{u"\"你好"_qs, u"{ret}"_qs} << u"“你好|^"_qs;
  // {pos:2} puts the cursor after “甲, right before ”; Enter drops that ” and moves 乙 into the new
  // block.
  QTest::newRow("enter before a closing quote in the middle of a block")
      << u"<p>“甲”乙</p>"_qs << QStringList{u"{pos:2}"_qs, u"{ret}"_qs} << u"“甲|^乙"_qs;
  QTest::newRow("enter elsewhere splits as usual")
      << u"<p>甲乙</p>"_qs << QStringList{u"{pos:1}"_qs, u"{ret}"_qs} << u"甲|^乙"_qs;
  // The apostrophe opens a single pair inside the open double pair; the pending ” does not make it
  // close anything.
  QTest::newRow("counts only quotes of the same kind")
      << u"<p></p>"_qs << QStringList{u"\"a'"_qs} << u"“a‘^’”"_qs;
}

void TstEditorTyping::quotes() {
  QFETCH(QString, start);
  QFETCH(QStringList, steps);
  QFETCH(QString, expected);
  EditorFixture f;
  f.load(start);
  for (const QString& step : steps) {
    if (step == u"{ret}") {
      f.key(Qt::Key_Return);
    } else if (step == u"{bs}") {
      f.key(Qt::Key_Backspace);
    } else if (step == u"{end}") {
      f.key(Qt::Key_End);
    } else if (step.startsWith(u"{sel:")) {
      // For "{sel:0-2}" the size is 9, so mid(5, 3) is "0-2" and the call is setCursor(2, 0), the
      // second number first.
      const QStringList ab = step.mid(5, step.size() - 6).split(u'-');
      f.setCursor(ab[1].toInt(), ab[0].toInt());
    } else if (step.startsWith(u"{pos:")) {
      // For "{pos:2}" the size is 7, so mid(5, 1) is "2".
      f.setCursor(step.mid(5, step.size() - 6).toInt());
    } else {
      // Quote characters go in as key presses and everything else as typed text, so the quote
      // handling is reached through the key path.
      for (QChar ch : step) {
        if (ch == u'"')
          f.key(Qt::Key_QuoteDbl);
        else if (ch == u'\'')
          f.key(Qt::Key_Apostrophe);
        else
          f.type(QString(ch));
      }
    }
  }
  QCOMPARE(f.state(), expected);
  // Each of these changed the text, and each change was reported with the new HTML.
  QVERIFY(!f.updates.isEmpty());
  // The first argument of a report is the chapter HTML; it must equal writing the document afresh.
  QCOMPARE(f.updates.last().at(0).toString(), chapterhtml::write(f.doc()));
  // The count kept per block agrees with counting the whole chapter.
  QCOMPARE(f.updates.last().at(1).value<qsizetype>(), text::chapterChars(chapterhtml::write(f.doc())));
}

void TstEditorTyping::smartQuotesOff() {
  EditorFixture f;
  f.load(u"<p>他说</p>"_qs);
  // Switched off after loading: the keys below give straight quotes and the committed “ gets no
  // partner.
  f.pane.setSmartQuotes(false);
  f.key(Qt::Key_End);
  f.key(Qt::Key_QuoteDbl);
  f.type(u"好"_qs);
  f.key(Qt::Key_Apostrophe);
  f.commit(u"“"_qs);
  QCOMPARE(f.state(), u"他说\"好'“^"_qs);
  // Read at every keystroke: switching back on takes effect at once.
  f.pane.setSmartQuotes(true);
  // With smart quotes on again, the committed “ is unmatched, so this key types ” after it rather
  // than a new pair.
  f.key(Qt::Key_QuoteDbl);
  QCOMPARE(f.state(), u"他说\"好'“”^"_qs);
}

void TstEditorTyping::tabIndentsAndKeepsFocus() {
  EditorFixture f;
  // Parented to the pane so Tab has another widget it could move focus to; the focus check below
  // shows the editor kept it.
  QLineEdit other(&f.pane);  // somewhere focus could go
  f.pane.show();
  QVERIFY(QTest::qWaitForWindowExposed(&f.pane));
  f.edit()->setFocus();
  f.load(u"<p>第一段</p>"_qs);
  // Selects 一段, positions 1 to 3; Tab replaces the selection with two full-width spaces.
  f.setCursor(1, 3);
  f.key(Qt::Key_Tab);
  QCOMPARE(f.state(), u"第　　^"_qs);
  QCOMPARE(QApplication::focusWidget(), f.edit());
  // Ctrl+Tab is not the indent.
  f.key(Qt::Key_Tab, Qt::ControlModifier);
  QCOMPARE(f.state(), u"第　　^"_qs);
}

void TstEditorTyping::inputMethodQuoteGetsItsPartner_data() {
  QTest::addColumn<QString>("start");
  QTest::addColumn<int>("cursor");
  QTest::addColumn<QString>("commit");
  QTest::addColumn<QString>("expected");
  QTest::newRow("one opening quote at the end") << u"<p>他说</p>"_qs << 2 << u"“"_qs << u"他说“^”"_qs;
  QTest::newRow("a word and the quote in one commit")
      << u"<p>他说</p>"_qs << 2 << u"你“"_qs << u"他说你“^”"_qs;
  QTest::newRow("single quote") << u"<p>他说</p>"_qs << 2 << u"‘"_qs << u"他说‘^’"_qs;
  // Text follows the cursor, so the committed quote gets no partner.
  QTest::newRow("not at the end of the block") << u"<p>他说了</p>"_qs << 2 << u"“"_qs << u"他说“^了"_qs;
  // A partner is added only when the quote is the last committed character.
  QTest::newRow("quote not the last committed character")
      << u"<p>他说</p>"_qs << 2 << u"“你"_qs << u"他说“你^"_qs;
  QTest::newRow("the only character of its block") << u"<p></p>"_qs << 0 << u"“"_qs << u"“^”"_qs;
}

void TstEditorTyping::inputMethodQuoteGetsItsPartner() {
  QFETCH(QString, start);
  QFETCH(int, cursor);
  QFETCH(QString, commit);
  QFETCH(QString, expected);
  EditorFixture f;
  f.load(start);
  f.setCursor(cursor);
  f.commit(commit);
  QCOMPARE(f.state(), expected);
  // Quote and partner are one change: undo takes both away.
  QTextDocument original;
  // The start HTML is read into a separate document so one undo can be checked against the text as
  // it was before the commit.
  chapterhtml::read(&original, start);
  f.pane.undo();
  QCOMPARE(f.doc()->toPlainText(), original.toPlainText());
}

void TstEditorTyping::changesAreReportedOnlyWhenTheTextChanges() {
  EditorFixture f;
  f.load(u"<p>林远走进雨里。</p>"_qs);

  // Input-method preedit is not text.
  QInputMethodEvent pre(u"lin"_qs, {});
  // A preedit string with no commit string: it shows in the editor but must not raise a report.
  QApplication::sendEvent(f.edit(), &pre);
  QCOMPARE(f.updates.count(), 0);
  f.commit(u"林"_qs);
  QCOMPARE(f.updates.count(), 1);
  QCOMPARE(f.updates.last().at(0).toString(), u"<p>林林远走进雨里。</p>"_qs);
  // 林林远走进雨里。 is eight characters, punctuation included.
  QCOMPARE(f.updates.last().at(1).value<qsizetype>(), 8);

  // Highlighting names and search hits is not text either.
  f.pane.setEntTerms({u"林远"_qs});
  f.pane.setSearchHighlight(u"雨"_qs, false, 0);
  // Lets any queued highlighting run before the count is read, so a late report would be caught.
  QCoreApplication::processEvents();
  QCOMPARE(f.updates.count(), 1);

  // A mark is a change; so is content set by the owner.
  f.setCursor(0, 2);
  // Ctrl+B over the first two characters wraps them in strong, which is reported like typing.
  f.key(Qt::Key_B, Qt::ControlModifier);
  QCOMPARE(f.updates.count(), 2);
  QCOMPARE(f.updates.last().at(0).toString(), u"<p><strong>林林</strong>远走进雨里。</p>"_qs);
  f.pane.setContent(u"<p>新的文本</p>"_qs);
  QCOMPARE(f.updates.count(), 3);
  QCOMPARE(f.updates.last().at(0).toString(), u"<p>新的文本</p>"_qs);
  // 新的文本 is four characters.
  QCOMPARE(f.updates.last().at(1).value<qsizetype>(), 4);

  // Cursor moves and selections are not.
  f.key(Qt::Key_End);
  f.setCursor(0, 2);
  QCOMPARE(f.updates.count(), 3);
}

void TstEditorTyping::loadingIsNotReported() {
  EditorFixture f;
  QSignalSpy perf(&f.pane, &EditorPane::perf);
  f.pane.setChapter({u"c1"_qs, u"<p>　　第一段。</p><p>第二段</p>"_qs, 0});
  QVERIFY(f.pane.loading());
  // 7 is 第一段。 (4) plus 第二段 (3); the two leading full-width spaces are not counted.
  QCOMPARE(f.pane.count(), 7);
  QCOMPARE(f.updates.count(), 0);
  // The flag clears on the next tick; perf comes after two frames.
  f.scheduler.advance(0);
  QVERIFY(!f.pane.loading());
  QCOMPARE(perf.count(), 0);
  f.scheduler.advance(40);
  QCOMPARE(perf.count(), 1);
  QVERIFY(perf.last().at(0).toLongLong() >= 32);
  // The same chapter again is not a load; the text stays as the author left it.
  f.type(u"甲"_qs);
  QCOMPARE(f.updates.count(), 1);
  // Same id c1: the new HTML is ignored, as the plain-text check below shows.
  f.pane.setChapter({u"c1"_qs, u"<p>别的</p>"_qs, 0});
  QCOMPARE(f.doc()->toPlainText(), u"甲　　第一段。\n第二段"_qs);
  // Nothing to undo right after loading another chapter.
  f.pane.setChapter({u"c2"_qs, u"<p>第二章</p>"_qs, 0});
  QVERIFY(!f.pane.canUndo());
  QCOMPARE(f.updates.count(), 1);
  // replaceAllText reports even while loading.
  const QString html = f.pane.replaceAllText(u"一\n\n\n二"_qs);
  QCOMPARE(html, u"<p>一</p><p>二</p>"_qs);
  QCOMPARE(f.updates.count(), 2);
}

void TstEditorTyping::undoStepsFollowPauses() {
  EditorFixture f;
  f.load(u"<p></p>"_qs);
  f.type(u"春眠"_qs, 100);
  f.type(u"不觉"_qs, 600);  // a pause before each character: two steps
  f.type(u"晓"_qs, 499);
  // Steps so far: 春眠 (100 ms pauses), 不 (600 ms starts a step), 觉晓 (600 ms starts one, 499 ms
  // joins it), so this undo removes 觉晓.
  f.pane.undo();
  QCOMPARE(f.doc()->toPlainText(), u"春眠不"_qs);
  f.pane.undo();
  QCOMPARE(f.doc()->toPlainText(), u"春眠"_qs);
  f.pane.undo();
  QCOMPARE(f.doc()->toPlainText(), QString());
  QVERIFY(!f.pane.canUndo());
  // Redo walks the same steps back, to 春眠 and then 春眠不, and the redo is reported like an edit.
  f.pane.redo();
  f.pane.redo();
  QCOMPARE(f.doc()->toPlainText(), u"春眠不"_qs);
  QCOMPARE(f.updates.last().at(0).toString(), u"<p>春眠不</p>"_qs);
  // Keyboard undo goes through the same steps.
  f.key(Qt::Key_Z, Qt::ControlModifier);
  QCOMPARE(f.doc()->toPlainText(), u"春眠"_qs);
  f.key(Qt::Key_Y, Qt::ControlModifier);
  QCOMPARE(f.doc()->toPlainText(), u"春眠不"_qs);
  // A command is a step of its own even right after typing.
  f.type(u"。"_qs, 10);
  f.pane.insertTextAtCursor(u"x"_qs);
  f.pane.undo();
  QCOMPARE(f.doc()->toPlainText(), u"春眠不。"_qs);
  f.pane.undo();
  QCOMPARE(f.doc()->toPlainText(), u"春眠不"_qs);
}

void TstEditorTyping::undoDepthIsHundred() {
  EditorFixture f;
  f.load(u"<p></p>"_qs);
  // Each of the 120 characters follows a 600 ms pause, making 120 steps; only the last 100 are
  // kept, so 20 characters stay when undo runs out.
  f.type(QString(120, u'字'), 600);
  int steps = 0;
  while (f.pane.canUndo()) {
    f.pane.undo();
    ++steps;
  }
  QCOMPARE(steps, 100);
  QCOMPARE(f.doc()->toPlainText(), QString(20, u'字'));
}

void TstEditorTyping::pasteKeepsOnlyTheKit() {
  EditorFixture f;
  f.load(u"<p>前文</p>"_qs);
  f.key(Qt::Key_End);
  // setMimeData hands the QMimeData to the clipboard, which takes ownership, so it is not deleted
  // here.
  auto* mime = new QMimeData;
  mime->setHtml(
      u"<meta charset=utf-8><p style=\"color:red;font-family:Arial\"><span "
      u"style=\"font-size:30px\">红字</span>"
      "<strong>粗</strong></p><img src=\"file:///etc/passwd\"><table><tr><td>格</td><td>子</td></tr></table>"
      "<blockquote><p>引</p></blockquote>"_qs);
  mime->setText(u"红字粗"_qs);
  QApplication::clipboard()->setMimeData(mime);
  f.key(Qt::Key_V, Qt::ControlModifier);
  const QString html = f.updates.last().at(0).toString();
  // Styles, spans, images and tables are dropped; strong and blockquote stay, and the table's cell
  // text survives as text.
  QVERIFY2(!html.contains(u"style"_qs) && !html.contains(u"img"_qs) && !html.contains(u"table"_qs) &&
               !html.contains(u"span"_qs),
           qPrintable(html));
  QVERIFY2(html.contains(u"<strong>粗</strong>"_qs) && html.contains(u"<blockquote>"_qs), qPrintable(html));
  QVERIFY(html.contains(u"红字"_qs) && html.contains(u"格"_qs) && html.contains(u"子"_qs));
  // The whole paste is one report.
  QCOMPARE(f.updates.count(), 1);
  // The first and last blocks are checked for leftover colour and pixel size in the character
  // formats, which the HTML checks would not reveal.
  for (const QTextBlock& b : {f.doc()->begin(), f.doc()->lastBlock()}) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      QVERIFY(!it.fragment().charFormat().hasProperty(QTextFormat::ForegroundBrush));
      QVERIFY(!it.fragment().charFormat().hasProperty(QTextFormat::FontPixelSize));
    }
  }

  // Plain text: each line a paragraph, nothing parsed.
  f.load(u"<p>前文</p>"_qs, u"c2"_qs);
  f.key(Qt::Key_End);
  auto* plain = new QMimeData;
  plain->setText(u"<b>甲</b>\r\n\r\n乙"_qs);
  QApplication::clipboard()->setMimeData(plain);
  f.key(Qt::Key_V, Qt::ControlModifier);
  // The first line joins 前文, the empty line becomes an empty paragraph and the markup stays
  // literal text, escaped in the HTML.
  QVERIFY2(
      f.updates.last().at(0).toString().startsWith(u"<p>前文&lt;b&gt;甲&lt;/b&gt;</p><p></p><p>乙</p>"_qs),
      qPrintable(f.updates.last().at(0).toString()));
}

void TstEditorTyping::copyGivesChapterHtml() {
  EditorFixture f;
  f.load(u"<p>甲<strong>乙</strong></p><p>丙</p>"_qs);
  f.edit()->selectAll();
  f.edit()->copy();
  const QMimeData* m = QApplication::clipboard()->mimeData();
  // The clipboard carries the chapter HTML itself, and its plain text joins blocks with a newline.
  QCOMPARE(m->html(), u"<p>甲<strong>乙</strong></p><p>丙</p>"_qs);
  QCOMPARE(m->text(), u"甲乙\n丙"_qs);
}

void TstEditorTyping::inputMethodCursorRectangleFollowsTheCursor() {
  EditorFixture f;
  f.pane.show();
  QVERIFY(QTest::qWaitForWindowExposed(&f.pane));
  f.edit()->setFocus();
  f.load(u"<p></p>"_qs);
  // Enough committed text to wrap and to scroll: the rectangle must follow both.
  for (int i = 0; i < 120; ++i) {
    // Long enough that lines wrap and the editor must scroll within the 120 commits.
    f.commit(u"这是一句用输入法提交的很长很长的中文句子，"_qs);
    // Where the platform puts the candidate window: the cursor, in window coordinates.
    const QRect cursor = f.edit()->cursorRect();
    // cursorRect is relative to the viewport, so it is mapped into window coordinates before
    // comparing with what the input method reports.
    const QPoint inWindow = f.edit()->viewport()->mapTo(f.pane.window(), cursor.topLeft());
    QCOMPARE(QGuiApplication::inputMethod()->cursorRectangle().toRect(), QRect(inWindow, cursor.size()));
    // The cursor centre stays inside the viewport after every commit, so the editor scrolls along
    // with the text.
    QVERIFY(f.edit()->viewport()->rect().contains(cursor.center()));
  }
  // Proves at least one scroll happened, so the loop checked the rectangle after scrolling too.
  QVERIFY(f.edit()->verticalScrollBar()->value() > 0);
}

PENVALE_TEST_GUI_MAIN(TstEditorTyping)
#include "tst_editor_typing.moc"
