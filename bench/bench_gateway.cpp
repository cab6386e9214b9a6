// A streamed answer through the gateway into a receiver that joins the fragments, beside
// reading the same bytes from a bare socket; and 10 MB against 1 MB to show the line parser
// stays linear. Talks only to a local scripted service. Arguments are ignored.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "fake_llm_server.h"
#include "host/net/gateway.h"

using namespace penvale;
using testing::FakeLlmServer;
using testing::FakeResponse;

namespace {

constexpr int kRounds = 9;
constexpr int kWaitMs = 120000;

// Delta events of about 150 bytes each, in pieces of 16 KiB as a socket would deliver them.
FakeResponse streamOf(qsizetype bytes, qsizetype* deltas) {
  const QString piece = QStringLiteral("雪落在长安城的屋脊上，他握紧了手中的信。");
  QByteArray wire;
  *deltas = 0;
  while (wire.size() < bytes) {
    wire += testing::sseDelta(piece);
    ++*deltas;
  }
  wire += "data: [DONE]\n\n";
  QList<qsizetype> cuts;
  for (qsizetype i = 16 * 1024; i < wire.size(); i += 16 * 1024) cuts << i;
  return FakeResponse::sse(wire, cuts, 0);
}

// Runs the event loop until `done` is set by a callback that also quits `loop`; no polling.
bool runUntil(QEventLoop& loop, const bool& done) {
  QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
  if (!done) loop.exec();
  return done;
}

// The fastest round: the machine is shared, and noise only ever adds time.
double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

double gatewayMs(host::NetworkGateway& gw, const FakeLlmServer& server, qsizetype expectChars) {
  QString joined;
  QEventLoop loop;
  bool done = false;
  bool ok = false;
  host::LlmStreamRequest r;
  r.url = server.url(QStringLiteral("/chat/completions"));
  r.apiKey = QStringLiteral("sk-bench");
  r.body = QStringLiteral("{\"stream\":true}");
  r.streamId = QStringLiteral("bench");
  QElapsedTimer t;
  t.start();
  gw.llmStream(
      r, [&](const QString& f) { joined += f; },
      [&](const host::Result<bool>& res) {
        ok = res.ok();
        done = true;
        loop.quit();
      });
  if (!runUntil(loop, done) || !ok || joined.size() != expectChars) {
    qFatal("stream through the gateway failed (%lld of %lld characters)", qlonglong(joined.size()),
           qlonglong(expectChars));
  }
  return t.nsecsElapsed() / 1e6;
}

double bareMs(const FakeLlmServer& server, qsizetype expectAtLeast) {
  QTcpSocket s;
  qint64 got = 0;
  bool closed = false;
  QEventLoop loop;
  QObject::connect(&s, &QTcpSocket::readyRead, [&] { got += s.readAll().size(); });
  QObject::connect(&s, &QTcpSocket::disconnected, [&] {
    closed = true;
    loop.quit();
  });
  QElapsedTimer t;
  t.start();
  s.connectToHost(QHostAddress::LocalHost, server.port());
  s.write("POST /chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}");
  if (!runUntil(loop, closed)) qFatal("bare read timed out");
  got += s.readAll().size();
  if (got < expectAtLeast) qFatal("bare read got %lld bytes", qlonglong(got));
  return t.nsecsElapsed() / 1e6;
}

// One size: its own local service and gateway, measured in rounds interleaved with the others
// so that load from elsewhere on the machine falls on every size alike.
struct Size {
  explicit Size(qsizetype bytes) : bytes(bytes) {
    if (!server.listen()) qFatal("cannot listen on 127.0.0.1");
    qsizetype deltas = 0;
    server.onPath("/chat/completions", streamOf(bytes, &deltas));
    chars = deltas * 20;
    gatewayMs(gw, server, chars);  // warm-up: connection set-up, first allocations
  }
  void round() {
    gateway.push_back(gatewayMs(gw, server, chars));
    bare.push_back(bareMs(server, bytes));
  }
  qsizetype bytes;
  qsizetype chars = 0;
  FakeLlmServer server;
  host::NetworkGateway gw;
  std::vector<double> gateway, bare;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  Size one(qsizetype(1) << 20);
  Size ten(qsizetype(10) << 20);
  for (int i = 0; i < kRounds; ++i) {
    one.round();
    ten.round();
  }
  for (const Size* s : {&one, &ten}) {
    std::printf("%lld MB of deltas: gateway %.1f ms; bare socket %.1f ms; ratio %.2f\n",
                qlonglong(s->bytes >> 20), best(s->gateway), best(s->bare), best(s->gateway) / best(s->bare));
  }
  const double growth = best(ten.gateway) / best(one.gateway);
  std::printf("10 MB / 1 MB: gateway %.2f (target <= 11) %s; bare socket %.2f\n", growth,
              growth <= 11 ? "ok" : "OVER", best(ten.bare) / best(one.bare));
  return growth <= 11 ? 0 : 1;
}
