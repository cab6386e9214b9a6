#pragma once
// A small .docx writer: one section, paragraph styles, one run per paragraph. Written with
// libzip and QXmlStreamWriter so the export needs no office library.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringView>

#include "host/result.h"

namespace penvale::exchange::docx {

enum class Align { Left, Center };

/// A paragraph style; sizes in half-points, spacing and indents in twips, line spacing in
/// 240ths of a line (automatic rule).
struct ParagraphStyle {
  QString id;
  QString name;
  int outlineLevel = -1;  ///< 0 for a first-level heading; -1 for body text
  Align align = Align::Left;
  int before = 0;
  int after = 0;
  int line = 240;
  int indentLeft = 0;
  int firstLine = 0;
  int size = 24;
  bool bold = false;
};

struct Paragraph {
  QString styleId;
  QString text;
};

struct Document {
  QString title;
  QString creator;
  QDateTime created;  ///< written when valid
  QString font = QStringLiteral("宋体");
  int marginTwips = 1134;
  QList<ParagraphStyle> styles;  ///< "Normal" is written from these when present, else a plain one
  QList<Paragraph> paragraphs;
};

/// The text with every character that XML 1.0 forbids removed (controls other than tab,
/// line feed and carriage return, unpaired surrogates, U+FFFE and U+FFFF).
QString xmlSafe(QStringView text);

/// The .docx file's bytes, or the ZIP library's error text.
host::Result<QByteArray> write(const Document& document);

}  // namespace penvale::exchange::docx
