/*
 * A virtual clock and a task list keyed by id. after stores a task due at the current time plus
 * its delay; advance runs the due tasks one at a time, earliest first, moving the clock to each
 * task's due time before running it.
 */
#include "manual_time.h"

namespace penvale::testing {

Scheduler::TaskId ManualScheduler::after(int delayMs, QObject* context, std::function<void()> fn) {
  const TaskId id = next_++;
  // Negative delays count as zero. Ties on due time go to the lower id, because the search keeps
  // the first of equal due times in id order.
  tasks_.emplace(id, Task{clock_.nowMs() + std::max(0, delayMs), context, context != nullptr, std::move(fn)});
  return id;
}

void ManualScheduler::cancel(TaskId id) { tasks_.erase(id); }

void ManualScheduler::advance(qint64 ms) {
  const qint64 end = clock_.nowMs() + ms;
  for (;;) {
    auto best = tasks_.end();
    for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
      if (it->second.due <= end && (best == tasks_.end() || it->second.due < best->second.due)) best = it;
    }
    if (best == tasks_.end()) break;
    Task task = std::move(best->second);
    tasks_.erase(best);
    // A task scheduled by another task within the same window also runs in this call.
    if (task.due > clock_.nowMs()) clock_.set(task.due);
    if (task.hadContext && !task.context) continue;  // its owner is gone
    task.fn();
  }
  clock_.set(end);
}

void ManualScheduler::runAll() {
  while (!tasks_.empty()) {
    qint64 latest = clock_.nowMs();
    for (auto& [id, t] : tasks_) latest = std::max(latest, t.due);
    advance(latest - clock_.nowMs());
  }
}

}  // namespace penvale::testing
