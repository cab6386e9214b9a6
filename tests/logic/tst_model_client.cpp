// The model client against a scripted chat service on 127.0.0.1: addresses and bodies, key
// rotation, stream retries on a manual clock, stop, images, and what failures read like.
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include "fake_llm_server.h"
#include "host/net/gateway.h"
#include "logic/ai/image_fetch.h"
#include "logic/ai/model_client.h"
#include "logic/ai/model_errors.h"
#include "manual_time.h"
#include "testenv.h"

using namespace penvale;
using namespace penvale::ai;
using penvale::testing::FakeLlmServer;
using penvale::testing::FakeResponse;
using penvale::testing::sseDelta;
using penvale::testing::sseText;

namespace {

// Collects the one result an asynchronous client call delivers, so a test can wait for it and read
// it. The callback captures this, so the Outcome must outlive the call it is handed to.
template <typename T>
struct Outcome {
  std::optional<host::Result<T>> result;
  ModelClient::Done<T> done() {
    return [this](const host::Result<T>& r) { result = r; };
  }
  // Spins the event loop until a result has been stored, giving up after ms; false means the
  // callback never ran in time.
  bool wait(int ms = 5000) {
    return QTest::qWaitFor([this] { return result.has_value(); }, ms);
  }
  // Empty both while no result has arrived and when the result succeeded, so comparing against an
  // empty string checks for success.
  QString error() const { return result && !result->ok() ? result->error() : QString(); }
};

// Until a condition holds, without moving the manual clock.
bool settle(const std::function<bool()>& condition, int ms = 5000) { return QTest::qWaitFor(condition, ms); }

// A real 8×12 PNG, so that download and conversion tests have genuine image bytes whose size is
// known.
QByteArray pngBytes() {
  QImage image(8, 12, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// A 200 reply that names itself image/png, served at a plain address as a generated picture would
// be.
FakeResponse imageFile(const QByteArray& bytes) {
  FakeResponse r = FakeResponse::text(200, bytes);
  r.headers = {{"Content-Type", "image/png"}};
  return r;
}

// Wraps one entry as the data array of an image service answer: {"data":[first]}.
QByteArray imageJson(const QJsonObject& first) {
  return QJsonDocument(QJsonObject{{u"data"_qs, QJsonArray{first}}}).toJson(QJsonDocument::Compact);
}

}  // namespace

class TestModelClient : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void init();
  void cleanup();

  void addressAndBody();
  void noKeySendsNoAuthorization();
  void rotationOnRefusedKeys();
  void notReadyIsRefusedWithoutRequest();
  void answerShapes_data();
  void answerShapes();
  void pingTrimsTheReply();
  void jsonAnswerRetriedOnceWithReason();

  void streamDeliversPiecesAndSplitCharacters();
  void streamRetriesThenRotates();
  void streamFailingAfterTextIsThrownAtOnce();
  void streamIdleTimeoutIsTransient();
  void stopReturnsTextSoFar();
  void stopOnStalledStreamReturnsPromptly();
  void stopWhileWaitingToRetry();

  void imageRetriedSmallerAfter400();
  void imageFromAddress();
  void imageAddressChecks_data();
  void imageAddressChecks();
  void imageDownloadIsCapped();

 private:
  // Everything is rebuilt per test in init, so scripted rules and recorded requests never leak
  // between tests.
  std::unique_ptr<FakeLlmServer> server_;
  std::unique_ptr<host::NetworkGateway> gateway_;
  std::unique_ptr<testing::ManualClock> clock_;
  std::unique_ptr<testing::ManualScheduler> scheduler_;
  std::unique_ptr<ModelClient> client_;

  // The first key becomes apiKey and the rest are backups; an empty list gives an empty apiKey,
  // the no-key case. The base URL points at the fake server's /v1.
  ModelProfile profile(const QStringList& keys = {u"k1"_qs}) const {
    ModelProfile p = defaultProfile();
    p.enabled = true;
    p.provider = u"openai"_qs;
    p.baseUrl = server_->url(u"/v1"_qs);
    p.model = u"m1"_qs;
    p.apiKey = keys.value(0);
    p.backupKeys = keys.mid(1);
    return p;
  }
  // The bearer key of each recorded request in order, showing which keys were tried and how often.
  QStringList keysSent() const {
    QStringList keys;
    for (const auto& r : server_->requests()) keys << r.bearerKey();
    return keys;
  }
};

// The scheduler runs on the manual clock, and the client is given the gateway, clock and
// scheduler, so they are created before it.
void TestModelClient::init() {
  server_ = std::make_unique<FakeLlmServer>();
  QVERIFY(server_->listen());
  gateway_ = std::make_unique<host::NetworkGateway>();
  clock_ = std::make_unique<testing::ManualClock>();
  scheduler_ = std::make_unique<testing::ManualScheduler>(*clock_);
  client_ = std::make_unique<ModelClient>(*gateway_, *clock_, *scheduler_);
}

// The client goes first because it was built on the gateway; the server goes last so connections
// still open are closed against a live peer.
void TestModelClient::cleanup() {
  client_.reset();
  gateway_.reset();
  server_.reset();
}

// The trailing slash in the base URL and the spaces around the model name must not reach the
// request: the path is exactly /v1/chat/completions and the model is "m1". The expected body also
// fixes key order, the escaping of the newline and quotes, and that stream is false.
void TestModelClient::addressAndBody() {
  server_->onPath("/v1/chat/completions", FakeResponse::chat(u"好的"_qs));
  ModelProfile p = profile();
  p.baseUrl = server_->url(u"/v1/"_qs);
  p.model = u" m1 "_qs;
  p.maxTokens = 3000;
  Outcome<QString> call;
  client_->callModel(p, chatMessages(u"系统"_qs, u"用户\n\"引号\""_qs), call.done());
  QVERIFY(call.wait());
  QCOMPARE(call.result->value(), u"好的"_qs);
  const auto req = server_->requests().value(0);
  QCOMPARE(req.path, QByteArray("/v1/chat/completions"));
  QCOMPARE(
      QString::fromUtf8(req.body),
      uR"({"model":"m1","messages":[{"role":"system","content":"系统"},{"role":"user","content":"用户\n\"引号\""}],"temperature":0.35,"max_tokens":3000,"stream":false})"_qs);
}

