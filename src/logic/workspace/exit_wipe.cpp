#include "logic/workspace/exit_wipe.h"

#include "store/kvstore.h"

namespace penvale {

ExitWipe::ExitWipe(KvStore& kv) : kv_(kv), armed_(enabled()) {}

bool ExitWipe::enabled() const { return kv_.value(kWipeOnExitKey) == u"1"; }

void ExitWipe::addSecretWiper(std::function<void()> wipe) {
  if (wipe) secretWipers_.append(std::move(wipe));
}

void ExitWipe::run() {
  // The wipers find the keychain entries through records in the key–value store: they run
  // while those records are still there.
  for (const auto& wipe : secretWipers_) wipe();
  for (const QString& key : kv_.keys())
    if (!kvkeys::keptByExitWipe(key)) kv_.remove(key);
  kv_.compact();
}

}  // namespace penvale
