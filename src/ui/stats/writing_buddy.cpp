/*
 * Shows a fixed-width panel of today's writing figures: date, count, hourly speed, active and idle
 * time, whether the author is typing, and what is left of the goal. setStats and setGoal store
 * their input and call refresh, which derives speed and times from stats::speedOf at the clock's
 * current millisecond. While the panel is shown, a one-second scheduler task keeps re-arming
 * itself so the times tick. showEvent starts that chain and hideEvent and the destructor cancel
 * it.
 */
#include "ui/stats/writing_buddy.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/clock.h"
#include "logic/stats/writing_stats.h"

namespace penvale {

namespace {

// In Qt style sheets the namespace's :: is written --, so this rule matches the WritingBuddy type
// itself.
const char* const kStyle = R"(
penvale--WritingBuddy { background: #201f1c; border: 1px solid #35322c; border-radius: 8px; }
QLabel { color: #bdb9b1; font-size: 12px; }
QLabel#buddyTitle { color: #e8dcc0; font-size: 14px; font-weight: 600; }
QLabel#buddyDate, QLabel#rowName { color: #918d85; }
QLabel#rowValue { color: #e8dcc0; font-size: 13px; font-family: monospace; }
QLabel#buddyState { color: #918d85; }
QLabel#buddyGoal { color: #d8a25a; }
QToolButton#buddyClose { color: #918d85; background: transparent; border: none; font-size: 15px; }
QToolButton#buddyClose:hover { color: #e8dcc0; }
)";

// A paper boat on two strokes of water, warmer while the author is typing.
class BoatPicture final : public QWidget {
 public:
  // The fixed size matches the coordinates that paintEvent draws in.
  explicit BoatPicture(QWidget* parent) : QWidget(parent) { setFixedSize(56, 40); }
  void setActive(bool on) {
    // refresh calls this every second, so an unchanged state skips the repaint.
    if (on == active_) return;
    active_ = on;
    update();
  }

 protected:
  // The drawing is a trapezoid hull, a triangular sail and two cubic wave segments. Only the paper
  // colour changes with the active state.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor paper = active_ ? QColor("#e8c58a") : QColor("#bdb9b1");
    QPainterPath hull;
    hull.moveTo(6, 22);
    hull.lineTo(50, 22);
    hull.lineTo(42, 31);
    hull.lineTo(14, 31);
    hull.closeSubpath();
    QPainterPath sail;
    sail.moveTo(28, 4);
    sail.lineTo(40, 21);
    sail.lineTo(16, 21);
    sail.closeSubpath();
    p.setPen(QPen(paper.darker(140), 1));
    p.setBrush(paper);
    p.drawPath(hull);
    p.setBrush(paper.lighter(112));
    p.drawPath(sail);
    p.setPen(QPen(QColor("#5b7c8a"), 1.6, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    QPainterPath wave;
    wave.moveTo(2, 35);
    wave.cubicTo(12, 31, 18, 39, 28, 35);
    wave.cubicTo(38, 31, 44, 39, 54, 35);
    p.drawPath(wave);
  }

 private:
  bool active_ = false;
};

QLabel* label(const QString& text, const char* name, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QString::fromLatin1(name));
  return l;
}

}  // namespace

WritingBuddy::WritingBuddy(const Clock& clock, Scheduler& scheduler, QWidget* parent)
    : QFrame(parent), clock_(clock), scheduler_(scheduler) {
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QString::fromUtf8(kStyle));
  setFixedWidth(260);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(14, 10, 10, 12);
  outer->setSpacing(8);

  auto* head = new QHBoxLayout;
  head->addWidget(label(QStringLiteral("码字统计"), "buddyTitle", this));
  date_ = label(QString(), "buddyDate", this);
  head->addWidget(date_);
  head->addStretch();
  auto* close = new QToolButton(this);
  close->setObjectName(QStringLiteral("buddyClose"));
  close->setText(QStringLiteral("×"));
  close->setToolTip(QStringLiteral("关闭"));
  connect(close, &QToolButton::clicked, this, &WritingBuddy::closeRequested);
  head->addWidget(close);
  outer->addLayout(head);

