#pragma once
// The director's cast picker: which character cards it offers, how a picked name joins a
// beat's cast, and the line that tells the author which written names count as which card.
#include <QList>
#include <QString>

#include "core/bible.h"
#include "logic/continuity/director_check.h"

namespace penvale::continuity {

/// Titles the picker lists at most.
inline constexpr int kCastPickerMax = 40;

/// The work's character cards (ignored ones left out, blank titles too), in the given order,
/// with trimmed non-blank aliases.
QList<CastCard> castCardsOf(const QList<bible::Asset>& assets);

/// `cast` with `title` appended after 、, unless a name in it already resolves to that card;
/// a trailing separator is not doubled.
QString appendCastName(const QString& cast, const QString& title, const QList<CastCard>& cards);

/// "按人物表算：{name}按{title}算；…" for the names of `cast` that resolve to another title;
/// empty when none does.
QString castResolutionText(const QString& cast, const QList<CastCard>& cards);

}  // namespace penvale::continuity
