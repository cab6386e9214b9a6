#pragma once
// Turning the bytes of an old manuscript into text. Authors bring files from every editor
// of the last twenty years: UTF-8 with and without a BOM, GBK/GB18030 from Chinese Windows,
// UTF-16 from Notepad's "Unicode".
#include <QByteArray>
#include <QString>

namespace penvale::exchange {

enum class TextEncoding { Utf16Le, Utf16Be, Utf8, Gb18030, Utf8Lossy };

struct DecodedText {
  QString text;  // without a byte-order mark
  TextEncoding encoding = TextEncoding::Utf8;
};

/// A UTF-16 byte-order mark is checked first: such a file often decodes as GB18030 garbage
/// without an error. Then strict UTF-8 (BOM or not), then GB18030 (a superset of GBK), and
/// last UTF-8 with invalid bytes replaced.
DecodedText decodeManuscript(const QByteArray& bytes);

/// Name for logs and tests ("utf-16le", "utf-8", "gb18030", "utf-8-lossy", …).
QString encodingName(TextEncoding e);

}  // namespace penvale::exchange
