// Novel-to-script adaptation without a window: the script format check, cleaning answers,
// script text as chapter content, the screenwriter request against golden text, the source
// limit, and the batch plan (groups, the cut measured per episode, summary, resume record).
#include <QTest>

#include "logic/adapt/batch_plan.h"
#include "logic/adapt/script_format.h"
#include "logic/adapt/script_prompts.h"
#include "store/kvstore.h"
#include "testenv.h"

using namespace penvale;
using namespace penvale::adapt;

namespace {

using IntPair = QPair<int, int>;

// The system message written out here rather than read from the program, so a changed byte
// anywhere fails.
const QString kSystem =
    QStringList{
        u"你是一位专业中文编剧，负责把小说正文改写成可拍摄的剧本正文。铁律："_qs,
        QString(),
        u"一、内容"_qs,
        u"1. 人物关系、关键情节、对白意图、信息量必须保留；不新增原文没有的情节、设定、人物。"_qs,
        u"2. 按时间顺序线性推进；一个场景 = 一个连续的时空（同地点同时段），时空一变就换场。"_qs,
        u"3. 心理描写、叙述交代要\"外化\"成可拍的动作、神态、画面，或转成人物台词/画外音；不许保留\"他心里想……\"这类无法拍摄的句子。"_qs,
        QString(),
        u"二、格式（违反即废稿）"_qs,
        u"1. 每场第一行是场景头，格式固定：△ 地点　时间　内/外　人物：甲、乙"_qs,
        u"   - 地点要短（如\"城门口\"\"沈宅·书房\"），时间用 日/夜/清晨/黄昏/深夜 之类，内外只能是 内 / 外 / 内外"_qs,
        u"   - 人物名之间用顿号，只写真出场的人（在场但不说话也算）"_qs,
        u"2. 台词一律单独一行，写成：角色名：台词"_qs,
        u"   - 角色名单独写在行首，后面跟全角冒号，不带括号、不带修饰"_qs,
        u"3. 动作、画面、转场提示直接写一行，不以角色名开头，可以用【】标转场（如【闪回】）"_qs,
        u"4. 画外音：角色名（OS）：台词；旁白：角色名（VO）：台词"_qs,
        u"5. 不写镜号、不写\"镜头推近\"以外的技术术语，不写章节标题、不写\"第X集\"这种标题行"_qs,
        QString(),
        u"三、输出"_qs,
        u"只输出剧本正文，不要任何解释、不要 Markdown 代码块、不要前后寒暄、不要分集标题。"_qs,
    }
        .join(u'\n');

QList<SourceChapter> chaptersOf(const QList<qint64>& sizes) {
  QList<SourceChapter> out;
  for (int i = 0; i < sizes.size(); ++i)
    out << SourceChapter{u"c%1"_qs.arg(i + 1), u"第%1章"_qs.arg(i + 1), sizes[i]};
  return out;
}

// Block texts of the given lengths in code points, by the chapter ids of chaptersOf.
std::function<QString(const QString&)> textsOf(const QList<qint64>& sizes) {
  return [sizes](const QString& id) {
    const int i = id.mid(1).toInt() - 1;
    return QString(qsizetype(sizes.value(i)), u'字');
  };
}

}  // namespace

