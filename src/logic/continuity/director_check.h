#pragma once
// The local checks of a director's card before writing ("写前检查"), and the resolution of
// names written in a cast to the character cards they stand for.
#include <QList>
#include <QString>
#include <QStringList>

#include "logic/continuity/director.h"

namespace penvale::continuity {

/// A character card as the cast picker knows it: its title and aliases.
struct CastCard {
  QString title;
  QStringList aliases;
};

/// The card title when `name` equals a title or one of its trimmed aliases; else `name`.
QString resolveName(const QString& name, const QList<CastCard>& cards);
/// The first card whose title or alias `name` is, or null.
const CastCard* cardOfName(const QString& name, const QList<CastCard>& cards);

struct CheckEntry {
  QString level;  // "error" or "warn"
  QString field;
  QString text;
  bool operator==(const CheckEntry&) const = default;
};

struct DirectorCheckInput {
  QString goal;
  QString conflict;
  QString hook;
  int target = 0;
  QList<Beat> beats;
  QString pov;
  QString mustInclude;
  QString neverDo;
  QStringList castNames;        // titles of the character cards on the chapter card
  QList<CastCard> castAliases;  // the work's character cards
  QStringList deadNames;
  QStringList tabooWords;
  int bodyChars = 0;
};

QList<CheckEntry> checkDirectorCard(const DirectorCheckInput& in);
bool hasHardErrors(const QList<CheckEntry>& entries);

}  // namespace penvale::continuity
