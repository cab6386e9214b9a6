/*
 * Sends HTTP GETs, LLM POST requests and streamed LLM answers through one QNetworkAccessManager
 * that keeps no cookies and never proxies loopback hosts. Each call becomes an Exchange listed in
 * Impl::live. wire hooks its reply signals to onReadyRead and onFinished, which collect the body
 * or split the stream into lines. Every path ends in finishText or finishStream, which detach the
 * exchange and queue its callback on the event loop. Streams are also indexed by a per-call token,
 * and a mutex-guarded registry maps stream ids to tokens so llmCancel can be called from any
 * thread.
 */
#include "host/net/gateway.h"

#include <QByteArrayView>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QMultiHash>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <utility>

#include "core/text.h"
#include "host/commands.h"

namespace penvale::host {

namespace {

// A stream has this long to send its request or get headers back. The timer is stopped by
// requestSent, metaDataChanged or the first bytes.
constexpr int kStreamConnectTimeoutSec = 10;
// Buffered bytes are capped so that a broken or hostile service cannot grow memory at will.
constexpr qsizetype kMaxLineBytes = qsizetype(1) << 20;
// An error body is kept only up to this size. Once it is reached the call fails at once with what
// was collected.
constexpr qsizetype kMaxErrorBodyBytes = 64 * 1024;
// A GET answer that reaches this size fails; the message reports the cap in MiB (cap >> 20, so 8).
constexpr qsizetype kMaxHttpGetBytes = qsizetype(8) << 20;
constexpr qsizetype kMaxLlmAnswerBytes = qsizetype(64) << 20;  // image answers carry base64 data
// How many code points of an error body go into the failure text: 300 for GETs and 600 for LLM
// calls.
constexpr int kHttpGetErrorChars = 300;
constexpr int kLlmErrorChars = 600;

using TextResult = Result<QString>;
using StreamResult = Result<bool>;

bool hasHttpScheme(const QString& url) {
  return url.startsWith(QLatin1StringView("http://")) || url.startsWith(QLatin1StringView("https://"));
}

// The token characters of the HTTP header-name grammar: ASCII letters, digits and these fifteen
// symbols.
bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

// An empty name is refused. Every byte must be a token character, so any non-ASCII UTF-8 byte
// makes the name invalid.
bool validHeaderName(QByteArrayView name) {
  return !name.isEmpty() && std::all_of(name.begin(), name.end(), isTokenChar);
}

// CR and LF would let a value start a header of its own; other control bytes are refused too.
bool validHeaderValue(QByteArrayView value) {
  // Tab is the only control byte allowed. Bytes of 0x80 and above pass, so UTF-8 text in a value
  // is accepted.
  return std::none_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7f;
  });
}

// Errors meaning the service was never reached. onFinished uses this only when no HTTP status
// arrived, to choose between two prefixes.
bool isConnectFailure(QNetworkReply::NetworkError e) {
  switch (e) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
      return true;
    default:
      return false;
  }
}

