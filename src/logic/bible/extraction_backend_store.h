#pragma once
// The extraction run's storage over the program's stores: assets, relations and mentions
// through AssetStore, fingerprints and rejected names through ExtractStore.
#include "logic/bible/extraction_run.h"

namespace penvale {
class AssetStore;
class ExtractStore;
}  // namespace penvale

namespace penvale::bible {

class StoreExtractionBackend final : public ExtractionBackend {
 public:
  StoreExtractionBackend(AssetStore& assets, ExtractStore& extract) : assets_(assets), extract_(extract) {}

  std::optional<QList<Asset>> listAssets(const QString& workId) override;
  bool saveAsset(const Asset& asset) override;
  bool addRelation(const Relation& relation) override;
  void recordMentions(const QString& workId, const QString& chapterId,
                      const QList<Mention>& mentions) override;
  bool needsExtraction(const QString& workId, const QString& chapterId, const QString& fingerprint) override;
  void markExtracted(const QString& workId, const QString& chapterId, const QString& fingerprint) override;
  QStringList listNegatives(const QString& workId, int limit) override;
  void dropDanglingRelations(const QString& workId) override;

 private:
  AssetStore& assets_;
  ExtractStore& extract_;
};

}  // namespace penvale::bible
