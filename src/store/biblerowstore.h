#pragma once
// The story-bible rows of each work (assets and foreshadows) as backups carry them: every
// column under its camel-case name, JSON columns as JSON values. The store works on a given
// connection, so a caller can run it inside its own transaction (a restore, a purge).
// Its registry entry covers the foreshadows; the assets' entry belongs to AssetStore, which
// reuses the deletion-record helpers here.
#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <optional>

#include "store/worktables.h"

namespace penvale {

namespace sql {
class Connection;
}

struct BibleHealth {
  int pendingAssets = 0;
  int pendingForeshadows = 0;
  int openForeshadows = 0;
};

class BibleRowStore {
 public:
  enum class Table { Assets, Foreshadows };
  static QString tableName(Table table);

  explicit BibleRowStore(sql::Connection& db) : db_(db) {}

  /// Live rows of the work, ordered by `ord` then id. False with `error` when they cannot
  /// be read; never an empty list in place of rows.
  bool readLive(Table table, const QString& workId, QJsonArray* out, QString* error);
  /// Deletion records of the work as {id, title, deletedAt}, oldest first.
  bool readTombstones(Table table, const QString& workId, QJsonArray* out, QString* error);
  /// Removes every row of the work (deletion records included) and writes `items`. An id
  /// that another work owns gets a new id instead of taking that row.
  bool replaceAll(Table table, const QString& workId, const QJsonArray& items, qint64 now, QString* error);
  /// Adds deletion records; an existing row of the work is marked deleted unless it already
  /// is, and an id another work owns gets a new id.
  bool addTombstones(Table table, const QString& workId, const QJsonArray& items, qint64 now, QString* error);
  /// Deletes deletion records older than `cut` of one work (or of all); the number removed
  /// is added to `removed`.
  bool purgeTombstonesBefore(Table table, qint64 cut, const std::optional<QString>& workId, int* removed,
                             QString* error);
  /// Per live work: assets and foreshadows waiting for review, foreshadows not yet paid off.
  bool health(QHash<QString, BibleHealth>* out, QString* error);

  /// The registry entries of the tables this store owns.
  static QList<WorkTable> workTables();

 private:
  std::optional<QString> ownerOf(Table table, const QString& id, QString* error, qint64* deletedAt = nullptr);
  QString freeId(Table table, qint64 now, QString* error);

  sql::Connection& db_;
};

}  // namespace penvale
