/*
 * Paints the shelf's two writing cards, today's progress and this week's columns, in one widget.
 * setFigures stores the summaries the stats functions compute and asks for a new layout.
 * geometryFor is the single layout pass: it decides whether the cards stand side by side or
 * stacked and where the seven week columns sit. Painting, heightForWidth and the column tooltips
 * all call it, so what is drawn and what is hit-tested stay in step. The week card grows with its
 * wrapped mood and nudge text, and both cards take the taller of the two heights.
 */
#include "ui/stats/shelf_stats_cards.h"

#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace penvale {

namespace {

// Pixel sizes. kChartW is kCardW minus both pads (336 − 48 = 288), so the chart fills the card's
// inner width.
constexpr int kCardW = 336;
constexpr int kPad = 24;
constexpr int kGap = 16;
constexpr int kChartW = 288;
constexpr int kChartH = 56;
constexpr int kTodayH = 230;
// weekHeight and paintWeek both start the wrapped text here, so measuring and drawing agree.
constexpr int kWeekTextTop = 170;  // where the mood starts inside the week card

const QColor kCardBg("#1f1d1a");
const QColor kBorder("#302d27");
const QColor kTitle("#e8dcc0");
const QColor kText("#bdb9b1");
const QColor kDim("#8d877c");
const QColor kTrack("#2e2b26");
const QColor kAccent("#d8a25a");
const QColor kUp("#7fb07a");
const QColor kDown("#d07a6a");

// Column labels in the same order as week_.days, index 0 to 6.
const QString kWeekChars[7] = {QStringLiteral("一"), QStringLiteral("二"), QStringLiteral("三"),
                               QStringLiteral("四"), QStringLiteral("五"), QStringLiteral("六"),
                               QStringLiteral("日")};

// Starts from a copy of the widget's font, so the family is kept and only the size and weight
// change.
QFont sized(const QFont& base, int px, bool bold = false) {
  QFont f = base;
  f.setPixelSize(px);
  f.setBold(bold);
  return f;
}

void card(QPainter& p, const QRect& r) {
  p.setPen(QPen(kBorder, 1));
  p.setBrush(kCardBg);
  // The half-pixel inset puts the 1 px antialiased border on pixel centres inside the rect, so its
  // edges are not clipped.
  p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

// Title on the left, a dim note on the right, on one row.
void titleRow(QPainter& p, const QFont& base, const QRect& row, const QString& title, const QString& note) {
  p.setFont(sized(base, 14, true));
  p.setPen(kTitle);
  p.drawText(row, Qt::AlignLeft | Qt::AlignVCenter, title);
  p.setFont(sized(base, 12));
  p.setPen(kDim);
  p.drawText(row, Qt::AlignRight | Qt::AlignVCenter, note);
}

// A big figure followed by a smaller text on the same baseline; returns the end x.
int bigFigure(QPainter& p, const QFont& base, const QRect& row, const QString& figure, const QString& rest,
              const QColor& restColor) {
  const QFont big = sized(base, 26, true);
  const QFont small = sized(base, 12);
  // For a row at top+46 with height 34, bottom() is top+79, so the baseline is top+73.
  const int baseline = row.bottom() - 6;
  p.setFont(big);
  p.setPen(kTitle);
  p.drawText(QPoint(row.left(), baseline), figure);
  int x = row.left() + QFontMetrics(big).horizontalAdvance(figure) + 6;
  p.setFont(small);
  p.setPen(restColor);
  p.drawText(QPoint(x, baseline), rest);
  return x + QFontMetrics(small).horizontalAdvance(rest);
}

}  // namespace

ShelfStatsCards::ShelfStatsCards(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("shelfStatsCards"));
  QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
  sp.setHeightForWidth(true);
  setSizePolicy(sp);
  setMouseTracking(true);
  // Starts with an empty history and a 3000 goal, so layout and painting have figures before the
  // owner's first call.
  setFigures({}, QDate::currentDate(), 0, 3000);
}

