// Search and replace through the real window, offscreen, over a real library with time moved
// by hand: Ctrl+F in the chapter, the whole book, a hit that opens its chapter, and the
// replacement across the book behind a backup that must exist first. With
// PENVALE_SCREENSHOT_DIR set, also saves the panel in both themes.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include "context_options.h"
#include "logic/safety/safety_session.h"
#include "logic/workspace/app.h"
#include "logic/workspace/app_context.h"
#include "logic/workspace/settings.h"
#include "manual_time.h"
#include "memory_secret_store.h"
#include "scripted_prompter.h"
#include "store/sqlite.h"
#include "store/workstore.h"
#include "temp_places.h"
#include "testenv.h"
#include "theme_shots.h"
#include "ui/editor/editor_pane.h"
#include "ui/main_window.h"
#include "ui/search/search_panel.h"
#include "ui/workspace/editor_view.h"
#include "work_builders.h"

using namespace penvale;
using penvale::testing::chapter;

namespace {

// Builds a context on temporary places with a manual clock and scheduler, a scripted prompter and
// in-memory secrets. Timed steps happen only when a test advances the scheduler, and every
// question gets a scripted answer.
struct Desk {
  testing::TempPlaces places;
  testing::ManualClock clock{1767225600000};
  // Built on the clock above, so the tests move time by hand through scheduler.advance to fire the
  // search debounce and the delayed jump to a hit.
  testing::ManualScheduler scheduler{clock};
  testing::ScriptedPrompter prompter;
  testing::MemorySecretStore secrets;
  std::unique_ptr<AppContext> ctx;
  App* app = nullptr;
  std::unique_ptr<MainWindow> window;
  QString workId;

  Desk() {
    ctx = std::make_unique<AppContext>(testing::contextOptions(places, clock, scheduler, prompter, secrets));
    ctx->start();
    app = &ctx->session();
    ctx->preferences().chooseMode(QStringLiteral("local"));  // past the first-run gate
  }
  // The window is attached to the context, so it is reset first, then the context, both before the
  // places and fakes they were built on.
  ~Desk() {
    window.reset();
    ctx.reset();
  }
  /// 长夜: 第一章 holds 林远 three times, 第二章 once (in another volume), 第三章 not at all.
  void openBook() {
    workId = ctx->works().createWork(QStringLiteral("长夜"));
    WorkDoc doc;
    doc.title = QStringLiteral("长夜");
    // c2 stores & as &amp;; the snippet escaping check and the backup content check both rely on
    // it.
    doc.volumes << Volume{QStringLiteral("v1"),
                          QStringLiteral("第一卷"),
                          {chapter(QStringLiteral("c1"), QStringLiteral("第一章"),
                                   QStringLiteral("<p>林远说，林远走。</p><p><strong>林远</strong></p>")),
                           chapter(QStringLiteral("c3"), QStringLiteral("第三章"),
                                   QStringLiteral("<p>风起。</p>"))}}
                << Volume{QStringLiteral("v2"),
                          QStringLiteral("第二卷"),
                          {chapter(QStringLiteral("c2"), QStringLiteral("第二章"),
                                   QStringLiteral("<p>雨夜，林远&amp;阿青。</p>"))}};
    // writeAll must report SQLite, because stored() reads the rows straight from the database
    // file.
    QCOMPARE(ctx->works().writeAll(doc, workId), kStorageLabelSqlite);
    window = std::make_unique<MainWindow>();
    // Attached and shown before openWork, so the window shows the work as soon as it opens.
    window->attach(*ctx);
    window->resize(1400, 900);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Opening lands on c1, the first chapter of the first volume, as the first test asserts.
    QVERIFY(app->openWork(workId));
    scheduler.advance(1);  // the editor ends its loading state
    // Waits for any backup started by opening, so later counts of backup files start from a
    // settled folder.
    settleBackups();
  }
  EditorView* view() { return window->editorView(); }
  EditorPane* pane() { return view()->pane(); }
  SearchPanel* panel() { return view()->searchPanel(); }
  void settleBackups() {
    // safety() may be null; in that case only pending events are processed.
    if (ctx->safety()) ctx->safety()->backups().waitForBackups();
    QCoreApplication::processEvents();
  }
  QString stored(const QString& chapterId) {
    // Reads the content column directly from the database file, bypassing the open editor, to see
    // what was committed. A database that cannot be opened gives a marker string, so the
    // comparison fails and shows it.
    auto db = sql::Connection::open(ctx->places().dbFile().value());
    if (!db) return QStringLiteral("<no database>");
    return db->select(QStringLiteral("SELECT content FROM chapters WHERE id = $1"), {chapterId})
        .scalar()
        .toString();
  }
  QStringList backupFiles() {
    // Returns names only, sorted by name; the replace test takes the last one as the backup made
    // for the replacement.
    return QDir(ctx->places().dataDir().value() + QStringLiteral("/backups"))
        .entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
  }
  void type(QWidget* w, const QString& text) {
    // Sends one key event per character, with the character as its text, so the field sees typing
    // and its change handling runs on each keystroke. The text is appended to whatever the field
    // already holds.
    for (QChar ch : text) QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
  }
  QLabel* snippetOf(const QString& chapterId) {
    // Snippet labels are found by object name and matched to a chapter through the
    // penvaleHitChapter property; returns null when no snippet belongs to that chapter.
    for (QLabel* l : panel()->resultList()->findChildren<QLabel*>(QStringLiteral("searchSnippet")))
      if (l->property("penvaleHitChapter").toString() == chapterId) return l;
    return nullptr;
  }
  void shoot(const QString& name) { testing::shootThemes(*ctx, window.get(), name); }
};

}  // namespace

