// The story map's structure, timeline, card and board views over a small fake host: a state,
// a two-volume book, a foreshadow and a few assets. Status moves on the board, drops in both
// timeline orders, the cast picker, the structure view's to-do list and clicks, and paging.
// With PENVALE_SCREENSHOT_DIR set, also saves each view in the dark and the paper theme.
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

#include "context_options.h"
#include "logic/outline/outline_rules.h"
#include "logic/workspace/app_context.h"
#include "logic/workspace/settings.h"
#include "store/outlinestore.h"
#include "theme_shots.h"
#include "ui/outline/outline_board_view.h"
#include "ui/outline/outline_cards_view.h"
#include "ui/outline/outline_structure_view.h"
#include "ui/outline/outline_timeline_view.h"
#include "work_builders.h"

using namespace penvale;
using penvale::testing::chapter;

namespace {

// Builds the QString from a UTF-16 literal, so the Chinese text in every u"" literal here reaches
// the widgets and the store unchanged, with no narrow-encoding step.
QString s(const char16_t* text) { return QString::fromUtf16(text); }

// Only the id, kind and title are set; every other field of the asset keeps its default.
bible::Asset asset(const QString& id, bible::AssetKind kind, const QString& title) {
  bible::Asset a;
  a.id = id;
  a.kind = kind;
  a.title = title;
  return a;
}

// Stands in for the views' host: a plain outline state, a document and a ledger, plus the index
// derived from them. It records what the views ask for (opened chapters, reorders, asset openings)
// so tests can assert on it. Structural edits rebuild the index before refreshing, so a view never
// redraws against an index older than the state.
class FakeHost : public OutlineViewHost {
 public:
  QJsonObject st;
  WorkDoc d;
  outline::OutlineIndex idx;
  QList<bible::Foreshadow> fs;
  QList<bible::Asset> as;
  outline::NodeFilter f;
  outline::SnippetCache sc;
  // Starts in the dark theme; the screenshot test swaps these colours whenever the preferences
  // change.
  ThemeColors c = themeColors(QStringLiteral("dark"));
  // The views refreshed after each structural edit; makeView and the screenshot loop set it to the
  // one view under test.
  QList<OutlineView*> views;
  QStringList opened;
  QList<QStringList> reorders;
  int assetsOpened = 0;

  // Must be called by hand after `st`, `d` or `fs` are changed directly, as fillBook and the
  // screenshot test do; edit() only calls it for structural changes.
  void rebuild() { idx = outline::buildIndex(st, d, fs); }
  const QJsonObject& state() const override { return st; }
  const WorkDoc& doc() const override { return d; }
  const outline::OutlineIndex& index() const override { return idx; }
  const QList<bible::Foreshadow>& ledger() const override { return fs; }
  const QList<bible::Asset>& assets() const override { return as; }
  const outline::NodeFilter& filter() const override { return f; }
  outline::SnippetCache& snippets() override { return sc; }
  const ThemeColors& colors() const override { return c; }
  QString unit() const override { return s(u"章"); }
  QString workId() const override { return QStringLiteral("w1"); }
  // Walks every volume's chapters in order and returns the snippet of the first id match; an
  // unknown id gives nullopt.
  std::optional<QString> plainText(const QString& chapterId) override {
    for (const Volume& v : d.volumes)
      for (const Chapter& ch : v.chapters)
        if (ch.id == chapterId) return outline::snippetText(ch.content, 0);
    return std::nullopt;
  }
  // The change always runs on `st` first. Views that edit through it rely on a structural edit to
  // rebuild and refresh, while a non-structural one leaves `idx` and the widgets exactly as they
  // were.
  void edit(const std::function<void(QJsonObject&)>& change, bool structural) override {
    change(st);
    if (!structural) return;
    rebuild();
    for (OutlineView* v : views) v->refresh();
  }
  // Every added event gets the id "ev-new", and `event("ev-new")` returns the first one, so a test
  // adds at most one.
  void addEvent(const QString& volumeId, const QString& after) override {
    edit(
        [&](QJsonObject& state) {
          QJsonArray events = state.value(QStringLiteral("events")).toArray();
          // `idx` is captured by reference, but the change runs before the rebuild, so newEvent
          // sees the order from before this event exists.
          events.append(outline::newEvent(QStringLiteral("ev-new"), volumeId, after, idx.order));
          state.insert(QStringLiteral("events"), events);
        },
        true);
  }
  void openChapter(const QString& chapterId) override { opened << chapterId; }
  // Only records the request: `d` is never touched, so a narrative drop leaves the chapters where
  // they were.
  void reorder(const QString& volumeId, const QString& fromId, const QString& toId) override {
    reorders << QStringList{volumeId, fromId, toId};
  }
  void openAssets() override { ++assetsOpened; }
  void notice(const QString&) override {}

