/*
 * Runs extractReceipt as a capability queue job. Missing chapter text or a model profile that is
 * not ready fails at once, without queueing. The verified receipt waits in a shared optional,
 * while the job reports only success or failure. A shared settled flag makes sure the job finishes
 * once, whether the stop or the answer comes first.
 */
#include "logic/continuity/receipt_job.h"

#include <memory>

#include "logic/ai/profile_store.h"

namespace penvale::continuity {

void queueReceiptExtraction(ai::CapabilityRunner& runner, ai::ProfileStore& profiles, const QString& workId,
                            const ReceiptRequest& request,
                            std::function<void(const host::Result<ExtractedReceipt>&)> done,
                            std::shared_ptr<ReceiptStop> stop) {
  using Out = host::Result<ExtractedReceipt>;
  if (request.chapterText.trimmed().isEmpty()) return done(Out::failure(kNoChapterText));
  const ai::ModelProfile profile = profiles.currentProfile();
  if (!ai::isProfileReady(profile)) return done(Out::failure(ai::notReadyMessage(profile)));
  // The job's result travels through QVariant; the typed value waits here for it.
  auto result = std::make_shared<std::optional<ExtractedReceipt>>();
  // The job finishes once: with the answer, or at once on a stop (the answer then goes nowhere).
  auto settled = std::make_shared<bool>(false);
  runner.runCapabilityJob(
      ai::CapabilityJob{QString::fromLatin1(kReceiptCapability), workId, request.title, {}},
      [request, result, settled, stop](const ai::CapabilityRunner::Ops& ops,
                                       ai::CapabilityRunner::JobDone finish) {
        // A stop made while the job was still queued ends it before the model is called.
        if (stop && stop->stopped()) {
          *settled = true;
          return finish(host::Result<QVariant>::failure(kReceiptStopped));
        }
        if (stop)
          stop->setOnStop([settled, finish] {
            if (*settled) return;
            *settled = true;
            finish(host::Result<QVariant>::failure(kReceiptStopped));
          });
        extractReceipt(request, ops.text, [result, finish, settled, stop](const Out& r) {
          if (*settled) return;
          *settled = true;
          // Clearing the stop hook means a later stop cannot finish the job a second time.
          if (stop) stop->clearOnStop();
          if (!r.ok()) return finish(host::Result<QVariant>::failure(r.error()));
          *result = r.value();
          finish(host::Result<QVariant>::success(true));
        });
      },
      [result, done](const host::Result<QVariant>& r) {
        // A stopped or failed job leaves the result empty, so done gets the job's error.
        if (!r.ok() || !*result) return done(Out::failure(r.error()));
        done(Out::success(**result));
      });
}

}  // namespace penvale::continuity
