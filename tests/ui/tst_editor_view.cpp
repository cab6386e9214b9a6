// The real main window, offscreen, over a real library with time moved by hand: open a work
// from the list, make a chapter in the tree, type into the editor, find the text in the
// database file. With PENVALE_SCREENSHOT_DIR set, also saves the editor view in two themes.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QToolButton>
#include <QtTest>

#include "context_options.h"
#include "core/text.h"
#include "logic/safety/safety_session.h"
#include "logic/workspace/app.h"
#include "logic/workspace/app_context.h"
#include "logic/workspace/drafts.h"
#include "logic/workspace/settings.h"
#include "manual_time.h"
#include "memory_secret_store.h"
#include "scripted_prompter.h"
#include "store/assetstore.h"
#include "store/sqlite.h"
#include "store/workstore.h"
#include "temp_places.h"
#include "testenv.h"
#include "ui/bible/foreshadow_panel.h"
#include "ui/editor/decorations.h"
#include "ui/editor/editor_pane.h"
#include "ui/exchange/export_panel.h"
#include "ui/main_window.h"
#include "ui/safety/backup_panel.h"
#include "ui/safety/version_panel.h"
#include "ui/shelf/shelf_model.h"
#include "ui/shelf/workstation.h"
#include "ui/workspace/chapter_tree.h"
#include "ui/workspace/draft_panel.h"
#include "ui/workspace/editor_view.h"
#include "ui/workspace/title_bar.h"
#include "work_builders.h"

using namespace penvale;
using penvale::testing::chapter;
using penvale::testing::ScriptedPrompter;
using Kind = ChapterTreeCanvas::RowKind;

namespace {

struct Desk {
  testing::TempPlaces places;
  testing::ManualClock clock{1767225600000};
  testing::ManualScheduler scheduler{clock};
  ScriptedPrompter prompter;
  testing::MemorySecretStore secrets;
  std::unique_ptr<AppContext> ctx;
  App* app = nullptr;  // the context's session
  std::unique_ptr<MainWindow> window;

  Desk() {
    ctx = std::make_unique<AppContext>(testing::contextOptions(places, clock, scheduler, prompter, secrets));
    ctx->start();
    app = &ctx->session();
  }
  ~Desk() {
    window.reset();
    ctx.reset();
  }
  void openWindow() {
    window = std::make_unique<MainWindow>();
    window->attach(*ctx);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
  }
  /// Opens the row-th work of the shelf (all kinds) with a click on its card, as the author would.
  void doubleClickWork(int row) {
    Workstation* ws = window->shelf();
    ws->setKind(QStringLiteral("all"));
    int seen = -1;
    for (int i = 0; i < ws->model()->rowCount(); ++i) {
      const ShelfItem* it = ws->model()->item(i);
      if (it->newCard || ++seen != row) continue;
      QListView* list = ws->listView();
      const QRect rect = list->visualRect(ws->model()->index(i));
      const QRect card = ws->delegate()->partRect(*it, rect, ShelfDelegate::Part::Card);
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, card.center());
      return;
    }
    QFAIL("the work is not on the shelf");
  }
  EditorView* view() { return window->editorView(); }
  /// 长夜 with 第一章 "旧" and 第二章 "乙"; empty when it could not be stored.
  QString createTwoChapterWork();
  void clickTreeRow(Kind kind, const QString& id) {
    ChapterTreeCanvas* canvas = view()->tree()->canvas();
    const QRect r = canvas->rowRect(kind, id);
    QVERIFY(!r.isNull());
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(60, r.center().y()));
  }
  /// Reads the chapter from the database file on its own connection, as a new run would.
  QString storedContent(const QString& chapterId) {
    auto db = sql::Connection::open(ctx->places().dbFile().value());
    if (!db) return QStringLiteral("<no database>");
    return db->select(QStringLiteral("SELECT content FROM chapters WHERE id = $1"), {chapterId})
        .scalar()
        .toString();
  }
};

