/*
 * Tests the asset store and the extraction store against a test database. The areas covered are
 * saving and listing, how card text reads back, keep flags, deletion records, status changes,
 * relations, mentions, purges, and backup and restore. Several tests make a table refuse writes
 * through triggers. They then check that a refused save is reported, held under the work's key in
 * the key-value store and shown by listings. On the next store opened, takeBackCopy writes it
 * back, unless a newer database row exists, in which case the row wins. Each test builds its own
 * environment, so no state carries from one test to the next.
 */
#include <QJsonArray>
#include <QtTest>

#include "store/assetstore.h"
#include "store/extractstore.h"
#include "store/worktables.h"
#include "testenv.h"
#include "workstore_fixture.h"

using namespace penvale;
using namespace penvale::bible;
using namespace penvale::testing;

namespace {

// Prefix of the warning the asset store logs when a write is refused; tests hand it to
// QTest::ignoreMessage so that expected warning does not fail the run.
const QString kWriteLine = u"[storage] 资料写入失败，降级 localStorage"_qs;
// Milliseconds in one day (24 × 3600 × 1000), used to place deletion times a given number of days
// before now.
constexpr qint64 kDay = 86400000;

// Makes the database refuse writes to one table while the connection stays open.
void failWrites(StoreEnv& env, const QString& table) {
  // One BEFORE trigger per write operation, named fail_<table>_<op>, aborts the statement with
  // 'boom'. For assets this makes fail_assets_INSERT, fail_assets_UPDATE and fail_assets_DELETE,
  // the same names allowWrites drops.
  for (const QString& op : {u"INSERT"_qs, u"UPDATE"_qs, u"DELETE"_qs})
    env.exec(u"CREATE TRIGGER fail_%1_%2 BEFORE %2 ON %1 BEGIN SELECT RAISE(ABORT, 'boom'); END"_qs.arg(table, op));
}

// IF EXISTS lets this run even when failWrites was never called for the table.
void allowWrites(StoreEnv& env, const QString& table) {
  for (const QString& op : {u"INSERT"_qs, u"UPDATE"_qs, u"DELETE"_qs})
    env.exec(u"DROP TRIGGER IF EXISTS fail_%1_%2"_qs.arg(table, op));
}

// Builds a minimal card in work w1; every member other than id, work, kind, title and ord keeps
// Asset's defaults.
Asset card(const QString& id, const QString& title, AssetKind kind = AssetKind::Character, qint64 ord = 0) {
  Asset a;
  a.id = id;
  a.workId = u"w1"_qs;
  a.kind = kind;
  a.title = title;
  a.ord = ord;
  return a;
}

// Both stores share the environment's database and manual clock; only the asset store also gets
// the key-value store, where refused writes are held.
struct AssetEnv : StoreEnv {
  AssetStore assets{db, *kv, clock};
  ExtractStore extract{db, clock};
  // A fixed start time lets tests compare createdAt and deletion times exactly with clock.nowMs().
  AssetEnv() { clock.set(1'700'000'000'000); }
};

// Keeps list order, so comparing the result also checks how the store sorted the assets.
QStringList titles(const QList<Asset>& list) {
  QStringList out;
  for (const Asset& a : list) out << a.title;
  return out;
}

}  // namespace

class TstAssetStore : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void savesReadBackNormalised();
  void keptMembersKeepStoredValues();
  void deletionRecords();
  void statusUndoTouchesOnlyTheStatus();
  void refusedWriteIsNotSavedAndComesBack();
  void staleCopyLosesToNewerRow();
  void previewKeepsAssetsInTheCopy();
  void relationsToDeletionRecordsAreHidden();
  void addRelationOutcomes();
  void mentionsReplaceAsOneWrite();
  void oldDeletionRecordsPurged();
  void extractionStateAndNegatives();
  void negativeReplaceIsOneWrite();
  void backupsCarryTheRecordForms();
  void purgeTakesEveryBibleTable();
};

