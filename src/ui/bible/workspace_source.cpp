/*
 * Adapts a WorkspaceStores bundle to the WorkspaceSource interface that the asset panel uses, and
 * storeSource is the only way to build one. Asset and relation calls go straight to the asset
 * store. Rejected names go to the extract store when one is given. Foreshadow and reclassify calls
 * go to the optional functions in the bundle.
 */
#include "ui/bible/workspace_source.h"

#include "store/assetstore.h"
#include "store/extractstore.h"

namespace penvale {

namespace {

class StoreSource final : public WorkspaceSource {
 public:
  explicit StoreSource(WorkspaceStores stores) : st_(std::move(stores)) {}

  QList<bible::Asset> listAssets(const QString& workId) override { return st_.assets->listAssets(workId); }
  bool saveAsset(const bible::Asset& asset, QString* error) override {
    return st_.assets->saveAsset(asset, {}, error);
  }
  bool setAssetStatus(const QString& id, const QString& workId, bible::Review status,
                      QString* error) override {
    return st_.assets->setAssetStatus(id, workId, status, error);
  }
  bool deleteAsset(const QString& id, const QString& workId, QString* error) override {
    return st_.assets->deleteAsset(id, workId, 0, error);
  }
  QList<bible::Relation> listRelations(const QString& workId) override {
    return st_.assets->listRelations(workId);
  }
  QString addRelation(const QString& workId, const QString& fromId, const QString& toId,
                      const QString& relation, bible::Review status) override {
    const RelationAdd r = st_.assets->addRelation(workId, fromId, toId, relation, status);
    // Any result the store does not mark as added comes back as an empty id, which is what the
    // interface promises callers for a relation that was not created.
    return r.added() ? r.id : QString();
  }
  bool deleteRelation(const QString& id) override { return st_.assets->deleteRelation(id); }
  bool setRelationStatus(const QString& id, bible::Review status) override {
    return st_.assets->setRelationStatus(id, status);
  }
  bool setRelationPeriod(const QString& id, int fromCh, int toCh) override {
    return st_.assets->setRelationPeriod(id, fromCh, toCh);
  }
  void recordRejected(const QString& workId, const QString& name, const QString& type,
                      const QString& chapterId) override {
    // Without an extract store the rejection is dropped, so an ignored name may be reported again
    // by extraction.
    if (st_.extract) st_.extract->recordNegative(workId, name, type, chapterId);
  }
  int reclassifyWebAssets(const QString& workId) override {
    // Each optional function falls back to its empty result when unset: zero changed here, an
    // empty foreshadow list, or false from saveForeshadow.
    return st_.reclassifyWebAssets ? st_.reclassifyWebAssets(workId) : 0;
  }
  QList<bible::Foreshadow> listForeshadows(const QString& workId) override {
    return st_.listForeshadows ? st_.listForeshadows(workId) : QList<bible::Foreshadow>();
  }
  bool saveForeshadow(const bible::Foreshadow& fs, QString* error) override {
    return st_.saveForeshadow && st_.saveForeshadow(fs, error);
  }

 private:
  // Owns the bundle by value, but the store pointers inside are only borrowed, so the stores must
  // outlive this source.
  WorkspaceStores st_;
};

}  // namespace

std::unique_ptr<WorkspaceSource> storeSource(WorkspaceStores stores) {
  return std::make_unique<StoreSource>(std::move(stores));
}

}  // namespace penvale
