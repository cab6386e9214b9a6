// The chapter editor's operations: tidy, search, scenes, anchors, edit targets, context,
// replacements, decorations and the live warning bar.
#include <QtTest>

#include "editor_fixture.h"
#include "testenv.h"
#include "ui/editor/decorations.h"

using namespace penvale;
using namespace penvale::testing;
using penvale::editor::DecorationClass;
using penvale::editor::DecorationData;

namespace {

// Classes of the highlighter's formats in a block, with the data they carry ("ent-hit:林远").
QStringList layoutDecorations(const QTextBlock& b) {
  // Reads the highlighter's work back from the block layout. Each format range gives its
  // DecorationClass, plus ":data" when DecorationData is set, in the layout's order.
  QStringList out;
  for (const QTextLayout::FormatRange& r : b.layout()->formats()) {
    QString s = r.format.stringProperty(DecorationClass);
    if (r.format.hasProperty(DecorationData)) s += u':' + r.format.stringProperty(DecorationData);
    out << s;
  }
  return out;
}

// Does the same for extra selections, adding "@" and the selection start so each decoration's
// position can be checked.
QStringList selectionDecorations(QTextEdit* e) {
  QStringList out;
  for (const QTextEdit::ExtraSelection& s : e->extraSelections()) {
    QString d = s.format.stringProperty(DecorationClass) + u'@' + QString::number(s.cursor.selectionStart());
    if (s.format.hasProperty(DecorationData)) d += u':' + s.format.stringProperty(DecorationData);
    out << d;
  }
  return out;
}

}  // namespace

class TstEditorOps : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void tidy_data();
  void tidy();
  void search();
  void searchReplace();
  void scenes();
  void sceneEdits_data();
  void sceneEdits();
  void anchors();
  void editTargetAndContext();
  void replaceRangeSplitsParagraphs();
  void decorationsDoNotTouchTheText();
  void warningBar();
};

// Each row gives input HTML, the HTML expected after tidy, and the toast it should show.
void TstEditorOps::tidy_data() {
  QTest::addColumn<QString>("html");
  QTest::addColumn<QString>("expected");
  QTest::addColumn<QString>("toast");
  QTest::newRow("nothing to do") << u"<p>第一段。</p><h2>小标题 </h2><p>第二段。</p>"_qs
                                 << u"<p>第一段。</p><h2>小标题 </h2><p>第二段。</p>"_qs
                                 << u"排版已经规范，没有需要整理的地方"_qs;
  // A chapter made of one blank paragraph comes out unchanged, with the nothing-to-do toast.
  QTest::newRow("one blank paragraph stays")
      << u"<p>　　</p>"_qs << u"<p>　　</p>"_qs << u"排版已经规范，没有需要整理的地方"_qs;
  // Paragraphs 1, 3, 4 and 6 are blank, giving 4 removed. The two with text lose their ASCII and
  // full-width edge spaces, giving 2 trimmed, and the strong and em marks survive.
  QTest::newRow("blank paragraphs and edge spaces, marks kept")
      << u"<p>　　</p><p>　　<strong>他</strong>来了。  </p><p></p><p> </p><p>　走了<em>。</em>　</p><p></p>"_qs
      << u"<p><strong>他</strong>来了。</p><p>走了<em>。</em></p>"_qs
      << u"已删除 4 个空行，整理 2 段的首尾空白"_qs;
  // Only the blank paragraph goes. The list item's leading space is kept, because only paragraphs
  // are trimmed here.
  QTest::newRow("blank first paragraph before a heading keeps the heading")
      << u"<p> </p><h1>第一章</h1><ul><li> 项</li></ul>"_qs << u"<h1>第一章</h1><ul><li> 项</li></ul>"_qs
      << u"已删除 1 个空行"_qs;
  QTest::newRow("blank last paragraph after a heading keeps the heading")
      << u"<h2>标题</h2><p> </p>"_qs << u"<h2>标题</h2>"_qs << u"已删除 1 个空行"_qs;
  QTest::newRow("only edge spaces") << u"<p>甲 </p><p>乙</p>"_qs << u"<p>甲</p><p>乙</p>"_qs
                                    << u"已整理 1 段的首尾空白"_qs;
}