// Each slot runs headless against the adapt functions and the key-value store, and compares
// against literal expected strings, so any change in wording or punctuation of the produced text
// fails here.
class TestScriptAdapt : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // The counts column is ordered scenes, lines, says, headersNoCast, longSays. In the clean row
  // the blank line is not counted, so lines is 4 (header, two speaker lines, one action line), and
  // the "（OS）" line still counts as dialogue, giving says 2.
  void formatCheck_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("counts");  // scenes, lines, says, headersNoCast, longSays
    QTest::addColumn<QStringList>("issues");
    const QString header = u"△ 沈宅·书房　夜　内　人物：沈砚、柳三"_qs;
    QTest::newRow("clean") << header + u"\n沈砚：账册呢？\n\n柳三（OS）：在我这儿。\n沈砚推门而出。"_qs
                           << QList<int>{1, 4, 2, 0, 0} << QStringList{};
    // A half-width colon is accepted after a speaker and after "人物", so only the first header,
    // which has no cast at all, is counted in headersNoCast.
    QTest::newRow("ascii colon, header without cast")
        << u"△ 城门口　日　外\n沈砚:走。\n△ 城门口　夜　外　人物:沈砚"_qs << QList<int>{2, 3, 1, 1, 0}
        << QStringList{u"1 个场景头没写「人物：」"_qs};
    // The limit is strictly above 120: the 121-character line counts as long and the 120-character
    // line does not, so longSays is 1.
    QTest::newRow("long dialogue") << header + u"\n沈砚："_qs + QString(121, u'话') + u"\n柳三："_qs +
                                          QString(120, u'话')
                                   << QList<int>{1, 3, 2, 0, 1}
                                   << QStringList{u"1 句台词超过 120 字，建议拆开"_qs};
    // Names with blanks, sentence marks or more than ten characters are not speakers.
    QTest::newRow("novel prose")
        << u"他说：走吧。\n沈砚看着她，说：好。\n一二三四五六七八九十一：话\n沈 砚：话\n沈砚："_qs
        << QList<int>{0, 5, 1, 0, 0} << QStringList{u"没识别到 △ 场景头，可能被写成了小说体"_qs};
    // When both checks fail, the scene-header issue is listed before the speaker issue. Zero says
    // is what adds the second message; the novel-prose row has one say and so only gets the first.
    QTest::newRow("nothing") << u"他走了。"_qs << QList<int>{0, 1, 0, 0, 0}
                             << QStringList{u"没识别到 △ 场景头，可能被写成了小说体"_qs,
                                            u"没识别到「角色名：台词」行"_qs};
  }
  // The five counts are packed into one list, so a single compare shows every position that
  // differs.
  void formatCheck() {
    QFETCH(QString, text);
    QFETCH(QList<int>, counts);
    QFETCH(QStringList, issues);
    const ScriptCheck c = checkScript(text);
    QCOMPARE((QList<int>{c.scenes, c.lines, c.says, c.headersNoCast, c.longSays}), counts);
    QCOMPARE(c.issues, issues);
  }

  // The line is the counts joined by " · ", then either the pass sentence or every issue joined by
  // a full-width semicolon.
  void checkLineText() {
    QCOMPARE(checkLine(checkScript(u"△ 院　日　外　人物：甲\n甲：走。"_qs)),
             u"1 场 · 1 句台词 · 2 行 · 格式过关，场次表能直接认出来"_qs);
    QCOMPARE(
        checkLine(checkScript(u"甲走了。"_qs)),
        u"0 场 · 0 句台词 · 1 行 · 没识别到 △ 场景头，可能被写成了小说体；没识别到「角色名：台词」行"_qs);
  }

  // Cleaning strips code fences, chat prose around them, CR before LF, a short 【】 tag line, and
  // one leading episode or scene title line. A tag over eight characters, a title line that also
  // carries a header, and a title after the body are all left as they are.
  void cleaningAnswers_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("script");
    const QString body = u"△ 雪地　夜　外　人物：沈砚\n沈砚：走。"_qs;
    QTest::newRow("fenced with an episode title") << u"```\n第3集：雪夜\n\n"_qs + body + u"\n```"_qs << body;
    QTest::newRow("prose around a fence")
        << u"好的，以下是剧本：\r\n```text\r\n"_qs + body + u"\r\n```\r\n希望有用"_qs << body;
    QTest::newRow("opening fence only") << u"```\n"_qs + body << body;
    QTest::newRow("tag line then title") << u"【第一场】\n\nEP 3: 雪夜\n"_qs + body << body;
    QTest::newRow("chinese numeral title") << u"第十二集 雪夜\n"_qs + body << body;
    QTest::newRow("a tag over eight characters stays")
        << u"【这一场全在雪里走的戏】\n"_qs + body << u"【这一场全在雪里走的戏】\n"_qs + body;
    QTest::newRow("a title line with a header stays")
        << u"第3场 △ 雪地　夜　外\n甲：走。"_qs << u"第3场 △ 雪地　夜　外\n甲：走。"_qs;
    QTest::newRow("only the first title goes")
        << body + u"\n第4集：下一集"_qs << body + u"\n第4集：下一集"_qs;
  }
  void cleaningAnswers() {
    QFETCH(QString, answer);
    QFETCH(QString, script);
    QCOMPARE(cleanScriptAnswer(answer), script);
  }

  // While an answer streams in, a fence or tag that is still incomplete is hidden so it never
  // shows; once its line ends, the line is dropped from the view.
  void streamingViewHidesFenceAndTag_data() {
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("shown");
    QTest::newRow("fence arriving") << u"``"_qs << QString();
    QTest::newRow("fence line done") << u"```\n△ 院"_qs << u"△ 院"_qs;
    QTest::newRow("tag arriving") << u"【第一"_qs << QString();
    QTest::newRow("tag line done") << u"```\n【第一场】\n△ 院"_qs << u"△ 院"_qs;
    QTest::newRow("plain") << u"△ 院\n甲："_qs << u"△ 院\n甲："_qs;
  }
  void streamingViewHidesFenceAndTag() {
    QFETCH(QString, raw);
    QFETCH(QString, shown);
    QCOMPARE(streamingView(raw), shown);
  }

  // Each non-blank line becomes one paragraph with &, < and > escaped. Leading and trailing
  // blanks, including the ideographic space, are trimmed. CR and CRLF break lines like LF, and
  // all-blank input gives an empty string rather than an empty paragraph.
  void scriptAsChapterContent() {
    QCOMPARE(scriptToHtml(u"a<b>&c\n\n d"_qs), u"<p>a&lt;b&gt;&amp;c</p><p>d</p>"_qs);
    QCOMPARE(scriptToHtml(u"\u3000△ 院\r\n甲：走。\r\r  \n"_qs), u"<p>△ 院</p><p>甲：走。</p>"_qs);
    QCOMPARE(scriptToHtml(u" \n\n"_qs), QString());
  }

  // The system prompt must match kSystem byte for byte. In the user prompt the extra request is
  // trimmed and a blank request leaves its line empty, while the blank lines around it stay. With
  // no episode label, the 《…》 episode sentence is left out.
  void screenwriterRequest() {
    QCOMPARE(screenwriterSystem(), kSystem);
    QCOMPARE(
        screenwriterUser(ScriptForm::Tv, u"第 3 集"_qs, u"雪夜"_qs, u" 不要加新人物 "_qs, u"正文"_qs),
        u"目标形态：电视剧/网剧本，一集内容可含多场，场与场之间靠场景头切换。这一段将作为《第 3 集》。\n"
        "原章标题：《雪夜》。\n作者额外要求（优先遵守）：不要加新人物\n\n以下是小说正文，请改写成剧本正文：\n\n正文"_qs);
    QCOMPARE(screenwriterUser(ScriptForm::Film, QString(), u"雪夜"_qs, u"  "_qs, u"正文"_qs),
             u"目标形态：电影/短片剧本，节奏紧凑，能合并的相邻场景合并。\n原章标题：《雪夜》。\n\n\n"
             "以下是小说正文，请改写成剧本正文：\n\n正文"_qs);
  }

  // In these two cases the low profile (2000, 90, 0.9) becomes (4000, 150, 0.5), while the profile
  // already past those values (8000, 300, 0.2) comes back unchanged.
  void profileForScripts() {
    ai::ModelProfile p;
    p.maxTokens = 2000;
    p.timeout = 90;
    p.temperature = 0.9;
    ai::ModelProfile a = adaptationProfile(p);
    QCOMPARE((QList<double>{double(a.maxTokens), double(a.timeout), a.temperature}),
             (QList<double>{4000, 150, 0.5}));
    p.maxTokens = 8000;
    p.timeout = 300;
    p.temperature = 0.2;
    a = adaptationProfile(p);
    QCOMPARE((QList<double>{double(a.maxTokens), double(a.timeout), a.temperature}),
             (QList<double>{8000, 300, 0.2}));
  }

  // The limit is inclusive: 12000 gives no message and 12001 does. "a b\n😀" is 6 UTF-16 units but
  // 5 by sourceLength, because the emoji is one code point.
  void sourceLimit() {
    QCOMPARE(oversizeMessage(QString(12000, u'字')), QString());
    QCOMPARE(oversizeMessage(QString(12001, u'字')),
             u"这一章 12001 字，超过单次改编上限 12000 字。先在正文里把它拆成一节再改。"_qs);
    // Blanks reach the model too; a character outside the basic plane counts once.
    QCOMPARE(sourceLength(u"a b\n😀"_qs), 5);
  }

  // heldRange clamps a 1-based chapter range to the book. A "to" before "from" is raised to
  // "from", a start past the end falls to the last chapter, a start below one becomes 1, a missing
  // "to" means the last chapter, and an empty book gives (0, 0).
  void rangeHeldToTheBook_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");  // -1: not given
    QTest::addColumn<IntPair>("held");
    QTest::newRow("inside") << 20 << 3 << 8 << IntPair(3, 8);
    QTest::newRow("to before from") << 20 << 5 << 2 << IntPair(5, 5);
    QTest::newRow("past the end") << 7 << 9 << 30 << IntPair(7, 7);
    QTest::newRow("below one, no end") << 7 << 0 << -1 << IntPair(1, 7);
    QTest::newRow("no chapters") << 0 << 1 << 5 << IntPair(0, 0);
  }
  void rangeHeldToTheBook() {
    QFETCH(int, count);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(IntPair, held);
    QCOMPARE(heldRange(count, from, to < 0 ? std::nullopt : std::optional<int>(to)), held);
  }

  // Seven chapters at three per episode round up to 3 episodes, and the groups hold zero-based
  // indices with the remainder alone in the last. Each chapter's text is its title, a line feed,
  // then the trimmed body, and chapters are separated by a blank line.
  void sevenChaptersAtThreePerEpisode() {
    const BatchPlan plan{1, 7, 3, ScriptForm::Tv};
    QCOMPARE(episodeCount(plan), 3);
    QCOMPARE(episodeGroups(plan), (QList<QList<int>>{{0, 1, 2}, {3, 4, 5}, {6}}));
    const QList<EpisodeSource> s =
        episodeSources(chaptersOf({1, 1, 1, 1, 1, 1, 1}), plan,
                       [](const QString& id) -> QString { return u"  正文"_qs + id + u"\n"_qs; });
    QCOMPARE(s.size(), 3);
    QCOMPARE(s[0].text, u"第1章\n正文c1\n\n第2章\n正文c2\n\n第3章\n正文c3"_qs);
    QCOMPARE(s[2].chapterIds, QStringList{u"c7"_qs});
    QCOMPARE(groupLabel(s[0].titles), u"第1章 等 3 章"_qs);
    QCOMPARE(groupLabel(s[2].titles), u"第7章"_qs);
    QCOMPARE(episodeTitle(s[1].index + 1, s[1].titles), u"第 2 集 · 第4章 / 第5章 / 第6章"_qs);
    // A range inside the book keeps its own groups.
    QCOMPARE(episodeGroups({3, 6, 2, ScriptForm::Film}), (QList<QList<int>>{{2, 3}, {4, 5}}));
  }

  // Below 10000 the count is shown as is. From there it is shown in 万 with one decimal: 123456 /
  // 10000 = 12.3456, which is shown as 12.3.
  void summaryAndSize_data() {
    QTest::addColumn<qint64>("chars");
    QTest::addColumn<QString>("size");
    QTest::newRow("under ten thousand") << qint64(9999) << u"9999 字"_qs;
    QTest::newRow("ten thousand") << qint64(10000) << u"1.0 万字"_qs;
    QTest::newRow("rounded") << qint64(123456) << u"12.3 万字"_qs;
  }
  void summaryAndSize() {
    QFETCH(qint64, chars);
    QFETCH(QString, size);
    QCOMPARE(sizeText(chars), size);
  }

  // Plan 2..7 covers 6 chapters, which at 3 per episode makes 2 episodes. The estimate is 6 × 3000
  // = 18000, shown as 1.8 万.
  void summaryLine() {
    QCOMPARE(summaryText(chaptersOf({3000, 3000, 3000, 3000, 3000, 3000, 3000}), {2, 7, 3, ScriptForm::Tv}),
             u"将转 6 章 → 2 集 · 预计 1.8 万字"_qs);
  }

  // The cut is measured per episode: one long chapter is cut even at one chapter per episode,
  // and two short ones that together pass the limit are cut too.
  void cutMeasuredPerEpisode() {
    // At one chapter per episode the 15000-character chapter alone passes the 12000 limit, while
    // the 3000-character ones do not.
    QList<qint64> sizes{15000, 3000, 3000};
    QList<EpisodeSource> s = episodeSources(chaptersOf(sizes), {1, 3, 1, ScriptForm::Tv}, textsOf(sizes));
    QVERIFY(s[0].cut());
    QVERIFY(!s[1].cut());
    // The length counts what is sent: "第1章" (3) plus a line feed (1) plus 15000 gives 15004.
    QCOMPARE(s[0].length, 15000 + 4);  // title and line feed
    // The text that is sent is cut to exactly kSourceLimit code points, title included.
    QCOMPARE(sourceLength(s[0].text), kSourceLimit);
    // The measured length is printed with a thousands separator; the limit is printed without one.
    QCOMPARE(cutNote(s[0]), u"正文 15,004 字，只送了前 12000 字"_qs);
    // The second argument is chapters per episode. With 1, the advice is to split long chapters in
    // the text.
    QCOMPARE(
        cutWarning(s, 1),
        u"单次进模型的正文超过 12000 字的部分会被截掉，建议先在正文里把长章拆开。会被截的：第 1 集（15,004 字）"_qs);

    // At two per episode, episode 1 measures (4 + 7000) + 2 for the blank line + (4 + 7000) =
    // 14010, over the limit. Since more than one chapter goes into each episode, the advice
    // becomes one chapter per episode.
    sizes = {7000, 7000, 100};
    s = episodeSources(chaptersOf(sizes), {1, 3, 2, ScriptForm::Tv}, textsOf(sizes));
    QCOMPARE(
        cutWarning(s, 2),
        u"单次进模型的正文超过 12000 字的部分会被截掉，建议每集只装 1 章。会被截的：第 1 集（14,010 字）"_qs);

    // Here 5999 + 2 + 5999 = 12000 exactly, which is not a cut, so only a length above the limit
    // triggers the warning.
    sizes = {5995, 5995};
    s = episodeSources(chaptersOf(sizes), {1, 2, 2, ScriptForm::Tv}, textsOf(sizes));
    QCOMPARE(s[0].length, 12000);
    QCOMPARE(cutWarning(s, 2), QString());
  }

  // With no issues the note gives scene and dialogue counts; otherwise it gives the scene count
  // and the issue text instead.
  void doneNotes() {
    QCOMPARE(doneNote(u"△ 院　日　外　人物：甲\n甲：走。\n甲：停。"_qs), u"成了（1 场 2 句台词）"_qs);
    QCOMPARE(doneNote(u"△ 院　日　外\n甲：走。"_qs), u"成了（1 场，体检：1 个场景头没写「人物：」）"_qs);
  }

  // Records are keyed by source work id inside one in-memory store. Writing w2 leaves w1 intact,
  // and dropping w1 leaves w2 readable.
  void resumeRecordKeepsThePlan() {
    auto kv = KvStore::open(u":memory:"_qs);
    QVERIFY(!readResume(*kv, u"w1"_qs));
    const BatchPlan plan{3, 9, 2, ScriptForm::Film};
    QVERIFY(writeResume(*kv, u"w1"_qs, {u"w9"_qs, 2, u"长夜·剧本"_qs, plan}));
    QVERIFY(writeResume(*kv, u"w2"_qs, {u"w8"_qs, 1, u"别的"_qs, BatchPlan{}}));
    const auto r = readResume(*kv, u"w1"_qs);
    QVERIFY(r);
    QCOMPARE(r->targetWorkId, u"w9"_qs);
    QCOMPARE(r->done, 2);
    QCOMPARE(r->outTitle, u"长夜·剧本"_qs);
    QVERIFY(r->plan);
    QCOMPARE(*r->plan, plan);
    QVERIFY(dropResume(*kv, u"w1"_qs));
    QVERIFY(!readResume(*kv, u"w1"_qs));
    QVERIFY(readResume(*kv, u"w2"_qs));

    // A record of an older build knows only how far it got.
    kv->set(u"penvale:batch-adapt-v1"_qs, uR"({"w3":{"targetWorkId":"w7","done":4,"outTitle":"旧"}})"_qs);
    // A record written under the older key has no plan field. It still reads back with its done
    // count, and plan stays empty.
    const auto old = readResume(*kv, u"w3"_qs);
    QVERIFY(old && old->done == 4 && !old->plan);
  }

  // The remaining count is total minus done: 5 − 2 = 3.
  void resumeOfferText() { QCOMPARE(resumeOffer(2, 5), u"上次转到第 2 集，后面还有 3 集没转。"_qs); }
};

PENVALE_TEST_MAIN(TestScriptAdapt)
#include "tst_script_adapt.moc"
