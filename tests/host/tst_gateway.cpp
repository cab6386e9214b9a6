// The network gateway against a scripted service on 127.0.0.1.
#include <QElapsedTimer>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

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
  void plainRequestSendsBodyAndHeaders();
  void streamDeliversFragmentsInOrder();
};

void TestGateway::plainRequestSendsBodyAndHeaders() {
  FakeLlmServer server;
  QVERIFY(server.listen());
  server.onPath("/chat/completions", FakeResponse::chat(QStringLiteral("你好")));
  NetworkGateway gw;
  TextCall call;
  const QString body = QStringLiteral(R"({"model":"m","messages":[{"role":"user","content":"写"}]})");
  gw.llmRequest(
      {server.url(QStringLiteral("/chat/completions")), QStringLiteral("  sk-abc \n"), body, 30, {}},
      call.done());
  QVERIFY(call.wait());
  QVERIFY2(call.result->ok(), qPrintable(call.result->error()));
  QVERIFY(call.result->value().contains(QStringLiteral("你好")));
  QCOMPARE(server.requestCount(), 1);
  const RecordedRequest req = server.requests().first();
  QCOMPARE(req.method, QByteArray("POST"));
  QCOMPARE(req.body, body.toUtf8());
  QCOMPARE(req.header("Authorization"), QByteArray("Bearer sk-abc"));
  QCOMPARE(req.header("Content-Type"), QByteArray("application/json"));
}

void TestGateway::streamDeliversFragmentsInOrder() {
  FakeLlmServer server;
  QVERIFY(server.listen());
  server.onPath("/chat/completions",
                FakeResponse::chatStream({QStringLiteral("一"), QStringLiteral("二")}, {}, 5));
  NetworkGateway gw;
  StreamCall call;
  gw.llmStream(streamTo(server), call.fragment(), call.done());
  QVERIFY(call.wait());
  QVERIFY2(call.result->ok(), qPrintable(call.error()));
  QCOMPARE(call.fragments, (QStringList{QStringLiteral("一"), QStringLiteral("二")}));
  QCOMPARE(server.requests().first().header("Accept"), QByteArray("text/event-stream"));
}

PENVALE_TEST_MAIN(TestGateway)
#include "tst_gateway.moc"
