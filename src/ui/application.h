#pragma once
#include <QString>

class QCoreApplication;

namespace penvale {

class AppContext;
struct StartReport;

/// Start-up of the program: the context (the pending wipe, the stores, the services and the
/// session), then the main window.
int runApplication(int argc, char** argv);

/// Installs Qt's own Chinese texts (buttons, file dialogs); false when they are not there.
bool installQtChinese(QCoreApplication& app);

/// The line under the work list: where the library lives, or what went wrong at start.
QString startStatusLine(AppContext& context, const StartReport& report);

}  // namespace penvale
