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

FileParse parseManuscriptFile(const QString& path, const QString& kind = kKindNovel,
                              const ParseControl& control = {}, const DocxLimits& limits = {});

}  // namespace penvale::exchange
