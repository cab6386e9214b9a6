#pragma once
// Throw-away folders standing in for the program folder, the data directory and the local
// folder of one test, with the platform environment that points there.
#include <QDir>
#include <QTemporaryDir>

#include "host/places.h"

namespace penvale::testing {

struct TempPlaces {
  QTemporaryDir tmp;
  QString program() const { return tmp.filePath(QStringLiteral("program")); }
  QString data() const { return tmp.filePath(QStringLiteral("data/com.penvale.app")); }
  QString local() const { return tmp.filePath(QStringLiteral("state/com.penvale.app")); }

  host::PlatformEnv env() const {
    const QString root = tmp.path();
    QDir().mkpath(program());
    host::PlatformEnv e;
    e.programDir = [p = program()] { return p; };
    e.env = [root](const char* name) -> QString {
      const QByteArray n(name);
      if (n == "XDG_DATA_HOME") return root + QStringLiteral("/data");
      if (n == "XDG_STATE_HOME") return root + QStringLiteral("/state");
      return {};
    };
    e.homeDir = root + QStringLiteral("/home");
    e.tempDir = root + QStringLiteral("/tmp");
    e.os = host::PlatformEnv::Os::Linux;
    return e;
  }
};

}  // namespace penvale::testing
