#pragma once
// The shelf's two writing cards, "今 日" and "本 周", painted in one widget: side by side when
// there is room, else one above the other.
#include <QWidget>
#include <array>

#include "logic/stats/writing_stats.h"

namespace penvale {

class ShelfStatsCards : public QWidget {
  Q_OBJECT
 public:
  explicit ShelfStatsCards(QWidget* parent = nullptr);

  /// Everything the cards show; `history` already holds today's record (readHistory).
  void setFigures(const stats::History& history, const QDate& today, qint64 todayCount, qint64 goal);

  // What is drawn, for tests and tooltips.
  const stats::WeekSummary& week() const { return week_; }
  int streak() const { return week_.streak; }
  qint64 recentSum() const { return recentSum_; }
  /// "{label} {n} 字" of the week column under `pos`, or empty.
  QString columnTipAt(const QPoint& pos) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  struct Geometry {
    QRect today, week;
    std::array<QRectF, 7> columns;
  };
  Geometry geometryFor(int width) const;
  int weekHeight() const;
  void paintToday(QPainter& p, const QRect& r) const;
  void paintWeek(QPainter& p, const QRect& r, const std::array<QRectF, 7>& columns) const;

  QList<stats::DayPoint> recent_;
  stats::WeekSummary week_;
  qint64 today_ = 0;
  qint64 goal_ = 3000;
  qint64 recentSum_ = 0;
};

}  // namespace penvale