void TstEditorOps::tidy() {
  QFETCH(QString, html);
  QFETCH(QString, expected);
  QFETCH(QString, toast);
  EditorFixture f;
  f.load(html);
  f.pane.tidy();
  QCOMPARE(chapterhtml::write(f.doc()), expected);
  QCOMPARE(f.pane.toastText(), toast);
  // An input that tidy leaves as it is reports no change at all.
  QCOMPARE(f.updates.count(), expected == html ? 0 : 1);
  if (expected != html) {
    // One step.
    f.pane.undo();
    // The expected side is the input read into a separate document and written back, so any
    // normalising done by read/write does not count as a difference.
    QCOMPARE(chapterhtml::write(f.doc()), chapterhtml::write([&] {
               static QTextDocument d;
               chapterhtml::read(&d, html);
               return &d;
             }()));
  }
  // The toast lasts 2800 ms on the fixture's scheduler: it is still there at 2799 and gone at
  // 2800.
  f.scheduler.advance(2799);
  QCOMPARE(f.pane.toastText(), toast);
  f.scheduler.advance(1);
  QCOMPARE(f.pane.toastText(), QString());
}

void TstEditorOps::search() {
  EditorFixture f;
  f.load(u"<p>aaa</p><p>AaXaa</p><p>a<strong>a</strong></p>"_qs);
  QCOMPARE(f.pane.findMatches(u"aa"_qs, true).size(), 3);  // "aaa" holds one, across a mark counts
  // Ignoring case adds the "Aa" in the second paragraph, giving 4 hits. The first starts at 0 and
  // spans 0–2.
  const QList<TextRange> all = f.pane.findMatches(u"aa"_qs, false);
  QCOMPARE(all.size(), 4);
  QCOMPARE(all[0].from, 0);
  QCOMPARE(all[0].to, 2);
  // The hits start at 0, 4, 7 and 10, since each paragraph break takes one position. Active index
  // 1 is the hit at 4.
  f.pane.setSearchHighlight(u"aa"_qs, false, 1);
  QCOMPARE(f.pane.matchCount(), 4);
  QCOMPARE(selectionDecorations(f.edit()), (QStringList{u"search-hit@0"_qs, u"search-hit active@4"_qs,
                                                        u"search-hit@7"_qs, u"search-hit@10"_qs}));
  // gotoMatch wraps the index: -1 goes to 3, and 5 goes to 1. It then selects that hit.
  QCOMPARE(f.pane.gotoMatch(-1), 3);
  QCOMPARE(f.edit()->textCursor().selectedText(), u"aa"_qs);
  QCOMPARE(f.pane.activeMatch(), 3);
  QCOMPARE(f.pane.gotoMatch(5), 1);
  // The two ^ marks around "Aa" show that hit 1 is the selection.
  QCOMPARE(f.state(), u"aaa|^Aa^Xaa|aa"_qs);
  // Typing re-finds the hits.
  f.key(Qt::Key_End);
  // The last paragraph becomes "aaa", which still holds one hit without overlap, so the count
  // stays 4.
  f.type(u"a"_qs);
  QCOMPARE(f.pane.matchCount(), 4);
  f.pane.clearSearchHighlight();
  QCOMPARE(f.pane.matchCount(), 0);
  QVERIFY(f.edit()->extraSelections().isEmpty());
  // With no hits, gotoMatch returns -1.
  QCOMPARE(f.pane.gotoMatch(0), -1);
}

void TstEditorOps::searchReplace() {
  EditorFixture f;
  f.load(u"<p>林远说，林远走。</p><p>林远</p>"_qs);
  f.pane.setSearchHighlight(u"林远"_qs, true, 0);
  // Only hit 1 is replaced, and the call returns the number replaced. The search then runs again,
  // leaving 2 hits, with the active one still at index 1, which is now the hit in the second
  // paragraph.
  QCOMPARE(f.pane.replaceMatchAt(1, u"阿远"_qs), 1);
  QCOMPARE(f.doc()->toPlainText(), u"林远说，阿远走。\n林远"_qs);
  QCOMPARE(f.pane.matchCount(), 2);
  QCOMPARE(f.pane.activeMatch(), 1);
  QCOMPARE(f.pane.replaceMatchAt(1, u"X"_qs), 1);
  // Once the active hit is gone, the active index falls back to the hit that is left.
  QCOMPARE(f.pane.activeMatch(), 0);  // the last hit
  // An index with no hit replaces nothing and returns 0.
  QCOMPARE(f.pane.replaceMatchAt(5, u"X"_qs), 0);
  f.pane.setSearchHighlight(u"远"_qs, true, 0);
  // Both hits are replaced, and the following undo restores them in one step.
  QCOMPARE(f.pane.replaceAllMatches(u"遥"_qs), 2);
  QCOMPARE(f.doc()->toPlainText(), u"林遥说，阿遥走。\nX"_qs);
  f.pane.undo();
  QCOMPARE(f.doc()->toPlainText(), u"林远说，阿远走。\nX"_qs);
}

