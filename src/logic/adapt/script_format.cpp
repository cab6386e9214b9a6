/*
 * Reads and tidies script text written as △ scene headers and 名：台词 dialogue lines. checkScript
 * counts non-blank lines, scenes and dialogue lines, using splitDialogue for the dialogue. It
 * turns those counts into issue strings, and checkLine joins them into one status line.
 * cleanScriptAnswer and streamingView strip fences and a leading 【…】 tag line from model output;
 * cleanScriptAnswer also drops an episode title line. scriptToHtml turns script text into one
 * paragraph per line. checkScript, cleanScriptAnswer, streamingView and scriptToHtml first map
 * \r\n and lone \r to \n, so splitting sees a single kind of break.
 */
#include "logic/adapt/script_format.h"

#include <QRegularExpression>

#include "core/text.h"

namespace penvale::adapt {

namespace {

// \r\n is replaced before a lone \r, otherwise one Windows break would become two line feeds and
// add a blank line.
QString withUnixBreaks(const QString& s) {
  QString out = s;
  out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  out.replace(u'\r', u'\n');
  return out;
}

// Both the full-width and the ASCII colon count, so 甲：台词 and 甲:台词 split the same way.
bool isColon(QChar c) { return c == u'：' || c == u':'; }

bool isSceneHeader(const QString& trimmedLine) { return trimmedLine.startsWith(u'△'); }

// 人物 followed by either colon may appear anywhere in the header, not only at its end.
bool hasCast(const QString& header) {
  static const QRegularExpression cast(QStringLiteral("人物[：:]"));
  return cast.match(header).hasMatch();
}

// A tag line such as 【第三场】 or 【闪回】 that models put before the script.
bool isTagLine(const QString& line) {
  // The line must hold one to eight characters between the brackets and nothing else; 【闪回】
  // matches, while a longer bracketed phrase or text after 】 does not.
  static const QRegularExpression tag(QStringLiteral("^【[^】\\n]{1,8}】$"));
  return tag.match(line.trimmed()).hasMatch();
}

// The pattern accepts 第…集/场/幕 with Arabic, full-width or Chinese numerals, or EP plus digits,
// optionally followed by a colon or a space and any text. A line holding △ anywhere is refused, so
// a line such as 第1场 followed by a △ header stays in the script.
bool isEpisodeTitle(const QString& line) {
  static const QRegularExpression title(
      QStringLiteral("^(?:第\\s*[0-9０-９零〇一二两三四五六七八九十百千]+\\s*[集场幕]|[Ee][Pp]\\s*[0-9]+)(?:"
                     "\\s*[:：].*|\\s+.*)?$"));
  const QString t = line.trimmed();
  return !t.contains(u'△') && title.match(t).hasMatch();
}

// Removes the first line of `s` (with its line feed).
QString dropFirstLine(const QString& s) {
  // With no line feed the whole string is the first line, so the result is empty.
  const qsizetype nl = s.indexOf(u'\n');
  return nl < 0 ? QString() : s.mid(nl + 1);
}

QString firstLine(const QString& s) {
  const qsizetype nl = s.indexOf(u'\n');
  return nl < 0 ? s : s.left(nl);
}

QString dropLeadingBlankLines(QString s) {
  while (!s.isEmpty()) {
    const QString line = firstLine(s);
    if (!line.trimmed().isEmpty()) break;
    // The blank line is also the last one (no line feed follows it), so nothing remains.
    if (line.size() == s.size()) return QString();
    // The +1 also skips the line feed that ends the blank line.
    s = s.mid(line.size() + 1);
  }
  return s;
}

// Only &, < and > are escaped; the result is only placed inside <p> element content.
QString escapeScriptLine(const QString& line) {
  QString out;
  out.reserve(line.size() + 8);
  for (const QChar c : line) {
    if (c == u'&')
      out += QLatin1String("&amp;");
    else if (c == u'<')
      out += QLatin1String("&lt;");
    else if (c == u'>')
      out += QLatin1String("&gt;");
    else
      out += c;
  }
  return out;
}

}  // namespace

// Splits at the first colon of either kind. The speaker must be 1 to 10 code points with no
// whitespace and none of the characters in kNotInName, and the words must not be empty. For
// example, 林晚：走吧 gives 林晚 and 走吧, while ：走吧 or 林晚： fail.
bool splitDialogue(const QString& line, QString* name, QString* words) {
  const QString t = line.trimmed();
  qsizetype colon = -1;
  for (qsizetype i = 0; i < t.size(); ++i) {
    if (isColon(t[i])) {
      colon = i;
      break;
    }
  }
  // -1 means no colon was found; 0 means the colon is the first character, leaving no speaker.
  if (colon <= 0) return false;
  const QString who = t.left(colon);
  // Counted in code points, so a character outside the BMP counts once.
  const qsizetype len = text::codePointLength(who);
  if (len < 1 || len > 10) return false;
  static const QString kNotInName = QStringLiteral("。！？…，、");
  for (const QChar c : who)
    if (c.isSpace() || kNotInName.contains(c)) return false;
  const QString said = t.mid(colon + 1).trimmed();
  if (said.isEmpty()) return false;
  // Either output may be null when the caller only needs the other part or just the yes/no answer.
  if (name) *name = who;
  if (words) *words = said;
  return true;
}

// Blank lines are not counted. A scene header is counted only as a scene, never also as dialogue,
// even though it contains 人物：. Issues are appended in a fixed order: no scene, headers without
// cast, long dialogue, no dialogue.
ScriptCheck checkScript(const QString& text) {
  ScriptCheck c;
  for (const QString& raw : withUnixBreaks(text).split(u'\n')) {
    const QString line = raw.trimmed();
    if (line.isEmpty()) continue;
    ++c.lines;
    if (isSceneHeader(line)) {
      ++c.scenes;
      if (!hasCast(line)) ++c.headersNoCast;
      continue;
    }
    QString words;
    if (splitDialogue(line, nullptr, &words)) {
      ++c.says;
      // Strictly greater, so dialogue of exactly kLongSayChars code points is not flagged.
      if (text::codePointLength(words) > kLongSayChars) ++c.longSays;
    }
  }
  if (c.scenes == 0) c.issues << QStringLiteral("没识别到 △ 场景头，可能被写成了小说体");
  if (c.headersNoCast > 0) c.issues << QStringLiteral("%1 个场景头没写「人物：」").arg(c.headersNoCast);
  if (c.longSays > 0)
    c.issues << QStringLiteral("%1 句台词超过 %2 字，建议拆开").arg(c.longSays).arg(kLongSayChars);
  if (c.says == 0) c.issues << QStringLiteral("没识别到「角色名：台词」行");
  return c;
}

// For example, 3 scenes, 20 dialogue lines and 40 lines with no issues give "3 场 · 20 句台词 · 40 行 ·
// " followed by the pass text.
QString checkLine(const ScriptCheck& check) {
  const QString head =
      QStringLiteral("%1 场 · %2 句台词 · %3 行 · ").arg(check.scenes).arg(check.says).arg(check.lines);
  return head + (check.issues.isEmpty() ? QStringLiteral("格式过关，场次表能直接认出来")
                                        : check.issues.join(QStringLiteral("；")));
}

QString cleanScriptAnswer(const QString& answer) {
  QString s = withUnixBreaks(answer).trimmed();
  // The non-greedy capture takes only the first fenced block; whatever follows ``` on the opening
  // line, such as a language tag, is dropped with that line.
  static const QRegularExpression fenced(QStringLiteral("```[^\\n]*\\n([\\s\\S]*?)```"));
  if (const QRegularExpressionMatch m = fenced.match(s); m.hasMatch()) {
    s = m.captured(1);
  } else {
    // Without a complete block, a stray opening fence line is dropped whole and a trailing ``` is
    // cut off.
    if (s.startsWith(QLatin1String("```"))) s = dropFirstLine(s);
    if (s.endsWith(QLatin1String("```"))) s.chop(3);
  }
  // Blank lines are removed before and after the tag check, so both the tag and the title are
  // looked for on the first non-blank line.
  s = dropLeadingBlankLines(s);
  if (!s.isEmpty() && isTagLine(firstLine(s))) s = dropFirstLine(s);
  s = dropLeadingBlankLines(s);
  // A title line only names the episode; the episode's chapter title carries that.
  if (!s.isEmpty() && isEpisodeTitle(firstLine(s))) s = dropLeadingBlankLines(dropFirstLine(s));
  while (!s.isEmpty() && s.back().isSpace()) s.chop(1);
  return s;
}

// Works on a prefix of the answer that is still growing, so each step must hold for partial text.
// A leading fence with no line feed yet hides everything, and a 【 line is hidden while it may
// still turn out to be a tag line.
QString streamingView(const QString& raw) {
  QString s = withUnixBreaks(raw);
  while (!s.isEmpty() && s.front().isSpace()) s.remove(0, 1);
  // Even a single backtick is taken as the start of a fence, because more may still arrive.
  if (s.startsWith(u'`')) {
    // The fence line is still arriving: nothing of it is shown.
    if (!s.contains(u'\n')) return QString();
    s = dropFirstLine(s);
  }
  s = dropLeadingBlankLines(s);
  if (s.startsWith(u'【')) {
    // A lone 【 line is hidden if it is already a full tag or its 】 has not arrived yet. Once 】 is
    // present but the line is not a tag (too long, or text after it), the line is shown.
    if (!s.contains(u'\n')) return isTagLine(s) || !s.contains(u'】') ? QString() : s;
    if (isTagLine(firstLine(s))) s = dropLeadingBlankLines(dropFirstLine(s));
  }
  return s;
}

// Blank lines vanish, so gaps between scenes are not kept; for example "a\n\n b" gives
// <p>a</p><p>b</p>.
QString scriptToHtml(const QString& text) {
  QString html;
  for (const QString& raw : withUnixBreaks(text).split(u'\n')) {
    const QString line = raw.trimmed();
    if (line.isEmpty()) continue;
    html += QLatin1String("<p>") + escapeScriptLine(line) + QLatin1String("</p>");
  }
  return html;
}

}  // namespace penvale::adapt
