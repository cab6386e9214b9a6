/*
 * Turns feature requests into chat and image calls on the network gateway and delivers each
 * outcome once, through a callback. Each call keeps a shared state struct that its gateway
 * callbacks capture. It holds the request body built once, the profile's key list and the index of
 * the key in use, so an attempt method can run again with the next key or after a pause. Early
 * failures are posted through later, and each gateway callback checks a QPointer, so nothing runs
 * once the client is destroyed.
 */
#include "logic/ai/model_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>

#include "core/clock.h"
#include "core/ids.h"
#include "core/text.h"
#include "host/net/gateway.h"
#include "logic/ai/json_answer.h"
#include "logic/ai/model_errors.h"

namespace penvale::ai {

namespace {

template <typename T>
using R = host::Result<T>;

constexpr int kRetryStepMs = 1200;
constexpr int kMaxStreamRetries = 2;
constexpr int kImageMinTimeoutSec = 120;

// One JSON value as text; QJsonObject would sort the keys, so bodies are put together by hand.
QString jsonText(const QJsonValue& v) {
  // Qt serialises only whole documents, so the value is wrapped in a one-item array and the
  // brackets are cut off: the string a b becomes ["a b"] and then "a b".
  const QByteArray a = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(a.mid(1, a.size() - 2));
}

// Fields come out in the order given, e.g. role then content gives {"role":"user","content":"hi"};
// the size check puts a comma before every field but the first.
QString jsonObjectText(const QList<QPair<const char*, QJsonValue>>& fields) {
  QString out = QStringLiteral("{");
  for (const auto& [name, value] : fields) {
    if (out.size() > 1) out += u',';
    out += jsonText(QString::fromLatin1(name)) + u':' + jsonText(value);
  }
  return out + u'}';
}

// The letter s, the clock in milliseconds and six random base-36 characters, so two attempts
// started in the same millisecond still get different ids.
QString streamId(qint64 nowMs) {
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  QString id = QStringLiteral("s") + QString::number(nowMs);
  for (int i = 0; i < 6; ++i) id += QLatin1Char(digits[QRandomGenerator::global()->bounded(36)]);
  return id;
}

// Prefers error.message when it is a non-empty string, then a top-level message; empty when
// neither holds text.
QString messageOf(const QJsonObject& body) {
  const QJsonValue nested = body.value(u"error"_qs).toObject().value(u"message"_qs);
  if (nested.isString() && !nested.toString().isEmpty()) return nested.toString();
  const QJsonValue plain = body.value(u"message"_qs);
  return plain.isString() ? plain.toString() : QString();
}

R<QJsonObject> parseBody(const QString& body) {
  const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8());
  if (!doc.isObject())
    return R<QJsonObject>::failure(QStringLiteral("接口返回不是 JSON：") + text::leftCodePoints(body, 200));
  return R<QJsonObject>::success(doc.object());
}

// The first candidate that holds a string wins, even an empty one; an empty answer then falls back
// to the service's error message or to a generic failure.
R<QString> chatAnswer(const QString& body) {
  const auto parsed = parseBody(body);
  if (!parsed) return R<QString>::failure(parsed.error());
  const QJsonObject o = parsed.value();
  const QJsonObject first = o.value(u"choices"_qs).toArray().at(0).toObject();
  const QJsonValue candidates[] = {first.value(u"message"_qs).toObject().value(u"content"_qs),
                                   first.value(u"text"_qs),
                                   o.value(u"output"_qs).toObject().value(u"text"_qs)};
  QString answer;
  for (const QJsonValue& v : candidates) {
    if (v.isString()) {
      answer = v.toString();
      break;
    }
  }
  if (!answer.isEmpty()) return R<QString>::success(answer);
  const QString message = messageOf(o);
  if (!message.isEmpty()) return R<QString>::failure(QStringLiteral("模型报错：") + message);
  return R<QString>::failure(QStringLiteral("接口没有返回内容"));
}

}  // namespace

Messages chatMessages(const QString& system, const QString& user) {
  return {{QStringLiteral("system"), system}, {QStringLiteral("user"), user}};
}

QString chatRequestBody(const ModelProfile& p, const Messages& messages, bool stream) {
  QString list = QStringLiteral("[");
  for (const ChatMessage& m : messages) {
    if (list.size() > 1) list += u',';
    list += jsonObjectText({{"role", m.role}, {"content", m.content}});
  }
  list += u']';
  return QStringLiteral("{\"model\":") + jsonText(p.model.trimmed()) + QStringLiteral(",\"messages\":") +
         list + QStringLiteral(",\"temperature\":") + jsonText(p.temperature) +
         QStringLiteral(",\"max_tokens\":") + QString::number(p.maxTokens) + QStringLiteral(",\"stream\":") +
         (stream ? QStringLiteral("true") : QStringLiteral("false")) + u'}';
}

