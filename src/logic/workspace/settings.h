#pragma once
// The appearance settings of the program: stored whole as one JSON record, merged over the
// defaults when read, and turned into the plain values the interface applies. `Preferences`
// holds them for the run, with the other choices the author makes outside a work.
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include "core/kv_keys.h"

namespace penvale {

class KvStore;

inline const QString kSettingsKey = QString::fromLatin1(kvkeys::kSettings);
inline const QString kTypoMigrationKey = QString::fromLatin1(kvkeys::kTypoMigration);
inline const QString kModeKey = QString::fromLatin1(kvkeys::kMode);
inline const QString kShelfKindKey = QString::fromLatin1(kvkeys::kShelfKind);
inline constexpr int kPageWidthMin = 480;
inline constexpr int kPageWidthMax = 1100;

struct AppSettings {
  QString font = QStringLiteral("微软雅黑");
  double size = 17;
  double line = 1.98;
  int width = 820;
  bool paraGap = true;
  bool indent = true;
  QString bg = QStringLiteral("dark");
  QString bgImage;
  double bgMask = 0.55;
  int dailyGoal = 3000;
  double uiScale = 1;
  QStringList scriptSymbols;
  bool smartQuotes = true;
  bool operator==(const AppSettings&) const = default;

  QJsonObject toJson() const;
  /// Members of `stored` over the defaults; members of the wrong type keep the default.
  static AppSettings fromJson(const QJsonObject& stored);
};

/// Reads the record (defaults when absent or unreadable) and runs the one-time switch from
/// the old default type settings; the flag key is set whenever the run finishes.
AppSettings loadSettings(KvStore& kv);
bool storeSettings(KvStore& kv, const AppSettings& s);

/// Rounded and clamped value for a page edge dragged in the editor.
int clampPageWidth(double width);

/// Font stack for a font label; unknown labels give the default sans stack.
QString fontStack(const QString& label);
/// Labels of the font table, in menu order.
QStringList fontLabels();

struct ThemeColors {
  QString bg, fg, dim, ph, line;
  bool operator==(const ThemeColors&) const = default;
};
/// Colours of a theme key; any other key ("image" included) gives the dark colours.
ThemeColors themeColors(const QString& key);

/// What the editor view's shell applies, computed from the settings.
struct Appearance {
  QString fontStack;
  double sizePx = 17;
  double lineHeight = 1.98;
  int pageWidthPx = 820;
  QString paragraphGap;  // "0.85em" or "0"
  QString indent;        // "2em" or "0"
  ThemeColors colors;
  QString backgroundImage;  // the image URL or data URL; empty for none
  double mask = 0;          // opacity of the mask over a background image
  double uiScale = 1;       // values ≤ 0 give 1
  bool operator==(const Appearance&) const = default;
};
Appearance appearanceOf(const AppSettings& s);

/// The author's choices of the run that belong to no work: the settings record, how they work
/// (signed in or local, which decides the start gate) and the shelf's kind filter.
class Preferences : public QObject {
  Q_OBJECT
 public:
  explicit Preferences(KvStore& kv, QObject* parent = nullptr);

  /// Settings read and migrated, mode and shelf filter read; announces the settings.
  void load();

  const AppSettings& settings() const { return settings_; }
  void setSettings(const AppSettings& s);
  void resetSettings();
  void setPageWidth(double width);
  /// Only goals above 0 are taken.
  void setDailyGoal(int goal);
  /// Setting an image switches the theme to "image"; clearing it switches back to "dark".
  void setBackgroundImage(const QString& url);
  Appearance appearance() const { return appearanceOf(settings_); }

  QString mode() const { return mode_; }
  bool gateVisible() const { return gateVisible_; }
  /// The start gate's choice: "account" or "local".
  void chooseMode(const QString& mode);
  /// The account client reports a signed-in user.
  void onSignedIn();
  QString shelfKind() const { return shelfKind_; }
  void setShelfKind(const QString& kind);

 Q_SIGNALS:
  void settingsChanged();
  void appearanceChanged(const penvale::Appearance& appearance);

 private:
  void changed();

  KvStore& kv_;
  AppSettings settings_;
  QString mode_;
  bool gateVisible_ = true;
  QString shelfKind_ = QStringLiteral("novel");
};

}  // namespace penvale
