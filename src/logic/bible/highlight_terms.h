#pragma once
// The names the chapter editor highlights: the titles and aliases of confirmed assets.
#include <QList>
#include <QString>
#include <QStringList>

#include "core/bible.h"

namespace penvale::bible {

struct HighlightTerm {
  QString assetId;
  QString term;
  bool operator==(const HighlightTerm&) const = default;
};

inline constexpr int kMaxHighlightTerms = 600;

/// Over the confirmed assets in list order: the title, then each alias, without quotes and
/// white space; terms under two characters, forms of address on the stop list (公子, 大人 …)
/// and terms already taken are dropped, so the first asset owns a shared term. Longest
/// first, at most kMaxHighlightTerms.
QList<HighlightTerm> buildHighlightTerms(const QList<Asset>& assets);

/// The texts of the terms, in their order (what the editor takes).
QStringList termTexts(const QList<HighlightTerm>& terms);

}  // namespace penvale::bible
