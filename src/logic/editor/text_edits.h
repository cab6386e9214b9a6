#pragma once
// Operations the rest of the program runs on the chapter text: edit targets, context for the
// model, replacing ranges, anchors.
#include <QString>
#include <optional>

class QTextCursor;
class QTextDocument;

namespace penvale::editor {

struct EditTarget {
  QString text;
  int from = 0;
  int to = 0;
  bool multi = false;
  bool operator==(const EditTarget&) const = default;
};

struct ContextBefore {
  QString context;
  int at = 0;  // the position the context ends at
};

/// Each line of `text` becomes a paragraph (blank lines empty ones), inserted at the cursor.
void insertLines(QTextCursor& cursor, const QString& text);

/// The selection (blocks separated by a blank line), else the whole block at the cursor;
/// none when that text is blank.
std::optional<EditTarget> editTarget(const QTextCursor& cursor);

/// The last `n` characters before the selection end (looking back at most 2n), or the same at
/// the end of the document when that is blank; none for an empty chapter.
std::optional<ContextBefore> contextBefore(const QTextCursor& cursor, int n = 1800);

/// Replaces [from, to) with the paragraphs of `text`: split at runs of two or more line feeds,
/// trimmed, blank ones dropped (one empty paragraph when none is left). One edit block.
void replaceRange(QTextDocument* doc, int from, int to, const QString& text);

}  // namespace penvale::editor