// Reading back splits the labelled lines of the body. The line with 主角 becomes field role and the
// line with 子远 becomes the alias list, with the trailing separator dropped. Only 好饮酒 stays as
// body, and the saved age field is kept beside role.
void TstAssetStore::savesReadBackNormalised() {
  AssetEnv env;
  Asset a = card(u"a1"_qs, u"沈砚"_qs, AssetKind::Character, 5);
  a.body = u"身份：主角\n别名：子远、\n备注：好饮酒"_qs;
  a.fields = {{u"age"_qs, u"17"_qs}};
  QVERIFY(env.assets.saveAsset(a));
  QVERIFY(env.assets.saveAsset(card(u"a2"_qs, u"锦衣卫"_qs, AssetKind::Setting, 1)));
  QVERIFY(env.assets.saveAsset(card(u"a3"_qs, u"林夜"_qs, AssetKind::Character, 1)));
  QVERIFY(env.assets.saveAsset(card(u"x1"_qs, u"别的书"_qs)));  // work w1 too, then moved below
  // A direct update bypasses the store, so from here on x1 belongs to w2 and is missing from w1's
  // lists.
  env.exec(u"UPDATE assets SET work_id = 'w2' WHERE id = 'x1'"_qs);

  // By kind word, then ord; one kind alone by ord.
  QCOMPARE(titles(env.assets.listAssets(u"w1"_qs)), (QStringList{u"林夜"_qs, u"沈砚"_qs, u"锦衣卫"_qs}));
  // Worked order inside one kind: 林夜 has ord 1 and 沈砚 ord 5, so 林夜 comes first.
  QCOMPARE(titles(env.assets.listAssets(u"w1"_qs, AssetKind::Character)), (QStringList{u"林夜"_qs, u"沈砚"_qs}));

  const auto got = env.assets.getAsset(u"a1"_qs, u"w1"_qs);
  QVERIFY(got);
  QCOMPARE(got->body, u"好饮酒"_qs);
  QCOMPARE(got->fields.value(u"role"_qs), u"主角"_qs);
  QCOMPARE(got->fields.value(u"age"_qs), u"17"_qs);
  QCOMPARE(got->aliases, QStringList{u"子远"_qs});
  // card does not set createdAt; the store stamps it from the clock when it inserts the row.
  QCOMPARE(got->createdAt, env.clock.nowMs());
  // The row keeps what was saved; the clean form reaches it at the next save.
  QVERIFY(env.scalar(u"SELECT body FROM assets WHERE id = 'a1'"_qs).toString().startsWith(u"身份"_qs));

  // An id another work owns is refused, not taken over.
  QString error;
  // The expected warning must be registered before the call that logs it.
  QTest::ignoreMessage(QtWarningMsg, startsWith(u"[storage] 资料写入失败"_qs));
  QVERIFY(!env.assets.saveAsset(card(u"x1"_qs, u"抢号"_qs), {}, &error));
  QVERIFY(!error.isEmpty());
  // The w2 row keeps its title, which proves the write was refused rather than applied.
  QCOMPARE(env.scalar(u"SELECT title FROM assets WHERE id = 'x1'"_qs).toString(), u"别的书"_qs);
  // Such a refusal is final: no copy keeps it for a take-back that could never write it.
  QVERIFY(!env.kv->get(AssetStore::kvKey(u"w1"_qs)));
}

// With every AssetKeep flag set, an update keeps the stored status, aliases, confidence and first
// chapter while the title still changes. An insert drops the values it was given and takes the
// defaults: Confirmed, no aliases, confidence 1.0.
void TstAssetStore::keptMembersKeepStoredValues() {
  AssetEnv env;
  Asset a = card(u"a1"_qs, u"沈砚"_qs);
  a.status = Review::Ignored;
  a.aliases = {u"子远"_qs};
  a.confidence = 0.4;
  a.firstChapterId = u"c9"_qs;
  QVERIFY(env.assets.saveAsset(a));

  const AssetKeep all{true, true, true, true};
  // An update that does not know them keeps the stored values ...
  QVERIFY(env.assets.saveAsset(card(u"a1"_qs, u"沈砚之"_qs), all));
  Asset got = *env.assets.getAsset(u"a1"_qs, u"w1"_qs);
  QCOMPARE(got.title, u"沈砚之"_qs);
  QCOMPARE(got.status, Review::Ignored);
  QCOMPARE(got.aliases, QStringList{u"子远"_qs});
  QCOMPARE(got.confidence, 0.4);
  QCOMPARE(got.firstChapterId, u"c9"_qs);
  // ... and an insert takes the defaults.
  Asset b = card(u"a2"_qs, u"林夜"_qs);
  b.status = Review::Pending;
  b.aliases = {u"小林"_qs};
  QVERIFY(env.assets.saveAsset(b, all));
  got = *env.assets.getAsset(u"a2"_qs, u"w1"_qs);
  // b asked for Pending and alias 小林, but with keep flags an insert ignores both.
  QCOMPARE(got.status, Review::Confirmed);
  QCOMPARE(got.aliases, QStringList{});
  QCOMPARE(got.confidence, 1.0);
}

// Deleting keeps the row as a deletion record holding the title and the time of the first
// deletion. It empties body, fields and tags and hides the asset from lists. Saving the same id
// revives it, and clearAssets removes every row of the work, records included.
void TstAssetStore::deletionRecords() {
  AssetEnv env;
  Asset a = card(u"a1"_qs, u"沈砚"_qs);
  a.body = u"小传"_qs;
  a.fields = {{u"role"_qs, u"主角"_qs}};
  a.tags = u"建库"_qs;
  QVERIFY(env.assets.saveAsset(a));
  const qint64 first = env.clock.nowMs();
  QVERIFY(env.assets.deleteAsset(u"a1"_qs, u"w1"_qs));
  env.clock.advance(5000);
  QVERIFY(env.assets.deleteAsset(u"a1"_qs, u"w1"_qs));  // twice: the first time stays
  // The recorded time is first, not first + 5000: the second delete does not restamp the record.
  QCOMPARE(env.assets.listAssetTombstones(u"w1"_qs), (QList<Tombstone>{{u"a1"_qs, u"沈砚"_qs, first}}));
  QVERIFY(env.assets.listAssets(u"w1"_qs).isEmpty());
  // The concatenation is exactly {} only when body and tags are empty text and fields an empty
  // JSON object; a NULL in any column would make the whole result NULL.
  QCOMPARE(env.scalar(u"SELECT body || fields || tags FROM assets WHERE id = 'a1'"_qs).toString(), u"{}"_qs);
  // Saving the id again brings it back.
  QVERIFY(env.assets.saveAsset(a));
  QCOMPARE(titles(env.assets.listAssets(u"w1"_qs)), QStringList{u"沈砚"_qs});
  QVERIFY(env.assets.listAssetTombstones(u"w1"_qs).isEmpty());
  QVERIFY(env.assets.clearAssets(u"w1"_qs));
  // Zero rows means clearing took the revived row and its former deletion record alike.
  QCOMPARE(env.scalar(u"SELECT COUNT(*) FROM assets"_qs).toInt(), 0);
}

