// The foreshadow panel through the real window, offscreen, over a real library with time moved
// by hand: an entry planted from the editor's "标为伏笔", hints, a payoff before the plant
// refused, autosave after its delay, the filters, and the editor's marks. With
// PENVALE_SCREENSHOT_DIR set, also saves the panel and the marks in both themes.
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QtTest>

#include "context_options.h"
#include "logic/safety/safety_session.h"
#include "logic/workspace/app.h"
#include "logic/workspace/app_context.h"
#include "logic/workspace/settings.h"
#include "logic/workspace/tree_actions.h"
#include "manual_time.h"
#include "memory_secret_store.h"
#include "scripted_prompter.h"
#include "store/foreshadowstore.h"
#include "store/workstore.h"
#include "temp_places.h"
#include "testenv.h"
#include "theme_shots.h"
#include "ui/bible/foreshadow_panel.h"
#include "ui/editor/decorations.h"
#include "ui/editor/editor_pane.h"
#include "ui/main_window.h"
#include "ui/workspace/editor_view.h"
#include "work_builders.h"

using namespace penvale;
using penvale::bible::Foreshadow;
using penvale::testing::chapter;

namespace {

// One test's whole environment, built fresh inside each test so nothing carries over between
// tests. The clock and scheduler are declared before ctx, and ctx is given references to them, so
// they must be built first and outlive it.
struct Desk {
  testing::TempPlaces places;
  // The clock starts at a fixed millisecond value and moves only when the scheduler advances it,
  // so timestamps such as updatedAt can be compared with nowMs() exactly.
  testing::ManualClock clock{1767225600000};
  // Timers on this scheduler fire only inside advance(), so every delay in these tests, such as
  // autosave or a chapter load, is stepped by hand.
  testing::ManualScheduler scheduler{clock};
  // Records every alert and question, and answers questions from its answers list in order, so no
  // dialog blocks the offscreen run.
  testing::ScriptedPrompter prompter;
  testing::MemorySecretStore secrets;
  std::unique_ptr<AppContext> ctx;
  // Not owned: it points into ctx's session and is valid only while ctx lives.
  App* app = nullptr;
  std::unique_ptr<MainWindow> window;
  QString workId;

  Desk() {
    ctx = std::make_unique<AppContext>(testing::contextOptions(places, clock, scheduler, prompter, secrets));
    ctx->start();
    app = &ctx->session();
    ctx->preferences().chooseMode(QStringLiteral("local"));
  }
  ~Desk() {
    // The window was attached to ctx, so it is torn down before the context it uses; both are
    // reset here by hand rather than left to the reverse order of declaration.
    window.reset();
    ctx.reset();
  }
  /// 炉火: 第一章 and 第二章 in the first volume, 第三章 in the second.
  void openBook() {
    // createWork only yields an id; writeAll then replaces the work's content with the three
    // chapters and must report the SQLite storage label.
    workId = ctx->works().createWork(QStringLiteral("炉火"));
    WorkDoc doc;
    doc.title = QStringLiteral("炉火");
    doc.volumes << Volume{QStringLiteral("v1"),
                          QStringLiteral("第一卷"),
                          {chapter(
                               QStringLiteral("c1"), QStringLiteral("雪夜"),
                               QStringLiteral("<p>炉里的火一直没灭。</p><p>他看了一眼炉子，没说话。</p>")),
                           chapter(QStringLiteral("c2"), QStringLiteral("旧账"),
                                   QStringLiteral("<p>账本压在炉边。</p>"))}}
                << Volume{QStringLiteral("v2"),
                          QStringLiteral("第二卷"),
                          {chapter(QStringLiteral("c3"), QStringLiteral("火灭"),
                                   QStringLiteral("<p>火终于灭了。</p>"))}};
    QCOMPARE(ctx->works().writeAll(doc, workId), kStorageLabelSqlite);
    window = std::make_unique<MainWindow>();
    window->attach(*ctx);
    window->resize(1500, 950);
    window->show();
    // Key and mouse events sent later need a window that is shown and laid out.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(app->openWork(workId));
    // Opening a work queues its loading on the manual scheduler; one millisecond runs it.
    scheduler.advance(1);
    // safety() is checked before use; waiting lets any backup started by opening finish before the
    // test looks at the store.
    if (ctx->safety()) ctx->safety()->backups().waitForBackups();
    QCoreApplication::processEvents();
  }
  EditorView* view() { return window->editorView(); }
  EditorPane* pane() { return view()->pane(); }
  ForeshadowPanel* panel() { return view()->foreshadowPanel(); }
  /// Opens a chapter and selects `text` in it.
  void selectText(const QString& chapterId, const QString& text) {
    if (app->currentChapterId() != chapterId) {
      view()->actions().select(chapterId);
      scheduler.advance(1);
    }
    QTextDocument* doc = pane()->editor()->document();
    // find() scans from the start of the document and returns the first match, or a null cursor
    // when the text is absent.
    QTextCursor found = doc->find(text);
    QVERIFY2(!found.isNull(), qPrintable(text));
    pane()->editor()->setTextCursor(found);
  }
  // Each character goes in as its own key click with Key_unknown and the character as the event
  // text, so the widget receives it through its normal key handling, as typed text.
  void type(QWidget* w, const QString& text) {
    for (QChar ch : text) QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
  }
  // Reads the store directly, not the panel, so checks see only what was actually persisted.
  QList<Foreshadow> stored() {
    QList<Foreshadow> out;
    ctx->foreshadows().listForeshadows(workId, &out);
    return out;
  }
  /// The foreshadow titles the editor shows as marks, with their kind.
  QStringList marks() {
    QStringList out;
    for (const QTextEdit::ExtraSelection& s : pane()->editor()->extraSelections()) {
      const QString cls = s.format.property(editor::DecorationClass).toString();
      if (cls.startsWith(QStringLiteral("fs-")))
        out << cls + u'|' + s.format.property(editor::DecorationData).toString() + u'|' +
                   s.cursor.selectedText();
    }
    return out;
  }
  void shoot(const QString& name) { testing::shootThemes(*ctx, window.get(), name); }
};

}  // namespace