// With no key at all the request still goes out, once, but carries no Authorization header.
void TestModelClient::noKeySendsNoAuthorization() {
  server_->onPath("/v1/chat/completions", FakeResponse::chat(u"在"_qs));
  ModelProfile p = profile({});
  p.provider = u"ollama"_qs;
  Outcome<QString> call;
  client_->callModel(p, chatMessages(u"s"_qs, u"u"_qs), call.done());
  QVERIFY(call.wait());
  QVERIFY(call.result->ok());
  QCOMPARE(server_->requestCount(), 1);
  QVERIFY(!server_->requests().value(0).hasHeader("Authorization"));
}

// The key list " k1 ", k2, k1, k3 is trimmed and loses its repeated k1: k1 is refused with 401, k2
// answers, so k3 is never tried and exactly two requests are made.
void TestModelClient::rotationOnRefusedKeys() {
  server_->onKey(u"k1"_qs, FakeResponse::json(R"({"error":{"message":"bad key"}})", 401));
  server_->onKey(u"k2"_qs, FakeResponse::chat(u"备用的回答"_qs), 1);
  Outcome<QString> rotated;
  client_->callModel(profile({u" k1 "_qs, u"k2"_qs, u"k1"_qs, u"k3"_qs}), chatMessages(u"s"_qs, u"u"_qs),
                     rotated.done());
  QVERIFY(rotated.wait());
  QCOMPARE(rotated.result->value(), u"备用的回答"_qs);
  QCOMPARE(keysSent(), (QStringList{u"k1"_qs, u"k2"_qs}));

  // A 400 is the request's fault, not the key's: thrown without trying the backups.
  server_->clearRules();
  // Three requests in all: the two from the first call plus this single one, so k2 was not tried.
  server_->onKey(u"k1"_qs, FakeResponse::json(R"({"error":{"message":"max_tokens too large"}})", 400));
  Outcome<QString> bad;
  client_->callModel(profile({u"k1"_qs, u"k2"_qs}), chatMessages(u"s"_qs, u"u"_qs), bad.done());
  QVERIFY(bad.wait());
  QVERIFY(bad.error().startsWith(u"HTTP 400："_qs));
  QCOMPARE(server_->requestCount(), 3);

  // Every key refused: the last error is the one thrown, and it reads as advice.
  server_->clearRules();
  // 429 on k1 then 401 on k2: both count as the key's fault, so both keys are tried and the error
  // of the last one is returned.
  server_->onKey(u"k1"_qs, FakeResponse::json(R"({"error":"quota"})", 429));
  server_->onKey(u"k2"_qs, FakeResponse::json(R"({"error":"who"})", 401));
  Outcome<QString> all;
  client_->callModel(profile({u"k1"_qs, u"k2"_qs}), chatMessages(u"s"_qs, u"u"_qs), all.done());
  QVERIFY(all.wait());
  QVERIFY(all.error().startsWith(u"HTTP 401："_qs));
  QCOMPARE(describeModelError(all.error()).title, u"Key 没通过验证（401）"_qs);
}

