/*
 * Reduces chapter HTML to plain lines, one per paragraph, and keeps those texts by chapter.
 * blockText feeds the tokens of html::Scanner through one Lines pass. Start and end tags open,
 * merge or close blocks, and decoded text is appended with its white space collapsed. A block adds
 * its line feed only when it first writes text, or when it closes if it is a real paragraph.
 * BlockTextCache::get reuses a chapter's text while its content string is unchanged, stamps every
 * use with a rising tick, and evicts the oldest stamps in batches.
 */
#include "logic/search/block_text.h"

#include <algorithm>
#include <vector>

#include "logic/search/html_scan.h"

namespace penvale::search {

namespace {

bool breakingSpace(QChar c) { return c == u'\n' || c == u'\r' || c == u'\f'; }
bool asciiBlank(QChar c) { return c == u' ' || c == u'\t' || breakingSpace(c); }

// Follows the chapter reader's blocks: a block reaches the text ("materializes") with its
// first content, or at its end when it is a real paragraph; white space between blocks and
// at the start of a line is dropped as the reader drops it.
class Lines {
 public:
  explicit Lines(qsizetype size) { out_.reserve(size); }

  // Text inside a skipped element is never decoded; the final closeBlock lets a trailing empty
  // paragraph or kept leading blanks still reach the text.
  void run(QStringView s) {
    html::Scanner scan(s);
    html::Token t;
    QString text;
    while (scan.next(t)) {
      switch (t.type) {
        case html::Token::Text:
          if (skipDepth_ > 0) break;
          text.clear();
          html::decode(s.sliced(t.from, t.to - t.from), text);
          onText(text);
          break;
        case html::Token::StartTag:
          onStart(t);
          break;
        case html::Token::EndTag:
          onEnd(t);
          break;
        case html::Token::Other:
          break;
      }
    }
    closeBlock();
  }

  // Moves the text out, so it is meant to be called once, after run.
  QString take() { return std::move(out_); }

 private:
  void onStart(const html::Token& t) {
    // Any tag ends the chance to drop the line feed that directly follows an opening pre tag.
    skipNewline_ = false;
    const html::Tag tag = html::classify(t.name);
    if (skipDepth_ > 0) {
      // Only a nested, non-self-closing element of the skipped name deepens the skip; every other
      // tag inside is ignored.
      if (tag == html::Tag::NestSkip && t.name == skipName_ && !t.selfClosing) ++skipDepth_;
      return;
    }
    switch (tag) {
      case html::Tag::Paragraph:
        beginBlock(true);
        break;
      case html::Tag::Soft:
        beginBlock(false);
        break;
      case html::Tag::Pre:
        beginBlock(true);
        ++preDepth_;
        skipNewline_ = true;
        break;
      case html::Tag::Container:
        closeBlock();
        break;
      case html::Tag::Break:
        hardBreak();
        break;
      case html::Tag::Rule:
        // A rule takes over an open block that has no text yet, otherwise it starts its own; it
        // writes one empty line and closes, so "<p>a</p><hr><p>b</p>" gives "a\n\nb".
        if (!open_ || materialized_) {
          closeBlock();
          beginBlock(true);
        }
        pending_.clear();
        materialize();
        hasContent_ = true;
        closeBlock();
        break;
      case html::Tag::NestSkip:
        // A self-closing element has no content to skip.
        if (!t.selfClosing) {
          skipName_ = t.name;
          skipDepth_ = 1;
        }
        break;
      case html::Tag::Inline:
      case html::Tag::RawSkip:
        break;
    }
  }

  void onEnd(const html::Token& t) {
    skipNewline_ = false;
    const html::Tag tag = html::classify(t.name);
    if (skipDepth_ > 0) {
      if (tag == html::Tag::NestSkip && t.name == skipName_) --skipDepth_;
      return;
    }
    switch (tag) {
      case html::Tag::Paragraph:
      case html::Tag::Soft:
      case html::Tag::Container:
        closeBlock();
        break;
      case html::Tag::Pre:
        closeBlock();
        if (preDepth_ > 0) --preDepth_;
        break;
      case html::Tag::Break:
        hardBreak();
        break;
      default:
        break;
    }
  }

  void onText(QStringView t) {
    if (preDepth_ > 0) {
      qsizetype i = 0;
      if (skipNewline_) {
        skipNewline_ = false;
        if (t.startsWith(u"\r\n"))
          i = 2;
        else if (!t.isEmpty() && (t[0] == u'\n' || t[0] == u'\r'))
          i = 1;
      }
      // Text that was only the dropped line feed opens no block.
      if (i >= t.size()) return;
      ensureBlock();
      for (; i < t.size(); ++i) {
        if (t[i] == u'\r') {
          if (i + 1 < t.size() && t[i + 1] == u'\n') ++i;
          put(QChar(u'\n'));
        } else {
          put(t[i]);
        }
      }
      hasContent_ = true;
      atLineStart_ = false;
      return;
    }
    const qsizetype n = t.size();
    qsizetype i = 0;
    while (i < n) {
      qsizetype j = i;
      // Only ASCII blanks go to whiteSpace; any other character, non-ASCII spaces included, is
      // content.
      if (asciiBlank(t[i])) {
        bool breaking = false;
        for (; j < n && asciiBlank(t[j]); ++j)
          if (breakingSpace(t[j])) breaking = true;
        whiteSpace(t.sliced(i, j - i), breaking);
      } else {
        while (j < n && !asciiBlank(t[j])) ++j;
        ensureBlock();
        // A space collapsed from a break is written just before the next word, so the text "a\n
        // b" gives "a b".
        flushPending();
        for (QChar c : t.sliced(i, j - i)) put(c);
        hasContent_ = true;
        atLineStart_ = false;
      }
      i = j;
    }
  }

