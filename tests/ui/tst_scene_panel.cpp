// The scene sheet over a script opened in the real window, offscreen, on a real library with
// time moved by hand: the table, the filter, the skeleton, the jump, the heading written back
// (and refused once the text moved on), the export messages, and closing. With
// PENVALE_SCREENSHOT_DIR set, also saves the sheet in both themes.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

#include "context_run.h"
#include "logic/exchange/export_service.h"
#include "logic/search/block_text.h"
#include "logic/workspace/app.h"
#include "logic/workspace/app_context.h"
#include "logic/workspace/daily_stats.h"
#include "store/workstore.h"
#include "testenv.h"
#include "theme_shots.h"
#include "ui/editor/editor_pane.h"
#include "ui/main_window.h"
#include "ui/scenes/scene_panel.h"
#include "ui/workspace/editor_view.h"
#include "work_builders.h"

using namespace penvale;
using penvale::testing::chapter;

namespace {

// Wraps each text in its own <p> after HTML-escaping it, so every entry becomes one block of the
// chapter; {"a<b", "c"} gives "<p>a&lt;b</p><p>c</p>".
QString paras(const QStringList& texts) {
  QString html;
  for (const QString& t : texts) html += QStringLiteral("<p>") + t.toHtmlEscaped() + QStringLiteral("</p>");
  return html;
}

// Per-test fixture on top of ContextRun, whose ctx and scheduler the tests use directly; open()
// must run before rows(), type() or storedContent(), since they read panel and workId.
struct Desk : testing::ContextRun {
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<ScenePanel> panel;
  QString workId;

  // The panel is reset first so it never outlives the editor view it was built on.
  ~Desk() override {
    panel.reset();
    window.reset();
  }

  /// 雪夜: e1 with 第一幕 and two scenes, e2 without a heading.
  void open() {
    // The work is created as a script, so the panel reads scenes from △ headings.
    workId = ctx->works().createWork(QStringLiteral("雪夜"), WorkKind::Script);
    WorkDoc doc;
    doc.title = QStringLiteral("雪夜");
    doc.volumes << testing::volume(
        QStringLiteral("v1"), QStringLiteral("第一季"),
        {chapter(QStringLiteral("e1"), QStringLiteral("重逢"),
                 paras({QStringLiteral("第一幕"), QStringLiteral("△ 沈宅·书房　夜　内　人物：沈砚、老周"),
                        QStringLiteral("灯下，沈砚翻着旧账。"), QStringLiteral("沈砚：你来了。"),
                        QStringLiteral("老周：来了。"), QStringLiteral("△ 城门口/黄昏/外景"),
                        QStringLiteral("阿九：等等我！")})),
         chapter(QStringLiteral("e2"), QStringLiteral("赶路"),
                 paras({QStringLiteral("马车在雪里走。"), QStringLiteral("老周：快到了。")}))});
    // writeAll reports which storage took the document; the test expects the SQLite one.
    QCOMPARE(ctx->works().writeAll(doc, workId), kStorageLabelSqlite);
    window = std::make_unique<MainWindow>();
    window->attach(*ctx);
    window->resize(1400, 900);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(ctx->session().openWork(workId));
    // The scheduler is moved one step so work queued by openWork runs, then queued Qt events are
    // flushed before the panel is built over the open chapter.
    scheduler.advance(1);
    QCoreApplication::processEvents();
    panel = std::make_unique<ScenePanel>(*ctx, window->editorView());
    // The panel covers the whole editor view, so a point near its corner lands on the dimmed
    // margin rather than on the sheet.
    panel->setGeometry(window->editorView()->rect());
    panel->open();
    QVERIFY(panel->isVisible());
  }
  // Flattens the table to one string per top-level row, joining non-empty cells with '|' and
  // always keeping column 0; an episode or act line with only its first cell stays a single
  // string, and a scene row reads like "1|2|城门口|黄昏|外|阿九|7".
  QStringList rows() {
    QStringList out;
    QTreeWidget* t = panel->table();
    for (int i = 0; i < t->topLevelItemCount(); ++i) {
      QStringList cells;
      for (int c = 0; c < t->columnCount(); ++c)
        if (!t->topLevelItem(i)->text(c).isEmpty() || c == 0) cells << t->topLevelItem(i)->text(c);
      out << cells.join(u'|');
    }
    return out;
  }
  /// Typed one character at a time, as the filter sees keystrokes.
  void type(QWidget* w, const QString& text) {
    // Focus comes first so each synthetic key reaches the field; Key_unknown with text means only
    // the character counts, and typing appends to whatever the field already holds.
    w->setFocus();
    for (QChar ch : text) QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
  }
  QString storedContent(const QString& chapterId) {
    // Reads from the store, not the session, so a match proves the text was saved; an unknown
    // chapter id yields an empty string.
    const auto doc = ctx->works().loadWorkDoc(workId);
    for (const Volume& v : doc->volumes)
      for (const Chapter& c : v.chapters)
        if (c.id == chapterId) return c.content;
    return {};
  }
};

}  // namespace