// Neither call reaches the network: a missing key and a disabled profile are both refused before
// any request, with a reason naming what is missing.
void TestModelClient::notReadyIsRefusedWithoutRequest() {
  ModelProfile p = profile({});
  Outcome<QString> call;
  client_->callModel(p, chatMessages(u"s"_qs, u"u"_qs), call.done());
  // The failure is delivered later from the event loop, never from inside callModel, so callers
  // can rely on the callback never running before the call returns.
  QVERIFY(!call.result);  // never inside the call
  QVERIFY(call.wait());
  QCOMPARE(call.error(), u"模型还没配好：缺 API Key"_qs);
  p.enabled = false;
  Outcome<StreamAnswer> stream;
  client_->streamModel(p, chatMessages(u"s"_qs, u"u"_qs), {}, nullptr, stream.done());
  QVERIFY(stream.wait());
  QCOMPARE(stream.error(), u"模型还没配好：未启用"_qs);
  QCOMPARE(server_->requestCount(), 0);
}

// Alternative answer shapes the client still reads, and bodies that must become readable errors
// rather than empty answers.
void TestModelClient::answerShapes_data() {
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<QString>("answer");
  QTest::addColumn<QString>("error");
  QTest::newRow("choices text") << QByteArray(R"({"choices":[{"text":"旧式"}]})") << "旧式"
                                << "";
  QTest::newRow("output text") << QByteArray(R"({"output":{"text":"兼容"}})") << "兼容"
                               << "";
  QTest::newRow("empty content with error")
      << QByteArray(R"({"choices":[{"message":{"content":""}}],"error":{"message":"policy"}})") << ""
      << "模型报错：policy";
  QTest::newRow("message only") << QByteArray(R"({"message":"busy"})") << ""
                                << "模型报错：busy";
  QTest::newRow("nothing") << QByteArray(R"({"choices":[]})") << ""
                           << "接口没有返回内容";
  QTest::newRow("web page") << QByteArray("<!doctype html><title>登录</title>") << ""
                            << "接口返回不是 JSON：<!doctype html><title>登录</title>";
}

// Two keys are given, yet each row makes one request: an odd or empty body is never taken as the
// key's fault.
void TestModelClient::answerShapes() {
  QFETCH(QByteArray, body);
  QFETCH(QString, answer);
  QFETCH(QString, error);
  server_->onPath("/v1/chat/completions", FakeResponse::json(body));
  Outcome<QString> call;
  client_->callModel(profile({u"k1"_qs, u"k2"_qs}), chatMessages(u"s"_qs, u"u"_qs), call.done());
  QVERIFY(call.wait());
  QCOMPARE(call.error(), error);
  if (error.isEmpty()) QCOMPARE(call.result->value(), answer);
  QCOMPARE(server_->requestCount(), 1);  // none of these moves to the next key
}

// Sixty characters padded with spaces and a newline come back trimmed and cut to 40 characters.
void TestModelClient::pingTrimsTheReply() {
  server_->onPath("/v1/chat/completions", FakeResponse::chat(u"  "_qs + QString(60, u'好') + u"\n"_qs));
  clock_->advance(0);
  Outcome<PingAnswer> ping;
  client_->pingModel(profile(), ping.done());
  QVERIFY(ping.wait());
  QCOMPARE(ping.result->value().reply, QString(40, u'好'));
  const QJsonArray messages = server_->requests().value(0).json().value(u"messages"_qs).toArray();
  QCOMPARE(messages.at(0).toObject().value(u"content"_qs).toString(), u"你只回答一个字。"_qs);
  QCOMPARE(messages.at(1).toObject().value(u"content"_qs).toString(), u"请回复：好"_qs);
}

