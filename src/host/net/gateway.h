#pragma once
// The one place where the program talks HTTP: plain GET, a POST answered as text, and a POST
// answered as a stream of server-sent events forwarded fragment by fragment. Error texts are
// a contract: callers retry and rotate keys on "HTTP {status}" and the words they contain.
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "host/result.h"

namespace penvale::host {

class CommandDispatcher;

struct LlmRequest {
  QString url;
  QString apiKey;
  QString body;  // JSON text, sent unchanged
  std::optional<int> timeoutSec;
  QList<QPair<QString, QString>> extraHeaders;
};

struct LlmStreamRequest {
  QString url;
  QString apiKey;
  QString body;
  QString streamId;
  /// Seconds without a byte from the service before the stream fails as a timeout; 0 = none.
  int idleTimeoutSec = 0;
};

enum class TimeoutKind { HttpGet, LlmRequest };

/// The whole-request timeout in force: the requested seconds capped at 120 (`http_get`) or
/// 600 (`llm_request`); 20 or 120 when missing or not positive.
int wholeRequestTimeoutSec(TimeoutKind kind, std::optional<int> requestedSec);

/// Lives on one thread: every call but llmCancel must come from it; llmCancel may come from any.
class NetworkGateway : public QObject {
  Q_OBJECT
 public:
  explicit NetworkGateway(QObject* parent = nullptr);
  ~NetworkGateway() override;

  using TextDone = std::function<void(const Result<QString>& result)>;
  /// Success (true) when the stream ended or was cancelled; the error text otherwise.
  using StreamDone = std::function<void(const Result<bool>& result)>;
  using Fragment = std::function<void(const QString& fragment)>;

  void httpGet(const QString& url, std::optional<int> timeoutSec, TextDone done);
  void llmRequest(const LlmRequest& request, TextDone done);
  void llmStream(const LlmStreamRequest& request, Fragment onFragment, StreamDone done);
  /// Stops a running stream at once (its `done` reports success); unknown ids are ignored.
  void llmCancel(const QString& streamId);

  /// Registers `http_get`, `llm_request`, `llm_stream` and `llm_cancel`.
  void registerCommands(CommandDispatcher& dispatcher);

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

}  // namespace penvale::host
