#include "logic/workspace/exit_wipe.h"

#include "store/kvstore.h"

namespace penvale {

ExitWipe::ExitWipe(KvStore& kv) : kv_(kv), armed_(enabled()) {}

bool ExitWipe::enabled() const { return kv_.value(kWipeOnExitKey) == u"1"; }

void ExitWipe::addSecretWiper(std::function<void()> wipe) {
  if (wipe) secretWipers_.append(std::move(wipe));
}

void ExitWipe::run() {
  for (const QString& key : kv_.keys())
    if (!kvkeys::keptByExitWipe(key)) kv_.remove(key);
  for (const auto& wipe : secretWipers_) wipe();
  kv_.compact();
}

}  // namespace penvale
