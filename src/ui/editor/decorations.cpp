/*
 * Colours known names and, in scripts, scene-heading lines while Qt lays out each block. setTerms
 * and setColors store what they get and call rehighlight only when it differs from what is held,
 * so Qt runs highlightBlock again over every block. highlightBlock first paints a whole scene line
 * with its base format, then walks the line. Each term found is layered onto that base with a
 * dotted underline, and its class and the term go into the decoration properties.
 */
#include "ui/editor/decorations.h"

#include <QColor>

#include "logic/editor/scenes.h"

namespace penvale::editor {

Highlighter::Highlighter(QTextDocument* doc, bool script) : QSyntaxHighlighter(doc), script_(script) {}

void Highlighter::setTerms(const QStringList& terms) {
  if (terms == termList_) return;
  termList_ = terms;
  terms_ = TermIndex(terms);
  rehighlight();
}

void Highlighter::setColors(const QColor& name, const QColor& underline, const QColor& sceneGround) {
  if (name == name_ && underline == underline_ && sceneGround == scene_) return;
  name_ = name;
  underline_ = underline;
  scene_ = sceneGround;
  rehighlight();
}

void Highlighter::highlightBlock(const QString& text) {
  QTextCharFormat base;
  const bool scene = script_ && text.trimmed().startsWith(kSceneMark);
  if (scene) {
    base.setBackground(scene_);
    base.setFontWeight(QFont::DemiBold);
    base.setProperty(DecorationClass, QStringLiteral("scene-block"));
    setFormat(0, int(text.size()), base);
  }
  if (terms_.isEmpty()) return;
  for (qsizetype i = 0; i < text.size();) {
    const int t = terms_.longestAt(text, i);
    if (t < 0) {
      ++i;
      continue;
    }
    const QString& term = terms_.terms().at(t);
    QTextCharFormat f = base;
    f.setForeground(name_);
    f.setUnderlineStyle(QTextCharFormat::DotLine);
    f.setUnderlineColor(underline_);
    f.setProperty(DecorationClass, scene ? QStringLiteral("scene-block ent-hit") : QStringLiteral("ent-hit"));
    f.setProperty(DecorationData, term);
    setFormat(int(i), int(term.size()), f);
    // Jumping past the whole term keeps hits from overlapping. A position with no term moves on by
    // one UTF-16 unit.
    i += term.size();
  }
}

}  // namespace penvale::editor