// Each slot builds its own Desk, so no work, window or timer state carries from one test to the
// next.
class TestScenePanel : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void tableFilterAndSkeleton() {
    Desk d;
    d.open();
    ScenePanel& p = *d.panel;
    // 73 is 59 from the first episode plus 14 from the second, and 73 spread over 3 scenes gives
    // the average of 24.
    QCOMPARE(p.summaryText(), QStringLiteral("2 集 · 3 场 · 73 字 · 每场均 24 字"));
    QStringList people;
    for (int i = 0; i < p.personBox()->count(); ++i) people << p.personBox()->itemText(i);
    // 老周 appears in two scenes (the first heading's cast and the headless scene of e2), the others
    // in one each.
    QCOMPARE(people,
             (QStringList{u"全部人物"_qs, u"老周（2 场）"_qs, u"沈砚（1 场）"_qs, u"阿九（1 场）"_qs}));
    // The act line stands before the first scene of the act only.
    QCOMPARE(d.rows(), (QStringList{u"第 1 集 重逢　　2 场 · 59 字"_qs, u"幕 · 第一幕"_qs,
                                    u"1|1|沈宅·书房|夜|内|沈砚、老周|23"_qs, u"1|2|城门口|黄昏|外|阿九|7"_qs,
                                    u"第 2 集 赶路　　1 场 · 14 字"_qs, u"2|1|(未写地点)|—|—|老周|14"_qs}));
    QVERIFY(p.detailText().isEmpty());  // the hint shows before a selection

    p.personBox()->setCurrentIndex(1);  // 老周
    // Indexes count scenes across the whole sheet: 0 and 1 are in e1, 2 is the single scene of e2.
    QCOMPARE(p.shownScenes(), (QList<int>{0, 2}));
    d.type(p.keywordField(), QStringLiteral("马车"));
    // The person filter still applies, and only e2's text contains 马车.
    QCOMPARE(p.shownScenes(), QList<int>{2});
    // The field still holds 马车, so the keyword becomes 马车不存在 and matches nothing.
    d.type(p.keywordField(), QStringLiteral("不存在"));
    QCOMPARE(p.shownScenes(), QList<int>{});
    QCOMPARE(p.emptyText(), QStringLiteral("没有匹配的场次。"));
    p.keywordField()->clear();
    p.personBox()->setCurrentIndex(0);
    // Clearing both filters brings back all three scenes and drops the empty message.
    QCOMPARE(p.shownScenes(), (QList<int>{0, 1, 2}));
    QVERIFY(p.emptyText().isEmpty());

