// The director's pre-writing checks as one table: a clean three-beat card raises nothing, and
// each row changes it to show one rule (its level, field and exact text), plus name resolution.
#include <QTest>
#include <functional>

#include "logic/continuity/director_check.h"
#include "testenv.h"

using namespace penvale;
using namespace penvale::continuity;

namespace {

// 青 is a dead one-character name that also occurs in ordinary words ("天色青白").
DirectorCheckInput cleanCard() {
  // All three beats share place and cast, so there is no jump or cast change. The third end holds
  // 青 inside 天色青白 while 青 is also a dead name. The alias " 沈公子 " is stored with blanks.
  DirectorCheckInput in;
  in.goal = u"沈砚拿到账册"_qs;
  in.conflict = u"柳三守着书房"_qs;
  in.hook = u"账册缺了一页"_qs;
  in.target = 3000;
  in.pov = u"沈砚"_qs;
  in.beats = {{u"书房"_qs, u"沈砚、柳三"_qs, u"沈砚翻出账册"_qs, u"柳三起疑"_qs, u"两人对峙"_qs},
              {u"书房"_qs, u"沈砚、柳三"_qs, u"柳三拔刀逼问"_qs, u"沈砚亮出腰牌"_qs, u"柳三收刀"_qs},
              {u"书房"_qs, u"沈砚、柳三"_qs, u"沈砚把话挑明"_qs, u"柳三倒戈"_qs, u"两人结盟，天色青白"_qs}};
  in.castNames = {u"沈砚"_qs, u"柳三"_qs};
  in.castAliases = {{u"沈砚"_qs, {u"子远"_qs, u" 沈公子 "_qs}}, {u"柳三"_qs, {u"三郎"_qs}}};
  in.deadNames = {u"顾七"_qs, u"青"_qs};
  in.tabooWords = {u"降智"_qs};
  return in;
}

// The level strings "error" and "warn" are the values hasHardErrors and the failure printout
// compare against.
CheckEntry error(const char16_t* field, const char16_t* text) {
  return {u"error"_qs, QString::fromUtf16(field), QString::fromUtf16(text)};
}
CheckEntry warn(const char16_t* field, const char16_t* text) {
  return {u"warn"_qs, QString::fromUtf16(field), QString::fromUtf16(text)};
}

// Keeps the clean cast and a non-empty turn and end, so an added beat raises no rule of its own.
Beat plainBeat(const QString& place, const QString& action) {
  return {place, u"沈砚、柳三"_qs, action, u"转折"_qs, u"收尾"_qs};
}

// change edits a fresh cleanCard copy, and expected is the complete, ordered list
// checkDirectorCard must return.
struct CheckRow {
  const char* name;
  std::function<void(DirectorCheckInput&)> change;
  QList<CheckEntry> expected;
};

}  // namespace