// Indents of the paragraphs as shown, or -1 for one whose line height or gap is not `line`/`gap`.
QList<double> shownIndents(EditorPane* pane, double line, double gap) {
  QList<double> out;
  for (QTextBlock b = pane->editor()->document()->begin(); b.isValid(); b = b.next()) {
    const QTextBlockFormat f = b.blockFormat();
    const bool ok = qFuzzyCompare(f.lineHeight(), line * 100) &&
                    f.lineHeightType() == QTextBlockFormat::ProportionalHeight &&
                    qFuzzyCompare(1 + f.bottomMargin(), 1 + gap);
    out << (ok ? f.textIndent() : -1);
  }
  return out;
}

// The texts the highlighter marks as names, in document order.
QStringList highlightedNames(EditorPane* pane) {
  QStringList out;
  for (QTextBlock b = pane->editor()->document()->begin(); b.isValid(); b = b.next())
    for (const QTextLayout::FormatRange& r : b.layout()->formats())
      if (r.format.property(editor::DecorationClass).toString().contains(QStringLiteral("ent-hit")))
        out << b.text().mid(r.start, r.length);
  return out;
}

QString Desk::createTwoChapterWork() {
  const QString workId = ctx->works().createWork(QStringLiteral("长夜"));
  WorkDoc doc;
  doc.title = QStringLiteral("长夜");
  doc.volumes << Volume{
      QStringLiteral("v1"),
      QStringLiteral("第一卷"),
      {chapter(QStringLiteral("c1"), QStringLiteral("第一章"), QStringLiteral("<p>旧</p>")),
       chapter(QStringLiteral("c2"), QStringLiteral("第二章"), QStringLiteral("<p>乙</p>"))}};
  return ctx->works().writeAll(doc, workId) == kStorageLabelSqlite ? workId : QString();
}

}  // namespace

class TestEditorView : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void typedTextReachesTheDatabase() {
    Desk d;
    const QString workId = d.ctx->works().createWork(QStringLiteral("夜航"));
    QVERIFY(!workId.isEmpty());
    d.openWindow();
    QVERIFY(!d.window->showingEditor());
    QVERIFY(!d.window->titleBar()->backButton()->isVisible());

    d.doubleClickWork(0);
    QCOMPARE(d.prompter.alerts, QStringList{});
    QCOMPARE(d.app->workId(), workId);
    QVERIFY(d.window->showingEditor());
    QVERIFY(d.window->titleBar()->backButton()->isVisible());
    QCOMPARE(d.app->workId(), workId);

    // A new work starts with one volume holding 第一章; the tree's own row adds the next.
    QCOMPARE(d.app->doc().volumes.size(), 1);
    QCOMPARE(d.app->doc().volumes.first().chapters.first().title, QStringLiteral("第一章"));
    d.clickTreeRow(Kind::AddChapter, d.app->doc().volumes.first().id);
    const Chapter* ch = d.app->currentChapter();
    QVERIFY(ch);
    const QString chapterId = ch->id;
    QCOMPARE(ch->title, QStringLiteral("第二章"));
    QCOMPARE(d.view()->titleField()->text(), QStringLiteral("第二章"));
    EditorPane* pane = d.view()->pane();
    QVERIFY(pane && pane->isVisible());
    d.scheduler.advance(1);  // the editor ends its loading state