// Gives 0 when no status line has been received, since the missing attribute converts to 0.
int httpStatus(QNetworkReply* reply) {
  return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Status 0 means no answer yet and is not an error. 204 passes, while 101, 302 or 404 count as
// errors.
bool isErrorStatus(int status) { return status != 0 && (status < 200 || status > 299); }

// For example, status 404 with a long body gives the status and then only the first `chars` code
// points of the body decoded as UTF-8.
QString httpErrorText(int status, const QByteArray& body, int chars) {
  return QStringLiteral("HTTP %1：").arg(status) + text::leftCodePoints(QString::fromUtf8(body), chars);
}

QString timeoutText(int seconds) { return QStringLiteral("请求超时（%1 秒）").arg(seconds); }

// The gateway keeps no cookies: each call stands alone, as if made by a fresh client.
class NoCookies : public QNetworkCookieJar {
 public:
  using QNetworkCookieJar::QNetworkCookieJar;
  // Returning false stores nothing, so no later request can carry a cookie.
  bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// The system's proxy settings apply, except to this machine: a local model is never proxied.
class SystemProxies : public QNetworkProxyFactory {
 public:
  QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
    const QString host = query.peerHostName();
    if (host.compare(QLatin1StringView("localhost"), Qt::CaseInsensitive) == 0 ||
        QHostAddress(host).isLoopback()) {
      return {QNetworkProxy(QNetworkProxy::NoProxy)};
    }
    return systemProxyForQuery(query);
  }
};

// One request in flight. A QObject so that timers and reply signals die with it.
class Exchange : public QObject {
 public:
  enum class Kind { Text, Stream };
  // Both timers fire once. Their intervals and starts are set by startText or llmStream.
  explicit Exchange(Kind k, QObject* parent) : QObject(parent), kind(k) {
    timer.setSingleShot(true);
    idle.setSingleShot(true);
  }

  const Kind kind;
  // Null before the request is sent and after detach. The stream checks in llmStream can fail
  // before it is ever set.
  QNetworkReply* reply = nullptr;
  QTimer timer;  // whole request (text) or connect (stream)
  QTimer idle;   // stream only: time without a byte
  // Once true, every handler returns early and the finish methods do nothing, so a caller gets at
  // most one answer.
  bool ended = false;
  QByteArray body;  // answer (text) or error body (both)
  // Used for successful text answers only; error bodies use kMaxErrorBodyBytes instead.
  qsizetype bodyCap = 0;
  int errorChars = kLlmErrorChars;
  NetworkGateway::TextDone textDone;
  // Stream state: bytes not yet split into lines, and where the search for "\n" resumes.
  QByteArray lineBuf;
  // Bytes before this offset in lineBuf were already searched and hold no line feed, so they are
  // not searched again.
  qsizetype scanFrom = 0;
  QString streamId;
  // Unique for each stream call and never 0, because nextToken is incremented before use.
  quint64 token = 0;
  // May be empty; handleLine then drops fragments but still watches for the end and for errors.
  NetworkGateway::Fragment onFragment;
  NetworkGateway::StreamDone streamDone;
};

// Builds the request shared by the POST commands; an error text when it cannot be sent.
std::optional<QString> prepare(QNetworkRequest& req, const QString& url, const QString& apiKey,
                               const QList<QPair<QString, QString>>& extraHeaders) {
  const QUrl u(url);
  if (!u.isValid() || u.host().isEmpty()) return QStringLiteral("请求失败：接口地址不合法");
  req.setUrl(u);
  req.setRawHeader("Content-Type", "application/json");
  bool carriesSecret = false;
  // The key is trimmed, so a blank key sends no Authorization header at all. A key "abc" is sent
  // as "Bearer abc".
  const QString key = apiKey.trimmed();
  if (!key.isEmpty()) {
    const QByteArray value = "Bearer " + key.toUtf8();
    if (!validHeaderValue(value)) return QStringLiteral("请求失败：API Key 里有不能放进请求头的字符");
    req.setRawHeader("Authorization", value);
    carriesSecret = true;
  }
  for (const auto& [name, value] : extraHeaders) {
    // A header with a blank name is skipped silently, while a bad non-blank name fails the whole
    // call.
    if (name.trimmed().isEmpty()) continue;
    const QByteArray n = name.toUtf8();
    const QByteArray v = value.toUtf8();
    if (!validHeaderName(n)) return QStringLiteral("请求失败：请求头名称不合法");
    if (!validHeaderValue(v)) return QStringLiteral("请求失败：请求头 %1 的值不合法").arg(name);
    req.setRawHeader(n, v);
    carriesSecret = true;  // extra headers carry the search services' keys
  }
  // Following a redirect re-sends every header, the key included: only to the same origin.
  if (carriesSecret) {
    // Without a secret, the manager's default redirect policy stays in force.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
  }
  return std::nullopt;
}

// Only JSON numbers count; strings and null give none, which later means the default. Values are
// floored and clamped: 2.7 gives 2, -5 gives -1, 1e9 gives 1000000.
std::optional<int> jsonSeconds(const QJsonValue& v) {
  if (!v.isDouble()) return std::nullopt;
  const double s = v.toDouble();
  if (!std::isfinite(s)) return std::nullopt;
  return static_cast<int>(std::clamp(std::floor(s), -1.0, 1e6));
}

// A text result becomes a string answer or the failure text.
CommandResult toCommand(const TextResult& r) {
  return r.ok() ? CommandResult::success(QJsonValue(r.value())) : CommandResult::failure(r.error());
}

// A stream that ends well answers null; its content has already gone out as events.
CommandResult toCommand(const StreamResult& r) {
  return r.ok() ? CommandResult::success(QJsonValue(QJsonValue::Null)) : CommandResult::failure(r.error());
}

}  // namespace

