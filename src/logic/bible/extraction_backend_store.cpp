/*
 * Adapts the run's backend interface to the two stores: asset, relation, mention and
 * dangling-relation calls go to AssetStore, while fingerprint checks, marks and rejected names go
 * to ExtractStore, each passing its arguments through as given.
 */
#include "logic/bible/extraction_backend_store.h"

#include "store/assetstore.h"
#include "store/extractstore.h"

namespace penvale::bible {

// A read counts as failed whenever the store filled in an error text, even if rows came back; an
// empty error with no rows is an empty work, not a failure.
std::optional<QList<Asset>> StoreExtractionBackend::listAssets(const QString& workId) {
  QString error;
  QList<Asset> out = assets_.listAssets(workId, std::nullopt, &error);
  if (!error.isEmpty()) return std::nullopt;
  return out;
}

bool StoreExtractionBackend::saveAsset(const Asset& asset) { return assets_.saveAsset(asset); }

// Only the added() flag of the store's answer is kept, so a duplicate and a failed write both read
// as false.
bool StoreExtractionBackend::addRelation(const Relation& relation) {
  return assets_
      .addRelation(relation.workId, relation.fromId, relation.toId, relation.relation, relation.status)
      .added();
}

void StoreExtractionBackend::recordMentions(const QString& workId, const QString& chapterId,
                                            const QList<Mention>& mentions) {
  assets_.recordMentions(workId, chapterId, mentions);
}

bool StoreExtractionBackend::needsExtraction(const QString& workId, const QString& chapterId,
                                             const QString& fingerprint) {
  return extract_.needsExtraction(workId, chapterId, fingerprint);
}

void StoreExtractionBackend::markExtracted(const QString& workId, const QString& chapterId,
                                           const QString& fingerprint) {
  extract_.markExtracted(workId, chapterId, fingerprint);
}

QStringList StoreExtractionBackend::listNegatives(const QString& workId, int limit) {
  return extract_.listNegatives(workId, limit);
}

void StoreExtractionBackend::dropDanglingRelations(const QString& workId) {
  assets_.dropDanglingRelations(workId);
}

}  // namespace penvale::bible
