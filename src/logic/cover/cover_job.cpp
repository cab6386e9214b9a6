/*
 * Runs one cover as a capability-queue job. A shared job state carries the stop handle, the done
 * callback and the queue's finish, and whichever comes first of a stop, an image failure, a
 * composed cover or a queue refusal settles it. The image answer is composed with the title as
 * soon as it arrives. The record function turns each outcome into the queue's success or failure.
 */
#include "logic/cover/cover_job.h"

#include <QVariant>
#include <utility>

#include "logic/ai/capability_jobs.h"
#include "logic/ai/job_state.h"
#include "logic/ai/model_errors.h"
#include "logic/cover/compose_cover.h"

namespace penvale::cover {

namespace {

CoverOutcome stoppedCover() {
  CoverOutcome o;
  o.stopped = true;
  return o;
}

CoverOutcome failedCover(const QString& error, bool fromModel) {
  CoverOutcome o;
  o.error = error;
  o.fromModel = fromModel;
  return o;
}

CoverOutcome madeCover(const QString& dataUrl) {
  CoverOutcome o;
  o.dataUrl = dataUrl;
  return o;
}

}  // namespace

using CoverJobState = ai::JobState<CoverOutcome>;

void generateCover(ai::CapabilityRunner& runner, const CoverRequest& request, std::shared_ptr<CoverStop> stop,
                   std::function<void(const CoverOutcome&)> done) {
  auto st = std::make_shared<CoverJobState>();
  st->stop = stop;
  st->done = std::move(done);
  // A stopped outcome is recorded as 已停止; any other failure is recorded with its error.
  st->record = [](const CoverOutcome& o) {
    return o.ok() ? host::Result<QVariant>::success(true)
                  : host::Result<QVariant>::failure(o.stopped ? QStringLiteral("已停止") : o.error);
  };
  // When arm reports a stop, the job settles as stopped before any prompt is built or job is
  // queued.
  if (CoverJobState::arm(st, stoppedCover())) return st->settle(stoppedCover());
  const CoverStyle style = coverStyleAt(request.style);
  const QString prompt = coverPrompt(request.title, request.kind, request.gist, style, request.variant);
  const QString title = request.title;
  runner.runCapabilityJob(
      {kCoverCapability.toString(), request.workId, request.title, {}},
      [st, prompt, title, style](const ai::CapabilityRunner::Ops& ops, ai::CapabilityRunner::JobDone finish) {
        // A job that settled before the queue started it finishes as stopped without calling the
        // model.
        if (st->settled) return finish(host::Result<QVariant>::failure(QStringLiteral("已停止")));
        st->finish = std::move(finish);
        ops.image(prompt, QString::fromLatin1(ai::kDefaultImageSize),
                  [st, title, style](const host::Result<ai::ImageAnswer>& image) {
                    if (st->settled) return;
                    // fromModel is true only for the image service's error and false for a
                    // composing failure.
                    if (!image) return st->settle(failedCover(image.error(), true));
                    const auto cover = composeCover(image.value().dataUrl, title, style);
                    st->settle(cover ? madeCover(cover.value()) : failedCover(cover.error(), false));
                  });
      },
      [st](const host::Result<QVariant>& r) {
        // A refusal by the queue (a cover of this work still running) never reached the model.
        if (!r.ok() && !st->settled) st->settle(failedCover(r.error(), false));
      });
}

QString coverFailureText(const CoverOutcome& outcome) {
  // Queue and composing errors are shown as written; model errors go through describeModelError.
  if (!outcome.fromModel) return outcome.error;
  const ai::ModelErrorInfo info = ai::describeModelError(outcome.error);
  // Without a hint, only the title is shown.
  return info.hint.isEmpty() ? info.title : info.title + QStringLiteral(" · ") + info.hint;
}

}  // namespace penvale::cover
