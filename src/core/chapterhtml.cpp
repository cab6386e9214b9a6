// Chapter HTML <-> QTextDocument.
//
// How each element lives in the document (see chapterformat.h for the property ids):
//   <p>                 a plain block
//   <h1>..<h6>          QTextBlockFormat::headingLevel; its text is drawn larger through the
//                       char property FontSizeAdjustment, which the writer ignores
//   <ul>/<ol>, <li>     each item is a block in a QTextList (ListDisc / ListDecimal); the list's
//                       indent is its nesting depth (1 = outermost)
//   <blockquote>        block property QuoteDepthProperty (number of enclosing quotes) plus a
//                       left margin; quotes enclose lists in the written HTML
//   <pre><code>         one block with CodeBlockProperty; its line feeds are U+2028, it has no marks
//   <hr>                an empty block with RuleProperty and a trailing horizontal ruler
//   <br>                U+2028 (QChar::LineSeparator) inside a block
//   <strong> <em> <s> <u> <code>
//                       font weight >= semibold, italic, strike-out, underline, and the char
//                       property InlineCodeProperty (with a fixed-pitch font)
//
// The reader is a small tolerant tokenizer: tag names are case-insensitive, attributes are
// ignored except the inline style of span and b (bold/italic/strike/underline spans of other
// editors, and the normal-weight <b> some wrap a whole paste in), unknown elements are unwrapped, <div> and
// similar elements are soft paragraphs, text outside any block becomes a paragraph, img and other embedded
// content are dropped and nothing is ever loaded. Entities: the common named ones and numeric ones. White
// space: text keeps its spaces, tabs and every non-ASCII space ("　　") exactly. Only a run of ASCII white
// space that contains a line break (CR, LF, FF) is treated as HTML treats it: dropped at the start of a block
// or line and between blocks, else one space. Runs of spaces between blocks are dropped too. The writer never
// puts a line break into a block's text, so its own output reads back unchanged. Inside <pre> everything is
// kept; only a line feed right after the <pre> tag is dropped.
#include "core/chapterhtml.h"

#include <QFont>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <array>
#include <vector>

#include "core/chapterformat.h"

namespace penvale::chapterhtml {

int quoteDepth(const QTextBlockFormat& format) { return format.intProperty(QuoteDepthProperty); }

void setQuoteDepth(QTextBlockFormat& format, int depth) {
  if (depth <= 0) {
    format.clearProperty(QuoteDepthProperty);
    format.clearProperty(QTextFormat::BlockLeftMargin);
    return;
  }
  format.setProperty(QuoteDepthProperty, depth);
  format.setLeftMargin(depth * kQuoteIndent);
}

bool isCodeBlock(const QTextBlockFormat& format) { return format.boolProperty(CodeBlockProperty); }

void setCodeBlock(QTextBlockFormat& format, bool on) {
  if (on)
    format.setProperty(CodeBlockProperty, true);
  else
    format.clearProperty(CodeBlockProperty);
}

bool isRule(const QTextBlockFormat& format) { return format.boolProperty(RuleProperty); }

void setRule(QTextBlockFormat& format, bool on) {
  if (on) {
    format.setProperty(RuleProperty, true);
    format.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth,
                       QTextLength(QTextLength::PercentageLength, 100));
  } else {
    format.clearProperty(RuleProperty);
    format.clearProperty(QTextFormat::BlockTrailingHorizontalRulerWidth);
  }
}

bool isInlineCode(const QTextCharFormat& format) { return format.boolProperty(InlineCodeProperty); }

void setInlineCode(QTextCharFormat& format, bool on) {
  if (on) {
    format.setProperty(InlineCodeProperty, true);
    format.setFontFixedPitch(true);
    format.setFontFamilies(QStringList{QStringLiteral("monospace")});
  } else {
    format.clearProperty(InlineCodeProperty);
    format.clearProperty(QTextFormat::FontFixedPitch);
    format.clearProperty(QTextFormat::FontFamilies);
  }
}

bool isBold(const QTextCharFormat& format) { return format.fontWeight() >= QFont::DemiBold; }

bool isTopLevel(const QTextBlock& block) {
  return block.textList() == nullptr && quoteDepth(block.blockFormat()) == 0;
}

