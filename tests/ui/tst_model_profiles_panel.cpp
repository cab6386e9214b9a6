// The "AI 模型" panel offscreen, against the in-memory keychain and a scripted chat service.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include "fake_llm_server.h"
#include "host/net/gateway.h"
#include "logic/ai/capability_jobs.h"
#include "logic/ai/model_client.h"
#include "logic/ai/profile_store.h"
#include "manual_time.h"
#include "memory_secret_store.h"
#include "store/kvstore.h"
#include "testenv.h"
#include "ui/ai/model_profiles_panel.h"

using namespace penvale;
using namespace penvale::ai;
using penvale::testing::FakeLlmServer;
using penvale::testing::FakeResponse;

class TestModelProfilesPanel : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase();
  void init();
  void cleanup();
  void saveKeepsKeysInTheKeychain();
  void testCallSavesWhenItWorks();
  void failedVerificationSavesNothing();
  void providerOnSavedProfileStartsANewOne();
  void removal();
  void screenshot();

 private:
  // Each member is rebuilt in init(). cleanup() releases the panel before the client, gateway and
  // server it depends on.
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<KvStore> kv_;
  testing::MemorySecretStore secrets_;
  std::unique_ptr<testing::ManualClock> clock_;
  std::unique_ptr<testing::ManualScheduler> scheduler_;
  std::unique_ptr<FakeLlmServer> server_;
  std::unique_ptr<host::NetworkGateway> gateway_;
  std::unique_ptr<ProfileStore> profiles_;
  std::unique_ptr<ModelClient> client_;
  std::unique_ptr<ModelProfilesPanel> panel_;
  QList<ModelProfile> savedSignals_;

  // Finds a line edit by its placeholder text, or returns nullptr.
  QLineEdit* field(const QString& placeholder) const {
    for (QLineEdit* e : panel_->findChildren<QLineEdit*>())
      if (e->placeholderText() == placeholder) return e;
    return nullptr;
  }
  // Saves a custom profile aimed at the fake server through the store rather than the panel, then
  // reloads the panel so its form shows the stored profile. The returned profile is the one
  // saveProfile gave back.
  ModelProfile fillServerProfile(const QString& key) {
    panel_->chooseProvider(u"custom"_qs);
    ModelProfile p = panel_->formProfile();
    p.baseUrl = server_->url(u"/v1"_qs);
    p.model = u"local-model"_qs;
    p.apiKey = key;
    p.enabled = true;
    p = profiles_->saveProfile(p);
    panel_->reload();
    return p;
  }
};

// One CJK font for the whole run keeps text metrics and screenshots steady.
void TestModelProfilesPanel::initTestCase() { QApplication::setFont(QFont(u"Noto Sans CJK SC"_qs, 10)); }

// Every test gets a new temporary SQLite store, an empty in-memory secret store and a manual clock
// that moves only when advanced.
void TestModelProfilesPanel::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  kv_ = KvStore::open(dir_->filePath(u"kv.sqlite"_qs));
  QVERIFY(kv_);
  secrets_ = testing::MemorySecretStore();
  clock_ = std::make_unique<testing::ManualClock>();
  scheduler_ = std::make_unique<testing::ManualScheduler>(*clock_);
  server_ = std::make_unique<FakeLlmServer>();
  QVERIFY(server_->listen());
  gateway_ = std::make_unique<host::NetworkGateway>();
  profiles_ = std::make_unique<ProfileStore>(*kv_, secrets_, *clock_);
  client_ = std::make_unique<ModelClient>(*gateway_, *clock_, *scheduler_);
  panel_ = std::make_unique<ModelProfilesPanel>(*profiles_, *client_, *kv_, *clock_);
  savedSignals_.clear();
  connect(panel_.get(), &ModelProfilesPanel::saved, this,
          [this](const ModelProfile& p) { savedSignals_ << p; });
  panel_->reload();
}

void TestModelProfilesPanel::cleanup() {
  panel_.reset();
  client_.reset();
  gateway_.reset();
  server_.reset();
}

