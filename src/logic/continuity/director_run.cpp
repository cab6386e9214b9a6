/*
 * Runs the director's beat request. A shared DirectorAskState carries the model call, the user
 * text, the stop handle and the completion, and finish() settles it once, whichever of answer,
 * failure or stop comes first. directorAttempt calls the model with the director system prompt; an
 * unparsable first answer triggers exactly one retry built from the parse reason, and the retry's
 * result is reported as it is. askDirectorBeats wraps the exchange in a capability job and keeps
 * the outcome in a shared slot so the job's end callback can report it.
 */
#include "logic/continuity/director_run.h"

#include <QVariant>

#include "logic/ai/capability_jobs.h"
#include "logic/ai/json_answer.h"

namespace penvale::continuity {

struct DirectorAskState {
  DirectorModelCall model;
  QString user;
  std::shared_ptr<DirectorStop> stop;
  DirectorDone done;
  // Set by the first finish(); later answers, stops and retries see it and return, which is what
  // keeps done to a single call.
  bool settled = false;

  void finish(const DirectorOutcome& outcome) {
    if (settled) return;
    settled = true;
    // Drops the stop callback so a stop pressed after settling cannot reach this state again.
    if (stop) stop->clearOnStop();
    done(outcome);
  }

  static void arm(const std::shared_ptr<DirectorAskState>& st) {
    if (!st->stop) return;
    // Only a weak link: a request that settled first must not be kept alive by its handle.
    std::weak_ptr<DirectorAskState> weak = st;
    st->stop->setOnStop([weak] {
      if (const auto s = weak.lock()) {
        DirectorOutcome outcome;
        outcome.stopped = true;
        s->finish(outcome);
      }
    });
  }
};

namespace {

void directorAttempt(const std::shared_ptr<DirectorAskState>& st, bool retry, const QString& user) {
  // The callback holds a strong reference, so the state lives until the model answers even if a
  // stop settled it first.
  st->model(directorSystemPrompt(), user, [st, retry](const host::Result<QString>& answer) {
    if (st->settled) return;  // stopped meanwhile
    DirectorOutcome outcome;
    outcome.retried = retry;
    if (!answer.ok()) {
      outcome.error = answer.error();
      return st->finish(outcome);
    }
    outcome.answer = parseBeats(answer.value());
    // A parse failure on the first attempt leads to a second call; on the retry an unusable answer
    // is finished with answer.ok false and its reason.
    if (outcome.answer.ok || retry) return st->finish(outcome);
    // The retry message is built from the original user text kept in the state plus the first
    // answer's reason.
    directorAttempt(st, true, ai::jsonRetryUserMessage(st->user, outcome.answer.why));
  });
}

}  // namespace

void runDirectorAsk(DirectorModelCall model, const QString& user, std::shared_ptr<DirectorStop> stop,
                    DirectorDone done) {
  auto st = std::make_shared<DirectorAskState>();
  st->model = std::move(model);
  st->user = user;
  st->stop = stop;
  st->done = std::move(done);
  // A handle already stopped settles at once, without arming the stop callback or calling the
  // model.
  if (stop && stop->stopped()) {
    DirectorOutcome outcome;
    outcome.stopped = true;
    return st->finish(outcome);
  }
  DirectorAskState::arm(st);
  directorAttempt(st, false, user);
}

void askDirectorBeats(ai::CapabilityRunner& runner, const QString& workId, const QString& title,
                      const QString& user, std::shared_ptr<DirectorStop> stop, DirectorDone done) {
  // The runner's end callback, not runDirectorAsk, calls done, so the outcome is parked here
  // between the two.
  auto outcome = std::make_shared<DirectorOutcome>();
  runner.runCapabilityJob(
      {kDirectorCapability.toString(), workId, title, {}},
      [user, stop, outcome](const ai::CapabilityRunner::Ops& ops, ai::CapabilityRunner::JobDone finish) {
        runDirectorAsk(ops.text, user, stop, [outcome, finish](const DirectorOutcome& o) {
          *outcome = o;
          // A stopped outcome has no error, so the job ends as a success whose value is answer.ok.
          finish(o.error.isEmpty() ? host::Result<QVariant>::success(o.answer.ok)
                                   : host::Result<QVariant>::failure(o.error));
        });
      },
      [outcome, done](const host::Result<QVariant>& r) {
        // A refusal by the queue (the same request still running) never reached the model.
        if (!r.ok() && outcome->error.isEmpty()) outcome->error = r.error();
        done(*outcome);
      });
}

QString directorOutcomeText(const DirectorOutcome& outcome) {
  if (!outcome.error.isEmpty()) return QStringLiteral("拆拍失败：%1").arg(outcome.error);
  if (!outcome.answer.ok)
    return QStringLiteral("拆拍失败：%1。可以把章卡三格写具体一点再试。").arg(outcome.answer.why);
  return QStringLiteral("拆出 %1 拍").arg(outcome.answer.beats.size()) +
         (outcome.retried ? QStringLiteral("（返修一次后通过）") : QString()) +
         QStringLiteral("。拍子只是候选，逐条改到你能拍出来为止。");
}

}  // namespace penvale::continuity