namespace {

enum Mark : unsigned { MarkBold = 1, MarkItalic = 2, MarkStrike = 4, MarkUnderline = 8, MarkCode = 16 };
constexpr int kMarkCount = 5;

enum class Tag {
  Unknown,
  Paragraph,  // p
  Soft,       // div and other block elements: a paragraph only when it holds text itself
  Heading,
  ListItem,
  Pre,
  Quote,
  UnorderedList,
  OrderedList,
  Break,
  Rule,
  Bold,
  Italic,
  Strike,
  Underline,
  Code,
  Span,      // unwrapped, but its inline style may carry marks
  RawSkip,   // content is raw text that is dropped (script, style, …)
  NestSkip,  // content is markup that is dropped (svg, iframe, …)
};

struct TagInfo {
  const char* name;
  Tag tag;
};

// Lower-case names only; looked up after lower-casing.
constexpr TagInfo kTags[] = {
    {"p", Tag::Paragraph},      {"div", Tag::Soft},         {"section", Tag::Soft},
    {"article", Tag::Soft},     {"header", Tag::Soft},      {"footer", Tag::Soft},
    {"main", Tag::Soft},        {"nav", Tag::Soft},         {"aside", Tag::Soft},
    {"figure", Tag::Soft},      {"figcaption", Tag::Soft},  {"address", Tag::Soft},
    {"center", Tag::Soft},      {"dl", Tag::Soft},          {"dt", Tag::Soft},
    {"dd", Tag::Soft},          {"tr", Tag::Soft},          {"table", Tag::Soft},
    {"caption", Tag::Soft},     {"details", Tag::Soft},     {"summary", Tag::Soft},
    {"form", Tag::Soft},        {"fieldset", Tag::Soft},    {"legend", Tag::Soft},
    {"h1", Tag::Heading},       {"h2", Tag::Heading},       {"h3", Tag::Heading},
    {"h4", Tag::Heading},       {"h5", Tag::Heading},       {"h6", Tag::Heading},
    {"li", Tag::ListItem},      {"pre", Tag::Pre},          {"blockquote", Tag::Quote},
    {"ul", Tag::UnorderedList}, {"ol", Tag::OrderedList},   {"br", Tag::Break},
    {"hr", Tag::Rule},          {"b", Tag::Bold},           {"strong", Tag::Bold},
    {"i", Tag::Italic},         {"em", Tag::Italic},        {"s", Tag::Strike},
    {"strike", Tag::Strike},    {"del", Tag::Strike},       {"u", Tag::Underline},
    {"ins", Tag::Underline},    {"code", Tag::Code},        {"kbd", Tag::Code},
    {"samp", Tag::Code},        {"tt", Tag::Code},          {"span", Tag::Span},
    {"script", Tag::RawSkip},   {"style", Tag::RawSkip},    {"title", Tag::RawSkip},
    {"template", Tag::RawSkip}, {"noscript", Tag::RawSkip}, {"textarea", Tag::RawSkip},
    {"svg", Tag::NestSkip},     {"math", Tag::NestSkip},    {"iframe", Tag::NestSkip},
    {"object", Tag::NestSkip},  {"video", Tag::NestSkip},   {"audio", Tag::NestSkip},
    {"canvas", Tag::NestSkip},  {"select", Tag::NestSkip},
};

bool sameName(QStringView lower, const char* name) {
  qsizetype i = 0;
  for (; name[i] != '\0'; ++i)
    if (i >= lower.size() || lower[i] != QLatin1Char(name[i])) return false;
  return i == lower.size();
}

Tag lookupTag(QStringView lower) {
  for (const TagInfo& t : kTags)
    if (sameName(lower, t.name)) return t.tag;
  return Tag::Unknown;
}

struct EntityInfo {
  const char* name;
  char16_t ch;
};

constexpr EntityInfo kEntities[] = {
    {"amp", u'&'},      {"lt", u'<'},       {"gt", u'>'},      {"quot", u'"'},     {"apos", u'\''},
    {"nbsp", 0x00A0},   {"ensp", 0x2002},   {"emsp", 0x2003},  {"thinsp", 0x2009}, {"zwnj", 0x200C},
    {"zwj", 0x200D},    {"shy", 0x00AD},    {"ndash", 0x2013}, {"mdash", 0x2014},  {"lsquo", 0x2018},
    {"rsquo", 0x2019},  {"sbquo", 0x201A},  {"ldquo", 0x201C}, {"rdquo", 0x201D},  {"bdquo", 0x201E},
    {"hellip", 0x2026}, {"middot", 0x00B7}, {"bull", 0x2022},  {"laquo", 0x00AB},  {"raquo", 0x00BB},
    {"lsaquo", 0x2039}, {"rsaquo", 0x203A}, {"copy", 0x00A9},  {"reg", 0x00AE},    {"trade", 0x2122},
    {"times", 0x00D7},  {"divide", 0x00F7}, {"deg", 0x00B0},   {"plusmn", 0x00B1}, {"yen", 0x00A5},
    {"euro", 0x20AC},   {"pound", 0x00A3},  {"cent", 0x00A2},  {"sect", 0x00A7},   {"para", 0x00B6},
    {"prime", 0x2032},  {"Prime", 0x2033},  {"larr", 0x2190},  {"rarr", 0x2192},   {"uarr", 0x2191},
    {"darr", 0x2193},   {"hearts", 0x2665}, {"star", 0x2606},  {"iexcl", 0x00A1},  {"iquest", 0x00BF},
};

bool isAsciiLetter(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

bool isAsciiDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }

bool isNameChar(QChar c) {
  return isAsciiLetter(c) || isAsciiDigit(c) || c == u'-' || c == u':' || c == u'_' || c == u'.';
}

bool isAsciiSpace(QChar c) {
  const char16_t u = c.unicode();
  return u == u' ' || u == u'\t' || u == u'\n' || u == u'\r' || u == u'\f';
}

void appendCodePoint(QString& out, char32_t v) {
  if (QChar::requiresSurrogates(v)) {
    out += QChar(QChar::highSurrogate(v));
    out += QChar(QChar::lowSurrogate(v));
  } else {
    out += QChar(char16_t(v));
  }
}

// Decodes the character reference at s[i] == '&' into `out`; returns the index after it.
// Anything that is not a known reference stays as text.
qsizetype decodeEntity(QStringView s, qsizetype i, QString& out) {
  const qsizetype n = s.size();
  qsizetype j = i + 1;
  if (j < n && s[j] == u'#') {
    ++j;
    const bool hex = j < n && (s[j] == u'x' || s[j] == u'X');
    if (hex) ++j;
    const qsizetype start = j;
    char32_t v = 0;
    bool tooBig = false;
    for (; j < n; ++j) {
      const char16_t u = s[j].unicode();
      int d;
      if (u >= u'0' && u <= u'9')
        d = u - u'0';
      else if (hex && u >= u'a' && u <= u'f')
        d = u - u'a' + 10;
      else if (hex && u >= u'A' && u <= u'F')
        d = u - u'A' + 10;
      else
        break;
      if (!tooBig) v = v * (hex ? 16 : 10) + char32_t(d);
      if (v > 0x10FFFF) tooBig = true;
    }
    if (j == start) {
      out += u'&';
      return i + 1;
    }
    if (j < n && s[j] == u';') ++j;
    if (tooBig || v == 0 || (v >= 0xD800 && v <= 0xDFFF)) v = 0xFFFD;
    appendCodePoint(out, v);
    return j;
  }
  const qsizetype start = j;
  while (j < n && j - start < 32 && (isAsciiLetter(s[j]) || isAsciiDigit(s[j]))) ++j;
  if (j > start && j < n && s[j] == u';') {
    const QStringView name = s.sliced(start, j - start);
    for (const EntityInfo& e : kEntities) {
      if (sameName(name, e.name)) {
        out += QChar(e.ch);
        return j + 1;
      }
    }
  }
  out += u'&';
  return i + 1;
}

// Index of the '>' that ends the tag whose attributes start at `from`, honouring quoted
// attribute values; -1 when the tag never ends.
qsizetype findTagEnd(QStringView s, qsizetype from) {
  const qsizetype n = s.size();
  qsizetype j = from;
  while (j < n) {
    const QChar ch = s[j];
    if (ch == u'>') return j;
    if (ch == u'=') {
      ++j;
      while (j < n && isAsciiSpace(s[j])) ++j;
      if (j < n && (s[j] == u'"' || s[j] == u'\'')) {
        const qsizetype e = s.indexOf(s[j], j + 1);
        if (e < 0) return -1;
        j = e + 1;
      }
      continue;
    }
    ++j;
  }
  return -1;
}

// The value of a property in a lower-cased style text without white space.
QStringView cssValue(QStringView css, QStringView property) {
  qsizetype at = css.indexOf(property);
  if (at < 0 || at + property.size() >= css.size() || css[at + property.size()] != u':') return {};
  at += property.size() + 1;
  qsizetype end = at;
  while (end < css.size() && css[end] != u';' && css[end] != u'"' && css[end] != u'\'') ++end;
  return css.sliced(at, end - at);
}

struct InlineStyle {
  unsigned marks = 0;
  bool normalWeight = false;  // <b style="font-weight:normal"> wraps whole pastes from some editors
};

// Marks that other editors express as inline styles (bold spans and the like).
InlineStyle inlineStyle(QStringView attrs) {
  InlineStyle st;
  if (!attrs.contains(u':')) return st;
  QString css;
  css.reserve(attrs.size());
  for (QChar c : attrs)
    if (!isAsciiSpace(c)) css += c.toLower();
  const QStringView weight = cssValue(css, u"font-weight");
  if (weight == u"bold" || weight == u"bolder" || weight == u"600" || weight == u"700" || weight == u"800" ||
      weight == u"900")
    st.marks |= MarkBold;
  else if (!weight.isEmpty())
    st.normalWeight = true;
  const QStringView style = cssValue(css, u"font-style");
  if (style == u"italic" || style == u"oblique") st.marks |= MarkItalic;
  for (QStringView prop : {QStringView(u"text-decoration"), QStringView(u"text-decoration-line")}) {
    const QStringView deco = cssValue(css, prop);
    if (deco.contains(u"line-through")) st.marks |= MarkStrike;
    if (deco.contains(u"underline")) st.marks |= MarkUnderline;
  }
  return st;
}

struct Container {
  bool quote = false;
  bool ordered = false;
  QTextList* list = nullptr;  // created with the list's first item
};

class Reader {
 public:
  Reader(QTextCursor& cursor, bool replacing) : cur_(cursor), replacing_(replacing) {}

