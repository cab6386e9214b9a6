/*
 * Stores a work's assets, their relations and their mentions in the library database, with a
 * key–value copy per work as fallback. Without a database connection the copy is the whole store.
 * When a database write fails, the edits are kept in the copy; reads merge the copy over the rows
 * by update time, and `takeBackCopy` later writes the newer copied assets back and removes the
 * copy. Relations and mentions exist only in the database. `workTables` registers the three tables
 * for purge, backup, restore and tombstone cleaning.
 */
#include "store/assetstore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSet>
#include <algorithm>

#include "core/asset_text.h"
#include "core/ids.h"
#include "core/log.h"
#include "store/biblerowstore.h"
#include "store/kvstore.h"
#include "store/libdb.h"
#include "store/sqlite.h"

namespace penvale {

namespace {
namespace assetrows {

using bible::Asset;
using bible::AssetKeep;
using bible::Review;

// Log prefixes; `logLine` appends the detail, which is an SQL error or a key.
const QString kLogReadFallback = QStringLiteral("[storage] 读取资料失败，降级 localStorage");
const QString kLogWriteFallback = QStringLiteral("[storage] 资料写入失败，降级 localStorage");
const QString kLogWriteRefused = QStringLiteral("[storage] 资料写入失败");
const QString kLogCopyFailed = QStringLiteral("[storage] 资料写入 localStorage 失败");
const QString kLogDeleteFailed = QStringLiteral("[storage] 删除资料失败");
const QString kLogClearFailed = QStringLiteral("[storage] 清空资料失败");
const QString kLogTombstonesFailed = QStringLiteral("[storage] 读资料卡删除记录失败");
const QString kLogPurgeFailed = QStringLiteral("[storage] 清理旧删除记录失败");
const QString kLogTakeBackFailed = QStringLiteral("[storage] 资料本地副本写回数据库失败，副本保留");
const QString kLogRelationsFailed = QStringLiteral("[storage] 读取关系失败");
const QString kLogAddRelationFailed = QStringLiteral("[storage] 写入关系失败");
const QString kLogDeleteRelationFailed = QStringLiteral("[storage] 删除关系失败");
const QString kLogRelationStatusFailed = QStringLiteral("[storage] 更新关系状态失败");
const QString kLogRelationPeriodFailed = QStringLiteral("[storage] 更新关系有效期失败");
const QString kLogMentionsFailed = QStringLiteral("[storage] 写入提及失败");
const QString kLogDanglingFailed = QStringLiteral("[extract] 清理悬空关系失败");

const QString kNoDatabase = QStringLiteral("数据库不可用");
const QString kOtherWork = QStringLiteral("资料编号已属于另一部作品");
const QString kRelationGone = QStringLiteral("这条关系已经不在了");
// One day in milliseconds, used to turn a purge age given in days into a cut-off time.
constexpr qint64 kDayMs = 86400000;

// The order matters: `fromRow` reads these columns by position, 0 to 13.
const QString kColumns = QStringLiteral(
    "id, work_id, kind, title, body, fields, tags, ord, aliases, status, confidence, first_chapter_id, "
    "created_at, updated_at");

void logLine(const QString& line, const QString& detail) { qCWarning(lcStore).noquote() << line << detail; }

// Sets `error` when one is given and returns false, so callers can write `return failWith(...)` or
// chain it after `||`.
bool failWith(const QString& text, QString* error) {
  if (error) *error = text;
  return false;
}

// Runs one statement. On failure the SQL error goes to `error`; on success the affected row count
// goes to `changed` when asked for.
bool run(sql::Connection& db, const QString& text, const QVariantList& values, QString* error,
         qint64* changed = nullptr) {
  const auto r = db.execute(text, values);
  if (!r.ok) return failWith(r.error, error);
  if (changed) *changed = r.rowsAffected;
  return true;
}

// Passes body, fields and aliases through `sanitizeAssetText`; assets read from rows or from the
// copy pass through here.
Asset normalized(Asset a) {
  bible::AssetText t = bible::sanitizeAssetText(a.body, a.fields, a.aliases);
  a.body = std::move(t.body);
  a.fields = std::move(t.fields);
  a.aliases = std::move(t.aliases);
  return a;
}

// One row of kColumns as the record every layer sees.
Asset fromRow(const QVariantList& row) {
  // Builds the JSON form so that the row is parsed by the same `assetFromJson` as backups and the
  // copy; integers go through double because JSON numbers are doubles.
  const QJsonObject o{{QStringLiteral("id"), row.value(0).toString()},
                      {QStringLiteral("workId"), row.value(1).toString()},
                      {QStringLiteral("kind"), row.value(2).toString()},
                      {QStringLiteral("title"), row.value(3).toString()},
                      {QStringLiteral("body"), row.value(4).toString()},
                      {QStringLiteral("fields"), row.value(5).toString()},
                      {QStringLiteral("tags"), row.value(6).toString()},
                      {QStringLiteral("ord"), double(row.value(7).toLongLong())},
                      {QStringLiteral("aliases"), row.value(8).toString()},
                      {QStringLiteral("status"), row.value(9).toString()},
                      {QStringLiteral("confidence"), row.value(10).toDouble()},
                      {QStringLiteral("firstChapterId"), row.value(11).toString()},
                      {QStringLiteral("createdAt"), double(row.value(12).toLongLong())},
                      {QStringLiteral("updatedAt"), double(row.value(13).toLongLong())}};
  return normalized(bible::assetFromJson(o));
}

QString fieldsText(const Asset& a) {
  QJsonObject o;
  for (auto it = a.fields.constBegin(); it != a.fields.constEnd(); ++it) o.insert(it.key(), it.value());
  return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QString aliasesText(const QStringList& aliases) {
  return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(aliases)).toJson(QJsonDocument::Compact));
}

// The list order of listAssets: by kind word (as SQL orders it), ord, newest update first.
void sortAssets(QList<Asset>& list, bool byKind) {
  // The sort is stable, so assets equal on kind, ord and update time keep their input order.
  std::stable_sort(list.begin(), list.end(), [byKind](const Asset& a, const Asset& b) {
    if (byKind && a.kind != b.kind) return bible::wordOf(a.kind) < bible::wordOf(b.kind);
    if (a.ord != b.ord) return a.ord < b.ord;
    return a.updatedAt > b.updatedAt;
  });
}

// Inserts or updates one asset; an id that another work owns is refused (`foreign` set).
bool upsert(sql::Connection& db, const Asset& a, AssetKeep keep, qint64 now, QString* error,
            bool* foreign = nullptr) {
  // For a kept member, the update keeps the existing row's value (`assets.col`); otherwise it
  // takes the incoming one (`excluded.col`).
  auto pick = [](bool kept, const char* column) {
    return kept ? QStringLiteral("assets.%1").arg(QLatin1String(column))
                : QStringLiteral("excluded.%1").arg(QLatin1String(column));
  };
  // The update applies only when the existing row belongs to the same work. A row of another work
  // leaves 0 rows changed, which is how the clash is detected below. An update also clears
  // `deleted_at`, bringing a tombstoned asset back.
  const QString text =
      QStringLiteral(
          "INSERT INTO assets (id, work_id, kind, title, body, fields, tags, ord, aliases, status, confidence, "
          "first_chapter_id, created_at, updated_at, deleted_at) "
          "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, 0) "
          "ON CONFLICT(id) DO UPDATE SET kind = excluded.kind, title = excluded.title, body = excluded.body, "
          "fields = excluded.fields, tags = excluded.tags, ord = excluded.ord, aliases = %1, status = %2, "
          "confidence = %3, first_chapter_id = %4, updated_at = excluded.updated_at, deleted_at = 0 "
          "WHERE assets.work_id = excluded.work_id")
          .arg(pick(keep.aliases, "aliases"), pick(keep.status, "status"), pick(keep.confidence, "confidence"),
               pick(keep.firstChapterId, "first_chapter_id"));
  // Kept members are sent as the values a new row starts with: no aliases, confirmed, confidence 1
  // and no first chapter. They take effect only when the id is new.
  const QVariantList values{
      a.id,
      a.workId,
      bible::wordOf(a.kind),
      a.title,
      a.body,
      fieldsText(a),
      a.tags,
      a.ord,
      keep.aliases ? QStringLiteral("[]") : aliasesText(a.aliases),
      keep.status ? bible::wordOf(Review::Confirmed) : bible::wordOf(a.status),
      keep.confidence ? 1.0 : a.confidence,
      keep.firstChapterId ? QString() : a.firstChapterId,
      a.createdAt > 0 ? a.createdAt : now,
      a.updatedAt > 0 ? a.updatedAt : now,
  };
  qint64 changed = 0;
  if (!run(db, text, values, error, &changed)) return false;
  // Zero changed rows after a successful statement means the work check skipped the conflict
  // update.
  if (changed > 0) return true;
  if (foreign) *foreign = true;
  return failWith(kOtherWork, error);
}

QString relationWhere() {
  // Both ends must be live assets of the work: a relation to a deletion record stays in the
  // table (its end may come back) but is neither listed nor counted.
  return QStringLiteral(
      "FROM asset_relations r JOIN assets a ON a.id = r.from_id AND a.work_id = r.work_id AND a.deleted_at = 0 "
      "JOIN assets b ON b.id = r.to_id AND b.work_id = r.work_id AND b.deleted_at = 0 WHERE r.work_id = $1");
}

// Relation rows read any word but the two decided ones as pending.
Review relationReview(const QString& word) {
  if (word == u"confirmed") return Review::Confirmed;
  if (word == u"ignored") return Review::Ignored;
  return Review::Pending;
}

// The id is 'm', then the time in base 36, the running index and three random base-36 characters.
// The index keeps ids of one call distinct even within the same millisecond.
QString mentionId(qint64 now, int index) {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  QString id = QStringLiteral("m") + ids::base36(now) + QString::number(index);
  auto* rng = QRandomGenerator::global();
  for (int i = 0; i < 3; ++i) id.append(QLatin1Char(kDigits[rng->bounded(36)]));
  return id;
}

// Runs one relation update or delete. Zero changed rows means the relation id no longer exists,
// and this is reported as its own error.
bool changeRelation(LibraryDb& libdb, const QString& text, const QVariantList& values, const QString& logText,
                    QString* error) {
  sql::Connection* db = libdb.get();
  if (!db) return failWith(kNoDatabase, error);
  QString err;
  qint64 changed = 0;
  if (!run(*db, text, values, &err, &changed)) {
    logLine(logText, err);
    return failWith(err, error);
  }
  return changed > 0 || failWith(kRelationGone, error);
}

// The registry entry of the assets: backups carry them in the JSON form of core/bible.h.
WorkTable assetsEntry() {
  using Table = BibleRowStore::Table;
  WorkTable t;
  t.tables = {QStringLiteral("assets")};
  // Purge deletes every asset row of the work, tombstones included.
  t.purge = [](sql::Connection& db, const QString& workId, QString* error) {
    return run(db, QStringLiteral("DELETE FROM assets WHERE work_id = $1"), {workId}, error);
  };
  t.backup = [](sql::Connection& db, const QString& workId, QJsonObject* members, QString* error) {
    // Backup writes the live assets in a fixed order (kind, ord, id) under 'assets', and the
    // tombstones separately under 'assetDeleted'.
    const auto r = db.select(
        QStringLiteral("SELECT %1 FROM assets WHERE work_id = $1 AND deleted_at = 0 ORDER BY kind, ord, id")
            .arg(kColumns),
        {workId});
    if (!r.ok) return failWith(r.error, error);
    QJsonArray live;
    // Live rows pass through `fromRow`, so backups hold the sanitized texts.
    for (const QVariantList& row : r.rows) live.append(bible::assetToJson(fromRow(row)));
    QJsonArray deleted;
    if (!BibleRowStore(db).readTombstones(Table::Assets, workId, &deleted, error)) return false;
    members->insert(QStringLiteral("assets"), live);
    members->insert(QStringLiteral("assetDeleted"), deleted);
    return true;
  };
  t.restore = [](sql::Connection& db, const QString& workId, const RestoreInput& in, QString* error) {
    const QJsonValue live = in.backup.value(QLatin1String("assets"));
    // Restore replaces the work's rows only when the backup has an 'assets' array; without one,
    // the current rows stay.
    if (live.isArray()) {
      if (!run(db, QStringLiteral("DELETE FROM assets WHERE work_id = $1"), {workId}, error)) return false;
      for (const QJsonValue& item : live.toArray()) {
        Asset a = bible::assetFromJson(item.toObject());
        if (a.id.isEmpty()) continue;
        a.workId = workId;
        const auto owner = db.select(QStringLiteral("SELECT work_id FROM assets WHERE id = $1"), {a.id});
        if (!owner.ok) return failWith(owner.error, error);
        if (!owner.rows.isEmpty()) {
          // Another work (or an earlier item of this backup) holds the id: the row gets a new one.
          do {
            // New ids are drawn until one is free; a failed lookup ends the restore.
            a.id = ids::storeId(QStringLiteral("a"), in.now);
            const auto again = db.select(QStringLiteral("SELECT 1 FROM assets WHERE id = $1"), {a.id});
            if (!again.ok) return failWith(again.error, error);
            if (again.rows.isEmpty()) break;
          } while (true);
        }
        // The default keep writes every member from the backup; a failure here ends the restore
        // with the database error.
        if (!upsert(db, a, {}, in.now, error)) return false;
      }
    }
    const QJsonValue deleted = in.backup.value(QLatin1String("assetDeleted"));
    // Tombstones are added only when the caller asks for them and the backup holds an array.
    return !in.withTombstones || !deleted.isArray() ||
           BibleRowStore(db).addTombstones(Table::Assets, workId, deleted.toArray(), in.now, error);
  };
  t.cleanTombstones = [](sql::Connection& db, qint64 cut, const std::optional<QString>& workId, int* removed,
                         QString* error) {
    return BibleRowStore(db).purgeTombstonesBefore(Table::Assets, cut, workId, removed, error);
  };
  return t;
}

// An entry for a table whose rows of a work only need deleting; it sets nothing but `purge`.
WorkTable purgeOnly(const char* table) {
  WorkTable t;
  t.tables = {QString::fromLatin1(table)};
  t.purge = [table](sql::Connection& db, const QString& workId, QString* error) {
    return run(db, QStringLiteral("DELETE FROM %1 WHERE work_id = $1").arg(QLatin1String(table)), {workId},
               error);
  };
  return t;
}

}  // namespace assetrows
}  // namespace

