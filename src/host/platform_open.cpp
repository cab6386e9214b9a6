/*
 * Builds the command that makes the platform's file manager show a path, then starts it detached,
 * either directly or through a caller-supplied launcher. A file is never passed to the opener
 * itself: Windows selects it, other systems open its folder.
 */
#include "host/platform_open.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace penvale::host {

Launch fileManagerLaunch(PlatformEnv::Os os, const QString& path, bool isFile) {
  Launch l;
  if (os == PlatformEnv::Os::Windows) {
    l.program = QStringLiteral("explorer");
    const QString native = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    // Windows paths cannot contain a double quote, so quoting here cannot be broken out of.
    if (isFile) {
      // "/select," needs the quoted path joined to it in one argument, which the ordinary argument
      // list cannot express, so it goes in nativeArguments.
      l.nativeArguments = QStringLiteral("/select,\"") + native + u'"';
    } else {
      l.arguments = {native};
    }
    return l;
  }
  l.program = QStringLiteral("xdg-open");
  // For a file the containing folder is opened: "/a/b/x.txt" gives "/a/b".
  l.arguments = {isFile ? QFileInfo(path).absolutePath() : QFileInfo(path).absoluteFilePath()};
  return l;
}

std::optional<QString> startDetached(const Launch& launch) {
  QProcess process;
  process.setProgram(launch.program);
  process.setArguments(launch.arguments);
#ifdef Q_OS_WIN
  if (!launch.nativeArguments.isEmpty()) process.setNativeArguments(launch.nativeArguments);
#endif
  // All three standard streams of the child go to the null device. The result is nullopt on
  // success and the QProcess error text otherwise.
  process.setStandardInputFile(QProcess::nullDevice());
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  if (process.startDetached()) return std::nullopt;
  return process.errorString();
}

std::optional<QString> showInFileManager(PlatformEnv::Os os, const QString& path, bool isFile,
                                         const Launcher& launcher) {
  const Launch l = fileManagerLaunch(os, path, isFile);
  // An empty launcher means the real startDetached.
  return launcher ? launcher(l) : startDetached(l);
}

}  // namespace penvale::host
