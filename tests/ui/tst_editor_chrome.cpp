// What surrounds the chapter text: toolbar, context menu, symbol bar, voice input, page-width
// handle. With PENVALE_SCREENSHOT_DIR set, also saves a screenshot of a novel and a script.
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QToolButton>
#include <QtTest>

#include "editor_fixture.h"
#include "testenv.h"
#include "ui/editor/voice_input.h"

using namespace penvale;
using namespace penvale::testing;

namespace {

// FakeVoice lets the test choose what start() returns through startOk and records the language it
// was asked for. stop() emits ended() straight away, so the pane sees the end of a take within the
// same click that stops it.
class FakeVoice : public VoiceInput {
 public:
  // This is the value start() hands back. The voice test sets it false to drive the pane's failure
  // toast.
  bool startOk = true;
  // Holds the last language passed to start(), which the test reads back to check what the pane
  // asked for.
  QString language;
  bool start(const QString& lang) override {
    language = lang;
    return startOk;
  }
  void stop() override { Q_EMIT ended(); }
};

// Flattens a menu into strings for a single comparison: separators become "—" and disabled actions
// get " (off)" appended. One list therefore checks order, shortcut text and enabled state
// together.
QStringList menuTexts(QMenu* m) {
  QStringList out;
  for (QAction* a : m->actions())
    out << (a->isSeparator() ? u"—"_qs : a->text() + (a->isEnabled() ? u""_qs : u" (off)"_qs));
  return out;
}

// Returns the first action whose text starts with the prefix, or nullptr. A prefix match skips the
// tab-separated shortcut, so "粘贴" finds "粘贴\tCtrl+V".
QAction* menuAction(QMenu* m, const QString& prefix) {
  for (QAction* a : m->actions()) {
    if (a->text().startsWith(prefix)) return a;
  }
  return nullptr;
}

}  // namespace

class TstEditorChrome : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void toolbarEmitsAndEdits();
  void contextMenu();
  void symbolBar();
  void voice();
  void pageHandle();
  void screenshot();
};

void TstEditorChrome::toolbarEmitsAndEdits() {
  EditorFixture f;
  f.load(u"<p>甲乙</p>"_qs);
  QSignalSpy type(&f.pane, &EditorPane::openType);
  QSignalSpy search(&f.pane, &EditorPane::openSearch);
  QSignalSpy focus(&f.pane, &EditorPane::toggleFocus);
  f.pane.toolButton(u"字体"_qs)->click();
  f.pane.toolButton(u"搜索"_qs)->click();
  f.pane.toolButton(u"全屏"_qs)->click();
  // Only the sum is checked, so the three clicks together must emit exactly three of the spied
  // signals.
  QCOMPARE(type.count() + search.count() + focus.count(), 3);
  QCOMPARE(f.pane.toolButton(u"搜索"_qs)->toolTip(), u"全书搜索：查这个词在哪一章（Ctrl+F）"_qs);
  // Right after load there is nothing to undo, so the undo button starts disabled.
  QVERIFY(!f.pane.toolButton(u"↶"_qs)->isEnabled());

  // Selecting from 1 back to 0 covers only 甲, so 加粗 wraps just that character.
  f.setCursor(1, 0);
  f.pane.toolButton(u"加粗"_qs)->click();
  QCOMPARE(chapterhtml::write(f.doc()), u"<p><strong>甲</strong>乙</p>"_qs);
  // The bold button follows the character before the caret. At 1, after 甲, it is checked; at 2,
  // after 乙, it is not.
  f.setCursor(1);
  QVERIFY(f.pane.toolButton(u"加粗"_qs)->isChecked());
  f.setCursor(2);
  QVERIFY(!f.pane.toolButton(u"加粗"_qs)->isChecked());
  QVERIFY(f.pane.toolButton(u"↶"_qs)->isEnabled());

  // The 插入 button carries a drop-down menu whose five entries are checked in order.
  QMenu* insert = f.pane.toolButton(u"插入"_qs)->menu();
  QCOMPARE(menuTexts(insert), (QStringList{u"分段（另起一段）"_qs, u"空一行"_qs, u"分隔线"_qs,
                                           u"两个全角空格"_qs, u"引用块"_qs}));
  // From position 0: the quote wraps the paragraph, the two full-width spaces land at the very
  // start inside the bold run, and the rule goes after the quote with an empty paragraph behind
  // it.
  f.setCursor(0);
  menuAction(insert, u"引用块"_qs)->trigger();
  menuAction(insert, u"两个全角空格"_qs)->trigger();
  menuAction(insert, u"分隔线"_qs)->trigger();
  QCOMPARE(chapterhtml::write(f.doc()),
           u"<blockquote><p><strong>　　甲</strong>乙</p></blockquote><hr><p></p>"_qs);
  // Tidy drops the empty paragraph after the rule, so the chapter now ends with <hr>.
  f.pane.toolButton(u"一键排版"_qs)->click();
  // The quoted paragraph is not a top-level one; the rule is not a paragraph.
  QCOMPARE(f.pane.toastText(), u"已删除 1 个空行"_qs);
  QCOMPARE(chapterhtml::write(f.doc()), u"<blockquote><p><strong>　　甲</strong>乙</p></blockquote><hr>"_qs);
}

