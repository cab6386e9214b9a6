#pragma once
// One look per theme for everything that is not the page itself: dialogs, menus, tooltips and
// scroll bars. The sheet is the application's; `ThemeKeeper` also gives it to every dialog and
// menu as it shows, because a parent's own sheet (the dark shelf's) would otherwise win over
// the application's inside its children.
#include <QObject>
#include <QString>

class QWidget;

namespace penvale {

/// The sheet of theme `bg` ("dark", "paper", "sepia", "green"; anything else is dark) with the
/// interface text scaled by `uiScale`.
QString themeStyleSheet(const QString& bg, double uiScale = 1);

/// A sheet written for the dark theme with its colours moved to theme `bg` (the dark theme
/// returns it as it is): panels drawn for the dark program fit a light theme's dialog.
QString recolorDarkSheet(const QString& css, const QString& bg);

/// `css` with every "font-size: Npx" multiplied by `uiScale` (rounded, at least 1 px).
QString scaleFontSizes(const QString& css, double uiScale);

class ThemeKeeper : public QObject {
  Q_OBJECT
 public:
  explicit ThemeKeeper(QObject* parent = nullptr);
  /// Sets the application's sheet and font scale; dialogs and menus take it as they show, and
  /// the pixel font sizes of widgets' own sheets are scaled (now, and as each widget shows).
  void apply(const QString& bg, double uiScale);
  const QString& sheet() const { return sheet_; }
  /// Gives `w` the current sheet before its own (its own rules still win).
  void dress(QWidget* w) const;
  /// Scales the pixel font sizes of `w`'s own sheet to the current interface scale.
  void scale(QWidget* w) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QString sheet_;
  double baseFontPt_ = 0;
  double scale_ = 1;
};

}  // namespace penvale
