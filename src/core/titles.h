#pragma once
// Work titles: normalisation, the comparison key that decides a clash, and numbering of
// a free title ("{base}（{n}）").
#include <QString>
#include <QStringList>

namespace penvale::titles {

/// NFC, trimmed, every run of white space (U+3000 included) replaced by one space.
QString normalizeTitle(const QString& title);

/// NFKC of the normalised title, "(" ")" → "（" "）", lower-cased. Equal keys clash.
QString titleKey(const QString& title);

/// The normalised title without a trailing number in brackets of either kind
/// (opening and closing may differ): the base of "长夜（3）" is "长夜".
QString titleBase(const QString& title);

struct FreeTitle {
  QString title;
  bool conflict = false;
};

/// The normalised title when no key in `existing` clashes with it; else the first
/// "{base}（{n}）" (n from 2) that clashes with none, with conflict true.
FreeTitle suggestFreeTitle(const QString& title, const QStringList& existing);

}  // namespace penvale::titles
