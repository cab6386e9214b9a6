/*
 * Turns an answer text into a list of shots and the shots back into text. parseShots strips code
 * fences, reads the span from the first '{' to the last '}' as leniently as it can and takes the
 * shots from a known array; failing that it reads bar-separated table rows, then single flat
 * objects holding "no", and numbers whatever it found from 1. checkShots tallies the shots and
 * lists the problems to show, storyboardText renders them as Markdown, and both prompts come from
 * bundled text resources registered once on first use.
 */
#include "logic/storyboard/storyboard.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

#include "core/resources.h"

// Resources of a static library are registered by hand, outside any namespace.
static void initStoryboardPrompts() { Q_INIT_RESOURCE(storyboard_prompts); }

namespace penvale::storyboard {

namespace {

// call_once registers the library's resources before the first read, also when several threads
// read at once.
QString boardResource(const QString& name) {
  static std::once_flag once;
  std::call_once(once, initStoryboardPrompts);
  return resources::text(QStringLiteral(":/storyboard/") + name);
}

QString boardPiece(const QString& key) {
  static const QHash<QString, QString> pieces = [] {
    QHash<QString, QString> out;
    // Each line is "key<TAB>text"; lines without a tab or with an empty key are skipped, a
    // repeated key keeps its last text, and an unknown key yields an empty string.
    for (const QString& line : boardResource(QStringLiteral("storyboard_user.txt")).split(u'\n')) {
      const qsizetype tab = line.indexOf(u'\t');
      if (tab > 0) out.insert(line.left(tab), line.mid(tab + 1));
    }
    return out;
  }();
  return pieces.value(key);
}

/// Fills {name} slots in one pass, so a value holding braces is never read as a slot.
QString fillBoardSlots(const QString& tmpl, const QHash<QString, QString>& values) {
  QString out;
  // Example: "{title}（{limit}）" with title "{limit}" gives "{limit}（12）", since filled text is not
  // scanned again; an unknown slot or a '{' without '}' is copied as it stands.
  for (qsizetype i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == u'{') {
      const qsizetype close = tmpl.indexOf(u'}', i);
      if (close > i && values.contains(tmpl.mid(i + 1, close - i - 1))) {
        out += values.value(tmpl.mid(i + 1, close - i - 1));
        i = close;
        continue;
      }
    }
    out += tmpl[i];
  }
  return out;
}

QString jsonText(const QJsonValue& v) {
  if (v.isString()) return v.toString().trimmed();
  // Numbers come back in QString::number's form, so 2.5 is "2.5"; arrays and objects give empty
  // text.
  if (v.isDouble()) return QString::number(v.toDouble());
  if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  return {};
}

/// The first of `names` the object has (not null), as text.
QString firstField(const QJsonObject& o, std::initializer_list<const char16_t*> names) {
  for (const char16_t* n : names) {
    const QJsonValue v = o.value(QString::fromUtf16(n));
    // The first present name wins even when its text is empty, so "scene": "" hides a later "场景".
    if (!v.isUndefined() && !v.isNull()) return jsonText(v);
  }
  return {};
}

Shot shotFromObject(const QJsonObject& o) {
  // Any "no" in the object is ignored; parseShots renumbers afterwards.
  Shot s;
  s.scene = firstField(o, {u"scene", u"场景", u"place"});
  s.sec = shotSeconds(firstField(o, {u"sec", u"时长", u"seconds"}));
  s.size = normalizeShotSize(firstField(o, {u"size", u"景别", u"shot"}));
  s.frame = firstField(o, {u"frame", u"画面", u"desc", u"description"});
  s.line = firstField(o, {u"line", u"台词", u"dialogue"});
  s.sfx = firstField(o, {u"sfx", u"音效", u"sound"});
  return s;
}

void renumber(QList<Shot>& shots) {
  for (int i = 0; i < shots.size(); ++i) shots[i].no = i + 1;
}

/// Curly double quotes made straight and trailing commas removed.
QString mendJson(QString text) {
  static const QRegularExpression trailingComma(QStringLiteral(",\\s*([}\\]])"));
  // Curly quotes become straight everywhere, inside strings too; then ", }" and ", ]" lose their
  // comma.
  text.replace(QChar(0x201C), u'"').replace(QChar(0x201D), u'"');
  text.replace(trailingComma, QStringLiteral("\\1"));
  return text;
}

std::optional<QJsonObject> parseObject(const QString& text) {
  QJsonParseError err;
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &err);
  if (err.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  return doc.object();
}

/// The object read as it is, then mended, then mended with line breaks and tabs as blanks.
std::optional<QJsonObject> readLenient(const QString& span) {
  if (auto o = parseObject(span)) return o;
  QString mended = mendJson(span);
  if (auto o = parseObject(mended)) return o;
  // Raw line breaks and tabs are not allowed inside JSON strings, so this last try turns them into
  // blanks.
  mended.replace(u'\n', u' ').replace(u'\t', u' ');
  return parseObject(mended);
}

QString stripFences(QString text) {
  text.remove(u'\r');
  text = text.trimmed();
  // The opening fence's whole line goes, language tag included; a fence with no line after it
  // leaves nothing.
  if (text.startsWith(QLatin1String("```"))) {
    const qsizetype nl = text.indexOf(u'\n');
    text = nl < 0 ? QString() : text.mid(nl + 1);
  }
  if (text.endsWith(QLatin1String("```"))) text.chop(3);
  return text.trimmed();
}

QList<Shot> shotsFromList(const QJsonObject& o) {
  for (const char16_t* name : {u"shots", u"storyboard", u"镜头"}) {
    const QJsonArray list = o.value(QString::fromUtf16(name)).toArray();
    // The first name with a non-empty array is used; items that are not objects are skipped, so an
    // array of only strings gives no shots and the other names are not tried.
    if (list.isEmpty()) continue;
    QList<Shot> shots;
    for (const QJsonValue& item : list)
      if (item.isObject()) shots << shotFromObject(item.toObject());
    return shots;
  }
  return {};
}

QList<Shot> shotsFromLines(const QString& text) {
  static const QRegularExpression bar(QStringLiteral("[|｜]"));
  static const QRegularExpression ruleLine(QStringLiteral("^[\\s|｜:：\\-—]+$"));
  QList<Shot> shots;
  for (const QString& raw : text.split(u'\n')) {
    const QString line = raw.trimmed();
    // Lines starting with a brace are JSON, not table rows.
    if (line.isEmpty() || line.startsWith(u'{') || line.startsWith(u'}') || !line.contains(bar)) continue;
    if (ruleLine.match(line).hasMatch()) continue;  // a Markdown table's rule
    QStringList f = line.split(bar);
    // A table row's outer bars hold nothing.
    if (!f.isEmpty() && f.first().trimmed().isEmpty()) f.removeFirst();
    if (!f.isEmpty() && f.last().trimmed().isEmpty()) f.removeLast();
    for (QString& x : f) x = x.trimmed();
    Shot s;
    // Columns are read in order scene, seconds, size, frame, line, sound; missing ones stay empty,
    // seconds default to 3 and size to 中景.
    s.scene = f.value(0);
    s.sec = shotSeconds(f.value(1));
    s.size = normalizeShotSize(f.value(2));
    s.frame = f.value(3);
    s.line = f.value(4);
    s.sfx = f.value(5);
    shots << s;
  }
  return shots;
}

QList<Shot> shotsFromFragments(const QString& text) {
  // Only innermost brace pairs match, so each flat shot object of a broken list can still be read
  // alone.
  static const QRegularExpression fragment(QStringLiteral("\\{[^{}]*\\}"));
  QList<Shot> shots;
  for (auto it = fragment.globalMatch(text); it.hasNext();) {
    const QString piece = it.next().captured(0);
    if (!piece.contains(QLatin1String("\"no\""))) continue;
    if (const auto o = readLenient(piece)) shots << shotFromObject(*o);
  }
  return shots;
}

}  // namespace

