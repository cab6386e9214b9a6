/*
 * Runs named commands through one of three kinds of handler kept in one hash: synchronous handlers
 * return their result, asynchronous ones answer through a completion, and streaming ones also send
 * events before they answer. `call` wraps the caller's completion in a shared one-shot, so only
 * the first answer gets through, and it uses that same state to stop events once the answer is
 * given. Every error text passes through `oneLine` on its way out. `callSync` serves only
 * synchronous entries.
 */
#include "host/commands.h"

#include <QtGlobal>
#include <algorithm>
#include <memory>
#include <utility>

#include "core/log.h"

namespace penvale::host {

namespace {

CommandResult unknown(const QString& name) {
  return CommandResult::failure(QStringLiteral("未知命令：") + name);
}

// A success passes through unchanged; a failure is rebuilt with its text made into one line, so no
// caller ever sees a multi-line error.
CommandResult normalized(const CommandResult& r) {
  return r.ok() ? r : CommandResult::failure(oneLine(r.error()));
}

}  // namespace

QString oneLine(const QString& text) {
  QString out = text;
  // Each "\r\n" pair is replaced first so it becomes one space rather than two: "a\r\nb" gives "a
  // b", not "a  b".
  out.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
  std::replace_if(
      out.begin(), out.end(),
      [](QChar c) {
        return c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
      },
      u' ');
  return out.trimmed();
}

bool CommandDispatcher::add(const QString& name, Entry entry) {
  // A duplicate name asserts in debug builds; in release the first handler stays and false is
  // returned.
  const bool fresh = !commands_.contains(name);
  Q_ASSERT_X(fresh, "CommandDispatcher", "command registered twice");
  if (!fresh) return false;
  commands_.insert(name, std::move(entry));
  return true;
}

bool CommandDispatcher::registerSync(const QString& name, SyncHandler handler) {
  return add(name, Entry{std::move(handler), {}, {}});
}

bool CommandDispatcher::registerAsync(const QString& name, AsyncHandler handler) {
  return add(name, Entry{{}, std::move(handler), {}});
}

bool CommandDispatcher::registerStreaming(const QString& name, StreamingHandler handler) {
  return add(name, Entry{{}, {}, std::move(handler)});
}

QStringList CommandDispatcher::names() const {
  QStringList out = commands_.keys();
  out.sort();
  return out;
}

void CommandDispatcher::call(const QString& name, const QJsonObject& args, Completion done,
                             EventSink events) const {
  const auto it = commands_.constFind(name);
  if (it == commands_.cend()) return done(unknown(name));
  // A synchronous handler has answered by the time `call` returns, so `done` is called directly
  // and needs no one-shot guard.
  if (it->sync) return done(normalized(it->sync(args)));
  // A handler that reports twice (say, an error after a late cancel) must not make the
  // caller see two answers.
  auto once = std::make_shared<Completion>(std::move(done));
  // The first answer swaps the stored completion out for nullptr before calling it, so any later
  // answer finds it empty and is logged and dropped.
  Completion finish = [once, name](const CommandResult& result) {
    if (!*once) {
      qCWarning(lcHost, "[host] command %s answered more than once; later answer dropped",
                qUtf8Printable(name));
      return;
    }
    const Completion fn = std::exchange(*once, nullptr);
    fn(normalized(result));
  };
  if (it->async) return it->async(args, std::move(finish));
  // An event after the answer would reach a caller that has already moved on.
  EventSink sink = [once, events = std::move(events)](const QJsonValue& event) {
    // `*once` is non-null only until `finish` runs, so events stop the moment the answer is given;
    // with no sink they are dropped.
    if (*once && events) events(event);
  };
  // Reached only for an entry with neither a sync nor an async handler; each register function
  // fills exactly one of the three.
  it->streaming(args, std::move(sink), std::move(finish));
}

CommandResult CommandDispatcher::callSync(const QString& name, const QJsonObject& args) const {
  const auto it = commands_.constFind(name);
  if (it == commands_.cend()) return unknown(name);
  // Asynchronous and streaming commands have no synchronous handler and are refused here rather
  // than run without a completion.
  if (!it->sync) return CommandResult::failure(QStringLiteral("命令不能同步调用：") + name);
  return normalized(it->sync(args));
}

}  // namespace penvale::host
