/*
 * Turns chapter HTML into a list of paragraphs with a small hand-written scanner, then lines up
 * two such lists through a longest-common-subsequence table so each paragraph is marked same,
 * removed or added. The scanner keeps a stack of open block tags, the paragraphs finished so far,
 * and the whole decoded text as a fallback for HTML without blocks. sideBySide splits the marked
 * list into the two columns of the view, and syncedScroll maps a scroll position from one column
 * to the other.
 */
#include "logic/safety/version_diff.h"

#include <cmath>
#include <vector>

namespace penvale::safety {

namespace {

// The byte order mark U+FEFF counts as blank besides ordinary whitespace.
bool isBlank(QChar c) { return c.isSpace() || c.unicode() == 0xFEFF; }

QString trimmed(const QString& s) {
  qsizetype a = 0;
  qsizetype b = s.size();
  while (a < b && isBlank(s[a])) ++a;
  while (b > a && isBlank(s[b - 1])) --b;
  // Unlike QString::trimmed, this also strips U+FEFF at either end.
  return s.mid(a, b - a);
}

bool isBlockTag(QStringView name) {
  static const char* const kBlocks[] = {"p",  "div", "li", "blockquote", "pre", "h1",
                                        "h2", "h3",  "h4", "h5",         "h6"};
  for (const char* b : kBlocks)
    if (name.compare(QLatin1String(b), Qt::CaseInsensitive) == 0) return true;
  return false;
}

// Decodes one entity starting at html[i] == '&'; appends it and returns the index after it,
// or appends the '&' alone when it is not an entity we know.
qsizetype decodeEntity(QStringView html, qsizetype i, QString* out) {
  const qsizetype semi = html.indexOf(u';', i);
  // The ';' must come within 10 characters of the '&', so a stray '&' in running text does not
  // swallow a long stretch; "&amp;" has its ';' 4 characters on.
  if (semi < 0 || semi - i > 10) {
    out->append(u'&');
    return i + 1;
  }
  const QStringView name = html.sliced(i + 1, semi - i - 1);
  static const struct {
    const char* name;
    char16_t ch;
  } kNamed[] = {{"nbsp", 0x00A0}, {"lt", u'<'}, {"gt", u'>'}, {"amp", u'&'}, {"quot", u'"'}, {"apos", u'\''}};
  for (const auto& e : kNamed) {
    if (name == QLatin1String(e.name)) {
      out->append(QChar(e.ch));
      return semi + 1;
    }
  }
  // Numeric forms "&#65;" and "&#x41;" are read in decimal or hex; zero, values above 0x10FFFF and
  // surrogates fall through to a literal '&'.
  if (name.size() > 1 && name[0] == u'#') {
    bool ok = false;
    const uint code =
        (name[1] == u'x' || name[1] == u'X') ? name.sliced(2).toUInt(&ok, 16) : name.sliced(1).toUInt(&ok);
    if (ok && code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) {
      const char32_t c = code;
      out->append(QString::fromUcs4(&c, 1));
      return semi + 1;
    }
  }
  out->append(u'&');
  return i + 1;
}

struct Block {
  QString name;
  QString text;
};

class ParagraphReader {
 public:
  QStringList read(QStringView html) {
    qsizetype i = 0;
    const qsizetype n = html.size();
    while (i < n) {
      const QChar c = html[i];
      if (c == u'<') {
        i = tag(html, i);
      } else if (c == u'&') {
        QString decoded;
        i = decodeEntity(html, i, &decoded);
        text(decoded);
      } else {
        const qsizetype next = nextSpecial(html, i);
        text(html.sliced(i, next - i).toString());
        i = next;
      }
    }
    while (!open_.isEmpty()) close(open_.size() - 1);
    // Block paragraphs win whenever there are any; otherwise the fallback splits all_, where <br>
    // and block boundaries left '\n'.
    if (!out_.isEmpty()) return out_;
    QStringList lines;
    for (const QString& line : all_.split(u'\n')) {
      const QString t = trimmed(line);
      if (!t.isEmpty()) lines << t;
    }
    return lines;
  }

 private:
  static qsizetype nextSpecial(QStringView html, qsizetype i) {
    while (i < html.size() && html[i] != u'<' && html[i] != u'&') ++i;
    return i;
  }

  // Every piece of text goes into all_, but only the innermost open block receives it.
  void text(const QString& s) {
    all_ += s;
    if (!open_.isEmpty()) open_.last().text += s;
  }

  void flush(QString& text) {
    const QString t = trimmed(text);
    if (!t.isEmpty()) out_ << t;
    text.clear();
  }

  // Closes open_[at] and every block opened inside it.
  void close(qsizetype at) {
    while (open_.size() > at) {
      // Each block's text is flushed before it is popped, so inner blocks yield their paragraphs
      // before the outer ones.
      flush(open_.last().text);
      open_.removeLast();
    }
  }