// GETs default to 20 s with a cap of 120 s, and LLM requests to 120 s with a cap of 600 s. For
// example, LLM 900 gives 600, GET 30 gives 30, and none, 0 or -1 gives the default.
int wholeRequestTimeoutSec(TimeoutKind kind, std::optional<int> requestedSec) {
  const bool get = kind == TimeoutKind::HttpGet;
  const int fallback = get ? 20 : 120;
  const int cap = get ? 120 : 600;
  if (!requestedSec || *requestedSec <= 0) return fallback;
  return std::min(*requestedSec, cap);
}

// The gateway's private state; it lives on the gateway's thread, except for the registry.
struct NetworkGateway::Impl {
  NetworkGateway* q;
  QNetworkAccessManager nam;
  // Every exchange not yet detached. The destructor deletes whatever is left here.
  QSet<Exchange*> live;
  // Token to exchange for streams still running. cancelTokens looks tokens up here, so a token
  // already finished is simply not found.
  QHash<quint64, Exchange*> streams;  // gateway thread only
  // Guards only `registry`, which llmCancel reads from whatever thread calls it.
  QMutex registryLock;
  // Stream id → per-call tokens: a reused id never lets one call's clean-up remove another.
  QMultiHash<QString, quint64> registry;
  quint64 nextToken = 0;

  explicit Impl(NetworkGateway* owner) : q(owner) {
    // The jar is parented to the manager, and the manager owns the proxy factory it is given.
    nam.setCookieJar(new NoCookies(&nam));
    nam.setProxyFactory(new SystemProxies);
    // Certificates are checked against the system roots; sslErrors is never answered with ignore.
  }

  // No callback is run here. Each reply is disconnected from its exchange before it is deleted, so
  // its finished signal cannot reach an exchange being torn down.
  ~Impl() {
    // Calls in flight at shutdown are dropped without an answer: their callers are going too.
    for (Exchange* x : std::as_const(live)) {
      x->ended = true;
      if (x->reply) {
        QObject::disconnect(x->reply, nullptr, x, nullptr);
        delete x->reply;  // drops the connection
      }
      delete x;
    }
  }

  // Answers are always delivered from the event loop, never inside the call that started them.
  void later(std::function<void()> fn) { QMetaObject::invokeMethod(q, std::move(fn), Qt::QueuedConnection); }

  // Marks the exchange ended before anything else, so signals raised while tearing down are
  // ignored. Reply and exchange are deleted later because detach may be running inside one of
  // their own signal handlers.
  void detach(Exchange* x) {
    x->ended = true;
    x->timer.stop();
    x->idle.stop();
    if (x->reply) {
      QObject::disconnect(x->reply, nullptr, x, nullptr);
      // A reply with an error status has its own error queued and warns when aborted on top of
      // it; deleting it drops the connection just the same.
      if (x->reply->isRunning() && !isErrorStatus(httpStatus(x->reply))) x->reply->abort();
      x->reply->deleteLater();
      x->reply = nullptr;
    }
    live.remove(x);
    x->deleteLater();
  }

  // The callback is moved out before detach schedules the exchange for deletion. The result is
  // copied into the queued call.
  void finishText(Exchange* x, const TextResult& r) {
    if (x->ended) return;
    TextDone done = std::move(x->textDone);
    detach(x);
    later([done = std::move(done), r] { done(r); });
  }

  // Removes only this call's token, so another call that reuses the same stream id stays
  // cancellable.
  void unregister(const QString& id, quint64 token) {
    QMutexLocker lock(&registryLock);
    registry.remove(id, token);
  }

  // Clears the token index and the registry before detaching, so a later cancel cannot find this
  // exchange.
  void finishStream(Exchange* x, const StreamResult& r) {
    if (x->ended) return;
    StreamDone done = std::move(x->streamDone);
    streams.remove(x->token);
    unregister(x->streamId, x->token);
    detach(x);
    later([done = std::move(done), r] { done(r); });
  }