void TstEditorChrome::contextMenu() {
  EditorFixture f;
  f.load(u"<p>他笑了。</p>"_qs);
  f.type(u"嗯"_qs);
  // buildContextMenu hands the menu to the caller, and unique_ptr deletes it.
  std::unique_ptr<QMenu> m(f.pane.buildContextMenu());
  // After one typed character, undo is on and redo is off. The last item counts "嗯他笑了。" as 5
  // characters, punctuation included.
  QCOMPARE(menuTexts(m.get()),
           (QStringList{u"撤销\tCtrl+Z"_qs, u"重做\tCtrl+Y (off)"_qs, u"—"_qs, u"复制\tCtrl+C"_qs,
                        u"剪切\tCtrl+X"_qs, u"粘贴\tCtrl+V"_qs, u"—"_qs, u"加粗\tCtrl+B"_qs, u"在此分段"_qs,
                        u"标为伏笔\tAlt+F"_qs, u"—"_qs, u"全选\tCtrl+A"_qs, u"—"_qs, u"本章字数\t5"_qs}));
  // "粘贴" takes the clipboard as plain text, and it is an ordinary reported change.
  auto* mime = new QMimeData;
  mime->setHtml(u"<p style='color:red'><b>粗</b></p>"_qs);
  mime->setText(u"一\n二"_qs);
  QApplication::clipboard()->setMimeData(mime);
  // f.updates records each reported change, so the paste must add exactly one.
  const int before = int(f.updates.count());
  menuAction(m.get(), u"粘贴"_qs)->trigger();
  // Neither the red colour nor the bold survives. The newline in the plain text splits the
  // paragraph at the caret into "嗯一" and "二他笑了。".
  QCOMPARE(chapterhtml::write(f.doc()), u"<p>嗯一</p><p>二他笑了。</p>"_qs);
  QCOMPARE(f.updates.count(), before + 1);
  // In the script editor the count item reads 本集字数 instead.
  EditorFixture script(u"script"_qs);
  std::unique_ptr<QMenu> sm(script.pane.buildContextMenu());
  QVERIFY(menuAction(sm.get(), u"本集字数"_qs));
}