const QStringList& shotSizes() {
  static const QStringList sizes{QStringLiteral("远景"), QStringLiteral("全景"), QStringLiteral("中景"),
                                 QStringLiteral("近景"), QStringLiteral("特写")};
  return sizes;
}

QString normalizeShotSize(const QString& text) {
  static const QRegularExpression brackets(QStringLiteral("[(（【\\[][^)）】\\]]*[)）】\\]]"));
  QString t = text;
  // Bracketed notes go first, so "近景（慢推）" becomes 近景.
  t.remove(brackets);
  t = t.trimmed();
  if (shotSizes().contains(t)) return t;
  // Checked before the plain sizes because "大全景" also contains 全景 and must map to 远景.
  if (t.contains(QLatin1String("大远景")) || t.contains(QStringLiteral("大全")))
    return QStringLiteral("远景");
  if (t.contains(QStringLiteral("中近"))) return QStringLiteral("近景");
  if (t.contains(QStringLiteral("半身"))) return QStringLiteral("中景");
  for (const QString& s : shotSizes())
    if (t.contains(s)) return s;
  // Empty or unrecognised sizes become 中景.
  return QStringLiteral("中景");
}

int shotSeconds(const QString& text) {
  // The first number, not every digit: "2.5" is two and a half seconds, not 25.
  static const QRegularExpression number(QStringLiteral("\\d+(?:\\.\\d+)?"));
  const QRegularExpressionMatch m = number.match(text);
  if (!m.hasMatch()) return 3;
  // Rounded, then clamped: "0.4秒" gives 1; text without a number gave 3 above.
  const double v = std::round(m.captured(0).toDouble());
  return int(std::clamp(v, 1.0, double(kMaxParsedSec)));
}

