// The status bar and the shelf's writing cards, offscreen. The bar is wired to a real session
// the way the window wires it: goal and chapter target go through the session and the
// key–value store and come back into the bar.
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include "../logic/app_session_fixture.h"
#include "logic/stats/writing_stats.h"
#include "testenv.h"
#include "ui/stats/shelf_stats_cards.h"
#include "ui/stats/status_bar.h"
#include "ui/stats/writing_buddy.h"

using namespace penvale;
using namespace penvale::testing;

namespace {

// The string has no offset, so Qt::ISODate reads it as local time; the manual clocks below then
// start on the local day and hour the tests name, whatever the machine's time zone.
qint64 localMs(const char* iso) {
  return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toMSecsSinceEpoch();
}

// Builds one paragraph of exactly the given number of a single repeated character. As the counts
// in these tests show, typing it replaces the chapter's text, so 1205 typed over the 5 characters
// the sample chapter held counts as 1200 written.
QString paragraphOf(int chars) {
  return QStringLiteral("<p>") + QString(chars, QChar(0x5b57)) + QStringLiteral("</p>");
}

// A window with the bar at its foot, wired to a session as the editor view does.
struct WiredBar {
  // Declared before the window, so it is destroyed after it: the bar, a child of the window, goes
  // first, and the session whose store, clock and scheduler the bar holds is still alive then.
  Session s;
  // The window exists so the bar's cards have room to open above it and clicks elsewhere can be
  // tested.
  QWidget window;
  StatusBar* bar;
  // Kept as a plain member loaded from the store; none of the four signals wired below fire when
  // it changes, so the target handler refreshes the bar itself.
  stats::ChapterGoals goals;

  WiredBar() {
    s.openSample();
    window.resize(900, 420);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    column->addStretch();
    bar = new StatusBar(s.ctx->kv(), s.clock, s.scheduler, &window);
    column->addWidget(bar);
    App& app = *s.app;
    Preferences& prefs = s.ctx->preferences();
    DailyCounter& counter = s.ctx->counter();
    goals = stats::ChapterGoals::load(s.ctx->kv(), app.workId());
    // Pushes every figure the bar shows in one go. It captures this and references into the
    // session, so a WiredBar must stay where it was built and must not be copied or moved.
    const auto showAll = [this, &app, &prefs, &counter] {
      bar->setGoal(prefs.settings().dailyGoal);
      bar->setStats(counter.stats());
      bar->setWritten(stats::todayCount(counter.stats(), s.clock.today()));
      bar->setScript(app.kind() == u"script");
      // With no current chapter the bar is given 0 characters rather than being left with the last
      // chapter's count.
      bar->setCurrentChars(app.currentChapter() ? app.currentChapter()->chars : 0);
      bar->setChapterTarget(goals.target(app.currentChapterId()));
    };
    // The bar's goal signal only writes the preference; the new goal comes back into the bar
    // through settingsChanged and showAll.
    QObject::connect(bar, &StatusBar::goalSet, &prefs, [&prefs](int goal) { prefs.setDailyGoal(goal); });
    // wholeWork chooses between changing the work's default target and setting one for the current
    // chapter only. The result is stored under the work's key in the store before the bar is
    // refreshed, which is what the tests read back.
    QObject::connect(bar, &StatusBar::chapterTargetSet, &app, [this, &app](qint64 value, bool wholeWork) {
      if (wholeWork)
        goals.setForWork(app.currentChapterId(), double(value));
      else
        goals.setForChapter(app.currentChapterId(), double(value));
      goals.store(s.ctx->kv(), app.workId());
      bar->setChapterTarget(goals.target(app.currentChapterId()));
    });
    // Each connection uses the bar as its context object, so it is dropped once the bar is deleted
    // and showAll never runs against a destroyed bar.
    QObject::connect(&prefs, &Preferences::settingsChanged, bar, showAll);
    QObject::connect(&counter, &DailyCounter::changed, bar, showAll);
    QObject::connect(&app, &App::docChanged, bar, showAll);
    QObject::connect(&app, &App::currentChapterChanged, bar, showAll);
    // Called once by hand, because no signal fires for the figures the sample session already has.
    showAll();
    window.show();
    // Cards and clicks need a mapped window; waiting here keeps every test that builds a WiredBar
    // from clicking too early.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
  }
};

}  // namespace

