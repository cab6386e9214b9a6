#pragma once
// Turning the bytes of an old manuscript into text. Authors bring files from every editor
// of the last twenty years: UTF-8 with and without a BOM, GBK/GB18030 from Chinese Windows,
// UTF-16 from Notepad's "Unicode".
#include <QByteArray>
#include <QString>

namespace penvale::exchange {

enum class TextEncoding { Utf16Le, Utf16Be, Utf8, Gb18030, Gb18030Lossy, Utf8Lossy };

struct DecodedText {
  QString text;  // without a byte-order mark
  TextEncoding encoding = TextEncoding::Utf8;
  qsizetype replaced = 0;  // U+FFFD left in the text: characters that could not be read
};

/// A UTF-16 byte-order mark is checked first: such a file often decodes as GB18030 garbage
/// without an error. Then strict UTF-8 (BOM or not), then GB18030 (a superset of GBK, with
/// code page 936's single-byte "€"), and last whichever of UTF-8 and GB18030 with invalid
/// bytes replaced keeps more of the text.
DecodedText decodeManuscript(const QByteArray& bytes);

/// Name for logs and tests ("utf-16le", "utf-8", "gb18030", "gb18030-lossy", "utf-8-lossy", …).
QString encodingName(TextEncoding e);

}  // namespace penvale::exchange
