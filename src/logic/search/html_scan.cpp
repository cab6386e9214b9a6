#include "logic/search/html_scan.h"

namespace penvale::search::html {

namespace {

bool asciiLetter(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

bool asciiDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }

bool nameChar(QChar c) {
  return asciiLetter(c) || asciiDigit(c) || c == u'-' || c == u':' || c == u'_' || c == u'.';
}

bool asciiSpace(QChar c) {
  const char16_t u = c.unicode();
  return u == u' ' || u == u'\t' || u == u'\n' || u == u'\r' || u == u'\f';
}

struct Named {
  QStringView name;
  char16_t ch;
};

// The references the chapter reader knows; the search test checks both agree.
constexpr Named kEntities[] = {
    {u"amp", u'&'},      {u"lt", u'<'},       {u"gt", u'>'},      {u"quot", u'"'},     {u"apos", u'\''},
    {u"nbsp", 0x00A0},   {u"ensp", 0x2002},   {u"emsp", 0x2003},  {u"thinsp", 0x2009}, {u"zwnj", 0x200C},
    {u"zwj", 0x200D},    {u"shy", 0x00AD},    {u"ndash", 0x2013}, {u"mdash", 0x2014},  {u"lsquo", 0x2018},
    {u"rsquo", 0x2019},  {u"sbquo", 0x201A},  {u"ldquo", 0x201C}, {u"rdquo", 0x201D},  {u"bdquo", 0x201E},
    {u"hellip", 0x2026}, {u"middot", 0x00B7}, {u"bull", 0x2022},  {u"laquo", 0x00AB},  {u"raquo", 0x00BB},
    {u"lsaquo", 0x2039}, {u"rsaquo", 0x203A}, {u"copy", 0x00A9},  {u"reg", 0x00AE},    {u"trade", 0x2122},
    {u"times", 0x00D7},  {u"divide", 0x00F7}, {u"deg", 0x00B0},   {u"plusmn", 0x00B1}, {u"yen", 0x00A5},
    {u"euro", 0x20AC},   {u"pound", 0x00A3},  {u"cent", 0x00A2},  {u"sect", 0x00A7},   {u"para", 0x00B6},
    {u"prime", 0x2032},  {u"Prime", 0x2033},  {u"larr", 0x2190},  {u"rarr", 0x2192},   {u"uarr", 0x2191},
    {u"darr", 0x2193},   {u"hearts", 0x2665}, {u"star", 0x2606},  {u"iexcl", 0x00A1},  {u"iquest", 0x00BF},
};

void appendCodePoint(QString& out, char32_t v) {
  if (QChar::requiresSurrogates(v)) {
    out += QChar(QChar::highSurrogate(v));
    out += QChar(QChar::lowSurrogate(v));
  } else {
    out += QChar(char16_t(v));
  }
}

// Decodes the reference at s[i] == '&'; returns the index after it. Anything that is not a
// known reference stays as text.
qsizetype reference(QStringView s, qsizetype i, QString& out) {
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
  while (j < n && j - start < 32 && (asciiLetter(s[j]) || asciiDigit(s[j]))) ++j;
  if (j > start && j < n && s[j] == u';') {
    const QStringView name = s.sliced(start, j - start);
    for (const Named& e : kEntities) {
      if (e.name == name) {
        out += QChar(e.ch);
        return j + 1;
      }
    }
  }
  out += u'&';
  return i + 1;
}

// Index of the '>' that ends a tag whose attributes start at `from`, honouring quoted values.
qsizetype tagEnd(QStringView s, qsizetype from) {
  const qsizetype n = s.size();
  qsizetype j = from;
  while (j < n) {
    const QChar ch = s[j];
    if (ch == u'>') return j;
    if (ch == u'=') {
      ++j;
      while (j < n && asciiSpace(s[j])) ++j;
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

}  // namespace

Tag classify(QStringView n) {
  auto any = [&](std::initializer_list<QStringView> names) {
    for (QStringView x : names)
      if (n == x) return true;
    return false;
  };
  if (any({u"p", u"li"})) return Tag::Paragraph;
  if (n.size() == 2 && n[0] == u'h' && n[1] >= u'1' && n[1] <= u'6') return Tag::Paragraph;
  if (n == u"br") return Tag::Break;
  if (n == u"hr") return Tag::Rule;
  if (n == u"pre") return Tag::Pre;
  if (any({u"blockquote", u"ul", u"ol"})) return Tag::Container;
  if (any({u"div",    u"section",    u"article", u"header",  u"footer", u"main",     u"nav",   u"aside",
           u"figure", u"figcaption", u"address", u"center",  u"dl",     u"dt",       u"dd",    u"tr",
           u"table",  u"caption",    u"details", u"summary", u"form",   u"fieldset", u"legend"}))
    return Tag::Soft;
  if (any({u"script", u"style", u"title", u"template", u"noscript", u"textarea"})) return Tag::RawSkip;
  if (any({u"svg", u"math", u"iframe", u"object", u"video", u"audio", u"canvas", u"select"}))
    return Tag::NestSkip;
  return Tag::Inline;
}

bool Scanner::next(Token& t) {
  const qsizetype n = s_.size();
  if (i_ >= n) return false;
  t.name.clear();
  t.selfClosing = false;
  t.from = i_;
  if (!rawEnd_.isEmpty()) {
    // The content of script-like elements runs to their end tag.
    const qsizetype e = s_.indexOf(rawEnd_, i_, Qt::CaseInsensitive);
    i_ = e < 0 ? n : e;
    rawEnd_.clear();
    t.type = Token::Other;
    t.to = i_;
    if (t.to > t.from) return true;
    return next(t);
  }
  qsizetype i = i_;
  while (i < n) {
    i = s_.indexOf(u'<', i);
    if (i < 0 || i + 1 >= n) break;
    const QChar d = s_[i + 1];
    const bool end = d == u'/';
    const qsizetype k = i + (end ? 2 : 1);
    const bool other = d == u'!' || d == u'?';
    if (!other && !(k < n && asciiLetter(s_[k]))) {
      ++i;
      continue;
    }
    if (i > i_) {  // the text before this markup first
      t.type = Token::Text;
      t.to = i;
      i_ = i;
      return true;
    }
    if (other) {
      qsizetype j;
      if (d == u'!' && s_.sliced(i).startsWith(u"<!--")) {
        j = s_.indexOf(u"-->", i + 4);
        j = j < 0 ? n : j + 3;
      } else {
        j = s_.indexOf(u'>', i + 2);
        j = j < 0 ? n : j + 1;
      }
      t.type = Token::Other;
      t.to = i_ = j;
      return true;
    }
    qsizetype nameEnd = k;
    while (nameEnd < n && nameChar(s_[nameEnd])) ++nameEnd;
    const qsizetype close = tagEnd(s_, nameEnd);
    if (close < 0) {
      ++i;
      continue;
    }
    t.type = end ? Token::EndTag : Token::StartTag;
    t.name = s_.sliced(k, nameEnd - k).toString().toLower();
    t.selfClosing = close > nameEnd && s_[close - 1] == u'/';
    t.to = i_ = close + 1;
    if (!end && !t.selfClosing && classify(t.name) == Tag::RawSkip) rawEnd_ = u"</" + t.name;
    return true;
  }
  t.type = Token::Text;
  t.to = i_ = n;
  return true;
}

void decode(QStringView raw, QString& out) {
  const qsizetype n = raw.size();
  qsizetype i = 0;
  while (i < n) {
    const qsizetype amp = raw.indexOf(u'&', i);
    if (amp < 0) {
      out += raw.sliced(i);
      return;
    }
    out += raw.sliced(i, amp - i);
    i = reference(raw, amp, out);
  }
}

void escape(QStringView text, QString& out) {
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
      default:
        continue;
    }
    out += text.sliced(start, i - start);
    out += rep;
    start = i + 1;
  }
  out += text.sliced(start);
}

}  // namespace penvale::search::html