void TstAssetStore::statusUndoTouchesOnlyTheStatus() {
  // The review undo knows id, status and title only; the card's text must survive it.
  AssetEnv env;
  Asset a = card(u"a1"_qs, u"沈砚"_qs);
  a.body = u"小传"_qs;
  a.fields = {{u"role"_qs, u"主角"_qs}};
  a.tags = u"建库"_qs;
  a.status = Review::Pending;
  QVERIFY(env.assets.saveAsset(a));
  a.status = Review::Confirmed;
  QVERIFY(env.assets.saveAsset(a));
  QVERIFY(env.assets.setAssetStatus(u"a1"_qs, u"w1"_qs, Review::Pending));
  Asset want = a;
  want.status = Review::Pending;
  const Asset got = *env.assets.getAsset(u"a1"_qs, u"w1"_qs);
  // Timestamps are stamped by the store, so they are copied from the result before comparing the
  // whole Asset with operator==.
  want.createdAt = got.createdAt;
  want.updatedAt = got.updatedAt;
  QCOMPARE(got, want);
  // An id with no row reports false.
  QVERIFY(!env.assets.setAssetStatus(u"nope"_qs, u"w1"_qs, Review::Pending));
}

void TstAssetStore::refusedWriteIsNotSavedAndComesBack() {
  AssetEnv env;
  Asset a = card(u"a1"_qs, u"沈砚"_qs);
  a.body = u"旧小传"_qs;
  a.aliases = {u"子远"_qs};
  a.status = Review::Ignored;
  QVERIFY(env.assets.saveAsset(a));

  // Moves time forward so the edit's updatedAt is newer than the stored row; the take-back below
  // only writes copies newer than the row.
  env.clock.advance(1000);
  failWrites(env, u"assets"_qs);
  Asset edit = card(u"a1"_qs, u"沈砚"_qs);
  edit.body = u"新小传"_qs;
  edit.updatedAt = env.clock.nowMs();
  Asset fresh = card(u"a2"_qs, u"林夜"_qs);
  QTest::ignoreMessage(QtWarningMsg, startsWith(kWriteLine));
  QString error;
  // With the first two keep flags set, members the edit does not carry come from the stored row.
  // The listing below shows status Ignored and alias 子远, both taken from it.
  QVERIFY(!env.assets.saveAsset(edit, {true, true, false, false}, &error));
  QVERIFY(!error.isEmpty());
  QTest::ignoreMessage(QtWarningMsg, startsWith(kWriteLine));
  // A new asset refused by the trigger is held as well, although no row exists for it.
  QVERIFY(!env.assets.saveAsset(fresh));
  QCOMPARE(env.scalar(u"SELECT body FROM assets WHERE id = 'a1'"_qs).toString(), u"旧小传"_qs);

  // While the database refuses, the panel still shows the edits.
  QList<Asset> shown = env.assets.listAssets(u"w1"_qs);
  // The listing lays the held copies over the rows: a2 appears though it was never written.
  QCOMPARE(titles(shown), (QStringList{u"沈砚"_qs, u"林夜"_qs}));
  QCOMPARE(shown.first().body, u"新小传"_qs);
  // Members the edit did not know came from the row.
  QCOMPARE(shown.first().status, Review::Ignored);
  QCOMPARE(shown.first().aliases, QStringList{u"子远"_qs});

  // The database recovers; the next open takes the edits back, once.
  allowWrites(env, u"assets"_qs);
  env.clock.advance(1000);
  // A second store over the same database and key-value store stands for the next opening. Its
  // take-back writes both held assets and removes the key.
  AssetStore reopened(env.db, *env.kv, env.clock);
  const AssetTakeBack back = reopened.takeBackCopy(u"w1"_qs);
  QVERIFY(back.ok);
  QCOMPARE(back.assets, 2);
  QVERIFY(!env.kv->get(AssetStore::kvKey(u"w1"_qs)));
  QCOMPARE(env.scalar(u"SELECT body FROM assets WHERE id = 'a1'"_qs).toString(), u"新小传"_qs);
  // Status is stored as its text form.
  QCOMPARE(env.scalar(u"SELECT status FROM assets WHERE id = 'a1'"_qs).toString(), u"ignored"_qs);
  QCOMPARE(env.scalar(u"SELECT title FROM assets WHERE id = 'a2'"_qs).toString(), u"林夜"_qs);
  // A second take-back finds nothing to write because the key is gone.
  QCOMPARE(reopened.takeBackCopy(u"w1"_qs).assets, 0);
}