void TstEditorChrome::symbolBar() {
  EditorFixture novel;
  // The novel editor builds no symbol bar; the script editor does.
  QVERIFY(!novel.pane.symbolBar());
  EditorFixture f(u"script"_qs);
  f.load(u"<p>甲</p>"_qs);
  // Extra symbols are trimmed and blanks dropped, so " ♪ " becomes "♪". "——" duplicates a built-in
  // and is not added twice, and the empty and whitespace-only entries vanish, leaving one extra
  // button.
  f.pane.setExtraSymbols({u" ♪ "_qs, u"——"_qs, QString(), u"  "_qs});
  QStringList texts;
  for (QToolButton* b : f.pane.symbolBar()->findChildren<QToolButton*>()) texts << b->text();
  QCOMPARE(texts, (QStringList{u"△"_qs, u"："_qs, u"（）"_qs, u"【】"_qs, u"「」"_qs, u"（OS）"_qs,
                               u"（VO）"_qs, u"——"_qs, u"……"_qs, u"·"_qs, u"♪"_qs}));
  QCOMPARE(f.pane.symbolBar()->findChildren<QToolButton*>().last()->toolTip(), u"自定义符号"_qs);
  f.key(Qt::Key_End);
  // The button at index 2 is "（）". It inserts the pair and leaves the caret between them, shown as
  // ^ by f.state().
  f.pane.symbolBar()->findChildren<QToolButton*>().at(2)->click();
  QCOMPARE(f.state(), u"甲（^）"_qs);
  f.type(u"笑"_qs);
  QCOMPARE(f.state(), u"甲（笑^）"_qs);
}

void TstEditorChrome::voice() {
  EditorFixture f;
  f.load(u"<p>甲</p>"_qs);
  QToolButton* mic = f.pane.toolButton(u"语音输入"_qs);
  // Without a recogniser the button is left out rather than apologising.
  QVERIFY(mic->isHidden());
  FakeVoice voice;
  f.pane.setVoiceInput(&voice);
  // Attaching a recogniser reveals the button.
  QVERIFY(!mic->isHidden());
  // With start failing, the click only shows a toast, and the button keeps its label.
  voice.startOk = false;
  mic->click();
  QCOMPARE(f.pane.toastText(), u"无法启动语音识别"_qs);
  voice.startOk = true;
  f.key(Qt::Key_End);
  mic->click();
  QCOMPARE(voice.language, u"zh-CN"_qs);
  QCOMPARE(f.pane.toastText(), u"开始收音，说完点「停止」"_qs);
  QVERIFY(mic->text().endsWith(u"停止"_qs));
  // finalText pieces are held back rather than inserted as they arrive.
  Q_EMIT voice.finalText(u"今天"_qs);
  Q_EMIT voice.finalText(u"下雨"_qs);
  QCOMPARE(f.updates.count(), 0);  // collected until the end
  // The second click stops the take. FakeVoice emits ended() at once, and both pieces go in at the
  // caret as a single change.
  mic->click();
  QCOMPARE(f.doc()->toPlainText(), u"甲今天下雨"_qs);
  QCOMPARE(f.pane.toastText(), u"语音已插入"_qs);
  QVERIFY(mic->text().endsWith(u"语音输入"_qs));
  QCOMPARE(f.updates.count(), 1);
  // An empty reason is shown as "unknown".
  Q_EMIT voice.failed(QString());
  QCOMPARE(f.pane.toastText(), u"语音识别失败：unknown"_qs);
  Q_EMIT voice.failed(u"network"_qs);
  QCOMPARE(f.pane.toastText(), u"语音识别失败：network"_qs);
}

void TstEditorChrome::pageHandle() {
  EditorFixture f;
  // The pane is made wide enough for the page-width handle to be laid out and reachable by the
  // mouse.
  f.pane.resize(1400, 800);
  f.pane.show();
  QVERIFY(QTest::qWaitForWindowExposed(&f.pane));
  QWidget* handle = nullptr;
  // The handle is found by its tooltip, which names the default width 820.
  for (QWidget* w : f.pane.findChildren<QWidget*>()) {
    if (w->toolTip() == u"拖动调页宽 · 双击复位 820"_qs) handle = w;
  }
  QVERIFY(handle);
  QSignalSpy resize(&f.pane, &EditorPane::resizePage);
  // The emitted width moves by twice the drag. A 40-pixel move gives 820 + 80 = 900, and moving to
  // -400 (405 pixels left of the press) gives 820 - 810 = 10, which the pane emits unclamped.
  QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(5, 50));
  QTest::mouseMove(handle, QPoint(45, 50));
  QTest::mouseMove(handle, QPoint(-400, 50));
  QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(-400, 50));
  QCOMPARE(resize.count(), 2);
  QCOMPARE(resize.at(0).at(0).toInt(), 900);
  QCOMPARE(resize.at(1).at(0).toInt(), 10);  // the owner clamps
  // A double-click asks for the default 820 again.
  QTest::mouseDClick(handle, Qt::LeftButton, {}, QPoint(5, 50));
  QCOMPARE(resize.last().at(0).toInt(), 820);
  // setPageWidth sizes the text edit directly.
  f.pane.setPageWidth(600);
  QCOMPARE(f.edit()->width(), 600);
}