// The first reply is fenced in a json block and has a trailing comma, yet it is still parsed,
// since the retry reason sent next is the check's own "items 是空的", not a parse error.
void TestModelClient::jsonAnswerRetriedOnceWithReason() {
  server_->onPath("/v1/chat/completions", FakeResponse::chat(u"```json\n{\"items\": [],}\n```"_qs), 1);
  server_->onPath("/v1/chat/completions", FakeResponse::chat(u"{\"items\": [\"甲\"]}"_qs), 1);
  auto check = [](const QJsonValue& v) {
    return v.toObject().value(u"items"_qs).toArray().isEmpty() ? u"items 是空的"_qs : QString();
  };
  Outcome<QJsonValue> call;
  client_->callModelJson(profile(), u"s"_qs, u"列出人物"_qs, check, call.done());
  QVERIFY(call.wait());
  QCOMPARE(call.result->value().toObject().value(u"items"_qs).toArray().at(0).toString(), u"甲"_qs);
  QCOMPARE(server_->requestCount(), 2);
  // The retry keeps the system message and appends the reason to the user message at index 1.
  const QJsonArray messages = server_->requests().value(1).json().value(u"messages"_qs).toArray();
  QCOMPARE(messages.at(1).toObject().value(u"content"_qs).toString(),
           u"列出人物\n\n上一次的输出不合格：items 是空的。请严格按 JSON schema 重出一版，不要解释。"_qs);

  // A second unusable answer ends it.
  server_->clearRules();
  // Every reply is now plain text with no check given: two failed attempts end the call, bringing
  // the total from 2 to 4 requests.
  server_->onPath("/v1/chat/completions", FakeResponse::chat(u"不给 JSON"_qs));
  Outcome<QJsonValue> twice;
  client_->callModelJson(profile(), u"s"_qs, u"u"_qs, {}, twice.done());
  QVERIFY(twice.wait());
  QVERIFY(!twice.error().isEmpty());
  QCOMPARE(server_->requestCount(), 4);
}

// The server cuts its body one and two bytes into the three-byte 汉 and again later, yet each
// callback gets whole characters.
void TestModelClient::streamDeliversPiecesAndSplitCharacters() {
  // "汉" is three bytes: cut the body inside it and inside the next event.
  const QByteArray body = sseText({u"汉字"_qs, u"，好"_qs});
  // The UTF-8 bytes of 汉, to find where to cut.
  const qsizetype han = body.indexOf("\xe6\xb1\x89");
  server_->onPath("/v1/chat/completions", FakeResponse::sse(body, {han + 1, han + 2, han + 20}, 5));
  QStringList pieces, soFar;
  Outcome<StreamAnswer> call;
  client_->streamModel(
      profile(), chatMessages(u"s"_qs, u"u"_qs),
      [&](const QString& piece, const QString& text) {
        pieces << piece;
        soFar << text;
      },
      nullptr, call.done());
  QVERIFY(call.wait());
  QCOMPARE(call.result->value().text, u"汉字，好"_qs);
  QVERIFY(!call.result->value().aborted);
  // The first argument is each new piece, the second the whole text received so far.
  QCOMPARE(pieces, (QStringList{u"汉字"_qs, u"，好"_qs}));
  QCOMPARE(soFar, (QStringList{u"汉字"_qs, u"汉字，好"_qs}));
  const auto req = server_->requests().value(0);
  QVERIFY(req.json().value(u"stream"_qs).toBool());
  QCOMPARE(req.header("Accept"), QByteArray("text/event-stream"));
}