    pane->editor()->setFocus();
    QTest::keyClicks(pane->editor(), QStringLiteral("Night rain"));
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("，夜雨"));
    QApplication::sendEvent(pane->editor(), &commit);
    QCOMPARE(d.app->saveStatus(), QStringLiteral("保存中…"));
    d.scheduler.advance(899);
    QVERIFY(!d.storedContent(chapterId).contains(QStringLiteral("夜雨")));
    d.scheduler.advance(1);
    QCOMPARE(d.storedContent(chapterId), QStringLiteral("<p>Night rain，夜雨</p>"));
    QVERIFY(d.view()->saveStatusLabel()->text().startsWith(QStringLiteral("已保存")));
    QCOMPARE(d.view()->tree()->headLabel()->text(), QStringLiteral("2 章 · 12字"));

    // Ctrl+S saves at once, wherever the focus is.
    QTest::keyClicks(pane->editor(), QStringLiteral("!"));
    QTest::keyClick(pane->editor(), Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(d.storedContent(chapterId), QStringLiteral("<p>Night rain，夜雨!</p>"));

    // Text typed just before closing is written by the close itself, with no time passing.
    QTest::keyClick(pane->editor(), Qt::Key_Return);
    QTest::keyClicks(pane->editor(), QStringLiteral("Dawn"));
    d.window->close();
    QVERIFY(d.storedContent(chapterId).contains(QStringLiteral("<p>Dawn</p>")));
  }

  void headerOpensHistoryExportAndBackups() {
    Desk d;
    QVERIFY(!d.createTwoChapterWork().isEmpty());
    d.openWindow();
    d.doubleClickWork(0);
    QVERIFY(d.window->showingEditor());
    d.ctx->safety()->backups().waitForBackups();
    QTRY_VERIFY(d.view()->backupsButton()->value().startsWith(QStringLiteral("1 份 · ")));

    // Two saves ten seconds apart are two versions; the history lists them against the text now.
    d.view()->pane()->editor()->setFocus();
    d.scheduler.advance(1);
    QTest::keyClicks(d.view()->pane()->editor(), QStringLiteral("A"));
    d.scheduler.advance(10000);
    QTest::keyClicks(d.view()->pane()->editor(), QStringLiteral("B"));
    d.scheduler.advance(1000);
    d.view()->inspectorRail()->setFoldOpen(true);
    QTest::mouseClick(d.view()->historyButton(), Qt::LeftButton);
    VersionPanel* versions = d.view()->versionPanel();
    QVERIFY(versions && versions->isVisible());
    QCOMPARE(versions->list()->count(), 2);

    // Restoring the older one puts it back; the replaced text stays in the history.
    versions->list()->setCurrentRow(1);
    QTest::mouseClick(versions->restoreButton(), Qt::LeftButton);
    QVERIFY(!versions->isVisible());
    QVERIFY(d.storedContent(QStringLiteral("c1")).contains(QStringLiteral("A")));
    QVERIFY(!d.storedContent(QStringLiteral("c1")).contains(QStringLiteral("B")));
    // The replaced text was the newest version already, so it is not stored twice.
    const QList<VersionEntry> kept = d.ctx->safety()->versions().listVersions(QStringLiteral("c1"));
    QCOMPARE(kept.size(), 2);
    QVERIFY(d.ctx->safety()->versions().readVersion(kept.first().id)->content.contains(QStringLiteral("B")));

    QTest::mouseClick(d.view()->exportButton(), Qt::LeftButton);
    QVERIFY(d.view()->exportPanel() && d.view()->exportPanel()->isVisible());
    d.view()->exportPanel()->reject();
    QTest::mouseClick(d.view()->backupsButton(), Qt::LeftButton);
    QVERIFY(d.window->backupPanel() && d.window->backupPanel()->isVisible());
  }

  void destroyingTheWindowWithAPendingCountIsSafe() {
    Desk d;
    QVERIFY(!d.ctx->works().createWork(QStringLiteral("长夜")).isEmpty());
    d.openWindow();
    d.doubleClickWork(0);
    QVERIFY(d.window->showingEditor());
    d.scheduler.advance(100);  // past the loading tick
    d.view()->pane()->editor()->setFocus();
    QTest::keyClicks(d.view()->pane()->editor(), QStringLiteral("abc"));
    QVERIFY(d.app->pendingCount().has_value());
    // No close request: the editor view applies the count while the window is torn down.
    d.window.reset();
    QVERIFY(!d.app->pendingCount().has_value());
  }

  void backReturnsToTheListAfterSaving() {
    Desk d;
    const QString workId = d.ctx->works().createWork(QStringLiteral("长夜"));
    WorkDoc doc;
    doc.title = QStringLiteral("长夜");
    doc.volumes << Volume{
        QStringLiteral("v1"),
        QStringLiteral("第一卷"),
        {chapter(QStringLiteral("c1"), QStringLiteral("第一章"), QStringLiteral("<p>旧</p>"))}};
    QCOMPARE(d.ctx->works().writeAll(doc, workId), kStorageLabelSqlite);
    d.openWindow();
    d.doubleClickWork(0);
    QCOMPARE(d.app->currentChapterId(), QStringLiteral("c1"));
    d.scheduler.advance(1);
    // Renaming from the header field is a change of the current chapter.
    d.view()->titleField()->selectAll();
    QTest::keyClicks(d.view()->titleField(), QStringLiteral("Prologue"));
    QCOMPARE(d.app->findChapter(QStringLiteral("c1"))->title, QStringLiteral("Prologue"));
    QTest::mouseClick(d.window->titleBar()->backButton(), Qt::LeftButton);
    QVERIFY(!d.window->showingEditor());
    auto db = sql::Connection::open(d.ctx->places().dbFile().value());
    QVERIFY(db);
    QCOMPARE(db->select(QStringLiteral("SELECT title FROM chapters WHERE id = $1"), {QStringLiteral("c1")})
                 .scalar()
                 .toString(),
             QStringLiteral("Prologue"));
  }

  void draftPanelRestoresAndDiscards() {
    Desk d;
    const QString workId = d.createTwoChapterWork();
    QVERIFY(!workId.isEmpty());
    d.openWindow();
    d.doubleClickWork(0);
    d.scheduler.advance(1);
    const qint64 later = d.clock.nowMs() + 5000;
    QVERIFY(
        drafts::write(d.ctx->kv(), RescueDraft{QStringLiteral("c2"), workId, QStringLiteral("第二章"),
                                               QStringLiteral("<p>没来得及保存的  一段话</p>"), 10, later}));
    QVERIFY(drafts::write(d.ctx->kv(),
                          RescueDraft{QStringLiteral("c1"), workId, QString(), QString(), 0, later - 1}));

    DraftPanel panel(*d.app, d.ctx->drafts());
    QCOMPARE(panel.rowCount(), 2);
    QVERIFY(panel.emptyLabel()->isHidden());
    QList<QToolButton*> snippets;
    for (auto* b : panel.findChildren<QToolButton*>(QStringLiteral("snippet"))) snippets << b;
    QCOMPARE(snippets.size(), 2);
    QStringList texts;
    for (auto* b : snippets) texts << b->text();
    QVERIFY(texts.contains(QStringLiteral("没来得及保存的 一段话")));
    QVERIFY(texts.contains(QStringLiteral("（空）")));

    // Discarding asks with the draft's title ("未命名" for none).
    d.prompter.questions.clear();
    QPushButton* discardFirst = nullptr;
    QPushButton* restoreFirst = nullptr;
    for (auto* b : panel.findChildren<QPushButton*>()) {
      if (b->text() == QStringLiteral("丢弃") && !discardFirst) discardFirst = b;
      if (b->text() == QStringLiteral("恢复这章") && !restoreFirst) restoreFirst = b;
    }
    QVERIFY(restoreFirst);
    // Newest first: the first row is the draft of 第二章.
    QSignalSpy closing(&panel, &DraftPanel::closeRequested);
    QTest::mouseClick(restoreFirst, Qt::LeftButton);
    QCOMPARE(closing.size(), 1);
    QCOMPARE(d.app->currentChapterId(), QStringLiteral("c2"));
    QCOMPARE(d.view()->pane()->html(), QStringLiteral("<p>没来得及保存的  一段话</p>"));
    d.scheduler.advance(kSaveDelayMs);
    QCOMPARE(d.storedContent(QStringLiteral("c2")), QStringLiteral("<p>没来得及保存的  一段话</p>"));

    // The save that stored the text deleted its draft; the panel, opened again, lists the other.
    panel.hide();
    panel.show();
    QCOMPARE(panel.rowCount(), 1);
    for (auto* b : panel.findChildren<QPushButton*>()) {
      if (b->text() == QStringLiteral("丢弃")) discardFirst = b;
    }
    QTest::mouseClick(discardFirst, Qt::LeftButton);
    QCOMPARE(d.prompter.questions, QStringList{QStringLiteral("丢弃「未命名」这份草稿？")});
    QCOMPARE(panel.rowCount(), 0);
    QVERIFY(!panel.emptyLabel()->isHidden());
  }

  // Indent, gap and line height are on every shown paragraph, never in the chapter HTML, and
  // restyling is not an undo step; typed and pasted paragraphs take the style too.
  void paragraphStyleIsDisplayOnly() {
    Desk d;
    const QString workId = d.ctx->works().createWork(QStringLiteral("长夜"));
    WorkDoc doc;
    doc.title = QStringLiteral("长夜");
    const QString html =
        QStringLiteral("<p>甲</p><p><strong>乙</strong>丙</p><blockquote><p>丁</p></blockquote>");
    doc.volumes << Volume{QStringLiteral("v1"),
                          QStringLiteral("第一卷"),
                          {chapter(QStringLiteral("c1"), QStringLiteral("第一章"), html)}};
    QCOMPARE(d.ctx->works().writeAll(doc, workId), kStorageLabelSqlite);
    d.openWindow();
    d.doubleClickWork(0);
    d.scheduler.advance(1);
    EditorPane* pane = d.view()->pane();
    QVERIFY(pane);
    const double px = d.ctx->preferences().appearance().sizePx;
    const double gap = 0.85 * px;
    const double line = d.ctx->preferences().appearance().lineHeight;
    QCOMPARE(pane->html(), html);
    QCOMPARE(shownIndents(pane, line, gap), QList<double>(3, 2 * px));
    QVERIFY(!pane->canUndo());

    AppSettings s = d.ctx->preferences().settings();
    s.indent = false;
    s.paraGap = false;
    d.ctx->preferences().setSettings(s);
    QCOMPARE(shownIndents(pane, line, 0), QList<double>(3, 0));
    QVERIFY(!pane->canUndo());
    s.indent = true;
    s.paraGap = true;
    d.ctx->preferences().setSettings(s);
    QCOMPARE(shownIndents(pane, line, gap), QList<double>(3, 2 * px));
    QVERIFY(!pane->canUndo());
    QCOMPARE(pane->html(), html);

    // Enter at the end of the first paragraph, then a paste of two paragraphs.
    pane->editor()->setFocus();
    QTextCursor c(pane->editor()->document());
    c.movePosition(QTextCursor::EndOfBlock);
    pane->editor()->setTextCursor(c);
    QTest::keyClick(pane->editor(), Qt::Key_Return);
    QTest::keyClicks(pane->editor(), QStringLiteral("x"));
    QCOMPARE(shownIndents(pane, line, gap), QList<double>(4, 2 * px));
    auto* mime = new QMimeData;
    mime->setHtml(QStringLiteral("<p>戊</p><p>己</p>"));
    QApplication::clipboard()->setMimeData(mime);
    QTest::keyClick(pane->editor(), Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(shownIndents(pane, line, gap), QList<double>(5, 2 * px));
    QCOMPARE(pane->html(), QStringLiteral("<p>甲</p><p>x戊</p><p>己</p><p><strong>乙</strong>丙</p>"
                                          "<blockquote><p>丁</p></blockquote>"));

    // With a history the change waits for the next edit and rides in its undo step.
    s.indent = false;
    d.ctx->preferences().setSettings(s);
    QTest::keyClicks(pane->editor(), QStringLiteral("y"));
    QCOMPARE(shownIndents(pane, line, gap), QList<double>(5, 0));
    pane->undo();
    QVERIFY(!pane->html().contains(u'y'));
    d.scheduler.advance(kSaveDelayMs);
    QCOMPARE(d.storedContent(QStringLiteral("c1")), pane->html());
  }

  // The pane's bars and menus follow the theme: light in the paper theme, dark in the dark one.
  void chromeFollowsTheTheme() {
    Desk d;
    d.ctx->works().createWork(QStringLiteral("夜航"));
    d.openWindow();
    d.doubleClickWork(0);
    EditorPane* pane = d.view()->pane();
    QVERIFY(pane);
    for (const QString& theme : {QStringLiteral("paper"), QStringLiteral("dark"), QStringLiteral("green")}) {
      AppSettings s = d.ctx->preferences().settings();
      s.bg = theme;
      d.ctx->preferences().setSettings(s);
      const bool light = QColor(themeColors(theme).bg).lightness() > 128;
      const QImage bar = pane->toolbar()->grab().toImage();
      QCOMPARE(QColor(bar.pixel(bar.width() - 300, 2)).lightness() > 128, light);
      std::unique_ptr<QMenu> menu(pane->buildContextMenu());
      const QImage m = menu->grab().toImage();
      QCOMPARE(QColor(m.pixel(m.width() / 2, 2)).lightness() > 128, light);
    }
  }

  // Drafts pending when a work opens are offered from the rail, whose fold opens by itself.
  void pendingDraftsAreOffered() {
    Desk d;
    const QString workId = d.createTwoChapterWork();
    QVERIFY(!workId.isEmpty());
    d.openWindow();
    QVERIFY(!d.view()->draftsButton()->isVisible());
    // Pending because their text differs from the chapter's; once restored, no longer.
    const qint64 now = d.clock.nowMs();
    QVERIFY(drafts::write(d.ctx->kv(), RescueDraft{QStringLiteral("c2"), workId, QStringLiteral("第二章"),
                                                   QStringLiteral("<p>新</p>"), 1, now}));
    QVERIFY(drafts::write(d.ctx->kv(), RescueDraft{QStringLiteral("c1"), workId, QStringLiteral("第一章"),
                                                   QStringLiteral("<p>半</p>"), 1, now - 1}));
    d.doubleClickWork(0);
    d.scheduler.advance(1);
    QPushButton* button = d.view()->draftsButton();
    QVERIFY(button->isVisible());
    QCOMPARE(d.view()->draftsButton()->value(), QStringLiteral("2 条待处理 ›"));

    QTest::mouseClick(button, Qt::LeftButton);
    DraftPanel* panel = d.view()->draftPanel();
    QVERIFY(panel && panel->isVisible());
    QCOMPARE(panel->windowTitle(), QStringLiteral("抢救草稿"));
    QCOMPARE(panel->rowCount(), 2);
    auto buttonIn = [&](const QString& text) -> QPushButton* {
      for (auto* b : panel->findChildren<QPushButton*>()) {
        if (b->text() == text) return b;
      }
      return nullptr;
    };
    // Newest first: restoring the first row takes 第二章's draft and closes the panel.
    QTest::mouseClick(buttonIn(QStringLiteral("恢复这章")), Qt::LeftButton);
    QVERIFY(!panel->isVisible());
    QCOMPARE(d.app->currentChapterId(), QStringLiteral("c2"));
    QCOMPARE(d.view()->draftsButton()->value(), QStringLiteral("1 条待处理 ›"));

    // The panel lists every draft until the save of the restored text deletes its own.
    d.scheduler.advance(kSaveDelayMs);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(panel->rowCount(), 1);
    QTest::mouseClick(buttonIn(QStringLiteral("丢弃")), Qt::LeftButton);
    QCOMPARE(d.view()->draftsButton()->value(), QStringLiteral("没有 ›"));
    QVERIFY(!d.view()->draftsButton()->warn());
  }

  void scriptScenesReachTheTree() {
    Desk d;
    const QString workId = d.ctx->works().createWork(QStringLiteral("短剧"), WorkKind::Script);
    WorkDoc doc;
    doc.title = QStringLiteral("短剧");
    doc.volumes << Volume{
        QStringLiteral("v1"),
        QStringLiteral("第一卷"),
        {chapter(QStringLiteral("e1"), QStringLiteral("第 1 集"),
                 QStringLiteral("<p>△ 夜　外　码头</p><p>林舟：来了。</p><p>△</p><p>空</p>"))}};
    QCOMPARE(d.ctx->works().writeAll(doc, workId), kStorageLabelSqlite);
    d.openWindow();
    d.doubleClickWork(0);
    ChapterTreeCanvas* canvas = d.view()->tree()->canvas();
    QVERIFY(canvas->rowRect(Kind::Scene, {}, 0).isNull());
    d.scheduler.advance(kSceneOpenDelayMs);
    QVERIFY(!canvas->rowRect(Kind::Scene, {}, 1).isNull());
    QVERIFY(canvas->rowRect(Kind::Scene, {}, 2).isNull());
    // Moving a scene from the tree reorders the episode in the editor.
    const QRect first = canvas->rowRect(Kind::Scene, {}, 0);
    QTest::mouseClick(canvas, Qt::LeftButton, {}, canvas->sceneButtonRect(first, 1).center());
    QVERIFY(d.view()->pane()->html().startsWith(QStringLiteral("<p>△</p>")));
  }

  // Confirmed cards of the story bible are marked in the chapter from the moment the work
  // opens; a card confirmed later is marked once the panel asks for the terms again.
  void confirmedNamesAreHighlighted() {
    Desk d;
    const QString workId = d.ctx->works().createWork(QStringLiteral("长夜将尽"));
    WorkDoc doc;
    doc.title = QStringLiteral("长夜将尽");
    doc.volumes << Volume{
        QStringLiteral("v1"),
        QStringLiteral("第一卷 · 雨夜"),
        {chapter(QStringLiteral("c1"), QStringLiteral("第一章 码头"),
                 QStringLiteral("<p>雨是从傍晚开始下的。码头上的灯一盏一盏亮起来，舟哥站在檐下。</p>"
                                "<p>林舟把伞收好，卖伞的老人早早收了摊，公子们都散了。</p>"))}};
    QCOMPARE(d.ctx->works().writeAll(doc, workId), kStorageLabelSqlite);
    auto card = [&](const QString& id, const QString& title, const QStringList& aliases,
                    bible::Review status) {
      bible::Asset a;
      a.id = id;
      a.workId = workId;
      a.kind = bible::AssetKind::Character;
      a.title = title;
      a.aliases = aliases;
      a.status = status;
      return a;
    };
    QVERIFY(d.ctx->assets().saveAssets(
        {card(QStringLiteral("a1"), QStringLiteral("林舟"), {QStringLiteral("舟哥"), QStringLiteral("公子")},
              bible::Review::Confirmed),
         card(QStringLiteral("a2"), QStringLiteral("码头"), {}, bible::Review::Confirmed),
         card(QStringLiteral("a3"), QStringLiteral("老人"), {}, bible::Review::Pending)}));
    d.ctx->preferences().chooseMode(QStringLiteral("local"));  // past the first-run gate
    d.openWindow();
    d.window->resize(1280, 800);
    d.doubleClickWork(0);
    d.scheduler.advance(200);
    EditorPane* pane = d.window->findChild<EditorPane*>();
    QVERIFY(pane);
    QCOMPARE(highlightedNames(pane),
             (QStringList{QStringLiteral("码头"), QStringLiteral("舟哥"), QStringLiteral("林舟")}));

    QVERIFY(d.ctx->assets().setAssetStatus(QStringLiteral("a3"), workId, bible::Review::Confirmed));
    d.app->refreshHighlightTerms();
    QCOMPARE(highlightedNames(pane), (QStringList{QStringLiteral("码头"), QStringLiteral("舟哥"),
                                                  QStringLiteral("林舟"), QStringLiteral("老人")}));

    // The ledger's "＋ 挂人物/设定卡" offers the work's cards from the same store.
    d.view()->openForeshadows();
    auto* ledger = d.window->findChild<ForeshadowPanel*>();
    QVERIFY(ledger);
    ledger->newButton()->click();
    QStringList offered;
    for (QComboBox* box : ledger->findChildren<QComboBox*>())
      if (box->itemText(0) == QStringLiteral("＋ 挂人物/设定卡"))
        for (int i = 1; i < box->count(); ++i) offered << box->itemText(i);
    QCOMPARE(
        QSet<QString>(offered.begin(), offered.end()),
        (QSet<QString>{QStringLiteral("人·林舟"), QStringLiteral("人·老人"), QStringLiteral("人·码头")}));
    ledger->closePanel();

    const QString dir = qEnvironmentVariable("PENVALE_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    for (const QString& theme : {QStringLiteral("dark"), QStringLiteral("paper")}) {
      AppSettings s = d.ctx->preferences().settings();
      s.bg = theme;
      d.ctx->preferences().setSettings(s);
      QApplication::processEvents();
      QVERIFY(d.window->grab().save(dir + QStringLiteral("/editor-names-") + theme + QStringLiteral(".png")));
    }
  }

  void screenshots() {
    const QString dir = qEnvironmentVariable("PENVALE_SCREENSHOT_DIR");
    if (dir.isEmpty()) QSKIP("PENVALE_SCREENSHOT_DIR not set");
    Desk d;
    const QString workId = d.ctx->works().createWork(QStringLiteral("长夜将尽"));
    WorkDoc doc;
    doc.title = QStringLiteral("长夜将尽");
    const QString text = QStringLiteral(
        "<p>雨是从傍晚开始下的。码头上的灯一盏一盏亮起来，照着湿透的石阶。潮水拍着木桩，"
        "一阵一阵，像有人在很远的地方敲门。卖伞的老人早早收了摊，只剩一盏马灯挂在棚下摇晃。</p>"
        "<p>林舟把伞收好，站在檐下等了很久。远处的汽笛响了两声，又归于沉寂。</p>"
        "<p>“你来晚了。”身后有人说。</p>"
        "<p>他没有回头，只是把手里的信又捏紧了一些。</p>");
    Volume v1{QStringLiteral("v1"), QStringLiteral("第一卷 · 雨夜"), {}};
    const QStringList titles{QStringLiteral("第一章 码头"), QStringLiteral("第二章 旧信"),
                             QStringLiteral("第三章 汽笛"), QStringLiteral("第四章 灯塔"),
                             QStringLiteral("第五章")};
    for (int i = 0; i < titles.size(); ++i) {
      v1.chapters << chapter(QStringLiteral("c%1").arg(i + 1), titles[i], i < 4 ? text : QString());
    }
    Volume v2{QStringLiteral("v2"),
              QStringLiteral("第二卷 · 天明"),
              {chapter(QStringLiteral("c9"), QStringLiteral("第六章 晨"), text)}};
    doc.volumes << v1 << v2;
    QCOMPARE(d.ctx->works().writeAll(doc, workId), kStorageLabelSqlite);
    d.ctx->preferences().chooseMode(QStringLiteral("local"));  // past the first-run gate
    d.openWindow();
    d.window->resize(1280, 800);
    d.doubleClickWork(0);
    d.app->selectChapter(QStringLiteral("c2"));
    d.scheduler.advance(200);
    for (const QString& theme : {QStringLiteral("dark"), QStringLiteral("paper")}) {
      AppSettings s = d.ctx->preferences().settings();
      s.bg = theme;
      d.ctx->preferences().setSettings(s);
      QApplication::processEvents();
      QVERIFY(d.window->grab().save(dir + QStringLiteral("/editor-view-") + theme + QStringLiteral(".png")));
    }
  }
};

PENVALE_TEST_GUI_MAIN(TestEditorView)
#include "tst_editor_view.moc"
