#pragma once
// The foreshadow ledger of each work (table `foreshadows`). Writers report whether the row
// reached the database; a save that did not is kept as a local copy in the key–value store
// and written back the next time the ledger is read with the database working.
#include <QList>
#include <QString>

#include "core/bible.h"
#include "core/kv_keys.h"

namespace penvale {

class Clock;
class KvStore;
class LibraryDb;

namespace sql {
class Connection;
}

/// What a save leaves as it is when the caller does not know it: an update keeps the stored
/// review, an insert takes "confirmed".
struct FsKeep {
  bool review = false;
};

class ForeshadowStore {
 public:
  ForeshadowStore(LibraryDb& db, KvStore& kv, const Clock& clock);

  /// Live foreshadows of the work by `ord`, then creation time. Saves waiting in the local copy
  /// are written back first (and shown over the rows when they still cannot be). False with
  /// `error` when the database could not be read; `out` then holds the local copy.
  bool listForeshadows(const QString& workId, QList<bible::Foreshadow>* out, QString* error = nullptr);
  /// Insert or update by id; `createdAt`/`updatedAt` of 0 become now; revives a deletion
  /// record. False with `error` when the row did not reach the database (the save then waits
  /// in the local copy).
  bool saveForeshadow(const bible::Foreshadow& fs, FsKeep keep = {}, QString* error = nullptr);
  /// Turns a live row into a deletion record (anchors and note emptied, title kept); a second
  /// call keeps the first deletion time. `at` of 0 means now.
  bool deleteForeshadow(const QString& id, const QString& workId, qint64 at = 0, QString* error = nullptr);
  /// Removes every row of the work, deletion records included, and its local copy.
  bool clearForeshadows(const QString& workId, QString* error = nullptr);
  /// A new unsaved entry: fresh id, everything empty, `plan`, times and `ord` = now.
  bible::Foreshadow blankForeshadow(const QString& workId) const;
  /// The work's deletion records.
  bool listFsTombstones(const QString& workId, QList<bible::Tombstone>* out, QString* error = nullptr);

  /// Saves of the work that wait in the local copy (tests and the panel's state line).
  QList<bible::Foreshadow> pendingCopy(const QString& workId) const;

  /// After the work was purged: its waiting saves go too, so no later read writes them back.
  void forgetCopy(const QString& workId);

  static QString kvKey(const QString& workId);

 private:
  sql::Connection* connection(QString* error);
  bool writeRow(sql::Connection& db, const bible::Foreshadow& fs, FsKeep keep, QString* error);
  void keepCopy(const bible::Foreshadow& fs);
  void dropFromCopy(const QString& workId, const QString& id);
  void writeCopy(const QString& workId, const QList<bible::Foreshadow>& items);
  /// Writes the waiting saves that are newer than their rows; the ones still failing stay.
  void replayCopy(sql::Connection& db, const QString& workId);

  LibraryDb& db_;
  KvStore& kv_;
  const Clock& clock_;
};

}  // namespace penvale
