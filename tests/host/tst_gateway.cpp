// The network gateway against a scripted service on 127.0.0.1.
#include <QElapsedTimer>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include "core/text.h"
#include "fake_llm_server.h"
#include "host/commands.h"
#include "host/net/gateway.h"
#include "testenv.h"

using namespace penvale::host;
using penvale::testing::FakeLlmServer;
using penvale::testing::FakeResponse;
using penvale::testing::RecordedRequest;
using penvale::testing::SseStyle;

namespace {

// Collects what one call reports; `wait` spins the event loop until the answer arrives.
struct TextCall {
  std::optional<Result<QString>> result;
  NetworkGateway::TextDone done() {
    return [this](const Result<QString>& r) { result = r; };
  }
  bool wait(int ms = 5000) {
    return QTest::qWaitFor([this] { return result.has_value(); }, ms);
  }
};

struct StreamCall {
  QStringList fragments;
  std::optional<Result<bool>> result;
  NetworkGateway::Fragment fragment() {
    return [this](const QString& f) { fragments << f; };
  }
  NetworkGateway::StreamDone done() {
    return [this](const Result<bool>& r) { result = r; };
  }
  bool wait(int ms = 5000) {
    return QTest::qWaitFor([this] { return result.has_value(); }, ms);
  }
  QString error() const { return result && !result->ok() ? result->error() : QString(); }
};

LlmStreamRequest streamTo(const FakeLlmServer& server, const QString& id = QStringLiteral("s1")) {
  LlmStreamRequest r;
  r.url = server.url(QStringLiteral("/chat/completions"));
  r.apiKey = QStringLiteral("sk-test");
  r.body = QStringLiteral(R"({"stream":true})");
  r.streamId = id;
  return r;
}

}  // namespace

class TestGateway : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init();
  void cleanup();

  void plainRequestSendsBodyAndHeaders();
  void httpGetSendsUserAgentAndDecodesLeniently();
  void schemeIsCheckedExactly_data();
  void schemeIsCheckedExactly();
  void timeoutInForce_data();
  void timeoutInForce();
  void authorizationFollowsTrimmedKey_data();
  void authorizationFollowsTrimmedKey();
  void errorStatusReportsFirstCharacters_data();
  void errorStatusReportsFirstCharacters();
  void keyRefusedPerKey();
  void connectFailureIsNamed();
  void wholeRequestTimeoutFails();
  void loopbackIsNeverProxied();

  void streamVariantsGiveSameFragments_data();
  void streamVariantsGiveSameFragments();
  void streamFailures_data();
  void streamFailures();
  void cancelUnknownIdIsIgnored();
  void cancelStopsStalledStreamAtOnce();
  void cancelFromAnotherThread();
  void cancelInsideFragmentStopsDelivery();
  void idleTimeoutEndsSilentStream();
  void reusedStreamIdStaysCancellable();

  void headersWithLineBreaksAreRefused_data();
  void headersWithLineBreaksAreRefused();
  void redirectsKeepKeyAtOrigin_data();
  void redirectsKeepKeyAtOrigin();
  void selfSignedCertificateIsRefused();
  void destroyedWithCallsInFlight();

  void dispatcherCommands();

 private:
  std::unique_ptr<FakeLlmServer> server_;
  std::unique_ptr<NetworkGateway> gw_;
};

void TestGateway::init() {
  server_ = std::make_unique<FakeLlmServer>();
  QVERIFY(server_->listen());
  gw_ = std::make_unique<NetworkGateway>();
}

void TestGateway::cleanup() {
  gw_.reset();
  server_.reset();
}

// The request is passed as an aggregate in the order url, API key, body, timeout in seconds, extra
// headers; the key here carries spaces and a newline, and the assertions below expect it sent
// trimmed.
void TestGateway::plainRequestSendsBodyAndHeaders() {
  server_->onPath("/chat/completions", FakeResponse::chat(QStringLiteral("你好")));
  TextCall call;
  const QString body = QStringLiteral(R"({"model":"m","messages":[{"role":"user","content":"写"}]})");
  gw_->llmRequest(
      {server_->url(QStringLiteral("/chat/completions")), QStringLiteral("  sk-abc \n"), body, 30, {}},
      call.done());
  // The callback must not run inside llmRequest itself; callers may rely on the answer always
  // coming later from the event loop.
  QVERIFY(!call.result);  // never answered inside the call
  QVERIFY(call.wait());
  QVERIFY2(call.result->ok(), qPrintable(call.result->error()));
  // On success the value is the raw response body, so the test parses the JSON itself to reach the
  // message content.
  QCOMPARE(QJsonDocument::fromJson(call.result->value().toUtf8())
               .object()[u"choices"_qs][0][u"message"_qs][u"content"_qs]
               .toString(),
           u"你好"_qs);
  QCOMPARE(server_->requestCount(), 1);
  const RecordedRequest req = server_->requests().first();
  QCOMPARE(req.method, QByteArray("POST"));
  QCOMPARE(req.path, QByteArray("/chat/completions"));
  QCOMPARE(req.body, body.toUtf8());
  QCOMPARE(req.header("Authorization"), QByteArray("Bearer sk-abc"));
  QCOMPARE(req.header("Content-Type"), QByteArray("application/json"));
}

