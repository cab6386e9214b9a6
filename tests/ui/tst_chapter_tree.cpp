// The chapter tree and the title bar, opened offscreen: what each click and menu item emits.
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QScrollArea>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

#include "manual_time.h"
#include "testenv.h"
#include "ui/workspace/chapter_tree.h"
#include "ui/workspace/title_bar.h"

using namespace penvale;
using Kind = ChapterTreeCanvas::RowKind;

namespace {

// Volume A holds chaptersInFirst chapters a1… with 100 characters each, except a2, which has 0.
// Volume B holds b1, which keeps its default count. With the default 3 this gives 4 chapters, and
// the head label's 200 comes from a1 and a3.
WorkDoc sampleDoc(int chaptersInFirst = 3) {
  WorkDoc doc;
  doc.title = QStringLiteral("长夜");
  Volume a{QStringLiteral("A"), QStringLiteral("第一卷"), {}};
  for (int i = 1; i <= chaptersInFirst; ++i) {
    Chapter c;
    c.id = QStringLiteral("a%1").arg(i);
    c.title = QStringLiteral("第%1章").arg(i);
    c.chars = i == 2 ? 0 : 100;
    a.chapters << c;
  }
  Chapter b1;
  b1.id = QStringLiteral("b1");
  b1.title = QStringLiteral("归来");
  doc.volumes << a << Volume{QStringLiteral("B"), QStringLiteral("第二卷"), {b1}};
  return doc;
}

// Shows a 300 × 800 tree. centerOf takes x as 40 px left of the row's half width measured from x
// 0, and y at the row's centre, so it assumes rows start at the canvas's left edge.
struct Shown {
  ChapterTree tree;
  Shown(const WorkDoc& doc, bool script) {
    tree.resize(300, 800);
    tree.loadWork(doc, script);
    tree.show();
  }
  ChapterTreeCanvas* canvas() { return tree.canvas(); }
  QPoint centerOf(Kind kind, const QString& id, int scene = -1) {
    const QRect r = canvas()->rowRect(kind, id, scene);
    return {r.width() / 2 - 40, r.center().y()};
  }
};

// Separators become an em dash, so a whole menu compares as one string list.
QStringList actionTexts(QMenu* menu) {
  QStringList out;
  for (QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("—") : a->text());
  return out;
}

// First action whose text matches exactly, or nullptr.
QAction* actionNamed(QMenu* menu, const QString& text) {
  for (QAction* a : menu->actions()) {
    if (a->text() == text) return a;
  }
  return nullptr;
}

}  // namespace

