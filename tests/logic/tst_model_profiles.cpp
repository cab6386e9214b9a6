// Model profiles: field rules, readiness, addresses, field checks, and the store that keeps the
// records in the key–value store and every key in the keychain.
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "core/ids.h"
#include "logic/ai/profile_store.h"
#include "logic/ai/profiles.h"
#include "manual_time.h"
#include "memory_secret_store.h"
#include "store/kvstore.h"
#include "testenv.h"

using namespace penvale;
using namespace penvale::ai;

namespace {

// Takes the default profile and replaces only provider and model, so each table row differs from
// the default in just the fields the test then sets.
ModelProfile textProfile(const QString& provider, const QString& model) {
  ModelProfile p = defaultProfile();
  p.provider = provider;
  p.model = model;
  return p;
}

// Files under `root` whose bytes hold `secret` in UTF-8 or UTF-16.
QStringList filesHolding(const QString& root, const QString& secret) {
  QStringList hits;
  // Walks every file under root, hidden and system files and all subdirectories included, so a key
  // that reached a side file next to the database is found as well as one in the database itself.
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  const QByteArray utf8 = secret.toUtf8();
  // The UTF-16 needle is the QString's raw 16-bit units, two bytes each in host byte order, so a
  // key written as UTF-16 text is caught alongside the UTF-8 form.
  const QByteArray utf16(reinterpret_cast<const char*>(secret.utf16()), secret.size() * 2);
  while (it.hasNext()) {
    QFile f(it.next());
    // A file that can't be opened is reported as a hit with a marker, so the caller's comparison
    // with an empty list fails instead of passing over a file that was never checked.
    if (!f.open(QIODevice::ReadOnly)) {
      hits << f.fileName() + QStringLiteral(" (unreadable)");
      continue;
    }
    const QByteArray bytes = f.readAll();
    if (bytes.contains(utf8) || bytes.contains(utf16)) hits << f.fileName();
  }
  return hits;
}

}  // namespace

// QtTest runs init() before each slot, so every test starts with a new temporary directory, a new
// key–value store file and an empty in-memory keychain; clock_ is not reset between slots.
class TestModelProfiles : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void init();
  void normalisationAndDefaultNames();
  void readinessAndStatus_data();
  void readinessAndStatus();
  void addresses_data();
  void addresses();
  void keyListAndBackupBox();
  void fieldChecks_data();
  void fieldChecks();

  void storeCreatesDefaultAndKeepsItems();
  void activeAndRemoval();
  void keysStayOutOfEveryFile();
  void keychainUnavailableKeepsKeysForTheRun();
  void legacyEntryKeyMovesToKeychain();
  void legacyMigrationWaitsForTheKeychain();
  void clearKeysInOldRecordsAreMoved();
  void forgetAllRemovesKeys();

 private:
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<KvStore> kv_;
  testing::ManualClock clock_;
  // Tests read contents() to see exactly what reached the keychain and call setUnavailable to make
  // it refuse writes.
  testing::MemorySecretStore secrets_;

  // The store file sits in nested folders under the temporary directory; filesHolding scans the
  // whole directory, so those folders and anything beside them are covered.
  QString kvPath() const { return dir_->filePath(QStringLiteral("local/EBWebView/penvale-kv.sqlite")); }
  void reopen() {
    // The old store object is destroyed before the same path is opened again, so the new handle
    // reads what the previous store left in the file, as a later run of the program would.
    kv_.reset();
    kv_ = KvStore::open(kvPath());
    QVERIFY(kv_);
  }
};

void TestModelProfiles::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  // A fresh MemorySecretStore drops the keys and any unavailable setting left by the previous
  // test.
  secrets_ = testing::MemorySecretStore();
  reopen();
}