// The body ends with an invalid 0xff byte; httpGet must still succeed and put U+FFFD in its place
// rather than failing or dropping the byte.
void TestGateway::httpGetSendsUserAgentAndDecodesLeniently() {
  server_->onPath("/latest.json", FakeResponse::text(200, "{\"v\":\"5.1\"}\xff 版本"));
  TextCall call;
  // The second argument is the optional timeout; nullopt takes the default checked in
  // timeoutInForce.
  gw_->httpGet(server_->url(QStringLiteral("/latest.json")), std::nullopt, call.done());
  QVERIFY(call.wait());
  QVERIFY2(call.result->ok(), qPrintable(call.result->error()));
  QCOMPARE(call.result->value(), QStringLiteral("{\"v\":\"5.1\"}\uFFFD 版本"));
  const RecordedRequest req = server_->requests().first();
  QCOMPARE(req.method, QByteArray("GET"));
  QCOMPARE(req.header("User-Agent"), QByteArray("Tavro-Update/1"));
  // httpGet has no key, so no Authorization header may appear at all.
  QVERIFY(!req.hasHeader("Authorization"));
}

void TestGateway::schemeIsCheckedExactly_data() {
  QTest::addColumn<QString>("command");
  QTest::addColumn<QString>("url");
  QTest::addColumn<QString>("error");
  const QString get = QStringLiteral("地址要以 http:// 或 https:// 开头");
  const QString llm = QStringLiteral("接口地址要以 http:// 或 https:// 开头");
  QTest::newRow("capital scheme, http_get") << u"http_get"_qs << u"HTTP://127.0.0.1:1/x"_qs << get;
  QTest::newRow("capital scheme, llm_request") << u"llm_request"_qs << u"HTTP://127.0.0.1:1/x"_qs << llm;
  QTest::newRow("other scheme, llm_stream") << u"llm_stream"_qs << u"ftp://127.0.0.1/x"_qs << llm;
  QTest::newRow("leading space, llm_request") << u"llm_request"_qs << u" http://127.0.0.1/x"_qs << llm;
  QTest::newRow("no host, llm_request")
      << u"llm_request"_qs << u"http://"_qs << u"请求失败：接口地址不合法"_qs;
}

// Every command gets url, apiKey, body and streamId, so the url is the only argument that can
// cause the failure.
void TestGateway::schemeIsCheckedExactly() {
  QFETCH(QString, command);
  QFETCH(QString, url);
  QFETCH(QString, error);
  CommandDispatcher dispatcher;
  gw_->registerCommands(dispatcher);
  std::optional<CommandResult> result;
  dispatcher.call(
      command, {{u"url"_qs, url}, {u"apiKey"_qs, u"k"_qs}, {u"body"_qs, u"{}"_qs}, {u"streamId"_qs, u"x"_qs}},
      [&](const CommandResult& r) { result = r; });
  // Waits on the event loop because even a refusal is expected to arrive through the callback, not
  // synchronously.
  QVERIFY(QTest::qWaitFor([&] { return result.has_value(); }, 5000));
  QVERIFY(!result->ok());
  QCOMPARE(result->error(), error);
}

// The kind is stored as an int and cast back to TimeoutKind in the test body.
void TestGateway::timeoutInForce_data() {
  QTest::addColumn<int>("kind");
  QTest::addColumn<std::optional<int>>("requested");
  QTest::addColumn<int>("seconds");
  const int get = int(TimeoutKind::HttpGet);
  const int llm = int(TimeoutKind::LlmRequest);
  // Rows pin the rules: http_get defaults to 20 and is capped at 120, llm_request defaults to 120
  // and is capped at 600, and a requested 0 counts as missing rather than as no time at all.
  QTest::newRow("http_get missing is 20") << get << std::optional<int>() << 20;
  QTest::newRow("http_get 300 capped at 120") << get << std::optional<int>(300) << 120;
  QTest::newRow("http_get 5 kept") << get << std::optional<int>(5) << 5;
  QTest::newRow("llm_request 1000 capped at 600") << llm << std::optional<int>(1000) << 600;
  QTest::newRow("llm_request 600 kept") << llm << std::optional<int>(600) << 600;
  QTest::newRow("llm_request missing is 120") << llm << std::optional<int>() << 120;
  QTest::newRow("llm_request 0 is not an instant timeout") << llm << std::optional<int>(0) << 120;
}

// Only the pure computation is checked here; the real timeout firing is covered by
// wholeRequestTimeoutFails.
void TestGateway::timeoutInForce() {
  QFETCH(int, kind);
  QFETCH(std::optional<int>, requested);
  QFETCH(int, seconds);
  QCOMPARE(wholeRequestTimeoutSec(TimeoutKind(kind), requested), seconds);
}

void TestGateway::authorizationFollowsTrimmedKey_data() {
  QTest::addColumn<QString>("key");
  QTest::addColumn<QByteArray>("header");  // empty: no header at all
  QTest::newRow("plain key") << u"sk-1"_qs << QByteArray("Bearer sk-1");
  QTest::newRow("key with white space around") << u" \tsk-1 \r\n"_qs << QByteArray("Bearer sk-1");
  QTest::newRow("empty key") << QString() << QByteArray();
  QTest::newRow("blank key") << u"   "_qs << QByteArray();
}

// The same key goes through both llmRequest and llmStream, so both paths must build the
// Authorization header the same way.
void TestGateway::authorizationFollowsTrimmedKey() {
  QFETCH(QString, key);
  QFETCH(QByteArray, header);
  server_->onPath("/r", FakeResponse::chat(u"好"_qs));
  server_->onPath("/s", FakeResponse::chatStream({u"好"_qs}));
  TextCall plain;
  gw_->llmRequest({server_->url(u"/r"_qs), key, u"{}"_qs, {}, {}}, plain.done());
  StreamCall stream;
  LlmStreamRequest sr = streamTo(*server_);
  sr.url = server_->url(u"/s"_qs);
  sr.apiKey = key;
  gw_->llmStream(sr, stream.fragment(), stream.done());
  QVERIFY(plain.wait() && stream.wait());
  QVERIFY(plain.result->ok() && stream.result->ok());
  QCOMPARE(server_->requestCount(), 2);
  for (const RecordedRequest& req : server_->requests()) {
    // hasHeader is checked separately because header() on an absent header and an empty header
    // could compare equal.
    QCOMPARE(req.hasHeader("Authorization"), !header.isEmpty());
    QCOMPARE(req.header("Authorization"), header);
  }
}

