/*
 * Checks a director card and returns a list of error and warning entries, each tagged with the
 * field it concerns. Card-level checks run first, then checks of each beat, then checks between
 * neighbouring beats: repeated action, an object left in place and then taken away, an unexplained
 * change of place, and people appearing or leaving. Target, point of view, dead people, taboo
 * words and existing body text come last. Names are matched to cards through cardOfName and
 * resolveName, and hasHardErrors tells whether any entry is an error.
 */
#include "logic/continuity/director_check.h"

#include <QSet>

#include "core/text.h"

namespace penvale::continuity {

namespace {

// These are plain substring lists, so a hit anywhere counts, and one-character words such as 揣 or
// 走 also match inside longer words.
constexpr QStringView kCheckStayWords[] = {u"留在", u"搁在", u"放在", u"摊在",  u"摆在",
                                           u"仍在", u"还在", u"落在", u"留原处"};
constexpr QStringView kCheckTakeWords[] = {u"收起", u"收进", u"揣进", u"揣",   u"带走", u"拿走",  u"搬走",
                                           u"搬起", u"塞进", u"取走", u"抽走", u"拎起", u"收入袖"};
constexpr QStringView kCheckPlaceWords[] = {u"殿上", u"殿内", u"殿外", u"案上", u"案角", u"桌上", u"案头",
                                            u"供桌", u"手里", u"手中", u"怀中", u"怀里", u"袖中", u"原地",
                                            u"身边", u"门前", u"门外", u"地上", u"床上", u"心里", u"原处",
                                            u"这里", u"那里", u"一边", u"旁边"};
constexpr QStringView kCheckMoveWords[] = {u"走",   u"出殿", u"出门", u"离",     u"下山", u"上山", u"进城",
                                           u"进殿", u"进院", u"赶到", u"到山门", u"去了", u"转身", u"迈",
                                           u"踏",   u"退到", u"跨",   u"推门",   u"往回", u"回殿", u"回到",
                                           u"堵",   u"闯",   u"围",   u"拦",     u"进门", u"入殿"};
constexpr QStringView kCheckGroupWords[] = {u"弟子", u"兵卒", u"执事", u"老者", u"汉子",
                                            u"妇人", u"孩童", u"众人", u"散修", u"护卫",
                                            u"跟班", u"脚夫", u"村民", u"伙计", u"弟子们"};

template <size_t N>
bool dcContainsAny(QStringView text, const QStringView (&words)[N]) {
  for (QStringView w : words)
    if (text.contains(w)) return true;
  return false;
}

template <size_t N>
bool dcEqualsOne(QStringView text, const QStringView (&words)[N]) {
  for (QStringView w : words)
    if (text == w) return true;
  return false;
}

// Covers CJK Unified Ideographs and Extension A only; punctuation, Latin letters, digits and
// ideographic space all fail.
bool isCheckHan(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3400 && u <= 0x4DBF);
}

// The level strings "error" and "warn" are what hasHardErrors compares against.
CheckEntry dcError(const QString& field, const QString& text) {
  return {QStringLiteral("error"), field, text};
}
CheckEntry dcWarn(const QString& field, const QString& text) { return {QStringLiteral("warn"), field, text}; }

// i is zero-based, and the label shows it from 1.
QString dcBeatField(qsizetype i) { return QStringLiteral("第 %1 拍").arg(i + 1); }

/// The same-person warning of one beat's cast, or empty.
QString dcSamePersonNames(const QString& cast, const QList<CastCard>& cards) {
  // Written names are de-duplicated first. Only the first card, in cards order, that two or more
  // distinct names resolve to is reported. Example: with cast "Lin、Qi", where Qi is an alias of
  // Lin, it gives 「Lin」和「Qi」都是「Lin」.
  QStringList names;
  for (const QString& n : castNames(cast))
    if (!names.contains(n)) names << n;
  for (const CastCard& card : cards) {
    QStringList same;
    for (const QString& n : names)
      if (cardOfName(n, cards) == &card) same << n;
    if (same.size() < 2) continue;
    QStringList quoted;
    for (const QString& n : same) quoted << QStringLiteral("「%1」").arg(n);
    return quoted.join(u'和') + QStringLiteral("都是「%1」").arg(card.title);
  }
  return QString();
}

/// The object the previous beat left in place that this beat's action takes away, or empty.
QString dcObjectTakenAway(const Beat& prev, const Beat& cur, const QStringList& people) {
  // The object is only looked for when the previous end has a stay word and the current action has
  // a take word. Han runs of length 4, then 3, then 2 in the previous end are tried left to right.
  // Place words and any run found inside a person's name are skipped, and the first run also found
  // in the current action is returned. Example: end "铜镜留在案上" with action "她收起铜镜" returns "铜镜",
  // since no longer run of the end appears in the action.
  if (!dcContainsAny(prev.end, kCheckStayWords) || !dcContainsAny(cur.action, kCheckTakeWords)) return {};
  const QStringView end(prev.end);
  for (qsizetype len = 4; len >= 2; --len) {
    for (qsizetype i = 0; i + len <= end.size(); ++i) {
      const QStringView run = end.mid(i, len);
      if (!std::all_of(run.begin(), run.end(), isCheckHan)) continue;
      if (dcEqualsOne(run, kCheckPlaceWords)) continue;
      const bool person =
          std::any_of(people.begin(), people.end(), [&](const QString& p) { return p.contains(run); });
      if (person || !cur.action.contains(run)) continue;
      return run.toString();
    }
  }
  return {};
}

/// A name counts as a shared group word when it contains one and some name of `other` does too.
bool dcSharedGroupWord(const QString& name, const QStringList& other) {
  // Example: "外门弟子" against "弟子们" shares 弟子, so two group mentions are not reported as one person
  // arriving and another leaving.
  for (QStringView g : kCheckGroupWords) {
    if (!name.contains(g)) continue;
    if (std::any_of(other.begin(), other.end(), [&](const QString& o) { return o.contains(g); })) return true;
  }
  return false;
}

QString dcQuotedNames(const QStringList& names) {
  QStringList q;
  for (const QString& n : names) q << QStringLiteral("“%1”").arg(n);
  return q.join(u'、');
}

struct DcCastOfBeat {
  QStringList written;   // as written, without repeats
  QStringList resolved;  // the card title of each written name
};

// written and resolved stay parallel, so index k of one belongs to index k of the other.
DcCastOfBeat dcCastOfBeat(const Beat& b, const QList<CastCard>& cards) {
  DcCastOfBeat c;
  for (const QString& n : castNames(b.cast)) {
    if (c.written.contains(n)) continue;
    c.written << n;
    c.resolved << resolveName(n, cards);
  }
  return c;
}

/// Whether `text` mentions the person written `name` (resolved to `title`).
bool dcMentions(const QString& text, const QString& name, const QString& title) {
  // This is a substring test, so a short name also matches inside a longer word.
  return text.contains(name) || text.contains(title);
}

}  // namespace