  void run(QStringView s) {
    const qsizetype n = s.size();
    qsizetype i = 0;
    QString text;
    auto flush = [&] {
      if (!text.isEmpty()) {
        onText(text);
        text.clear();
      }
    };
    while (i < n) {
      const QChar c = s[i];
      if (c == u'<' && i + 1 < n) {
        const QChar d = s[i + 1];
        if (d == u'!' || d == u'?') {
          // Comments, doctype, conditional comments of word processors.
          flush();
          qsizetype j;
          if (d == u'!' && s.sliced(i).startsWith(u"<!--")) {
            j = s.indexOf(u"-->", i + 4);
            i = j < 0 ? n : j + 3;
          } else {
            j = s.indexOf(u'>', i + 2);
            i = j < 0 ? n : j + 1;
          }
          continue;
        }
        const bool end = d == u'/';
        const qsizetype k = i + (end ? 2 : 1);
        if (k < n && isAsciiLetter(s[k])) {
          qsizetype nameEnd = k;
          while (nameEnd < n && isNameChar(s[nameEnd])) ++nameEnd;
          const qsizetype close = findTagEnd(s, nameEnd);
          if (close >= 0) {
            flush();
            const QString name = s.sliced(k, nameEnd - k).toString().toLower();
            const bool selfClosing = close > nameEnd && s[close - 1] == u'/';
            const QStringView attrs = s.sliced(nameEnd, close - nameEnd);
            i = close + 1;
            if (end)
              onEndTag(name);
            else
              i = onStartTag(name, attrs, selfClosing, s, i);
            continue;
          }
        }
        text += c;
        ++i;
        continue;
      }
      if (c == u'&') {
        i = decodeEntity(s, i, text);
        continue;
      }
      qsizetype j = i + 1;
      while (j < n && s[j] != u'<' && s[j] != u'&') ++j;
      text += s.sliced(i, j - i);
      i = j;
    }
    flush();
    closeBlock();
  }

