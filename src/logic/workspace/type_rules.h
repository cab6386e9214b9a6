#pragma once
// The rules of the type and appearance controls: ranges, the "−"/"＋" steps, the presets and
// chips that show as chosen near their value, and the background picture. Widgets only call
// these, so every rule is checked without a window.
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include "logic/workspace/settings.h"

namespace penvale::typerules {

struct Range {
  double min;
  double max;
  double step;   // what "−"/"＋" add
  int decimals;  // rounding of a stepped value
};

inline constexpr Range kSize{14, 28, 1, 0};
inline constexpr Range kLine{1.4, 2.8, 0.05, 2};
inline constexpr Range kWidth{double(kPageWidthMin), double(kPageWidthMax), 20, 0};
/// The width's number field moves by 10; its buttons by 20.
inline constexpr int kWidthFieldStep = 10;
inline constexpr Range kMask{0, 0.9, 0.05, 2};

/// `current` moved by `direction` steps (−1 or +1), clamped and rounded; a value that is not a
/// number starts from the minimum.
double step(const Range& r, double current, int direction);
/// A typed or slid value held to the range and rounded.
double clampRound(const Range& r, double value);

struct Choice {
  QString label;
  double value;
};
/// "窄" 640, "标准" 820, "宽" 940, "满" 1060.
QList<Choice> widthPresets();
/// The preset within 20 px of `width`, else −1.
int chosenWidthPreset(int width);
/// "标准" 1, "大" 1.1, "特大" 1.25.
QList<Choice> uiScaleChips();
/// The chip within 0.01 of `scale`, else −1.
int chosenScaleChip(double scale);

struct ThemeChip {
  QString key;
  QString label;
};
/// "深色", "米纸", "羊皮", "豆绿" for the theme keys dark, paper, sepia, green.
QList<ThemeChip> themeChips();
/// Whether the chip of `key` shows as chosen: "深色" also while a picture is the background.
bool themeChipChosen(const QString& key, const QString& bg);
/// The settings with theme `key`; a background picture and its mask stay.
AppSettings withTheme(AppSettings s, const QString& key);

/// A mask value shown as a whole percentage ("55%").
QString percentText(double mask);
/// One symbol per line, each trimmed, blank lines dropped.
QStringList scriptSymbolsFrom(const QString& text);

inline constexpr int kBackgroundMaxWidth = 1800;
inline constexpr int kBackgroundJpegQuality = 82;
/// The picture scaled to at most 1800 px wide as a JPEG data URL (quality 82); empty when
/// the picture cannot be encoded.
QString backgroundDataUrl(const QImage& image);
/// The picture of a data URL (or an empty image).
QImage imageFromDataUrl(const QString& url);

}  // namespace penvale::typerules
