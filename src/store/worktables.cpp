/*
 * Builds the registry of per-work tables once and runs the four per-work operations over it. Each
 * loop walks the entries in registry order, skips an entry whose hook is empty, and returns false
 * at the first hook that fails, so later tables are never touched; the rows already changed are
 * left to the caller's transaction to keep or roll back.
 */
#include "store/worktables.h"

#include "store/assetstore.h"
#include "store/biblerowstore.h"
#include "store/extractstore.h"
#include "store/outlinestore.h"
#include "store/versionstore.h"
#include "store/workstore.h"

namespace penvale {

const QList<WorkTable>& workTableRegistry() {
  // A function-local static: the lambda runs on the first call only, and every later call returns
  // the same list.
  static const QList<WorkTable> all = [] {
    QList<WorkTable> list;
    // Versions are found through the chapter rows, so they go before them; the works row,
    // which every other row hangs on, goes last (WorkStore lists it last).
    list << VersionStore::workTables() << AssetStore::workTables() << ExtractStore::workTables()
         << BibleRowStore::workTables() << OutlineStore::workTables() << WorkStore::workTables();
    return list;
  }();
  return all;
}

namespace worktables {

bool purge(sql::Connection& db, const QString& workId, QString* error) {
  // The works row comes last here, so every table whose rows hang on it is purged before it.
  for (const WorkTable& t : workTableRegistry())
    if (t.purge && !t.purge(db, workId, error)) return false;
  return true;
}

bool readBackup(sql::Connection& db, const QString& workId, QJsonObject* members, QString* error) {
  for (const WorkTable& t : workTableRegistry())
    if (t.backup && !t.backup(db, workId, members, error)) return false;
  return true;
}

bool restore(sql::Connection& db, const QString& workId, const RestoreInput& in, QString* error) {
  for (const WorkTable& t : workTableRegistry())
    if (t.restore && !t.restore(db, workId, in, error)) return false;
  return true;
}

// Each hook adds its own count to `removed`, so the caller must set it to zero first; a failure
// leaves the counts of the tables already cleaned in it.
bool cleanTombstones(sql::Connection& db, qint64 cut, const std::optional<QString>& workId, int* removed,
                     QString* error) {
  for (const WorkTable& t : workTableRegistry())
    if (t.cleanTombstones && !t.cleanTombstones(db, cut, workId, removed, error)) return false;
  return true;
}

}  // namespace worktables

}  // namespace penvale
