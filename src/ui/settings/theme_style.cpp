/*
 * Builds and applies the themed style sheet. paletteOf() maps a background name to fourteen colour
 * roles; themeStyleSheet() puts them and three scaled font sizes into the kSheet template;
 * recolorDarkSheet() maps fixed dark colours in panel sheets onto the current palette;
 * scaleFontSizes() multiplies pixel font sizes in any sheet. ThemeKeeper holds the current sheet
 * and scale, installs them app-wide in apply() and, through an application event filter, dresses
 * or rescales widgets as they show. Widget properties keep each widget's own sheet next to the
 * sheet the keeper gave it, so a sheet the widget sets later is told apart from one the keeper
 * wrote.
 */
#include "ui/settings/theme_style.h"

#include <QApplication>
#include <QColor>
#include <QDialog>
#include <QEvent>
#include <QMenu>
#include <QRegularExpression>

#include "logic/workspace/settings.h"

namespace penvale {

namespace {

// One colour string per role named by the matching %role% placeholder in kSheet.
struct Palette {
  QString surface, side, field, hover, border, text, dim, accent, accentBg, accentText, select, handle, warn,
      danger;
};

// Compares the resolved colours, not the name, with the dark theme's, so any name that resolves to
// the dark colours gets the fixed dark palette.
Palette paletteOf(const QString& bg) {
  const ThemeColors c = themeColors(bg);
  if (c == themeColors(QStringLiteral("dark"))) {
    return {"#1d1c19", "#171614", "#24231f", "#2c2a25", "#3a3832", "#e8e2d4", "#a29c8f",
            "#8fc1a6", "#2f5244", "#eef5ef", "#33463d", "#4a463d", "#d8a25a", "#e07a6a"};
  }
  // The light themes: the page colour as the ground, fields a shade lighter, the rule line
  // as borders, and a deep green accent that reads on all three.
  const QColor ground(c.bg);
  // darker(106) divides the ground's brightness by 1.06 and lighter(107) multiplies it by 1.07, so
  // the side column and hover fall just below the page colour and fields just above.
  return {c.bg,
          ground.darker(106).name(),
          ground.lighter(107).name(),
          ground.darker(110).name(),
          QColor(c.line).darker(112).name(),
          c.fg,
          c.dim,
          "#2f6b55",
          "#2f6b55",
          "#ffffff",
          QColor(c.line).name(),
          QColor(c.ph).darker(110).name(),
          "#8a5a12",
          "#b0412e"};
}

// Placeholders in %name% form are filled by themeStyleSheet(); the #names match object names set
// on widgets by the panels, such as note, settingsTab and closeButton.
const char* const kSheet = R"(
QDialog { background: %surface%; color: %text%; font-size: %base%px; }
QDialog QLabel, QDialog QCheckBox, QDialog QRadioButton { color: %text%; background: transparent; }
QDialog QLabel#note, QDialog QLabel#tabHint, QDialog QLabel#sideFoot, QDialog QLabel#lead,
QDialog QLabel#muted, QDialog QLabel#subtitle { color: %dim%; font-size: %small%px; }
QDialog QLabel#rowLabel { color: %dim%; padding-top: 5px; }
QDialog QLabel#pageTitle, QDialog QLabel#sideTitle { color: %text%; font-size: %title%px; font-weight: 600; }
QDialog QLabel#tabLabel { color: %text%; font-size: %base%px; }
QDialog QLabel#warn { color: %warn%; font-size: %small%px; }
QDialog QLabel#message { color: %accent%; }
QDialog QLineEdit, QDialog QPlainTextEdit, QDialog QTextEdit, QDialog QTextBrowser, QDialog QSpinBox,
QDialog QDoubleSpinBox, QDialog QComboBox, QDialog QDateTimeEdit {
  background: %field%; color: %text%; border: 1px solid %border%; border-radius: 4px; padding: 4px 6px;
  selection-background-color: %select%; selection-color: %text%; }
QDialog QLineEdit:focus, QDialog QPlainTextEdit:focus, QDialog QSpinBox:focus, QDialog QDoubleSpinBox:focus,
QDialog QComboBox:focus { border-color: %accent%; }
QDialog QLineEdit:disabled, QDialog QComboBox:disabled { color: %dim%; }
QDialog QCheckBox::indicator, QDialog QRadioButton::indicator { width: 14px; height: 14px;
  border: 1px solid %dim%; background: %field%; }
QDialog QCheckBox::indicator { border-radius: 3px; }
QDialog QRadioButton::indicator { border-radius: 7px; }
QDialog QCheckBox::indicator:checked, QDialog QRadioButton::indicator:checked { background: %accent%;
  border-color: %accent%; }
QComboBox QAbstractItemView { background: %field%; color: %text%; border: 1px solid %border%;
  selection-background-color: %select%; selection-color: %text%; outline: none; }
QDialog QPushButton, QDialog QToolButton { background: %field%; color: %text%; border: 1px solid %border%;
  border-radius: 5px; padding: 5px 12px; }
QDialog QPushButton:hover, QDialog QToolButton:hover { border-color: %accent%; }
QDialog QPushButton:checked, QDialog QToolButton:checked { color: %accent%; border-color: %accent%; }
QDialog QPushButton:disabled, QDialog QToolButton:disabled { color: %dim%; border-color: %hover%; }
QDialog QPushButton:default, QDialog QPushButton#primary { background: %accentBg%; color: %accentText%;
  border-color: %accentBg%; }
QDialog QPushButton#danger { color: %danger%; }
QDialog QPushButton#closeButton { background: transparent; border: none; color: %dim%; font-size: %title%px;
  padding: 2px 10px; }
