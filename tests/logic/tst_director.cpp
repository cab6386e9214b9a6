// The chapter director's texts and records: the fixed prompts against golden text, reading
// answers (lenient JSON or "第N拍" text) with their error texts, beat normalisation, and what
// a save writes into the chapter card.
#include <QJsonArray>
#include <QTest>

#include "logic/continuity/director.h"
#include "store/outlinestore.h"
#include "testenv.h"

using namespace penvale;
using namespace penvale::continuity;

namespace {

/// "place|cast|action|turn|end" per beat, so a table row states every field at once.
QStringList beatRows(const QList<Beat>& beats) {
  // An empty field leaves two bars side by side, so "||甲||乙" reads as a blank place, cast and turn
  // with action 甲 and end 乙.
  QStringList rows;
  for (const Beat& b : beats) rows << QStringList{b.place, b.cast, b.action, b.turn, b.end}.join(u'|');
  return rows;
}

// Builds a bare JSON array with no "beats" wrapper, holding n objects with the Chinese keys
// 地点/在场/发生什么/收尾状态 and no turn key. Every parsed row therefore has an empty turn. For n = 6 the
// objects run 院1 to 院6.
QString fiveBeatObjects(int n) {
  QStringList items;
  for (int i = 1; i <= n; ++i)
    items
        << QStringLiteral(R"({"地点":"院%1","在场":"沈砚","发生什么":"动作%1","收尾状态":"收尾%1"})").arg(i);
  return u'[' + items.join(u',') + u']';
}

}  // namespace

