/*
 * Builds the chapter director's prompt from a chapter card and reads the model's beat list back,
 * whether it comes as JSON or as labelled plain text. Prompt texts come from bundled resources
 * loaded once; the user text is put together from keyed template pieces with {name} slots.
 * parseBeats tries JSON first and hands anything else to parseBeatsText, and both paths end in
 * normalizeBeats, which picks each field from its first non-blank accepted key and cuts it to its
 * limit. saveDirectorCard and loadDirectorCard write and read the same card fields, pass beats
 * through normalizeBeats and accept beatsN only from kMinBeats to kMaxBeats.
 */
#include "logic/continuity/director.h"

#include <QHash>
#include <QRegularExpression>
#include <mutex>

#include "core/resources.h"
#include "core/text.h"
#include "logic/ai/json_answer.h"
#include "store/outlinestore.h"

// Resources of a static library are registered by hand, outside any namespace.
static void initDirectorPrompts() { Q_INIT_RESOURCE(director_prompts); }

namespace penvale::continuity {

namespace {

// call_once registers the prompt resources before the first read, and does it once even when
// several threads arrive together; every resource read in this file goes through here.
QString directorResource(const QString& name) {
  static std::once_flag once;
  std::call_once(once, initDirectorPrompts);
  return resources::text(QStringLiteral(":/continuity/") + name);
}

/// The fixed pieces of the user text, one "key<TAB>text" per line of the resource.
const QHash<QString, QString>& directorUserPieces() {
  // Built once on the first call by a function-local static. A line with no tab, or with the tab
  // first (an empty key), is skipped; a repeated key keeps the later line because insert replaces.
  // Example: "title\tTitle: {title}" maps "title" to "Title: {title}".
  static const QHash<QString, QString> pieces = [] {
    QHash<QString, QString> out;
    for (const QString& line : directorResource(QStringLiteral("director_user.txt")).split(u'\n')) {
      const qsizetype tab = line.indexOf(u'\t');
      if (tab > 0) out.insert(line.left(tab), line.mid(tab + 1));
    }
    return out;
  }();
  return pieces;
}

/// The piece `key` with its {name} slots filled in one pass, so a value that itself holds
/// braces is never read as a slot.
QString directorPiece(const QString& key, const QHash<QString, QString>& values = {}) {
  // A key missing from the resource gives an empty template, and so an empty piece.
  const QString tmpl = directorUserPieces().value(key);
  QString out;
  out.reserve(tmpl.size());
  // Scans left to right. On '{' it finds the next '}', and if the name between them is in values
  // it writes the value and jumps past the brace. An unknown name, or a '{' with no closing brace,
  // is copied as it stands. Example: template "A {x} {y}" with values {x: "{y}"} gives "A {y}
  // {y}": the inserted braces are not read again, and the unknown {y} stays.
  for (qsizetype i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == u'{') {
      const qsizetype close = tmpl.indexOf(u'}', i);
      if (close > i) {
        const QString name = tmpl.mid(i + 1, close - i - 1);
        if (values.contains(name)) {
          out += values.value(name);
          i = close;
          continue;
        }
      }
    }
    out += tmpl[i];
  }
  return out;
}

// A missing or non-string value becomes an empty string before trimming.
QString directorCardText(const QJsonObject& card, const char* key) {
  return card.value(QLatin1String(key)).toString().trimmed();
}

// simplified() first collapses runs of white space and newlines into single spaces, so the cut
// counts visible text only.
QString directorCut(const QString& s, int max) { return text::leftCodePoints(s.simplified(), max); }

/// A field's text from a stored or answered beat: strings as they are, lists of strings
/// joined by 、 (a model sometimes gives the cast as a list).
QString beatFieldText(const QJsonValue& v) {
  // Numbers go through QString::number, so a JSON 3 becomes "3". Booleans, null and objects give
  // an empty string, and non-string items inside a list are skipped.
  if (v.isString()) return v.toString();
  if (v.isArray()) {
    QStringList parts;
    for (const QJsonValue& item : v.toArray())
      if (item.isString()) parts << item.toString();
    return parts.join(u'、');
  }
  if (v.isDouble()) return QString::number(v.toDouble());
  return QString();
}

// Keys are tried in the order given, so an English key wins over a Chinese one when both are
// filled. The text is returned untrimmed; the simplified() in cutBeat tidies it later.
QString firstBeatField(const QJsonObject& o, std::initializer_list<const char16_t*> keys) {
  for (const char16_t* key : keys) {
    const QString s = beatFieldText(o.value(QString::fromUtf16(key)));
    if (!s.trimmed().isEmpty()) return s;
  }
  return QString();
}

// The brace list follows Beat's member order: place, cast, action, turn, end.
Beat cutBeat(const Beat& b) {
  return {directorCut(b.place, kBeatPlaceMax), directorCut(b.cast, kBeatCastMax),
          directorCut(b.action, kBeatActionMax), directorCut(b.turn, kBeatTurnMax),
          directorCut(b.end, kBeatEndMax)};
}

// A beat with only turn or end text counts as empty and is dropped by normalizeBeats.
bool beatKept(const Beat& b) { return !b.action.isEmpty() || !b.place.isEmpty() || !b.cast.isEmpty(); }

// --- reading a plain-text answer.

const QRegularExpression& beatHeadingPattern() {
  // Matches at the start of a line, after optional spaces, tabs or ideographic spaces, either 第
  // with one to three numerals and then 拍, or 拍 with one digit, then an optional . 、 : or ：.
  // Example: "第三拍：" and "拍2." both match, but "第10拍" does not, because 0 is not in the numeral
  // class.
  static const QRegularExpression re(
      QStringLiteral(
          "^[ \\t\\x{3000}]*(?:第[一二三四五六七八九十1-9]{1,3}拍|拍[1-9])[ \\t\\x{3000}]*[.、:：]?"),
      QRegularExpression::MultilineOption);
  return re;
}

/// A line that starts with one of `labels` and a colon (list markers and blanks allowed before).
QRegularExpression beatLabelledLine(const QString& labels) {
  // %1 is put in as a raw alternation, so the labels must already be regex text. List marks (> * -
  // • ·) and blanks may come before the label and bold asterisks after it. Only a half-width colon
  // is matched, which is why parseBeatsText turns full-width colons into half-width ones first.
  return QRegularExpression(QStringLiteral("^[ \\t\\x{3000}>*\\-•·]*(?:%1)[*]*[ \\t\\x{3000}]*:").arg(labels),
                            QRegularExpression::MultilineOption);
}

/// The value after the label: its first non-blank line before the next labelled line,
/// without a trailing ；, ; or 。.
QString beatLabelledValue(const QString& section, const QRegularExpression& label,
                          const QRegularExpression* stop) {
  // Only the first match of the label in the section is used.
  const QRegularExpressionMatch m = label.match(section);
  if (!m.hasMatch()) return QString();
  qsizetype end = section.size();
  // The stop search starts at the label's end, so the label cannot stop itself. A value left blank
  // on its own line then ends at the next labelled line instead of taking that line's text.
  if (stop) {
    const QRegularExpressionMatch s = stop->match(section, m.capturedEnd());
    if (s.hasMatch()) end = s.capturedStart();
  }
  const QString range = section.mid(m.capturedEnd(), end - m.capturedEnd());
  // Only the first non-blank line is taken, and later lines of a multi-line value are dropped. The
  // chop loop strips several trailing marks in a row, so "x。；" gives "x".
  for (const QString& line : range.split(u'\n')) {
    QString v = line.trimmed();
    if (v.isEmpty()) continue;
    while (v.endsWith(u'；') || v.endsWith(u';') || v.endsWith(u'。')) v.chop(1);
    return v.trimmed();
  }
  return QString();
}

// pattern is a regex fragment. The first match anywhere in the text wins, and only the rest of
// that line is taken, cut to kDirectorNoteMax code points.
QString beatNoteAfter(const QString& text, const QString& pattern) {
  const QRegularExpression re(pattern + QStringLiteral("[ \\t\\x{3000}]*:([^\\n]*)"));
  const QRegularExpressionMatch m = re.match(text);
  return m.hasMatch() ? text::leftCodePoints(m.captured(1).trimmed(), kDirectorNoteMax) : QString();
}

QString tooFewBeatsText(qsizetype n) { return QStringLiteral("只拆出 %1 拍，至少要 2 拍").arg(n); }

// Reads a non-JSON answer: it splits the text into sections at each beat heading and reads the
// labelled fields inside each section.
BeatsAnswer parseBeatsText(const QString& answer) {
  QString text = answer;
  // After this, label patterns only need the half-width colon, and quoted text uses plain double
  // quotes. Turning CRLF into LF keeps a stray '\r' out of line-based values.
  text.replace(u'：', u':').replace(QChar(0x201C), u'"').replace(QChar(0x201D), u'"');
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));

  // The patterns are static, so each regex is compiled once across calls.
  static const QRegularExpression placeRe = beatLabelledLine(QStringLiteral("地点|场景"));
  static const QRegularExpression castRe = beatLabelledLine(QStringLiteral("在场|人物"));
  static const QRegularExpression actionRe = beatLabelledLine(QStringLiteral("发生什么|发生|动作"));
  static const QRegularExpression turnRe = beatLabelledLine(QStringLiteral("这一拍的转折|转折"));
  static const QRegularExpression endRe = beatLabelledLine(QStringLiteral("收尾状态|收尾"));
  // A blank value must not take the next labelled line as its own.
  static const QRegularExpression anyLabelRe = beatLabelledLine(
      QStringLiteral("地点|场景|在场|人物|发生什么|发生|动作|这一拍的转折|转折|收尾状态|收尾|"
                     "(?:本章)?必须交代|绝不能违反|视角(?:人物)?"));

  // starts records where each heading begins and bodies where its text begins. A section runs from
  // its body to the next heading's start, or to the end of the text. Text before the first heading
  // belongs to no section.
  QList<qsizetype> starts;
  QList<qsizetype> bodies;
  for (auto it = beatHeadingPattern().globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    starts << m.capturedStart();
    bodies << m.capturedEnd();
  }
  QJsonArray raw;
  for (qsizetype i = 0; i < starts.size(); ++i) {
    const qsizetype end = i + 1 < starts.size() ? starts[i + 1] : text.size();
    const QString section = text.mid(bodies[i], end - bodies[i]);
    const QString action = beatLabelledValue(section, actionRe, &anyLabelRe);
    const QString finish = beatLabelledValue(section, endRe, &anyLabelRe);
    // A section with neither an action nor an end is skipped, so a stray heading does not become a
    // beat. Unlike the JSON path, a beat here does not need both fields.
    if (action.isEmpty() && finish.isEmpty()) continue;
    raw.append(QJsonObject{{QStringLiteral("place"), beatLabelledValue(section, placeRe, &anyLabelRe)},
                           {QStringLiteral("cast"), beatLabelledValue(section, castRe, &anyLabelRe)},
                           {QStringLiteral("action"), action},
                           {QStringLiteral("turn"), beatLabelledValue(section, turnRe, &anyLabelRe)},
                           {QStringLiteral("end"), finish}});
  }
  BeatsAnswer out;
  // Text beats go through the same normalizeBeats as JSON beats, so the field limits, the slot cap
  // and the dropping of empty beats all apply the same way.
  out.beats = normalizeBeats(raw);
  // The three notes are searched across the whole answer, not per section, and they are filled
  // even when ok ends up false.
  out.mustInclude = beatNoteAfter(text, QStringLiteral("(?:本章)?必须交代"));
  out.neverDo = beatNoteAfter(text, QStringLiteral("绝不能违反"));
  out.pov = beatNoteAfter(text, QStringLiteral("视角(?:人物)?"));
  // Example: one usable section gives the "只拆出 1 拍" message, while none at all means the answer
  // was neither JSON nor readable beat text.
  if (out.beats.size() >= kMinBeats) {
    out.ok = true;
  } else if (out.beats.isEmpty()) {
    out.why = QStringLiteral("回包既不是 JSON，也没有可识别的分拍文本");
  } else {
    out.why = tooFewBeatsText(out.beats.size());
  }
  return out;
}

}  // namespace

