#pragma once
// What the book-memory sections share: plain-text labels and buttons with object names, and
// one style sheet over the theme colours, set again only when the colours change.
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <optional>

#include "logic/workspace/settings.h"

namespace penvale::memsection {

QLabel* label(const QString& text, QWidget* parent, const char* name = nullptr);
QPushButton* button(const QString& text, QWidget* parent, const char* name = nullptr);
/// The sheet of a section whose root object is named `root`.
QString sheet(const QString& root, const ThemeColors& c);
/// Sets the sheet when the colours differ from `applied` (a sheet set again re-polishes every child).
void style(QWidget* section, const ThemeColors& c, std::optional<ThemeColors>& applied);

}  // namespace penvale::memsection
