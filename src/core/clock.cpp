/*
 * Provides a wall clock and a Qt timer scheduler as process-wide singletons, plus a debouncer that
 * works with any Scheduler. QtScheduler gives out increasing task ids and keeps each pending
 * single-shot QTimer in a map until it fires or is cancelled. Debouncer holds at most one task and
 * restarts it on every start().
 */
#include "core/clock.h"

#include <QTimer>
#include <unordered_map>

namespace penvale {

qint64 SystemClock::nowMs() const { return QDateTime::currentMSecsSinceEpoch(); }

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

struct QtScheduler::Impl {
  TaskId next = 1;
  std::unordered_map<TaskId, QPointer<QTimer>> timers;
};

QtScheduler::QtScheduler() : d(std::make_unique<Impl>()) {}

QtScheduler::~QtScheduler() {
  // QPointer entries whose context already deleted the timer are skipped.
  for (auto& [id, timer] : d->timers) {
    if (timer) timer->deleteLater();
  }
}

Scheduler::TaskId QtScheduler::after(int delayMs, QObject* context, std::function<void()> fn) {
  const TaskId id = d->next++;
  auto* timer = new QTimer(context);
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  d->timers.emplace(id, timer);
  // The entry is erased before fn runs, so fn may schedule or cancel again.
  QObject::connect(timer, &QTimer::timeout, timer, [this, id, timer, fn = std::move(fn)]() {
    d->timers.erase(id);
    timer->deleteLater();
    fn();
  });
  // Negative delays clamp to zero; -5 fires on the next event-loop pass.
  timer->start(std::max(0, delayMs));
  return id;
}

void QtScheduler::cancel(TaskId id) {
  auto it = d->timers.find(id);
  if (it == d->timers.end()) return;
  if (it->second) {
    it->second->stop();
    it->second->deleteLater();
  }
  d->timers.erase(it);
}

Scheduler& systemScheduler() {
  static QtScheduler scheduler;
  return scheduler;
}

Debouncer::Debouncer(Scheduler& scheduler, int delayMs, QObject* context, std::function<void()> fn)
    : scheduler_(scheduler),
      delayMs_(delayMs),
      context_(context),
      hadContext_(context != nullptr),
      fn_(std::move(fn)) {}

Debouncer::~Debouncer() { cancel(); }

void Debouncer::start() {
  cancel();
  // A context that has gone null since construction suppresses scheduling.
  if (hadContext_ && !context_) return;
  task_ = scheduler_.after(delayMs_, context_, [this]() {
    // Cleared before fn_ so fn_ can call start() again.
    task_ = 0;
    fn_();
  });
}

void Debouncer::cancel() {
  if (task_ != 0) {
    scheduler_.cancel(task_);
    task_ = 0;
  }
}

void Debouncer::flush() {
  if (task_ == 0) return;
  cancel();
  // The scheduler would not run it once the context is gone; neither does flush.
  if (hadContext_ && !context_) return;
  fn_();
}

}  // namespace penvale