// stopped_ is set first, so the action already sees stopped() as true. The action is moved out and
// cleared before it runs, so a second stop() finds nothing to run, and the action may install
// another.
void StopHandle::stop() {
  stopped_ = true;
  if (op_) {
    auto op = std::move(op_);
    op_ = nullptr;
    op();
  }
}

ModelClient::ModelClient(host::NetworkGateway& gateway, const Clock& clock, Scheduler& scheduler,
                         QObject* parent)
    : QObject(parent),
      gateway_(gateway),
      clock_(clock),
      scheduler_(scheduler),
      fetcher_(new ImageFetcher(kMaxImageDownloadBytes, this)) {}

ModelClient::~ModelClient() = default;

void ModelClient::later(std::function<void()> fn) {
  QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

// ---- plain chat ----

struct ModelClient::CallState {
  ModelProfile profile;
  QString body;
  QStringList keys;
  int index = 0;
  Done<QString> done;
};

void ModelClient::callModel(const ModelProfile& profile, const Messages& messages, Done<QString> done) {
  if (!isProfileReady(profile)) {
    // Even an unready profile answers from the event loop, so done never runs before callModel
    // returns.
    later([done, e = notReadyMessage(profile)] { done(R<QString>::failure(e)); });
    return;
  }
  auto st = std::make_shared<CallState>();
  st->profile = profile;
  st->body = chatRequestBody(profile, messages, false);
  st->keys = keyList(profile);
  st->done = std::move(done);
  attemptCall(st);
}

void ModelClient::attemptCall(std::shared_ptr<CallState> st) {
  host::LlmRequest req;
  req.url = chatAddress(st->profile.baseUrl);
  req.apiKey = st->keys.at(st->index);
  req.body = st->body;
  req.timeoutSec = st->profile.timeout;
  gateway_.llmRequest(req, [this, guard = QPointer<ModelClient>(this), st](const R<QString>& r) {
    // If the client is destroyed mid-call, the reply is dropped and done is never called.
    if (!guard) return;
    const R<QString> answer = r.ok() ? chatAnswer(r.value()) : r;
    // Example: with keys [a, b], a answers HTTP 429, which passes the rotation test, so b gets the
    // same body. If b fails too, index + 1 equals the key count and the error goes to done. An
    // HTTP 400 never moves to the next key.
    if (!answer.ok() && st->index + 1 < st->keys.size() && passesRotationTest(answer.error())) {
      ++st->index;
      return attemptCall(st);
    }
    st->done(answer);
  });
}

void ModelClient::pingModel(const ModelProfile& profile, Done<PingAnswer> done) {
  const qint64 start = clock_.nowMs();
  callModel(profile, chatMessages(QStringLiteral("你只回答一个字。"), QStringLiteral("请回复：好")),
            [this, start, done](const R<QString>& r) {
              if (!r) return done(R<PingAnswer>::failure(r.error()));
              PingAnswer a;
              a.reply = text::leftCodePoints(r.value().trimmed(), 40);
              a.ms = clock_.nowMs() - start;
              done(R<PingAnswer>::success(a));
            });
}

void ModelClient::callModelJson(const ModelProfile& profile, const QString& system, const QString& user,
                                JsonCheck check, Done<QJsonValue> done) {
  // Returns the reason an answer is unusable, or an empty string after filling out; it is only
  // called on a successful call, where value() is valid.
  auto judge = [check](const R<QString>& r, QJsonValue* out) -> QString {
    const auto value = readJsonAnswer(r.value());
    if (!value) return notJsonReason();
    *out = *value;
    return check ? check(*value) : QString();
  };
  callModel(profile, chatMessages(system, user),
            [this, profile, system, user, judge, done](const R<QString>& first) {
              if (!first) return done(R<QJsonValue>::failure(first.error()));
              QJsonValue value;
              const QString why = judge(first, &value);
              if (why.isEmpty()) return done(R<QJsonValue>::success(value));
              // There is only one retry, with the same system message and the reason appended to
              // the user text; a transport failure on either call goes straight to done.
              callModel(profile, chatMessages(system, jsonRetryUserMessage(user, why)),
                        [judge, done](const R<QString>& second) {
                          if (!second) return done(R<QJsonValue>::failure(second.error()));
                          QJsonValue v;
                          const QString again = judge(second, &v);
                          if (again.isEmpty()) return done(R<QJsonValue>::success(v));
                          done(R<QJsonValue>::failure(QStringLiteral("模型两次输出都不合格：") + again));
                        });
            });
}

// ---- streamed chat ----

struct ModelClient::StreamState {
  ModelProfile profile;
  QString body;
  QStringList keys;
  int index = 0;
  int retry = 0;
  qsizetype received = 0;  // characters that arrived with the current key
  QString text;
  QString streamId;
  bool finished = false;
  Scheduler::TaskId waiting = 0;
  std::shared_ptr<StopHandle> stop;
  Piece onPiece;
  Done<StreamAnswer> done;

  void finish(const R<StreamAnswer>& r) {
    if (finished) return;
    finished = true;
    if (stop) stop->clearOnStop();
    done(r);
  }
  bool stopped() const { return stop && stop->stopped(); }
};

void ModelClient::streamModel(const ModelProfile& profile, const Messages& messages, Piece onPiece,
                              std::shared_ptr<StopHandle> stop, Done<StreamAnswer> done) {
  if (!isProfileReady(profile)) {
    later([done, e = notReadyMessage(profile)] { done(R<StreamAnswer>::failure(e)); });
    return;
  }
  auto st = std::make_shared<StreamState>();
  st->profile = profile;
  st->body = chatRequestBody(profile, messages, true);
  st->keys = keyList(profile);
  st->stop = std::move(stop);
  st->onPiece = std::move(onPiece);
  st->done = std::move(done);
  if (st->stop) {
    // The answer to a stop comes at once, whether the stream is reading, stalled or waiting
    // to be retried; a cancelled stream's late "done" finds the call finished.
    const std::weak_ptr<StreamState> weak = st;
    st->stop->setOnStop([this, guard = QPointer<ModelClient>(this), weak] {
      const auto s = weak.lock();
      if (!guard || !s || s->finished) return;
      // A stop during the pause cancels the pending retry; a live stream is cancelled at the
      // gateway by the id of its current attempt.
      if (s->waiting) scheduler_.cancel(s->waiting);
      s->waiting = 0;
      if (!s->streamId.isEmpty()) gateway_.llmCancel(s->streamId);
      // The answer is posted rather than given inside stop(), and it carries the text that had
      // arrived, with aborted set. finished then makes the gateway's late callback return early.
      later([s] { s->finish(R<StreamAnswer>::success({s->text, true})); });
    });
    if (st->stop->stopped()) {
      // Stopped before starting: no request is made, and the answer is empty text marked aborted.
      later([st] { st->finish(R<StreamAnswer>::success({QString(), true})); });
      return;
    }
  }
  attemptStream(st);
}

void ModelClient::attemptStream(std::shared_ptr<StreamState> st) {
  // Cleared first because this may be the scheduled retry itself firing; a stop in the meantime
  // may already have finished the call.
  st->waiting = 0;
  if (st->finished) return;
  host::LlmStreamRequest req;
  req.url = chatAddress(st->profile.baseUrl);
  req.apiKey = st->keys.at(st->index);
  req.body = st->body;
  // Each attempt gets a fresh id. Fragments and completions carrying an older attempt's id are
  // ignored, so a retried stream never mixes text from two attempts.
  req.streamId = st->streamId = streamId(clock_.nowMs());
  // A service that goes quiet mid-answer fails like a slow plain call would.
  req.idleTimeoutSec = st->profile.timeout;
  const QString id = req.streamId;
  auto onFragment = [st, id](const QString& piece) {
    if (st->finished || st->stopped() || st->streamId != id) return;
    st->text += piece;
    st->received += piece.size();
    if (st->onPiece) st->onPiece(piece, st->text);
  };
  gateway_.llmStream(req, onFragment, [this, guard = QPointer<ModelClient>(this), st, id](const R<bool>& r) {
    if (!guard || st->finished || st->streamId != id) return;
    // A clean end, or an error after a stop, counts as success with the text so far; aborted tells
    // the two apart.
    if (r.ok() || st->stopped()) return st->finish(R<StreamAnswer>::success({st->text, st->stopped()}));
    const QString error = r.error();
    // Same-key retries happen only while nothing has arrived, so text is never duplicated. The
    // waits are 1200 ms, then 2400 ms; a third transient failure moves on to the key test below.
    if (st->retry < kMaxStreamRetries && st->received == 0 && isTransientError(error)) {
      ++st->retry;
      st->waiting = scheduler_.after(kRetryStepMs * st->retry, this, [this, st] { attemptStream(st); });
      return;
    }
    // A stream that has already delivered text fails outright instead of restarting with another
    // key.
    if (st->index + 1 < st->keys.size() && st->received == 0 && passesRotationTest(error)) {
      ++st->index;
      st->retry = 0;
      st->received = 0;
      return attemptStream(st);
    }
    st->finish(R<StreamAnswer>::failure(error));
  });
}

// ---- images ----

struct ModelClient::ImageState {
  ModelProfile profile;
  QString url;
  QString model;
  QString prompt;
  QString size;
  QStringList keys;
  int index = 0;
  bool triedSmaller = false;
  qint64 startedAt = 0;
  Done<ImageAnswer> done;
};

void ModelClient::generateImage(const ModelProfile& profile, const QString& prompt, const QString& size,
                                Done<ImageAnswer> done) {
  if (profile.baseUrl.trimmed().isEmpty()) {
    later([done] { done(R<ImageAnswer>::failure(QStringLiteral("出图接入还没填接口地址"))); });
    return;
  }
  auto st = std::make_shared<ImageState>();
  st->profile = profile;
  st->url = imageAddress(profile.baseUrl);
  // An image profile with its own image model name uses that name; any other profile sends its
  // chat model.
  st->model =
      (profile.isImage() && !profile.imageModel.trimmed().isEmpty() ? profile.imageModel : profile.model)
          .trimmed();
  st->prompt = prompt;
  st->size = size.isEmpty() ? QString::fromLatin1(kDefaultImageSize) : size;
  st->keys = keyList(profile);
  st->done = std::move(done);
  attemptImage(st);
}

void ModelClient::attemptImage(std::shared_ptr<ImageState> st) {
  host::LlmRequest req;
  req.url = st->url;
  req.apiKey = st->keys.at(st->index);
  req.body = jsonObjectText({{"model", st->model},
                             {"prompt", st->prompt},
                             {"n", 1},
                             {"size", st->size},
                             {"response_format", QStringLiteral("b64_json")}});
  req.timeoutSec = std::max(kImageMinTimeoutSec, st->profile.timeout);
  // Reset on every attempt, so the reported ms covers only the attempt that produced the image.
  st->startedAt = clock_.nowMs();
  gateway_.llmRequest(req, [this, guard = QPointer<ModelClient>(this), st](const R<QString>& r) {
    if (guard) imageAnswered(st, r);
  });
}

void ModelClient::imageAnswered(std::shared_ptr<ImageState> st, const R<QString>& r) {
  if (!r) return imageFailed(st, r.error());
  const auto parsed = parseBody(r.value());
  if (!parsed) return imageFailed(st, parsed.error());
  const QJsonObject o = parsed.value();
  const QJsonObject first = o.value(u"data"_qs).toArray().at(0).toObject();
  auto succeed = [this, st](const QString& dataUrl) {
    st->done(R<ImageAnswer>::success({dataUrl, st->size, clock_.nowMs() - st->startedAt}));
  };
  // Inline base64 under either field name wins over a URL, and it is labelled as PNG whatever its
  // real format.
  for (const char* field : {"b64_json", "image_base64"}) {
    const QString data = first.value(QLatin1String(field)).toString();
    if (!data.isEmpty()) return succeed(QStringLiteral("data:image/png;base64,") + data);
  }
  QString url = first.value(u"url"_qs).toString();
  // The URL comes from data[0] or, failing that, output[0]. A data: URL is used as it is, and any
  // other URL goes to the size-capped ImageFetcher.
  if (url.isEmpty()) url = o.value(u"output"_qs).toArray().at(0).toObject().value(u"url"_qs).toString();
  if (url.startsWith(QLatin1String("data:"))) return succeed(url);
  if (!url.isEmpty()) {
    fetcher_->fetch(url, [this, guard = QPointer<ModelClient>(this), st, succeed](const R<QString>& image) {
      if (!guard) return;
      if (image) return succeed(image.value());
      // The service did draw: another size or key would not mend a failed download.
      st->done(R<ImageAnswer>::failure(image.error()));
    });
    return;
  }
  const QString message = messageOf(o);
  // A reply with neither an image nor an address goes through imageFailed, so it can still fall
  // back to the square size or the next key.
  imageFailed(st, message.isEmpty() ? QStringLiteral("出图接口没有返回图片")
                                    : QStringLiteral("出图接口报错：") + message);
}

void ModelClient::imageFailed(std::shared_ptr<ImageState> st, const QString& error) {
  // Some services refuse the tall cover size but draw a square one.
  if (httpStatusOf(error) == 400 && st->size != QLatin1String("1024x1024") && !st->triedSmaller) {
    st->triedSmaller = true;
    st->size = QStringLiteral("1024x1024");
    return attemptImage(st);
  }
  if (st->index + 1 < st->keys.size() && passesRotationTest(error)) {
    ++st->index;
    return attemptImage(st);
  }
  st->done(R<ImageAnswer>::failure(error.isEmpty() ? QStringLiteral("出图失败") : error));
}

}  // namespace penvale::ai
