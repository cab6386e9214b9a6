// Capability jobs: one queue, refusal of a job already waiting or running, the profiles a job
// gets, and the usage log.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "fake_llm_server.h"
#include "host/net/gateway.h"
#include "logic/ai/capability_jobs.h"
#include "logic/ai/profile_store.h"
#include "manual_time.h"
#include "memory_secret_store.h"
#include "store/kvstore.h"
#include "testenv.h"

using namespace penvale;
using namespace penvale::ai;
using penvale::testing::FakeLlmServer;
using penvale::testing::FakeResponse;

namespace {

// Holds the one result a capability job delivers; the callback captures this, so the JobCall must
// outlive the job.
struct JobCall {
  std::optional<host::Result<QVariant>> result;
  CapabilityRunner::JobDone done() {
    return [this](const host::Result<QVariant>& r) { result = r; };
  }
  bool wait() {
    return QTest::qWaitFor([this] { return result.has_value(); }, 5000);
  }
};

}  // namespace

class TestModelJobs : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void init();
  void cleanup();
  void jobsRunOneAfterAnother();
  void duplicateJobIsRefused();
  void textUsesOverridesAndImageNeedsAProfile();
  void usageLogIsCappedAndCounted();

 private:
  // Each test gets a fresh fake server and an in-memory store; the clock and the secret store are
  // members set up with the fixture.
  std::unique_ptr<FakeLlmServer> server_;
  std::unique_ptr<host::NetworkGateway> gateway_;
  std::unique_ptr<KvStore> kv_;
  testing::ManualClock clock_{1767225600000};  // 2026-01-01 08:00 in Asia/Shanghai
  std::unique_ptr<testing::ManualScheduler> scheduler_;
  testing::MemorySecretStore secrets_;
  std::unique_ptr<ProfileStore> profiles_;
  std::unique_ptr<ModelClient> client_;
  std::unique_ptr<CapabilityRunner> runner_;
};

// The profile store, model client and runner all share the manual clock, so the elapsed times the
// runner records follow advance() only.
void TestModelJobs::init() {
  server_ = std::make_unique<FakeLlmServer>();
  QVERIFY(server_->listen());
  gateway_ = std::make_unique<host::NetworkGateway>();
  kv_ = KvStore::open(u":memory:"_qs);
  scheduler_ = std::make_unique<testing::ManualScheduler>(clock_);
  profiles_ = std::make_unique<ProfileStore>(*kv_, secrets_, clock_);
  client_ = std::make_unique<ModelClient>(*gateway_, clock_, *scheduler_);
  runner_ = std::make_unique<CapabilityRunner>(*profiles_, *client_, *kv_, clock_);
  // One enabled text profile against the fake server, with the key sk-text that text jobs are
  // expected to send.
  ModelProfile text = defaultProfile();
  text.enabled = true;
  text.baseUrl = server_->url(u"/v1"_qs);
  text.apiKey = u"sk-text"_qs;
  profiles_->saveProfile(text);
}

void TestModelJobs::cleanup() {
  runner_.reset();
  client_.reset();
  gateway_.reset();
  server_.reset();
}

// The first job keeps its finish callback and does not call it; the second must not start until it
// does, whatever the wait.
void TestModelJobs::jobsRunOneAfterAnother() {
  QStringList events;
  CapabilityRunner::JobDone finishFirst;
  JobCall first, second;
  runner_->runCapabilityJob(
      {u"script"_qs, u"w1"_qs, u"第一本"_qs, {}},
      [&](const CapabilityRunner::Ops&, CapabilityRunner::JobDone finish) {
        events << u"start 1"_qs;
        finishFirst = finish;
      },
      first.done());
  runner_->runCapabilityJob(
      {u"script"_qs, u"w2"_qs, u"第二本"_qs, {}},
      [&](const CapabilityRunner::Ops&, CapabilityRunner::JobDone finish) {
        events << u"start 2"_qs;
        finish(host::Result<QVariant>::success(2));
      },
      second.done());
  QVERIFY(QTest::qWaitFor([&] { return bool(finishFirst); }, 5000));
  QTest::qWait(20);
  QCOMPARE(events, QStringList{u"start 1"_qs});  // the second waits, whatever takes the first so long
  // The clock moves 1500 ms before the first job finishes, which is the duration its usage record
  // shows.
  clock_.advance(1500);
  finishFirst(host::Result<QVariant>::failure(u"HTTP 429：slow down"_qs));
  QVERIFY(second.wait());
  QCOMPARE(events, (QStringList{u"start 1"_qs, u"start 2"_qs}));
  // The caller gets the error text as it was, while the usage record stores the readable
  // description of the 429.
  QCOMPARE(first.result->error(), u"HTTP 429：slow down"_qs);  // rethrown unchanged
  QCOMPARE(second.result->value().toInt(), 2);

  const QList<UsageRecord> log = runner_->usageLog();
  QCOMPARE(log.size(), 2);
  QCOMPARE(log[0].workId, u"w2"_qs);  // newest first
  QVERIFY(log[0].ok);
  QCOMPARE(log[1].cap, u"script"_qs);
  QCOMPARE(log[1].ms, 1500);
  QVERIFY(!log[1].ok);
  QCOMPARE(log[1].error, u"被限流或额度用完了（429）"_qs);
}

