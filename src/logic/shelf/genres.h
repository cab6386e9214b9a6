#pragma once
// The genre class vocabulary of works: audiences, genres with their groups, mechanisms, eras
// and flavours, and the tags and label a class shows on the shelf.
#include <QList>
#include <QString>
#include <QStringList>

#include "store/workstore.h"

namespace penvale::shelf {

struct ClassEntry {
  QString key;
  QString label;
  QString hint;
  QString group;  // genres only: "story", "world", "emotion", "other"
};

const QList<ClassEntry>& audiences();
const QList<ClassEntry>& genres();
const QList<ClassEntry>& mechanisms();
/// Eras offered for the history genre.
const QStringList& eras();
/// Flavours of a genre; empty for genres without any.
QStringList flavoursOf(const QString& genreKey);

/// Label of a key in a list, or empty when the key is unknown.
QString labelOf(const QList<ClassEntry>& list, const QString& key);

/// Card tags: genre label, era, first mechanism's label, audience label unless general;
/// at most three, in that order, unknown or empty parts skipped.
QStringList classTags(const WorkClass& cls);
/// Genre, era, flavour, audience (unless general) and every mechanism label ("、"), joined by " · ".
QString classLabel(const WorkClass& cls);

/// Mechanism choice: picking "none" clears the others, picking any other removes "none";
/// picking a chosen one again unpicks it.
QStringList toggleMechanism(const QStringList& chosen, const QString& key);

}  // namespace penvale::shelf
