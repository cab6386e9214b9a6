#pragma once
// Reading the paragraphs of a .docx: one entry per paragraph (table cells and list items
// included), line breaks kept, and heading levels taken from the style names in
// styles.xml, because style ids differ between the programs that write .docx files.
#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>

namespace penvale::exchange {

struct DocxParagraph {
  int headingLevel = 0;  // 1–9 for "heading N" styles, 0 otherwise
  QString text;          // "\n" where the paragraph had a line break
  bool title = false;    // in the document title style ("Title")
  bool operator==(const DocxParagraph&) const = default;
};

struct DocxLimits {
  /// Unpacked bytes of any one part read; a small archive can unpack to gigabytes.
  qint64 maxPartBytes = 256LL * 1024 * 1024;
};

struct DocxResult {
  bool ok = false;
  QString error;
  QList<DocxParagraph> paragraphs;
};

/// Never resolves a DTD or an external entity: a part that declares a DTD is refused.
DocxResult readDocx(const QByteArray& fileBytes, const DocxLimits& limits = {},
                    const std::atomic_bool* stop = nullptr);

/// The text the splitter reads: heading 1 as "## {text}", headings 2–4 as "### {text}"
/// (when not empty), other paragraphs as their text; NBSP as spaces, each trimmed; lines
/// joined with "\n".
QString docxText(const QList<DocxParagraph>& paragraphs);

}  // namespace penvale::exchange
