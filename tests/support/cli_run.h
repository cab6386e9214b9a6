#pragma once
// One run of a command-line command in the test process, its streams caught as text.
#include <QStringList>
#include <QTextStream>

#include "host/places.h"
#include "logic/cli/cli.h"

namespace penvale::testing {

struct CliOutcome {
  int code = -1;
  QString out;
  QString err;
};

inline CliOutcome runCli(const QStringList& args, const host::PlatformEnv& env) {
  CliOutcome r;
  QTextStream out(&r.out), err(&r.err);
  r.code = cli::run(args, env, {out, err});
  out.flush();
  err.flush();
  return r;
}

}  // namespace penvale::testing