QJsonObject beatToJson(const Beat& beat) {
  return QJsonObject{{QStringLiteral("place"), beat.place},
                     {QStringLiteral("cast"), beat.cast},
                     {QStringLiteral("action"), beat.action},
                     {QStringLiteral("turn"), beat.turn},
                     {QStringLiteral("end"), beat.end}};
}

QJsonArray beatsToJson(const QList<Beat>& beats) {
  QJsonArray out;
  for (const Beat& b : beats) out.append(beatToJson(b));
  return out;
}

// The kMaxBeats bound counts array slots, not kept beats. A non-object or dropped entry among the
// first five still uses a slot, and entries past index four are never read.
QList<Beat> normalizeBeats(const QJsonValue& list) {
  QList<Beat> out;
  const QJsonArray array = list.toArray();
  for (qsizetype i = 0; i < array.size() && i < kMaxBeats; ++i) {
    if (!array[i].isObject()) continue;
    const QJsonObject o = array[i].toObject();
    const Beat b = cutBeat({firstBeatField(o, {u"place", u"location", u"地点"}),
                            firstBeatField(o, {u"cast", u"characters", u"人物", u"在场"}),
                            firstBeatField(o, {u"action", u"what", u"do", u"发生", u"发生什么"}),
                            firstBeatField(o, {u"turn", u"turnaround", u"转折", u"这一拍的转折"}),
                            firstBeatField(o, {u"end", u"ending", u"state", u"收尾", u"收尾状态"})});
    if (beatKept(b)) out << b;
  }
  return out;
}

