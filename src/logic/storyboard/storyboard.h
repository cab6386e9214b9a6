#pragma once
// One episode of a script as a shot list: the request to the model, reading its answer (JSON,
// else bar-separated lines, else loose JSON fragments), the check, and the Markdown text.
#include <QList>
#include <QString>
#include <QStringList>

namespace penvale::storyboard {

/// The five shot sizes, widest first.
const QStringList& shotSizes();

struct Shot {
  int no = 0;  // 1-based, renumbered in order
  QString scene;
  int sec = 3;
  QString size = QStringLiteral("中景");
  QString frame;
  QString line;
  QString sfx;
  bool operator==(const Shot&) const = default;
};

struct ShotParse {
  QList<Shot> shots;
  bool fallback = false;  // read from lines or fragments, not from the JSON list
};

inline constexpr int kMaxScriptChars = 16000;
inline constexpr int kDefaultShotLimit = 40;
/// Seconds the model's answer can give a shot; the editor allows up to 12.
inline constexpr int kMaxParsedSec = 10;
inline constexpr int kMaxEditedSec = 12;

/// The size a free text names: brackets dropped, 大远景/大全 → 远景, 中近 → 近景, 半身 → 中景,
/// else the first size it contains, else 中景.
QString normalizeShotSize(const QString& text);
/// Seconds from a number or a text ("5秒", "2.5"): the first number, rounded, held within 1..10;
/// 3 when there is none.
int shotSeconds(const QString& text);

ShotParse parseShots(const QString& answer);

struct ShotCheck {
  int count = 0;
  int seconds = 0;
  int noFrame = 0;
  int tooShort = 0;  // under 3 seconds
  int scenes = 0;    // distinct non-empty scenes
  QStringList issues;
};
ShotCheck checkShots(const QList<Shot>& shots);

QString storyboardSystemPrompt();
/// `form` is "live" (any other word too), "anim" or "doc"; a shot limit of 0 means 40.
QString storyboardUserPrompt(const QString& form, const QString& title, int shotLimit, const QString& hint,
                             const QString& script);

/// The shot list as the author copies or exports it.
QString storyboardText(const QString& title, const QList<Shot>& shots);
/// "分镜表-{title}.md" with the characters file systems refuse replaced by "_".
QString storyboardFileName(const QString& title);

}  // namespace penvale::storyboard