using namespace assetrows;

AssetStore::AssetStore(LibraryDb& db, KvStore& kv, const Clock& clock) : db_(db), kv_(kv), clock_(clock) {}

// Hosted means a database connection is open; otherwise the key–value copy is the only store.
bool AssetStore::isHosted() { return db_.get() != nullptr; }

QString AssetStore::kvKey(const QString& workId) { return QLatin1String(kvkeys::kAssetsPrefix) + workId; }

// ---- the key–value copy

QList<Asset> AssetStore::readCopy(const QString& workId) const {
  QList<Asset> out;
  const auto text = kv_.get(kvKey(workId));
  if (!text || text->isEmpty()) return out;
  for (const QJsonValue& v : QJsonDocument::fromJson(text->toUtf8()).array()) {
    Asset a = bible::assetFromJson(v.toObject());
    if (a.id.isEmpty()) continue;
    a.workId = workId;
    out << normalized(a);
  }
  return out;
}

bool AssetStore::writeCopy(const QString& workId, const QList<Asset>& assets) {
  // An empty list removes the key instead of writing an empty array.
  if (assets.isEmpty()) return kv_.remove(kvKey(workId));
  QJsonArray arr;
  for (const Asset& a : assets) arr.append(bible::assetToJson(a));
  return kv_.set(kvKey(workId), QString::fromUtf8(QJsonDocument(arr).toJson(QJsonDocument::Compact)));
}

