/*
 * Maps each character card's trimmed title, then each of its trimmed aliases, to that card's
 * title, so receipt names can be resolved to card titles.
 */
#include "logic/continuity/receipt_names.h"

namespace penvale::continuity {

NameMap characterNameMap(const QList<bible::Asset>& assets) {
  NameMap names;
  QList<const bible::Asset*> cards;
  for (const bible::Asset& a : assets)
    if (a.kind == bible::AssetKind::Character && !a.title.trimmed().isEmpty()) cards << &a;
  for (const bible::Asset* a : cards) names.insert(a->title.trimmed(), a->title.trimmed());
  for (const bible::Asset* a : cards)
    for (const QString& alias : a->aliases) {
      const QString name = alias.trimmed();
      // All titles were inserted before any alias, so this check keeps an alias from taking over a
      // title; of two cards sharing an alias, the earlier card keeps it.
      if (!name.isEmpty() && !names.contains(name)) names.insert(name, a->title.trimmed());
    }
  return names;
}

}  // namespace penvale::continuity
