#include "ui/application.h"

#include <QApplication>
#include <QDir>

#include "core/appinfo.h"
#include "logic/workspace/app.h"
#include "logic/workspace/library.h"
#include "store/workstore.h"
#include "ui/main_window.h"
#include "ui/workspace/dialog_prompter.h"

namespace penvale {

QString startStatusLine(Library& library, const StartReport& report) {
  auto paths = library.places().appPaths();
  if (!paths) return QStringLiteral("读不到数据目录信息：") + paths.error();
  QString line = QStringLiteral("数据目录：") + QDir::toNativeSeparators(paths.value().dataDir);
  if (paths.value().portable) line += QStringLiteral("（便携模式）");
  if (!report.databaseOpen)
    line += QStringLiteral(" · 数据库打不开，写入暂存在本机：") + report.databaseError;
  return line;
}

int runApplication(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(app::kIdentifier);
  QApplication::setApplicationDisplayName(app::kTitle);
  QApplication::setApplicationVersion(app::kVersion);
  QApplication::setQuitOnLastWindowClosed(true);

  Library library(LibraryOptions{host::PlatformEnv::system(), nullptr, nullptr, {}});
  const StartReport& report = library.start();

  // The session outlives the window: closing the window still writes through it.
  DialogPrompter prompter;
  App session(library, prompter);
  session.start();
  MainWindow window;
  window.attach(session, library, prompter);
  window.setWorks(library.works().listWorks());
  window.setStatusText(startStatusLine(library, report));
  window.show();
  return app.exec();
}

}  // namespace penvale
