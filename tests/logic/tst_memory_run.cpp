// Building the book memory against the fake model service through the capability queue: the
// request body against the prompt resource, progress and token count, a chapter retried and a
// chapter that fails, a stop, and a run killed mid-build that the next run completes.
#include <QFile>
#include <QJsonArray>
#include <QtTest>

#include "fake_llm_server.h"
#include "host/net/gateway.h"
#include "logic/ai/capability_jobs.h"
#include "logic/ai/profile_store.h"
#include "logic/continuity/memory_archivist.h"
#include "logic/continuity/memory_run.h"
#include "manual_time.h"
#include "memory_secret_store.h"
#include "model_rig.h"
#include "store/kvstore.h"
#include "testenv.h"

using namespace penvale;
using namespace penvale::continuity;
using penvale::testing::FakeLlmServer;
using penvale::testing::FakeResponse;
using penvale::testing::RecordedRequest;

namespace {

// Tests that drive the book-memory build and the foreshadow verification end to end, against a
// fake model server or a stub model call. A manual scheduler lets retry waits pass without real
// time. The helpers build a five-chapter book. chapterOf reads the chapter number back out of each
// request's user text, and about(n) turns that number into a matcher, so each server rule answers
// exactly one chapter. Each test runs a job, then checks three things: the BookMemory stored under
// kWork, the BuildProgress reports gathered in progress_, and the requests the server recorded.
const QString kWork = QStringLiteral("w1");

// The user text puts this title on its title line, and chapterOf reads it back with kTitle, so
// both formats must change together.
QString chapterTitle(int n) { return QStringLiteral("第%1章").arg(n); }

// Chapter ids run c1..cn. Each body has two HTML paragraphs, which the request check in the first
// test expects to become two plain lines.
QList<MemChapter> book(int n) {
  QList<MemChapter> out;
  for (int i = 1; i <= n; ++i)
    out.append({QStringLiteral("c%1").arg(i), chapterTitle(i),
                QStringLiteral("<p>第%1章的正文，沈砚。</p><p>夜里下雨。</p>").arg(i)});
  return out;
}

// An answer in the marked-section format: one summary, one character, no foreshadow, one event and
// no terms. With one event per chapter, five chapters give a timeline of five.
QString answerFor(int n) {
  return QStringLiteral(
             "【摘要】\n第%1章里沈砚做了一件事。\n【人物】\n沈砚||账房|在世|\n【伏笔】\n无|\n【事件】\n第%"
             "1件事|城里|沈砚\n【术语】\n")
      .arg(n);
}

// Takes the second entry of the body's messages array, which is the user message. If the body has
// no such entry, the result is an empty string.
QString userOf(const RecordedRequest& r) {
  return r.json()
      .value(QStringLiteral("messages"))
      .toArray()
      .at(1)
      .toObject()
      .value(QStringLiteral("content"))
      .toString();
}

// The chapter a request is about, from its title line; 0 when none.
int chapterOf(const RecordedRequest& r) {
  // Static, so the pattern is compiled once for every request inspected.
  static const QRegularExpression kTitle(QStringLiteral("章节标题：《第(\\d+)章》"));
  const auto m = kTitle.match(userOf(r));
  // For example, a user text holding 《第3章》 gives 3. Requests without a title line, such as
  // verification requests, give 0.
  return m.hasMatch() ? m.captured(1).toInt() : 0;
}

FakeLlmServer::Matcher about(int n) {
  return [n](const RecordedRequest& r) { return chapterOf(r) == n; };
}

}  // namespace

// Fixture on the model rig. startRig supplies the store, clock, scheduler, fake server, runner and
// profiles used below.
class TstMemoryRun : public testing::ModelRigTest {
  Q_OBJECT
 private Q_SLOTS:
  void init();
  void cleanup();
  void buildsPendingChaptersThroughTheQueue();
  void retriesAndKeepsFailuresPending();
  void stopAndKillLeaveWholeChapters();
  void verificationRetriesEachBatchOnce();
  void verificationGoesThroughTheQueue();

 private:
  QList<int> requestedChapters() const;
  std::optional<host::Result<BuildResult>> build(bool everything = false);

  // Held by pointer so a test can destroy the run in the middle of a build, which stands for a
  // kill, and then create a fresh one.
  std::unique_ptr<MemoryBuildRun> run_;
  // Each report from the handler set in init is appended here; tests mostly read the last report.
  QList<BuildProgress> progress_;
  QList<int> chapters_ = {};
};

