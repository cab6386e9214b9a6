#pragma once
// The end of the program from outside the window: a termination signal (kill, log-out,
// shut-down, Ctrl+C in a terminal) or the desktop session asking the program to save. Each
// arrives here as a Qt signal on the main thread, so the text is saved as closing saves it.
#include <QObject>

class QSessionManager;
class QSocketNotifier;

namespace penvale {

class EndOfSession : public QObject {
  Q_OBJECT
 public:
  /// Routes SIGTERM, SIGINT and SIGHUP (on Windows the console's close, log-off and
  /// shut-down events and the end-of-session messages) here. Call once, early in main; a
  /// signal that comes before the event loop runs waits for it.
  static void install();
  /// The one object of the process; made on first use, after the application object exists.
  static EndOfSession& instance();

 Q_SIGNALS:
  /// The process is about to end: save everything now.
  void requested();
  /// The session manager asks for the data to be saved (log-out may still be cancelled).
  void commitRequested();

 private:
  EndOfSession();
  /// Starts reading the signals once both the handlers and this object exist.
  void watch();
  void readSignal();
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace penvale
