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
  QString color = {};  ///< hex "666666"; empty for the default
};

/// A stretch of a paragraph with its own weight.
struct Run {
  QString text;
  bool bold = false;
  int size = 0;        ///< half-points; 0 keeps the paragraph style's size
  QString color = {};  ///< hex; empty keeps the style's colour
};

struct Paragraph {
  QString styleId;
  QString text;
  QList<Run> runs = {};  ///< written in place of `text` when not empty
  int table = -1;        ///< when ≥ 0, the table of that index is written here instead of a paragraph
};

/// A table: every cell holds lines, each written as a paragraph of `styleId`. Widths in twips;
/// the table spans the text width. Header rows repeat on every page, shaded and bold.
struct Table {
  QList<int> widths;
  QList<QList<QStringList>> rows;  ///< row → cell → lines
  int headerRows = 1;
  QString styleId;
  QString headerFill = QStringLiteral("F2F2F2");
  QString borderColor = QStringLiteral("BFBFBF");
  int borderSize = 4;    ///< eighths of a point
  int cellMarginV = 60;  ///< top and bottom
  int cellMarginH = 80;  ///< left and right
  int widthPct = 100;    ///< share of the text width
  bool repeatHeader = true;
};

struct Document {
  QString title;
  QString creator;
  QDateTime created;  ///< written when valid
  QString font = QStringLiteral("宋体");
  int marginTwips = 1134;
  QList<ParagraphStyle> styles;  ///< "Normal" is written from these when present, else a plain one
  QList<Paragraph> paragraphs;
  QList<Table> tables;  ///< placed by the paragraphs that name them
};

/// The text with every character that XML 1.0 forbids removed (controls other than tab,
/// line feed and carriage return, unpaired surrogates, U+FFFE and U+FFFF).
QString xmlSafe(QStringView text);

/// The .docx file's bytes, or the ZIP library's error text.
host::Result<QByteArray> write(const Document& document);

}  // namespace penvale::exchange::docx
