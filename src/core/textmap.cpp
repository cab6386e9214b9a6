/*
 * Flattens a chapter document into one text with a parallel list of document positions, and uses
 * it to find search hits and to turn note anchors into document ranges and back. build walks the
 * blocks once, drops embedded objects and ends each block with a line feed whose position is -1.
 * findAll and quoteMatches search that text and map the first and last matched characters back
 * through positionAt. anchorFor counts earlier hits of its quote to get occ and resolve picks that
 * hit again, so both must go through quoteMatches on a map of the same document.
 */
#include "core/textmap.h"

#include <QTextBlock>
#include <QTextDocument>
#include <algorithm>

#include "core/chapterformat.h"
#include "core/text.h"

namespace penvale {

namespace {

constexpr int kQuoteMax = 200;
constexpr int kSceneHeadMax = 50;
const QChar kSceneMarker(0x25B3);  // △

// The text map with every white-space run made one space, as anchor quotes are made. A
// block-ending line feed stays a line feed of its own, so a quote never spans two blocks.
struct Collapsed {
  QString text;
  QVector<int> first;  // index in the text map of the first character behind each character
  QVector<int> last;   // … and of the last one (differs for a collapsed run)
};

// Example: "a  b" followed by its block end gives text "a b\n", first [0,1,3,4] and last
// [0,2,3,4], the one space standing for indices 1 to 2. A hard break, already a line feed, is
// white space here and collapses with its neighbours, as simplified() does to a quote.
Collapsed collapse(const QString& text, const QVector<int>& positions) {
  Collapsed c;
  c.text.reserve(text.size());
  c.first.reserve(text.size());
  c.last.reserve(text.size());
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n;) {
    // The block-ending line feed is white space too, but it is copied as itself, and the run loop
    // below stops before it.
    const bool blockEnd = positions[i] < 0;
    if (!blockEnd && text[i].isSpace()) {
      qsizetype j = i;
      while (j + 1 < n && positions[j + 1] >= 0 && text[j + 1].isSpace()) ++j;
      c.text += u' ';
      c.first.append(int(i));
      c.last.append(int(j));
      i = j + 1;
    } else {
      c.text += text[i];
      c.first.append(int(i));
      c.last.append(int(i));
      ++i;
    }
  }
  return c;
}

}  // namespace

TextMap TextMap::build(const QTextDocument* doc) {
  TextMap m;
  if (doc == nullptr) return m;
  m.text_.reserve(doc->characterCount());
  m.positions_.reserve(doc->characterCount());
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
    const QString t = b.text();
    const int base = b.position();
    for (qsizetype i = 0; i < t.size(); ++i) {
      QChar c = t[i];
      // Skipped characters put text indices and document positions apart, which is why every hit
      // is mapped through positions_ rather than by offset.
      if (c == QChar::ObjectReplacementCharacter) continue;  // an embedded object has no text
      if (c == QChar::LineSeparator) c = u'\n';
      m.text_ += c;
      m.positions_.append(base + int(i));
    }
    // Every block ends with a line feed, so nothing matches across blocks.
    m.text_ += u'\n';
    m.positions_.append(-1);
  }
  return m;
}

QList<TextRange> TextMap::findAll(const QString& needle, bool caseSensitive) const {
  QList<TextRange> hits;
  if (needle.isEmpty()) return hits;
  const Qt::CaseSensitivity cs = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
  qsizetype from = 0;
  // Each search resumes after the previous hit, so "aa" in "aaaa" gives two hits, at 0 and 2.
  for (qsizetype i; (i = text_.indexOf(needle, from, cs)) >= 0; from = i + needle.size()) {
    const int a = positionAt(int(i));
    // The end is the last character's position plus one, since positions need not be contiguous; a
    // hit that takes in a block-ending line feed maps to -1 and is dropped.
    const int b = positionAt(int(i + needle.size() - 1));
    if (a >= 0 && b >= 0) hits.append({a, b + 1});
  }
  return hits;
}

// Occurrences of a quote, white-space runs of the text matching the quote's single spaces.
static QList<TextRange> quoteMatches(const TextMap& map, const QString& text, const QVector<int>& positions,
                                     const QString& quote) {
  if (!quote.contains(u' ')) return map.findAll(quote, true);
  QList<TextRange> hits;
  const Collapsed c = collapse(text, positions);
  qsizetype from = 0;
  for (qsizetype i; (i = c.text.indexOf(quote, from)) >= 0; from = i + quote.size()) {
    const int a = map.positionAt(c.first[i]);
    const int b = map.positionAt(c.last[i + quote.size() - 1]);
    if (a >= 0 && b >= 0) hits.append({a, b + 1});
  }
  return hits;
}

std::optional<TextRange> TextMap::resolve(const TextAnchor& anchor) const {
  const QString quote = anchor.quote.simplified();
  if (quote.isEmpty() || anchor.occ < 0) return std::nullopt;
  const QList<TextRange> hits = quoteMatches(*this, text_, positions_, quote);
  if (anchor.occ >= hits.size()) return std::nullopt;
  return hits[anchor.occ];
}

bool TextMap::opensScene(const QTextBlock& block) {
  if (!chapterhtml::isTopLevel(block)) return false;
  const QString t = block.text().trimmed();
  return t.startsWith(kSceneMarker);
}

std::optional<TextAnchor> TextMap::anchorFor(const QTextDocument* doc, const QString& chapterId,
                                             int selectionStart, int selectionEnd, bool script) const {
  if (doc == nullptr) return std::nullopt;
  const int last = std::max(0, doc->characterCount() - 1);
  const int start = std::clamp(std::min(selectionStart, selectionEnd), 0, last);
  const int end = std::clamp(std::max(selectionStart, selectionEnd), 0, last);

  QTextBlock block = doc->findBlock(start);
  // An empty selection anchors its whole block; a start that finds no block falls back to the
  // whole first block.
  bool whole = start == end;
  if (!block.isValid()) {
    block = doc->begin();
    whole = true;
  }
  const int blockStart = block.position();
  const int blockEnd = blockStart + block.length() - 1;
  const int from = whole ? blockStart : start;
  const int to = whole ? blockEnd : std::min(end, blockEnd);

  QString quote = block.text().mid(from - blockStart, to - from).simplified();
  quote = text::leftCodePoints(quote, kQuoteMax).trimmed();
  if (quote.isEmpty()) return std::nullopt;

  TextAnchor anchor;
  anchor.chapterId = chapterId;
  anchor.quote = quote;
  for (const TextRange& r : quoteMatches(*this, text_, positions_, quote)) {
    // occ counts the quote's hits that start before `from`: if the same quote occurs twice earlier
    // in the chapter, occ is 2 and resolve returns the third hit.
    if (r.from >= from) break;
    ++anchor.occ;
  }
  if (script) {
    // sceneNo counts scene-opening blocks up to and including the anchor's block, and sceneHead
    // keeps the last one's text: with "△ 一", a text block, "△ 二", then the anchor's block, sceneNo
    // is 2 and sceneHead is "二".
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
      if (opensScene(b)) {
        ++anchor.sceneNo;
        QString head = b.text().trimmed().mid(1);
        qsizetype i = 0;
        while (i < head.size() && head[i].isSpace()) ++i;
        anchor.sceneHead = text::leftCodePoints(QStringView(head).sliced(i), kSceneHeadMax);
      }
      if (b == block) break;
    }
  }
  return anchor;
}

}  // namespace penvale
