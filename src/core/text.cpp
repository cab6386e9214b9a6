#include "core/text.h"

#include <array>

namespace penvale::text {

namespace {

bool isBlank(char32_t cp) {
  return QChar::isSpace(cp) || cp == 0x00A0 || cp == 0x3000 || cp == 0x200B || cp == 0xFEFF;
}

bool isPunctOrSymbol(char32_t cp) {
  switch (QChar::category(cp)) {
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
    case QChar::Symbol_Math:
    case QChar::Symbol_Currency:
    case QChar::Symbol_Modifier:
    case QChar::Symbol_Other:
      return true;
    default:
      return false;
  }
}

// Feeds UTF-16 units one at a time and counts code points; a lone surrogate counts as one
// character, the same as in charCount.
struct CharCounter {
  qsizetype count = 0;
  char16_t high = 0;

  void add(char32_t cp) {
    if (!isBlank(cp)) ++count;
  }
  void put(QChar c) {
    if (high != 0) {
      if (c.isLowSurrogate()) {
        add(QChar::surrogateToUcs4(high, c.unicode()));
        high = 0;
        return;
      }
      add(high);
      high = 0;
    }
    if (c.isHighSurrogate())
      high = c.unicode();
    else
      add(c.unicode());
  }
  void finish() {
    if (high != 0) add(high);
    high = 0;
  }
};

struct StringSink {
  QString& out;
  void put(QChar c) { out.append(c); }
  void finish() {}
};

struct Entity {
  QStringView name;  // with '&' and ';'
  QChar value;
};

constexpr std::array<Entity, 6> kEntities{{
    {u"&nbsp;", QChar(u' ')},
    {u"&lt;", QChar(u'<')},
    {u"&gt;", QChar(u'>')},
    {u"&quot;", QChar(u'"')},
    {u"&apos;", QChar(u'\'')},
    {u"&amp;", QChar(u'&')},
}};
constexpr int kLongestEntity = 6;

// Decodes the few entities chapter HTML uses as the text streams past. A decoded character is
// never looked at again, which is what replacing &amp; last amounts to: "&amp;lt;" stays "&lt;".
template <class Out>
struct EntityDecoder {
  Out& out;
  std::array<QChar, kLongestEntity> pend{};
  int np = 0;

  void put(QChar c) {
    if (np == 0) {
      if (c == u'&')
        pend[np++] = c;
      else
        out.put(c);
      return;
    }
    pend[np++] = c;
    bool prefix = false;
    for (const Entity& e : kEntities) {
      if (e.name.size() < np) continue;
      if (e.name.first(np) != QStringView(pend.data(), np)) continue;
      if (e.name.size() == np) {
        np = 0;
        out.put(e.value);
        return;
      }
      prefix = true;
    }
    if (prefix) return;
    // No entity starts at pend[0]; a later '&' in the buffer may still start one.
    out.put(pend[0]);
    const std::array<QChar, kLongestEntity> rest = pend;
    const int n = np;
    np = 0;
    for (int i = 1; i < n; ++i) put(rest[i]);
  }

