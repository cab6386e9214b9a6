/*
 * Turns an asset's body, fields and aliases into their stored shape. sanitizeAssetText parses a
 * body only when its first non-blank text is a label line. It then routes every line through
 * labelOf into fields, aliases or the kept body, and both of its return paths pass the fields
 * through tidyFields. tidyFields merges the two relation keys and hands the text to tidyRelation,
 * which uses parseRelationPhrase to drop target–role pairs already named. parseRelationPhrase
 * depends on the canonicalRoles and roleWords tables. splitAliases stands apart and serves a
 * single typed alias box.
 */
#include "core/asset_text.h"

#include <QHash>
#include <QSet>

namespace penvale::bible {

namespace {

const QString kRole = QStringLiteral("role");
const QString kState = QStringLiteral("state");
const QString kAppear = QStringLiteral("appear");
const QString kRelation = QStringLiteral("relation");
const QString kRelationLabel = QStringLiteral("关系");

enum class Label { Role, State, Appear, Aliases, Relation, Note };

struct LabelWord {
  const char16_t* word;
  Label label;
};

const LabelWord kLabels[] = {{u"身份", Label::Role},    {u"状态", Label::State},
                             {u"首见", Label::Appear},  {u"别名", Label::Aliases},
                             {u"关系", Label::Relation}, {u"备注", Label::Note}};

bool isColon(QChar c) { return c == u'：' || c == u':'; }

// The label a line starts with ("身份：…"), and the text after its colon.
std::optional<Label> labelOf(QStringView line, QString* value) {
  // The size test makes sure a character follows the word before at() reads it. "身份：书生" gives Role
  // with value "书生". "身份 ：书生" gives none, because a space between the word and the colon breaks
  // the match.
  for (const LabelWord& l : kLabels) {
    const QStringView word(l.word);
    if (line.startsWith(word) && line.size() > word.size() && isColon(line.at(word.size()))) {
      if (value) *value = line.mid(word.size() + 1).trimmed().toString();
      return l.label;
    }
  }
  return std::nullopt;
}

QStringView trimmedStart(QStringView text) {
  qsizetype i = 0;
  while (i < text.size() && text.at(i).isSpace()) ++i;
  return text.mid(i);
}

// digitValue maps any Unicode decimal digit to its value, so full-width "０５" becomes "05" and then
// "5". A lone "0" stays, since the loop stops at one character.
QString digitsOf(QStringView run) {
  QString out;
  for (QChar c : run) out += QChar(u'0' + c.digitValue());
  // Leading zeros say nothing about the chapter ("05" is chapter 5).
  while (out.size() > 1 && out.startsWith(u'0')) out.remove(0, 1);
  return out;
}

// "第2卷第5章" names chapter 5: the digits right before 章. A value without 章 counts only
// when it holds one run of digits ("12"); Chinese numerals are not read.
QString appearValue(const QString& value) {
  // Only the first 章 is looked at. In "第2卷第5章", end stops at 章 and start walks back over "5",
  // giving "第5章". Spaces before 章 are skipped, so "第 12 章" gives "第12章". "第五章" has no digits
  // before 章 and yields empty.
  const qsizetype at = value.indexOf(u'章');
  if (at >= 0) {
    qsizetype end = at;
    while (end > 0 && value.at(end - 1).isSpace()) --end;
    qsizetype start = end;
    while (start > 0 && value.at(start - 1).isDigit()) --start;
    if (start == end) return {};
    return QStringLiteral("第%1章").arg(digitsOf(QStringView(value).mid(start, end - start)));
  }
  // Without 章 the value must hold exactly one digit run. "12" gives "第12章". "3-4" finds a second
  // run and yields empty, as does a value with no digits.
  QStringView run;
  for (qsizetype i = 0; i < value.size();) {
    if (!value.at(i).isDigit()) {
      ++i;
      continue;
    }
    qsizetype j = i;
    while (j < value.size() && value.at(j).isDigit()) ++j;
    if (!run.isEmpty()) return {};
    run = QStringView(value).mid(i, j - i);
    i = j;
  }
  if (run.isEmpty()) return {};
  return QStringLiteral("第%1章").arg(digitsOf(run));
}

// Every separator ends a part, so empty parts are kept: "a、、b" gives "a", "", "b", and empty text
// gives one empty part. Callers drop blanks themselves.
QStringList splitAt(const QString& text, QStringView separators, bool alsoSpace) {
  QStringList out;
  QString part;
  for (QChar c : text) {
    if (separators.contains(c) || (alsoSpace && c.isSpace())) {
      out << part;
      part.clear();
    } else {
      part += c;
    }
  }
  out << part;
  return out;
}

// Built once, on the first call. Variants map to one word, e.g. 主人 to 主. parseRelationPhrase
// accepts the mapped word only if roleWords holds it.
const QHash<QString, QString>& canonicalRoles() {
  static const QHash<QString, QString> table = [] {
    QHash<QString, QString> t;
    auto add = [&t](std::initializer_list<const char16_t*> words, const char16_t* canonical) {
      for (const char16_t* w : words) t.insert(QString::fromUtf16(w), QString::fromUtf16(canonical));
    };
    add({u"主子", u"主人", u"家主"}, u"主");
    add({u"兄", u"哥哥", u"弟", u"弟弟"}, u"兄弟");
    add({u"父", u"父亲", u"子", u"儿子"}, u"父子");
    add({u"夫", u"丈夫", u"妻", u"妻子"}, u"夫妻");
    add({u"上级", u"下级", u"上司", u"下属", u"属下"}, u"上下");
    add({u"臣", u"君王"}, u"君臣");
    return t;
  }();
  return table;
}

const QSet<QString>& roleWords() {
  static const QSet<QString> set = [] {
    QSet<QString> s;
    for (const char16_t* w :
         {u"兄",   u"兄长", u"大哥",   u"弟",     u"弟弟", u"父",   u"父亲", u"子",   u"儿子", u"妻",
          u"妻子", u"夫",   u"丈夫",   u"主",     u"主子", u"主人", u"臣",   u"君臣", u"君",   u"母",
          u"母亲", u"女",   u"女儿",   u"孙",     u"孙女", u"叔",   u"伯",   u"侄",   u"婿",   u"妃",
          u"后",   u"妾",   u"师",     u"师父",   u"徒弟", u"弟子", u"对手", u"宿敌", u"盟友", u"友",
          u"上级", u"下级", u"上司",   u"下属",   u"属下", u"同僚", u"同袍", u"亲信", u"部将", u"谋士",
          u"主公", u"家臣", u"门生",   u"义子",   u"养子", u"甥",   u"舅",   u"岳父", u"女婿", u"未婚妻",
          u"未婚夫", u"表哥", u"表弟", u"堂兄",   u"堂弟", u"胞弟", u"胞兄", u"亲子", u"嫡子", u"庶子",
          u"长子", u"次子"})
      s.insert(QString::fromUtf16(w));
    return s;
  }();
  return set;
}

// Parts that do not parse are kept once, by exact text. Parsed parts survive only for targets not
// yet seen with the same role. For "张三之师；张三之师；李四、张三之师", the first is kept as written and the
// second adds nothing. The third keeps only 李四 and becomes "李四之师", giving "张三之师；李四之师". Only the
// first six parts survive.
QString tidyRelation(const QString& value) {
  QStringList kept;
  QSet<QString> keptPlain;
  QHash<QString, QSet<QString>> seen;  // role → targets already named with it
  for (const QString& raw : splitAt(value, u"；;", false)) {
    const QString part = raw.trimmed();
    if (part.isEmpty()) continue;
    const auto phrase = parseRelationPhrase(part);
    if (!phrase) {
      if (!keptPlain.contains(part)) {
        keptPlain.insert(part);
        kept << part;
      }
      continue;
    }
    QSet<QString>& known = seen[phrase->role];
    QStringList fresh;
    for (const QString& t : phrase->targets)
      if (!known.contains(t) && !fresh.contains(t)) fresh << t;
    if (fresh.isEmpty()) continue;
    for (const QString& t : fresh) known.insert(t);
    // A single-target phrase keeps the author's wording. A multi-target one is rewritten as one
    // "target之role" part per new target.
    if (phrase->targets.size() == 1) {
      kept << part;
    } else {
      for (const QString& t : fresh) kept << t + u'之' + phrase->role;
    }
  }
  return kept.mid(0, 6).join(u'；');
}

}  // namespace

// All white space is removed first. Connectors are tried in the order 之, 的, 为, 是, each at its
// first occurrence, and one that fails falls through to the next. In "张三 与 李四 的 师父" there is no 之,
// so 的 splits it into targets 张三 and 李四 and role 师父, which roleWords holds.
std::optional<RelationPhrase> parseRelationPhrase(const QString& part) {
  QString s;
  for (QChar c : part)
    if (!c.isSpace()) s += c;
  for (QChar connector : {u'之', u'的', u'为', u'是'}) {
    const qsizetype at = s.indexOf(connector);
    if (at <= 0 || at == s.size() - 1) continue;
    QStringList targets;
    for (const QString& t : splitAt(s.left(at), u"、,，与和及", false))
      if (!t.isEmpty()) targets << t;
    if (targets.isEmpty()) continue;
    QString role = s.mid(at + 1);
    if (role.startsWith(u'一') || role.startsWith(u'其')) role.remove(0, 1);
    if (role.endsWith(u'的') || role.endsWith(u'地') || role.endsWith(u'得')) role.chop(1);
    role = canonicalRoles().value(role, role);
    if (roleWords().contains(role)) return RelationPhrase{targets, role};
  }
  return std::nullopt;
}

// QMap iterates by key, so "relation" sorts before "关系" and its text comes first in the merge. A
// relation that tidies to nothing, such as "；", is dropped altogether.
QMap<QString, QString> tidyFields(const QMap<QString, QString>& fields) {
  QMap<QString, QString> out;
  QString relation;
  for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
    const QString v = it.value().trimmed();
    if (v.isEmpty()) continue;
    if (it.key() == kRelation || it.key() == kRelationLabel) {
      // Both keys at once: neither text is lost, the clean-up drops what repeats.
      relation = relation.isEmpty() ? v : relation + u'；' + v;
      continue;
    }
    out.insert(it.key(), v);
  }
  if (!relation.isEmpty()) {
    const QString tidy = tidyRelation(relation);
    if (!tidy.isEmpty()) out.insert(kRelation, tidy);
  }
  return out;
}

