#pragma once
// The paragraph comparison of a saved version with the chapter as it is now, for the
// side-by-side view of the version history.
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace penvale::safety {

/// Above this many paragraph pairs the comparison gives up matching (the table would
/// cost too much memory and time): everything old is removed, everything new added.
inline constexpr qint64 kMaxDiffPairs = 400000;

enum class DiffKind { Same, Removed, Added };

struct DiffItem {
  DiffKind kind = DiffKind::Same;
  QString text;
  bool operator==(const DiffItem&) const = default;
};

/// The paragraphs of chapter HTML in document order: the text of each p, h1–h6, pre,
/// blockquote, li and div, trimmed, empty ones dropped. A block that holds another block
/// is not a paragraph itself (its inner blocks are), so nested blocks count once; text
/// loose inside such a block, between its inner blocks, stands as a paragraph of its own.
/// Without any block text: the non-empty trimmed lines of the whole text.
QStringList paragraphs(QStringView html);

/// Longest common subsequence of the version's paragraphs `before` and the current ones
/// `after`: "same" items in both, "removed" from `before` only, "added" from `after` only.
QList<DiffItem> compareParagraphs(const QStringList& before, const QStringList& after);

struct DiffColumns {
  QList<DiffItem> left;   // same and removed: the version
  QList<DiffItem> right;  // same and added: the text now
};
DiffColumns sideBySide(const QList<DiffItem>& items);

/// The scroll position that shows the same fraction of `toMax` as `value` does of `fromMax`.
int syncedScroll(int value, int fromMax, int toMax);

}  // namespace penvale::safety
