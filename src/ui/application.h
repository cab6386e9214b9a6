#pragma once
#include <QString>

namespace penvale {

class Library;
struct StartReport;

/// Start-up of the program: the pending wipe, then the stores, then the main window.
int runApplication(int argc, char** argv);

/// The line under the work list: where the library lives, or what went wrong at start.
QString startStatusLine(Library& library, const StartReport& report);

}  // namespace penvale
