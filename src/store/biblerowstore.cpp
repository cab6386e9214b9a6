/*
 * Moves the story-bible rows of a work between SQLite tables and the JSON shape that backups
 * carry. Reading turns each column into a camel-case key and decodes the JSON-text columns.
 * Writing maps keys back onto whatever columns the table declares. Each id is checked against
 * every work before insert, and an id taken by another work is swapped for a fresh one. entryOf
 * wraps these calls as the foreshadow registry entry. Its restore runs replaceAll before
 * addTombstones, because replaceAll deletes every row of the work, deletion records included.
 */
#include "store/biblerowstore.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include "core/bible.h"
#include "core/ids.h"
#include "store/sqlite.h"

namespace penvale {

namespace {

using Table = BibleRowStore::Table;

// Columns stored as JSON text; backups carry them as JSON values.
bool jsonColumn(const QString& c) {
  // Built once on the first call. The lookup is by exact snake-case column name, so a camel-case
  // key such as planPayoff does not match.
  static const QSet<QString> cols = {QStringLiteral("fields"), QStringLiteral("aliases"),
                                     QStringLiteral("hints"),  QStringLiteral("plant"),
                                     QStringLiteral("payoff"), QStringLiteral("plan_payoff")};
  return cols.contains(c);
}

// Drops each underscore and upper-cases the character after it: "plan_payoff" gives "planPayoff"
// and "created_at" gives "createdAt". A name without underscores comes back unchanged.
QString camel(const QString& snake) {
  QString out;
  bool up = false;
  for (QChar c : snake) {
    if (c == u'_') {
      up = true;
      continue;
    }
    out += up ? c.toUpper() : c;
    up = false;
  }
  return out;
}

// Only a JSON column holding text that opens with { or [ and parses to an object or array becomes
// a JSON value; hints "[]" gives an empty array. Anything else, including an empty plant string or
// text that fails to parse, goes through QJsonValue::fromVariant as it is.
QJsonValue toJson(const QString& column, const QVariant& v) {
  if (jsonColumn(column) && v.typeId() == QMetaType::QString) {
    const QString t = v.toString();
    if (t.startsWith(u'{') || t.startsWith(u'[')) {
      const QJsonDocument d = QJsonDocument::fromJson(t.toUtf8());
      if (d.isObject()) return d.object();
      if (d.isArray()) return d.array();
    }
  }
  return QJsonValue::fromVariant(v);
}

// Reverses toJson for writing. Objects and arrays become compact JSON text, booleans become 1 or
// 0, whole doubles become integers (3.0 gives 3, while 2.5 stays 2.5), and everything else becomes
// its string form.
QVariant toColumn(const QJsonValue& v) {
  if (v.isObject()) return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
  if (v.isArray()) return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
  if (v.isBool()) return v.toBool() ? 1 : 0;
  if (v.isDouble()) {
    const double d = v.toDouble();
    // JSON numbers arrive as doubles; the round trip through qint64 keeps whole values such as ord
    // and millisecond times as integers.
    if (d == double(qint64(d))) return qint64(d);
    return d;
  }
  return v.toString();
}

// Prefix handed to ids::storeId whenever a fresh id is needed for the table.
QString idPrefix(Table table) { return table == Table::Assets ? QStringLiteral("a") : QStringLiteral("f"); }

// Sets the optional error and yields false, so a caller can return the call directly.
bool fail(const QString& text, QString* error) {
  if (error) *error = text;
  return false;
}

// Runs one statement. On failure the connection's error text is passed out; on success the
// affected row count is stored only when the caller asks for it.
bool execRows(sql::Connection& db, const QString& text, const QVariantList& values, QString* error,
              qint64* changed = nullptr) {
  const auto r = db.execute(text, values);
  if (!r.ok) return fail(r.error, error);
  if (changed) *changed = r.rowsAffected;
  return true;
}

// How a backup names the two lists of one table.
struct Members {
  Table table;
  QString live;
  QString deleted;
};

// These key names are part of the backup format: backup writes the lists under them and restore
// looks them up by the same strings.
const Members kMembers[] = {{Table::Assets, QStringLiteral("assets"), QStringLiteral("assetDeleted")},
                            {Table::Foreshadows, QStringLiteral("foreshadows"), QStringLiteral("fsDeleted")}};

// Each lambda captures the Members by value and builds its own BibleRowStore on the connection it
// is handed, so the entry holds no connection of its own.
WorkTable entryOf(const Members& m) {
  WorkTable t;
  t.tables = {BibleRowStore::tableName(m.table)};
  // Removes every row of the work, live and deleted alike.
  t.purge = [m](sql::Connection& db, const QString& workId, QString* error) {
    return execRows(
        db, QStringLiteral("DELETE FROM %1 WHERE work_id = $1").arg(BibleRowStore::tableName(m.table)),
        {workId}, error);
  };
  t.backup = [m](sql::Connection& db, const QString& workId, QJsonObject* members, QString* error) {
    BibleRowStore rows(db);
    QJsonArray live, deleted;
    if (!rows.readLive(m.table, workId, &live, error) ||
        !rows.readTombstones(m.table, workId, &deleted, error))
      return false;
    // Each live foreshadow row is parsed into the record and written back out, so values appear in
    // the record's types rather than the column types. The workId key is dropped because the
    // restoring work supplies its own.
    if (m.table == Table::Foreshadows) {
      // Backups carry the record's own form (`redHerring` a boolean, anchors objects).
      QJsonArray typed;
      for (const QJsonValue& row : live) {
        QJsonObject o = bible::foreshadowToJson(bible::foreshadowFromJson(row.toObject()));
        o.remove(QStringLiteral("workId"));
        typed.append(o);
      }
      live = typed;
    }
    members->insert(m.live, live);
    members->insert(m.deleted, deleted);
    return true;
  };
  // A missing or non-array live list leaves the work's rows untouched. Deletion records are added
  // only when the input asks for them and the list is an array.
  t.restore = [m](sql::Connection& db, const QString& workId, const RestoreInput& in, QString* error) {
    BibleRowStore rows(db);
    const QJsonValue live = in.backup.value(m.live);
    if (live.isArray() && !rows.replaceAll(m.table, workId, live.toArray(), in.now, error)) return false;
    const QJsonValue deleted = in.backup.value(m.deleted);
    return !in.withTombstones || !deleted.isArray() ||
           rows.addTombstones(m.table, workId, deleted.toArray(), in.now, error);
  };
  t.cleanTombstones = [m](sql::Connection& db, qint64 cut, const std::optional<QString>& workId, int* removed,
                          QString* error) {
    return BibleRowStore(db).purgeTombstonesBefore(m.table, cut, workId, removed, error);
  };
  return t;
}

}  // namespace

QString BibleRowStore::tableName(Table table) {
  return table == Table::Assets ? QStringLiteral("assets") : QStringLiteral("foreshadows");
}

QList<WorkTable> BibleRowStore::workTables() {
  // The assets, the rows that hang on them and the extraction state belong to AssetStore and
  // ExtractStore; the foreshadows stay here.
  return {entryOf(kMembers[1])};
}

// Selecting every column lets new columns reach backups with no change here. work_id and
// deleted_at are left out because a restore sets both itself. The id tiebreak keeps the order
// stable when two rows share an ord.
bool BibleRowStore::readLive(Table table, const QString& workId, QJsonArray* out, QString* error) {
  const auto r =
      db_.select(QStringLiteral("SELECT * FROM %1 WHERE work_id = $1 AND deleted_at = 0 ORDER BY ord, id")
                     .arg(tableName(table)),
                 {workId});
  if (!r.ok) return fail(r.error, error);
  QJsonArray rows;
  for (const QVariantList& row : r.rows) {
    QJsonObject o;
    for (int c = 0; c < r.columns.size(); ++c) {
      const QString col = r.columns.at(c);
      if (col == u"work_id" || col == u"deleted_at") continue;
      o.insert(camel(col), toJson(col, row.value(c)));
    }
    rows.append(o);
  }
  *out = rows;
  return true;
}

// deletedAt is stored as a double because JSON numbers are doubles, and millisecond times fit in
// one exactly. Records with equal deletion times are ordered by id.
bool BibleRowStore::readTombstones(Table table, const QString& workId, QJsonArray* out, QString* error) {
  const auto r = db_.select(QStringLiteral("SELECT id, title, deleted_at FROM %1 WHERE work_id = $1 AND "
                                           "deleted_at > 0 ORDER BY deleted_at, id")
                                .arg(tableName(table)),
                            {workId});
  if (!r.ok) return fail(r.error, error);
  QJsonArray rows;
  for (const QVariantList& row : r.rows)
    rows.append(QJsonObject{{QStringLiteral("id"), row.value(0).toString()},
                            {QStringLiteral("title"), row.value(1).toString()},
                            {QStringLiteral("deletedAt"), double(row.value(2).toLongLong())}});
  *out = rows;
  return true;
}

// The owner of an id in the table: the work id, or empty when the id is free.
std::optional<QString> BibleRowStore::ownerOf(Table table, const QString& id, QString* error,
                                              qint64* deletedAt) {
  // There are three results: nullopt when the query fails, an empty string when no row has the id,
  // and otherwise the owning work id. deletedAt is written only in the last case, so a caller must
  // give it a start value.
  const auto r = db_.select(
      QStringLiteral("SELECT work_id, deleted_at FROM %1 WHERE id = $1").arg(tableName(table)), {id});
  if (!r.ok) {
    fail(r.error, error);
    return std::nullopt;
  }
  if (r.rows.isEmpty()) return QString();
  if (deletedAt) *deletedAt = r.rows.first().value(1).toLongLong();
  return r.rows.first().value(0).toString();
}

// Draws ids from ids::storeId until one is unused in this table. An empty return means a lookup
// failed and error is set.
QString BibleRowStore::freeId(Table table, qint64 now, QString* error) {
  for (;;) {
    const QString id = ids::storeId(idPrefix(table), now);
    const auto owner = ownerOf(table, id, error);
    if (!owner) return {};
    if (owner->isEmpty()) return id;
  }
}

bool BibleRowStore::replaceAll(Table table, const QString& workId, const QJsonArray& items, qint64 now,
                               QString* error) {
  const QString name = tableName(table);
  // The delete comes first, so any owner ownerOf finds afterwards is another work or an earlier
  // item of this same list. For example, two items with id f1 keep f1 for the first and get a
  // fresh id for the second.
  if (!execRows(db_, QStringLiteral("DELETE FROM %1 WHERE work_id = $1").arg(name), {workId}, error))
    return false;
  // Column names come from the table itself at run time, in declaration order.
  const auto info = db_.select(QStringLiteral("SELECT name FROM pragma_table_info($1)"), {name});
  if (!info.ok) return fail(info.error, error);
  QStringList cols;
  for (const QVariantList& row : info.rows) cols << row.value(0).toString();
  for (const QJsonValue& item : items) {
    const QJsonObject o = item.toObject();
    QString id = o.value(u"id").toString();
    // An item without an id is skipped rather than given one.
    if (id.isEmpty()) continue;
    const auto owner = ownerOf(table, id, error);
    if (!owner) return false;
    if (!owner->isEmpty()) {
      id = freeId(table, now, error);
      if (id.isEmpty()) return false;
    }
    QStringList names;
    QVariantList values;
    // Each column is filled by the first rule that applies. id, work_id and deleted_at are forced.
    // Otherwise a non-null value under the camel-case key is used. Failing that, the two
    // timestamps take now, title becomes empty and an asset's kind becomes character. Any other
    // column is left out so its SQL default applies. Example: {id: f1, title: X} on a table that
    // also has note gives id f1, the work id, title X, deleted_at 0 and now for both times, with
    // note omitted.
    for (const QString& col : cols) {
      QVariant v;
      if (col == u"id") {
        v = id;
      } else if (col == u"work_id") {
        v = workId;
      } else if (col == u"deleted_at") {
        v = 0;
      } else if (const QJsonValue j = o.value(camel(col)); !j.isUndefined() && !j.isNull()) {
        v = toColumn(j);
      } else if (col == u"created_at" || col == u"updated_at") {
        v = now;
      } else if (col == u"title") {
        v = QString();
      } else if (col == u"kind" && table == Table::Assets) {
        v = QStringLiteral("character");
      } else {
        continue;  // the column's default
      }
      names << col;
      values << v;
    }
    QStringList params;
    // The placeholders $1 to $n line up one by one with values and with the named columns.
    for (int i = 1; i <= values.size(); ++i) params << QStringLiteral("$%1").arg(i);
    // Column names come from the table's own definition, never from the backup.
    if (!execRows(db_,
                  QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                      .arg(name, names.join(u", "), params.join(u", ")),
                  values, error))
      return false;
  }
  return true;
}

bool BibleRowStore::addTombstones(Table table, const QString& workId, const QJsonArray& items, qint64 now,
                                  QString* error) {
  const QString name = tableName(table);
  // Each item becomes one deletion record. The first error ends the loop, and rows already written
  // are not undone here.
  for (const QJsonValue& item : items) {
    const QJsonObject o = item.toObject();
    QString id = o.value(u"id").toString();
    if (id.isEmpty()) continue;
    // A missing, zero or negative deletedAt falls back to now; a value of 1500.0 gives 1500.
    const qint64 at = o.value(u"deletedAt").toDouble() > 0 ? qint64(o.value(u"deletedAt").toDouble()) : now;
    qint64 deletedAt = 0;
    const auto owner = ownerOf(table, id, error, &deletedAt);
    if (!owner) return false;
    // A row of this work that already exists is only marked deleted, and one already marked keeps
    // its original deletion time.
    if (*owner == workId) {
      if (deletedAt > 0) continue;
      if (!execRows(db_, QStringLiteral("UPDATE %1 SET deleted_at = $2 WHERE id = $1").arg(name), {id, at},
                    error))
        return false;
      continue;
    }
    // An id held by another work gets a fresh id, so that work's row is never touched.
    if (!owner->isEmpty()) {
      id = freeId(table, now, error);
      if (id.isEmpty()) return false;
    }
    QString title = o.value(u"title").toString();
    // A blank title gets a fixed placeholder text.
    if (title.isEmpty()) title = QStringLiteral("（已删除）");
    // created_at, updated_at and deleted_at all take the deletion time. Asset records are inserted
    // with kind character.
    const bool ok =
        table == Table::Assets
            ? execRows(db_,
                       QStringLiteral("INSERT INTO assets (id, work_id, kind, title, created_at, updated_at, "
                                      "deleted_at) VALUES ($1, $2, 'character', $3, $4, $4, $4)"),
                       {id, workId, title, at}, error)
            : execRows(db_,
                       QStringLiteral("INSERT INTO foreshadows (id, work_id, title, created_at, updated_at, "
                                      "deleted_at) VALUES ($1, $2, $3, $4, $4, $4)"),
                       {id, workId, title, at}, error);
    if (!ok) return false;
  }
  return true;
}

bool BibleRowStore::purgeTombstonesBefore(Table table, qint64 cut, const std::optional<QString>& workId,
                                          int* removed, QString* error) {
  // deleted_at > 0 keeps live rows out. The comparison is strict, so a record deleted exactly at
  // cut stays. The work filter and its $2 are added only when a work is given.
  const QString where = workId ? QStringLiteral(" AND work_id = $2") : QString();
  qint64 changed = 0;
  if (!execRows(
          db_,
          QStringLiteral("DELETE FROM %1 WHERE deleted_at > 0 AND deleted_at < $1").arg(tableName(table)) +
              where,
          workId ? QVariantList{cut, *workId} : QVariantList{cut}, error, &changed))
    return false;
  // Adds to the caller's count rather than setting it, so one counter can total several tables;
  // the caller supplies the start value.
  if (removed) *removed += int(changed);
  return true;
}

bool BibleRowStore::health(QHash<QString, BibleHealth>* out, QString* error) {
  // Returns one row per live work. The correlated COUNTs give zero, not a missing row, for a work
  // with no assets or foreshadows. Open foreshadows are live ones whose status is neither paid nor
  // abandoned. Results go into out, replacing entries with the same work id and leaving the
  // others.
  const auto r = db_.select(QStringLiteral(
      "SELECT w.id, "
      "(SELECT COUNT(*) FROM assets a WHERE a.work_id = w.id AND a.deleted_at = 0 AND a.status = 'pending'), "
      "(SELECT COUNT(*) FROM foreshadows f WHERE f.work_id = w.id AND f.deleted_at = 0 AND f.review = "
      "'pending'), "
      "(SELECT COUNT(*) FROM foreshadows f WHERE f.work_id = w.id AND f.deleted_at = 0 "
      "AND f.status NOT IN ('paid', 'abandoned')) "
      "FROM works w WHERE w.deleted_at = 0"));
  if (!r.ok) return fail(r.error, error);
  for (const QVariantList& row : r.rows)
    out->insert(row.value(0).toString(), {row.value(1).toInt(), row.value(2).toInt(), row.value(3).toInt()});
  return true;
}

}  // namespace penvale
