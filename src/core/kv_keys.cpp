/*
 * Looks up a stored key in the key table and answers whether the exit wipe keeps it.
 */
#include "core/kv_keys.h"

namespace penvale::kvkeys {

const KvKey* find(QStringView key) {
  for (const KvKey& k : kTable) {
    const QLatin1String name(k.name);
    // Prefix rows match by start, the others exactly; the first matching row wins.
    if (k.prefix ? key.startsWith(name) : key == name) return &k;
  }
  return nullptr;
}

bool keptByExitWipe(QStringView key) {
  const KvKey* k = find(key);
  return k && k->exitWipe == OnExitWipe::Keep;
}

}  // namespace penvale::kvkeys
