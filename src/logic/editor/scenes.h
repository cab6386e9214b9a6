#pragma once
// Scenes of a script: a top-level unit whose trimmed text starts with "△" opens a scene that
// runs to the next one or the end; units before the first scene are the preamble. Reordering
// rebuilds the document as preamble + scenes in the new order, as one edit block.
#include <QList>
#include <QString>
#include <QVector>

class QTextDocument;

namespace penvale::editor {

inline constexpr QChar kSceneMark = QChar(0x25B3);  // △
inline const QString kNewSceneHeader = QStringLiteral("△ 场景　日　内　人物：");

struct SceneInfo {
  int index = 0;
  QString header;      // trimmed text of the first block
  int paragraphs = 0;  // top-level units
};

struct SceneSpan {
  int firstBlock = 0;
  int lastBlock = 0;  // included
  int units = 0;
};

/// The scenes as block spans.
QVector<SceneSpan> sceneSpans(const QTextDocument* doc);
QList<SceneInfo> scenes(const QTextDocument* doc);

/// Rebuilds the scene part in the given order: each entry is the index of an existing scene
/// (an index may repeat: a deep copy) or -1 for a new scene ("△ 场景　日　内　人物：" and an
/// empty paragraph). Returns the first block number of each entry after the rebuild.
QVector<int> rebuildScenes(QTextDocument* doc, const QVector<int>& order);

}  // namespace penvale::editor
