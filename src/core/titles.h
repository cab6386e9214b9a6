#pragma once
// Work titles: normalisation, the comparison key that decides a clash, and numbering of
// a free title ("{base}（{n}）").
#include <QString>
#include <QStringList>

namespace penvale::titles {

/// NFC, trimmed, every run of white space (U+3000 included) replaced by one space, and C0/C1
/// controls and bidirectional controls (U+061C, U+200E/F, U+202A–E, U+2066–9) removed.
QString normalizeTitle(const QString& title);
/// The text without the controls `normalizeTitle` removes (white space kept as it is).
QString withoutControls(const QString& text);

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