class TstStatusBar : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void goalIsSetStoredAndShown();
  void chapterTargetCard();
  void chapterButtonTexts_data();
  void chapterButtonTexts();
  void oneCardAtATime();
  void eveningReminder();
  void writingBuddy();
  void shelfCards();
  void screenshots();
};

void TstStatusBar::goalIsSetStoredAndShown() {
  WiredBar w;
  w.s.type(paragraphOf(1205));  // the chapter held 5
  // 1200 written against the preset goal of 3000 leaves 1800, and the ring shows 1200 / 3000 = 40
  // percent.
  QCOMPARE(w.bar->ringLabel()->text(), QStringLiteral("计划：剩 1800"));
  QCOMPARE(w.bar->ring()->percent(), 40);

  QTest::mouseClick(w.bar->ring(), Qt::LeftButton);
  GoalCard* card = w.bar->goalCard();
  QVERIFY(card && card->isVisible());
  // The card opens on the current goal, 3000, not on anything typed earlier.
  QCOMPARE(card->field()->value(), 3000);
  QCOMPARE(card->writtenLabel()->text(), QStringLiteral("已写 1200"));
  QTest::mouseClick(card->quickButton(5000), Qt::LeftButton);
  QCOMPARE(card->field()->value(), 5000);
  // The quick button changes the field, and the remaining figure is recomputed from it: 5000 −
  // 1200 = 3800.
  QCOMPARE(card->remainingLabel()->text(), QStringLiteral("剩 3800"));
  // Writing that arrives while the card is open moves the figures, not the number being chosen.
  w.s.type(paragraphOf(1305));
  QCOMPARE(card->field()->value(), 5000);
  QCOMPARE(card->writtenLabel()->text(), QStringLiteral("已写 1300"));
  // 1300 is now written, so against the 5000 still in the field 3700 remain.
  QCOMPARE(card->remainingLabel()->text(), QStringLiteral("剩 3700"));
  QTest::mouseClick(card->saveButton(), Qt::LeftButton);

  // Saving closes the card and goes through goalSet, so the goal lands in the stored settings
  // JSON.
  QVERIFY(!card->isVisible());
  const QJsonObject stored =
      QJsonDocument::fromJson(w.s.kv(QStringLiteral("penvale:settings-v1"))->toUtf8()).object();
  QCOMPARE(stored.value(u"dailyGoal").toInt(), 5000);
  QCOMPARE(w.bar->ringLabel()->text(), QStringLiteral("计划：剩 3700"));
  // 1300 / 5000 = 26 percent, the value the ring reports as an integer.
  QCOMPARE(w.bar->ring()->percent(), 26);

  // Opened again, the card starts from the stored goal.
  QTest::mouseClick(w.bar->ring(), Qt::LeftButton);
  QCOMPARE(card->field()->value(), 5000);
  QCOMPARE(w.s.ctx->preferences().settings().dailyGoal, 5000);

  // The session keeps the same floor as the card, whoever asks for the goal.
  w.s.ctx->preferences().setDailyGoal(40);
  // A goal below the floor is raised to 100 by the session as well, not only by the card's field.
  QCOMPARE(w.s.ctx->preferences().settings().dailyGoal, 100);
}

