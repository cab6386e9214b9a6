// Chapter receipts: normalisation, the recorder's request, reading and checking answers, the
// ledger texts, the continuity checks and the health record kept in the outline state.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "logic/continuity/ledger.h"
#include "logic/continuity/receipt.h"
#include "logic/continuity/receipt_save.h"

using namespace penvale;
using namespace penvale::continuity;

namespace {

// Ids c1..cN in book order; the ledger numbers chapters by position in this list, so c1 is 第1章
// only while nothing is put in front of it.
QStringList bookOrder(int chapters) {
  QStringList order;
  for (int i = 1; i <= chapters; ++i) order << QStringLiteral("c%1").arg(i);
  return order;
}

// A nonzero confirmedAt is what makes a receipt count as confirmed; setting it back to 0 turns the
// receipt into a draft.
Receipt confirmedReceipt(const QString& id, const QString& time = {}) {
  Receipt r;
  r.chapterId = id;
  r.time = time;
  r.summary = QStringLiteral("一句话");
  r.at = 1;
  r.confirmedAt = 2;
  return r;
}

// Keys receipts by chapter id; a later receipt with the same id replaces the earlier one.
QHash<QString, Receipt> byId(const QList<Receipt>& receipts) {
  QHash<QString, Receipt> out;
  for (const Receipt& r : receipts) out.insert(r.chapterId, r);
  return out;
}

// Joins each issue's code and level as "code/level" so one list comparison checks both order and
// severity.
QStringList codesOf(const QList<ContinuityIssue>& issues) {
  QStringList out;
  for (const ContinuityIssue& i : issues) out << i.code + u'/' + i.level;
  return out;
}

// The small book most ledger tests read: chapter 2 is a draft, chapter 3 has pending lines.
QHash<QString, Receipt> smallBook() {
  // Chapter 1 supplies the only time and place that reach the ledger: chapter 2 is a draft and
  // chapter 3 has no time.
  Receipt c1 = confirmedReceipt(u"c1"_qs, u"天启七年三月初五"_qs);
  c1.place = u"京城"_qs;
  c1.chars = {{u"沈砚"_qs, CharState::Changed, u"升任千户"_qs, {}}};
  c1.items = {{u"账册"_qs, ItemAction::Gain, u"沈砚"_qs, {}, {}}};
  c1.secrets = {{u"周家投了东厂"_qs, u"沈砚"_qs, {}, false}};
  c1.foreshadows = {{u"柴房的血"_qs, PromiseAction::Plant, {}, false}};
  c1.knows = {{u"沈砚"_qs, u"周家投了东厂"_qs, {}, false}};
  c1.unknows = {{u"林晚"_qs, u"账册在沈砚手里"_qs}};
  Receipt c2 = confirmedReceipt(u"c2"_qs, u"天启七年三月初六"_qs);
  // With confirmedAt 0, 沈砚's death and 林晚's new knowledge here must not reach any ledger text.
  c2.confirmedAt = 0;
  c2.chars = {{u"沈砚"_qs, CharState::Dead, {}, {}}};
  c2.knows = {{u"林晚"_qs, u"账册在沈砚手里"_qs, {}, false}};
  Receipt c3 = confirmedReceipt(u"c3"_qs);
  c3.chars = {{u"林晚"_qs, CharState::Dead, u"断气"_qs, {}}};
  c3.items = {{u"账册"_qs, ItemAction::Move, u"周掌柜"_qs, u"被抢"_qs, {}}};
  // A pending secret, so it is left out of the secrets line.
  c3.secrets = {{u"编出来的秘密"_qs, {}, {}, true}};
  c3.foreshadows = {{u"柴房的血"_qs, PromiseAction::Advance, {}, false}};
  // Pending knowledge, so 林晚 still counts as not knowing this fact until the line is confirmed.
  c3.knows = {{u"林晚"_qs, u"账册在沈砚手里"_qs, {}, true}};
  // c4 is the chapter being written in most tests; the ledger for it covers only chapters before
  // it.
  return byId({c1, c2, c3, confirmedReceipt(u"c4"_qs, u"天启七年三月初九"_qs)});
}

}  // namespace