// Merges `assets` into the copy by id, replacing an entry with the same id and appending new ones.
// Timestamps at or below 0 are set to now.
void AssetStore::keepInCopy(const QString& workId, const QList<Asset>& assets, AssetKeep keep) {
  QList<Asset> copy = readCopy(workId);
  for (Asset a : assets) {
    auto it = std::find_if(copy.begin(), copy.end(), [&a](const Asset& c) { return c.id == a.id; });
    // Members the caller did not know come from the newest stored state.
    std::optional<Asset> known;
    if (it != copy.end())
      known = *it;
    else if (keep.status || keep.aliases || keep.confidence || keep.firstChapterId)
      known = getStoredRow(a.id, workId);
    const Asset base = known.value_or(Asset{});
    if (keep.status) a.status = known ? base.status : Review::Confirmed;
    if (keep.aliases) a.aliases = known ? base.aliases : QStringList{};
    if (keep.confidence) a.confidence = known ? base.confidence : 1.0;
    if (keep.firstChapterId) a.firstChapterId = known ? base.firstChapterId : QString();
    a.workId = workId;
    const qint64 now = clock_.nowMs();
    if (a.createdAt <= 0) a.createdAt = now;
    if (a.updatedAt <= 0) a.updatedAt = now;
    if (it != copy.end())
      *it = a;
    else
      copy << a;
  }
  if (!writeCopy(workId, copy)) logLine(kLogCopyFailed, kvKey(workId));
}

