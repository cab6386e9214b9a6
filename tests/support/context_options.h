#pragma once
// The context of a test: throw-away folders, time moved by hand, questions answered from a
// script and secrets kept in memory. Callers add what their test needs (a safety stand-in).
#include "logic/workspace/app_context.h"
#include "manual_time.h"
#include "memory_secret_store.h"
#include "scripted_prompter.h"
#include "temp_places.h"

namespace penvale::testing {

inline AppContextOptions contextOptions(TempPlaces& places, ManualClock& clock, ManualScheduler& scheduler,
                                        Prompter& prompter, MemorySecretStore& secrets) {
  AppContextOptions o;
  o.env = places.env();
  o.clock = &clock;
  o.scheduler = &scheduler;
  o.prompter = &prompter;
  o.secrets = &secrets;
  return o;
}

}  // namespace penvale::testing
