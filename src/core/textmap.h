#pragma once
// The text map of a chapter: the document flattened into one text in which every character
// remembers its document position; a hard break is a line feed and every text block ends with
// a line feed (so no match runs across paragraphs, list items or quoted paragraphs). Search
// hits and anchors are found in this text and mapped back to document positions.
#include <QList>
#include <QString>
#include <QVector>
#include <optional>

class QTextDocument;
class QTextBlock;

namespace penvale {

/// Where a note points into a chapter: the quote (≤ 200 characters, white-space runs made
/// one space, trimmed), its occurrence index, and for scripts the scene.
struct TextAnchor {
  QString chapterId;
  QString quote;
  int occ = 0;
  int sceneNo = 0;    // 1-based, 0 when none
  QString sceneHead;  // scene header without the leading marker
  bool operator==(const TextAnchor&) const = default;
};

struct TextRange {
  int from = 0;  // document positions (QTextCursor positions)
  int to = 0;
};

class TextMap {
 public:
  static TextMap build(const QTextDocument* doc);

  const QString& text() const { return text_; }
  /// Document position of text index `i`; -1 for a block-ending line feed.
  int positionAt(int i) const { return positions_.value(i, -1); }

  /// Non-overlapping matches of `needle` scanning forward, each continuing after the hit.
  QList<TextRange> findAll(const QString& needle, bool caseSensitive) const;
  /// The `occ`-th occurrence of the anchor's quote, if any.
  std::optional<TextRange> resolve(const TextAnchor& anchor) const;

  /// The anchor of a selection in `doc` (the document this map was built from): the
  /// selection cut to the innermost block around its start, or that whole block when the
  /// selection is empty. None when that text is blank. With `script`, the scene holding the
  /// start is added. `chapterId` is copied into the anchor.
  std::optional<TextAnchor> anchorFor(const QTextDocument* doc, const QString& chapterId, int selectionStart,
                                      int selectionEnd, bool script) const;

  /// Whether a block opens a script scene: a top-level block whose trimmed text starts with "△".
  static bool opensScene(const QTextBlock& block);

 private:
  QString text_;
  QVector<int> positions_;
};

}  // namespace penvale
