/*
 * Runs work on Qt thread pools and brings progress and results back through queued signals. start
 * registers the task's shared state, connects a per-task Relay to the context, and queues the body
 * on the shared pool or on a lane's one-thread pool. The worker then emits finished, wakes anyone
 * blocked in wait, and unregisters the task.
 */
#include "core/tasks.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

namespace penvale::tasks {

void Progress::set(int percent) {
  // Values are clamped first, so 130 reports 100, and repeats are judged after clamping.
  percent = qBound(0, percent, 100);
  if (percent == last_) return;
  last_ = percent;
  if (sink_) sink_(percent);
}

Progress Progress::part(int from, int to) {
  // Maps the part's 0…100 onto from…to: part(20, 60) reporting 50 sets 20 + 40*50/100 = 40; the
  // lambda holds this pointer, hence the meter must outlive the part.
  return Progress([this, from, to](int p) { set(from + (to - from) * p / 100); });
}

void TaskHandle::cancel() const {
  if (state_) state_->token.cancel();
}

void TaskHandle::discard() const {
  if (!state_) return;
  state_->token.cancel();
  // Read by the queued slots on the context's thread, which then skip both the progress and the
  // result.
  state_->discarded = true;
}

void TaskHandle::wait() const {
  if (!state_) return;
  QMutexLocker lock(&state_->mutex);
  while (!state_->workDone) state_->ended.wait(&state_->mutex);
}

BackgroundTasks::BackgroundTasks(int poolThreads) : pool_(std::make_unique<QThreadPool>()) {
  // Zero or a negative count takes the ideal thread count, with at least two threads.
  pool_->setMaxThreadCount(poolThreads > 0 ? poolThreads : qMax(2, QThread::idealThreadCount()));
}

BackgroundTasks::~BackgroundTasks() {
  cancelAll();
  waitForAll();
}

BackgroundTasks& BackgroundTasks::shared() {
  static BackgroundTasks instance;
  return instance;
}

QThreadPool* BackgroundTasks::poolFor(const QString& lane) {
  QMutexLocker lock(&mutex_);
  if (lane.isEmpty()) return pool_.get();
  // A lane's pool is made on first use and stays in lanes_ while this object lives.
  auto& p = lanes_[lane];
  if (!p) {
    p = std::make_unique<QThreadPool>();
    p->setMaxThreadCount(1);  // one at a time, in call order
  }
  return p.get();
}

TaskHandle BackgroundTasks::start(const TaskOptions& options, QObject* context, Body body,
                                  std::function<void()> deliver, std::function<void(int)> onProgress,
                                  std::shared_ptr<detail::State> state) {
  {
    QMutexLocker lock(&mutex_);
    // Registered before queuing, so runningNames and cancelAll see the task at once.
    state->id = nextId_++;
    state->name = options.name;
    live_.insert(state->id, state);
    order_.append(state->id);
  }
  // With no context the application object receives the signals; with no application nothing is
  // connected and nothing is delivered.
  QObject* target = context ? context : QCoreApplication::instance();
  auto* relay = new detail::Relay;
  // No thread affinity: the worker emits through it and deletes it. Queued calls already
  // posted keep their slot, and Qt drops them when the context is destroyed.
  relay->moveToThread(nullptr);
  if (target) {
    QObject::connect(
        relay, &detail::Relay::progressed, target,
        [state, onProgress = std::move(onProgress)](int percent) {
          if (state->discarded || state->delivered || !onProgress) return;
          onProgress(percent);
        },
        Qt::QueuedConnection);
    QObject::connect(
        relay, &detail::Relay::finished, target,
        [state, deliver = std::move(deliver)] {
          // Checked on the context's thread, so a discard made before this slot runs drops the
          // result.
          if (state->discarded) return;
          state->delivered = true;
          deliver();
        },
        Qt::QueuedConnection);
  }
  QThreadPool* pool = poolFor(options.lane);
  pool->start([this, state, relay, body = std::move(body)]() mutable {
    {
      Progress progress([relay](int p) { Q_EMIT relay->progressed(p); });
      body(progress);
    }
    // Emitted only after the body has written the result slot, so deliver finds it filled.
    Q_EMIT relay->finished();
    delete relay;
    body = nullptr;  // the work's captures go before anyone waiting is woken
    {
      QMutexLocker lock(&state->mutex);
      state->workDone = true;
      state->ended.wakeAll();
    }
    // Removed last, so runningNames lists the task until its work has returned and its waiters are
    // woken.
    forget(state->id);
  });
  return TaskHandle(state);
}

void BackgroundTasks::forget(quint64 id) {
  QMutexLocker lock(&mutex_);
  live_.remove(id);
  order_.removeOne(id);
}

void BackgroundTasks::waitForLane(const QString& lane) { poolFor(lane)->waitForDone(); }

// The pool pointers are copied under the lock and waited on outside it, because finishing workers
// take the same mutex in forget.
void BackgroundTasks::waitForAll() {
  QList<QThreadPool*> pools;
  {
    QMutexLocker lock(&mutex_);
    pools << pool_.get();
    for (const auto& [name, p] : lanes_) pools << p.get();
  }
  for (QThreadPool* p : pools) p->waitForDone();
}

void BackgroundTasks::cancelAll() {
  QMutexLocker lock(&mutex_);
  for (const auto& weak : std::as_const(live_)) {
    if (const auto s = weak.lock()) s->token.cancel();
  }
}

QStringList BackgroundTasks::runningNames() const {
  QMutexLocker lock(&mutex_);
  QStringList out;
  for (quint64 id : order_) {
    if (const auto s = live_.value(id).lock()) out << s->name;
  }
  return out;
}

}  // namespace penvale::tasks
