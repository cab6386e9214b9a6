/*
 * Builds the widgets and the style sheet that the memory sections share. label and button set an
 * object name only when one is given, and the sheet's rules pick widgets by those names beneath
 * the section's own object name. style keeps the last colours applied in the caller's optional, so
 * a refresh with unchanged colours does not set the sheet again.
 */
#include "ui/continuity/memory_section_kit.h"

#include <QColor>

namespace penvale::memsection {

QLabel* label(const QString& text, QWidget* parent, const char* name) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);  // book and model texts pass through here
  // Word wrap is on by default; a caller wanting one line turns it off, as the workbench's count
  // of chosen rows does.
  l->setWordWrap(true);
  if (name) l->setObjectName(QString::fromLatin1(name));
  return l;
}

QPushButton* button(const QString& text, QWidget* parent, const char* name) {
  auto* b = new QPushButton(text, parent);
  b->setCursor(Qt::PointingHandCursor);
  // NoFocus keeps a click on the button from taking keyboard focus.
  b->setFocusPolicy(Qt::NoFocus);
  if (name) b->setObjectName(QString::fromLatin1(name));
  return b;
}

QString sheet(const QString& root, const ThemeColors& c) {
  // Lightness above 128 counts as a light background and picks the darker accent and warn colours;
  // a darker background picks the lighter ones.
  const bool light = QColor(c.bg).lightness() > 128;
  const QString accent = light ? QStringLiteral("#9a6418") : QStringLiteral("#d8a25a");
  const QString warn = light ? QStringLiteral("#b83c3f") : QStringLiteral("#e0575b");
  QString s = QStringLiteral(
      "#ROOT { background: transparent; }"
      "#ROOT QWidget#msRows { background: transparent; }"
      "#ROOT QLabel { color: %2; background: transparent; }"
      "#ROOT QLabel#msTitle { font-size: 14px; font-weight: bold; padding-top: 6px; }"
      "#ROOT QLabel#msNote, #ROOT QLabel#msDim, #ROOT QLabel#msEmpty, #ROOT QLabel#msStatus"
      " { color: %3; font-size: 12px; }"
      "#ROOT QLabel#msGroup { font-weight: bold; padding-top: 4px; }"
      "#ROOT QLabel#msKind { color: %6; font-size: 12px; font-weight: bold; }"
      "#ROOT QLabel#msTag { color: %5; font-size: 12px; border: 1px solid %4; border-radius: 8px;"
      " padding: 0 6px; }"
      "#ROOT QLabel#msResult { color: %5; font-size: 12px; }"
      "#ROOT QFrame#msRow { background: transparent; border: none; border-bottom: 1px solid %4; }"
      "#ROOT QCheckBox { color: %2; spacing: 6px; }"
      "#ROOT QProgressBar { background: transparent; border: 1px solid %4; border-radius: 3px; max-height: "
      "6px; }"
      "#ROOT QProgressBar::chunk { background: %5; }"
      "#ROOT QPushButton { color: %2; background: transparent; border: 1px solid %4; border-radius: 3px;"
      " padding: 2px 8px; font-size: 12px; }"
      "#ROOT QPushButton:hover { color: %5; border-color: %5; }"
      "#ROOT QPushButton:checked { color: %5; border-color: %5; }"
      "#ROOT QPushButton:disabled { color: %3; border-color: %4; }"
      "#ROOT QPushButton#msLink { border: none; padding: 0; text-align: left; }"
      "#ROOT QPushButton#msStop { color: %6; }"
      "#ROOT QToolTip { background: %1; color: %2; border: 1px solid %4; }");
  // Every ROOT becomes the section's object name, so "#ROOT QLabel" becomes "#memoryWorkbench
  // QLabel" and the rules reach only that section; %1 to %6 are then filled with bg, fg, dim,
  // line, accent and warn.
  s.replace(QStringLiteral("ROOT"), root);
  return s.arg(c.bg, c.fg, c.dim, c.line, accent, warn);
}

void style(QWidget* section, const ThemeColors& c, std::optional<ThemeColors>& applied) {
  // An empty optional never equals c, so the first call always sets the sheet.
  if (applied == c) return;
  applied = c;
  section->setStyleSheet(sheet(section->objectName(), c));
}

}  // namespace penvale::memsection