void TestModelProfiles::normalisationAndDefaultNames() {
  // Nearly every member here is wrong or out of place: an unknown kind, an empty and a numeric
  // backup key, a text timestamp and a text temperature. The reader is expected to keep going and
  // repair or drop each one rather than reject the record.
  QJsonObject stored{{u"kind"_qs, u"video"_qs},
                     {u"provider"_qs, u"deepseek"_qs},
                     {u"model"_qs, u"deepseek-reasoner"_qs},
                     {u"backupKeys"_qs, QJsonArray{u""_qs, u"k2"_qs, 5}},
                     {u"lastOkAt"_qs, u"yesterday"_qs},
                     {u"lastLatency"_qs, 420},
                     {u"temperature"_qs, u"hot"_qs}};
  const ModelProfile p = profileFromJson(stored);
  // "video" is not an accepted kind and reads as text, while "image" is kept (see the last check
  // of this block).
  QCOMPARE(p.kind, u"text"_qs);
  // Of "", "k2" and 5, only the non-empty string survives.
  QCOMPARE(p.backupKeys, QStringList{u"k2"_qs});
  QVERIFY(!p.lastOkAt);
  // The numeric lastLatency is kept even though lastOkAt beside it was unreadable; each member is
  // judged on its own.
  QCOMPARE(p.lastLatency, std::optional<qint64>(420));
  // "hot" is not a number, so temperature takes the default 0.35; maxTokens and timeout are absent
  // and take 2000 and 90.
  QCOMPARE(p.temperature, 0.35);
  QCOMPARE(p.maxTokens, 2000);
  QCOMPARE(p.timeout, 90);
  QVERIFY(!p.enabled);
  // With no stored name, the name is built from the provider's label and the model, joined by " ·
  // ".
  QCOMPARE(p.name, u"DeepSeek · deepseek-reasoner"_qs);
  QVERIFY(p.id.isEmpty());  // the store gives ids, not the reader
  QCOMPARE(profileFromJson({{u"kind"_qs, u"image"_qs}}).kind, u"image"_qs);

  // Whether the model appears in the default name depends on the model: deepseek-chat gives only
  // the provider label, while deepseek-reasoner above got both. A custom provider uses the model
  // as the name, and a model of only blanks falls back to a fixed label.
  QCOMPARE(defaultProfileName(defaultProfile()), u"豆包 · 方舟"_qs);
  QCOMPARE(defaultProfileName(textProfile(u"deepseek"_qs, u"deepseek-chat"_qs)), u"DeepSeek"_qs);
  QCOMPARE(defaultProfileName(textProfile(u"custom"_qs, u"my-llm"_qs)), u"my-llm"_qs);
  QCOMPARE(defaultProfileName(textProfile(u"custom"_qs, u" "_qs)), u"自定义接入"_qs);

  // The record for the key–value store never carries keys.
  ModelProfile withKeys = defaultProfile();
  withKeys.apiKey = u"sk-secret"_qs;
  withKeys.backupKeys = {u"sk-other"_qs};
  // profileRecord is the form written to the key–value store; it is checked as serialised JSON so
  // that neither a key value nor even the apiKey member name can appear.
  const QByteArray record = QJsonDocument(profileRecord(withKeys)).toJson();
  QVERIFY(!record.contains("sk-"));
  QVERIFY(!record.contains("apiKey"));
}

// Each row gives one reason a profile is not usable. The status text feeds all three checks below:
// it is the tail of notReadyMessage, and only the ready text makes isProfileReady true.
void TestModelProfiles::readinessAndStatus_data() {
  QTest::addColumn<QString>("provider");
  QTest::addColumn<bool>("enabled");
  QTest::addColumn<QString>("key");
  QTest::addColumn<QString>("url");
  QTest::addColumn<QString>("model");
  QTest::addColumn<QString>("status");
  const QString url = u"https://x.test/v1"_qs;
  QTest::newRow("ready") << "ark" << true << "sk-1" << url << "m"
                         << "已接入";
  // This row has no key, address or model either, yet the disabled status wins, so enabled is
  // checked before the other fields.
  QTest::newRow("disabled comes first") << "ark" << false << ""
                                        << ""
                                        << ""
                                        << "未启用";
  // A key made of an ideographic space and an ASCII space counts as missing, so the key is trimmed
  // of Unicode whitespace, not just ASCII blanks, before the check.
  QTest::newRow("key of blanks") << "ark" << true << "　 " << url << "m"
                                 << "缺 API Key";
  // ollama and custom may run without a key; every other provider in this table needs one.
  QTest::newRow("ollama needs no key") << "ollama" << true << "" << url << "m"
                                       << "已接入";
  QTest::newRow("custom needs no key") << "custom" << true << "" << url << "m"
                                       << "已接入";
  // An address of one space counts as missing, just as a blank key does.
  QTest::newRow("no address") << "openai" << true << "k"
                              << " "
                              << "m"
                              << "缺接口地址";
  QTest::newRow("no model") << "openai" << true << "k" << url << ""
                            << "缺模型名";
}