void TstEditorOps::scenes() {
  EditorFixture f(u"script"_qs);
  f.load(
      u"<p>人物表</p><p>△ 1 街头　夜</p><p>甲：走。</p><p>  △ 2 屋内</p><ul><li><p>△ 不是场景</p></li></ul><p>乙：来。</p>"_qs);
  const QList<editor::SceneInfo> s = f.pane.getScenes();
  QCOMPARE(s.size(), 2);
  QCOMPARE(s[0].header, u"△ 1 街头　夜"_qs);
  // Scene 0 counts its header and 甲：走。, giving 2. Scene 1 counts its header, the list and 乙：来。,
  // giving 3.
  QCOMPARE(s[0].paragraphs, 2);
  QCOMPARE(s[1].index, 1);
  QCOMPARE(s[1].header, u"△ 2 屋内"_qs);
  QCOMPARE(s[1].paragraphs, 3);  // the list is one unit
  QVERIFY(f.pane.setSceneHeader(1, u"△ 2 屋内　日"_qs));
  // There is no scene 2, so setting its header fails.
  QVERIFY(!f.pane.setSceneHeader(2, u"△"_qs));
  QCOMPARE(f.pane.getScenes()[1].header, u"△ 2 屋内　日"_qs);
  f.pane.gotoScene(1);
  // gotoScene puts the caret in the header block of scene 1, which is block 3.
  QCOMPARE(f.edit()->textCursor().blockNumber(), 3);
  // The scene blocks are decorated; the list item that starts with the marker is not.
  QCOMPARE(layoutDecorations(f.doc()->findBlockByNumber(1)), QStringList{u"scene-block"_qs});
  // Block 0, before any scene, carries no decoration either.
  QVERIFY(layoutDecorations(f.doc()->findBlockByNumber(0)).isEmpty());
}

void TstEditorOps::sceneEdits_data() {
  QTest::addColumn<QString>("op");
  QTest::addColumn<QString>("expected");
  QTest::addColumn<QString>("toast");
  const QString head = u"<p>表</p>"_qs;
  Q_UNUSED(head);
  // Moving scene B up carries its list along, so the result is the same as moving A down.
  QTest::newRow("move up") << u"move 1 -1"_qs
                           << u"<p>表</p><p>△B</p><ul><li>b</li></ul><p>△A</p><p>a</p><p>△C</p>"_qs
                           << u"已上移一场"_qs;
  QTest::newRow("move down") << u"move 0 1"_qs
                             << u"<p>表</p><p>△B</p><ul><li>b</li></ul><p>△A</p><p>a</p><p>△C</p>"_qs
                             << u"已下移一场"_qs;
  // Moving the last scene down leaves the chapter unchanged and shows no toast.
  QTest::newRow("move past the end does nothing")
      << u"move 2 1"_qs << u"<p>表</p><p>△A</p><p>a</p><p>△B</p><ul><li>b</li></ul><p>△C</p>"_qs << QString();
  // moveSceneTo(2, 0) makes C the first scene, still after the paragraph before any scene.
  QTest::newRow("move to") << u"to 2 0"_qs
                           << u"<p>表</p><p>△C</p><p>△A</p><p>a</p><p>△B</p><ul><li>b</li></ul>"_qs
                           << u"场景顺序已调整"_qs;
  QTest::newRow("duplicate with its list")
      << u"dup 1"_qs
      << u"<p>表</p><p>△A</p><p>a</p><p>△B</p><ul><li>b</li></ul><p>△B</p><ul><li>b</li></ul><p>△C</p>"_qs
      << u"已复制这一场"_qs;
  QTest::newRow("delete the last") << u"del 2"_qs
                                   << u"<p>表</p><p>△A</p><p>a</p><p>△B</p><ul><li>b</li></ul>"_qs
                                   << u"已删除这一场"_qs;
  // addScene appends the new-scene header and an empty paragraph after the last scene, without a
  // toast.
  QTest::newRow("add")
      << u"add"_qs
      << u"<p>表</p><p>△A</p><p>a</p><p>△B</p><ul><li>b</li></ul><p>△C</p><p>△ 场景　日　内　人物：</p><p></p>"_qs
      << QString();
  QTest::newRow("insert before the first")
      << u"ins 0"_qs
      << u"<p>表</p><p>△ 场景　日　内　人物：</p><p></p><p>△A</p><p>a</p><p>△B</p><ul><li>b</li></ul><p>△C</p>"_qs
      << QString();
}