// Each slot builds its own Desk, so every test starts from a fresh library, window and clock.
class TestSearchPanel : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void findsAndReplacesInTheChapter() {
    Desk d;
    d.openBook();
    QCOMPARE(d.app->currentChapterId(), QStringLiteral("c1"));
    d.pane()->editor()->setFocus();
    // Ctrl+F from the editor opens the panel in chapter mode, with focus in the query and the
    // replace row hidden.
    QTest::keyClick(d.pane()->editor(), Qt::Key_F, Qt::ControlModifier);
    SearchPanel* p = d.panel();
    QVERIFY(p && p->isVisible());
    QVERIFY(p->queryField()->hasFocus());
    QVERIFY(!p->replaceVisible());
    QCOMPARE(p->tipLabel()->text(), QStringLiteral("输入关键词，正文里会即时标黄"));

    d.type(p->queryField(), QStringLiteral("林远"));
    // No count yet; it appears only once the scheduler moves by kSearchDebounceMs.
    QCOMPARE(d.pane()->matchCount(), 0);  // the count waits for a pause in typing
    d.scheduler.advance(kSearchDebounceMs);
    // c1 has three hits: two in the first paragraph and one in bold. The first hit is selected,
    // and all three get a mark.
    QCOMPARE(p->countLabel()->text(), QStringLiteral("1/3"));
    QCOMPARE(d.pane()->editor()->extraSelections().size(), 3);
    QCOMPARE(d.pane()->editor()->textCursor().selectedText(), QStringLiteral("林远"));
    QVERIFY(!d.pane()->canUndo());  // marking hits is no edit
    QTest::keyClick(p->queryField(), Qt::Key_Return);
    QCOMPARE(p->countLabel()->text(), QStringLiteral("2/3"));
    // Two steps back from 2/3: first to 1/3, then around to 3/3.
    QTest::keyClick(p->queryField(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(p->queryField(), Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(p->countLabel()->text(), QStringLiteral("3/3"));  // wraps
    QCOMPARE(p->tipLabel()->text(), QStringLiteral("回车跳到下一处，Shift+回车回上一处"));

    // Ctrl+H adds the replace row; one hit replaced, then the rest as one undo step.
    QTest::keyClick(p->queryField(), Qt::Key_H, Qt::ControlModifier);
    QVERIFY(p->replaceVisible());
    QCOMPARE(p->replaceToggle()->text(), QStringLiteral("收起替换"));
    p->replaceField()->setText(QStringLiteral("阿远"));
    // The active hit is the third one, in the bold paragraph, so only that one changes and 2 hits
    // remain.
    QTest::mouseClick(p->replaceOneButton(), Qt::LeftButton);
    QCOMPARE(d.pane()->editor()->toPlainText(), QStringLiteral("林远说，林远走。\n阿远"));
    QCOMPARE(p->countLabel()->text(), QStringLiteral("2/2"));
    // The first confirmation is refused: the question names the 2 hits, and nothing changes.
    d.prompter.answers = {false};
    QTest::mouseClick(p->replaceAllButton(), Qt::LeftButton);
    QCOMPARE(d.prompter.questions.value(0), QStringLiteral("把本章里的 2 处都换掉？可以用 Ctrl+Z 撤销。"));
    QCOMPARE(d.pane()->matchCount(), 2);
    // This click goes through and replaces both remaining hits at once.
    QTest::mouseClick(p->replaceAllButton(), Qt::LeftButton);
    QCOMPARE(d.pane()->editor()->toPlainText(), QStringLiteral("阿远说，阿远走。\n阿远"));
    QCOMPARE(p->countLabel()->text(), QStringLiteral("无"));
    QCOMPARE(p->tipLabel()->text(), QStringLiteral("本章里没有找到「林远」"));
    // With no hits left, replace all is disabled.
    QVERIFY(!p->replaceAllButton()->isEnabled());
    // One Ctrl+Z restores both hits, so replace all was a single undo step.
    QTest::keyClick(d.pane()->editor(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(d.pane()->editor()->toPlainText(), QStringLiteral("林远说，林远走。\n阿远"));

    // Another chapter counts again; Escape closes and takes the marks away.
    d.app->selectChapter(QStringLiteral("c2"));
    QCOMPARE(p->countLabel()->text(), QStringLiteral("1/1"));
    QTest::keyClick(p->queryField(), Qt::Key_Escape);
    QVERIFY(!p->isVisible());
    QVERIFY(d.pane()->editor()->extraSelections().isEmpty());
    // The toolbar's button opens it again with what it held.
    QTest::mouseClick(d.pane()->toolButton(QStringLiteral("搜索")), Qt::LeftButton);
    QVERIFY(p->isVisible());
    // The query survives closing the panel.
    QCOMPARE(p->query(), QStringLiteral("林远"));
    QCOMPARE(d.pane()->matchCount(), 1);
  }

  void findsAcrossTheBookAndOpensAHit() {
    Desk d;
    d.openBook();
    d.view()->openSearch(false);
    SearchPanel* p = d.panel();
    // Book mode searches every chapter of the work and answers without waiting for the debounce.
    QTest::mouseClick(p->bookModeButton(), Qt::LeftButton);
    QCOMPARE(p->tipLabel()->text(), QStringLiteral("输入关键词，搜遍这部作品的所有章"));
    d.type(p->queryField(), QStringLiteral("林远"));  // book mode answers at once
    // 4 hits: 3 in c1 and 1 in c2; c3 has none.
    QCOMPARE(p->countLabel()->text(), QStringLiteral("4 处"));
    QVERIFY(p->benchLabel()->text().startsWith(QStringLiteral("4 处 · 扫 0.0 万字 · ")));
    QVERIFY(p->benchLabel()->text().endsWith(QStringLiteral(" ms")));
    // Hits are grouped by chapter, here c1 and c2.
    QCOMPARE(p->bookHits().chapters.size(), 2);
    QLabel* first = d.snippetOf(QStringLiteral("c1"));
    QVERIFY(first);
    QCOMPARE(first->toolTip(), QStringLiteral("跳到这一处"));
    // Book mode leaves the page unmarked.
    QVERIFY(d.pane()->editor()->extraSelections().isEmpty());  // book mode leaves the page unmarked
    // The snippet is shown escaped: "&" arrives as text, not as markup.
    QLabel* second = d.snippetOf(QStringLiteral("c2"));
    QVERIFY(second);
    QVERIFY(second->text().contains(QStringLiteral("&amp;阿青")));

    // Clicking a snippet opens its chapter at once; the hit is selected only after
    // kSceneOpenDelayMs.
    QTest::mouseClick(second, Qt::LeftButton);
    QCOMPARE(d.app->currentChapterId(), QStringLiteral("c2"));
    d.scheduler.advance(kSceneOpenDelayMs);
    QCOMPARE(d.pane()->editor()->textCursor().selectedText(), QStringLiteral("林远"));
    // The hit in c2 is its first and only one, index 0.
    QCOMPARE(d.pane()->activeMatch(), 0);

    // type appends, so the query becomes 林远不在书里, and the tip repeats it.
    d.type(p->queryField(), QStringLiteral("不在书里"));
    QCOMPARE(p->countLabel()->text(), QStringLiteral("无"));
    QCOMPARE(p->tipLabel()->text(), QStringLiteral("没有找到「林远不在书里」"));
    QVERIFY(p->benchLabel()->text().startsWith(QStringLiteral("无命中 · 扫 ")));
  }

  void replacesAcrossTheBookAfterABackup() {
    Desk d;
    d.openBook();
    // Backup files already present after opening; the replacement must add exactly one.
    const int before = d.backupFiles().size();
    d.clock.advance(60000);
    d.view()->openSearch(true);
    SearchPanel* p = d.panel();
    QTest::mouseClick(p->bookModeButton(), Qt::LeftButton);
    d.type(p->queryField(), QStringLiteral("林远"));
    d.shoot(QStringLiteral("search-book"));

    // Even the single "替换" asks in book mode; an empty replacement reads "（空）".
    d.prompter.answers = {false};
    QTest::mouseClick(p->replaceOneButton(), Qt::LeftButton);
    QCOMPARE(d.prompter.questions.value(0), QStringLiteral("把全书所有「林远」都换成「（空）」？\n\n这会改动"
                                                           "多个章，撤不回来；替换前会自动做一份整书备份。"));
    d.settleBackups();
    // The question was refused, so no backup was written and the stored c1 still holds 林远.
    QCOMPARE(d.backupFiles().size(), before);
    QVERIFY(d.stored(QStringLiteral("c1")).contains(QStringLiteral("林远")));

    p->replaceField()->setText(QStringLiteral("阿远"));
    // With a replacement filled in, replace all asks the same question with the text in place, and
    // this time the replacement goes ahead.
    QTest::mouseClick(p->replaceAllButton(), Qt::LeftButton);
    QCOMPARE(
        d.prompter.questions.value(1),
        QStringLiteral(
            "把全书所有「林远」都换成「阿远」？\n\n这会改动多个章，撤不回来；替换前会自动做一份整书备份。"));
    d.settleBackups();
    // The alert comes after the backup, so the test waits for it with QTRY.
    QTRY_COMPARE(d.prompter.alerts.size(), 1);
    const QStringList files = d.backupFiles();
    QCOMPARE(files.size(), before + 1);
    // The alert counts 4 hits in 2 chapters and names the new backup file.
    QCOMPARE(d.prompter.alerts.value(0),
             QStringLiteral("已替换 4 处（2 个章）。\n替换前的整书备份：%1，如需还原可到「整书备份」恢复。")
                 .arg(files.last()));
    // The backup holds the text before the replacement; the rows hold the text after it.
    QFile backup(d.ctx->places().dataDir().value() + QStringLiteral("/backups/") + files.last());
    QVERIFY(backup.open(QIODevice::ReadOnly));
    // The backup holds the stored HTML from before the replacement, with & still written as &amp;.
    QVERIFY(QString::fromUtf8(backup.readAll()).contains(QStringLiteral("林远&amp;阿青")));
    // Rows are changed inside their stored HTML: tags and the &amp; entity stay, and c3 is
    // untouched.
    QCOMPARE(d.stored(QStringLiteral("c1")),
             QStringLiteral("<p>阿远说，阿远走。</p><p><strong>阿远</strong></p>"));
    QCOMPARE(d.stored(QStringLiteral("c2")), QStringLiteral("<p>雨夜，阿远&amp;阿青。</p>"));
    QCOMPARE(d.stored(QStringLiteral("c3")), QStringLiteral("<p>风起。</p>"));
    // The open chapter shows the new text as well.
    QCOMPARE(d.pane()->editor()->toPlainText(), QStringLiteral("阿远说，阿远走。\n阿远"));
    QCOMPARE(p->countLabel()->text(), QStringLiteral("无"));  // searched again after the change
  }

  void aFailedBackupRefusesTheReplacement() {
    Desk d;
    // The backup folder cannot be made: a file stands where it should be.
    QFile blocker(d.ctx->places().dataDir().value() + QStringLiteral("/backups"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    d.openBook();
    d.view()->openSearch(true);
    SearchPanel* p = d.panel();
    QTest::mouseClick(p->bookModeButton(), Qt::LeftButton);
    d.type(p->queryField(), QStringLiteral("林远"));
    p->replaceField()->setText(QStringLiteral("阿远"));
    // The replacement is confirmed, but the backup fails, so the alert says nothing was replaced.
    QTest::mouseClick(p->replaceAllButton(), Qt::LeftButton);
    d.settleBackups();
    QTRY_COMPARE(d.prompter.alerts,
                 QStringList{QStringLiteral("替换前的整书备份没能写成，这次没有替换，全书保持原样。")});
    // Stored and shown text both keep 林远, and the count still finds all 4 hits.
    QCOMPARE(d.stored(QStringLiteral("c1")),
             QStringLiteral("<p>林远说，林远走。</p><p><strong>林远</strong></p>"));
    QVERIFY(d.pane()->editor()->toPlainText().startsWith(QStringLiteral("林远说")));
    QCOMPARE(p->countLabel()->text(), QStringLiteral("4 处"));
  }

  void screenshots() {
    // Skipped unless PENVALE_SCREENSHOT_DIR is set.
    if (qEnvironmentVariableIsEmpty("PENVALE_SCREENSHOT_DIR")) QSKIP("PENVALE_SCREENSHOT_DIR not set");
    Desk d;
    d.openBook();
    d.view()->openSearch(false);
    d.type(d.panel()->queryField(), QStringLiteral("林远"));
    d.scheduler.advance(kSearchDebounceMs);
    d.shoot(QStringLiteral("search-chapter"));
    d.view()->openSearch(true);
    d.panel()->replaceField()->setText(QStringLiteral("阿远"));
    d.shoot(QStringLiteral("search-replace"));
  }
};

PENVALE_TEST_GUI_MAIN(TestSearchPanel)
#include "tst_search_panel.moc"