void TstMemoryRun::init() {
  QVERIFY(startRig());
  // Created after startRig, because the run takes the rig's store, clock and scheduler.
  run_ = std::make_unique<MemoryBuildRun>(*kv_, clock_, *scheduler_);
  progress_.clear();
  run_->onProgress = [this](const BuildProgress& p) { progress_ << p; };
}

void TstMemoryRun::cleanup() {
  // The run is dropped before the rig stops, because it refers to the rig's store and scheduler.
  run_.reset();
  stopRig();
}

QList<int> TstMemoryRun::requestedChapters() const {
  QList<int> out;
  // Sorted with repeats kept, so retries show as counts. For example, chapter 2 asked three times
  // appears as 2, 2, 2.
  for (const RecordedRequest& r : server_->requests()) out << chapterOf(r);
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<host::Result<BuildResult>> TstMemoryRun::build(bool everything) {
  std::optional<host::Result<BuildResult>> out;
  runMemoryBuildJob(*runner_, *run_, kWork, QStringLiteral("书"), book(5), false, everything,
                    [&out](const host::Result<BuildResult>& r) { out = r; });
  // Retry waits run on the manual scheduler: time moves on while the run waits.
  (void)QTest::qWaitFor(
      [&] {
        scheduler_->advance(100);
        return out.has_value();
      },
      10000);
  // Empty if the callback did not arrive within ten seconds. Some callers dereference the result
  // without checking.
  return out;
}

void TstMemoryRun::buildsPendingChaptersThroughTheQueue() {
  // One rule per chapter, each answered with that chapter's well-formed reply.
  for (int n = 1; n <= 5; ++n) server_->on(about(n), FakeResponse::chat(answerFor(n)));
  const auto result = build();
  QVERIFY(result && result->ok());
  QCOMPARE(result->value().done, 5);
  QVERIFY(result->value().failures.isEmpty());
  QCOMPARE(requestedChapters(), (QList<int>{1, 2, 3, 4, 5}));

  // The request body is the prompt resource byte for byte, with the user text around the
  // chapter's plain text.
  QFile golden(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../src/logic/continuity/memory_archivist_system.txt"));
  QVERIFY(golden.open(QIODevice::ReadOnly));
  const QString system = QString::fromUtf8(golden.readAll());
  // Checking both ends of the prompt file guards against comparing the body to the wrong resource.
  QVERIFY(system.startsWith(QStringLiteral("你是这本书的资料员，不是编辑，也不是作者。")));
  QVERIFY(system.endsWith(QStringLiteral("【术语】\n词|含义")));
  // The chapter's plain text: the tags are stripped and each paragraph sits on its own line,
  // wrapped by the title line and the closing instruction.
  const QString user = QStringLiteral(
      "这是小说的一章正文。\n章节标题：《第1章》。\n\n第1章的正文，沈砚。\n夜里下雨。\n\n按固定标记抽取。");
  RecordedRequest first;
  for (const RecordedRequest& r : server_->requests())
    if (chapterOf(r) == 1) first = r;
  // The whole body must equal what chatRequestBody builds for the current profile, so any change
  // to the prompt file or to the user wrapping fails this check.
  QCOMPARE(QString::fromUtf8(first.body),
           ai::chatRequestBody(profiles_->currentProfile(), ai::chatMessages(system, user), false));

  const BookMemory stored = loadBookMemory(*kv_, kWork);
  QVERIFY(pendingChapters(stored, book(5)).isEmpty());
  QCOMPARE(stored.maxCh, 5);
  QCOMPARE(stored.timeline.size(), 5);
  QCOMPARE(stored.chapters.value(QStringLiteral("c3")).summary, QStringLiteral("第3章里沈砚做了一件事。"));
  QCOMPARE(progress_.last().done, 5);
  QCOMPARE(progress_.last().total, 5);
  // The expected count is the sum, per chapter, of tokensOf(system length + user text length). The
  // count therefore covers what was sent, not the answer.
  qint64 tokens = 0;
  for (const MemChapter& c : book(5))
    tokens += tokensOf(system.size() + archivistUserText(false, c.title, memoryPlainText(c.content)).size());
  QCOMPARE(progress_.last().tokens, tokens);
  QCOMPARE(runner_->usageLog().first().cap, QStringLiteral("memory"));

  // Nothing pending: no request. Rebuilding everything doubles nothing.
  const auto again = build();
  QCOMPARE(again->value().total, 0);
  QCOMPARE(server_->requestCount(), 5);
  // With everything set, all five chapters are merged again, and the timeline stays at five
  // entries instead of growing.
  const auto all = build(true);
  QCOMPARE(all->value().done, 5);
  QCOMPARE(loadBookMemory(*kv_, kWork).timeline.size(), 5);
}

void TstMemoryRun::retriesAndKeepsFailuresPending() {
  // Rules are added in order, and the count limits how often a rule answers. Chapter 2 gets two
  // unreadable replies and then falls through to its good rule. Chapter 3 gets three HTTP 500
  // replies, then nonsense.
  server_->on(about(2), FakeResponse::chat(QStringLiteral("抱歉，我不太明白。")), 2);
  server_->on(about(3), FakeResponse::text(500, "{\"error\":{\"message\":\"boom\"}}"), 3);
  server_->on(about(3), FakeResponse::chat(QStringLiteral("乱答一气")));
  // Fallback good answers. Chapter 3 gives up before it reaches its own.
  for (int n = 1; n <= 5; ++n) server_->on(about(n), FakeResponse::chat(answerFor(n)));
  const auto result = build();
  QVERIFY(result && result->ok());
  const BuildResult r = result->value();
  QCOMPARE(r.done, 4);
  QCOMPARE(r.failures.size(), 1);
  QCOMPARE(r.failures[0].title, chapterTitle(3));
  QVERIFY(!r.failures[0].error.isEmpty());
  QCOMPARE(requestedChapters().count(2), 3);  // two unreadable answers, then the good one
  const int thirdTries = int(requestedChapters().count(3));
  // At least the three server errors were each sent again.
  QVERIFY(thirdTries >= 3);
  QCOMPARE(progress_.last().failed, 1);

  const BookMemory stored = loadBookMemory(*kv_, kWork);
  // pendingChapters gives zero-based positions, so {2} is chapter 3.
  QCOMPARE(pendingChapters(stored, book(5)), QList<int>{2});
  QCOMPARE(stored.maxCh, 5);

  // The next run takes only the failed chapter.
  server_->clearRules();
  // Only chapter 3 has a rule now. A single extra request proves that the retry run sends only the
  // failed chapter.
  server_->on(about(3), FakeResponse::chat(answerFor(3)));
  const qsizetype before = server_->requestCount();
  const auto retry = build();
  QCOMPARE(retry->value().done, 1);
  QCOMPARE(server_->requestCount(), before + 1);
  QVERIFY(pendingChapters(loadBookMemory(*kv_, kWork), book(5)).isEmpty());
}

void TstMemoryRun::stopAndKillLeaveWholeChapters() {
  for (int n = 1; n <= 5; ++n) server_->on(about(n), FakeResponse::chat(answerFor(n)));
  // A stop after the first pair: the pair in flight is merged, nothing after it starts.
  run_->onProgress = [this](const BuildProgress& p) {
    // The stop comes from inside the progress report for two done chapters, so no chapter after
    // the first pair is requested.
    if (p.done == 2) run_->stop();
  };
  const auto stopped = build();
  QVERIFY(stopped && stopped->ok());
  QVERIFY(stopped->value().stopped);
  QCOMPARE(stopped->value().done, 2);
  QCOMPARE(requestedChapters(), (QList<int>{1, 2}));
  // Positions 2, 3 and 4 are chapters 3, 4 and 5, which are still pending.
  QCOMPARE(pendingChapters(loadBookMemory(*kv_, kWork), book(5)), (QList<int>{2, 3, 4}));

  // Killed while the next pair waits for the model: the stored record holds whole chapters.
  server_->clearRules();
  FakeResponse slow = FakeResponse::chat(answerFor(3));
  // Chapter 3 answers after 300 ms and chapter 4 never answers, so both are outstanding when the
  // run is destroyed.
  slow.headDelayMs = 300;
  server_->on(about(3), slow);
  server_->on(about(4), FakeResponse::stall());
  run_->onProgress = {};
  runMemoryBuildJob(*runner_, *run_, kWork, QStringLiteral("书"), book(5), false, false,
                    [](const host::Result<BuildResult>&) {});
  // Four requests: two from the stopped run, plus chapters 3 and 4.
  QVERIFY(QTest::qWaitFor([this] { return server_->requestCount() == 4; }, 5000));
  const BookMemory beforeKill = loadBookMemory(*kv_, kWork);
  run_.reset();
  // The wait of 400 ms is longer than chapter 3's 300 ms delay. The unchanged record below shows
  // that a late answer is not merged once the run is gone.
  QTest::qWait(400);  // chapter 3's answer arrives after the run is gone
  const BookMemory afterKill = loadBookMemory(*kv_, kWork);
  QCOMPARE(afterKill, beforeKill);
  QCOMPARE(afterKill.chapters.keys(), (QStringList{QStringLiteral("c1"), QStringLiteral("c2")}));
  QCOMPARE(afterKill.timeline.size(), 2);

  // The next start builds the pending chapters only.
  runner_ = std::make_unique<ai::CapabilityRunner>(*profiles_, *client_, *kv_, clock_);
  run_ = std::make_unique<MemoryBuildRun>(*kv_, clock_, *scheduler_);
  server_->clearRules();
  for (int n = 1; n <= 5; ++n) server_->on(about(n), FakeResponse::chat(answerFor(n)));
  const qsizetype before = server_->requestCount();
  const auto resumed = build();
  // The three pending chapters, one request each.
  QCOMPARE(resumed->value().done, 3);
  QCOMPARE(server_->requestCount(), before + 3);
  const BookMemory done = loadBookMemory(*kv_, kWork);
  QVERIFY(pendingChapters(done, book(5)).isEmpty());
  QCOMPARE(done.timeline.size(), 5);
}

void TstMemoryRun::verificationRetriesEachBatchOnce() {
  BookMemory m;
  QStringList ids;
  // Twenty foreshadows, F01..F20, each planted and last seen at chapter n. The ids are zero-padded
  // to two digits so they sort in order.
  for (int n = 1; n <= 20; ++n) {
    ids << QStringLiteral("c%1").arg(n);
    MemForeshadow f;
    f.id = QStringLiteral("F%1").arg(n, 2, 10, QLatin1Char('0'));
    f.content = QStringLiteral("钩子%1").arg(n);
    f.plantCh = f.lastCh = n;
    m.fs.insert(f.id, f);
  }
  QVERIFY(saveBookMemory(*kv_, kWork, m));

  // Batch 1: an unreadable answer, then two paid; batch 2: fails twice; batch 3 is never asked
  // on the second run's stop.
  QStringList answers{QStringLiteral("我不确定"),
                      QStringLiteral("1|已回收|第3章|烧了\n2|未回收|\n8|兑现|第9章|"), QStringLiteral("胡话"),
                      QStringLiteral("还是胡话"), QStringLiteral("1|已回收|第20章|")};
  QStringList systems;
  // Records each system prompt and answers from the list in order. Once the list is empty, every
  // call fails with HTTP 500.
  const MemoryModelCall model = [&](const QString& system, const QString&, MemoryModelDone done) {
    systems << system;
    done(answers.isEmpty() ? host::Result<QString>::failure(QStringLiteral("HTTP 500"))
                           : host::Result<QString>::success(answers.takeFirst()));
  };
  MemoryVerifyRun verify(*kv_, *scheduler_);
  QList<VerifyProgress> steps;
  std::optional<VerifyOutcome> outcome;
  verify.onProgress = [&](const VerifyProgress& p) { steps << p; };
  verify.onFinished = [&](const VerifyOutcome& o) { outcome = o; };
  QVERIFY(verify.start(kWork, ids, model));
  QVERIFY(QTest::qWaitFor(
      [&] {
        scheduler_->advance(100);
        return outcome.has_value();
      },
      5000));
  // Three paid items: F01 at chapter 3, F08 at chapter 9, and F17. The one failed batch is batch
  // 2.
  QCOMPARE(outcome->batches, 3);
  QCOMPARE(outcome->paid, 3);
  QCOMPARE(outcome->failed, 1);
  QVERIFY(!outcome->stopped);
  QCOMPARE(systems.size(), 5);  // each failing batch asked twice, the last once
  QCOMPARE(systems.first(), verifySystemPrompt());
  QCOMPARE(steps.last().done, 3);
  const BookMemory stored = loadBookMemory(*kv_, kWork);
  QCOMPARE(stored.fs.value(QStringLiteral("F01")).state, QStringLiteral("paid"));
  QCOMPARE(stored.fs.value(QStringLiteral("F01")).paidCh, 3);
  QCOMPARE(stored.fs.value(QStringLiteral("F02")).state, QStringLiteral("planted"));
  QCOMPARE(stored.fs.value(QStringLiteral("F08")).paidCh, 9);
  QCOMPARE(stored.fs.value(QStringLiteral("F17")).state, QStringLiteral("paid"));  // first of batch 3
  QCOMPARE(verifyResultText(outcome->batches, outcome->paid, outcome->failed, outcome->stopped),
           QStringLiteral("核对 3 批，判了 3 条已回收，1 批失败（可再点一次重试）"));

  // A stop after the first batch: the rest is not asked.
  answers = QStringList{QStringLiteral("1|仍悬着|"), QStringLiteral("1|已回收|第12章|")};
  systems.clear();
  outcome.reset();
  // Stops on the first progress report, so only batch 1 is asked.
  verify.onProgress = [&](const VerifyProgress&) { verify.stop(); };
  QVERIFY(verify.start(kWork, ids, model));
  QVERIFY(QTest::qWaitFor([&] { return outcome.has_value(); }, 5000));
  QVERIFY(outcome->stopped);
  QCOMPARE(systems.size(), 1);
  QCOMPARE(outcome->paid, 0);
}

void TstMemoryRun::verificationGoesThroughTheQueue() {
  BookMemory m;
  MemForeshadow f;
  f.id = QStringLiteral("F1");
  f.content = QStringLiteral("账册里夹着一张血契");
  f.who = QStringList{QStringLiteral("沈砚")};
  f.plantCh = f.lastCh = 1;
  m.fs.insert(f.id, f);
  MemDigest d;
  d.title = QStringLiteral("第2章 焚契");
  d.summary = QStringLiteral("沈砚把血契烧了。");
  m.chapters.insert(QStringLiteral("c2"), d);
  QVERIFY(saveBookMemory(*kv_, kWork, m));
  // Every chat completion request gets the same one-line verdict, which marks item 1 as paid.
  server_->onPath("/v1/chat/completions", FakeResponse::chat(QStringLiteral("1|已回收|第2章|血契被烧")));

  MemoryVerifyRun verify(*kv_, *scheduler_);
  std::optional<host::Result<VerifyOutcome>> out;
  // While a build of the same work is queued, a verification is refused.
  std::optional<host::Result<BuildResult>> building;
  // A build with no chapters is queued first. The verification for the same work is refused while
  // the build waits, and both callbacks must still arrive.
  runMemoryBuildJob(*runner_, *run_, kWork, QStringLiteral("书"), {}, false, false,
                    [&](const host::Result<BuildResult>& r) { building = r; });
  runMemoryVerifyJob(*runner_, verify, kWork, QStringLiteral("书"),
                     {QStringLiteral("c1"), QStringLiteral("c2")},
                     [&](const host::Result<VerifyOutcome>& r) { out = r; });
  QVERIFY(QTest::qWaitFor([&] { return out.has_value() && building.has_value(); }, 5000));
  QVERIFY(!out->ok());
  QCOMPARE(out->error(), QStringLiteral("「全书记忆」还在跑，等它出结果再来"));

  out.reset();
  // With the build finished, the same request goes through the queue.
  runMemoryVerifyJob(*runner_, verify, kWork, QStringLiteral("书"),
                     {QStringLiteral("c1"), QStringLiteral("c2")},
                     [&](const host::Result<VerifyOutcome>& r) { out = r; });
  QVERIFY(QTest::qWaitFor([&] { return out.has_value(); }, 5000));
  QVERIFY(out->ok());
  QCOMPARE(out->value().paid, 1);
  QFile golden(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../src/logic/continuity/memory_verify_system.txt"));
  QVERIFY(golden.open(QIODevice::ReadOnly));
  // The foreshadow is listed with its characters and plant chapter. Only c2 has a digest, so only
  // c2's summary appears.
  const QString user = QStringLiteral(
      "【待核对伏笔】\n1. 账册里夹着一张血契（涉及沈砚），第1章埋\n\n【埋设之后的章摘要】\n第2章《第2章 "
      "焚契》：沈砚把血契烧了。\n\n按格式逐条判断。");
  QCOMPARE(QString::fromUtf8(server_->requests().last().body),
           ai::chatRequestBody(profiles_->currentProfile(),
                               ai::chatMessages(QString::fromUtf8(golden.readAll()), user), false));
  const MemForeshadow paid = loadBookMemory(*kv_, kWork).fs.value(QStringLiteral("F1"));
  QCOMPARE(paid.state, QStringLiteral("paid"));
  QCOMPARE(paid.paidCh, 2);
  // A foreshadow paid by verification is also marked confirmed.
  QVERIFY(paid.confirmed);
}

QTEST_GUILESS_MAIN(TstMemoryRun)
#include "tst_memory_run.moc"