void ShelfStatsCards::setFigures(const stats::History& history, const QDate& today, qint64 todayCount,
                                 qint64 goal) {
  recent_ = stats::lastDays(history, today, 14);
  week_ = stats::weekSummary(history, today, goal);
  today_ = todayCount;
  goal_ = goal;
  recentSum_ = 0;
  // Negative days count as zero. Days of −200 and 500 sum to 500.
  for (const auto& d : recent_) recentSum_ += std::max<qint64>(0, d.written);
  // The height depends on the mood text, so the layout must ask again.
  updateGeometry();
  update();
}

int ShelfStatsCards::weekHeight() const {
  // The height of 1000 is only a generous bound. Wrapping is measured at the inner width of 288.
  const QRect textBox(0, 0, kCardW - 2 * kPad, 1000);
  const QFontMetrics fm(sized(font(), 12));
  int h = kWeekTextTop + fm.boundingRect(textBox, Qt::TextWordWrap, week_.mood).height();
  if (!week_.nudge.isEmpty()) h += 6 + fm.boundingRect(textBox, Qt::TextWordWrap, week_.nudge).height();
  // Adds 18 px below the last line of text.
  return h + 18;
}

ShelfStatsCards::Geometry ShelfStatsCards::geometryFor(int width) const {
  Geometry g;
  // Both cards share one height, so a side-by-side row lines up.
  const int h = std::max(kTodayH, weekHeight());
  g.today = QRect(0, 0, kCardW, h);
  // Side by side needs at least 688 px. At 600 px the week card moves below, at y = h + 16.
  if (width >= 2 * kCardW + kGap)
    g.week = QRect(kCardW + kGap, 0, kCardW, h);
  else
    g.week = QRect(0, h + kGap, kCardW, h);
  // Seven columns spread over the chart width, bottoms on one line.
  const double bottom = g.week.top() + 118;
  // Each column gets a lane of 288 / 7 ≈ 41.14 px. The 18 px column is centred in it: column 0
  // starts about 35.6 px right of the card's left edge.
  const double step = double(kChartW) / 7;
  const auto heights = stats::weekColumnHeights(week_);
  for (int i = 0; i < 7; ++i) {
    const double x = g.week.left() + kPad + i * step + (step - 18) / 2;
    g.columns[size_t(i)] = QRectF(x, bottom - heights[size_t(i)], 18, heights[size_t(i)]);
  }
  return g;
}

// Preferred size is the side-by-side width at its height.
QSize ShelfStatsCards::sizeHint() const { return {2 * kCardW + kGap, heightForWidth(2 * kCardW + kGap)}; }

// The height of one row: layouts ask heightForWidth for the real height at a narrow width, and
// a stacked minimum would reserve the space of two rows even where the cards stand side by side.
QSize ShelfStatsCards::minimumSizeHint() const { return {kCardW, heightForWidth(2 * kCardW + kGap)}; }

int ShelfStatsCards::heightForWidth(int width) const {
  const Geometry g = geometryFor(width);
  // QRect::bottom() is top + height − 1, so adding 1 gives the full height.
  return std::max(g.today.bottom(), g.week.bottom()) + 1;
}

QString ShelfStatsCards::columnTipAt(const QPoint& pos) const {
  const Geometry g = geometryFor(width());
  for (int i = 0; i < 7; ++i) {
    // The whole height of a column's lane counts, so short columns are easy to point at.
    QRectF lane = g.columns[size_t(i)];
    // The lane reaches up to week top + 88, above the columns' common bottom at +118. The
    // adjustment below widens it by 4 px on each side and extends it 16 px down, over the day
    // label drawn at +120.
    lane.setTop(g.week.top() + 88);
    if (lane.adjusted(-4, 0, 4, 16).contains(pos))
      return QStringLiteral("%1 %2 字").arg(week_.days[size_t(i)].label).arg(week_.days[size_t(i)].written);
  }
  return {};
}

