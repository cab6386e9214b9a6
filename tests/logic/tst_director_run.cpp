// Asking for beats against the fake model server through the capability queue: the request
// body byte for byte, the one retry with its reason, rejection, model failure, refusal of a
// second request for the same work, and stop.
#include <QTest>

#include "fake_llm_server.h"
#include "host/net/gateway.h"
#include "logic/ai/capability_jobs.h"
#include "logic/ai/profile_store.h"
#include "logic/continuity/director_run.h"
#include "manual_time.h"
#include "memory_secret_store.h"
#include "model_rig.h"
#include "store/kvstore.h"
#include "testenv.h"

using namespace penvale;
using namespace penvale::continuity;
using penvale::testing::FakeLlmServer;
using penvale::testing::FakeResponse;

namespace {

// A reply with two complete beats, a must-include line, an empty never-do line and a point of
// view; the rejection text in the retry test names two as the minimum beat count.
const QString kGoodBeats = QStringLiteral(
    R"({"beats":[{"place":"书房","cast":"沈砚","action":"翻出账册","turn":"有人来","end":"账册在手"},)"
    R"({"place":"书房外廊","cast":"沈砚","action":"退到廊下","turn":"听见脚步","end":"躲进暗处"}],)"
    R"("mustInclude":"账册缺页","neverDo":"","pov":"沈砚"})");
// A well-formed reply holding a single beat, used where the retry must still fail: the outcome
// text reports one beat against the minimum of two.
const QString kOneBeat = QStringLiteral(R"({"beats":[{"action":"翻出账册","end":"账册在手"}]})");

// Collects the single outcome a director request delivers, so a test can wait on it or check that
// it has not arrived yet.
struct Asked {
  std::optional<DirectorOutcome> outcome;
  // The callback captures this, so each Asked must outlive the request it was handed to; every
  // test keeps them as locals until its checks are done.
  DirectorDone done() {
    return [this](const DirectorOutcome& o) { outcome = o; };
  }
  // Spins the event loop until an outcome lands or 5000 ms pass; a false result fails the calling
  // QVERIFY instead of hanging the run.
  bool wait() {
    return QTest::qWaitFor([this] { return outcome.has_value(); }, 5000);
  }
};

}  // namespace

class TestDirectorRun : public testing::ModelRigTest {
  Q_OBJECT
 private Q_SLOTS:
  void init() {
    // Each test gets a fresh rig, and the same user prompt built from a goal and a chapter title,
    // so an expected request body can be rebuilt from user_.
    QVERIFY(startRig());
    user_ = buildDirectorPrompt(QJsonObject{{u"goal"_qs, u"沈砚拿到账册"_qs}}, u"夜探"_qs, {});
  }
  void cleanup() { stopRig(); }

  // Compares the raw request body with one built from the current profile, the director system
  // prompt and user_, with the final argument false, so any change to message order or added
  // fields breaks it. The usage log's first record carries the director capability and success.
  void answeredAtOnceWithTheExactRequest() {
    server_->onPath("/v1/chat/completions", FakeResponse::chat(kGoodBeats));
    Asked asked;
    askDirectorBeats(*runner_, u"w1"_qs, u"夜探"_qs, user_, nullptr, asked.done());
    QVERIFY(asked.wait());
    QVERIFY(asked.outcome->ok());
    QVERIFY(!asked.outcome->retried);
    QCOMPARE(asked.outcome->answer.beats.size(), 2);
    QCOMPARE(asked.outcome->answer.pov, u"沈砚"_qs);
    QCOMPARE(directorOutcomeText(*asked.outcome), u"拆出 2 拍。拍子只是候选，逐条改到你能拍出来为止。"_qs);

    QCOMPARE(server_->requestCount(), 1);
    const QByteArray expected = ai::chatRequestBody(profiles_->currentProfile(),
                                                    ai::chatMessages(directorSystemPrompt(), user_), false)
                                    .toUtf8();
    QCOMPARE(server_->requests().first().body, expected);
    const ai::UsageRecord rec = runner_->usageLog().value(0);
    QCOMPARE(rec.cap, u"director"_qs);
    QVERIFY(rec.ok);
  }

