#include "logic/storyboard/storyboard_run.h"

#include <QVariant>
#include <algorithm>
#include <utility>

#include "logic/ai/capability_jobs.h"

namespace penvale::storyboard {

struct BoardRunState {
  std::shared_ptr<BoardStop> stop;
  std::function<void(const BoardOutcome&)> done;
  ai::CapabilityRunner::JobDone finish;  // set once the queue runs the job
  bool settled = false;

  void settle(const BoardOutcome& outcome) {
    if (settled) return;
    settled = true;
    if (stop) stop->clearOnStop();
    // The queue moves on at once: a stopped run does not hold the next job back.
    // The queue's job holds this state and `finish` holds the job: let go of both once
    // settled, or the pair keeps each other alive.
    const auto finished = std::exchange(finish, nullptr);
    const auto answer = std::exchange(done, nullptr);
    if (finished)
      finished(outcome.error.isEmpty() ? host::Result<QVariant>::success(!outcome.stopped)
                                       : host::Result<QVariant>::failure(outcome.error));
    answer(outcome);
  }

  /// Installs the stop; true when it was pressed before the run began.
  static bool arm(const std::shared_ptr<BoardRunState>& st);
};

namespace {

BoardOutcome stoppedBoard() {
  BoardOutcome o;
  o.stopped = true;
  return o;
}

BoardOutcome failedBoard(const QString& error) {
  BoardOutcome o;
  o.error = error;
  return o;
}

}  // namespace

bool BoardRunState::arm(const std::shared_ptr<BoardRunState>& st) {
  if (!st->stop) return false;
  // Only a weak link: a settled job must not be kept alive by its handle.
  std::weak_ptr<BoardRunState> weak = st;
  st->stop->setOnStop([weak] {
    if (const auto s = weak.lock()) s->settle(stoppedBoard());
  });
  return st->stop->stopped();
}

QJsonObject storyboardOverrides(const ai::ModelProfile& profile) {
  return {{u"maxTokens"_qs, std::max(profile.maxTokens, 6000)},
          {u"temperature"_qs, std::min(profile.temperature, 0.4)},
          {u"timeout"_qs, std::max(profile.timeout, 180)}};
}

void runStoryboard(ai::CapabilityRunner& runner, const ai::ModelProfile& profile, const QString& workId,
                   const QString& title, const QString& user, std::shared_ptr<BoardStop> stop,
                   std::function<void(const BoardOutcome&)> done) {
  auto st = std::make_shared<BoardRunState>();
  st->stop = stop;
  st->done = std::move(done);
  if (BoardRunState::arm(st)) return st->settle(stoppedBoard());
  runner.runCapabilityJob(
      {kStoryboardCapability.toString(), workId, QStringLiteral("分镜 · ") + title,
       storyboardOverrides(profile)},
      [st, user](const ai::CapabilityRunner::Ops& ops, ai::CapabilityRunner::JobDone finish) {
        if (st->settled) return finish(host::Result<QVariant>::success(false));
        st->finish = std::move(finish);
        ops.text(storyboardSystemPrompt(), user, [st](const host::Result<QString>& answer) {
          if (st->settled) return;
          if (!answer) return st->settle(failedBoard(answer.error()));
          BoardOutcome o;
          o.parse = parseShots(answer.value());
          st->settle(o);
        });
      },
      [st](const host::Result<QVariant>& r) {
        // A refusal by the queue (a script job of this work still running) never reached the model.
        if (!r.ok() && !st->settled) st->settle(failedBoard(r.error()));
      });
}

}  // namespace penvale::storyboard
