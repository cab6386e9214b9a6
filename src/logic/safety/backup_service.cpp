#include "logic/safety/backup_service.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <QSet>

#include "core/clock.h"
#include "core/ids.h"
#include "core/log.h"
#include "host/commands.h"
#include "store/libdb.h"
#include "store/outlinestore.h"
#include "store/sqlite.h"
#include "store/workstore.h"

namespace penvale::safety {

namespace {

// Table names come only from this list, never from outside text.
bool knownTable(const QString& t) { return t == u"assets" || t == u"foreshadows"; }

// Columns stored as JSON text; backups carry them as JSON values.
bool jsonColumn(const QString& c) {
  static const QSet<QString> cols = {QStringLiteral("fields"), QStringLiteral("aliases"),
                                     QStringLiteral("hints"),  QStringLiteral("plant"),
                                     QStringLiteral("payoff"), QStringLiteral("plan_payoff")};
  return cols.contains(c);
}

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

QStringList columnsOf(sql::Connection& db, const QString& table) {
  QStringList cols;
  const auto r = db.select(QStringLiteral("PRAGMA table_info(%1)").arg(table));
  for (const QVariantList& row : r.rows) cols << row.value(1).toString();
  return cols;
}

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

QVariant toColumn(const QJsonValue& v) {
  if (v.isObject()) return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
  if (v.isArray()) return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
  if (v.isBool()) return v.toBool() ? 1 : 0;
  if (v.isDouble()) {
    const double d = v.toDouble();
    if (d == double(qint64(d))) return qint64(d);
    return d;
  }
  return v.toString();
}

QString idPrefix(const QString& table) {
  return table == u"assets" ? QStringLiteral("a") : QStringLiteral("f");
}

// The owner of an id in the table: the work id, or empty when the id is free.
std::optional<QString> ownerOf(sql::Connection& db, const QString& table, const QString& id, QString* error,
                               qint64* deletedAt = nullptr) {
  const auto r =
      db.select(QStringLiteral("SELECT work_id, deleted_at FROM %1 WHERE id = $1").arg(table), {id});
  if (!r.ok) {
    *error = r.error;
    return std::nullopt;
  }
  if (r.rows.isEmpty()) return QString();
  if (deletedAt) *deletedAt = r.rows.first().value(1).toLongLong();
  return r.rows.first().value(0).toString();
}

QString freeId(sql::Connection& db, const QString& table, qint64 now, QString* error) {
  for (;;) {
    const QString id = ids::storeId(idPrefix(table), now);
    const auto owner = ownerOf(db, table, id, error);
    if (!owner) return {};
    if (owner->isEmpty()) return id;
  }
}

std::optional<QJsonObject> parseObject(const QByteArray& text, QString* error) {
  QJsonParseError err{};
  const QJsonDocument d = QJsonDocument::fromJson(text, &err);
  if (err.error != QJsonParseError::NoError) {
    *error = err.errorString();
    return std::nullopt;
  }
  if (!d.isObject()) {
    *error = QStringLiteral("备份不是 JSON 对象");
    return std::nullopt;
  }
  return d.object();
}

WorkDoc docOf(const QJsonObject& json) {
  // A backup without volumes restores as an empty work; readDoc refuses only broken shapes.
  QJsonObject shape{{QStringLiteral("title"), json.value(u"title").toString()},
                    {QStringLiteral("volumes"), json.value(u"volumes").toArray()}};
  WorkDoc doc = workjson::readDoc(shape).value_or(WorkDoc{});
  doc.dropTemporary();
  return doc;
}

}  // namespace

namespace biblerows {

QJsonArray readLive(sql::Connection& db, const QString& table, const QString& workId) {
  QJsonArray out;
  if (!knownTable(table)) return out;
  const auto r = db.select(
      QStringLiteral("SELECT * FROM %1 WHERE work_id = $1 AND deleted_at = 0 ORDER BY ord, id").arg(table),
      {workId});
  if (!r.ok) return out;
  for (const QVariantList& row : r.rows) {
    QJsonObject o;
    for (int c = 0; c < r.columns.size(); ++c) {
      const QString col = r.columns.at(c);
      if (col == u"work_id" || col == u"deleted_at") continue;
      o.insert(camel(col), toJson(col, row.value(c)));
    }
    out.append(o);
  }
  return out;
}

QJsonArray readTombstones(sql::Connection& db, const QString& table, const QString& workId) {
  QJsonArray out;
  if (!knownTable(table)) return out;
  const auto r = db.select(QStringLiteral("SELECT id, title, deleted_at FROM %1 WHERE work_id = $1 AND "
                                          "deleted_at > 0 ORDER BY deleted_at, id")
                               .arg(table),
                           {workId});
  for (const QVariantList& row : r.rows)
    out.append(QJsonObject{{QStringLiteral("id"), row.value(0).toString()},
                           {QStringLiteral("title"), row.value(1).toString()},
                           {QStringLiteral("deletedAt"), double(row.value(2).toLongLong())}});
  return out;
}

bool replaceAll(sql::Connection& db, const QString& table, const QString& workId, const QJsonArray& items,
                qint64 now, QString* error) {
  if (!knownTable(table)) return false;
  const auto del = db.execute(QStringLiteral("DELETE FROM %1 WHERE work_id = $1").arg(table), {workId});
  if (!del.ok) {
    *error = del.error;
    return false;
  }
  const QStringList cols = columnsOf(db, table);
  for (const QJsonValue& item : items) {
    const QJsonObject o = item.toObject();
    QString id = o.value(u"id").toString();
    if (id.isEmpty()) continue;
    const auto owner = ownerOf(db, table, id, error);
    if (!owner) return false;
    if (!owner->isEmpty()) {
      id = freeId(db, table, now, error);
      if (id.isEmpty()) return false;
    }
    QStringList names;
    QVariantList values;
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
      } else if (col == u"kind" && table == u"assets") {
        v = QStringLiteral("character");
      } else {
        continue;  // the column's default
      }
      names << col;
      values << v;
    }
    QStringList params;
    for (int i = 1; i <= values.size(); ++i) params << QStringLiteral("$%1").arg(i);
    const auto r = db.execute(
        QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(table, names.join(u", "), params.join(u", ")),
        values);
    if (!r.ok) {
      *error = r.error;
      return false;
    }
  }
  return true;
}