// fill writes a field only when the caller's value is blank, so existing fields win over labelled
// lines. Unlabelled lines, labels with an empty value, and 備注-free 备注 values (without their label)
// stay in the body, trimmed, with blank lines dropped.
AssetText sanitizeAssetText(const QString& body, const QMap<QString, QString>& fields,
                            const QStringList& aliases) {
  if (!labelOf(trimmedStart(body), nullptr)) return {body, tidyFields(fields), aliases};
  QMap<QString, QString> f = fields;
  QStringList names = aliases;
  QStringList kept;
  auto fill = [&f](const QString& key, const QString& value) {
    if (f.value(key).trimmed().isEmpty() && !value.isEmpty()) f.insert(key, value);
  };
  for (const QString& raw : body.split(u'\n')) {
    const QString line = raw.trimmed();
    if (line.isEmpty()) continue;
    QString value;
    const auto label = labelOf(line, &value);
    if (!label || value.isEmpty()) {
      kept << line;
      continue;
    }
    switch (*label) {
      case Label::Role:
        fill(kRole, value);
        break;
      case Label::State:
        fill(kState, value);
        break;
      case Label::Relation:
        fill(kRelation, value);
        break;
      case Label::Appear:
        // An unreadable chapter gives an empty value, which fill ignores. The line still counts as
        // labelled, so it leaves the body.
        fill(kAppear, appearValue(value));
        break;
      case Label::Aliases:
        for (const QString& part : splitAt(value, u"、,，", false))
          if (const QString a = part.trimmed(); !a.isEmpty() && !names.contains(a)) names << a;
        break;
      case Label::Note:
        kept << value;
        break;
    }
  }
  QStringList cleanAliases;
  for (const QString& a : names) {
    const QString t = a.trimmed();
    if (t.isEmpty() || t == u"无" || t == u"\"\"" || t == u"“”") continue;
    cleanAliases << a;
  }
  return {kept.join(u'\n').trimmed(), tidyFields(f), cleanAliases};
}

// Comparison uses trimmed text. "阿三、 三哥, 阿三" with title "阿三" splits into "阿三", "", "三哥", "", "阿三"
// and gives only "三哥".
QStringList splitAliases(const QString& text, const QString& title) {
  const QString self = title.trimmed();
  QStringList out;
  for (const QString& raw : splitAt(text, u"、,，;；", true)) {
    const QString a = raw.trimmed();
    if (a.isEmpty() || a == self || out.contains(a)) continue;
    out << a;
  }
  return out;
}

}  // namespace penvale::bible
