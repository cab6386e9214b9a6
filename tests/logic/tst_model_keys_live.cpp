// Profile keys through the real keychain; run through scripts/with-keyring.
#include <QtTest>

#include "host/secrets.h"
#include "logic/ai/profile_store.h"
#include "manual_time.h"
#include "store/kvstore.h"
#include "testenv.h"

using namespace penvale;
using namespace penvale::ai;

class TestModelKeysLive : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void keysRoundTripAndLeaveWithTheProfile();
};

// Keys written by one store must be readable by a second store through the real keychain, and must
// be deleted from it when their profile is removed or everything is forgotten.
void TestModelKeysLive::keysRoundTripAndLeaveWithTheProfile() {
  QTemporaryDir dir;
  auto kv = KvStore::open(dir.filePath(u"kv.sqlite"_qs));
  QVERIFY(kv);
  testing::ManualClock clock(QDateTime::currentMSecsSinceEpoch());  // fresh ids per run
  host::KeychainSecretStore keychain;
  ModelProfile p = defaultProfile();
  p.apiKey = u"sk-live-主键"_qs;
  p.backupKeys = {u"sk-live-b1"_qs};
  QString id;
  QString otherId;
  {
    ProfileStore store(*kv, keychain, clock);
    // A profile is already listed before anything is saved; its id is kept to check that forgetAll
    // removes its secret too.
    otherId = store.listProfiles().front().id;
    id = store.saveProfile(p).id;
    QVERIFY2(store.keyNotice().isEmpty(), qPrintable(store.keyNotice()));
  }
  // The first store has been destroyed by the closing brace above.
  ProfileStore fresh(*kv, keychain, clock);  // nothing cached: read from the keychain
  const ModelProfile back = fresh.currentProfile();
  QCOMPARE(back.id, id);
  QCOMPARE(back.apiKey, p.apiKey);
  QCOMPARE(back.backupKeys, p.backupKeys);
  QVERIFY(fresh.removeProfile(id));
  QVERIFY(keychain.read(profileSecretName(id)).notFound());
  fresh.forgetAll();
  QVERIFY(keychain.read(profileSecretName(otherId)).notFound());
}

PENVALE_TEST_MAIN(TestModelKeysLive)
#include "tst_model_keys_live.moc"
