#pragma once
// The program owns its chapter HTML: a reader that builds a QTextDocument through
// QTextCursor and a writer that emits minimal canonical HTML. QTextDocument::setHtml and
// toHtml are never used for chapter text (they drop leading ideographic spaces, rewrite
// marks into styled spans, lose block quotes and load images from disk).
#include <QString>
#include <QStringView>

class QTextDocument;
class QTextCursor;

namespace penvale::chapterhtml {

/// Replaces the content of `doc` with the chapter HTML `html`. Canonical HTML (what
/// `write` produces) reads back so that `write` gives the same bytes; any other HTML keeps
/// its text (unknown elements are unwrapped, images and scripts dropped, nothing loaded).
void read(QTextDocument* doc, QStringView html);

/// Inserts chapter HTML at the cursor (paste, insert): the same rules as `read`.
void insert(QTextCursor& cursor, QStringView html);

/// The canonical HTML of `doc`: p, h1–h6, ul/ol/li, blockquote, pre/code, hr, br, strong,
/// em, s, u, code; text escaped (&amp; &lt; &gt;), nothing else.
QString write(const QTextDocument* doc);

/// Decodes the character reference at `s[i]` == '&' into `out` as the reader does; returns the
/// index after it. Anything that is not a known reference stays as text.
qsizetype decodeReference(QStringView s, qsizetype i, QString& out);
/// Index of the '>' that ends a tag whose attributes start at `from`, honouring quoted
/// attribute values; -1 when the tag never ends.
qsizetype tagEnd(QStringView s, qsizetype from);

}  // namespace penvale::chapterhtml