void TstAssetStore::staleCopyLosesToNewerRow() {
  AssetEnv env;
  QVERIFY(env.assets.saveAsset(card(u"a1"_qs, u"沈砚"_qs)));
  failWrites(env, u"assets"_qs);
  Asset edit = card(u"a1"_qs, u"copy"_qs);
  // The copy is 10 ms newer than the row at the moment it is refused.
  edit.updatedAt = env.clock.nowMs() + 10;
  QTest::ignoreMessage(QtWarningMsg, startsWith(kWriteLine));
  QVERIFY(!env.assets.saveAsset(edit));
  allowWrites(env, u"assets"_qs);
  // A later save that reaches the database drops the older copy of that asset.
  env.clock.advance(100);
  Asset later = card(u"a1"_qs, u"row"_qs);
  QVERIFY(env.assets.saveAsset(later));
  // a1 was the only held asset, so the successful save removes the whole key.
  QVERIFY(!env.kv->get(AssetStore::kvKey(u"w1"_qs)));

  // A copy older than the row (written by another path) is not taken back either.
  failWrites(env, u"assets"_qs);
  Asset old = card(u"a1"_qs, u"old"_qs);
  // 5 ms lies far before the row's stamp, which is near 1.7e12, so this copy is older than the
  // row.
  old.updatedAt = 5;
  QTest::ignoreMessage(QtWarningMsg, startsWith(kWriteLine));
  QVERIFY(!env.assets.saveAsset(old));
  allowWrites(env, u"assets"_qs);
  // The listing prefers the newer row to the older held copy.
  QCOMPARE(titles(env.assets.listAssets(u"w1"_qs)), QStringList{u"row"_qs});
  const AssetTakeBack back = env.assets.takeBackCopy(u"w1"_qs);
  QVERIFY(back.ok);
  // The take-back succeeds but writes nothing; the stale copy is discarded.
  QCOMPARE(back.assets, 0);
  QCOMPARE(env.scalar(u"SELECT title FROM assets WHERE id = 'a1'"_qs).toString(), u"row"_qs);
}

// In a store that is not hosted, saves, status changes, pending counts and deletions still
// succeed, while adding a relation reports Failed.
void TstAssetStore::previewKeepsAssetsInTheCopy() {
  StoreEnv env(false);
  AssetStore store(env.db, *env.kv, env.clock);
  QVERIFY(!store.isHosted());
  QVERIFY(store.saveAsset(card(u"a1"_qs, u"沈砚"_qs)));
  QVERIFY(store.setAssetStatus(u"a1"_qs, u"w1"_qs, Review::Pending));
  QCOMPARE(store.countPending(u"w1"_qs).assets, 1);
  QVERIFY(store.deleteAsset(u"a1"_qs, u"w1"_qs));
  QVERIFY(store.listAssets(u"w1"_qs).isEmpty());
  QCOMPARE(store.addRelation(u"w1"_qs, u"a1"_qs, u"a2"_qs, u"师徒"_qs).outcome, RelationAdd::Outcome::Failed);
}

