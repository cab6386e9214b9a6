#include "logic/cover/cover_job.h"

#include <QVariant>
#include <utility>

#include "logic/ai/capability_jobs.h"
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

struct CoverJobState {
  std::shared_ptr<CoverStop> stop;
  std::function<void(const CoverOutcome&)> done;
  ai::CapabilityRunner::JobDone finish;  // set once the queue runs the job
  bool settled = false;

  void settle(const CoverOutcome& outcome) {
    if (settled) return;
    settled = true;
    if (stop) stop->clearOnStop();
    // The queue moves on at once: a stopped job does not hold the next one back.
    // The queue's job holds this state and `finish` holds the job: let go of both once
    // settled, or the pair keeps each other alive.
    const auto finished = std::exchange(finish, nullptr);
    const auto answer = std::exchange(done, nullptr);
    if (finished)
      finished(outcome.ok() ? host::Result<QVariant>::success(true)
                            : host::Result<QVariant>::failure(outcome.stopped ? QStringLiteral("已停止")
                                                                              : outcome.error));
    answer(outcome);
  }

  /// Installs the stop; true when it was pressed before the run began.
  static bool arm(const std::shared_ptr<CoverJobState>& st);
};

bool CoverJobState::arm(const std::shared_ptr<CoverJobState>& st) {
  if (!st->stop) return false;
  // Only a weak link: a settled job must not be kept alive by its handle.
  std::weak_ptr<CoverJobState> weak = st;
  st->stop->setOnStop([weak] {
    if (const auto s = weak.lock()) s->settle(stoppedCover());
  });
  return st->stop->stopped();
}

void generateCover(ai::CapabilityRunner& runner, const CoverRequest& request, std::shared_ptr<CoverStop> stop,
                   std::function<void(const CoverOutcome&)> done) {
  auto st = std::make_shared<CoverJobState>();
  st->stop = stop;
  st->done = std::move(done);
  if (CoverJobState::arm(st)) return st->settle(stoppedCover());
  const CoverStyle style = coverStyleAt(request.style);
  const QString prompt = coverPrompt(request.title, request.kind, request.gist, style, request.variant);
  const QString title = request.title;
  runner.runCapabilityJob(
      {kCoverCapability.toString(), request.workId, request.title, {}},
      [st, prompt, title, style](const ai::CapabilityRunner::Ops& ops, ai::CapabilityRunner::JobDone finish) {
        if (st->settled) return finish(host::Result<QVariant>::failure(QStringLiteral("已停止")));
        st->finish = std::move(finish);
        ops.image(prompt, QString::fromLatin1(ai::kDefaultImageSize),
                  [st, title, style](const host::Result<ai::ImageAnswer>& image) {
                    if (st->settled) return;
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
  if (!outcome.fromModel) return outcome.error;
  const ai::ModelErrorInfo info = ai::describeModelError(outcome.error);
  return info.hint.isEmpty() ? info.title : info.title + QStringLiteral(" · ") + info.hint;
}

}  // namespace penvale::cover