// A 503 on k1 is retried on the same key after waiting on the manual scheduler, then the call
// moves to k2.
void TestModelClient::streamRetriesThenRotates() {
  server_->onKey(u"k1"_qs, FakeResponse::text(503, "upstream timed out"));
  server_->onKey(u"k2"_qs, FakeResponse::chatStream({u"接上了"_qs}));
  Outcome<StreamAnswer> call;
  client_->streamModel(profile({u"k1"_qs, u"k2"_qs}), chatMessages(u"s"_qs, u"u"_qs), {}, nullptr,
                       call.done());
  // The first retry is waiting on the scheduler and no second request has been sent yet.
  QVERIFY(settle([&] { return scheduler_->pendingCount() == 1; }));
  QCOMPARE(server_->requestCount(), 1);
  // At 1199 ms of the 1200 ms wait nothing has been sent; the final millisecond triggers the
  // second request.
  scheduler_->advance(1199);
  QTest::qWait(50);
  QCOMPARE(server_->requestCount(), 1);
  scheduler_->advance(1);
  QVERIFY(settle([&] { return server_->requestCount() == 2 && scheduler_->pendingCount() == 1; }));
  // The second wait is 2400 ms, twice the first: again nothing at 2399 ms, and the third request
  // at 2400 ms.
  scheduler_->advance(2399);
  QTest::qWait(50);
  QCOMPARE(server_->requestCount(), 2);
  scheduler_->advance(1);
  // Third failure on k1: no more waiting, straight on to the next key.
  QVERIFY(call.wait());
  QCOMPARE(call.result->value().text, u"接上了"_qs);
  QCOMPARE(keysSent(), (QStringList{u"k1"_qs, u"k1"_qs, u"k1"_qs, u"k2"_qs}));
  // Moving to k2 left no timer behind.
  QCOMPARE(scheduler_->pendingCount(), 0);
}

// Once any text has reached the caller, a failure ends the stream with that error: no retry, no
// next key, no timer.
void TestModelClient::streamFailingAfterTextIsThrownAtOnce() {
  // Text arrives, then the connection is cut short of its declared length.
  FakeResponse cut = FakeResponse::sse(sseDelta(u"半句"_qs));
  // The declared length of 100000 is far beyond the one event sent, so the read ends early.
  cut.contentLength = true;
  cut.declaredLength = 100000;
  server_->onKey(u"k1"_qs, cut);
  server_->onKey(u"k2"_qs, FakeResponse::chatStream({u"不该到这里"_qs}));
  QString seen;
  Outcome<StreamAnswer> call;
  client_->streamModel(
      profile({u"k1"_qs, u"k2"_qs}), chatMessages(u"s"_qs, u"u"_qs),
      [&](const QString&, const QString& text) { seen = text; }, nullptr, call.done());
  QVERIFY(call.wait());
  QVERIFY2(call.error().startsWith(u"读取中断："_qs), qPrintable(call.error()));
  QVERIFY(isTransientError(call.error()));  // would be retried had nothing arrived
  QCOMPARE(seen, u"半句"_qs);
  QCOMPARE(server_->requestCount(), 1);
  QCOMPARE(scheduler_->pendingCount(), 0);
}

// With a stalled stream and a one-second idle timeout, the call ends up waiting to retry rather
// than failing, which is what marks the timeout as transient.
void TestModelClient::streamIdleTimeoutIsTransient() {
  server_->onPath("/v1/chat/completions", FakeResponse::stalledStream());
  ModelProfile p = profile();
  p.timeout = 1;  // passed as the stream's idle timeout
  auto stop = std::make_shared<StopHandle>();
  Outcome<StreamAnswer> call;
  client_->streamModel(p, chatMessages(u"s"_qs, u"u"_qs), {}, stop, call.done());
  // The retry is scheduled, but no result has been delivered.
  QVERIFY(settle([&] { return scheduler_->pendingCount() == 1; }, 5000));
  QVERIFY(!call.result);
  // Stopping while the retry waits ends the call as aborted.
  stop->stop();
  QVERIFY(call.wait());
  QVERIFY(call.result->value().aborted);
}

// Stop is pressed from inside the first piece callback; the answer keeps what was received up to
// then.
void TestModelClient::stopReturnsTextSoFar() {
  server_->onPath("/v1/chat/completions", FakeResponse::chatStream({u"一"_qs, u"二"_qs, u"三"_qs}, {}, 100));
  auto stop = std::make_shared<StopHandle>();
  QStringList pieces;
  Outcome<StreamAnswer> call;
  client_->streamModel(
      profile(), chatMessages(u"s"_qs, u"u"_qs),
      [&](const QString& piece, const QString&) {
        pieces << piece;
        stop->stop();
      },
      stop, call.done());
  QVERIFY(call.wait());
  QCOMPARE(call.result->value().text, u"一"_qs);
  QVERIFY(call.result->value().aborted);
  QTest::qWait(300);  // pieces still in flight are not appended
  QCOMPARE(pieces, QStringList{u"一"_qs});
}

