#include "logic/exchange/import_decode.h"

#include <QStringDecoder>

namespace penvale::exchange {

namespace {

// Decodes the whole input in one call; false when the decoder flagged any byte.
bool decodeStrict(QStringDecoder& decoder, QByteArrayView bytes, QString* out) {
  if (!decoder.isValid()) return false;
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return false;
  *out = std::move(text);
  return true;
}

void dropBom(QString& text) {
  if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
}

}  // namespace

DecodedText decodeManuscript(const QByteArray& bytes) {
  DecodedText out;
  const QByteArrayView view(bytes);
  if (view.size() >= 2) {
    const uchar b0 = uchar(view[0]);
    const uchar b1 = uchar(view[1]);
    if ((b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF)) {
      const bool le = b0 == 0xFF;
      QStringDecoder d(le ? QStringConverter::Utf16LE : QStringConverter::Utf16BE,
                       QStringConverter::Flag::Stateless);
      // An odd trailing byte or a lone surrogate is replaced, not a reason to try GB18030.
      out.text = d.decode(view.sliced(2));
      out.encoding = le ? TextEncoding::Utf16Le : TextEncoding::Utf16Be;
      return out;
    }
  }
  {
    QStringDecoder d(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    if (decodeStrict(d, view, &out.text)) {
      dropBom(out.text);
      out.encoding = TextEncoding::Utf8;
      return out;
    }
  }
  {
    // "GBK" would fail on the four-byte sequences that GB18030 adds; GB18030 reads both.
    // The converter substitutes some invalid bytes without flagging them, and GB18030
    // maps every code point both ways, so text that does not encode back to the same
    // bytes was not GB18030.
    QStringDecoder d("GB18030", QStringConverter::Flag::Stateless);
    if (decodeStrict(d, view, &out.text)) {
      QStringEncoder e("GB18030", QStringConverter::Flag::Stateless);
      if (e.isValid() && QByteArray(e.encode(out.text)) == bytes) {
        out.encoding = TextEncoding::Gb18030;
        return out;
      }
    }
  }
  QStringDecoder d(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  out.text = d.decode(view);
  dropBom(out.text);
  out.encoding = TextEncoding::Utf8Lossy;
  return out;
}

QString encodingName(TextEncoding e) {
  switch (e) {
    case TextEncoding::Utf16Le:
      return QStringLiteral("utf-16le");
    case TextEncoding::Utf16Be:
      return QStringLiteral("utf-16be");
    case TextEncoding::Utf8:
      return QStringLiteral("utf-8");
    case TextEncoding::Gb18030:
      return QStringLiteral("gb18030");
    case TextEncoding::Utf8Lossy:
      return QStringLiteral("utf-8-lossy");
  }
  return {};
}

}  // namespace penvale::exchange
