#pragma once
// Covers drawn for the shelf: the picture when the work has one, else a 160° gradient of the
// chosen swatch or the title's hue with the cover glyph in the middle.
#include <QColor>
#include <QImage>
#include <QRectF>
#include <optional>

#include "logic/shelf/shelf_rules.h"

class QPainter;

namespace penvale {

QColor hslColour(const shelf::Hsl& c);

struct CoverSpec {
  QString title;
  std::optional<int> swatch;
  QImage image;  // wins when not null
};

/// Paints the cover into `rect` with rounded corners of `radius`.
void paintCover(QPainter& p, const QRectF& rect, const CoverSpec& spec, qreal radius = 6);
/// The cover as a picture of `size` (dialogs, tests).
QImage renderCover(const CoverSpec& spec, QSize size);

}  // namespace penvale