 private:
  // Returns where scanning continues (after dropped raw content).
  qsizetype onStartTag(const QString& name, QStringView attrs, bool selfClosing, QStringView s, qsizetype i) {
    skipNewline_ = false;
    const Tag tag = lookupTag(name);
    if (skipDepth_ > 0) {
      if (tag == Tag::NestSkip && name == skipName_ && !selfClosing) ++skipDepth_;
      return i;
    }
    switch (tag) {
      case Tag::Paragraph:
      case Tag::ListItem:
        beginBlock(true, 0, false);
        break;
      case Tag::Soft:
        beginBlock(false, 0, false);
        break;
      case Tag::Heading:
        beginBlock(true, name[1].unicode() - u'0', false);
        break;
      case Tag::Pre:
        beginBlock(true, 0, true);
        ++preDepth_;
        skipNewline_ = true;
        break;
      case Tag::Quote:
        closeBlock();
        containers_.push_back({true, false, nullptr});
        ++quoteDepth_;
        break;
      case Tag::UnorderedList:
      case Tag::OrderedList:
        closeBlock();
        containers_.push_back({false, tag == Tag::OrderedList, nullptr});
        ++listDepth_;
        break;
      case Tag::Break:
        hardBreak();
        break;
      case Tag::Rule:
        rule();
        break;
      case Tag::Bold:
      case Tag::Italic:
      case Tag::Strike:
      case Tag::Underline:
      case Tag::Code: {
        const int m = markIndex(tag);
        const bool counts = !(tag == Tag::Bold && inlineStyle(attrs).normalWeight);
        markOpen_[m].push_back(counts);
        if (counts) ++marks_[m];
        fmtDirty_ = true;
        break;
      }
      case Tag::Span:
        if (!selfClosing) {
          const unsigned mask = inlineStyle(attrs).marks;
          spans_.push_back(mask);
          addMarks(mask, 1);
        }
        break;
      case Tag::RawSkip: {
        if (selfClosing) break;
        const QString endTag = u"</" % name;
        const qsizetype e = s.indexOf(endTag, i, Qt::CaseInsensitive);
        if (e < 0) return s.size();
        const qsizetype gt = s.indexOf(u'>', e);
        return gt < 0 ? s.size() : gt + 1;
      }
      case Tag::NestSkip:
        if (!selfClosing) {
          skipName_ = name;
          skipDepth_ = 1;
        }
        break;
      case Tag::Unknown:
        break;
    }
    return i;
  }

