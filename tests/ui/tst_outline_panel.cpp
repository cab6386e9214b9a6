// The story map through the real window, offscreen, over a real library with time moved by
// hand: what is written in the list view reaches the database row and the key–value copy and
// comes back after a restart, an edit just before closing survives, the volume operations with
// their questions and messages, paging of a long book, and opening a chapter. With
// PENVALE_SCREENSHOT_DIR set, also saves the list view in both themes.
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QtTest>

#include "context_run.h"
#include "logic/workspace/app.h"
#include "logic/workspace/app_context.h"
#include "store/foreshadowstore.h"
#include "store/kvstore.h"
#include "store/libdb.h"
#include "store/outlinestore.h"
#include "store/sqlite.h"
#include "store/workstore.h"
#include "testenv.h"
#include "theme_shots.h"
#include "ui/bible/workspace_host.h"
#include "ui/bible/workspace_panel.h"
#include "ui/main_window.h"
#include "ui/outline/outline_list_view.h"
#include "ui/outline/outline_panel.h"
#include "ui/workspace/editor_view.h"
#include "work_builders.h"

using namespace penvale;
using penvale::testing::chapter;

namespace {

// Test fixture on top of testing::ContextRun, which supplies the ctx, scheduler, prompter and
// restart() used below. It builds a book, opens it in a real MainWindow, finds list-view widgets
// by object name and property, and reads the outline back from the store, the SQL row and the
// key–value copy so each test can compare all three.
struct Desk : testing::ContextRun {
  // Owned here. Every test reaches the editor, the outline panel and the list view through this
  // pointer, so it is null until openWindow() runs.
  std::unique_ptr<MainWindow> window;
  // Set by makeBook() or makeLongBook(). openWindow() opens this work, and row() and kvCopy() use
  // it as their key.
  QString workId;

  // Drops the window explicitly before the ContextRun base is torn down, so no widget is left
  // attached to a context that is being destroyed.
  ~Desk() override { window.reset(); }

  /// 长夜: 第一卷 with 开篇, 进京 and 落榜, 第二卷 with 还乡.
  void makeBook(WorkKind kind = WorkKind::Novel) {
    // The kind decides the wording of the map: aScriptCountsEpisodes passes WorkKind::Script and
    // expects episodes (集) counted where a novel counts chapters (章).
    workId = ctx->works().createWork(QStringLiteral("长夜"), kind);
    WorkDoc doc;
    doc.title = QStringLiteral("长夜");
    doc.volumes
        << testing::volume(
               QStringLiteral("v1"), QStringLiteral("第一卷"),
               {chapter(QStringLiteral("c1"), QStringLiteral("开篇"),
                        QStringLiteral("<p>雨一直下，驿站里的灯忽明忽暗。</p><p>他把书箱抱在怀里。</p>")),
                chapter(QStringLiteral("c2"), QStringLiteral("进京"), QStringLiteral("<p>城门开了。</p>")),
                chapter(QStringLiteral("c3"), QStringLiteral("落榜"), QString())})
        << testing::volume(QStringLiteral("v2"), QStringLiteral("第二卷"),
                           {chapter(QStringLiteral("c4"), QStringLiteral("还乡"),
                                    QStringLiteral("<p>他回到了家。</p>"))});
    // On failure QCOMPARE records it and returns from this helper only. The calling test keeps
    // running and then fails on later checks.
    QCOMPARE(ctx->works().writeAll(doc, workId), kStorageLabelSqlite);
  }
  // Splits the chapters evenly over two volumes using integer division, so an odd count loses its
  // last chapter. With 200, v1 holds c1..c100 and v2 holds c101..c200, and titles and bodies carry
  // the same running number.
  void makeLongBook(int chapters) {
    workId = ctx->works().createWork(QStringLiteral("长卷"));
    WorkDoc doc;
    doc.title = QStringLiteral("长卷");
    for (int v = 0; v < 2; ++v) {
      Volume vol = testing::volume(QStringLiteral("v%1").arg(v + 1), QStringLiteral("第%1卷").arg(v + 1), {});
      for (int i = 0; i < chapters / 2; ++i) {
        // The number runs over the whole book. For v = 1 and i = 0 with 200 chapters it is 1 * 100
        // + 0 + 1 = 101, the first chapter of the second volume.
        const int n = v * (chapters / 2) + i + 1;
        vol.chapters << chapter(QStringLiteral("c%1").arg(n), QStringLiteral("第%1章").arg(n),
                                QStringLiteral("<p>第%1章的正文。</p>").arg(n));
      }
      doc.volumes << vol;
    }
    QCOMPARE(ctx->works().writeAll(doc, workId), kStorageLabelSqlite);
  }
  // Attaches the window to the current context, gives it a fixed size and waits until it is
  // exposed. It then opens the work, moves the hand-driven clock by 1 ms and drains the event
  // queue, so anything the open schedules runs before the test inspects widgets.
  void openWindow() {
    window = std::make_unique<MainWindow>();
    window->attach(*ctx);
    window->resize(1500, 950);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(ctx->session().openWork(workId));
    scheduler.advance(1);
    QCoreApplication::processEvents();
  }
  /// Drops the window and the context (no closing step) and starts both again.
  void restartAll() {
    // The window goes before restart() so that no widget outlives the context it was attached to.
    window.reset();
    restart();
    openWindow();
  }
  // Each call walks window → editor view → outline panel → list view afresh, so callers never hold
  // a stale pointer across a rebuild of the panel.
  EditorView* view() { return window->editorView(); }
  OutlinePanel* map() { return view()->outlinePanel(); }
  OutlineListView* list() { return map()->listView(); }
  // Opens the map the way a user does, by clicking the outline button, and then processes events
  // so the list has laid out its rows before anything is looked up.
  void openMap() {
    QTest::mouseClick(view()->outlineButton(), Qt::LeftButton);
    QVERIFY(map() && map()->isVisible());
    QCoreApplication::processEvents();
  }
  // Searches the list for the block named olVolume whose volumeId property matches, then returns
  // the first child of type T with that object name. It returns nullptr when no such block has
  // been built, for example a volume beyond the current page.
  template <typename T>
  T* inVolume(const QString& volumeId, const QString& name) {
    for (QWidget* block : list()->findChildren<QWidget*>(QStringLiteral("olVolume")))
      if (block->property("volumeId").toString() == volumeId) return block->findChild<T*>(name);
    return nullptr;
  }
  // Only rows visible to the list count. A widget left over from an earlier build, not yet deleted
  // but hidden, is skipped, so after a refresh this finds the current row. The first match wins.
  QWidget* rowOf(const char* name, const char* key, const QString& id) {
    for (QWidget* w : list()->findChildren<QWidget*>(QLatin1String(name)))
      if (w->property(key).toString() == id && w->isVisibleTo(list())) return w;
    return nullptr;
  }
  QWidget* chapterRow(const QString& id) { return rowOf("olChapter", "chapterId", id); }
  QWidget* eventRow(const QString& id) { return rowOf("olEventRow", "eventId", id); }
  // Sends every character as its own key event with Key_unknown and the character as text. Each
  // keystroke therefore goes through the widget's input path and its per-change handling, which
  // the save-delay checks depend on.
  void type(QWidget* w, const QString& text) {
    w->setFocus();
    for (QChar ch : text) QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
  }
  // What the outline store returns for this work. It differs from map()->state() until a save has
  // happened, which is how the tests observe save timing.
  QJsonObject stored() { return ctx->outlines().getOutline(workId); }
  /// The database row and the key–value copy, read from where they are kept.
  QJsonObject row() {
    const auto r = ctx->db().get()->select(
        QStringLiteral("SELECT payload FROM outline_state WHERE work_id = $1"), {workId});
    // A failed query or a missing row gives an empty object, so comparisons against it fail
    // instead of indexing an empty result.
    if (!r.ok || r.rows.isEmpty()) return {};
    return QJsonDocument::fromJson(r.rows[0][0].toString().toUtf8()).object();
  }
  // The key is the fixed prefix plus the work id. A missing or unparsable value also yields an
  // empty object.
  QJsonObject kvCopy() {
    return QJsonDocument::fromJson(ctx->kv().value(QStringLiteral("penvale:outline-v1:") + workId).toUtf8())
        .object();
  }
  // Returns the ids in the order of the events array. It is empty when the state has no events
  // key, as in a store read before the first save.
  QStringList eventIds(const QJsonObject& state) {
    QStringList out;
    for (const QJsonValue& e : state.value(QStringLiteral("events")).toArray())
      out << e.toObject().value(QStringLiteral("id")).toString();
    return out;
  }
  // Reads the titles from the open session's document, in volume order. That document is what
  // volume add, rename and delete change.
  QStringList volumeTitles() {
    QStringList out;
    for (const Volume& v : ctx->session().doc().volumes) out << v.title;
    return out;
  }
};

// Reads state.vols[volumeId].start. Every missing level degrades to an empty value, so an absent
// volume or plan yields an empty string rather than an error.
QString planStart(const QJsonObject& state, const QString& volumeId) {
  return state.value(QStringLiteral("vols"))
      .toObject()
      .value(volumeId)
      .toObject()
      .value(QStringLiteral("start"))
      .toString();
}

// Returns the event only when there is exactly one. Zero or several events give an empty object,
// so a field read from it is empty and the comparison fails visibly. Before the first save, for
// instance, the store has no events and this gives {}.
QJsonObject onlyEvent(const QJsonObject& state) {
  const QJsonArray events = state.value(QStringLiteral("events")).toArray();
  return events.size() == 1 ? events.first().toObject() : QJsonObject();
}

}  // namespace