// A chapter of Chinese text in the novel editor, and a script with scene blocks, names and the
// symbol bar; both in the dark theme. Saved only when asked for.
void TstEditorChrome::screenshot() {
  const QString dir = qEnvironmentVariable("PENVALE_SCREENSHOT_DIR");
  // The screenshots are optional, so the test is skipped unless a target directory is set.
  if (dir.isEmpty()) QSKIP("PENVALE_SCREENSHOT_DIR not set");
  {
    EditorFixture f;
    f.pane.resize(1200, 760);
    f.pane.setChapterNo(12);
    f.pane.setCharWatch({{u"老周"_qs, {u"周掌柜"_qs}, 5, u"dead"_qs, QString(), u"掌柜"_qs, 2}});
    f.load(
        u"<h2>第十二章 雨夜来客</h2>"
        "<p>　　雨下了一整夜。林远站在檐下，看着街口那盏摇晃的灯笼，心里总觉得有什么事要发生。</p>"
        "<p>　　“你还不睡？”阿青端着一碗姜汤走过来，把碗塞进他手里，“掌柜的说了，明天一早就得赶路。”</p>"
        "<p>　　林远接过碗，没有喝。他想起三年前那个同样下雨的晚上，周掌柜推开客栈的门，身上全是血。</p>"
        "<p>　　“我睡不着。”他说，“你听，马蹄声。”</p>"
        "<blockquote><p>　　夜雨不知归客路，一灯犹照旧时人。</p></blockquote>"
        "<p>　　阿青侧耳听了一会儿，脸色慢慢变了。远处的马蹄声越来越近，<strong>不止一匹</strong>。</p>"_qs);
    f.pane.setEntTerms({u"林远"_qs, u"阿青"_qs, u"周掌柜"_qs});
    f.pane.setFsMarks({{u"身上全是血"_qs, 0, u"plant"_qs, u"掌柜之死"_qs}});
    // The search hits on "马蹄声" are highlighted so they appear in the picture.
    f.pane.setSearchHighlight(u"马蹄声"_qs, false, 0);
    f.pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.pane));
    // Pending events are processed so layout and highlighting finish before the grab.
    QCoreApplication::processEvents();
    QVERIFY(f.pane.grab().save(dir + u"/editor-novel.png"_qs));
  }
  {
    EditorFixture f(u"script"_qs);
    f.pane.resize(1200, 760);
    f.load(
        u"<p>第3集　雨夜</p>"
        "<p>△ 1　客栈大堂　夜　内　人物：林远、阿青</p>"
        "<p>林远：（放下茶碗）你听见了吗？</p>"
        "<p>阿青：什么？</p>"
        "<p>林远：马蹄声。不止一匹。</p>"
        "<p>△ 2　街口　夜　外　人物：黑衣人</p>"
        "<p>【字幕：三年前】</p>"
        "<p>黑衣人（OS）：找到他，活要见人。</p>"_qs);
    f.pane.setEntTerms({u"林远"_qs, u"阿青"_qs, u"黑衣人"_qs});
    f.pane.setExtraSymbols({u"♪"_qs});
    f.pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.pane));
    // The caret is put inside the last paragraph so it shows in the script screenshot.
    f.setCursor(f.doc()->lastBlock().position() + 3);
    QCoreApplication::processEvents();
    QVERIFY(f.pane.grab().save(dir + u"/editor-script.png"_qs));
  }
}

PENVALE_TEST_GUI_MAIN(TstEditorChrome)
#include "tst_editor_chrome.moc"