void TstEditorOps::sceneEdits() {
  QFETCH(QString, op);
  QFETCH(QString, expected);
  QFETCH(QString, toast);
  EditorFixture f(u"script"_qs);
  const QString start = u"<p>表</p><p>△A</p><p>a</p><p>△B</p><ul><li>b</li></ul><p>△C</p>"_qs;
  f.load(start);
  // An op is a verb followed by integer arguments separated by spaces.
  const QStringList w = op.split(u' ');
  if (w[0] == u"move") f.pane.moveScene(w[1].toInt(), w[2].toInt());
  if (w[0] == u"to") f.pane.moveSceneTo(w[1].toInt(), w[2].toInt());
  if (w[0] == u"dup") f.pane.duplicateScene(w[1].toInt());
  if (w[0] == u"del") f.pane.deleteScene(w[1].toInt());
  if (w[0] == u"add") f.pane.addScene();
  if (w[0] == u"ins") f.pane.insertSceneBefore(w[1].toInt());
  QCOMPARE(chapterhtml::write(f.doc()), expected);
  QCOMPARE(f.pane.toastText(), toast);
  if (w[0] == u"add" || w[0] == u"ins") {
    // After add or insert, the caret lands on the new header once 30 ms pass on the scheduler.
    f.scheduler.advance(30);
    QCOMPARE(f.edit()->textCursor().block().text(), editor::kNewSceneHeader);
  }
  // Every op that changes the chapter reports one change and undoes in one step.
  if (expected != start) {
    QCOMPARE(f.updates.count(), 1);
    f.pane.undo();  // one step
    QCOMPARE(chapterhtml::write(f.doc()), start);
  }
}

void TstEditorOps::anchors() {
  EditorFixture f(u"script"_qs);
  // The second argument to load is the chapter id that the anchor carries.
  f.load(u"<p>△ 1 街头</p><p>他笑了。他  笑了。</p><p>△ 2 屋内</p><p>他笑了。</p>"_qs, u"ch-9"_qs);
  // Selection in the last paragraph: two earlier occurrences, scene 2.
  const int start = f.doc()->findBlockByNumber(3).position();
  // The selection runs from start+3 back to start, covering 他笑了 in block 3.
  f.setCursor(start + 3, start);
  auto a = f.pane.getSelectionAnchor();
  QVERIFY(a);
  QCOMPARE(a->chapterId, u"ch-9"_qs);
  QCOMPARE(a->quote, u"他笑了"_qs);
  // occ counts the earlier exact occurrences. Block 1 has "他笑了" and "他  笑了" (two spaces), so only
  // one earlier match counts.
  QCOMPARE(a->occ, 1);  // the spaced one does not count
  QCOMPARE(a->sceneNo, 2);
  // The scene head drops the △ and the space after it.
  QCOMPARE(a->sceneHead, u"2 屋内"_qs);
  f.setCursor(0);
  // gotoAnchor finds the occ-th occurrence again and selects it. With occ 5 there is no such
  // occurrence, so it fails.
  QVERIFY(f.pane.gotoAnchor(*a));
  QCOMPARE(f.edit()->textCursor().selectionStart(), start);
  a->occ = 5;
  QVERIFY(!f.pane.gotoAnchor(*a));
  // Empty selection: the whole block, white space collapsed; an empty block has none.
  f.setCursor(f.doc()->findBlockByNumber(1).position() + 1);
  QCOMPARE(f.pane.getSelectionAnchor()->quote, u"他笑了。他 笑了。"_qs);
  // "标为伏笔" by key sends the anchor.
  QSignalSpy marks(&f.pane, &EditorPane::markForeshadow);
  // Alt+F emits markForeshadow carrying the same anchor that getSelectionAnchor gives.
  f.key(Qt::Key_F, Qt::AltModifier);
  QCOMPARE(marks.count(), 1);
  QCOMPARE(marks.last().at(0).value<TextAnchor>().quote, u"他笑了。他 笑了。"_qs);
  f.load(u"<p></p>"_qs, u"ch-10"_qs);
  // Loading a chapter with a single empty paragraph leaves nothing to anchor to.
  QVERIFY(!f.pane.getSelectionAnchor());
}

