#pragma once
// A one-pass reading of chapter HTML into tags and text, shared by the block text and the
// replacement in text nodes. It reads HTML the way the chapter reader does: a '<' that opens
// no complete tag is text, comments and doctypes are skipped, the content of script-like
// elements is not text, and the same character references are decoded.
#include <QString>
#include <QStringView>

namespace penvale::search::html {

enum class Tag {
  Inline,     // marks, spans and unknown elements: no effect on lines
  Paragraph,  // p, li, h1–h6
  Soft,       // div and the like: a paragraph only when it holds text itself
  Pre,
  Container,  // blockquote, ul, ol
  Break,
  Rule,
  RawSkip,   // script, style …: raw content, not text
  NestSkip,  // svg, iframe …: markup that is dropped
};

Tag classify(QStringView lowerName);

struct Token {
  enum Type { Text, StartTag, EndTag, Other } type = Text;
  qsizetype from = 0;  // the raw slice of the input
  qsizetype to = 0;
  QString name;  // lower-cased tag name
  bool selfClosing = false;
};

class Scanner {
 public:
  explicit Scanner(QStringView s) : s_(s) {}
  /// The next token; false at the end. The content of a raw element comes as one Other token.
  bool next(Token& t);

 private:
  QStringView s_;
  qsizetype i_ = 0;
  QString rawEnd_;  // set after a raw element's start tag: its content runs to this end tag
};

/// Appends the text of a raw text slice with its character references decoded.
void decode(QStringView raw, QString& out);

/// Text escaped as chapter HTML writes it (&amp; &lt; &gt;).
void escape(QStringView text, QString& out);

}  // namespace penvale::search::html
