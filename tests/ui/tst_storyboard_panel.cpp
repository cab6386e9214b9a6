// The storyboard panel over a real context and the fake model server: the exact request, the
// shots shown and stored per episode, edits that reach the copy and the export, a stop or a
// failure that keeps the stored list, the fallback and no-shot answers, the limits, closing
// while running, the missing model, and its look in both themes.
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QtTest>

#include "context_run.h"
#include "core/text.h"
#include "fake_llm_server.h"
#include "logic/ai/model_client.h"
#include "logic/ai/profile_store.h"
#include "logic/storyboard/storyboard.h"
#include "logic/storyboard/storyboard_store.h"
#include "store/kvstore.h"
#include "testenv.h"
#include "theme_shots.h"
#include "ui/storyboard/storyboard_panel.h"

using namespace penvale;
using penvale::testing::FakeLlmServer;
using penvale::testing::FakeResponse;

namespace {

// Episode c1's body: the first request's user message must end with it verbatim, and its
// text::charCount is the length the rig gives that episode.
const QString kScript =
    u"△ 书房　夜　内　人物：沈砚、顾青\n沈砚：谁？\n顾青推门进来。\n△ 廊下　夜　外　人物：沈砚\n沈砚（OS）：灯灭了。"_qs;

// Five shots: two without a picture line, one of two seconds, sizes varied.
const QByteArray kAnswer =
    QStringLiteral(
        R"({"shots":[{"no":1,"scene":"书房 夜","sec":3,"size":"全景","frame":"沈砚伏案","line":"","sfx":"雨声"},)"
        R"({"no":2,"scene":"书房 夜","sec":"4秒","size":"近景","frame":"沈砚抬头","line":"谁？","sfx":""},)"
        R"({"no":3,"scene":"书房 夜","sec":2,"size":"中景","frame":"顾青推门","line":"","sfx":"门轴声"},)"
        R"({"no":4,"scene":"廊下 夜","sec":5,"size":"大远景","frame":"","line":"灯灭了。","sfx":""},)"
        R"({"no":5,"scene":"廊下 夜","sec":3,"size":"特写","frame":"","line":"","sfx":"风声"}]})")
        .toUtf8();

// Wraps a normal chat answer in a delay before the response head, so the panel stays running long
// enough for the test to see the stop button and the status line.
FakeResponse slowChat(const QString& content, int delayMs) {
  FakeResponse r = FakeResponse::chat(content);
  r.headDelayMs = delayMs;
  return r;
}

// Joins a ContextRun with the fake server and the panel's inputs. There are three episodes as id,
// title and length: c1 holds the script, c2 is one character over the 16000 limit and c3 is empty.
// texts maps the same ids to their bodies.
struct Rig : testing::ContextRun {
  FakeLlmServer server;
  QString workId;
  QList<StoryboardPanel::Episode> episodes;
  QHash<QString, QString> texts;

  bool setUp() {
    // Without a listening server there is no URL for the profile, so setUp reports failure and the
    // caller's QVERIFY stops the test.
    if (!server.listen()) return false;
    ai::ModelProfile p;
    p.provider = u"custom"_qs;
    p.enabled = true;
    p.baseUrl = server.url(u"/v1"_qs);
    p.model = u"local-model"_qs;
    p.apiKey = u"sk-test"_qs;
    // An enabled custom profile pointed at the fake server's /v1 is what keeps the not-ready box
    // hidden here, while withoutAModel keeps the default profile and sees the box.
    ctx->profiles().saveProfile(p);
    workId = u"w1"_qs;
    episodes = {{u"c1"_qs, u"第1集/雪夜"_qs, text::charCount(kScript)},
                {u"c2"_qs, u"第2集 长街"_qs, 16001},
                {u"c3"_qs, u"第3集 空"_qs, 0}};
    // c2 is 16001 copies of one non-blank character, so its body length matches the 16001 given in
    // episodes.
    texts = {{u"c1"_qs, kScript}, {u"c2"_qs, QString(16001, QChar(0x96EA))}, {u"c3"_qs, QString()}};
    return true;
  }
  // Returns the content of the second entry in the messages array of the i-th recorded request,
  // the turn that the prompt assertions compare against.
  QString userMessage(int i) const {
    return server.requests()
        .at(i)
        .json()
        .value(u"messages"_qs)
        .toArray()
        .at(1)
        .toObject()
        .value(u"content"_qs)
        .toString();
  }
};

// Matches the exact text over every descendant push button, in findChildren order.
QList<QPushButton*> buttonsNamed(QWidget* in, const QString& text) {
  QList<QPushButton*> out;
  for (QPushButton* b : in->findChildren<QPushButton*>())
    if (b->text() == text) out << b;
  return out;
}

}  // namespace