// One cover job holds the queue while further jobs arrive; a job whose key matches one running or
// waiting is refused at once.
void TestModelJobs::duplicateJobIsRefused() {
  CapabilityRunner::JobDone finish;
  JobCall running, waiting, duplicate, again;
  auto hold = [&](const CapabilityRunner::Ops&, CapabilityRunner::JobDone f) { finish = f; };
  auto quick = [](const CapabilityRunner::Ops&, CapabilityRunner::JobDone f) {
    f(host::Result<QVariant>::success(true));
  };
  runner_->runCapabilityJob({u"cover"_qs, u"w1"_qs, {}, {}}, hold, running.done());
  // This job waits in the queue behind the held one.
  runner_->runCapabilityJob({u"bogus"_qs, {}, {}, {}}, quick, waiting.done());  // reads as "cover:-"
  runner_->runCapabilityJob({u"cover"_qs, u"w1"_qs, {}, {}}, quick, duplicate.done());
  // The empty workId here collides with the waiting "bogus" job, so a job already waiting is
  // refused too, with the same message.
  runner_->runCapabilityJob({u"nonsense"_qs, QString(), {}, {}}, quick, again.done());
  QVERIFY(duplicate.wait());
  QCOMPARE(duplicate.result->error(), u"「封面生成」还在跑，等它出结果再来"_qs);
  QVERIFY(again.wait());
  QCOMPARE(again.result->error(), u"「封面生成」还在跑，等它出结果再来"_qs);
  // The refusals came while the held job still ran and the waiting one has not started.
  QVERIFY(!waiting.result);
  QVERIFY(QTest::qWaitFor([&] { return bool(finish); }, 5000));
  finish(host::Result<QVariant>::success(1));
  QVERIFY(waiting.wait());

  // Settled jobs free their key.
  JobCall later;
  runner_->runCapabilityJob({u"cover"_qs, u"w1"_qs, {}, {}}, quick, later.done());
  QVERIFY(later.wait());
  QVERIFY(later.result->ok());
  // Unrelated to the queue: the label shown for the video capability.
  QCOMPARE(capabilityLabel(u"video"_qs), u"转视频"_qs);
}

