#pragma once
// The cover itself: the model's picture cropped to fill 900 × 1350, darkened towards the
// bottom, the title set by us in up to three lines with a soft shadow, the style's accent bar
// and the brand line, as a JPEG data URL.
#include <QFont>
#include <QImage>
#include <QString>
#include <QStringList>
#include <functional>

#include "host/result.h"
#include "logic/cover/cover_prompt.h"

namespace penvale::cover {

inline constexpr int kCoverWidth = 900;
inline constexpr int kCoverHeight = 1350;
/// Wider title lines are set smaller: at 84 px a line of eleven characters leaves the page.
inline constexpr double kTitleMaxWidth = 820;
inline constexpr int kCoverJpegQuality = 90;

/// The title (trimmed, "未命名" when empty) cut into its lines by code points.
QStringList splitCoverTitle(const QString& title);
/// 108 px for one line, 96 for two, 84 for three.
int titleFontPx(int lines);
/// The bold CJK sans-serif the title is set in, at `px` pixels.
QFont coverTitleFont(int px);

struct TitleLayout {
  QStringList lines;
  int fontPx = 0;
  double lineHeight = 0;     // fontPx × 1.16
  double firstBaseline = 0;  // 1200 − (lines − 1) × lineHeight
};
/// Width of a line of title at a font size, in pixels.
using MeasureTitle = std::function<double(const QString& line, int px)>;
/// Where the title goes; the size drops until the widest line fits kTitleMaxWidth.
TitleLayout layoutCoverTitle(const QString& title, const MeasureTitle& measure);
/// The same, measured with coverTitleFont.
TitleLayout layoutCoverTitle(const QString& title);

/// The cover drawn over `art` (a null image leaves the canvas black).
QImage composeCoverImage(const QImage& art, const QString& title, const CoverStyle& style);
/// `composeCover`: the picture of a data URL made into the cover's JPEG data URL. Fails with
/// "封面画面解码失败" or "画布不可用".
host::Result<QString> composeCover(const QString& imageDataUrl, const QString& title,
                                   const CoverStyle& style);

}  // namespace penvale::cover
