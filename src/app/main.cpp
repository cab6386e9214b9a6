#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

#include "core/appinfo.h"
#include "logic/cli/cli.h"
#include "ui/application.h"
#include "ui/end_of_session.h"

namespace {

/// The command's own lines are its output: the stores' log lines would only add noise to
/// what a scheduler mails the author, so only critical ones pass.
void quietCommandLog(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type != QtCriticalMsg && type != QtFatalMsg) return;
  QTextStream(stderr) << message << Qt::endl;
}

int runCommand(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(penvale::app::kIdentifier);
  qInstallMessageHandler(quietCommandLog);
  QTextStream out(stdout);
  QTextStream err(stderr);
  QStringList args = QCoreApplication::arguments();
  args.removeFirst();
  return penvale::cli::run(args, penvale::host::PlatformEnv::system(), {out, err});
}

}  // namespace

int main(int argc, char** argv) {
  // A command runs without a window, so it needs no display and no end-of-session handling:
  // a kill simply ends it, and its writes are whole-file replacements.
  if (argc > 1 && penvale::cli::isCommand(QString::fromLocal8Bit(argv[1]))) return runCommand(argc, argv);
  // Before anything else: a kill during start-up then waits for the window instead of ending
  // the program in the middle of a write.
  penvale::EndOfSession::install();
  return penvale::runApplication(argc, argv);
}