// Each slot builds its own Desk, and so its own context and window, so no state carries over from
// one test to the next.
class TestOutlinePanel : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // Covers the whole path: the user types into the list view, the save waits on the clock, the
  // state reaches the SQL row and the key–value copy, survives a restart without a close, and
  // shows up again in the rebuilt list.
  void whatIsWrittenInTheMapComesBackAfterARestart() {
    Desk d;
    d.makeBook();
    d.openWindow();
    QCOMPARE(d.view()->outlineButton()->text(), QStringLiteral("⊞ 故事地图"));
    // As the checks across these tests show, the badge counts chapters plus events: 4 + 0 here, 5
    // after one event is added, and 2 in the deletion test with one chapter and one event left.
    QCOMPARE(d.view()->outlineBadge()->text(), QStringLiteral("4"));
    d.openMap();
    OutlinePanel* map = d.map();
    QCOMPARE(map->viewButton(0)->text(), QStringLiteral("列表"));
    // Read as chapters · events · volumes. Events that lack a delta get a bracketed count, as the
    // next summary check shows.
    QCOMPARE(map->summaryText(), QStringLiteral("4 章 · 0 件事 · 2 卷"));
    QVERIFY(map->footerText().startsWith(QStringLiteral("这一章一句话想不出来就空着")));
    QVERIFY(!map->filterBar()->isVisible());  // the list view passes nothing through it

    auto* start = d.inVolume<QLineEdit>(QStringLiteral("v1"), QStringLiteral("planStart"));
    QVERIFY(start);
    d.type(start, QStringLiteral("寒门书生进京"));
    // This button adds an event at the start of v1. The event is read from map()->state() because
    // the store will not have it until the save delay passes.
    QTest::mouseClick(d.inVolume<QPushButton>(QStringLiteral("v1"), QStringLiteral("volumeStartEvent")),
                      Qt::LeftButton);
    const QString eventId = onlyEvent(map->state()).value(QStringLiteral("id")).toString();
    QVERIFY(eventId.startsWith(QStringLiteral("ev")));
    QWidget* event = d.eventRow(eventId);
    QVERIFY(event);
    // The new event has no 状态变化 yet: marked, and counted in the summary.
    QCOMPARE(map->summaryText(), QStringLiteral("4 章 · 1 件事（1 件没写变化） · 2 卷"));
    auto* title = event->findChild<QLineEdit*>(QStringLiteral("eventTitle"));
    QCOMPARE(title->text(), QStringLiteral("新事件"));
    // Selecting the placeholder title first makes the typed text replace 新事件 instead of being
    // appended to it.
    title->selectAll();
    d.type(title, QStringLiteral("城门夜雨"));
    // Typing keeps the row: the field being typed in is still the one on screen.
    QCOMPARE(d.eventRow(eventId), event);
    // The cell editors stay hidden until eventCells is clicked. The delta field is picked out by
    // its cell property, because every cell shares the object name eventCell.
    QTest::mouseClick(event->findChild<QPushButton*>(QStringLiteral("eventCells")), Qt::LeftButton);
    QLineEdit* delta = nullptr;
    for (auto* f : event->findChildren<QLineEdit*>(QStringLiteral("eventCell")))
      if (f->property("cell").toString() == QStringLiteral("delta")) delta = f;
    QVERIFY(delta && delta->isVisible());
    // The missing flag follows the delta text: true while it is empty, false after one character.
    // The summary then drops the count of events without a change.
    QCOMPARE(delta->property("missing").toBool(), true);
    d.type(delta, QStringLiteral("他知道了真相"));
    QCOMPARE(delta->property("missing").toBool(), false);
    QCOMPARE(map->summaryText(), QStringLiteral("4 章 · 1 件事 · 2 卷"));
    // Not saved before 250 ms have passed since the last change.
    d.scheduler.advance(kOutlineSaveDelayMs - 1);
    // Typing does not move the clock, so the last keystroke is the last change. One millisecond
    // short of kOutlineSaveDelayMs, the store still has no events.
    QCOMPARE(d.eventIds(d.stored()), QStringList());
    // This reaches exactly kOutlineSaveDelayMs after the last keystroke, and the pending save
    // fires.
    d.scheduler.advance(1);
    QCOMPARE(onlyEvent(d.stored()).value(QStringLiteral("title")).toString(), QStringLiteral("城门夜雨"));
    // A later rebuild of the list shows what was typed, not the event as it was added.
    d.list()->refresh();
    event = d.eventRow(eventId);
    QCOMPARE(event->findChild<QLineEdit*>(QStringLiteral("eventTitle"))->text(), QStringLiteral("城门夜雨"));
    // With the delta filled in, the warning badge on the event row is hidden.
    QVERIFY(!event->findChild<QLabel*>(QStringLiteral("olBadgeWarn"))->isVisibleTo(event));

    // Saves the list view in both themes. Per the file's header, this happens only when
    // PENVALE_SCREENSHOT_DIR is set.
    testing::shootThemes(*d.ctx, d.window.get(), QStringLiteral("outline-list"));
    // The five views in their order; the filter bar stands over the timeline, cards and board.
    const QStringList labels{QStringLiteral("列表"), QStringLiteral("结构"), QStringLiteral("时间线"),
                             QStringLiteral("卡片"), QStringLiteral("看板")};
    // Index 0 stays empty because the list view was already captured above. The loop starts at 1.
    const QStringList shots{{},
                            QStringLiteral("structure"),
                            QStringLiteral("timeline"),
                            QStringLiteral("cards"),
                            QStringLiteral("board")};
    for (int i = 1; i < labels.size(); ++i) {
      QCOMPARE(map->viewButton(i)->text(), labels[i]);
      QTest::mouseClick(map->viewButton(i), Qt::LeftButton);
      // The filter bar shows only for timeline, cards and board, which are indices 2 to 4.
      QCOMPARE(map->filterBar()->isVisibleTo(map), i >= 2);
      testing::shootThemes(*d.ctx, d.window.get(), QStringLiteral("outline-") + shots[i]);
      // Only the timeline gets the drag-and-drop check. The other views are just switched to and
      // captured.
      if (shots[i] != QStringLiteral("timeline")) continue;
      // In narrative order the event, dragged onto 进京, is anchored after it.
      QCoreApplication::processEvents();  // rows rebuilt by the theme switch are shown, old ones gone
      QFrame* target = nullptr;
      // Of the olNode frames for c2, the last visible one is kept, because the theme switch can
      // leave hidden copies behind.
      for (QFrame* f : map->findChildren<QFrame*>(QStringLiteral("olNode")))
        if (f->isVisibleTo(map) && f->property("nodeId").toString() == QStringLiteral("c2")) target = f;
      QVERIFY(target);
      QMimeData mime;
      // The custom MIME type carries the event id as UTF-8 bytes. This is the payload the node
      // checks for when a drag enters.
      mime.setData(QStringLiteral("application/x-penvale-outline-node"), eventId.toUtf8());
      QDragEnterEvent enter(QPoint(10, 10), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(target, &enter);
      // An accepted enter shows the node takes this MIME type. The drop that follows is sent
      // directly, without a real drag loop.
      QVERIFY(enter.isAccepted());
      QDropEvent drop(QPointF(10, 10), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(target, &drop);
      QCoreApplication::processEvents();  // the drop is carried out once the drag has returned
      QCOMPARE(onlyEvent(map->state()).value(QStringLiteral("after")).toString(), QStringLiteral("c2"));
    }
    // Returns to the list view, index 0, before the panel is closed.
    QTest::mouseClick(map->viewButton(0), Qt::LeftButton);

    // Closing the map hides the panel. The badge on the editor now includes the added event.
    QTest::mouseClick(map->closeButton(), Qt::LeftButton);
    QVERIFY(!map->isVisible());
    QCOMPARE(d.view()->outlineBadge()->text(), QStringLiteral("5"));

    // The clock is not moved after the drop, yet after this restart the row carries after = c2. So
    // the drop's change reaches storage without waiting for the save delay, either through the
    // drop itself or through the panel being closed.
    d.restartAll();
    const QJsonObject row = d.row();
    // The SQL row and the key–value copy must hold the same object, field for field.
    QCOMPARE(row, d.kvCopy());
    QCOMPARE(planStart(row, QStringLiteral("v1")), QStringLiteral("寒门书生进京"));
    QCOMPARE(onlyEvent(row).value(QStringLiteral("title")).toString(), QStringLiteral("城门夜雨"));
    QCOMPARE(onlyEvent(row).value(QStringLiteral("delta")).toString(), QStringLiteral("他知道了真相"));
    QCOMPARE(onlyEvent(row).value(QStringLiteral("after")).toString(), QStringLiteral("c2"));
    QCOMPARE(d.view()->outlineBadge()->text(), QStringLiteral("5"));
    d.openMap();
    QCOMPARE(d.inVolume<QLineEdit>(QStringLiteral("v1"), QStringLiteral("planStart"))->text(),
             QStringLiteral("寒门书生进京"));
    QVERIFY(d.eventRow(eventId));
  }

  // The edit is followed by only 100 ms of clock, which is less than the save delay. The text can
  // therefore survive only because window->close() stores what is still pending.
  void anEditJustBeforeClosingTheProgramSurvives() {
    Desk d;
    d.makeBook();
    d.openWindow();
    d.openMap();
    QWidget* row = d.chapterRow(QStringLiteral("c2"));
    QVERIFY(row);
    auto* summary = row->findChild<QLineEdit*>(QStringLiteral("chapterSummary"));
    // With no summary set, the placeholder shows the chapter's text with its paragraph markup
    // removed. Here that is c2's only paragraph.
    QCOMPARE(summary->placeholderText(), QStringLiteral("城门开了。"));
    d.type(summary, QStringLiteral("他进了京城"));
    d.scheduler.advance(100);
    d.window->close();
    d.restartAll();
    // OutlineStore::cardOf takes the card for c2 out of the row that was read after the restart.
    QCOMPARE(OutlineStore::cardOf(d.row(), QStringLiteral("c2")).value(QStringLiteral("summary")).toString(),
             QStringLiteral("他进了京城"));
    QCOMPARE(d.row(), d.kvCopy());
  }

  void deletingAVolumeAsksAndTakesItsOutlineAlong() {
    Desk d;
    d.makeBook();
    // The outline is seeded straight into the store before the window opens, so the panel loads it
    // as saved state. The seed gives c1..c4 summaries of 摘要 plus the id, puts ev1 in v1 after c1,
    // and puts ev2 in v2 with no anchor.
    QJsonObject state = d.ctx->outlines().getOutline(d.workId);
    for (const QString& c :
         {QStringLiteral("c1"), QStringLiteral("c2"), QStringLiteral("c3"), QStringLiteral("c4")})
      OutlineStore::patchCard(state, c,
                              QJsonObject{{QStringLiteral("summary"), QString(QStringLiteral("摘要") + c)}});
    QJsonArray events;
    events << QJsonObject{{QStringLiteral("id"), QStringLiteral("ev1")},
                          {QStringLiteral("title"), QStringLiteral("夜雨")},
                          {QStringLiteral("volumeId"), QStringLiteral("v1")},
                          {QStringLiteral("after"), QStringLiteral("c1")}}
           << QJsonObject{{QStringLiteral("id"), QStringLiteral("ev2")},
                          {QStringLiteral("title"), QStringLiteral("还乡")},
                          {QStringLiteral("volumeId"), QStringLiteral("v2")}};
    state.insert(QStringLiteral("events"), events);
    d.ctx->outlines().putOutline(d.workId, state);
    d.openWindow();
    d.openMap();
    // Before the delete, the panel's state has a plan entry for v1.
    QVERIFY(d.map()->state().value(QStringLiteral("vols")).toObject().contains(QStringLiteral("v1")));

    // Declined first: nothing changes; then answered yes.
    d.prompter.answers = {false, true};
    auto* del = d.inVolume<QPushButton>(QStringLiteral("v1"), QStringLiteral("volumeDelete"));
    QTest::mouseClick(del, Qt::LeftButton);
    QCOMPARE(d.volumeTitles(), QStringList({QStringLiteral("第一卷"), QStringLiteral("第二卷")}));
    QTest::mouseClick(del, Qt::LeftButton);
    // Both prompts carry the same text, and it names the volume's chapter count, 3.
    QCOMPARE(d.prompter.questions,
             QStringList(2, QStringLiteral("「第一卷」里还有 3 章，删掉卷会连里面的内容一起删掉。真要删？")));
    QCOMPARE(d.volumeTitles(), QStringList({QStringLiteral("第二卷")}));
    QCOMPARE(d.map()->noticeText(), QStringLiteral("删掉了一卷"));

    // Both the stored outline and the live state are checked without moving the clock, so the
    // deletion reaches the store at once. The cards c1..c3, ev1 and the v1 plan are gone; c4's
    // summary and ev2 stay.
    for (const QJsonObject& s : {d.stored(), d.map()->state()}) {
      const QJsonObject metas = s.value(QStringLiteral("metas")).toObject();
      for (const QString& c : {QStringLiteral("c1"), QStringLiteral("c2"), QStringLiteral("c3")})
        QVERIFY2(!metas.contains(c), qPrintable(c));
      QCOMPARE(metas.value(QStringLiteral("c4")).toObject().value(QStringLiteral("summary")).toString(),
               QStringLiteral("摘要c4"));
      QCOMPARE(d.eventIds(s), QStringList({QStringLiteral("ev2")}));
      QCOMPARE(s.value(QStringLiteral("vols")).toObject().keys(), QStringList({QStringLiteral("v2")}));
    }
    // ev2 has no delta, so it is counted as an event without a change.
    QCOMPARE(d.map()->summaryText(), QStringLiteral("1 章 · 1 件事（1 件没写变化） · 1 卷"));
    QCOMPARE(d.view()->outlineBadge()->text(), QStringLiteral("2"));

    // An empty volume is asked about as such.
    d.prompter.answers = {false};
    QTest::mouseClick(d.list()->findChild<QPushButton*>(QStringLiteral("addVolume")), Qt::LeftButton);
    // The new volume takes the name 第二卷 because it is now the second volume. In the rename test,
    // with three volumes, the added one is 第三卷.
    const QString added = d.ctx->session().doc().volumes.last().id;
    QTest::mouseClick(d.inVolume<QPushButton>(added, QStringLiteral("volumeDelete")), Qt::LeftButton);
    // An empty volume gets the shorter question, with no chapter count.
    QCOMPARE(d.prompter.questions.last(), QStringLiteral("要删掉空卷「第二卷」吗？"));
    QCOMPARE(d.volumeTitles().size(), 2);
  }

  void volumesAreRenamedInPlaceAndAdded() {
    Desk d;
    d.makeBook();
    d.openWindow();
    d.openMap();
    // Opens the inline rename field with its button, checks the 20-character limit, replaces the
    // text and ends with the given key. A failed QVERIFY inside the lambda returns from the lambda
    // only.
    auto rename = [&](const QString& text, Qt::Key key) {
      QTest::mouseClick(d.inVolume<QPushButton>(QStringLiteral("v2"), QStringLiteral("volumeRenameButton")),
                        Qt::LeftButton);
      auto* field = d.inVolume<QLineEdit>(QStringLiteral("v2"), QStringLiteral("volumeRename"));
      QVERIFY(field && field->isVisible());
      QCOMPARE(field->maxLength(), 20);
      field->clear();
      d.type(field, text);
      QTest::keyClick(field, key);
    };
    rename(QStringLiteral("归途"), Qt::Key_Escape);  // given up
    QCOMPARE(d.volumeTitles().last(), QStringLiteral("第二卷"));
    QCOMPARE(d.map()->noticeText(), QString());
    // A name made only of spaces is treated like Escape: the title is unchanged and no notice
    // appears.
    rename(QStringLiteral("   "), Qt::Key_Return);  // blank: nothing
    QCOMPARE(d.volumeTitles().last(), QStringLiteral("第二卷"));
    QCOMPARE(d.map()->noticeText(), QString());
    rename(QStringLiteral("归途"), Qt::Key_Return);
    QCOMPARE(d.volumeTitles().last(), QStringLiteral("归途"));
    QCOMPARE(d.map()->noticeText(), QStringLiteral("卷名已改"));
    // The title shows the new name; a click on the notice puts it away.
    QCOMPARE(d.inVolume<QLabel>(QStringLiteral("v2"), QStringLiteral("olVolumeTitle"))->text(),
             QStringLiteral("归途"));
    // Clicking the notice label clears it.
    QTest::mouseClick(d.map()->findChild<QLabel*>(QStringLiteral("outlineNotice")), Qt::LeftButton);
    QCOMPARE(d.map()->noticeText(), QString());

    QTest::mouseClick(d.list()->findChild<QPushButton*>(QStringLiteral("addVolume")), Qt::LeftButton);
    QCOMPARE(d.volumeTitles(),
             QStringList({QStringLiteral("第一卷"), QStringLiteral("归途"), QStringLiteral("第三卷")}));
    QCOMPARE(d.map()->noticeText(), QStringLiteral("新建了一卷"));
    // The new volume is in the map at once, with a plan of its own.
    const QString added = d.ctx->session().doc().volumes.last().id;
    // The added volume gets a volume block with a plan field at once, and a vols entry in the
    // panel state.
    QVERIFY(d.inVolume<QLineEdit>(added, QStringLiteral("planStart")));
    QVERIFY(d.map()->state().value(QStringLiteral("vols")).toObject().contains(added));
    QCOMPARE(d.inVolume<QLabel>(added, QStringLiteral("olVolumeCount"))->text(), QStringLiteral("0 章"));

    // A reorder raised by a view moves the chapter inside its volume.
    d.map()->reorder(QStringLiteral("v1"), QStringLiteral("c1"), QStringLiteral("c3"));
    QStringList order;
    for (const Chapter& c : d.ctx->session().doc().volumes.first().chapters) order << c.id;
    QCOMPARE(order, QStringList({QStringLiteral("c2"), QStringLiteral("c3"), QStringLiteral("c1")}));
    QCOMPARE(d.chapterRow(QStringLiteral("c1"))->findChild<QLabel*>(QStringLiteral("olNumber"))->text(),
             QStringLiteral("3"));
  }

  // The outline panel and the asset panel each hide themselves when they open the other. Escape on
  // the map closes it.
  void theMapAndTheAssetPanelOpenEachOther() {
    Desk d;
    d.makeBook();
    d.openWindow();
    d.openMap();
    QCOMPARE(d.map()->closeButton()->toolTip(), QStringLiteral("关闭"));
    d.map()->openAssets();
    QVERIFY(!d.map()->isVisible());
    WorkspacePanel* assets = d.view()->assetHost()->panel();
    QVERIFY(assets && assets->isVisible());
    Q_EMIT assets->openOutline();  // "去故事地图"
    QVERIFY(!assets->isVisible());
    QVERIFY(d.map()->isVisible());
    QTest::keyClick(d.map(), Qt::Key_Escape);
    QVERIFY(!d.map()->isVisible());
  }

  void chapterRowsOpenQuoteAndCycle() {
    Desk d;
    d.makeBook();
    d.openWindow();
    d.openMap();
    QWidget* row = d.chapterRow(QStringLiteral("c1"));
    // 摘一句 only where there is text and no summary; it takes the first 46 characters.
    auto quote = [&](const QString& id) {
      for (auto* b : d.chapterRow(id)->findChildren<QPushButton*>(QStringLiteral("outlineLink")))
        if (b->property("role").toString() == QStringLiteral("quote")) return b;
      return static_cast<QPushButton*>(nullptr);
    };
    // c3 has an empty body, so it has no visible quote button.
    QVERIFY(!quote(QStringLiteral("c3"))->isVisibleTo(d.list()));
    QVERIFY(quote(QStringLiteral("c1"))->isVisibleTo(d.list()));
    QTest::mouseClick(quote(QStringLiteral("c1")), Qt::LeftButton);
    // The two paragraphs are joined with one space. That gives 15 + 1 + 9 = 25 characters, under
    // the 46-character cut, so the whole text is kept.
    QCOMPARE(row->findChild<QLineEdit*>(QStringLiteral("chapterSummary"))->text(),
             QStringLiteral("雨一直下，驿站里的灯忽明忽暗。 他把书箱抱在怀里。"));
    // Once the chapter has a summary, its quote button is hidden.
    QVERIFY(!quote(QStringLiteral("c1"))->isVisibleTo(d.list()));
    // With neither text nor summary, c3 gets a generic placeholder instead of a piece of its body.
    QCOMPARE(d.chapterRow(QStringLiteral("c3"))
                 ->findChild<QLineEdit*>(QStringLiteral("chapterSummary"))
                 ->placeholderText(),
             QStringLiteral("这一章发生了什么"));

    // The status chip goes round: 待定 → 未写 → 初稿 → 改稿 → 定稿 → 待定.
    auto* chip = row->findChild<QPushButton*>(QStringLiteral("olChip"));
    QStringList seen;
    for (int i = 0; i < 5; ++i) {
      seen << chip->text();
      QTest::mouseClick(chip, Qt::LeftButton);
    }
    QCOMPARE(seen, QStringList({QStringLiteral("待定"), QStringLiteral("未写"), QStringLiteral("初稿"),
                                QStringLiteral("改稿"), QStringLiteral("定稿")}));
    // Five clicks bring the chip back to its first label, 待定. The check below shows that 待定 is
    // stored as an empty status, not as a value of its own.
    QCOMPARE(chip->text(), QStringLiteral("待定"));
    QCOMPARE(OutlineStore::cardOf(d.map()->state(), QStringLiteral("c1"))
                 .value(QStringLiteral("status"))
                 .toString(),
             QString());

    // A click on the margin closes the map; the title opens its chapter and closes it.
    QTest::mouseClick(d.map(), Qt::LeftButton, {}, QPoint(4, 4));
    QVERIFY(!d.map()->isVisible());
    // Read from the store without moving the clock, after the map has closed.
    QCOMPARE(d.stored()
                 .value(QStringLiteral("metas"))
                 .toObject()
                 .value(QStringLiteral("c1"))
                 .toObject()
                 .value(QStringLiteral("summary")),
             QJsonValue(QStringLiteral("雨一直下，驿站里的灯忽明忽暗。 他把书箱抱在怀里。")));
    d.openMap();
    // The title link makes c4 the current chapter of the session and closes the map.
    QTest::mouseClick(
        d.chapterRow(QStringLiteral("c4"))->findChild<QPushButton*>(QStringLiteral("olTitleLink")),
        Qt::LeftButton);
    QCOMPARE(d.ctx->session().currentChapterId(), QStringLiteral("c4"));
    QVERIFY(!d.map()->isVisible());
  }

  // Pages are 80 chapters each: 80, then 160 after a scroll, then all 200 after a click on the
  // more button.
  void aLongBookIsShownAPageAtATime() {
    Desk d;
    d.makeLongBook(200);
    d.openWindow();
    d.openMap();
    OutlineListView* list = d.list();
    auto* more = list->findChild<QPushButton*>(QStringLiteral("listMore"));
    QCOMPARE(list->shownChapters(), 80);
    // Only 80 row widgets exist, not 200 with some hidden, so building the list costs one page at
    // a time.
    QCOMPARE(list->findChildren<QWidget*>(QStringLiteral("olChapter")).size(), 80);
    QCOMPARE(more->text(), QStringLiteral("继续显示（已 80 / 200 章）"));
    QCOMPARE(d.inVolume<QLabel>(QStringLiteral("v1"), QStringLiteral("olVolumeCount"))->text(),
             QStringLiteral("100 章 · 已显示 80"));
    // Null because v2's block has not been built yet. The first page ends inside v1, at chapter
    // 80.
    QVERIFY(!d.inVolume<QWidget>(QStringLiteral("v2"), QStringLiteral("planStart")));  // not reached yet
    QCOMPARE(d.inVolume<QLabel>(QStringLiteral("v1"), QStringLiteral("olDensity"))->text(),
             QStringLiteral("这一卷 100 章、0 件事：细纲是空的，写起来容易一章一件小事，卷尾收不住。"));

    // Scrolling near the bottom shows the next 80, across the volume boundary.
    QScrollBar* bar = list->scrollArea()->verticalScrollBar();
    // Lets pending layout run, so the scroll bar's maximum reflects the rows that have been built
    // before it is moved.
    QCoreApplication::processEvents();
    bar->setValue(bar->maximum());
    // The second page crosses the volume boundary: 100 chapters of v1 and 60 of v2, 160 in all.
    QCOMPARE(list->shownChapters(), 160);
    QCOMPARE(d.inVolume<QLabel>(QStringLiteral("v1"), QStringLiteral("olVolumeCount"))->text(),
             QStringLiteral("100 章"));
    QCOMPARE(d.inVolume<QLabel>(QStringLiteral("v2"), QStringLiteral("olVolumeCount"))->text(),
             QStringLiteral("100 章 · 已显示 60"));
    // The button loads the remaining 40 chapters, then hides itself once all 200 are shown.
    QTest::mouseClick(more, Qt::LeftButton);
    QCOMPARE(list->shownChapters(), 200);
    QVERIFY(!more->isVisibleTo(list));
    QVERIFY(d.chapterRow(QStringLiteral("c200")));
    // Numbers run over the whole book.
    QCOMPARE(d.chapterRow(QStringLiteral("c101"))->findChild<QLabel*>(QStringLiteral("olNumber"))->text(),
             QStringLiteral("101"));

    // Reopening starts from the first page again.
    d.map()->closePanel();
    d.openMap();
    QCOMPARE(list->shownChapters(), 80);
  }

  // The outline is seeded in the store before the window opens. c2's goal holds a phrase used
  // later as a taboo. ev1 runs from after c1 until c3. ev2 is anchored to an id that is not in the
  // book.
  void rulesBadgesAndTheSixCellFormFollowTheState() {
    Desk d;
    d.makeBook();
    QJsonObject state = d.ctx->outlines().getOutline(d.workId);
    OutlineStore::patchCard(state, QStringLiteral("c2"),
                            QJsonObject{{QStringLiteral("goal"), QStringLiteral("让降智反派出丑")}});
    QJsonArray events;
    events << QJsonObject{{QStringLiteral("id"), QStringLiteral("ev1")},
                          {QStringLiteral("title"), QStringLiteral("夜雨")},
                          {QStringLiteral("volumeId"), QStringLiteral("v1")},
                          {QStringLiteral("after"), QStringLiteral("c1")},
                          {QStringLiteral("until"), QStringLiteral("c3")},
                          {QStringLiteral("delta"), QStringLiteral("他失去了盘缠")}}
           << QJsonObject{{QStringLiteral("id"), QStringLiteral("ev2")},
                          {QStringLiteral("title"), QStringLiteral("旧信")},
                          {QStringLiteral("volumeId"), QStringLiteral("v1")},
                          {QStringLiteral("after"), QStringLiteral("gone")}};
    state.insert(QStringLiteral("events"), events);
    // A confirmed receipt cashed 夜雨; a draft one lists 旧信, which does not count yet.
    const QJsonObject entries{
        {QStringLiteral("c2"), QJsonObject{{QStringLiteral("chapterId"), QStringLiteral("c2")},
                                           {QStringLiteral("cashed"), QJsonArray{QStringLiteral("ev1")}},
                                           {QStringLiteral("confirmedAt"), 5}}},
        {QStringLiteral("c3"), QJsonObject{{QStringLiteral("chapterId"), QStringLiteral("c3")},
                                           {QStringLiteral("cashed"), QJsonArray{QStringLiteral("ev2")}},
                                           {QStringLiteral("confirmedAt"), 0}}}};
    state.insert(QStringLiteral("ledgers"),
                 QJsonObject{{QStringLiteral("v"), 1}, {QStringLiteral("entries"), entries}});
    d.ctx->outlines().putOutline(d.workId, state);
    // The foreshadow's plant is anchored in c1. That is what gives c1 the 埋 badge below.
    bible::Foreshadow fs = d.ctx->foreshadows().blankForeshadow(d.workId);
    fs.title = QStringLiteral("书箱");
    fs.plant = TextAnchor{QStringLiteral("c1"), QStringLiteral("他把书箱抱在怀里"), 0, 0, {}};
    QVERIFY(d.ctx->foreshadows().saveForeshadow(fs));
    d.openWindow();
    d.openMap();

    // The plant shows on its chapter; the span and the lost anchor on their events.
    auto* fsBadge = d.chapterRow(QStringLiteral("c1"))->findChild<QLabel*>(QStringLiteral("olBadge"));
    QCOMPARE(fsBadge->text(), QStringLiteral("埋 1"));
    QCOMPARE(fsBadge->toolTip(), QStringLiteral("埋：书箱"));
    QWidget* ev1 = d.eventRow(QStringLiteral("ev1"));
    // ev1 is anchored after c1, so its row sits inside c1's row.
    QVERIFY(d.chapterRow(QStringLiteral("c1"))->isAncestorOf(ev1));
    auto* span = ev1->findChild<QLabel*>(QStringLiteral("olBadge"));
    // Anchored after c1 and running until c3, the event covers c2 and c3, hence 2 chapters.
    QCOMPARE(span->text(), QStringLiteral("跨 2 章"));
    QCOMPARE(span->toolTip(), QStringLiteral("跨 2 章：这件事要写到「落榜」才算落地"));
    auto* cashed = ev1->findChild<QLabel*>(QStringLiteral("olBadgeGood"));
    QVERIFY(cashed);
    QCOMPARE(cashed->text(), QStringLiteral("已兑现"));
    QWidget* ev2 = d.eventRow(QStringLiteral("ev2"));
    // ev2 appears only in the draft receipt, so it gets no cashed badge. Its anchor matches no
    // chapter, so it is shown as 未归位.
    QVERIFY(!ev2->findChild<QLabel*>(QStringLiteral("olBadgeGood")));
    QCOMPARE(ev2->findChild<QLabel*>(QStringLiteral("olUnplaced"))->text(), QStringLiteral("未归位"));
    QVERIFY(!d.chapterRow(QStringLiteral("c3"))->isAncestorOf(ev2));  // listed after the chapters

    // The rules: typed taboo words are checked against the cards, and the rows are marked.
    auto* toggle = d.list()->findChild<QPushButton*>(QStringLiteral("rulesToggle"));
    QCOMPARE(toggle->text(), QStringLiteral("填规矩"));
    QTest::mouseClick(toggle, Qt::LeftButton);
    QCOMPARE(toggle->text(), QStringLiteral("收起"));
    // Before any taboo has been typed, c2 has no warning badge.
    QVERIFY(!d.chapterRow(QStringLiteral("c2"))->findChild<QLabel*>(QStringLiteral("olBadgeWarn")));
    d.type(d.list()->findChild<QPlainTextEdit*>(QStringLiteral("rules-taboos")),
           QStringLiteral("不写降智反派"));
    auto* warning = d.list()->findChild<QLabel*>(QStringLiteral("olWarn"));
    // The reported hit is the typed line without its leading 不写, found in the goal on the card of
    // 进京, which is c2.
    QCOMPARE(warning->text(), QStringLiteral("章卡里有 1 处可能碰到“绝对不写”：「进京」出现“降智反派”"));
    // The remaining three rule fields each get one character before the rules are closed.
    for (const char* key : {"rules-premise", "rules-bottomLine", "rules-powerBound"})
      d.type(d.list()->findChild<QPlainTextEdit*>(QLatin1String(key)), QStringLiteral("有"));
    testing::shootThemes(*d.ctx, d.window.get(), QStringLiteral("outline-rules"));
    QTest::mouseClick(d.list()->findChild<QPushButton*>(QStringLiteral("rulesDone")), Qt::LeftButton);
    QCOMPARE(d.list()->findChild<QPushButton*>(QStringLiteral("rulesToggle"))->text(),
             QStringLiteral("改规矩"));
    // After the rules are closed, the match appears as a badge on c2's row, with a tooltip.
    auto* hit = d.chapterRow(QStringLiteral("c2"))->findChild<QLabel*>(QStringLiteral("olBadgeWarn"));
    QVERIFY(hit);
    QCOMPARE(hit->text(), QStringLiteral("撞宪法"));
    QCOMPARE(hit->toolTip(),
             QStringLiteral("章卡里出现“降智反派”，和创作宪法的“绝对不写”撞了；自己判断要不要改"));

    // Re-anchored after 落榜, the event no longer spans up to it.
    ev1 = d.eventRow(QStringLiteral("ev1"));
    QTest::mouseClick(ev1->findChild<QPushButton*>(QStringLiteral("eventCells")), Qt::LeftButton);
    auto* anchor = ev1->findChild<QComboBox*>(QStringLiteral("eventAnchor"));
    QStringList options;
    for (int i = 0; i < anchor->count(); ++i) options << anchor->itemText(i);
    // One option for the start of the volume, then one per chapter of v1, so index 3 is 落榜 之后,
    // which is c3.
    QCOMPARE(options, QStringList({QStringLiteral("本卷开头（第 1 章之前）"), QStringLiteral("开篇 之后"),
                                   QStringLiteral("进京 之后"), QStringLiteral("落榜 之后")}));
    auto* until = ev1->findChild<QComboBox*>(QStringLiteral("eventUntil"));
    QCOMPARE(until->currentText(), QStringLiteral("落榜 结束"));
    QCOMPARE(until->count(), 3);  // none, 进京 and 落榜: the chapters after the anchor
    anchor->setCurrentIndex(3);
    // setCurrentIndex does not emit activated, which Qt sends only for user interaction. The
    // signal is therefore emitted by hand so the panel reacts.
    Q_EMIT anchor->activated(3);
    const auto moved = d.map()->state().value(QStringLiteral("events")).toArray().at(0).toObject();
    QCOMPARE(moved.value(QStringLiteral("after")).toString(), QStringLiteral("c3"));
    // With the anchor moved to c3, the old until of c3 no longer lies after it and is cleared. The
    // span badge disappears with it.
    QCOMPARE(moved.value(QStringLiteral("until")).toString(), QString());
    QVERIFY(d.chapterRow(QStringLiteral("c3"))->isAncestorOf(d.eventRow(QStringLiteral("ev1"))));
    QVERIFY(!d.eventRow(QStringLiteral("ev1"))->findChild<QLabel*>(QStringLiteral("olBadge")));

    // Deleting an event takes its row away.
    QTest::mouseClick(
        d.eventRow(QStringLiteral("ev2"))->findChild<QPushButton*>(QStringLiteral("eventDelete")),
        Qt::LeftButton);
    QCOMPARE(d.eventIds(d.map()->state()), QStringList({QStringLiteral("ev1")}));
    QVERIFY(!d.eventRow(QStringLiteral("ev2")));
    // …and its id from the receipts that listed it.
    const QJsonObject kept = d.map()
                                 ->state()
                                 .value(QStringLiteral("ledgers"))
                                 .toObject()
                                 .value(QStringLiteral("entries"))
                                 .toObject();
    QCOMPARE(kept.value(QStringLiteral("c3")).toObject().value(QStringLiteral("cashed")).toArray(),
             QJsonArray());
    QCOMPARE(kept.value(QStringLiteral("c2")).toObject().value(QStringLiteral("cashed")).toArray(),
             QJsonArray{QStringLiteral("ev1")});
  }

  void aScriptCountsEpisodes() {
    Desk d;
    d.makeBook(WorkKind::Script);
    d.openWindow();
    d.openMap();
    QCOMPARE(d.map()->summaryText(), QStringLiteral("4 集 · 0 件事 · 2 卷"));
    // findChild returns the first outlineLink in c1's row. In a script its wording refers to
    // episodes.
    auto* add = d.chapterRow(QStringLiteral("c1"))->findChild<QPushButton*>(QStringLiteral("outlineLink"));
    QCOMPARE(add->text(), QStringLiteral("＋ 在这一集之后插事件卡"));
    QTest::mouseClick(add, Qt::LeftButton);
    const QJsonObject event = onlyEvent(d.map()->state());
    QCOMPARE(event.value(QStringLiteral("after")).toString(), QStringLiteral("c1"));
    QCOMPARE(event.value(QStringLiteral("volumeId")).toString(), QStringLiteral("v1"));
    // Pins the rank the panel gives to the first event it inserts.
    QCOMPARE(event.value(QStringLiteral("rank")).toDouble(), 5.0);
    // Placed under its chapter.
    QVERIFY(d.chapterRow(QStringLiteral("c1"))->findChild<QWidget*>(QStringLiteral("olEventRow")));
  }
};

PENVALE_TEST_GUI_MAIN(TestOutlinePanel)
#include "tst_outline_panel.moc"