void TstAssetStore::relationsToDeletionRecordsAreHidden() {
  AssetEnv env;
  const QList<QPair<QString, QString>> cards{{u"a1"_qs, u"沈砚"_qs}, {u"a2"_qs, u"林夜"_qs}, {u"a3"_qs, u"北城"_qs}};
  // All three cards are saved, so every relation below joins live assets.
  for (const auto& [id, title] : cards) QVERIFY(env.assets.saveAsset(card(id, title)));
  const RelationAdd r1 = env.assets.addRelation(u"w1"_qs, u"a1"_qs, u"a2"_qs, u"师徒"_qs);
  env.clock.advance(10);
  const RelationAdd r2 = env.assets.addRelation(u"w1"_qs, u"a1"_qs, u"a3"_qs, u"同僚"_qs);
  env.clock.advance(10);
  // The clock steps 10 ms between adds so the three relations get distinct creation times. Only r3
  // is added as Confirmed; the pending count of 2 shows r1 and r2 started pending.
  const RelationAdd r3 = env.assets.addRelation(u"w1"_qs, u"a2"_qs, u"a3"_qs, u"敌对"_qs, Review::Confirmed);
  QVERIFY(r1.added() && r2.added() && r3.added());

  QList<Relation> listed = env.assets.listRelations(u"w1"_qs);
  QCOMPARE(listed.size(), 3);
  // Pending first, then newest first; names filled.
  QCOMPARE(listed.at(0).id, r2.id);
  QCOMPARE(listed.at(1).id, r1.id);
  QCOMPARE(listed.at(2).id, r3.id);
  QCOMPARE(listed.at(1).fromName, u"沈砚"_qs);
  QCOMPARE(listed.at(1).toName, u"林夜"_qs);
  QCOMPARE(env.assets.countPending(u"w1"_qs).relations, 2);

  // Deleting a3 hides r2 and r3, which touch it, and the pending count drops to 1.
  QVERIFY(env.assets.deleteAsset(u"a3"_qs, u"w1"_qs));
  listed = env.assets.listRelations(u"w1"_qs);
  QCOMPARE(listed.size(), 1);
  QCOMPARE(listed.first().id, r1.id);
  QCOMPARE(env.assets.countPending(u"w1"_qs).relations, 1);
  // A deletion record is still a row: nothing dangles yet, and the relations come back with it.
  int removed = -1;
  QVERIFY(env.assets.dropDanglingRelations(u"w1"_qs, &removed));
  QCOMPARE(removed, 0);
  // All three relation rows are still stored while a3 exists as a deletion record.
  QCOMPARE(env.scalar(u"SELECT COUNT(*) FROM asset_relations"_qs).toInt(), 3);
  QVERIFY(env.assets.saveAsset(card(u"a3"_qs, u"北城"_qs)));
  QCOMPARE(env.assets.listRelations(u"w1"_qs).size(), 3);

  // A hard delete of the row leaves r2 and r3 pointing at nothing, so the next clean-up removes
  // exactly those 2.
  env.exec(u"DELETE FROM assets WHERE id = 'a3'"_qs);
  QVERIFY(env.assets.dropDanglingRelations(u"w1"_qs, &removed));
  QCOMPARE(removed, 2);

  // Status and period of what is left.
  QVERIFY(env.assets.setRelationStatus(r1.id, Review::Ignored));
  // The period is stored as given only where valid: the from chapter -3 reads back as 0 and the to
  // chapter stays 12.
  QVERIFY(env.assets.setRelationPeriod(r1.id, -3, 12));
  const Relation r = env.assets.listRelations(u"w1"_qs).first();
  QCOMPARE(r.status, Review::Ignored);
  QCOMPARE(r.fromCh, 0);
  QCOMPARE(r.toCh, 12);
  QCOMPARE(env.assets.countPending(u"w1"_qs).relations, 0);
  QVERIFY(env.assets.deleteRelation(r1.id));
  // Deleting again reports false because the row is gone.
  QVERIFY(!env.assets.deleteRelation(r1.id));
  QVERIFY(env.assets.listRelations(u"w1"_qs).isEmpty());
}

// Neither asset exists here, so adding a relation does not require saved assets. The relation text
// is trimmed, so the second add counts as Duplicate. Reversed direction or another work counts as
// new. A self link, an empty from id or a blank relation is Invalid, leaving 3 rows from the three
// Added calls.
void TstAssetStore::addRelationOutcomes() {
  using O = RelationAdd::Outcome;
  AssetEnv env;
  QCOMPARE(env.assets.addRelation(u"w1"_qs, u"a1"_qs, u"a2"_qs, u"  师徒 "_qs).outcome, O::Added);
  QCOMPARE(env.scalar(u"SELECT relation FROM asset_relations"_qs).toString(), u"师徒"_qs);
  QCOMPARE(env.assets.addRelation(u"w1"_qs, u"a1"_qs, u"a2"_qs, u"师徒"_qs).outcome, O::Duplicate);
  QCOMPARE(env.assets.addRelation(u"w1"_qs, u"a2"_qs, u"a1"_qs, u"师徒"_qs).outcome, O::Added);
  QCOMPARE(env.assets.addRelation(u"w2"_qs, u"a1"_qs, u"a2"_qs, u"师徒"_qs).outcome, O::Added);
  QCOMPARE(env.assets.addRelation(u"w1"_qs, u"a1"_qs, u"a1"_qs, u"师徒"_qs).outcome, O::Invalid);
  QCOMPARE(env.assets.addRelation(u"w1"_qs, QString(), u"a1"_qs, u"师徒"_qs).outcome, O::Invalid);
  QCOMPARE(env.assets.addRelation(u"w1"_qs, u"a1"_qs, u"a3"_qs, u"  "_qs).outcome, O::Invalid);
  QCOMPARE(env.scalar(u"SELECT COUNT(*) FROM asset_relations"_qs).toInt(), 3);
}