QDialog QPushButton#closeButton:hover { color: %text%; }
QDialog QListWidget, QDialog QListView, QDialog QTreeView, QDialog QTableView, QDialog QTableWidget {
  background: %field%; color: %text%; border: 1px solid %border%; border-radius: 4px; outline: none;
  alternate-background-color: %surface%; selection-background-color: %select%; selection-color: %text%; }
QDialog QHeaderView::section { background: %surface%; color: %dim%; border: none;
  border-bottom: 1px solid %border%; padding: 4px 6px; }
QDialog QGroupBox { color: %text%; border: 1px solid %border%; border-radius: 6px; margin-top: 14px;
  padding: 10px 8px 8px 8px; }
QDialog QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 4px; color: %dim%; }
QDialog QScrollArea { background: transparent; border: none; }
QDialog QScrollArea > QWidget > QWidget { background: transparent; }
QDialog QStackedWidget, QDialog QTabWidget::pane { background: transparent; border: none; }
QDialog QTabBar::tab { background: transparent; color: %dim%; padding: 6px 14px; border: none;
  border-bottom: 2px solid transparent; }
QDialog QTabBar::tab:selected { color: %text%; border-bottom-color: %accent%; }
QDialog QProgressBar { background: %field%; color: %text%; border: 1px solid %border%; border-radius: 4px;
  text-align: center; }
QDialog QProgressBar::chunk { background: %accentBg%; border-radius: 3px; }
QDialog QSlider::groove:horizontal { height: 4px; background: %border%; border-radius: 2px; }
QDialog QSlider::sub-page:horizontal { background: %accent%; border-radius: 2px; }
QDialog QSlider::handle:horizontal { background: %accent%; width: 14px; height: 14px; margin: -5px 0;
  border-radius: 7px; }
QWidget#typePanel QAbstractSpinBox { padding-right: 6px; }
QWidget#typePanel QAbstractSpinBox::up-button, QWidget#typePanel QAbstractSpinBox::down-button { width: 0;
  border: none; }
QDialog QComboBox::drop-down { border: none; width: 20px; }
QWidget#settingsSide { background: %side%; border-right: 1px solid %border%; }
QPushButton#settingsTab { background: transparent; border: none; border-radius: 6px; text-align: left; }
QPushButton#settingsTab:hover { background: %hover%; }
QPushButton#settingsTab:checked { background: %select%; }
QPushButton#chip { padding: 4px 12px; border-radius: 12px; }
QMenu { background: %field%; color: %text%; border: 1px solid %border%; padding: 4px; font-size: %base%px; }
QMenu::item { padding: 6px 22px 6px 14px; border-radius: 4px; background: transparent; }
QMenu::item:selected { background: %select%; color: %text%; }
QMenu::item:disabled { color: %dim%; }
QMenu::separator { height: 1px; background: %border%; margin: 4px 8px; }
QToolTip { background: %field%; color: %text%; border: 1px solid %border%; padding: 4px 6px;
  font-size: %small%px; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 0; border: none; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 0; border: none; }
QScrollBar::handle:vertical { background: %handle%; border-radius: 4px; min-height: 36px; margin: 1px; }
QScrollBar::handle:horizontal { background: %handle%; border-radius: 4px; min-width: 36px; margin: 1px; }
QScrollBar::handle:hover { background: %dim%; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
)";

