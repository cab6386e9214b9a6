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

qsizetype replacements(const QString& text) { return text.count(QChar(QChar::ReplacementCharacter)); }

// Windows' code page 936 writes "€" as the single byte 0x80, which GB18030 does not define.
// Where 0x80 stands as a lead byte it becomes GB18030's own "€" (A2 E3); as the second
// byte of a pair it is ordinary GBK and stays.
QByteArray withCp936Euro(QByteArrayView in) {
  QByteArray out;
  bool changed = false;
  const qsizetype n = in.size();
  for (qsizetype i = 0; i < n;) {
    const uchar b = uchar(in[i]);
    qsizetype step = 1;
    if (b == 0x80) {
      if (!changed) {
        out.reserve(n + 16);
        out.append(in.first(i).data(), i);
        changed = true;
      }
      out.append("\xA2\xE3", 2);
      ++i;
      continue;
    }
    if (b >= 0x81 && b <= 0xFE && i + 1 < n) {
      const uchar next = uchar(in[i + 1]);
      step = (next >= 0x30 && next <= 0x39) ? qMin<qsizetype>(4, n - i) : 2;
    }
    if (changed) out.append(in.sliced(i, step).data(), step);
    i += step;
  }
  return changed ? out : QByteArray();
}

}  // namespace

DecodedText decodeManuscript(const QByteArray& bytes) {
  DecodedText out;
  const QByteArrayView view(bytes);
  auto finish = [&out](TextEncoding e) {
    out.encoding = e;
    out.replaced = replacements(out.text);
    return out;
  };
  if (view.size() >= 2) {
    const uchar b0 = uchar(view[0]);
    const uchar b1 = uchar(view[1]);
    if ((b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF)) {
      const bool le = b0 == 0xFF;
      QStringDecoder d(le ? QStringConverter::Utf16LE : QStringConverter::Utf16BE,
                       QStringConverter::Flag::Stateless);
      // An odd trailing byte or a lone surrogate is replaced, not a reason to try GB18030.
      out.text = d.decode(view.sliced(2));
      return finish(le ? TextEncoding::Utf16Le : TextEncoding::Utf16Be);
    }
  }
  {
    QStringDecoder d(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    if (decodeStrict(d, view, &out.text)) {
      dropBom(out.text);
      return finish(TextEncoding::Utf8);
    }
  }
  // "GBK" would fail on the four-byte sequences that GB18030 adds; GB18030 reads both.
  const QByteArray euro = withCp936Euro(view);
  const QByteArrayView gbBytes = euro.isEmpty() ? view : QByteArrayView(euro);
  {
    // The converter substitutes some invalid bytes without flagging them, and GB18030
    // maps every code point both ways, so text that does not encode back to the same
    // bytes was not GB18030.
    QStringDecoder d("GB18030", QStringConverter::Flag::Stateless);
    if (decodeStrict(d, gbBytes, &out.text)) {
      QStringEncoder e("GB18030", QStringConverter::Flag::Stateless);
      if (e.isValid() && QByteArrayView(QByteArray(e.encode(out.text))) == gbBytes)
        return finish(TextEncoding::Gb18030);
    }
  }
  // Neither reads cleanly: whichever loses fewer characters wins. Chinese text read as UTF-8
  // loses nearly every character, so one stray byte never turns a GBK book into noise.
  QStringDecoder u(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  out.text = u.decode(view);
  dropBom(out.text);
  QStringDecoder g("GB18030", QStringConverter::Flag::Stateless);
  if (g.isValid()) {
    QString gb = g.decode(gbBytes);
    if (replacements(gb) < replacements(out.text)) {
      out.text = std::move(gb);
      return finish(TextEncoding::Gb18030Lossy);
    }
  }
  return finish(TextEncoding::Utf8Lossy);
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
    case TextEncoding::Gb18030Lossy:
      return QStringLiteral("gb18030-lossy");
    case TextEncoding::Utf8Lossy:
      return QStringLiteral("utf-8-lossy");
  }
  return {};
}

}  // namespace penvale::exchange
