/*
 * Turns cover pictures into JPEG data URLs for storing in a work and turns such URLs back into
 * images; encoding goes through an in-memory buffer.
 */
#include "logic/shelf/cover_image.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QtDebug>

#include "core/log.h"

namespace penvale::shelf {

QString coverDataUrl(const QImage& image) {
  if (image.isNull()) return {};
  // Only wider pictures are scaled, keeping the aspect ratio, so 1800×1200 becomes 900×600.
  QImage img =
      image.width() > kCoverMaxWidth ? image.scaledToWidth(kCoverMaxWidth, Qt::SmoothTransformation) : image;
  // JPEG has no alpha: transparent parts become white rather than black.
  if (img.hasAlphaChannel()) {
    QImage flat(img.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter p(&flat);
    p.drawImage(0, 0, img);
    p.end();
    img = flat;
  }
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  if (!img.save(&buf, "JPEG", kCoverJpegQuality)) return {};
  return QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(bytes.toBase64());
}

QString coverDataUrlFromFile(const QString& path) {
  QImageReader reader(path);
  // Applies the file's orientation metadata, so photos are not stored turned on their side.
  reader.setAutoTransform(true);
  const QString url = coverDataUrl(reader.read());
  if (url.isEmpty())
    qCWarning(lcShelf).noquote() << QStringLiteral("[cover] 处理失败") << reader.errorString();
  return url;
}

QImage imageFromDataUrl(const QString& url) {
  if (!url.startsWith(QLatin1String("data:image/"))) return {};
  const qsizetype comma = url.indexOf(QLatin1Char(','));
  // Only base64 data URLs are accepted; the format is detected from the decoded bytes, so any
  // image type Qt reads works.
  if (comma < 0 || !url.left(comma).endsWith(QLatin1String(";base64"))) return {};
  return QImage::fromData(QByteArray::fromBase64(url.mid(comma + 1).toLatin1()));
}

}  // namespace penvale::shelf
