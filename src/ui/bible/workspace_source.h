#pragma once
// What the asset panel reads and writes, in the panel's own terms. The program gives it the
// stores of the context (`contextSource`); a test may give it anything that keeps these
// promises. Every call runs on the UI thread and is short.
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "core/bible.h"

namespace penvale {

class WorkspaceSource {
 public:
  virtual ~WorkspaceSource() = default;
  /// Live assets of the work in list order (kind, ord, newest first).
  virtual QList<bible::Asset> listAssets(const QString& workId) = 0;
  /// False with a one-line reason when the row did not reach the database.
  virtual bool saveAsset(const bible::Asset& asset, QString* error) = 0;
  /// Only the review status of the stored row; the other columns stay as stored.
  virtual bool setAssetStatus(const QString& id, const QString& workId, bible::Review status,
                              QString* error) = 0;
  virtual bool deleteAsset(const QString& id, const QString& workId, QString* error) = 0;
  /// Relations whose two ends are live assets, pending first, then newest first.
  virtual QList<bible::Relation> listRelations(const QString& workId) = 0;
  /// The new relation's id; empty when an end is missing, the ends are equal, the relation is
  /// blank, or the same relation exists.
  virtual QString addRelation(const QString& workId, const QString& fromId, const QString& toId,
                              const QString& relation, bible::Review status) = 0;
  virtual bool deleteRelation(const QString& id) = 0;
  virtual bool setRelationStatus(const QString& id, bible::Review status) = 0;
  virtual bool setRelationPeriod(const QString& id, int fromCh, int toCh) = 0;
  /// An ignored pending name, so extraction does not report it again.
  virtual void recordRejected(const QString& workId, const QString& name, const QString& type,
                              const QString& chapterId) = 0;
  /// Assets saved from web lookups, classified again; the number changed.
  virtual int reclassifyWebAssets(const QString& workId) = 0;
  virtual QList<bible::Foreshadow> listForeshadows(const QString& workId) = 0;
  virtual bool saveForeshadow(const bible::Foreshadow& fs, QString* error) = 0;
  /// Highlight terms of the confirmed assets, longest first.
};

class AssetStore;
class ExtractStore;

/// The stores behind the panel; what the asset store does not cover comes as functions
/// (empty: nothing listed, nothing changed).
struct WorkspaceStores {
  AssetStore* assets = nullptr;
  ExtractStore* extract = nullptr;
  std::function<QList<bible::Foreshadow>(const QString& workId)> listForeshadows;
  std::function<bool(const bible::Foreshadow&, QString* error)> saveForeshadow;
  std::function<int(const QString& workId)> reclassifyWebAssets;
};
std::unique_ptr<WorkspaceSource> storeSource(WorkspaceStores stores);

}  // namespace penvale
