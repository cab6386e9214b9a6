// The version history panel offscreen, over a real library file: the list, the comparison,
// the preview, copying and the restore it hands back.
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QtTest>

#include "logic/safety/version_texts.h"
#include "logic/workspace/app.h"
#include "manual_time.h"
#include "scripted_prompter.h"
#include "store/libdb.h"
#include "store/versionstore.h"
#include "testenv.h"
#include "ui/safety/version_panel.h"

using namespace penvale;
using namespace penvale::safety;
using penvale::testing::ScriptedPrompter;

namespace {

// Three bodies for c1: kOld and kNow differ only in the middle paragraph, and kMiddle drops it, so
// a comparison shows one paragraph removed and one added.
const QString kOld = QStringLiteral("<p>　　开头</p><p>　　旧的一段</p><p>　　结尾</p>");
const QString kMiddle = QStringLiteral("<p>　　开头</p><p>　　结尾</p>");
const QString kNow = QStringLiteral("<p>　　开头</p><p>　　新写的一段</p><p>　　结尾</p>");

// Members are built in declaration order: dir comes before db, whose location lambda reads it, and
// store and prompter come before panel, which takes both.
struct Desk {
  QTemporaryDir dir;
  testing::ManualClock clock;
  testing::ManualScheduler scheduler{clock};
  // The location callback ignores its QString* argument and places the database file in the
  // temporary dir.
  LibraryDb db{DbLocation{[this](QString*) { return dir.filePath(QStringLiteral("penvale.db")); }, {}},
               clock};
  VersionStore store{db, clock};
  ScriptedPrompter prompter;
  VersionPanel panel{store, prompter, scheduler};
  qint64 oldAt = 0;

  // Three versions of c1 a minute apart (oldest first) and one of another chapter.
  Desk() {
    // oldAt is the clock time of the first record and is the base that rowAt counts from.
    oldAt = clock.nowMs();
    record(u"c1"_qs, u"第一集"_qs, kOld, 8);
    clock.advance(60000);
    record(u"c1"_qs, u"第一集"_qs, kMiddle, 4);
    clock.advance(60000);
    record(u"c1"_qs, u"第一集"_qs, kNow, 9);
    // c2 is recorded in the same minute but belongs to another chapter, so c1's list stays at
    // three rows.
    record(u"c2"_qs, u"别的"_qs, u"<p>别的</p>"_qs, 2);
    clock.advance(60000);
    panel.resize(1000, 640);
  }
  void record(const QString& id, const QString& title, const QString& html, qint64 chars) {
    Chapter c;
    c.title = title;
    c.content = html;
    c.chars = chars;
    // A failing QVERIFY here returns only from this helper, and the test function goes on.
    QVERIFY(store.recordVersion(c, id));
  }
  // The list row of the version recorded `minutesAfterOldest` minutes after the first.
  QListWidgetItem* rowAt(int minutesAfterOldest) {
    // Each row starts with the versionTimeText of its time, so rowAt(1) is kMiddle, one minute
    // after the oldest. It returns nullptr when no row matches.
    const QString time = versionTimeText(oldAt + minutesAfterOldest * 60000);
    for (int i = 0; i < panel.list()->count(); ++i)
      if (panel.list()->item(i)->text().startsWith(time)) return panel.list()->item(i);
    return nullptr;
  }
};

// The paragraphs of a column with how each is marked: "-" removed, "+" added, "=" same.
QStringList marked(QTextEdit* view) {
  QStringList out;
  for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next()) {
    const QBrush back = b.blockFormat().background();
    QString mark = u"="_qs;
    // Tinted backgrounds are told apart by their larger channel: a redder one means removed and a
    // greener one means added.
    if (back.style() != Qt::NoBrush) mark = back.color().red() > back.color().green() ? u"-"_qs : u"+"_qs;
    out << mark + b.text();
  }
  return out;
}

}  // namespace

class TstVersionPanel : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void listPickCompareRestore();
  void followsTheTextNow();
  void previewAndCopy();
  void chapterWithoutHistory();
  void clickBesideCloses();
};