  // Routes to the finisher of the exchange's kind; a stream failure still clears its registry
  // entry.
  void fail(Exchange* x, const QString& error) {
    if (x->kind == Exchange::Kind::Text) return finishText(x, TextResult::failure(error));
    finishStream(x, StreamResult::failure(error));
  }

  // Every connection uses the exchange as its context, so all of them go away when the exchange is
  // deleted.
  void wire(Exchange* x) {
    QNetworkReply* reply = x->reply;
    QObject::connect(reply, &QNetworkReply::readyRead, x, [this, x] { onReadyRead(x); });
    QObject::connect(reply, &QNetworkReply::finished, x, [this, x] { onFinished(x); });
    if (x->kind == Exchange::Kind::Stream) {
      // The connect timeout covers reaching the service (TLS included), not the model's wait.
      QObject::connect(reply, &QNetworkReply::requestSent, x, [x] { x->timer.stop(); });
      // Headers arrived: the connect timer stops and the idle timer restarts from now.
      QObject::connect(reply, &QNetworkReply::metaDataChanged, x, [x] {
        x->timer.stop();
        if (x->idle.interval() > 0) x->idle.start();
      });
    }
  }

  // For streams, any arriving bytes also count as activity and restart the idle timer.
  void onReadyRead(Exchange* x) {
    if (x->ended || !x->reply) return;
    if (x->kind == Exchange::Kind::Stream) {
      x->timer.stop();
      if (x->idle.interval() > 0) x->idle.start();
    }
    const int status = httpStatus(x->reply);
    const bool errorStatus = isErrorStatus(status);
    const QByteArray chunk = x->reply->readAll();
    if (errorStatus || x->kind == Exchange::Kind::Text) {
      const qsizetype cap = errorStatus ? kMaxErrorBodyBytes : x->bodyCap;
      // Appends only what still fits under the cap, and nothing once it is reached. With a 64 KiB
      // cap, a 60 KiB body and a 10 KiB chunk, 4 KiB are kept and the cap is hit.
      x->body.append(chunk.first(std::min(chunk.size(), std::max<qsizetype>(0, cap - x->body.size()))));
      // Below the cap, it waits for more data or for finished.
      if (x->body.size() < cap) return;
      // Enough to report; the rest of the body is not worth waiting for.
      if (errorStatus) return fail(x, httpErrorText(status, x->body, x->errorChars));
      // Only successful text answers get here, e.g. an LLM answer reaching 64 MiB.
      return fail(x, QStringLiteral("请求失败：回复超过 %1 MiB").arg(cap >> 20));
    }
    // Streams with a success status go to line splitting; nothing is buffered in `body`.
    feedStream(x, chunk);
  }

  // Reads any bytes still buffered first; that read may already end the exchange, which the next
  // check catches.
  void onFinished(Exchange* x) {
    if (x->ended || !x->reply) return;
    if (x->reply->bytesAvailable() > 0) onReadyRead(x);
    if (x->ended) return;
    QNetworkReply* reply = x->reply;
    const int status = httpStatus(reply);
    const QNetworkReply::NetworkError error = reply->error();
    // Checked before the status: an unfollowed redirect would otherwise be reported as an HTTP
    // error with its status.
    if (error == QNetworkReply::InsecureRedirectError || error == QNetworkReply::TooManyRedirectsError) {
      return fail(x, QStringLiteral("请求失败：") + reply->errorString());
    }
    // An error status takes precedence over the network error and reports the body collected so
    // far.
    if (isErrorStatus(status)) return fail(x, httpErrorText(status, x->body, x->errorChars));
    if (error != QNetworkReply::NoError) {
      // With no status, nothing was answered; connection-type failures get their own prefix.
      if (status == 0) {
        const QString prefix =
            isConnectFailure(error) ? QStringLiteral("连不上服务器：") : QStringLiteral("请求失败：");
        return fail(x, prefix + reply->errorString());
      }
      // A stream that broke after its headers arrived gets a prefix of its own.
      if (x->kind == Exchange::Kind::Stream)
        return fail(x, QStringLiteral("读取中断：") + reply->errorString());
      return fail(x, QStringLiteral("请求失败：") + reply->errorString());
    }
    // A text answer is decoded as UTF-8 from the bytes collected under the cap.
    if (x->kind == Exchange::Kind::Text)
      return finishText(x, TextResult::success(QString::fromUtf8(x->body)));
    // A last line without its line feed is not a complete event and is dropped.
    finishStream(x, StreamResult::success(true));
  }

