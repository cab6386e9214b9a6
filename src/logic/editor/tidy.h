#pragma once
// One-click tidy ("一键排版"): blank paragraphs go, white space at the edges of paragraphs
// goes, everything else stays.
#include <QString>

class QTextDocument;

namespace penvale::editor {

inline const QString kTidyLabel = QStringLiteral("一键排版");
inline const QString kTidyTip = QStringLiteral("规范段首段尾空白、清理冗余空行");

struct TidyResult {
  int removedBlank = 0;
  int trimmed = 0;
  bool changed() const { return removedBlank > 0 || trimmed > 0; }
};

/// Tidies `doc` as one edit block (one undo step); nothing is touched when nothing is due.
TidyResult tidy(QTextDocument* doc);
/// The toast that tells the author what tidying did.
QString tidyMessage(const TidyResult& result);

}  // namespace penvale::editor
