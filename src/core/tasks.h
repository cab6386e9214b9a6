#pragma once
// Background work: a function runs on a worker with a cancel token and a progress meter, and
// its result comes back on the thread of a context object, never after that object is gone.
// Tasks of a named lane run one at a time in call order; the rest share a small pool.
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QWaitCondition>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>

class QThreadPool;

namespace penvale::tasks {

/// The stop request of one task. Copies share the flag; the work polls `cancelled()` between
/// steps and returns early.
class CancelToken {
 public:
  CancelToken() : flag_(std::make_shared<std::atomic_bool>(false)) {}
  bool cancelled() const { return flag_->load(std::memory_order_acquire); }
  void cancel() const { flag_->store(true, std::memory_order_release); }
  /// The flag itself, for code that polls a plain atomic; valid while a copy of this lives.
  const std::atomic_bool* flag() const { return flag_.get(); }

 private:
  std::shared_ptr<std::atomic_bool> flag_;
};

/// Percent done, written by the work on its own thread. Only a change reaches the sink, so a
/// loop may report after every item and at most 101 values travel.
class Progress {
 public:
  using Sink = std::function<void(int percent)>;
  Progress() = default;
  explicit Progress(Sink sink) : sink_(std::move(sink)) {}

  void set(int percent);
  void step(qint64 done, qint64 total) { set(total > 0 ? int(done * 100 / total) : 100); }
  int value() const { return last_ < 0 ? 0 : last_; }
  /// A stage of this work: its 0…100 cover from…to here. This meter must outlive the part.
  Progress part(int from, int to);

 private:
  Sink sink_;
  int last_ = -1;
};

namespace detail {

// Carries a task's signals from the worker to the context's thread. It has no thread of its
// own, so the worker may delete it once the work is over.
class Relay : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
 Q_SIGNALS:
  void progressed(int percent);
  void finished();
};

struct State {
  quint64 id = 0;
  QString name;
  CancelToken token;
  bool discarded = false;  // touched only on the context's thread
  bool delivered = false;  // likewise
  QMutex mutex;
  QWaitCondition ended;
  bool workDone = false;  // under mutex
};

}  // namespace detail

/// One started task, as seen by the thread that started it.
class TaskHandle {
 public:
  TaskHandle() = default;
  bool isNull() const { return !state_; }
  /// Asks the work to stop; what the work returns still arrives.
  void cancel() const;
  /// Asks the work to stop and drops its result and any progress still on the way.
  void discard() const;
  bool cancelled() const { return state_ && state_->token.cancelled(); }
  /// True until the result was delivered or dropped.
  bool pending() const { return state_ && !state_->delivered && !state_->discarded; }
  /// Blocks until the work function has returned (its result may still be on the way).
  void wait() const;

 private:
  friend class BackgroundTasks;
  explicit TaskHandle(std::shared_ptr<detail::State> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::State> state_;
};

struct TaskOptions {
  QString name;  ///< shown by `runningNames()`
  QString lane;  ///< empty: the shared pool; otherwise one task of this lane at a time
};

class BackgroundTasks {
 public:
  /// `poolThreads` 0 → the number of cores, at least two.
  explicit BackgroundTasks(int poolThreads = 0);
  /// Cancels every task and waits for all work to return.
  ~BackgroundTasks();
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;

  /// The program's instance; services take another one in tests.
  static BackgroundTasks& shared();

  /// Runs `work(CancelToken&, Progress&) -> T` off this thread. `onDone(T)` and
  /// `onProgress(int)` run queued on the thread of `context` while it lives (null: the
  /// application object). `onDone` also runs for cancelled work, with what it returned.
  template <class Work, class Done>
  TaskHandle run(const TaskOptions& options, Work work, QObject* context, Done onDone,
                 std::function<void(int percent)> onProgress = {});

  /// Blocks until no work of the lane is running or queued.
  void waitForLane(const QString& lane);
  /// Blocks until every lane and the pool are idle.
  void waitForAll();
  void cancelAll();
  /// Names of tasks whose work has not returned yet, in start order.
  QStringList runningNames() const;

 private:
  using Body = std::function<void(Progress&)>;
  TaskHandle start(const TaskOptions& options, QObject* context, Body body, std::function<void()> deliver,
                   std::function<void(int)> onProgress, std::shared_ptr<detail::State> state);
  QThreadPool* poolFor(const QString& lane);
  void forget(quint64 id);

  mutable QMutex mutex_;
  std::unique_ptr<QThreadPool> pool_;
  std::map<QString, std::unique_ptr<QThreadPool>> lanes_;
  QHash<quint64, std::weak_ptr<detail::State>> live_;
  QList<quint64> order_;
  quint64 nextId_ = 1;
};

template <class Work, class Done>
TaskHandle BackgroundTasks::run(const TaskOptions& options, Work work, QObject* context, Done onDone,
                                std::function<void(int)> onProgress) {
  using T = std::invoke_result_t<Work&, CancelToken&, Progress&>;
  static_assert(!std::is_void_v<T>, "the work returns its result");
  auto state = std::make_shared<detail::State>();
  // The result travels from the worker to the delivering thread through this slot; the
  // finished signal is emitted after it is written.
  auto result = std::make_shared<std::optional<T>>();
  Body body = [work = std::move(work), result, token = state->token](Progress& progress) mutable {
    CancelToken t = token;
    result->emplace(work(t, progress));
  };
  std::function<void()> deliver = [result, onDone = std::move(onDone)]() mutable {
    if (*result) onDone(std::move(**result));
  };
  return start(options, context, std::move(body), std::move(deliver), std::move(onProgress),
               std::move(state));
}

}  // namespace penvale::tasks
