#pragma once
// The script symbol bar: built-in symbols and the author's own from the settings.
#include <QList>
#include <QString>
#include <QStringList>

namespace penvale::editor {

struct ScriptSymbol {
  QString text;
  QString tip;
  int back = 0;  // cursor steps back after inserting (lands between brackets)
};

inline const QString kSymbolBarLabel = QStringLiteral("剧本符号");
inline const QString kSymbolBarHint = QStringLiteral("插到光标处");

/// Built-in symbols, then each extra one (trimmed, non-empty, not a built-in, not repeated).
QList<ScriptSymbol> scriptSymbols(const QStringList& extra);

}  // namespace penvale::editor
