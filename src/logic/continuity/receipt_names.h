#pragma once
// The character list a receipt's names are resolved against: the titles and aliases of the
// work's character cards.
#include <QList>

#include "core/bible.h"
#include "logic/continuity/receipt.h"

namespace penvale::continuity {

/// Each character card's title and trimmed aliases mapped to the title. A title is never taken
/// over by another card's alias; of two cards sharing an alias, the first keeps it.
NameMap characterNameMap(const QList<bible::Asset>& assets);

}  // namespace penvale::continuity
