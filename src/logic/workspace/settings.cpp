/*
 * Turns AppSettings into JSON under one key of the key–value store and back, and derives the
 * Appearance used to lay out the page. fromJson starts from the defaults and overwrites a field
 * only when the stored value has the right JSON type, and loadSettings moves the old default
 * typography to the new one once. Preferences holds the loaded settings plus the mode and shelf
 * kind; every settings change is stored and then announced through settingsChanged and
 * appearanceChanged. Until load runs, Preferences holds the defaults and no stored values.
 */
#include "logic/workspace/settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>

#include "logic/stats/writing_stats.h"
#include "store/kvstore.h"

namespace penvale {

namespace {

// Maps a font label shown to the author to the CSS font-family list used for the page.
struct FontRow {
  const char16_t* label;
  const char16_t* stack;
};

constexpr FontRow kFonts[] = {
    {u"宋体", u"\"SimSun\", \"Songti SC\", serif"},
    {u"微软雅黑", u"\"Microsoft YaHei\", \"PingFang SC\", sans-serif"},
    {u"黑体", u"\"SimHei\", sans-serif"},
    {u"楷体", u"\"KaiTi\", \"Kaiti SC\", serif"},
    {u"仿宋", u"\"FangSong\", \"STFangsong\", serif"},
    {u"等线", u"\"DengXian\", sans-serif"},
    {u"思源宋体", u"\"Source Han Serif SC\", \"Noto Serif SC\", serif"},
    {u"汉仪旗黑", u"\"HYQiHei\", \"Microsoft YaHei\", sans-serif"},
};

}  // namespace

QJsonObject AppSettings::toJson() const {
  return QJsonObject{{"font", font},
                     {"size", size},
                     {"line", line},
                     {"width", width},
                     {"paraGap", paraGap},
                     {"indent", indent},
                     {"bg", bg},
                     {"bgImage", bgImage},
                     {"bgMask", bgMask},
                     {"dailyGoal", dailyGoal},
                     {"uiScale", uiScale},
                     {"scriptSymbols", QJsonArray::fromStringList(scriptSymbols)},
                     {"smartQuotes", smartQuotes}};
}

AppSettings AppSettings::fromJson(const QJsonObject& o) {
  AppSettings s;
  // Each helper leaves the default in place when the key is absent or holds another JSON type.
  auto text = [&](const char* k, QString& out) {
    if (o.value(QLatin1String(k)).isString()) out = o.value(QLatin1String(k)).toString();
  };
  auto number = [&](const char* k, double& out) {
    if (o.value(QLatin1String(k)).isDouble()) out = o.value(QLatin1String(k)).toDouble();
  };
  auto flag = [&](const char* k, bool& out) {
    if (o.value(QLatin1String(k)).isBool()) out = o.value(QLatin1String(k)).toBool();
  };
  text("font", s.font);
  number("size", s.size);
  number("line", s.line);
  // Width and goal are rounded but not clamped here: 819.6 becomes 820.
  if (o.value(u"width").isDouble()) s.width = int(std::lround(o.value(u"width").toDouble()));
  flag("paraGap", s.paraGap);
  flag("indent", s.indent);
  text("bg", s.bg);
  text("bgImage", s.bgImage);
  number("bgMask", s.bgMask);
  if (o.value(u"dailyGoal").isDouble()) s.dailyGoal = int(std::lround(o.value(u"dailyGoal").toDouble()));
  number("uiScale", s.uiScale);
  // A stored array replaces the default list whole; non-string entries are dropped and an empty
  // array leaves the list empty.
  if (o.value(u"scriptSymbols").isArray()) {
    s.scriptSymbols.clear();
    for (const QJsonValue& v : o.value(u"scriptSymbols").toArray())
      if (v.isString()) s.scriptSymbols << v.toString();
  }
  // Only an explicit false switches smart quotes off.
  s.smartQuotes = o.value(u"smartQuotes") != QJsonValue(false);
  return s;
}

AppSettings loadSettings(KvStore& kv) {
  const auto raw = kv.get(kSettingsKey);
  QJsonObject stored;
  // Text that is not a JSON object yields an empty object, so every field keeps its default.
  if (raw) stored = QJsonDocument::fromJson(raw->toUtf8()).object();
  AppSettings s = AppSettings::fromJson(stored);
  if (raw && !kv.get(kTypoMigrationKey)) {
    // The old defaults, untouched by the author, move to the new ones once.
    if (stored.value(u"font") == QJsonValue(u"宋体"_qs) && stored.value(u"size") == QJsonValue(17) &&
        stored.value(u"line") == QJsonValue(1.95) && stored.value(u"width") == QJsonValue(720)) {
      s.font = QStringLiteral("微软雅黑");
      s.line = 1.98;
      s.width = 820;
      storeSettings(kv, s);
    }
  }
  // The marker is set on the first load even when no settings were stored, so settings saved later
  // that match the old defaults are never moved.
  if (!kv.get(kTypoMigrationKey)) kv.set(kTypoMigrationKey, QStringLiteral("1"));
  return s;
}

bool storeSettings(KvStore& kv, const AppSettings& s) {
  return kv.set(kSettingsKey, QString::fromUtf8(QJsonDocument(s.toJson()).toJson(QJsonDocument::Compact)));
}

// Rounds first, then clamps to [kPageWidthMin, kPageWidthMax].
int clampPageWidth(double width) { return std::clamp(int(std::lround(width)), kPageWidthMin, kPageWidthMax); }

QString fontStack(const QString& label) {
  for (const FontRow& row : kFonts)
    if (label == QStringView(row.label)) return QString::fromUtf16(row.stack);
  // An unknown label falls back to a sans-serif stack.
  return QStringLiteral("\"Microsoft YaHei\", sans-serif");
}

QStringList fontLabels() {
  QStringList out;
  for (const FontRow& row : kFonts) out << QString::fromUtf16(row.label);
  return out;
}

ThemeColors themeColors(const QString& key) {
  if (key == u"paper") return {"#e0ebe7", "#2a2620", "#6b6257", "#a1b0ab", "#bfd1cb"};
  if (key == u"sepia") return {"#caddd7", "#293632", "#5a726a", "#9ab6ad", "#a5c2b9"};
  if (key == u"green") return {"#dfe8d8", "#25301f", "#5d6b52", "#a8b79b", "#c3d1b9"};
  // Any other key, including "dark" and "image", gets this last palette.
  return {"#171614", "#bdb9b1", "#918d85", "#4a463d", "#292723"};
}

Appearance appearanceOf(const AppSettings& s) {
  Appearance a;
  a.fontStack = fontStack(s.font);
  a.sizePx = s.size;
  a.lineHeight = s.line;
  a.pageWidthPx = s.width;
  a.paragraphGap = s.paraGap ? QStringLiteral("0.85em") : QStringLiteral("0");
  a.indent = s.indent ? QStringLiteral("2em") : QStringLiteral("0");
  a.colors = themeColors(s.bg);
  a.backgroundImage = s.bgImage;
  // The mask is used only with a background image, otherwise it is 0.
  a.mask = (s.bg == u"image" || !s.bgImage.isEmpty()) ? s.bgMask : 0;
  // A zero or negative scale becomes 1.
  a.uiScale = s.uiScale > 0 ? s.uiScale : 1;
  return a;
}

// --- Preferences

Preferences::Preferences(KvStore& kv, QObject* parent) : QObject(parent), kv_(kv) {}

void Preferences::load() {
  settings_ = loadSettings(kv_);
  mode_ = kv_.value(kModeKey);
  // Sign-in arrives with the account client; until then nobody is signed in.
  gateVisible_ = mode_ != u"local";
  const QString shelf = kv_.value(kShelfKindKey);
  // Any stored shelf kind other than "script" or "all" reads as "novel".
  shelfKind_ = (shelf == u"script" || shelf == u"all") ? shelf : QStringLiteral("novel");
  Q_EMIT settingsChanged();
  Q_EMIT appearanceChanged(appearance());
}

void Preferences::setSettings(const AppSettings& s) {
  // An equal value neither stores nor emits.
  if (s == settings_) return;
  settings_ = s;
  changed();
}

void Preferences::changed() {
  // The signals are emitted whether or not the store accepted the write.
  storeSettings(kv_, settings_);
  Q_EMIT settingsChanged();
  Q_EMIT appearanceChanged(appearance());
}

void Preferences::resetSettings() {
  settings_ = AppSettings{};
  changed();
}

void Preferences::setPageWidth(double width) {
  AppSettings s = settings_;
  s.width = clampPageWidth(width);
  setSettings(s);
}

void Preferences::setDailyGoal(int goal) {
  // The goal passes through stats::dailyGoalFrom before being compared with the current settings.
  goal = stats::dailyGoalFrom(goal);
  AppSettings s = settings_;
  s.dailyGoal = goal;
  setSettings(s);
}

void Preferences::setBackgroundImage(const QString& url) {
  AppSettings s = settings_;
  s.bgImage = url;
  // Clearing the image also switches the theme key to "dark".
  s.bg = url.isEmpty() ? QStringLiteral("dark") : QStringLiteral("image");
  setSettings(s);
}

void Preferences::chooseMode(const QString& mode) {
  mode_ = mode;
  kv_.set(kModeKey, mode);
  // Any string is stored as the mode; only load decides what it means.
  gateVisible_ = false;
}

void Preferences::onSignedIn() {
  mode_ = QStringLiteral("account");
  kv_.set(kModeKey, mode_);
  gateVisible_ = false;
}

void Preferences::setShelfKind(const QString& kind) {
  shelfKind_ = kind;
  // The kind is stored unchecked; an unknown value reads as "novel" at the next load.
  kv_.set(kShelfKindKey, kind);
}

}  // namespace penvale