void TstVersionPanel::listPickCompareRestore() {
  Desk d;
  // The last argument is the unit word: with 集 the texts say 这一集, and without it, as in
  // previewAndCopy, they say 这一章.
  d.panel.setChapter(u"c1"_qs, kNow, 9, u"集"_qs);
  d.panel.show();
  QVERIFY(QTest::qWaitForWindowExposed(&d.panel));
  QCOMPARE(d.panel.list()->count(), 3);
  // Rows are newest first: row 0 is the third minute, kNow at 9 characters, the same as the
  // current 9.
  QCOMPARE(d.panel.list()->item(0)->text(), versionTimeText(d.oldAt + 120000) + u"\n9 字 · 与现在相同"_qs);
  // Worked: 8 stored against 9 now is one fewer.
  QCOMPARE(d.rowAt(0)->text(), versionTimeText(d.oldAt) + u"\n8 字 · 比现在少 1 字"_qs);
  QCOMPARE(d.panel.pages()->currentWidget(), d.panel.hintPage());
  // Nothing is selected yet, so the hint page shows and restore is disabled.
  QVERIFY(!d.panel.restoreButton()->isEnabled());
  QCOMPARE(d.panel.messageLabel()->text(), u"只覆盖这一集，其它内容不受影响"_qs);

  d.panel.list()->setCurrentItem(d.rowAt(0));
  QCOMPARE(d.panel.pages()->currentWidget(), d.panel.comparePage());
  QCOMPARE(d.panel.versionHeadingLabel()->text(),
           u"历史版本 · "_qs + versionTimeText(d.oldAt) + u" · 8 字"_qs);
  QCOMPARE(d.panel.currentHeadingLabel()->text(), u"当前 · 9 字"_qs);
  // kOld's middle paragraph is marked removed on the version side and kNow's is marked added on
  // the current side; shared paragraphs stay plain.
  QCOMPARE(marked(d.panel.versionColumn()), (QStringList{u"=开头"_qs, u"-旧的一段"_qs, u"=结尾"_qs}));
  QCOMPARE(marked(d.panel.currentColumn()), (QStringList{u"=开头"_qs, u"+新写的一段"_qs, u"=结尾"_qs}));

  QSignalSpy restore(&d.panel, &VersionPanel::restoreRequested);
  QSignalSpy closed(&d.panel, &VersionPanel::closeRequested);
  d.prompter.defaultAnswer = false;
  // A declined confirmation emits neither signal.
  d.panel.restoreButton()->click();
  QCOMPARE(d.prompter.questions,
           QStringList{u"用这一版覆盖当前正文？只影响这一集，当前内容仍留在历史里。"_qs});
  QCOMPARE(restore.size(), 0);
  QCOMPARE(closed.size(), 0);

  d.prompter.defaultAnswer = true;
  d.panel.restoreButton()->click();
  QCOMPARE(restore.size(), 1);
  const QList<QVariant> args = restore.first();
  QCOMPARE(args[0].toString(), u"c1"_qs);
  // The arguments come in this order: chapter id, the version id kept in the row's UserRole, then
  // the chosen version's title, html and character count.
  QCOMPARE(args[1].toLongLong(), d.rowAt(0)->data(Qt::UserRole).toLongLong());
  QCOMPARE(args[2].toString(), u"第一集"_qs);
  QCOMPARE(args[3].toString(), kOld);
  QCOMPARE(args[4].toLongLong(), 8);
  // A confirmed restore also asks for the panel to close.
  QCOMPARE(closed.size(), 1);
}

void TstVersionPanel::followsTheTextNow() {
  Desk d;
  d.panel.setChapter(u"c1"_qs, kNow, 9);
  d.panel.show();
  // rowAt(1) is the kMiddle version.
  d.panel.list()->setCurrentItem(d.rowAt(1));
  QCOMPARE(marked(d.panel.currentColumn()), (QStringList{u"=开头"_qs, u"+新写的一段"_qs, u"=结尾"_qs}));
  // The author keeps typing while the panel is open.
  d.panel.setCurrentContent(kMiddle, 4);
  // The current column follows the new content; with kMiddle on both sides there is nothing to
  // mark.
  QCOMPARE(marked(d.panel.currentColumn()), (QStringList{u"=开头"_qs, u"=结尾"_qs}));
  QCOMPARE(d.panel.currentHeadingLabel()->text(), u"当前 · 4 字"_qs);
  QVERIFY(d.rowAt(1)->text().endsWith(u"与现在相同"_qs));
  // Worked: kNow's 9 against the new 4 is 5 more.
  QVERIFY(d.rowAt(2)->text().endsWith(u"比现在多 5 字"_qs));
  d.panel.setCurrentContent(QString(), 0);
  // Empty current content shows as a placeholder paragraph.
  QCOMPARE(marked(d.panel.currentColumn()), QStringList{u"=当前没有正文"_qs});

  // Another chapter: the selection goes and its own list is read.
  d.panel.setChapter(u"c2"_qs, u"<p>别的</p>"_qs, 2);
  // Switching chapter clears the selection to id 0 and goes back to the hint page.
  QCOMPARE(d.panel.selectedVersionId(), 0);
  QCOMPARE(d.panel.list()->count(), 1);
  QCOMPARE(d.panel.pages()->currentWidget(), d.panel.hintPage());
}

