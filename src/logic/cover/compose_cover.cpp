/*
 * Draws the cover on a fixed 900 × 1350 canvas: the picture scaled to fill and centred, a
 * darkening gradient over the lower part, a blurred shadow of the title, the title, an accent bar
 * in the style's tint and a brand line. Layout is kept apart from drawing: splitCoverTitle cuts
 * the title into lines, and layoutCoverTitle picks a size that fits kTitleMaxWidth through a
 * supplied measure function. composeCoverImage draws from that layout. composeCover decodes a data
 * URL, composes the cover and encodes it as a JPEG data URL.
 */
#include "logic/cover/compose_cover.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QVector>
#include <algorithm>
#include <cmath>

#include "logic/shelf/cover_image.h"

namespace penvale::cover {

namespace {

constexpr double kTitleBaseline = 1200;
constexpr double kLineHeightRatio = 1.16;
// The gradient starts at 42% of the height, 567 px, and covers everything below it.
constexpr double kGradientTop = kCoverHeight * 0.42;
constexpr int kShadowBlur = 18;
const QColor kShadowColor(0, 0, 0, int(std::lround(0.55 * 255)));
const QColor kTitleColor(QStringLiteral("#f3f6f2"));
const QColor kBrandColor(QStringLiteral("#cfe0d8"));

/// The preferred families first; Noto CJK is what the program's own installation brings.
QStringList coverFamilies() {
  return {QStringLiteral("Microsoft YaHei"), QStringLiteral("PingFang SC"), QStringLiteral("Noto Sans SC"),
          QStringLiteral("Noto Sans CJK SC")};
}

QFont coverFont(int px, QFont::Weight weight) {
  QFont f;
  f.setFamilies(coverFamilies());
  f.setStyleHint(QFont::SansSerif);
  f.setPixelSize(std::max(1, px));
  f.setWeight(weight);
  return f;
}

/// Three box passes of this radius come close to a Gaussian with the canvas's shadow blur.
void blurAlpha(QImage& layer, const QRect& area, int radius) {
  const int w = area.width(), h = area.height();
  if (w <= 0 || h <= 0 || radius <= 0) return;
  QVector<int> a(w * h), tmp(w * h);
  for (int y = 0; y < h; ++y) {
    const QRgb* row = reinterpret_cast<const QRgb*>(layer.constScanLine(area.top() + y));
    for (int x = 0; x < w; ++x) a[y * w + x] = qAlpha(row[area.left() + x]);
  }
  // A running sum over a window of span samples is used, and samples beyond the area's edges count
  // as 0, so the shadow fades towards the area's border.
  const int span = 2 * radius + 1;
  auto pass = [&](QVector<int>& src, QVector<int>& dst, bool horizontal) {
    const int lines = horizontal ? h : w, len = horizontal ? w : h;
    for (int l = 0; l < lines; ++l) {
      auto at = [&](int i) -> int& { return horizontal ? src[l * w + i] : src[i * w + l]; };
      auto out = [&](int i) -> int& { return horizontal ? dst[l * w + i] : dst[i * w + l]; };
      int sum = 0;
      for (int i = -radius; i <= radius; ++i) sum += (i >= 0 && i < len) ? at(i) : 0;
      for (int i = 0; i < len; ++i) {
        out(i) = sum / span;
        const int add = i + radius + 1, drop = i - radius;
        if (add < len) sum += at(add);
        if (drop >= 0) sum -= at(drop);
      }
    }
  };
  // Each round blurs rows into tmp and then columns back into a, so a holds the result after the
  // third round.
  for (int k = 0; k < 3; ++k) {
    pass(a, tmp, true);
    pass(tmp, a, false);
  }
  for (int y = 0; y < h; ++y) {
    QRgb* row = reinterpret_cast<QRgb*>(layer.scanLine(area.top() + y));
    for (int x = 0; x < w; ++x) {
      // Premultiplied: the shadow's colour scales with its alpha.
      const int alpha = a[y * w + x];
      const QColor& c = kShadowColor;
      // Each pixel in the area is overwritten, not blended, with the shadow colour at the blurred
      // alpha.
      row[area.left() + x] =
          qRgba(c.red() * alpha / 255, c.green() * alpha / 255, c.blue() * alpha / 255, alpha);
    }
  }
}

}  // namespace

QStringList splitCoverTitle(const QString& title) {
  const QString t = title.trimmed().isEmpty() ? QStringLiteral("未命名") : title.trimmed();
  // Splitting by code points keeps surrogate pairs whole.
  const QList<uint> cps = t.toUcs4();
  const auto part = [&cps](qsizetype from, qsizetype n) {
    const QList<uint> slice = cps.mid(from, n);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(slice.constData()), slice.size());
  };
  const qsizetype n = cps.size();
  if (n <= 4) return {t};
  if (n <= 8) {
    // Five to eight code points split in two with the longer half first: seven gives 4 + 3.
    const qsizetype first = (n + 1) / 2;
    return {part(0, first), part(first, n - first)};
  }
  const qsizetype lines = n <= 12 ? 2 : 3;
  // Nine to twelve go on two lines and more on three, each = ceil(n / lines) long: 13 gives 5, 5
  // and 3, and 12 gives 6 and 6.
  const qsizetype each = (n + lines - 1) / lines;
  QStringList out;
  for (qsizetype from = 0; from < n && out.size() < 3; from += each) out << part(from, each);
  return out;
}

