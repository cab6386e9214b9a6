/*
 * Stores each work's foreshadow ledger in the foreshadows table, backed by a per-work copy in
 * KvStore that holds saves the database did not take. saveForeshadow writes through writeRow and
 * keeps the record in the copy when that fails. listForeshadows first replays the copy into the
 * database, then reads the rows and lays any entries still waiting in the copy over them. Deletes
 * are soft except in clearForeshadows, and each successful write or delete removes the matching
 * copy entry. The connection is taken from LibraryDb on each call.
 */
#include "store/foreshadowstore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>

#include "core/clock.h"
#include "core/ids.h"
#include "core/log.h"
#include "store/kvstore.h"
#include "store/libdb.h"
#include "store/sqlite.h"

namespace penvale {

using bible::Foreshadow;

namespace {

// This order fixes the row indexes 0 to 16 that fromRow reads and the placeholders $1 to $17 that
// writeRow binds.
const QString kColumns = QStringLiteral(
    "id, work_id, title, kind, importance, red_herring, status, plant, hints, payoff, plan_payoff, "
    "linked_assets, note, review, ord, created_at, updated_at");

// An absent anchor is stored as an empty string, not as JSON null.
QString anchorText(const std::optional<TextAnchor>& a) {
  return a ? QString::fromUtf8(QJsonDocument(bible::anchorToJson(*a)).toJson(QJsonDocument::Compact))
           : QString();
}

// Always writes a JSON array, so an empty hints list gives "[]".
QString hintsText(const QList<TextAnchor>& hints) {
  QJsonArray arr;
  for (const TextAnchor& h : hints) arr.append(bible::anchorToJson(h));
  return QString::fromUtf8(QJsonDocument(arr).toJson(QJsonDocument::Compact));
}

// Builds the JSON form and parses it with bible::foreshadowFromJson, so rows and the KvStore copy
// go through one parser. red_herring becomes a boolean from its stored 0 or 1.
Foreshadow fromRow(const QVariantList& r) {
  const QJsonObject o{{QStringLiteral("id"), r[0].toString()},
                      {QStringLiteral("workId"), r[1].toString()},
                      {QStringLiteral("title"), r[2].toString()},
                      {QStringLiteral("kind"), r[3].toString()},
                      {QStringLiteral("importance"), r[4].toString()},
                      {QStringLiteral("redHerring"), r[5].toLongLong() != 0},
                      {QStringLiteral("status"), r[6].toString()},
                      {QStringLiteral("plant"), r[7].toString()},
                      {QStringLiteral("hints"), r[8].toString()},
                      {QStringLiteral("payoff"), r[9].toString()},
                      {QStringLiteral("planPayoff"), r[10].toString()},
                      {QStringLiteral("linkedAssets"), r[11].toString()},
                      {QStringLiteral("note"), r[12].toString()},
                      {QStringLiteral("review"), r[13].toString()},
                      {QStringLiteral("ord"), r[14].toLongLong()},
                      {QStringLiteral("createdAt"), r[15].toLongLong()},
                      {QStringLiteral("updatedAt"), r[16].toLongLong()}};
  return bible::foreshadowFromJson(o);
}

// Uses the same order as the SQL ORDER BY ord, created_at. The stable sort keeps input order for
// records tied on both.
void sortLedger(QList<Foreshadow>& list) {
  std::stable_sort(list.begin(), list.end(), [](const Foreshadow& a, const Foreshadow& b) {
    if (a.ord != b.ord) return a.ord < b.ord;
    return a.createdAt < b.createdAt;
  });
}

}  // namespace

ForeshadowStore::ForeshadowStore(LibraryDb& db, KvStore& kv, const Clock& clock)
    : db_(db), kv_(kv), clock_(clock) {}

QString ForeshadowStore::kvKey(const QString& workId) {
  return QString::fromLatin1(kvkeys::kForeshadowsPrefix) + workId;
}

// Returns null when the database is not open. The error is then the open error, or a fixed text
// when that is empty.
sql::Connection* ForeshadowStore::connection(QString* error) {
  sql::Connection* c = db_.get();
  if (!c && error) *error = db_.openError().isEmpty() ? QStringLiteral("数据库没有打开") : db_.openError();
  return c;
}

// A missing key gives an empty list, and so does text that is not a JSON array. Non-object entries
// are skipped.
QList<Foreshadow> ForeshadowStore::pendingCopy(const QString& workId) const {
  QList<Foreshadow> out;
  const auto text = kv_.get(kvKey(workId));
  if (!text) return out;
  for (const QJsonValue& v : QJsonDocument::fromJson(text->toUtf8()).array())
    if (v.isObject()) out.append(bible::foreshadowFromJson(v.toObject()));
  return out;
}

// An empty list removes the key instead of storing "[]". A failed write is only logged, and
// callers carry on.
void ForeshadowStore::writeCopy(const QString& workId, const QList<Foreshadow>& items) {
  bool ok = true;
  if (items.isEmpty()) {
    ok = kv_.remove(kvKey(workId));
  } else {
    QJsonArray arr;
    for (const Foreshadow& f : items) arr.append(bible::foreshadowToJson(f));
    ok = kv_.set(kvKey(workId), QString::fromUtf8(QJsonDocument(arr).toJson(QJsonDocument::Compact)));
  }
  if (!ok) qCWarning(lcStore).noquote() << "[storage] 伏笔写入本机副本失败" << workId;
}

// Replaces the entry with the same id or appends it, so the copy holds at most one unsaved version
// of each record.
void ForeshadowStore::keepCopy(const Foreshadow& fs) {
  QList<Foreshadow> items = pendingCopy(fs.workId);
  const auto it =
      std::find_if(items.begin(), items.end(), [&](const Foreshadow& f) { return f.id == fs.id; });
  if (it != items.end())
    *it = fs;
  else
    items.append(fs);
  writeCopy(fs.workId, items);
}

void ForeshadowStore::dropFromCopy(const QString& workId, const QString& id) {
  // Returns before parsing when the work has no copy, and writes back only when an entry was
  // removed.
  if (!kv_.get(kvKey(workId))) return;
  QList<Foreshadow> items = pendingCopy(workId);
  const auto n = items.removeIf([&](const Foreshadow& f) { return f.id == id; });
  if (n > 0) writeCopy(workId, items);
}

void ForeshadowStore::forgetCopy(const QString& workId) { writeCopy(workId, {}); }

// Upserts one record. $18 carries keep.review: a new row is stored with review confirmed, while an
// existing row keeps its own review. deleted_at becomes 0 either way, so saving a deleted id
// brings it back live. Missing times default to now.
bool ForeshadowStore::writeRow(sql::Connection& db, const Foreshadow& fs, FsKeep keep, QString* error) {
  const qint64 now = clock_.nowMs();
  // An id that another work owns is never taken over: the update only matches this work.
  const auto r = db.execute(
      QStringLiteral(
          "INSERT INTO foreshadows (%1, deleted_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, "
          "$12, "
          "$13, $14, $15, $16, $17, 0) ON CONFLICT(id) DO UPDATE SET title = excluded.title, kind = "
          "excluded.kind, importance = excluded.importance, red_herring = excluded.red_herring, status = "
          "excluded.status, plant = excluded.plant, hints = excluded.hints, payoff = excluded.payoff, "
          "plan_payoff = excluded.plan_payoff, linked_assets = excluded.linked_assets, note = excluded.note, "
          "review = CASE WHEN $18 = 1 THEN foreshadows.review ELSE excluded.review END, ord = excluded.ord, "
          "created_at = excluded.created_at, updated_at = excluded.updated_at, deleted_at = 0 "
          "WHERE foreshadows.work_id = excluded.work_id")
          .arg(kColumns),
      {fs.id, fs.workId, fs.title, bible::wordOf(fs.kind), bible::wordOf(fs.importance),
       fs.redHerring ? 1 : 0, bible::wordOf(fs.status), anchorText(fs.plant), hintsText(fs.hints),
       anchorText(fs.payoff), fs.planPayoff, fs.linkedAssets, fs.note,
       keep.review ? QStringLiteral("confirmed") : bible::wordOf(fs.review), fs.ord,
       fs.createdAt > 0 ? fs.createdAt : now, fs.updatedAt > 0 ? fs.updatedAt : now, keep.review ? 1 : 0});
  if (!r.ok) {
    if (error) *error = r.error;
    return false;
  }
  // Zero rows changed means the conflicting row belongs to another work, because the WHERE clause
  // blocked the update.
  if (r.rowsAffected == 0) {
    if (error) *error = QStringLiteral("伏笔编号已属于另一部作品");
    return false;
  }
  return true;
}

// Copy entries whose row already shows a time at least as new are dropped, and so are entries
// written successfully. Entries whose read or write fails stay for the next call.
void ForeshadowStore::replayCopy(sql::Connection& db, const QString& workId) {
  QList<Foreshadow> items = pendingCopy(workId);
  if (items.isEmpty()) return;
  QList<Foreshadow> still;
  for (const Foreshadow& f : items) {
    const auto r =
        db.select(QStringLiteral("SELECT updated_at, deleted_at FROM foreshadows WHERE id = $1"), {f.id});
    if (!r.ok) {
      still.append(f);
      continue;
    }
    if (!r.rows.isEmpty()) {
      // The database already holds something newer (written after, or deleted after).
      const qint64 rowAt = std::max(r.rows[0][0].toLongLong(), r.rows[0][1].toLongLong());
      if (rowAt >= f.updatedAt) continue;
    }
    QString error;
    // Replay uses the default FsKeep, so the review value held in the copy is the one written.
    if (!writeRow(db, f, {}, &error)) {
      qCWarning(lcStore).noquote() << "[storage] 伏笔本机副本写回失败：" + error;
      still.append(f);
    }
  }
  // The copy is rewritten only when at least one entry left it.
  if (still.size() != items.size()) writeCopy(workId, still);
}

bool ForeshadowStore::listForeshadows(const QString& workId, QList<Foreshadow>* out, QString* error) {
  out->clear();
  QString err;
  sql::Connection* db = connection(&err);
  sql::QueryResult r;
  if (db) {
    // Replaying before the select lets the read include what the copy held.
    replayCopy(*db, workId);
    r = db->select(QStringLiteral("SELECT %1 FROM foreshadows WHERE work_id = $1 AND deleted_at = 0 "
                                  "ORDER BY ord ASC, created_at ASC")
                       .arg(kColumns),
                   {workId});
    if (!r.ok) err = r.error;
  }
  // When the database cannot be read, the sorted copy alone is returned with false, so the caller
  // still shows unsaved edits.
  if (!db || !r.ok) {
    qCWarning(lcStore).noquote() << "[storage] 读取伏笔失败，暂用本机副本：" + err;
    *out = pendingCopy(workId);
    sortLedger(*out);
    if (error) *error = err;
    return false;
  }
  for (const QVariantList& row : r.rows) out->append(fromRow(row));
  // Saves that still could not be written show over their rows, so the author sees the edit.
  const QList<Foreshadow> waiting = pendingCopy(workId);
  // A waiting entry replaces the row with its id or is appended. The list is then re-sorted
  // because the entry's ord may differ.
  if (!waiting.isEmpty()) {
    for (const Foreshadow& f : waiting) {
      const auto it =
          std::find_if(out->begin(), out->end(), [&](const Foreshadow& x) { return x.id == f.id; });
      if (it != out->end())
        *it = f;
      else
        out->append(f);
    }
    sortLedger(*out);
  }
  return true;
}

bool ForeshadowStore::saveForeshadow(const Foreshadow& given, FsKeep keep, QString* error) {
  Foreshadow fs = given;
  const qint64 now = clock_.nowMs();
  // Times are filled in before writing, so the database row and any kept copy carry the same
  // values that replayCopy later compares.
  if (fs.createdAt <= 0) fs.createdAt = now;
  if (fs.updatedAt <= 0) fs.updatedAt = now;
  QString err;
  sql::Connection* db = connection(&err);
  // Any writeRow failure, including an id owned by another work, leaves the record in the copy and
  // returns false with the error.
  if (db && writeRow(*db, fs, keep, &err)) {
    dropFromCopy(fs.workId, fs.id);
    return true;
  }
  qCWarning(lcStore).noquote() << "[storage] 伏笔写入失败，已留本机副本：" + err;
  keepCopy(fs);
  if (error) *error = err;
  return false;
}

bool ForeshadowStore::deleteForeshadow(const QString& id, const QString& workId, qint64 at, QString* error) {
  QString err;
  sql::Connection* db = connection(&err);
  if (db) {
    // This is a soft delete: the row keeps its id and title for deletion records, while plant,
    // payoff, note and hints are emptied. Only a live row of this work matches, and the call still
    // succeeds when none does. A non-positive at falls back to the clock.
    const auto r = db->execute(
        QStringLiteral(
            "UPDATE foreshadows SET deleted_at = $3, plant = '', payoff = '', note = '', hints = '[]' "
            "WHERE id = $1 AND work_id = $2 AND deleted_at = 0"),
        {id, workId, at > 0 ? at : clock_.nowMs()});
    if (r.ok) {
      dropFromCopy(workId, id);
      return true;
    }
    err = r.error;
  }
  qCWarning(lcStore).noquote() << "[storage] 删除伏笔失败：" + err;
  if (error) *error = err;
  return false;
}

bool ForeshadowStore::clearForeshadows(const QString& workId, QString* error) {
  QString err;
  sql::Connection* db = connection(&err);
  if (db) {
    // Hard-deletes every row of the work, deletion records included, and removes the copy with it.
    const auto r = db->execute(QStringLiteral("DELETE FROM foreshadows WHERE work_id = $1"), {workId});
    if (r.ok) {
      writeCopy(workId, {});
      return true;
    }
    err = r.error;
  }
  qCWarning(lcStore).noquote() << "[storage] 清空伏笔失败：" + err;
  if (error) *error = err;
  return false;
}

// An empty work id becomes main. ord starts at the creation time, so under sortLedger a new record
// follows records created earlier this way.
Foreshadow ForeshadowStore::blankForeshadow(const QString& workId) const {
  const qint64 now = clock_.nowMs();
  Foreshadow f;
  f.id = ids::storeId(QStringLiteral("f"), now);
  f.workId = workId.isEmpty() ? QStringLiteral("main") : workId;
  f.ord = now;
  f.createdAt = now;
  f.updatedAt = now;
  return f;
}

// Returns deletion records oldest first. On failure out stays empty and the call returns false.
bool ForeshadowStore::listFsTombstones(const QString& workId, QList<bible::Tombstone>* out, QString* error) {
  out->clear();
  QString err;
  sql::Connection* db = connection(&err);
  if (db) {
    const auto r =
        db->select(QStringLiteral("SELECT id, title, deleted_at FROM foreshadows WHERE work_id = $1 "
                                  "AND deleted_at > 0 ORDER BY deleted_at ASC"),
                   {workId});
    if (r.ok) {
      for (const QVariantList& row : r.rows)
        out->append({row[0].toString(), row[1].toString(), row[2].toLongLong()});
      return true;
    }
    err = r.error;
  }
  qCWarning(lcStore).noquote() << "[storage] 读伏笔删除记录失败：" + err;
  if (error) *error = err;
  return false;
}

}  // namespace penvale
