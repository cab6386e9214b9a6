#pragma once
// The story bible's asset side: assets with their deletion records, the relations between
// them and the names found in chapters (tables `assets`, `asset_relations`,
// `asset_mentions`). Every read passes rows through the normalisation of core/bible.h and
// the text clean-up of core/asset_text.h. A write the database refuses is reported as not
// saved; the edit is kept in a key–value copy that the next open of the work takes back.
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/bible.h"
#include "core/clock.h"
#include "core/kv_keys.h"
#include "store/worktables.h"

namespace penvale {

class LibraryDb;
class KvStore;

namespace sql {
class Connection;
}

struct AssetPendingCounts {
  int assets = 0;     ///< live assets waiting for review
  int relations = 0;  ///< listed relations waiting for review
};

/// What `addRelation` did. Only `Added` wrote a row.
struct RelationAdd {
  enum class Outcome { Added, Duplicate, Invalid, Failed };
  Outcome outcome = Outcome::Failed;
  QString id;     ///< the new row's id when added
  QString error;  ///< set when failed
  bool added() const { return outcome == Outcome::Added; }
};

/// What opening a work took back from the assets' key–value copy.
struct AssetTakeBack {
  int assets = 0;  ///< assets of the copy written back (newer than their rows, or missing)
  /// False when reading or writing failed; the copy then stays for the next try.
  bool ok = true;
  QString error;
};

class AssetStore {
 public:
  AssetStore(LibraryDb& db, KvStore& kv, const Clock& clock);

  /// True when the library database is open; otherwise the assets live in the key–value
  /// store and relations, mentions and deletion records do not exist.
  bool isHosted();
  /// "penvale:assets-v1:{workId}": the preview's assets, and the edits the database refused.
  static QString kvKey(const QString& workId);

  // ---- assets

  /// Live assets of the work: without `kind` ordered by kind, `ord`, newest update first;
  /// with `kind` that kind only, by `ord`, newest update first. Any newer edit still waiting
  /// in the key–value copy is shown in place of its row. When the rows cannot be read the
  /// copy is returned and `error` set.
  QList<bible::Asset> listAssets(const QString& workId, std::optional<bible::AssetKind> kind = std::nullopt,
                                 QString* error = nullptr);
  /// One live asset of the work (normalised), or none.
  std::optional<bible::Asset> getAsset(const QString& id, const QString& workId);
  /// Insert or update by id; brings a deletion record back. Members named in `keep` keep
  /// the stored value on an update and take the default on an insert. Zero times become
  /// now. False with `error` when the database did not take it: the edit then waits in the
  /// key–value copy and the caller shows it as not saved.
  bool saveAsset(const bible::Asset& asset, bible::AssetKeep keep = {}, QString* error = nullptr);
  /// Several saves in one transaction: all or none (the same copy rule on failure).
  bool saveAssets(const QList<bible::Asset>& assets, bible::AssetKeep keep = {}, QString* error = nullptr);
  /// Only the review status of the stored row (the review undo); the other columns stay.
  bool setAssetStatus(const QString& id, const QString& workId, bible::Review status, QString* error = nullptr);
  /// Turns a live row into a deletion record at `at` (now when 0); a deletion record is
  /// left as it is.
  bool deleteAsset(const QString& id, const QString& workId, qint64 at = 0, QString* error = nullptr);
  /// Removes every asset row of the work, deletion records included, and its copy.
  bool clearAssets(const QString& workId, QString* error = nullptr);
  /// Deletion records of the work, oldest first; empty without a database or on error.
  QList<bible::Tombstone> listAssetTombstones(const QString& workId, QString* error = nullptr);
  /// Deletes deletion records of assets and foreshadows (every registered table) older than
  /// `days`, of one work or of all, in one transaction; `removed` gets their number.
  bool purgeOldEntityTombstones(int days = 90, const std::optional<QString>& workId = std::nullopt,
                                int* removed = nullptr, QString* error = nullptr);
  /// The first step of opening a work: assets of the copy newer than their rows (or without
  /// a row) are written back in one transaction and the copy removed. On failure the copy
  /// stays and listAssets still shows it.
  AssetTakeBack takeBackCopy(const QString& workId);

  // ---- relations

  /// Relations of the work whose two ends are live assets, with both names; pending first,
  /// then newest first. A relation whose end is a deletion record stays in the table but is
  /// not listed.
  QList<bible::Relation> listRelations(const QString& workId, QString* error = nullptr);
  /// Invalid: an id missing, both ids equal or the relation blank. Duplicate: the same work,
  /// ends and trimmed text exist already.
  RelationAdd addRelation(const QString& workId, const QString& fromId, const QString& toId,
                          const QString& relation, bible::Review status = bible::Review::Pending);
  bool deleteRelation(const QString& id, QString* error = nullptr);
  bool setRelationStatus(const QString& id, bible::Review status, QString* error = nullptr);
  /// Both ends are raised to at least 0 (0: from the start, for ever).
  bool setRelationPeriod(const QString& id, int fromCh, int toCh, QString* error = nullptr);
  /// Deletes the work's relations with an end that has no asset row at all (a deletion
  /// record still counts as a row).
  bool dropDanglingRelations(const QString& workId, int* removed = nullptr, QString* error = nullptr);

  // ---- mentions

  /// Replaces the chapter's mentions, in one transaction; blank surfaces are dropped.
  bool recordMentions(const QString& workId, const QString& chapterId, const QList<bible::Mention>& mentions,
                      QString* error = nullptr);
  QList<bible::Mention> mentionsOf(const QString& workId, const QString& chapterId, QString* error = nullptr);

  /// Pending live assets, and pending relations as listRelations lists them.
  AssetPendingCounts countPending(const QString& workId, QString* error = nullptr);

  /// The registry entries of the tables this store owns: mentions, relations (purged with
  /// the work) and assets (carried by backups as `assets` and `assetDeleted`).
  static QList<WorkTable> workTables();

 private:
  QList<bible::Asset> readCopy(const QString& workId) const;
  bool writeCopy(const QString& workId, const QList<bible::Asset>& assets);
  /// Puts refused edits into the copy; members named in `keep` come from the copy or the row.
  void keepInCopy(const QString& workId, const QList<bible::Asset>& assets, bible::AssetKeep keep);
  void dropFromCopy(const QString& workId, const QSet<QString>& ids);
  std::optional<bible::Asset> getStoredRow(const QString& id, const QString& workId);

  LibraryDb& db_;
  KvStore& kv_;
  const Clock& clock_;
};

}  // namespace penvale