  auto* body = new QHBoxLayout;
  picture_ = new BoatPicture(this);
  picture_->setObjectName(QStringLiteral("buddyPicture"));
  body->addWidget(picture_, 0, Qt::AlignTop);
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(4);
  // Each row puts a name in column 0 and a right-aligned value label in column 1, then returns the
  // value label for refresh to fill.
  const auto row = [&](int r, const QString& name) {
    grid->addWidget(label(name, "rowName", this), r, 0);
    QLabel* v = label(QString(), "rowValue", this);
    v->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(v, r, 1);
    return v;
  };
  written_ = row(0, QStringLiteral("今日码字"));
  speed_ = row(1, QStringLiteral("码字速率（字/时）"));
  active_ = row(2, QStringLiteral("码字时间"));
  idle_ = row(3, QStringLiteral("空闲时间"));
  body->addLayout(grid, 1);
  outer->addLayout(body);

  auto* foot = new QHBoxLayout;
  // A plain widget; refresh sets its colour, and a 4 px radius on its 8x8 size makes it round.
  dot_ = new QWidget(this);
  dot_->setObjectName(QStringLiteral("buddyDot"));
  dot_->setFixedSize(8, 8);
  foot->addWidget(dot_);
  state_ = label(QString(), "buddyState", this);
  foot->addWidget(state_);
  foot->addStretch();
  goalText_ = label(QString(), "buddyGoal", this);
  foot->addWidget(goalText_);
  outer->addLayout(foot);
  // Called once here so the labels are filled before the first show.
  refresh();
}

WritingBuddy::~WritingBuddy() {
  // Cancelling keeps a pending tick from calling refresh on a destroyed panel.
  if (task_) scheduler_.cancel(task_);
}

void WritingBuddy::setStats(const DailyStats& stats) {
  stats_ = stats;
  refresh();
}

void WritingBuddy::setGoal(qint64 goal) {
  goal_ = goal;
  refresh();
}

void WritingBuddy::refresh() {
  const stats::Speed s = stats::speedOf(stats_, clock_.nowMs());
  date_->setText(stats_.date);
  written_->setText(QString::number(stats_.written));
  speed_->setText(QString::number(s.perHour));
  active_->setText(stats::clockText(s.activeMs));
  idle_->setText(stats::clockText(s.idleMs));
  state_->setText(s.typing ? QStringLiteral("正在输入…") : QStringLiteral("歇着呢"));
  dot_->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;")
                          .arg(s.typing ? QStringLiteral("#7fb07a") : QStringLiteral("#4a463d")));
  // picture_ is always the BoatPicture created in the constructor, which makes the cast valid.
  static_cast<BoatPicture*>(picture_)->setActive(s.typing);
  // At or above the goal the text switches to the achieved message. Otherwise it shows the
  // difference: goal 3000 with 1200 written gives 1800.
  goalText_->setText(stats_.written >= goal_ ? QStringLiteral("今日目标达成")
                                             : QStringLiteral("还差 %1 字").arg(goal_ - stats_.written));
}

void WritingBuddy::arm() {
  task_ = scheduler_.after(1000, this, [this] {
    // task_ is zeroed before refresh and re-arming, so only the next pending task is ever held for
    // cancelling.
    task_ = 0;
    refresh();
    arm();
  });
}

void WritingBuddy::showEvent(QShowEvent* event) {
  QFrame::showEvent(event);
  // Refreshing at once avoids showing figures from the last hide for up to a second. The task_
  // check keeps a second chain from starting.
  refresh();
  if (!task_) arm();
}

void WritingBuddy::hideEvent(QHideEvent* event) {
  QFrame::hideEvent(event);
  // Ticks stop while hidden; task_ is reset so the next showEvent arms a new chain.
  if (task_) scheduler_.cancel(task_);
  task_ = 0;
}

}  // namespace penvale