void TstStatusBar::chapterTargetCard() {
  WiredBar w;
  w.s.type(paragraphOf(3700));
  // The chapter figure follows only after the scheduler runs; without advancing the clock it would
  // still show the old count.
  w.s.scheduler.advance(260);  // the count reaches the chapter
  QCOMPARE(w.bar->chapterText()->text(), QStringLiteral("3700 / 3000"));
  // 3700 against the default 3000 is 700 over, shown in the badge.
  QCOMPARE(w.bar->chapterBadge()->text(), QStringLiteral("超 700"));

  QTest::mouseClick(w.bar->chapterButton(), Qt::LeftButton);
  ChapterCard* card = w.bar->chapterCard();
  QVERIFY(card && card->isVisible());
  QCOMPARE(card->field()->value(), 3000);
  QCOMPARE(card->countLabel()->text(), QStringLiteral("本章已写 3700"));
  QCOMPARE(card->targetLabel()->text(), QStringLiteral("目标 3000"));
  QTest::mouseClick(card->quickButton(4000), Qt::LeftButton);
  // Choosing "this chapter only" stores 4000 for c1 and leaves the work default at 3000.
  QTest::mouseClick(card->chapterOnlyButton(), Qt::LeftButton);

  QVERIFY(!card->isVisible());
  const QString key = QStringLiteral("penvale:chapgoals-v1:") + w.s.workId;
  QCOMPARE(stats::ChapterGoals::fromJson(*w.s.kv(key)).by.value(QStringLiteral("c1")), qint64(4000));
  QCOMPARE(stats::ChapterGoals::fromJson(*w.s.kv(key)).def, qint64(3000));
  QCOMPARE(w.bar->chapterText()->text(), QStringLiteral("3700 / 4000"));
  // At 3700 of 4000 the chapter is below target, and the badge is hidden.
  QVERIFY(w.bar->chapterBadge()->isHidden());

  // For the whole work: the default changes and the chapter follows it; 0 takes targets away.
  QTest::mouseClick(w.bar->chapterButton(), Qt::LeftButton);
  QCOMPARE(card->field()->value(), 4000);
  card->field()->setValue(3500);
  QTest::mouseClick(card->wholeWorkButton(), Qt::LeftButton);
  QCOMPARE(stats::ChapterGoals::fromJson(*w.s.kv(key)).def, qint64(3500));
  QCOMPARE(w.bar->chapterText()->text(), QStringLiteral("3700 / 3500"));
  // 3700 against the new default of 3500 gets the on-target badge, not an overage figure.
  QCOMPARE(w.bar->chapterBadge()->text(), QStringLiteral("到位"));
  w.s.app->selectChapter(QStringLiteral("c2"));
  // Chapter c2 has no target of its own, so it shows its own count against the work default.
  QCOMPARE(w.bar->chapterText()->text(), QStringLiteral("2 / 3500"));

  w.s.app->selectChapter(QStringLiteral("c1"));
  QTest::mouseClick(w.bar->chapterButton(), Qt::LeftButton);
  card->field()->setValue(0);
  QTest::mouseClick(card->wholeWorkButton(), Qt::LeftButton);
  // A whole-work target of 0 removes targets, so only the count is shown, with no slash.
  QCOMPARE(w.bar->chapterText()->text(), QStringLiteral("3700"));
  QTest::mouseClick(w.bar->chapterButton(), Qt::LeftButton);
  // With no target set, the card falls back to offering 3000.
  QCOMPARE(card->field()->value(), 3000);  // no target: the usual length is offered
  QVERIFY(card->targetLabel()->isHidden());
}

void TstStatusBar::chapterButtonTexts_data() {
  QTest::addColumn<bool>("script");
  QTest::addColumn<qint64>("chars");
  QTest::addColumn<qint64>("target");
  QTest::addColumn<QString>("newText");
  QTest::addColumn<QString>("unit");
  QTest::addColumn<QString>("count");
  QTest::addColumn<QString>("badge");
  // Each row gives the mode, character count and target, then the new-chapter button text, the
  // unit label and the count and badge the bar should show.
  QTest::newRow("novel over") << false << qint64(3700) << qint64(3000) << "＋ 新建章节"
                              << "本章"
                              << "3700 / 3000"
                              << "超 700";
  QTest::newRow("novel on target") << false << qint64(3500) << qint64(3000) << "＋ 新建章节"
                                   << "本章"
                                   << "3500 / 3000"
                                   << "到位";
  QTest::newRow("script below") << true << qint64(800) << qint64(1500) << "＋ 新建一集"
                                << "本集"
                                << "800 / 1500"
                                << "";
  // A target of 0 means no target: no slash and an empty badge, however many characters there are.
  QTest::newRow("no target") << false << qint64(9000) << qint64(0) << "＋ 新建章节"
                             << "本章"
                             << "9000"
                             << "";
}

void TstStatusBar::chapterButtonTexts() {
  QFETCH(bool, script);
  QFETCH(qint64, chars);
  QFETCH(qint64, target);
  QFETCH(QString, newText);
  QFETCH(QString, unit);
  QFETCH(QString, count);
  QFETCH(QString, badge);
  // A bare bar on an in-memory store with manual time, without any session, so only the setters
  // decide what it shows.
  auto kv = KvStore::open(QStringLiteral(":memory:"));
  ManualClock clock;
  ManualScheduler scheduler(clock);
  StatusBar bar(*kv, clock, scheduler);
  // Counts newChapterRequested emissions, so the click at the end must emit it exactly once in
  // every row.
  QSignalSpy wanted(&bar, &StatusBar::newChapterRequested);
  bar.setScript(script);
  bar.setCurrentChars(chars);
  bar.setChapterTarget(target);
  QCOMPARE(bar.newChapterButton()->text(), newText);
  QCOMPARE(bar.findChild<QLabel*>(QStringLiteral("chapterUnit"))->text(), unit);
  QCOMPARE(bar.chapterText()->text(), count);
  QCOMPARE(bar.chapterBadge()->text(), badge);
  QTest::mouseClick(bar.newChapterButton(), Qt::LeftButton);
  QCOMPARE(wanted.count(), 1);
}

