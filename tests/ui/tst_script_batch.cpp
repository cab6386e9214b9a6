// The batch converter through the real context against the scripted model service: a range
// converted into a new script work with streamed answers, stopped and carried on without a
// chapter skipped or repeated, the stop that keeps the episode in flight and the one that
// drops it, the cut announced before a run and noted in its row, and a failed episode.
#include <QApplication>
#include <QJsonArray>
#include <QPushButton>
#include <QtTest>

#include "context_run.h"
#include "fake_llm_server.h"
#include "logic/adapt/batch_plan.h"
#include "logic/adapt/script_format.h"
#include "logic/ai/profile_store.h"
#include "logic/workspace/app.h"
#include "logic/workspace/app_context.h"
#include "store/kvstore.h"
#include "store/workstore.h"
#include "testenv.h"
#include "theme_shots.h"
#include "ui/adapt/script_batch.h"
#include "work_builders.h"

using namespace penvale;
using penvale::testing::FakeLlmServer;
using penvale::testing::FakeResponse;
using penvale::testing::RecordedRequest;

namespace {

// One scene per answer, so each episode's check passes.
QStringList episodeAnswer(int n) {
  // The five pieces are streamed one after another, so the preview fills before the answer is
  // complete. The text keeps its ``` fences. The stored chapter is compared with what
  // cleanScriptAnswer and scriptToHtml make of the joined pieces.
  return {u"```\n第%1集：雪夜\n\n"_qs.arg(n), u"△ 驿站　夜　内　人物：沈砚、柳三\n"_qs,
          u"沈砚：账册呢？\n"_qs, u"柳三：在我这儿。\n"_qs, u"沈砚推门而出。\n```"_qs};
}

// Takes messages[1], the user message; messages[0] holds the system prompt, which the first test
// compares with screenwriterSystem. A request without that entry yields an empty string through
// QJsonValue's defaults.
QString userOf(const RecordedRequest& r) {
  return r.json().value(u"messages"_qs).toArray().at(1).toObject().value(u"content"_qs).toString();
}

// Chapter markers ("卷宗{i}号") found in a request's source text.
QStringList markersIn(const QString& user) {
  QStringList out;
  static const QRegularExpression marker(u"卷宗(\\d+)号"_qs);
  // Each match adds its digits in order of appearance, so a request holding chapters 4 to 6 gives
  // {"4", "5", "6"}.
  for (auto it = marker.globalMatch(user); it.hasNext();) out << it.next().captured(1);
  return out;
}

// ContextRun supplies ctx. The panel is parented to host, so host deletes it unless a test deletes
// it first and clears the pointer. host is declared after server, so it and the panel are
// destroyed before the fake server.
struct BatchRig : testing::ContextRun {
  FakeLlmServer server;
  QString workId;
  QWidget host;
  ScriptBatch* batch = nullptr;

  // A novel of `n` chapters whose texts carry a marker each; `long` chapters get `longChars` more.
  bool setUp(int n, const QSet<int>& longOnes = {}, int longChars = 0) {
    // A port that cannot be bound fails the setup, and the QVERIFY at each call site stops the
    // test there.
    if (!server.listen()) return false;
    // The only profile points at the fake server's /v1, so every request of the run reaches the
    // scripted answers.
    ai::ModelProfile p;
    p.provider = u"custom"_qs;
    p.enabled = true;
    p.baseUrl = server.url(u"/v1"_qs);
    p.model = u"local-model"_qs;
    p.apiKey = u"sk-test"_qs;
    ctx->profiles().saveProfile(p);
    workId = ctx->works().createWork(u"长夜"_qs);
    WorkDoc doc;
    doc.title = u"长夜"_qs;
    Volume v{u"v1"_qs, u"第一卷"_qs, {}};
    for (int i = 1; i <= n; ++i) {
      // Every chapter text starts with its own marker, which markersIn reads back from the
      // requests to show which chapters were sent and in what order.
      QString body = u"<p>　　卷宗%1号：沈砚在驿站歇脚。</p>"_qs.arg(i);
      // Chapters listed in longOnes get one extra paragraph of longChars repeated characters; the
      // cut test uses this to make a chapter too long for one request.
      if (longOnes.contains(i)) body += u"<p>"_qs + QString(longChars, u'雪') + u"</p>"_qs;
      v.chapters << testing::chapter(u"c%1"_qs.arg(i), u"第%1章"_qs.arg(i), body);
    }
    doc.volumes << v;
    // The write must land in SQLite; any other storage label fails the setup.
    if (ctx->works().writeAll(doc, workId) != kStorageLabelSqlite) return false;
    if (!ctx->session().openWork(workId)) return false;
    host.resize(1240, 820);
    host.show();
    // Built only after the work is open, with host as its parent.
    batch = new ScriptBatch(*ctx, &host);
    return true;
  }

