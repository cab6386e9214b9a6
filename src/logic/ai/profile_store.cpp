/*
 * Keeps model profiles in the key–value store and their keys in the keychain, with a per-run cache
 * between the two. Every public method starts from load(). load re-reads the list, gives missing
 * ids, moves keys found in clear in records or in the old single entry into the keychain, and
 * writes back only when something changed. putKeys updates the cache before it tries the keychain,
 * and memoryOnly_ marks the ids whose keys only the cache holds.
 */
#include "logic/ai/profile_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "core/clock.h"
#include "core/ids.h"
#include "host/secrets.h"
#include "store/kvstore.h"

namespace penvale::ai {

namespace {

// An absent key, unparsable JSON and a JSON array all come back as an empty object.
QJsonObject readObject(const KvStore& kv, const char* key) {
  const auto raw = kv.get(QString::fromLatin1(key));
  if (!raw) return {};
  return QJsonDocument::fromJson(raw->toUtf8()).object();
}

void writeObject(KvStore& kv, const char* key, const QJsonObject& o) {
  // A failed write is ignored: the profile still works for this run.
  kv.set(QString::fromLatin1(key), QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
}

}  // namespace

QString profileSecretName(const QString& id) { return QStringLiteral("llm-profile:") + id; }

ProfileStore::ProfileStore(KvStore& kv, host::SecretStore& secrets, const Clock& clock)
    : kv_(kv), secrets_(secrets), clock_(clock) {}

ProfileStore::State ProfileStore::load() {
  State st;
  const QJsonObject root = readObject(kv_, kProfilesKey);
  const QJsonArray items = root.value(u"items"_qs).toArray();
  bool rewrite = false, strippedClearKeys = false;
  if (!items.isEmpty()) {
    for (const QJsonValue& v : items) {
      ModelProfile p = profileFromJson(v.toObject());
      if (p.id.isEmpty()) {
        // rewrite makes the new clock-based id stick, so the next load sees the same one.
        p.id = ids::storeId(QStringLiteral("p"), clock_.nowMs());
        rewrite = true;
      }
      // Records written before keys moved to the keychain carry them in clear.
      const Keys inRecord{p.apiKey, p.backupKeys};
      const Keys stored = keysOf(p.id);
      // When the record has keys and the keychain has none, the record is rewritten without them
      // only if putKeys reached the keychain, so a failure leaves the clear copy on disk. When the
      // keychain already holds keys, those win and the clear copy is dropped.
      if (!inRecord.empty() && stored.empty()) {
        if (putKeys(p.id, inRecord)) rewrite = strippedClearKeys = true;
      } else if (!inRecord.empty()) {
        rewrite = strippedClearKeys = true;
      }
      // Read back through the cache, which putKeys filled even when the keychain refused.
      const Keys k = keysOf(p.id);
      p.apiKey = k.main;
      p.backupKeys = k.backups;
      st.items << p;
    }
    st.activeId = root.value(u"activeId"_qs).toString();
    st.legacyId = root.value(u"legacyId"_qs).toString();
    const bool known = std::any_of(st.items.cbegin(), st.items.cend(),
                                   [&](const ModelProfile& p) { return p.id == st.activeId; });
    // An unknown or missing activeId falls back to the first item, which exists in this branch.
    if (!known) st.activeId = st.items.front().id;
  } else {
    // With no stored list, one profile is built from the old single entry, or from the defaults,
    // and becomes active. legacyId marks it only when that entry carried keys, and moveLegacyKeys
    // hands them over.
    const QJsonObject legacy = readObject(kv_, kLegacyProfileKey);
    ModelProfile p = legacy.isEmpty() ? defaultProfile() : profileFromJson(legacy);
    p.id = ids::storeId(QStringLiteral("p"), clock_.nowMs());
    p.name = defaultProfileName(p);
    if (!Keys{p.apiKey, p.backupKeys}.empty()) st.legacyId = p.id;
    p.apiKey.clear();
    p.backupKeys.clear();
    st.items = {p};
    st.activeId = p.id;
    rewrite = true;
  }
  // profileRecord leaves keys out, so this write is also what strips clear keys from the records.
  if (rewrite) write(st);
  moveLegacyKeys(st);
  if (strippedClearKeys) kv_.compact();
  return st;
}

// Only the key fields are removed from the old entry, so later loads find it without keys and take
// the early return below.
void ProfileStore::moveLegacyKeys(State& st) {
  QJsonObject legacy = readObject(kv_, kLegacyProfileKey);
  ModelProfile old = profileFromJson(legacy);
  const Keys k{old.apiKey, old.backupKeys};
  if (legacy.isEmpty() || k.empty()) {
    if (!st.legacyId.isEmpty()) {
      st.legacyId.clear();
      write(st);
    }
    return;
  }
  auto target = std::find_if(st.items.begin(), st.items.end(),
                             [&](const ModelProfile& p) { return p.id == st.legacyId; });
  bool moved = false;
  if (st.legacyId.isEmpty()) {
    // Left behind by an earlier migration that copied the key into a profile record: strip it
    // once some profile holds the same key, else it is not ours to drop.
    moved = std::any_of(st.items.cbegin(), st.items.cend(),
                        [&](const ModelProfile& p) { return p.apiKey.trimmed() == k.main.trimmed(); });
  } else if (target == st.items.end()) {
    moved = true;  // the profile it was meant for is gone, and its keys with it
  } else if (const Keys have{target->apiKey, target->backupKeys}; !have.empty() && have != k) {
    moved = true;  // the author has given that profile keys of its own since
  } else {
    // moved follows putKeys. When the keychain refuses, the entry keeps its keys and legacyId
    // stays, so the move is tried again at the next load.
    target->apiKey = k.main;
    target->backupKeys = k.backups;
    moved = putKeys(target->id, k);
  }
  if (!moved) return;  // stays where it was until the keychain takes it; nothing new written
  legacy.remove(u"apiKey"_qs);
  legacy.remove(u"backupKeys"_qs);
  writeObject(kv_, kLegacyProfileKey, legacy);
  if (!st.legacyId.isEmpty()) {
    st.legacyId.clear();
    write(st);
  }
  kv_.compact();
}

void ProfileStore::write(const State& st) {
  QJsonArray items;
  for (const ModelProfile& p : st.items) items.append(profileRecord(p));
  QJsonObject root{{u"activeId"_qs, st.activeId}, {u"items"_qs, items}};
  if (!st.legacyId.isEmpty()) root.insert(u"legacyId"_qs, st.legacyId);
  writeObject(kv_, kProfilesKey, root);
}

// Results are cached, so the keychain is read at most once per id unless putKeys or dropKeys
// change it. A JSON object gives apiKey and the non-empty backupKeys, and any other value becomes
// the main key whole. A failed read while the keychain is available gives empty keys and no
// notice.
ProfileStore::Keys ProfileStore::keysOf(const QString& id) {
  const auto it = keys_.constFind(id);
  if (it != keys_.cend()) return *it;
  Keys k;
  const host::SecretResult r = secrets_.read(profileSecretName(id));
  if (r.ok()) {
    const QJsonDocument doc = QJsonDocument::fromJson(r.value.toUtf8());
    if (doc.isObject()) {
      k.main = doc.object().value(u"apiKey"_qs).toString();
      for (const QJsonValue& b : doc.object().value(u"backupKeys"_qs).toArray())
        if (!b.toString().isEmpty()) k.backups << b.toString();
    } else {
      k.main = r.value;
    }
  } else if (r.unavailable()) {
    keychainFailed(r.error);
  }
  keys_.insert(id, k);
  return k;
}

bool ProfileStore::putKeys(const QString& id, const Keys& k) {
  const auto it = keys_.constFind(id);
  // Ids in memoryOnly_ skip this shortcut and are retried each time, so a keychain that comes back
  // picks them up.
  if (it != keys_.cend() && *it == k && !memoryOnly_.contains(id)) return true;
  // The keys are cached before the keychain call, so a failure still leaves them usable for this
  // run.
  keys_.insert(id, k);
  host::SecretResult r;
  if (k.empty()) {
    r = secrets_.remove(profileSecretName(id));
  } else {
    QJsonArray backups;
    for (const QString& b : k.backups) backups.append(b);
    const QJsonObject o{{u"apiKey"_qs, k.main}, {u"backupKeys"_qs, backups}};
    r = secrets_.write(profileSecretName(id),
                       QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
  }
  if (r.ok()) {
    memoryOnly_.remove(id);
    return true;
  }
  memoryOnly_.insert(id);
  keychainFailed(r.error);
  return false;
}

void ProfileStore::dropKeys(const QString& id) {
  const host::SecretResult r = secrets_.remove(profileSecretName(id));
  if (!r.ok()) keychainFailed(r.error);
  keys_.remove(id);
  memoryOnly_.remove(id);
}

void ProfileStore::keychainFailed(const QString& error) {
  keyNotice_ = QStringLiteral("系统钥匙串用不了（") + error +
               QStringLiteral("），key 只在这次运行里有效，关掉程序后要重新填。");
}

QList<ModelProfile> ProfileStore::listProfiles() { return load().items; }

QString ProfileStore::activeProfileId() { return load().activeId; }

std::optional<ModelProfile> ProfileStore::activeProfile() {
  const State st = load();
  for (const ModelProfile& p : st.items)
    if (p.id == st.activeId) return p;
  if (!st.items.isEmpty()) return st.items.front();
  return std::nullopt;
}

bool ProfileStore::setActiveProfile(const QString& id) {
  State st = load();
  for (ModelProfile& p : st.items) {
    if (p.id != id) continue;
    p.enabled = true;
    st.activeId = id;
    write(st);
    return true;
  }
  return false;
}

// The name is kept trimmed, and an empty one gets the default name. A putKeys failure is not
// reported here; it leaves the keys cached and sets the notice. Saving makes the profile active
// but does not switch it on.
ModelProfile ProfileStore::saveProfile(ModelProfile p) {
  State st = load();
  const QString name = p.name.trimmed();
  p = normalizeProfile(p);
  if (p.id.isEmpty()) p.id = ids::storeId(QStringLiteral("p"), clock_.nowMs());
  p.name = name.isEmpty() ? defaultProfileName(p) : name;
  putKeys(p.id, Keys{p.apiKey, p.backupKeys});
  auto it =
      std::find_if(st.items.begin(), st.items.end(), [&](const ModelProfile& q) { return q.id == p.id; });
  if (it != st.items.end())
    *it = p;
  else
    st.items << p;
  st.activeId = p.id;
  write(st);
  return p;
}

// When the active profile is removed, the first remaining one becomes active and is switched on.
bool ProfileStore::removeProfile(const QString& id) {
  State st = load();
  if (st.items.size() <= 1) return false;
  const auto n = st.items.removeIf([&](const ModelProfile& p) { return p.id == id; });
  if (n == 0) return false;
  if (st.activeId == id) {
    st.items.front().enabled = true;
    st.activeId = st.items.front().id;
  }
  if (st.legacyId == id) st.legacyId.clear();
  write(st);
  dropKeys(id);
  return true;
}

ModelProfile ProfileStore::currentProfile() { return activeProfile().value_or(defaultProfile()); }

std::optional<ModelProfile> ProfileStore::firstImageProfile() {
  for (const ModelProfile& p : listProfiles())
    if (p.isImage() && p.enabled && !p.baseUrl.trimmed().isEmpty() && !p.apiKey.trimmed().isEmpty()) return p;
  return std::nullopt;
}

// Reads the raw record instead of calling load(), so nothing is migrated first. Ids also come from
// the cache, so keys seen only in this run are dropped. Missing ids and an absent legacyId give
// empty strings, which are removed before the loop.
void ProfileStore::forgetAll() {
  const QJsonObject root = readObject(kv_, kProfilesKey);
  QStringList ids = keys_.keys();
  for (const QJsonValue& v : root.value(u"items"_qs).toArray())
    ids << v.toObject().value(u"id"_qs).toString();
  ids << root.value(u"legacyId"_qs).toString();
  ids.removeAll(QString());
  ids.removeDuplicates();
  for (const QString& id : ids) dropKeys(id);
  kv_.remove(QString::fromLatin1(kProfilesKey));
  kv_.remove(QString::fromLatin1(kLegacyProfileKey));
  kv_.compact();
}

}  // namespace penvale::ai
