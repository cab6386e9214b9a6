#pragma once
// The saved model profiles. The key–value store holds every field except the keys; the keys
// of each profile live in the system keychain. When the keychain cannot be used, keys are
// kept in memory for this run only and `keyNotice` tells the author so.
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

#include "core/kv_keys.h"
#include "logic/ai/profiles.h"

namespace penvale {
class Clock;
class KvStore;
namespace host {
class SecretStore;
}
}  // namespace penvale

namespace penvale::ai {

inline constexpr auto kProfilesKey = kvkeys::kLlmProfiles;
inline constexpr auto kLegacyProfileKey = kvkeys::kLegacyLlmProfile;

/// Name of the keychain entry that holds the keys of profile `id`.
QString profileSecretName(const QString& id);

class ProfileStore {
 public:
  ProfileStore(KvStore& kv, host::SecretStore& secrets, const Clock& clock);

  QList<ModelProfile> listProfiles();
  QString activeProfileId();
  /// The active item, else the first, else none.
  std::optional<ModelProfile> activeProfile();
  /// False for an unknown id; makes the profile active and switches it on.
  bool setActiveProfile(const QString& id);
  /// Normalises, gives a new id when `id` is empty, names it, stores it, makes it active.
  ModelProfile saveProfile(ModelProfile p);
  /// False when only one profile is left (or the id is unknown).
  bool removeProfile(const QString& id);
  /// The active profile, or the defaults when there is none. Features read it when they run.
  ModelProfile currentProfile();
  /// The first enabled image profile with an address and a key.
  std::optional<ModelProfile> firstImageProfile();

  /// Removes every profile record and every key of them (local traces, exit wipe).
  void forgetAll();
  /// Empty while keys reach the keychain; otherwise one line for the author.
  QString keyNotice() const { return keyNotice_; }

 private:
  struct Keys {
    QString main;
    QStringList backups;
    bool operator==(const Keys&) const = default;
    bool empty() const { return main.isEmpty() && backups.isEmpty(); }
  };
  struct State {
    QString activeId;
    QList<ModelProfile> items;
    QString legacyId;  // profile made from the old single entry while its keys wait to move
  };

  State load();
  void write(const State& state);
  Keys keysOf(const QString& id);
  /// Stores keys for `id`; false when they could only be kept in memory.
  bool putKeys(const QString& id, const Keys& keys);
  void dropKeys(const QString& id);
  void moveLegacyKeys(State& state);
  void keychainFailed(const QString& error);

  KvStore& kv_;
  host::SecretStore& secrets_;
  const Clock& clock_;
  QHash<QString, Keys> keys_;  // read or written this run; the only copy when the keychain failed
  QSet<QString> memoryOnly_;   // ids whose keys the keychain refused
  QString keyNotice_;
};

}  // namespace penvale::ai