void TestModelProfiles::readinessAndStatus() {
  QFETCH(QString, provider);
  QFETCH(bool, enabled);
  QFETCH(QString, key);
  QFETCH(QString, url);
  QFETCH(QString, model);
  QFETCH(QString, status);
  ModelProfile p = textProfile(provider, model);
  p.enabled = enabled;
  p.apiKey = key;
  p.baseUrl = url;
  QCOMPARE(profileStatus(p), status);
  // Readiness and the status text may not disagree: ready exactly when the status is the ready
  // text.
  QCOMPARE(isProfileReady(p), status == u"已接入"_qs);
  QCOMPARE(notReadyMessage(p), u"模型还没配好："_qs + status);
}

// Each row shows how a typed base address is turned into endpoints: outer blanks trimmed, trailing
// slashes stripped, a typed chat path removed, then the endpoint suffix appended.
void TestModelProfiles::addresses_data() {
  QTest::addColumn<QString>("base");
  QTest::addColumn<QString>("chat");
  QTest::addColumn<QString>("image");
  QTest::newRow("api root") << " https://a.test/v1 "
                            << "https://a.test/v1/chat/completions"
                            << "https://a.test/v1/images/generations";
  QTest::newRow("trailing slashes") << "https://a.test/api/v3//"
                                    << "https://a.test/api/v3/chat/completions"
                                    << "https://a.test/api/v3/images/generations";
  QTest::newRow("typed with the chat path and a slash") << "https://a.test/v1/chat/completions/"
                                                        << "https://a.test/v1/chat/completions"
                                                        << "https://a.test/v1/images/generations";
  // The image path is recognised only when building the image address: the chat address is
  // appended after it, while the image address is not doubled.
  QTest::newRow("typed with the image path") << "https://a.test/v1/images/generations"
                                             << "https://a.test/v1/images/generations/chat/completions"
                                             << "https://a.test/v1/images/generations";
}

void TestModelProfiles::addresses() {
  QFETCH(QString, base);
  QFETCH(QString, chat);
  QFETCH(QString, image);
  QCOMPARE(chatAddress(base), chat);
  QCOMPARE(imageAddress(base), image);
}

void TestModelProfiles::keyListAndBackupBox() {
  ModelProfile p = defaultProfile();
  p.apiKey = u" k1 "_qs;
  p.backupKeys = {u"k2"_qs, u"k1"_qs, u"　k3\n"_qs, u"k2"_qs};
  // " k1 " is trimmed and comes first as the main key; the second "k2" and the backup copy of k1
  // are dropped, and the ideographic space and newline around k3 are trimmed away.
  QCOMPARE(keyList(p), (QStringList{u"k1"_qs, u"k2"_qs, u"k3"_qs}));
  p.apiKey.clear();
  p.backupKeys.clear();
  QCOMPARE(keyList(p), QStringList{QString()});  // one attempt without a key

  // parseBackupKeys splits the text on CRLF or LF, trims each line, and drops blank lines,
  // repeats, and any line equal to the main key given as the second argument. Here k1 goes because
  // it is the main key, and k2 is kept once.
  QCOMPARE(parseBackupKeys(u"k2\r\n\n k1 \nk3\nk2\n  "_qs, u"k1"_qs), (QStringList{u"k2"_qs, u"k3"_qs}));
}