void TstVersionPanel::previewAndCopy() {
  Desk d;
  // A fourth c1 version, empty, becomes the newest row.
  d.record(u"c1"_qs, u"第一集"_qs, u"<p></p>"_qs, 0);
  d.panel.setChapter(u"c1"_qs, kNow, 9);
  d.panel.show();
  // With side by side off, picking a version shows the preview instead of the two columns.
  d.panel.setSideBySide(false);
  d.panel.list()->setCurrentItem(d.rowAt(0));
  QCOMPARE(d.panel.pages()->currentWidget(), d.panel.previewPage());
  QCOMPARE(d.panel.previewHeadingLabel()->text(), versionTimeText(d.oldAt) + u" · 8 字"_qs);
  // Rendered by the program's reader: the paragraph indent is still there.
  QCOMPARE(d.panel.preview()->toPlainText(), u"　　开头\n　　旧的一段\n　　结尾"_qs);

  QGuiApplication::clipboard()->clear();
  d.panel.copyButton()->click();
  // The copy drops the first paragraph's leading indent, while the later paragraphs keep theirs.
  QCOMPARE(QGuiApplication::clipboard()->text(), u"开头\n　　旧的一段\n　　结尾"_qs);
  QCOMPARE(d.panel.messageLabel()->text(), u"已复制全文到剪贴板"_qs);
  // The copied notice lasts 2200 ms on the manual scheduler: it is still there at 2199 and
  // replaced by the default note at 2200.
  d.scheduler.advance(2199);
  QCOMPARE(d.panel.messageLabel()->text(), u"已复制全文到剪贴板"_qs);
  d.scheduler.advance(1);
  QCOMPARE(d.panel.messageLabel()->text(), u"只覆盖这一章，其它内容不受影响"_qs);

  // The newest version is empty.
  d.panel.list()->setCurrentItem(d.panel.list()->item(0));
  // The empty version previews as a placeholder line.
  QCOMPARE(d.panel.preview()->toPlainText(), u"（这一版还是空的）"_qs);
  d.panel.setSideBySide(true);
  QCOMPARE(d.panel.pages()->currentWidget(), d.panel.comparePage());
  QCOMPARE(marked(d.panel.versionColumn()), QStringList{u"=这一版没有正文"_qs});
}

void TstVersionPanel::chapterWithoutHistory() {
  Desk d;
  d.panel.setChapter(u"c9"_qs, kNow, 9, u"集"_qs);
  d.panel.show();
  // With no versions, a message replaces the list and both actions are disabled.
  QVERIFY(d.panel.emptyLabel()->isVisible());
  QVERIFY(!d.panel.list()->isVisible());
  QCOMPARE(d.panel.emptyLabel()->text(), u"这一集还没有历史版本。\n继续写几分钟再来看。"_qs);
  QVERIFY(!d.panel.copyButton()->isEnabled());
  QVERIFY(!d.panel.restoreButton()->isEnabled());
  // A version written while the panel was closed shows when it opens again.
  d.panel.hide();
  d.record(u"c9"_qs, u"t"_qs, u"<p>x</p>"_qs, 1);
  // Showing the panel again re-reads the versions, so the one recorded while it was hidden
  // appears.
  d.panel.show();
  QCOMPARE(d.panel.list()->count(), 1);
  QVERIFY(!d.panel.emptyLabel()->isVisible());
}

void TstVersionPanel::clickBesideCloses() {
  QTemporaryDir dir;
  testing::ManualClock clock;
  testing::ManualScheduler scheduler{clock};
  // The same setup as Desk, but with the panel as a child of a window, so clicks beside it can
  // land on sibling widgets.
  LibraryDb db{DbLocation{[&](QString*) { return dir.filePath(QStringLiteral("penvale.db")); }, {}}, clock};
  VersionStore store{db, clock};
  ScriptedPrompter prompter;
  QWidget window;
  window.resize(1200, 800);
  auto* beside = new QPushButton(u"编辑区"_qs, &window);
  beside->setGeometry(0, 0, 100, 40);
  auto* panel = new VersionPanel(store, prompter, scheduler, &window);
  // Placing the panel at x 120 leaves a strip on the left for the button and for the click at (60,
  // 700).
  panel->setGeometry(120, 60, 1000, 640);
  panel->setChapter(u"c1"_qs, QString(), 0);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QSignalSpy closed(panel, &VersionPanel::closeRequested);
  QTest::mouseClick(panel->emptyLabel(), Qt::LeftButton);
  // Clicks inside the panel, on a child or on the panel's own area, do not close it.
  QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(500, 600));
  QCOMPARE(closed.size(), 0);
  // A click on a sibling widget, or on the window outside the panel's rectangle, asks for a close.
  QTest::mouseClick(beside, Qt::LeftButton);
  QCOMPARE(closed.size(), 1);
  QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(60, 700));
  QCOMPARE(closed.size(), 2);
  panel->hide();
  QTest::mouseClick(beside, Qt::LeftButton);
  // Once the panel is hidden, clicks beside it are ignored.
  QCOMPARE(closed.size(), 2);
}

PENVALE_TEST_GUI_MAIN(TstVersionPanel)
#include "tst_version_panel.moc"
