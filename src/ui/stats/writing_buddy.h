#pragma once
// The "码字统计" card: today's count, speed, active and idle time, refreshed every second
// while it is shown.
#include <QFrame>

#include "logic/workspace/daily_stats.h"

class QLabel;

namespace penvale {

class Clock;
class Scheduler;

class WritingBuddy : public QFrame {
  Q_OBJECT
 public:
  WritingBuddy(const Clock& clock, Scheduler& scheduler, QWidget* parent = nullptr);
  ~WritingBuddy() override;

  void setStats(const DailyStats& stats);
  void setGoal(qint64 goal);
  /// Reads the clock and shows the figures again.
  void refresh();

  QLabel* writtenLabel() const { return written_; }
  QLabel* speedLabel() const { return speed_; }
  QLabel* activeLabel() const { return active_; }
  QLabel* idleLabel() const { return idle_; }
  QLabel* stateLabel() const { return state_; }
  QLabel* goalLabel() const { return goalText_; }

 Q_SIGNALS:
  void closeRequested();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void arm();

  const Clock& clock_;
  Scheduler& scheduler_;
  DailyStats stats_;
  qint64 goal_ = 3000;
  quint64 task_ = 0;
  QLabel* date_;
  QLabel* written_;
  QLabel* speed_;
  QLabel* active_;
  QLabel* idle_;
  QWidget* picture_;
  QWidget* dot_;
  QLabel* state_;
  QLabel* goalText_;
};

}  // namespace penvale