// Each row lists the notes expected from checkProfileFields, in order, as "level: text"; an empty
// list means the fields pass.
void TestModelProfiles::fieldChecks_data() {
  QTest::addColumn<QString>("provider");
  QTest::addColumn<QString>("key");
  QTest::addColumn<QString>("url");
  QTest::addColumn<QString>("model");
  QTest::addColumn<int>("maxTokens");
  QTest::addColumn<int>("timeout");
  QTest::addColumn<QStringList>("notes");  // "level: text"
  const QString ok = u"https://a.test/v1"_qs;
  QTest::newRow("clean") << "openai"
                         << "sk-abc" << ok << "m" << 2000 << 90 << QStringList{};
  // A space inside a key gets a warning; the next row shows that a key starting with "sk-" is let
  // pass with the same kind of space.
  QTest::newRow("space in a key without prefix")
      << "ark"
      << "abc　def" << ok << "m" << 2000 << 90
      << QStringList{u"warn: Key 里有空格或换行，八成是复制时带进来的，删掉再存。"_qs};
  QTest::newRow("space after the usual prefix is let pass")
      << "ark"
      << "sk-abc def" << ok << "m" << 2000 << 90 << QStringList{};
  // Curly quotes around the key produce their own warning, separate from the space warning.
  QTest::newRow("curly quotes") << "ark"
                                << "“sk-abc”" << ok << "m" << 2000 << 90
                                << QStringList{u"warn: Key 里混进了引号，只保留 sk- 开头那串字符。"_qs};
  // Both problems are reported in one call, the address note before the model note.
  QTest::newRow("address without scheme, model blank")
      << "ark"
      << "sk-a"
      << "api.test/v1"
      << " " << 2000 << 90
      << QStringList{u"warn: 接口地址要以 http:// 或 https:// 开头。"_qs, u"warn: 模型名不能空。"_qs};
  // The scheme check ignores case (HTTPS passes), and the chat path is matched regardless of case
  // and a trailing slash, giving an info note; the repeated /v1 segment adds a warning.
  QTest::newRow("chat path and two versions")
      << "custom"
      << ""
      << "HTTPS://a.test/v1/v1/Chat/Completions/"
      << "m" << 2000 << 90
      << QStringList{u"info: 地址已经写到 /chat/completions 了，程序会自动补，保留到上一级更稳。"_qs,
                     u"warn: 地址里出现了两次版本号，删掉多余的一段。"_qs};
  // 8000 output tokens gets an info note for deepseek but not for openai in the next row; a
  // timeout of 20 is flagged, while 30 in the next row is not.
  QTest::newRow("large output and short timeout")
      << "deepseek"
      << "sk-a" << ok << "m" << 8000 << 20
      << QStringList{u"info: 这家默认最大输出多在 4K 上下，填太高会被 400 拒，建议 2000。"_qs,
                     u"info: 超时低于 30 秒，长一点的章节容易被掐断。"_qs};
  QTest::newRow("large output elsewhere is fine") << "openai"
                                                  << "sk-a" << ok << "m" << 8000 << 30 << QStringList{};
}

void TestModelProfiles::fieldChecks() {
  QFETCH(QString, provider);
  QFETCH(QString, key);
  QFETCH(QString, url);
  QFETCH(QString, model);
  QFETCH(int, maxTokens);
  QFETCH(int, timeout);
  QFETCH(QStringList, notes);
  ModelProfile p = textProfile(provider, model);
  p.apiKey = key;
  p.baseUrl = url;
  p.maxTokens = maxTokens;
  p.timeout = timeout;
  QStringList got;
  // Flattening each note into one string lets a difference in level, text or order show up in a
  // single comparison.
  for (const FieldNote& n : checkProfileFields(p)) got << n.level + u": "_qs + n.text;
  QCOMPARE(got, notes);
}

