#pragma once
// How chapter structure is kept in a QTextDocument, shared by the HTML reader/writer, the
// text map and the editor. The writer reads back exactly these properties, so whatever
// edits the document must set them through the functions here.
#include <QTextFormat>

class QTextBlock;

namespace penvale::chapterhtml {

enum Property : int {
  QuoteDepthProperty = QTextFormat::UserProperty + 0x100,  // block: number of enclosing block quotes
  CodeBlockProperty,                                       // block: a code block (pre/code)
  RuleProperty,                                            // block: a horizontal rule
  InlineCodeProperty,                                      // char: inline code mark
};

/// Left margin per level of block quote, in pixels.
inline constexpr int kQuoteIndent = 24;

int quoteDepth(const QTextBlockFormat& format);
/// Sets the quote depth and the matching left margin (0 removes both).
void setQuoteDepth(QTextBlockFormat& format, int depth);

bool isCodeBlock(const QTextBlockFormat& format);
void setCodeBlock(QTextBlockFormat& format, bool on);

bool isRule(const QTextBlockFormat& format);
/// A rule is an empty block drawn as a line across the page.
void setRule(QTextBlockFormat& format, bool on);

bool isInlineCode(const QTextCharFormat& format);
/// Marks or unmarks inline code; also switches the fixed-pitch font used to draw it.
void setInlineCode(QTextCharFormat& format, bool on);

/// Bold as the writer sees it (weight from semibold up).
bool isBold(const QTextCharFormat& format);

/// A block outside every list and block quote: the unit of scenes and tidying.
bool isTopLevel(const QTextBlock& block);

}  // namespace penvale::chapterhtml
