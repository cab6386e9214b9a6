#pragma once
// The chapter as a sequence of top-level units: a block outside lists and block quotes is a
// unit of its own; the consecutive blocks of one list, or of one block quote, form one unit.
#include <QString>
#include <QTextBlock>
#include <QVector>

class QTextDocument;

namespace penvale::editor {

struct Unit {
  int first = 0;  // block numbers, `last` included
  int last = 0;
};

QVector<Unit> topLevelUnits(const QTextDocument* doc);
/// Text of a unit, blocks joined by line feeds.
QString unitText(const QTextDocument* doc, const Unit& unit);
/// A plain paragraph: top level and not a heading, code block or rule.
bool isParagraph(const QTextBlock& block);
/// Text of the document range [from, to), blocks joined by `separator`.
QString rangeText(const QTextDocument* doc, int from, int to, const QString& separator);

/// Removes the whole blocks `first`…`last` (block numbers); the blocks around them keep their
/// formats and lists. Removing every block leaves one empty paragraph.
void removeBlocks(QTextDocument* doc, int first, int last);

/// Document positions of a block: its first character and the position after its last one.
inline int blockStart(const QTextBlock& b) { return b.position(); }
inline int blockEnd(const QTextBlock& b) { return b.position() + b.length() - 1; }

}  // namespace penvale::editor
