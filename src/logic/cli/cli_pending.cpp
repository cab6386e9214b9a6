#include "logic/cli/cli.h"

// Stand-ins until the backup and check commands land.
namespace penvale::cli {

int runBackup(CliLibrary&, const QStringList&, Io io) {
  io.err << QStringLiteral("尚未实现") << Qt::endl;
  return kExitFailed;
}

int runCheck(CliLibrary&, const QStringList&, Io io) {
  io.err << QStringLiteral("尚未实现") << Qt::endl;
  return kExitFailed;
}

}  // namespace penvale::cli