// The server sends one event and then never more; stop must end the call within 100 ms instead of
// waiting for the socket.
void TestModelClient::stopOnStalledStreamReturnsPromptly() {
  server_->onPath("/v1/chat/completions", FakeResponse::stalledStream(sseDelta(u"开头"_qs)));
  auto stop = std::make_shared<StopHandle>();
  QString seen;
  Outcome<StreamAnswer> call;
  client_->streamModel(
      profile(), chatMessages(u"s"_qs, u"u"_qs), [&](const QString&, const QString& text) { seen = text; },
      stop, call.done());
  QVERIFY(settle([&] { return !seen.isEmpty(); }));
  QElapsedTimer timer;
  timer.start();
  stop->stop();
  QVERIFY(call.wait(1000));
  QVERIFY2(timer.elapsed() < 100, qPrintable(QString::number(timer.elapsed())));
  QCOMPARE(call.result->value().text, u"开头"_qs);
  QVERIFY(call.result->value().aborted);
  // Stopping also closes the connection: the server sees the client drop it.
  QVERIFY(settle([&] { return server_->droppedByClient() == 1; }));  // the connection is gone too
}

// A 502 schedules a retry; stopping then must cancel that timer as well as end the call.
void TestModelClient::stopWhileWaitingToRetry() {
  server_->onPath("/v1/chat/completions", FakeResponse::text(502, "bad gateway"));
  auto stop = std::make_shared<StopHandle>();
  Outcome<StreamAnswer> call;
  client_->streamModel(profile(), chatMessages(u"s"_qs, u"u"_qs), {}, stop, call.done());
  QVERIFY(settle([&] { return scheduler_->pendingCount() == 1; }));
  stop->stop();
  QVERIFY(call.wait());
  QVERIFY(call.result->value().aborted);
  QCOMPARE(scheduler_->pendingCount(), 0);
  // Running anything left on the scheduler afterwards still sends no second request.
  scheduler_->runAll();
  QTest::qWait(50);
  QCOMPARE(server_->requestCount(), 1);
}

// The first attempt asks for 1024x1536 and the server rejects that size with 400; the client asks
// again at 1024x1024 with the same key k1 instead of moving to k2, and reports the size it got.
void TestModelClient::imageRetriedSmallerAfter400() {
  server_->on([](const auto& r) { return r.json().value(u"size"_qs).toString() == u"1024x1536"_qs; },
              FakeResponse::json(R"({"error":{"message":"size not supported"}})", 400));
  server_->onPath("/v1/images/generations", FakeResponse::json(imageJson({{u"b64_json"_qs, u"QUJD"_qs}})));
  ModelProfile p = profile({u"k1"_qs, u"k2"_qs});
  p.kind = u"image"_qs;
  p.imageModel = u" painter-1 "_qs;
  // A base URL ending in /chat/completions still yields a request to /v1/images/generations, as
  // the path check below shows.
  p.baseUrl = server_->url(u"/v1/chat/completions"_qs);
  Outcome<ImageAnswer> call;
  client_->generateImage(p, u"雪夜"_qs, QString::fromLatin1(kDefaultImageSize), call.done());
  QVERIFY(call.wait());
  QCOMPARE(call.result->value().dataUrl, u"data:image/png;base64,QUJD"_qs);
  QCOMPARE(call.result->value().size, u"1024x1024"_qs);
  QCOMPARE(keysSent(), (QStringList{u"k1"_qs, u"k1"_qs}));
  const auto req = server_->requests().value(0);
  QCOMPARE(req.path, QByteArray("/v1/images/generations"));
  QCOMPARE(
      QString::fromUtf8(req.body),
      uR"({"model":"painter-1","prompt":"雪夜","n":1,"size":"1024x1536","response_format":"b64_json"})"_qs);
}

