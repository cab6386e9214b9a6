#pragma once
// One cover from the author's image model, as a job of the capability queue: the picture is
// asked for in the tall size (the client falls back to a square one) and composed with the
// title. A stop ends the job at once; a picture that arrives after it is dropped.
#include <QString>
#include <functional>
#include <memory>

#include "logic/ai/model_client.h"
#include "logic/cover/cover_prompt.h"

namespace penvale::ai {
class CapabilityRunner;
}

namespace penvale::cover {

inline constexpr QStringView kCoverCapability = u"cover";

struct CoverRequest {
  QString workId;
  QString title;
  WorkKind kind = WorkKind::Novel;
  QString gist;
  int style = 0;  // index into coverStyles(); out of range is the first
  int variant = 0;
};

struct CoverOutcome {
  QString dataUrl;  // the composed cover
  QString error;    // the failure's one line (model client, queue or composing)
  bool stopped = false;
  bool fromModel = false;  // the image service failed: shown through describeModelError
  bool ok() const { return !stopped && error.isEmpty() && !dataUrl.isEmpty(); }
};

using CoverStop = ai::StopHandle;

/// Runs one cover job; `done` is called exactly once.
void generateCover(ai::CapabilityRunner& runner, const CoverRequest& request, std::shared_ptr<CoverStop> stop,
                   std::function<void(const CoverOutcome&)> done);

/// What the cover dialog says of a failure: "{title} · {hint}" of a model failure, else the
/// line itself (a picture that does not decode, the queue's refusal).
QString coverFailureText(const CoverOutcome& outcome);

}  // namespace penvale::cover
