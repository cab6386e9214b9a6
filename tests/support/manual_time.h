#pragma once
// A clock and a scheduler that move only when a test says so.
#include <QPointer>
#include <map>

#include "core/clock.h"

namespace penvale::testing {

class ManualClock final : public Clock {
 public:
  explicit ManualClock(qint64 startMs = 1767225600000)  // 2026-01-01 00:00 UTC
      : now_(startMs) {}
  qint64 nowMs() const override { return now_; }
  void set(qint64 ms) { now_ = ms; }
  void advance(qint64 ms) { now_ += ms; }

 private:
  qint64 now_;
};

/// Runs due tasks in order of their due time (then of scheduling) when advanced; advancing
/// also moves the clock it was given.
class ManualScheduler final : public Scheduler {
 public:
  explicit ManualScheduler(ManualClock& clock) : clock_(clock) {}
  TaskId after(int delayMs, QObject* context, std::function<void()> fn) override;
  void cancel(TaskId id) override;
  /// Moves time forward by `ms`, running every task that falls due on the way.
  void advance(qint64 ms);
  /// Runs everything pending, however far ahead.
  void runAll();
  int pendingCount() const { return int(tasks_.size()); }

 private:
  struct Task {
    qint64 due;
    QPointer<QObject> context;
    bool hadContext;
    std::function<void()> fn;
  };
  ManualClock& clock_;
  TaskId next_ = 1;
  std::map<TaskId, Task> tasks_;
};

}  // namespace penvale::testing
