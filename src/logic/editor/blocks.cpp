#include "logic/editor/blocks.h"

#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>

#include "core/chapterformat.h"

namespace penvale::editor {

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
  c.setPosition(qBound(0, from, doc->characterCount() - 1));
  c.setPosition(qBound(0, to, doc->characterCount() - 1), QTextCursor::KeepAnchor);
  QString s = c.selectedText();
  s.replace(QChar::ParagraphSeparator, separator);
  s.replace(QChar::LineSeparator, u'\n');
  return s;
}

}  // namespace penvale::editor