  QJsonObject card(const QString& chapterId) const { return OutlineStore::cardOf(st, chapterId); }
  // Linear scan of the "events" array. A missing id gives an empty object, so reading "status" or
  // "after" from it yields an empty string rather than failing.
  QJsonObject event(const QString& id) const {
    for (const QJsonValue& v : st.value(QStringLiteral("events")).toArray())
      if (v.toObject().value(QStringLiteral("id")).toString() == id) return v.toObject();
    return {};
  }
};

// `after` is the chapter the event follows; an empty `after` puts it at the start of its volume,
// as e1 in fillBook is.
QJsonObject ev(const QString& id, const QString& volumeId, const QString& after, const QString& title) {
  QJsonObject e = OutlineStore::blankCard();
  e.insert(QStringLiteral("id"), id);
  e.insert(QStringLiteral("volumeId"), volumeId);
  e.insert(QStringLiteral("after"), after);
  e.insert(QStringLiteral("title"), title);
  return e;
}

/// 第一卷: c1 (3000 字, text in 崇祯十年, card bound to 崇祯三年), c2 empty, c3 thin, c4 thick
/// and done; 第二卷: c5, c6. Events: e1 at the start of 第一卷, e2 after c2. One foreshadow
/// planted in c1 without a payoff plan; four assets, two of them settings.
void fillBook(FakeHost& h) {
  h.d = testing::document(
      s(u"炉火"),
      {testing::volume(
           QStringLiteral("v1"), s(u"第一卷 起势"),
           {chapter(QStringLiteral("c1"), s(u"第1章 雪夜"), s(u"<p>崇祯十年冬，雪下了一夜。</p>"), 3000),
            chapter(QStringLiteral("c2"), s(u"第2章 旧账"), {}, 0),
            chapter(QStringLiteral("c3"), s(u"第3章 炉边"), s(u"<p>账本压在炉边。</p>"), 500),
            chapter(QStringLiteral("c4"), s(u"第4章 火起"), s(u"<p>火起来了。</p>"), 5000)}),
       testing::volume(QStringLiteral("v2"), s(u"第二卷 入京"),
                       {chapter(QStringLiteral("c5"), s(u"第5章 进城"), s(u"<p>城门开了。</p>"), 1200),
                        chapter(QStringLiteral("c6"), s(u"第6章 见官"), s(u"<p>堂上坐着人。</p>"), 2500)})});
  h.st = OutlineStore::emptyState();
  // c1's bound story time names a different reign year from its text, which is what the timeline's
  // year mark and the structure view's mismatch group pick up. "gone" in the cast matches no
  // asset, so the cards view shows it as a deleted-card chip.
  OutlineStore::patchCard(
      h.st, QStringLiteral("c1"),
      {{QStringLiteral("summary"), s(u"沈砚在雪夜接下旧账")},
       {QStringLiteral("status"), QStringLiteral("draft")},
       {QStringLiteral("storyTime"), s(u"崇祯三年 三月初五 夜")},
       {QStringLiteral("pov"), s(u"沈砚")},
       {QStringLiteral("tags"), QJsonArray{s(u"伏笔")}},
       {QStringLiteral("cast"), QJsonArray{QStringLiteral("a1"), QStringLiteral("gone")}}});
  // With c1 at draft, c4 at done and every other node without a status, the board starts with c1
  // in column 2, c4 in column 4 and the rest in column 0.
  OutlineStore::patchCard(h.st, QStringLiteral("c4"), {{QStringLiteral("status"), QStringLiteral("done")}});
  h.st.insert(
      QStringLiteral("events"),
      QJsonArray{ev(QStringLiteral("e1"), QStringLiteral("v1"), {}, s(u"大雪封山")),
                 ev(QStringLiteral("e2"), QStringLiteral("v1"), QStringLiteral("c2"), s(u"账本失窃"))});
  bible::Foreshadow letter;
  letter.id = QStringLiteral("f1");
  letter.title = s(u"暗格里的信");
  // Planted in c1 with no payoff anchor, so the structure view lists it under the missing-payoff
  // group and its rail opens c1.
  letter.plant = TextAnchor{QStringLiteral("c1"), s(u"雪下了一夜"), 0, 0, {}};
  h.fs = {letter};
  // Two characters (a1, a3) and two settings (a2, a4). The cast picker lists characters before
  // settings, giving a1, a3, a2, a4.
  h.as = {asset(QStringLiteral("a1"), bible::AssetKind::Character, s(u"沈砚")),
          asset(QStringLiteral("a2"), bible::AssetKind::Setting, s(u"沈家老宅")),
          asset(QStringLiteral("a3"), bible::AssetKind::Character, s(u"沈三")),
          asset(QStringLiteral("a4"), bible::AssetKind::Setting, s(u"铜牌"))};
  // Last, so the index covers the document, the state and the ledger all set above.
  h.rebuild();
}

/// One volume of `n` chapters, no cards.
void fillLongBook(FakeHost& h, int n) {
  // Ids run c1..cn, each 100 words. No cards means every chapter sits in the board's first column,
  // and n = 0 gives a volume with no chapters at all.
  QList<Chapter> chapters;
  for (int i = 1; i <= n; ++i)
    chapters << chapter(QStringLiteral("c%1").arg(i), s(u"第%1章").arg(i), QStringLiteral("<p>x</p>"), 100);
  h.d = testing::document(s(u"长卷"), {testing::volume(QStringLiteral("v1"), s(u"第一卷"), chapters)});
  h.st = OutlineStore::emptyState();
  h.rebuild();
}

// Registers the new view as the host's only view, so edits refresh just this one. It is sized
// before the first refresh and owned by the returned pointer.
template <class View>
std::unique_ptr<View> makeView(FakeHost& h) {
  auto view = std::make_unique<View>(h);
  view->resize(1100, 760);
  h.views = {view.get()};
  view->refresh();
  return view;
}

/// Types text as keys, one character at a time (keyClicks takes only Latin-1).
void typeInto(QWidget* w, const QString& text) {
  // Key_unknown with the character as event text delivers each character as typed input. Every
  // keystroke therefore reaches the field's edit handling, which is what saves a story time or
  // tags as they are typed.
  for (QChar ch : text) QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

// Runs pending events and then the deferred deletes, so widgets a rebuild scheduled with
// deleteLater are really gone before any findChildren search.
void settle() {
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

/// Live (not yet deleted, not hidden) children of `root` with the object name.
template <class W>
QList<W*> live(QWidget* root, const QString& name = {}) {
  // Settles first. Otherwise rows replaced by the last refresh would still be children and be
  // counted twice.
  settle();
  QList<W*> out;
  for (W* w : root->findChildren<W*>(name))
    if (!w->isHidden()) out << w;
  return out;
}

QPushButton* buttonWithText(QWidget* root, const QString& text) {
  for (QPushButton* b : live<QPushButton>(root))
    if (b->text() == text) return b;
  return nullptr;
}

// Rows and cards carry their node id in the "nodeId" property; returns the first live match or
// nullptr.
QFrame* nodeFrame(QWidget* root, const QString& name, const QString& id) {
  for (QFrame* f : live<QFrame>(root, name))
    if (f->property("nodeId").toString() == id) return f;
  return nullptr;
}

/// The node ids of each board column, left to right.
QList<QStringList> boardIds(QWidget* board) {
  QList<QStringList> out;
  // Columns come in findChildren order. Cards inside a column are collected without the hidden
  // filter, after the settle above has removed deleted ones.
  for (QFrame* col : live<QFrame>(board, QStringLiteral("olColumn"))) {
    QStringList ids;
    for (QFrame* card : col->findChildren<QFrame*>(QStringLiteral("olCard")))
      ids << card->property("nodeId").toString();
    out << ids;
  }
  return out;
}

/// The node ids of the timeline's rows, top to bottom.
QStringList timelineIds(QWidget* view) {
  QStringList ids;
  for (QFrame* f : live<QFrame>(view, QStringLiteral("olNode"))) ids << f->property("nodeId").toString();
  return ids;
}

}  // namespace

class TestOutlineViews : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // Board columns are indexed 0..4, with 0 for no status. A done card cycles back to an empty
  // status, and an event starts in column 0 like any card without a status.
  void boardAdvanceMovesTheCardOneColumn_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("from");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("to");
    QTest::newRow("draft → revise") << "c1" << 2 << "revise" << 3;
    QTest::newRow("done → back to 待定") << "c4" << 4 << "" << 0;
    QTest::newRow("event 待定 → 未写") << "e2" << 0 << "todo" << 1;
  }
  void boardAdvanceMovesTheCardOneColumn() {
    QFETCH(QString, id);
    QFETCH(int, from);
    QFETCH(QString, status);
    QFETCH(int, to);
    FakeHost h;
    fillBook(h);
    auto view = makeView<OutlineBoardView>(h);
    QList<QStringList> cols = boardIds(view.get());
    QCOMPARE(cols.size(), 5);
    QVERIFY2(cols.at(from).contains(id), qPrintable(cols.at(from).join(u',')));
    QFrame* card = nodeFrame(view.get(), QStringLiteral("olCard"), id);
    QVERIFY(card);
    QPushButton* next = buttonWithText(card, s(u"下一个状态 →"));
    QVERIFY(next);
    next->click();
    // Fixture event ids start with 'e' and chapter ids with 'c', which picks the event list or the
    // card store.
    const QJsonObject node = id.startsWith(u'e') ? h.event(id) : h.card(id);
    QCOMPARE(node.value(QStringLiteral("status")).toString(), status);
    // Read again after the click, because the status change is structural and rebuilds the board's
    // frames.
    cols = boardIds(view.get());
    QVERIFY(!cols.at(from).contains(id));
    QVERIFY2(cols.at(to).contains(id), qPrintable(cols.at(to).join(u',')));
    // Every node stays on the board exactly once; an empty column says so.
    int total = 0;
    for (const QStringList& c : cols) total += int(c.size());
    // 8 = the six chapters plus the two events.
    QCOMPARE(total, 8);
  }

