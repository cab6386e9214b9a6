#include "ui/end_of_session.h"

#include <QGuiApplication>
#include <QSessionManager>

#ifdef Q_OS_WIN
#include <windows.h>

#include <QAbstractNativeEventFilter>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#endif

namespace penvale {

#ifndef Q_OS_WIN
namespace {

// [0] is written by the handler, [1] read by the notifier. A signal handler may only call
// async-signal-safe functions: it writes one byte and returns.
int signalPipe[2] = {-1, -1};
EndOfSession* made = nullptr;

void onSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[0], &byte, 1);
  errno = saved;
}

}  // namespace

void EndOfSession::install() {
  if (signalPipe[0] >= 0) return;
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) return;
  for (int fd : signalPipe) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  struct sigaction sa = {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  if (made) made->watch();
}

EndOfSession::EndOfSession() {
  made = this;
  watch();
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    connect(app, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager&) { Q_EMIT commitRequested(); });
}

void EndOfSession::watch() {
  if (notifier_ || signalPipe[1] < 0) return;
  notifier_ = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &EndOfSession::readSignal);
}

void EndOfSession::readSignal() {
  char buffer[16];
  bool any = false;
  while (::read(signalPipe[1], buffer, sizeof buffer) > 0) any = true;
  if (any) Q_EMIT requested();
}

#else

namespace {

// The console handler runs on a thread of its own and the process ends when it returns: the
// save runs on the main thread and the handler waits for it.
BOOL WINAPI onConsoleEvent(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      QMetaObject::invokeMethod(
          &EndOfSession::instance(), [] { Q_EMIT EndOfSession::instance().requested(); },
          Qt::BlockingQueuedConnection);
      return TRUE;
    default:
      return FALSE;
  }
}

// WM_ENDSESSION with a true wParam means Windows is going down after this message: save now.
class EndSessionFilter final : public QAbstractNativeEventFilter {
 public:
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "windows_generic_MSG") return false;
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->message == WM_ENDSESSION && msg->wParam) Q_EMIT EndOfSession::instance().requested();
    return false;
  }
};

}  // namespace

void EndOfSession::install() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

EndOfSession::EndOfSession() {
  static EndSessionFilter filter;
  QCoreApplication::instance()->installNativeEventFilter(&filter);
  // WM_QUERYENDSESSION reaches Qt as the session manager's commit request.
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    connect(app, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager&) { Q_EMIT commitRequested(); });
}

void EndOfSession::watch() {}

void EndOfSession::readSignal() {}

#endif

EndOfSession& EndOfSession::instance() {
  static EndOfSession* one = new EndOfSession;
  return *one;
}

}  // namespace penvale
