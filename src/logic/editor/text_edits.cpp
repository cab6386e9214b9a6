/*
 * Gives the rest of the program plain-text access to the chapter. editTarget and contextBefore
 * read text through rangeText; insertLines and replaceRange write it. blank() decides what counts
 * as empty and trimAll() cuts white space from the edges. replaceRange turns text into paragraphs
 * inside one edit block.
 */
#include "logic/editor/text_edits.h"

#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "core/text.h"
#include "logic/editor/blocks.h"

namespace penvale::editor {

namespace {

// The zero-width U+FEFF and U+200B count as blank alongside QChar white space; an empty string is
// blank.
bool blank(const QString& s) {
  for (QChar c : s) {
    if (!c.isSpace() && c != QChar(0xFEFF) && c != QChar(0x200B)) return false;
  }
  return true;
}

QString trimAll(const QString& s) {
  // trimmed() leaves U+FEFF; the ideographic space counts as white space here.
  qsizetype a = 0;
  qsizetype b = s.size();
  auto ws = [](QChar c) { return c.isSpace() || c == QChar(0xFEFF); };
  while (a < b && ws(s[a])) ++a;
  while (b > a && ws(s[b - 1])) --b;
  return s.mid(a, b - a);
}

}  // namespace

void insertLines(QTextCursor& cursor, const QString& text) {
  QString t = text;
  t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  t.replace(u'\r', u'\n');
  // Each line feed opens a new block; the text itself is plain, nothing is parsed.
  cursor.insertText(t);
}

std::optional<EditTarget> editTarget(const QTextCursor& cursor) {
  const QTextDocument* doc = cursor.document();
  EditTarget t;
  // A selection is read with a blank line between its blocks. Without one, the whole current block
  // is taken and multi stays false.
  if (cursor.hasSelection()) {
    t.from = cursor.selectionStart();
    t.to = cursor.selectionEnd();
    t.text = rangeText(doc, t.from, t.to, QStringLiteral("\n\n"));
    t.multi = doc->findBlock(t.from).blockNumber() != doc->findBlock(t.to).blockNumber();
  } else {
    const QTextBlock b = cursor.block();
    t.from = blockStart(b);
    t.to = blockEnd(b);
    t.text = rangeText(doc, t.from, t.to, QStringLiteral("\n\n"));
  }
  if (blank(t.text)) return std::nullopt;
  return t;
}

std::optional<ContextBefore> contextBefore(const QTextCursor& cursor, int n) {
  const QTextDocument* doc = cursor.document();
  const int docEnd = doc->characterCount() - 1;
  // A document that is blank all through gives none before any range is read.
  if (blank(doc->toPlainText())) return std::nullopt;
  auto take = [&](int end) {
    // Reading back at most 2n positions keeps the string short; trimming, then cutting to n code
    // points, never splits a surrogate pair. Example: n = 3 and the trimmed text abcde skip two
    // code points and give cde.
    const QString s = trimAll(rangeText(doc, qMax(0, end - 2 * n), end, QStringLiteral("\n")));
    // The last n code points.
    const qsizetype total = text::codePointLength(s);
    if (total <= n) return s;
    qsizetype skip = total - n;
    qsizetype i = 0;
    while (skip > 0 && i < s.size()) {
      i += (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) ? 2 : 1;
      --skip;
    }
    return s.mid(i);
  };
  const int end = cursor.selectionEnd();
  QString ctx = take(end);
  if (!blank(ctx)) return ContextBefore{ctx, end};
  // When the text before the cursor is blank, the text before the document's end is used instead,
  // with `at` set to that end.
  ctx = take(docEnd);
  if (blank(ctx)) return std::nullopt;
  return ContextBefore{ctx, docEnd};
}

void replaceRange(QTextDocument* doc, int from, int to, const QString& text) {
  QString t = text;
  t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  // Two or more line feeds in a row split paragraphs; a lone line feed becomes U+2028 inside its
  // paragraph.
  static const QRegularExpression kParaBreak(QStringLiteral("\\n{2,}"));
  QStringList paras;
  for (const QString& p : t.split(kParaBreak)) {
    QString s = trimAll(p);
    // A single line feed inside a paragraph is kept as a line break.
    s.replace(u'\n', QChar::LineSeparator);
    if (!blank(s)) paras.append(s);
  }
  const int last = doc->characterCount() - 1;
  QTextCursor c(doc);
  c.beginEditBlock();
  // Bounds are clamped to the last valid cursor position. The first paragraph goes into the block
  // left after the removal; each later one gets a new block with default formats.
  c.setPosition(qBound(0, from, last));
  c.setPosition(qBound(0, to, last), QTextCursor::KeepAnchor);
  c.removeSelectedText();
  for (int i = 0; i < paras.size(); ++i) {
    if (i > 0) c.insertBlock(QTextBlockFormat(), QTextCharFormat());
    c.insertText(paras[i]);
  }
  c.endEditBlock();
}

}  // namespace penvale::editor
