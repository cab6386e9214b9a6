#pragma once

namespace penvale {

/// Start-up of the program: the pending wipe, then the stores, then the main window.
int runApplication(int argc, char** argv);

}  // namespace penvale