void TstAssetStore::mentionsReplaceAsOneWrite() {
  AssetEnv env;
  // Names are trimmed and blank names dropped, so the blank a2 entry vanishes and the a2 entry
  // with a name is kept.
  QVERIFY(env.assets.recordMentions(u"w1"_qs, u"c1"_qs,
                                    {{u"a1"_qs, u" 沈砚 "_qs}, {u"a2"_qs, u"  "_qs}, {u"a2"_qs, u"林夜"_qs}}));
  QCOMPARE(env.assets.mentionsOf(u"w1"_qs, u"c1"_qs),
           (QList<Mention>{{u"a1"_qs, u"沈砚"_qs}, {u"a2"_qs, u"林夜"_qs}}));
  // The insert fails after the delete ran: the old mentions must still be there.
  env.exec(u"CREATE TRIGGER fail_m BEFORE INSERT ON asset_mentions BEGIN SELECT RAISE(ABORT, 'boom'); END"_qs);
  QTest::ignoreMessage(QtWarningMsg, startsWith(u"[storage] 写入提及失败"_qs));
  // Delete and insert run as one write, so the failed insert leaves the two old mentions in place.
  QVERIFY(!env.assets.recordMentions(u"w1"_qs, u"c1"_qs, {{u"a3"_qs, u"北城"_qs}}));
  QCOMPARE(env.assets.mentionsOf(u"w1"_qs, u"c1"_qs).size(), 2);
  env.exec(u"DROP TRIGGER fail_m"_qs);
  QVERIFY(env.assets.recordMentions(u"w1"_qs, u"c1"_qs, {{u"a3"_qs, u"北城"_qs}}));
  // Once the trigger is gone, the new list replaces the old one entirely.
  QCOMPARE(env.assets.mentionsOf(u"w1"_qs, u"c1"_qs), (QList<Mention>{{u"a3"_qs, u"北城"_qs}}));
}

// The cutoff is 90 days. a-old (91 days) and f-old (120 days) go, and a-new (89 days) stays.
// a-other lies outside the w1 scope and the chapter record is not touched. Passing no work then
// takes a-other alone.
void TstAssetStore::oldDeletionRecordsPurged() {
  AssetEnv env;
  const qint64 now = env.clock.nowMs();
  // Inserts a raw deletion record with deleted_at = now − days × kDay; for 91 days that is now − 7
  // 862 400 000.
  auto tombstone = [&](const char* table, const QString& id, const QString& work, qint64 days) {
    env.exec(u"INSERT INTO %1 (id, work_id, kind, title, created_at, updated_at, deleted_at) "
             "VALUES ($1, $2, 'setting', 't', 1, 1, $3)"_qs.arg(QLatin1String(table)),
             {id, work, now - days * kDay});
  };
  tombstone("assets", u"a-old"_qs, u"w1"_qs, 91);
  tombstone("assets", u"a-new"_qs, u"w1"_qs, 89);
  tombstone("assets", u"a-other"_qs, u"w2"_qs, 200);
  tombstone("foreshadows", u"f-old"_qs, u"w1"_qs, 120);
  tombstone("foreshadows", u"f-new"_qs, u"w1"_qs, 10);
  env.exec(u"INSERT INTO chapters (id, vol_id, ord, title, content, chars, updated_at, work_id, deleted_at) "
           "VALUES ('c-old', 'v', 0, 't', '', 0, 1, 'w1', $1)"_qs,
           {now - 200 * kDay});
  int removed = -1;
  QVERIFY(env.assets.purgeOldEntityTombstones(90, u"w1"_qs, &removed));
  QCOMPARE(removed, 2);
  QCOMPARE(env.scalar(u"SELECT group_concat(id) FROM (SELECT id FROM assets UNION ALL SELECT id FROM "
                      "foreshadows ORDER BY id)"_qs)
               .toString(),
           u"a-new,a-other,f-new"_qs);
  // Chapter deletion records are not this clean-up's business.
  QCOMPARE(env.scalar(u"SELECT COUNT(*) FROM chapters WHERE id = 'c-old'"_qs).toInt(), 1);
  QVERIFY(env.assets.purgeOldEntityTombstones(90, std::nullopt, &removed));
  QCOMPARE(removed, 1);
}

