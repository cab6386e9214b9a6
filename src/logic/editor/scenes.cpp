#include "logic/editor/scenes.h"

#include <QHash>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>

#include "core/text.h"
#include "core/textmap.h"
#include "logic/editor/blocks.h"

namespace penvale::editor {

namespace {

// Appends a copy of `src` as a new block at the cursor (at the end of the document). Lists
// of a copy get list objects of their own, so a duplicated scene does not join the original.
void appendCopy(QTextCursor& c, const QTextBlock& src, QHash<QTextList*, QTextList*>& lists) {
  QTextBlockFormat bf = src.blockFormat();
  QTextList* list = src.textList();
  bf.clearProperty(QTextFormat::ObjectIndex);
  c.insertBlock(bf, src.charFormat());
  if (list) {
    QTextList*& copy = lists[list];
    if (!copy) {
      copy = c.createList(list->format());
    } else {
      copy->add(c.block());
    }
  }
  for (auto it = src.begin(); !it.atEnd(); ++it) {
    const QTextFragment f = it.fragment();
    if (f.isValid()) c.insertText(f.text(), f.charFormat());
  }
}

}  // namespace

QVector<SceneSpan> sceneSpans(const QTextDocument* doc) {
  QVector<SceneSpan> spans;
  for (const Unit& u : topLevelUnits(doc)) {
    if (TextMap::opensScene(doc->findBlockByNumber(u.first))) {
      spans.append({u.first, u.last, 1});
    } else if (!spans.isEmpty()) {
      spans.back().lastBlock = u.last;
      ++spans.back().units;
    }
  }
  return spans;
}

QList<SceneInfo> scenes(const QTextDocument* doc) {
  QList<SceneInfo> out;
  const QVector<SceneSpan> spans = sceneSpans(doc);
  for (int i = 0; i < spans.size(); ++i) {
    out.append({i, doc->findBlockByNumber(spans[i].firstBlock).text().trimmed(), spans[i].units});
  }
  return out;
}

QVector<int> rebuildScenes(QTextDocument* doc, const QVector<int>& order) {
  const QVector<SceneSpan> spans = sceneSpans(doc);
  const int oldBlocks = doc->blockCount();
  const int sceneStart = spans.isEmpty() ? oldBlocks : spans.front().firstBlock;

  QTextCursor c(doc);
  c.beginEditBlock();
  // Copies go after everything that exists, then the old scene blocks are cut out; block
  // handles of the originals stay valid while only later blocks are added.
  c.movePosition(QTextCursor::End);
  QVector<int> starts;
  QHash<QTextList*, QTextList*> lists;
  int appended = 0;
  for (int idx : order) {
    starts.append(oldBlocks + appended);
    if (idx >= 0 && idx < spans.size()) {
      lists.clear();
      for (int n = spans[idx].firstBlock; n <= spans[idx].lastBlock; ++n) {
        appendCopy(c, doc->findBlockByNumber(n), lists);
        ++appended;
      }
    } else {
      c.insertBlock(QTextBlockFormat(), QTextCharFormat());
      c.insertText(kNewSceneHeader);
      c.insertBlock(QTextBlockFormat(), QTextCharFormat());
      appended += 2;
    }
  }

  const int removed = oldBlocks - sceneStart;  // old scene blocks
  if (appended > 0) {
    // [start of the first old scene block, start of the first copy): the copy keeps its format.
    const QTextBlock firstCopy = doc->findBlockByNumber(oldBlocks);
    if (sceneStart < oldBlocks) {
      c.setPosition(blockStart(doc->findBlockByNumber(sceneStart)));
    } else {
      // No scenes before: only the end of the preamble's last block to the first copy.
      c.setPosition(blockEnd(doc->findBlockByNumber(oldBlocks - 1)));
    }
    c.setPosition(blockStart(firstCopy), QTextCursor::KeepAnchor);
    if (sceneStart < oldBlocks) {
      c.removeSelectedText();
    } else {
      // The separator alone: removing it would merge the copy into the preamble's last block.
      c.clearSelection();
    }
    for (int& s : starts) s -= (sceneStart < oldBlocks) ? removed : 0;
  } else if (removed > 0) {
    removeBlocks(doc, sceneStart, oldBlocks - 1);
  }
  c.endEditBlock();
  return starts;
}

}  // namespace penvale::editor