  WorkDoc target() {
    // targetWorkId is the script work the run writes into. When it cannot be loaded, an empty
    // WorkDoc comes back, so comparisons on it fail instead of dereferencing nothing.
    const std::optional<WorkDoc> d = ctx->works().loadWorkDoc(batch->targetWorkId());
    return d ? *d : WorkDoc{};
  }

  QStringList targetTitles() {
    // Titles of every chapter of the target work, volume by volume, in stored order.
    QStringList out;
    for (const Volume& v : target().volumes)
      for (const Chapter& c : v.chapters) out << c.title;
    return out;
  }
};

}  // namespace

// One slot per scenario. Each builds its own rig, so no server, work or resume record passes from
// one to the next.
class TestScriptBatch : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void sevenChaptersStoppedAfterTheFirstEpisodeAndResumed();
  void stopAfterTwoOfFiveAndTheOffer();
  void secondStopDropsTheEpisodeInFlight();
  void cutAnnouncedBeforeAndNotedInItsRow();
  void failedEpisodeEndsTheRunAndIsRetried();
};

// Runs converting seven chapters at three per episode: the first run stops during episode 1, and
// the rest is finished by resume.
void TestScriptBatch::sevenChaptersStoppedAfterTheFirstEpisodeAndResumed() {
  BatchRig rig;
  QVERIFY(rig.setUp(7));
  // The first answer streams slowly enough to press stop in the middle of it.
  rig.server.on([](const RecordedRequest&) { return true; },
                FakeResponse::chatStream(episodeAnswer(1), {}, 150), 1);
  // The route above is limited to one answer by its last argument. This one is added without a
  // limit and answers every later request quickly.
  rig.server.on([](const RecordedRequest&) { return true; },
                FakeResponse::chatStream(episodeAnswer(2), {}, 5));
  // Counts created signals; the count must stay at zero after the stop and reach one only when all
  // episodes are done.
  QSignalSpy created(rig.batch, &ScriptBatch::created);

  rig.batch->open();
  // Right after open, the plan is one chapter per episode: 7 chapters, 7 episodes. The estimate of
  // 91 stays the same when the grouping changes, because it depends on the chapters, not on how
  // they are grouped.
  QCOMPARE(rig.batch->summaryText(), u"将转 7 章 → 7 集 · 预计 91 字"_qs);
  rig.batch->setRange(1, 7);
  // Three chapters per episode over 7 chapters gives 3 episodes: chapters 1–3, 4–6 and 7 alone.
  rig.batch->setPerEpisode(3);
  QCOMPARE(rig.batch->summaryText(), u"将转 7 章 → 3 集 · 预计 91 字"_qs);
  rig.batch->startRun();
  QVERIFY(rig.batch->running());
  // Waits for the first streamed piece to reach the preview, so the stop below lands while episode
  // 1 is still in flight.
  QTRY_VERIFY(!rig.batch->previewText().isEmpty());
  QCOMPARE(rig.batch->progressText(), u"第 1 / 3 集 · 正在拆场…"_qs);
  // A first stop lets the episode in flight finish, and the start button turns into the immediate
  // stop.
  rig.batch->stop();
  QCOMPARE(rig.batch->message(), u"正在收尾…（当前这一集写完就停，已成的集不会丢）"_qs);
  QCOMPARE(rig.batch->startButton()->text(), u"立即停止"_qs);
  QTRY_VERIFY_WITH_TIMEOUT(!rig.batch->running(), 10000);

  // The episode in flight when the stop came is in the new work, in its empty first chapter.
  QCOMPARE(rig.batch->message(), u"已停在第 1 集，前面 1 集已成"_qs);
  // The episode that was in flight when the stop came was written, titled with its three chapters.
  QCOMPARE(rig.targetTitles(), QStringList{u"第 1 集 · 第1章 / 第2章 / 第3章"_qs});
  QCOMPARE(rig.target().volumes.first().chapters.first().content,
           adapt::scriptToHtml(adapt::cleanScriptAnswer(episodeAnswer(1).join(QString()))));
  // Row fields are joined by '|': title, status, note and a last number. The note counts one scene
  // and two lines of dialogue, which matches episodeAnswer.
  QCOMPARE(rig.batch->rowTexts().value(0),
           u"第 1 集 · 第1章 / 第2章 / 第3章|已成|成了（1 场 2 句台词）|35"_qs);
  QCOMPARE(rig.batch->startButton()->text(), u"转剩下的"_qs);
  // No created signal yet, because the run stopped before its last episode.
  QCOMPARE(created.count(), 0);

  // Reopened with other choices in the controls: the stored plan comes back.
  rig.batch->closePanel();
  rig.batch->setPerEpisode(1);
  rig.batch->open();
  QCOMPARE(rig.batch->offerText(), u"上次转到第 1 集，后面还有 2 集没转。"_qs);
  // The stored plan is chapters 1 to 7, three per episode, in TV form.
  QCOMPARE(rig.batch->plan(), (adapt::BatchPlan{1, 7, 3, adapt::ScriptForm::Tv}));
  // These changes come after the plan was restored. The titles checked below show that resume
  // still groups three chapters per episode over the whole range.
  rig.batch->setPerEpisode(1);
  rig.batch->setRange(2, 5);
  // Resume starts at episode 2, after the episode already written.
  rig.batch->resume();
  QTRY_VERIFY_WITH_TIMEOUT(!rig.batch->running(), 10000);

  QCOMPARE(rig.batch->message(), u"3 集全部转成，已在作品库里"_qs);
  // created fires once and carries the id of the target work.
  QCOMPARE(created.count(), 1);
  QCOMPARE(created.first().first().toString(), rig.batch->targetWorkId());
  QCOMPARE(rig.targetTitles(), (QStringList{u"第 1 集 · 第1章 / 第2章 / 第3章"_qs,
                                            u"第 2 集 · 第4章 / 第5章 / 第6章"_qs, u"第 3 集 · 第7章"_qs}));
  // On resume, the first row is marked as converted in the earlier run rather than converted
  // again.
  QCOMPARE(rig.batch->rowTexts().value(0).section(u'|', 2, 2), u"上次已转"_qs);
  // A finished run leaves no resume record behind.
  QVERIFY(!adapt::readResume(rig.ctx->kv(), rig.workId));
  bool script = false;
  // The target must be listed as a Script work named after the novel with the ·剧本 suffix.
  for (const WorkInfo& w : rig.ctx->works().listWorks())
    if (w.id == rig.batch->targetWorkId()) script = w.kind == WorkKind::Script && w.title == u"长夜·剧本"_qs;
  QVERIFY(script);

  // Every chapter went to the model exactly once, in order, under its episode's label.
  const QList<RecordedRequest> requests = rig.server.requests();
  // Three requests for three episodes: the stop during episode 1 caused no repeat.
  QCOMPARE(requests.size(), 3);
  QStringList sent;
  for (const RecordedRequest& r : requests) sent << markersIn(userOf(r));
  // Across all requests the markers read 1 to 7 in order, with none missing or doubled.
  QCOMPARE(sent, (QStringList{u"1"_qs, u"2"_qs, u"3"_qs, u"4"_qs, u"5"_qs, u"6"_qs, u"7"_qs}));
  // The user message for episode 2 starts with the form line and the episode label. Next comes the
  // first chapter's title with the count of chapters the episode covers. Then the source text
  // follows, beginning with 第4章.
  QVERIFY(
      userOf(requests[1])
          .startsWith(
              u"目标形态：电视剧/网剧本，一集内容可含多场，场与场之间靠场景头切换。这一段将作为《第 2 集》。\n原章标题：《第4章 等 3 章》。\n\n\n以下是小说正文，请改写成剧本正文：\n\n第4章\n"_qs));
  QCOMPARE(
      requests[0].json().value(u"messages"_qs).toArray().at(0).toObject().value(u"content"_qs).toString(),
      adapt::screenwriterSystem());
  // The request for episode 3 asks for a streamed answer.
  QVERIFY(requests[2].json().value(u"stream"_qs).toBool());

  testing::shootThemes(*rig.ctx, &rig.host, u"script-batch"_qs);
}

