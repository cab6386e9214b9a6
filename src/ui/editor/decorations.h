#pragma once
// Decorations of the chapter text: known names and scene blocks through a syntax highlighter
// (layout formats, never the document), foreshadow blocks and search hits as extra selections.
// Each carries its class and data in format properties so that they can be inspected.
#include <QSyntaxHighlighter>
#include <QTextFormat>

#include "logic/editor/terms.h"

namespace penvale::editor {

enum DecorationProperty : int {
  DecorationClass = QTextFormat::UserProperty + 0x200,  // "ent-hit", "scene-block", "fs-block fs-plant", …
  DecorationData,                                       // the name (data-ent) or foreshadow title (data-fs)
};

class Highlighter : public QSyntaxHighlighter {
  Q_OBJECT
 public:
  Highlighter(QTextDocument* doc, bool script);
  /// New names re-highlight every block; the same names change nothing.
  void setTerms(const QStringList& terms);

 protected:
  void highlightBlock(const QString& text) override;

 private:
  bool script_;
  QStringList termList_;
  TermIndex terms_;
};

}  // namespace penvale::editor
