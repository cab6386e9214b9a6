// The receipt tab over a real context and the fake model server: what it sends, what it makes
// of the answer, the author's edits and what a save raises.
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

#include "context_run.h"
#include "fake_llm_server.h"
#include "logic/ai/capability_jobs.h"
#include "logic/ai/profile_store.h"
#include "logic/ai/profiles.h"
#include "logic/continuity/receipt.h"
#include "logic/workspace/app_context.h"
#include "logic/workspace/settings.h"
#include "theme_shots.h"
#include "ui/continuity/receipt_tab.h"

using namespace penvale;
using namespace penvale::continuity;
using penvale::testing::FakeLlmServer;
using penvale::testing::FakeResponse;

// Lets Receipt travel inside the QVariant arguments QSignalSpy records; it is registered in
// initTestCase.
Q_DECLARE_METATYPE(penvale::continuity::Receipt)

namespace {

// The chapter text every quote in kAnswer is matched against: a quote absent from it gets its line
// dropped.
const QString kBody = QStringLiteral(
    "天启七年三月初五夜，雨下得很急。\n"
    "砚哥被门闩砸中左臂，疼得半天抬不起手来。\n"
    "林晚把顾家书房里偷出来的铜钥匙塞进袖中，低声道：“这把钥匙开的是西院的库房。”\n"
    "沈砚没问她从哪里得来的。");

// One unusable answer, then this one: a hurt man under his alias, a line whose quote is not
// in the chapter, an item under a long name, and a piece of knowledge without a quote.
const QString kAnswer = QStringLiteral(
    R"({"time":"天启七年 三月初五 夜","place":"西院","summary":"沈砚受伤，林晚拿到库房钥匙。",)"
    R"("chars":[{"name":"砚哥","state":"hurt","note":"左臂","quote":"砚哥被门闩砸中左臂，疼得半天抬不起手来"},)"
    R"({"name":"顾青","state":"dead","note":"","quote":"顾青倒在血泊里再也没有起来"}],)"
    R"("items":[{"name":"顾家书房里偷出来的铜钥匙","action":"gain","holder":"林晚","note":"开库房",)"
    R"("quote":"林晚把顾家书房里偷出来的铜钥匙塞进袖中"}],)"
    R"("secrets":[],"foreshadows":[{"content":"西院库房","action":"plant","quote":""}],)"
    R"("knows":[{"name":"林晚","fact":"钥匙开西院库房","quote":""}],)"
    R"("unknows":[{"name":"沈砚","fact":"钥匙的来历"}]})");

// Only kind, title and aliases are set. The aliases are what turns a name in an answer into the
// card's title.
bible::Asset characterCard(const QString& title, const QStringList& aliases) {
  bible::Asset a;
  a.kind = bible::AssetKind::Character;
  a.title = title;
  a.aliases = aliases;
  return a;
}

// Chapter c3 (no. 3) with two planned events: ev1, titled, and ev2, with an empty title. Its
// stored receipt has cashed ev1 but has no summary, so confirming starts disabled.
DirectorInputs chapterInputs() {
  DirectorInputs in;
  in.workId = QStringLiteral("w1");
  in.chapterId = QStringLiteral("c3");
  in.chapterNo = 3;
  in.title = QStringLiteral("夜雨");
  in.body = kBody;
  in.classText = QStringLiteral("古代权谋");
  in.bible = QStringLiteral("【创作宪法】\n主角底线：不杀无辜");
  in.memory = QStringLiteral("【章后状态账本（已确认，必须承接）】\n人物现状：顾青=死亡");
  in.castAssets = {characterCard(QStringLiteral("沈砚"), {QStringLiteral("砚哥")}),
                   characterCard(QStringLiteral("林晚"), {})};
  in.eventList = {
      QJsonObject{{QStringLiteral("id"), QStringLiteral("ev1")},
                  {QStringLiteral("title"), QStringLiteral("夜探西院")},
                  {QStringLiteral("delta"), QStringLiteral("钥匙到手")}},
      QJsonObject{{QStringLiteral("id"), QStringLiteral("ev2")}, {QStringLiteral("title"), QString()}}};
  in.receipt.chapterId = in.chapterId;
  in.receipt.chapterNo = 3;
  in.receipt.cashed = {QStringLiteral("ev1")};
  return in;
}

// Widgets shown within `in`: rebuilt rows on their way out are hidden, and so are hints.
template <typename W>
QList<W*> live(QWidget* in, const QString& name) {
  // Uses isVisibleTo(in), so a widget under a hidden parent is left out too. There is no event
  // settling here, unlike a deferred-delete search.
  QList<W*> out;
  for (W* w : in->findChildren<W*>(name))
    if (w->isVisibleTo(in)) out << w;
  return out;
}

template <typename W>
W* one(QWidget* in, const QString& name) {
  // Null unless exactly one widget matches, so a `!one(...)` check passes for zero matches and
  // also for two or more.
  const QList<W*> all = live<W>(in, name);
  return all.size() == 1 ? all.first() : nullptr;
}

// The message line, hidden while empty.
QString messageOf(QWidget* tab) { return tab->findChild<QLabel*>(QStringLiteral("rtMessage"))->text(); }

QPushButton* button(QWidget* in, const QString& name) { return one<QPushButton>(in, name); }

// Keys as the author types them: the field's text replaced, one character at a time.
void type(QLineEdit* field, const QString& text) {
  // Focus plus selectAll makes the first typed character replace the field's text, as an author
  // retyping it would.
  field->setFocus();
  field->selectAll();
  for (QChar ch : text)
    QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

// `run` is declared before `tab`, so it is built first and destroyed last, and the context the tab
// holds a reference to outlives the tab.
struct Rig {
  testing::ContextRun run;
  FakeLlmServer server;
  std::unique_ptr<ReceiptTab> tab;

  explicit Rig(bool ready = true) {
    // Only a ready rig starts the fake server and saves an enabled profile pointing at it. Without
    // one, extraction meets the not-ready path.
    if (ready) {
      server.listen();
      ai::ModelProfile p;
      p.provider = QStringLiteral("custom");
      p.enabled = true;
      p.baseUrl = server.url(QStringLiteral("/v1"));
      p.model = QStringLiteral("local-model");
      p.apiKey = QStringLiteral("sk-test");
      run.ctx->profiles().saveProfile(p);
    }
    tab = std::make_unique<ReceiptTab>(*run.ctx);
    tab->resize(760, 1000);
  }
  // The capability queue's log gets its record when a job is over, answer used or not.
  int jobsDone() { return int(run.ctx->capabilities().usageLog().size()); }
  // The tab alone in a window of its own, in both themes.
  void shoot(const QString& name) {
    // Recolours the tab on each appearance change, so the shots taken while shootThemes switches
    // themes show each palette.
    QObject::connect(&run.ctx->preferences(), &Preferences::appearanceChanged, tab.get(),
                     [this](const Appearance& a) { tab->setColors(a.colors); });
    tab->resize(820, 1100);
    tab->show();
    QVERIFY(QTest::qWaitForWindowExposed(tab.get()));
    testing::shootThemes(*run.ctx, tab.get(), name);
  }
};

}  // namespace

class TestReceiptTab : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase() { qRegisterMetaType<Receipt>(); }
  void extractionSendsTheRecorderRequestAndChecksTheAnswer();
  void extractionRefusedWithoutTextOrModel_data();
  void extractionRefusedWithoutTextOrModel();
  void anAnswerAfterStopOrReopenIsDropped();
  void pendingLinesWaitForTheAuthor();
  void itemHints();
  void cashedEventsFollowTheCheckBoxes();
  void editsReachTheRaisedReceipt();
  void blankSummaryIsRefused();
  void issuesAndTheConfirmedLine();
};