// Compares trimmed strings and returns the first match in cards order, checking a card's title
// before its aliases. The pointer points into cards and stays valid only while that list lives
// unchanged. A blank name never matches.
const CastCard* cardOfName(const QString& name, const QList<CastCard>& cards) {
  const QString n = name.trimmed();
  if (n.isEmpty()) return nullptr;
  for (const CastCard& card : cards) {
    if (card.title.trimmed() == n) return &card;
    for (const QString& alias : card.aliases)
      if (alias.trimmed() == n) return &card;
  }
  return nullptr;
}

// An unmatched name comes back as given, untrimmed; a matched one comes back as its card's trimmed
// title.
QString resolveName(const QString& name, const QList<CastCard>& cards) {
  const CastCard* card = cardOfName(name, cards);
  return card ? card->title.trimmed() : name;
}

QList<CheckEntry> checkDirectorCard(const DirectorCheckInput& in) {
  QList<CheckEntry> out;
  const QString card = QStringLiteral("章卡");
  if (in.goal.trimmed().isEmpty())
    out << dcError(card, QStringLiteral("“要完成的变化”是空的。没有变化，正文只会写成流水账。"));
  if (in.hook.trimmed().isEmpty())
    out << dcWarn(card, QStringLiteral("“结尾钩子”是空的，模型很可能把这一章收死。"));
  if (in.conflict.trimmed().isEmpty())
    out << dcWarn(card, QStringLiteral("“阻力”是空的，冲突容易变成主角单方面行动。"));

  const QList<Beat>& beats = in.beats;
  const qsizetype n = beats.size();
  const QString directorField = QStringLiteral("导演卡");
  // The beats are not normalised here, so more than five can reach this check.
  if (n < 2)
    out << dcError(directorField,
                   QStringLiteral("只有 %1 拍，至少要 2 拍；一场戏一个转折，太少会写成梗概。").arg(n));
  else if (n == 2)
    out << dcWarn(directorField,
                  QStringLiteral("只有 2 拍：轻档够用，标准/精档建议 3 拍以上，否则容易写成梗概。"));
  else if (n > 5)
    out << dcWarn(directorField, QStringLiteral("有 %1 拍，超过 5 拍容易写散，建议合并。").arg(n));

  for (qsizetype i = 0; i < n; ++i) {
    const Beat& b = beats[i];
    if (b.action.trimmed().isEmpty())
      out << dcError(dcBeatField(i), QStringLiteral("没写“发生什么”，这一拍没法落成场景。"));
    if (b.end.trimmed().isEmpty())
      out << dcError(dcBeatField(i), QStringLiteral("没写“收尾状态”，下一拍会接不上。"));
    if (b.turn.trimmed().isEmpty())
      out << dcWarn(dcBeatField(i), QStringLiteral("没写“转折”，这一拍可能只是过场。"));
    if (const QString names = dcSamePersonNames(b.cast, in.castAliases); !names.isEmpty())
      out << dcWarn(dcBeatField(i),
                    QStringLiteral("在场里的%1，是同一人；只留一个称呼，读者才不当成两个人。").arg(names));
  }

  // Only exactly equal trimmed actions of neighbouring beats count as a repeat.
  for (qsizetype i = 1; i < n; ++i) {
    const QString action = beats[i].action.trimmed();
    if (!action.isEmpty() && action == beats[i - 1].action.trimmed())
      out << dcWarn(dcBeatField(i), QStringLiteral("和上一拍动作重复，像是在原地打转。"));
  }

  // people holds every known name: the listed cast, the dead and every beat's cast. This keeps
  // part of a name from being taken for a moved object.
  QStringList people = in.castNames + in.deadNames;
  for (const Beat& b : beats) people += castNames(b.cast);
  people.removeAll(QString());
  for (qsizetype i = 1; i < n; ++i) {
    const QString x = dcObjectTakenAway(beats[i - 1], beats[i], people);
    if (!x.isEmpty())
      out << dcWarn(
          dcBeatField(i),
          QStringLiteral("上一拍收尾说“%1”还在原处，这一拍却把它收走/带走；两拍接不上，改成同一状态再写。")
              .arg(x));
  }

  // At most two place-jump warnings are given. A pair is skipped when either place is blank, when
  // the places are equal or one contains the other (such as 殿 and 殿外), or when a move word appears
  // in the previous end, the previous action or the current action.
  int jumps = 0;
  for (qsizetype i = 1; i < n && jumps < 2; ++i) {
    const Beat& prev = beats[i - 1];
    const Beat& cur = beats[i];
    const QString a = prev.place.trimmed();
    const QString b = cur.place.trimmed();
    if (a.isEmpty() || b.isEmpty() || a == b || a.contains(b) || b.contains(a)) continue;
    if (dcContainsAny(prev.end, kCheckMoveWords) || dcContainsAny(prev.action, kCheckMoveWords) ||
        dcContainsAny(cur.action, kCheckMoveWords))
      continue;
    out << dcWarn(
        dcBeatField(i),
        QStringLiteral("上一拍在「%1」，这一拍换到「%2」，中间没写怎么过去；补一句走位，不然读者会断片。")
            .arg(a, b));
    ++jumps;
  }

  int castWarnings = 0;
  // No further pairs are checked once two or more cast warnings are out. One pair can add two
  // warnings at once, one for arrivals and one for departures. Pairs with a move word in either
  // action are skipped.
  for (qsizetype i = 1; i < n && castWarnings < 2; ++i) {
    const Beat& prev = beats[i - 1];
    const Beat& cur = beats[i];
    if (dcContainsAny(prev.action, kCheckMoveWords) || dcContainsAny(cur.action, kCheckMoveWords)) continue;
    const DcCastOfBeat was = dcCastOfBeat(prev, in.castAliases);
    const DcCastOfBeat now = dcCastOfBeat(cur, in.castAliases);
    const QString prevText = prev.cast + u'\n' + prev.action + u'\n' + prev.end;
    const QString curText = cur.cast + u'\n' + cur.action;
    QStringList added;
    // A new name is not reported if its title was already in the previous cast, if the name or
    // title appears in the previous cast, action or end, or if it shares a group word with a
    // previous name. The departure check below mirrors this against the current cast and action,
    // but not the current end.
    for (qsizetype k = 0; k < now.written.size(); ++k) {
      const QString& name = now.written[k];
      const QString& title = now.resolved[k];
      if (was.resolved.contains(title) || dcMentions(prevText, name, title) ||
          dcSharedGroupWord(name, was.written))
        continue;
      if (!added.contains(name)) added << name;
    }
    QStringList removed;
    for (qsizetype k = 0; k < was.written.size(); ++k) {
      const QString& name = was.written[k];
      const QString& title = was.resolved[k];
      if (now.resolved.contains(title) || dcMentions(curText, name, title) ||
          dcSharedGroupWord(name, now.written))
        continue;
      if (!removed.contains(name)) removed << name;
    }
    if (!added.isEmpty()) {
      out << dcWarn(dcBeatField(i),
                    QStringLiteral("在场多了%1，两拍的动作都没写他怎么到场。").arg(dcQuotedNames(added)));
      ++castWarnings;
    }
    if (!removed.isEmpty()) {
      out << dcWarn(
          dcBeatField(i),
          QStringLiteral("上一拍还在场的%1这一拍不见了，没写怎么退场。").arg(dcQuotedNames(removed)));
      ++castWarnings;
    }
  }

  if (in.target <= 0) out << dcWarn(QStringLiteral("字数"), QStringLiteral("没设目标字数，生成长度会飘。"));
  const QString pov = in.pov.trimmed();
  if (pov.isEmpty())
    out << dcWarn(QStringLiteral("视角"),
                  QStringLiteral("没写视角人物，模型可能一会儿跟主角、一会儿跟配角。"));

  // onStage holds the resolved titles of the listed cast and of every beat's cast. allText joins
  // all beat fields and mustInclude for the dead-person and taboo scans.
  QStringList beatTexts;
  QSet<QString> onStage;
  for (const QString& c : in.castNames) onStage.insert(resolveName(c.trimmed(), in.castAliases));
  for (const Beat& b : beats) {
    beatTexts << b.place << b.cast << b.action << b.turn << b.end;
    for (const QString& c : castNames(b.cast)) onStage.insert(resolveName(c, in.castAliases));
  }
  beatTexts << in.mustInclude;
  const QString allText = beatTexts.join(u'\n');
  // Only the first dead person found is reported, because of the break. A dead name of two or more
  // code points counts when it appears in any beat text or in the pov. At any length it counts
  // when the pov is that name or resolves to it, or when the name or its resolved title is on
  // stage.
  for (const QString& raw : in.deadNames) {
    const QString dead = raw.trimmed();
    if (dead.isEmpty()) continue;
    // A one-character name is found inside ordinary words; it counts only as a whole name.
    const bool inText = text::codePointLength(dead) >= 2 && (allText.contains(dead) || pov.contains(dead));
    const bool named = pov == dead || resolveName(pov, in.castAliases) == dead || onStage.contains(dead) ||
                       onStage.contains(resolveName(dead, in.castAliases));
    if (inText || named) {
      out << dcError(QStringLiteral("人物"),
                     QStringLiteral("“%1”在全书记忆里已经死亡，不能作为在场人物或视角人物出现。").arg(dead));
      break;
    }
  }
  // Each taboo word found gives its own error, matched as a substring of allText.
  for (const QString& raw : in.tabooWords) {
    const QString word = raw.trimmed();
    if (!word.isEmpty() && allText.contains(word))
      out << dcError(QStringLiteral("宪法"),
                     QStringLiteral("导演卡里出现了“%1”，和创作宪法的“绝对不写”冲突。").arg(word));
  }
  // bodyChars is only reported here and never blocks, since this entry is a warning.
  if (in.bodyChars > 0)
    out << dcWarn(
        QStringLiteral("正文"),
        QStringLiteral("本章已有 %1 字，成章会整章替换；原稿可撤销，但先确认值得重写。").arg(in.bodyChars));
  return out;
}

// Only entries with level "error" count; warnings never make this true.
bool hasHardErrors(const QList<CheckEntry>& entries) {
  return std::any_of(entries.begin(), entries.end(),
                     [](const CheckEntry& e) { return e.level == QLatin1String("error"); });
}

}  // namespace penvale::continuity
