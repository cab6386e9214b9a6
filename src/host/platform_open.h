#pragma once
// Showing a folder or a file in the system file manager. A file is never opened itself: on
// Windows the file manager selects it, elsewhere its folder is shown, because handing a file
// to the desktop's opener may run it.
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "host/places.h"

namespace penvale::host {

/// One program start: an argument list, never a shell line. `nativeArguments` is used on
/// Windows only, where the file manager's "/select," wants the path quoted its own way.
struct Launch {
  QString program;
  QStringList arguments;
  QString nativeArguments;
  bool operator==(const Launch&) const = default;
};

/// Starts a program without waiting for it; an error text when it could not be started.
using Launcher = std::function<std::optional<QString>(const Launch& launch)>;

/// How the file manager of `os` is asked to show `path` (a folder, or a file when `isFile`).
Launch fileManagerLaunch(PlatformEnv::Os os, const QString& path, bool isFile);

/// The real launcher: QProcess::startDetached with the argument list.
std::optional<QString> startDetached(const Launch& launch);

/// Shows `path` in the file manager through `launcher` (the real one when empty).
std::optional<QString> showInFileManager(PlatformEnv::Os os, const QString& path, bool isFile,
                                         const Launcher& launcher = {});

}  // namespace penvale::host