class TestStoryboardPanel : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void splitEditExportAndKeepTheStoredListOnStop();
  void answersThatGiveNoListOrAFallback();
  void refusalsBeforeAnyCall();
  void withoutAModel();
};

void TestStoryboardPanel::splitEditExportAndKeepTheStoredListOnStop() {
  Rig rig;
  QVERIFY(rig.setUp());
  // One answer whose head comes 150 ms late.
  rig.server.onPath("/v1/chat/completions", slowChat(QString::fromUtf8(kAnswer), 150), 1);
  StoryboardPanel panel(*rig.ctx);
  panel.resize(1120, 760);
  panel.open(rig.workId, rig.episodes, u"c1"_qs, rig.texts, u"集"_qs);
  QVERIFY(panel.isVisible());
  QCOMPARE(panel.subtitle(), u"一集剧本拆成镜头，改完导出，下一步拿去生成视频"_qs);
  QCOMPARE(panel.chosenId(), u"c1"_qs);
  QCOMPARE(panel.metaText(), u"还没拆"_qs);
  QCOMPARE(panel.startButton()->text(), u"开始拆镜"_qs);
  QVERIFY(panel.startButton()->isEnabled());
  QVERIFY(!panel.copyButton()->isEnabled());
  // Captures the not-yet-split state in both themes before any call.
  testing::shootThemes(*rig.ctx, &panel, u"storyboard-empty"_qs);

  // All three settings show up in the user message checked below: 20 as the shot cap, anim as the
  // form sentence and the hint under the author's extra requirements.
  panel.setShotLimit(20);
  panel.setForm(u"anim"_qs);
  panel.setHint(u"开场多给空镜"_qs);
  QTest::mouseClick(panel.startButton(), Qt::LeftButton);
  QVERIFY(panel.running());
  QVERIFY(panel.stopButton()->isVisible());
  QVERIFY(!panel.episodeList()->isEnabled());
  QCOMPARE(panel.metaText(), u"正在拆 · 正在读剧本…"_qs);
  // The status text moves on after kBoardStatusMs of the manual scheduler, not of wall time, so
  // the test steps it by hand.
  rig.scheduler.advance(kBoardStatusMs);
  QCOMPARE(panel.metaText(), u"正在拆 · 正在切场景…"_qs);
  QTRY_VERIFY_WITH_TIMEOUT(!panel.running(), 10000);

  QCOMPARE(rig.server.requestCount(), 1);
  QCOMPARE(rig.userMessage(0),
           u"目标形态：动画分镜，画面描述要写清人物造型与动作，便于动画生成。\n这一集标题：《第1集/"
           u"雪夜》。整集镜头数不要超过 20 个。\n"
           u"作者额外要求（优先遵守）：开场多给空镜\n\n以下是剧本正文，请拆成镜头表，只输出 JSON：\n\n"_qs +
               kScript);
  const QJsonObject body = rig.server.requests().first().json();
  // The request asks for 6000 max_tokens.
  QCOMPARE(body.value(u"max_tokens"_qs).toInt(), 6000);
  QCOMPARE(panel.shots().size(), 5);
  // Shot 4 was sent as 大远景 and comes back as 远景.
  QCOMPARE(panel.shots().at(3).size, u"远景"_qs);
  // Worked total: 3 + 4 (the string "4秒" counts as 4) + 2 + 5 + 3 = 17 seconds. Shots 4 and 5 have
  // an empty frame, which gives the two shots without a picture.
  QCOMPARE(panel.message(), u"5 镜、约 17 秒；体检：2 个镜头没写画面"_qs);
  // Two scenes, because the five shots use only two distinct scene strings.
  QCOMPARE(panel.metaText(), u"5 镜 · 约 17 秒 · 2 场"_qs);
  // The check also flags shot 3, whose 2 seconds is under 3.
  QCOMPARE(panel.checkText(), u"体检：2 个镜头没写画面；1 个镜头短于 3 秒，可能来不及看清"_qs);
  QCOMPARE(panel.startButton()->text(), u"重拆这一集"_qs);
  // Split episodes get a suffix in the list; c2 was never split, so it has none.
  QVERIFY(panel.episodeList()->item(0)->text().endsWith(u"　已拆"_qs));
  QVERIFY(!panel.episodeList()->item(1)->text().contains(u"已拆"_qs));
  QVERIFY(panel.notReadyBox()->isHidden());
  const auto stored = storyboard::storedBoard(rig.ctx->kv(), rig.workId, u"c1"_qs);
  QVERIFY(stored && stored->shots == panel.shots());
  // The stored board is stamped with the manual clock at the moment it was saved.
  QCOMPARE(stored->at, rig.clock.nowMs());
  // The status line's 2.5 s moved the manual clock on.
  bool storedShown = false;
  // The stored time is looked for in any visible label rather than in one named widget.
  for (QLabel* l : panel.findChildren<QLabel*>())
    storedShown = storedShown || (l->isVisible() && l->text() == u"上次拆于 2026/1/1 08:00:02"_qs);
  QVERIFY(storedShown);
  testing::shootThemes(*rig.ctx, &panel, u"storyboard-shots"_qs);

  // An edit in a card reaches the copy and the export, not the store.
  QList<QSpinBox*> secs = panel.shotArea()->findChildren<QSpinBox*>();
  // There is one seconds spin box per shot card.
  QCOMPARE(secs.size(), 5);
  // Worked: 12 + 4 + 2 + 5 + 3 = 26, the new total in the meta line.
  secs.first()->setValue(12);
  QCOMPARE(panel.shots().first().sec, 12);
  QCOMPARE(panel.metaText(), u"5 镜 · 约 26 秒 · 2 场"_qs);
  QTest::mouseClick(panel.copyButton(), Qt::LeftButton);
  QCOMPARE(panel.message(), u"分镜稿已复制到剪贴板"_qs);
  // The expected copy comes from the same storyboardText over the edited shots, and the literal
  // first card pins the format.
  const QString text = storyboard::storyboardText(u"第1集/雪夜"_qs, panel.shots());
  QCOMPARE(QApplication::clipboard()->text(), text);
  QVERIFY(text.contains(u"【镜 1】书房 夜　全景　12s\n画面：沈砚伏案\n音效：雨声\n\n"_qs));
  QTest::mouseClick(panel.exportButton(), Qt::LeftButton);
  // The slash in the title becomes an underscore in the exported file name.
  QCOMPARE(panel.message(), u"已导出 分镜表-第1集_雪夜.md"_qs);
  QFile file(rig.ctx->places().exportDir() + u"/分镜表-第1集_雪夜.md"_qs);
  QVERIFY(file.open(QIODevice::ReadOnly));
  QCOMPARE(QString::fromUtf8(file.readAll()), text);
  // The store still has 3 for the first shot, because card edits are not written back.
  QCOMPARE(storyboard::storedBoard(rig.ctx->kv(), rig.workId, u"c1"_qs)->shots.first().sec, 3);

  // Splitting again clears the list while it runs; a stop brings the stored one back.
  rig.server.onPath("/v1/chat/completions", FakeResponse::stall(), 1);
  QTest::mouseClick(panel.startButton(), Qt::LeftButton);
  QVERIFY(panel.running());
  // Starting a new split empties the shown list at once.
  QVERIFY(panel.shots().isEmpty());
  // Closing while a run is going is refused with a message, and the panel stays visible.
  panel.closePanel();
  QVERIFY(panel.isVisible());
  QCOMPARE(panel.message(), u"还在拆，先点「停止」再关"_qs);
  // Waits for the second request to reach the server, so the stop cancels a request that is in
  // flight.
  QVERIFY(QTest::qWaitFor([&] { return rig.server.requestCount() == 2; }, 5000));
  QTest::mouseClick(panel.stopButton(), Qt::LeftButton);
  QVERIFY(!panel.running());
  QCOMPARE(panel.message(), u"已停止"_qs);
  // After the stop, the panel shows the stored list again, with the first shot back at 3 rather
  // than the edited 12.
  QCOMPARE(panel.shots(), stored->shots);
  QVERIFY(panel.copyButton()->isEnabled());

  // A failing service says so in one line and keeps the stored list too.
  rig.server.onPath("/v1/chat/completions", FakeResponse::text(500, "boom"), 1);
  // start() runs the same action as clicking the start button.
  panel.start();
  QTRY_VERIFY_WITH_TIMEOUT(!panel.running(), 10000);
  // The HTTP status appears in the one-line message.
  QCOMPARE(panel.message(),
           u"对方服务端出错（500） · 不是你的配置问题，过一会儿再试；持续这样就去服务商状态页看看。"_qs);
  QCOMPARE(panel.shots(), stored->shots);

  // Another episode shows its own (empty) list; coming back shows the stored one.
  panel.chooseEpisode(u"c3"_qs);
  QVERIFY(panel.shots().isEmpty());
  QVERIFY(panel.message().isEmpty());
  QVERIFY(!panel.startButton()->isEnabled());
  panel.chooseEpisode(u"c1"_qs);
  QCOMPARE(panel.shots().size(), 5);
  // When idle, the close button emits closed exactly once and hides the panel.
  QSignalSpy closed(&panel, &StoryboardPanel::closed);
  QTest::mouseClick(panel.closeButton(), Qt::LeftButton);
  QCOMPARE(closed.size(), 1);
  QVERIFY(!panel.isVisible());
}