// Going through JSON gives in-memory beats the same cutting, slot limit and dropping as stored
// ones.
QList<Beat> normalizeBeats(const QList<Beat>& beats) { return normalizeBeats(beatsToJson(beats)); }

// Example: "A、 B,,C" gives [A, B, C]; the empty part between the two commas is dropped.
QStringList castNames(const QString& cast) {
  static const QRegularExpression separators(QStringLiteral("[、,，;；/]"));
  QStringList out;
  for (const QString& part : cast.split(separators)) {
    const QString name = part.trimmed();
    if (!name.isEmpty()) out << name;
  }
  return out;
}

// Read once; later calls return the cached copy.
QString directorSystemPrompt() {
  static const QString text = directorResource(QStringLiteral("director_system.txt"));
  return text;
}

// Lines are pushed in a fixed order and joined with '\n', and each QString() entry becomes a blank
// line between blocks. Title, goal, conflict, hook and target always appear, with fallback pieces
// when blank. Each option block appears only when its trimmed text is non-empty.
QString buildDirectorPrompt(const QJsonObject& card, const QString& title, const DirectorPromptOptions& o) {
  QStringList lines;
  const QString unfilled = directorPiece(QStringLiteral("unfilled"));
  const auto orElse = [](const QString& s, const QString& fallback) { return s.isEmpty() ? fallback : s; };
  const QString t = title.trimmed();
  lines << directorPiece(QStringLiteral("title"),
                         {{QStringLiteral("title"), orElse(t, directorPiece(QStringLiteral("untitled")))}});
  lines << directorPiece(QStringLiteral("goal"),
                         {{QStringLiteral("goal"), orElse(directorCardText(card, "goal"),
                                                          directorPiece(QStringLiteral("goalBlank")))}});
  lines << directorPiece(
      QStringLiteral("conflict"),
      {{QStringLiteral("conflict"), orElse(directorCardText(card, "conflict"), unfilled)}});
  lines << directorPiece(QStringLiteral("hook"),
                         {{QStringLiteral("hook"), orElse(directorCardText(card, "hook"), unfilled)}});
  // The target is read as a number and truncated. A missing, non-numeric or non-positive target
  // gives 0 or less, which is replaced by 2500. Example: 3000.7 gives 3000.
  const int target = int(card.value(QStringLiteral("target")).toDouble());
  lines << directorPiece(QStringLiteral("target"),
                         {{QStringLiteral("target"), QString::number(target > 0 ? target : 2500)}});

  if (const QString events = o.events.trimmed(); !events.isEmpty())
    lines << QString() << directorPiece(QStringLiteral("events")) << events;
  if (const QString pov = directorCardText(card, "pov"); !pov.isEmpty())
    lines << directorPiece(QStringLiteral("pov"), {{QStringLiteral("pov"), pov}});
  if (const QString beats = o.beats.trimmed(); !beats.isEmpty())
    lines << directorPiece(QStringLiteral("beats"), {{QStringLiteral("beats"), beats}});
  // The volume line appears when either end is given. A missing start is passed as an empty
  // string, and a missing end gets the volumeEndBlank piece.
  const QString volStart = o.volumeStart.trimmed();
  const QString volEnd = o.volumeEnd.trimmed();
  if (!volStart.isEmpty() || !volEnd.isEmpty())
    lines << directorPiece(
        QStringLiteral("volume"),
        {{QStringLiteral("volumeStart"), volStart},
         {QStringLiteral("volumeEnd"), orElse(volEnd, directorPiece(QStringLiteral("volumeEndBlank")))}});
  // Blank musts are dropped and the rest are trimmed and joined with ；. Dead names are handled the
  // same way below, joined with 、.
  QStringList musts;
  for (const QString& m : o.musts)
    if (!m.trimmed().isEmpty()) musts << m.trimmed();
  if (!musts.isEmpty())
    lines << directorPiece(QStringLiteral("musts"), {{QStringLiteral("musts"), musts.join(u'；')}});
  if (const QString cls = o.classText.trimmed(); !cls.isEmpty())
    lines << directorPiece(QStringLiteral("class"), {{QStringLiteral("classText"), cls}});
  if (const QString memory = o.memory.trimmed(); !memory.isEmpty())
    lines << QString() << directorPiece(QStringLiteral("memory")) + u'\n' + memory;
  if (const QString knowledge = o.knowledge.trimmed(); !knowledge.isEmpty())
    lines << QString() << directorPiece(QStringLiteral("knowledgeHead")) << knowledge
          << directorPiece(QStringLiteral("knowledgeTail"));
  QStringList dead;
  for (const QString& d : o.dead)
    if (!d.trimmed().isEmpty()) dead << d.trimmed();
  if (!dead.isEmpty())
    lines << directorPiece(QStringLiteral("dead"), {{QStringLiteral("dead"), dead.join(u'、')}});
  // The bible and kit texts go in raw, with no piece around them, each after a blank line.
  if (const QString bible = o.bible.trimmed(); !bible.isEmpty()) lines << QString() << bible;
  if (const QString kit = o.kit.trimmed(); !kit.isEmpty()) lines << QString() << kit;
  lines << QString() << directorPiece(QStringLiteral("hard")) << directorPiece(QStringLiteral("last"));
  return lines.join(u'\n');
}