  void onEndTag(const QString& name) {
    skipNewline_ = false;
    const Tag tag = lookupTag(name);
    if (skipDepth_ > 0) {
      if (tag == Tag::NestSkip && name == skipName_) --skipDepth_;
      return;
    }
    switch (tag) {
      case Tag::Paragraph:
      case Tag::ListItem:
      case Tag::Soft:
      case Tag::Heading:
        closeBlock();
        break;
      case Tag::Pre:
        closeBlock();
        if (preDepth_ > 0) --preDepth_;
        break;
      case Tag::Quote:
      case Tag::UnorderedList:
      case Tag::OrderedList:
        closeBlock();
        popContainer(tag == Tag::Quote);
        break;
      case Tag::Break:
        hardBreak();
        break;
      case Tag::Bold:
      case Tag::Italic:
      case Tag::Strike:
      case Tag::Underline:
      case Tag::Code: {
        const int m = markIndex(tag);
        if (!markOpen_[m].empty()) {
          if (markOpen_[m].back()) --marks_[m];
          markOpen_[m].pop_back();
        }
        fmtDirty_ = true;
        break;
      }
      case Tag::Span:
        if (!spans_.empty()) {
          addMarks(spans_.back(), -1);
          spans_.pop_back();
        }
        break;
      default:
        break;
    }
  }

  void addMarks(unsigned mask, int delta) {
    if (mask == 0) return;
    for (int m = 0; m < kMarkCount; ++m)
      if (mask & (1u << m)) marks_[m] += delta;
    fmtDirty_ = true;
  }

  static int markIndex(Tag tag) {
    switch (tag) {
      case Tag::Bold:
        return 0;
      case Tag::Italic:
        return 1;
      case Tag::Strike:
        return 2;
      case Tag::Underline:
        return 3;
      default:
        return 4;
    }
  }

  void popContainer(bool quote) {
    for (auto it = containers_.size(); it > 0; --it) {
      if (containers_[it - 1].quote == quote) {
        containers_.resize(it - 1);
        quoteDepth_ = 0;
        listDepth_ = 0;
        for (const Container& c : containers_) (c.quote ? quoteDepth_ : listDepth_)++;
        return;
      }
    }
  }

  void onText(QStringView t) {
    if (skipDepth_ > 0) return;
    if (preDepth_ > 0) {
      preText(t);
      return;
    }
    const qsizetype n = t.size();
    qsizetype i = 0;
    while (i < n) {
      qsizetype j = i;
      if (isAsciiSpace(t[i])) {
        bool breaking = false;
        for (; j < n && isAsciiSpace(t[j]); ++j)
          if (t[j] != u' ' && t[j] != u'\t') breaking = true;
        whiteSpace(t.sliced(i, j - i), breaking);
      } else {
        while (j < n && !isAsciiSpace(t[j])) ++j;
        content(t.sliced(i, j - i));
      }
      i = j;
    }
  }

  void preText(QStringView t) {
    QString out;
    out.reserve(t.size());
    qsizetype i = 0;
    if (skipNewline_) {
      skipNewline_ = false;
      if (t.startsWith(u"\r\n"))
        i = 2;
      else if (!t.isEmpty() && (t[0] == u'\n' || t[0] == u'\r'))
        i = 1;
    }
    for (; i < t.size(); ++i) {
      const QChar c = t[i];
      if (c == u'\r') {
        if (i + 1 < t.size() && t[i + 1] == u'\n') ++i;
        out += QChar::LineSeparator;
      } else if (c == u'\n') {
        out += QChar::LineSeparator;
      } else {
        out += c;
      }
    }
    if (out.isEmpty()) return;
    ensureBlock();
    insert(out, charFormat());
    hasContent_ = true;
    atLineStart_ = false;
  }