void TestStoryboardPanel::answersThatGiveNoListOrAFallback() {
  Rig rig;
  QVERIFY(rig.setUp());
  rig.server.onPath("/v1/chat/completions", FakeResponse::chat(u"这一集节奏很好，先拍远景再推近。"_qs), 1);
  rig.server.onPath(
      "/v1/chat/completions",
      FakeResponse::chat(u"书房 夜｜3｜全景｜沈砚伏案｜｜雨声\n廊下 夜｜4｜特写｜灯灭｜灯灭了。｜"_qs), 1);
  StoryboardPanel panel(*rig.ctx);
  panel.open(rig.workId, rig.episodes, u"c1"_qs, rig.texts, u"集"_qs);
  panel.start();
  QTRY_VERIFY_WITH_TIMEOUT(!panel.running(), 10000);
  QCOMPARE(panel.message(), u"模型没按镜头表格式回，换个模型或点重拆"_qs);
  QVERIFY(panel.shots().isEmpty());
  QVERIFY(!storyboard::storedBoard(rig.ctx->kv(), rig.workId, u"c1"_qs));
  panel.start();
  QTRY_VERIFY_WITH_TIMEOUT(!panel.running(), 10000);
  QCOMPARE(panel.message(), u"2 镜、约 7 秒；格式过关（模型回的是行格式，已按兜底解析，建议看一眼）"_qs);
  QCOMPARE(panel.shots().at(1).line, u"灯灭了。"_qs);
}