// The job's overrides raise max_tokens to 6000, but its apiKey override is not used: the request
// carries the profile's sk-text.
void TestModelJobs::textUsesOverridesAndImageNeedsAProfile() {
  server_->onPath("/v1/chat/completions", FakeResponse::chat(u"第一场"_qs));
  JobCall job;
  QString imageError;
  runner_->runCapabilityJob(
      {u"script"_qs, u"w1"_qs, {}, QJsonObject{{u"maxTokens"_qs, 6000}, {u"apiKey"_qs, u"sk-evil"_qs}}},
      [&](const CapabilityRunner::Ops& ops, CapabilityRunner::JobDone finish) {
        // The image callback outlives the job function, so ops and finish are copied into it
        // rather than captured by reference.
        ops.image(u"p"_qs, u"1024x1024"_qs, [&, ops, finish](const host::Result<ImageAnswer>& img) {
          // With no image profile saved the image call fails, and the job carries on with text.
          imageError = img.error();
          ops.text(u"系统"_qs, u"改写"_qs, [finish](const host::Result<QString>& r) {
            finish(r.ok() ? host::Result<QVariant>::success(r.value())
                          : host::Result<QVariant>::failure(r.error()));
          });
        });
      },
      job.done());
  QVERIFY(job.wait());
  QCOMPARE(imageError, u"还没有出图的接入"_qs);
  QCOMPARE(job.result->value().toString(), u"第一场"_qs);
  const auto req = server_->requests().value(0);
  QCOMPARE(req.json().value(u"max_tokens"_qs).toInt(), 6000);
  QCOMPARE(req.bearerKey(), u"sk-text"_qs);

  // With an image profile the job draws with it and the record names it.
  ModelProfile image = defaultProfile();
  image.kind = u"image"_qs;
  image.enabled = true;
  image.name = u"封面机"_qs;
  image.baseUrl = server_->url(u"/v1"_qs);
  image.apiKey = u"sk-img"_qs;
  // saveProfile returns the stored profile with its id, which the usage record is then checked
  // against.
  image = profiles_->saveProfile(image);
  server_->onPath("/v1/images/generations", FakeResponse::json(R"({"data":[{"b64_json":"QUJD"}]})"));
  JobCall cover;
  runner_->runCapabilityJob(
      {u"cover"_qs, u"w1"_qs, {}, {}},
      [](const CapabilityRunner::Ops& ops, CapabilityRunner::JobDone finish) {
        ops.image(u"雪夜"_qs, u"1024x1536"_qs, [finish](const host::Result<ImageAnswer>& r) {
          finish(r.ok() ? host::Result<QVariant>::success(r.value().dataUrl)
                        : host::Result<QVariant>::failure(r.error()));
        });
      },
      cover.done());
  QVERIFY(cover.wait());
  QCOMPARE(cover.result->value().toString(), u"data:image/png;base64,QUJD"_qs);
  QCOMPARE(server_->requests().last().bearerKey(), u"sk-img"_qs);
  QCOMPARE(runner_->usageLog().value(0).profileName, u"封面机"_qs);
  QCOMPARE(runner_->usageLog().value(0).profileId, image.id);
}

// A full log of kMaxUsageRecords records, all a day before the clock's time, so none counts as
// today.
void TestModelJobs::usageLogIsCappedAndCounted() {
  // 400 old records from yesterday, 3 of them failed.
  QJsonArray old;
  // Records 0, 1 and 2 failed, giving 397 successes out of 400.
  for (int i = 0; i < kMaxUsageRecords; ++i)
    old.append(QJsonObject{{u"at"_qs, double(clock_.nowMs() - 86400000 - i)},
                           {u"cap"_qs, u"cover"_qs},
                           {u"ok"_qs, i >= 3},
                           {u"workId"_qs, QString::number(i)}});
  kv_->set(QString::fromLatin1(kUsageKey), QString::fromUtf8(QJsonDocument(old).toJson()));
  QCOMPARE(runner_->usageStats().total, 400);
  QCOMPARE(runner_->usageStats().ok, 397);
  QCOMPARE(runner_->usageStats().today, 0);

  JobCall job;
  runner_->runCapabilityJob(
      {u"video"_qs, u"new"_qs, {}, {}},
      [](const CapabilityRunner::Ops&, CapabilityRunner::JobDone f) {
        f(host::Result<QVariant>::success({}));
      },
      job.done());
  // One more record makes 401, so the oldest, record 399, is dropped: the newest comes first and
  // 398 is now last.
  QVERIFY(job.wait());
  const QList<UsageRecord> log = runner_->usageLog();
  QCOMPARE(log.size(), 400);
  QCOMPARE(log.first().workId, u"new"_qs);
  QCOMPARE(log.last().workId, u"398"_qs);  // the oldest fell off
  // The free function reads the same stored log: 397 stays because an ok record came in and the ok
  // record 399 went out, and only the new job is today's.
  const UsageStats s = usageStats(*kv_, clock_);
  QCOMPARE(s.total, 400);
  QCOMPARE(s.ok, 397);  // one ok record in, one ok record out
  QCOMPARE(s.today, 1);
}

PENVALE_TEST_MAIN(TestModelJobs)
#include "tst_model_client_jobs.moc"