class TestDirector : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // Golden comparison of the whole system prompt, including the closing schema line. Any wording
  // change must be made here too. The schema keys beats, place, cast, action, turn, end,
  // mustInclude, neverDo and pov are the ones parseBeats reads back in answersAreRead.
  void systemPromptIsTheFixedText() {
    const QString expected = QStringLiteral(
        "你是网络小说的章导演，负责把一张章卡拆成 2–5 个能直接拍的 beat。只输出 JSON，不写正文。\n"
        "\n"
        "硬规则：\n"
        "1. 每一拍必须是一个场景内的动作单元，不写心理活动、不写抒情、不写“气氛紧张”。\n"
        "2. "
        "每拍必须包含：地点、在场人、谁做了什么、这一拍局势/关系/认知的转折、这一拍结束时人/物/局面的状态。\n"
        "3. 拍与拍之间必须递进：前一拍的收尾状态是后一拍的前提；不许原地打转，不许两拍做同一件事。\n"
        "4. 第一拍要在开场三句内进入动作或对话；最后一拍必须落在章卡的“结尾钩子”上。\n"
        "5. 只使用章卡、卷纲、创作宪法和写法包里已有的设定；缺什么就留空，不许编新人物、新势力、新规则。\n"
        "6. 2–5 拍，宁少勿多；按提示词里给的拍数来，拍数多了会写散。\n"
        "7. 输出严格符合下面 JSON schema，不要 markdown 代码块，不要解释：\n"
        R"({"beats":[{"place":"","cast":"","action":"","turn":"","end":""}],"mustInclude":"","neverDo":"","pov":""})");
    QCOMPARE(directorSystemPrompt(), expected);
  }

  // Sets every DirectorPromptOptions field except volumeEnd, then compares the full user text. In
  // the expected text the conflict " 柳三守着书房 " appears trimmed, and target 3000 prints as a plain
  // number. The unset volumeEnd shows as 「未写」. Sections follow a fixed order, from the card lines
  // through events, pov, pace, volume, class, memory, knowledge, dead, bible and kit, to the fixed
  // closing constraint.
  void userTextWithEveryInput() {
    const QJsonObject card{{u"goal"_qs, u"沈砚拿到账册"_qs},
                           {u"conflict"_qs, u" 柳三守着书房 "_qs},
                           {u"hook"_qs, u"账册缺了一页"_qs},
                           {u"target"_qs, 3000},
                           {u"pov"_qs, u"沈砚"_qs}};
    DirectorPromptOptions o;
    o.events = u"◇ 夜探书房：状态变化＝沈砚拿到账册"_qs;
    o.beats = u"3–4 拍"_qs;
    o.volumeStart = u"沈砚初入京城"_qs;
    // The blank " " entry is dropped, and the other two musts are joined with "；" in the volume
    // line.
    o.musts = {u"拿到账册"_qs, u" "_qs, u"柳三起疑"_qs};
    o.classText = u"历史·架空"_qs;
    o.memory = u"沈砚：右臂有伤"_qs;
    o.knowledge = u"柳三不知道账册被调包"_qs;
    // The dead names are joined with "、" after the 已经死亡的人 label.
    o.dead = {u"顾七"_qs, u"白九"_qs};
    o.bible = u"主角底线：不杀无辜"_qs;
    o.kit = u"写法包：短句"_qs;
    const QString expected = QStringLiteral(
        "章名：第十二章 夜探\n"
        "这一章必须完成的变化：沈砚拿到账册\n"
        "挡在变化前面的阻力：柳三守着书房\n"
        "结尾要留下的钩子：账册缺了一页\n"
        "目标字数：3000\n"
        "\n"
        "这一章承接的【事件链】如下。拆拍时每一拍都要为兑现这些事件的「状态变化」服务；「状态变化」没写的事件"
        "，"
        "不要单独给它一拍充数：\n"
        "◇ 夜探书房：状态变化＝沈砚拿到账册\n"
        "视角人物：沈砚\n"
        "这一章按写作档位拆 3–4 拍（不是固定的 3–5 拍）：章大就少拍、拍里多写动作；章小就多拍、每拍更细。\n"
        "所在这一卷：从「沈砚初入京城」走到「未写」\n"
        "这一卷必须发生的：拿到账册；柳三起疑\n"
        "作品分类：历史·架空\n"
        "\n"
        "前面几章已确认的硬事实（不能改写，也不能让已经死的人再出场）：\n"
        "沈砚：右臂有伤\n"
        "\n"
        "【知情边界】谁已经知道什么、谁还不知道什么，是前面几章正文里定下来的：\n"
        "柳三不知道账册被调包\n"
        "拆拍时不要让“仍然不知道”的人做出只有知情者才会做的判断、说出答案；要让他被这件事卡住，或者被误导。\n"
        "已经死亡的人：顾七、白九\n"
        "\n"
        "主角底线：不杀无辜\n"
        "\n"
        "写法包：短句\n"
        "\n"
        "硬约束：拍子里出现的人物、物件、势力，只能是章卡、上面已确认的硬事实、账本和监视清单里已有的；"
        "需要细节时，只能从已有物件延伸（比如“账册里的某一页”），不得新造道具、新造人名、新造势力。\n"
        "按规则拆 beat，只输出 JSON。");
    QCOMPARE(buildDirectorPrompt(card, u"第十二章 夜探"_qs, o), expected);
  }

  // A blank card with a whitespace-only title and default options. The title falls back to 未命名,
  // and the empty goal, conflict and hook get their placeholder texts. The target prints as 2500.
  // Every optional section is left out, so only the closing constraint follows the card lines.
  void userTextOfABlankCard() {
    const QString expected = QStringLiteral(
        "章名：未命名\n"
        "这一章必须完成的变化：（作者没填，你按章名和卷纲补一个具体变化）\n"
        "挡在变化前面的阻力：（没填）\n"
        "结尾要留下的钩子：（没填）\n"
        "目标字数：2500\n"
        "\n"
        "硬约束：拍子里出现的人物、物件、势力，只能是章卡、上面已确认的硬事实、账本和监视清单里已有的；"
        "需要细节时，只能从已有物件延伸（比如“账册里的某一页”），不得新造道具、新造人名、新造势力。\n"
        "按规则拆 beat，只输出 JSON。");
    QCOMPARE(buildDirectorPrompt(OutlineStore::blankCard(), u"  "_qs, {}), expected);
    // A braced value is text, not a slot; only the end of a volume set still names the volume.
    DirectorPromptOptions o;
    // Setting only volumeEnd is enough to print the volume line. Here the empty start shows as 「」,
    // whereas the empty end in the full case showed 未写.
    o.volumeEnd = u"{volumeStart}"_qs;
    QJsonObject card = OutlineStore::blankCard();
    card.insert(u"goal"_qs, u"{hook}"_qs);
    const QString user = buildDirectorPrompt(card, u"{title}"_qs, o);
    // Braces in the title and goal come through verbatim and are never replaced by other card
    // values.
    QVERIFY(user.startsWith(u"章名：{title}\n这一章必须完成的变化：{hook}\n"_qs));
    QVERIFY(user.contains(u"\n所在这一卷：从「」走到「{volumeStart}」\n"_qs));
  }

  // Each row gives a raw model answer, whether parsing should succeed, the exact error text, the
  // beats as beatRows strings, and the three note fields.
  void answersAreRead_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("why");
    QTest::addColumn<QStringList>("beats");
    QTest::addColumn<QStringList>("notes");  // mustInclude, neverDo, pov

    // Leading chatter, a ```json fence, curly quotes used as JSON quotes and trailing commas
    // before ] and } are all tolerated. The run of spaces in "顾七   开口" collapses to a single space
    // in neverDo.
    QTest::newRow("fenced, curly quotes, trailing commas")
        << QStringLiteral(
               "好的，拆好了：\n```json\n{“beats”:[{“place”:“书房”,“cast”:“沈砚、柳三”,“action”:"
               "“沈砚翻出账册”,"
               "“turn”:“柳三推门进来”,“end”:“账册留在案上”},\n{“place”:“书房外廊”,“cast”:“沈砚”,“action”:"
               "“沈砚退到廊下”,“turn”:“听见脚步”,“end”:“躲进暗处”},],\n“mustInclude”:“账册缺页”,“neverDo”:"
               "“顾七   开口”,“pov”:“沈砚”,}\n```")
        << true << QString()
        << QStringList{u"书房|沈砚、柳三|沈砚翻出账册|柳三推门进来|账册留在案上"_qs,
                       u"书房外廊|沈砚|沈砚退到廊下|听见脚步|躲进暗处"_qs}
        << QStringList{u"账册缺页"_qs, u"顾七 开口"_qs, u"沈砚"_qs};
    // A sixth beat does not make the answer fail. Parsing keeps the first five and still reports
    // ok.
    QTest::newRow("six beats keep the first five")
        << fiveBeatObjects(6) << true << QString()
        << QStringList{u"院1|沈砚|动作1||收尾1"_qs, u"院2|沈砚|动作2||收尾2"_qs, u"院3|沈砚|动作3||收尾3"_qs,
                       u"院4|沈砚|动作4||收尾4"_qs, u"院5|沈砚|动作5||收尾5"_qs}
        << QStringList{QString(), QString(), QString()};
    // Plain-text beats under 第一拍/第二拍 headings. Labels vary between beats (地点/场景, 在场/人物, 发生什么/动作,
    // 转折, 收尾状态/收尾), and both the full-width and the ASCII colon are accepted. The trailing "；" and
    // "。" are trimmed. An empty "收尾：" line takes its value from the next line. The closing
    // 本章必须交代/绝不能违反/视角人物 lines fill mustInclude, neverDo and pov.
    QTest::newRow("第一拍 / 第二拍 text")
        << QStringLiteral(
               "第一拍：\n地点：书房\n在场：沈砚、柳三\n发生什么：沈砚翻出账册；\n这一拍的转折：柳三推门进来"
               "\n"
               "收尾状态：账册留在案上。\n\n  第二拍、场景: 书房外廊\n人物：沈砚\n动作：沈砚退到廊下\n"
               "转折：听见脚步\n收尾：\n  躲进暗处\n\n本章必须交代：账册缺页\n绝不能违反：死人不说话\n"
               "视角人物：沈砚")
        << true << QString()
        << QStringList{u"书房|沈砚、柳三|沈砚翻出账册|柳三推门进来|账册留在案上"_qs,
                       u"书房外廊|沈砚|沈砚退到廊下|听见脚步|躲进暗处"_qs}
        << QStringList{u"账册缺页"_qs, u"死人不说话"_qs, u"沈砚"_qs};
    // Headings in the 拍N form, with "- " bullets. The empty 地点 stays empty. 拍2 has only a place,
    // so it is dropped and 拍3 becomes the second beat.
    QTest::newRow("拍1 / 拍2 text, a section without action or end dropped")
        << QStringLiteral(
               "拍1.\n- 地点：\n- 发生：甲进门\n- 收尾：门关上\n拍2：\n地点：院子\n拍3 "
               "\n发生：乙出门\n收尾：院里空了")
        << true << QString() << QStringList{u"||甲进门||门关上"_qs, u"||乙出门||院里空了"_qs}
        << QStringList{QString(), QString(), QString()};

    // The turn-only object drops out, leaving one beat. The answer fails with the count message,
    // but that one beat is still returned.
    QTest::newRow("one JSON beat") << QStringLiteral(
                                          R"({"beats":[{"action":"甲","end":"乙"},{"turn":"只有转折"}]})")
                                   << false << u"只拆出 1 拍，至少要 2 拍"_qs << QStringList{u"||甲||乙"_qs}
                                   << QStringList{QString(), QString(), QString()};
    // Here all three objects are kept and returned. The error names only the first incomplete one,
    // numbered from 1 (第 2 拍), even though the third also has no end.
    QTest::newRow("a JSON beat without its end")
        << QStringLiteral(R"([{"action":"甲","end":"乙"},{"place":"院子","action":"丙"},{"action":"丁"}])")
        << false << u"第 2 拍缺“发生”或“收尾状态”"_qs
        << QStringList{u"||甲||乙"_qs, u"院子||丙||"_qs, u"||丁||"_qs}
        << QStringList{QString(), QString(), QString()};
    QTest::newRow("one text beat") << QStringLiteral("第一拍\n发生：甲进门\n收尾：门关上") << false
                                   << u"只拆出 1 拍，至少要 2 拍"_qs << QStringList{u"||甲进门||门关上"_qs}
                                   << QStringList{QString(), QString(), QString()};
    // No JSON and no beat headings at all, so the answer fails with no beats and empty notes.
    QTest::newRow("prose") << QStringLiteral("抱歉，这一章信息太少，我拆不了。") << false
                           << u"回包既不是 JSON，也没有可识别的分拍文本"_qs << QStringList{}
                           << QStringList{QString(), QString(), QString()};
  }
  void answersAreRead() {
    QFETCH(QString, answer);
    QFETCH(bool, ok);
    QFETCH(QString, why);
    QFETCH(QStringList, beats);
    QFETCH(QStringList, notes);
    // Every field of the answer is compared, including why and the beats of a failed parse.
    const BeatsAnswer a = parseBeats(answer);
    QCOMPARE(a.ok, ok);
    QCOMPARE(a.why, why);
    QCOMPARE(beatRows(a.beats), beats);
    QCOMPARE((QStringList{a.mustInclude, a.neverDo, a.pov}), notes);
  }

  // Stored beats read back from a card: the non-object 42 is skipped, and the English alias keys
  // location, characters, what, turnaround and state are accepted. A characters array is joined
  // with "、". The blank action yields to what, whose inner whitespace run collapses to one space.
  // Place is cut to 40 characters and turn to 90. The five-entry limit counts raw array entries,
  // including 42 and the dropped turn-only object, so the 发生 object at position six never becomes
  // a fourth beat.
  void normalisationTakesKeysLimitsAndDropsEmptyBeats() {
    const QJsonArray stored{42,
                            QJsonObject{{u"location"_qs, QString(50, u'院')},
                                        {u"characters"_qs, QJsonArray{u"沈砚"_qs, u"柳三"_qs}},
                                        {u"action"_qs, u"  "_qs},
                                        {u"what"_qs, u"  推门\n\t 进去 "_qs},
                                        {u"turnaround"_qs, QString(100, u'转')},
                                        {u"state"_qs, u"门开着"_qs}},
                            QJsonObject{{u"place"_qs, u" "_qs}, {u"turn"_qs, u"只有转折"_qs}},
                            QJsonObject{{u"人物"_qs, u"柳三"_qs}},
                            QJsonObject{{u"地点"_qs, u"院"_qs}},
                            QJsonObject{{u"发生"_qs, u"第六项，已在五项之外"_qs}}};
    const QList<Beat> beats = normalizeBeats(stored);
    QCOMPARE(beatRows(beats), (QStringList{QString(40, u'院') + u"|沈砚、柳三|推门 进去|"_qs +
                                               QString(90, u'转') + u"|门开着"_qs,
                                           u"|柳三|||"_qs, u"院||||"_qs}));
    // Splits on 、 , ， ; ； and /, trims each piece, drops the empty piece after the trailing "、"
    // and keeps the written order.
    QCOMPARE(castNames(u" 沈砚、柳三,顾七，白九; 甲；乙/丙 、"_qs),
             (QStringList{u"沈砚"_qs, u"柳三"_qs, u"顾七"_qs, u"白九"_qs, u"甲"_qs, u"乙"_qs, u"丙"_qs}));
  }

  void saveWritesTheCardFields() {
    QJsonObject state = OutlineStore::emptyState();
    // Seeds card c1 with a summary and an old goal, so the test can check which fields a save
    // overwrites.
    OutlineStore::patchCard(state, u"c1"_qs, {{u"summary"_qs, u"夜探"_qs}, {u"goal"_qs, u"旧目标"_qs}});
    const QJsonObject before = state;

    DirectorSave save;
    // The second beat is default-constructed and therefore entirely blank.
    save.beats = {{u" 书房 "_qs, u"沈砚"_qs, u"翻出账册"_qs, QString(), u"账册在手"_qs}, {}};
    // Blank beats do not count, so only one real beat is left. The save is refused with this text,
    // and the next line shows the state is left exactly as it was.
    QCOMPARE(saveDirectorCard(state, u"c1"_qs, save), u"至少要有 2 拍"_qs);  // the blank beat does not count
    QCOMPARE(state, before);

    save.beats << Beat{u"书房外廊"_qs, QString(), u"退到廊下"_qs, u"听见脚步"_qs, u"躲进暗处"_qs};
    // 3 lies within 2–5, so it is stored as given.
    save.beatsN = 3;
    save.mustInclude = u" 账册缺页 "_qs;
    save.neverDo = u"死人不说话\n"_qs;
    save.pov = u" 沈砚"_qs;
    save.goal = u"拿到账册 "_qs;
    save.conflict = u"柳三守着"_qs;
    save.hook = u"缺了一页"_qs;
    // An empty return value means the save was written.
    QCOMPARE(saveDirectorCard(state, u"c1"_qs, save), QString());
    const QJsonObject card = OutlineStore::cardOf(state, u"c1"_qs);
    QCOMPARE(card.value(u"summary"_qs).toString(), u"夜探"_qs);  // untouched
    // The blank beat is absent from the stored array, and " 书房 " is trimmed. Each stored beat
    // carries all five keys, with empty strings where a field is empty.
    QCOMPARE(card.value(u"beats"_qs).toArray(), (QJsonArray{QJsonObject{{u"place"_qs, u"书房"_qs},
                                                                        {u"cast"_qs, u"沈砚"_qs},
                                                                        {u"action"_qs, u"翻出账册"_qs},
                                                                        {u"turn"_qs, QString()},
                                                                        {u"end"_qs, u"账册在手"_qs}},
                                                            QJsonObject{{u"place"_qs, u"书房外廊"_qs},
                                                                        {u"cast"_qs, QString()},
                                                                        {u"action"_qs, u"退到廊下"_qs},
                                                                        {u"turn"_qs, u"听见脚步"_qs},
                                                                        {u"end"_qs, u"躲进暗处"_qs}}}));
    QCOMPARE(card.value(u"beatsN"_qs).toInt(), 3);
    const QStringList texts{card.value(u"mustInclude"_qs).toString(), card.value(u"neverDo"_qs).toString(),
                            card.value(u"pov"_qs).toString(),         card.value(u"goal"_qs).toString(),
                            card.value(u"conflict"_qs).toString(),    card.value(u"hook"_qs).toString()};
    QCOMPARE(texts, (QStringList{u"账册缺页"_qs, u"死人不说话"_qs, u"沈砚"_qs, u"拿到账册"_qs, u"柳三守着"_qs,
                                 u"缺了一页"_qs}));

    // Loading the saved card gives back the two beats and the count 3.
    const DirectorSave loaded = loadDirectorCard(card);
    QCOMPARE(loaded.beats.size(), 2);
    QCOMPARE(loaded.beatsN, std::optional<int>(3));

    // A count outside 2–5 means "follow the pace" and is stored as null.
    save.beatsN = 7;
    QCOMPARE(saveDirectorCard(state, u"c1"_qs, save), QString());
    QVERIFY(OutlineStore::cardOf(state, u"c1"_qs).value(u"beatsN"_qs).isNull());
    // Only a JSON integer counts as a beat count; the string "4" and the number 2.5 both load as
    // no value.
    QCOMPARE(loadDirectorCard(QJsonObject{{u"beatsN"_qs, u"4"_qs}}).beatsN, std::nullopt);
    QCOMPARE(loadDirectorCard(QJsonObject{{u"beatsN"_qs, 2.5}}).beatsN, std::nullopt);
  }
};

PENVALE_TEST_MAIN(TestDirector)
#include "tst_director.moc"
