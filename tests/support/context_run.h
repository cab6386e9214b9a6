#pragma once
// One run of the program for a window test: throw-away folders, time moved by hand, scripted
// questions, secrets in memory, and the application context on them. `restart()` starts a new
// context on the same folders, as the next start of the program would.
#include <memory>

#include "context_options.h"
#include "logic/workspace/settings.h"

namespace penvale::testing {

struct ContextRun {
  TempPlaces places;
  ManualClock clock;
  ManualScheduler scheduler{clock};
  ScriptedPrompter prompter;
  MemorySecretStore secrets;
  std::unique_ptr<AppContext> ctx;

  /// Started and past the first-run gate unless `start` is false (set up folders first).
  explicit ContextRun(bool start = true) {
    if (start) restart();
  }
  virtual ~ContextRun() = default;
  ContextRun(const ContextRun&) = delete;
  ContextRun& operator=(const ContextRun&) = delete;

  /// Drops the context without any closing step (as a kill would) and starts a new one.
  void restart(bool pastGate = true) {
    ctx.reset();
    ctx = std::make_unique<AppContext>(contextOptions(places, clock, scheduler, prompter, secrets));
    ctx->start();
    if (pastGate) ctx->preferences().chooseMode(QStringLiteral("local"));
  }
};

}  // namespace penvale::testing