  // The first reply is plain prose, which is unusable, so exactly one retry follows and the second
  // reply decides the outcome; either way retried is set.
  void oneRetryWithTheReason_data() {
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("text");
    QTest::newRow("passes on the retry")
        << kGoodBeats << true << u"拆出 2 拍（返修一次后通过）。拍子只是候选，逐条改到你能拍出来为止。"_qs;
    QTest::newRow("rejected twice")
        << kOneBeat << false << u"拆拍失败：只拆出 1 拍，至少要 2 拍。可以把章卡三格写具体一点再试。"_qs;
  }
  void oneRetryWithTheReason() {
    QFETCH(QString, second);
    QFETCH(bool, ok);
    QFETCH(QString, text);
    // Each handler is given a count of 1, so the first request gets the prose and the second gets
    // the row's reply.
    server_->onPath("/v1/chat/completions", FakeResponse::chat(u"这一章我拆不了。"_qs), 1);
    server_->onPath("/v1/chat/completions", FakeResponse::chat(second), 1);
    Asked asked;
    askDirectorBeats(*runner_, u"w1"_qs, u"夜探"_qs, user_, nullptr, asked.done());
    QVERIFY(asked.wait());
    QCOMPARE(asked.outcome->ok(), ok);
    QVERIFY(asked.outcome->retried);
    QCOMPARE(directorOutcomeText(*asked.outcome), text);
    QCOMPARE(server_->requestCount(), 2);
    // The retry repeats the system prompt unchanged and appends the reason the first reply was
    // rejected to the user message, after a blank line.
    const QJsonArray messages = server_->requests().at(1).json().value(u"messages"_qs).toArray();
    QCOMPARE(messages.at(0).toObject().value(u"content"_qs).toString(), directorSystemPrompt());
    QCOMPARE(messages.at(1).toObject().value(u"content"_qs).toString(),
             user_ +
                 u"\n\n上一次的输出不合格：回包既不是 JSON，也没有可识别的分拍文本。请严格按 JSON schema "
                 u"重出一版，不要解释。"_qs);
  }

  // A 500 from the server is a model failure: its error carries the status code and the outcome
  // text is the failure prefix followed by that error.
  void modelFailureIsReported() {
    server_->onPath("/v1/chat/completions", FakeResponse::text(500, "upstream down"));
    Asked asked;
    askDirectorBeats(*runner_, u"w1"_qs, u"夜探"_qs, user_, nullptr, asked.done());
    QVERIFY(asked.wait());
    QVERIFY(!asked.outcome->ok());
    QVERIFY(asked.outcome->error.contains(u"500"_qs));
    QCOMPARE(directorOutcomeText(*asked.outcome), u"拆拍失败："_qs + asked.outcome->error);
    QCOMPARE(server_->requestCount(), 1);  // a failure is not retried as an unusable answer
    QVERIFY(!runner_->usageLog().value(0).ok);
  }

  // The first request stalls; a second request for the same work id w1 is refused with a
  // still-running message and never reaches the server.
  void stopEndsTheRequestAndFreesTheQueue() {
    server_->onPath("/v1/chat/completions", FakeResponse::stall(), 1);
    server_->onPath("/v1/chat/completions", FakeResponse::chat(kGoodBeats));
    auto stop = std::make_shared<DirectorStop>();
    Asked first, duplicate;
    askDirectorBeats(*runner_, u"w1"_qs, u"夜探"_qs, user_, stop, first.done());
    askDirectorBeats(*runner_, u"w1"_qs, u"夜探"_qs, user_, nullptr, duplicate.done());
    QVERIFY(duplicate.wait());
    QCOMPARE(duplicate.outcome->error, u"「章导演拆拍」还在跑，等它出结果再来"_qs);
    // Waits until the stalled request has actually reached the server, so the stop interrupts a
    // request in flight rather than one still queued.
    QVERIFY(QTest::qWaitFor([&] { return server_->requestCount() == 1; }, 5000));
    QVERIFY(!first.outcome);

    stop->stop();
    QVERIFY(first.outcome);  // at once, without waiting for the silent server
    QVERIFY(first.outcome->stopped);
    QVERIFY(!first.outcome->ok());

    Asked again;
    // After the stop the queue accepts a new request for w1, and the second handler answers it
    // normally.
    askDirectorBeats(*runner_, u"w1"_qs, u"夜探"_qs, user_, nullptr, again.done());
    QVERIFY(again.wait());
    QVERIFY(again.outcome->ok());

    // A handle stopped before the request never reaches the model.
    Asked never;
    runDirectorAsk([](const QString&, const QString&, DirectorModelDone) { QFAIL("the model was called"); },
                   user_, stop, never.done());
    // Checked without waiting, so the stopped outcome must be delivered synchronously.
    QVERIFY(never.outcome && never.outcome->stopped);
  }

 private:
  QString user_;
};

PENVALE_TEST_MAIN(TestDirectorRun)
#include "tst_director_run.moc"