class TestChapterTree : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // Only the first volume starts expanded, so B's chapter row has no rectangle until its head is
  // clicked.
  void opensWithOnlyTheFirstVolumeExpanded() {
    Shown s(sampleDoc(), false);
    QVERIFY(QTest::qWaitForWindowExposed(&s.tree));
    QVERIFY(s.tree.isExpanded(QStringLiteral("A")));
    QVERIFY(!s.tree.isExpanded(QStringLiteral("B")));
    QCOMPARE(s.tree.headLabel()->text(), QStringLiteral("4 章 · 200字"));
    QVERIFY(s.canvas()->rowRect(Kind::Chapter, QStringLiteral("b1")).isNull());
    // Chapter rows have the fixed heights that the scroll range is built from.
    QCOMPARE(s.canvas()->rowRect(Kind::Chapter, QStringLiteral("a1")).height(),
             ChapterTreeCanvas::kChapterRow);
    QCOMPARE(s.canvas()->rowRect(Kind::Chapter, QStringLiteral("a2")).height(),
             ChapterTreeCanvas::kEmptyChapterRow);

    QTest::mouseClick(s.canvas(), Qt::LeftButton, {}, s.centerOf(Kind::VolumeHead, QStringLiteral("B")));
    QVERIFY(s.tree.isExpanded(QStringLiteral("B")));
    QVERIFY(!s.canvas()->rowRect(Kind::Chapter, QStringLiteral("b1")).isNull());

    // Handing in the same work after a change keeps what is open; a newly opened work resets it.
    s.tree.setDoc(sampleDoc(4));
    QVERIFY(s.tree.isExpanded(QStringLiteral("B")));
    s.tree.loadWork(sampleDoc(), false);
    QVERIFY(!s.tree.isExpanded(QStringLiteral("B")));
  }

  void clicksEmitTheTreeEvents() {
    Shown s(sampleDoc(), false);
    QVERIFY(QTest::qWaitForWindowExposed(&s.tree));
    QSignalSpy select(&s.tree, &ChapterTree::select);
    QSignalSpy remove(&s.tree, &ChapterTree::remove);
    QSignalSpy create(&s.tree, &ChapterTree::createChapter);
    QSignalSpy createVolume(&s.tree, &ChapterTree::createVolume);

    QTest::mouseClick(s.canvas(), Qt::LeftButton, {}, s.centerOf(Kind::Chapter, QStringLiteral("a3")));
    QCOMPARE(select.size(), 1);
    QCOMPARE(select.first().first().toString(), QStringLiteral("a3"));

    const QRect a2 = s.canvas()->rowRect(Kind::Chapter, QStringLiteral("a2"));
    // Clicking a row's delete area emits remove only; the select count stays at one.
    QTest::mouseClick(s.canvas(), Qt::LeftButton, {}, s.canvas()->deleteRect(a2).center());
    QCOMPARE(remove.size(), 1);
    QCOMPARE(remove.first().first().toString(), QStringLiteral("a2"));
    QCOMPARE(select.size(), 1);

    // The add-chapter row reports its volume's id, and the add-volume row needs no id.
    QTest::mouseClick(s.canvas(), Qt::LeftButton, {}, s.centerOf(Kind::AddChapter, QStringLiteral("A")));
    QCOMPARE(create.size(), 1);
    QCOMPARE(create.first().first().toString(), QStringLiteral("A"));
    QTest::mouseClick(s.canvas(), Qt::LeftButton, {}, s.centerOf(Kind::AddVolume, {}));
    QCOMPARE(createVolume.size(), 1);
  }

  void renamingInline() {
    Shown s(sampleDoc(), false);
    QVERIFY(QTest::qWaitForWindowExposed(&s.tree));
    QSignalSpy renameVolume(&s.tree, &ChapterTree::renameVolume);
    QSignalSpy renameChapter(&s.tree, &ChapterTree::renameChapter);

    const QRect head = s.canvas()->rowRect(Kind::VolumeHead, QStringLiteral("A"));
    // The pen area on a volume head opens the rename field filled with the old title. Return emits
    // the id and the new title and hides the field.
    QTest::mouseClick(s.canvas(), Qt::LeftButton, {}, s.canvas()->penRect(head).center());
    QVERIFY(s.tree.renameEdit()->isVisible());
    QCOMPARE(s.tree.renameEdit()->text(), QStringLiteral("第一卷"));
    s.tree.renameEdit()->setText(QStringLiteral("上部"));
    QTest::keyClick(s.tree.renameEdit(), Qt::Key_Return);
    QCOMPARE(renameVolume.size(), 1);
    QCOMPARE(renameVolume.first(), (QVariantList{QStringLiteral("A"), QStringLiteral("上部")}));
    QVERIFY(!s.tree.renameEdit()->isVisible());

    // The chapter menu starts renaming; leaving the field commits.
    std::unique_ptr<QMenu> menu(s.tree.buildChapterMenu(QStringLiteral("a3")));
    actionNamed(menu.get(), QStringLiteral("重命名本章"))->trigger();
    QVERIFY(s.tree.renameEdit()->isVisible());
    s.tree.renameEdit()->setText(QStringLiteral("转折"));
    // Moving focus away commits the chapter rename, and the earlier volume rename is not emitted
    // again.
    s.tree.finderEdit()->setFocus();
    QCOMPARE(renameChapter.size(), 1);
    QCOMPARE(renameChapter.first(), (QVariantList{QStringLiteral("a3"), QStringLiteral("转折")}));
    QCOMPARE(renameVolume.size(), 1);
  }

  void menus_data() {
    QTest::addColumn<bool>("script");
    QTest::addColumn<QStringList>("volumeMenu");
    QTest::addColumn<QStringList>("chapterMenu");
    QTest::newRow("novel") << false << QStringList{"新建章节", "重命名本卷", "折叠本卷", "—",
                                                   "本卷上移", "本卷下移",   "—",        "删除本卷"}
                           << QStringList{"重命名本章", "复制本章", "与下一章合并", "历史版本",
                                          "—",          "上移",     "下移",         "移到上一卷",
                                          "移到下一卷", "—",        "删除本章"};
    // Script works use episode wording in both menus; the layout and separators stay the same.
    QTest::newRow("script") << true << QStringList{"新建一集", "重命名本卷", "折叠本卷", "—",
                                                   "本卷上移", "本卷下移",   "—",        "删除本卷"}
                            << QStringList{"重命名本集", "复制本集", "与下一集合并", "历史版本",
                                           "—",          "上移",     "下移",         "移到上一卷",
                                           "移到下一卷", "—",        "删除本集"};
  }
  void menus() {
    QFETCH(bool, script);
    QFETCH(QStringList, volumeMenu);
    QFETCH(QStringList, chapterMenu);
    ChapterTree tree;
    tree.loadWork(sampleDoc(), script);
    std::unique_ptr<QMenu> vol(tree.buildVolumeMenu(QStringLiteral("A")));
    std::unique_ptr<QMenu> ch(tree.buildChapterMenu(QStringLiteral("a1")));
    QCOMPARE(actionTexts(vol.get()), volumeMenu);
    QCOMPARE(actionTexts(ch.get()), chapterMenu);
    std::unique_ptr<QMenu> closed(tree.buildVolumeMenu(QStringLiteral("B")));
    // For a collapsed volume the third item offers to expand instead of collapse.
    QCOMPARE(closed->actions().at(2)->text(), QStringLiteral("展开本卷"));
  }

  void menuItemsEmit() {
    ChapterTree tree;
    tree.loadWork(sampleDoc(), false);
    QList<QVariantList> seen;
    // Builds a generic slot that records the signal's name followed by its arguments, whatever
    // their number.
    auto note = [&seen](const char* name) {
      return [&seen, name](auto... args) {
        seen << QVariantList{QString::fromLatin1(name), QVariant::fromValue(args)...};
      };
    };
    connect(&tree, &ChapterTree::createChapter, this, note("create"));
    connect(&tree, &ChapterTree::volumeMove, this, note("volume-move"));
    connect(&tree, &ChapterTree::deleteVolume, this, note("delete-volume"));
    connect(&tree, &ChapterTree::duplicate, this, note("duplicate"));
    connect(&tree, &ChapterTree::mergeNext, this, note("merge-next"));
    connect(&tree, &ChapterTree::history, this, note("history"));
    connect(&tree, &ChapterTree::moveChapter, this, note("move"));
    connect(&tree, &ChapterTree::chapterToVolume, this, note("chapter-to-volume"));
    connect(&tree, &ChapterTree::remove, this, note("remove"));
    std::unique_ptr<QMenu> vol(tree.buildVolumeMenu(QStringLiteral("B")));
    std::unique_ptr<QMenu> ch(tree.buildChapterMenu(QStringLiteral("a2")));
    // Triggers every non-separator, non-rename item of B's menu, then of a2's menu, in menu order.
    for (QAction* a : vol->actions() + ch->actions()) {
      if (!a->isSeparator() && !a->text().startsWith(QStringLiteral("重命名"))) a->trigger();
    }
    const QString B = QStringLiteral("B");
    const QString a2 = QStringLiteral("a2");
    // Up moves carry -1 and down moves carry 1. The expand item emits nothing, so it is missing
    // from the list.
    const QList<QVariantList> expected{{"create", B},
                                       {"volume-move", B, -1},
                                       {"volume-move", B, 1},
                                       {"delete-volume", B},
                                       {"duplicate", a2},
                                       {"merge-next", a2},
                                       {"history", a2},
                                       {"move", a2, -1},
                                       {"move", a2, 1},
                                       {"chapter-to-volume", a2, -1},
                                       {"chapter-to-volume", a2, 1},
                                       {"remove", a2}};
    QCOMPARE(seen, expected);
    QVERIFY(tree.isExpanded(B));  // "展开本卷" on the closed volume B
  }

  void rightClickOpensTheMenuInsideTheWindow() {
    Shown s(sampleDoc(), false);
    QVERIFY(QTest::qWaitForWindowExposed(&s.tree));
    // A click near the bottom-right corner: the menu is pulled in to keep its reserved room.
    const QRect row = s.canvas()->rowRect(Kind::Chapter, QStringLiteral("a3"));
    // A right-click 5 px inside the canvas's right edge.
    const QPoint at(s.canvas()->width() - 5, row.center().y());
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, s.canvas()->mapToGlobal(at));
    QApplication::sendEvent(s.canvas(), &event);
    QMenu* menu = nullptr;
    for (QMenu* m : s.tree.findChildren<QMenu*>()) {
      if (m->isVisible()) menu = m;
    }
    QVERIFY(menu);
    QCOMPARE(menu->actions().first()->text(), QStringLiteral("重命名本章"));
    const QPoint inWindow = s.tree.mapFromGlobal(menu->pos());
    // The menu is moved left so that at least 190 px stay between it and the tree's right edge.
    QVERIFY2(inWindow.x() <= s.tree.width() - 190, qPrintable(QString::number(inWindow.x())));
    QTest::keyClick(menu, Qt::Key_Escape);
    QVERIFY(!menu->isVisible());
  }

  void menuPosition_data() {
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<bool>("chapterMenu");
    QTest::addColumn<QPoint>("expected");
    // The window is 1000 × 800. A pointer inside stays put, and the top-left is clamped to 8. At
    // (990, 790) the volume menu gets 1000 − 190 = 810 and 800 − 210 = 590, while the chapter menu
    // needs 270 in height, giving 530.
    QTest::newRow("inside stays") << QPoint(100, 100) << true << QPoint(100, 100);
    QTest::newRow("kept off the top-left edges") << QPoint(2, 3) << false << QPoint(8, 8);
    QTest::newRow("volume menu off the bottom-right") << QPoint(990, 790) << false << QPoint(810, 590);
    QTest::newRow("chapter menu needs more height") << QPoint(990, 790) << true << QPoint(810, 530);
  }
  void menuPosition() {
    QFETCH(QPoint, pointer);
    QFETCH(bool, chapterMenu);
    QFETCH(QPoint, expected);
    QCOMPARE(clampMenuPosition(pointer, QSize(1000, 800), chapterMenu), expected);
  }

  void finder() {
    // 150 chapters whose titles all match, to reach the list's cap.
    WorkDoc doc = sampleDoc(150);
    Shown s(doc, false);
    QVERIFY(QTest::qWaitForWindowExposed(&s.tree));
    QCOMPARE(s.tree.finderEdit()->placeholderText(), QStringLiteral("找章名（支持一个字）"));
    QSignalSpy select(&s.tree, &ChapterTree::select);
    // Typing swaps the tree for the result list. The headline gives the full count, while the list
    // stops at 120 entries; each entry shows volume, position and title.
    s.tree.finderEdit()->setText(QStringLiteral("章"));
    QVERIFY(s.tree.finderList()->isVisible());
    QVERIFY(!s.tree.scrollArea()->isVisible());
    QCOMPARE(s.tree.finderHeadline()->text(), QStringLiteral("找到 150 个章，只列前 120"));
    QCOMPARE(s.tree.finderList()->count(), 120);
    QCOMPARE(s.tree.finderList()->item(2)->text(), QStringLiteral("第一卷　第 3 章　第3章"));

    s.tree.finderEdit()->setText(QStringLiteral("归"));
    QCOMPARE(s.tree.finderList()->count(), 1);
    const QRect r = s.tree.finderList()->visualItemRect(s.tree.finderList()->item(0));
    // Picking a result selects its chapter, clears the field and shows the tree again.
    QTest::mouseClick(s.tree.finderList()->viewport(), Qt::LeftButton, {}, r.center());
    QCOMPARE(select.size(), 1);
    QCOMPARE(select.first().first().toString(), QStringLiteral("b1"));
    QVERIFY(s.tree.finderEdit()->text().isEmpty());
    QVERIFY(s.tree.scrollArea()->isVisible());

    // No match leaves only the headline.
    s.tree.finderEdit()->setText(QStringLiteral("雪"));
    QCOMPARE(s.tree.finderHeadline()->text(), QStringLiteral("没有匹配的章名"));
  }

  void scenes() {
    // Script mode with a1 current; scene rows show inside a1's volume.
    Shown s(sampleDoc(), true);
    s.tree.setCurrentId(QStringLiteral("a1"));
    QVERIFY(QTest::qWaitForWindowExposed(&s.tree));
    // Without scenes: the hint and the add row, inside the current episode's volume only.
    QVERIFY(!s.canvas()->rowRect(Kind::NoScenes, {}).isNull());
    QSignalSpy add(&s.tree, &ChapterTree::sceneAdd);
    QTest::mouseClick(s.canvas(), Qt::LeftButton, {}, s.centerOf(Kind::AddScene, {}));
    QCOMPARE(add.size(), 1);

    QList<editor::SceneInfo> list;
    // Three scenes, one of them with a bare scene mark, indexed 0 to 2 by their list order.
    for (const char* h : {"△ 夜　外　码头", "△", "△ 日　内　客厅"})
      list << editor::SceneInfo{int(list.size()), QString::fromUtf8(h), 1};
    s.tree.setScenes(list);
    QVERIFY(s.canvas()->rowRect(Kind::NoScenes, {}).isNull());
    QSignalSpy go(&s.tree, &ChapterTree::sceneGoto);
    QSignalSpy move(&s.tree, &ChapterTree::sceneMove);
    QSignalSpy dup(&s.tree, &ChapterTree::sceneDup);
    QSignalSpy del(&s.tree, &ChapterTree::sceneDel);
    QSignalSpy drag(&s.tree, &ChapterTree::sceneDrag);
    auto row = [&](int i) { return s.canvas()->rowRect(Kind::Scene, {}, i); };
    auto button = [&](int i, int b) { return s.canvas()->sceneButtonRect(row(i), b).center(); };

    // Scene buttons 0 to 3 are up, down, duplicate and delete. Up on the first scene and down on
    // the last emit nothing, and a move carries (from, to).
    QTest::mouseClick(s.canvas(), Qt::LeftButton, {}, button(0, 0));  // ▲ on the first: disabled
    QTest::mouseClick(s.canvas(), Qt::LeftButton, {}, button(2, 1));  // ▼ on the last: disabled
    QCOMPARE(move.size(), 0);
    QTest::mouseClick(s.canvas(), Qt::LeftButton, {}, button(0, 1));
    QCOMPARE(move.first(), (QVariantList{0, 1}));
    QTest::mouseClick(s.canvas(), Qt::LeftButton, {}, button(1, 2));
    QCOMPARE(dup.first(), QVariantList{1});
    QTest::mouseClick(s.canvas(), Qt::LeftButton, {}, button(2, 3));
    QCOMPARE(del.first(), QVariantList{2});

    // A click on the row body at x 60 goes to that scene. Pressing on row 0 and releasing on row 2
    // is a drag (0, 2) and adds no go-to.
    QTest::mouseClick(s.canvas(), Qt::LeftButton, {}, QPoint(60, row(1).center().y()));
    QCOMPARE(go.first(), QVariantList{1});
    QTest::mousePress(s.canvas(), Qt::LeftButton, {}, QPoint(60, row(0).center().y()));
    QTest::mouseRelease(s.canvas(), Qt::LeftButton, {}, QPoint(60, row(2).center().y()));
    QCOMPARE(drag.first(), (QVariantList{0, 2}));
    QCOMPARE(go.size(), 1);
  }

  // Only the rows near the visible range are looked at, however long the book.
  void rowsNearTheViewOnly() {
    WorkDoc doc = sampleDoc(3000);
    ChapterTree tree;
    tree.loadWork(doc, false);
    const auto& rows = tree.canvas()->rows();
    // The rows include volume heads and add rows besides the chapters, so there are more than
    // 3000.
    QVERIFY(rows.size() > 3000);
    const int top = rows[1500].y;
    // The range is half-open. from is the first row whose bottom passes top − kOverscan, and to is
    // the first row starting at or after the bottom + kOverscan; rows[from − 1] exists because the
    // view starts deep in the book.
    const auto [from, to] = tree.canvas()->rowsNear(top, top + 600);
    QVERIFY(from < to);
    QVERIFY(rows[from].y + rows[from].h > top - ChapterTreeCanvas::kOverscan);
    QVERIFY(rows[from - 1].y + rows[from - 1].h <= top - ChapterTreeCanvas::kOverscan);
    QVERIFY(rows[to - 1].y < top + 600 + ChapterTreeCanvas::kOverscan);
    QVERIFY(rows[to].y >= top + 600 + ChapterTreeCanvas::kOverscan);
    // A 600 px view with its overscan covers fewer than 40 rows.
    QVERIFY(to - from < 40);
  }

  void titleBarButtons() {
    testing::ManualClock clock;
    testing::ManualScheduler scheduler(clock);
    TitleBar bar(clock, scheduler);
    bar.show();
    QSignalSpy back(&bar, &TitleBar::back);
    QSignalSpy check(&bar, &TitleBar::checkUpdate);
    // The title is shown as plain text, so the markup appears literally.
    bar.setDocTitle(QStringLiteral("<b>长夜</b>"));
    QVERIFY(bar.titleLabel()->isVisible());
    QCOMPARE(bar.titleLabel()->textFormat(), Qt::PlainText);
    QVERIFY(!bar.backButton()->isVisible());
    // Showing the back button hides the title.
    bar.setShowBack(true);
    QVERIFY(bar.backButton()->isVisible());
    QVERIFY(!bar.titleLabel()->isVisible());
    QCOMPARE(bar.backButton()->text(), QStringLiteral("‹ 作品库"));
    QTest::mouseClick(bar.backButton(), Qt::LeftButton);
    QCOMPARE(back.size(), 1);

    QCOMPARE(bar.versionButton()->text(), QStringLiteral("v5.0.0"));
    QCOMPARE(bar.versionButton()->toolTip(), QStringLiteral("检查更新"));
    QVERIFY(!bar.badgeShown());
    // The update badge also changes the version button's tooltip; clicking the button asks for an
    // update check.
    bar.setUpdateBadge(true);
    QVERIFY(bar.badgeShown());
    QCOMPARE(bar.versionButton()->toolTip(), QStringLiteral("有新版本，点这里看看"));
    QTest::mouseClick(bar.versionButton(), Qt::LeftButton);
    QCOMPARE(check.size(), 1);
    QCOMPARE(bar.minimizeButton()->toolTip(), QStringLiteral("最小化"));
    QCOMPARE(bar.closeButton()->toolTip(), QStringLiteral("关闭"));
  }

  void titleBarDoublePressAndDrag() {
    testing::ManualClock clock;
    testing::ManualScheduler scheduler(clock);
    QWidget window;
    window.resize(800, 600);
    auto* bar = new TitleBar(clock, scheduler, &window);
    bar->setGeometry(0, 0, 800, 36);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QPoint at(400, 18);

    // Too slow for a double press: nothing toggles.
    QTest::mousePress(bar, Qt::LeftButton, {}, at);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, at);
    // 400 ms is too far apart for a double press.
    clock.advance(400);
    QTest::mousePress(bar, Qt::LeftButton, {}, at);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, at);
    QVERIFY(!window.isMaximized());
    // Within 320 ms and 6 px: maximise; the button's label follows the state read back.
    clock.advance(200);
    QTest::mousePress(bar, Qt::LeftButton, {}, at + QPoint(3, 2));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, at + QPoint(3, 2));
    QVERIFY(window.isMaximized());
    scheduler.advance(90);
    QCOMPARE(bar->maximizeButton()->toolTip(), QStringLiteral("还原"));

    // Dragging a maximised window restores it first; the move itself starts 60 ms later.
    clock.advance(1000);
    QTest::mousePress(bar, Qt::LeftButton, {}, at);
    QMouseEvent small(QEvent::MouseMove, QPointF(at + QPoint(2, 2)),
                      bar->mapToGlobal(QPointF(at + QPoint(2, 2))), Qt::NoButton, Qt::LeftButton,
                      Qt::NoModifier);
    // A 2 × 2 px move is too small to count as a drag.
    QApplication::sendEvent(bar, &small);
    QVERIFY(window.isMaximized());
    QMouseEvent far(QEvent::MouseMove, QPointF(at + QPoint(8, 0)),
                    bar->mapToGlobal(QPointF(at + QPoint(8, 0))), Qt::NoButton, Qt::LeftButton,
                    Qt::NoModifier);
    // An 8 px move restores the window at once and queues exactly one task. Running it after 60 ms
    // starts the move and brings the tooltip back to maximise.
    QApplication::sendEvent(bar, &far);
    QVERIFY(!window.isMaximized());
    QCOMPARE(scheduler.pendingCount(), 1);
    scheduler.advance(60);
    QCOMPARE(scheduler.pendingCount(), 0);
    QCOMPARE(bar->maximizeButton()->toolTip(), QStringLiteral("最大化"));
  }
};

// Runs offscreen with the common test set-up.
PENVALE_TEST_GUI_MAIN(TestChapterTree)
#include "tst_chapter_tree.moc"