  // Lines are cut as bytes and decoded whole, so a character split between chunks stays intact.
  void feedStream(Exchange* x, const QByteArray& chunk) {
    x->lineBuf.append(chunk);
    qsizetype start = 0;
    for (;;) {
      // Searches only the bytes not yet searched. Lines are still measured from `start`, the
      // beginning of the current line.
      const qsizetype nl = x->lineBuf.indexOf('\n', x->scanFrom);
      if (nl < 0) break;
      // A finished line longer than 1 MiB fails the stream before it is parsed.
      if (nl - start > kMaxLineBytes) return fail(x, QStringLiteral("读取中断：一行数据超过 1 MiB"));
      QByteArrayView line(x->lineBuf.constData() + start, nl - start);
      // CRLF endings are accepted: "data: a\r\n" yields the line "data: a".
      if (line.endsWith('\r')) line.chop(1);
      start = nl + 1;
      x->scanFrom = start;
      handleLine(x, line);
      // handleLine may have ended the exchange on "[DONE]" or an error message; then the buffer
      // belongs to a detached exchange and is left alone.
      if (x->ended) return;
    }
    // Consumed lines are dropped. For example, "data: a\ndata: b" leaves "data: b" with scanFrom
    // 7.
    if (start > 0) x->lineBuf.remove(0, start);
    x->scanFrom = x->lineBuf.size();
    // An unfinished line is capped too, so a service that never sends a line feed cannot grow the
    // buffer past 1 MiB.
    if (x->lineBuf.size() > kMaxLineBytes) fail(x, QStringLiteral("读取中断：一行数据超过 1 MiB"));
  }

  void handleLine(Exchange* x, QByteArrayView line) {
    // Only "data:" lines matter; event, id and comment lines and blank separators are ignored.
    if (!line.startsWith("data:")) return;
    const QByteArrayView payload = line.sliced(5).trimmed();
    if (payload.isEmpty()) return;
    // The "[DONE]" payload ends the stream as a success, even before the connection closes.
    if (payload == "[DONE]") return finishStream(x, StreamResult::success(true));
    QJsonParseError pe{};
    QJsonDocument doc = QJsonDocument::fromJson(payload.toByteArray(), &pe);
    // Illegal UTF-8 makes strict parsing fail; decoding with replacement characters and encoding
    // again lets the event through.
    if (pe.error == QJsonParseError::IllegalUTF8String) {
      // Invalid bytes are replaced, as in every other answer text.
      doc = QJsonDocument::fromJson(QString::fromUtf8(payload).toUtf8(), &pe);
    }
    // Payloads that are not JSON objects, including invalid JSON, are skipped without failing the
    // stream.
    if (!doc.isObject()) return;
    const QJsonObject o = doc.object();
    const QJsonValue message =
        o.value(QLatin1StringView("error")).toObject().value(QLatin1StringView("message"));
    // An event carrying an error object with a string message fails the whole stream with that
    // message.
    if (message.isString()) return fail(x, QStringLiteral("模型报错：") + message.toString());
    const QString fragment = fragmentOf(o);
    if (fragment.isEmpty() || !x->onFragment) return;
    x->onFragment(fragment);
  }

  // The first string wins, in this order: choices[0].delta.content, choices[0].message.content,
  // choices[0].text, then a top-level output_text. A missing array or object gives an empty
  // object, so the next candidate is tried.
  static QString fragmentOf(const QJsonObject& o) {
    const QJsonObject first = o.value(QLatin1StringView("choices")).toArray().at(0).toObject();
    const QJsonValue candidates[] = {
        first.value(QLatin1StringView("delta")).toObject().value(QLatin1StringView("content")),
        first.value(QLatin1StringView("message")).toObject().value(QLatin1StringView("content")),
        first.value(QLatin1StringView("text")),
        o.value(QLatin1StringView("output_text")),
    };
    for (const QJsonValue& v : candidates) {
      if (v.isString()) return v.toString();
    }
    return {};
  }