  void whiteSpace(QStringView run, bool breaking) {
    if (!open_) return;  // between blocks
    if (breaking) {
      if (atLineStart_) {
        pending_.clear();
        pendingKeep_ = false;
      } else {
        pending_.clear();
        pending_.push_back({QStringLiteral(" "), charFormat()});
        pendingKeep_ = false;
      }
      return;
    }
    if (!pending_.empty() && !pendingKeep_) return;  // a collapsed space is already due
    if (!hasContent_) {
      // Spaces at the start of a block wait: they are kept when text or the block's end
      // follows, dropped when a nested block starts (indentation of pretty-printed HTML).
      pending_.push_back({run.toString(), charFormat()});
      pendingKeep_ = true;
      return;
    }
    insert(run, charFormat());
  }

  void content(QStringView run) {
    ensureBlock();
    flushPending();
    insert(run, charFormat());
    hasContent_ = true;
    atLineStart_ = false;
  }

  void hardBreak() {
    if (skipDepth_ > 0) return;
    ensureBlock();
    if (pendingKeep_)
      flushPending();
    else
      pending_.clear();
    insert(QString(QChar::LineSeparator), charFormat());
    hasContent_ = true;
    atLineStart_ = true;
  }

  void rule() {
    if (!open_ || materialized_) {
      closeBlock();
      beginBlock(true, 0, false);
    }
    heading_ = 0;
    code_ = false;
    rule_ = true;
    fmtDirty_ = true;
    pending_.clear();
    materialize();
    hasContent_ = true;
    closeBlock();
  }

  void flushPending() {
    for (const auto& [text, fmt] : pending_) insert(text, fmt);
    pending_.clear();
    pendingKeep_ = false;
  }

  void beginBlock(bool real, int heading, bool code) {
    if (open_ && !materialized_) {
      // An element that has not produced anything yet (<li><p>, <div><p>): one block.
      real_ = real_ || real;
      if (heading > 0) heading_ = heading;
      if (code) code_ = true;
      pending_.clear();
      pendingKeep_ = false;
      fmtDirty_ = true;
      return;
    }
    closeBlock();
    open_ = true;
    real_ = real;
    heading_ = heading;
    code_ = code;
    rule_ = false;
    materialized_ = false;
    hasContent_ = false;
    atLineStart_ = true;
    pending_.clear();
    pendingKeep_ = false;
    fmtDirty_ = true;
  }

  void ensureBlock() {
    if (!open_) beginBlock(false, 0, preDepth_ > 0);
    if (!materialized_) materialize();
  }

  void closeBlock() {
    if (!open_) return;
    if (pendingKeep_ && !pending_.empty()) {
      if (!materialized_) materialize();
      flushPending();
    } else if (!materialized_ && real_) {
      materialize();
    }
    open_ = false;
    pending_.clear();
    pendingKeep_ = false;
  }

  void materialize() {
    QTextBlockFormat bf;
    if (heading_ > 0) bf.setHeadingLevel(heading_);
    if (quoteDepth_ > 0) setQuoteDepth(bf, quoteDepth_);
    if (code_) setCodeBlock(bf, true);
    if (rule_) setRule(bf, true);
    const QTextCharFormat bcf = baseCharFormat();
    bool inList = listDepth_ > 0;
    if (firstBlock_) {
      firstBlock_ = false;
      // Pasting into text keeps the block the cursor is in; an empty block takes the format.
      if (replacing_ || cur_.block().length() <= 1) {
        cur_.setBlockFormat(bf);
        cur_.setBlockCharFormat(bcf);
      } else {
        inList = false;
      }
    } else {
      cur_.insertBlock(bf, bcf);
    }
    if (inList) {
      Container* list = nullptr;
      for (auto& c : containers_)
        if (!c.quote) list = &c;
      if (list->list == nullptr) {
        QTextListFormat lf;
        lf.setStyle(list->ordered ? QTextListFormat::ListDecimal : QTextListFormat::ListDisc);
        lf.setIndent(listDepth_);
        list->list = cur_.createList(lf);
      } else {
        list->list->add(cur_.block());
      }
    }
    materialized_ = true;
  }

  QTextCharFormat baseCharFormat() const {
    QTextCharFormat f;
    if (code_) {
      f.setFontFixedPitch(true);
      f.setFontFamilies(QStringList{QStringLiteral("monospace")});
    } else if (heading_ > 0) {
      f.setProperty(QTextFormat::FontSizeAdjustment, 4 - std::min(heading_, 6));
    }
    return f;
  }

