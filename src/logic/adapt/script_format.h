#pragma once
// The script format the screenwriter prompt asks for and what reads it back: the format check,
// cleaning a model's answer into script text, and script text as chapter content.
//   △ 地点　时间　内/外　人物：甲、乙   (scene header)
//   角色名：台词                        (dialogue; 角色名（OS）/（VO） for voice-over and narration)
//   anything else                       (action, picture, transition)
#include <QString>
#include <QStringList>

namespace penvale::adapt {

/// Dialogue longer than this many characters is flagged.
inline constexpr int kLongSayChars = 120;

struct ScriptCheck {
  int scenes = 0;         // lines starting with △
  int lines = 0;          // non-blank lines
  int says = 0;           // dialogue lines
  int headersNoCast = 0;  // scene headers without 人物：
  int longSays = 0;       // dialogue over kLongSayChars
  QStringList issues;     // in a fixed order, empty when the format holds
};

ScriptCheck checkScript(const QString& text);

/// "{scenes} 场 · {says} 句台词 · {lines} 行 · " then the issues joined with "；", or
/// "格式过关，场次表能直接认出来".
QString checkLine(const ScriptCheck& check);

/// A dialogue line's speaker and words; false for any other line.
bool splitDialogue(const QString& line, QString* name = nullptr, QString* words = nullptr);

/// The script inside a model's answer: the fenced block (or the answer without stray fences),
/// without a leading 【…】 tag line and without a leading episode title line.
QString cleanScriptAnswer(const QString& answer);

/// What is shown while an answer streams in: the raw text without a leading fence line and
/// without a leading 【…】 tag line.
QString streamingView(const QString& raw);

/// Chapter content of script text: every non-blank line trimmed, escaped and made one paragraph.
QString scriptToHtml(const QString& text);

}  // namespace penvale::adapt