void TestModelProfilesPanel::saveKeepsKeysInTheKeychain() {
  QCOMPARE(panel_->formProfile().name, u"豆包 · 方舟"_qs);
  // Surrounding spaces are trimmed on save, so the stored key is "sk-panel-key".
  field(u"sk-… / 方舟的 key"_qs)->setText(u" sk-panel-key "_qs);
  auto* backups = panel_->findChild<QPlainTextEdit*>();
  // On save, backup keys are trimmed, and blanks, repeats and the primary key are dropped, leaving
  // {"sk-b1", "sk-b2"}.
  backups->setPlainText(u"sk-b1\nsk-panel-key\n\nsk-b1\n sk-b2 "_qs);
  // A blank name falls back to the provider's name.
  panel_->findChild<QLineEdit*>(u"name"_qs)->setText(u"  "_qs);  // blank name: the provider's
  panel_->saveOnly();
  QCOMPARE(panel_->message(), u"已保存（还没验证过能不能连）"_qs);
  QCOMPARE(savedSignals_.size(), 1);
  const ModelProfile saved = savedSignals_.first();
  QCOMPARE(saved.name, u"豆包 · 方舟"_qs);
  QCOMPARE(saved.apiKey, u"sk-panel-key"_qs);
  QCOMPARE(saved.backupKeys, (QStringList{u"sk-b1"_qs, u"sk-b2"_qs}));
  // Keys live in the secret store under the profile's secret name. The profiles record in the kv
  // store holds no "sk-" text at all.
  QVERIFY(secrets_.contents().value(profileSecretName(saved.id)).contains(u"sk-b2"_qs));
  QVERIFY(!kv_->value(QString::fromLatin1(kProfilesKey)).contains(u"sk-"_qs));

  // Saving as new copies the form under the name plus " 副本" and leaves the original profile
  // untouched.
  panel_->saveAsNew();
  QCOMPARE(panel_->message(), u"已另存为新接入，原来那条没动。"_qs);
  QCOMPARE(savedSignals_.last().name, u"豆包 · 方舟 副本"_qs);
  QCOMPARE(profiles_->listProfiles().size(), 2);
  QCOMPARE(panel_->findChild<QListWidget*>()->count(), 2);
}

void TestModelProfilesPanel::testCallSavesWhenItWorks() {
  server_->onPath("/v1/chat/completions", FakeResponse::chat(u" 好 "_qs));
  fillServerProfile(u"sk-ok"_qs);
  // The manual clock is moved before the call and never moves during the request. lastOkAt
  // therefore equals nowMs, and the measured latency is 0.
  clock_->advance(5000);
  panel_->saveAndTest();
  QCOMPARE(panel_->message(), u"正在连…"_qs);
  QVERIFY(QTest::qWaitFor([&] { return !savedSignals_.isEmpty(); }, 5000));
  // The model's reply " 好 " is shown trimmed.
  QCOMPARE(panel_->message(), u"通了 · 0ms · 模型回「好」 · 已保存"_qs);
  QCOMPARE(savedSignals_.last().lastOkAt, std::optional<qint64>(clock_->nowMs()));
  QCOMPARE(profiles_->currentProfile().lastLatency, std::optional<qint64>(0));
  panel_->saveOnly();
  // Once a profile has passed a test, a plain save no longer adds the unverified note.
  QCOMPARE(panel_->message(), u"已保存"_qs);  // a profile that passed once says no more
}

void TestModelProfilesPanel::failedVerificationSavesNothing() {
  server_->onPath("/v1/chat/completions", FakeResponse::json(R"({"error":{"message":"bad key"}})", 401));
  const ModelProfile before = fillServerProfile(u"sk-bad"_qs);
  // The form's URL is changed before testing. A failed test must store neither that change nor
  // anything else, so the current profile stays equal to before.
  field(u"https://…/v1"_qs)->setText(server_->url(u"/v1/"_qs));
  panel_->saveAndTest();
  QVERIFY(QTest::qWaitFor([&] { return panel_->message() != u"正在连…"_qs; }, 5000));
  QCOMPARE(panel_->message(), u"Key 没通过验证（401） —— 也可以点「只保存」，以后再说"_qs);
  bool titleShown = false;
  for (QLabel* l : panel_->findChildren<QLabel*>())
    titleShown |= l->isVisibleTo(panel_.get()) && l->text() == u"Key 没通过验证（401）"_qs;
  QVERIFY(titleShown);
  QVERIFY(savedSignals_.isEmpty());
  QCOMPARE(profiles_->currentProfile(), before);
}

void TestModelProfilesPanel::providerOnSavedProfileStartsANewOne() {
  // The panel starts on a stored profile, so the form has an id.
  const QString firstId = panel_->formProfile().id;
  QVERIFY(!firstId.isEmpty());
  panel_->chooseProvider(u"deepseek"_qs);
  QCOMPARE(panel_->message(), u"已新建一条「DeepSeek」，原来的接入没动；填好 key 再保存。"_qs);
  const ModelProfile fresh = panel_->formProfile();
  // Choosing a provider on a saved profile starts an unsaved one with an empty id and that
  // provider's defaults.
  QVERIFY(fresh.id.isEmpty());
  QCOMPARE(fresh.model, u"deepseek-chat"_qs);
  QVERIFY(fresh.baseUrl.endsWith(u"/v1"_qs));
  QCOMPARE(profiles_->listProfiles().size(), 1);  // nothing stored until saved

  panel_->chooseImageProvider(u"silicon"_qs);
  QVERIFY(panel_->formProfile().isImage());
  // An image provider keeps a name already entered. After newProfile the name is empty, so the
  // provider's name fills it.
  QCOMPARE(panel_->formProfile().name, u"DeepSeek"_qs);  // a name already there stays
  panel_->newProfile();
  panel_->chooseImageProvider(u"silicon"_qs);
  QCOMPARE(panel_->formProfile().name, u"硅基流动"_qs);
  QVERIFY(panel_->formProfile().enabled);
}