  const QTextCharFormat& charFormat() {
    if (fmtDirty_) {
      fmt_ = baseCharFormat();
      if (!code_) {  // code blocks carry no marks
        if (marks_[0] > 0) fmt_.setFontWeight(QFont::Bold);
        if (marks_[1] > 0) fmt_.setFontItalic(true);
        if (marks_[2] > 0) fmt_.setFontStrikeOut(true);
        if (marks_[3] > 0) fmt_.setFontUnderline(true);
        if (marks_[4] > 0) setInlineCode(fmt_, true);
      }
      fmtDirty_ = false;
    }
    return fmt_;
  }

  void insert(QStringView text, const QTextCharFormat& fmt) {
    // Characters that QTextCursor would turn into new blocks or frames stay inside the block.
    QString t = text.toString();
    for (QChar& c : t) {
      const char16_t u = c.unicode();
      if (u == 0x2029)
        c = QChar::LineSeparator;
      else if (u == 0xFDD0 || u == 0xFDD1)
        c = QChar(0xFFFD);
    }
    cur_.insertText(t, fmt);
  }

  QTextCursor& cur_;
  const bool replacing_;
  bool firstBlock_ = true;

  std::vector<Container> containers_;
  int quoteDepth_ = 0;
  int listDepth_ = 0;
  std::array<int, kMarkCount> marks_{};                 // how many open elements give each mark
  std::array<std::vector<bool>, kMarkCount> markOpen_;  // per open mark element: whether it counts
  std::vector<unsigned> spans_;                         // marks of each open span
  int preDepth_ = 0;
  bool skipNewline_ = false;
  QString skipName_;
  int skipDepth_ = 0;

  // The block being read; it reaches the document ("materialized") with its first content
  // or, for p/li/h/pre, at its end even when empty.
  bool open_ = false;
  bool real_ = false;
  bool materialized_ = false;
  bool hasContent_ = false;
  bool atLineStart_ = true;
  int heading_ = 0;
  bool code_ = false;
  bool rule_ = false;

  std::vector<std::pair<QString, QTextCharFormat>> pending_;  // white space not yet inserted
  bool pendingKeep_ = false;

  QTextCharFormat fmt_;
  bool fmtDirty_ = true;
};

// ---- writer ----

unsigned marksOf(const QTextCharFormat& f) {
  unsigned m = 0;
  if (isBold(f)) m |= MarkBold;
  if (f.fontItalic()) m |= MarkItalic;
  if (f.fontStrikeOut()) m |= MarkStrike;
  if (f.fontUnderline()) m |= MarkUnderline;
  if (isInlineCode(f)) m |= MarkCode;
  return m;
}

constexpr std::array<Mark, kMarkCount> kMarkOrder{MarkBold, MarkItalic, MarkStrike, MarkUnderline, MarkCode};

QLatin1StringView markName(Mark m) {
  switch (m) {
    case MarkBold:
      return QLatin1StringView("strong");
    case MarkItalic:
      return QLatin1StringView("em");
    case MarkStrike:
      return QLatin1StringView("s");
    case MarkUnderline:
      return QLatin1StringView("u");
    case MarkCode:
      return QLatin1StringView("code");
  }
  return {};
}

class Writer {
 public:
  explicit Writer(const QTextDocument* doc) : doc_(doc) {
    out_.reserve(doc->characterCount() + doc->characterCount() / 4 + 64);
  }

  QString run() {
    for (QTextBlock b = doc_->begin(); b.isValid(); b = b.next()) block(b);
    while (!stack_.empty()) closeTop();
    return std::move(out_);
  }

 private:
  struct Open {
    QTextList* list;  // nullptr: a block quote
    bool itemOpen;
  };

