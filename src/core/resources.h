#pragma once
// Texts the program ships as resources (the model prompts, kept byte for byte).
#include <QString>

namespace penvale::resources {

/// The UTF-8 text of the resource at `path`. The caller registers its resource file first
/// (Q_INIT_RESOURCE); a missing resource is a fault of the build and ends the program.
QString text(const QString& path);

}  // namespace penvale::resources
