#include "logic/continuity/receipt_job.h"

#include <memory>

#include "logic/ai/profile_store.h"

namespace penvale::continuity {

void queueReceiptExtraction(ai::CapabilityRunner& runner, ai::ProfileStore& profiles, const QString& workId,
                            const ReceiptRequest& request,
                            std::function<void(const host::Result<ExtractedReceipt>&)> done) {
  using Out = host::Result<ExtractedReceipt>;
  if (request.chapterText.trimmed().isEmpty()) return done(Out::failure(kNoChapterText));
  const ai::ModelProfile profile = profiles.currentProfile();
  if (!ai::isProfileReady(profile)) return done(Out::failure(ai::notReadyMessage(profile)));
  // The job's result travels through QVariant; the typed value waits here for it.
  auto result = std::make_shared<std::optional<ExtractedReceipt>>();
  runner.runCapabilityJob(
      ai::CapabilityJob{QString::fromLatin1(kReceiptCapability), workId, request.title, {}},
      [request, result](const ai::CapabilityRunner::Ops& ops, ai::CapabilityRunner::JobDone finish) {
        extractReceipt(request, ops.text, [result, finish](const Out& r) {
          if (!r.ok()) return finish(host::Result<QVariant>::failure(r.error()));
          *result = r.value();
          finish(host::Result<QVariant>::success(true));
        });
      },
      [result, done](const host::Result<QVariant>& r) {
        if (!r.ok() || !*result) return done(Out::failure(r.error()));
        done(Out::success(**result));
      });
}

}  // namespace penvale::continuity