void TestReceiptTab::extractionSendsTheRecorderRequestAndChecksTheAnswer() {
  Rig rig;
  // Served for the first request only: this non-JSON answer forces the retry checked below, and
  // kAnswer answers the second request.
  rig.server.onPath("/v1/chat/completions", FakeResponse::chat(QStringLiteral("好的，我来抽。")), 1);
  rig.server.onPath("/v1/chat/completions", FakeResponse::chat(kAnswer));
  const DirectorInputs in = chapterInputs();
  rig.tab->load(in);
  QPushButton* extract = button(rig.tab.get(), QStringLiteral("rtExtract"));
  QTest::mouseClick(extract, Qt::LeftButton);
  // While the job runs, the button shows its busy text and is disabled.
  QCOMPARE(extract->text(), QStringLiteral("正在抽…"));
  QVERIFY(!extract->isEnabled());
  // The job counts as done once the capability log records it.
  QTRY_COMPARE(rig.jobsDone(), 1);

  // The recorder's prompt and the chapter's input, then the same with the reason appended.
  const QList<testing::RecordedRequest> sent = rig.server.requests();
  QCOMPARE(sent.size(), 2);
  const QString user =
      buildRecorderInput(in.title, in.body, RecorderOptions{in.classText, in.bible, in.memory, 3});
  QVERIFY(user.contains(in.memory) && user.contains(in.bible) &&
          user.contains(QStringLiteral("第 3 章 · 夜雨")));
  for (int i = 0; i < 2; ++i) {
    const QJsonArray messages = sent[i].json().value(QStringLiteral("messages")).toArray();
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages[0].toObject().value(QStringLiteral("content")).toString(), recorderPrompt());
    // The retry sends the same two messages, with the failure reason appended to the user message.
    QCOMPARE(
        messages[1].toObject().value(QStringLiteral("content")).toString(),
        i == 0
            ? user
            : user + QStringLiteral(
                         "\n\n上一次的输出不合格：回包不是 JSON。请严格按 JSON schema 重出一版，不要解释。"));
  }

  QCOMPARE(extract->text(), QStringLiteral("AI 从正文抽回执"));
  QVERIFY(extract->isEnabled());
  // Trace through kAnswer: 砚哥 is an alias on the 沈砚 card, so it is renamed. 顾青's quote is not in
  // kBody, so that line is dropped. The foreshadow and the knows line have empty quotes, so two
  // lines wait as pending. That leaves 1 character, 1 item, 0 secrets, 1 foreshadow and 1 knows
  // line.
  QCOMPARE(messageOf(rig.tab.get()),
           QStringLiteral("抽出 1 条人物变化、1 条物品、0 条秘密、1 条伏笔、1 条知情（返修一次后通过）。"
                          " 另有 1 条正文里找不到原句，已自动剔除（顾青）。"
                          " 另有 2 条没给原句，挂到「待你点头」，你点了才算账。"
                          " 人名已按人物表归正：砚哥→沈砚。"));
  const Receipt r = rig.tab->receipt();
  QCOMPARE(r.chapterId, QStringLiteral("c3"));
  QCOMPARE(r.chapterNo, 3);
  QCOMPARE(r.time, QStringLiteral("天启七年 三月初五 夜"));
  QCOMPARE(r.summary, QStringLiteral("沈砚受伤，林晚拿到库房钥匙。"));
  QCOMPARE(r.chars.size(), 1);
  QCOMPARE(r.chars[0].name, QStringLiteral("沈砚"));
  QCOMPARE(r.chars[0].state, CharState::Hurt);
  // Stamped from the manual clock at extraction; confirmedAt stays 0 because extraction does not
  // confirm.
  QCOMPARE(r.at, rig.run.clock.nowMs());
  QCOMPARE(r.confirmedAt, 0);
  QCOMPARE(r.cashed, QStringList{QStringLiteral("ev1")});  // the author's ticks survive the answer
  // What the model wrote lands in the fields and never as rich text.
  QCOMPARE(one<QLineEdit>(rig.tab.get(), QStringLiteral("rtTime"))->text(), r.time);
  QCOMPARE(one<QLineEdit>(rig.tab.get(), QStringLiteral("rtPlace"))->text(), QStringLiteral("西院"));
  QCOMPARE(live<QFrame>(rig.tab.get(), QStringLiteral("rtCharRow")).size(), 1);
  QCOMPARE(live<QLabel>(rig.tab.get(), QStringLiteral("rtQuote")).first()->text(),
           QStringLiteral("原句：砚哥被门闩砸中左臂，疼得半天抬不起手来"));
  // Every label in the tab uses plain text, so nothing the model returns is rendered as rich text.
  for (QLabel* l : rig.tab->findChildren<QLabel*>()) QCOMPARE(l->textFormat(), Qt::PlainText);
  rig.shoot(QStringLiteral("receipt-extracted"));
}

