#pragma once
// The last shot list of each episode, kept per work in the key–value store until the episode
// is split again. Edits made in the panel are not stored.
#include <QSet>
#include <QString>
#include <optional>

#include "logic/storyboard/storyboard.h"

namespace penvale {
class KvStore;
}

namespace penvale::storyboard {

struct StoredBoard {
  QList<Shot> shots;
  qint64 at = 0;  // when it was made, epoch ms
};

/// "penvale:storyboard-v1:{workId}"
QString storyboardKey(const QString& workId);
std::optional<StoredBoard> storedBoard(const KvStore& kv, const QString& workId, const QString& chapterId);
/// The episodes of the work that have a stored shot list.
QSet<QString> storedBoardIds(const KvStore& kv, const QString& workId);
/// Replaces the episode's shot list; false when the store refused the write.
bool storeBoard(KvStore& kv, const QString& workId, const QString& chapterId, const QList<Shot>& shots,
                qint64 at);

}  // namespace penvale::storyboard
