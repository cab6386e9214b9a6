#pragma once
// The recorder's model call as a job of the capability queue: one receipt extraction per work
// at a time, recorded in the usage log like the other long model jobs.
#include <memory>

#include "logic/ai/capability_jobs.h"
#include "logic/continuity/receipt.h"

namespace penvale::ai {
class ProfileStore;
}

namespace penvale::continuity {

inline constexpr auto kReceiptCapability = "receipt";

/// Ends a queued or running extraction at once: the job finishes as stopped, so the queue is
/// free for the next one, and the answer is dropped when it comes.
using ReceiptStop = ai::StopHandle;

inline const QString kReceiptStopped = QStringLiteral("已停下，这次的回包不要了。");

/// Queues the extraction; `done` gets the verified receipt or one line for the message line
/// (at once for a chapter without text or "模型还没配好：{status}" when the profile is not ready).
void queueReceiptExtraction(ai::CapabilityRunner& runner, ai::ProfileStore& profiles, const QString& workId,
                            const ReceiptRequest& request,
                            std::function<void(const host::Result<ExtractedReceipt>&)> done,
                            std::shared_ptr<ReceiptStop> stop = nullptr);

}  // namespace penvale::continuity