ShotParse parseShots(const QString& answer) {
  const QString text = stripFences(answer);
  ShotParse out;
  // Example: "好的：{…}谢谢" keeps only the braces' span, so words around the object do not stop the
  // parse.
  const qsizetype open = text.indexOf(u'{'), close = text.lastIndexOf(u'}');
  if (open >= 0 && close > open)
    if (const auto o = readLenient(text.mid(open, close - open + 1))) out.shots = shotsFromList(*o);
  if (out.shots.isEmpty()) {
    out.shots = shotsFromLines(text);
    if (out.shots.isEmpty()) out.shots = shotsFromFragments(text);
    // fallback is set only when a fallback found shots; an answer yielding nothing reports false
    // with an empty list.
    out.fallback = !out.shots.isEmpty();
  }
  renumber(out.shots);
  return out;
}

ShotCheck checkShots(const QList<Shot>& shots) {
  ShotCheck c;
  c.count = int(shots.size());
  QStringList scenes;
  int repeats = 0;
  for (int i = 0; i < shots.size(); ++i) {
    const Shot& s = shots.at(i);
    c.seconds += s.sec;
    if (s.frame.trimmed().isEmpty()) ++c.noFrame;
    if (s.sec < 3) ++c.tooShort;
    // Scenes are counted by their trimmed text, each distinct text once.
    if (!s.scene.trimmed().isEmpty() && !scenes.contains(s.scene.trimmed())) scenes << s.scene.trimmed();
    // Adjacent pairs of the same size: 10 shots with 7 repeats give 70 > 60 and are flagged.
    if (i > 0 && s.size == shots.at(i - 1).size) ++repeats;
  }
  c.scenes = int(scenes.size());
  if (c.count == 0) c.issues << QStringLiteral("一个镜头都没解出来，模型可能没按 JSON 回");
  if (c.noFrame > 0) c.issues << QStringLiteral("%1 个镜头没写画面").arg(c.noFrame);
  if (c.tooShort > 0) c.issues << QStringLiteral("%1 个镜头短于 3 秒，可能来不及看清").arg(c.tooShort);
  // Three shots cannot say much about rhythm; exactly 60 % is still fine.
  if (c.count >= 4 && repeats * 10 > c.count * 6) c.issues << QStringLiteral("景别重复太多，画面会太平");
  return c;
}

QString storyboardSystemPrompt() {
  static const QString text = boardResource(QStringLiteral("storyboard_system.txt"));
  return text;
}

QString storyboardUserPrompt(const QString& form, const QString& title, int shotLimit, const QString& hint,
                             const QString& script) {
  // "anim" and "doc" pick their pieces; any other form, empty included, takes the formLive piece.
  const QString formLine = form == u"anim"  ? boardPiece(QStringLiteral("formAnim"))
                           : form == u"doc" ? boardPiece(QStringLiteral("formDoc"))
                                            : boardPiece(QStringLiteral("formLive"));
  // A limit of 0 or less falls back to the default.
  const int limit = shotLimit > 0 ? shotLimit : kDefaultShotLimit;
  QString out = formLine + u'\n';
  out +=
      fillBoardSlots(boardPiece(QStringLiteral("title")),
                     {{QStringLiteral("title"), title}, {QStringLiteral("limit"), QString::number(limit)}});
  out += u'\n';
  if (!hint.trimmed().isEmpty())
    out += fillBoardSlots(boardPiece(QStringLiteral("hint")), {{QStringLiteral("hint"), hint.trimmed()}});
  // The script is appended as it stands, not slot-filled, so braces in it survive.
  out += QStringLiteral("\n\n") + boardPiece(QStringLiteral("ask")) + QStringLiteral("\n\n") + script;
  return out;
}

QString storyboardText(const QString& title, const QList<Shot>& shots) {
  int seconds = 0;
  for (const Shot& s : shots) seconds += s.sec;
  QStringList blocks;
  blocks << QStringLiteral("# 分镜表 · %1").arg(title)
         << QStringLiteral("共 %1 镜 · 合计约 %2 秒").arg(shots.size()).arg(seconds);
  for (const Shot& s : shots) {
    QStringList lines;
    // Joined, not arg()ed: a scene holding "%1" must stay as written.
    lines << QStringLiteral("【镜 ") + QString::number(s.no) + QStringLiteral("】") + s.scene + u'\u3000' +
                 s.size + u'\u3000' + QString::number(s.sec) + u's'
          << QStringLiteral("画面：") + s.frame;
    if (!s.line.isEmpty()) lines << QStringLiteral("台词：") + s.line;
    if (!s.sfx.isEmpty()) lines << QStringLiteral("音效：") + s.sfx;
    blocks << lines.join(u'\n');
  }
  return blocks.join(QStringLiteral("\n\n"));
}

QString storyboardFileName(const QString& title) {
  QString t = title;
  for (const QChar c : QStringLiteral("\\/:*?\"<>|")) t.replace(c, u'_');
  return QStringLiteral("分镜表-") + t + QStringLiteral(".md");
}

}  // namespace penvale::storyboard
