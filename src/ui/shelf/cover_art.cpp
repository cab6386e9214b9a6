/*
 * Paints a work's cover into a rounded rectangle. When the spec carries an image, it is scaled to
 * fill the frame and cropped around its centre. Otherwise the cover is a diagonal gradient of
 * colours that `shelf::coverColours` derives from the title and swatch, with a faint inner frame,
 * a large centred glyph and, on wide enough covers, the title near the foot. `renderCover` runs
 * the same painting on a transparent image of a given size.
 */
#include "ui/shelf/cover_art.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace penvale {

// Hue arrives in degrees (0–360) and saturation and lightness in percent; `QColor` takes fractions
// from 0 to 1.
QColor hslColour(const shelf::Hsl& c) { return QColor::fromHslF(c.h / 360.0, c.s / 100.0, c.l / 100.0); }

void paintCover(QPainter& p, const QRectF& rect, const CoverSpec& spec, qreal radius) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  clip.addRoundedRect(rect, radius, radius);
  p.setClipPath(clip);
  if (!spec.image.isNull()) {
    // Fill the frame and cut what spills over, centred, like a book jacket.
    const QSizeF img = spec.image.size();
    // The larger of the two ratios makes the image cover the whole frame. For example, a 300×600
    // image in a 150×200 rect gives ratios 0.5 and 0.333, so the scale is 0.5; 300×400 of the
    // image is shown, taken from y = 100.
    const qreal scale = std::max(rect.width() / img.width(), rect.height() / img.height());
    const QSizeF shown(rect.width() / scale, rect.height() / scale);
    const QRectF source((img.width() - shown.width()) / 2, (img.height() - shown.height()) / 2, shown.width(),
                        shown.height());
    p.drawImage(rect, spec.image, source);
    p.restore();
    return;
  }
  const shelf::CoverColours colours = shelf::coverColours(spec.title, spec.swatch);
  // A CSS-style 160° gradient: the line runs from the top towards the bottom, leaning right.
  const qreal a = qDegreesToRadians(160.0);
  // With Qt's y axis pointing down, (sin 160°, −cos 160°) ≈ (0.34, 0.94), so the gradient runs
  // downward and slightly to the right.
  const QPointF dir(std::sin(a), -std::cos(a));
  // The gradient line is long enough that the two far corners land exactly on stops 0 and 1, as in
  // CSS.
  const qreal len = std::abs(rect.width() * std::sin(a)) + std::abs(rect.height() * std::cos(a));
  const QPointF c = rect.center();
  QLinearGradient g(c - dir * len / 2, c + dir * len / 2);
  g.setColorAt(0, hslColour(colours.from));
  g.setColorAt(1, hslColour(colours.to));
  p.fillRect(rect, g);

  // A thin inner frame and the glyph, both in a pale jade over the dark gradient.
  const qreal inset = std::max<qreal>(4, rect.width() * 0.06);
  QColor line(214, 232, 220, 46);
  p.setPen(QPen(line, 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), radius * 0.6, radius * 0.6);
  QFont f(QStringLiteral("Noto Serif CJK SC"));
  f.setStyleHint(QFont::Serif);
  // The glyph is 42% of the cover's width, and never below 8 px.
  f.setPixelSize(std::max(8, int(rect.width() * 0.42)));
  f.setWeight(QFont::DemiBold);
  p.setFont(f);
  p.setPen(QColor(226, 238, 228, 215));
  p.drawText(rect.adjusted(0, -rect.height() * 0.06, 0, 0), Qt::AlignCenter, shelf::coverGlyph(spec.title));
  // The title footer is drawn only on covers at least 90 px wide, and shows at most the title's
  // first 12 characters.
  if (rect.width() >= 90) {
    QFont small(QStringLiteral("Noto Sans CJK SC"));
    small.setPixelSize(std::max(8, int(rect.width() * 0.065)));
    small.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    p.setFont(small);
    p.setPen(QColor(214, 232, 220, 120));
    const QRectF foot(rect.left(), rect.bottom() - inset - rect.height() * 0.14, rect.width(),
                      rect.height() * 0.1);
    p.drawText(foot, Qt::AlignCenter, spec.title.left(12));
  }
  p.restore();
}

QImage renderCover(const CoverSpec& spec, QSize size) {
  // The transparent fill leaves the corners outside the rounded clip see-through.
  QImage img(size, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  paintCover(p, QRectF(QPointF(0, 0), QSizeF(size)), spec);
  return img;
}

}  // namespace penvale