void TestModelProfilesPanel::removal() {
  QStringList asked;
  bool answer = true;
  // The panel's confirmation goes through this function, which records each question and returns
  // answer.
  panel_->setConfirm([&](const QString& q) {
    asked << q;
    return answer;
  });
  // The question is asked even for the last profile, but removal is then refused and the profile
  // stays.
  panel_->removeCurrent();
  QCOMPARE(asked.value(0), u"删掉「豆包 · 方舟」？key 也会一起从本机抹掉。"_qs);
  QCOMPARE(panel_->message(), u"至少要留一条"_qs);
  QCOMPARE(profiles_->listProfiles().size(), 1);

  const QString firstId = profiles_->activeProfileId();
  panel_->chooseProvider(u"openai"_qs);
  field(u"sk-… / 方舟的 key"_qs)->setText(u"sk-gone"_qs);
  panel_->saveOnly();
  const QString secondId = profiles_->activeProfileId();
  QVERIFY(secrets_.contents().contains(profileSecretName(secondId)));
  // Declining leaves both profiles. Accepting removes the active one, returns the form to the
  // first profile and deletes the removed profile's key.
  answer = false;
  panel_->removeCurrent();
  QCOMPARE(profiles_->listProfiles().size(), 2);
  answer = true;
  panel_->removeCurrent();
  QCOMPARE(profiles_->listProfiles().size(), 1);
  QCOMPARE(panel_->formProfile().id, firstId);
  QVERIFY(!secrets_.contents().contains(profileSecretName(secondId)));
}

void TestModelProfilesPanel::screenshot() {
  // A tested text profile with backup keys, an image profile, usage on record, a failure shown.
  ModelProfile text = defaultProfile();
  text.provider = u"deepseek"_qs;
  text.baseUrl = u"https://api.deepseek.com/v1"_qs;
  text.model = u"deepseek-chat"_qs;
  text.name = u"DeepSeek 日常"_qs;
  text.enabled = true;
  text.apiKey = u"sk-0123456789abcdef"_qs;
  text.backupKeys = {u"sk-backup-1"_qs, u"sk-backup-2"_qs};
  text.lastOkAt = clock_->nowMs();
  text.lastLatency = 820;
  text.maxTokens = 6000;
  profiles_->saveProfile(text);
  ModelProfile image = defaultProfile();
  image.kind = u"image"_qs;
  image.provider = u"silicon"_qs;
  image.name = u"硅基流动出图"_qs;
  image.baseUrl = u"https://api.siliconflow.cn/v1"_qs;
  image.imageModel = u"Kwai-Kolors/Kolors"_qs;
  profiles_->saveProfile(image);
  // Two usage records written straight into the kv store, for the panel to display.
  kv_->set(
      QString::fromLatin1(kUsageKey),
      QString::fromUtf8(
          R"([{"at":1767225600000,"cap":"cover","ok":true},{"at":1767225500000,"cap":"script","ok":false}])"));
  // Makes the second listed profile active. The form must then show the text profile, as the name
  // check below confirms.
  profiles_->setActiveProfile(profiles_->listProfiles().at(1).id);
  panel_->resize(1000, 1120);  // tall enough to show the whole form at once
  panel_->show();
  QVERIFY(QTest::qWaitForWindowExposed(panel_.get()));
  server_->onPath("/v1/chat/completions", FakeResponse::json(R"({"error":{"message":"rate limited"}})", 429));
  ModelProfile p = panel_->formProfile();
  QCOMPARE(p.name, u"DeepSeek 日常"_qs);
  // The URL is aimed at the server only to produce the 429 message, then restored so the capture
  // shows the real address.
  field(u"https://…/v1"_qs)->setText(server_->url(u"/v1"_qs));
  panel_->testOnly();
  QVERIFY(QTest::qWaitFor([&] { return panel_->message() != u"正在连…"_qs; }, 5000));
  QCOMPARE(panel_->message(), u"被限流或额度用完了（429）"_qs);
  field(u"https://…/v1"_qs)->setText(u"https://api.deepseek.com/v1"_qs);
  QTest::qWait(50);  // let the layout settle after the buttons got their texts back

  const QImage shot = panel_->grab().toImage();
  QVERIFY(!shot.isNull());
  // The top-left pixel must be the expected dark background colour.
  QCOMPARE(shot.pixelColor(5, 5), QColor(u"#171614"_qs));  // the dark theme of the main window
  // The image is written to disk only when PENVALE_SCREENSHOT_DIR is set.
  const QByteArray outDir = qgetenv("PENVALE_SCREENSHOT_DIR");
  if (!outDir.isEmpty()) {
    QVERIFY(QDir().mkpath(QString::fromLocal8Bit(outDir)));
    QVERIFY(shot.save(QDir(QString::fromLocal8Bit(outDir)).filePath(u"ai-models-panel.png"_qs)));
  }
}

PENVALE_TEST_GUI_MAIN(TestModelProfilesPanel)
#include "tst_model_profiles_panel.moc"