int titleFontPx(int lines) { return lines <= 1 ? 108 : lines == 2 ? 96 : 84; }

QFont coverTitleFont(int px) { return coverFont(px, QFont::Bold); }

TitleLayout layoutCoverTitle(const QString& title, const MeasureTitle& measure) {
  TitleLayout out;
  out.lines = splitCoverTitle(title);
  const auto widest = [&](int px) {
    double w = 0;
    for (const QString& line : out.lines) w = std::max(w, measure(line, px));
    return w;
  };
  int px = titleFontPx(int(out.lines.size()));
  const double first = widest(px);
  if (first > kTitleMaxWidth) {
    // Widths grow about linearly with the size; the loop mends what hinting adds.
    px = std::max(1, int(std::floor(px * kTitleMaxWidth / first)));
    while (px > 1 && widest(px) > kTitleMaxWidth) --px;
  }
  out.fontPx = px;
  out.lineHeight = px * kLineHeightRatio;
  // The last line sits on 1200; three lines at 84 px give a lineHeight of 97.44 and a first
  // baseline of 1005.12.
  out.firstBaseline = kTitleBaseline - (out.lines.size() - 1) * out.lineHeight;
  return out;
}

TitleLayout layoutCoverTitle(const QString& title) {
  return layoutCoverTitle(title, [](const QString& line, int px) {
    return QFontMetricsF(coverTitleFont(px)).horizontalAdvance(line);
  });
}

