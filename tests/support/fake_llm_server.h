#pragma once
// A scripted chat-completions service on 127.0.0.1 for tests and benchmarks: plain and
// streamed answers cut into pieces at chosen bytes with real (tiny) delays, stalls, status
// codes, redirects, an optional self-signed TLS mode; it records every request it reads.
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace penvale::testing {

struct RecordedRequest {
  QByteArray method;
  QByteArray path;
  QList<QPair<QByteArray, QByteArray>> headers;  // as sent, in order
  QByteArray body;

  bool hasHeader(QByteArrayView name) const;
  /// The first header of that name (any case); empty when absent.
  QByteArray header(QByteArrayView name) const;
  /// The key of an "Authorization: Bearer {key}" header; empty when there is none.
  QString bearerKey() const;
  QJsonObject json() const;
};

/// How streamed events are written.
struct SseStyle {
  bool spaceAfterColon = true;  // "data: {…}" or "data:{…}"
  bool crlf = false;            // lines end in "\r\n"
  bool comments = false;        // ": keep-alive" comment and an "event:" line before each event
  bool roleFirst = false;       // a first event whose delta has only a role
  bool done = true;             // ends with "data: [DONE]"
};

struct FakeResponse {
  struct Piece {
    int delayMs = 0;  // wait after the previous piece (or the head)
    QByteArray bytes;
  };
  int status = 200;
  QList<QPair<QByteArray, QByteArray>> headers;
  int headDelayMs = 0;  // -1: read the request and never answer
  QList<Piece> pieces;
  /// Sends Content-Length (the pieces' total, or declaredLength when set); without it the body
  /// ends when the connection closes, as streams do.
  bool contentLength = true;
  std::optional<qint64> declaredLength;  // a larger value makes the close look like a cut body
  bool stallAfter = false;               // keep the connection open after the last piece

  static FakeResponse json(const QByteArray& body, int status = 200);
  static FakeResponse text(int status, const QByteArray& body);
  /// A non-streamed chat completion whose first choice's message has `content`.
  static FakeResponse chat(const QString& content);
  /// A streamed body cut at the given byte offsets, `gapMs` between the pieces.
  static FakeResponse sse(const QByteArray& text, const QList<qsizetype>& cuts = {}, int gapMs = 0);
  /// Each delta in its own piece, `gapMs` apart.
  static FakeResponse chatStream(const QStringList& deltas, const SseStyle& style = {}, int gapMs = 0);
  /// Head sent, then silence that never ends.
  static FakeResponse stalledStream(const QByteArray& firstBytes = {});
  /// Reads the request and never answers.
  static FakeResponse stall();
  static FakeResponse redirect(int status, const QByteArray& location);
};

/// One event line (with its blank line) for a chunk whose first choice's delta has `content`.
QByteArray sseDelta(const QString& content, const SseStyle& style = {});
QByteArray sseEvent(const QJsonObject& event, const SseStyle& style = {});
QByteArray sseText(const QStringList& deltas, const SseStyle& style = {});

struct TlsIdentity {
  QSslCertificate certificate;
  QSslKey key;
};
/// A self-signed certificate for 127.0.0.1 made by the openssl tool in `dir`; nullopt when
/// the tool is missing or fails.
std::optional<TlsIdentity> makeSelfSignedIdentity(const QString& dir);

class FakeLlmServer : public QObject {
  Q_OBJECT
 public:
  using Matcher = std::function<bool(const RecordedRequest&)>;

  explicit FakeLlmServer(QObject* parent = nullptr);
  ~FakeLlmServer() override;

  /// Plain HTTP on 127.0.0.1, a free port.
  bool listen();
  /// HTTPS on 127.0.0.1 with the given identity.
  bool listenTls(const TlsIdentity& identity);
  quint16 port() const;
  /// "http://127.0.0.1:{port}" (or https) followed by `path`.
  QString url(const QString& path = {}) const;

  /// Rules answer in the order added: the first that matches and has uses left (times < 0:
  /// unlimited). A request no rule answers gets 404.
  void on(Matcher match, FakeResponse response, int times = -1);
  void onPath(const QByteArray& path, FakeResponse response, int times = -1);
  /// Requests carrying "Authorization: Bearer {key}".
  void onKey(const QString& key, FakeResponse response, int times = -1);
  void clearRules();

  QList<RecordedRequest> requests() const;
  qsizetype requestCount() const;
  /// Connections the client closed before the answer was complete (a cancel, a timeout).
  int droppedByClient() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

}  // namespace penvale::testing