// The raw key is read first, so nothing is parsed or written when no copy exists; the copy is
// rewritten only if an id was actually removed.
void AssetStore::dropFromCopy(const QString& workId, const QSet<QString>& ids) {
  const auto text = kv_.get(kvKey(workId));
  if (!text || text->isEmpty()) return;
  QList<Asset> copy = readCopy(workId);
  const qsizetype before = copy.size();
  copy.removeIf([&ids](const Asset& a) { return ids.contains(a.id); });
  if (copy.size() != before && !writeCopy(workId, copy)) logLine(kLogCopyFailed, kvKey(workId));
}

// A deleted row counts as absent, as do a read failure and a missing database.
std::optional<Asset> AssetStore::getStoredRow(const QString& id, const QString& workId) {
  sql::Connection* db = db_.get();
  if (!db) return std::nullopt;
  const auto r =
      db->select(QStringLiteral("SELECT %1 FROM assets WHERE id = $1 AND work_id = $2 AND deleted_at = 0")
                     .arg(kColumns),
                 {id, workId});
  if (!r.ok || r.rows.isEmpty()) return std::nullopt;
  return fromRow(r.rows.first());
}

// ---- assets

QList<Asset> AssetStore::listAssets(const QString& workId, std::optional<bible::AssetKind> kind, QString* error) {
  // Filters to the requested kind and sorts as the SQL would, for lists built outside the query.
  auto ofKind = [&kind](QList<Asset> list) {
    if (kind) list.removeIf([&kind](const Asset& a) { return a.kind != *kind; });
    sortAssets(list, !kind);
    return list;
  };
  // The copy is read before the database, so it is ready for both the fallback and the merge.
  QList<Asset> copy = readCopy(workId);
  sql::Connection* db = db_.get();
  if (!db) return ofKind(copy);
  const auto r =
      kind ? db->select(QStringLiteral("SELECT %1 FROM assets WHERE work_id = $1 AND kind = $2 AND deleted_at = 0 "
                                       "ORDER BY ord, updated_at DESC")
                            .arg(kColumns),
                        {workId, bible::wordOf(*kind)})
           : db->select(QStringLiteral("SELECT %1 FROM assets WHERE work_id = $1 AND deleted_at = 0 "
                                       "ORDER BY kind, ord, updated_at DESC")
                            .arg(kColumns),
                        {workId});
  // A failed read falls back to the copy alone; the error is reported, but a list is still
  // returned.
  if (!r.ok) {
    logLine(kLogReadFallback, r.error);
    if (error) *error = r.error;
    return ofKind(copy);
  }
  QList<Asset> rows;
  rows.reserve(r.rows.size());
  for (const QVariantList& row : r.rows) rows << fromRow(row);
  // With no copy, the rows are returned untouched, in SQL order.
  if (copy.isEmpty()) return rows;

  // Edits the database refused are shown until the next open takes them back.
  const auto dead = db->select(
      QStringLiteral("SELECT id, deleted_at FROM assets WHERE work_id = $1 AND deleted_at > 0"), {workId});
  QHash<QString, qint64> deletedAt;
  if (dead.ok)
    for (const QVariantList& row : dead.rows) deletedAt.insert(row.value(0).toString(), row.value(1).toLongLong());
  bool changed = false;
  for (const Asset& c : copy) {
    auto it = std::find_if(rows.begin(), rows.end(), [&c](const Asset& a) { return a.id == c.id; });
    // A copied asset replaces a row only if its update is newer. An asset missing from the rows is
    // added only if it was updated after the row's deletion (0 when there is no row), e.g. a copy
    // updated at 500 stays hidden by a tombstone at 600.
    if (it != rows.end()) {
      if (it->updatedAt < c.updatedAt) {
        *it = c;
        changed = true;
      }
    } else if (deletedAt.value(c.id, 0) < c.updatedAt) {
      rows << c;
      changed = true;
    }
  }
  // The list is re-sorted only when the copy changed something, since only then may its order
  // differ from the SQL order.
  return changed ? ofKind(rows) : rows;
}