void TstAssetStore::extractionStateAndNegatives() {
  AssetEnv env;
  // The third argument is an opaque fingerprint string; state is keyed by work, chapter and that
  // string.
  QVERIFY(env.extract.needsExtraction(u"w1"_qs, u"c1"_qs, u"811c9dc5:0"_qs));
  QVERIFY(env.extract.markExtracted(u"w1"_qs, u"c1"_qs, u"811c9dc5:0"_qs));
  QVERIFY(!env.extract.needsExtraction(u"w1"_qs, u"c1"_qs, u"811c9dc5:0"_qs));
  // A different fingerprint for the same chapter, or the same fingerprint in another work, still
  // needs extraction.
  QVERIFY(env.extract.needsExtraction(u"w1"_qs, u"c1"_qs, u"61f72d7:2"_qs));
  QVERIFY(env.extract.needsExtraction(u"w2"_qs, u"c1"_qs, u"811c9dc5:0"_qs));

  // Names are trimmed and a blank name is accepted but stores nothing. Re-recording a name
  // replaces its row (chapter c2), and names are cut to 20 characters. With the clock steps, the
  // newest-first order is the long name, then 沈砚 (re-recorded last), then 林夜. The second argument
  // of listNegatives caps the count.
  QVERIFY(env.extract.recordNegative(u"w1"_qs, u"  沈砚  "_qs, u"extracted"_qs, u"c1"_qs));
  env.clock.advance(10);
  QVERIFY(env.extract.recordNegative(u"w1"_qs, u"林夜"_qs, QString(), QString()));
  env.clock.advance(10);
  QVERIFY(env.extract.recordNegative(u"w1"_qs, u"沈砚"_qs, u"extracted"_qs, u"c2"_qs));  // replaces its row
  QVERIFY(env.extract.recordNegative(u"w1"_qs, u"   "_qs, QString(), QString()));         // nothing
  const QString longName = QString(25, QChar(u'长'));
  env.clock.advance(10);
  QVERIFY(env.extract.recordNegative(u"w1"_qs, longName, QString(), QString()));
  QCOMPARE(env.extract.listNegatives(u"w1"_qs), (QStringList{QString(20, QChar(u'长')), u"沈砚"_qs, u"林夜"_qs}));
  QCOMPARE(env.extract.listNegatives(u"w1"_qs, 1).size(), 1);
  QCOMPARE(env.scalar(u"SELECT chapter_id FROM extract_negatives WHERE name = '沈砚'"_qs).toString(), u"c2"_qs);
  QVERIFY(env.extract.listNegatives(u"w2"_qs).isEmpty());

  // A library that lost the table gets it back on the next use.
  env.exec(u"DROP TABLE extract_negatives"_qs);
  // Listing a missing table returns nothing rather than failing, and the next record creates the
  // table again.
  QVERIFY(env.extract.listNegatives(u"w1"_qs).isEmpty());
  QVERIFY(env.extract.recordNegative(u"w1"_qs, u"沈砚"_qs, QString(), QString()));
  QCOMPARE(env.extract.listNegatives(u"w1"_qs), QStringList{u"沈砚"_qs});
}

void TstAssetStore::negativeReplaceIsOneWrite() {
  AssetEnv env;
  QVERIFY(env.extract.recordNegative(u"w1"_qs, u"沈砚"_qs, u"extracted"_qs, u"c1"_qs));
  env.exec(u"CREATE TRIGGER fail_n BEFORE INSERT ON extract_negatives BEGIN SELECT RAISE(ABORT, 'boom'); END"_qs);
  QTest::ignoreMessage(QtWarningMsg, startsWith(u"[extract] 记负样本失败"_qs));
  QVERIFY(!env.extract.recordNegative(u"w1"_qs, u"沈砚"_qs, u"extracted"_qs, u"c2"_qs));
  // The old row with c1 survives, so removing it and inserting its replacement form one write.
  QCOMPARE(env.scalar(u"SELECT chapter_id FROM extract_negatives WHERE name = '沈砚'"_qs).toString(), u"c1"_qs);
}

namespace {

// The registry entries of the story bible, run as a restore runs them: one transaction.
bool restoreBible(StoreEnv& env, const QJsonObject& backup, QString* error) {
  // Runs, in one transaction, each registry entry that has a restore function and covers assets or
  // foreshadows. The loop stops calling entries after the first failure, and commitIf commits only
  // when every call succeeded.
  const WorkDoc doc;
  const RestoreInput in{doc, backup, true, env.clock.nowMs()};
  sql::Transaction tx(env.sql());
  bool ok = tx.ok();
  for (const WorkTable& t : workTableRegistry())
    if (ok && t.restore && (t.tables.contains(u"assets"_qs) || t.tables.contains(u"foreshadows"_qs)))
      ok = t.restore(env.sql(), u"w1"_qs, in, error);
  return tx.commitIf(ok, error);
}

}  // namespace