void TstEditorOps::editTargetAndContext() {
  EditorFixture f;
  f.load(u"<p>第一段。</p><p>　　</p><p>第三段。</p>"_qs);
  f.setCursor(2);
  // Without a selection, the target is the caret's whole block, 第一段。 at 0–4. The flag is false
  // here and true for the selection below.
  auto t = f.pane.getEditTarget();
  QVERIFY(t);
  QCOMPARE(*t, (editor::EditTarget{u"第一段。"_qs, 0, 4, false}));
  f.setCursor(6);
  // With the caret inside the paragraph of full-width spaces, the block counts as blank.
  QVERIFY(!f.pane.getEditTarget());  // blank block
  f.setCursor(10, 2);
  // The selection covers 2–10: "段。", the blank block and "第三". In the target text, each paragraph
  // break becomes "\n\n".
  t = f.pane.getEditTarget();
  QCOMPARE(*t, (editor::EditTarget{u"段。\n\n　　\n\n第三"_qs, 2, 10, true}));

  f.setCursor(10);
  auto c = f.pane.getContextBefore(3);
  QVERIFY(c);
  QCOMPARE(c->context, u"第三"_qs);  // looks back 6, ideographic spaces trimmed
  QCOMPARE(c->at, 10);
  c = f.pane.getContextBefore();
  // With the default length it reaches back to the start, and only the edges are trimmed, so the
  // blank block's inner spaces stay.
  QCOMPARE(c->context, u"第一段。\n　　\n第三"_qs);
  // Blank before the cursor: taken at the end instead.
  f.setCursor(0);
  c = f.pane.getContextBefore(4);
  QCOMPARE(c->context, u"第三段。"_qs);
  // Block 2 spans 8–11, so at is 12, the end of the text.
  QCOMPARE(c->at, 12);
  f.load(u"<p>　</p>"_qs, u"c2"_qs);
  // A chapter of one blank paragraph gives no context.
  QVERIFY(!f.pane.getContextBefore());
}

void TstEditorOps::replaceRangeSplitsParagraphs() {
  EditorFixture f;
  f.load(u"<p>甲乙丙</p><p>丁</p>"_qs);
  // This replaces 乙 at 1–2. CRLF becomes a newline, runs of blank lines become paragraph breaks,
  // and a single newline becomes <br>. Edge spaces of each piece are trimmed and trailing blanks
  // dropped, which gives "甲一" and "二<br>行丙".
  f.pane.replaceRange(1, 2, u"一\r\n\r\n\n  二\n行  \n\n \n\n"_qs);
  QCOMPARE(chapterhtml::write(f.doc()), u"<p>甲一</p><p>二<br>行丙</p><p>丁</p>"_qs);
  // The whole replacement is reported as one change.
  QCOMPARE(f.updates.count(), 1);
  // Replacing all text with whitespace only leaves one empty paragraph.
  f.pane.replaceRange(0, f.doc()->characterCount() - 1, u" \n\n "_qs);
  QCOMPARE(chapterhtml::write(f.doc()), u"<p></p>"_qs);
  f.load(u"<ul><li><p>项</p></li></ul>"_qs, u"c2"_qs);
  // replaceAllText returns the written HTML. The list is replaced by plain paragraphs.
  QCOMPARE(f.pane.replaceAllText(u"新\n\n文"_qs), u"<p>新</p><p>文</p>"_qs);
}