void TstStatusBar::oneCardAtATime() {
  WiredBar w;
  QTest::mouseClick(w.bar->ring(), Qt::LeftButton);
  QVERIFY(w.bar->goalCard()->isVisible());
  // Opening the chapter card closes the goal card, so only one card is ever open.
  QTest::mouseClick(w.bar->chapterButton(), Qt::LeftButton);
  QVERIFY(!w.bar->goalCard()->isVisible());
  QVERIFY(w.bar->chapterCard()->isVisible());

  // A click inside the card keeps it; one elsewhere in the window closes it.
  QTest::mouseClick(w.bar->chapterCard()->field(), Qt::LeftButton);
  QVERIFY(w.bar->chapterCard()->isVisible());
  QTest::mouseClick(w.bar->chapterCard()->countLabel(), Qt::LeftButton);
  QVERIFY(w.bar->chapterCard()->isVisible());
  // (20, 20) is near the window's top-left corner, far from the bar at its foot and from the card
  // above the bar.
  QTest::mouseClick(&w.window, Qt::LeftButton, {}, QPoint(20, 20));
  QVERIFY(!w.bar->chapterCard()->isVisible());

  // Escape closes; the card's own button toggles it.
  QTest::mouseClick(w.bar->ring(), Qt::LeftButton);
  QVERIFY(w.bar->goalCard()->isVisible());
  QTest::keyClick(w.bar->goalCard()->field(), Qt::Key_Escape);
  QVERIFY(!w.bar->goalCard()->isVisible());
  QTest::mouseClick(w.bar->ring(), Qt::LeftButton);
  QVERIFY(w.bar->goalCard()->isVisible());
  // A second click on the ring closes the card it opened.
  QTest::mouseClick(w.bar->ring(), Qt::LeftButton);
  QVERIFY(!w.bar->goalCard()->isVisible());

  // The card sits above the bar, inside the window.
  QTest::mouseClick(w.bar->chapterButton(), Qt::LeftButton);
  const QRect card = w.bar->chapterCard()->geometry();
  QVERIFY(w.window.rect().contains(card));
  // The card's geometry is compared with the window's rect and the bar's top, so the test treats
  // both in the window's coordinates.
  QVERIFY(card.bottom() < w.bar->geometry().top());
}

// From 20:00 on an empty day; a click hides it for the day; the next evening it is back.
void TstStatusBar::eveningReminder() {
  auto kv = KvStore::open(QStringLiteral(":memory:"));
  // The previous day holds 1520, the figure the reminder quotes.
  kv->set(stats::kHistoryKey, QStringLiteral(R"({"2026-1-9":1520})"));
  // One minute before 20:00, so the reminder must still be hidden at first.
  ManualClock clock(localMs("2026-01-10T19:59:00"));
  ManualScheduler scheduler(clock);
  StatusBar bar(*kv, clock, scheduler);
  bar.setStats(DailyStats{QStringLiteral("2026-1-10"), 0, 0, 0, 0});
  bar.setGoal(3000);
  bar.show();
  QVERIFY(bar.reminderButton()->isHidden());

  // One minute of scheduler time reaches 20:00, the per-minute check runs, and the day's count is
  // still 0.
  scheduler.advance(60000);  // the minute check at 20:00
  QVERIFY(bar.reminderButton()->isVisible());
  QCOMPARE(bar.reminderButton()->text(), QStringLiteral("今天还没破零 · 昨天写了 1520"));
  QCOMPARE(bar.reminderButton()->toolTip(), QStringLiteral("点一下，今天就先不提醒了"));
  QCOMPARE(bar.reminderButton()->property("level").toString(), QStringLiteral("warn"));

  QTest::mouseClick(bar.reminderButton(), Qt::LeftButton);
  QVERIFY(bar.reminderButton()->isHidden());
  // The hide is stored under the day's key, with month and day written without leading zeros.
  QCOMPARE(kv->value(stats::kWarnHideKey), QStringLiteral("2026-1-10"));
  scheduler.advance(5 * 3600000);  // 01:00, past midnight
  // Past midnight the stored hide no longer applies and has been removed from the store.
  QVERIFY(!kv->get(stats::kWarnHideKey));
  QVERIFY(bar.reminderButton()->isHidden());  // too early in the day

  // 19 more hours reach 20:00 on the next day; the day before had nothing written, so the reminder
  // reports a one-day gap instead of yesterday's figure.
  scheduler.advance(19 * 3600000);  // 2026-01-11 20:00
  QVERIFY(bar.reminderButton()->isVisible());
  QCOMPARE(bar.reminderButton()->text(), QStringLiteral("已断更 1 天"));
  QCOMPARE(bar.reminderButton()->toolTip(), QStringLiteral("断更久了读者会跑，今天写点吧"));
  // Any writing on the day hides the reminder at once, without waiting for the next minute check.
  bar.setWritten(5);
  QVERIFY(bar.reminderButton()->isHidden());
}

