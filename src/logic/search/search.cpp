#include "logic/search/search.h"

#include <QStringMatcher>

#include "logic/search/block_text.h"
#include "logic/search/html_scan.h"

namespace penvale::search {

namespace {

const QChar kEllipsis(0x2026);

bool blank(const QString& s) {
  for (QChar c : s)
    if (!c.isSpace()) return false;
  return true;
}

// Index `n` code points before or after `i`, held within the text.
qsizetype stepBack(const QString& s, qsizetype i, int n) {
  while (n-- > 0 && i > 0) {
    --i;
    if (i > 0 && s[i].isLowSurrogate() && s[i - 1].isHighSurrogate()) --i;
  }
  return i;
}

qsizetype stepForward(const QString& s, qsizetype i, int n) {
  const qsizetype size = s.size();
  while (n-- > 0 && i < size) {
    if (s[i].isHighSurrogate() && i + 1 < size && s[i + 1].isLowSurrogate()) ++i;
    ++i;
  }
  return i;
}

// No character of the query has a case (CJK, digits, punctuation): matching ignoring case finds
// exactly what matching with case finds, and the case-exact matcher is about twice as fast.
bool caseless(const QString& query) {
  for (QChar c : query) {
    switch (c.category()) {
      case QChar::Letter_Other:
      case QChar::Number_DecimalDigit:
      case QChar::Number_Letter:
      case QChar::Number_Other:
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
      case QChar::Separator_Space:
        continue;
      default:
        return false;
    }
  }
  return true;
}

Qt::CaseSensitivity sensitivity(const QString& query, bool caseSensitive) {
  return caseSensitive || caseless(query) ? Qt::CaseSensitive : Qt::CaseInsensitive;
}

}  // namespace

Hit makeHit(const QString& text, int at, int len, int para) {
  Hit h{at, para, len, {}, 0};
  const qsizetype from = stepBack(text, at, kSnippetContext);
  const qsizetype to = stepForward(text, at + len, kSnippetContext);
  QString s = text.mid(from, to - from);
  s.replace(u'\n', u' ');
  qsizetype lead = 0;
  while (lead < s.size() && s[lead].isSpace()) ++lead;
  qsizetype tail = s.size();
  while (tail > lead && s[tail - 1].isSpace()) --tail;
  const bool before = from > 0;
  const bool after = to < text.size();
  h.snippet.reserve(tail - lead + 2);
  if (before) h.snippet += kEllipsis;
  h.snippet += QStringView(s).sliced(lead, tail - lead);
  if (after) h.snippet += kEllipsis;
  h.snippetAt = int(qMax<qsizetype>(0, at - from - lead) + (before ? 1 : 0));
  return h;
}

QList<Hit> findHits(const QString& text, const QString& query, bool caseSensitive, int snippetLimit) {
  QList<Hit> hits;
  if (query.isEmpty() || text.isEmpty()) return hits;
  const Qt::CaseSensitivity cs = sensitivity(query, caseSensitive);
  const QStringView haystack(text);
  const int len = int(query.size());
  const int step = qMax(1, len);
  int para = 0;
  qsizetype counted = 0;  // line breaks are counted up to here
  for (qsizetype i = haystack.indexOf(query, 0, cs); i >= 0; i = haystack.indexOf(query, i + step, cs)) {
    para += int(haystack.sliced(counted, i - counted).count(u'\n'));
    counted = i;
    if (snippetLimit < 0 || hits.size() < snippetLimit)
      hits.append(makeHit(text, int(i), len, para));
    else
      hits.append(Hit{int(i), para, len, {}, 0});
  }
  return hits;
}

BookHits searchBook(BlockTextCache& cache, const QList<BookChapter>& chapters, const QString& query,
                    bool caseSensitive, int snippetLimit) {
  BookHits out;
  if (blank(query)) return out;
  cache.fitBook(int(chapters.size()));
  for (const BookChapter& c : chapters) {
    const QString text = cache.get(c.id, c.content);
    out.scanned += text.size();
    QList<Hit> hits = findHits(text, query, caseSensitive, snippetLimit);
    if (hits.isEmpty()) continue;
    out.total += int(hits.size());
    out.chapters.append({c.id, c.title, c.volTitle, std::move(hits)});
  }
  return out;
}

Replaced replaceInHtml(const QString& content, const QString& query, const QString& replacement,
                       bool caseSensitive) {
  Replaced out{content, 0};
  if (blank(content) || blank(query)) return out;
  const Qt::CaseSensitivity cs = sensitivity(query, caseSensitive);
  // Most chapters of a book hold no hit: the plain text decides before any rewriting.
  if (!content.contains(query, cs) && !content.contains(u'&')) return out;
  const QStringMatcher matcher(query, cs);
  QString html;
  QString text;
  qsizetype copied = 0;  // input up to here is already in `html` or still to copy as it is
  int skipDepth = 0;
  QString skipName;
  html::Scanner scan(content);
  html::Token t;
  while (scan.next(t)) {
    if (t.type == html::Token::StartTag || t.type == html::Token::EndTag) {
      // The content of svg, iframe and the like is not chapter text, as the reader drops it.
      if (html::classify(t.name) == html::Tag::NestSkip) {
        if (t.type == html::Token::StartTag && !t.selfClosing && (skipDepth == 0 || t.name == skipName)) {
          skipName = t.name;
          ++skipDepth;
        } else if (t.type == html::Token::EndTag && skipDepth > 0 && t.name == skipName) {
          --skipDepth;
        }
      }
      continue;
    }
    if (t.type != html::Token::Text || skipDepth > 0) continue;
    const QStringView raw = QStringView(content).sliced(t.from, t.to - t.from);
    text.clear();
    html::decode(raw, text);
    qsizetype i = matcher.indexIn(text, 0);
    if (i < 0) continue;
    // Only a text node with a hit is written again, escaped as chapter HTML writes text.
    if (html.isEmpty()) html.reserve(content.size() + content.size() / 8);
    html += QStringView(content).sliced(copied, t.from - copied);
    qsizetype done = 0;
    QString node;
    node.reserve(text.size());
    for (; i >= 0; i = matcher.indexIn(text, done)) {
      node += QStringView(text).sliced(done, i - done);
      node += replacement;
      done = i + query.size();
      ++out.count;
    }
    node += QStringView(text).sliced(done);
    html::escape(node, html);
    copied = t.to;
  }
  if (out.count == 0) return out;
  html += QStringView(content).sliced(copied);
  out.html = std::move(html);
  return out;
}

}  // namespace penvale::search
