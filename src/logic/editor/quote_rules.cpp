/*
 * Implements the editor's quote rules as cursor edits. typeQuote maps a straight quote to its
 * curly pair, then chooses among unwrap, wrap, step over, close and open. The other three act on
 * Enter, Backspace and input-method commits next to a quote. Each edit of more than one step runs
 * inside one edit block, so a single undo reverts it.
 */
#include "logic/editor/quote_rules.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <optional>

namespace penvale::editor {

namespace {

struct Pair {
  QChar open;
  QChar close;
};

std::optional<Pair> pairFor(QChar straight) {
  if (straight == u'"') return Pair{kOpenDouble, kCloseDouble};
  if (straight == u'\'') return Pair{kOpenSingle, kCloseSingle};
  return std::nullopt;
}

// Gives a null QChar outside the document, so callers can compare it with a quote without a
// separate bounds check.
QChar charAt(const QTextDocument* doc, int pos) {
  if (pos < 0 || pos >= doc->characterCount()) return {};
  return doc->characterAt(pos);
}

// Block boundaries inside the selection arrive as U+2029 and become line feeds.
QString selectedPlain(const QTextCursor& c) {
  QString s = c.selectedText();
  s.replace(QChar::ParagraphSeparator, u'\n');
  return s;
}

}  // namespace

bool typeQuote(QTextCursor& cursor, QChar straight) {
  const auto pair = pairFor(straight);
  if (!pair) return false;
  QTextDocument* doc = cursor.document();
  if (cursor.hasSelection()) {
    const int from = cursor.selectionStart();
    const int to = cursor.selectionEnd();
    const QString text = selectedPlain(cursor);
    QTextCursor c(doc);
    c.beginEditBlock();
    // A selection already framed by this pair is unwrapped. The closing quote goes first, so
    // `from` still points at the opening one, and the new selection covers only the inner text.
    // Example: “ab” selected at 5..9 leaves ab selected at 5..7.
    if (text.size() >= 2 && text.front() == pair->open && text.back() == pair->close) {
      c.setPosition(to - 1);
      c.setPosition(to, QTextCursor::KeepAnchor);
      c.removeSelectedText();
      c.setPosition(from);
      c.setPosition(from + 1, QTextCursor::KeepAnchor);
      c.removeSelectedText();
      c.endEditBlock();
      cursor.setPosition(from);
      cursor.setPosition(to - 2, QTextCursor::KeepAnchor);
    } else {
      // The closing quote first, so that `from` stays valid; each takes the format around it.
      c.setPosition(to);
      c.insertText(QString(pair->close));
      c.setPosition(from);
      c.insertText(QString(pair->open));
      c.endEditBlock();
      cursor.setPosition(from);
      // Each insertion adds one character, so the selection grows by two and now takes in both
      // quotes.
      cursor.setPosition(to + 2, QTextCursor::KeepAnchor);
    }
    return true;
  }

  // The block's text is a copy: keep it alive for as long as the view into it.
  const QString blockText = cursor.block().text();
  // Only the text before the cursor in this block is counted. More opening than closing quotes
  // means a quote is still open, so this key press closes it.
  const QStringView before = QStringView(blockText).left(cursor.positionInBlock());
  int opens = 0;
  int closes = 0;
  for (QChar ch : before) {
    if (ch == pair->open) ++opens;
    if (ch == pair->close) ++closes;
  }
  if (opens > closes) {
    // When the closing quote already follows the cursor, as it does right after a pair is opened,
    // the cursor steps over it instead of adding a second one.
    if (charAt(doc, cursor.position()) == pair->close) {
      cursor.movePosition(QTextCursor::NextCharacter);
    } else {
      cursor.insertText(QString(pair->close));
    }
    return true;
  }
  // No quote is open: a full pair is inserted, then the cursor moves back one step so it sits
  // inside. Example: typing " in empty text gives “|”.
  cursor.beginEditBlock();
  cursor.insertText(QString(pair->open) + pair->close);
  cursor.endEditBlock();
  cursor.movePosition(QTextCursor::PreviousCharacter);
  return true;
}

bool enterBeforeClosingQuote(QTextCursor& cursor) {
  if (cursor.hasSelection()) return false;
  const QChar next = charAt(cursor.document(), cursor.position());
  if (next != kCloseDouble && next != kCloseSingle) return false;
  if (cursor.atBlockEnd()) return false;
  cursor.beginEditBlock();
  // The closing quote is deleted and the block is split at the cursor, so the text after the quote
  // moves to a new block without it.
  cursor.deleteChar();
  cursor.insertBlock();
  cursor.endEditBlock();
  return true;
}

bool backspaceInEmptyPair(QTextCursor& cursor) {
  // A cursor at either edge of its block has no character of the same block on one side, so that
  // case is left to the default Backspace.
  if (cursor.hasSelection() || cursor.atBlockStart() || cursor.atBlockEnd()) return false;
  const QTextDocument* doc = cursor.document();
  const QChar prev = charAt(doc, cursor.position() - 1);
  const QChar next = charAt(doc, cursor.position());
  const bool pair =
      (prev == kOpenDouble && next == kCloseDouble) || (prev == kOpenSingle && next == kCloseSingle);
  if (!pair) return false;
  cursor.beginEditBlock();
  cursor.deletePreviousChar();
  cursor.deleteChar();
  cursor.endEditBlock();
  return true;
}

bool closeArrivedQuote(QTextCursor& cursor, QStringView inserted) {
  // Applies only when the cursor ends a non-empty block, so no text after the cursor is pushed
  // right, and only when the last inserted character is the opening quote just before the cursor.
  if (inserted.isEmpty() || cursor.hasSelection() || !cursor.atBlockEnd() || cursor.atBlockStart())
    return false;
  const QChar prev = charAt(cursor.document(), cursor.position() - 1);
  if (prev != inserted.back()) return false;
  QChar close;
  if (prev == kOpenDouble)
    close = kCloseDouble;
  else if (prev == kOpenSingle)
    close = kCloseSingle;
  else
    return false;
  const int pos = cursor.position();
  cursor.insertText(QString(close));
  // Inserting moves the cursor past the closing quote; going back to the saved position leaves it
  // between the two quotes.
  cursor.setPosition(pos);
  return true;
}

}  // namespace penvale::editor