bool addTombstones(sql::Connection& db, const QString& table, const QString& workId, const QJsonArray& items,
                   qint64 now, QString* error) {
  if (!knownTable(table)) return false;
  for (const QJsonValue& item : items) {
    const QJsonObject o = item.toObject();
    QString id = o.value(u"id").toString();
    if (id.isEmpty()) continue;
    const qint64 at = o.value(u"deletedAt").toDouble() > 0 ? qint64(o.value(u"deletedAt").toDouble()) : now;
    qint64 deletedAt = 0;
    const auto owner = ownerOf(db, table, id, error, &deletedAt);
    if (!owner) return false;
    if (*owner == workId) {
      if (deletedAt > 0) continue;
      const auto r =
          db.execute(QStringLiteral("UPDATE %1 SET deleted_at = $2 WHERE id = $1").arg(table), {id, at});
      if (!r.ok) {
        *error = r.error;
        return false;
      }
      continue;
    }
    if (!owner->isEmpty()) {
      id = freeId(db, table, now, error);
      if (id.isEmpty()) return false;
    }
    QString title = o.value(u"title").toString();
    if (title.isEmpty()) title = QStringLiteral("（已删除）");
    const auto r =
        table == u"assets"
            ? db.execute(
                  QStringLiteral("INSERT INTO assets (id, work_id, kind, title, created_at, updated_at, "
                                 "deleted_at) VALUES ($1, $2, 'character', $3, $4, $4, $4)"),
                  {id, workId, title, at})
            : db.execute(
                  QStringLiteral("INSERT INTO foreshadows (id, work_id, title, created_at, updated_at, "
                                 "deleted_at) VALUES ($1, $2, $3, $4, $4, $4)"),
                  {id, workId, title, at});
    if (!r.ok) {
      *error = r.error;
      return false;
    }
  }
  return true;
}

}  // namespace biblerows