void TestReceiptTab::extractionRefusedWithoutTextOrModel_data() {
  QTest::addColumn<bool>("ready");
  QTest::addColumn<QString>("body");
  QTest::addColumn<QString>("message");
  QTest::addColumn<bool>("needConfig");
  // Blank text is refused before the model is checked, even when both are missing. Text with no
  // ready model shows the profile's not-ready message and asks once for configuration.
  QTest::newRow("no text") << true << QStringLiteral(" \n ") << kNoChapterText << false;
  QTest::newRow("no text comes first") << false << QString() << kNoChapterText << false;
  QTest::newRow("model not ready") << false << kBody << QStringLiteral("模型还没配好：") << true;
}

void TestReceiptTab::extractionRefusedWithoutTextOrModel() {
  QFETCH(bool, ready);
  QFETCH(QString, body);
  QFETCH(QString, message);
  QFETCH(bool, needConfig);
  Rig rig(ready);
  DirectorInputs in = chapterInputs();
  in.body = body;
  rig.tab->load(in);
  // Spied after load, so only the click's emission is counted.
  QSignalSpy config(rig.tab.get(), &ReceiptTab::needConfig);
  QTest::mouseClick(button(rig.tab.get(), QStringLiteral("rtExtract")), Qt::LeftButton);
  const QString shown = messageOf(rig.tab.get());
  QVERIFY2(shown.startsWith(message), qPrintable(shown));
  if (needConfig) QCOMPARE(shown, ai::notReadyMessage(rig.run.ctx->profiles().currentProfile()));
  QCOMPARE(config.size(), needConfig ? 1 : 0);
  // A refused extraction leaves the tab idle and queues no job.
  QVERIFY(!rig.tab->extracting());
  QCOMPARE(rig.jobsDone(), 0);
}

