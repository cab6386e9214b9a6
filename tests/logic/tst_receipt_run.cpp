// The recorder's model call through the capability queue against the fake model server, and a
// receipt saved through the outline store surviving a restart.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include "fake_llm_server.h"
#include "host/net/gateway.h"
#include "logic/ai/capability_jobs.h"
#include "logic/ai/profile_store.h"
#include "logic/continuity/ledger.h"
#include "logic/continuity/receipt_job.h"
#include "logic/continuity/receipt_save.h"
#include "manual_time.h"
#include "memory_secret_store.h"
#include "model_rig.h"
#include "store/kvstore.h"
#include "store/libdb.h"
#include "store/outlinestore.h"
#include "testenv.h"

using namespace penvale;
using namespace penvale::continuity;
using penvale::testing::FakeLlmServer;
using penvale::testing::FakeResponse;

namespace {

const QString kChapter =
    QStringLiteral("沈砚推开书房的门，账册还摊在案上。林晚被押进后院柴房，手腕上全是血。");
const QString kGoodAnswer = QStringLiteral(
    R"({"time":"天启七年三月初五 夜","place":"沈府","summary":"林晚被押进柴房。",)"
    R"("chars":[{"name":"林晚","state":"hurt","note":"","quote":"林晚被押进后院柴房"}],)"
    R"("items":[],"secrets":[],"foreshadows":[],"knows":[{"name":"沈砚","fact":"账册在案上","quote":""}],"unknows":[]})");

struct Outcome {
  std::optional<host::Result<ExtractedReceipt>> result;
  std::function<void(const host::Result<ExtractedReceipt>&)> done() {
    return [this](const host::Result<ExtractedReceipt>& r) { result = r; };
  }
  bool wait() {
    return QTest::qWaitFor([this] { return result.has_value(); }, 5000);
  }
};

}  // namespace

class TestReceiptRun : public testing::ModelRigTest {
  Q_OBJECT
 private Q_SLOTS:
  void init() { QVERIFY(startRig()); }
  void cleanup() { stopRig(); }

  void retriedOnceWithTheReason() {
    server_->onPath("/v1/chat/completions", FakeResponse::chat(u"好的，回执如下：没有变化。"_qs), 1);
    server_->onPath("/v1/chat/completions", FakeResponse::chat(kGoodAnswer), 1);
    ReceiptRequest request{u"c3"_qs, u"柴房"_qs, kChapter, {u"历史"_qs, {}, u"【章后状态账本】"_qs, 3},
                           {},       4242};
    Outcome out;
    queueReceiptExtraction(*runner_, *profiles_, u"w1"_qs, request, out.done());
    QVERIFY(out.wait());
    QVERIFY2(out.result->ok(), qPrintable(out.result->error()));

    const QString input = buildRecorderInput(u"柴房"_qs, kChapter, request.options);
    const QString retry =
        input + u"\n\n上一次的输出不合格：回包不是 JSON。请严格按 JSON schema 重出一版，不要解释。"_qs;
    const ai::ModelProfile profile = profiles_->currentProfile();
    const QList<testing::RecordedRequest> requests = server_->requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(QString::fromUtf8(requests[0].body),
             ai::chatRequestBody(profile, ai::chatMessages(recorderPrompt(), input), false));
    QCOMPARE(QString::fromUtf8(requests[1].body),
             ai::chatRequestBody(profile, ai::chatMessages(recorderPrompt(), retry), false));
    const QJsonArray sent = requests[0].json().value(u"messages"_qs).toArray();
    QCOMPARE(sent[0].toObject().value(u"content"_qs).toString(), recorderPrompt());
    QVERIFY(sent[1]
                .toObject()
                .value(u"content"_qs)
                .toString()
                .startsWith(u"章节：第 3 章 · 柴房\n作品分类：历史\n\n"
                            "【写这一章之前已经成立的事实】\n"_qs));

    const ExtractedReceipt& e = out.result->value();
    QVERIFY(e.retried);
    QCOMPARE(e.verified.receipt.chapterId, u"c3"_qs);
    QCOMPARE(e.verified.receipt.chapterNo, 3);
    QCOMPARE(e.verified.receipt.at, 4242);
    QCOMPARE(e.verified.receipt.confirmedAt, 0);
    QCOMPARE(e.message,
             u"抽出 1 条人物变化、0 条物品、0 条秘密、0 条伏笔、1 条知情（返修一次后通过）。"
             " 每条都在正文里找到了原句。 另有 1 条没给原句，挂到「待你点头」，你点了才算账。"_qs);
    QCOMPARE(runner_->usageLog().value(0).cap, u"receipt"_qs);
  }

