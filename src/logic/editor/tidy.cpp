/*
 * Implements one-click tidy. Blocks are walked from last to first: blank plain paragraphs are
 * removed with removeBlocks, and the other plain paragraphs lose white space at their edges.
 * tidyMessage turns the counts into the toast. The edit block opens only at the first change, so
 * an untouched document gets no empty undo step.
 */
#include "logic/editor/tidy.h"

#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "logic/editor/blocks.h"

namespace penvale::editor {

namespace {

// White space of a text run; a hard break is not text, so trimming stops at it.
bool trimmable(QChar c) { return c.isSpace() && c != QChar::LineSeparator; }

// An empty text counts as blank too, so empty paragraphs are removed.
bool isBlank(const QString& text) {
  for (QChar c : text) {
    if (!c.isSpace()) return false;
  }
  return true;
}

}  // namespace

TidyResult tidy(QTextDocument* doc) {
  TidyResult r;
  QTextCursor c(doc);
  bool open = false;
  auto begin = [&] {
    if (!open) c.beginEditBlock();
    open = true;
  };
  // By number from the end: removing block n leaves the numbers below it as they were.
  for (int n = doc->blockCount() - 1; n >= 0; --n) {
    const QTextBlock b = doc->findBlockByNumber(n);
    if (isParagraph(b)) {
      const QString text = b.text();
      if (isBlank(text)) {
        // The document's only block is never removed, so a chapter made only of blank paragraphs
        // keeps one.
        if (doc->blockCount() > 1) {
          begin();
          removeBlocks(doc, n, n);
          ++r.removedBlank;
        }
      } else {
        qsizetype lead = 0;
        while (lead < text.size() && trimmable(text[lead])) ++lead;
        qsizetype tail = 0;
        while (tail < text.size() - lead && trimmable(text[text.size() - 1 - tail])) ++tail;
        if (lead > 0 || tail > 0) {
          begin();
          // The tail goes first, so the block's start position used for the leading cut does not
          // change. Example: a block of two spaces, ab and one space has lead 2 and tail 1, and
          // ends as ab.
          if (tail > 0) {
            c.setPosition(blockEnd(b) - int(tail));
            c.setPosition(blockEnd(b), QTextCursor::KeepAnchor);
            c.removeSelectedText();
          }
          if (lead > 0) {
            c.setPosition(blockStart(b));
            c.setPosition(blockStart(b) + int(lead), QTextCursor::KeepAnchor);
            c.removeSelectedText();
          }
          ++r.trimmed;
        }
      }
    }
  }
  if (open) c.endEditBlock();
  return r;
}

QString tidyMessage(const TidyResult& result) {
  // Example: 2 removed and 3 trimmed give 已删除 2 个空行，整理 3 段的首尾空白.
  if (!result.changed()) return QStringLiteral("排版已经规范，没有需要整理的地方");
  QStringList parts;
  if (result.removedBlank > 0) parts << QStringLiteral("删除 %1 个空行").arg(result.removedBlank);
  if (result.trimmed > 0) parts << QStringLiteral("整理 %1 段的首尾空白").arg(result.trimmed);
  return u'已' + parts.join(QStringLiteral("，"));
}

}  // namespace penvale::editor