// Five chapters at the default grouping, stopped during episode 2, then offered again after a
// restart.
void TestScriptBatch::stopAfterTwoOfFiveAndTheOffer() {
  BatchRig rig;
  QVERIFY(rig.setUp(5));
  // Episode 1 answers quickly, and every later episode streams slowly, so the stop can land during
  // episode 2.
  rig.server.on([](const RecordedRequest&) { return true; },
                FakeResponse::chatStream(episodeAnswer(1), {}, 5), 1);
  rig.server.on([](const RecordedRequest&) { return true; },
                FakeResponse::chatStream(episodeAnswer(2), {}, 150));
  rig.batch->open();
  rig.batch->setRange(1, 5);
  rig.batch->startRun();
  // currentIndex is zero-based, so 1 means episode 2; a non-empty preview means its answer has
  // started.
  QTRY_VERIFY_WITH_TIMEOUT(rig.batch->run().currentIndex() == 1 && !rig.batch->previewText().isEmpty(),
                           10000);
  // The preview is titled after the episode being received.
  QCOMPARE(rig.batch->previewTitle(), u"正在收的第 2 集"_qs);
  rig.batch->stop();
  QTRY_VERIFY_WITH_TIMEOUT(!rig.batch->running(), 10000);
  // The stop let episode 2 finish, so the target holds two episodes of one chapter each.
  QCOMPARE(rig.targetTitles(), (QStringList{u"第 1 集 · 第1章"_qs, u"第 2 集 · 第2章"_qs}));
  QCOMPARE(rig.batch->progressText(), u"已成 2 集 · 失败 0 集"_qs);
  // The resume record in kv counts two finished episodes and names the target work, so a later run
  // can append to that work.
  const auto record = adapt::readResume(rig.ctx->kv(), rig.workId);
  QVERIFY(record);
  QCOMPARE(record->done, 2);
  QCOMPARE(record->targetWorkId, rig.batch->targetWorkId());

  // The next start of the program offers to carry on.
  rig.batch->closePanel();
  // The panel is deleted and the pointer cleared before restart, so no panel built on the earlier
  // context remains.
  delete rig.batch;
  rig.batch = nullptr;
  // This restart plays the part of the program's next start. The work has to be opened again
  // before a new panel is built.
  rig.restart();
  QVERIFY(rig.ctx->session().openWork(rig.workId));
  ScriptBatch again(*rig.ctx, &rig.host);
  again.open();
  // Five episodes with two done leaves three.
  QCOMPARE(again.offerText(), u"上次转到第 2 集，后面还有 3 集没转。"_qs);
  QCOMPARE(again.startButton()->text(), u"转剩下的"_qs);
  QVERIFY(again.openButton()->isVisible());
  // startOver removes the record, so the offer disappears and the button returns to a fresh start.
  again.startOver();
  QCOMPARE(again.message(), u"已清掉上次的记录，这次会新建一部作品从头转"_qs);
  QCOMPARE(again.offerText(), QString());
  QCOMPARE(again.startButton()->text(), u"开始转"_qs);
  QVERIFY(!adapt::readResume(rig.ctx->kv(), rig.workId));
}

