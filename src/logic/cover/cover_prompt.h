#pragma once
// What the image model is asked for: a vertical picture in one of eight styles, never any
// lettering (the title is set by composeCover), with five variants so "换一张" differs.
#include <QList>
#include <QString>

#include "store/work_kinds.h"

namespace penvale::cover {

struct CoverStyle {
  QString key;
  QString label;
  QString art;   // the art direction sent to the model
  QString tint;  // the accent bar's colour, "#rrggbb"
};

inline constexpr int kCoverVariants = 5;

/// The eight styles; the first is the default.
const QList<CoverStyle>& coverStyles();
/// The style at `index`, the first one when the index is out of range.
const CoverStyle& coverStyleAt(int index);

/// The prompt for one picture; `variant` is taken modulo 5 (0: no variant line).
QString coverPrompt(const QString& title, WorkKind kind, const QString& gist, const CoverStyle& style,
                    int variant);

}  // namespace penvale::cover
