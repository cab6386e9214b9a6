#pragma once
// A set of words (known names, aliases) found in text in one pass: candidates are looked up
// by their first UTF-16 unit, so the cost per character does not grow with hundreds of names.
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVector>

namespace penvale::editor {

class TermIndex {
 public:
  TermIndex() = default;
  /// Empty and repeated terms are dropped.
  explicit TermIndex(const QStringList& terms);

  bool isEmpty() const { return terms_.isEmpty(); }
  const QStringList& terms() const { return terms_; }

  /// Index of the longest term that starts at `text[i]`, or -1.
  int longestAt(QStringView text, qsizetype i) const;
  /// Indexes of every term that occurs anywhere in `text` (overlaps included).
  QSet<int> present(QStringView text) const;

 private:
  QStringList terms_;
  QHash<char16_t, QVector<int>> byFirst_;  // longest first
};

}  // namespace penvale::editor
