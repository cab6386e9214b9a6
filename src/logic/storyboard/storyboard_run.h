#pragma once
// Splitting one episode into shots, as a "script" job of the capability queue with a longer
// answer, a cooler temperature and more time than the author's profile may give. A stop ends
// the run at once; the answer that arrives after it is dropped.
#include <QString>
#include <functional>
#include <memory>

#include "logic/ai/model_client.h"
#include "logic/ai/profiles.h"
#include "logic/storyboard/storyboard.h"

namespace penvale::ai {
class CapabilityRunner;
}

namespace penvale::storyboard {

inline constexpr QStringView kStoryboardCapability = u"script";

struct BoardOutcome {
  ShotParse parse;
  QString error;  // a model failure or the queue's refusal
  bool stopped = false;
};

using BoardStop = ai::StopHandle;

/// The overrides laid over the text profile: maxTokens at least 6000, temperature at most 0.4,
/// timeout at least 180 s.
QJsonObject storyboardOverrides(const ai::ModelProfile& profile);

/// Runs one request for the episode `title`; `done` is called exactly once.
void runStoryboard(ai::CapabilityRunner& runner, const ai::ModelProfile& profile, const QString& workId,
                   const QString& title, const QString& user, std::shared_ptr<BoardStop> stop,
                   std::function<void(const BoardOutcome&)> done);

}  // namespace penvale::storyboard