void TestModelProfiles::storeCreatesDefaultAndKeepsItems() {
  ProfileStore store(*kv_, secrets_, clock_);
  // On an empty key–value store, the first listProfiles creates exactly one default profile and
  // makes it active.
  const QList<ModelProfile> first = store.listProfiles();
  QCOMPARE(first.size(), 1);
  QVERIFY(first[0].id.startsWith(u'p'));
  // The id is "p", then the clock's current milliseconds in base 36, then four more characters.
  QCOMPARE(first[0].id.size(), 1 + ids::base36(clock_.nowMs()).size() + 4);
  QCOMPARE(first[0].name, u"豆包 · 方舟"_qs);
  QCOMPARE(store.activeProfileId(), first[0].id);
  // A second read returns the same list, so the default was stored once and not created again.
  QCOMPARE(store.listProfiles(), first);  // created once, not again on every read

  ModelProfile p = textProfile(u"deepseek"_qs, u"deepseek-chat"_qs);
  p.name = u"  我的 DS  "_qs;
  p.apiKey = u"sk-ds"_qs;
  // saveProfile gives an id to a profile that has none, trims the name, and makes the newly saved
  // profile active even though the default was active before.
  const ModelProfile saved = store.saveProfile(p);
  QCOMPARE(saved.name, u"我的 DS"_qs);
  QVERIFY(!saved.id.isEmpty());
  QCOMPARE(store.activeProfileId(), saved.id);

  ModelProfile renamed = saved;
  renamed.name = u" "_qs;
  // Saving again under the same id replaces the item, so the count stays at 2.
  QCOMPARE(store.saveProfile(renamed).name, u"DeepSeek"_qs);  // blank name: the default one
  QCOMPARE(store.listProfiles().size(), 2);

  // A later run reads the same items, keys from the keychain.
  reopen();
  // A new store over the reopened file and the same keychain rebuilds each profile from its record
  // plus the keychain entry for its id.
  ProfileStore again(*kv_, secrets_, clock_);
  const QList<ModelProfile> items = again.listProfiles();
  QCOMPARE(items.size(), 2);
  // Index 1 is the DeepSeek profile, because new profiles go after the default.
  QCOMPARE(items[1].apiKey, u"sk-ds"_qs);
  QCOMPARE(again.currentProfile().id, saved.id);

  // An active id that names nothing falls back to the first item.
  QJsonObject root = QJsonDocument::fromJson(kv_->value(QString::fromLatin1(kProfilesKey)).toUtf8()).object();
  root.insert(u"activeId"_qs, u"gone"_qs);
  kv_->set(QString::fromLatin1(kProfilesKey), QString::fromUtf8(QJsonDocument(root).toJson()));
  QCOMPARE(again.activeProfileId(), items[0].id);
}

void TestModelProfiles::activeAndRemoval() {
  ProfileStore store(*kv_, secrets_, clock_);
  // The default profile starts disabled; setActiveProfile below is what turns it on.
  const ModelProfile first = store.listProfiles().front();
  QVERIFY(!first.enabled);
  // Removing the only profile is refused, and so is activating an id that names no profile.
  QVERIFY(!store.removeProfile(first.id));  // the panel says "至少要留一条"
  QVERIFY(!store.setActiveProfile(u"nope"_qs));

  ModelProfile second = textProfile(u"openai"_qs, u"gpt-4o-mini"_qs);
  second.apiKey = u"sk-two"_qs;
  second = store.saveProfile(second);
  // A profile saved with a key gets a keychain entry named by profileSecretName of its id.
  QVERIFY(secrets_.contents().contains(profileSecretName(second.id)));

  QVERIFY(store.setActiveProfile(first.id));
  QVERIFY(store.activeProfile()->enabled);  // making it active switches it on
  QVERIFY(!store.removeProfile(u"nope"_qs));

  QVERIFY(store.removeProfile(first.id));  // the active one: the first remaining takes over
  // Because the removed profile was active, the first remaining profile becomes active and is
  // switched on.
  QCOMPARE(store.activeProfileId(), second.id);
  QVERIFY(store.currentProfile().enabled);
  // second is now the only profile, so removal is refused and its keychain entry stays.
  QVERIFY(!store.removeProfile(second.id));
  QVERIFY(secrets_.contents().contains(profileSecretName(second.id)));
  const ModelProfile third = store.saveProfile(defaultProfile());
  // Once a third profile exists, removing second succeeds and also deletes its keychain entry.
  QVERIFY(store.removeProfile(second.id));
  QVERIFY(!secrets_.contents().contains(profileSecretName(second.id)));  // its key left the keychain too
  // third became active when it was saved, as saving a new profile does, and removing the inactive
  // second leaves that in place.
  QCOMPARE(store.activeProfileId(), third.id);
}