  // Reads one tag (or comment) at html[i] == '<'; returns the index after it.
  qsizetype tag(QStringView html, qsizetype i) {
    const qsizetype n = html.size();
    // A comment is skipped whole; one without "-->" consumes the rest of the input.
    if (html.sliced(i).startsWith(u"<!--")) {
      const qsizetype end = html.indexOf(u"-->", i + 4);
      return end < 0 ? n : end + 3;
    }
    qsizetype j = i + 1;
    const bool closing = j < n && html[j] == u'/';
    if (closing) ++j;
    const qsizetype nameStart = j;
    while (j < n && (html[j].isLetterOrNumber())) ++j;
    const QStringView name = html.sliced(nameStart, j - nameStart);
    // Only a letter or digit right after '<' (or "</") makes a tag, so "< p" or "a < b" stays
    // text.
    if (name.isEmpty()) {  // a lone '<' is text
      text(QStringLiteral("<"));
      return i + 1;
    }
    // The end of the tag, with quoted attribute values that may hold '>'.
    QChar quote;
    // Quotes are tracked so a '>' inside an attribute value does not end the tag; a tag never
    // closed runs to the end of the input.
    while (j < n) {
      const QChar c = html[j];
      if (!quote.isNull()) {
        if (c == quote) quote = QChar();
      } else if (c == u'"' || c == u'\'') {
        quote = c;
      } else if (c == u'>') {
        break;
      }
      ++j;
    }
    const qsizetype after = j < n ? j + 1 : n;
    // Script and style contents are skipped up to their closing tag, matched case-insensitively;
    // without one the rest of the input is dropped.
    if (!closing && (name.compare(u"script", Qt::CaseInsensitive) == 0 ||
                     name.compare(u"style", Qt::CaseInsensitive) == 0)) {
      const QString end = QStringLiteral("</") + name.toString();
      const qsizetype e = html.indexOf(end, after, Qt::CaseInsensitive);
      if (e < 0) return n;
      const qsizetype gt = html.indexOf(u'>', e);
      return gt < 0 ? n : gt + 1;
    }
    if (name.compare(u"br", Qt::CaseInsensitive) == 0) {
      // The newline lands inside the current block and flush trims only the ends, so
      // "<p>a<br>b</p>" gives one paragraph "a\nb".
      text(QStringLiteral("\n"));
      return after;
    }
    // Other tags such as span or b are dropped while their text is kept.
    if (!isBlockTag(name)) return after;
    const QString lower = name.toString().toLower();
    if (closing) {
      // The innermost open block of the same name is closed with everything opened inside it; a
      // closing tag with no open match closes nothing.
      for (qsizetype k = open_.size() - 1; k >= 0; --k) {
        if (open_[k].name == lower) {
          close(k);
          break;
        }
      }
      all_ += u'\n';
      return after;
    }
    all_ += u'\n';
    // The outer block is a container, not a paragraph: what it held so far stands alone.
    if (!open_.isEmpty()) flush(open_.last().text);
    open_.append(Block{lower, {}});
    return after;
  }

  QList<Block> open_;
  QStringList out_;
  QString all_;
};

}  // namespace

QStringList paragraphs(QStringView html) { return ParagraphReader().read(html); }

QList<DiffItem> compareParagraphs(const QStringList& before, const QStringList& after) {
  const qsizetype n = before.size();
  const qsizetype m = after.size();
  QList<DiffItem> out;
  out.reserve(n + m);
  // The product is taken in qint64 so large lists cannot overflow; 700 × 700 = 490000 pairs
  // already takes this path.
  if (qint64(n) * qint64(m) > kMaxDiffPairs) {
    for (const QString& a : before) out.append({DiffKind::Removed, a});
    for (const QString& b : after) out.append({DiffKind::Added, b});
    return out;
  }
  // L[i][j]: the longest common run of before[i..] and after[j..], filled from the ends.
  const qsizetype w = m + 1;
  // The table has (n+1)×(m+1) cells; the last row and column stay zero for the empty suffixes.
  std::vector<int> L(size_t((n + 1) * w), 0);
  for (qsizetype i = n - 1; i >= 0; --i)
    for (qsizetype j = m - 1; j >= 0; --j)
      L[i * w + j] =
          before[i] == after[j] ? L[(i + 1) * w + j + 1] + 1 : qMax(L[(i + 1) * w + j], L[i * w + j + 1]);
  qsizetype i = 0;
  qsizetype j = 0;
  while (i < n && j < m) {
    if (before[i] == after[j]) {
      out.append({DiffKind::Same, before[i]});
      ++i;
      ++j;
    } else if (L[(i + 1) * w + j] >= L[i * w + j + 1]) {
      out.append({DiffKind::Removed, before[i++]});
    } else {
      out.append({DiffKind::Added, after[j++]});
    }
  }
  for (; i < n; ++i) out.append({DiffKind::Removed, before[i]});
  for (; j < m; ++j) out.append({DiffKind::Added, after[j]});
  return out;
}

DiffColumns sideBySide(const QList<DiffItem>& items) {
  DiffColumns c;
  for (const DiffItem& d : items) {
    // Same items go to both columns, removed only to the left, added only to the right, so the two
    // columns can differ in length.
    if (d.kind != DiffKind::Added) c.left.append(d);
    if (d.kind != DiffKind::Removed) c.right.append(d);
  }
  return c;
}

int syncedScroll(int value, int fromMax, int toMax) {
  // Non-positive ranges map to 0; value 50 of 200 mapped onto 400 gives 100, rounded to the
  // nearest integer.
  if (fromMax <= 0 || toMax <= 0) return 0;
  return int(std::lround(double(value) / double(fromMax) * double(toMax)));
}

}  // namespace penvale::safety
