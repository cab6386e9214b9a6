#include "ui/application.h"

#include <QApplication>
#include <QDir>

#include "core/appinfo.h"
#include "host/logfile.h"
#include "host/secrets.h"
#include "logic/ai/profile_store.h"
#include "logic/safety/safety_session.h"
#include "logic/workspace/app.h"
#include "logic/workspace/library.h"
#include "store/workstore.h"
#include "ui/main_window.h"
#include "ui/workspace/dialog_prompter.h"

namespace penvale {

QString startStatusLine(Library& library, const StartReport& report) {
  if (report.databaseOpen) return {};
  auto paths = library.places().appPaths();
  const QString where = paths ? QDir::toNativeSeparators(paths.value().dataDir) : paths.error();
  return QStringLiteral("数据库打不开，写入暂存在本机：") + report.databaseError +
         QStringLiteral("（数据目录：") + where + QStringLiteral("）");
}

int runApplication(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(app::kIdentifier);
  QApplication::setApplicationDisplayName(app::kTitle);
  QApplication::setApplicationVersion(app::kVersion);
  QApplication::setQuitOnLastWindowClosed(true);

  Library library(LibraryOptions{host::PlatformEnv::system(), nullptr, nullptr, {}});
  host::installLogFile(library.places());
  const StartReport& report = library.start();

  // The session outlives the window: closing the window still writes through it.
  DialogPrompter prompter;
  SafetySession safety(library);
  host::KeychainSecretStore keychain;
  ai::ProfileStore profiles(library.kv(), keychain, library.clock());
  AppOptions options;
  options.safety = &safety;
  options.startup = safety.startupJobs();
  // The exit wipe forgets every stored model key, wherever it is kept.
  options.secretWipers << [&profiles] { profiles.forgetAll(); };
  App session(library, prompter, std::move(options));
  safety.setBeforeRestore([&session, &safety](const QString& workId) {
    if (workId != session.workId()) return;
    session.saveNow();
    if (const Chapter* c = session.currentChapter()) safety.recordBeforeRestore(workId, *c);
  });
  QObject::connect(&safety, &SafetySession::backupWritten, &session, &App::refreshBackups);
  library.onDatabaseRelease([&session, &safety] {
    session.stopWritingToDatabase();
    safety.backups().waitForBackups();
  });
  session.start();
  MainWindow window;
  window.attach(session, library, prompter, &safety);
  window.setStatusText(startStatusLine(library, report));
  window.show();
  return app.exec();
}

}  // namespace penvale