  // A null postBody sends a GET. The timer covers the whole request; the timeout was already
  // capped, so the milliseconds stay in range.
  void startText(const QNetworkRequest& req, const QByteArray* postBody, int timeoutSec, qsizetype cap,
                 int errorChars, TextDone done) {
    auto* x = new Exchange(Exchange::Kind::Text, q);
    live.insert(x);
    x->bodyCap = cap;
    x->errorChars = errorChars;
    x->textDone = std::move(done);
    x->reply = postBody ? nam.post(req, *postBody) : nam.get(req);
    wire(x);
    QObject::connect(&x->timer, &QTimer::timeout, x,
                     [this, x, timeoutSec] { fail(x, timeoutText(timeoutSec)); });
    x->timer.start(timeoutSec * 1000);
  }

  // Cancelling ends a stream as a success, not a failure. Tokens that already finished are absent
  // from `streams` and skipped.
  void cancelTokens(const QList<quint64>& tokens) {
    for (const quint64 t : tokens) {
      if (Exchange* x = streams.value(t)) finishStream(x, StreamResult::success(true));
    }
  }
};

// Impl keeps a back pointer to this gateway, which is the target of every queued callback.
NetworkGateway::NetworkGateway(QObject* parent) : QObject(parent), d(std::make_unique<Impl>(this)) {}

// Defined here, where Impl is complete, so the unique_ptr can destroy it.
NetworkGateway::~NetworkGateway() = default;

// GETs go through no prepare step: no Authorization header, no extra headers and the default
// redirect policy.
void NetworkGateway::httpGet(const QString& url, std::optional<int> timeoutSec, TextDone done) {
  if (!hasHttpScheme(url)) {
    return d->later([done = std::move(done)] {
      done(TextResult::failure(QStringLiteral("地址要以 http:// 或 https:// 开头")));
    });
  }
  const QUrl u(url);
  if (!u.isValid() || u.host().isEmpty()) {
    return d->later(
        [done = std::move(done)] { done(TextResult::failure(QStringLiteral("请求失败：地址不合法"))); });
  }
  QNetworkRequest req(u);
  req.setRawHeader("User-Agent", "Tavro-Update/1");
  d->startText(req, nullptr, wholeRequestTimeoutSec(TimeoutKind::HttpGet, timeoutSec), kMaxHttpGetBytes,
               kHttpGetErrorChars, std::move(done));
}

// The scheme is checked first and then prepare validates the URL, key and headers. Any refusal is
// answered through the event loop.
void NetworkGateway::llmRequest(const LlmRequest& request, TextDone done) {
  if (!hasHttpScheme(request.url)) {
    return d->later([done = std::move(done)] {
      done(TextResult::failure(QStringLiteral("接口地址要以 http:// 或 https:// 开头")));
    });
  }
  QNetworkRequest req;
  if (auto error = prepare(req, request.url, request.apiKey, request.extraHeaders)) {
    return d->later([done = std::move(done), e = *error] { done(TextResult::failure(e)); });
  }
  const QByteArray body = request.body.toUtf8();
  d->startText(req, &body, wholeRequestTimeoutSec(TimeoutKind::LlmRequest, request.timeoutSec),
               kMaxLlmAnswerBytes, kLlmErrorChars, std::move(done));
}

// The exchange is registered before the URL checks, so a refused request still ends through
// finishStream and removes its registry entry.
void NetworkGateway::llmStream(const LlmStreamRequest& request, Fragment onFragment, StreamDone done) {
  auto* x = new Exchange(Exchange::Kind::Stream, this);
  d->live.insert(x);
  x->streamId = request.streamId;
  x->token = ++d->nextToken;
  x->onFragment = std::move(onFragment);
  x->streamDone = std::move(done);
  {
    QMutexLocker lock(&d->registryLock);
    d->registry.insert(x->streamId, x->token);
  }
  d->streams.insert(x->token, x);

  if (!hasHttpScheme(request.url)) return d->fail(x, QStringLiteral("接口地址要以 http:// 或 https:// 开头"));
  QNetworkRequest req;
  // Streams take no extra headers, only the optional key.
  if (auto error = prepare(req, request.url, request.apiKey, {})) return d->fail(x, *error);
  req.setRawHeader("Accept", "text/event-stream");
  x->reply = d->nam.post(req, request.body.toUtf8());
  d->wire(x);
  QObject::connect(&x->timer, &QTimer::timeout, x, [this, x] {
    d->fail(x, QStringLiteral("连不上服务器：连接超时（%1 秒）").arg(kStreamConnectTimeoutSec));
  });
  x->timer.start(kStreamConnectTimeoutSec * 1000);
  // Zero or a negative value means no idle limit. The idle timer starts right away, so the time
  // spent connecting also counts.
  if (request.idleTimeoutSec > 0) {
    // For example, 100000 becomes 86400, and 86400 × 1000 still fits in an int.
    const int idleSec = std::min(request.idleTimeoutSec, 24 * 3600);  // keeps the milliseconds in range
    x->idle.setInterval(idleSec * 1000);
    QObject::connect(&x->idle, &QTimer::timeout, x, [this, x, idleSec] { d->fail(x, timeoutText(idleSec)); });
    x->idle.start();
  }
}

