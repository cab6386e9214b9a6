/*
 * Builds the script symbol bar from ten built-in entries, where `back` 1 marks the bracket pairs
 * so the cursor lands inside them, followed by the author's extra symbols.
 */
#include "logic/editor/symbols.h"

namespace penvale::editor {

QList<ScriptSymbol> scriptSymbols(const QStringList& extra) {
  QList<ScriptSymbol> out{
      {QStringLiteral("△"), QStringLiteral("场景 / 转折标记"), 0},
      {QStringLiteral("："), QStringLiteral("全角冒号（人物：台词）"), 0},
      {QStringLiteral("（）"), QStringLiteral("全角括号（动作、神态提示）"), 1},
      {QStringLiteral("【】"), QStringLiteral("方括号（字幕、插入说明）"), 1},
      {QStringLiteral("「」"), QStringLiteral("引号"), 1},
      {QStringLiteral("（OS）"), QStringLiteral("画外音 / 内心独白"), 0},
      {QStringLiteral("（VO）"), QStringLiteral("旁白配音"), 0},
      {QStringLiteral("——"), QStringLiteral("破折号（话被打断）"), 0},
      {QStringLiteral("……"), QStringLiteral("省略号"), 0},
      {QStringLiteral("·"), QStringLiteral("间隔号"), 0},
  };
  // Each extra is checked against every entry already in the list, built-ins and extras accepted
  // before it, so a repeated extra is added once, in its first position.
  for (const QString& e : extra) {
    const QString t = e.trimmed();
    if (t.isEmpty()) continue;
    bool known = false;
    for (const ScriptSymbol& s : out) known = known || s.text == t;
    if (!known) out.append({t, QStringLiteral("自定义符号"), 0});
  }
  return out;
}

}  // namespace penvale::editor