// Each row names the command, the status the server sends, the body, and how many code points of
// the body the error message may keep.
void TestGateway::errorStatusReportsFirstCharacters_data() {
  QTest::addColumn<QString>("command");
  QTest::addColumn<int>("status");
  QTest::addColumn<QString>("body");
  QTest::addColumn<int>("chars");
  // Characters outside the basic plane show that the cut counts code points.
  const QString wide = QStringLiteral("𠀀额度").repeated(400);
  // 200000 three-byte characters make 600000 bytes of UTF-8, enough to check that a large error
  // body still yields only the first 600 characters.
  const QString huge = QStringLiteral("错").repeated(200000);  // beyond the error-body cap
  // http_get keeps 300 characters and both LLM commands keep 600.
  QTest::newRow("http_get 404, 300 characters") << u"http_get"_qs << 404 << wide << 300;
  QTest::newRow("llm_request 400") << u"llm_request"_qs << 400 << wide << 600;
  QTest::newRow("llm_request 401") << u"llm_request"_qs << 401 << wide << 600;
  QTest::newRow("llm_request 429") << u"llm_request"_qs << 429 << wide << 600;
  QTest::newRow("llm_request 503, huge body") << u"llm_request"_qs << 503 << huge << 600;
  QTest::newRow("llm_stream 401") << u"llm_stream"_qs << 401 << wide << 600;
  QTest::newRow("llm_stream 500, huge body") << u"llm_stream"_qs << 500 << huge << 600;
  // A body shorter than the limit appears whole after the status prefix.
  QTest::newRow("short body kept whole") << u"llm_request"_qs << 502 << u"bad gateway"_qs << 600;
}

void TestGateway::errorStatusReportsFirstCharacters() {
  QFETCH(QString, command);
  QFETCH(int, status);
  QFETCH(QString, body);
  QFETCH(int, chars);
  server_->onPath("/x", FakeResponse::text(status, body.toUtf8()));
  const QString url = server_->url(u"/x"_qs);
  QString error;
  // An error status on a stream must deliver no fragment before the failure.
  if (command == u"llm_stream") {
    StreamCall call;
    LlmStreamRequest r = streamTo(*server_);
    r.url = url;
    gw_->llmStream(r, call.fragment(), call.done());
    QVERIFY(call.wait());
    QVERIFY(call.fragments.isEmpty());
    error = call.error();
  } else {
    TextCall call;
    if (command == u"http_get") {
      gw_->httpGet(url, 5, call.done());
    } else {
      gw_->llmRequest({url, u"sk"_qs, u"{}"_qs, 5, {}}, call.done());
    }
    QVERIFY(call.wait());
    QVERIFY(!call.result->ok());
    error = call.result->error();
  }
  // The expected message is "HTTP <status>：" followed by the leading code points of the body.
  QCOMPARE(error, QStringLiteral("HTTP %1：").arg(status) + penvale::text::leftCodePoints(body, chars));
}

// onKey answers by the bearer key, so two requests to one path in flight together must each get
// their own answer; the refused one reports its error body verbatim.
void TestGateway::keyRefusedPerKey() {
  server_->onKey(u"sk-old"_qs, FakeResponse::json(R"({"error":{"message":"invalid key"}})", 401));
  server_->onKey(u"sk-new"_qs, FakeResponse::chat(u"成"_qs));
  TextCall refused, accepted;
  gw_->llmRequest({server_->url(u"/chat/completions"_qs), u"sk-old"_qs, u"{}"_qs, 5, {}}, refused.done());
  gw_->llmRequest({server_->url(u"/chat/completions"_qs), u"sk-new"_qs, u"{}"_qs, 5, {}}, accepted.done());
  QVERIFY(refused.wait() && accepted.wait());
  QCOMPARE(refused.result->error(), QStringLiteral(R"(HTTP 401：{"error":{"message":"invalid key"}})"));
  QVERIFY(accepted.result->ok());
}

void TestGateway::connectFailureIsNamed() {
  // A port is taken from a listener that is then closed at the end of the block, so nothing is
  // listening there when the calls connect.
  quint16 closedPort = 0;
  {
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    closedPort = probe.serverPort();
  }
  // All three entry points aim at the closed port and must report the same connection failure.
  const QString url = QStringLiteral("http://127.0.0.1:%1/chat/completions").arg(closedPort);
  TextCall get, request;
  StreamCall stream;
  gw_->httpGet(url, 5, get.done());
  gw_->llmRequest({url, u"sk"_qs, u"{}"_qs, 5, {}}, request.done());
  LlmStreamRequest sr = streamTo(*server_);
  sr.url = url;
  gw_->llmStream(sr, stream.fragment(), stream.done());
  QVERIFY(get.wait() && request.wait() && stream.wait());
  for (const QString& e : {get.result->error(), request.result->error(), stream.error()}) {
    // The prefix is seven characters, so a size over 7 means some detail follows it.
    QVERIFY2(e.startsWith(u"连不上服务器：") && e.size() > 7, qPrintable(e));
  }
}

