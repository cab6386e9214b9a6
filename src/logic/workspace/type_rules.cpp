/*
 * Stateless helpers behind the type and appearance controls. Ranges are enforced by clamping and
 * then rounding to the range's decimals. Presets and chips are matched by the first entry within a
 * tolerance, and each list is rebuilt on every call. The background picture is converted to and
 * from a JPEG data URL.
 */
#include "logic/workspace/type_rules.h"

#include <QBuffer>
#include <QPainter>
#include <cmath>

namespace penvale::typerules {

namespace {

// Scales by 10^decimals, rounds to the nearest whole and scales back, e.g. 2.043 with 2 decimals
// gives round(204.3)/100 = 2.04.
double roundTo(double v, int decimals) {
  const double f = std::pow(10.0, decimals);
  return std::round(v * f) / f;
}

template <typename List>
int within(const List& choices, double value, double tolerance) {
  for (int i = 0; i < choices.size(); ++i)
    if (std::abs(choices[i].value - value) <= tolerance) return i;
  return -1;
}

}  // namespace

double clampRound(const Range& r, double value) {
  // NaN or infinity becomes the minimum before clamping, e.g. kLine turns NaN into 1.4.
  if (!std::isfinite(value)) value = r.min;
  return roundTo(std::clamp(value, r.min, r.max), r.decimals);
}

double step(const Range& r, double current, int direction) {
  const double from = std::isfinite(current) ? current : r.min;
  // Adds direction × step and then clamps, e.g. kLine at 2.78 stepped up gives 2.83, which is held
  // to 2.8.
  return clampRound(r, from + direction * r.step);
}

QList<Choice> widthPresets() {
  return {{QStringLiteral("窄"), 640},
          {QStringLiteral("标准"), 820},
          {QStringLiteral("宽"), 940},
          {QStringLiteral("满"), 1060}};
}

// E.g. width 835 is within 20 of 820 and picks index 1; 860 matches no preset and gives −1.
int chosenWidthPreset(int width) { return within(widthPresets(), width, 20); }

QList<Choice> uiScaleChips() {
  return {{QStringLiteral("标准"), 1}, {QStringLiteral("大"), 1.1}, {QStringLiteral("特大"), 1.25}};
}

// A hair above 0.01 so that 1.11 still counts after binary rounding.
int chosenScaleChip(double scale) { return within(uiScaleChips(), scale, 0.01 + 1e-9); }

QList<ThemeChip> themeChips() {
  return {{QStringLiteral("dark"), QStringLiteral("深色")},
          {QStringLiteral("paper"), QStringLiteral("米纸")},
          {QStringLiteral("sepia"), QStringLiteral("羊皮")},
          {QStringLiteral("green"), QStringLiteral("豆绿")}};
}

bool themeChipChosen(const QString& key, const QString& bg) {
  return key == bg || (key == u"dark" && bg == u"image");
}

AppSettings withTheme(AppSettings s, const QString& key) {
  s.bg = key;
  return s;
}

QString percentText(double mask) { return QString::number(std::lround(mask * 100)) + QLatin1Char('%'); }

QStringList scriptSymbolsFrom(const QString& text) {
  QStringList out;
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    const QString t = line.trimmed();
    if (!t.isEmpty()) out << t;
  }
  return out;
}

QString backgroundDataUrl(const QImage& image) {
  if (image.isNull()) return {};
  QImage img = image.width() > kBackgroundMaxWidth
                   ? image.scaledToWidth(kBackgroundMaxWidth, Qt::SmoothTransformation)
                   : image;
  // JPEG has no alpha: a transparent picture is laid on the dark page colour first.
  if (img.hasAlphaChannel()) {
    QImage flat(img.size(), QImage::Format_RGB32);
    flat.fill(QColor(0x17, 0x16, 0x14));
    QPainter painter(&flat);
    painter.drawImage(0, 0, img);
    painter.end();
    img = flat;
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!img.save(&buffer, "JPEG", kBackgroundJpegQuality)) return {};
  return QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(bytes.toBase64());
}

QImage imageFromDataUrl(const QString& url) {
  const qsizetype comma = url.indexOf(QLatin1Char(','));
  // Anything that does not start as an image data URL, or has no comma, gives a null image.
  if (!url.startsWith(u"data:image/") || comma < 0) return {};
  return QImage::fromData(QByteArray::fromBase64(url.mid(comma + 1).toLatin1()));
}

}  // namespace penvale::typerules