// Set by the keeper on what it dressed: the widget's own sheet, and the sheet it was given.
constexpr char kOwnSheet[] = "penvaleOwnSheet";
constexpr char kGivenSheet[] = "penvaleGivenSheet";
// Set on a widget whose own sheet had its pixel font sizes scaled: that sheet as written, and
// the sheet it was given.
constexpr char kUnscaledSheet[] = "penvaleUnscaledSheet";
constexpr char kScaledSheet[] = "penvaleScaledSheet";

}  // namespace

// A non-positive scale counts as 1. At 1.25 the base, small and title sizes become qRound of
// 16.25, 15 and 22.5, that is 16, 15 and 23 pixels.
QString themeStyleSheet(const QString& bg, double uiScale) {
  const double scale = uiScale > 0 ? uiScale : 1;
  const Palette p = paletteOf(bg);
  QString s = QString::fromUtf8(kSheet);
  const std::pair<const char*, QString> values[] = {
      {"%surface%", p.surface},
      {"%side%", p.side},
      {"%field%", p.field},
      {"%hover%", p.hover},
      {"%border%", p.border},
      {"%text%", p.text},
      {"%dim%", p.dim},
      {"%accent%", p.accent},
      {"%accentBg%", p.accentBg},
      {"%accentText%", p.accentText},
      {"%select%", p.select},
      {"%handle%", p.handle},
      {"%warn%", p.warn},
      {"%danger%", p.danger},
      {"%base%", QString::number(qRound(13 * scale))},
      {"%small%", QString::number(qRound(12 * scale))},
      {"%title%", QString::number(qRound(18 * scale))},
  };
  // Every key ends in %, so "%accent%" never matches inside "%accentBg%" and replacement order
  // does not matter.
  for (const auto& [key, value] : values) s.replace(QLatin1String(key), value);
  return s;
}

QString recolorDarkSheet(const QString& css, const QString& bg) {
  const Palette p = paletteOf(bg);
  // Under the dark palette the sheet is already in its own colours and comes back unchanged.
  if (p.surface == paletteOf(QStringLiteral("dark")).surface) return css;
  // Dark grounds, lines, text tones and accents of the dark sheets, by role.
  const std::pair<const char*, QString> roles[] = {
      {"#171614", p.surface}, {"#1d1c19", p.side},   {"#201f1c", p.field},  {"#24231f", p.field},
      {"#2c2a25", p.hover},   {"#2a2824", p.hover},  {"#292723", p.border}, {"#34312c", p.border},
      {"#3a372f", p.border},  {"#3a352b", p.select}, {"#4a4438", p.select}, {"#6b6252", p.accent},
      {"#e8dcc0", p.text},    {"#e8e2d4", p.text},   {"#bdb9b1", p.text},   {"#c8b68e", p.accent},
      {"#918d85", p.dim},     {"#6b675f", p.dim},    {"#5c5851", p.dim},    {"#8a7b5c", p.accentBg},
      {"#d9a25b", p.warn},    {"#e07a6a", p.danger}, {"#8fbf7f", p.accent}, {"#2a1f1c", p.hover},
      {"#4a2e28", p.danger},
  };
  QString out = css;
  // Case-insensitive, so a sheet that writes the same colour in upper case is recoloured too.
  for (const auto& [dark, light] : roles) out.replace(QLatin1String(dark), light, Qt::CaseInsensitive);
  return out;
}

QString scaleFontSizes(const QString& css, double uiScale) {
  // Returns the sheet as is for a non-positive scale, a scale of 1, or a sheet with no font-size
  // at all.
  if (uiScale <= 0 || qFuzzyCompare(uiScale, 1.0) || !css.contains(QLatin1String("font-size"))) return css;
  // Matches whole or decimal sizes in px only; sizes in pt or other units are left alone.
  static const QRegularExpression size(QStringLiteral("font-size\\s*:\\s*(\\d+(?:\\.\\d+)?)px"));
  QString out;
  qsizetype at = 0;
  for (auto it = size.globalMatch(css); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    // Copies the text between the previous number and this one unchanged, then writes the scaled
    // number in place of the captured digits.
    out += QStringView(css).mid(at, m.capturedStart(1) - at);
    // At least 1px: 11px at 1.5 gives 16.5, rounded to 17, while 1px at 0.4 gives 0, raised to 1.
    out += QString::number(qMax(1, qRound(m.captured(1).toDouble() * uiScale)));
    at = m.capturedEnd(1);
  }
  // Appends whatever follows the last match, or the whole sheet when nothing matched.
  out += QStringView(css).mid(at);
  return out;
}

