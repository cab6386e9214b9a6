// Talks to the real system keychain; run through scripts/with-keyring, which provides a
// private session bus and an unlocked keyring.
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDateTime>
#include <QtTest>

#include "host/secrets.h"
#include "memory_secret_store.h"
#include "testenv.h"

using namespace penvale::host;

class TestKeychainLive : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void roundTrip_data();
  void roundTrip();
  void keysAreSeparate();
  void lockedKeychainIsUnavailable();  // last: the keyring stays locked afterwards

 private:
  // A fresh key per run, so a keyring left over from an earlier run cannot fake a pass.
  QString freshKey(const QString& name) const {
    return name + u'-' + QString::number(QDateTime::currentMSecsSinceEpoch());
  }
};

void TestKeychainLive::roundTrip_data() {
  QTest::addColumn<bool>("fake");  // the in-memory fake must answer like the real keychain
  QTest::addColumn<QString>("first");
  QTest::addColumn<QString>("second");

  for (const bool fake : {false, true}) {
    const char* store = fake ? "memory fake" : "keychain";
    QTest::addRow("%s: api key", store)
        << fake << u"sk-test-0123456789abcdef"_qs << u"sk-test-fedcba9876543210"_qs;
    QTest::addRow("%s: chinese text and emoji", store)
        << fake << u"笺舟的密钥　第一版"_qs << u"换成新的钥匙😀"_qs;
  }
}

void TestKeychainLive::roundTrip() {
  QFETCH(bool, fake);
  QFETCH(QString, first);
  QFETCH(QString, second);
  KeychainSecretStore keychain;
  penvale::testing::MemorySecretStore memory;
  SecretStore& store = fake ? static_cast<SecretStore&>(memory) : keychain;
  const QString key = freshKey(QString::fromUtf8(QTest::currentDataTag()));

  const SecretResult before = store.read(key);
  QVERIFY2(before.notFound(), qPrintable(before.error));

  const SecretResult written = store.write(key, first);
  QVERIFY2(written.ok(), qPrintable(u"keychain unavailable: "_qs + written.error));
  QCOMPARE(store.read(key).value, first);

  QVERIFY(store.write(key, second).ok());
  const SecretResult overwritten = store.read(key);
  QVERIFY(overwritten.ok());
  QCOMPARE(overwritten.value, second);

  QVERIFY(store.remove(key).ok());
  const SecretResult after = store.read(key);
  QVERIFY2(after.notFound(), qPrintable(after.error));
  QVERIFY(after.value.isEmpty());
  QVERIFY(store.remove(key).ok());  // removing again is harmless
}

void TestKeychainLive::keysAreSeparate() {
  KeychainSecretStore store;
  KeychainSecretStore otherService(u"com.penvale.app.other"_qs);
  const QString a = freshKey(u"a"_qs);
  const QString b = freshKey(u"b"_qs);
  QVERIFY(store.write(a, u"value a"_qs).ok());
  QVERIFY(store.write(b, u"value b"_qs).ok());

  QCOMPARE(store.read(a).value, u"value a"_qs);
  QVERIFY(otherService.read(a).notFound());
  QVERIFY(store.remove(a).ok());
  QCOMPARE(store.read(b).value, u"value b"_qs);
  QVERIFY(store.remove(b).ok());
}

void TestKeychainLive::lockedKeychainIsUnavailable() {
  KeychainSecretStore store;
  const QString key = freshKey(u"locked"_qs);
  QVERIFY(store.write(key, u"kept before locking"_qs).ok());

  QDBusInterface service(u"org.freedesktop.secrets"_qs, u"/org/freedesktop/secrets"_qs,
                         u"org.freedesktop.Secret.Service"_qs);
  const QDBusReply<QDBusObjectPath> alias = service.call(u"ReadAlias"_qs, u"default"_qs);
  QVERIFY2(alias.isValid(), qPrintable(alias.error().message()));
  const QDBusMessage locked =
      service.call(u"Lock"_qs, QVariant::fromValue(QList<QDBusObjectPath>{alias.value()}));
  QVERIFY2(locked.type() == QDBusMessage::ReplyMessage, qPrintable(locked.errorMessage()));

  // A locked keychain cannot take a key: the caller must learn that and keep it in memory.
  const SecretResult written = store.write(key, u"new value"_qs);
  QVERIFY(written.unavailable());
  QVERIFY(!written.error.isEmpty());
  QVERIFY(!written.error.contains(u"new value"_qs));
  // Reading answers "nothing stored" here, which is why callers learn availability by writing.
  QVERIFY(!store.read(key).ok());

  // The fake's switch stands in for this state in tests of the callers.
  penvale::testing::MemorySecretStore fake;
  fake.setUnavailable(true);
  QVERIFY(fake.write(key, u"new value"_qs).unavailable());
  QVERIFY(fake.contents().isEmpty());
}

PENVALE_TEST_MAIN(TestKeychainLive)
#include "tst_keychain_live.moc"