  // From the default ranks: c1 dropped on c6, the last, goes after it at 50 + 10 = 60. c6 dropped
  // on e1, the first, goes before it at −5 − 10 = −15. c1 dropped down on c3 goes between c3 (20)
  // and c4 (30), at 25. A downward drop lands after the target and an upward one before it.
  void storyOrderDropTakesARankBetweenNeighbours_data() {
    QTest::addColumn<QString>("dragged");
    QTest::addColumn<QString>("target");
    QTest::addColumn<double>("rank");
    QTest::addColumn<QString>("before");  // the node the dragged one now follows; empty: first
    // Default ranks: e1 −5, c1 0, c2 10, e2 15, c3 20, c4 30, c5 40, c6 50.
    QTest::newRow("down onto the last") << "c1"
                                        << "c6" << 60.0 << "c6";
    QTest::newRow("up onto the first") << "c6"
                                       << "e1" << -15.0 << "";
    QTest::newRow("down between") << "c1"
                                  << "c3" << 25.0 << "c3";
    // Moving up, e2 lands before c1 (0) and after e1 (−5), at the midpoint −2.5.
    QTest::newRow("event up") << "e2"
                              << "c1" << -2.5 << "e1";
  }
  void storyOrderDropTakesARankBetweenNeighbours() {
    QFETCH(QString, dragged);
    QFETCH(QString, target);
    QFETCH(double, rank);
    QFETCH(QString, before);
    FakeHost h;
    fillBook(h);
    auto view = makeView<OutlineTimelineView>(h);
    // Spied before switching, so exactly one emission comes from the click on the story-time
    // order.
    QSignalSpy hint(view.get(), &OutlineView::hintChanged);
    QPushButton* story = buttonWithText(view.get(), s(u"故事时间"));
    QVERIFY(story);
    story->click();
    QCOMPARE(hint.size(), 1);
    QCOMPARE(view->hint(), s(u"拖动节点改故事先后"));
    QCOMPARE(timelineIds(view.get()), (QStringList{"e1", "c1", "c2", "e2", "c3", "c4", "c5", "c6"}));

    // Through the row's own drop handling, as a drag enters it and ends on it.
    QFrame* row = nodeFrame(view.get(), QStringLiteral("olNode"), target);
    QVERIFY(row);
    QMimeData mime;
    // The drag payload is just the dragged node's id, in UTF-8, under the view's own MIME type.
    mime.setData(QStringLiteral("application/x-penvale-outline-node"), dragged.toUtf8());
    QDragEnterEvent enter(QPoint(10, 10), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(row, &enter);
    // The row must accept the enter and mark itself as the drop target; a drop the enter did not
    // accept would not be a real drag.
    QVERIFY(enter.isAccepted());
    QCOMPARE(row->property("dropTarget").toBool(), true);
    QDropEvent drop(QPointF(10, 10), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(row, &drop);
    // The drop rebuilds the rows; settling lets the old ones go before reading the order.
    settle();

    const QJsonObject node = dragged.startsWith(u'e') ? h.event(dragged) : h.card(dragged);
    QCOMPARE(node.value(QStringLiteral("rank")).toDouble(), rank);
    // A hand-placed node carries no "rankAuto" flag.
    QVERIFY(!node.contains(QStringLiteral("rankAuto")));
    const QStringList ids = timelineIds(view.get());
    QCOMPARE(ids.indexOf(dragged), before.isEmpty() ? 0 : ids.indexOf(before) + 1);
  }

  // A chapter onto a chapter of the same volume asks the host to reorder (volume, from, to). An
  // event onto a chapter re-anchors the event after that chapter without a reorder. A chapter onto
  // another volume's chapter, and a chapter onto an event, are refused, so e2 stays after c2.
  void narrativeDropReordersOrAnchors_data() {
    QTest::addColumn<QString>("dragged");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("acted");
    QTest::addColumn<QStringList>("reorder");
    QTest::addColumn<QString>("anchor");  // e2's `after` afterwards
    QTest::newRow("chapter on chapter") << "c3"
                                        << "c1" << true << QStringList{"v1", "c3", "c1"} << "c2";
    QTest::newRow("event on chapter") << "e2"
                                      << "c4" << true << QStringList{} << "c4";
    QTest::newRow("chapter of another volume") << "c5"
                                               << "c1" << false << QStringList{} << "c2";
    QTest::newRow("chapter on event") << "c1"
                                      << "e2" << false << QStringList{} << "c2";
  }
  void narrativeDropReordersOrAnchors() {
    QFETCH(QString, dragged);
    QFETCH(QString, target);
    QFETCH(bool, acted);
    QFETCH(QStringList, reorder);
    QFETCH(QString, anchor);
    FakeHost h;
    fillBook(h);
    auto view = makeView<OutlineTimelineView>(h);
    QCOMPARE(view->hint(), s(u"拖动章节改章号顺序（同卷内）"));
    // Called directly, skipping the drag events; the return value says whether anything was done.
    QCOMPARE(view->dropNode(dragged, target), acted);
    QCOMPARE(h.reorders, reorder.isEmpty() ? QList<QStringList>{} : QList<QStringList>{reorder});
    QCOMPARE(h.event(QStringLiteral("e2")).value(QStringLiteral("after")).toString(), anchor);
    // The re-anchored event is listed right after its new chapter.
    const QStringList ids = timelineIds(view.get());
    // Also holds for the refused rows: e2 stays right after c2. The reorder row leaves c3 in
    // place, since the host only records it.
    QCOMPARE(ids.indexOf(QStringLiteral("e2")), ids.indexOf(anchor) + 1);
  }

  void timelineRowShowsTheBoundYearAndItsMismatch() {
    FakeHost h;
    fillBook(h);
    auto view = makeView<OutlineTimelineView>(h);
    QFrame* row = nodeFrame(view.get(), QStringLiteral("olNode"), QStringLiteral("c1"));
    QVERIFY(row);
    QLabel* year = row->findChild<QLabel*>(QStringLiteral("olYearBad"));
    QVERIFY(year);
    // The bound story time resolves to 1630 while the text names another year, so the label takes
    // the "olYearBad" name and a trailing "!".
    QCOMPARE(year->text(), s(u"1630 年 !"));
    QCOMPARE(year->toolTip(), s(u"正文里写的纪年跟这章绑的 1630 年对不上"));
    // Typing a year the text agrees with clears the mark and is saved.
    auto* time = row->findChild<QLineEdit*>(QStringLiteral("olStoryTime"));
    QCOMPARE(time->placeholderText(), s(u"例：崇祯三年 三月初五 夜"));
    // selectAll then typing replaces the whole field; every character is saved to the card as it
    // arrives.
    time->selectAll();
    typeInto(time, s(u"崇祯十年 冬"));
    QCOMPARE(h.card(QStringLiteral("c1")).value(QStringLiteral("storyTime")).toString(), s(u"崇祯十年 冬"));
    // The same label pointer is read again, so the story-time edit updates the row in place
    // instead of rebuilding it.
    QCOMPARE(year->text(), s(u"1637 年"));
    QCOMPARE(year->toolTip(), s(u"这章绑 1637 年"));
    // The chapter title opens it.
    QPushButton* title = buttonWithText(row, s(u"第1章 雪夜"));
    QVERIFY(title);
    title->click();
    QCOMPARE(h.opened, QStringList{"c1"});
  }

  void castPickerSearchesAndChipsAddAndRemove() {
    FakeHost h;
    fillBook(h);
    // A shown parent window is needed because the picker opens inside it and is checked to lie
    // within its rect.
    QWidget window;
    window.resize(1100, 760);
    // Owned by `window` through the parent, not by a unique_ptr as makeView's views are.
    auto* view = new OutlineCardsView(h, &window);
    view->resize(1100, 760);
    h.views = {view};
    view->refresh();
    window.show();
    QFrame* card = nodeFrame(view, QStringLiteral("olCard"), QStringLiteral("c1"));
    QVERIFY(card);
    QVERIFY(buttonWithText(card, s(u"沈砚 ×")));
    QVERIFY(buttonWithText(card, s(u"（已删卡） ×")));
    QPushButton* hang = buttonWithText(card, s(u"＋ 挂资料卡"));
    QVERIFY(hang);
    // Counts of the pickable assets by kind: two characters and two settings.
    QCOMPARE(hang->toolTip(), s(u"可选：人物2 / 设定2"));
    hang->click();
    auto* picker = window.findChild<OutlineCastPicker*>();
    QVERIFY(picker && picker->isVisible());
    QVERIFY(window.rect().contains(picker->geometry()));
    QCOMPARE(picker->shownIds(), (QStringList{"a1", "a3", "a2", "a4"}));
    // "沈" keeps the three titles containing it and drops a4.
    picker->setSearch(s(u"沈"));
    QCOMPARE(picker->shownIds(), (QStringList{"a1", "a3", "a2"}));
    picker->setSearch(s(u"无此人"));
    QVERIFY(picker->shownIds().isEmpty());
    QVERIFY(!live<QLabel>(picker, QStringLiteral("olEmpty")).isEmpty());
    QCOMPARE(live<QLabel>(picker, QStringLiteral("olEmpty")).first()->text(), s(u"没有匹配的资料卡"));
    picker->setSearch(s(u"三"));
    // Picking appends a3 after the existing ids, the unknown "gone" included, and closes the
    // picker by deletion. The settle makes findChild return null.
    picker->pick(QStringLiteral("a3"));
    settle();
    QVERIFY(!window.findChild<OutlineCastPicker*>());
    auto cast = [&] {
      return h.card(QStringLiteral("c1")).value(QStringLiteral("cast")).toArray().toVariantList();
    };
    QCOMPARE(cast(), (QVariantList{"a1", "gone", "a3"}));
    // The cast change rebuilt c1's card, so its chips are looked up afresh.
    card = nodeFrame(view, QStringLiteral("olCard"), QStringLiteral("c1"));
    QPushButton* chip = buttonWithText(card, s(u"沈砚 ×"));
    QVERIFY(chip && buttonWithText(card, s(u"沈三 ×")));
    // Removing the a1 chip drops only a1; the dangling "gone" id stays.
    chip->click();
    QCOMPARE(cast(), (QVariantList{"gone", "a3"}));
    QVERIFY(!buttonWithText(nodeFrame(view, QStringLiteral("olCard"), QStringLiteral("c1")), s(u"沈砚 ×")));
  }

  void cardOffersToCreateAssetsWhenSettingsAreMissing_data() {
    QTest::addColumn<int>("keep");  // how many of the fixture's assets stay
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("tip");
    // No assets at all offers to create one. With only a1, a character, there is no setting, so
    // the button offers a setting card. With all four there is no button.
    QTest::newRow("none") << 0 << s(u"去建卡") << s(u"可选：暂无资料卡");
    QTest::newRow("characters only") << 1 << s(u"＋设定卡") << s(u"可选：人物1");
    QTest::newRow("with settings") << 4 << QString() << s(u"可选：人物2 / 设定2");
  }
  void cardOffersToCreateAssetsWhenSettingsAreMissing() {
    QFETCH(int, keep);
    QFETCH(QString, button);
    QFETCH(QString, tip);
    FakeHost h;
    fillBook(h);
    // Trimmed before the view is built; assets are not part of the index, so no rebuild is needed.
    h.as = h.as.mid(0, keep);
    auto view = makeView<OutlineCardsView>(h);
    QFrame* card = nodeFrame(view.get(), QStringLiteral("olCard"), QStringLiteral("c2"));
    QVERIFY(card);
    QCOMPARE(buttonWithText(card, s(u"＋ 挂资料卡"))->toolTip(), tip);
    // value(0) yields nullptr when no create button is shown.
    QPushButton* create = live<QPushButton>(card, QStringLiteral("olCreate")).value(0);
    if (button.isEmpty()) {
      QVERIFY(!create);
      return;
    }
    QVERIFY(create);
    QCOMPARE(create->text(), button);
    create->click();
    QCOMPARE(h.assetsOpened, 1);
  }

  void cardTagsAreParsedAndEventsGetAdded() {
    FakeHost h;
    fillBook(h);
    auto view = makeView<OutlineCardsView>(h);
    auto* tags = nodeFrame(view.get(), QStringLiteral("olCard"), QStringLiteral("c2"))
                     ->findChild<QLineEdit*>(QStringLiteral("olTags"));
    // The tags are split on the full-width comma, the enumeration comma and spaces, each part
    // trimmed, and empty parts dropped.
    typeInto(tags, s(u"高潮，过渡、 伏笔"));
    QCOMPARE(h.card(QStringLiteral("c2")).value(QStringLiteral("tags")).toArray().toVariantList(),
             (QVariantList{s(u"高潮"), s(u"过渡"), s(u"伏笔")}));
    // "＋ 事件卡" of the second group puts an event after that volume's last chapter.
    const QList<QPushButton*> adds = [&] {
      QList<QPushButton*> out;
      for (QPushButton* b : live<QPushButton>(view.get()))
        if (b->text() == s(u"＋ 事件卡")) out << b;
      return out;
    }();
    QCOMPARE(adds.size(), 2);
    adds.at(1)->click();
    const QJsonObject added = h.event(QStringLiteral("ev-new"));
    QCOMPARE(added.value(QStringLiteral("volumeId")).toString(), QStringLiteral("v2"));
    // The new event follows v2's last chapter, c6.
    QCOMPARE(added.value(QStringLiteral("after")).toString(), QStringLiteral("c6"));
    // Present because addEvent's edit is structural and refreshes this view.
    QVERIFY(nodeFrame(view.get(), QStringLiteral("olCard"), QStringLiteral("ev-new")));
  }

  void structureListsWhatToLookAtAndClicksOpen() {
    FakeHost h;
    fillBook(h);
    auto view = makeView<OutlineStructureView>(h);
    QStringList groups;
    for (QLabel* l : live<QLabel>(view.get()))
      if (l->objectName() == u"olGroup" || l->objectName() == u"olWarnGroup") groups << l->text();
    // Group order as shown: f1 has no payoff, c2 has no text, c3 is thin, c4 is thick, and c1's
    // text year disagrees with its bound year.
    QCOMPARE(groups, (QStringList{s(u"埋了，但没写回收计划"), s(u"还没写正文的章"), s(u"偏薄（不足 800 字）"),
                                  s(u"偏厚（4000 字以上）"), s(u"正文年份跟故事时间对不上")}));
    QVERIFY(buttonWithText(view.get(), s(u"第1章 雪夜 · 写的是 崇祯十年，这章绑 1630 年")));
    // A foreshadow entry opens its plant chapter, c1; the thin-chapter entry opens c3.
    buttonWithText(view.get(), s(u"暗格里的信"))->click();
    buttonWithText(view.get(), s(u"第3章 炉边 · 500 字"))->click();
    // The painted map and rails open chapters too.
    auto* heat = view->findChild<OutlineHeatMap*>();
    QVERIFY(heat);
    // c5 has a cell on the heat map; a click at its centre opens it.
    const QRect cell = heat->cellRect(QStringLiteral("c5"));
    QVERIFY(!cell.isEmpty());
    QTest::mouseClick(heat, Qt::LeftButton, {}, cell.center());
    auto* rails = view->findChild<OutlineRails*>();
    QVERIFY(rails);
    // The first rail leads to c1, the chapter f1 is planted in, which completes the expected open
    // order.
    QTest::mouseClick(rails, Qt::LeftButton, {}, rails->railRect(0).center());
    QCOMPARE(h.opened, (QStringList{"c1", "c3", "c5", "c1"}));
  }

  void structureEmptyTexts() {
    FakeHost h;
    // Zero chapters, no cards and no foreshadows, so both the ledger section and the issue list
    // show their empty texts.
    fillLongBook(h, 0);
    auto view = makeView<OutlineStructureView>(h);
    QStringList empties;
    for (QLabel* l : live<QLabel>(view.get(), QStringLiteral("olEmpty"))) empties << l->text();
    QCOMPARE(empties, (QStringList{s(u"还没登记伏笔。先去右栏「伏笔」里埋几条，这里就有尺子了。"),
                                   s(u"暂时没有要处理的结构问题。")}));
  }

  // Page sizes are 80 timeline rows, 60 cards, and 40 cards per board column. All 100 cardless
  // chapters sit in the board's first column, so 100 − 40 = 60 remain there.
  void pagingShowsMoreOnRequest_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<int>("first");
    QTest::addColumn<QString>("more");
    QTest::newRow("timeline") << "timeline"
                              << "olNode" << 80 << s(u"继续显示（已 80 / 100）");
    QTest::newRow("cards") << "cards"
                           << "olCard" << 60 << s(u"继续显示（已 60 / 100 个节点）");
    QTest::newRow("board") << "board"
                           << "olCard" << 40 << s(u"这一列还有 60 个");
  }
  void pagingShowsMoreOnRequest() {
    QFETCH(QString, kind);
    QFETCH(QString, frame);
    QFETCH(int, first);
    QFETCH(QString, more);
    FakeHost h;
    fillLongBook(h, 100);
    std::unique_ptr<OutlineView> view;
    if (kind == u"timeline") view = makeView<OutlineTimelineView>(h);
    if (kind == u"cards") view = makeView<OutlineCardsView>(h);
    if (kind == u"board") view = makeView<OutlineBoardView>(h);
    QCOMPARE(live<QFrame>(view.get(), frame).size(), first);
    if (kind == u"cards") {
      QStringList counts;
      for (QLabel* l : live<QLabel>(view.get(), QStringLiteral("olCount"))) counts << l->text();
      QCOMPARE(counts, QStringList{s(u"100 个节点（先显示 60 个）")});
    }
    QPushButton* button = buttonWithText(view.get(), more);
    QVERIFY(button);
    button->click();
    // The timeline doubles to 160 and the cards to 120, both capped at the 100 nodes; the board
    // adds 40, giving 80.
    const int after = qMin(100, kind == u"board" ? first + 40 : first * 2);
    QCOMPARE(live<QFrame>(view.get(), frame).size(), after);
    // A new filter or view starts over.
    view->resetPaging();
    view->refresh();
    QCOMPARE(live<QFrame>(view.get(), frame).size(), first);
  }

  // Runs only with the directory set. It builds a real app context from test doubles so the theme
  // switches in shootThemes go through real preferences, and it adds a paid-off foreshadow so the
  // rails show both kinds.
  void screenshots() {
    const QString dir = qEnvironmentVariable("PENVALE_SCREENSHOT_DIR");
    if (dir.isEmpty()) QSKIP("PENVALE_SCREENSHOT_DIR not set");
    testing::TempPlaces places;
    testing::ManualClock clock{1767225600000};
    testing::ManualScheduler scheduler{clock};
    testing::ScriptedPrompter prompter;
    testing::MemorySecretStore secrets;
    AppContext ctx(testing::contextOptions(places, clock, scheduler, prompter, secrets));
    ctx.start();
    FakeHost h;
    fillBook(h);
    // A copy of f1 with a new id, title, plant in c3 and payoff in c6; the index is rebuilt after
    // it is added.
    bible::Foreshadow paid = h.fs.first();
    paid.id = QStringLiteral("f2");
    paid.title = s(u"铜牌的来历");
    paid.plant = TextAnchor{QStringLiteral("c3"), s(u"炉边"), 0, 0, {}};
    paid.payoff = TextAnchor{QStringLiteral("c6"), s(u"堂上"), 0, 0, {}};
    h.fs << paid;
    h.rebuild();
    QWidget window;
    window.resize(1100, 720);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    QList<std::pair<QString, OutlineView*>> views{{"structure", new OutlineStructureView(h)},
                                                  {"timeline", new OutlineTimelineView(h)},
                                                  {"cards", new OutlineCardsView(h)},
                                                  {"board", new OutlineBoardView(h)}};
    // Each preference change copies the new theme's colours into the host and refreshes every
    // view, so each theme's shot is painted in its own colours.
    QObject::connect(&ctx.preferences(), &Preferences::settingsChanged, &window, [&] {
      h.c = appearanceOf(ctx.preferences().settings()).colors;
      for (auto& [name, v] : views) v->refresh();
      settle();
    });
    window.show();
    for (auto& [name, v] : views) {
      // All views are hidden, then the current one is added and shown, so each shot holds a single
      // view.
      for (auto& [other, o] : views) o->hide();
      layout->addWidget(v);
      h.views = {v};
      v->show();
      v->refresh();
      settle();
      testing::shootThemes(ctx, &window, QStringLiteral("outline-") + name);
    }
    // Indices follow the list above: 1 is the timeline, 2 the cards.
    auto* timeline = static_cast<OutlineTimelineView*>(views.at(1).second);
    for (auto& [other, o] : views) o->hide();
    timeline->show();
    timeline->setOrder(OutlineTimelineView::Order::Story);
    settle();
    testing::shootThemes(ctx, &window, QStringLiteral("outline-timeline-story"));
    auto* cards = static_cast<OutlineCardsView*>(views.at(2).second);
    timeline->hide();
    cards->show();
    h.views = {cards};
    cards->refresh();
    settle();
    QFrame* card = nodeFrame(cards, QStringLiteral("olCard"), QStringLiteral("c4"));
    // openCastPicker returns the picker it placed, which must fit inside the window.
    OutlineCastPicker* picker =
        cards->openCastPicker(QStringLiteral("c4"), buttonWithText(card, s(u"＋ 挂资料卡")));
    QVERIFY(window.rect().contains(picker->geometry()));
    // The picker takes its colours when it opens, so each theme opens its own.
    for (const QString& theme : {QStringLiteral("dark"), QStringLiteral("paper")}) {
      AppSettings set = ctx.preferences().settings();
      set.bg = theme;
      ctx.preferences().setSettings(set);
      settle();
      for (OutlineCastPicker* p : window.findChildren<OutlineCastPicker*>()) p->deleteLater();
      settle();
      card = nodeFrame(cards, QStringLiteral("olCard"), QStringLiteral("c4"));
      cards->openCastPicker(QStringLiteral("c4"), buttonWithText(card, s(u"＋ 挂资料卡")));
      settle();
      window.grab().save(dir + QStringLiteral("/outline-cast-picker-%1.png").arg(theme));
    }
  }
};

QTEST_MAIN(TestOutlineViews)
#include "tst_outline_views.moc"