// The copy wins unless the stored row is at least as new; an asset not in the copy comes from the
// row alone.
std::optional<Asset> AssetStore::getAsset(const QString& id, const QString& workId) {
  for (const Asset& a : readCopy(workId))
    if (a.id == id) {
      const auto row = getStoredRow(id, workId);
      return row && row->updatedAt >= a.updatedAt ? row : std::optional<Asset>(a);
    }
  return getStoredRow(id, workId);
}

bool AssetStore::saveAsset(const Asset& asset, AssetKeep keep, QString* error) {
  return saveAssets({asset}, keep, error);
}

// Assets are grouped by work because the copy is per work. The database writes all assets inside
// one transaction and stops at the first failure.
bool AssetStore::saveAssets(const QList<Asset>& assets, AssetKeep keep, QString* error) {
  if (assets.isEmpty()) return true;
  QHash<QString, QList<Asset>> byWork;
  for (const Asset& a : assets) byWork[a.workId] << a;
  sql::Connection* db = db_.get();
  if (!db) {
    // The preview keeps its assets in the copy alone: that is their store.
    for (auto it = byWork.constBegin(); it != byWork.constEnd(); ++it) keepInCopy(it.key(), it.value(), keep);
    return true;
  }
  // Assets without times get this single moment as their creation and update time.
  const qint64 now = clock_.nowMs();
  sql::Transaction tx(*db);
  QString err = tx.error();
  bool ok = tx.ok();
  bool refused = false;  // a record no retry can write: no id, or an id of another work
  for (const Asset& a : assets) {
    if (!ok) break;
    if (a.id.isEmpty()) {
      ok = false;
      refused = true;
      err = QStringLiteral("资料没有编号");
      break;
    }
    ok = upsert(*db, a, keep, now, &err, &refused);
  }
  // A refused record (no id, or another work's id) is not kept in the copy, since no retry could
  // write it. Any other failure keeps every asset of the call in the copy.
  if (!tx.commitIf(ok, &err)) {
    if (refused) {
      logLine(kLogWriteRefused, err);
      return failWith(err, error);
    }
    logLine(kLogWriteFallback, err);
    for (auto it = byWork.constBegin(); it != byWork.constEnd(); ++it) keepInCopy(it.key(), it.value(), keep);
    return failWith(err, error);
  }
  // The rows now hold these edits; an older copy of them must not come back.
  for (auto it = byWork.constBegin(); it != byWork.constEnd(); ++it) {
    QSet<QString> ids;
    for (const Asset& a : it.value()) ids.insert(a.id);
    dropFromCopy(it.key(), ids);
  }
  return true;
}

// On the database path, the status is set both on the row and on any copied entry, so a newer copy
// does not bring the old status back.
bool AssetStore::setAssetStatus(const QString& id, const QString& workId, Review status, QString* error) {
  auto inCopy = [&]() {
    // The copy holds the newest text of this asset: only its status changes there.
    QList<Asset> copy = readCopy(workId);
    for (Asset& a : copy)
      if (a.id == id) {
        a.status = status;
        if (!writeCopy(workId, copy)) logLine(kLogCopyFailed, kvKey(workId));
        return true;
      }
    return false;
  };
  sql::Connection* db = db_.get();
  // Without a database, only the copy can hold the asset; if it is not there, the call fails as
  // not found.
  if (!db) return inCopy() || failWith(QStringLiteral("找不到这张资料卡"), error);
  QString err;
  qint64 changed = 0;
  if (!run(*db,
           QStringLiteral("UPDATE assets SET status = $3 WHERE id = $1 AND work_id = $2 AND deleted_at = 0"),
           {id, workId, bible::wordOf(status)}, &err, &changed)) {
    logLine(kLogWriteFallback, err);
    // When the update fails and the copy lacks the asset, the stored row goes into the copy with
    // its new status and a fresh update time, so the next merge shows it.
    if (!inCopy()) {
      if (auto row = getStoredRow(id, workId)) {
        row->status = status;
        row->updatedAt = clock_.nowMs();
        keepInCopy(workId, {*row}, {});
      }
    }
    return failWith(err, error);
  }
  const bool copied = inCopy();
  // The call succeeds if either the row or the copy held the asset.
  return changed > 0 || copied || failWith(QStringLiteral("找不到这张资料卡"), error);
}