class TestReceiptRules : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // Reads a messy stored object: unknown words fall back to a default, entries missing their key
  // field or not objects are dropped, and whitespace is collapsed.
  void normalisation() {
    const QString longSummary = QString(200, QChar(u'字'));
    const QJsonObject stored{
        {u"chapterId"_qs, u"c9"_qs},
        {u"chapterNo"_qs, 9},
        {u"time"_qs, u"  天启七年\n  三月初五\t夜 "_qs},
        {u"summary"_qs, longSummary},
        {u"chars"_qs, QJsonArray{QJsonObject{{u"name"_qs, u"沈砚"_qs}, {u"state"_qs, u"asleep"_qs}},
                                 QJsonObject{{u"state"_qs, u"dead"_qs}}, u"not an object"_qs}},
        {u"items"_qs, QJsonArray{QJsonObject{{u"name"_qs, u"腰牌"_qs}, {u"action"_qs, u"steal"_qs}},
                                 QJsonObject{{u"name"_qs, u"钥匙"_qs}, {u"action"_qs, u"keep"_qs}}}},
        {u"secrets"_qs, QJsonArray{QJsonObject{{u"knowers"_qs, u"沈砚"_qs}}}},
        {u"foreshadows"_qs,
         QJsonArray{
             QJsonObject{{u"content"_qs, u"玉佩"_qs}, {u"action"_qs, u"bury"_qs}, {u"pending"_qs, true}}}},
        {u"knows"_qs, QJsonArray{QJsonObject{{u"name"_qs, u"林晚"_qs}}}},
        {u"unknows"_qs, QJsonArray{QJsonObject{{u"fact"_qs, u"真相"_qs}}}},
        {u"cashed"_qs, QJsonArray{u"ev1"_qs, 3}},
        {u"confirmedAt"_qs, 77}};
    // Expected result: "asleep" becomes Changed, "steal" becomes Move, "bury" becomes Plant while
    // keeping pending, the secret without text and the nameless chars and knows lines vanish, and
    // the non-string cashed entry is dropped.
    Receipt expected;
    expected.chapterId = u"c9"_qs;
    expected.chapterNo = 9;
    expected.time = u"天启七年 三月初五 夜"_qs;
    // The 200-character summary is cut to 180.
    expected.summary = QString(180, QChar(u'字'));
    expected.chars = {{u"沈砚"_qs, CharState::Changed, {}, {}}};
    expected.items = {{u"腰牌"_qs, ItemAction::Move, {}, {}, {}}, {u"钥匙"_qs, ItemAction::Keep, {}, {}, {}}};
    expected.foreshadows = {{u"玉佩"_qs, PromiseAction::Plant, {}, true}};
    // An unknows line needs only its fact; the name stays empty.
    expected.unknows = {{{}, u"真相"_qs}};
    expected.cashed = {u"ev1"_qs};
    expected.confirmedAt = 77;
    const Receipt read = receiptFromJson(stored);
    QCOMPARE(read, expected);
    // Writing and reading back must give the same receipt.
    QCOMPARE(receiptFromJson(receiptToJson(read)), read);
    QCOMPARE(stateLabel(stateFromWord(u"hurt"_qs)), u"受伤/受制"_qs);
    QCOMPARE(itemActionLabel(itemActionFromWord(u"keep"_qs)), u"保留/未变"_qs);
    QCOMPARE(promiseActionLabel(promiseActionFromWord(u"payoff"_qs)), u"回收"_qs);
  }

  // The prompt is compared character for character, so any edit to the prompt text must be
  // mirrored here.
  void recorderPromptIsTheFixedText() {
    const QString expected = QStringLiteral(
        "你是网络小说的连续性记录员。每章写完后，只抽取“正文里明确写出来的状态变化”，不推断、不补设定、不评价"
        "文笔。"
        "只输出 JSON。\n"
        "\n"
        "抽取五类：\n"
        "1. 时间与地点：这一章推进到什么时候、主要发生在哪。\n"
        "2. "
        "人物：谁死了、谁受伤/被囚/失踪、谁的身份或关系发生了变化；只写本章明确写出的变化，没变的人不要列。\n"
        "3. "
        "物品/"
        "能力：谁得到了什么、失去了什么、东西从谁手里转到谁手里、谁用掉了什么；本章保住、没动、仍由原主保管的"
        "东西记 keep，holder 写现在在谁手里。\n"
        "4. 秘密/信息：谁知道了什么原本不知道的事；只写正文里明确说出口或明确意识到的。\n"
        "5. 伏笔：本章埋下了什么、推进了什么、回收了什么；只写正文里能指出来的。\n"
        "\n"
        "输出严格符合下面 JSON schema，不要 markdown 代码块，不要解释：\n"
        R"({"time":"","place":"","summary":"","chars":[{"name":"","state":"alive|hurt|missing|dead|changed","note":"","quote":""}],"items":[{"name":"","action":"gain|lose|move|use|keep","holder":"","note":"","quote":""}],"secrets":[{"text":"","knowers":"","quote":""}],"foreshadows":[{"content":"","action":"plant|advance|payoff","quote":""}],"knows":[{"name":"","fact":"","quote":""}],"unknows":[{"name":"","fact":""}]})"
        "\n"
        "\n"
        "规则：\n"
        "- summary 控制在 60–120 字，只写发生了什么与结果。\n"
        "- **time 写全书能对账的绝对写法：年号 + 月 + 日（例「天启七年 三月初五 "
        "夜」）**；不要写「当日」「本章」「傍晚」"
        "这种相对说法——跨章就比不了先后。\n"
        "- 人名照正文写法，不要改成全名或头衔。\n"
        "- 没有的那一类输出空数组。\n"
        "- 宁可少列，不许把“可能”“似乎”写成事实。\n"
        "- **每一条 chars、items、secrets、foreshadows、knows 都必须带 quote**：quote "
        "是从【本章正文】里逐字复制的原句，"
        "8–40 字，句子里必须能看出这条记的事。不许改写、不许拼接、不许用省略号截断。\n"
        "- 如果正文里摘不出一句能当证据的原话，就不要列这一条；名字出现在正文里但没写这件事，同样不要列。\n"
        "- **物品名只写物件的通称，2–8 字**（抄本、字据、钥匙、腰牌），谁给的、什么条件、哪来的，全写进 "
        "note，"
        "不要拼成长句当名字。\n"
        "- knows 记“这一章他新知道了什么”，unknows "
        "记“这一章他仍然不知道、后面几章也不能让他知道的事”。unknows "
        "是反向事实，正文里不会明写，所以**不要给它编 quote**。");
    QCOMPARE(recorderPrompt(), expected);
  }

  void recorderInput_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("no");
    QTest::addColumn<bool>("context");
    QTest::addColumn<QString>("expected");
    // Full input: a 第 N 章 title line, the category, the constitution block, the prior-facts block,
    // then the trimmed chapter text and the fixed closing instruction.
    QTest::newRow("everything") << u"雪夜"_qs << u"\n  正文一句。 \n"_qs << 12 << true
                                << u"章节：第 12 章 · 雪夜\n作品分类：历史 · 架空\n\n【宪法】不许穿越\n\n"
                                   "【写这一章之前已经成立的事实】\n账本在此\n\n【本章正文】\n正文一句。\n\n"
                                   "按规则抽状态回执，只输出 JSON。"_qs;
    // A blank title becomes 未命名, chapter number 0 drops the 第 N 章 part, and empty options leave
    // their sections out entirely.
    QTest::newRow("bare") << u" "_qs << u"正文"_qs << 0 << false
                          << u"章节：未命名\n\n【本章正文】\n正文\n\n按规则抽状态回执，只输出 JSON。"_qs;
  }
  void recorderInput() {
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(int, no);
    QFETCH(bool, context);
    QFETCH(QString, expected);
    RecorderOptions o;
    o.chapterNo = no;
    // The whole options value is replaced, so the chapter number is passed again as its last
    // member.
    if (context) o = {u"历史 · 架空"_qs, u"【宪法】不许穿越"_qs, u"账本在此"_qs, no};
    QCOMPARE(buildRecorderInput(title, text, o), expected);
  }

  void longChapterIsCutTo12000Characters() {
    // 12003 characters: the three trailing 乙 lie past the limit.
    const QString text = QString(12000, QChar(u'甲')) + u"乙乙乙"_qs;
    const QString input = buildRecorderInput(u"t"_qs, text, {});
    // The kept text ends exactly at the 12000th character and is followed directly by the closing
    // instruction.
    QVERIFY(input.contains(QString(12000, QChar(u'甲')) + u"\n\n按规则"_qs));
    QVERIFY(!input.contains(u'乙'));
  }

  void parseAnswers_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("why");
    QTest::newRow("prose") << u"这一章没什么变化。"_qs << false << u"回包不是 JSON"_qs;
    // A top-level array is rejected with the same reason as prose: only a JSON object is accepted.
    QTest::newRow("an array") << u"[1,2]"_qs << false << u"回包不是 JSON"_qs;
    // A summary of only spaces counts as empty.
    QTest::newRow("no summary") << uR"({"time":"天启七年","summary":"  "})"_qs << false
                                << u"没有抽出一句话摘要"_qs;
    QTest::newRow("no time or place") << uR"({"summary":"沈砚进京"})"_qs << false << u"时间和地点都空着"_qs;
    // A code fence, curly quotes around keys and values, and a trailing comma are all tolerated.
    QTest::newRow("fenced, curly quotes, trailing comma")
        << u"```json\n{“time”:“天启七年三月初五”,\"summary\":\"沈砚进京\",\"chars\":[],}\n```"_qs << true
        << QString();
    // Place alone satisfies the time-or-place rule; the at and confirmedAt in the answer have no
    // effect on the receipt.
    QTest::newRow("place only") << uR"({"place":"京城","summary":"沈砚进京","at":5,"confirmedAt":9})"_qs
                                << true << QString();
  }
  void parseAnswers() {
    QFETCH(QString, answer);
    QFETCH(bool, ok);
    QFETCH(QString, why);
    // Chapter id and number come from these arguments, not from the answer, even when parsing
    // fails.
    const ParsedReceipt p = parseReceipt(answer, u"c7"_qs, 7);
    QCOMPARE(p.ok, ok);
    QCOMPARE(p.why, why);
    QCOMPARE(p.receipt.chapterId, u"c7"_qs);
    QCOMPARE(p.receipt.chapterNo, 7);
    QCOMPARE(p.receipt.confirmedAt, 0);  // an answer never confirms itself
  }

  void quoteWindows_data() {
    QTest::addColumn<QString>("quote");
    QTest::addColumn<bool>("matches");
    // A quote matches if some run of 8 consecutive characters appears verbatim in the bare chapter
    // text; shorter quotes must appear whole.
    QTest::newRow("8, verbatim") << u"甲乙丙丁戊己庚辛"_qs << true;
    // Only the third character is changed, so the 8 characters from the fourth onward still match.
    QTest::newRow("reworded head, window at 4 verbatim") << u"甲乙X丁戊己庚辛壬癸子丑"_qs << true;
    QTest::newRow("reworded head, only the last 8 verbatim") << u"某某甲乙丙丁戊己庚辛"_qs << true;
    // The changed characters sit fourth and eleventh of twelve, so every 8-character run contains
    // one.
    QTest::newRow("reworded in every window") << u"甲乙丙X戊己庚辛壬癸X丑"_qs << false;
    QTest::newRow("7, verbatim") << u"乙丙丁戊己庚辛"_qs << true;
    QTest::newRow("7, one character reworded") << u"乙丙丁X己庚辛"_qs << false;
    QTest::newRow("punctuation and spaces ignored") << u"甲乙，丙丁 戊己“庚辛”"_qs << true;
    // Nothing is left after stripping punctuation, so there is nothing to match.
    QTest::newRow("empty") << u"，。"_qs << false;
  }
  void quoteWindows() {
    QFETCH(QString, quote);
    QFETCH(bool, matches);
    // bareText drops the punctuation and line break, which lets quotes that span them match.
    const QString chapter = bareText(u"甲乙丙丁，戊己庚辛。\n壬癸子丑寅卯辰巳"_qs);
    QCOMPARE(quoteMatches(chapter, quote), matches);
  }

  void verifyAgainstTheChapter() {
    const QString chapter = QStringLiteral(
        "沈砚推开书房的门，账册还摊在案上。林晚被押进后院柴房，手腕上全是血。三更时分，林晚断了气，再没醒来。"
        "沈砚这才知道周家早已投了东厂。");
    Receipt r;
    // 小林 maps to 林晚, so the first two lines describe one person; 周掌柜 has no quote and is absent
    // from the text; 沈砚's quote is not in the chapter.
    r.chars = {{u"林晚"_qs, CharState::Hurt, u"被押入柴房"_qs, u"林晚被押进后院柴房"_qs},
               {u"小林"_qs, CharState::Dead, u"断气"_qs, u"三更时分，林晚断了气"_qs},
               {u"周掌柜"_qs, CharState::Alive, {}, {}},
               {u"沈砚"_qs, CharState::Changed, {}, u"沈砚在雪地里拔剑自刎"_qs}};
    // The holder 砚哥 is a map alias and is expected to come back as 沈砚.
    r.items = {{u"账册"_qs, ItemAction::Keep, u"砚哥"_qs, {}, u"账册还摊在案上"_qs}};
    // No quote, so this line is kept but marked pending.
    r.secrets = {{u"周家投了东厂"_qs, u"沈砚"_qs, {}, false}};
    r.foreshadows = {{u"柴房的血"_qs, PromiseAction::Plant, u"手腕上全是血"_qs, false}};
    r.knows = {{u"沈砚"_qs, u"周家投了东厂"_qs, u"沈砚这才知道周家早已投了东厂"_qs, false},
               {u"林晚"_qs, u"账册在书房"_qs, {}, false}};
    // unknows need no quote; they are kept only when the person appears in the chapter, which 周掌柜
    // does not.
    r.unknows = {{u"周掌柜"_qs, u"账册被看过"_qs}, {u"沈砚"_qs, u"林晚已死"_qs}};
    const NameMap names{{u"小林"_qs, u"林晚"_qs}, {u"砚哥"_qs, u"沈砚"_qs}, {u"林晚"_qs, u"林晚"_qs}};

    const VerifiedReceipt v = verifyReceipt(r, chapter, names);
    // Hurt, then dead: one dead line with both notes and the dead line's quote.
    QCOMPARE(
        v.receipt.chars,
        (QList<CharLine>{{u"林晚"_qs, CharState::Dead, u"被押入柴房，断气"_qs, u"三更时分，林晚断了气"_qs}}));
    // Alias resolution applies to item holders too.
    QCOMPARE(v.receipt.items.value(0).holder, u"沈砚"_qs);
    QVERIFY(v.receipt.secrets.value(0).pending);
    QVERIFY(!v.receipt.foreshadows.value(0).pending);
    QCOMPARE(v.receipt.knows.size(), 2);
    QVERIFY(!v.receipt.knows[0].pending);
    QVERIFY(v.receipt.knows[1].pending);
    QCOMPARE(v.receipt.unknows, (QList<UnknowLine>{{u"沈砚"_qs, u"林晚已死"_qs}}));
    // Dropped lines are reported in section order with a reason each; an unknows line is named as
    // person and fact.
    QCOMPARE(v.dropped,
             (QList<DroppedLine>{{u"chars"_qs, u"周掌柜"_qs, u"没给原句，正文里也没有这个名字"_qs},
                                 {u"chars"_qs, u"沈砚"_qs, u"原句在正文里对不上"_qs},
                                 {u"unknows"_qs, u"周掌柜：账册被看过"_qs, u"正文里没有这个人"_qs}}));
    // Renamings list each alias once, in the order first met.
    QCOMPARE(v.renamings, (QList<Renaming>{{u"小林"_qs, u"林晚"_qs}, {u"砚哥"_qs, u"沈砚"_qs}}));
    // Two pending lines: the unquoted secret and 林晚's unquoted knowledge.
    QCOMPARE(v.pending, 2);
    // The second argument adds the note that the answer passed after one retry; the message lists
    // counts, dropped names, pending lines and renamings.
    QCOMPARE(
        extractionMessage(v, true),
        u"抽出 1 条人物变化、1 条物品、1 条秘密、1 条伏笔、2 条知情（返修一次后通过）。"
        " 另有 3 条正文里找不到原句，已自动剔除（周掌柜、沈砚、周掌柜：账册被看过）。"
        " 另有 2 条没给原句，挂到「待你点头」，你点了才算账。 人名已按人物表归正：小林→林晚、砚哥→沈砚。"_qs);
    // With nothing dropped or pending, the message ends by saying every line was found in the
    // text.
    QCOMPARE(extractionMessage(VerifiedReceipt{}, false),
             u"抽出 0 条人物变化、0 条物品、0 条秘密、0 条伏笔、0 条知情。 每条都在正文里找到了原句。"_qs);
  }

  void itemNameHints_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shortName");  // empty: none offered
    // Six characters needs no shorter name.
    QTest::newRow("short enough") << u"沈家的旧账册"_qs << QString();
    // The tail after the last 的 has four characters and is offered.
    QTest::newRow("long, tail after the last 的")
        << u"周掌柜临死前托付给沈砚的的那本账册"_qs << u"那本账册"_qs;
    // A one-character tail is too short to offer, and a ten-character tail below is too long.
    QTest::newRow("long, tail of one character") << u"周掌柜临死前托付给沈砚的册"_qs << QString();
    QTest::newRow("long, tail of ten characters") << u"周掌柜的临死前托付给沈砚那本"_qs << QString();
    QTest::newRow("long, no 的") << u"周掌柜临死前托付给沈砚那本账册"_qs << QString();
  }
  void itemNameHints() {
    QFETCH(QString, name);
    QFETCH(QString, shortName);
    QCOMPARE(shortItemName(name).value_or(QString()), shortName);
    const ItemLine item{name, ItemAction::Gain, u"沈砚"_qs, u"藏在袖中"_qs, {}};
    // withShortName leaves the item untouched when no short name exists.
    const ItemLine moved = withShortName(item);
    if (shortName.isEmpty()) {
      QCOMPARE(moved, item);
    } else {
      QCOMPARE(moved.name, shortName);
      // The original name is moved into the note, ahead of the existing note and joined with "，".
      QCOMPARE(moved.note, u"原名："_qs + name + u"，藏在袖中"_qs);
    }
  }

  void tabHints() {
    // A time with month and day but no year is flagged; a blank time is not.
    QVERIFY(timeLacksYear(u"三月初五 当日"_qs));
    QVERIFY(!timeLacksYear(u"天启七年三月"_qs));
    QVERIFY(!timeLacksYear(u" "_qs));
    Receipt r;
    r.items = {{u"账册"_qs, ItemAction::Keep, {}, {}, {}},
               {u"腰牌"_qs, ItemAction::Keep, {}, {}, {}},
               {u"玉佩"_qs, ItemAction::Keep, {}, {}, u"原句"_qs},
               {u"刀"_qs, ItemAction::Keep, {}, {}, {}}};
    const QString chapter = u"账册还摊在案上。"_qs;
    // 账册 appears in the chapter and 玉佩 carries a quote, so neither is unbacked.
    QCOMPARE(unbackedItemNames(r, chapter), QStringList{u"腰牌"_qs});
    // Only 腰牌 is removed, leaving three of four items.
    QCOMPARE(withoutUnbackedItems(r, chapter).items.size(), 3);
  }

  void ledgerTextCarriesConfirmedLinesOnly() {
    const QHash<QString, Receipt> book = smallBook();
    const Ledger ledger(book, bookOrder(5));
    // Character states are listed most recent first, the item shows its latest move, and both
    // foreshadow lines for the same content are kept.
    const QString expected = QStringLiteral(
        "【章后状态账本（已确认，必须承接）】\n"
        "第1章｜时间：天启七年三月初五｜地点：京城\n"
        "人物现状：林晚=死亡（断气）；沈砚=身份/关系变化（升任千户）\n"
        "物品现状：账册｜转移：现在在周掌柜手里（被抢）\n"
        "秘密：周家投了东厂（沈砚知道）\n"
        "伏笔：柴房的血（埋下）\n"
        "伏笔：柴房的血（推进）");
    QCOMPARE(ledgerText(ledger, u"c4"_qs), expected);
    QCOMPARE(ledgerText(ledger, u"c1"_qs), QString());  // nothing before the first chapter

    // The draft of chapter 2 changes nothing; a new chapter in front renumbers by position.
    QHash<QString, Receipt> noDraft = book;
    // Removing the draft receipt must leave the text unchanged, proving drafts are ignored.
    noDraft.remove(u"c2"_qs);
    QCOMPARE(ledgerText(Ledger(noDraft, bookOrder(5)), u"c4"_qs), expected);
    // Putting c0 in front moves c1 to position 2, so the stored chapter numbers are not used.
    const QString shifted = ledgerText(Ledger(book, QStringList{u"c0"_qs} + bookOrder(5)), u"c4"_qs);
    QVERIFY(shifted.contains(u"\n第2章｜时间：天启七年三月初五"_qs));
  }

  void itemWhereTexts_data() {
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("holder");
    QTest::addColumn<QString>("where");
    // The wording per action: a missing holder shows as 未记, lose without a holder drops the holder
    // clause, and use ignores the holder.
    QTest::newRow("gain") << int(ItemAction::Gain) << u"沈砚"_qs << u"得到：现在在沈砚手里"_qs;
    QTest::newRow("move, no holder") << int(ItemAction::Move) << QString() << u"转移：现在在未记手里"_qs;
    QTest::newRow("lose") << int(ItemAction::Lose) << u"沈砚"_qs << u"失去：已失去，不在沈砚手里"_qs;
    QTest::newRow("lose, no holder") << int(ItemAction::Lose) << QString() << u"失去：已失去"_qs;
    QTest::newRow("keep") << int(ItemAction::Keep) << u"林晚"_qs << u"保留/未变：未变，仍在林晚手里"_qs;
    QTest::newRow("use") << int(ItemAction::Use) << u"林晚"_qs << u"用掉：已用掉"_qs;
  }
  void itemWhereTexts() {
    QFETCH(int, action);
    QFETCH(QString, holder);
    QFETCH(QString, where);
    Receipt r = confirmedReceipt(u"c1"_qs);
    r.items = {{u"腰牌"_qs, ItemAction(action), holder, {}, {}}};
    // With no time, place or other lines, only the header and the item line appear; empty sections
    // are left out.
    QCOMPARE(ledgerText(Ledger(byId({r}), bookOrder(2)), u"c2"_qs),
             u"【章后状态账本（已确认，必须承接）】\n物品现状：腰牌｜"_qs + where);
  }

  void ledgerTextIsBounded() {
    QList<Receipt> receipts;
    // 300 confirmed chapters, each with one line in every section, to push every cap.
    for (int i = 1; i <= 300; ++i) {
      Receipt r =
          confirmedReceipt(QStringLiteral("c%1").arg(i), QStringLiteral("天启七年三月初%1").arg(i % 9 + 1));
      r.chars = {{QStringLiteral("人%1").arg(i), CharState::Changed, {}, {}}};
      r.items = {{QStringLiteral("物%1").arg(i), ItemAction::Gain, u"沈砚"_qs, {}, {}}};
      r.secrets = {{QStringLiteral("秘密%1").arg(i), {}, {}, false}};
      r.foreshadows = {{QStringLiteral("伏笔%1").arg(i), PromiseAction::Plant, {}, false}};
      r.knows = {{u"沈砚"_qs, QStringLiteral("事%1").arg(i), {}, false}};
      receipts << r;
    }
    const Ledger ledger(byId(receipts), bookOrder(300));
    // An empty chapter id means the whole book is read.
    const QStringList lines = ledgerText(ledger, {}).split(u'\n');
    // Header, the capped time lines, one characters line, one items line, then the capped secret
    // and promise lines.
    QCOMPARE(lines.size(), 1 + kLedgerTimeLines + 2 + kLedgerSecrets + kLedgerPromises);
    // The time lines keep the latest chapters, oldest first: 291 to 300.
    QVERIFY(lines[1].startsWith(u"第291章｜"_qs));
    QVERIFY(lines[10].startsWith(u"第300章｜"_qs));
    QVERIFY(lines[11].startsWith(u"人物现状：人300=身份/关系变化；人299="_qs));  // most recent first
    QCOMPARE(lines[11].count(u'；'), kLedgerCharacters - 1);
    QCOMPARE(lines[12].count(u'；'), kLedgerItems - 1);
    // The oldest kept secret is 289; a secret with no knowers reads 知情人未记.
    QCOMPARE(lines[13], u"秘密：秘密289（知情人未记）"_qs);
    QCOMPARE(lines.last(), u"伏笔：伏笔300（埋下）"_qs);
    const QStringList knowledge = knowledgeText(ledger, {}).split(u'\n');
    // Header, the 已经知道 heading, then the capped knowledge lines ending with the newest.
    QCOMPARE(knowledge.size(), 2 + kKnowledgeLines);
    QCOMPARE(knowledge.last(), u"- 沈砚：事300"_qs);
  }

  void knowledgeBoundary() {
    QHash<QString, Receipt> book = smallBook();
    const QString known = u"【知情边界（已确认，必须遵守）】\n已经知道：\n- 沈砚：周家投了东厂"_qs;
    // Chapter 3's pending line and chapter 2's draft keep 林晚 in the dark.
    QCOMPARE(
        knowledgeText(Ledger(book, bookOrder(5)), u"c4"_qs),
        known + u"\n仍然不知道（不许让他们按“已经知道”的方式说、做、推断）：\n- 林晚：账册在沈砚手里"_qs);
    book[u"c3"_qs].knows[0].pending = false;  // "这条是真的"
    const Ledger pressed(book, bookOrder(5));
    // Once confirmed, the fact moves to the known list and the whole unknown section disappears.
    QCOMPARE(knowledgeText(pressed, u"c4"_qs), known + u"\n- 林晚：账册在沈砚手里"_qs);
    // Learnt in chapter 3: still unknown when writing chapter 3 itself.
    QCOMPARE(knowledgeLists(pressed, u"c3"_qs).unknown,
             (QList<UnknowLine>{{u"林晚"_qs, u"账册在沈砚手里"_qs}}));
    // With no receipts the text is empty, headers included.
    QCOMPARE(knowledgeText(Ledger({}, bookOrder(3)), {}), QString());
  }

  void deadNames_data() {
    QTest::addColumn<QList<int>>("states");  // per chapter, the state of one name
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("dead");
    // Only the latest state counts: a later Alive cancels a death, and Missing is never read as
    // dead.
    QTest::newRow("dead") << QList<int>{int(CharState::Hurt), int(CharState::Dead)} << u"林晚"_qs
                          << QStringList{u"林晚"_qs};
    QTest::newRow("dead, then alive again")
        << QList<int>{int(CharState::Dead), int(CharState::Alive)} << u"林晚"_qs << QStringList{};
    QTest::newRow("missing is not dead")
        << QList<int>{int(CharState::Missing)} << u"林晚"_qs << QStringList{};
    // One-character names are not reported as dead.
    QTest::newRow("one-character name") << QList<int>{int(CharState::Dead)} << u"福"_qs << QStringList{};
  }
  void deadNames() {
    QFETCH(QList<int>, states);
    QFETCH(QString, name);
    QFETCH(QStringList, dead);
    QList<Receipt> receipts;
    for (int i = 0; i < states.size(); ++i) {
      Receipt r = confirmedReceipt(QStringLiteral("c%1").arg(i + 1));
      r.chars = {{name, CharState(states[i]), {}, {}}};
      receipts << r;
    }
    // Target c5 reads every receipt before it.
    QCOMPARE(deadFromLedger(Ledger(byId(receipts), bookOrder(5)), u"c5"_qs), dead);
    // 福 occurs inside 福伯, yet only 林晚 is found, matching the rule that one-character names are
    // skipped.
    QCOMPARE(deadNamesIn(u"福伯扶着林晚上了车"_qs, {u"林晚"_qs, u"福"_qs}), QStringList{u"林晚"_qs});
  }

  void timeGoingBackwards_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("issue");
    QTest::newRow("a year back") << u"天启七年三月初五"_qs << u"天启六年腊月"_qs << true;
    // A 回忆 prefix exempts the time, and a different era name is not compared at all.
    QTest::newRow("a remembered year") << u"天启七年三月初五"_qs << u"回忆：天启六年腊月"_qs << false;
    QTest::newRow("another era") << u"天启七年三月初五"_qs << u"崇祯元年正月"_qs << false;
    // Days are read from 十五 without 日 and from an Arabic numeral followed by 号.
    QTest::newRow("days back, 十五 without 日") << u"天启七年三月十五"_qs << u"天启七年三月初九"_qs << true;
    QTest::newRow("days back, 9 号") << u"天启七年三月十五"_qs << u"天启七年三月 9 号"_qs << true;
    // The same date with 夜 added is not earlier.
    QTest::newRow("same day") << u"天启七年三月初五 夜"_qs << u"天启七年三月初五"_qs << false;
    QTest::newRow("forwards") << u"天启七年三月初五"_qs << u"天启七年四月"_qs << false;
  }
  void timeGoingBackwards() {
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(bool, issue);
    // A relative time with no year sits between the two dated chapters and is skipped, so c4 is
    // compared with c2.
    Receipt undated = confirmedReceipt(u"c3"_qs, u"当日傍晚"_qs);
    const Ledger ledger(
        byId({confirmedReceipt(u"c2"_qs, before), undated, confirmedReceipt(u"c4"_qs, after)}), bookOrder(6));
    const QList<ContinuityIssue> issues = continuityIssues(ledger, {}, u"std"_qs, 5).issues;
    QCOMPARE(issues.size(), issue ? 1 : 0);
    if (!issue) return;
    QCOMPARE(issues[0].message,
             QStringLiteral("第 4 章记「%1」，比第 2 章的「%2」还早，时间往回走了").arg(after, before));
    QCOMPARE(issues[0].code, u"time-regress"_qs);
    QCOMPARE(issueLabel(issues[0].code), u"时间倒流"_qs);
    // The reported number is c4's position in the order.
    QCOMPARE(issues[0].chapterNo, 4);
  }

  void holderConflicts_data() {
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("quote");
    QTest::addColumn<bool>("lostBetween");
    QTest::addColumn<bool>("issue");
    // 周掌柜 gains the item in c5 while c3 left it with 沈砚; only a word of seizure in note or quote,
    // or a lose line in between, explains it.
    QTest::newRow("no word of a transfer") << QString() << u"周掌柜得了账册"_qs << false << true;
    QTest::newRow("被抢 in the note") << u"被抢"_qs << QString() << false << false;
    QTest::newRow("夺 in the quote") << QString() << u"周掌柜一把夺过账册"_qs << false << false;
    QTest::newRow("lost in between") << QString() << QString() << true << false;
  }
  void holderConflicts() {
    QFETCH(QString, note);
    QFETCH(QString, quote);
    QFETCH(bool, lostBetween);
    QFETCH(bool, issue);
    Receipt c3 = confirmedReceipt(u"c3"_qs);
    c3.items = {{u"账册"_qs, ItemAction::Gain, u"沈砚"_qs, {}, {}}};
    Receipt c4 = confirmedReceipt(u"c4"_qs);
    // The lose line's name has a space in it and must still match 账册.
    if (lostBetween) c4.items = {{u"账 册"_qs, ItemAction::Lose, u"沈砚"_qs, {}, {}}};
    Receipt c5 = confirmedReceipt(u"c5"_qs);
    c5.items = {{u"账册"_qs, ItemAction::Gain, u"周掌柜"_qs, note, quote}};
    const QList<ContinuityIssue> issues =
        continuityIssues(Ledger(byId({c3, c4, c5}), bookOrder(6)), {}, u"std"_qs, 5).issues;
    QCOMPARE(issues.size(), issue ? 1 : 0);
    if (issue)
      QCOMPARE(issues[0].message,
               u"「账册」第 3 章还记在 沈砚 手里，第 5 章又记 周掌柜 得到，中间没人记它离开 沈砚"_qs);
  }

  void knowledgeConflicts() {
    Receipt c1 = confirmedReceipt(u"c1"_qs);
    c1.knows = {{u"沈砚"_qs, u"周家投了东厂"_qs, {}, false}};
    Receipt c2 = confirmedReceipt(u"c2"_qs);
    // The trailing "。" must not hide that this fact was already known in chapter 1; the message
    // quotes the unknows text.
    c2.unknows = {{u"沈砚"_qs, u"周家投了东厂。"_qs}};
    Receipt c3 = confirmedReceipt(u"c3"_qs);
    // 福伯's knowledge is pending, so its clash with the unknows line raises nothing.
    c3.knows = {{u"林晚"_qs, u"账册"_qs, {}, false}, {u"福伯"_qs, u"密道"_qs, {}, true}};
    c3.unknows = {{u"林晚"_qs, u"账册"_qs}, {u"福伯"_qs, u"密道"_qs}};
    const QList<ContinuityIssue> issues =
        continuityIssues(Ledger(byId({c1, c2, c3}), bookOrder(3)), {}, u"std"_qs, 5).issues;
    QStringList messages;
    for (const ContinuityIssue& i : issues) messages << i.message;
    QCOMPARE(messages, (QStringList{u"沈砚 在第 1 章已经知道了「周家投了东厂。」，第 2 章又记成“还不知道”"_qs,
                                    u"第 3 章同一件事既记「林晚 知道了」又记「他还不知道」"_qs}));
  }

  void idleForeshadows_data() {
    QTest::addColumn<QString>("pace");
    QTest::addColumn<int>("current");  // position of the current chapter; planted at position 1
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("message");
    // Planted at position 1, so the idle span is current minus 2; for std, 39 is quiet, 40 gives
    // info and 108 warns.
    QTest::newRow("std, 39 between") << u"std"_qs << 41 << QString() << QString();
    QTest::newRow("std, 40 between") << u"std"_qs << 42 << u"info"_qs
                                     << u"伏笔「柴房的血」悬了 40 章，该安排一次复现或回收"_qs;
    QTest::newRow("std, 107 between")
        << u"std"_qs << 109 << u"info"_qs << u"伏笔「柴房的血」悬了 107 章，该安排一次复现或回收"_qs;
    QTest::newRow("std, 108 between")
        << u"std"_qs << 110 << u"warn"_qs << u"伏笔「柴房的血」在第 2 章埋下后 108 章没动"_qs;
    // light reaches info by 20, while fine is still quiet at 59.
    QTest::newRow("light, 20 between")
        << u"light"_qs << 22 << u"info"_qs << u"伏笔「柴房的血」悬了 20 章，该安排一次复现或回收"_qs;
    QTest::newRow("fine, 59 between") << u"fine"_qs << 61 << QString() << QString();
    // With no current chapter the book's length, 200, is used as the current position, giving 198
    // idle chapters.
    QTest::newRow("no current chapter: the book's 200")
        << u"std"_qs << -1 << u"warn"_qs << u"伏笔「柴房的血」在第 2 章埋下后 198 章没动"_qs;
  }
  void idleForeshadows() {
    QFETCH(QString, pace);
    QFETCH(int, current);
    QFETCH(QString, level);
    QFETCH(QString, message);
    Receipt c2 = confirmedReceipt(u"c2"_qs);
    c2.foreshadows = {{u"柴房的血"_qs, PromiseAction::Plant, {}, false},
                      {u"账册夹层"_qs, PromiseAction::Plant, {}, false},
                      {u"没给原句的"_qs, PromiseAction::Plant, {}, true}};
    Receipt c5 = confirmedReceipt(u"c5"_qs);
    c5.foreshadows = {{u"账册夹层"_qs, PromiseAction::Payoff, {}, false}};
    const QStringList order = bookOrder(200);
    const ContinuityReport report =
        continuityIssues(Ledger(byId({c2, c5}), order), current < 0 ? QString() : order[current], pace, 5);
    QCOMPARE(report.currentIdx, current < 0 ? 200 : current);
    QCOMPARE(report.issues.size(), level.isEmpty() ? 0 : 1);
    if (level.isEmpty()) return;
    QCOMPARE(report.issues[0].level, level);
    QCOMPARE(report.issues[0].message, message);
    QCOMPARE(report.issues[0].chapterId, u"c2"_qs);
  }

  void issueKeysSurviveOtherChapters() {
    Receipt c1 = confirmedReceipt(u"c1"_qs, u"天启七年三月初五"_qs);
    Receipt c3 = confirmedReceipt(u"c3"_qs, u"天启六年腊月"_qs);
    const ContinuityIssue first =
        continuityIssues(Ledger(byId({c1, c3}), bookOrder(4)), {}, u"std"_qs, 5).issues.value(0);
    QCOMPARE(first.chapterNo, 3);

    // Chapter 2 gets a receipt and a new chapter is put in front: same key, new numbers.
    const QStringList reordered = QStringList{u"c0"_qs} + bookOrder(4);
    // The new c2 has only a relative time, so c3 is still compared with c1.
    const QList<ContinuityIssue> later =
        continuityIssues(Ledger(byId({c1, confirmedReceipt(u"c2"_qs, u"当夜"_qs), c3}), reordered), {},
                         u"std"_qs, 5)
            .issues;
    QCOMPARE(later.size(), 1);
    // The key is built from chapter ids, so it survives renumbering while number and message
    // follow the new positions.
    QCOMPARE(later[0].key, first.key);
    QCOMPARE(later[0].chapterNo, 4);
    QCOMPARE(later[0].message,
             u"第 4 章记「天启六年腊月」，比第 2 章的「天启七年三月初五」还早，时间往回走了"_qs);
    QVERIFY(first.key.contains(u"c3"_qs));
  }

  void issuesAreSortedWarningsFirst() {
    Receipt c1 = confirmedReceipt(u"c1"_qs, u"天启七年三月初五"_qs);
    c1.foreshadows = {{u"柴房的血"_qs, PromiseAction::Plant, {}, false}};
    Receipt c50 = confirmedReceipt(u"c50"_qs, u"天启六年腊月"_qs);
    const QList<ContinuityIssue> issues =
        continuityIssues(Ledger(byId({c1, c50}), bookOrder(60)), {}, u"std"_qs, 5).issues;
    QCOMPARE(codesOf(issues), (QStringList{u"time-regress/warn"_qs, u"promise-idle/info"_qs}));
  }

  void savingDraftsAndConfirmed() {
    QJsonObject state;
    const QStringList order = bookOrder(4);
    Receipt r;
    r.chapterId = u"c2"_qs;
    r.chapterNo = 2;
    r.time = u"天启六年腊月"_qs;
    r.chars = {{u"砚哥"_qs, CharState::Hurt, {}, {}}};
    const NameMap names{{u"砚哥"_qs, u"沈砚"_qs}};

    // Confirming with an empty summary is refused and the state is left untouched.
    ReceiptSave blank = saveReceiptInState(state, r, true, 1000, names, order);
    QVERIFY(!blank.ok);
    QCOMPARE(blank.message, u"一句话摘要不能空。"_qs);
    QVERIFY(state.isEmpty());

    r.summary = u"沈砚受伤"_qs;
    ReceiptSave draft = saveReceiptInState(state, r, false, 1000, names, order);
    QCOMPARE(draft.message, u"回执已存草稿"_qs);
    QCOMPARE(receiptOf(state, u"c2"_qs, 2).confirmedAt, 0);
    QCOMPARE(receiptOf(state, u"c2"_qs, 2).at, 1000);
    // A draft is stored but does not reach the ledger.
    QCOMPARE(ledgerText(Ledger(Ledger::entriesOf(state), order), u"c3"_qs), QString());

    ReceiptSave confirmed = saveReceiptInState(state, draft.saved, true, 2000, names, order);
    QCOMPARE(confirmed.message, u"本章回执已入账"_qs);
    const Receipt stored = receiptOf(state, u"c2"_qs, 2);
    QCOMPARE(stored.at, 1000);  // the first save's time stays
    QCOMPARE(stored.confirmedAt, 2000);
    // Aliases are resolved when the receipt is saved.
    QCOMPARE(stored.chars.value(0).name, u"沈砚"_qs);
    Receipt empty;
    empty.chapterId = u"c3"_qs;
    empty.chapterNo = 3;
    // A chapter with nothing stored yields an empty receipt carrying only the given id and number.
    QCOMPARE(receiptOf(state, u"c3"_qs, 3), empty);

    // A confirmed chapter 3 dated earlier: the health holds the issue until it is ignored.
    Receipt c1 = confirmedReceipt(u"c1"_qs, u"天启七年三月"_qs);
    saveReceiptInState(state, c1, true, 3000, names, order);
    const QJsonObject health = state.value(u"health"_qs).toObject();
    QCOMPARE(health.value(u"at"_qs).toDouble(), 3000.0);
    // One run per successful save: the draft, its confirmation and this one; the refused save
    // added none.
    QCOMPARE(health.value(u"runs"_qs).toArray().size(), 3);
    QCOMPARE(health.value(u"runs"_qs).toArray().last().toObject(),
             (QJsonObject{{u"at"_qs, 3000}, {u"idx"_qs, 0}, {u"warn"_qs, 1}, {u"info"_qs, 0}}));
    const QList<ContinuityIssue> shown = shownIssues(health);
    QCOMPARE(shown.size(), 1);
    ignoreIssueInState(state, shown[0].key, 4000, order);
    QVERIFY(shownIssues(state.value(u"health"_qs).toObject()).isEmpty());
    // Ignoring hides the issue from the shown list but keeps it in the stored issues.
    QCOMPARE(state.value(u"health"_qs).toObject().value(u"issues"_qs).toArray().size(), 1);
  }

  void healthIsBounded() {
    QJsonObject health;
    for (int i = 0; i < 205; ++i) health = healthIgnoring(health, QStringLiteral("k%1").arg(i));
    // Ignoring a key already present does not add it again.
    health = healthIgnoring(health, u"k204"_qs);  // no repeats
    const QJsonArray ignored = health.value(u"ignored"_qs).toArray();
    QCOMPARE(ignored.size(), kHealthIgnoredMax);
    // After 205 distinct keys the five oldest were dropped.
    QCOMPARE(ignored.first().toString(), u"k5"_qs);
    QCOMPARE(ignored.last().toString(), u"k204"_qs);

    ContinuityReport report;
    for (int i = 0; i < 20; ++i) {
      report.issues << ContinuityIssue{u"promise-idle"_qs,          u"info"_qs, {}, i, {}, {}, {},
                                       QStringLiteral("p%1").arg(i)};
    }
    for (int i = 0; i < 85; ++i) {
      report.at = i;
      // The third argument becomes each run's idx, so a first kept idx of 5 means the five oldest
      // of 85 runs were dropped.
      health = healthAfterRun(health, report, i);
    }
    const QJsonArray runs = health.value(u"runs"_qs).toArray();
    QCOMPARE(runs.size(), kHealthRunsMax);
    QCOMPARE(runs.first().toObject().value(u"idx"_qs).toInt(), 5);
    QCOMPARE(runs.last().toObject().value(u"info"_qs).toInt(), 20);
    // Twenty issues are stored, but the shown list is capped.
    QCOMPARE(shownIssues(health).size(), kShownIssuesMax);
  }
};

QTEST_GUILESS_MAIN(TestReceiptRules)
#include "tst_receipt_rules.moc"
