#pragma once
// The registry of per-work tables. Every table that holds rows of one work has one owner
// (the store that reads and writes it) and one entry here, saying how its rows are purged
// with the work, carried by a backup, written back by a restore and cleaned of old deletion
// records. Purges, backups, restores and clean-ups loop over the registry, so a new table
// is added in one place: its owner's list.
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "core/workdoc.h"

namespace penvale {

namespace sql {
class Connection;
}

/// What a restore writes back: the document (already read from the backup), the backup's
/// members, and whether its deletion lists are taken (a backup file of ours) or not (a
/// picked snapshot, whose deletion lists are not trusted).
struct RestoreInput {
  const WorkDoc& doc;
  const QJsonObject& backup;
  bool withTombstones = true;
  qint64 now = 0;
};

struct WorkTable {
  /// The tables this entry covers; they belong to one owner.
  QStringList tables;
  /// Deletes every row of the work. Runs inside the purge's transaction, in registry order.
  std::function<bool(sql::Connection& db, const QString& workId, QString* error)> purge;
  /// Adds the work's rows to a backup, as members named the way the backup names them. A
  /// read that fails fails the backup: an empty list in its place would, once restored,
  /// delete every row of the table.
  std::function<bool(sql::Connection& db, const QString& workId, QJsonObject* members, QString* error)>
      backup;
  /// Replaces the work's rows with those of the restore, inside its transaction. A member
  /// the backup does not carry leaves the rows as they are.
  std::function<bool(sql::Connection& db, const QString& workId, const RestoreInput& in, QString* error)>
      restore;
  /// Deletes deletion records older than `cut` (epoch ms) of one work, or of every work
  /// without `workId`, and adds their number to `removed`.
  std::function<bool(sql::Connection& db, qint64 cut, const std::optional<QString>& workId, int* removed,
                     QString* error)>
      cleanTombstones;
};

/// Every entry, in the order purges and restores run (rows found through another table's
/// rows come before it).
const QList<WorkTable>& workTableRegistry();

namespace worktables {

/// The loops over the registry; each stops at the first failure with `error` set. None opens
/// a transaction: the caller's logical write holds them.
bool purge(sql::Connection& db, const QString& workId, QString* error);
bool readBackup(sql::Connection& db, const QString& workId, QJsonObject* members, QString* error);
bool restore(sql::Connection& db, const QString& workId, const RestoreInput& in, QString* error);
bool cleanTombstones(sql::Connection& db, qint64 cut, const std::optional<QString>& workId, int* removed,
                     QString* error);

}  // namespace worktables

}  // namespace penvale