// JSON counts only as a bare array, or as an object whose beats field is an array; any other JSON,
// or none, goes to the text reader. The object is kept so the notes can be read from it. With a
// bare array it stays empty, so the notes come out empty.
BeatsAnswer parseBeats(const QString& answer) {
  const std::optional<QJsonValue> json = ai::readJsonAnswer(answer);
  QJsonValue list;
  QJsonObject object;
  if (json && json->isArray()) {
    list = *json;
  } else if (json && json->isObject() && json->toObject().value(QStringLiteral("beats")).isArray()) {
    object = json->toObject();
    list = object.value(QStringLiteral("beats"));
  } else {
    return parseBeatsText(answer);
  }

  BeatsAnswer out;
  out.beats = normalizeBeats(list);
  // JSON answers are held to more than the count. Every kept beat must have both an action and an
  // end, and the first one lacking either (numbered from 1) ends the parse with ok false and no
  // notes.
  if (out.beats.size() < kMinBeats) {
    out.why = tooFewBeatsText(out.beats.size());
    return out;
  }
  for (qsizetype i = 0; i < out.beats.size(); ++i) {
    if (out.beats[i].action.isEmpty() || out.beats[i].end.isEmpty()) {
      out.why = QStringLiteral("第 %1 拍缺“发生”或“收尾状态”").arg(i + 1);
      return out;
    }
  }
  out.ok = true;
  // beatFieldText lets a note come as a list of strings; directorCut collapses white space and
  // cuts it, with pov using the shorter kDirectorPovMax.
  out.mustInclude = directorCut(beatFieldText(object.value(QStringLiteral("mustInclude"))), kDirectorNoteMax);
  out.neverDo = directorCut(beatFieldText(object.value(QStringLiteral("neverDo"))), kDirectorNoteMax);
  out.pov = directorCut(beatFieldText(object.value(QStringLiteral("pov"))), kDirectorPovMax);
  return out;
}

