// The writing session through the real window, offscreen, over a real library with time moved
// by hand: what the author types is kept as typed, the program lands where the author left
// off, and nothing typed is lost to a crash, a kill, a full disk or a broken library file.
// With PENVALE_SCREENSHOT_DIR set, also saves the views these tests reach in two themes.
#include <QApplication>
#include <QFile>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTextBlock>
#include <QToolButton>
#include <QtTest>
#include <csignal>

#include "context_run.h"
#include "core/kv_keys.h"
#include "logic/safety/safety_session.h"
#include "logic/workspace/app.h"
#include "logic/workspace/app_context.h"
#include "logic/workspace/drafts.h"
#include "logic/workspace/settings.h"
#include "manual_time.h"
#include "memory_secret_store.h"
#include "scripted_prompter.h"
#include "store/kvstore.h"
#include "store/sqlite.h"
#include "store/workstore.h"
#include "temp_places.h"
#include "testenv.h"
#include "ui/editor/editor_pane.h"
#include "ui/end_of_session.h"
#include "ui/main_window.h"
#include "ui/safety/backup_panel.h"
#include "ui/shelf/shelf_model.h"
#include "ui/shelf/workstation.h"
#include "ui/stats/status_bar.h"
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

struct Desk : testing::ContextRun {
  App* app = nullptr;
  std::unique_ptr<MainWindow> window;
  QString workId;

  explicit Desk(bool start = true) : ContextRun(false) {
    if (start) boot();
  }
  ~Desk() override { crash(); }
  void boot() {
    restart();
    app = &ctx->session();
  }
  /// Window and context dropped without any closing step, as a crash or a kill -9 would.
  void crash() {
    window.reset();
    app = nullptr;
    ctx.reset();
  }
  void openWindow() {
    window = std::make_unique<MainWindow>();
    window->attach(*ctx);
    window->resize(1280, 800);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
  }
  EditorView* view() { return window->editorView(); }
  ChapterTree* tree() { return view()->tree(); }
  EditorPane* pane() { return view()->pane(); }
  void openFromShelf() {
    Workstation* ws = window->shelf();
    ws->setKind(QStringLiteral("all"));
    for (int i = 0; i < ws->model()->rowCount(); ++i) {
      const ShelfItem* it = ws->model()->item(i);
      if (it->newCard) continue;
      QListView* list = ws->listView();
      const QRect rect = list->visualRect(ws->model()->index(i));
      const QRect card = ws->delegate()->partRect(*it, rect, ShelfDelegate::Part::Card);
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, card.center());
      scheduler.advance(1);  // the editor ends its loading state
      return;
    }
    QFAIL("no work on the shelf");
  }
  /// Volumes v1…vN of `perVolume` chapters c{n} titled 第{n}章, each with a little text written
  /// at time n, so chapter `newest` is the one written last.
  void writeBook(int volumes, int perVolume, int newest = 0) {
    workId = ctx->works().createWork(QStringLiteral("长河"));
    WorkDoc doc;
    doc.title = QStringLiteral("长河");
    int n = 0;
    for (int v = 1; v <= volumes; ++v) {
      Volume vol{QStringLiteral("v%1").arg(v), QStringLiteral("第%1卷").arg(v), {}};
      for (int c = 0; c < perVolume; ++c) {
        ++n;
        vol.chapters << chapter(QStringLiteral("c%1").arg(n), QStringLiteral("第%1章").arg(n),
                                QStringLiteral("<p>第%1章的字</p>").arg(n), std::nullopt,
                                n == newest ? 1767225000000 : 1767000000000 + n);
      }
      doc.volumes << vol;
    }
    QCOMPARE(ctx->works().writeAll(doc, workId), kStorageLabelSqlite);
  }
  QString stored(const QString& chapterId) {
    auto db = sql::Connection::open(ctx->places().dbFile().value());
    if (!db) return QStringLiteral("<no database>");
    return db->select(QStringLiteral("SELECT content FROM chapters WHERE id = $1"), {chapterId})
        .scalar()
        .toString();
  }
  /// The current chapter's row lies inside the visible part of the tree.
  bool currentRowInView() {
    QScrollArea* area = tree()->scrollArea();
    const QRect r = tree()->canvas()->rowRect(Kind::Chapter, app->currentChapterId());
    const int top = area->verticalScrollBar()->value();
    return !r.isNull() && r.top() >= top && r.bottom() <= top + area->viewport()->height();
  }
  /// Text as an input method commits it (key events carry only ASCII).
  void commit(const QString& text) {
    QInputMethodEvent e;
    e.setCommitString(text);
    QApplication::sendEvent(pane()->editor(), &e);
  }
  void typeIntoPage(const QString& text) {
    pane()->editor()->setFocus();
    commit(text);
  }
  void setTheme(const QString& theme) {
    AppSettings s = ctx->preferences().settings();
    s.bg = theme;
    ctx->preferences().setSettings(s);
    QApplication::processEvents();
  }
  /// Saves the window in the dark and the paper theme when screenshots are asked for.
  void shoot(const QString& name) {
    const QString dir = qEnvironmentVariable("PENVALE_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    for (const QString& theme : {QStringLiteral("dark"), QStringLiteral("paper")}) {
      setTheme(theme);
      QVERIFY(window->grab().save(dir + u'/' + name + u'-' + theme + QStringLiteral(".png")));
    }
    setTheme(QStringLiteral("dark"));
  }
};