void TstEditorOps::decorationsDoNotTouchTheText() {
  EditorFixture f(u"script"_qs);
  f.load(u"<p>△ 林远登场</p><p>林远和林远山说话。远山不语。</p><p>伏笔在此。</p>"_qs);
  // The empty term is ignored. In "林远和林远山说话。远山不语。" the hits are 林远 at 0, 林远山 at 3 and 远山 at 9. The
  // shorter names inside 林远山 give no hits of their own.
  f.pane.setEntTerms({u"林远"_qs, u"林远山"_qs, u"远山"_qs, QString()});
  QCOMPARE(layoutDecorations(f.doc()->findBlockByNumber(1)),
           (QStringList{u"ent-hit:林远"_qs, u"ent-hit:林远山"_qs, u"ent-hit:远山"_qs}));
  // In a scene header the name hit splits the block's format into three ranges, each keeping the
  // scene-block class.
  QCOMPARE(layoutDecorations(f.doc()->findBlockByNumber(0)),
           (QStringList{u"scene-block"_qs, u"scene-block ent-hit:林远"_qs, u"scene-block"_qs}));
  // Only the plant and payoff marks show as block decorations; the hint and the quote found
  // nowhere add none. 林远 with occ 1 is its second occurrence, the first in block 1, because block
  // 0 holds the first.
  f.pane.setFsMarks({{u"伏笔"_qs, 0, u"hint"_qs, u"线索一"_qs},
                     {u"在此"_qs, 0, u"payoff"_qs, u"回收"_qs},
                     {u"林远"_qs, 1, u"plant"_qs, u"埋"_qs},
                     {u"不存在"_qs, 0, u"plant"_qs, u"无"_qs}});
  const int b1 = f.doc()->findBlockByNumber(1).position();
  const int b2 = f.doc()->findBlockByNumber(2).position();
  QCOMPARE(selectionDecorations(f.edit()),
           (QStringList{u"fs-block fs-plant@"_qs + QString::number(b1) + u":埋"_qs,
                        u"fs-block fs-payoff@"_qs + QString::number(b2) + u":回收"_qs}));
  // None of this is a change or an undo step.
  QCOMPARE(f.updates.count(), 0);
  QVERIFY(!f.pane.canUndo());
  QVERIFY(!f.doc()->isUndoAvailable());
  // Typing moves them along with the text.
  f.setCursor(0);
  // Return at position 0 inserts a block before the others. The plant moves to b1 + 1, and the old
  // block 1, now block 2, keeps its three name hits.
  f.key(Qt::Key_Return);
  QCOMPARE(selectionDecorations(f.edit()).first(),
           u"fs-block fs-plant@"_qs + QString::number(b1 + 1) + u":埋"_qs);
  QCOMPARE(layoutDecorations(f.doc()->findBlockByNumber(2)).size(), 3);
  // Marks and search hits are tints of the page: on a paper page they stay light, and the
  // active hit keeps the page's own text colour.
  f.pane.setThemeColors(QColor(0xf5, 0xf0, 0xe6), QColor(0x2b, 0x27, 0x22), QColor(0x88, 0x80, 0x74),
                        QColor(0xe0, 0xd8, 0xc8));
  f.pane.setSearchHighlight(u"林远"_qs, true, 0);
  for (const QTextEdit::ExtraSelection& sel : f.edit()->extraSelections())
    QVERIFY2(sel.format.background().color().lightness() > 150,
             qPrintable(sel.format.background().color().name()));
  const auto active = f.edit()->extraSelections();
  const auto hit = std::find_if(active.begin(), active.end(), [](const QTextEdit::ExtraSelection& sel) {
    return sel.format.property(editor::DecorationClass).toString() == u"search-hit active"_qs;
  });
  QVERIFY(hit != active.end());
  QCOMPARE(hit->format.foreground().color(), QColor(0x2b, 0x27, 0x22));
  // Names turn a deep amber on paper, and the scene block (now block 1) takes a shade of the page.
  int names = 0;
  for (const QTextLayout::FormatRange& r : f.doc()->findBlockByNumber(1).layout()->formats()) {
    QVERIFY2(r.format.background().style() == Qt::NoBrush || r.format.background().color().lightness() > 150,
             qPrintable(r.format.background().color().name()));
    if (r.format.property(editor::DecorationClass).toString().contains(u"ent-hit"_qs)) {
      ++names;
      QVERIFY2(r.format.foreground().color().lightness() < 110,
               qPrintable(r.format.foreground().color().name()));
    }
  }
  // Block 1 is now the scene header "△ 林远登场", which holds the one name hit.
  QCOMPARE(names, 1);
}

