/*
 * Runs one storyboard request through the capability queue and hands back a BoardOutcome. A shared
 * JobState links the three stages: setup here, the job body the queue calls later, and the model's
 * answer callback. It carries the stop handle, the `done` callback and the queue's `finish`. Each
 * stage checks `settled` first, so whichever ends the run first (stop, queue refusal, model
 * failure, parsed answer) decides the outcome. `record` turns an outcome into the queue's result:
 * a failure with the error text, or success carrying whether the run was not stopped.
 */
#include "logic/storyboard/storyboard_run.h"

#include <QVariant>
#include <algorithm>
#include <utility>

#include "logic/ai/capability_jobs.h"
#include "logic/ai/job_state.h"

namespace penvale::storyboard {

using BoardRunState = ai::JobState<BoardOutcome>;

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

QJsonObject storyboardOverrides(const ai::ModelProfile& profile) {
  // For example, a profile of 4000 tokens, 0.7 and 60 s runs with 6000, 0.4 and 180; a profile of
  // 8000 tokens keeps 8000.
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
  st->record = [](const BoardOutcome& o) {
    return o.error.isEmpty() ? host::Result<QVariant>::success(!o.stopped)
                             : host::Result<QVariant>::failure(o.error);
  };
  // When `arm` returns true, the run ends as stopped before any job is queued.
  if (BoardRunState::arm(st, stoppedBoard())) return st->settle(stoppedBoard());
  runner.runCapabilityJob(
      {kStoryboardCapability.toString(), workId, QStringLiteral("分镜 · ") + title,
       storyboardOverrides(profile)},
      [st, user](const ai::CapabilityRunner::Ops& ops, ai::CapabilityRunner::JobDone finish) {
        // Settled before the queue started the body: the job ends without calling the model.
        if (st->settled) return finish(host::Result<QVariant>::success(false));
        st->finish = std::move(finish);
        ops.text(storyboardSystemPrompt(), user, [st](const host::Result<QString>& answer) {
          if (st->settled) return;
          // A failed model call becomes an error outcome carrying the model's own error text.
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