// Every write into a table of this SQLite file fails from now on, as on a full disk.
void refuseWrites(const QString& file, const QString& table) {
  auto db = sql::Connection::open(file);
  QVERIFY(db);
  QVERIFY(
      db->script(QStringLiteral("CREATE TRIGGER full_i BEFORE INSERT ON %1 BEGIN SELECT RAISE(FAIL, 'disk "
                                "full'); END; CREATE TRIGGER full_u BEFORE UPDATE ON %1 BEGIN SELECT "
                                "RAISE(FAIL, 'disk full'); END;")
                     .arg(table)));
}

}  // namespace

class TestWritingSession : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void blankLinesAndObjectCharactersAreKept() {
    Desk d;
    d.writeBook(1, 1);
    d.openWindow();
    d.openFromShelf();
    d.pane()->setContent(QString());
    d.scheduler.advance(1000);
    d.typeIntoPage(QStringLiteral("甲"));
    for (int i = 0; i < 3; ++i) QTest::keyClick(d.pane()->editor(), Qt::Key_Return);
    d.commit(QStringLiteral("乙"));
    // An object replacement character the author pasted is text like any other.
    QTest::keyClick(d.pane()->editor(), Qt::Key_Return);
    d.commit(QString(QChar::ObjectReplacementCharacter));
    d.scheduler.advance(900);
    const QString expected = QStringLiteral("<p>甲</p><p></p><p></p><p>乙</p><p>\uFFFC</p>");
    QCOMPARE(d.stored(QStringLiteral("c1")), expected);
    QCOMPARE(d.app->currentChapter()->chars, 3);

