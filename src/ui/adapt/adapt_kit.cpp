/*
 * Small widget factories and the style sheet shared by the adapt overlays. `label` and `button`
 * make parented widgets whose optional object names pick their rules in the sheet (adTitle,
 * adPrimary, adDanger and so on). `overlaySheet` fills a template with the theme's colours and the
 * two container names. `styleOverlay` sets that sheet on the root widget and puts the placeholder
 * colour on the frame's palette.
 */
#include "ui/adapt/adapt_kit.h"

#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QPushButton>

namespace penvale::adaptui {

QLabel* label(const QString& text, QWidget* parent, const char* name) {
  auto* l = new QLabel(text, parent);
  // Plain text, so a title holding markup characters is shown as typed and not read as rich text.
  l->setTextFormat(Qt::PlainText);
  // A null name leaves the object name unset, so only the generic QLabel rule of the sheet
  // applies.
  if (name) l->setObjectName(QString::fromLatin1(name));
  return l;
}

QPushButton* button(const QString& text, QWidget* parent, const char* name) {
  auto* b = new QPushButton(text, parent);
  b->setCursor(Qt::PointingHandCursor);
  // NoFocus: neither a click nor Tab gives the button keyboard focus.
  b->setFocusPolicy(Qt::NoFocus);
  if (name) b->setObjectName(QString::fromLatin1(name));
  return b;
}

QString overlaySheet(const QString& root, const QString& frame, const ThemeColors& c) {
  const QColor bg(c.bg);
  // HSL lightness on a 0–255 scale: a paper colour like #f5f0e6 gives (245 + 230) / 2 = 237, above
  // 128, so the theme counts as light.
  const bool light = bg.lightness() > 128;
  // The backdrop dims the editor in the theme's own darkness.
  const QString backdrop = light ? QStringLiteral("rgba(0, 0, 0, 70)") : QStringLiteral("rgba(0, 0, 0, 120)");
  // Warnings and good news keep their hue but darken on paper, so they stay readable.
  const QString warn = light ? QStringLiteral("#9a5b12") : QStringLiteral("#d8a25a");
  const QString good = light ? QStringLiteral("#3d7a3d") : QStringLiteral("#6aa86a");
  const QString bad = light ? QStringLiteral("#a8322e") : QStringLiteral("#e0575b");
  // Boxes sit slightly off the background: 4% darker on a light theme, 18% lighter on a dark one.
  // name() gives #rrggbb.
  const QString raised = light ? bg.darker(104).name() : bg.lighter(118).name();
  QString sheet = QStringLiteral(
      "#ROOT { background: BACKDROP; }"
      "#FRAME { background: BG; border: 1px solid LINE; border-radius: 6px; }"
      "#FRAME QLabel { color: FG; background: transparent; }"
      "#FRAME QLabel#adTitle { font-size: 16px; font-weight: bold; }"
      "#FRAME QLabel#adSection { font-weight: bold; padding-top: 6px; }"
      "#FRAME QLabel#adDim, #FRAME QLabel#adMeta, #FRAME QLabel#adModel { color: DIM; font-size: 12px; }"
      "#FRAME QLabel#adWarn { color: WARN; font-size: 12px; }"
      "#FRAME QLabel#adCheck { color: DIM; font-size: 12px; }"
      "#FRAME QLabel#adCheck[issues=\"true\"] { color: WARN; }"
      "#FRAME QLabel#adMessage { color: WARN; font-size: 12px; }"
      "#FRAME QLabel#adGood { color: GOOD; font-size: 12px; }"
      "#FRAME QWidget#adBox { background: RAISED; border: 1px solid LINE; border-radius: 4px; }"
      "#FRAME QLineEdit, #FRAME QPlainTextEdit, #FRAME QComboBox, #FRAME QSpinBox {"
      " background: transparent; color: FG; border: 1px solid LINE; border-radius: 3px; padding: 2px 6px; }"
      "#FRAME QComboBox QAbstractItemView { background: BG; color: FG; }"
      "#FRAME QListWidget, #FRAME QTreeWidget { background: transparent; color: FG; border: 1px solid LINE;"
      " border-radius: 3px; }"
      "#FRAME QListWidget::item { padding: 4px 6px; border-bottom: 1px solid LINE; }"
      "#FRAME QListWidget::item:selected { background: LINE; color: FG; }"
      "#FRAME QTreeWidget::item { padding: 3px 2px; }"
      "#FRAME QPushButton { color: FG; background: transparent; border: 1px solid LINE;"
      " border-radius: 3px; padding: 3px 10px; font-size: 12px; }"
      "#FRAME QPushButton:checked { color: WARN; border-color: WARN; }"
      "#FRAME QPushButton:disabled { color: DIM; }"
      "#FRAME QPushButton#adPrimary { color: BG; background: FG; border-color: FG; }"
      "#FRAME QPushButton#adPrimary:disabled { background: LINE; border-color: LINE; color: DIM; }"
      "#FRAME QPushButton#adDanger { color: BAD; border-color: BAD; }"
      "#FRAME QToolButton#adClose { color: FG; background: transparent; border: none; font-size: 18px;"
      " padding: 0 6px; }"
      "#FRAME QProgressBar { background: transparent; border: 1px solid LINE; border-radius: 3px; height: "
      "6px; }"
      "#FRAME QProgressBar::chunk { background: GOOD; border-radius: 2px; }"
      "#FRAME QScrollArea, #FRAME QWidget#adScrollBody { background: transparent; border: none; }");
  // Placeholders are upper case and replaced case-sensitively, so words such as "background" or
  // "adDim" stay untouched. The container names go in first and are then scanned by every later
  // replacement, so a name holding a token such as LINE or BG would be rewritten.
  sheet.replace(QLatin1String("ROOT"), root)
      .replace(QLatin1String("FRAME"), frame)
      .replace(QLatin1String("BACKDROP"), backdrop)
      .replace(QLatin1String("RAISED"), raised)
      .replace(QLatin1String("WARN"), warn)
      .replace(QLatin1String("GOOD"), good)
      .replace(QLatin1String("BAD"), bad)
      .replace(QLatin1String("LINE"), c.line)
      .replace(QLatin1String("DIM"), c.dim)
      .replace(QLatin1String("BG"), c.bg)
      .replace(QLatin1String("FG"), c.fg);
  return sheet;
}

void styleOverlay(QWidget* root, QWidget* frame, const ThemeColors& c) {
  // Both widgets need object names: an empty one turns "#ROOT" into a bare "#" and its rules no
  // longer match. Set on the root, the sheet reaches the frame through the #FRAME selectors.
  root->setStyleSheet(overlaySheet(root->objectName(), frame->objectName(), c));
  QPalette pal = frame->palette();
  // The sheet sets no placeholder colour, so the theme's ph colour goes into the frame's palette.
  pal.setColor(QPalette::PlaceholderText, QColor(c.ph));
  frame->setPalette(pal);
}

}  // namespace penvale::adaptui