// Reading the backup emits only live assets (2 of 3), with fields as an object, aliases as an
// array and status as text. Deletion records go under assetDeleted. A foreshadow gives redHerring
// as a bool and plant as an object.
void TstAssetStore::backupsCarryTheRecordForms() {
  AssetEnv env;
  Asset a = card(u"a1"_qs, u"沈砚"_qs);
  a.fields = {{u"role"_qs, u"主角"_qs}};
  a.aliases = {u"子远"_qs, u"阿远"_qs};
  a.status = Review::Pending;
  a.confidence = 0.5;
  a.firstChapterId = u"c1"_qs;
  QVERIFY(env.assets.saveAsset(a));
  QVERIFY(env.assets.saveAsset(card(u"a2"_qs, u"北城"_qs, AssetKind::Setting)));
  QVERIFY(env.assets.saveAsset(card(u"a3"_qs, u"旧人"_qs)));
  QVERIFY(env.assets.deleteAsset(u"a3"_qs, u"w1"_qs));
  env.exec(u"INSERT INTO foreshadows (id, work_id, title, red_herring, plant, hints, created_at, updated_at) "
           "VALUES ('f1', 'w1', '断刀', 1, '{\"chapterId\":\"c3\",\"quote\":\"刀\"}', '[]', 5, 6)"_qs);

  QJsonObject members;
  QString error;
  QVERIFY2(worktables::readBackup(env.sql(), u"w1"_qs, &members, &error), qPrintable(error));
  const QJsonArray assets = members.value(u"assets"_qs).toArray();
  QCOMPARE(assets.size(), 2);
  const QJsonObject first = assets.at(0).toObject();
  QCOMPARE(first.value(u"fields"_qs).toObject().value(u"role"_qs).toString(), u"主角"_qs);
  QCOMPARE(first.value(u"aliases"_qs).toArray().size(), 2);
  QCOMPARE(first.value(u"status"_qs).toString(), u"pending"_qs);
  QCOMPARE(members.value(u"assetDeleted"_qs).toArray().size(), 1);
  const QJsonObject fs = members.value(u"foreshadows"_qs).toArray().at(0).toObject();
  QVERIFY(fs.value(u"redHerring"_qs).isBool());
  QCOMPARE(fs.value(u"plant"_qs).toObject().value(u"quote"_qs).toString(), u"刀"_qs);

  // Damage, then restore: every member comes back as it was.
  const QList<Asset> before = env.assets.listAssets(u"w1"_qs);
  // Wiping both tables before restoring proves the restore alone brings every member back.
  env.exec(u"DELETE FROM assets"_qs);
  env.exec(u"DELETE FROM foreshadows"_qs);
  QVERIFY2(restoreBible(env, members, &error), qPrintable(error));
  QCOMPARE(env.assets.listAssets(u"w1"_qs), before);
  QCOMPARE(env.assets.listAssetTombstones(u"w1"_qs).size(), 1);
  QCOMPARE(env.scalar(u"SELECT red_herring FROM foreshadows WHERE id = 'f1'"_qs).toInt(), 1);

  // A backup of older builds: JSON columns as text, the red herring as 1.
  const QJsonObject old{
      {u"assets"_qs, QJsonArray{QJsonObject{{u"id"_qs, u"a7"_qs},
                                            {u"kind"_qs, u"character"_qs},
                                            {u"title"_qs, u"林夜"_qs},
                                            {u"fields"_qs, u"{\"role\":\"配角\"}"_qs},
                                            {u"aliases"_qs, u"[\"小林\"]"_qs}}}},
      {u"foreshadows"_qs, QJsonArray{QJsonObject{{u"id"_qs, u"f9"_qs},
                                                 {u"title"_qs, u"旧伏笔"_qs},
                                                 {u"redHerring"_qs, 1},
                                                 {u"hints"_qs, QJsonArray{}}}}}};
  // The older form has JSON columns as strings and redHerring as a number. Restoring it replaces
  // w1's rows, leaving only 林夜 and f9.
  QVERIFY2(restoreBible(env, old, &error), qPrintable(error));
  const QList<Asset> restored = env.assets.listAssets(u"w1"_qs);
  QCOMPARE(titles(restored), QStringList{u"林夜"_qs});
  QCOMPARE(restored.first().fields.value(u"role"_qs), u"配角"_qs);
  QCOMPARE(restored.first().aliases, QStringList{u"小林"_qs});
  QCOMPARE(env.scalar(u"SELECT red_herring FROM foreshadows WHERE id = 'f9'"_qs).toInt(), 1);
  QCOMPARE(env.scalar(u"SELECT COUNT(*) FROM foreshadows"_qs).toInt(), 1);
  QCOMPARE(env.scalar(u"PRAGMA integrity_check"_qs).toString(), u"ok"_qs);
}

// The purge, run inside a transaction, removes w1's rows from all five bible tables and leaves
// w2's rows in each.
void TstAssetStore::purgeTakesEveryBibleTable() {
  AssetEnv env;
  for (const QString& work : {u"w1"_qs, u"w2"_qs}) {
    Asset a = card(u"a-"_qs + work, u"沈砚"_qs);
    a.workId = work;
    Asset b = card(u"b-"_qs + work, u"林夜"_qs);
    b.workId = work;
    // Both cards of a work are saved by one call before relations, mentions and extraction rows
    // are added for them.
    QVERIFY(env.assets.saveAssets({a, b}));
    QVERIFY(env.assets.addRelation(work, a.id, b.id, u"师徒"_qs).added());
    QVERIFY(env.assets.recordMentions(work, u"c-"_qs + work, {{a.id, u"沈砚"_qs}}));
    QVERIFY(env.extract.markExtracted(work, u"c-"_qs + work, u"1:1"_qs));
    QVERIFY(env.extract.recordNegative(work, u"路人"_qs, QString(), QString()));
  }
  QString error;
  {
    sql::Transaction tx(env.sql());
    QVERIFY(tx.commitIf(worktables::purge(env.sql(), u"w1"_qs, &error), &error));
  }
  for (const char* table : {"assets", "asset_relations", "asset_mentions", "extract_state", "extract_negatives"}) {
    const QString t = QString::fromLatin1(table);
    QCOMPARE(env.scalar(u"SELECT COUNT(*) FROM %1 WHERE work_id = 'w1'"_qs.arg(t)).toInt(), 0);
    QVERIFY2(env.scalar(u"SELECT COUNT(*) FROM %1 WHERE work_id = 'w2'"_qs.arg(t)).toInt() > 0, table);
  }
}

PENVALE_TEST_MAIN(TstAssetStore)
#include "tst_assetstore.moc"
