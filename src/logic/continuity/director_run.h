#pragma once
// Asking the model for beats: one call with the director prompt, read with parseBeats, and
// once more with the reason when the answer is unusable. Runs as a job of the capability
// queue and can be stopped; an answer arriving after the stop is dropped.
#include <QString>
#include <functional>
#include <memory>

#include "host/result.h"
#include "logic/ai/model_client.h"
#include "logic/continuity/director.h"

namespace penvale::ai {
class CapabilityRunner;
}

namespace penvale::continuity {

/// The capability the director's jobs run under.
inline constexpr QStringView kDirectorCapability = u"director";

struct DirectorOutcome {
  BeatsAnswer answer;    // ok, or the reason of the last unusable answer
  bool retried = false;  // a second call was needed
  bool stopped = false;
  QString error;  // a model failure (its one line); empty otherwise
  bool ok() const { return error.isEmpty() && !stopped && answer.ok; }
};

/// Ends a running request; the outcome reports `stopped` at once.
using DirectorStop = ai::StopHandle;

using DirectorModelDone = std::function<void(const host::Result<QString>& answer)>;
using DirectorModelCall =
    std::function<void(const QString& system, const QString& user, DirectorModelDone done)>;
using DirectorDone = std::function<void(const DirectorOutcome& outcome)>;

/// The two-attempt exchange over any model call; `done` is called exactly once.
void runDirectorAsk(DirectorModelCall model, const QString& user, std::shared_ptr<DirectorStop> stop,
                    DirectorDone done);

/// The same as a job of the capability queue (one director request per work at a time).
void askDirectorBeats(ai::CapabilityRunner& runner, const QString& workId, const QString& title,
                      const QString& user, std::shared_ptr<DirectorStop> stop, DirectorDone done);

/// "拆出 {n} 拍[（返修一次后通过）]。拍子只是候选，逐条改到你能拍出来为止。",
/// "拆拍失败：{why}。可以把章卡三格写具体一点再试。" or "拆拍失败：{message}".
QString directorOutcomeText(const DirectorOutcome& outcome);

}  // namespace penvale::continuity
