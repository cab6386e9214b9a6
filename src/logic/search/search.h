#pragma once
// Finding and replacing text across a book: the search over block texts and the replacement
// inside chapter HTML, which touches decoded text nodes only.
#include <QList>
#include <QString>

namespace penvale::search {

class BlockTextCache;

/// One occurrence in a chapter. Offsets are positions in the chapter's block text (UTF-16);
/// the snippet's context is counted in characters (code points).
struct Hit {
  int at = 0;
  int para = 0;  ///< line breaks before the hit
  int len = 0;
  QString snippet;
  int snippetAt = 0;  ///< where the hit starts in the snippet
  bool operator==(const Hit&) const = default;
};

struct BookChapter {
  QString id;
  QString title;
  QString content;  ///< chapter HTML
  QString volTitle;
};

struct ChapterHits {
  QString chapterId;
  QString title;
  QString volTitle;
  QList<Hit> hits;
};

struct BookHits {
  QList<ChapterHits> chapters;  ///< chapters with hits, in book order
  int total = 0;
  qint64 scanned = 0;  ///< characters of block text scanned
};

inline constexpr int kSnippetContext = 12;

/// Every occurrence of `query` in the block text, each search continuing at the previous
/// start + max(1, length). Case-insensitive unless asked, compared on the text itself (no
/// lower-cased copy, so offsets stay those of the text). Snippets are made for the first
/// `snippetLimit` hits (all when negative).
QList<Hit> findHits(const QString& text, const QString& query, bool caseSensitive, int snippetLimit = -1);

/// The snippet of a hit: `kSnippetContext` characters either side, line breaks as blanks,
/// trimmed, "…" where the text goes on.
Hit makeHit(const QString& text, int at, int len, int para);

/// Searches every chapter's block text (from `cache`); a blank query finds nothing.
BookHits searchBook(BlockTextCache& cache, const QList<BookChapter>& chapters, const QString& query,
                    bool caseSensitive, int snippetLimit = -1);

struct Replaced {
  QString html;
  int count = 0;
};

/// Replaces every occurrence of `query` in the text nodes of chapter HTML by `replacement`,
/// both taken literally; a match never spans two text nodes, and tags, attributes, comments
/// and the references of untouched text stay as they were. A blank content or query changes
/// nothing.
Replaced replaceInHtml(const QString& content, const QString& query, const QString& replacement,
                       bool caseSensitive);

}  // namespace penvale::search