    // A click on an episode line selects its first scene.
    QTreeWidget* t = p.table();
    // Top-level row 4 is the e2 episode line, after the e1 line, the act line and e1's two scenes.
    Q_EMIT t->itemClicked(t->topLevelItem(4), 0);
    QCOMPARE(p.selectedScene(), 2);
    QCOMPARE(
        p.detailText(),
        QStringLiteral("第 2 集 · 第 1 场\n14 字\n（这场没有 △ 场景头）\n马车在雪里走。\n老周：快到了。"));
    QVERIFY(!p.editButton()->isVisibleTo(&p));  // no heading to rewrite
    p.selectScene(0);
    QCOMPARE(p.detailText(), QStringLiteral("第 1 集 · 第 1 场\n23 字\n沈宅·书房　夜　内　人物：沈砚、老周\n"
                                            "灯下，沈砚翻着旧账。\n沈砚：你来了。\n老周：来了。"));
    testing::shootThemes(*d.ctx, d.window.get(), QStringLiteral("scene-sheet"));
  }

  void followsTheTextAndShowsAnEmptyScene() {
    Desk d;
    d.open();
    // Another tool rewrites 赶路 while the sheet is open: it reads the chapter again.
    QVERIFY(d.ctx->session().rewriteChapter(QStringLiteral("e2"), paras({QStringLiteral("△ 空场　夜")})));
    QCOMPARE(d.panel->sheet().scenes.size(), 3);
    // e2 now has a △ heading, so no episode is counted as lacking one.
    QCOMPARE(d.panel->sheet().totals.untaggedEps, 0);
    d.panel->selectScene(2);
    QCOMPARE(d.panel->detailText(), QStringLiteral("第 2 集 · 第 1 场\n0 字\n空场　夜\n这一场还没有内容。"));
  }

  void jumpClosesAndNamesTheScene() {
    Desk d;
    d.open();
    QSignalSpy jumps(d.panel.get(), &ScenePanel::gotoScene);
    QSignalSpy closed(d.panel.get(), &ScenePanel::closed);
    d.panel->selectScene(1);
    QTest::mouseClick(d.panel->gotoButton(), Qt::LeftButton);
    QCOMPARE(jumps.size(), 1);
    // The signal carries the chapter id and 1 for the second scene of e1, which the table numbers
    // 2.
    QCOMPARE(jumps[0], (QVariantList{u"e1"_qs, 1}));
    QCOMPARE(closed.size(), 1);
    QVERIFY(!d.panel->isVisible());

    // Esc and a press on the dimmed margin close it too.
    d.panel->open();
    QTest::keyClick(d.panel.get(), Qt::Key_Escape);
    QVERIFY(!d.panel->isVisible());
    d.panel->open();
    QTest::mouseClick(d.panel.get(), Qt::LeftButton, {}, QPoint(3, 3));
    QVERIFY(!d.panel->isVisible());
    // Three closes in all: the jump, Esc and the margin click.
    QCOMPARE(closed.size(), 3);
  }

  void headingWrittenBackThenRefused() {
    Desk d;
    d.open();
    ScenePanel& p = *d.panel;
    p.selectScene(1);
    QTest::mouseClick(p.editButton(), Qt::LeftButton);
    QVERIFY(p.editForm()->isVisibleTo(&p));
    // The heading "城门口/黄昏/外景" is split on slashes and 外景 is shown as 外 in the box.
    QCOMPARE(p.placeField()->text(), QStringLiteral("城门口"));
    QCOMPARE(p.timeField()->text(), QStringLiteral("黄昏"));
    QCOMPARE(p.ioBox()->currentText(), QStringLiteral("外"));
    p.timeField()->setText(QStringLiteral("雪夜"));
    // The cast is typed with a full-width comma, and the preview joins names with 、.
    p.castField()->setText(QStringLiteral("阿九，老周"));
    QCOMPARE(p.previewLabel()->text(),
             QStringLiteral("写回后这一集的场景头会变成：△ 城门口　雪夜　外　人物：阿九、老周"));
    testing::shootThemes(*d.ctx, d.window.get(), QStringLiteral("scene-sheet-edit"));
    // Taken before the write so the rewrite can be shown not to add to today's count.
    const qint64 written = d.ctx->counter().stats().written;
    QTest::mouseClick(p.writeButton(), Qt::LeftButton);
    // Queued events are flushed so the store, the session and the editor have all taken the new
    // text before they are checked.
    QCoreApplication::processEvents();

    const QString expected = QStringLiteral(
        "第一幕\n△ 沈宅·书房　夜　内　人物：沈砚、老周\n灯下，沈砚翻着旧账。\n沈砚：你来了。\n老周：来了。\n"
        "△ 城门口　雪夜　外　人物：阿九、老周\n阿九：等等我！");
    QCOMPARE(search::blockText(d.storedContent(QStringLiteral("e1"))), expected);  // saved at once
    QCOMPARE(d.ctx->session().currentChapterId(), QStringLiteral("e1"));
    QCOMPARE(d.window->editorView()->pane()->editor()->toPlainText(), expected);
    // The sheet reads the new heading; the selection stays on the scene.
    QCOMPARE(p.selectedScene(), 1);
    QCOMPARE(p.sheet().scenes[1].time, QStringLiteral("雪夜"));
    QVERIFY(!p.editForm()->isVisibleTo(&p));
    QVERIFY(p.messageText().isEmpty());
    // The rewrite is not typing: today's count stays, and the next keystroke counts as one.
    QTextDocument* text = d.window->editorView()->pane()->editor()->document();
    QCOMPARE(d.ctx->counter().stats().written, written);
    QTextCursor end(text);
    end.movePosition(QTextCursor::End);
    end.insertText(QStringLiteral("。"));
    QCOMPARE(d.ctx->counter().stats().written, written + 1);

    // The text moves on before the next write: the second heading is typed over in the editor.
    QTextCursor c(text->findBlockByNumber(5));
    c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    c.insertText(QStringLiteral("△ 江边"));
    // The session already holds the edited line, so the later refusal is measured against this
    // text.
    const QString before = d.ctx->session().findChapter(QStringLiteral("e1"))->content;
    QVERIFY(before.contains(QStringLiteral("江边")));
    QTest::mouseClick(p.editButton(), Qt::LeftButton);
    p.placeField()->setText(QStringLiteral("别处"));
    // The form still carries the old heading, which no longer occurs in the chapter, so the write
    // has nothing to replace.
    QTest::mouseClick(p.writeButton(), Qt::LeftButton);
    QCOMPARE(p.messageText(), QStringLiteral("没找到这一场，可能正文已经变了"));
    QCOMPARE(d.ctx->session().findChapter(QStringLiteral("e1"))->content, before);
    QVERIFY(!d.window->editorView()->pane()->editor()->toPlainText().contains(QStringLiteral("别处")));
    // The refusal message is gone once 8000 ticks have passed.
    d.scheduler.advance(8000);
    QVERIFY(p.messageText().isEmpty());
  }

  void exportMessages() {
    Desk d;
    d.open();
    ScenePanel& p = *d.panel;
    QStringList names;
    exchange::ExportWriter writer;
    // The fake writer records each file name and reports a path under /导出/ without touching the
    // disk.
    writer.saveFile = [&](const QString& name, const QByteArray&, const tasks::CancelToken&) {
      names << name;
      return host::Result<QString>::success(QStringLiteral("/导出/") + name);
    };
    p.setWriter(writer);
    p.exportSheet(QStringLiteral("md"));
    // The stamp comes from the context's clock, so it matches the one the panel put into the name.
    const QString stamp = d.ctx->clock().nowLocal().toString(QStringLiteral("yyyyMMdd-HHmm"));
    QCOMPARE(names, QStringList{u"雪夜-场次表-%1.md"_qs.arg(stamp)});
    QCOMPARE(p.messageText(), u"已导出：/导出/雪夜-场次表-%1.md"_qs.arg(stamp));
    // At 7999 ticks the message still shows and one more tick clears it, so it lasts exactly 8000.
    d.scheduler.advance(7999);
    QVERIFY(!p.messageText().isEmpty());
    d.scheduler.advance(1);
    QVERIFY(p.messageText().isEmpty());

    writer.saveFile = [](const QString&, const QByteArray&, const tasks::CancelToken&) {
      return host::Result<QString>::failure(QStringLiteral("写入失败：磁盘满了"));
    };
    p.setWriter(writer);
    p.exportSheet(QStringLiteral("docx"));
    // The writer's own error follows the 导出失败： prefix unchanged.
    QCOMPARE(p.messageText(), QStringLiteral("导出失败：写入失败：磁盘满了"));
    // With an empty writer the panel reports that it cannot write to disk instead of calling
    // anything.
    p.setWriter({});
    p.exportSheet(QStringLiteral("docx"));
    QCOMPARE(p.messageText(), QStringLiteral("导出失败：浏览器调试模式下不能写盘，装包后可用"));
  }

  void writesToTheExportFolder() {
    Desk d;
    d.open();
    // No writer is set here, so the panel's own writer saves a real file.
    d.panel->exportSheet(QStringLiteral("docx"));
    const QString msg = d.panel->messageText();
    QVERIFY2(msg.startsWith(QStringLiteral("已导出：")), qPrintable(msg));
    // mid(4) drops the four-character 已导出： prefix, leaving the path.
    QFile f(msg.mid(4));
    QVERIFY(f.open(QIODevice::ReadOnly));
    // A .docx file is a ZIP archive, so its first two bytes are "PK".
    QVERIFY(f.read(2) == "PK");
  }
};

PENVALE_TEST_GUI_MAIN(TestScenePanel)
#include "tst_scene_panel.moc"