void TstStatusBar::writingBuddy() {
  WiredBar w;
  w.s.type(paragraphOf(505));
  // Thirty seconds pass after the typing, which shows both as the active time and as the idle
  // time.
  w.s.scheduler.advance(30000);
  QTest::mouseClick(w.bar->buddyButton(), Qt::LeftButton);
  WritingBuddy* buddy = w.bar->buddy();
  QVERIFY(buddy && buddy->isVisible());
  QCOMPARE(buddy->writtenLabel()->text(), QStringLiteral("500"));
  QCOMPARE(buddy->speedLabel()->text(), QStringLiteral("30000"));  // measured against a minute
  QCOMPARE(buddy->activeLabel()->text(), QStringLiteral("00:00:30"));
  QCOMPARE(buddy->idleLabel()->text(), QStringLiteral("00:00:30"));
  QCOMPARE(buddy->stateLabel()->text(), QStringLiteral("歇着呢"));
  // 500 of the 3000 goal leaves 2500.
  QCOMPARE(buddy->goalLabel()->text(), QStringLiteral("还差 2500 字"));

  w.s.type(paragraphOf(3005));
  // Two refreshes run in two seconds, enough for the state and idle time to change after new
  // typing.
  w.s.scheduler.advance(2000);  // the card refreshes every second
  QCOMPARE(buddy->stateLabel()->text(), QStringLiteral("正在输入…"));
  QCOMPARE(buddy->idleLabel()->text(), QStringLiteral("00:00:02"));
  // 3005 typed over the 5 characters already there is 3000 written, which meets the goal of 3000.
  QCOMPARE(buddy->goalLabel()->text(), QStringLiteral("今日目标达成"));

  // The close button is found by its object name; after it, the bar's buddy button both opens and
  // closes the card again.
  buddy->findChild<QToolButton*>(QStringLiteral("buddyClose"))->click();
  QVERIFY(!buddy->isVisible());
  QTest::mouseClick(w.bar->buddyButton(), Qt::LeftButton);
  QVERIFY(buddy->isVisible());
  QTest::mouseClick(w.bar->buddyButton(), Qt::LeftButton);
  QVERIFY(!buddy->isVisible());
}

void TstStatusBar::shelfCards() {
  const stats::History h = stats::parseHistory(QStringLiteral(
      R"({"2026-1-5":3200,"2026-1-6":2800,"2026-1-7":4100,"2025-12-29":3000,"2025-12-30":2000,"2025-12-25":500})"));
  ShelfStatsCards cards;
  cards.setFigures(h, QDate(2026, 1, 7), 4100, 3000);
  // The given day is a Wednesday, so the week holds only the three days from Monday on: 3200 +
  // 2800 + 4100 = 10100.
  QCOMPARE(cards.week().total, qint64(10100));
  // Three days in a row end on the given day; the day before them has no entry, so the streak
  // stops there.
  QCOMPARE(cards.streak(), 3);
  // The recent sum takes all six entries, including the two from the previous week and the one
  // from before it.
  QCOMPARE(cards.recentSum(), qint64(3200 + 2800 + 4100 + 3000 + 2000 + 500));
  cards.resize(cards.sizeHint());
  // Side by side at the hinted width, one above the other when narrow.
  QVERIFY(cards.heightForWidth(400) > cards.heightForWidth(cards.sizeHint().width()));
  // The week's tooltips follow the columns of the right-hand card.
  const int weekLeft = cards.sizeHint().width() - 336;
  const int lane = 288 / 7;
  // Lane index 2 is Wednesday; x is the middle of that lane.
  QCOMPARE(cards.columnTipAt(QPoint(weekLeft + 24 + 2 * lane + lane / 2, 110)),
           QStringLiteral("周三 4100 字"));
  // Sunday, lane 6, has not come yet and reports 0.
  QCOMPARE(cards.columnTipAt(QPoint(weekLeft + 24 + 6 * lane + lane / 2, 115)), QStringLiteral("周日 0 字"));
  // A point outside every column gives an empty tip.
  QCOMPARE(cards.columnTipAt(QPoint(10, 10)), QString());
}

