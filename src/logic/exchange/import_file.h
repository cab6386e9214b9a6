#pragma once
// Reading one old manuscript from disk and splitting it: the whole parse of one file,
// runnable on a worker thread.
#include <QString>
#include <optional>

#include "logic/exchange/docx_reader.h"
#include "logic/exchange/import_split.h"

namespace penvale::exchange {

/// Files above this are refused before reading.
inline constexpr qint64 kMaxImportFileBytes = 100LL * 1024 * 1024;

inline const QString kReadStopped = QStringLiteral("已停止");

struct TextRead {
  bool ok = false;
  QString text;
  QString error;
  QString title;           // a .docx's first paragraph in the title style, kept out of `text`
  qsizetype replaced = 0;  // characters that could not be decoded (U+FFFD in `text`)
};

/// The file as text: .txt/.md/.markdown decoded (see decodeManuscript), .docx through its
/// paragraphs; any other extension is refused.
TextRead readManuscriptText(const QString& path, const ParseControl& control = {},
                            const DocxLimits& limits = {});

struct FileParse {
  bool ok = false;
  ParsedFile file;
  QString error;
};

/// The preview's line about characters the decoding could not read.
QString replacedWarning(qsizetype replaced);

FileParse parseManuscriptFile(const QString& path, const QString& kind = kKindNovel,
                              const ParseControl& control = {}, const DocxLimits& limits = {});

}  // namespace penvale::exchange