BackupService::BackupService(WorkStore& works, LibraryDb& db, OutlineStore* outlines,
                             host::BackupFiles& files, const Clock& clock, Hooks hooks)
    : works_(works), db_(db), outlines_(outlines), files_(files), clock_(clock), hooks_(std::move(hooks)) {}

struct BackupService::Parts {
  WorkDoc doc;
  QJsonArray assets, foreshadows, assetDeleted, fsDeleted;
  QList<ChapterTombstone> deleted;
  QJsonValue outline;
  QByteArray build() const {
    return workjson::snapshot(doc, assets, foreshadows, deleted, assetDeleted, fsDeleted, outline);
  }
};

BackupService::Parts BackupService::gather(const WorkDoc& doc, const QString& workId) {
  Parts p;
  p.doc = doc;
  if (sql::Connection* db = db_.get()) {
    p.assets = biblerows::readLive(*db, QStringLiteral("assets"), workId);
    p.foreshadows = biblerows::readLive(*db, QStringLiteral("foreshadows"), workId);
    p.assetDeleted = biblerows::readTombstones(*db, QStringLiteral("assets"), workId);
    p.fsDeleted = biblerows::readTombstones(*db, QStringLiteral("foreshadows"), workId);
  }
  p.outline = outlines_ ? QJsonValue(outlines_->getOutline(workId)) : QJsonValue(QJsonValue::Null);
  p.deleted = works_.listTombstones(workId);
  return p;
}

QByteArray BackupService::backupContent(const WorkDoc& doc, const QString& workId) {
  return gather(doc, workId).build();
}

bool BackupService::throttled(bool force) {
  const qint64 now = clock_.nowMs();
  if (!force && lastAutoStart_ && now - *lastAutoStart_ < kAutoBackupThrottleMs) return true;
  lastAutoStart_ = now;
  return false;
}

std::optional<QString> BackupService::autoBackup(const WorkDoc& doc, bool force, const QString& workId) {
  if (throttled(force)) return std::nullopt;
  const auto r = files_.saveBackup(backupContent(doc, workId), workId);
  if (!r) {
    qCWarning(lcSafety).noquote() << kLogBackupFailed << r.error();
    return std::nullopt;
  }
  return r.value();
}

void BackupService::autoBackupAsync(const WorkDoc& doc, bool force, const QString& workId, QObject* context,
                                    std::function<void(const std::optional<QString>&)> done) {
  QPointer<QObject> guard(context);
  auto deliver = [guard, done](const std::optional<QString>& path) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [guard, done, path] {
          if (guard && done) done(path);
        },
        Qt::QueuedConnection);
  };
  if (throttled(force)) {
    deliver(std::nullopt);
    return;
  }
  if (!writer_) {
    writer_ = std::make_unique<QThreadPool>();
    writer_->setMaxThreadCount(1);  // one at a time, in order: thinning never races a write
  }
  host::BackupFiles* files = &files_;
  writer_->start([parts = gather(doc, workId), workId, files, deliver] {
    const auto r = files->saveBackup(parts.build(), workId);
    if (!r) qCWarning(lcSafety).noquote() << kLogBackupFailed << r.error();
    deliver(r ? std::optional<QString>(r.value()) : std::nullopt);
  });
}

void BackupService::waitForBackups() {
  if (writer_) writer_->waitForDone();
}

BackupService::~BackupService() { waitForBackups(); }

QList<host::FileEntry> BackupService::listBackups(const QString& workId) {
  const auto r = files_.listBackups();
  if (!r) {
    qCWarning(lcSafety).noquote() << kLogBackupListFailed << r.error();
    return {};
  }
  if (workId.isEmpty()) return r.value();
  QList<host::FileEntry> out;
  for (const host::FileEntry& e : r.value()) {
    const QString tag = host::backupTagOf(e.name);
    if (tag == workId || (workId == u"main" && tag == u"book")) out.append(e);
  }
  return out;
}

BackupCount BackupService::countBackups(const QString& workId) {
  const QList<host::FileEntry> list = listBackups(workId);
  return {int(list.size()), list.isEmpty() ? 0 : list.first().modified};
}

bool BackupService::deleteBackup(const QString& name) { return files_.deleteBackup(name).ok(); }