QString saveDirectorCard(QJsonObject& state, const QString& chapterId, const DirectorSave& save) {
  // Normalising first means the count checked is of kept beats, not of what the caller passed.
  const QList<Beat> beats = normalizeBeats(save.beats);
  if (beats.size() < kMinBeats) return kTooFewBeatsToSave.toString();
  // Unless beatsN is set and in range, an empty QJsonValue, which is JSON null, is passed for it.
  const bool fixed = save.beatsN && *save.beatsN >= kMinBeats && *save.beatsN <= kMaxBeats;
  // All eight fields are passed on every save. The texts are trimmed, and a blank one is passed as
  // an empty string.
  OutlineStore::patchCard(
      state, chapterId,
      QJsonObject{{QStringLiteral("beats"), beatsToJson(beats)},
                  {QStringLiteral("beatsN"), fixed ? QJsonValue(*save.beatsN) : QJsonValue()},
                  {QStringLiteral("mustInclude"), save.mustInclude.trimmed()},
                  {QStringLiteral("neverDo"), save.neverDo.trimmed()},
                  {QStringLiteral("pov"), save.pov.trimmed()},
                  {QStringLiteral("goal"), save.goal.trimmed()},
                  {QStringLiteral("conflict"), save.conflict.trimmed()},
                  {QStringLiteral("hook"), save.hook.trimmed()}});
  return QString();
}

DirectorSave loadDirectorCard(const QJsonObject& card) {
  DirectorSave d;
  d.beats = normalizeBeats(card.value(QStringLiteral("beats")));
  const QJsonValue n = card.value(QStringLiteral("beatsN"));
  // Comparing with toInt() rejects fractions such as 3.5, and a string "3" is not a double, so it
  // is rejected too. Example: 4 is kept, while 6 or 3.5 leaves beatsN unset.
  if (n.isDouble() && n.toDouble() == double(n.toInt()) && n.toInt() >= kMinBeats && n.toInt() <= kMaxBeats)
    d.beatsN = n.toInt();
  // The texts come back as stored, untrimmed, and a non-string value becomes empty.
  d.mustInclude = card.value(QStringLiteral("mustInclude")).toString();
  d.neverDo = card.value(QStringLiteral("neverDo")).toString();
  d.pov = card.value(QStringLiteral("pov")).toString();
  d.goal = card.value(QStringLiteral("goal")).toString();
  d.conflict = card.value(QStringLiteral("conflict")).toString();
  d.hook = card.value(QStringLiteral("hook")).toString();
  return d;
}

}  // namespace penvale::continuity
