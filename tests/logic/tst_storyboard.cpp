// Storyboards: reading the model's answer (JSON with its aliases and mends, the line and the
// fragment fallbacks, prose), seconds and shot sizes, the check, the Markdown text and file
// name, the request byte for byte, the stored lists, and the run through the queue with stop.
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include "core/kv_keys.h"
#include "fake_llm_server.h"
#include "logic/ai/capability_jobs.h"
#include "logic/ai/profile_store.h"
#include "logic/storyboard/storyboard.h"
#include "logic/storyboard/storyboard_run.h"
#include "logic/storyboard/storyboard_store.h"
#include "model_rig.h"
#include "store/kvstore.h"
#include "testenv.h"

namespace penvale::storyboard {
// How QCOMPARE prints a shot that differs.
char* toString(const Shot& s) {
  // Fields are joined with bars in the order no, scene, sec, size, frame, line, sfx, so a failing
  // QCOMPARE of two shots shows which column differs.
  return QTest::toString(
      QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
          .arg(QString::number(s.no), s.scene, QString::number(s.sec), s.size, s.frame, s.line, s.sfx));
}
}  // namespace penvale::storyboard

using namespace penvale;
using namespace penvale::storyboard;
using penvale::testing::FakeResponse;

namespace {

// Written out here rather than read from the program, so a changed byte anywhere fails.
const QString kSystem =
    QStringList{
        u"你是一位专业分镜师，负责把中文剧本的一集拆成镜头表。铁律："_qs,
        QString(),
        u"一、内容"_qs,
        u"1. 严格按剧本顺序拆，不新增剧本没有的情节、人物、台词、场景。"_qs,
        u"2. 剧本里 △ 开头的行是场景头，每换一个场景都要能从镜头表里看出来（shot.scene 写场景头的地点和时间，如「乾清宫·窗前 日」）。"_qs,
        u"3. 台词照剧本原文，不改写、不合并；一句台词太长可以标在连续几个镜头的 line 里，但文字必须来自剧本。"_qs,
        u"4. 画面描述要写成「能拍出来的画面」：谁在画面里、在哪、做什么动作、什么表情，不许写「他心想」「气氛紧张」这类拍不出来的话。"_qs,
        QString(),
        u"二、镜头"_qs,
        u"1. 每个场景至少 2 个镜头；整集镜头数不超过用户给的 N。"_qs,
        u"2. 景别只能是：远景、全景、中景、近景、特写。"_qs,
        u"3. 单镜时长 2–8 秒，按台词量给：一句短台词 2–4 秒，一段对话 4–8 秒，纯空镜 2–3 秒。"_qs,
        u"4. 前一镜和后一镜的画面要有区别（机位、景别或内容变化），不能连着几个一样的。"_qs,
        QString(),
        u"三、输出"_qs,
        u"只输出一个 JSON 对象，不要 Markdown 代码块、不要前后解释。格式："_qs,
        uR"({"shots":[{"no":1,"scene":"乾清宫·窗前 日","sec":3,"size":"全景","frame":"……","line":"……","sfx":"……"}]})"_qs,
        u"line 与 sfx 没有内容时给空字符串。"_qs,
    }
        .join(QLatin1Char('\n'));

// Builds a shot with only size, seconds, frame and scene set; no, line and sfx keep whatever Shot
// gives them by default.
Shot shot(const QString& size, int sec = 3, const QString& frame = u"画面"_qs,
          const QString& scene = u"书房 夜"_qs) {
  Shot s;
  s.size = size;
  s.sec = sec;
  s.frame = frame;
  s.scene = scene;
  return s;
}

// Each space-separated word becomes one shot's size, with the other fields at the shot() defaults,
// numbered from 1; "全景 近景" gives shots 1 and 2. Two spaces in a row would add a shot with an empty
// size.
QList<Shot> sized(const QString& sizes) {
  QList<Shot> out;
  for (const QString& s : sizes.split(u' ')) out << shot(s);
  for (int i = 0; i < out.size(); ++i) out[i].no = i + 1;
  return out;
}

// Catches the outcome a run reports. done() captures this, so a Ran must outlive the run it is
// handed to. wait() spins the event loop for up to ten seconds and returns false if nothing
// arrived.
struct Ran {
  std::optional<BoardOutcome> outcome;
  std::function<void(const BoardOutcome&)> done() {
    return [this](const BoardOutcome& o) { outcome = o; };
  }
  bool wait() {
    return QTest::qWaitFor([this] { return outcome.has_value(); }, 10000);
  }
};

}  // namespace