class TestDirectorCheck : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void rulesAsATable() {
    const QList<CheckRow> rows{
        {"clean card; the dead 青 only inside 天色青白", [](DirectorCheckInput&) {}, {}},
        {"1 goal blank",
         [](DirectorCheckInput& in) { in.goal = u"  "_qs; },
         {error(u"章卡", u"“要完成的变化”是空的。没有变化，正文只会写成流水账。")}},
        {"2 hook blank",
         [](DirectorCheckInput& in) { in.hook.clear(); },
         {warn(u"章卡", u"“结尾钩子”是空的，模型很可能把这一章收死。")}},
        {"3 conflict blank",
         [](DirectorCheckInput& in) { in.conflict.clear(); },
         {warn(u"章卡", u"“阻力”是空的，冲突容易变成主角单方面行动。")}},
        {"4 one beat",
         [](DirectorCheckInput& in) { in.beats.resize(1); },
         {error(u"导演卡", u"只有 1 拍，至少要 2 拍；一场戏一个转折，太少会写成梗概。")}},
        {"4 two beats",
         [](DirectorCheckInput& in) { in.beats.resize(2); },
         {warn(u"导演卡", u"只有 2 拍：轻档够用，标准/精档建议 3 拍以上，否则容易写成梗概。")}},
        {"4 six beats",
         [](DirectorCheckInput& in) {
           // Adds three beats to the clean three, giving six, one past the limit of five.
           for (int i = 4; i <= 6; ++i) in.beats << plainBeat(u"书房"_qs, u"沈砚出招%1"_qs.arg(i));
         },
         {warn(u"导演卡", u"有 6 拍，超过 5 拍容易写散，建议合并。")}},
        {"5 beat without action, end or turn",
         [](DirectorCheckInput& in) {
           // The entries come in beat order, and within beat 2 the action error precedes the end
           // error. The " " end counts as empty.
           in.beats[1].action.clear();
           in.beats[1].end = u" "_qs;
           in.beats[2].turn.clear();
         },
         {error(u"第 2 拍", u"没写“发生什么”，这一拍没法落成场景。"),
          error(u"第 2 拍", u"没写“收尾状态”，下一拍会接不上。"),
          warn(u"第 3 拍", u"没写“转折”，这一拍可能只是过场。")}},
        {"5 title plus alias in one cast",
         [](DirectorCheckInput& in) { in.beats[0].cast = u"沈砚、柳三、沈公子"_qs; },
         {warn(u"第 1 拍",
               u"在场里的「沈砚」和「沈公子」都是「沈砚」，是同一人；只留一个称呼，读者才不当成两个人。")}},
        {"5 one alias alone is fine",
         [](DirectorCheckInput& in) {
           // Each beat names 沈砚 and 柳三 only by alias, once each, which raises nothing.
           for (Beat& b : in.beats) b.cast = u"子远、三郎"_qs;
         },
         {}},
        {"6 same action twice",
         [](DirectorCheckInput& in) { in.beats[2].action = in.beats[1].action; },
         {warn(u"第 3 拍", u"和上一拍动作重复，像是在原地打转。")}},
        {"7 账册 left on the desk, then taken",
         [](DirectorCheckInput& in) {
           // 账册 is at rest in beat 1's end and taken in beat 2's action, so the two beats disagree
           // about the object.
           in.beats[0].end = u"账册留在案上"_qs;
           in.beats[1].action = u"他把账册揣进袖中"_qs;
         },
         {warn(u"第 2 拍",
               u"上一拍收尾说“账册”还在原处，这一拍却把它收走/带走；两拍接不上，改成同一状态再写。")}},
        {"7 a person left behind is not an object",
         [](DirectorCheckInput& in) {
           // The same at-rest-then-taken shape, but with a cast member in place of an object,
           // raises nothing.
           in.beats[0].end = u"柳三留在案边"_qs;
           in.beats[1].action = u"沈砚拎起柳三"_qs;
         },
         {}},
        {"8 书房 to 书房外廊 is no jump",
         [](DirectorCheckInput& in) { in.beats[1].place = u"书房外廊"_qs; },
         {}},
        {"8 place jumps, at most two",
         [](DirectorCheckInput& in) {
           // Places run 书房, 花园, 书房, 花园, 书房, which makes four jumps, yet only beats 2 and 3 are
           // reported.
           in.beats[1].place = u"花园"_qs;
           in.beats << plainBeat(u"花园"_qs, u"沈砚出招"_qs) << plainBeat(u"书房"_qs, u"沈砚收招"_qs);
         },
         {warn(u"第 2 拍",
               u"上一拍在「书房」，这一拍换到「花园」，中间没写怎么过去；补一句走位，不然读者会断片。"),
          warn(u"第 3 拍",
               u"上一拍在「花园」，这一拍换到「书房」，中间没写怎么过去；补一句走位，不然读者会断片。")}},
        {"8 a movement word bridges the places",
         [](DirectorCheckInput& in) {
           // 转身 in beat 1's end and 回到 in beat 3's action are the movement words; with them both
           // place changes raise nothing.
           in.beats[1].place = u"花园"_qs;
           in.beats[0].end = u"两人对峙，柳三转身"_qs;
           in.beats[2].action = u"沈砚回到书房把话挑明"_qs;
         },
         {}},
        {"9 someone appears and vanishes",
         [](DirectorCheckInput& in) { in.beats[1].cast = u"沈砚、柳三、白九"_qs; },
         {warn(u"第 2 拍", u"在场多了“白九”，两拍的动作都没写他怎么到场。"),
          warn(u"第 3 拍", u"上一拍还在场的“白九”这一拍不见了，没写怎么退场。")}},
        {"9 stops after two warnings",
         [](DirectorCheckInput& in) {
           // Casts run {沈砚, 柳三}, {沈砚}, {沈砚, 柳三}, {沈砚, 白九}. 柳三 leaves and returns, and beat 4
           // brings further changes, but the list stops after two warnings.
           in.beats = {plainBeat(u"书房"_qs, u"翻出账册"_qs), plainBeat(u"书房"_qs, u"拔刀逼问"_qs),
                       plainBeat(u"书房"_qs, u"亮出腰牌"_qs), plainBeat(u"书房"_qs, u"把话挑明"_qs)};
           in.beats[1].cast = u"沈砚"_qs;
           in.beats[3].cast = u"沈砚、白九"_qs;
         },
         {warn(u"第 2 拍", u"上一拍还在场的“柳三”这一拍不见了，没写怎么退场。"),
          warn(u"第 3 拍", u"在场多了“柳三”，两拍的动作都没写他怎么到场。")}},
        {"9 aliases, mentions, group words and movement are no change",
         [](DirectorCheckInput& in) {
           // 子远 and 三郎 resolve to 沈砚 and 柳三, and the 护卫 names count as group words. 白九 is
           // mentioned in beat 2's action before joining in beat 3. The added fourth beat's 跨出门槛
           // covers the others leaving.
           in.beats[0].cast = u"子远、柳三、护卫甲"_qs;
           in.beats[1].cast = u"沈砚、三郎、护卫乙"_qs;
           in.beats[1].action = u"柳三拔刀逼问白九"_qs;
           in.beats[2].cast = u"沈砚、柳三、护卫乙、白九"_qs;
           in.beats << plainBeat(u"书房"_qs, u"沈砚跨出门槛"_qs);
           in.beats[3].cast = u"沈砚"_qs;
         },
         {}},
        {"10 no target",
         [](DirectorCheckInput& in) { in.target = 0; },
         {warn(u"字数", u"没设目标字数，生成长度会飘。")}},
        {"11 no pov",
         [](DirectorCheckInput& in) { in.pov = u" "_qs; },
         {warn(u"视角", u"没写视角人物，模型可能一会儿跟主角、一会儿跟配角。")}},
        {"12 dead name in the beats",
         [](DirectorCheckInput& in) { in.beats[2].turn = u"顾七的遗书被翻出"_qs; },
         {error(u"人物", u"“顾七”在全书记忆里已经死亡，不能作为在场人物或视角人物出现。")}},
        {"12 dead name in mustInclude",
         [](DirectorCheckInput& in) { in.mustInclude = u"交代顾七怎么死的"_qs; },
         {error(u"人物", u"“顾七”在全书记忆里已经死亡，不能作为在场人物或视角人物出现。")}},
        {"12 dead one-character name as the pov",
         [](DirectorCheckInput& in) { in.pov = u"青"_qs; },
         {error(u"人物", u"“青”在全书记忆里已经死亡，不能作为在场人物或视角人物出现。")}},
        {"12 dead one-character name on stage",
         [](DirectorCheckInput& in) {
           // 青 as a whole cast name is caught, unlike 青 inside 天色青白. It appears in all three beats
           // but is reported once.
           for (Beat& b : in.beats) b.cast += u"、青"_qs;
         },
         {error(u"人物", u"“青”在全书记忆里已经死亡，不能作为在场人物或视角人物出现。")}},
        {"12 dead character written by an alias",
         [](DirectorCheckInput& in) {
           // 柳三 is now dead and written only as 三郎. The texts that named 柳三 are replaced, so the
           // dead character is found through the alias alone.
           in.deadNames = {u"柳三"_qs};
           for (Beat& b : in.beats) b.cast = u"沈砚、三郎"_qs;
           in.beats[0].turn = in.beats[1].action = in.beats[1].end = in.beats[2].turn = u"对方起疑"_qs;
         },
         {error(u"人物", u"“柳三”在全书记忆里已经死亡，不能作为在场人物或视角人物出现。")}},
        {"13 taboo word in the beats, not in neverDo",
         [](DirectorCheckInput& in) {
           // The taboo word in a beat action is an error, while the same word inside neverDo is
           // not.
           in.beats[1].action = u"柳三降智送上把柄"_qs;
           in.neverDo = u"反派降智"_qs;
         },
         {error(u"宪法", u"导演卡里出现了“降智”，和创作宪法的“绝对不写”冲突。")}},
        {"14 chapter has text",
         [](DirectorCheckInput& in) { in.bodyChars = 1800; },
         {warn(u"正文", u"本章已有 1800 字，成章会整章替换；原稿可撤销，但先确认值得重写。")}},
        {"order of the card rules",
         [](DirectorCheckInput& in) {
           in.goal.clear();
           in.hook.clear();
           in.conflict.clear();
           // A negative target counts as no target, the same as 0.
           in.target = -1;
           in.pov.clear();
           in.bodyChars = 12;
         },
         {error(u"章卡", u"“要完成的变化”是空的。没有变化，正文只会写成流水账。"),
          warn(u"章卡", u"“结尾钩子”是空的，模型很可能把这一章收死。"),
          warn(u"章卡", u"“阻力”是空的，冲突容易变成主角单方面行动。"),
          warn(u"字数", u"没设目标字数，生成长度会飘。"),
          warn(u"视角", u"没写视角人物，模型可能一会儿跟主角、一会儿跟配角。"),
          warn(u"正文", u"本章已有 12 字，成章会整章替换；原稿可撤销，但先确认值得重写。")}},
    };
    // Every row starts from a fresh clean card. On a mismatch the row name and the actual entries
    // are printed.
    for (const CheckRow& row : rows) {
      DirectorCheckInput in = cleanCard();
      row.change(in);
      const QList<CheckEntry> got = checkDirectorCard(in);
      if (got != row.expected) {
        QStringList lines;
        for (const CheckEntry& e : got) lines << e.level + u' ' + e.field + u' ' + e.text;
        QFAIL(qPrintable(QString::fromLatin1(row.name) + u":\n" + lines.join(u'\n')));
      }
      // hasHardErrors must be true exactly when the expected list holds at least one "error"
      // entry.
      const bool errors = std::any_of(row.expected.begin(), row.expected.end(),
                                      [](const CheckEntry& e) { return e.level == u"error"_qs; });
      QCOMPARE(hasHardErrors(got), errors);
    }
  }

  // Only whole titles and trimmed whole aliases resolve. 公子, a part of an alias, and the unknown
  // 白九 come back unchanged.
  void namesResolveByTitleOrAlias_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("resolved");
    QTest::newRow("title") << u"沈砚"_qs << u"沈砚"_qs;
    QTest::newRow("alias") << u"子远"_qs << u"沈砚"_qs;
    QTest::newRow("alias stored with blanks") << u"沈公子"_qs << u"沈砚"_qs;
    QTest::newRow("second card") << u"三郎"_qs << u"柳三"_qs;
    QTest::newRow("part of an alias") << u"公子"_qs << u"公子"_qs;
    QTest::newRow("unknown") << u"白九"_qs << u"白九"_qs;
  }
  void namesResolveByTitleOrAlias() {
    QFETCH(QString, name);
    QFETCH(QString, resolved);
    QCOMPARE(resolveName(name, cleanCard().castAliases), resolved);
  }
};

PENVALE_TEST_MAIN(TestDirectorCheck)
#include "tst_director_check.moc"