    // Loaded again in a new run, the gaps are still there.
    d.window->close();
    d.crash();
    d.boot();
    d.openWindow();
    d.openFromShelf();
    QCOMPARE(d.pane()->editor()->document()->blockCount(), 5);
    QCOMPARE(d.pane()->html(), expected);
  }

  void continueLandsOnTheLastWrittenChapterOfABigBook() {
    Desk d;
    d.writeBook(20, 100, 1950);  // chapter 1950 is the 50th of volume 20
    d.openWindow();
    Workstation* ws = d.window->shelf();
    QVERIFY2(ws->continueLine()->text().startsWith(QStringLiteral("上次写到「第1950章」")),
             qPrintable(ws->continueLine()->text()));
    QTest::mouseClick(ws->continueButton(), Qt::LeftButton);
    QVERIFY(d.window->showingEditor());
    QCOMPARE(d.app->currentChapterId(), QStringLiteral("c1950"));
    QCOMPARE(d.pane()->html(), QStringLiteral("<p>第1950章的字</p>"));
    QVERIFY(d.tree()->isExpanded(QStringLiteral("v20")));
    QVERIFY(d.currentRowInView());
    QVERIFY(d.tree()->scrollArea()->verticalScrollBar()->value() > 0);
  }

  void treeRevealsTheCurrentChapterAndANewOneTakesTheKeys() {
    Desk d;
    d.writeBook(3, 60);
    d.openWindow();
    d.openFromShelf();
    QCOMPARE(d.app->currentChapterId(), QStringLiteral("c1"));
    QVERIFY(!d.tree()->isExpanded(QStringLiteral("v3")));

    // The finder picks a chapter of a collapsed volume far down: it opens, shows and highlights it.
    d.tree()->finderEdit()->setText(QStringLiteral("第170章"));
    QCOMPARE(d.tree()->finderList()->count(), 1);
    QListWidgetItem* hit = d.tree()->finderList()->item(0);
    QTest::mouseClick(d.tree()->finderList()->viewport(), Qt::LeftButton, {},
                      d.tree()->finderList()->visualItemRect(hit).center());
    QCOMPARE(d.app->currentChapterId(), QStringLiteral("c170"));
    QVERIFY(d.tree()->isExpanded(QStringLiteral("v3")));
    QCOMPARE(d.tree()->currentId(), QStringLiteral("c170"));
    QVERIFY(d.currentRowInView());

    // A new chapter at the end of volume 3: shown in the tree, and typing goes into its page.
    d.tree()->finderEdit()->setFocus();
    const QRect add = d.tree()->canvas()->rowRect(Kind::AddChapter, QStringLiteral("v3"));
    QTest::mouseClick(d.tree()->canvas(), Qt::LeftButton, {}, QPoint(60, add.center().y()));
    const Chapter* made = d.app->currentChapter();
    QVERIFY(made);
    QCOMPARE(made->title, QStringLiteral("第181章"));
    QVERIFY(d.currentRowInView());
    QCOMPARE(d.window->focusWidget(), static_cast<QWidget*>(d.pane()->editor()));
    d.scheduler.advance(1);

    // The tree can be widened, and keeps its width in the next run.
    QSplitter* split = d.view()->splitter();
    QCOMPARE(d.tree()->width(), 270);
    split->setSizes({420, 860});
    Q_EMIT split->splitterMoved(420, 1);
    QCOMPARE(d.ctx->kv().value(QString::fromLatin1(kvkeys::kTreeWidth)), QStringLiteral("420"));
    d.shoot(QStringLiteral("editor-tree-wide"));
    d.window->close();
    d.crash();
    d.boot();
    d.openWindow();
    d.openFromShelf();
    QCOMPARE(d.tree()->width(), 420);
  }

  void headerKeepsItsPlaceAndCountsNewBackups() {
    Desk d;
    d.writeBook(1, 2);
    d.openWindow();
    d.openFromShelf();
    d.ctx->safety()->backups().waitForBackups();
    QTRY_VERIFY(d.view()->backupsButton()->value().startsWith(QStringLiteral("1 份 · ")));
    const int exportX = d.view()->exportButton()->x();
    d.typeIntoPage(QStringLiteral("雨"));
    QCOMPARE(d.app->saveStatus(), QStringLiteral("保存中…"));
    QApplication::processEvents();
    QCOMPARE(d.view()->exportButton()->x(), exportX);
    d.scheduler.advance(900);
    QVERIFY(d.app->saveStatus().startsWith(QStringLiteral("已保存 ")));
    QApplication::processEvents();
    QCOMPARE(d.view()->exportButton()->x(), exportX);

    QTest::mouseClick(d.view()->inspectorRail()->foldButton(), Qt::LeftButton);
    QTest::mouseClick(d.view()->backupsButton(), Qt::LeftButton);
    BackupPanel* panel = d.window->backupPanel();
    QVERIFY(panel && panel->isVisible());
    QPushButton* now = nullptr;
    for (QPushButton* b : panel->findChildren<QPushButton*>())
      if (b->text() == QStringLiteral("立即备份")) now = b;
    QVERIFY(now);
    QTest::mouseClick(now, Qt::LeftButton);
    QVERIFY(d.view()->backupsButton()->value().startsWith(QStringLiteral("2 份 · ")));
  }

  void draftOfACrashedRunOutlivesTheNextRunsSaves() {
    Desk d;
    d.writeBook(1, 2);
    d.openWindow();
    d.openFromShelf();
    const QString key = RescueDraft::draftKey(d.workId, QStringLiteral("c1"));
    // 2.4 s of typing without a pause: the draft is written at 2 s, the save never ran.
    d.pane()->editor()->setFocus();
    QTest::keyClick(d.pane()->editor(), Qt::Key_End, Qt::ControlModifier);
    for (QChar c : QStringLiteral("甲乙丙丁戊己庚辛")) {
      d.commit(QString(c));
      d.scheduler.advance(300);
    }
    QVERIFY(d.ctx->kv().get(key));
    QCOMPARE(d.stored(QStringLiteral("c1")), QStringLiteral("<p>第1章的字</p>"));
    d.crash();

    d.boot();
    d.openWindow();
    d.openFromShelf();
    QCOMPARE(d.app->currentChapterId(), QStringLiteral("c1"));
    QVERIFY(d.view()->draftNotice()->isVisible());
    d.shoot(QStringLiteral("editor-earlier-draft"));
    // One character and the autosave: the row is written, the draft is still there and offered.
    d.typeIntoPage(QStringLiteral("！"));
    d.scheduler.advance(5000);
    QVERIFY(d.stored(QStringLiteral("c1")).contains(QStringLiteral("！")));
    QVERIFY(d.ctx->kv().get(key));
    QVERIFY(d.ctx->kv().get(key)->contains(QStringLiteral("甲乙丙")));
    QVERIFY(d.view()->draftNotice()->isVisible());
    QTest::mouseClick(d.view()->draftNoticeButton(), Qt::LeftButton);
    QVERIFY(d.view()->draftPanel() && d.view()->draftPanel()->isVisible());
  }

  void fullDiskWarnsAndClosingAsks_data() {
    QTest::addColumn<bool>("keyValueToo");
    QTest::addColumn<QString>("warning");
    QTest::newRow("library only") << false << QStringLiteral("保存失败：最新的文字没能写进作品库");
    QTest::newRow("library and key-value store")
        << true << QStringLiteral("保存失败：最新的文字只在这个窗口里");
  }
  void fullDiskWarnsAndClosingAsks() {
    QFETCH(bool, keyValueToo);
    QFETCH(QString, warning);
    Desk d;
    d.writeBook(1, 1);
    d.openWindow();
    d.openFromShelf();
    refuseWrites(d.ctx->places().dbFile().value(), QStringLiteral("chapters"));
    if (keyValueToo) refuseWrites(d.ctx->kv().path(), QStringLiteral("kv"));
    QVERIFY(d.view()->saveWarning()->isHidden());
    d.typeIntoPage(QStringLiteral("存不进去"));
    d.scheduler.advance(900);
    QCOMPARE(d.app->saveStatus(), QStringLiteral("保存失败"));
    QVERIFY(d.view()->saveWarning()->isVisible());
    QVERIFY2(d.view()->saveWarning()->text().startsWith(warning),
             qPrintable(d.view()->saveWarning()->text()));
    // It stays: a warning that fades would let the author close over unsaved text.
    d.scheduler.advance(60000);
    QVERIFY(d.view()->saveWarning()->isVisible());
    if (keyValueToo) d.shoot(QStringLiteral("editor-save-warning"));

    // Closing asks; "no" keeps the window and the text.
    d.prompter.answers = {false};
    QVERIFY(!d.window->close());
    QVERIFY(d.window->isVisible());
    QCOMPARE(d.prompter.questions.size(), 1);
    QVERIFY(d.prompter.questions.last().endsWith(QStringLiteral("仍要关闭吗？")));
    d.prompter.answers = {true};
    QVERIFY(d.window->close());
  }

  void unopenableLibraryShowsABanner_data() {
    QTest::addColumn<bool>("truncated");
    QTest::newRow("random bytes") << false;
    QTest::newRow("a library cut after its first page") << true;
  }
  void unopenableLibraryShowsABanner() {
    QFETCH(bool, truncated);
    Desk d(false);
    const QString file = host::Places(d.places.env()).dbFile().value();
    QByteArray bytes;
    if (truncated) {
      d.boot();
      d.writeBook(3, 40);
      d.crash();
      QFile::remove(file + QStringLiteral("-wal"));
      QFile f(file);
      QVERIFY(f.open(QIODevice::ReadOnly));
      bytes = f.read(4096);
    } else {
      QRandomGenerator rng(7);
      for (int i = 0; i < 8192; ++i) bytes.append(char(rng.bounded(256)));
    }
    QDir().mkpath(QFileInfo(file).path());
    {
      QFile f(file);
      QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(bytes);
    }
    d.boot();
    QVERIFY(!d.ctx->start().databaseOpen);
    d.openWindow();
    Workstation* ws = d.window->shelf();
    QVERIFY(ws->libraryBanner()->isVisible());
    const QString text = ws->libraryBannerText()->text();
    QVERIFY2(text.startsWith(QStringLiteral("作品库文件打不开")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("没有覆盖任何东西")));
    QVERIFY(text.contains(QStringLiteral("从文件恢复")));
    QVERIFY2(!text.contains(QStringLiteral("database")), qPrintable(text));  // no English detail
    d.shoot(QStringLiteral("shelf-library-banner"));
    QTest::mouseClick(ws->libraryBannerButton(), Qt::LeftButton);
    QVERIFY(d.window->backupPanel() && d.window->backupPanel()->isVisible());
    d.window->backupPanel()->reject();
    d.window->close();
    d.crash();
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), bytes);  // nothing was overwritten
  }

  void focusModeLeavesThePageAlone() {
    Desk d;
    d.writeBook(1, 1);
    d.openWindow();
    d.openFromShelf();
    QToolButton* full = d.pane()->toolButton(QStringLiteral("全屏"));
    QVERIFY(full);
    QTest::mouseClick(full, Qt::LeftButton);
    QVERIFY(d.window->focusMode());
    QVERIFY(d.window->isFullScreen());
    QVERIFY(d.tree()->isHidden());
    QVERIFY(d.window->titleBar()->isHidden());
    QVERIFY(d.view()->statusBar()->isHidden());
    QVERIFY(d.pane()->isVisible());
    d.shoot(QStringLiteral("editor-focus-mode"));
    // Typing still goes into the page; Esc leaves, F11 toggles.
    d.typeIntoPage(QStringLiteral("专注"));
    QTest::keyClick(d.pane()->editor(), Qt::Key_Escape);
    QVERIFY(!d.window->focusMode());
    QVERIFY(!d.window->isFullScreen());
    QVERIFY(d.tree()->isVisible());
    QTest::keyClick(d.pane()->editor(), Qt::Key_F11);
    QVERIFY(d.window->focusMode());
    QTest::keyClick(d.pane()->editor(), Qt::Key_F11);
    QVERIFY(!d.window->focusMode());
    QVERIFY(d.app->currentChapter()->content.contains(QStringLiteral("专注")));
  }

#ifndef Q_OS_WIN
  void terminationSignalSavesTheText_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
  }
  void terminationSignalSavesTheText() {
    QFETCH(int, signal);
    EndOfSession::install();
    Desk d;
    d.writeBook(1, 1);
    d.openWindow();
    d.openFromShelf();
    d.typeIntoPage(QStringLiteral("刚敲的"));
    QVERIFY(!d.stored(QStringLiteral("c1")).contains(QStringLiteral("刚敲的")));
    // The handler only notes the signal; the save runs from the event loop, as closing saves.
    QCOMPARE(std::raise(signal), 0);
    QTRY_VERIFY(!d.window->isVisible());
    QVERIFY(d.stored(QStringLiteral("c1")).contains(QStringLiteral("刚敲的")));
    QVERIFY(d.prompter.questions.isEmpty());
  }
#endif
};

PENVALE_TEST_GUI_MAIN(TestWritingSession)
#include "tst_writing_session.moc"
