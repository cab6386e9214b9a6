#include "ui/application.h"

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "core/appinfo.h"
#include "host/logfile.h"
#include "logic/workspace/app_context.h"
#include "logic/workspace/settings.h"
#include "ui/main_window.h"
#include "ui/settings/theme_style.h"
#include "ui/workspace/dialog_prompter.h"

namespace penvale {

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
