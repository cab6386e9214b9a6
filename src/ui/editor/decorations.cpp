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

void Highlighter::highlightBlock(const QString& text) {
  QTextCharFormat base;
  const bool scene = script_ && text.trimmed().startsWith(kSceneMark);
  if (scene) {
    base.setBackground(QColor(0x2a, 0x27, 0x22));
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
    f.setForeground(QColor(0xd8, 0xb0, 0x6a));
    f.setUnderlineStyle(QTextCharFormat::DotLine);
    f.setUnderlineColor(QColor(0x8a, 0x74, 0x4a));
    f.setProperty(DecorationClass, scene ? QStringLiteral("scene-block ent-hit") : QStringLiteral("ent-hit"));
    f.setProperty(DecorationData, term);
    setFormat(int(i), int(term.size()), f);
    i += term.size();
  }
}

}  // namespace penvale::editor