  void whiteSpace(QStringView run, bool breaking) {
    if (!open_) return;
    // A run holding a line break collapses to one space, or to nothing at line start; the space is
    // not kept, so a close or a hard break drops it when no content follows.
    if (breaking) {
      pending_.clear();
      pendingKeep_ = false;
      if (!atLineStart_) pending_ = QStringLiteral(" ");
      return;
    }
    // A space already collapsed from a break absorbs the blanks that follow it.
    if (!pending_.isEmpty() && !pendingKeep_) return;
    // Blanks before any content wait as kept pending; they are written when content follows or the
    // block closes.
    if (!hasContent_) {
      pending_ += run;
      pendingKeep_ = true;
      return;
    }
    ensureBlock();
    for (QChar c : run) put(c);
  }

  void hardBreak() {
    if (skipDepth_ > 0) return;
    ensureBlock();
    // Kept leading blanks are written before the break; a collapsed space before it is dropped.
    if (pendingKeep_)
      flushPending();
    else
      pending_.clear();
    put(QChar::LineSeparator);
    hasContent_ = true;
    atLineStart_ = true;
  }

  // As the editor's text map reads characters: hard breaks are line feeds, embedded objects
  // have no text.
  void put(QChar c) {
    switch (c.unicode()) {
      case QChar::LineSeparator:
      case QChar::ParagraphSeparator:
        out_ += u'\n';
        break;
      case QChar::ObjectReplacementCharacter:
        break;
      // These two code points are written as U+FFFD.
      case 0xFDD0:
      case 0xFDD1:
        out_ += QChar(0xFFFD);
        break;
      default:
        out_ += c;
    }
  }

  void flushPending() {
    for (QChar c : pending_) put(c);
    pending_.clear();
    pendingKeep_ = false;
  }

  void beginBlock(bool real) {
    // A block tag opening inside a block that has no text yet joins it, giving one line; the
    // joined block is real when either tag is.
    if (open_ && !materialized_) {
      real_ = real_ || real;
      pending_.clear();
      pendingKeep_ = false;
      return;
    }
    closeBlock();
    open_ = true;
    real_ = real;
    materialized_ = false;
    hasContent_ = false;
    atLineStart_ = true;
    pending_.clear();
    pendingKeep_ = false;
  }

  void ensureBlock() {
    if (!open_) beginBlock(false);
    if (!materialized_) materialize();
  }

  void closeBlock() {
    if (!open_) return;
    // Kept blanks alone make a line; otherwise a soft block without text writes nothing, and a
    // real one writes an empty line.
    if (pendingKeep_ && !pending_.isEmpty()) {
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
    // Line feeds go only between lines, so the text never starts or ends with one.
    if (lines_++ > 0) out_ += u'\n';
    materialized_ = true;
  }

  QString out_;
  int lines_ = 0;
  int preDepth_ = 0;
  bool skipNewline_ = false;
  QString skipName_;
  int skipDepth_ = 0;
  bool open_ = false;
  bool real_ = false;
  bool materialized_ = false;
  bool hasContent_ = false;
  bool atLineStart_ = true;
  QString pending_;
  bool pendingKeep_ = false;
};

}  // namespace

QString blockText(QStringView html) {
  Lines lines(html.size());
  lines.run(html);
  return lines.take();
}

QString BlockTextCache::get(const QString& chapterId, const QString& content) {
  auto it = entries_.find(chapterId);
  if (it != entries_.end() && it->content == content) {
    it->used = ++tick_;
    return it->text;
  }
  ++parses_;
  Entry e{content, blockText(content), ++tick_};
  if (it != entries_.end()) {
    *it = std::move(e);
    return it->text;
  }
  // Eviction waits until the size reaches capacity plus a quarter: with capacity 2000 it runs at
  // 2500 entries and cuts back to 2000 before the insert.
  if (entries_.size() >= qsizetype(capacity_) + capacity_ / 4) evict();
  return entries_.insert(chapterId, std::move(e))->text;
}

// The capacity only grows and is never below kMinEntries.
void BlockTextCache::fitBook(int chapters) { capacity_ = std::max({capacity_, kMinEntries, chapters}); }

// Drops the least recently used entries down to the capacity; run in batches of a quarter of
// it so that a full cache does not sort on every insert.
void BlockTextCache::evict() {
  std::vector<quint64> ticks;
  ticks.reserve(entries_.size());
  for (const Entry& e : std::as_const(entries_)) ticks.push_back(e.used);
  // Only called when the size is above capacity, so drop is positive.
  const std::size_t drop = ticks.size() - std::size_t(capacity_);
  std::nth_element(ticks.begin(), ticks.begin() + qsizetype(drop), ticks.end());
  // Every stamp comes from a fresh ++tick_, so the ticks are distinct and exactly drop entries lie
  // below keepFrom: 2500 entries at capacity 2000 lose 500.
  const quint64 keepFrom = ticks[drop];
  entries_.removeIf([&](const auto& it) { return it.value().used < keepFrom; });
}

}  // namespace penvale::search
