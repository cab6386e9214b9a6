#pragma once
// The block text of a chapter: its HTML reduced to plain lines, entities decoded. Every
// paragraph the editor shows (a top-level block, or a paragraph inside a quote or a list) is
// one line, and a hard break starts a new line, exactly as in the editor's text map: a word
// found here at index i is the editor's match i, and no match runs across two paragraphs.
// Whole-book readers (search, the story bible, the story map) take it from one cache.
#include <QHash>
#include <QString>
#include <QStringView>

namespace penvale::search {

/// The block text of chapter HTML (lines joined by '\n', no trailing line feed).
QString blockText(QStringView html);

/// Block texts by chapter id, reused while the chapter's content is unchanged. It holds at
/// least every chapter of the largest book fitted to it, so scanning a whole book never
/// throws out what that scan needs; the least recently used entries go first.
class BlockTextCache {
 public:
  static constexpr int kMinEntries = 2000;

  /// The block text of a chapter, parsed again only when `content` differs from what it was
  /// made from.
  QString get(const QString& chapterId, const QString& content);
  /// Makes room for a book of `chapters` chapters (the capacity never shrinks below 2000).
  void fitBook(int chapters);

  int size() const { return int(entries_.size()); }
  int capacity() const { return capacity_; }
  /// How many chapters were parsed (tests and the benchmark read it).
  qint64 parses() const { return parses_; }
  void clear() { entries_.clear(); }

 private:
  struct Entry {
    QString content;
    QString text;
    quint64 used = 0;
  };
  void evict();

  QHash<QString, Entry> entries_;
  int capacity_ = kMinEntries;
  quint64 tick_ = 0;
  qint64 parses_ = 0;
};

}  // namespace penvale::search