QImage composeCoverImage(const QImage& art, const QString& title, const CoverStyle& style) {
  QImage canvas(kCoverWidth, kCoverHeight, QImage::Format_RGB32);
  canvas.fill(Qt::black);
  QPainter p;
  // Returns an empty image when painting cannot start; composeCover reports that as its canvas
  // failure.
  if (!p.begin(&canvas)) return {};
  p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);

  // Cover fit: the larger scale fills the canvas, the overflow is cut evenly on both sides.
  if (!art.isNull() && art.width() > 0 && art.height() > 0) {
    // The larger of the two scales fills both sides: a 1024 × 1024 picture scales by 1350 / 1024
    // to 1350 wide, cropping 225 px on each side.
    const double scale = std::max(double(kCoverWidth) / art.width(), double(kCoverHeight) / art.height());
    const QSizeF size(art.width() * scale, art.height() * scale);
    p.drawImage(QRectF(QPointF((kCoverWidth - size.width()) / 2, (kCoverHeight - size.height()) / 2), size),
                art);
  }

  QLinearGradient shade(0, kGradientTop, 0, kCoverHeight);
  shade.setColorAt(0, QColor(0, 0, 0, 0));
  shade.setColorAt(0.45, QColor(0, 0, 0, int(std::lround(0.42 * 255))));
  shade.setColorAt(1, QColor(0, 0, 0, int(std::lround(0.88 * 255))));
  p.fillRect(QRectF(0, kGradientTop, kCoverWidth, kCoverHeight - kGradientTop), shade);

  const TitleLayout layout = layoutCoverTitle(title);
  const QFont font = coverTitleFont(layout.fontPx);
  const QFontMetricsF fm(font);
  QList<QPointF> origins;
  for (int i = 0; i < layout.lines.size(); ++i)
    origins << QPointF(kCoverWidth / 2.0 - fm.horizontalAdvance(layout.lines.at(i)) / 2,
                       layout.firstBaseline + i * layout.lineHeight);

  // The shadow: the title's shape in the shadow colour, blurred, under the title.
  QImage shadow(canvas.size(), QImage::Format_ARGB32_Premultiplied);
  shadow.fill(Qt::transparent);
  QRectF inked;
  {
    QPainter sp(&shadow);
    sp.setRenderHint(QPainter::TextAntialiasing);
    sp.setFont(font);
    sp.setPen(QColor(0, 0, 0));
    for (int i = 0; i < layout.lines.size(); ++i) {
      sp.drawText(origins.at(i), layout.lines.at(i));
      // inked collects the lines' bounding boxes so that only their region is blurred, not the
      // whole canvas.
      inked |= fm.boundingRect(layout.lines.at(i)).translated(origins.at(i));
    }
  }
  const int radius = kShadowBlur / 2;
  // The radius is 9, so 27 px are added on each side, the reach of three passes, and the result is
  // clipped to the image.
  const QRect area =
      inked.toAlignedRect().adjusted(-3 * radius, -3 * radius, 3 * radius, 3 * radius) & shadow.rect();
  blurAlpha(shadow, area, radius);
  p.drawImage(0, 0, shadow);

  p.setFont(font);
  p.setPen(kTitleColor);
  for (int i = 0; i < layout.lines.size(); ++i) p.drawText(origins.at(i), layout.lines.at(i));

  p.setOpacity(0.9);
  // The accent bar is 92 × 3 px, centred on x = 450 below the title, in the style's tint at 90%
  // opacity.
  p.fillRect(QRectF(404, 1242, 92, 3), QColor(style.tint));

  // This opacity stays in effect for the brand line drawn next.
  p.setOpacity(0.72);
  const QFont brandFont = coverFont(22, QFont::Normal);
  const QString brand = QStringLiteral("笺舟 · 封面");
  p.setFont(brandFont);
  p.setPen(kBrandColor);
  p.drawText(QPointF(kCoverWidth / 2.0 - QFontMetricsF(brandFont).horizontalAdvance(brand) / 2, 1288), brand);
  p.end();
  return canvas;
}

host::Result<QString> composeCover(const QString& imageDataUrl, const QString& title,
                                   const CoverStyle& style) {
  const QImage art = shelf::imageFromDataUrl(imageDataUrl);
  if (art.isNull()) return host::Result<QString>::failure(QStringLiteral("封面画面解码失败"));
  const QImage cover = composeCoverImage(art, title, style);
  QByteArray bytes;
  QBuffer buf(&bytes);
  // A null cover, a buffer that will not open or a failed JPEG encode all give the same failure.
  if (cover.isNull() || !buf.open(QIODevice::WriteOnly) || !cover.save(&buf, "JPEG", kCoverJpegQuality))
    return host::Result<QString>::failure(QStringLiteral("画布不可用"));
  return host::Result<QString>::success(QStringLiteral("data:image/jpeg;base64,") +
                                        QString::fromLatin1(bytes.toBase64()));
}

}  // namespace penvale::cover
