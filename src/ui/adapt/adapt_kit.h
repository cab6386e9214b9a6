#pragma once
// What the two script overlays share: plain-text labels, flat buttons and one style sheet in
// the theme's colours.
#include <QString>

#include "logic/workspace/settings.h"

class QLabel;
class QPushButton;
class QWidget;

namespace penvale::adaptui {

/// Model text and titles are shown as plain text, never as rich text.
QLabel* label(const QString& text, QWidget* parent, const char* name = nullptr);
QPushButton* button(const QString& text, QWidget* parent, const char* name = nullptr);
/// The sheet of an overlay whose root is `root` and whose panel frame is `frame`.
QString overlaySheet(const QString& root, const QString& frame, const ThemeColors& c);
/// The backdrop, the panel and the placeholder colour for the frame.
void styleOverlay(QWidget* root, QWidget* frame, const ThemeColors& c);

}  // namespace penvale::adaptui
