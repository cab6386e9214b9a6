/*
 * Builds the status row at the foot of the window and keeps it in step with figures its owner
 * pushes in through the setters. Each setter stores its value and calls refreshRing,
 * refreshChapter or refreshReminder to redraw the ring, the chapter count and the reminder button.
 * The goal card, chapter card and writing buddy are created on first use and parented to the
 * window, not to the bar; place() floats each one above the control that opened it. The cards
 * report a choice through their saved signals, which the bar turns into goalSet or
 * chapterTargetSet. While a card is open, the bar filters every application event so that Escape
 * or a press elsewhere closes the card. A self-rearming 60-second scheduler task re-checks the
 * date.
 */
#include "ui/stats/status_bar.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "core/clock.h"
#include "logic/stats/writing_stats.h"
#include "store/kvstore.h"
#include "ui/stats/writing_buddy.h"

namespace penvale {

namespace {

// Shared by both cards through prepareCard. The object names set by the helpers below (statsCard,
// cardTitle, cardHint, cardClose, primary) select these rules, so renaming one drops its style.
const char* const kCardStyle = R"(
QFrame#statsCard { background: #201f1c; border: 1px solid #35322c; border-radius: 8px; }
QLabel { color: #bdb9b1; font-size: 12px; }
QLabel#cardTitle { color: #e8dcc0; font-size: 14px; font-weight: 600; }
QLabel#cardHint { color: #918d85; }
QToolButton#cardClose { color: #918d85; background: transparent; border: none; font-size: 15px; }
QToolButton#cardClose:hover { color: #e8dcc0; }
QSpinBox { color: #e8dcc0; background: #171614; border: 1px solid #3a3731; border-radius: 4px;
           padding: 3px 6px; font-size: 14px; min-width: 90px; }
QPushButton { color: #bdb9b1; background: #292723; border: none; border-radius: 4px; padding: 4px 10px; }
QPushButton:hover { background: #34312b; }
QPushButton#primary { color: #171614; background: #d8a25a; font-weight: 600; }
QPushButton#primary:hover { background: #e4b270; }
QProgressBar { background: #2c2a25; border: none; border-radius: 3px; max-height: 6px; }
QProgressBar::chunk { background: #d8a25a; border-radius: 3px; }
)";

// quickRow names each button "quick<value>" and quickButton finds it by that name, so the values
// in one array must stay distinct.
constexpr int kGoalQuick[] = {1000, 3000, 5000, 8000};
constexpr int kChapterQuick[] = {2000, 2500, 3000, 4000};

// A null name leaves the object name unset, so only the plain QLabel rule of the enclosing style
// sheet applies.
QLabel* label(const QString& text, const char* name, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  if (name) l->setObjectName(QString::fromLatin1(name));
  return l;
}

// Title row shared by both cards: title, hint, close.
QHBoxLayout* cardHead(QFrame* card, const QString& title, const QString& hint, QToolButton** close) {
  // The layout has no parent until the caller adds it. The close button is handed back through the
  // out parameter so each card can connect it to its own closeRequested.
  auto* head = new QHBoxLayout;
  head->addWidget(label(title, "cardTitle", card));
  head->addWidget(label(hint, "cardHint", card));
  head->addStretch();
  *close = new QToolButton(card);
  (*close)->setObjectName(QStringLiteral("cardClose"));
  (*close)->setText(QStringLiteral("×"));
  head->addWidget(*close);
  return head;
}

// Values are held between min and 999900. Anything passed to setValue outside that range is
// clamped by QSpinBox, and the 100 step applies to arrow keys and the wheel.
QSpinBox* numberField(QWidget* parent, int min) {
  auto* f = new QSpinBox(parent);
  f->setRange(min, 999900);
  f->setSingleStep(100);
  f->setButtonSymbols(QAbstractSpinBox::NoButtons);
  f->setAlignment(Qt::AlignRight);
  return f;
}

// A quick button only fills the field; nothing is saved until the card's own save buttons are
// pressed.
QHBoxLayout* quickRow(QWidget* card, const int (&values)[4], QSpinBox* field) {
  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  for (int v : values) {
    auto* b = new QPushButton(QString::number(v), card);
    b->setObjectName(QStringLiteral("quick%1").arg(v));
    // The field is the connection context, so the connection goes away with the field.
    QObject::connect(b, &QPushButton::clicked, field, [field, v] { field->setValue(v); });
    row->addWidget(b);
  }
  return row;
}

// WA_StyledBackground makes the style sheet's background and border paint on the frame. The fixed
// width of 300 is what place() centres over the anchor.
void prepareCard(QFrame* card) {
  card->setObjectName(QStringLiteral("statsCard"));
  card->setAttribute(Qt::WA_StyledBackground);
  card->setStyleSheet(QString::fromUtf8(kCardStyle));
  card->setFixedWidth(300);
}

}  // namespace

// --- ring

GoalRing::GoalRing(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setToolTip(QStringLiteral("今日码字目标"));
}

// The percentage is computed once here; paintEvent only reads percent_.
void GoalRing::setProgress(qint64 written, qint64 goal) {
  percent_ = stats::goalPercent(written, goal);
  update();
}

void GoalRing::setColors(const QColor& fg, const QColor& track, const QColor& accent) {
  fg_ = fg;
  track_ = track;
  accent_ = accent;
  update();
}

QSize GoalRing::sizeHint() const { return {20, 20}; }

// The ring has radius 7.6 around the widget centre, inside the 20x20 size hint. drawArc takes
// sixteenths of a degree and starts at 90*16 (twelve o'clock); a negative span runs clockwise. For
// 25%: lround(0.25*360*16) = 1440, so the span is -1440, a quarter turn.
void GoalRing::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF c = QRectF(rect()).center();
  const double r = 7.6;
  const QRectF box(c.x() - r, c.y() - r, 2 * r, 2 * r);
  p.setPen(QPen(track_, 2.2));
  p.drawEllipse(box);
  if (percent_ > 0) {
    // From 100% upward the arc switches from the accent colour to a fixed green.
    p.setPen(QPen(percent_ >= 100 ? QColor("#7fb07a") : accent_, 2.2, Qt::SolidLine, Qt::RoundCap));
    // From the top, clockwise.
    p.drawArc(box, 90 * 16, -int(std::lround(percent_ / 100.0 * 360 * 16)));
  }
  // The hover outline is drawn 3 px outside the track on each side.
  if (underMouse()) {
    p.setPen(QPen(fg_, 1));
    p.drawEllipse(box.adjusted(-3, -3, 3, 3));
  }
}

// --- goal card

GoalCard::GoalCard(QWidget* parent) : QFrame(parent) {
  prepareCard(this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(14, 10, 10, 14);
  outer->setSpacing(10);
  QToolButton* close = nullptr;
  outer->addLayout(cardHead(this, QStringLiteral("今日码字目标"), QStringLiteral("每日 00:00 重置"), &close));
  // This is a signal-to-signal connection; the card never hides itself, and StatusBar decides what
  // closing means.
  connect(close, &QToolButton::clicked, this, &GoalCard::closeRequested);

  auto* fieldRow = new QHBoxLayout;
  // The lower bound comes from stats::kMinDailyGoal, so a goal below it can neither be typed nor
  // set.
  field_ = numberField(this, stats::kMinDailyGoal);
  fieldRow->addWidget(field_);
  fieldRow->addWidget(label(QStringLiteral("字 / 天"), "cardHint", this));
  fieldRow->addStretch();
  outer->addLayout(fieldRow);
  outer->addLayout(quickRow(this, kGoalQuick, field_));

  bar_ = new QProgressBar(this);
  bar_->setRange(0, 100);
  bar_->setTextVisible(false);
  outer->addWidget(bar_);
  auto* figures = new QHBoxLayout;
  written_ = label(QString(), "goalWritten", this);
  remaining_ = label(QString(), "goalRemaining", this);
  figures->addWidget(written_);
  figures->addStretch();
  figures->addWidget(remaining_);
  outer->addLayout(figures);

  save_ = new QPushButton(QStringLiteral("保存目标"), this);
  save_->setObjectName(QStringLiteral("primary"));
  outer->addWidget(save_, 0, Qt::AlignRight);
  // The value passes through stats::dailyGoalFrom before it leaves the card. StatusBar closes the
  // card when it receives saved.
  connect(save_, &QPushButton::clicked, this,
          [this] { Q_EMIT saved(stats::dailyGoalFrom(field_->value())); });
  // This fires for typing, for quick buttons and for setFigures' own setValue.
  connect(field_, &QSpinBox::valueChanged, this, [this] { showFigures(); });
}

void GoalCard::setFigures(qint64 written, qint64 goal) {
  writtenNow_ = written;
  // writtenNow_ is stored first because setValue can emit valueChanged, which runs showFigures
  // with the count it finds. A goal outside the field's range is clamped, so a stored goal of 0
  // shows as the minimum.
  field_->setValue(int(std::clamp<qint64>(goal, field_->minimum(), field_->maximum())));
  showFigures();
}

void GoalCard::setWritten(qint64 written) {
  writtenNow_ = written;
  showFigures();
}

// The figures follow the number being typed, so the author sees what the new goal means today.
void GoalCard::showFigures() {
  // This reads the goal from the field, not from any stored value, so the bar and remaining count
  // reflect the unsaved number.
  const qint64 goal = field_->value();
  bar_->setValue(stats::goalPercent(writtenNow_, goal));
  written_->setText(QStringLiteral("已写 %1").arg(writtenNow_));
  remaining_->setText(QStringLiteral("剩 %1").arg(stats::remainingToGoal(writtenNow_, goal)));
}

// A press on the card's own background stops here: passed on to the window, it would read as
// a click outside and close the card.
void GoalCard::mousePressEvent(QMouseEvent* event) { event->accept(); }

// This returns null for a value not listed in kGoalQuick.
QPushButton* GoalCard::quickButton(int value) const {
  return findChild<QPushButton*>(QStringLiteral("quick%1").arg(value));
}

// --- chapter card

ChapterCard::ChapterCard(QWidget* parent) : QFrame(parent) {
  prepareCard(this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(14, 10, 10, 14);
  outer->setSpacing(10);
  QToolButton* close = nullptr;
  outer->addLayout(cardHead(this, QStringLiteral("本章目标字数"), QStringLiteral("超 20% 会提醒"), &close));
  connect(close, &QToolButton::clicked, this, &ChapterCard::closeRequested);

  auto* fieldRow = new QHBoxLayout;
  // The lower bound is 0, unlike the goal field.
  field_ = numberField(this, 0);
  fieldRow->addWidget(field_);
  // The unit text is filled in by setFigures, since the card does not know whether the work is a
  // script.
  unit_ = label(QString(), "cardHint", this);
  fieldRow->addWidget(unit_);
  fieldRow->addStretch();
  outer->addLayout(fieldRow);
  outer->addLayout(quickRow(this, kChapterQuick, field_));

  auto* figures = new QHBoxLayout;
  count_ = label(QString(), "chapterCount", this);
  target_ = label(QString(), "chapterTarget", this);
  figures->addWidget(count_);
  figures->addStretch();
  figures->addWidget(target_);
  outer->addLayout(figures);

  auto* actions = new QHBoxLayout;
  actions->addStretch();
  chapterOnly_ = new QPushButton(QStringLiteral("只改本章"), this);
  wholeWork_ = new QPushButton(QStringLiteral("全书默认都用它"), this);
  wholeWork_->setObjectName(QStringLiteral("primary"));
  actions->addWidget(chapterOnly_);
  actions->addWidget(wholeWork_);
  outer->addLayout(actions);
  // Both buttons send the same value; only the wholeWork flag differs.
  connect(chapterOnly_, &QPushButton::clicked, this,
          [this] { Q_EMIT saved(std::max(0, field_->value()), false); });
  connect(wholeWork_, &QPushButton::clicked, this,
          [this] { Q_EMIT saved(std::max(0, field_->value()), true); });
}

void ChapterCard::setFigures(qint64 count, qint64 target, const QString& unit) {
  // With no target (0 or less), the field offers stats::kDefaultChapterTarget as a starting value,
  // but the target label below stays empty and hidden. For example, a target of 2500 shows 2500 in
  // both places, while a target of 0 shows the default only in the field.
  field_->setValue(
      int(std::clamp<qint64>(target > 0 ? target : stats::kDefaultChapterTarget, 0, field_->maximum())));
  unit_->setText(QStringLiteral("字 / %1").arg(unit));
  // In the chained args, %1 takes the unit and %2 the count.
  count_->setText(QStringLiteral("本%1已写 %2").arg(unit).arg(count));
  target_->setText(target > 0 ? QStringLiteral("目标 %1").arg(target) : QString());
  target_->setVisible(target > 0);
}

// Same reason as GoalCard: a press on the card must not reach the outside-click check.
void ChapterCard::mousePressEvent(QMouseEvent* event) { event->accept(); }

QPushButton* ChapterCard::quickButton(int value) const {
  return findChild<QPushButton*>(QStringLiteral("quick%1").arg(value));
}

// --- bar

StatusBar::StatusBar(KvStore& kv, const Clock& clock, Scheduler& scheduler, QWidget* parent)
    : QWidget(parent), kv_(kv), clock_(clock), scheduler_(scheduler) {
  // The object name matches the #writingStatusBar rule in setColors. WA_StyledBackground lets a
  // plain QWidget paint that rule's background and border.
  setObjectName(QStringLiteral("writingStatusBar"));
  setAttribute(Qt::WA_StyledBackground);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 3, 8, 3);
  row->setSpacing(10);

  newChapter_ = new QPushButton(this);
  newChapter_->setObjectName(QStringLiteral("newChapter"));
  connect(newChapter_, &QPushButton::clicked, this, &StatusBar::newChapterRequested);
  row->addWidget(newChapter_);

  reminder_ = new QPushButton(this);
  reminder_->setObjectName(QStringLiteral("reminder"));
  // Stays hidden until refreshReminder finds a reminder to show.
  reminder_->hide();
  connect(reminder_, &QPushButton::clicked, this, [this] {
    // The dismissal is stored per day in kv_, and refreshReminder then re-evaluates whether the
    // button still shows.
    stats::dismissReminder(kv_, clock_.today());
    refreshReminder();
  });
  row->addWidget(reminder_);
  row->addStretch(1);

  // Equal stretches on both sides keep the ring and its text roughly in the middle of the row.
  auto* centre = new QHBoxLayout;
  centre->setSpacing(6);
  ring_ = new GoalRing(this);
  ringText_ = label(QString(), "ringText", this);
  ringText_->setToolTip(QStringLiteral("今日码字目标"));
  centre->addWidget(ring_);
  centre->addWidget(ringText_);
  row->addLayout(centre);
  row->addStretch(1);
  connect(ring_, &GoalRing::clicked, this, [this] {
    // A second click on the ring closes the card. Pressing the anchor is exempt in eventFilter, so
    // the card is still visible at this point.
    if (goalCard_ && goalCard_->isVisible())
      closeCards();
    else
      openGoalCard();
  });

  chapter_ = new QPushButton(this);
  chapter_->setObjectName(QStringLiteral("chapterButton"));
  chapter_->setToolTip(QStringLiteral("本章目标字数（点击设置）"));
  // The button's own text stays empty; three labels laid out inside it carry the content.
  auto* inside = new QHBoxLayout(chapter_);
  inside->setContentsMargins(8, 0, 8, 0);
  inside->setSpacing(6);
  chapterUnit_ = label(QString(), "chapterUnit", chapter_);
  chapterText_ = label(QString(), "chapterText", chapter_);
  badge_ = label(QString(), "chapterBadge", chapter_);
  for (QLabel* l : {chapterUnit_, chapterText_, badge_}) {
    // Presses pass through the labels, so the whole area acts as the button.
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    inside->addWidget(l);
  }
  row->addWidget(chapter_);
  connect(chapter_, &QPushButton::clicked, this, [this] {
    if (chapterCard_ && chapterCard_->isVisible())
      closeCards();
    else
      openChapterCard();
  });

  buddyToggle_ = new QToolButton(this);
  buddyToggle_->setObjectName(QStringLiteral("buddyToggle"));
  // The arrow shows the buddy's state: ▴ while hidden, ▾ while shown.
  buddyToggle_->setText(QStringLiteral("▴"));
  buddyToggle_->setToolTip(QStringLiteral("码字详情"));
  connect(buddyToggle_, &QToolButton::clicked, this, &StatusBar::toggleBuddy);
  row->addWidget(buddyToggle_);

  // day_ records the date the bar started on, so checkClock can notice when the date changes. Any
  // dismissal left from an earlier day is cleared before the first refreshReminder reads it.
  day_ = clock_.today();
  stats::clearStaleDismissal(kv_, day_);
  // Must run after ring_ exists, because setColors also colours the ring.
  setColors(themeColors(QStringLiteral("dark")));
  newChapter_->setText(QStringLiteral("＋ 新建章节"));
  refreshRing();
  refreshChapter();
  refreshReminder();
  armMinute();
}

StatusBar::~StatusBar() {
  // Cancelling the pending minute task keeps its callback from running on a destroyed bar.
  if (minuteTask_) scheduler_.cancel(minuteTask_);
  if (qApp) qApp->removeEventFilter(this);
  // The cards live in the window, not in the bar.
  delete goalCard_.data();
  delete chapterCard_.data();
  delete buddy_.data();
}

QString StatusBar::unit() const { return script_ ? QStringLiteral("集") : QStringLiteral("章"); }

void StatusBar::setCurrentChars(qint64 chars) {
  // Unchanged values return early; setGoal has no such check and always refreshes.
  if (chars == chars_) return;
  chars_ = chars;
  refreshChapter();
}

void StatusBar::setGoal(qint64 goal) {
  goal_ = goal;
  refreshRing();
  refreshReminder();
  // A buddy not yet created receives goal_ later, when toggleBuddy opens it.
  if (buddy_) buddy_->setGoal(goal);
}

void StatusBar::setWritten(qint64 written) {
  if (written == written_) return;
  written_ = written;
  refreshRing();
  refreshReminder();
}

void StatusBar::setStats(const DailyStats& stats) {
  // The reminder is not refreshed here; the next refreshReminder merges these stats into the
  // history it reads.
  stats_ = stats;
  if (buddy_) buddy_->setStats(stats);
}

void StatusBar::setScript(bool isScript) {
  // The unit word used by unit() and the new-chapter text both follow this flag.
  script_ = isScript;
  newChapter_->setText(script_ ? QStringLiteral("＋ 新建一集") : QStringLiteral("＋ 新建章节"));
  refreshChapter();
}

void StatusBar::setChapterTarget(qint64 target) {
  target_ = target;
  refreshChapter();
}

void StatusBar::setColors(const ThemeColors& c) {
  // The placeholders take arg's order: %1 bg, %2 fg, %3 dim, %4 line. The [tone] and [level] rules
  // match dynamic properties, which only take effect after the unpolish/polish done in
  // refreshChapter and refreshReminder.
  setStyleSheet(
      QStringLiteral("#writingStatusBar { background: %1; border-top: 1px solid %4; }"
                     "QLabel { color: %3; font-size: 12px; }"
                     "QLabel#ringText, QLabel#chapterText { color: %2; }"
                     "QLabel#chapterBadge[tone=\"over\"] { color: #d07a6a; }"
                     "QLabel#chapterBadge[tone=\"done\"] { color: #7fb07a; }"
                     "QPushButton, QToolButton { color: %3; background: transparent; border: none;"
                     " border-radius: 4px; padding: 3px 8px; font-size: 12px; }"
                     "QPushButton:hover, QToolButton:hover { background: %4; color: %2; }"
                     "QPushButton#reminder[level=\"warn\"] { color: #d8a25a; border: 1px solid #6b5330; }"
                     "QPushButton#reminder[level=\"bad\"] { color: #e08b7a; border: 1px solid #7a3f35;"
                     " background: rgba(208,122,106,0.12); }"
                     "QPushButton#chapterButton { min-height: 20px; }")
          .arg(c.bg, c.fg, c.dim, c.line));
  // The ring's hover outline uses dim, its track uses the line colour lightened to 130%, and its
  // arc uses a fixed accent colour.
  ring_->setColors(QColor(c.dim), QColor(c.line).lighter(130), QColor("#d8a25a"));
}

void StatusBar::refreshRing() {
  ring_->setProgress(written_, goal_);
  ringText_->setText(QStringLiteral("计划：剩 %1").arg(stats::remainingToGoal(written_, goal_)));
  // An open goal card gets only the new count, so a goal being typed is not overwritten.
  if (goalCard_ && goalCard_->isVisible()) goalCard_->setWritten(written_);
}

void StatusBar::refreshChapter() {
  chapterUnit_->setText(QStringLiteral("本%1").arg(unit()));
  // With a target the label reads count over target (chars 1800, target 2500 gives "1800 / 2500");
  // without one it shows only the count.
  chapterText_->setText(target_ > 0 ? QStringLiteral("%1 / %2").arg(chars_).arg(target_)
                                    : QString::number(chars_));
  const QString badge = stats::chapterBadge(chars_, target_);
  badge_->setText(badge);
  badge_->setVisible(!badge.isEmpty());
  // The tone is picked from the badge's first character. Changing a property does not restyle a
  // widget, so unpolish/polish re-applies the matching [tone] rule.
  badge_->setProperty("tone", badge.startsWith(u'超') ? "over" : "done");
  badge_->style()->unpolish(badge_);
  badge_->style()->polish(badge_);
  // A push button sizes itself by its own text, which is empty: the labels inside set the size.
  chapter_->setMinimumSize(chapter_->layout()->sizeHint());
}

// When the condition below is false, r stays empty and the button is hidden.
void StatusBar::refreshReminder() {
  std::optional<stats::Reminder> r;
  // With writing today there is nothing to remind of, and no need to read the history.
  if (written_ <= 0 && !stats::reminderDismissed(kv_, clock_.today()))
    r = stats::eveningReminder(stats::mergedHistory(kv_, stats_), clock_.nowLocal(), written_, goal_);
  reminder_->setVisible(r.has_value());
  if (!r) return;
  reminder_->setText(r->text);
  reminder_->setToolTip(stats::reminderTooltip(r->level));
  // The style is repolished only when the level changes. reminderLevel_ keeps the last level
  // across hides, and the property it mirrors stays set on the button.
  if (reminderLevel_ != r->level) {
    reminderLevel_ = r->level;
    reminder_->setProperty("level", r->level);
    reminder_->style()->unpolish(reminder_);
    reminder_->style()->polish(reminder_);
  }
}

void StatusBar::checkClock() {
  // The date is re-read on every call. refreshReminder runs even on the same day, since the
  // reminder also depends on the local time passed to eveningReminder.
  const QDate today = clock_.today();
  if (today != day_) {
    day_ = today;
    stats::clearStaleDismissal(kv_, today);
  }
  refreshReminder();
}

void StatusBar::armMinute() {
  // This is a one-shot task that re-arms itself from its callback. minuteTask_ is zeroed first so
  // the destructor never cancels a task that has already fired.
  minuteTask_ = scheduler_.after(60000, this, [this] {
    minuteTask_ = 0;
    checkClock();
    armMinute();
  });
}

// --- cards

QWidget* StatusBar::openCard() const {
  // The open functions close the other card first, so at most one is visible. The buddy is not a
  // card here, so eventFilter and resizeEvent ignore it.
  if (goalCard_ && goalCard_->isVisible()) return goalCard_;
  if (chapterCard_ && chapterCard_->isVisible()) return chapterCard_;
  return nullptr;
}

QWidget* StatusBar::anchorOf(QWidget* card) const {
  if (card == goalCard_) return ring_;
  if (card == chapterCard_) return chapter_;
  // Any widget that is not one of the two cards maps to the buddy toggle.
  return buddyToggle_;
}

// Cards are reparented to the window so they can float over the editor above the bar. adjustSize
// runs first so the width and height used below are current.
void StatusBar::place(QWidget* card, QWidget* anchor) {
  QWidget* host = window();
  if (card->parentWidget() != host) card->setParent(host);
  card->adjustSize();
  const QPoint a = anchor->mapTo(host, QPoint(0, 0));
  // The card is centred over its anchor and kept 8 px from both window edges. The max(8, …) keeps
  // std::clamp's upper bound from falling below its lower one when the card is wider than the
  // window. Example: window 800, card 300, anchor at x=700 with width 40 gives 700+20-150=570,
  // which is clamped to 800-300-8=492.
  const int x = std::clamp(a.x() + anchor->width() / 2 - card->width() / 2, 8,
                           std::max(8, host->width() - card->width() - 8));
  // The card sits 6 px above the anchor, but never less than 8 px from the window top.
  const int y = std::max(8, a.y() - card->height() - 6);
  card->move(x, y);
  card->raise();
}

void StatusBar::openGoalCard() {
  // Closing first hides the chapter card and removes the event filter, which is reinstalled below.
  closeCards();
  if (!goalCard_) {
    goalCard_ = new GoalCard(window());
    connect(goalCard_, &GoalCard::closeRequested, this, &StatusBar::closeCards);
    connect(goalCard_, &GoalCard::saved, this, [this](int goal) {
      closeCards();
      Q_EMIT goalSet(goal);
    });
  }
  // Each opening resets the field to the current goal, discarding any number typed and not saved
  // earlier. Focus plus selectAll lets the first keystroke replace it.
  goalCard_->setFigures(written_, goal_);
  place(goalCard_, ring_);
  goalCard_->show();
  goalCard_->field()->setFocus();
  goalCard_->field()->selectAll();
  qApp->installEventFilter(this);
}

void StatusBar::openChapterCard() {
  closeCards();
  if (!chapterCard_) {
    chapterCard_ = new ChapterCard(window());
    connect(chapterCard_, &ChapterCard::closeRequested, this, &StatusBar::closeCards);
    connect(chapterCard_, &ChapterCard::saved, this, [this](qint64 value, bool wholeWork) {
      closeCards();
      Q_EMIT chapterTargetSet(value, wholeWork);
    });
  }
  // unit() is passed each time, since setScript may have changed it since the card was built.
  chapterCard_->setFigures(chars_, target_, unit());
  place(chapterCard_, chapter_);
  chapterCard_->show();
  chapterCard_->field()->setFocus();
  chapterCard_->field()->selectAll();
  qApp->installEventFilter(this);
}

void StatusBar::closeCards() {
  if (goalCard_) goalCard_->hide();
  if (chapterCard_) chapterCard_->hide();
  // The qApp check matters when this runs during teardown from the destructor.
  if (qApp) qApp->removeEventFilter(this);
}

void StatusBar::toggleBuddy() {
  if (buddy_ && buddy_->isVisible()) {
    buddy_->hide();
    buddyToggle_->setText(QStringLiteral("▴"));
    return;
  }
  // The buddy is created on first use and given the current goal and stats each time it opens,
  // because setGoal and setStats only forward to it once it exists.
  if (!buddy_) {
    buddy_ = new WritingBuddy(clock_, scheduler_, window());
    connect(buddy_, &WritingBuddy::closeRequested, this, [this] {
      buddy_->hide();
      buddyToggle_->setText(QStringLiteral("▴"));
    });
  }
  buddy_->setGoal(goal_);
  buddy_->setStats(stats_);
  place(buddy_, buddyToggle_);
  // Kept to the right edge, over the chapter's side of the bar.
  const QPoint a = buddyToggle_->mapTo(window(), QPoint(buddyToggle_->width(), 0));
  buddy_->move(std::max(8, a.x() - buddy_->width()), buddy_->y());
  buddy_->show();
  buddyToggle_->setText(QStringLiteral("▾"));
}

bool StatusBar::eventFilter(QObject* watched, QEvent* event) {
  // The filter sees every application event while installed, so the first check is whether a card
  // is actually open.
  QWidget* card = openCard();
  if (!card) return false;
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    closeCards();
    // The Escape key is consumed so nothing else reacts to it.
    return true;
  }
  if (event->type() == QEvent::MouseButtonPress) {
    // Only widgets count: the press reaches the window object first, before its target.
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w) return false;
    QWidget* anchor = anchorOf(card);
    const auto within = [w](QWidget* box) { return w == box || box->isAncestorOf(w); };
    // Presses on the anchor are exempt; otherwise the anchor's click handler would find the card
    // hidden and reopen it. Returning false lets an outside press also reach its target, so one
    // click both closes the card and acts on what was clicked.
    if (!within(card) && !within(anchor)) closeCards();
  }
  return false;
}

void StatusBar::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // The cards and buddy belong to the window, so they would stay visible after the bar hides
  // unless they are hidden here.
  closeCards();
  if (buddy_ && buddy_->isVisible()) {
    buddy_->hide();
    buddyToggle_->setText(QStringLiteral("▴"));
  }
}

void StatusBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The open card is re-placed after a resize so it stays over its anchor; the buddy keeps its
  // position.
  if (QWidget* card = openCard()) place(card, anchorOf(card));
}

}  // namespace penvale