// The server never answers; with a one-second timeout the call must fail with the timeout message
// between 950 ms and 3 s, and the server must see the client close the connection.
void TestGateway::wholeRequestTimeoutFails() {
  server_->onPath("/slow", FakeResponse::stall());
  TextCall call;
  QElapsedTimer clock;
  clock.start();
  gw_->llmRequest({server_->url(u"/slow"_qs), u"sk"_qs, u"{}"_qs, 1, {}}, call.done());
  QVERIFY(call.wait());
  QCOMPARE(call.result->error(), u"请求超时（1 秒）"_qs);
  QVERIFY2(clock.elapsed() >= 950 && clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
  // QTRY_COMPARE is used because the server notices the drop only after the event loop runs again.
  QTRY_COMPARE(server_->droppedByClient(), 1);
}

void TestGateway::loopbackIsNeverProxied() {
  // A proxy that refuses everything: a local model must still be reached directly.
  quint16 closedPort = 0;
  {
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    closedPort = probe.serverPort();
  }
  const QByteArray proxy = "http://127.0.0.1:" + QByteArray::number(closedPort);
  qputenv("http_proxy", proxy);
  qputenv("HTTP_PROXY", proxy);
  // The guard unsets both variables even when a QVERIFY returns early, so later tests run without
  // the proxy.
  const auto restore = qScopeGuard([] {
    qunsetenv("http_proxy");
    qunsetenv("HTTP_PROXY");
  });
  server_->onPath("/v1/chat/completions", FakeResponse::chat(u"本地"_qs));
  TextCall call;
  // An empty key, as a local model would use; success and one request at the server show the
  // loopback URL was reached directly.
  gw_->llmRequest({server_->url(u"/v1/chat/completions"_qs), QString(), u"{}"_qs, 5, {}}, call.done());
  QVERIFY(call.wait());
  QVERIFY2(call.result->ok(), qPrintable(call.result->error()));
  QCOMPARE(server_->requestCount(), 1);
}

// Each row gives the bytes the server sends, the byte offsets where it splits them into separate
// pieces, and the fragments the stream must deliver.
void TestGateway::streamVariantsGiveSameFragments_data() {
  QTest::addColumn<QByteArray>("wire");
  QTest::addColumn<QList<qsizetype>>("cuts");
  QTest::addColumn<QStringList>("fragments");
  const QStringList words{u"第一章"_qs, u"，"_qs, u"雪落🌨"_qs};
  // Builds an SseStyle from defaults with one setting changed by the given lambda.
  auto styled = [](auto change) {
    SseStyle s;
    change(s);
    return s;
  };
  // The first six rows vary only the framing of the same three words, so every variant must yield
  // exactly the same fragments.
  QTest::newRow("data with a space") << penvale::testing::sseText(words) << QList<qsizetype>{} << words;
  QTest::newRow("data without a space")
      << penvale::testing::sseText(words, styled([](SseStyle& s) { s.spaceAfterColon = false; }))
      << QList<qsizetype>{} << words;
  QTest::newRow("CRLF line ends") << penvale::testing::sseText(words,
                                                               styled([](SseStyle& s) { s.crlf = true; }))
                                  << QList<qsizetype>{} << words;
  QTest::newRow("comments, event names and ids ignored")
      << penvale::testing::sseText(words, styled([](SseStyle& s) { s.comments = true; }))
      << QList<qsizetype>{} << words;
  QTest::newRow("delta with only a role sends nothing")
      << penvale::testing::sseText(words, styled([](SseStyle& s) { s.roleFirst = true; }))
      << QList<qsizetype>{} << words;
  QTest::newRow("closed without [DONE]")
      << penvale::testing::sseText(words, styled([](SseStyle& s) { s.done = false; })) << QList<qsizetype>{}
      << words;

  // Every piece boundary falls inside a line; with CRLF some fall between CR and LF.
  const QByteArray crlf = penvale::testing::sseText(words, styled([](SseStyle& s) { s.crlf = true; }));
  QList<qsizetype> everySeven;
  // Offsets 7, 14, 21 and so on up to the end of the body.
  for (qsizetype i = 7; i < crlf.size(); i += 7) everySeven << i;
  QTest::newRow("pieces of seven bytes") << crlf << everySeven << words;

  const QByteArray plain = penvale::testing::sseText({u"汉字"_qs});
  // "汉" is three bytes in UTF-8; cuts at han+1 and han+2 give one byte per piece, so decoding must
  // wait for the whole character.
  const qsizetype han = plain.indexOf("汉");
  QTest::newRow("a character split in three pieces")
      << plain << QList<qsizetype>{han + 1, han + 2} << QStringList{u"汉字"_qs};
  const QByteArray emoji = penvale::testing::sseText({u"🌨"_qs});
  // The emoji is four bytes; cuts at at+1 and at+3 split it into one, two and the remaining byte.
  const qsizetype at = emoji.indexOf("🌨");
  QTest::newRow("a four-byte character split")
      << emoji << QList<qsizetype>{at + 1, at + 3} << QStringList{u"🌨"_qs};

  // [DONE] ends the stream, so the delta after it is never delivered and the call still succeeds
  // with no fragments.
  QTest::newRow("[DONE] before any content")
      << QByteArray("data: [DONE]\n\n") + penvale::testing::sseDelta(u"迟到"_qs) << QList<qsizetype>{}
      << QStringList{};
  // Empty data, blank data, broken JSON, a JSON array, non-string content and an error object
  // without a message are each skipped; only the final delta is delivered.
  QTest::newRow("blank payloads, junk and non-text pieces skipped")
      << QByteArray(
             "data:\n\ndata:   \n\ndata: {not json\n\ndata: [1,2]\n\n"
             "data: {\"choices\":[{\"delta\":{\"content\":7}}]}\n\n"
             "data: {\"error\":{\"code\":1}}\n\n") +
             penvale::testing::sseDelta(u"正文"_qs)
      << QList<qsizetype>{} << QStringList{u"正文"_qs};
  // Content is taken from message, text and top-level output_text as well as delta; the last line
  // carries both delta and text and only the delta content is expected.
  QTest::newRow("message, text and output_text shapes")
      << QByteArray(
             "data: {\"choices\":[{\"message\":{\"content\":\"甲\"}}]}\n\n"
             "data: {\"choices\":[{\"text\":\"乙\"}]}\n\n"
             "data: {\"output_text\":\"丙\"}\n\n"
             "data: {\"choices\":[{\"delta\":{\"content\":\"丁\"},\"text\":\"x\"}]}\n\n")
      << QList<qsizetype>{} << QStringList{u"甲"_qs, u"乙"_qs, u"丙"_qs, u"丁"_qs};
  // The invalid byte sits inside a JSON string and must come out as U+FFFD between a and b.
  QTest::newRow("invalid bytes replaced, not dropped")
      << QByteArray(
             "data: {\"choices\":[{\"delta\":{\"content\":\"a\xff"
             "b\"}}]}\n\n")
      << QList<qsizetype>{} << QStringList{u"a\uFFFDb"_qs};
}

// The server sends the wire bytes in the pieces given by cuts.
void TestGateway::streamVariantsGiveSameFragments() {
  QFETCH(QByteArray, wire);
  QFETCH(QList<qsizetype>, cuts);
  QFETCH(QStringList, fragments);
  server_->onPath("/chat/completions", FakeResponse::sse(wire, cuts, 15));
  StreamCall call;
  gw_->llmStream(streamTo(*server_), call.fragment(), call.done());
  QVERIFY(call.wait());
  QVERIFY2(call.result->ok(), qPrintable(call.error()));
  QCOMPARE(call.fragments, fragments);
}

// Each row gives the server's answer, the fragments delivered before the failure, and the error.
void TestGateway::streamFailures_data() {
  QTest::addColumn<FakeResponse>("response");
  QTest::addColumn<QStringList>("fragments");
  QTest::addColumn<QString>("error");  // exact, or a prefix when it ends in "："

  // The error object arrives between two deltas: the first is delivered, the call fails with the
  // message from the object, and the later delta never arrives.
  FakeResponse quota = FakeResponse::sse(penvale::testing::sseDelta(u"前文"_qs) +
                                             "data: {\"error\":{\"message\":\"quota\",\"code\":429}}\n\n" +
                                             penvale::testing::sseDelta(u"不该到"_qs),
                                         {}, 0);
  QTest::newRow("error object mid-stream") << quota << QStringList{u"前文"_qs} << u"模型报错：quota"_qs;

  // The declared length is far longer than the body, so the connection ends early and the stream
  // must fail as an interrupted read after delivering what it had.
  FakeResponse cut = FakeResponse::sse(penvale::testing::sseDelta(u"半"_qs));
  cut.contentLength = true;
  cut.declaredLength = 100000;
  QTest::newRow("body cut short") << cut << QStringList{u"半"_qs} << u"读取中断："_qs;

  // One data line of 1100 KiB plus six bytes, beyond the 1 MiB line limit, sent in 64 KiB pieces.
  const QByteArray longLine = "data: " + QByteArray(1100 * 1024, 'a');
  QList<qsizetype> cuts;
  for (qsizetype i = 64 * 1024; i < longLine.size(); i += 64 * 1024) cuts << i;
  FakeResponse endless = FakeResponse::sse(longLine, cuts, 0);
  // The server then stays silent with the connection open, so the failure can only come from the
  // line limit, not from the body ending.
  endless.stallAfter = true;
  QTest::newRow("line over 1 MiB") << endless << QStringList{} << u"读取中断：一行数据超过 1 MiB"_qs;
}

void TestGateway::streamFailures() {
  QFETCH(FakeResponse, response);
  QFETCH(QStringList, fragments);
  QFETCH(QString, error);
  server_->onPath("/chat/completions", response);
  StreamCall call;
  gw_->llmStream(streamTo(*server_), call.fragment(), call.done());
  QVERIFY(call.wait());
  QCOMPARE(call.fragments, fragments);
  // For a prefix the error must also carry detail after it.
  if (error.endsWith(u"：")) {
    QVERIFY2(call.error().startsWith(error) && call.error().size() > error.size(), qPrintable(call.error()));
  } else {
    QCOMPARE(call.error(), error);
  }
}

// A cancel for another id must leave this stream running to its normal end with all its fragments.
void TestGateway::cancelUnknownIdIsIgnored() {
  server_->onPath("/chat/completions", FakeResponse::chatStream({u"甲"_qs, u"乙"_qs}, {}, 30));
  StreamCall call;
  gw_->llmStream(streamTo(*server_, u"mine"_qs), call.fragment(), call.done());
  gw_->llmCancel(u"someone-else"_qs);
  QVERIFY(call.wait());
  QVERIFY(call.result->ok());
  QCOMPARE(call.fragments, (QStringList{u"甲"_qs, u"乙"_qs}));
}

// After one delta the server stalls; cancel must end the call in under 100 ms, report success
// rather than an error, and close the connection itself.
void TestGateway::cancelStopsStalledStreamAtOnce() {
  server_->onPath("/chat/completions", FakeResponse::stalledStream(penvale::testing::sseDelta(u"开头"_qs)));
  StreamCall call;
  gw_->llmStream(streamTo(*server_, u"s9"_qs), call.fragment(), call.done());
  // Waits until the first fragment arrives, so the stream is known to be open before it is
  // cancelled.
  QTRY_COMPARE(call.fragments, QStringList{u"开头"_qs});
  QElapsedTimer clock;
  clock.start();
  gw_->llmCancel(u"s9"_qs);
  QVERIFY(call.wait(1000));
  QVERIFY2(clock.elapsed() < 100, qPrintable(QString::number(clock.elapsed())));
  QVERIFY(call.result->ok());
  QCOMPARE(call.fragments, QStringList{u"开头"_qs});
  QTRY_COMPARE(server_->droppedByClient(), 1);  // the connection itself was dropped
}

// llmCancel is called on a separate thread; the result must still arrive through this thread's
// event loop within a second.
void TestGateway::cancelFromAnotherThread() {
  server_->onPath("/chat/completions", FakeResponse::stalledStream(penvale::testing::sseDelta(u"开头"_qs)));
  StreamCall call;
  gw_->llmStream(streamTo(*server_, u"t1"_qs), call.fragment(), call.done());
  QTRY_COMPARE(call.fragments.size(), 1);
  // The raw gateway pointer is captured; gw_ outlives the thread because the test waits for it
  // below.
  std::unique_ptr<QThread> thread(QThread::create([gw = gw_.get()] { gw->llmCancel(u"t1"_qs); }));
  thread->start();
  QVERIFY(thread->wait(2000));
  QVERIFY(call.wait(1000));
  QVERIFY(call.result->ok());
}

// The cancel is issued from inside the fragment callback; the other two events already sitting in
// the same piece must not be delivered afterwards.
void TestGateway::cancelInsideFragmentStopsDelivery() {
  // Three events in one piece: the cancel must not wait for the next chunk to take effect.
  server_->onPath("/chat/completions",
                  FakeResponse::sse(penvale::testing::sseText({u"一"_qs, u"二"_qs, u"三"_qs}, [] {
                    SseStyle s;
                    s.done = false;
                    return s;
                  }())));
  StreamCall call;
  gw_->llmStream(
      streamTo(*server_, u"c"_qs),
      [&](const QString& f) {
        call.fragments << f;
        gw_->llmCancel(u"c"_qs);
      },
      call.done());
  QVERIFY(call.wait());
  QVERIFY(call.result->ok());
  QCOMPARE(call.fragments, QStringList{u"一"_qs});
}

// Both streams use a one-second idle limit; it must time out only the stream that goes quiet, not
// one whose total time exceeds a second.
void TestGateway::idleTimeoutEndsSilentStream() {
  // Pieces 400 ms apart outlast the one-second limit in total but never go quiet for a second.
  server_->onPath("/steady", FakeResponse::chatStream({u"甲"_qs, u"乙"_qs, u"丙"_qs}, {}, 400));
  server_->onPath("/silent", FakeResponse::stalledStream(penvale::testing::sseDelta(u"甲"_qs)));
  StreamCall steady, silent;
  LlmStreamRequest a = streamTo(*server_, u"a"_qs);
  a.url = server_->url(u"/steady"_qs);
  a.idleTimeoutSec = 1;
  LlmStreamRequest b = streamTo(*server_, u"b"_qs);
  b.url = server_->url(u"/silent"_qs);
  b.idleTimeoutSec = 1;
  QElapsedTimer clock;
  clock.start();
  gw_->llmStream(a, steady.fragment(), steady.done());
  gw_->llmStream(b, silent.fragment(), silent.done());
  QVERIFY(silent.wait() && steady.wait());
  QVERIFY2(steady.result->ok(), qPrintable(steady.error()));
  QCOMPARE(steady.fragments.size(), 3);
  // The silent stream keeps the fragment it had and then fails with the timeout message.
  QCOMPARE(silent.error(), u"请求超时（1 秒）"_qs);
  QCOMPARE(silent.fragments, QStringList{u"甲"_qs});
  // Both answers within three seconds shows the idle limit, not some longer timeout, ended the
  // silent stream.
  QVERIFY(clock.elapsed() < 3000);
}

void TestGateway::reusedStreamIdStaysCancellable() {
  // The first call ends on its own while the second, under the same id, stalls.
  server_->onPath("/chat/completions", FakeResponse::chatStream({u"旧"_qs}, {}, 150), 1);
  server_->onPath("/chat/completions", FakeResponse::stalledStream(penvale::testing::sseDelta(u"新"_qs)));
  StreamCall first, second;
  gw_->llmStream(streamTo(*server_, u"same"_qs), first.fragment(), first.done());
  // The second stream starts only after the first request reached the server, so their arrival
  // order matches the two registrations.
  QTRY_COMPARE(server_->requestCount(), 1);
  gw_->llmStream(streamTo(*server_, u"same"_qs), second.fragment(), second.done());
  QTRY_COMPARE(second.fragments, QStringList{u"新"_qs});
  QVERIFY(first.wait());
  QVERIFY(first.result->ok());
  // The first stream ended while the second, under the same id, is still open; that ending must
  // not drop the second's entry, so the cancel below still reaches it.
  QVERIFY(!second.result);
  gw_->llmCancel(u"same"_qs);
  QVERIFY(second.wait(1000));
  QVERIFY(second.result->ok());
}

// Each row gives the key, extra headers, and the expected refusal; refused requests must not reach
// the server at all.
void TestGateway::headersWithLineBreaksAreRefused_data() {
  using Headers = QList<QPair<QString, QString>>;
  QTest::addColumn<QString>("key");
  QTest::addColumn<Headers>("headers");
  QTest::addColumn<QString>("error");  // empty: the request goes out
  QTest::newRow("CR LF inside the key")
      << u"sk-1\r\nX-Injected: 1"_qs << Headers{} << u"请求失败：API Key 里有不能放进请求头的字符"_qs;
  QTest::newRow("LF in a header value") << u"sk"_qs << Headers{{u"X-Key"_qs, u"a\nX-Injected: 1"_qs}}
                                        << u"请求失败：请求头 X-Key 的值不合法"_qs;
  QTest::newRow("CR in a header value")
      << u"sk"_qs << Headers{{u"X-Key"_qs, u"a\rb"_qs}} << u"请求失败：请求头 X-Key 的值不合法"_qs;
  QTest::newRow("CR LF in a header name")
      << u"sk"_qs << Headers{{u"X-Key\r\nX-Injected"_qs, u"1"_qs}} << u"请求失败：请求头名称不合法"_qs;
  QTest::newRow("space inside a header name")
      << u"sk"_qs << Headers{{u"X Key"_qs, u"1"_qs}} << u"请求失败：请求头名称不合法"_qs;
  // Empty key and a header whose name is only spaces: the request goes out, the blank header is
  // skipped, and no Authorization is sent.
  QTest::newRow("valid header sent, blank name skipped")
      << QString() << Headers{{u"X-Api-Key"_qs, u"k1"_qs}, {u"  "_qs, u"ignored"_qs}} << QString();
}

void TestGateway::headersWithLineBreaksAreRefused() {
  using Headers = QList<QPair<QString, QString>>;
  QFETCH(QString, key);
  QFETCH(Headers, headers);
  QFETCH(QString, error);
  server_->onPath("/search", FakeResponse::json("{}"));
  TextCall call;
  gw_->llmRequest({server_->url(u"/search"_qs), key, u"{}"_qs, 5, headers}, call.done());
  QVERIFY(call.wait());
  if (!error.isEmpty()) {
    QCOMPARE(call.result->error(), error);
    // The check happens before sending, so the server saw nothing.
    QCOMPARE(server_->requestCount(), 0);
    return;
  }
  QVERIFY2(call.result->ok(), qPrintable(call.result->error()));
  const RecordedRequest req = server_->requests().first();
  QCOMPARE(req.header("X-Api-Key"), QByteArray("k1"));
  QVERIFY(!req.hasHeader("Authorization"));
}

// A redirect to another origin is followed only when there is no key; with a key it is followed
// only to the same origin, for both request kinds.
void TestGateway::redirectsKeepKeyAtOrigin_data() {
  QTest::addColumn<QString>("key");
  QTest::addColumn<bool>("sameOrigin");
  QTest::addColumn<bool>("stream");
  QTest::addColumn<bool>("followed");
  QTest::newRow("no key, other origin: followed") << QString() << false << false << true;
  QTest::newRow("key, same origin: followed") << u"sk-1"_qs << true << false << true;
  QTest::newRow("key, other origin: refused") << u"sk-1"_qs << false << false << false;
  QTest::newRow("key, other origin, stream: refused") << u"sk-1"_qs << false << true << false;
}

// The second server listens on its own port, which makes it a different origin from server_.
void TestGateway::redirectsKeepKeyAtOrigin() {
  QFETCH(QString, key);
  QFETCH(bool, sameOrigin);
  QFETCH(bool, stream);
  QFETCH(bool, followed);
  // Declared in every row so the final check can assert it saw no request.
  FakeLlmServer other;
  QVERIFY(other.listen());
  FakeLlmServer& target = sameOrigin ? *server_ : other;
  const QByteArray answer = stream ? penvale::testing::sseText({u"到了"_qs}) : QByteArray("{\"ok\":1}");
  target.onPath("/moved", stream ? FakeResponse::sse(answer) : FakeResponse::json(answer));
  // A 307 redirect keeps the method and body, so the moved request is again a POST with the same
  // body.
  server_->onPath("/start", FakeResponse::redirect(307, target.url(u"/moved"_qs).toUtf8()));

  QString error;
  if (stream) {
    StreamCall call;
    LlmStreamRequest r = streamTo(*server_);
    r.url = server_->url(u"/start"_qs);
    r.apiKey = key;
    gw_->llmStream(r, call.fragment(), call.done());
    QVERIFY(call.wait());
    error = call.error();
  } else {
    TextCall call;
    gw_->llmRequest({server_->url(u"/start"_qs), key, u"{\"q\":1}"_qs, 5, {}}, call.done());
    QVERIFY(call.wait());
    // A followed redirect must return the body served at the target.
    if (call.result->ok()) QCOMPARE(call.result->value().toUtf8(), answer);
    error = call.result->error();
  }
  if (followed) {
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const RecordedRequest last = target.requests().last();
    QCOMPARE(last.path, QByteArray("/moved"));
    // The key seen at the target is the trimmed key; with no key this expects no bearer key.
    QCOMPARE(last.bearerKey(), key.trimmed());
  } else {
    // A refused redirect surfaces as a general request failure.
    QVERIFY2(error.startsWith(u"请求失败："), qPrintable(error));
    QCOMPARE(other.requestCount(), 0);  // the key never reached the other origin
  }
}

// Generates a self-signed certificate in a temporary directory and serves over TLS with it;
// without the openssl tool the test is skipped.
void TestGateway::selfSignedCertificateIsRefused() {
  QTemporaryDir dir;
  const auto identity = penvale::testing::makeSelfSignedIdentity(dir.path());
  if (!identity) QSKIP("the openssl tool is not available");
  FakeLlmServer tls;
  QVERIFY(tls.listenTls(*identity));
  tls.onPath("/chat/completions", FakeResponse::chat(u"秘密"_qs));

  // A client that trusts this certificate gets through, so the server itself works.
  QNetworkAccessManager trusting;
  // A client told to trust this certificate as a CA reaches the server and leaves exactly one
  // request recorded.
  QNetworkRequest probe(QUrl(tls.url(u"/chat/completions"_qs)));
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  config.setCaCertificates({identity->certificate});
  probe.setSslConfiguration(config);
  probe.setRawHeader("Content-Type", "application/json");
  std::unique_ptr<QNetworkReply> reply(trusting.post(probe, QByteArray("{}")));
  QVERIFY(QTest::qWaitFor([&] { return reply->isFinished(); }, 5000));
  QCOMPARE(reply->error(), QNetworkReply::NoError);
  QCOMPARE(tls.requestCount(), 1);

  // The gateway, using default trust, must fail with the connection failure message and not get
  // past the handshake.
  TextCall call;
  gw_->llmRequest({tls.url(u"/chat/completions"_qs), u"sk-secret"_qs, u"{}"_qs, 5, {}}, call.done());
  QVERIFY(call.wait());
  QVERIFY(!call.result->ok());
  QVERIFY2(call.result->error().startsWith(u"连不上服务器："), qPrintable(call.result->error()));
  // The count stays at the probe's single request, so the gateway's request with its key never
  // reached the handler.
  QCOMPARE(tls.requestCount(), 1);  // nothing, the key least of all, was sent
}

// A stream and a plain request are left open at the server when the gateway is destroyed.
void TestGateway::destroyedWithCallsInFlight() {
  server_->onPath("/chat/completions", FakeResponse::stalledStream(penvale::testing::sseDelta(u"甲"_qs)));
  server_->onPath("/slow", FakeResponse::stall());
  StreamCall stream;
  TextCall text;
  gw_->llmStream(streamTo(*server_), stream.fragment(), stream.done());
  gw_->llmRequest({server_->url(u"/slow"_qs), u"sk"_qs, u"{}"_qs, 5, {}}, text.done());
  // Waits until both connections are established, so destruction really finds them in flight.
  QTRY_COMPARE(stream.fragments.size(), 1);
  QTRY_COMPARE(server_->requestCount(), 2);
  gw_.reset();
  // Gives the event loop time to deliver any late callback; neither may run after destruction, and
  // the server must see both connections closed.
  QTest::qWait(50);
  QVERIFY(!stream.result && !text.result);
  QTRY_COMPARE(server_->droppedByClient(), 2);
}

// Drives the gateway only through the command dispatcher, with JSON arguments and results.
void TestGateway::dispatcherCommands() {
  server_->onPath("/latest", FakeResponse::text(200, "v5"));
  server_->onPath("/search", FakeResponse::json("{\"hits\":[]}"));
  // The first stream request gets a short two-fragment stream; a later one gets the stalled stream
  // used for the cancel at the end.
  server_->onPath("/chat/completions", FakeResponse::chatStream({u"甲"_qs, u"乙"_qs}, {}, 10), 1);
  server_->onPath("/chat/completions", FakeResponse::stalledStream(penvale::testing::sseDelta(u"丙"_qs)));
  CommandDispatcher dispatcher;
  gw_->registerCommands(dispatcher);
  // registerCommands adds exactly these four commands, in this order.
  QCOMPARE(dispatcher.names(),
           (QStringList{u"http_get"_qs, u"llm_cancel"_qs, u"llm_request"_qs, u"llm_stream"_qs}));

  std::optional<CommandResult> got, searched, streamed, stopped;
  dispatcher.call(u"http_get"_qs, {{u"url"_qs, server_->url(u"/latest"_qs)}, {u"timeoutSec"_qs, 20}},
                  [&](const CommandResult& r) { got = r; });
  dispatcher.call(u"llm_request"_qs,
                  {{u"url"_qs, server_->url(u"/search"_qs)},
                   {u"apiKey"_qs, QString()},
                   {u"body"_qs, u"{\"q\":\"明朝\"}"_qs},
                   {u"timeoutSec"_qs, 30},
                   {u"extraHeaders"_qs, QJsonArray{QJsonArray{u"X-Api-Key"_qs, u"k9"_qs}}}},
                  [&](const CommandResult& r) { searched = r; });
  QJsonArray events;
  const QJsonObject streamArgs{{u"url"_qs, server_->url(u"/chat/completions"_qs)},
                               {u"apiKey"_qs, u"sk"_qs},
                               {u"body"_qs, u"{}"_qs},
                               {u"streamId"_qs, u"d1"_qs}};
  // llm_stream takes a second callback that receives each fragment as a JSON value; the final
  // result carries only success or failure.
  dispatcher.call(
      u"llm_stream"_qs, streamArgs, [&](const CommandResult& r) { streamed = r; },
      [&](const QJsonValue& e) { events.append(e); });
  QVERIFY(QTest::qWaitFor([&] { return got && searched && streamed; }, 5000));
  QCOMPARE(got->value(), QJsonValue(u"v5"_qs));
  QCOMPARE(searched->value(), QJsonValue(u"{\"hits\":[]}"_qs));
  // Index 1 is the search request, assuming requests reach the server in the order the commands
  // were issued.
  QCOMPARE(server_->requests()[1].header("X-Api-Key"), QByteArray("k9"));
  QCOMPARE(server_->requests()[1].body, QByteArray("{\"q\":\"明朝\"}"));
  QVERIFY(streamed->ok());
  // A finished stream answers with a null value; the text arrived through the events.
  QVERIFY(streamed->value().isNull());
  QCOMPARE(events, (QJsonArray{u"甲"_qs, u"乙"_qs}));

  // A running stream stopped through the commands; an unknown id answers null as well.
  QJsonArray late;
  QJsonObject again = streamArgs;
  again[u"streamId"_qs] = u"d2"_qs;
  // This second stream gets the stalled response and stays open after its first fragment.
  dispatcher.call(
      u"llm_stream"_qs, again, [&](const CommandResult& r) { stopped = r; },
      [&](const QJsonValue& e) { late.append(e); });
  QTRY_COMPARE(late.size(), 1);
  // callSync returns the cancel's answer directly; an unknown id is still success with null.
  const CommandResult unknown = dispatcher.callSync(u"llm_cancel"_qs, {{u"streamId"_qs, u"nobody"_qs}});
  QVERIFY(unknown.ok() && unknown.value().isNull());
  // The unknown cancel must not have ended d2.
  QVERIFY(!stopped);
  QVERIFY(dispatcher.callSync(u"llm_cancel"_qs, {{u"streamId"_qs, u"d2"_qs}}).ok());
  // Cancelling d2 ends its pending llm_stream call with success and a null value.
  QVERIFY(QTest::qWaitFor([&] { return stopped.has_value(); }, 1000));
  QVERIFY(stopped->ok() && stopped->value().isNull());
}

PENVALE_TEST_MAIN(TestGateway)
#include "tst_gateway.moc"
