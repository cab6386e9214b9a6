#pragma once
// Decorations of the chapter text: known names and scene blocks through a syntax highlighter
// (layout formats, never the document), foreshadow blocks and search hits as extra selections.
// Each carries its class and data in format properties so that they can be inspected.
#include <QColor>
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
  /// Colours of names (text, underline) and of script scene blocks; the page's theme sets them.
  void setColors(const QColor& name, const QColor& underline, const QColor& sceneGround);

 protected:
  void highlightBlock(const QString& text) override;

 private:
  bool script_;
  QColor name_{0xd8, 0xb0, 0x6a};
  QColor underline_{0x8a, 0x74, 0x4a};
  QColor scene_{0x2a, 0x27, 0x22};
  QStringList termList_;
  TermIndex terms_;
};

}  // namespace penvale::editor