  void failures_data() {
    QTest::addColumn<QString>("chapter");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<bool>("ready");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("requests");
    QTest::newRow("no text") << u" \n "_qs << QStringList{} << true << u"这一章还没有正文，抽不出回执。"_qs
                             << 0;
    QTest::newRow("not ready") << kChapter << QStringList{} << false << u"模型还没配好：未启用"_qs << 0;
    QTest::newRow("twice unusable") << kChapter << QStringList{uR"({"summary":"有事发生"})"_qs, u"[]"_qs}
                                    << true << u"抽取失败：回包不是 JSON。可以先手动填时间和一句话。"_qs << 2;
    QTest::newRow("server refuses") << kChapter << QStringList{} << true << QString() << 1;
  }
  void failures() {
    QFETCH(QString, chapter);
    QFETCH(QStringList, answers);
    QFETCH(bool, ready);
    QFETCH(QString, error);
    QFETCH(int, requests);
    if (!ready) {
      ai::ModelProfile p = profiles_->currentProfile();
      p.enabled = false;
      profiles_->saveProfile(p);
    }
    for (const QString& a : answers) server_->onPath("/v1/chat/completions", FakeResponse::chat(a), 1);
    if (answers.isEmpty()) server_->onPath("/v1/chat/completions", FakeResponse::text(401, "no"), -1);
    Outcome out;
    queueReceiptExtraction(*runner_, *profiles_, u"w1"_qs,
                           ReceiptRequest{u"c1"_qs, u"t"_qs, chapter, {}, {}, 1}, out.done());
    QVERIFY(out.wait());
    QVERIFY(!out.result->ok());
    if (error.isEmpty())
      QVERIFY2(out.result->error().startsWith(u"抽取失败："_qs), qPrintable(out.result->error()));
    else
      QCOMPARE(out.result->error(), error);
    QCOMPARE(int(server_->requestCount()), requests);
  }

  void confirmedReceiptSurvivesARestart() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QStringList order{u"c1"_qs, u"c2"_qs};
    Receipt r;
    r.chapterId = u"c1"_qs;
    r.time = u"天启七年三月初五"_qs;
    r.summary = u"沈砚进京"_qs;
    r.chars = {{u"砚哥"_qs, CharState::Hurt, {}, {}}};
    {
      Stores s(dir.path(), clock_, *scheduler_);
      const ReceiptSave saved =
          storeReceipt(*s.outline, u"w1"_qs, r, true, 9000, {{u"砚哥"_qs, u"沈砚"_qs}}, order);
      QVERIFY(saved.ok);
      s.outline->flush();
    }
    Stores again(dir.path(), clock_, *scheduler_);
    QVERIFY(again.outline->hydrateOutlines());
    const QJsonObject state = again.outline->getOutline(u"w1"_qs);
    QCOMPARE(
        ledgerText(Ledger(Ledger::entriesOf(state), order), u"c2"_qs),
        u"【章后状态账本（已确认，必须承接）】\n第1章｜时间：天启七年三月初五\n人物现状：沈砚=受伤/受制"_qs);
    QCOMPARE(state.value(u"health"_qs).toObject().value(u"runs"_qs).toArray().size(), 1);
  }

 private:
  struct Stores {
    Stores(const QString& dir, testing::ManualClock& clock, Scheduler& scheduler) {
      DbLocation where;
      where.dbFile = [dir](QString*) -> QString { return dir + QStringLiteral("/penvale.db"); };
      where.backupDir = [dir]() -> QString { return dir + QStringLiteral("/backups"); };
      db = std::make_unique<LibraryDb>(where, clock);
      kv = KvStore::open(dir + QStringLiteral("/kv.sqlite"));
      outline = std::make_unique<OutlineStore>(*db, *kv, clock, scheduler, &context);
    }
    QObject context;
    std::unique_ptr<LibraryDb> db;
    std::unique_ptr<KvStore> kv;
    std::unique_ptr<OutlineStore> outline;  // last: goes first, while db and kv still exist
  };
};

QTEST_GUILESS_MAIN(TestReceiptRun)
#include "tst_receipt_run.moc"
