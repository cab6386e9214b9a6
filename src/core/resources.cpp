/*
 * Reads shipped resource texts; a resource that fails to open stops the program through qFatal.
 */
#include "core/resources.h"

#include <QFile>

namespace penvale::resources {

QString text(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) qFatal("the resource %s is missing from the build", qPrintable(path));
  return QString::fromUtf8(f.readAll());
}

}  // namespace penvale::resources
