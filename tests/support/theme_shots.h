#pragma once
// Screenshots of a window in the dark and the paper theme, for the author's-eye check. They are
// written only when PENVALE_SCREENSHOT_DIR names a folder.
#include <QCoreApplication>
#include <QDir>
#include <QWidget>

#include "logic/workspace/app_context.h"
#include "logic/workspace/settings.h"

namespace penvale::testing {

/// Saves "{name}-dark.png" and "{name}-paper.png" of `window`; the theme is left on paper.
inline void shootThemes(AppContext& ctx, QWidget* window, const QString& name) {
  const QString dir = qEnvironmentVariable("PENVALE_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  QDir().mkpath(dir);
  for (const QString& theme : {QStringLiteral("dark"), QStringLiteral("paper")}) {
    AppSettings s = ctx.preferences().settings();
    s.bg = theme;
    ctx.preferences().setSettings(s);
    QCoreApplication::processEvents();
    window->grab().save(dir + QStringLiteral("/%1-%2.png").arg(name, theme));
  }
}

}  // namespace penvale::testing