// The row becomes a tombstone: its content columns are blanked and `deleted_at` is set, while its
// id and title stay for the deletion list. An `at` at or below 0 means now.
bool AssetStore::deleteAsset(const QString& id, const QString& workId, qint64 at, QString* error) {
  if (at <= 0) at = clock_.nowMs();
  sql::Connection* db = db_.get();
  if (db) {
    QString err;
    if (!run(*db,
             QStringLiteral("UPDATE assets SET deleted_at = $3, body = '', fields = '{}', tags = '' "
                            "WHERE id = $1 AND work_id = $2 AND deleted_at = 0"),
             {id, workId, at}, &err)) {
      logLine(kLogDeleteFailed, err);
      return failWith(err, error);
    }
  }
  // Reached only when the row was marked or there is no database. Removing the copied entry keeps
  // `listAssets` from bringing the asset back.
  dropFromCopy(workId, {id});
  return true;
}

// Deletes the rows outright, tombstones included, and then the copy; a failed row delete leaves
// the copy untouched.
bool AssetStore::clearAssets(const QString& workId, QString* error) {
  if (sql::Connection* db = db_.get()) {
    QString err;
    if (!run(*db, QStringLiteral("DELETE FROM assets WHERE work_id = $1"), {workId}, &err)) {
      logLine(kLogClearFailed, err);
      return failWith(err, error);
    }
  }
  // The copy is removed even without a database; a failed removal is reported as a local storage
  // write failure.
  if (!kv_.remove(kvKey(workId))) {
    logLine(kLogClearFailed, kvKey(workId));
    return failWith(QStringLiteral("本地存储写入失败"), error);
  }
  return true;
}

// Tombstones come oldest first; the list is empty without a database or on a read error.
QList<bible::Tombstone> AssetStore::listAssetTombstones(const QString& workId, QString* error) {
  QList<bible::Tombstone> out;
  sql::Connection* db = db_.get();
  if (!db) return out;
  const auto r = db->select(QStringLiteral("SELECT id, title, deleted_at FROM assets WHERE work_id = $1 AND "
                                           "deleted_at > 0 ORDER BY deleted_at, id"),
                            {workId});
  if (!r.ok) {
    logLine(kLogTombstonesFailed, r.error);
    if (error) *error = r.error;
    return out;
  }
  for (const QVariantList& row : r.rows)
    out << bible::Tombstone{row.value(0).toString(), row.value(1).toString(), row.value(2).toLongLong()};
  return out;
}

bool AssetStore::purgeOldEntityTombstones(int days, const std::optional<QString>& workId, int* removed,
                                          QString* error) {
  if (removed) *removed = 0;
  sql::Connection* db = db_.get();
  if (!db) return true;
  // Negative days count as 0, which puts the cut-off at now. E.g. 30 days cuts at now − 2 592 000
  // 000 ms.
  const qint64 cut = clock_.nowMs() - qint64(std::max(days, 0)) * kDayMs;
  sql::Transaction tx(*db);
  QString err = tx.error();
  bool ok = tx.ok();
  int count = 0;
  // Through the registry, so the foreshadows' owner decides how its records go.
  for (const WorkTable& t : workTableRegistry()) {
    if (!ok) break;
    if (!t.cleanTombstones) continue;
    // Only entries owning the assets or foreshadows table are cleaned, and all of them inside one
    // transaction.
    if (!t.tables.contains(QStringLiteral("assets")) && !t.tables.contains(QStringLiteral("foreshadows")))
      continue;
    ok = t.cleanTombstones(*db, cut, workId, &count, &err);
  }
  if (!tx.commitIf(ok, &err)) {
    logLine(kLogPurgeFailed, err);
    return failWith(err, error);
  }
  if (removed) *removed = count;
  return true;
}