  void finish() {
    for (int i = 0; i < np; ++i) out.put(pend[i]);
    np = 0;
    out.finish();
  }
};

bool isAsciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

bool isHtmlSpace(QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f'; }

bool isLineTag(QStringView name, bool closing) {
  auto is = [&](QStringView n) { return name.compare(n, Qt::CaseInsensitive) == 0; };
  if (!closing) return is(u"br") || is(u"li");
  if (is(u"p") || is(u"div") || is(u"li") || is(u"blockquote") || is(u"tr")) return true;
  return name.size() == 2 && (name[0] == u'h' || name[0] == u'H') && name[1] >= u'1' && name[1] <= u'6';
}

// Splits chapter HTML into text and tags in one pass. A '<' that does not open a complete
// tag is text, so a stray "a < b" never swallows the rest of a chapter.
template <class Sink>
class TagScanner {
 public:
  TagScanner(QStringView s, Sink& sink) : s_(s), sink_(sink) {}

  void run() {
    const qsizetype n = s_.size();
    qsizetype i = 0;
    while (i < n) {
      const QChar c = s_[i];
      if (c != u'<') {
        sink_.put(c);
        ++i;
        continue;
      }
      const qsizetype end = tagEnd(i);
      if (end < 0) {
        sink_.put(c);
        ++i;
        continue;
      }
      i = end;
    }
    sink_.finish();
  }

 private:
  // Index just past the tag that starts at `lt`, or -1 when no tag starts there. Emits the
  // line feed of a line tag.
  qsizetype tagEnd(qsizetype lt) {
    const qsizetype n = s_.size();
    if (lt + 1 >= n) return -1;
    const QChar c1 = s_[lt + 1];
    if (c1 == u'!' || c1 == u'?') {
      if (s_.sliced(lt).startsWith(u"<!--")) return commentEnd(lt + 4);
      return plainEnd(lt + 2);
    }
    bool closing = false;
    qsizetype p = lt + 1;
    if (c1 == u'/') {
      closing = true;
      ++p;
    }
    if (p >= n || !isAsciiLetter(s_[p])) return -1;
    // With no '>' anywhere after, no tag can start here; checking first keeps the scans below bounded.
    if (plainEnd(p) < 0) return -1;
    const qsizetype nameStart = p;
    while (p < n && !isHtmlSpace(s_[p]) && s_[p] != u'/' && s_[p] != u'>') ++p;
    const QStringView name = s_.sliced(nameStart, p - nameStart);
    const qsizetype end = attributesEnd(p);
    if (end < 0) return -1;
    if (isLineTag(name, closing)) sink_.put(QChar(u'\n'));
    return end;
  }

  // Finds the closing '>' of a tag, skipping quoted attribute values.
  qsizetype attributesEnd(qsizetype p) {
    const qsizetype n = s_.size();
    if (quotesBroken_) return plainEnd(p);
    const qsizetype from = p;
    while (p < n) {
      const QChar c = s_[p];
      if (c == u'>') return p + 1;
      if (c == u'=') {
        ++p;
        while (p < n && isHtmlSpace(s_[p])) ++p;
        if (p < n && (s_[p] == u'"' || s_[p] == u'\'')) {
          const qsizetype close = s_.indexOf(s_[p], p + 1);
          if (close < 0) {
            // An unclosed quote would hide all text after it; from here on a tag simply
            // ends at the next '>' (and this one check is not repeated for every '<').
            quotesBroken_ = true;
            return plainEnd(from);
          }
          p = close + 1;
        }
        continue;
      }
      ++p;
    }
    // Every '>' left was inside quotes: treat the quoting as broken rather than drop text.
    quotesBroken_ = true;
    return plainEnd(from);
  }

  qsizetype plainEnd(qsizetype p) {
    if (noGt_) return -1;
    const qsizetype gt = s_.indexOf(u'>', p);
    if (gt < 0) {
      noGt_ = true;
      return -1;
    }
    return gt + 1;
  }

  qsizetype commentEnd(qsizetype p) {
    if (noCommentEnd_) return -1;
    const qsizetype e = s_.indexOf(u"-->", p);
    if (e < 0) {
      noCommentEnd_ = true;
      return -1;
    }
    return e + 3;
  }

  QStringView s_;
  Sink& sink_;
  // Once a search has run off the end it would do so from any later point too; remembering
  // that keeps malformed input linear.
  bool quotesBroken_ = false;
  bool noGt_ = false;
  bool noCommentEnd_ = false;
};

}  // namespace

qsizetype charCount(QStringView s) {
  CharCounter counter;
  for (QChar c : s) counter.put(c);
  counter.finish();
  return counter.count;
}

qsizetype netCount(QStringView s) {
  qsizetype count = 0;
  const qsizetype n = s.size();
  for (qsizetype i = 0; i < n; ++i) {
    char32_t cp = s[i].unicode();
    if (QChar::isHighSurrogate(cp) && i + 1 < n && s[i + 1].isLowSurrogate()) {
      cp = QChar::surrogateToUcs4(s[i].unicode(), s[i + 1].unicode());
      ++i;
    }
    if (!isBlank(cp) && !isPunctOrSymbol(cp)) ++count;
  }
  return count;
}

QString plainText(QStringView html) {
  QString out;
  out.reserve(html.size());
  StringSink sink{out};
  EntityDecoder<StringSink> decoder{sink};
  TagScanner<EntityDecoder<StringSink>>(html, decoder).run();
  return out;
}

qsizetype chapterChars(QStringView html) {
  CharCounter counter;
  EntityDecoder<CharCounter> decoder{counter};
  TagScanner<EntityDecoder<CharCounter>>(html, decoder).run();
  return counter.count;
}

QString leftCodePoints(QStringView s, qsizetype n) {
  if (n <= 0) return {};
  qsizetype i = 0;
  const qsizetype size = s.size();
  for (qsizetype taken = 0; i < size && taken < n; ++taken) {
    if (s[i].isHighSurrogate() && i + 1 < size && s[i + 1].isLowSurrogate())
      i += 2;
    else
      ++i;
  }
  return s.first(i).toString();
}

qsizetype codePointLength(QStringView s) {
  qsizetype count = 0;
  const qsizetype size = s.size();
  for (qsizetype i = 0; i < size; ++i, ++count) {
    if (s[i].isHighSurrogate() && i + 1 < size && s[i + 1].isLowSurrogate()) ++i;
  }
  return count;
}

}  // namespace penvale::text