bool ShelfStatsCards::event(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(e);
    const QString tip = columnTipAt(help->pos());
    if (tip.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(help->globalPos(), tip, this);
    // Consumes every tooltip event and hides any tip when the pointer is off a column.
    return true;
  }
  return QWidget::event(e);
}

void ShelfStatsCards::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Uses the same geometry as heightForWidth and columnTipAt, so painted columns match the tooltip
  // areas.
  const Geometry g = geometryFor(width());
  paintToday(p, g.today);
  paintWeek(p, g.week, g.columns);
}

void ShelfStatsCards::paintToday(QPainter& p, const QRect& r) const {
  card(p, r);
  const QFont base = font();
  const int left = r.left() + kPad;
  const int inner = kCardW - 2 * kPad;
  titleRow(p, base, QRect(left, r.top() + 16, inner, 20), QStringLiteral("今 日"),
           QStringLiteral("目标 %1 字").arg(goal_));
  bigFigure(p, base, QRect(left, r.top() + 46, inner, 34), QString::number(today_),
            QStringLiteral("/ %1 字").arg(goal_), kDim);

  // Progress bar.
  const QRectF bar(left, r.top() + 88, inner, 6);
  p.setPen(Qt::NoPen);
  p.setBrush(kTrack);
  p.drawRoundedRect(bar, 3, 3);
  // A goal of zero or less draws a full bar. Otherwise the fraction is capped at 1, so 4500 of
  // 3000 also fills the bar.
  const double frac = goal_ > 0 ? std::min(1.0, double(today_) / double(goal_)) : 1.0;
  if (frac > 0) {
    // Green once the goal is reached, amber before that.
    p.setBrush(frac >= 1 ? kUp : kAccent);
    p.drawRoundedRect(QRectF(bar.left(), bar.top(), bar.width() * frac, bar.height()), 3, 3);
  }
  // The remaining count picks the right-hand text and its colour: zero shows the done message in
  // green.
  const qint64 rest = stats::remainingToGoal(today_, goal_);
  const QRect pctRow(left, r.top() + 102, inner, 18);
  p.setFont(sized(base, 12));
  p.setPen(kText);
  p.drawText(pctRow, Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("%1%").arg(stats::goalPercent(today_, goal_)));
  p.setPen(rest == 0 ? kUp : kDim);
  p.drawText(pctRow, Qt::AlignRight | Qt::AlignVCenter,
             rest == 0 ? QStringLiteral("今天的目标已经完成") : QStringLiteral("还差 %1 字").arg(rest));

  // The last 14 days in the 288 × 56 box.
  const QPointF origin(left, r.top() + 132);
  // Chart points are relative to origin and laid out for the 288 px width.
  const stats::Chart chart = stats::recentChart(recent_, goal_, kChartW);
  p.setPen(QPen(kTrack, 1));
  p.drawLine(origin + QPointF(0, chart.baseY), origin + QPointF(kChartW, chart.baseY));
  // A line and its filled area need at least two points.
  if (chart.points.size() > 1) {
    QPainterPath line;
    line.moveTo(origin + chart.points.first());
    for (qsizetype i = 1; i < chart.points.size(); ++i) line.lineTo(origin + chart.points.at(i));
    QPainterPath area = line;
    // The area closes down to y = 50 inside the 56 px box, under the line.
    area.lineTo(origin + QPointF(chart.points.last().x(), 50));
    area.lineTo(origin + QPointF(chart.points.first().x(), 50));
    area.closeSubpath();
    QLinearGradient fill(origin, origin + QPointF(0, 50));
    QColor top = kAccent;
    top.setAlphaF(0.28);
    QColor bottom = kAccent;
    bottom.setAlphaF(0.02);
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawPath(area);
    p.setPen(QPen(kAccent, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(line);
    p.setPen(QPen(kCardBg, 1.5));
    p.setBrush(kAccent);
    // The dot is outlined in the card colour so it stands out from the line.
    p.drawEllipse(origin + chart.dot, 3, 3);
  }

  // Sits at +196 to +214, inside the minimum card height of 230.
  const QRect foot(left, r.top() + 196, inner, 18);
  p.setFont(sized(base, 12));
  p.setPen(kDim);
  p.drawText(foot, Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("近 14 天 %1").arg(stats::wordsText(recentSum_)));
  p.drawText(foot, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("连续 %1 天").arg(week_.streak));
}

void ShelfStatsCards::paintWeek(QPainter& p, const QRect& r, const std::array<QRectF, 7>& columns) const {
  card(p, r);
  const QFont base = font();
  const int left = r.left() + kPad;
  const int inner = kCardW - 2 * kPad;
  titleRow(p, base, QRect(left, r.top() + 16, inner, 20), QStringLiteral("本 周"),
           QStringLiteral("第 %1 / 7 天").arg(week_.elapsed));
  const stats::WeekCompare cmp = stats::compareWithLastWeek(week_);
  // The comparison's tone only picks the colour; its text is drawn as given.
  const QColor tone = cmp.tone == stats::WeekCompare::Tone::Up     ? kUp
                      : cmp.tone == stats::WeekCompare::Tone::Down ? kDown
                                                                   : kDim;
  const QRect totalRow(left, r.top() + 46, inner, 34);
  bigFigure(p, base, totalRow, QString::number(week_.total), QStringLiteral("字"), kDim);
  p.setFont(sized(base, 12));
  p.setPen(tone);
  // Lifted 6 px to sit near the big figure's baseline at the right edge.
  p.drawText(totalRow.adjusted(0, 0, 0, -6), Qt::AlignRight | Qt::AlignBottom, cmp.text);

  const QFont labelFont = sized(base, 11);
  for (int i = 0; i < 7; ++i) {
    const stats::WeekDay& d = week_.days[size_t(i)];
    const QRectF col = columns[size_t(i)];
    // Future days use the track colour. Past days with writing use accent, at 70% opacity unless
    // the day is today. Days with nothing written stay track.
    QColor fill = d.written > 0 ? kAccent : kTrack;
    if (!d.past)
      fill = kTrack;
    else if (!d.today && d.written > 0)
      fill.setAlphaF(0.7);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(col, 3, 3);
    if (d.today) {
      p.setPen(QPen(kTitle, 1));
      p.setBrush(Qt::NoBrush);
      // Today's column gets a ring 2 px outside it.
      p.drawRoundedRect(col.adjusted(-2, -2, 2, 2), 4, 4);
    }
    QFont lf = labelFont;
    lf.setBold(d.today);
    p.setFont(lf);
    p.setPen(d.today ? kTitle : d.past ? kText : kDim);
    // Each label is centred under its column in a 24 px box at the same height on every column.
    p.drawText(QRectF(col.center().x() - 12, r.top() + 120, 24, 14), Qt::AlignCenter, kWeekChars[i]);
  }

  const QRect foot(left, r.top() + 142, inner, 18);
  p.setFont(sized(base, 12));
  p.setPen(kDim);
  p.drawText(foot, Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("写了 %1 天 · 日均 %2").arg(week_.writtenDays).arg(week_.avg));
  p.drawText(foot, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("连续 %1 天").arg(week_.streak));

  const QFontMetrics fm(sized(base, 12));
  // Measured with the same font and width as weekHeight, so the text fits the height reserved for
  // the card.
  QRect text(left, r.top() + kWeekTextTop, inner, 1000);
  text.setHeight(fm.boundingRect(text, Qt::TextWordWrap, week_.mood).height());
  p.setPen(kText);
  p.drawText(text, Qt::TextWordWrap, week_.mood);
  // The nudge is optional. When it is empty, only the mood is drawn.
  if (!week_.nudge.isEmpty()) {
    QRect nudge(left, text.bottom() + 7, inner, 1000);
    nudge.setHeight(fm.boundingRect(nudge, Qt::TextWordWrap, week_.nudge).height());
    p.setPen(kAccent);
    p.drawText(nudge, Qt::TextWordWrap, week_.nudge);
  }
}

}  // namespace penvale