void TestReceiptTab::anAnswerAfterStopOrReopenIsDropped() {
  Rig rig;
  FakeResponse slow = FakeResponse::chat(kAnswer);
  // The headers come 2.5 s late, so each stop below happens well before any answer.
  slow.headDelayMs = 2500;
  rig.server.onPath("/v1/chat/completions", slow);
  DirectorInputs in = chapterInputs();
  rig.tab->load(in);
  QPushButton* extract = button(rig.tab.get(), QStringLiteral("rtExtract"));

  // Stopped: the button is back at once and the late answer changes nothing.
  QTest::mouseClick(extract, Qt::LeftButton);
  QVERIFY(rig.tab->extracting());
  QTest::mouseClick(button(rig.tab.get(), QStringLiteral("rtStop")), Qt::LeftButton);
  QVERIFY(!rig.tab->extracting());
  QVERIFY(!button(rig.tab.get(), QStringLiteral("rtStop")));
  QVERIFY(extract->isEnabled());
  QCOMPARE(extract->text(), QStringLiteral("AI 从正文抽回执"));
  // The stop ends the queued job long before the answer comes: asking again is not refused
  // as still running.
  QTRY_COMPARE_WITH_TIMEOUT(rig.jobsDone(), 1, 1500);
  QTest::mouseClick(extract, Qt::LeftButton);
  QVERIFY(rig.tab->extracting());
  QVERIFY(messageOf(rig.tab.get()).isEmpty());
  QTest::mouseClick(button(rig.tab.get(), QStringLiteral("rtStop")), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(rig.jobsDone(), 2, 1500);
  // Waits past both delayed answers. The receipt still equals the normalized one that was loaded,
  // and no message appears.
  QTest::qWait(3000);  // both late answers arrive and go nowhere
  QCOMPARE(rig.tab->receipt(), normalizedReceipt(in.receipt));
  QVERIFY(messageOf(rig.tab.get()).isEmpty());

  // Re-opened on another chapter while the model is busy: that chapter keeps its own receipt.
  QTest::mouseClick(extract, Qt::LeftButton);
  QVERIFY(rig.tab->extracting());
  DirectorInputs next = chapterInputs();
  next.chapterId = QStringLiteral("c4");
  next.chapterNo = 4;
  next.receipt = Receipt{};
  next.receipt.chapterId = QStringLiteral("c4");
  next.receipt.chapterNo = 4;
  next.receipt.summary = QStringLiteral("第四章自己写的");
  // Loading another chapter cancels the running extraction; its late answer must not overwrite
  // c4's receipt.
  rig.tab->load(next);
  QVERIFY(!rig.tab->extracting());
  QTRY_COMPARE(rig.jobsDone(), 3);
  // Lets anything queued by the finished job run before c4's receipt is checked.
  QCoreApplication::processEvents();
  QCOMPARE(rig.tab->receipt().summary, QStringLiteral("第四章自己写的"));
  QCOMPARE(rig.tab->receipt().chapterId, QStringLiteral("c4"));
  QCOMPARE(one<QLineEdit>(rig.tab.get(), QStringLiteral("rtSummary"))->text(),
           QStringLiteral("第四章自己写的"));
}

void TestReceiptTab::pendingLinesWaitForTheAuthor() {
  Rig rig(false);
  DirectorInputs in = chapterInputs();
  in.receipt.summary = QStringLiteral("一句话");
  // The fourth field marks each line pending, as an unquoted line from an answer would be.
  in.receipt.knows = {KnowLine{QStringLiteral("林晚"), QStringLiteral("钥匙开西院库房"), {}, true},
                      KnowLine{QStringLiteral("沈砚"), QStringLiteral("林晚去过书房"), {}, true}};
  in.receipt.foreshadows = {PromiseLine{QStringLiteral("西院库房"), PromiseAction::Plant, {}, true}};
  rig.tab->load(in);
  QSignalSpy raised(rig.tab.get(), &ReceiptTab::receiptRequested);
  QList<QFrame*> knows = live<QFrame>(rig.tab.get(), QStringLiteral("rtKnowRow"));
  QCOMPARE(knows.size(), 2);
  QCOMPARE(one<QLabel>(knows[0], QStringLiteral("rtPending"))->text(),
           QStringLiteral("没给原句，先挂这儿不进账"));

  // Edits and a draft save leave the line pending.
  type(one<QLineEdit>(knows[0], QStringLiteral("rtFact")), QStringLiteral("钥匙开的是西院库房"));
  QTest::mouseClick(button(rig.tab.get(), QStringLiteral("rtDraft")), Qt::LeftButton);
  QCOMPARE(raised.size(), 1);
  // The signal carries the receipt and a flag that is false for a draft and true for a confirm.
  Receipt draft = raised.at(0).at(0).value<Receipt>();
  QCOMPARE(draft.knows[0].fact, QStringLiteral("钥匙开的是西院库房"));
  QVERIFY(draft.knows[0].pending && draft.knows[1].pending);

  // "这条是真的" on the first, "不要" on the second; the foreshadow stays pending.
  QTest::mouseClick(button(knows[0], QStringLiteral("rtAccept")), Qt::LeftButton);
  knows = live<QFrame>(rig.tab.get(), QStringLiteral("rtKnowRow"));
  QVERIFY(!one<QLabel>(knows[0], QStringLiteral("rtPending")));
  QTest::mouseClick(button(knows[1], QStringLiteral("rtReject")), Qt::LeftButton);
  QCOMPARE(live<QFrame>(rig.tab.get(), QStringLiteral("rtKnowRow")).size(), 1);
  QTest::mouseClick(button(rig.tab.get(), QStringLiteral("rtConfirm")), Qt::LeftButton);
  QCOMPARE(raised.size(), 2);
  const Receipt confirmed = raised.at(1).at(0).value<Receipt>();
  QCOMPARE(raised.at(1).at(1).toBool(), true);
  // Only the accepted line is left, no longer pending. Confirming does not settle the foreshadow
  // that was never answered.
  QCOMPARE(confirmed.knows,
           (QList<KnowLine>{{QStringLiteral("林晚"), QStringLiteral("钥匙开的是西院库房"), {}, false}}));
  QVERIFY(confirmed.foreshadows[0].pending);
}

void TestReceiptTab::itemHints() {
  Rig rig(false);
  DirectorInputs in = chapterInputs();
  // Two long names, one with a short tail after 的 and one without, then two short names.
  in.receipt.items = {
      ItemLine{QStringLiteral("顾家书房里偷出来的铜钥匙"), ItemAction::Gain, QStringLiteral("林晚"),
               QStringLiteral("开库房"), QStringLiteral("林晚把顾家书房里偷出来的铜钥匙塞进袖中")},
      ItemLine{
          QStringLiteral("盖着兵部大印却没有落款密信"), ItemAction::Keep, QStringLiteral("沈砚"), {}, {}},
      ItemLine{QStringLiteral("虎符"), ItemAction::Move, QStringLiteral("沈砚"), {}, {}},
      ItemLine{QStringLiteral("钥匙"), ItemAction::Move, QStringLiteral("林晚"), {}, {}},
  };
  rig.tab->load(in);
  QList<QFrame*> rows = live<QFrame>(rig.tab.get(), QStringLiteral("rtItemRow"));
  QCOMPARE(rows.size(), 4);
  // A long name with a short tail after 的; one without such a tail; short names get no hint.
  QCOMPARE(one<QLabel>(rows[0], QStringLiteral("rtWarn"))->text(),
           QStringLiteral("名字偏长，建议改成物件通称「铜钥匙」"));
  QVERIFY(button(rows[0], QStringLiteral("rtUseShort")));
  QCOMPARE(one<QLabel>(rows[1], QStringLiteral("rtWarn"))->text(),
           QStringLiteral("名字偏长，建议改成物件通称（2–8 字）"));
  QVERIFY(!button(rows[1], QStringLiteral("rtUseShort")));
  QVERIFY(!one<QLabel>(rows[2], QStringLiteral("rtWarn")));
  // Typing a long name shows the hint on the spot.
  type(one<QLineEdit>(rows[3], QStringLiteral("rtName")), QStringLiteral("西院库房里那口樟木箱的钥匙"));
  QCOMPARE(one<QLabel>(rows[3], QStringLiteral("rtWarn"))->text(),
           QStringLiteral("名字偏长，建议改成物件通称「钥匙」"));
  type(one<QLineEdit>(rows[3], QStringLiteral("rtName")), QStringLiteral("钥匙"));
  QVERIFY(!one<QLabel>(rows[3], QStringLiteral("rtWarn")));

  // Shortening keeps the old name by prefixing it to the note, joined to the existing note.
  QTest::mouseClick(button(rows[0], QStringLiteral("rtUseShort")), Qt::LeftButton);
  QCOMPARE(rig.tab->receipt().items[0].name, QStringLiteral("铜钥匙"));
  QCOMPARE(rig.tab->receipt().items[0].note, QStringLiteral("原名：顾家书房里偷出来的铜钥匙，开库房"));
  rows = live<QFrame>(rig.tab.get(), QStringLiteral("rtItemRow"));
  QCOMPARE(one<QLineEdit>(rows[0], QStringLiteral("rtName"))->text(), QStringLiteral("铜钥匙"));

  // Lines without a quote whose name the chapter lacks: the letter and the tiger seal.
  QLabel* unbacked = nullptr;
  for (QLabel* l : live<QLabel>(rig.tab.get(), QStringLiteral("rtWarn")))
    if (l->text().startsWith(QStringLiteral("这几行"))) unbacked = l;
  QVERIFY(unbacked);
  QCOMPARE(unbacked->text(), QStringLiteral("这几行没有原句，正文里也找不到名字（多半是老回执或手填的）："
                                            "“盖着兵部大印却没有落款密信”、“虎符”。"
                                            "回执会进后续硬事实，先核对是不是模型编的。"));
  QPushButton* drop = button(rig.tab.get(), QStringLiteral("rtDropUnbacked"));
  QCOMPARE(drop->text(), QStringLiteral("删掉这 2 行"));
  // Both unbacked lines go at once; the rest keep their order.
  QTest::mouseClick(drop, Qt::LeftButton);
  QStringList names;
  for (const ItemLine& l : rig.tab->receipt().items) names << l.name;
  QCOMPARE(names, (QStringList{QStringLiteral("铜钥匙"), QStringLiteral("钥匙")}));
  QVERIFY(unbacked->parentWidget()->isHidden());
}

void TestReceiptTab::cashedEventsFollowTheCheckBoxes() {
  Rig rig(false);
  rig.tab->load(chapterInputs());
  // ev1 starts checked from receipt.cashed, and ev2's empty title shows as 未命名.
  const QList<QCheckBox*> boxes = live<QCheckBox>(rig.tab.get(), QStringLiteral("rtCashed"));
  QCOMPARE(boxes.size(), 2);
  QCOMPARE(boxes[0]->text(), QStringLiteral("夜探西院"));
  QCOMPARE(boxes[1]->text(), QStringLiteral("未命名"));
  QVERIFY(boxes[0]->isChecked() && !boxes[1]->isChecked());
  QLabel* warning = nullptr;
  for (QLabel* l : live<QLabel>(rig.tab.get(), QStringLiteral("rtWarn")))
    if (l->text().startsWith(QStringLiteral("有 "))) warning = l;
  QVERIFY(warning);
  QCOMPARE(
      warning->text(),
      QStringLiteral("有 1 条没勾：勾上代表正文兑现了，没勾代表“说要变、结果没变”，下一章别当它已经发生。"));
  // With both boxes checked the warning hides. Unchecking ev1 leaves cashed as ev2 alone and
  // brings the same label back with the count of 1.
  boxes[1]->click();
  QVERIFY(warning->isHidden());
  boxes[0]->click();
  QCOMPARE(rig.tab->receipt().cashed, QStringList{QStringLiteral("ev2")});
  QVERIFY(warning->text().startsWith(QStringLiteral("有 1 条没勾")));

  // A chapter without planned events has no such section.
  DirectorInputs bare = chapterInputs();
  // With no planned events the whole rtEvents section hides; load reuses the same tab.
  bare.eventList.clear();
  rig.tab->load(bare);
  QVERIFY(rig.tab->findChild<QWidget*>(QStringLiteral("rtEvents"))->isHidden());
}

void TestReceiptTab::editsReachTheRaisedReceipt() {
  Rig rig(false);
  rig.tab->load(chapterInputs());
  QSignalSpy raised(rig.tab.get(), &ReceiptTab::receiptRequested);
  QWidget* t = rig.tab.get();
  // Searched with findChildren because the hint starts hidden and live() would skip it.
  QLabel* yearHint = nullptr;
  for (QLabel* l : t->findChildren<QLabel*>(QStringLiteral("rtWarn")))
    if (l->text().startsWith(QStringLiteral("时间写成"))) yearHint = l;
  QVERIFY(yearHint && yearHint->isHidden());
  // A time without a year shows the hint, and the full time with the year hides it again.
  type(one<QLineEdit>(t, QStringLiteral("rtTime")), QStringLiteral("三月初五 夜"));
  QVERIFY(!yearHint->isHidden());
  type(one<QLineEdit>(t, QStringLiteral("rtTime")), QStringLiteral("天启七年 三月初五 夜"));
  QVERIFY(yearHint->isHidden());
  type(one<QLineEdit>(t, QStringLiteral("rtPlace")), QStringLiteral("西院"));
  type(one<QLineEdit>(t, QStringLiteral("rtSummary")), QStringLiteral("林晚拿到钥匙"));

  // New lines start as the author most often means them: changed, moved, planted.
  for (const char* add :
       {"rtAddChar", "rtAddItem", "rtAddSecret", "rtAddPromise", "rtAddKnow", "rtAddUnknow"})
    QTest::mouseClick(button(t, QString::fromLatin1(add)), Qt::LeftButton);
  QFrame* person = one<QFrame>(t, QStringLiteral("rtCharRow"));
  type(one<QLineEdit>(person, QStringLiteral("rtName")), QStringLiteral("沈砚"));
  one<QComboBox>(person, QStringLiteral("rtState"))->setCurrentText(stateLabel(CharState::Dead));
  type(one<QLineEdit>(person, QStringLiteral("rtNote")), QStringLiteral("中箭"));
  QFrame* item = one<QFrame>(t, QStringLiteral("rtItemRow"));
  type(one<QLineEdit>(item, QStringLiteral("rtName")), QStringLiteral("钥匙"));
  type(one<QLineEdit>(item, QStringLiteral("rtHolder")), QStringLiteral("林晚"));
  QFrame* secret = one<QFrame>(t, QStringLiteral("rtSecretRow"));
  type(one<QLineEdit>(secret, QStringLiteral("rtText")), QStringLiteral("库房里藏着账册"));
  type(one<QLineEdit>(secret, QStringLiteral("rtKnowers")), QStringLiteral("林晚"));
  QFrame* promise = one<QFrame>(t, QStringLiteral("rtPromiseRow"));
  type(one<QLineEdit>(promise, QStringLiteral("rtContentField")), QStringLiteral("账册"));
  one<QComboBox>(promise, QStringLiteral("rtAction"))
      ->setCurrentText(promiseActionLabel(PromiseAction::Payoff));
  QFrame* unknow = one<QFrame>(t, QStringLiteral("rtUnknowRow"));
  type(one<QLineEdit>(unknow, QStringLiteral("rtName")), QStringLiteral("沈砚"));
  type(one<QLineEdit>(unknow, QStringLiteral("rtFact")), QStringLiteral("钥匙的来历"));
  // The empty "knows" line is removed again.
  QTest::mouseClick(button(one<QFrame>(t, QStringLiteral("rtKnowRow")), QStringLiteral("rtRemove")),
                    Qt::LeftButton);

  // Confirming emits with the flag true; lines the author added carry empty quotes and are not
  // pending.
  QTest::mouseClick(button(t, QStringLiteral("rtConfirm")), Qt::LeftButton);
  QCOMPARE(raised.size(), 1);
  QCOMPARE(raised.at(0).at(1).toBool(), true);
  const Receipt r = raised.at(0).at(0).value<Receipt>();
  QCOMPARE(r.chapterId, QStringLiteral("c3"));
  QCOMPARE(r.chapterNo, 3);
  QCOMPARE(r.time, QStringLiteral("天启七年 三月初五 夜"));
  QCOMPARE(r.place, QStringLiteral("西院"));
  QCOMPARE(r.summary, QStringLiteral("林晚拿到钥匙"));
  QCOMPARE(r.chars, (QList<CharLine>{{QStringLiteral("沈砚"), CharState::Dead, QStringLiteral("中箭"), {}}}));
  QCOMPARE(r.items,
           (QList<ItemLine>{{QStringLiteral("钥匙"), ItemAction::Move, QStringLiteral("林晚"), {}, {}}}));
  QCOMPARE(r.secrets,
           (QList<SecretLine>{{QStringLiteral("库房里藏着账册"), QStringLiteral("林晚"), {}, false}}));
  QCOMPARE(r.foreshadows, (QList<PromiseLine>{{QStringLiteral("账册"), PromiseAction::Payoff, {}, false}}));
  QVERIFY(r.knows.isEmpty());
  QCOMPARE(r.unknows, (QList<UnknowLine>{{QStringLiteral("沈砚"), QStringLiteral("钥匙的来历")}}));
  // The cashed list is untouched by the edits: still ev1 from the inputs.
  QCOMPARE(r.cashed, QStringList{QStringLiteral("ev1")});
  QCOMPARE(r.confirmedAt, 0);  // the store stamps it

  // A new line added after the save starts as planted.
  QTest::mouseClick(button(t, QStringLiteral("rtAddPromise")), Qt::LeftButton);
  QCOMPARE(rig.tab->receipt().foreshadows.last().action, PromiseAction::Plant);
  QCOMPARE(rig.tab->receipt().foreshadows.size(), 2);
}

void TestReceiptTab::blankSummaryIsRefused() {
  Rig rig(false);
  rig.tab->load(chapterInputs());
  QSignalSpy raised(rig.tab.get(), &ReceiptTab::receiptRequested);
  QPushButton* confirm = button(rig.tab.get(), QStringLiteral("rtConfirm"));
  QLineEdit* summary = one<QLineEdit>(rig.tab.get(), QStringLiteral("rtSummary"));
  // The summary starts empty, and whitespace alone keeps confirming disabled. A draft save with it
  // is refused with a message and no signal.
  QVERIFY(!confirm->isEnabled());
  type(summary, QStringLiteral("   "));
  QVERIFY(!confirm->isEnabled());
  QTest::mouseClick(button(rig.tab.get(), QStringLiteral("rtDraft")), Qt::LeftButton);
  QCOMPARE(raised.size(), 0);
  QCOMPARE(messageOf(rig.tab.get()), QStringLiteral("一句话摘要不能空。"));
  type(summary, QStringLiteral("林晚拿到钥匙"));
  QVERIFY(confirm->isEnabled());
  // Once the summary has text, a draft save emits with the confirm flag false.
  QTest::mouseClick(button(rig.tab.get(), QStringLiteral("rtDraft")), Qt::LeftButton);
  QCOMPARE(raised.size(), 1);
  QCOMPARE(raised.at(0).at(1).toBool(), false);
}

void TestReceiptTab::issuesAndTheConfirmedLine() {
  Rig rig(false);
  DirectorInputs in = chapterInputs();
  const qint64 at = QDateTime(QDate(2026, 3, 5), QTime(21, 7)).toMSecsSinceEpoch();
  in.receipt.summary = QStringLiteral("一句话");
  in.receipt.confirmedAt = at;
  in.receipt.at = at;
  // Each issue carries a kind, a severity, a chapter id and number, a subject, a text, an optional
  // suggestion and a key. The warn row gets the "rtIssueWarn" label with ⚠, the info row
  // "rtIssueInfo", and the key is what an ignore emits.
  in.canon = {
      ContinuityIssue{
          QStringLiteral("time-regress"), QStringLiteral("warn"), QStringLiteral("c2"), 2,
          QStringLiteral("天启六年腊月"),
          QStringLiteral("第 2 章记「天启六年腊月」，比第 1 章的「天启七年三月初五」还早，时间往回走了"),
          QStringLiteral("若是倒叙或双线并行，把这一章的时间写清是“回忆/同时”；否则改一处时间。"),
          QStringLiteral("time-c1-c2")},
      ContinuityIssue{QStringLiteral("promise-idle"), QStringLiteral("info"), QStringLiteral("c1"), 1,
                      QStringLiteral("玉佩"), QStringLiteral("伏笔「玉佩」悬了 40 章，该安排一次复现或回收"),
                      QString(), QStringLiteral("promise-玉佩")}};
  // The book-wide total shown in the dim line, independent of the two issues listed for this
  // chapter.
  in.canonTotal = 5;
  rig.tab->load(in);
  QWidget* t = rig.tab.get();
  // confirmedAt is shown as month-day hour:minute, with no zero padding on the month or day.
  QCOMPARE(one<QLabel>(t, QStringLiteral("rtConfirmed"))->text(), QStringLiteral("已确认入账 · 3-5 21:07"));
  QCOMPARE(live<QFrame>(t, QStringLiteral("rtIssue")).size(), 2);
  QCOMPARE(one<QLabel>(t, QStringLiteral("rtIssueWarn"))->text(), QStringLiteral("⚠ 时间倒流"));
  QCOMPARE(one<QLabel>(t, QStringLiteral("rtIssueInfo"))->text(), QStringLiteral("伏笔悬置"));
  bool counted = false;
  for (QLabel* l : live<QLabel>(t, QStringLiteral("rtDim")))
    counted = counted || l->text() == QStringLiteral("纯本地规则，不调模型 · 全书 5 条");
  QVERIFY(counted);

  QSignalSpy ignored(rig.tab.get(), &ReceiptTab::ignoreCanonRequested);
  QTest::mouseClick(button(live<QFrame>(t, QStringLiteral("rtIssue"))[1], QStringLiteral("rtIgnore")),
                    Qt::LeftButton);
  QCOMPARE(ignored.size(), 1);
  QCOMPARE(ignored.at(0).at(0).toString(), QStringLiteral("promise-玉佩"));

  // The screenshots, with issues and lines from an answer.
  in.receipt.chars = {CharLine{QStringLiteral("沈砚"), CharState::Hurt, QStringLiteral("左臂"),
                               QStringLiteral("砚哥被门闩砸中左臂，疼得半天抬不起手来")}};
  in.receipt.items = {ItemLine{QStringLiteral("顾家书房里偷出来的铜钥匙"),
                               ItemAction::Gain,
                               QStringLiteral("林晚"),
                               QStringLiteral("开库房"),
                               {}},
                      ItemLine{QStringLiteral("虎符"), ItemAction::Keep, QStringLiteral("沈砚"), {}, {}}};
  in.receipt.knows = {KnowLine{QStringLiteral("林晚"), QStringLiteral("钥匙开西院库房"), {}, true}};
  in.receipt.unknows = {UnknowLine{QStringLiteral("沈砚"), QStringLiteral("钥匙的来历")}};
  in.receipt.secrets = {SecretLine{QStringLiteral("库房里藏着账册"), QStringLiteral("林晚"), {}, true}};
  in.receipt.foreshadows = {PromiseLine{QStringLiteral("西院库房"), PromiseAction::Plant, {}, true}};
  in.receipt.time = QStringLiteral("三月初五 夜");
  rig.tab->load(in);
  rig.shoot(QStringLiteral("receipt-tab"));
}

QTEST_MAIN(TestReceiptTab)
#include "tst_receipt_tab.moc"
