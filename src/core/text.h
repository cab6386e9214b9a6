#pragma once
// Counting and plain text of chapters. These run on every keystroke and over whole books,
// so each is a single pass over the input without regular expressions.
#include <QString>
#include <QStringView>

namespace penvale::text {

/// Code points that are neither white space nor U+00A0, U+3000, U+200B or U+FEFF.
qsizetype charCount(QStringView s);

/// Like charCount, also leaving out punctuation and symbols ("净").
qsizetype netCount(QStringView s);

/// Plain text of chapter HTML: <br> and the closing tags of p, div, h1–h6, li, blockquote
/// and tr, and every opening <li>, become line feeds; other tags are removed; then &nbsp;
/// (to a space), &lt;, &gt;, &quot;, &apos; and, last, &amp; are decoded.
QString plainText(QStringView html);

/// charCount(plainText(html)) without building the intermediate text.
qsizetype chapterChars(QStringView html);

/// The first `n` code points of `s` (never splits a surrogate pair).
QString leftCodePoints(QStringView s, qsizetype n);

/// Number of code points in `s`.
qsizetype codePointLength(QStringView s);

}  // namespace penvale::text
