/*
 * Splits chapter HTML in one pass into text, start tags, end tags and other markup, and provides
 * the matching decoding and escaping of text. Scanner::next keeps its position in i_. After a
 * start tag that classify marks RawSkip, it also keeps in rawEnd_ the end tag to look for, so the
 * next call returns that element's whole content as one Other token. Tokens carry only offsets
 * into the input: callers slice the text, pass it to decode, and write text back through escape.
 */
#include "logic/search/html_scan.h"

#include "core/chapterhtml.h"

namespace penvale::search::html {

namespace {

bool asciiLetter(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

bool asciiDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }

// Characters that may continue a tag name after its first letter; the name ends at the first other
// character.
bool nameChar(QChar c) {
  return asciiLetter(c) || asciiDigit(c) || c == u'-' || c == u':' || c == u'_' || c == u'.';
}

}  // namespace

Tag classify(QStringView n) {
  auto any = [&](std::initializer_list<QStringView> names) {
    for (QStringView x : names)
      if (n == x) return true;
    return false;
  };
  if (any({u"p", u"li"})) return Tag::Paragraph;
  // Matches h1 to h6 by shape (two characters, 'h' then a digit 1–6), so "h7" falls through to
  // Inline.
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

// Each call returns one token and moves i_ to its end, and each token starts at the old i_, so the
// tokens tile the input from 0 to its size without gaps.
bool Scanner::next(Token& t) {
  const qsizetype n = s_.size();
  if (i_ >= n) return false;
  t.name.clear();
  t.selfClosing = false;
  t.from = i_;
  if (!rawEnd_.isEmpty()) {
    // The content of script-like elements runs to their end tag.
    const qsizetype e = s_.indexOf(rawEnd_, i_, Qt::CaseInsensitive);
    // With no end tag the rest of the input is raw content; the end tag itself is left for the
    // next call, which reads it as an ordinary EndTag.
    i_ = e < 0 ? n : e;
    rawEnd_.clear();
    t.type = Token::Other;
    t.to = i_;
    if (t.to > t.from) return true;
    // Empty raw content yields no token, so the call goes straight on to the end tag.
    return next(t);
  }
  qsizetype i = i_;
  while (i < n) {
    i = s_.indexOf(u'<', i);
    // No '<' left, or one at the very end: the rest becomes trailing text.
    if (i < 0 || i + 1 >= n) break;
    const QChar d = s_[i + 1];
    const bool end = d == u'/';
    const qsizetype k = i + (end ? 2 : 1);
    const bool other = d == u'!' || d == u'?';
    // A '<' not followed by a letter, "/" plus a letter, '!' or '?' opens nothing, as in "a < b",
    // and stays part of the text.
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
      // A comment runs to its "-->", while any other "<!" or "<?" markup runs to the next '>';
      // unterminated, either takes the rest of the input.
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
    const qsizetype close = chapterhtml::tagEnd(s_, nameEnd);
    // No complete tag after the name: this '<' is text and the search goes on from the next
    // character.
    if (close < 0) {
      ++i;
      continue;
    }
    t.type = end ? Token::EndTag : Token::StartTag;
    t.name = s_.sliced(k, nameEnd - k).toString().toLower();
    // Self-closing when the character just before the tag's last character is '/', as in "<br/>".
    t.selfClosing = close > nameEnd && s_[close - 1] == u'/';
    t.to = i_ = close + 1;
    // Only a non-self-closing start of a RawSkip element arms rawEnd_; "</script" is then found
    // ignoring case and without its '>'.
    if (!end && !t.selfClosing && classify(t.name) == Tag::RawSkip) rawEnd_ = u"</" + t.name;
    return true;
  }
  t.type = Token::Text;
  t.to = i_ = n;
  return true;
}

// Copies the runs between '&'s as they are and hands each '&' to chapterhtml::decodeReference,
// which appends the decoded text and returns where copying resumes.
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
    i = chapterhtml::decodeReference(raw, amp, out);
  }
}

// Unchanged runs go out as one slice each, and only &, < and > are replaced, so "a<b" becomes
// "a&lt;b" while quotes are left as they are.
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
