#pragma once
// Single-member edits of the outline state that the story map's fields make as the author
// types: one event cell, one volume-plan field or must, one rules member. Each leaves the
// rest of the state as it was, so a field never rebuilds the view around it.
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

namespace penvale::outline {

/// The stored event with this id; none when absent.
std::optional<QJsonObject> eventById(const QJsonObject& state, const QString& eventId);
/// Sets one member of the event; false when there is no such event.
bool setEventField(QJsonObject& state, const QString& eventId, const QString& key, const QJsonValue& value);
/// Sets `start` or `end` of the volume's plan (creating the plan when missing).
void setPlanField(QJsonObject& state, const QString& volumeId, const QString& key, const QString& value);
/// Sets must number `i` (0–2) of the volume's plan; other indices are ignored.
void setPlanMust(QJsonObject& state, const QString& volumeId, int i, const QString& value);
/// Start, end and the three musts all blank.
bool planBlank(const QJsonObject& plan);
/// Sets one member of the rules record (creating the record when missing).
void setRulesField(QJsonObject& state, const QString& key, const QString& value);

}  // namespace penvale::outline