// Tokens are copied under the lock, so any thread may call this. On the gateway's thread they are
// cancelled at once; from elsewhere the cancel is queued onto it. An unknown id does nothing, and
// every live call with the id is cancelled.
void NetworkGateway::llmCancel(const QString& streamId) {
  QList<quint64> tokens;
  {
    QMutexLocker lock(&d->registryLock);
    tokens = d->registry.values(streamId);
  }
  if (tokens.isEmpty()) return;
  if (QThread::currentThread() == thread()) return d->cancelTokens(tokens);
  QMetaObject::invokeMethod(
      this, [this, tokens] { d->cancelTokens(tokens); }, Qt::QueuedConnection);
}

void NetworkGateway::registerCommands(CommandDispatcher& dispatcher) {
  // A missing or non-string url becomes an empty string, which fails the scheme check.
  dispatcher.registerAsync(QStringLiteral("http_get"), [this](const QJsonObject& args, auto done) {
    httpGet(args.value(QLatin1StringView("url")).toString(),
            jsonSeconds(args.value(QLatin1StringView("timeoutSec"))),
            [done = std::move(done)](const TextResult& r) { done(toCommand(r)); });
  });
  dispatcher.registerAsync(QStringLiteral("llm_request"), [this](const QJsonObject& args, auto done) {
    LlmRequest r;
    r.url = args.value(QLatin1StringView("url")).toString();
    r.apiKey = args.value(QLatin1StringView("apiKey")).toString();
    r.body = args.value(QLatin1StringView("body")).toString();
    r.timeoutSec = jsonSeconds(args.value(QLatin1StringView("timeoutSec")));
    const QJsonArray pairs = args.value(QLatin1StringView("extraHeaders")).toArray();
    for (const QJsonValue& p : pairs) {
      const QJsonArray pair = p.toArray();
      // Pairs with fewer than two elements are skipped, and elements after the second are ignored.
      if (pair.size() >= 2) r.extraHeaders.append({pair.at(0).toString(), pair.at(1).toString()});
    }
    llmRequest(r, [done = std::move(done)](const TextResult& res) { done(toCommand(res)); });
  });
  dispatcher.registerStreaming(
      QStringLiteral("llm_stream"), [this](const QJsonObject& args, auto events, auto done) {
        LlmStreamRequest r;
        r.url = args.value(QLatin1StringView("url")).toString();
        r.apiKey = args.value(QLatin1StringView("apiKey")).toString();
        r.body = args.value(QLatin1StringView("body")).toString();
        r.streamId = args.value(QLatin1StringView("streamId")).toString();
        // A missing or non-numeric value gives 0, which means no idle limit.
        r.idleTimeoutSec = jsonSeconds(args.value(QLatin1StringView("idleTimeoutSec"))).value_or(0);
        llmStream(
            r, [events = std::move(events)](const QString& fragment) { events(QJsonValue(fragment)); },
            [done = std::move(done)](const StreamResult& res) { done(toCommand(res)); });
      });
  // Always answers success, even when no stream has this id.
  dispatcher.registerSync(QStringLiteral("llm_cancel"), [this](const QJsonObject& args) {
    llmCancel(args.value(QLatin1StringView("streamId")).toString());
    return CommandResult::success(QJsonValue(QJsonValue::Null));
  });
}

}  // namespace penvale::host