// Saved only when asked for, with the figures of an ordinary week.
void TstStatusBar::screenshots() {
  const QString dir = qEnvironmentVariable("PENVALE_SCREENSHOT_DIR");
  // Without the directory the test is skipped, so ordinary runs write no files.
  if (dir.isEmpty()) QSKIP("PENVALE_SCREENSHOT_DIR not set");
  auto kv = KvStore::open(QStringLiteral(":memory:"));
  const QString history = QStringLiteral(
      R"({"2025-12-25":3400,"2025-12-26":2900,"2025-12-27":0,"2025-12-28":1800,"2025-12-29":3600,)"
      R"("2025-12-30":4200,"2025-12-31":2500,"2026-1-1":3100,"2026-1-2":0,"2026-1-3":5200,"2026-1-4":2600,)"
      R"("2026-1-5":3300,"2026-1-6":2750})");
  kv->set(stats::kHistoryKey, history);
  ManualClock clock(localMs("2026-01-07T16:42:10"));
  ManualScheduler scheduler(clock);
  // The day's figures: 1860 written, two times of day and 21 minutes in milliseconds.
  const DailyStats today{QStringLiteral("2026-1-7"), 1860, localMs("2026-01-07T14:05:00"),
                         localMs("2026-01-07T16:42:07"), 21 * 60000};

  QWidget window;
  window.resize(1000, 330);
  window.setObjectName(QStringLiteral("shot"));
  window.setStyleSheet(QStringLiteral("#shot { background: #171614; }"));
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(0, 0, 0, 0);
  column->addStretch();
  auto* bar = new StatusBar(*kv, clock, scheduler, &window);
  column->addWidget(bar);
  bar->setGoal(3000);
  bar->setStats(today);
  bar->setWritten(1860);
  bar->setCurrentChars(3712);
  bar->setChapterTarget(3000);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  bar->openGoalCard();
  bar->toggleBuddy();
  // Lets the opened card and the buddy lay out and paint before the window is grabbed.
  QCoreApplication::processEvents();
  QVERIFY(window.grab().save(dir + QStringLiteral("/status-bar.png")));
  // Later that evening on a day without writing: the reminder and the chapter card.
  clock.set(localMs("2026-01-07T21:30:00"));
  bar->setStats(DailyStats{QStringLiteral("2026-1-7"), 0, 0, 0, 0});
  bar->setWritten(0);
  bar->checkClock();
  // The second toggle closes the buddy opened for the first shot, and opening the chapter card
  // replaces the goal card.
  bar->toggleBuddy();
  bar->openChapterCard();
  QCoreApplication::processEvents();
  QVERIFY(window.grab().save(dir + QStringLiteral("/status-bar-chapter.png")));

  QWidget shelf;
  shelf.setObjectName(QStringLiteral("shot"));
  shelf.setStyleSheet(QStringLiteral("#shot { background: #171614; }"));
  auto* box = new QVBoxLayout(&shelf);
  box->setContentsMargins(24, 24, 24, 24);
  auto* cards = new ShelfStatsCards(&shelf);
  // The cards read the stored history together with today's figures, the same inputs the first
  // shot used.
  cards->setFigures(stats::readHistory(*kv, today), QDate(2026, 1, 7), 1860, 3000);
  box->addWidget(cards);
  // 48 adds the 24-pixel margins on both sides to the cards' own size hint.
  shelf.resize(cards->sizeHint() + QSize(48, 48));
  shelf.show();
  QVERIFY(QTest::qWaitForWindowExposed(&shelf));
  QVERIFY(shelf.grab().save(dir + QStringLiteral("/shelf-stats.png")));
}

PENVALE_TEST_GUI_MAIN(TstStatusBar)
#include "tst_status_bar.moc"
