#pragma once
// "退出时清除痕迹": when the author asked for it, closing forgets caches, interface state and
// secrets. What stays is decided by the key table (core/kv_keys.h), not here: rescue drafts and
// the key–value copies of works and outlines may hold text the database does not have.
#include <QList>
#include <QString>
#include <functional>

#include "core/kv_keys.h"

namespace penvale {

class KvStore;

inline const QString kWipeOnExitKey = QString::fromLatin1(kvkeys::kWipeOnExit);

class ExitWipe {
 public:
  /// Reads the author's choice once: a switch turned on during a run wipes from the next start.
  explicit ExitWipe(KvStore& kv);

  /// The author's choice, stored as "1".
  bool enabled() const;
  /// The choice as it was when this run started; this run's close wipes only then.
  bool armed() const { return armed_; }
  /// A feature that keeps secrets outside the key–value store (model keys, account tokens)
  /// registers how to forget them. Each is called once per wipe; errors are its own to swallow.
  void addSecretWiper(std::function<void()> wipe);
  /// Removes every entry the table does not keep, calls every secret wiper, and compacts the
  /// file so no removed value stays in its free pages. The caller saves first.
  void run();

 private:
  KvStore& kv_;
  bool armed_ = false;
  QList<std::function<void()>> secretWipers_;
};

}  // namespace penvale
