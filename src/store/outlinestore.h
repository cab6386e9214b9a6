#pragma once
// The outline state of each work (volume plans, chapter and event cards, rules, pace,
// receipts, continuity health): cached in memory for the run, copied to the key–value
// store on every put, written to the database row shortly after.
#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QString>

#include "core/clock.h"
#include "core/kv_keys.h"
#include "store/worktables.h"

namespace penvale {

class LibraryDb;
class KvStore;

inline const char* const kOutlineKvPrefix = kvkeys::kOutlinePrefix;
/// Work ids whose latest state reached the key–value copy but not yet the database; lets
/// start-up keep those local copies over an older row. Deliberately outside the prefix.
inline const char* const kOutlinePendingKey = kvkeys::kOutlinePending;
inline constexpr int kOutlineFlushDelayMs = 400;

class OutlineStore {
 public:
  OutlineStore(LibraryDb& db, KvStore& kv, const Clock& clock, Scheduler& scheduler, QObject* context);
  /// Writes what is still marked, so a clean shutdown leaves the database current.
  ~OutlineStore();
  OutlineStore(const OutlineStore&) = delete;
  OutlineStore& operator=(const OutlineStore&) = delete;

  /// Start-up: every database row into the cache, then local copies of works the database
  /// lacks (or holds an older state of), marked and flushed. False when the database could
  /// not be read; the local copies are loaded all the same.
  bool hydrateOutlines();
  /// The cached state, else the local copy with defaults filled, else the empty state.
  QJsonObject getOutline(const QString& workId);
  void putOutline(const QString& workId, const QJsonObject& state);
  /// Writes every marked work now, in one transaction.
  void flush();
  /// Puts a state that came from a work snapshot (defaults filled first).
  void importOutline(const QString& workId, const QJsonObject& state);
  /// After the work was purged: drops its cache entry, its pending mark and its local
  /// copy, so neither this run nor the next start can bring the state back.
  void forget(const QString& workId);
  bool hasPendingWrites() const { return !marked_.isEmpty(); }

  static QJsonObject emptyState();
  /// A stored state with defaults filled: plans padded, events over blank card members,
  /// all rules members, receipts and health normalised.
  static QJsonObject normalize(const QJsonObject& stored);
  static QJsonObject blankCard();
  /// The chapter's card over blank defaults.
  static QJsonObject cardOf(const QJsonObject& state, const QString& chapterId);
  /// Merges `fields` into the chapter's card (creating it).
  static void patchCard(QJsonObject& state, const QString& chapterId, const QJsonObject& fields);
  /// The volume plan, created blank or padded to three musts in `state` when needed.
  static QJsonObject planOf(QJsonObject& state, const QString& volumeId);
  /// The rules record, created in `state` with all five members when needed.
  static QJsonObject rulesOf(QJsonObject& state);
  /// "light", "std" or "fine"; anything else reads as "std".
  static QString paceOf(const QJsonObject& state);

  /// The registry entry of the outline row. Backups take the outline from the cache (newer
  /// than the row while a write is pending), not through the registry.
  static QList<WorkTable> workTables();

 private:
  void writeMarked();
  void savePendingList();
  QSet<QString> loadPendingList() const;
  static QString kvKey(const QString& workId);

  LibraryDb& db_;
  KvStore& kv_;
  const Clock& clock_;
  QHash<QString, QJsonObject> cache_;
  QSet<QString> marked_;
  // What the key–value store currently lists as pending, to skip redundant writes.
  QSet<QString> savedPending_;
  Debouncer flushTimer_;
};

}  // namespace penvale
