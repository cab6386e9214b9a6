/*
 * Each edit reads the nested container (the events array, the vols object or the rules record) out
 * of the state as a copy, changes one member, and writes the whole container back under its key,
 * so every other member of the state keeps its value. Volume plans and the rules record come from
 * OutlineStore::planOf and rulesOf, so a missing one starts from whatever those return.
 */
#include "logic/outline/outline_edit.h"

#include <QJsonArray>

#include "store/outlinestore.h"

namespace penvale::outline {

std::optional<QJsonObject> eventById(const QJsonObject& state, const QString& eventId) {
  // A linear scan that returns the first event whose id matches; items that are not objects read
  // as empty objects and never match.
  for (const QJsonValue& v : state.value(QStringLiteral("events")).toArray()) {
    const QJsonObject e = v.toObject();
    if (e.value(QStringLiteral("id")).toString() == eventId) return e;
  }
  return std::nullopt;
}

// Only the first event with a matching id is changed; any later duplicate keeps its old members.
bool setEventField(QJsonObject& state, const QString& eventId, const QString& key, const QJsonValue& value) {
  QJsonArray events = state.value(QStringLiteral("events")).toArray();
  for (qsizetype i = 0; i < events.size(); ++i) {
    QJsonObject e = events.at(i).toObject();
    if (e.value(QStringLiteral("id")).toString() != eventId) continue;
    e.insert(key, value);
    events.replace(i, e);
    // `events` is a detached copy, so without this reinsert the change would be lost.
    state.insert(QStringLiteral("events"), events);
    return true;
  }
  return false;
}

void setPlanField(QJsonObject& state, const QString& volumeId, const QString& key, const QString& value) {
  QJsonObject plan = OutlineStore::planOf(state, volumeId);
  plan.insert(key, value);
  QJsonObject vols = state.value(QStringLiteral("vols")).toObject();
  vols.insert(volumeId, plan);
  state.insert(QStringLiteral("vols"), vols);
}

void setPlanMust(QJsonObject& state, const QString& volumeId, int i, const QString& value) {
  // Any index outside 0–2 returns before the state is read, so nothing is written.
  if (i < 0 || i > 2) return;
  QJsonObject plan = OutlineStore::planOf(state, volumeId);
  QJsonArray musts = plan.value(QStringLiteral("musts")).toArray();
  musts.replace(i, value);
  plan.insert(QStringLiteral("musts"), musts);
  QJsonObject vols = state.value(QStringLiteral("vols")).toObject();
  vols.insert(volumeId, plan);
  state.insert(QStringLiteral("vols"), vols);
}

// Missing or non-string members read as empty through toString, so a plan with none of these keys
// counts as blank.
bool planBlank(const QJsonObject& plan) {
  if (!plan.value(QStringLiteral("start")).toString().trimmed().isEmpty()) return false;
  if (!plan.value(QStringLiteral("end")).toString().trimmed().isEmpty()) return false;
  for (const QJsonValue& m : plan.value(QStringLiteral("musts")).toArray())
    if (!m.toString().trimmed().isEmpty()) return false;
  return true;
}

void setRulesField(QJsonObject& state, const QString& key, const QString& value) {
  QJsonObject rules = OutlineStore::rulesOf(state);
  rules.insert(key, value);
  state.insert(QStringLiteral("bible"), rules);
}

}  // namespace penvale::outline