  void block(const QTextBlock& b) {
    const QTextBlockFormat bf = b.blockFormat();
    const int q = quoteDepth(bf);
    QTextList* list = b.textList();

    std::vector<QTextList*> want(std::size_t(std::max(q, 0)), nullptr);
    if (list != nullptr) {
      // Lists already open at a smaller indent (inside the same quotes) enclose this one.
      const int indent = list->format().indent();
      std::size_t quotes = 0;
      while (quotes < stack_.size() && stack_[quotes].list == nullptr) ++quotes;
      if (quotes == want.size()) {
        for (std::size_t i = quotes; i < stack_.size(); ++i) {
          QTextList* l = stack_[i].list;
          if (l == list || l->format().indent() >= indent) break;
          want.push_back(l);
        }
      }
      want.push_back(list);
    }
    std::size_t common = 0;
    while (common < stack_.size() && common < want.size() && stack_[common].list == want[common]) ++common;
    while (stack_.size() > common) closeTop();
    if (list != nullptr && common == want.size() && stack_.back().itemOpen) {
      out_ += u"</li>";
      stack_.back().itemOpen = false;
    }
    for (std::size_t i = common; i < want.size(); ++i) {
      QTextList* l = want[i];
      if (l == nullptr)
        out_ += u"<blockquote>";
      else
        out_ += isOrdered(l) ? u"<ol>" : u"<ul>";
      stack_.push_back({l, false});
    }
    if (list != nullptr) {
      out_ += u"<li>";
      stack_.back().itemOpen = true;
    }

    if (isRule(bf)) {
      out_ += u"<hr>";
      if (!b.text().isEmpty()) {  // never lose text typed into a rule
        out_ += u"<p>";
        inlineContent(b);
        out_ += u"</p>";
      }
    } else if (isCodeBlock(bf)) {
      out_ += u"<pre><code>";
      escaped(b.text(), u"\n");
      out_ += u"</code></pre>";
    } else if (const int h = std::clamp(bf.headingLevel(), 0, 6); h > 0) {
      const QChar digit(char16_t(u'0' + h));
      out_ += u"<h" % digit % u'>';
      inlineContent(b);
      out_ += u"</h" % digit % u'>';
    } else if (list != nullptr) {
      inlineContent(b);
    } else {
      out_ += u"<p>";
      inlineContent(b);
      out_ += u"</p>";
    }
  }

  static bool isOrdered(const QTextList* l) {
    switch (l->format().style()) {
      case QTextListFormat::ListDisc:
      case QTextListFormat::ListCircle:
      case QTextListFormat::ListSquare:
      case QTextListFormat::ListStyleUndefined:
        return false;
      default:
        return true;
    }
  }

  void closeTop() {
    const Open top = stack_.back();
    stack_.pop_back();
    if (top.list == nullptr) {
      out_ += u"</blockquote>";
      return;
    }
    if (top.itemOpen) out_ += u"</li>";
    out_ += isOrdered(top.list) ? u"</ol>" : u"</ul>";
  }

  void inlineContent(const QTextBlock& b) {
    std::vector<Mark> open;
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      if (!f.isValid()) continue;
      const unsigned want = marksOf(f.charFormat());
      std::size_t keep = 0;
      while (keep < open.size() && (want & open[keep])) ++keep;
      while (open.size() > keep) {
        out_ += u"</" % markName(open.back()) % u'>';
        open.pop_back();
      }
      unsigned have = 0;
      for (Mark m : open) have |= m;
      for (Mark m : kMarkOrder) {
        if ((want & m) && !(have & m)) {
          out_ += u'<' % markName(m) % u'>';
          open.push_back(m);
        }
      }
      escaped(f.text(), u"<br>");
    }
    while (!open.empty()) {
      out_ += u"</" % markName(open.back()) % u'>';
      open.pop_back();
    }
  }

  // Appends text with & < > escaped and hard breaks as `lineBreak`; plain stretches are copied
  // whole. U+FFFC is the author's text too: the reader never makes objects, so none is dropped.
  void escaped(QStringView text, QStringView lineBreak) {
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
      QStringView rep;
      switch (text[i].unicode()) {
        case u'&':
          rep = u"&amp;";
          break;
        case u'<':
          rep = u"&lt;";
          break;
        case u'>':
          rep = u"&gt;";
          break;
        case QChar::LineSeparator:
          rep = lineBreak;
          break;
        default:
          continue;
      }
      out_ += text.sliced(start, i - start);
      out_ += rep;
      start = i + 1;
    }
    out_ += text.sliced(start);
  }

  const QTextDocument* doc_;
  QString out_;
  std::vector<Open> stack_;
};

}  // namespace

void read(QTextDocument* doc, QStringView html) {
  // Loading is not an undoable step; recording it would also cost time on long chapters.
  const bool undo = doc->isUndoRedoEnabled();
  doc->setUndoRedoEnabled(false);
  doc->clear();
  QTextCursor cursor(doc);
  cursor.beginEditBlock();
  Reader(cursor, true).run(html);
  cursor.endEditBlock();
  doc->setUndoRedoEnabled(undo);
}

void insert(QTextCursor& cursor, QStringView html) {
  cursor.beginEditBlock();
  if (cursor.hasSelection()) cursor.removeSelectedText();
  Reader(cursor, false).run(html);
  cursor.endEditBlock();
}

QString write(const QTextDocument* doc) { return Writer(doc).run(); }

qsizetype decodeReference(QStringView s, qsizetype i, QString& out) { return decodeEntity(s, i, out); }

qsizetype tagEnd(QStringView s, qsizetype from) { return findTagEnd(s, from); }

}  // namespace penvale::chapterhtml
