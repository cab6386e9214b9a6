/*
 * Serves scripted HTTP answers on a loopback port. accept wires each new socket to onData, which
 * buffers bytes until the head and the body named by Content-Length are in, records the request
 * and asks pick for the first rule with uses left that matches it. answer builds the status line
 * and headers and hands them, with the response's pieces, to send, which writes undelayed pieces
 * at once and waits on a timer for each delayed one. A connection counts as dropped when it closes
 * before done marks it complete. The FakeResponse builders and the sse helpers only shape bytes
 * and delays.
 */
#include "fake_llm_server.h"

#include <QAbstractSocket>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <utility>

namespace penvale::testing {

// Names compare case-insensitively, so "authorization" matches a header sent as "Authorization".
bool RecordedRequest::hasHeader(QByteArrayView name) const {
  for (const auto& h : headers) {
    if (h.first.compare(name, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

QByteArray RecordedRequest::header(QByteArrayView name) const {
  for (const auto& h : headers) {
    if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
  }
  return {};
}

// Only the exact prefix "Bearer " with one space counts, and the key is what follows its seven
// bytes: "Bearer sk-a" gives "sk-a", while "bearer sk-a" gives an empty string.
QString RecordedRequest::bearerKey() const {
  const QByteArray v = header("Authorization");
  return v.startsWith("Bearer ") ? QString::fromUtf8(v.mid(7)) : QString();
}

// A body that is not a JSON object gives an empty object.
QJsonObject RecordedRequest::json() const { return QJsonDocument::fromJson(body).object(); }

FakeResponse FakeResponse::json(const QByteArray& body, int status) {
  FakeResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.pieces = {{0, body}};
  return r;
}

FakeResponse FakeResponse::text(int status, const QByteArray& body) {
  FakeResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  r.pieces = {{0, body}};
  return r;
}

FakeResponse FakeResponse::chat(const QString& content) {
  const QJsonObject message{{QStringLiteral("role"), QStringLiteral("assistant")},
                            {QStringLiteral("content"), content}};
  const QJsonObject choice{{QStringLiteral("index"), 0}, {QStringLiteral("message"), message}};
  const QJsonObject body{{QStringLiteral("object"), QStringLiteral("chat.completion")},
                         {QStringLiteral("choices"), QJsonArray{choice}}};
  return json(QJsonDocument(body).toJson(QJsonDocument::Compact));
}

// A cut is skipped unless it lies strictly between the previous cut and the end, so for a 10-byte
// text and cuts {4, 2, 4, 12} only 4 is used: bytes 0–3 go at delay 0 and bytes 4–9 after gapMs.
// The last piece is always appended, so empty text gives one empty piece. No Content-Length is
// sent, so the client sees the body end only when the connection closes.
FakeResponse FakeResponse::sse(const QByteArray& text, const QList<qsizetype>& cuts, int gapMs) {
  FakeResponse r;
  r.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
  r.contentLength = false;
  qsizetype from = 0;
  for (const qsizetype cut : cuts) {
    if (cut <= from || cut >= text.size()) continue;
    r.pieces.append({r.pieces.isEmpty() ? 0 : gapMs, text.mid(from, cut - from)});
    from = cut;
  }
  r.pieces.append({r.pieces.isEmpty() ? 0 : gapMs, text.mid(from)});
  return r;
}

// Starts from sse({}) to take its stream headers and its no-Content-Length setting, then drops
// that single empty piece. Events are written with inner, a copy with roleFirst and done turned
// off, because those two are handled here once rather than in each event. The first piece has no
// delay; the [DONE] line always waits gapMs.
FakeResponse FakeResponse::chatStream(const QStringList& deltas, const SseStyle& style, int gapMs) {
  FakeResponse r = sse({});
  r.pieces.clear();
  SseStyle inner = style;
  inner.roleFirst = false;
  inner.done = false;
  if (style.roleFirst) {
    const QJsonObject delta{{QStringLiteral("role"), QStringLiteral("assistant")}};
    const QJsonObject choice{{QStringLiteral("index"), 0}, {QStringLiteral("delta"), delta}};
    r.pieces.append({0, sseEvent(QJsonObject{{QStringLiteral("choices"), QJsonArray{choice}}}, inner)});
  }
  for (const QString& d : deltas) r.pieces.append({r.pieces.isEmpty() ? 0 : gapMs, sseDelta(d, inner)});
  if (style.done) {
    const QByteArray eol = style.crlf ? "\r\n" : "\n";
    r.pieces.append({gapMs, (style.spaceAfterColon ? "data: [DONE]" : "data:[DONE]") + eol + eol});
  }
  return r;
}

// The head goes out, then firstBytes; stallAfter keeps done from closing the connection, so the
// client waits with no end.
FakeResponse FakeResponse::stalledStream(const QByteArray& firstBytes) {
  FakeResponse r = sse(firstBytes);
  r.stallAfter = true;
  return r;
}

// A negative head delay makes answer return before writing anything, leaving the request read but
// unanswered.
FakeResponse FakeResponse::stall() {
  FakeResponse r;
  r.headDelayMs = -1;
  return r;
}

FakeResponse FakeResponse::redirect(int status, const QByteArray& location) {
  FakeResponse r = text(status, "moved");
  r.headers.append({"Location", location});
  return r;
}

// With comments on, a comment line, an event line and an id line come before the data line of each
// event, all with the chosen line ending.
QByteArray sseEvent(const QJsonObject& event, const SseStyle& style) {
  const QByteArray eol = style.crlf ? "\r\n" : "\n";
  QByteArray out;
  if (style.comments) out += ": keep-alive" + eol + "event: message" + eol + "id: 1" + eol;
  out += style.spaceAfterColon ? "data: " : "data:";
  out += QJsonDocument(event).toJson(QJsonDocument::Compact) + eol + eol;
  return out;
}

QByteArray sseDelta(const QString& content, const SseStyle& style) {
  const QJsonObject delta{{QStringLiteral("content"), content}};
  const QJsonObject choice{{QStringLiteral("index"), 0}, {QStringLiteral("delta"), delta}};
  return sseEvent(QJsonObject{{QStringLiteral("object"), QStringLiteral("chat.completion.chunk")},
                              {QStringLiteral("choices"), QJsonArray{choice}}},
                  style);
}

// Joins the pieces of chatStream and drops their delays, giving the whole stream body as one text
// for comparisons.
QByteArray sseText(const QStringList& deltas, const SseStyle& style) {
  QByteArray out;
  for (const auto& p : FakeResponse::chatStream(deltas, style).pieces) out += p.bytes;
  return out;
}

std::optional<TlsIdentity> makeSelfSignedIdentity(const QString& dir) {
  const QString keyPath = QDir(dir).filePath(QStringLiteral("key.pem"));
  const QString certPath = QDir(dir).filePath(QStringLiteral("cert.pem"));
  QProcess p;
  p.start(
      QStringLiteral("openssl"),
      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
       QStringLiteral("-nodes"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
       QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-days"),
       QStringLiteral("1"), QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certPath});
  if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
    return std::nullopt;
  QFile certFile(certPath);
  QFile keyFile(keyPath);
  if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) return std::nullopt;
  TlsIdentity id{QSslCertificate(&certFile, QSsl::Pem), QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem)};
  if (id.certificate.isNull() || id.key.isNull()) return std::nullopt;
  return id;
}

namespace {

// remaining counts the uses left: negative means unlimited, zero means used up.
struct Rule {
  FakeLlmServer::Matcher match;
  FakeResponse response;
  int remaining;
};

// Gives the reason phrase for the status line; a code not listed here gets the generic word
// "Status".
QByteArray reasonFor(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

}  // namespace

struct FakeLlmServer::Impl {
  FakeLlmServer* q;
  std::unique_ptr<QTcpServer> server;
  bool tls = false;
  QList<Rule> rules;
  QList<RecordedRequest> requests;
  // Connections closed before their answer was fully written.
  int dropped = 0;

  // Shared by a socket's readyRead and disconnected handlers through a shared_ptr, so it lives as
  // long as either handler does.
  struct Conn {
    QByteArray in;
    bool answered = false;  // request read, answer chosen
    bool complete = false;  // answer fully written
  };

  void accept() {
    while (QTcpSocket* s = server->nextPendingConnection()) {
      // Parenting the socket to the server object is what lets the destructor find it among its
      // children.
      s->setParent(q);
      s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
      auto conn = std::make_shared<Conn>();
      QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, conn] { onData(s, *conn); });
      QObject::connect(s, &QTcpSocket::disconnected, s, [this, s, conn] {
        if (!conn->complete) ++dropped;
        s->deleteLater();
      });
      // Bytes that arrived before the handlers were connected would raise no new readyRead, so
      // they are read here at once.
      if (s->bytesAvailable() > 0) onData(s, *conn);
    }
  }

  // Bytes keep piling up after answered is set, but only the first request on a connection is
  // parsed, in line with the Connection: close answer. Head lines are split on \n and trimmed, so
  // \r\n endings work; a line with no colon, or one that starts with a colon, is skipped.
  void onData(QTcpSocket* s, Conn& conn) {
    conn.in += s->readAll();
    if (conn.answered) return;
    const qsizetype headEnd = conn.in.indexOf("\r\n\r\n");
    if (headEnd < 0) return;
    RecordedRequest req;
    const QList<QByteArray> lines = conn.in.left(headEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    req.method = first.value(0);
    req.path = first.value(1);
    qint64 length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const QByteArray line = lines[i].trimmed();
      const qsizetype colon = line.indexOf(':');
      if (colon <= 0) continue;
      req.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    // A missing or unparsable Content-Length reads as 0, so a request without a body is complete
    // once the blank line arrives. With the head's blank line found at index 120 and
    // Content-Length 30, the request waits for 120 + 4 + 30 = 154 bytes.
    length = req.header("Content-Length").toLongLong();
    if (conn.in.size() < headEnd + 4 + length) return;
    req.body = conn.in.mid(headEnd + 4, length);
    conn.answered = true;
    requests.append(req);
    answer(s, conn, pick(req));
  }

  // A rule with remaining 0 is passed over, and a positive count drops by one on each use, so a
  // rule added with times 2 answers two matching requests and then leaves later ones to the rules
  // after it.
  FakeResponse pick(const RecordedRequest& req) {
    for (Rule& r : rules) {
      if (r.remaining == 0 || !r.match(req)) continue;
      if (r.remaining > 0) --r.remaining;
      return r.response;
    }
    return FakeResponse::json(R"({"error":{"message":"no rule for this request"}})", 404);
  }

  // The head always carries Connection: close. Content-Length is the sum of the piece sizes unless
  // declaredLength overrides it, so pieces of 5 and 7 bytes give 12. The head becomes the first
  // step, with headDelayMs as its delay, so head and body go out on the same path.
  void answer(QTcpSocket* s, Conn& conn, const FakeResponse& r) {
    if (r.headDelayMs < 0) return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + reasonFor(r.status) + "\r\n";
    for (const auto& h : r.headers) head += h.first + ": " + h.second + "\r\n";
    if (r.contentLength) {
      qint64 total = 0;
      for (const auto& p : r.pieces) total += p.bytes.size();
      head += "Content-Length: " + QByteArray::number(r.declaredLength.value_or(total)) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    QList<FakeResponse::Piece> steps{{r.headDelayMs, head}};
    steps += r.pieces;
    // The QPointer lets send and done notice a socket already deleted after a client disconnect.
    // done sets complete before closing, so the disconnected handler does not count the connection
    // as dropped.
    const QPointer<QTcpSocket> sock(s);
    auto done = [sock, stall = r.stallAfter, c = &conn] {
      if (!sock || stall) return;
      c->complete = true;
      sock->disconnectFromHost();
    };
    send(sock, std::move(steps), 0, done);
  }

  // Pieces with a delay wait on a real timer, so each tends to arrive as its own read.
  static void send(QPointer<QTcpSocket> s, QList<FakeResponse::Piece> steps, qsizetype i,
                   std::function<void()> done) {
    while (i < steps.size() && steps[i].delayMs <= 0) {
      if (!s) return;
      s->write(steps[i].bytes);
      s->flush();
      ++i;
    }
    if (i == steps.size()) return done();
    // Zeroing this piece's delay before the timer fires lets the resumed call write it at once in
    // its loop instead of waiting a second time.
    const int delay = steps[i].delayMs;
    steps[i].delayMs = 0;
    QTimer::singleShot(delay, s,
                       [s, steps = std::move(steps), i, done = std::move(done)] { send(s, steps, i, done); });
  }

  // The handler is connected before listening, so no early connection is missed; port 0 lets the
  // system choose a free port.
  bool start() {
    QObject::connect(server.get(), &QTcpServer::pendingConnectionAvailable, q, [this] { accept(); });
    return server->listen(QHostAddress::LocalHost, 0);
  }
};

FakeLlmServer::FakeLlmServer(QObject* parent) : QObject(parent), d(std::make_unique<Impl>()) { d->q = this; }

FakeLlmServer::~FakeLlmServer() {
  // The server goes first so no new connection arrives; the sockets' handlers use `d`, so
  // they go before it.
  d->server.reset();
  // The sockets were parented to this object in accept; cutting their signals first keeps their
  // handlers from running while they are being deleted.
  const QList<QTcpSocket*> sockets = findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly);
  for (QTcpSocket* s : sockets) {
    s->disconnect();
    delete s;
  }
}

bool FakeLlmServer::listen() {
  d->server = std::make_unique<QTcpServer>();
  return d->start();
}

// The server does not ask clients for a certificate. Like listen, this replaces any earlier
// listener.
bool FakeLlmServer::listenTls(const TlsIdentity& identity) {
  auto server = std::make_unique<QSslServer>();
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  config.setLocalCertificate(identity.certificate);
  config.setPrivateKey(identity.key);
  config.setPeerVerifyMode(QSslSocket::VerifyNone);
  server->setSslConfiguration(config);
  d->server = std::move(server);
  d->tls = true;
  return d->start();
}

// Gives 0 before listen or listenTls has been called.
quint16 FakeLlmServer::port() const { return d->server ? d->server->serverPort() : 0; }

QString FakeLlmServer::url(const QString& path) const {
  return (d->tls ? QStringLiteral("https://127.0.0.1:") : QStringLiteral("http://127.0.0.1:")) +
         QString::number(port()) + path;
}

void FakeLlmServer::on(Matcher match, FakeResponse response, int times) {
  d->rules.append({std::move(match), std::move(response), times});
}

// The path is compared byte for byte with the request target, so a query string must match as
// well.
void FakeLlmServer::onPath(const QByteArray& path, FakeResponse response, int times) {
  on([path](const RecordedRequest& r) { return r.path == path; }, std::move(response), times);
}

void FakeLlmServer::onKey(const QString& key, FakeResponse response, int times) {
  on([key](const RecordedRequest& r) { return r.bearerKey() == key; }, std::move(response), times);
}

void FakeLlmServer::clearRules() { d->rules.clear(); }

// Returns a copy, so requests read later do not change a list a test already holds.
QList<RecordedRequest> FakeLlmServer::requests() const { return d->requests; }

qsizetype FakeLlmServer::requestCount() const { return d->requests.size(); }

int FakeLlmServer::droppedByClient() const { return d->dropped; }

}  // namespace penvale::testing
