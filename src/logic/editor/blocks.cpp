/*
 * Views a chapter QTextDocument as top-level units and edits it by whole blocks. topLevelUnits
 * walks the blocks once and joins a block to the previous unit when it shares that unit's list, or
 * when both are block-quote blocks. unitText reads a unit back by block number, rangeText reads a
 * position range through a cursor, and removeBlocks deletes a block range as one edit block while
 * keeping the formats and lists of the blocks around it.
 */
#include "logic/editor/blocks.h"

#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>

#include "core/chapterformat.h"

namespace penvale::editor {

// Any two consecutive quote blocks join, whatever their depths. A block inside a list never counts
// as a quote, so a list inside a quote starts a unit of its own. Example: a paragraph, two items
// of one list and a paragraph give {0,0}, {1,2}, {3,3}.
QVector<Unit> topLevelUnits(const QTextDocument* doc) {
  QVector<Unit> units;
  QTextList* prevList = nullptr;
  bool prevQuote = false;
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
    QTextList* list = b.textList();
    const bool quote = !list && chapterhtml::quoteDepth(b.blockFormat()) > 0;
    const bool joins = !units.isEmpty() && ((list && list == prevList) || (quote && prevQuote));
    if (joins) {
      units.back().last = b.blockNumber();
    } else {
      units.append({b.blockNumber(), b.blockNumber()});
    }
    prevList = list;
    prevQuote = quote;
  }
  return units;
}

QString unitText(const QTextDocument* doc, const Unit& unit) {
  QString out;
  for (int n = unit.first; n <= unit.last; ++n) {
    if (n > unit.first) out += u'\n';
    out += doc->findBlockByNumber(n).text();
  }
  return out;
}

bool isParagraph(const QTextBlock& block) {
  const QTextBlockFormat f = block.blockFormat();
  return chapterhtml::isTopLevel(block) && f.headingLevel() == 0 && !chapterhtml::isCodeBlock(f) &&
         !chapterhtml::isRule(f);
}

QString rangeText(const QTextDocument* doc, int from, int to, const QString& separator) {
  QTextCursor c(const_cast<QTextDocument*>(doc));
  // Both bounds are clamped to [0, characterCount - 1], the last valid cursor position, so
  // out-of-range values read up to the document's end instead of failing.
  c.setPosition(qBound(0, from, doc->characterCount() - 1));
  c.setPosition(qBound(0, to, doc->characterCount() - 1), QTextCursor::KeepAnchor);
  QString s = c.selectedText();
  // selectedText marks block boundaries with U+2029 and hard line breaks with U+2028; the first
  // become `separator`, the second line feeds.
  s.replace(QChar::ParagraphSeparator, separator);
  s.replace(QChar::LineSeparator, u'\n');
  return s;
}

void removeBlocks(QTextDocument* doc, int first, int last) {
  const QTextBlock a = doc->findBlockByNumber(first);
  const QTextBlock b = doc->findBlockByNumber(last);
  const QTextBlock next = b.next();
  const QTextBlock prev = a.previous();
  QTextCursor c(doc);
  c.beginEditBlock();
  if (next.isValid()) {
    // Up to the start of the next block: that block survives as it was.
    c.setPosition(blockStart(a));
    c.setPosition(blockStart(next), QTextCursor::KeepAnchor);
    c.removeSelectedText();
  } else {
    // The end of the document: the merged block would take the removed block's format, so
    // the previous block's own format is put back.
    const QTextBlockFormat bf = prev.isValid() ? prev.blockFormat() : QTextBlockFormat();
    const QTextCharFormat cf = prev.isValid() ? prev.charFormat() : QTextCharFormat();
    QTextList* list = prev.isValid() ? prev.textList() : nullptr;
    // With no previous block the selection starts at 0 and takes everything through `last`, which
    // leaves a single empty block with default formats.
    c.setPosition(prev.isValid() ? blockEnd(prev) : 0);
    c.setPosition(blockEnd(b), QTextCursor::KeepAnchor);
    c.removeSelectedText();
    // The surviving block can still belong to the removed block's list, so it leaves any list
    // other than the previous block's. The saved formats and list membership are then put back.
    if (QTextList* l = c.block().textList(); l && l != list) l->remove(c.block());
    c.setBlockFormat(bf);
    c.setBlockCharFormat(cf);
    if (list && c.block().textList() != list) list->add(c.block());
  }
  c.endEditBlock();
}

}  // namespace penvale::editor
