#include "ui/application.h"
#include "ui/end_of_session.h"

int main(int argc, char** argv) {
  // Before anything else: a kill during start-up then waits for the window instead of ending
  // the program in the middle of a write.
  penvale::EndOfSession::install();
  return penvale::runApplication(argc, argv);
}
