#pragma once
// The named host commands: a name and JSON arguments in, one JSON value or one line of
// error text out. File commands answer at once; network commands finish later through a
// completion callback, so several can be in flight while the window stays responsive.
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <functional>

#include "host/result.h"

namespace penvale::host {

using CommandResult = Result<QJsonValue>;

class CommandDispatcher {
 public:
  using SyncHandler = std::function<CommandResult(const QJsonObject& args)>;
  using Completion = std::function<void(const CommandResult& result)>;
  using AsyncHandler = std::function<void(const QJsonObject& args, Completion done)>;
  /// A per-call channel for commands that report pieces before they finish (`llm_stream`).
  using EventSink = std::function<void(const QJsonValue& event)>;
  using StreamingHandler = std::function<void(const QJsonObject& args, EventSink events, Completion done)>;

  /// Registering a name twice is a programming error: asserts, and returns false in release.
  bool registerSync(const QString& name, SyncHandler handler);
  bool registerAsync(const QString& name, AsyncHandler handler);
  bool registerStreaming(const QString& name, StreamingHandler handler);

  bool contains(const QString& name) const { return commands_.contains(name); }
  QStringList names() const;

  /// Runs any command; `done` is called exactly once (at once for synchronous commands and
  /// for unknown names). Error texts reach `done` as one line. `events` receives the pieces
  /// of a streaming command in order, never after `done`; other commands ignore it.
  void call(const QString& name, const QJsonObject& args, Completion done, EventSink events = {}) const;
  /// Runs a synchronous command and returns its result; an asynchronous one is refused.
  CommandResult callSync(const QString& name, const QJsonObject& args = {}) const;

 private:
  struct Entry {
    SyncHandler sync;
    AsyncHandler async;
    StreamingHandler streaming;
  };
  bool add(const QString& name, Entry entry);
  QHash<QString, Entry> commands_;
};

/// Makes an error text one line: line breaks (Windows system messages end in one) become
/// spaces and the ends are trimmed.
QString oneLine(const QString& text);

}  // namespace penvale::host
