#pragma once
// Constants of the application as a whole.
#include <QString>

namespace penvale::app {

inline const QString kIdentifier = QStringLiteral("com.penvale.app");
inline const QString kTitle = QStringLiteral("笺舟");
inline const QString kVersion = QStringLiteral("5.0.0");
inline constexpr int kInitialWidth = 1440;
inline constexpr int kInitialHeight = 920;
inline constexpr int kMinimumWidth = 1100;
inline constexpr int kMinimumHeight = 680;

}  // namespace penvale::app
