#pragma once
// Every "now" and every delay of the program goes through these two interfaces,
// so that tests can drive time by hand instead of sleeping.
#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <functional>

namespace penvale {

class Clock {
 public:
  virtual ~Clock() = default;
  /// Epoch milliseconds.
  virtual qint64 nowMs() const = 0;
  QDateTime nowLocal() const { return QDateTime::fromMSecsSinceEpoch(nowMs()); }
  QDate today() const { return nowLocal().date(); }
};

class SystemClock final : public Clock {
 public:
  qint64 nowMs() const override;
};

/// The process-wide real clock.
Clock& systemClock();

class Scheduler {
 public:
  using TaskId = quint64;
  virtual ~Scheduler() = default;
  /// Runs `fn` once after `delayMs` on the thread of `context`, unless cancelled first
  /// or `context` is destroyed. Returns an id for `cancel`; ids are never 0.
  virtual TaskId after(int delayMs, QObject* context, std::function<void()> fn) = 0;
  /// Cancels a task that has not run yet; unknown or finished ids are ignored.
  virtual void cancel(TaskId id) = 0;
};

/// The real scheduler: one single-shot QTimer per task.
class QtScheduler final : public Scheduler {
 public:
  QtScheduler();
  ~QtScheduler() override;
  TaskId after(int delayMs, QObject* context, std::function<void()> fn) override;
  void cancel(TaskId id) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

/// The process-wide real scheduler.
Scheduler& systemScheduler();

/// A restartable single-shot delay over a Scheduler (debounce): `start` (re)arms it,
/// `flush` runs a pending call at once.
class Debouncer {
 public:
  Debouncer(Scheduler& scheduler, int delayMs, QObject* context, std::function<void()> fn);
  ~Debouncer();
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;

  void start();
  void cancel();
  void flush();
  bool pending() const { return task_ != 0 && !(hadContext_ && !context_); }
  int delayMs() const { return delayMs_; }

 private:
  Scheduler& scheduler_;
  int delayMs_;
  QPointer<QObject> context_;
  bool hadContext_;  // a null context means "no owner", not "owner gone"
  std::function<void()> fn_;
  Scheduler::TaskId task_ = 0;
};

}  // namespace penvale