void TestModelProfiles::keysStayOutOfEveryFile() {
  // Long, distinctive keys keep the byte search from matching unrelated text in the files.
  const QString mainKey = u"sk-Zq8vXoDistinctMainKey41"_qs;
  const QString backupKey = u"sk-Wj3BackupKeyDistinct77"_qs;
  {
    ProfileStore store(*kv_, secrets_, clock_);
    ModelProfile p = textProfile(u"openai"_qs, u"gpt-4o-mini"_qs);
    p.apiKey = mainKey;
    p.backupKeys = {backupKey};
    // The profile is saved twice (created, then renamed) and activated, so all three write paths
    // run while keys are present.
    p = store.saveProfile(p);
    p.name = u"改个名"_qs;
    store.saveProfile(p);
    store.setActiveProfile(p.id);
    QCOMPARE(store.currentProfile().apiKey, mainKey);
  }
  // The store is closed before scanning so the file is read as the store left it; the size check
  // makes sure the scan is not passing over an empty file.
  kv_->close();
  QVERIFY(QFileInfo(kvPath()).size() > 0);
  QCOMPARE(filesHolding(dir_->path(), mainKey), QStringList{});
  QCOMPARE(filesHolding(dir_->path(), backupKey), QStringList{});
  // The main key is found in the keychain entry of the active profile, whose id is read by a new
  // store over a freshly opened file.
  QVERIFY(secrets_.contents()
              .value(profileSecretName(
                  ProfileStore(*KvStore::open(kvPath()), secrets_, clock_).activeProfileId()))
              .contains(mainKey));
}

void TestModelProfiles::keychainUnavailableKeepsKeysForTheRun() {
  // While unavailable, the in-memory keychain refuses writes, and its reason text shows up in the
  // store's keyNotice.
  secrets_.setUnavailable(true, u"no keyring"_qs);
  QString id;
  {
    ProfileStore store(*kv_, secrets_, clock_);
    ModelProfile p = defaultProfile();
    p.apiKey = u"sk-memory-only"_qs;
    id = store.saveProfile(p).id;
    // The key is still usable through this store even though it reached neither the keychain nor
    // the disk.
    QCOMPARE(store.currentProfile().apiKey, u"sk-memory-only"_qs);
    QVERIFY(store.keyNotice().contains(u"系统钥匙串用不了（no keyring）"_qs));
  }
  kv_->close();
  // With no keychain, the key still does not fall back to the key–value file.
  QCOMPARE(filesHolding(dir_->path(), u"sk-memory-only"_qs), QStringList{});
  reopen();
  secrets_.setUnavailable(false);
  // The keychain works again, but the next run finds the profile without its key, and the notice
  // is cleared.
  ProfileStore next(*kv_, secrets_, clock_);
  QCOMPARE(next.currentProfile().id, id);
  QCOMPARE(next.currentProfile().apiKey, QString());  // gone with the run, as the notice said
  QCOMPARE(next.keyNotice(), QString());
}

void TestModelProfiles::legacyEntryKeyMovesToKeychain() {
  const QString key = u"sk-LegacyClearTextKey9981"_qs;
  // One profile in the old single-entry form, with its key in clear text and fields from before
  // profiles had names.
  kv_->set(QString::fromLatin1(kLegacyProfileKey),
           QString::fromUtf8(QJsonDocument(QJsonObject{{u"provider"_qs, u"moonshot"_qs},
                                                       {u"baseUrl"_qs, u"https://m.test/v1"_qs},
                                                       {u"model"_qs, u"moonshot-v1-32k"_qs},
                                                       {u"enabled"_qs, true},
                                                       {u"apiKey"_qs, key},
                                                       {u"maxTokens"_qs, 3000}})
                                 .toJson()));
  {
    ProfileStore store(*kv_, secrets_, clock_);
    const QList<ModelProfile> items = store.listProfiles();
    QCOMPARE(items.size(), 1);
    // The name is built as for a new record: provider label plus model. maxTokens and enabled
    // carry over from the old entry.
    QCOMPARE(items[0].name, u"Kimi 月之暗面 · moonshot-v1-32k"_qs);
    QCOMPARE(items[0].maxTokens, 3000);
    QCOMPARE(items[0].apiKey, key);
    QVERIFY(items[0].enabled);
    QVERIFY(isProfileReady(items[0]));
    // The old entry stays in place with only apiKey removed; its other members, such as model, are
    // unchanged.
    const QJsonObject legacy =
        QJsonDocument::fromJson(kv_->value(QString::fromLatin1(kLegacyProfileKey)).toUtf8()).object();
    QVERIFY(!legacy.contains(u"apiKey"_qs));
    QCOMPARE(legacy.value(u"model"_qs).toString(), u"moonshot-v1-32k"_qs);
  }
  // Checked while the store is still open, as a crash would leave it: not in the log either.
  QCOMPARE(filesHolding(dir_->path(), key), QStringList{});
  kv_->close();
  QCOMPARE(filesHolding(dir_->path(), key), QStringList{});
  reopen();
  // A later run reads the migrated key back from the keychain.
  QCOMPARE(ProfileStore(*kv_, secrets_, clock_).currentProfile().apiKey, key);
}