// Writes copied assets back to the database in one transaction. It skips ids of other works and
// assets whose row, by update or deletion time, is at least as new. The copy is removed only after
// a successful commit.
AssetTakeBack AssetStore::takeBackCopy(const QString& workId) {
  AssetTakeBack out;
  sql::Connection* db = db_.get();
  if (!db) return out;
  const QList<Asset> copy = readCopy(workId);
  if (copy.isEmpty()) {
    if (kv_.get(kvKey(workId))) kv_.remove(kvKey(workId));  // an empty or unreadable copy holds nothing
    return out;
  }
  const qint64 now = clock_.nowMs();
  sql::Transaction tx(*db);
  QString err = tx.error();
  bool ok = tx.ok();
  for (const Asset& a : copy) {
    if (!ok) break;
    const auto r =
        db->select(QStringLiteral("SELECT work_id, updated_at, deleted_at FROM assets WHERE id = $1"), {a.id});
    if (!r.ok) {
      ok = false;
      err = r.error;
      break;
    }
    if (!r.rows.isEmpty()) {
      const QVariantList& row = r.rows.first();
      if (row.value(0).toString() != workId) continue;  // never adopt another work's id
      // E.g. a row updated at 900 and deleted at 1200 beats a copy updated at 1000, so a deletion
      // made after the edit stays.
      const qint64 rowTime = std::max(row.value(1).toLongLong(), row.value(2).toLongLong());
      if (rowTime >= a.updatedAt) continue;  // the row is newer: the copy is stale
    }
    ok = upsert(*db, a, {}, now, &err);
    if (ok) ++out.assets;
  }
  if (!tx.commitIf(ok, &err)) {
    logLine(kLogTakeBackFailed, err);
    out.ok = false;
    // A failed commit reports no assets written, even if some upserts ran before the failure, and
    // the copy is kept.
    out.assets = 0;
    out.error = err.isEmpty() ? QStringLiteral("写入数据库失败") : err;
    return out;
  }
  if (!kv_.remove(kvKey(workId))) logLine(kLogCopyFailed, kvKey(workId));
  return out;
}

// ---- relations

QList<bible::Relation> AssetStore::listRelations(const QString& workId, QString* error) {
  QList<bible::Relation> out;
  sql::Connection* db = db_.get();
  if (!db) return out;
  // Undecided relations sort before decided ones, then newest first, with the id as tie-break; the
  // joins supply the titles of both ends.
  const auto r = db->select(
      QStringLiteral("SELECT r.id, r.work_id, r.from_id, r.to_id, r.relation, r.status, r.from_ch, r.to_ch, "
                     "r.created_at, a.title, b.title ") +
          relationWhere() +
          QStringLiteral(" ORDER BY CASE WHEN r.status IN ('confirmed', 'ignored') THEN 1 ELSE 0 END, "
                         "r.created_at DESC, r.id DESC"),
      {workId});
  if (!r.ok) {
    logLine(kLogRelationsFailed, r.error);
    if (error) *error = r.error;
    return out;
  }
  for (const QVariantList& row : r.rows) {
    bible::Relation rel;
    rel.id = row.value(0).toString();
    rel.workId = row.value(1).toString();
    rel.fromId = row.value(2).toString();
    rel.toId = row.value(3).toString();
    rel.relation = row.value(4).toString();
    rel.status = relationReview(row.value(5).toString());
    // Chapter bounds below 0 read as 0.
    rel.fromCh = std::max(0, row.value(6).toInt());
    rel.toCh = std::max(0, row.value(7).toInt());
    rel.createdAt = row.value(8).toLongLong();
    rel.fromName = row.value(9).toString();
    rel.toName = row.value(10).toString();
    out << rel;
  }
  return out;
}

RelationAdd AssetStore::addRelation(const QString& workId, const QString& fromId, const QString& toId,
                                    const QString& relation, Review status) {
  RelationAdd out;
  const QString text = relation.trimmed();
  // Empty ends, a relation to itself or a blank text are rejected before the database is touched.
  if (fromId.isEmpty() || toId.isEmpty() || fromId == toId || text.isEmpty()) {
    out.outcome = RelationAdd::Outcome::Invalid;
    return out;
  }
  sql::Connection* db = db_.get();
  if (!db) {
    out.error = kNoDatabase;
    // Relations need the database; without it, the result carries only the error text.
    return out;
  }
  // The duplicate check compares the trimmed stored text with the trimmed new text, whatever the
  // status.
  const auto same = db->select(QStringLiteral("SELECT 1 FROM asset_relations WHERE work_id = $1 AND from_id = $2 "
                                              "AND to_id = $3 AND trim(relation) = $4"),
                               {workId, fromId, toId, text});
  if (!same.ok) {
    logLine(kLogAddRelationFailed, same.error);
    out.error = same.error;
    return out;
  }
  if (!same.rows.isEmpty()) {
    out.outcome = RelationAdd::Outcome::Duplicate;
    return out;
  }
  const qint64 now = clock_.nowMs();
  const QString id = ids::storeId(QStringLiteral("r"), now);
  QString err;
  if (!run(*db,
           QStringLiteral("INSERT INTO asset_relations (id, work_id, from_id, to_id, relation, status, created_at, "
                          "from_ch, to_ch) VALUES ($1, $2, $3, $4, $5, $6, $7, 0, 0)"),
           {id, workId, fromId, toId, text, bible::wordOf(status), now}, &err)) {
    logLine(kLogAddRelationFailed, err);
    out.error = err;
    return out;
  }
  out.outcome = RelationAdd::Outcome::Added;
  out.id = id;
  return out;
}


bool AssetStore::deleteRelation(const QString& id, QString* error) {
  return changeRelation(db_, QStringLiteral("DELETE FROM asset_relations WHERE id = $1"), {id},
                        kLogDeleteRelationFailed, error);
}

bool AssetStore::setRelationStatus(const QString& id, Review status, QString* error) {
  return changeRelation(db_, QStringLiteral("UPDATE asset_relations SET status = $2 WHERE id = $1"),
                        {id, bible::wordOf(status)}, kLogRelationStatusFailed, error);
}

