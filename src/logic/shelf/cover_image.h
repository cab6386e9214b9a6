#pragma once
// Uploaded cover pictures: scaled down and stored in the work as a JPEG data URL.
#include <QImage>
#include <QString>

namespace penvale::shelf {

inline constexpr int kCoverMaxWidth = 900;
inline constexpr int kCoverJpegQuality = 85;

/// The picture at most 900 px wide (never enlarged) as "data:image/jpeg;base64,…"; empty
/// when the image is null or cannot be encoded.
QString coverDataUrl(const QImage& image);
/// Reads a picture file and converts it; empty (with "[cover] 处理失败" logged) on failure.
QString coverDataUrlFromFile(const QString& path);
/// The picture of a data URL; null when it is not an image data URL.
QImage imageFromDataUrl(const QString& url);

}  // namespace penvale::shelf