void TestModelProfiles::legacyMigrationWaitsForTheKeychain() {
  const QString key = u"sk-legacy-waits"_qs;
  // The old entry holds only a key; migration has to happen while the keychain refuses writes.
  kv_->set(QString::fromLatin1(kLegacyProfileKey),
           QString::fromUtf8(QJsonDocument(QJsonObject{{u"apiKey"_qs, key}}).toJson()));
  secrets_.setUnavailable(true);
  {
    ProfileStore store(*kv_, secrets_, clock_);
    QCOMPARE(store.currentProfile().apiKey, key);  // usable this run
    QVERIFY(!store.keyNotice().isEmpty());
    // Not stripped while no other copy exists.
    QVERIFY(kv_->value(QString::fromLatin1(kLegacyProfileKey)).contains(key));
  }
  secrets_.setUnavailable(false);
  reopen();
  // With the keychain back, the next run finishes the move: one profile (no second copy), the key
  // removed from the old entry, and no legacyId left in the profiles record.
  ProfileStore store(*kv_, secrets_, clock_);
  QCOMPARE(store.listProfiles().size(), 1);
  QCOMPARE(store.currentProfile().apiKey, key);
  QVERIFY(!kv_->value(QString::fromLatin1(kLegacyProfileKey)).contains(key));
  QVERIFY(!kv_->value(QString::fromLatin1(kProfilesKey)).contains(u"legacyId"_qs));
}

void TestModelProfiles::clearKeysInOldRecordsAreMoved() {
  // A profiles record in an older shape, with the main and backup keys stored inside the item
  // itself.
  const QJsonObject item{{u"id"_qs, u"pold"_qs},
                         {u"name"_qs, u"旧的"_qs},
                         {u"apiKey"_qs, u"sk-in-record"_qs},
                         {u"backupKeys"_qs, QJsonArray{u"sk-b"_qs}},
                         {u"enabled"_qs, true},
                         {u"model"_qs, u"m"_qs}};
  kv_->set(QString::fromLatin1(kProfilesKey),
           QString::fromUtf8(
               QJsonDocument(QJsonObject{{u"activeId"_qs, u"pold"_qs}, {u"items"_qs, QJsonArray{item}}})
                   .toJson()));
  // Building the store and reading the current profile is enough to move the keys: they stay
  // readable while no "sk-" text remains in the record or in any file, both before and after
  // closing.
  ProfileStore store(*kv_, secrets_, clock_);
  const ModelProfile p = store.currentProfile();
  QCOMPARE(p.apiKey, u"sk-in-record"_qs);
  QCOMPARE(p.backupKeys, QStringList{u"sk-b"_qs});
  QVERIFY(!kv_->value(QString::fromLatin1(kProfilesKey)).contains(u"sk-"_qs));
  QCOMPARE(filesHolding(dir_->path(), u"sk-in-record"_qs), QStringList{});
  kv_->close();
  QCOMPARE(filesHolding(dir_->path(), u"sk-in-record"_qs), QStringList{});
}

void TestModelProfiles::forgetAllRemovesKeys() {
  ProfileStore store(*kv_, secrets_, clock_);
  ModelProfile p = defaultProfile();
  p.apiKey = u"sk-x"_qs;
  store.saveProfile(p);
  QVERIFY(!secrets_.contents().isEmpty());
  // forgetAll empties the keychain and removes the profiles entry itself, so get finds no value at
  // all.
  store.forgetAll();
  QVERIFY(secrets_.contents().isEmpty());
  QVERIFY(!kv_->get(QString::fromLatin1(kProfilesKey)));
}

PENVALE_TEST_MAIN(TestModelProfiles)
#include "tst_model_profiles.moc"