// Negative chapter bounds are stored as 0.
bool AssetStore::setRelationPeriod(const QString& id, int fromCh, int toCh, QString* error) {
  return changeRelation(db_, QStringLiteral("UPDATE asset_relations SET from_ch = $2, to_ch = $3 WHERE id = $1"),
                        {id, std::max(0, fromCh), std::max(0, toCh)}, kLogRelationPeriodFailed, error);
}

// Removes relations whose end id has no row at all. A tombstoned end still has its row, so
// relations to it stay.
bool AssetStore::dropDanglingRelations(const QString& workId, int* removed, QString* error) {
  if (removed) *removed = 0;
  sql::Connection* db = db_.get();
  if (!db) return true;
  QString err;
  qint64 changed = 0;
  if (!run(*db,
           QStringLiteral("DELETE FROM asset_relations WHERE work_id = $1 AND "
                          "(from_id NOT IN (SELECT id FROM assets) OR to_id NOT IN (SELECT id FROM assets))"),
           {workId}, &err, &changed)) {
    logLine(kLogDanglingFailed, err);
    return failWith(err, error);
  }
  if (removed) *removed = int(changed);
  return true;
}

// ---- mentions

bool AssetStore::recordMentions(const QString& workId, const QString& chapterId,
                                const QList<bible::Mention>& mentions, QString* error) {
  sql::Connection* db = db_.get();
  if (!db) return true;  // mentions exist only in the database
  const qint64 now = clock_.nowMs();
  sql::Transaction tx(*db);
  QString err = tx.error();
  // All mentions of the chapter are replaced: the old rows are deleted and the new ones inserted
  // within one transaction.
  bool ok = tx.ok() && run(*db, QStringLiteral("DELETE FROM asset_mentions WHERE work_id = $1 AND chapter_id = $2"),
                           {workId, chapterId}, &err);
  int index = 0;
  for (const bible::Mention& m : mentions) {
    if (!ok) break;
    const QString surface = m.surface.trimmed();
    // Entries with a blank surface or no asset id are skipped without using up an index.
    if (surface.isEmpty() || m.assetId.isEmpty()) continue;
    ok = run(*db,
             QStringLiteral("INSERT INTO asset_mentions (id, work_id, chapter_id, asset_id, surface) "
                            "VALUES ($1, $2, $3, $4, $5)"),
             {mentionId(now, index++), workId, chapterId, m.assetId, surface}, &err);
  }
  if (!tx.commitIf(ok, &err)) {
    logLine(kLogMentionsFailed, err);
    return failWith(err, error);
  }
  return true;
}

QList<bible::Mention> AssetStore::mentionsOf(const QString& workId, const QString& chapterId, QString* error) {
  QList<bible::Mention> out;
  sql::Connection* db = db_.get();
  if (!db) return out;
  // Ordered by rowid, so in the order `recordMentions` inserted them.
  const auto r = db->select(QStringLiteral("SELECT asset_id, surface FROM asset_mentions WHERE work_id = $1 AND "
                                           "chapter_id = $2 ORDER BY rowid"),
                            {workId, chapterId});
  if (!r.ok) {
    if (error) *error = r.error;
    return out;
  }
  for (const QVariantList& row : r.rows) out << bible::Mention{row.value(0).toString(), row.value(1).toString()};
  return out;
}

// Pending assets are counted from the merged list when there is no database or a copy exists, and
// by a COUNT query otherwise. Pending relations are counted only with a database.
AssetPendingCounts AssetStore::countPending(const QString& workId, QString* error) {
  AssetPendingCounts out;
  auto fromList = [&]() {
    for (const Asset& a : listAssets(workId))
      if (a.status == Review::Pending) ++out.assets;
  };
  sql::Connection* db = db_.get();
  if (!db) {
    fromList();
    return out;
  }
  if (!readCopy(workId).isEmpty()) {
    fromList();  // edits still in the copy count as the author sees them
  } else {
    const auto a = db->select(
        QStringLiteral(
            "SELECT COUNT(*) FROM assets WHERE work_id = $1 AND deleted_at = 0 AND status = 'pending'"),
        {workId});
    if (!a.ok) {
      if (error) *error = a.error;
      // A failed count falls back to the merged list and keeps the error.
      fromList();
    } else {
      out.assets = a.scalar().toInt();
    }
  }
  // Only relations with both ends live are counted, through the same joins as the list.
  const auto r = db->select(QStringLiteral("SELECT COUNT(*) ") + relationWhere() +
                                QStringLiteral(" AND r.status NOT IN ('confirmed', 'ignored')"),
                            {workId});
  if (!r.ok) {
    if (error) *error = r.error;
  } else {
    out.relations = r.scalar().toInt();
  }
  return out;
}

QList<WorkTable> AssetStore::workTables() {
  // Mentions and relations hang on assets, so they come first.
  return {purgeOnly("asset_mentions"), purgeOnly("asset_relations"), assetsEntry()};
}

}  // namespace penvale