void TestScriptBatch::secondStopDropsTheEpisodeInFlight() {
  BatchRig rig;
  QVERIFY(rig.setUp(3));
  // Episode 1 answers at once. Episode 2 sends one piece and then stalls, so it can only end by
  // being stopped.
  rig.server.on([](const RecordedRequest&) { return true; },
                FakeResponse::chatStream(episodeAnswer(1), {}, 5), 1);
  rig.server.on([](const RecordedRequest&) { return true; },
                FakeResponse::stalledStream(testing::sseDelta(u"△ 院"_qs)));
  rig.batch->open();
  rig.batch->startRun();
  QTRY_VERIFY_WITH_TIMEOUT(rig.batch->run().currentIndex() == 1 && !rig.batch->previewText().isEmpty(),
                           10000);
  // The first stop waits for the stalled episode, so the run stays active.
  rig.batch->stop();
  QVERIFY(rig.batch->running());
  // Closing is refused while the run is active; the panel stays up and shows a hint.
  rig.batch->closePanel();
  QCOMPARE(rig.batch->message(), u"还在转，先点「停止」再关"_qs);
  QVERIFY(rig.batch->isVisible());
  // A second stop drops the episode in flight. The run must end within 2 s even though the stream
  // never finishes.
  rig.batch->stop();
  QTRY_VERIFY_WITH_TIMEOUT(!rig.batch->running(), 2000);
  QCOMPARE(rig.batch->message(), u"已停在第 2 集，前面 1 集已成"_qs);
  // The dropped episode goes back to waiting, is noted as not written, and has 0 in its last
  // field.
  QCOMPARE(rig.batch->rowTexts().value(1), u"第 2 集 · 第2章|等待|停了，没落盘|0"_qs);
  QCOMPARE(rig.targetTitles(), QStringList{u"第 1 集 · 第1章"_qs});
  // The resume record counts only episode 1.
  QCOMPARE(adapt::readResume(rig.ctx->kv(), rig.workId)->done, 1);
  // The fake server sees the client drop one connection: the stalled stream.
  QTRY_COMPARE(rig.server.droppedByClient(), 1);
}

