#pragma once
// Smart quotes and the other typing rules of the chapter editor, as edits on a cursor. Each
// returns true when it handled the key (the caller then swallows the event).
#include <QChar>
#include <QString>
#include <QStringView>

class QTextCursor;

namespace penvale::editor {

inline constexpr QChar kOpenDouble = QChar(0x201C);   // “
inline constexpr QChar kCloseDouble = QChar(0x201D);  // ”
inline constexpr QChar kOpenSingle = QChar(0x2018);   // ‘
inline constexpr QChar kCloseSingle = QChar(0x2019);  // ’

/// The two ideographic spaces that Tab inserts.
inline const QString kIndent = QStringLiteral("\u3000\u3000");

/// Typing a straight quote (" or '): wraps or unwraps a selection, otherwise opens a pair,
/// closes, or steps over a closing quote. False for any other character.
bool typeQuote(QTextCursor& cursor, QChar straight);

/// Enter with no selection right before ” or ’: drops the quote and splits the block.
bool enterBeforeClosingQuote(QTextCursor& cursor);

/// Backspace with no selection between an opening quote and its closing one: drops both.
bool backspaceInEmptyPair(QTextCursor& cursor);

/// An opening quote that arrived by other means (an input method commits “ directly): when it
/// is the last character of the text just inserted and sits before the cursor at the end of its
/// block, adds the closing quote after the cursor and keeps the cursor between them.
bool closeArrivedQuote(QTextCursor& cursor, QStringView inserted);

}  // namespace penvale::editor
