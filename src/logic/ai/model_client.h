#pragma once
// The one way features talk to the author's model: chat calls (plain and streamed) and image
// generation through the network gateway, with key rotation and retries. Every answer comes
// back through a callback on the event loop, never inside the call that asked for it.
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "host/result.h"
#include "logic/ai/image_fetch.h"
#include "logic/ai/profiles.h"

namespace penvale {
class Clock;
class Scheduler;
namespace host {
class NetworkGateway;
}
}  // namespace penvale

namespace penvale::ai {

struct ChatMessage {
  QString role;  // "system" or "user"
  QString content;
};
using Messages = QList<ChatMessage>;
/// One system message followed by one user message, as every feature sends them.
Messages chatMessages(const QString& system, const QString& user);

/// The request body of a chat call, fields in the order services expect to read them.
QString chatRequestBody(const ModelProfile& p, const Messages& messages, bool stream);

/// A stop button's handle: whoever runs the work installs what stopping does (a streamed call
/// ends its stream and returns what arrived with `aborted` set; a queued job finishes as
/// stopped so the queue moves on) and clears it once the work is settled.
class StopHandle {
 public:
  void stop();
  bool stopped() const { return stopped_; }
  void setOnStop(std::function<void()> op) { op_ = std::move(op); }
  void clearOnStop() { op_ = nullptr; }

 private:
  std::function<void()> op_;
  bool stopped_ = false;
};

struct StreamAnswer {
  QString text;
  bool aborted = false;
};

struct PingAnswer {
  QString reply;
  qint64 ms = 0;
};

struct ImageAnswer {
  QString dataUrl;
  QString size;
  qint64 ms = 0;
};

inline constexpr auto kDefaultImageSize = "1024x1536";
inline constexpr qint64 kMaxImageDownloadBytes = qint64(20) << 20;

class ModelClient : public QObject {
  Q_OBJECT
 public:
  ModelClient(host::NetworkGateway& gateway, const Clock& clock, Scheduler& scheduler,
              QObject* parent = nullptr);
  ~ModelClient() override;

  template <typename T>
  using Done = std::function<void(const host::Result<T>& result)>;
  /// Each new piece and the whole text so far.
  using Piece = std::function<void(const QString& piece, const QString& textSoFar)>;
  /// Why a parsed answer cannot be used; empty when it can.
  using JsonCheck = std::function<QString(const QJsonValue& value)>;

  void callModel(const ModelProfile& profile, const Messages& messages, Done<QString> done);
  void streamModel(const ModelProfile& profile, const Messages& messages, Piece onPiece,
                   std::shared_ptr<StopHandle> stop, Done<StreamAnswer> done);
  void pingModel(const ModelProfile& profile, Done<PingAnswer> done);
  void generateImage(const ModelProfile& profile, const QString& prompt, const QString& size,
                     Done<ImageAnswer> done);
  /// callModel read leniently as JSON; an unusable answer is asked for once more with the
  /// reason appended to the user message.
  void callModelJson(const ModelProfile& profile, const QString& system, const QString& user, JsonCheck check,
                     Done<QJsonValue> done);

 private:
  struct CallState;
  struct StreamState;
  struct ImageState;
  void attemptCall(std::shared_ptr<CallState> st);
  void attemptStream(std::shared_ptr<StreamState> st);
  void attemptImage(std::shared_ptr<ImageState> st);
  void imageAnswered(std::shared_ptr<ImageState> st, const host::Result<QString>& r);
  void imageFailed(std::shared_ptr<ImageState> st, const QString& error);
  /// Runs `fn` from the event loop, unless this client is gone by then.
  void later(std::function<void()> fn);

  host::NetworkGateway& gateway_;
  const Clock& clock_;
  Scheduler& scheduler_;
  ImageFetcher* fetcher_;
};

}  // namespace penvale::ai
