/*
 * Builds the cast picker's card list from bible assets, and edits or explains a beat's cast text
 * against that list. Names are matched to cards through resolveName, which compares trimmed titles
 * and aliases exactly.
 */
#include "logic/continuity/director_cast.h"

#include <QStringList>

#include "logic/continuity/director.h"

namespace penvale::continuity {

QList<CastCard> castCardsOf(const QList<bible::Asset>& assets) {
  QList<CastCard> out;
  for (const bible::Asset& a : assets) {
    if (a.kind != bible::AssetKind::Character || a.status == bible::Review::Ignored) continue;
    const QString title = a.title.trimmed();
    if (title.isEmpty()) continue;
    CastCard card{title, {}};
    for (const QString& alias : a.aliases)
      if (!alias.trimmed().isEmpty()) card.aliases << alias.trimmed();
    out << card;
  }
  return out;
}

QString appendCastName(const QString& cast, const QString& title, const QList<CastCard>& cards) {
  const QString t = title.trimmed();
  if (t.isEmpty()) return cast;
  // Each written name is resolved, so the title is not appended when it is already in cast either
  // as the title or as one of that card's aliases. Example: with cast "Qi", where Qi is an alias
  // of card Lin, appending Lin returns "Qi" unchanged.
  for (const QString& name : castNames(cast))
    if (resolveName(name, cards) == t) return cast;
  // What the author left at the end (a separator, blanks) gives way to the one 、.
  QString head = cast;
  static const QString kCastSeparators = QStringLiteral("、,，;；/");
  while (!head.isEmpty() && (head.back().isSpace() || kCastSeparators.contains(head.back()))) head.chop(1);
  return head.isEmpty() ? t : head + u'、' + t;
}

QString castResolutionText(const QString& cast, const QList<CastCard>& cards) {
  QStringList parts;
  for (const QString& name : castNames(cast)) {
    const QString title = resolveName(name, cards);
    // A name that is already a card title, or that matches no card (resolveName returns it
    // unchanged), is left out. A name that appears twice gives one part.
    if (title == name) continue;
    const QString part = QStringLiteral("%1按%2算").arg(name, title);
    if (!parts.contains(part)) parts << part;
  }
  return parts.isEmpty() ? QString() : QStringLiteral("按人物表算：") + parts.join(u'；');
}

}  // namespace penvale::continuity
