#include "ui/application.h"

#include <QApplication>

namespace penvale {

int runApplication(int argc, char** argv) {
  QApplication app(argc, argv);
  return 0;
}

}  // namespace penvale
