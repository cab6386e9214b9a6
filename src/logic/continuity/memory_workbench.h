#pragma once
// Copying the book memory's foreshadows and characters into the work's own foreshadow list
// and character cards: the candidates are worked out first, then the chosen ones are saved.
#include <QList>
#include <QString>
#include <functional>

#include "core/bible.h"
#include "logic/continuity/memory.h"

namespace penvale {
class AssetStore;
class ForeshadowStore;
}  // namespace penvale

namespace penvale::continuity {

struct WorkbenchChapter {
  QString id;
  QString plainText;
};

struct WorkbenchCandidates {
  QList<bible::Foreshadow> fs;  // ids, order numbers and times are given when written
  QList<bible::Asset> chars;
  int duplicates = 0;  // entries whose title the work already has
};

/// Memory foreshadows that are not dropped (by planting chapter) and characters (by first
/// chapter) whose title the work does not have yet. `chapters` are in reading order.
WorkbenchCandidates workbenchCandidates(const BookMemory& memory, const QString& workId,
                                        const QList<bible::Foreshadow>& existingFs,
                                        const QList<bible::Asset>& existingAssets,
                                        const QList<WorkbenchChapter>& chapters);

struct WorkbenchWrite {
  int fs = 0;
  int chars = 0;
  int failed = 0;
};
/// Saves the chosen candidates with fresh ids ("fsm"/"am" + base-36 time + 3 random
/// characters) and the next order numbers after the existing ones.
WorkbenchWrite writeWorkbench(ForeshadowStore& fsStore, AssetStore& assets, const WorkbenchCandidates& chosen,
                              qint64 nextFsOrd, qint64 nextAssetOrd, qint64 nowMs,
                              const std::function<QString(const QString& prefix)>& makeId = {});
/// "已写进工作台：伏笔 {f} 条、人物 {c} 张", "一条都没勾，没有写。" or "没有新条目…", plus the
/// duplicate note.
QString workbenchResultText(const WorkbenchWrite& w, int chosen, int candidates, int duplicates);

}  // namespace penvale::continuity