class TestForeshadowPanel : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void plantedFromTheEditorThenHintedAndPaid() {
    Desk d;
    d.openBook();
    d.selectText(QStringLiteral("c1"), QStringLiteral("炉里的火一直没灭"));
    // No scheduler step follows, so the entry is created, shown and stored straight away.
    QTest::keyClick(d.pane()->editor(), Qt::Key_F, Qt::AltModifier);  // "标为伏笔"
    ForeshadowPanel* p = d.panel();
    QVERIFY(p && p->isVisible());
    QCOMPARE(p->ledger().size(), 1);
    // A copy is taken, because later calls change the entry that selected() points at.
    const Foreshadow made = *p->selected();
    QCOMPARE(made.status, bible::FsStatus::Planted);
    QCOMPARE(made.plant->chapterId, QStringLiteral("c1"));
    QCOMPARE(made.plant->quote, QStringLiteral("炉里的火一直没灭"));
    QCOMPARE(d.stored().size(), 1);  // a new entry is saved at once
    QCOMPARE(p->saveState(), QStringLiteral("已保存"));
    QCOMPARE(p->headerCounts(), QStringLiteral("1 埋 · 0 收"));
    // The mark spans the whole paragraph, ending in 。, although the selection stopped before it.
    QCOMPARE(d.marks(), QStringList{QStringLiteral("fs-block fs-plant|伏笔|炉里的火一直没灭。")});

    // A hint from the selection; the same sentence twice is one hint.
    d.selectText(QStringLiteral("c2"), QStringLiteral("账本压在炉边"));
    // Both calls see the same selection in 第二章; the second adds nothing, so one hint remains and
    // the status moves to Hinted.
    p->hintFromSelection();
    p->hintFromSelection();
    QCOMPARE(p->selected()->hints.size(), 1);
    QCOMPARE(p->selected()->status, bible::FsStatus::Hinted);
    // The hint reached the store without any scheduler step.
    QCOMPARE(d.stored().value(0).hints.size(), 1);

    // Planted again in 第二章: a payoff in 第一章 would come before it.
    p->plantFromSelection();
    d.selectText(QStringLiteral("c1"), QStringLiteral("他看了一眼炉子"));
    // 第一章 comes before the new plant, so the payoff is refused with an alert, and neither the
    // panel nor the store gets it.
    p->payoffFromSelection();
    QCOMPARE(d.prompter.alerts,
             QStringList{QStringLiteral("回收不能排到埋设之前。先在后面那几章里选一句。")});
    QVERIFY(!p->selected()->payoff);
    QVERIFY(!d.stored().value(0).payoff);