void TestScriptBatch::cutAnnouncedBeforeAndNotedInItsRow() {
  BatchRig rig;
  // Chapter 2 alone is over the limit even at one chapter per episode.
  QVERIFY(rig.setUp(3, {2}, 15000));
  // With no limit on this route, each of the three episodes gets the same answer.
  rig.server.on([](const RecordedRequest&) { return true; }, FakeResponse::chatStream(episodeAnswer(1)));
  rig.batch->open();
  // The warning appears on open, before any request is sent. At one chapter per episode, only
  // episode 2 is over the 12000-character limit; its size covers the 15000 filler characters plus
  // its other text.
  QCOMPARE(
      rig.batch->warningText(),
      u"单次进模型的正文超过 12000 字的部分会被截掉，建议先在正文里把长章拆开。会被截的：第 2 集（15,018 字）"_qs);
  // With all three chapters in one episode, the advice changes to one chapter per episode.
  rig.batch->setPerEpisode(3);
  QVERIFY(rig.batch->warningText().startsWith(
      u"单次进模型的正文超过 12000 字的部分会被截掉，建议每集只装 1 章。"_qs));
  rig.batch->setPerEpisode(1);
  // A range without chapter 2 has nothing to cut, so the warning disappears.
  rig.batch->setRange(3, 3);
  QCOMPARE(rig.batch->warningText(), QString());
  rig.batch->setRange(1, 3);
  rig.batch->startRun();
  QTRY_VERIFY_WITH_TIMEOUT(!rig.batch->running(), 10000);
  // The cut is noted in episode 2's row after its usual result note; episode 1 is under the limit
  // and has no such note.
  QCOMPARE(rig.batch->rowTexts().value(1).section(u'|', 2, 2),
           u"成了（1 场 2 句台词） · 正文 15,018 字，只送了前 12000 字"_qs);
  QCOMPARE(rig.batch->rowTexts().value(0).section(u'|', 2, 2), u"成了（1 场 2 句台词）"_qs);
  const QString user = userOf(rig.server.requests().at(1));
  // 19 is the length of the lead-in searched for: 17 characters up to the full-width colon, plus
  // two newlines. What follows is the source text, which must be exactly 12000 characters.
  const QString source = user.mid(user.indexOf(u"以下是小说正文，请改写成剧本正文：\n\n"_qs) + 19);
  QCOMPARE(source.size(), 12000);
}

void TestScriptBatch::failedEpisodeEndsTheRunAndIsRetried() {
  BatchRig rig;
  QVERIFY(rig.setUp(3));
  // Three routes, taken in order: a good episode 1, a single 400 error for episode 2, then good
  // answers for everything after.
  rig.server.on([](const RecordedRequest&) { return true; }, FakeResponse::chatStream(episodeAnswer(1)), 1);
  rig.server.on([](const RecordedRequest&) { return true; }, FakeResponse::text(400, R"({"error":"bad"})"),
                1);
  rig.server.on([](const RecordedRequest&) { return true; }, FakeResponse::chatStream(episodeAnswer(2)));
  rig.batch->open();
  rig.batch->startRun();
  QTRY_VERIFY_WITH_TIMEOUT(!rig.batch->running(), 10000);
  // The message names the failed episode and appends the reason; QVERIFY2 prints the message if
  // its start differs.
  QVERIFY2(rig.batch->message().startsWith(u"第 2 集没成："_qs), qPrintable(rig.batch->message()));
  QVERIFY(rig.batch->message().endsWith(u"。可以点「转剩下的」从这一集续跑"_qs));
  QCOMPARE(rig.batch->rowTexts().value(1).section(u'|', 1, 1), u"失败"_qs);
  QCOMPARE(rig.batch->progressText(), u"已成 1 集 · 失败 1 集"_qs);
  QCOMPARE(rig.batch->startButton()->text(), u"转剩下的"_qs);
  // Starting again carries on from episode 2, which now gets the good answer.
  rig.batch->startRun();
  QTRY_VERIFY_WITH_TIMEOUT(!rig.batch->running(), 10000);
  QCOMPARE(rig.batch->message(), u"3 集全部转成，已在作品库里"_qs);
  // Three episodes and no second copy of episode 1, so the retry did not convert it again.
  QCOMPARE(rig.targetTitles(),
           (QStringList{u"第 1 集 · 第1章"_qs, u"第 2 集 · 第2章"_qs, u"第 3 集 · 第3章"_qs}));
}

PENVALE_TEST_GUI_MAIN(TestScriptBatch)
#include "tst_script_batch.moc"
