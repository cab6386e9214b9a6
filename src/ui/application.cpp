#include "ui/application.h"

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>

#include "core/appinfo.h"
#include "host/library_lock.h"
#include "host/logfile.h"
#include "logic/workspace/app_context.h"
#include "logic/workspace/settings.h"
#include "ui/main_window.h"
#include "ui/settings/theme_style.h"
#include "ui/workspace/dialog_prompter.h"

namespace penvale {

namespace {

QString windowLibraryBusyLine(qint64 holderPid) {
  const QString who = holderPid > 0 ? QStringLiteral("（进程 %1）").arg(holderPid) : QString();
  return QStringLiteral(
             "作品库正被另一个笺舟窗口或命令使用%1，窗口没有打开，以免两边同时写入；请等它结束后再打开")
      .arg(who);
}

}  // namespace

QString startStatusLine(AppContext& context, const StartReport& report) {
  if (report.databaseOpen) return {};
  auto paths = context.places().appPaths();
  const QString where = paths ? QDir::toNativeSeparators(paths.value().dataDir) : paths.error();
  return QStringLiteral("数据库打不开，写入暂存在本机：") + report.databaseError +
         QStringLiteral("（数据目录：") + where + QStringLiteral("）");
}

bool installQtChinese(QCoreApplication& app) {
  // Qt's own buttons and file dialogs speak Chinese with the program.
  auto* qt = new QTranslator(&app);
  if (!qt->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete qt;
    return false;
  }
  return QCoreApplication::installTranslator(qt);
}

int runApplication(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(app::kIdentifier);
  QApplication::setApplicationDisplayName(app::kTitle);
  QApplication::setApplicationVersion(app::kVersion);
  QApplication::setQuitOnLastWindowClosed(true);
  installQtChinese(app);

  // The context outlives the window: closing the window still writes through its session.
  DialogPrompter prompter;
  AppContextOptions options;
  options.env = host::PlatformEnv::system();
  options.prompter = &prompter;
  // One writer per library: a command that is writing (a backup) gets a short while to finish;
  // after that the window leaves rather than writing beside it. The lock is declared before
  // the context, so it is given back only after the context's last write.
  std::unique_ptr<host::LibraryLock> lock;
  if (const auto dataDir = host::Places(options.env).dataDir()) {
    lock = std::make_unique<host::LibraryLock>(dataDir.value());
    if (lock->take(host::kWindowLockWaitMs) == host::LibraryLock::State::HeldByOther) {
      QMessageBox::warning(nullptr, app::kTitle, windowLibraryBusyLine(lock->holderPid()));
      return 1;
    }
  }
  AppContext context(std::move(options));
  host::installLogFile(context.places());
  const StartReport& report = context.start();
  ThemeKeeper theme;
  Preferences& prefs = context.preferences();
  theme.apply(prefs.settings().bg, prefs.settings().uiScale);
  QObject::connect(&prefs, &Preferences::appearanceChanged, &theme,
                   [&theme, &prefs] { theme.apply(prefs.settings().bg, prefs.settings().uiScale); });
  MainWindow window;
  window.attach(context);
  window.setStatusText(startStatusLine(context, report));
  window.show();
  return app.exec();
}

}  // namespace penvale