int BackupService::cleanupBackups(int days) { return files_.cleanupBackups(days).valueOr(0); }

std::optional<WorkDoc> BackupService::readBackupFile(const QString& name) {
  const auto text = files_.readBackup(name);
  QString err = text.error();
  std::optional<QJsonObject> json;
  if (text) json = parseObject(text.value().toUtf8(), &err);
  if (!json) {
    qCWarning(lcSafety).noquote() << kLogBackupReadFailed << err;
    return std::nullopt;
  }
  return docOf(*json);
}

host::Result<WorkDoc> BackupService::restore(const QJsonObject& json, const QString& workId,
                                             bool fromBackup) {
  const WorkDoc doc = docOf(json);
  if (hooks_.beforeRestore) hooks_.beforeRestore(workId);
  const qint64 now = clock_.nowMs();
  const QList<ChapterTombstone> tombstones =
      fromBackup ? workjson::readTombstones(json.value(u"deleted")) : QList<ChapterTombstone>{};
  auto extra = [&](sql::Connection& db, QString* error) {
    if (hooks_.midRestore) hooks_.midRestore();
    for (const auto& [key, table] : {std::pair{u"assets", QStringLiteral("assets")},
                                     std::pair{u"foreshadows", QStringLiteral("foreshadows")}}) {
      const QJsonValue list = json.value(QStringView(key));
      if (list.isArray() && !biblerows::replaceAll(db, table, workId, list.toArray(), now, error))
        return false;
    }
    if (!fromBackup) return true;
    const QJsonValue ad = json.value(u"assetDeleted");
    const QJsonValue fd = json.value(u"fsDeleted");
    return (!ad.isArray() ||
            biblerows::addTombstones(db, QStringLiteral("assets"), workId, ad.toArray(), now, error)) &&
           (!fd.isArray() ||
            biblerows::addTombstones(db, QStringLiteral("foreshadows"), workId, fd.toArray(), now, error));
  };
  QString error;
  if (!works_.replaceWork(workId, doc, tombstones, !fromBackup, extra, &error))
    return host::Result<WorkDoc>::failure(error);
  return host::Result<WorkDoc>::success(doc);
}

host::Result<WorkDoc> BackupService::restoreBackup(const QString& name, const QString& workId) {
  const auto text = files_.readBackup(name);
  if (!text) return host::Result<WorkDoc>::failure(text.error());
  QString err;
  const auto json = parseObject(text.value().toUtf8(), &err);
  if (!json) return host::Result<WorkDoc>::failure(err);
  return restore(*json, workId, true);
}

host::Result<WorkDoc> BackupService::restoreSnapshot(const QJsonObject& snapshot, const QString& workId) {
  return restore(snapshot, workId, false);
}

host::Result<WorkDoc> BackupService::restoreFromFile(const QString& path, const QString& workId) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return host::Result<WorkDoc>::failure(host::oneLine(f.errorString()));
  QString err;
  const auto json = parseObject(f.readAll(), &err);
  if (!json || !json->value(u"volumes").isArray()) return host::Result<WorkDoc>::failure(kNotABackup);
  return restoreSnapshot(*json, workId);
}

bool BackupService::restoreTombstones(const QString& workId, const QJsonValue& assetDeleted,
                                      const QJsonValue& fsDeleted) {
  if (!assetDeleted.isArray() && !fsDeleted.isArray()) return true;
  sql::Connection* db = db_.get();
  if (!db) return false;
  const qint64 now = clock_.nowMs();
  sql::Transaction tx(*db);
  QString err = tx.error();
  bool ok = tx.ok() &&
            (!assetDeleted.isArray() || biblerows::addTombstones(*db, QStringLiteral("assets"), workId,
                                                                 assetDeleted.toArray(), now, &err)) &&
            (!fsDeleted.isArray() || biblerows::addTombstones(*db, QStringLiteral("foreshadows"), workId,
                                                              fsDeleted.toArray(), now, &err));
  ok = tx.commitIf(ok, &err);
  if (!ok) qCWarning(lcSafety).noquote() << kLogTombstonesFailed << err;
  return ok;
}

}  // namespace penvale::safety