// The base point size is taken once, so later scales multiply this value rather than a font
// already scaled; without an application nothing is recorded or watched.
ThemeKeeper::ThemeKeeper(QObject* parent) : QObject(parent) {
  if (qApp) {
    baseFontPt_ = QApplication::font().pointSizeF();
    qApp->installEventFilter(this);
  }
}

void ThemeKeeper::apply(const QString& bg, double uiScale) {
  const QString next = themeStyleSheet(bg, uiScale);
  // A scale whose sizes round to the same pixels counts as no change: 1.0 and 1.02 both give 13,
  // 12 and 18, so scale_ and the font stay as they were.
  if (next == sheet_) return;
  sheet_ = next;
  scale_ = uiScale > 0 ? uiScale : 1;
  if (!qApp) return;
  if (baseFontPt_ > 0) {
    QFont f = QApplication::font();
    // Scaling always starts from baseFontPt_, so applying 1.5 and then 2 gives twice the base, not
    // three times.
    f.setPointSizeF(baseFontPt_ * (uiScale > 0 ? uiScale : 1));
    QApplication::setFont(f);
  }
  qApp->setStyleSheet(sheet_);
  // Widgets the keeper dressed before are redone now only if visible; hidden ones are dressed by
  // the event filter when they show. All others just get their own font sizes rescaled.
  for (QWidget* w : QApplication::allWidgets()) {
    if (w->property(kGivenSheet).isValid()) {
      if (w->isVisible()) dress(w);
    } else {
      scale(w);
    }
  }
}

void ThemeKeeper::scale(QWidget* w) const {
  const QString current = w->styleSheet();
  const QVariant given = w->property(kScaledSheet);
  // As in dress(): a sheet set since the last scaling is the widget's new sheet as written.
  const QString written =
      (given.isValid() && given.toString() == current) ? w->property(kUnscaledSheet).toString() : current;
  // A sheet without font sizes is left alone and gets no properties.
  if (!written.contains(QLatin1String("font-size"))) return;
  const QString next = scaleFontSizes(written, scale_);
  w->setProperty(kUnscaledSheet, written);
  w->setProperty(kScaledSheet, next);
  if (next != current) w->setStyleSheet(next);
}

void ThemeKeeper::dress(QWidget* w) const {
  const QString current = w->styleSheet();
  const QVariant given = w->property(kGivenSheet);
  // A sheet the widget set itself since it was last dressed is its new own sheet.
  QString own =
      (given.isValid() && given.toString() == current) ? w->property(kOwnSheet).toString() : current;
  // The widget's own sheet, with its font sizes scaled, comes after the application sheet, so its
  // rules come later than the shared ones.
  const QString next = own.isEmpty() ? sheet_ : sheet_ + QLatin1Char('\n') + scaleFontSizes(own, scale_);
  // Nothing is written when the result matches, which keeps repeated Show events from resetting
  // the sheet.
  if (next == current) return;
  w->setProperty(kOwnSheet, own);
  w->setProperty(kGivenSheet, next);
  w->setStyleSheet(next);
}

bool ThemeKeeper::eventFilter(QObject* watched, QEvent* event) {
  // Panels write their own pixel font sizes; the interface scale reaches them as they show.
  if (event->type() == QEvent::Show && scale_ != 1 && watched->isWidgetType() &&
      !watched->property(kGivenSheet).isValid())
    scale(static_cast<QWidget*>(watched));
  // Only dialogs and menus that sit inside a widget with a sheet of its own need dressing;
  // the rest take the application's sheet as it is.
  if (event->type() == QEvent::Show && !sheet_.isEmpty() && watched->isWidgetType()) {
    auto* w = static_cast<QWidget*>(watched);
    // Only top-level dialogs and menus are considered.
    if ((qobject_cast<QDialog*>(w) || qobject_cast<QMenu*>(w)) && w->isWindow()) {
      bool styledParent = false;
      // Walks up the parents and stops at the first that has a sheet of its own.
      for (QWidget* p = w->parentWidget(); p && !styledParent; p = p->parentWidget())
        styledParent = !p->styleSheet().isEmpty();
      // A widget dressed before is dressed again even with no styled parent, so it picks up a
      // theme changed while it was hidden.
      if (styledParent || w->property(kGivenSheet).isValid()) dress(w);
    }
  }
  // The filter never consumes events; every event goes on to its target.
  return QObject::eventFilter(watched, event);
}

}  // namespace penvale
