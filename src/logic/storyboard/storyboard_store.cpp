/*
 * Keeps every episode's shot list of a work in one JSON object under the work's key, indexed by
 * chapter id, with each entry holding `shots` and `at`. Every read parses the whole value. A write
 * reads it, replaces one episode's entry and writes it all back. A missing or unparsable value
 * reads as an empty object.
 */
#include "logic/storyboard/storyboard_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

#include "core/kv_keys.h"
#include "store/kvstore.h"

namespace penvale::storyboard {

namespace {

QJsonObject storedBoards(const KvStore& kv, const QString& workId) {
  return QJsonDocument::fromJson(kv.value(storyboardKey(workId)).toUtf8()).object();
}

QJsonObject storedShotJson(const Shot& s) {
  return {{u"no"_qs, s.no},       {u"scene"_qs, s.scene}, {u"sec"_qs, s.sec}, {u"size"_qs, s.size},
          {u"frame"_qs, s.frame}, {u"line"_qs, s.line},   {u"sfx"_qs, s.sfx}};
}

Shot storedShotFrom(const QJsonObject& o) {
  Shot s;
  s.scene = o.value(u"scene"_qs).toString();
  // A missing or fractional `sec` gives 3 (toInt's default), then it is held in 1..12: for
  // example, 15 becomes 12 and 0 becomes 1.
  s.sec = std::clamp(o.value(u"sec"_qs).toInt(3), 1, kMaxEditedSec);
  // Stored sizes pass through the same normalizing, so any text still maps to one of the five
  // sizes.
  s.size = normalizeShotSize(o.value(u"size"_qs).toString());
  s.frame = o.value(u"frame"_qs).toString();
  s.line = o.value(u"line"_qs).toString();
  s.sfx = o.value(u"sfx"_qs).toString();
  return s;
}

}  // namespace

QString storyboardKey(const QString& workId) {
  return QString::fromLatin1(kvkeys::kStoryboardPrefix) + workId;
}

std::optional<StoredBoard> storedBoard(const KvStore& kv, const QString& workId, const QString& chapterId) {
  const QJsonValue entry = storedBoards(kv, workId).value(chapterId);
  // No entry for the chapter, or an entry that is not an object, means no stored list.
  if (!entry.isObject()) return std::nullopt;
  StoredBoard b;
  // JSON numbers are doubles, so the epoch-ms time goes in and comes back through double.
  b.at = qint64(entry.toObject().value(u"at"_qs).toDouble());
  for (const QJsonValue& v : entry.toObject().value(u"shots"_qs).toArray()) {
    b.shots << storedShotFrom(v.toObject());
    // The stored `no` is ignored: shots are renumbered 1, 2, 3… by their order in the array.
    b.shots.last().no = int(b.shots.size());
  }
  return b;
}

QSet<QString> storedBoardIds(const KvStore& kv, const QString& workId) {
  const QStringList ids = storedBoards(kv, workId).keys();
  return QSet<QString>(ids.begin(), ids.end());
}

bool storeBoard(KvStore& kv, const QString& workId, const QString& chapterId, const QList<Shot>& shots,
                qint64 at) {
  QJsonObject all = storedBoards(kv, workId);
  QJsonArray list;
  for (const Shot& s : shots) list.append(storedShotJson(s));
  // Any earlier list of the same chapter is overwritten, and other chapters' entries are kept.
  all.insert(chapterId, QJsonObject{{u"shots"_qs, list}, {u"at"_qs, double(at)}});
  return kv.set(storyboardKey(workId), QString::fromUtf8(QJsonDocument(all).toJson(QJsonDocument::Compact)));
}

}  // namespace penvale::storyboard
