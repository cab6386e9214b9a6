/*
 * Builds a TermIndex from a word list. Empty and repeated terms are dropped and first-seen order
 * is kept, then each term's index is grouped in byFirst_ under its first UTF-16 unit, longest
 * first. longestAt and present each fetch the group for one character and test its candidates with
 * startsWith.
 */
#include "logic/editor/terms.h"

#include <algorithm>

namespace penvale::editor {

TermIndex::TermIndex(const QStringList& terms) {
  QSet<QString> seen;
  for (const QString& t : terms) {
    if (t.isEmpty() || seen.contains(t)) continue;
    seen.insert(t);
    terms_.append(t);
  }
  // front() always has a character here, because empty terms were dropped above.
  for (int i = 0; i < terms_.size(); ++i) byFirst_[terms_[i].front().unicode()].append(i);
  for (auto& list : byFirst_) {
    // stable_sort keeps the input order among terms of equal length, so the earlier one wins in
    // longestAt.
    std::stable_sort(list.begin(), list.end(),
                     [this](int a, int b) { return terms_[a].size() > terms_[b].size(); });
  }
}

int TermIndex::longestAt(QStringView text, qsizetype i) const {
  const auto it = byFirst_.constFind(text[i].unicode());
  if (it == byFirst_.cend()) return -1;
  const QStringView rest = text.mid(i);
  // The first match is the longest, since the group is sorted by length. Example: with 李 and 李白,
  // the text 李白说 at 0 gives 李白.
  for (int t : *it) {
    if (rest.startsWith(terms_[t])) return t;
  }
  return -1;
}

QSet<int> TermIndex::present(QStringView text) const {
  QSet<int> found;
  if (terms_.isEmpty()) return found;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const auto it = byFirst_.constFind(text[i].unicode());
    if (it == byFirst_.cend()) continue;
    const QStringView rest = text.mid(i);
    for (int t : *it) {
      if (rest.startsWith(terms_[t])) found.insert(t);
    }
  }
  return found;
}

}  // namespace penvale::editor