void TestStoryboardPanel::refusalsBeforeAnyCall() {
  Rig rig;
  QVERIFY(rig.setUp());
  rig.server.onPath("/v1/chat/completions", FakeResponse::chat(QString::fromUtf8(kAnswer)));
  StoryboardPanel panel(*rig.ctx);
  panel.open(rig.workId, rig.episodes, u"c2"_qs, rig.texts, u"集"_qs);
  panel.start();
  QCOMPARE(panel.message(), u"这一集 16001 字，超过单次拆镜上限 16000 字，先拆成两集再拆镜"_qs);
  QVERIFY(!panel.running());
  // Blanks do not count: the same episode with one character less and a few spaces goes.
  rig.texts[u"c2"_qs] = QString(16000, QChar(0x96EA)) + u"   \n  "_qs;
  panel.open(rig.workId, rig.episodes, u"c2"_qs, rig.texts, u"集"_qs);
  panel.start();
  QVERIFY(panel.running());
  QTRY_VERIFY_WITH_TIMEOUT(!panel.running(), 10000);
  QCOMPARE(rig.server.requestCount(), 1);
  rig.texts[u"c3"_qs] = u"  \n "_qs;
  panel.open(rig.workId, rig.episodes, u"c3"_qs, rig.texts, u"集"_qs);
  panel.start();
  QCOMPARE(panel.message(), u"这一集没有正文（或正文还没从库里读出来）"_qs);
  QCOMPARE(rig.server.requestCount(), 1);
}

void TestStoryboardPanel::withoutAModel() {
  testing::ContextRun run;  // the default profile: switched off, no key
  StoryboardPanel panel(*run.ctx);
  panel.resize(1000, 640);
  panel.open(u"w1"_qs, {}, QString(), {}, u"集"_qs);
  QVERIFY(panel.notReadyBox()->isVisible());
  bool told = false;
  for (QLabel* l : panel.notReadyBox()->findChildren<QLabel*>())
    told = told || l->text() == u"还没接入模型。拆镜走你自己的文本 Key（BYOK），key 只存本机。"_qs;
  QVERIFY(told);
  bool empty = false;
  for (QLabel* l : panel.findChildren<QLabel*>())
    empty = empty || (l->isVisible() && l->text() == u"这部作品还没有剧本内容。"_qs);
  QVERIFY(empty);
  testing::shootThemes(*run.ctx, &panel, u"storyboard-no-model"_qs);
  QSignalSpy config(&panel, &StoryboardPanel::needConfig);
  QTest::mouseClick(buttonsNamed(&panel, u"去配置"_qs).first(), Qt::LeftButton);
  QCOMPARE(config.size(), 1);
  QVERIFY(!panel.isVisible());
}

PENVALE_TEST_GUI_MAIN(TestStoryboardPanel)
#include "tst_storyboard_panel.moc"