// The service answers with an address rather than image bytes; the client downloads it and returns
// the bytes as a data URL.
void TestModelClient::imageFromAddress() {
  const QByteArray png = pngBytes();
  server_->onPath("/files/cover.png", imageFile(png));
  const QString address = server_->url(u"/files/cover.png"_qs);
  server_->onPath("/v1/images/generations", FakeResponse::json(imageJson({{u"url"_qs, address}})));
  Outcome<ImageAnswer> call;
  client_->generateImage(profile(), u"p"_qs, u"1024x1024"_qs, call.done());
  QVERIFY(call.wait());
  QCOMPARE(call.result->value().dataUrl, u"data:image/png;base64,"_qs + QString::fromLatin1(png.toBase64()));
  // The second request is the download, and it carries no key.
  QVERIFY(!server_->requests().value(1).hasHeader("Authorization"));  // the key stays with the service
}

// Answers whose image address must not be used, and the error each one gives.
void TestModelClient::imageAddressChecks_data() {
  QTest::addColumn<QString>("answer");  // JSON of the service; {server} is the fake's root
  QTest::addColumn<QString>("error");
  QTest::newRow("file address") << R"({"data":[{"url":"file:///etc/passwd"}]})"
                                << "图片地址不是 http(s) 地址，没有下载";
  QTest::newRow("resource address") << R"({"output":[{"url":"qrc:/icons/128x128.png"}]})"
                                    << "图片地址不是 http(s) 地址，没有下载";
  QTest::newRow("redirect to a file is not followed") << R"({"data":[{"url":"{server}/to-file"}]})"
                                                      << "拿到了图片地址但下载失败（HTTP 302）";
  QTest::newRow("not an image") << R"({"data":[{"url":"{server}/page"}]})"
                                << "图片转本地失败";
  QTest::newRow("missing") << R"({"data":[{"url":"{server}/gone"}]})"
                           << "拿到了图片地址但下载失败（HTTP 404）";
  QTest::newRow("service error") << R"({"error":{"message":"违规内容"}})"
                                 << "出图接口报错：违规内容";
  QTest::newRow("nothing") << R"({"data":[]})"
                           << "出图接口没有返回图片";
}

// The fake root replaces {server} so that rows can point at the fake's own pages.
void TestModelClient::imageAddressChecks() {
  QFETCH(QString, answer);
  QFETCH(QString, error);
  server_->onPath("/to-file", FakeResponse::redirect(302, "file:///etc/passwd"));
  server_->onPath("/page", FakeResponse::text(200, "<html>不是图</html>"));
  answer.replace(u"{server}"_qs, server_->url());
  server_->onPath("/v1/images/generations", FakeResponse::json(answer.toUtf8()));
  Outcome<ImageAnswer> call;
  client_->generateImage(profile({u"k1"_qs, u"k2"_qs}), u"p"_qs, u"1024x1024"_qs, call.done());
  QVERIFY(call.wait());
  QCOMPARE(call.error(), error);
  // Whatever the row, only the generation request may carry the key; downloads never do.
  for (const auto& r : server_->requests())
    QVERIFY(r.path == "/v1/images/generations" || !r.hasHeader("Authorization"));
}

// One byte under the PNG's size must be refused both when the server declares a length and when it
// does not; exactly the PNG's size is enough.
void TestModelClient::imageDownloadIsCapped() {
  const QByteArray png = pngBytes();
  server_->onPath("/big.png", imageFile(png));
  FakeResponse unsized = imageFile(png);
  unsized.contentLength = false;  // only counting the bytes can catch this one
  server_->onPath("/unsized.png", unsized);
  ImageFetcher small(png.size() - 1);
  for (const char* path : {"/big.png", "/unsized.png"}) {
    std::optional<host::Result<QString>> got;
    small.fetch(server_->url(QString::fromLatin1(path)), [&](const host::Result<QString>& r) { got = r; });
    QVERIFY(QTest::qWaitFor([&] { return got.has_value(); }, 5000));
    QCOMPARE(got->error(), u"图片太大，没有下载"_qs);
  }
  // A limit equal to the size is accepted, so the cap is inclusive.
  ImageFetcher enough(png.size());
  std::optional<host::Result<QString>> got;
  enough.fetch(server_->url(u"/unsized.png"_qs), [&](const host::Result<QString>& r) { got = r; });
  QVERIFY(QTest::qWaitFor([&] { return got.has_value(); }, 5000));
  QVERIFY2(got->ok(), qPrintable(got->error()));
}

PENVALE_TEST_MAIN(TestModelClient)
#include "tst_model_client.moc"