class TestStoryboard : public testing::ModelRigTest {
  Q_OBJECT
 private Q_SLOTS:
  // Qt Test calls cleanup after every test function, so each one that starts the rig also has it
  // stopped, even when it fails partway.
  void cleanup() { stopRig(); }

  // Traced from the rows: 2.5 rounds to 3, "约2.4秒" reads as 2, 12 is held to 10, 0 is raised to 1,
  // and a missing or unreadable number gives 3. A missing or unknown size gives 中景. "近景转全景" gives
  // 全景 because 全景 comes earlier than 近景 in the list of five, even though it comes later in the
  // text.
  void oneItemRead_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<int>("sec");
    QTest::addColumn<QString>("size");
    QTest::newRow("时长 5秒, 景别 大远景") << uR"({"时长":"5秒","景别":"大远景"})"_qs << 5 << u"远景"_qs;
    QTest::newRow("missing both") << uR"({"frame":"门开了"})"_qs << 3 << u"中景"_qs;
    QTest::newRow("2.5 rounds, not 25") << uR"({"sec":2.5,"size":"大全景"})"_qs << 3 << u"远景"_qs;
    QTest::newRow("2.4 as text") << uR"({"seconds":"约2.4秒","shot":"中近景"})"_qs << 2 << u"近景"_qs;
    QTest::newRow("over 10 held") << uR"({"sec":"12秒","size":"半身"})"_qs << 10 << u"中景"_qs;
    QTest::newRow("zero held") << uR"({"sec":0,"size":"近景（仰拍）"})"_qs << 1 << u"近景"_qs;
    QTest::newRow("no number") << uR"({"sec":"几秒","size":"特写镜头"})"_qs << 3 << u"特写"_qs;
    QTest::newRow("unknown size") << uR"({"sec":4,"size":"俯拍"})"_qs << 4 << u"中景"_qs;
    QTest::newRow("first of the five in the list")
        << uR"({"sec":4,"size":"近景转全景"})"_qs << 4 << u"全景"_qs;
  }
  void oneItemRead() {
    QFETCH(QString, item);
    QFETCH(int, sec);
    QFETCH(QString, size);
    // Each item is wrapped in a shots array, so these rows go down the JSON path; fallback must
    // stay false and exactly one shot must come back.
    const ShotParse p = parseShots(u"{\"shots\":["_qs + item + u"]}"_qs);
    QCOMPARE(p.shots.size(), 1);
    QVERIFY(!p.fallback);
    QCOMPARE(p.shots.first().sec, sec);
    QCOMPARE(p.shots.first().size, size);
  }

  void answersInEveryForm() {
    // Fenced, curly quotes, a trailing comma, a raw line break inside a text (kept: the parser
    // takes it); Chinese member names under "镜头"; numbers in the answer are renumbered.
    const ShotParse json = parseShots(
        u"```json\n{\"镜头\":[{\"no\":7,\"场景\":\" 书房 夜 "
        u"\",\"时长\":4,\"景别\":\"全景\",\"画面\":\"沈砚推门\n进来\","
        u"\"台词\":\"谁？\",\"音效\":\"门轴声\",},{“index”:9,“place”:“廊下”,“desc”:“灯灭”}]}\n```"_qs);
    // The fences, curly quotes and trailing comma are all mended before the JSON is read, so this
    // still counts as JSON and not a fallback.
    QVERIFY(!json.fallback);
    QCOMPARE(json.shots.size(), 2);
    // The expected shot shows the scene trimmed of its spaces and the answer's no 7 replaced by 1.
    Shot first;
    first.no = 1;
    first.scene = u"书房 夜"_qs;
    first.sec = 4;
    first.size = u"全景"_qs;
    first.frame = u"沈砚推门\n进来"_qs;
    first.line = u"谁？"_qs;
    first.sfx = u"门轴声"_qs;
    QCOMPARE(json.shots.first(), first);
    QCOMPARE(json.shots.at(1).no, 2);
    QCOMPARE(json.shots.at(1).scene, u"廊下"_qs);
    QCOMPARE(json.shots.at(1).frame, u"灯灭"_qs);

    // An empty "shots" array does not hide the non-empty "storyboard" array next to it; its one
    // item is read.
    const ShotParse board = parseShots(uR"({"storyboard":[{"scene":"a"}],"shots":[]})"_qs);
    QCOMPARE(board.shots.size(), 1);

    // Lines with bars, a Markdown table's rule skipped.
    const ShotParse lines = parseShots(
        u"| 书房 夜 | 5秒 | 特写 | 手按在账册上 | 谁？ | 雷声 |\n|---|---|---|---|---|---|\n廊下｜2｜远景｜灯灭"_qs);
    // Both the ASCII bar and the full-width ｜ split columns, read in the order scene, seconds,
    // size, frame, line, sfx. "5秒" gives 5. The |---| row yields no shot, so there are two shots,
    // numbered 1 and 2.
    QVERIFY(lines.fallback);
    QCOMPARE(lines.shots.size(), 2);
    QCOMPARE(lines.shots.at(0).sec, 5);
    QCOMPARE(lines.shots.at(0).size, u"特写"_qs);
    QCOMPARE(lines.shots.at(0).sfx, u"雷声"_qs);
    QCOMPARE(lines.shots.at(1).scene, u"廊下"_qs);
    QCOMPARE(lines.shots.at(1).frame, u"灯灭"_qs);
    QCOMPARE(lines.shots.at(1).no, 2);

    // Loose fragments when the whole does not parse.
    const ShotParse pieces =
        parseShots(uR"(好的：{"no":1,"scene":"A","sec":6} 接着 {"no":2,"scene":"B",} 还有 {"x":1})"_qs);
    // Of the three brace groups, the two that carry shot fields are kept and {"x":1} is dropped.
    // The trailing comma in the second group is still accepted.
    QVERIFY(pieces.fallback);
    QCOMPARE(pieces.shots.size(), 2);
    QCOMPARE(pieces.shots.at(0).sec, 6);
    QCOMPARE(pieces.shots.at(1).scene, u"B"_qs);

    // Prose gives no shots, yet fallback stays false. The check on the empty list reports that
    // single issue and nothing else.
    const ShotParse prose = parseShots(u"这一集节奏很好，我建议先拍远景再推近。"_qs);
    QVERIFY(prose.shots.isEmpty());
    QVERIFY(!prose.fallback);
    QCOMPARE(checkShots(prose.shots).issues, QStringList{u"一个镜头都没解出来，模型可能没按 JSON 回"_qs});
  }

  // From the rows, the rule counts neighbouring shots with the same size. Four 全景 then 近景 has 3
  // such pairs out of 5 shots, exactly 60 %, so it is not flagged. 近景 then five 全景 has 4 of 6, 67
  // %, so it is. Three alike are never flagged because fewer than four shots are exempt.
  void sizeRepeatsFlaggedFromFourShotsOverSixtyPercent_data() {
    QTest::addColumn<QString>("sizes");
    QTest::addColumn<bool>("flagged");
    QTest::newRow("3 the same") << u"全景 全景 全景"_qs << false;
    QTest::newRow("4 the same: 75 %") << u"全景 全景 全景 全景"_qs << true;
    QTest::newRow("5 with 3 repeats: 60 %") << u"全景 全景 全景 全景 近景"_qs << false;
    QTest::newRow("6 with 4 repeats: 67 %") << u"近景 全景 全景 全景 全景 全景"_qs << true;
    QTest::newRow("alternating") << u"全景 近景 全景 近景 全景"_qs << false;
  }
  void sizeRepeatsFlaggedFromFourShotsOverSixtyPercent() {
    QFETCH(QString, sizes);
    QFETCH(bool, flagged);
    QCOMPARE(checkShots(sized(sizes)).issues.contains(u"景别重复太多，画面会太平"_qs), flagged);
  }

  void checkCountsAndIssuesInOrder() {
    const QList<Shot> shots{
        shot(u"全景"_qs, 2, QString(), u"书房 夜"_qs), shot(u"全景"_qs, 4, u"a"_qs, u"书房 夜"_qs),
        shot(u"全景"_qs, 1, u"  "_qs, u"廊下"_qs), shot(u"全景"_qs, 5, u"b"_qs, QString())};
    // Traced: seconds 2+4+1+5 = 12. An empty frame and a blank "  " frame both count as missing,
    // giving 2. The shots of 2 s and 1 s are under 3, giving 2. The empty scene is not counted,
    // leaving 书房 夜 and 廊下. Four 全景 give 3 repeats out of 4, so the repeat issue is added last.
    const ShotCheck c = checkShots(shots);
    QCOMPARE(c.count, 4);
    QCOMPARE(c.seconds, 12);
    QCOMPARE(c.noFrame, 2);
    QCOMPARE(c.tooShort, 2);
    QCOMPARE(c.scenes, 2);
    QCOMPARE(c.issues, (QStringList{u"2 个镜头没写画面"_qs, u"2 个镜头短于 3 秒，可能来不及看清"_qs,
                                    u"景别重复太多，画面会太平"_qs}));
  }

  void markdownTextAndFileName() {
    QList<Shot> shots{shot(u"全景"_qs, 3, u"沈砚推门"_qs, u"乾清宫·窗前 日"_qs),
                      shot(u"特写"_qs, 2, u"手"_qs, u"%1"_qs)};
    shots[0].no = 1;
    shots[0].line = u"谁？"_qs;
    shots[0].sfx = u"雷声"_qs;
    shots[1].no = 2;
    // The total 5 is 3+2. Each block is scene, a full-width space, size, another full-width space,
    // then seconds with s. Empty line and sfx rows are left out, and the text ends without a
    // newline. The scene "%1" stays literal, so no placeholder in a scene is filled in.
    QCOMPARE(storyboardText(u"第1集 雪夜"_qs, shots),
             u"# 分镜表 · 第1集 雪夜\n\n共 2 镜 · 合计约 5 秒\n\n"
             u"【镜 1】乾清宫·窗前 日　全景　3s\n画面：沈砚推门\n台词：谁？\n音效：雷声\n\n"
             u"【镜 2】%1　特写　2s\n画面：手"_qs);
    QCOMPARE(storyboardFileName(u"a/b"_qs), u"分镜表-a_b.md"_qs);
    QCOMPARE(storyboardFileName(u"\\/:*?\"<>|x"_qs), u"分镜表-_________x.md"_qs);
  }

  // From the rows: the form picks the first line, the title is wrapped in 《》, and a limit of 0
  // becomes 40. The hint is trimmed and set after "作者额外要求（优先遵守）：". Without a hint that line is
  // empty, which leaves three newlines before the script.
  void requestByteForByte_data() {
    QTest::addColumn<QString>("form");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QString>("expected");
    QTest::newRow("live with a hint")
        << u"live"_qs << 20 << u" 开场多给空镜 "_qs
        << u"目标形态：真人短剧分镜，画面偏人物与表演。\n这一集标题：《雪夜》。整集镜头数不要超过 20 个。\n"
           u"作者额外要求（优先遵守）：开场多给空镜\n\n以下是剧本正文，请拆成镜头表，只输出 JSON：\n\n△ 书房　夜　内　人物：沈砚"_qs;
    QTest::newRow("anim, no hint, no limit")
        << u"anim"_qs << 0 << QString()
        << u"目标形态：动画分镜，画面描述要写清人物造型与动作，便于动画生成。\n这一集标题：《雪夜》。整集镜头"
           u"数不要超过 40 个。\n"
           u"\n\n以下是剧本正文，请拆成镜头表，只输出 JSON：\n\n△ 书房　夜　内　人物：沈砚"_qs;
    QTest::newRow("doc")
        << u"doc"_qs << 60 << QString()
        << u"目标形态：纪实短片分镜，画面偏环境与细节，少用主观镜头。\n这一集标题：《雪夜》。整集镜头数不要超"
           u"过 60 个。\n"
           u"\n\n以下是剧本正文，请拆成镜头表，只输出 JSON：\n\n△ 书房　夜　内　人物：沈砚"_qs;
  }
  void requestByteForByte() {
    QFETCH(QString, form);
    QFETCH(int, limit);
    QFETCH(QString, hint);
    QFETCH(QString, expected);
    // Compared with the literal copy above, so any edit to the prompt text must be made in both
    // places.
    QCOMPARE(storyboardSystemPrompt(), kSystem);
    QCOMPARE(storyboardUserPrompt(form, u"雪夜"_qs, limit, hint, u"△ 书房　夜　内　人物：沈砚"_qs), expected);
  }

  void storedPerEpisodeOfEachWork() {
    auto kv = KvStore::open(u":memory:"_qs);
    // Before anything is stored, the lookup comes back empty rather than as an empty list.
    QVERIFY(!storedBoard(*kv, u"w1"_qs, u"c1"_qs));
    QList<Shot> shots = sized(u"全景 近景"_qs);
    shots[1].line = u"谁？"_qs;
    QVERIFY(storeBoard(*kv, u"w1"_qs, u"c1"_qs, shots, 1767225600000));
    QVERIFY(storeBoard(*kv, u"w1"_qs, u"c2"_qs, sized(u"特写"_qs), 1767225700000));
    QVERIFY(storeBoard(*kv, u"w2"_qs, u"c1"_qs, sized(u"远景"_qs), 1));
    const auto back = storedBoard(*kv, u"w1"_qs, u"c1"_qs);
    QVERIFY(back);
    QCOMPARE(back->shots, shots);
    QCOMPARE(back->at, 1767225600000);
    // Only the episodes of w1 are listed; w2's c1 sits under another key, since storyboardKey
    // takes only the work id.
    QCOMPARE(storedBoardIds(*kv, u"w1"_qs), (QSet<QString>{u"c1"_qs, u"c2"_qs}));
    // Splitting again replaces only that episode.
    QVERIFY(storeBoard(*kv, u"w1"_qs, u"c1"_qs, sized(u"中景"_qs), 5));
    QCOMPARE(storedBoard(*kv, u"w1"_qs, u"c1"_qs)->shots.size(), 1);
    QCOMPARE(storedBoard(*kv, u"w1"_qs, u"c2"_qs)->shots.first().size, u"特写"_qs);
    QCOMPARE(storyboardKey(u"w1"_qs), u"penvale:storyboard-v1:w1"_qs);
    // The only copy of a shot list survives the exit wipe, like the book memory.
    QVERIFY(kvkeys::keptByExitWipe(storyboardKey(u"w1"_qs)));
  }

  void runThroughTheQueue() {
    QVERIFY(startRig());
    server_->onPath(
        "/v1/chat/completions",
        FakeResponse::chat(uR"({"shots":[{"scene":"书房 夜","sec":3,"size":"全景","frame":"门开"}]})"_qs));
    const ai::ModelProfile profile = profiles_->currentProfile();
    const QString user = storyboardUserPrompt(u"live"_qs, u"雪夜"_qs, 40, QString(), u"△ 书房"_qs);
    Ran ran;
    runStoryboard(*runner_, profile, u"w1"_qs, u"雪夜"_qs, user, nullptr, ran.done());
    QVERIFY(ran.wait());
    QVERIFY(ran.outcome->error.isEmpty());
    QCOMPARE(ran.outcome->parse.shots.size(), 1);
    // The profile's 2000 tokens and 0.35 become 6000 and stay 0.35.
    ai::ModelProfile sent = profile;
    sent.maxTokens = 6000;
    sent.timeout = 180;
    QCOMPARE(server_->requests().first().body,
             ai::chatRequestBody(sent, ai::chatMessages(kSystem, user), false).toUtf8());
    QCOMPARE(runner_->usageLog().value(0).cap, u"script"_qs);
    ai::ModelProfile hot = profile;
    hot.temperature = 0.9;
    hot.maxTokens = 8000;
    hot.timeout = 60;
    // With these numbers, 8000 tokens stays 8000 rather than falling to 6000, a temperature of 0.9
    // is capped at 0.4, and a 60 s timeout is raised to 180.
    QCOMPARE(storyboardOverrides(hot),
             (QJsonObject{{u"maxTokens"_qs, 8000}, {u"temperature"_qs, 0.4}, {u"timeout"_qs, 180}}));

    // A stop answers at once and frees the queue for the next job of the work.
    server_->clearRules();
    // Only the first request after the clear stalls; later requests get a non-JSON answer.
    server_->onPath("/v1/chat/completions", FakeResponse::stall(), 1);
    server_->onPath("/v1/chat/completions", FakeResponse::chat(u"不是表"_qs));
    auto stop = std::make_shared<BoardStop>();
    Ran stopped;
    runStoryboard(*runner_, profile, u"w1"_qs, u"雪夜"_qs, user, stop, stopped.done());
    // The count reaches 2 when the stalled request arrives, the first having come from the earlier
    // run.
    QVERIFY(QTest::qWaitFor([&] { return server_->requestCount() == 2; }, 5000));
    stop->stop();
    // The outcome is checked straight after stop() with no waiting, so the stop must report
    // synchronously.
    QVERIFY(stopped.outcome && stopped.outcome->stopped);
    Ran next;
    runStoryboard(*runner_, profile, u"w1"_qs, u"雪夜"_qs, user, nullptr, next.done());
    QVERIFY(next.wait());
    QVERIFY(next.outcome->error.isEmpty());
    // The next job for the same work completes, and an answer with no table is no shots rather
    // than an error.
    QVERIFY(next.outcome->parse.shots.isEmpty());

    // A model failure is its one line.
    server_->clearRules();
    server_->onPath("/v1/chat/completions", FakeResponse::text(429, "slow down"));
    Ran failed;
    runStoryboard(*runner_, profile, u"w1"_qs, u"雪夜"_qs, user, nullptr, failed.done());
    QVERIFY(failed.wait());
    // The error text carries the HTTP status, 429 here.
    QVERIFY(failed.outcome->error.contains(u"429"_qs));
  }
};

PENVALE_TEST_MAIN(TestStoryboard)
#include "tst_storyboard.moc"