void TstEditorOps::warningBar() {
  EditorFixture f;
  f.pane.setChapterNo(12);
  // Each entry gives a name, its aliases, a chapter number and a state. The two warnings below
  // show 老周 dead in chapter 5 and 阿青 hurt and first seen in chapter 3. 白衣人's state falls in
  // chapter 20, after the current chapter 12.
  f.pane.setCharWatch({{u"老周"_qs, {u"周掌柜"_qs, u"周"_qs}, 5, u"dead"_qs, QString(), u"掌柜"_qs, 2},
                       {u"阿青"_qs, {}, 0, u"hurt"_qs, QString(), QString(), 3},
                       {u"白衣人"_qs, {}, 20, u"dead"_qs, u"坠崖"_qs, QString(), 9}});
  f.load(u"<p>周掌柜推门进来。</p>"_qs);
  // At once on load: the dead character only.
  QCOMPARE(f.pane.warnRows().size(), 1);
  QCOMPARE(f.pane.warnRows()[0].text, u"老周 在第 5 章已经死亡，本章又写到「周掌柜」。"_qs);
  const QString key = f.pane.warnRows()[0].key;
  // Typed characters: a note 900 ms after the last change.
  f.key(Qt::Key_End);
  f.type(u"阿青"_qs);
  // The note appears at exactly 900 ms after the last change, not at 899.
  f.scheduler.advance(899);
  QCOMPARE(f.pane.warnRows().size(), 1);
  f.scheduler.advance(1);
  QCOMPARE(f.pane.warnRows().size(), 2);
  QCOMPARE(f.pane.warnRows()[1].text, u"已认出 阿青：身份未填 · 受伤 · 首见第 3 章"_qs);
  // warning false marks this row as a note rather than a warning.
  QVERIFY(!f.pane.warnRows()[1].warning);
  // At most two rows: the dead-later character would be the third.
  f.type(u"白衣人"_qs);
  f.scheduler.advance(900);
  QCOMPARE(f.pane.warnRows().size(), 2);
  // Dismissing the note frees the second row, and after the next edit 白衣人's row takes it.
  f.pane.dismissWarning(f.pane.warnRows()[1].key);
  f.scheduler.advance(900);
  f.type(u"。"_qs);
  f.scheduler.advance(900);
  QCOMPARE(f.pane.warnRows().size(), 2);
  QCOMPARE(f.pane.warnRows()[1].text, u"资料库里 白衣人 标的是「坠崖」，这个名字已经出场过了。"_qs);

  // The dead warning: raised at most twice per load, never again after "知道了".
  f.load(u"<p>今天。</p>"_qs, u"c2"_qs);
  QVERIFY(f.pane.warnRows().isEmpty());
  int raised = 0;
  bool shown = false;
  // Each round types 老周, waits, deletes it and waits again. raised counts each time the dead
  // warning comes back after being gone, and four rounds raise it only twice.
  for (int round = 0; round < 4; ++round) {
    f.key(Qt::Key_End);
    f.type(u"老周"_qs);
    f.scheduler.advance(900);
    const bool now = !f.pane.warnRows().isEmpty() && f.pane.warnRows()[0].key == key;
    if (now && !shown) ++raised;
    shown = now;
    f.key(Qt::Key_Backspace);
    f.key(Qt::Key_Backspace);
    f.scheduler.advance(900);
    shown = !f.pane.warnRows().isEmpty();
  }
  QCOMPARE(raised, 2);
  // A new load counts again, so the warning shows at once. Once dismissed, typing the name again
  // brings nothing back and the bar stays hidden.
  f.load(u"<p>老周又来了。</p>"_qs, u"c3"_qs);
  QCOMPARE(f.pane.warnRows().size(), 1);
  f.pane.dismissWarning(key);
  QVERIFY(f.pane.warnRows().isEmpty());
  f.type(u"老周"_qs);
  f.scheduler.advance(900);
  QVERIFY(f.pane.warnRows().isEmpty());
  QVERIFY(f.pane.warnBar()->isHidden());
}

PENVALE_TEST_GUI_MAIN(TstEditorOps)
#include "tst_editor_ops.moc"