    // 第三章 sits in the second volume, after the plant, so this payoff is accepted and the derived
    // status becomes Paid.
    d.selectText(QStringLiteral("c3"), QStringLiteral("火终于灭了"));
    p->payoffFromSelection();
    QCOMPARE(p->selected()->payoff->chapterId, QStringLiteral("c3"));
    QCOMPARE(d.stored().value(0).status, bible::FsStatus::Paid);
    QCOMPARE(p->headerCounts(), QStringLiteral("1 埋 · 1 收"));
    // The open chapter's marks follow the ledger.
    QCOMPARE(d.marks(), QStringList{QStringLiteral("fs-block fs-payoff|伏笔|火终于灭了。")});
  }

  void editsSaveAfterTheDelay() {
    Desk d;
    d.openBook();
    // Opened with no selection and an empty ledger, so the panel shows its empty-ledger hint.
    d.view()->openForeshadows();
    ForeshadowPanel* p = d.panel();
    QCOMPARE(p->emptyText(), QStringLiteral("没有悬着的伏笔。写正文时选中一句，右键「标为伏笔」。"));
    // The first entry in an empty ledger gets ord 1.
    QTest::mouseClick(p->newButton(), Qt::LeftButton);
    QCOMPARE(p->ledger().size(), 1);
    QCOMPARE(p->ledger()[0].ord, 1);
    p->titleField()->setFocus();
    d.type(p->titleField(), QStringLiteral("炉中火"));
    QCOMPARE(p->saveState(), QStringLiteral("正在保存…"));
    // The autosave delay is 600 ms from the typing: at 599 the store still holds an empty title,
    // and one more millisecond saves it.
    d.scheduler.advance(599);
    QCOMPARE(d.stored().value(0).title, QString());
    d.scheduler.advance(1);
    QCOMPARE(d.stored().value(0).title, QStringLiteral("炉中火"));
    QCOMPARE(p->saveState(), QStringLiteral("已自动保存"));
    // The timestamp comes from the manual clock, not wall time.
    QCOMPARE(d.stored().value(0).updatedAt, d.clock.nowMs());

    // Closing saves a pending edit at once.
    p->planField()->setFocus();
    d.type(p->planField(), QStringLiteral("第二卷"));
    // Closing flushes the pending plan edit without any scheduler step.
    p->closePanel();
    QCOMPARE(d.stored().value(0).planPayoff, QStringLiteral("第二卷"));
    QVERIFY(!p->isVisible());

    // Deleting asks first; "no" keeps the entry.
    d.view()->openForeshadows();
    // Answers are used in order: the first delete is declined, the second confirmed.
    d.prompter.answers = {false, true};
    p->deleteSelected();
    QCOMPARE(d.stored().size(), 1);
    p->deleteSelected();
    QCOMPARE(d.prompter.questions.value(0),
             QStringLiteral("删除伏笔「炉中火」？正文里的文字不会动，只是不再跟踪。"));
    QVERIFY(d.stored().isEmpty());
    QVERIFY(p->ledger().isEmpty());
  }

  void filtersAndSearch() {
    Desk d;
    d.openBook();
    ForeshadowStore& store = d.ctx->foreshadows();
    // Entries start from the store's blank entry for the work; only id, ord and title are set
    // here.
    auto entry = [&](const QString& id, qint64 ord, const QString& title) {
      Foreshadow f = store.blankForeshadow(d.workId);
      f.id = id;
      f.ord = ord;
      f.title = title;
      return f;
    };
    Foreshadow open = entry(QStringLiteral("f1"), 1, QStringLiteral("炉中火"));
    // The anchors leave their numeric fields at zero; the quote is what ties them to the chapter
    // text.
    open.plant = TextAnchor{QStringLiteral("c1"), QStringLiteral("炉里的火一直没灭"), 0, 0, {}};
    open.note = QStringLiteral("让读者以为是意外");
    open.hints = {TextAnchor{QStringLiteral("c1"), QStringLiteral("他看了一眼炉子"), 0, 0, {}}};
    Foreshadow paid = entry(QStringLiteral("f2"), 2, QStringLiteral("账本"));
    paid.plant = TextAnchor{QStringLiteral("c2"), QStringLiteral("账本压在炉边"), 0, 0, {}};
    paid.payoff = TextAnchor{QStringLiteral("c3"), QStringLiteral("火终于灭了"), 0, 0, {}};
    Foreshadow lostPaid = entry(QStringLiteral("f3"), 3, QStringLiteral("旧信"));
    // This quote appears nowhere in 第一章, so the plant cannot be found in the text.
    lostPaid.plant = TextAnchor{QStringLiteral("c1"), QStringLiteral("这句已经删掉了"), 0, 0, {}};
    lostPaid.payoff = paid.payoff;
    Foreshadow gone = entry(QStringLiteral("f4"), 4, QStringLiteral("弃子"));
    gone.status = bible::FsStatus::Abandoned;
    // Saved straight into the store, before the panel opens, so the panel has to load them.
    for (const Foreshadow& f : {open, paid, lostPaid, gone}) QVERIFY(store.saveForeshadow(f));

    d.view()->openForeshadows();
    ForeshadowPanel* p = d.panel();
    using F = ForeshadowPanel::Filter;
    QCOMPARE(p->chipText(F::Open), QStringLiteral("未收 2"));  // open, plus the paid one whose plant is lost
    QCOMPARE(p->chipText(F::Todo),
             QStringLiteral("该处理 2"));  // the lost one and 账本, paid 7 characters on
    QCOMPARE(p->chipText(F::Paid), QStringLiteral("已收 2"));
    QCOMPARE(p->chipText(F::Abandoned), QStringLiteral("已弃 1"));
    QCOMPARE(p->chipText(F::All), QStringLiteral("全部 4"));
    QCOMPARE(p->headerCounts(), QStringLiteral("3 埋 · 2 收 · 1 待处理"));
    // By verdict: the lost one first.
    QCOMPARE(p->shownIds(), (QStringList{QStringLiteral("f3"), QStringLiteral("f1")}));
    QCOMPARE(p->selectedId(), QStringLiteral("f3"));
    p->setFilter(F::Paid);
    // Under Paid the lost entry comes first again, ahead of f2.
    QCOMPARE(p->shownIds(), (QStringList{QStringLiteral("f3"), QStringLiteral("f2")}));
    p->setFilter(F::All);
    // 意外 occurs only in f1's note, so the search covers notes as well as titles.
    p->searchField()->setText(QStringLiteral("意外"));
    QCOMPARE(p->shownIds(), QStringList{QStringLiteral("f1")});
    QCOMPARE(p->selectedId(), QStringLiteral("f1"));
    p->searchField()->setText(QStringLiteral("没有这个"));
    QVERIFY(p->shownIds().isEmpty());
    // A search with no hits has its own message, unlike the empty-ledger text of the previous
    // test.
    QCOMPARE(p->emptyText(), QStringLiteral("没有匹配的伏笔。"));
    p->searchField()->clear();

    // Abandoning and restoring.
    p->select(QStringLiteral("f1"));
    // value(0) is read here as f1.
    p->setAbandoned(true);
    QCOMPARE(d.stored().value(0).status, bible::FsStatus::Abandoned);
    QCOMPARE(p->abandonButton()->text(), QStringLiteral("恢复"));
    p->setAbandoned(false);
    // Restoring recomputes the status from the anchors: f1 has a plant and a hint, so Hinted.
    QCOMPARE(d.stored().value(0).status, bible::FsStatus::Hinted);  // derived again

    // The exported table goes to the export folder.
    p->exportTable(QStringLiteral("md"));
    QVERIFY2(p->exportMessage().startsWith(QStringLiteral("已导出：")), qPrintable(p->exportMessage()));
    // The export message clears itself once 8000 ms have passed.
    d.scheduler.advance(8000);
    QCOMPARE(p->exportMessage(), QString());

    // Selects 账本 and puts the cursor on its payoff sentence so the screenshot shows both.
    p->select(QStringLiteral("f2"));
    d.selectText(QStringLiteral("c3"), QStringLiteral("火终于灭了"));
    d.view()->openForeshadows();
    QCoreApplication::processEvents();
    d.shoot(QStringLiteral("foreshadow-panel"));
    p->closePanel();
    // One mark a paragraph: the first entry's.
    QCOMPARE(d.marks(), QStringList{QStringLiteral("fs-block fs-payoff|账本|火终于灭了。")});
    d.view()->actions().select(QStringLiteral("c1"));
    d.scheduler.advance(1);
    // 第一章 shows 炉中火's plant and hint; 旧信's plant quote is not in the text, so it gets no mark.
    QCOMPARE(d.marks(), (QStringList{QStringLiteral("fs-block fs-plant|炉中火|炉里的火一直没灭。"),
                                     QStringLiteral("fs-block fs-hint|炉中火|他看了一眼炉子，没说话。")}));
    d.shoot(QStringLiteral("foreshadow-marks"));
  }
};

PENVALE_TEST_GUI_MAIN(TestForeshadowPanel)
#include "tst_foreshadow_panel.moc"
