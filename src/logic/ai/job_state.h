#pragma once
// The end of one capability-queue job, reached once: by its answer, by its stop, or by the
// queue refusing it. The queue moves on at once, and a settled job keeps nothing alive.
#include <QVariant>
#include <functional>
#include <memory>
#include <utility>

#include "logic/ai/capability_jobs.h"
#include "logic/ai/model_client.h"

namespace penvale::ai {

template <typename Outcome>
struct JobState {
  std::shared_ptr<StopHandle> stop;
  std::function<void(const Outcome&)> done;
  /// What the queue records for an outcome.
  std::function<host::Result<QVariant>(const Outcome&)> record;
  CapabilityRunner::JobDone finish;  // set once the queue runs the job
  bool settled = false;

  void settle(const Outcome& outcome) {
    if (settled) return;
    settled = true;
    if (stop) stop->clearOnStop();
    // The queue's job holds this state and `finish` holds the job: let go of both once
    // settled, or the pair keeps each other alive.
    const auto finished = std::exchange(finish, nullptr);
    const auto answer = std::exchange(done, nullptr);
    if (finished) finished(record(outcome));
    answer(outcome);
  }

  /// Installs the stop (a weak link: a settled job must not be kept alive by its handle);
  /// true when it was pressed before the job began.
  static bool arm(const std::shared_ptr<JobState>& st, const Outcome& stopped) {
    if (!st->stop) return false;
    std::weak_ptr<JobState> weak = st;
    st->stop->setOnStop([weak, stopped] {
      if (const auto s = weak.lock()) s->settle(stopped);
    });
    return st->stop->stopped();
  }
};

}  // namespace penvale::ai
