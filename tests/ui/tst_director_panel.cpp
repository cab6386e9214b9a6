// The chapter director over a real context, offscreen, with the model behind the fake server:
// what the beats tab sends, how it takes an answer (a retry, blank-only filling), that a stop
// or a close drops a late answer, the save and its refusal, the checks as the author types and
// the cast picker. With PENVALE_SCREENSHOT_DIR set, also saves both tabs in both themes.
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>
#include <algorithm>

#include "context_run.h"
#include "fake_llm_server.h"
#include "logic/ai/profile_store.h"
#include "logic/ai/profiles.h"
#include "logic/continuity/director.h"
#include "logic/continuity/director_inputs.h"
#include "logic/workspace/app_context.h"
#include "logic/workspace/settings.h"
#include "store/assetstore.h"
#include "store/workstore.h"
#include "testenv.h"
#include "theme_shots.h"
#include "ui/continuity/director_beats_tab.h"
#include "ui/continuity/director_panel.h"
#include "ui/continuity/receipt_tab.h"

using namespace penvale;
using continuity::Beat;
using continuity::DirectorInputs;
using continuity::DirectorSave;
using penvale::testing::FakeLlmServer;
using penvale::testing::FakeResponse;

// Lets QVariant carry these types, so the spies' arguments can be read back with value<>().
// initTestCase also registers them at run time.
Q_DECLARE_METATYPE(penvale::continuity::DirectorSave)
Q_DECLARE_METATYPE(penvale::continuity::Receipt)

namespace {

// Three playable beats, notes and a viewpoint, as a model would answer.
const QString kGoodAnswer =
    uR"({"beats":[
 {"place":"渡口","cast":"沈砚、顾青","action":"沈砚把账册交给顾青","turn":"顾青认出账册是假的","end":"两人在渡口翻脸"},
 {"place":"渡船","cast":"沈砚、顾青","action":"顾青逼问账册来历","turn":"沈砚说出密信","end":"顾青答应同去京城"},
 {"place":"渡船","cast":"沈砚、顾青","action":"船到对岸，两人分头上岸","turn":"岸上有人接应","end":"沈砚独自进城"}],
 "mustInclude":"账册是假的","neverDo":"顾青不能知道密信的下落","pov":""})"_qs;

// Two beats with no notes and no viewpoint. That is the smallest answer the panel accepts, since
// one beat is refused.
const QString kTwoBeatAnswer =
    uR"({"beats":[
 {"place":"驿站","cast":"沈砚","action":"沈砚连夜赶路","turn":"马倒在半路","end":"沈砚步行到驿站"},
 {"place":"驿站","cast":"沈砚","action":"沈砚在驿站歇脚","turn":"驿丞认出他","end":"沈砚被软禁"}]})"_qs;

// Bundles a context, a fake model server, a host widget and the overlay panel parented to it. The
// panel is owned by the host.
struct Desk : testing::ContextRun {
  FakeLlmServer server;
  std::unique_ptr<QWidget> host;
  DirectorPanel* panel = nullptr;
  QString workId;
  int assetCount = 0;

  Desk() {
    workId = ctx->works().createWork(u"长夜"_qs);
    host = std::make_unique<QWidget>();
    host->resize(1200, 860);
    panel = new DirectorPanel(*ctx, host.get());
    // Keeps the panel's colours in step with appearance changes, which the theme screenshots
    // depend on.
    QObject::connect(&ctx->preferences(), &Preferences::appearanceChanged, panel,
                     [this](const Appearance& a) { panel->setColors(a.colors); });
    host->show();
  }
  // Members are destroyed before the ContextRun base, and the server is a member. Resetting the
  // context here ends the client's requests while the server still exists.
  ~Desk() override {
    host.reset();
    ctx.reset();  // the client's requests end before the server goes
  }

  // Returns false, with no profile saved, if the server cannot listen. Otherwise it saves an
  // enabled custom profile pointed at the server's /v1.
  bool useModel() {
    if (!server.listen()) return false;
    ai::ModelProfile p;
    p.provider = u"custom"_qs;
    p.enabled = true;
    p.baseUrl = server.url(u"/v1"_qs);
    p.model = u"local-model"_qs;
    p.apiKey = u"sk-test"_qs;
    ctx->profiles().saveProfile(p);
    return true;
  }
  // Gives the assets ids a1, a2… from the counter. A failing QVERIFY returns only from this
  // helper.
  void addCharacter(const QString& title, const QStringList& aliases) {
    bible::Asset a;
    a.id = u"a%1"_qs.arg(++assetCount);
    a.workId = workId;
    a.kind = bible::AssetKind::Character;
    a.title = title;
    a.aliases = aliases;
    QVERIFY(ctx->assets().saveAsset(a));
  }

  /// Chapter 3 "夜渡": a card with everything but beats, nothing else around it.
  DirectorInputs inputs() const {
    // Chapter inputs with goal, conflict, hook, a target of 3000 and a viewpoint, but no beats.
    // The pace "std" decides the default beat count.
    DirectorInputs in;
    in.workId = workId;
    in.chapterId = u"c3"_qs;
    in.chapterNo = 3;
    in.title = u"夜渡"_qs;
    in.card = QJsonObject{{u"goal"_qs, u"沈砚把假账册交出去"_qs},
                          {u"conflict"_qs, u"顾青不信他"_qs},
                          {u"hook"_qs, u"岸上有人等他"_qs},
                          {u"target"_qs, 3000},
                          {u"pov"_qs, u"沈砚"_qs}};
    in.pace = u"std"_qs;
    return in;
  }
  static QJsonArray beatsJson(const QList<Beat>& beats) { return continuity::beatsToJson(beats); }

  DirectorBeatsTab* tab() const { return panel->beatsTab(); }
  // Looks the widget up by object name inside the beats tab. The result is null when no such name
  // exists.
  QPushButton* button(const char* name) const { return tab()->findChild<QPushButton*>(QLatin1String(name)); }
  QLineEdit* field(const char* name) const { return tab()->findChild<QLineEdit*>(QLatin1String(name)); }
  /// The beat blocks, in order.
  QList<QWidget*> blocks() const {
    // Sorted by each block's "beat" property, because findChildren order is not tied to the order
    // on screen.
    QList<QWidget*> out = tab()->findChildren<QWidget*>(u"dpBeat"_qs);
    std::sort(out.begin(), out.end(), [](QWidget* a, QWidget* b) {
      return a->property("beat").toInt() < b->property("beat").toInt();
    });
    return out;
  }
  QLineEdit* beatField(int i, const char* name) const {
    return blocks().value(i)->findChild<QLineEdit*>(QLatin1String(name));
  }
  QStringList shownActions() const {
    QStringList out;
    for (QWidget* b : blocks()) out << b->findChild<QLineEdit*>(u"dpAction"_qs)->text();
    return out;
  }
  // Sends each character as its own key event, so the field receives it as typing, unlike setText.
  // The check and dirty tests depend on that.
  static void type(QLineEdit* f, const QString& text) {
    f->setFocus();
    for (QChar ch : text) QTest::sendKeyEvent(QTest::Click, f, Qt::Key_unknown, QString(ch), Qt::NoModifier);
  }
  // Empties the field through keys, by selecting all and pressing Backspace, rather than by
  // setText.
  static void clear(QLineEdit* f) {
    f->setFocus();
    f->selectAll();
    QTest::keyClick(f, Qt::Key_Backspace);
  }
  // Reads the content of messages[1] (the user message) from the recorded request body.
  // systemTextOf reads messages[0] the same way.
  QString userTextOf(int request) const {
    return server.requests()
        .value(request)
        .json()
        .value(u"messages"_qs)
        .toArray()
        .at(1)
        .toObject()
        .value(u"content"_qs)
        .toString();
  }
  QString systemTextOf(int request) const {
    return server.requests()
        .value(request)
        .json()
        .value(u"messages"_qs)
        .toArray()
        .at(0)
        .toObject()
        .value(u"content"_qs)
        .toString();
  }
};

// The tail the tab appends to every successful split message after "拆出 N 拍".
const QString kDone = u"。拍子只是候选，逐条改到你能拍出来为止。"_qs;

}  // namespace

class TestDirectorPanel : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase() {
    qRegisterMetaType<DirectorSave>();
    qRegisterMetaType<continuity::Receipt>();
  }
  void opensOnItsTabAndClosesFromTheBackground();
  void receiptTabIsHostedAndHeard();
  void promptCarriesWhatThePanelMustPass_data();
  void promptCarriesWhatThePanelMustPass();
  void unusableAnswerIsRetriedOnce();
  void answerFillsOnlyBlankNotes();
  void notReadyAsksForConfig();
  void lateAnswerAfterStopChangesNothing_data();
  void lateAnswerAfterStopChangesNothing();
  void saveNeedsTwoBeatsAndRaisesNormalisedFields();
  void checkFollowsTyping();
  void castPickerAppendsOnce();
  void screenshots();
};

// Opens on the receipt tab, checks that the overlay fills and follows its host, then closes it
// twice: once by a click on the background and once by the close button. `closed` should count
// each.
void TestDirectorPanel::opensOnItsTabAndClosesFromTheBackground() {
  Desk d;
  DirectorInputs in = d.inputs();
  in.startTab = continuity::DirectorTab::Receipt;
  d.panel->open(in);
  QVERIFY(d.panel->isVisible());
  QCOMPARE(d.panel->geometry(), d.host->rect());
  QCOMPARE(d.panel->currentTab(), continuity::DirectorTab::Receipt);
  QCOMPARE(d.panel->findChild<QLabel*>(u"directorSubtitle"_qs)->text(), u"第 3 章 · 夜渡");
  QCOMPARE(d.panel->chapterId(), u"c3");

  // The overlay follows its parent.
  d.host->resize(1000, 700);
  QCOMPARE(d.panel->geometry(), d.host->rect());

  QSignalSpy closed(d.panel, &DirectorPanel::closed);
  // The point (4,4) is on the panel's own background, away from its content, and that click closes
  // it.
  QTest::mouseClick(d.panel, Qt::LeftButton, {}, QPoint(4, 4));
  QVERIFY(!d.panel->isVisible());
  QCOMPARE(closed.count(), 1);

  in.startTab = continuity::DirectorTab::Beats;
  d.panel->open(in);
  QCOMPARE(d.panel->currentTab(), continuity::DirectorTab::Beats);
  QTest::mouseClick(d.panel->findChild<QToolButton*>(u"directorClose"_qs), Qt::LeftButton);
  QVERIFY(!d.panel->isVisible());
  QCOMPARE(closed.count(), 2);
}

// Each signal the receipt tab emits must be re-emitted by the panel with the same arguments.
void TestDirectorPanel::receiptTabIsHostedAndHeard() {
  Desk d;
  d.panel->open(d.inputs());
  ReceiptTab* receipt = d.panel->receiptTab();
  QVERIFY(receipt && d.panel->isAncestorOf(receipt));
  QSignalSpy receipts(d.panel, &DirectorPanel::receiptRequested);
  QSignalSpy ignored(d.panel, &DirectorPanel::ignoreCanonRequested);
  QSignalSpy need(d.panel, &DirectorPanel::needConfig);
  QSignalSpy notices(d.panel, &DirectorPanel::notice);
  continuity::Receipt r;
  r.chapterId = u"c3"_qs;
  r.summary = u"沈砚交出账册"_qs;
  Q_EMIT receipt->receiptRequested(r, true);
  Q_EMIT receipt->ignoreCanonRequested(u"time:c3:天启"_qs);
  Q_EMIT receipt->needConfig();
  Q_EMIT receipt->notice(u"回执已入账"_qs);
  QCOMPARE(receipts.count(), 1);
  QCOMPARE(receipts.at(0).at(0).value<continuity::Receipt>(), r);
  QCOMPARE(receipts.at(0).at(1).toBool(), true);
  QCOMPARE(ignored.at(0).at(0).toString(), u"time:c3:天启");
  QCOMPARE(need.count(), 1);
  QCOMPARE(notices.at(0).at(0).toString(), u"回执已入账");
}

// Each row fills one kind of context input. The last row instead fixes the beat count, and the
// prompt must carry exactly that.
void TestDirectorPanel::promptCarriesWhatThePanelMustPass_data() {
  QTest::addColumn<QString>("which");
  QTest::addColumn<int>("choice");     // index of "这一章拆": 0 follows the pace
  QTest::addColumn<QString>("beats");  // the beat-count text the prompt must carry
  QTest::newRow("memory") << u"memory"_qs << 0 << u"4–5 拍"_qs;
  QTest::newRow("knowledge") << u"knowledge"_qs << 0 << u"4–5 拍"_qs;
  QTest::newRow("dead") << u"dead"_qs << 0 << u"4–5 拍"_qs;
  QTest::newRow("events") << u"events"_qs << 0 << u"4–5 拍"_qs;
  QTest::newRow("constitution, class and pack") << u"bible"_qs << 0 << u"4–5 拍"_qs;
  QTest::newRow("fixed count") << QString() << 3 << u"4 拍（作者定的）"_qs;
}

void TestDirectorPanel::promptCarriesWhatThePanelMustPass() {
  QFETCH(QString, which);
  QFETCH(int, choice);
  QFETCH(QString, beats);
  Desk d;
  QVERIFY(d.useModel());
  d.server.onPath("/v1/chat/completions", FakeResponse::chat(kGoodAnswer));

  DirectorInputs in = d.inputs();
  // Pace "fine" with choice 0 expects "4–5 拍". The "std" pace shows "3–4 拍" in the save test.
  in.pace = u"fine"_qs;
  continuity::DirectorPromptOptions expected;
  expected.beats = beats;
  if (which == u"memory")
    in.memory = expected.memory = u"【时间】第2章 天启六年腊月\n【人物】沈砚：在京城"_qs;
  if (which == u"knowledge") in.knowledge = expected.knowledge = u"顾青：还不知道账册是假的"_qs;
  if (which == u"dead") {
    in.deadNames = expected.dead = QStringList{u"周掌柜"_qs, u"老刘"_qs};
  }
  if (which == u"events") in.events = expected.events = u"- 交账册（状态变化：顾青起疑）"_qs;
  if (which == u"bible") {
    in.bible = expected.bible = u"【创作宪法】\n核心设定：账册即命"_qs;
    in.classText = expected.classText = u"历史 · 权谋"_qs;
    in.kit = expected.kit = u"【写法包】少写心理"_qs;
  }
  // Edits before asking are not what the model reads: the card as saved is.
  d.panel->open(in);
  // The goal is typed into before asking. The expected prompt is built from in.card, so a match
  // proves the edit was not sent.
  Desk::type(d.field("dpGoal"), u"（改）"_qs);
  d.tab()->findChild<QComboBox*>(u"dpBeatsChoice"_qs)->setCurrentIndex(choice);

  QTest::mouseClick(d.button("dpAsk"), Qt::LeftButton);
  QCOMPARE(d.button("dpAsk")->text(), u"正在拆…");
  QTRY_COMPARE_WITH_TIMEOUT(d.tab()->messageText(), u"拆出 3 拍"_qs + kDone, 10000);
  QCOMPARE(d.server.requestCount(), 1);
  QCOMPARE(d.systemTextOf(0), continuity::directorSystemPrompt());
  // The user prompt must equal buildDirectorPrompt over the saved card, the title and the same
  // options. The beat count and the chosen context input come from the data row.
  QCOMPARE(d.userTextOf(0), continuity::buildDirectorPrompt(in.card, u"夜渡"_qs, expected));
  QCOMPARE(d.button("dpAsk")->text(), u"AI 按章卡拆拍");
}

void TestDirectorPanel::unusableAnswerIsRetriedOnce() {
  Desk d;
  QVERIFY(d.useModel());
  // The first answer is prose and is served once. The retry gets the two-beat answer.
  d.server.onPath("/v1/chat/completions", FakeResponse::chat(u"好的，我先想想这一章怎么拆。"_qs), 1);
  d.server.onPath("/v1/chat/completions", FakeResponse::chat(kTwoBeatAnswer));
  DirectorInputs in = d.inputs();
  in.card.insert(u"beats"_qs,
                 Desk::beatsJson({Beat{u"书房"_qs, u"沈砚"_qs, u"旧的一拍"_qs, {}, u"旧收尾"_qs}}));
  d.panel->open(in);
  QCOMPARE(d.shownActions(), QStringList{u"旧的一拍"_qs});

  QTest::mouseClick(d.button("dpAsk"), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(d.tab()->messageText(), u"拆出 2 拍（返修一次后通过）"_qs + kDone, 10000);
  QCOMPARE(d.server.requestCount(), 2);
  // The retry's user text is the first one plus a fixed note saying the last output was unusable.
  QCOMPARE(d.userTextOf(1), d.userTextOf(0) +
                                u"\n\n上一次的输出不合格：回包既不是 JSON，也没有可识别的分拍文本。"
                                u"请严格按 JSON schema 重出一版，不要解释。"_qs);
  // The beats are replaced, not added to.
  QCOMPARE(d.shownActions(), QStringList({u"沈砚连夜赶路"_qs, u"沈砚在驿站歇脚"_qs}));
  QCOMPARE(d.beatField(1, "dpEnd")->text(), u"沈砚被软禁");
  // Replaced beats are not saved yet, so the tab is dirty.
  QVERIFY(d.tab()->dirty());

  // Two unusable answers leave the beats as they are and say why.
  d.server.clearRules();
  // After clearing, every request gets a one-beat answer. The first try and its retry are requests
  // 3 and 4, and both fail the two-beat minimum.
  d.server.onPath(
      "/v1/chat/completions",
      FakeResponse::chat(u"{\"beats\":[{\"place\":\"驿站\",\"action\":\"歇脚\",\"end\":\"睡下\"}]}"_qs));
  QTest::mouseClick(d.button("dpAsk"), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(d.tab()->messageText(),
                            u"拆拍失败：只拆出 1 拍，至少要 2 拍。可以把章卡三格写具体一点再试。"_qs, 10000);
  QCOMPARE(d.server.requestCount(), 4);
  QCOMPARE(d.shownActions(), QStringList({u"沈砚连夜赶路"_qs, u"沈砚在驿站歇脚"_qs}));
}

void TestDirectorPanel::answerFillsOnlyBlankNotes() {
  Desk d;
  QVERIFY(d.useModel());
  d.server.onPath("/v1/chat/completions", FakeResponse::chat(kGoodAnswer));
  DirectorInputs in = d.inputs();
  in.card.insert(u"mustInclude"_qs, u"渡口只有一条船"_qs);
  d.panel->open(in);
  // The author's note stays; the viewpoint cleared and left blank by the model takes the card's.
  Desk::clear(d.field("dpPov"));
  QCOMPARE(d.field("dpPov")->text(), QString());
  QTest::mouseClick(d.button("dpAsk"), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(d.tab()->messageText().startsWith(u"拆出 3 拍"_qs), 10000);
  QCOMPARE(d.field("dpMustInclude")->text(), u"渡口只有一条船");
  QCOMPARE(d.field("dpNeverDo")->text(), u"顾青不能知道密信的下落");
  QCOMPARE(d.field("dpPov")->text(), u"沈砚");

  // A viewpoint the model names fills a blank one.
  d.server.clearRules();
  // The same answer, except the model now names 顾青 as the viewpoint.
  QString withPov = kGoodAnswer;
  withPov.replace(u"\"pov\":\"\""_qs, u"\"pov\":\"顾青\""_qs);
  d.server.onPath("/v1/chat/completions", FakeResponse::chat(withPov));
  Desk::clear(d.field("dpPov"));
  Desk::clear(d.field("dpNeverDo"));
  Desk::type(d.field("dpNeverDo"), u"不许写梦"_qs);
  QTest::mouseClick(d.button("dpAsk"), Qt::LeftButton);
  // Waits for the second request before checking the field, so the viewpoint is read after the
  // answer lands.
  QTRY_COMPARE_WITH_TIMEOUT(d.server.requestCount(), 2, 10000);
  QTRY_COMPARE_WITH_TIMEOUT(d.field("dpPov")->text(), u"顾青"_qs, 10000);
  // The neverDo typed by the author is not overwritten by the model's.
  QCOMPARE(d.field("dpNeverDo")->text(), u"不许写梦");
}

void TestDirectorPanel::notReadyAsksForConfig() {
  Desk d;  // no profile configured
  d.panel->open(d.inputs());
  QSignalSpy need(d.panel, &DirectorPanel::needConfig);
  QTest::mouseClick(d.button("dpAsk"), Qt::LeftButton);
  // Without a ready profile, the click emits needConfig once and starts nothing. The message is
  // built from profileStatus of the current profile.
  QCOMPARE(need.count(), 1);
  const ai::ModelProfile p = d.ctx->profiles().currentProfile();
  QVERIFY(!ai::isProfileReady(p));
  QCOMPARE(d.tab()->messageText(), u"模型还没配好："_qs + ai::profileStatus(p));
  QVERIFY(!d.tab()->running());
  QCOMPARE(d.button("dpAsk")->text(), u"AI 按章卡拆拍");
}

void TestDirectorPanel::lateAnswerAfterStopChangesNothing_data() {
  QTest::addColumn<bool>("byClose");
  QTest::newRow("closing the panel") << true;
  QTest::newRow("a second press") << false;
}

void TestDirectorPanel::lateAnswerAfterStopChangesNothing() {
  QFETCH(bool, byClose);
  Desk d;
  QVERIFY(d.useModel());
  FakeResponse slow = FakeResponse::chat(kGoodAnswer);
  // The first answer waits 600 ms before its head, so there is time to stop while it is in flight.
  // Later requests get the two-beat answer.
  slow.headDelayMs = 600;
  d.server.onPath("/v1/chat/completions", slow, 1);
  d.server.onPath("/v1/chat/completions", FakeResponse::chat(kTwoBeatAnswer));
  DirectorInputs in = d.inputs();
  const QList<Beat> mine = {Beat{u"书房"_qs, u"沈砚"_qs, u"沈砚翻账册"_qs, {}, u"账册留在案上"_qs},
                            Beat{u"书房"_qs, u"沈砚"_qs, u"沈砚吹灯"_qs, {}, u"屋里黑了"_qs}};
  in.card.insert(u"beats"_qs, Desk::beatsJson(mine));
  d.panel->open(in);
  QSignalSpy saved(d.panel, &DirectorPanel::saveRequested);
  QSignalSpy notices(d.panel, &DirectorPanel::notice);

  QTest::mouseClick(d.button("dpAsk"), Qt::LeftButton);
  QVERIFY(d.tab()->running());
  QTRY_COMPARE_WITH_TIMEOUT(d.server.requestCount(), 1, 10000);
  if (byClose)
    QTest::mouseClick(d.panel->findChild<QToolButton*>(u"directorClose"_qs), Qt::LeftButton);
  else
    QTest::mouseClick(d.button("dpAsk"), Qt::LeftButton);
  // The stop answers at once.
  QVERIFY(!d.tab()->running());
  QCOMPARE(d.button("dpAsk")->text(), u"AI 按章卡拆拍");
  QCOMPARE(d.panel->isVisible(), !byClose);

  // Waiting 1200 ms, twice the head delay, gives the late answer time to arrive before the checks
  // below.
  QTest::qWait(1200);  // the slow answer arrives meanwhile
  // The beats, notes, message and dirty flag all stay as opened. No save or notice is emitted.
  QCOMPARE(d.tab()->edited().beats, mine);
  QCOMPARE(d.shownActions(), QStringList({u"沈砚翻账册"_qs, u"沈砚吹灯"_qs}));
  QCOMPARE(d.tab()->messageText(), QString());
  QCOMPARE(d.field("dpMustInclude")->text(), QString());
  QVERIFY(!d.tab()->dirty());
  QCOMPARE(saved.count(), 0);
  QCOMPARE(notices.count(), 0);

  // The queue is free again: the next press is not refused as still running.
  if (byClose) d.panel->open(in);
  QTest::mouseClick(d.button("dpAsk"), Qt::LeftButton);
  // This second request gets the two-beat rule, and it completes because the stopped job no longer
  // blocks the queue.
  QTRY_COMPARE_WITH_TIMEOUT(d.tab()->messageText(), u"拆出 2 拍"_qs + kDone, 10000);
  QCOMPARE(d.shownActions(), QStringList({u"沈砚连夜赶路"_qs, u"沈砚在驿站歇脚"_qs}));
}

void TestDirectorPanel::saveNeedsTwoBeatsAndRaisesNormalisedFields() {
  Desk d;
  DirectorInputs in = d.inputs();
  in.card.insert(u"beats"_qs,
                 Desk::beatsJson({Beat{u"书房"_qs, u"沈砚"_qs, u"沈砚翻账册"_qs, {}, u"账册留在案上"_qs}}));
  // The value 9 is outside the choices, so the combo falls back to index 0 and follows the "std"
  // pace ("3–4 拍").
  in.card.insert(u"beatsN"_qs, 9);  // out of range: follows the pace
  d.panel->open(in);
  auto* choice = d.tab()->findChild<QComboBox*>(u"dpBeatsChoice"_qs);
  QCOMPARE(choice->currentIndex(), 0);
  QCOMPARE(choice->currentText(), u"跟档位（3–4 拍）");
  QVERIFY(!d.tab()->dirty());
  QCOMPARE(d.tab()->findChild<QLabel*>(u"dpDirty"_qs)->text(), QString());
  // One beat: no "×", and the save is refused.
  QCOMPARE(d.blocks().size(), 1);
  QVERIFY(!d.blocks().first()->findChild<QPushButton*>(u"dpBeatDelete"_qs));
  QSignalSpy saved(d.panel, &DirectorPanel::saveRequested);
  QSignalSpy notices(d.panel, &DirectorPanel::notice);
  // Saving with one beat is refused in the message line. The panel stays open and nothing is
  // emitted.
  QTest::mouseClick(d.button("dpSave"), Qt::LeftButton);
  QCOMPARE(d.tab()->messageText(), u"至少要有 2 拍");
  QCOMPARE(saved.count(), 0);
  QVERIFY(d.panel->isVisible());

  // A second beat typed with loose spaces, an empty third, notes with spaces around them.
  QTest::mouseClick(d.button("dpAddBeat"), Qt::LeftButton);
  QTest::mouseClick(d.button("dpAddBeat"), Qt::LeftButton);
  QCOMPARE(d.blocks().size(), 3);
  QCOMPARE(d.blocks().first()->findChild<QPushButton*>(u"dpBeatDelete"_qs)->toolTip(), u"删掉这一拍");
  // Loose spaces are collapsed and trimmed on save. "  书房  外廊 " becomes "书房 外廊", and " 沈砚  揣起账册"
  // becomes "沈砚 揣起账册".
  Desk::type(d.beatField(1, "dpPlace"), u"  书房  外廊 "_qs);
  Desk::type(d.beatField(1, "dpAction"), u" 沈砚  揣起账册"_qs);
  Desk::type(d.beatField(1, "dpEnd"), u"他出了门"_qs);
  QCOMPARE(d.tab()->findChild<QLabel*>(u"dpDirty"_qs)->text(), u"有未保存的改动 · 点「只保存」才落库");
  // The field already holds the card's "沈砚", so typing appends spaces. The result "沈砚  " is
  // trimmed back to "沈砚" in the save.
  Desk::type(d.field("dpPov"), u"  "_qs);
  Desk::type(d.field("dpNeverDo"), u" 账册不能丢 "_qs);
  // Index 2 is the fixed 3-beat choice, so beatsN is saved as 3.
  choice->setCurrentIndex(2);  // 3 拍

  QTest::mouseClick(d.button("dpSave"), Qt::LeftButton);
  QCOMPARE(saved.count(), 1);
  QCOMPARE(saved.at(0).at(0).toString(), u"c3");
  const auto save = saved.at(0).at(1).value<DirectorSave>();
  QCOMPARE(save.beats, QList<Beat>({Beat{u"书房"_qs, u"沈砚"_qs, u"沈砚翻账册"_qs, {}, u"账册留在案上"_qs},
                                    Beat{u"书房 外廊"_qs, {}, u"沈砚 揣起账册"_qs, {}, u"他出了门"_qs}}));
  QCOMPARE(save.beatsN, std::optional<int>(3));
  QCOMPARE(save.pov, u"沈砚");
  QCOMPARE(save.neverDo, u"账册不能丢");
  QCOMPARE(save.mustInclude, QString());
  QCOMPARE(save.goal, u"沈砚把假账册交出去");
  QCOMPARE(save.conflict, u"顾青不信他");
  QCOMPARE(save.hook, u"岸上有人等他");
  QCOMPARE(notices.count(), 1);
  QCOMPARE(notices.at(0).at(0).toString(), u"导演卡已保存");
  // A successful save emits one notice and closes the panel.
  QVERIFY(!d.panel->isVisible());
}

void TestDirectorPanel::checkFollowsTyping() {
  Desk d;
  DirectorInputs in = d.inputs();
  // With the goal removed, the check reports one hard error. The entry's text is compared below.
  in.card.remove(u"goal"_qs);
  const QList<Beat> beats = {
      Beat{u"渡口"_qs, u"沈砚、顾青"_qs, u"沈砚把账册交给顾青"_qs, u"顾青起疑"_qs, u"两人对峙"_qs},
      Beat{u"渡口"_qs, u"沈砚、顾青"_qs, u"顾青逼问来历"_qs, u"沈砚说出密信"_qs, u"顾青答应同去"_qs},
      Beat{u"渡口"_qs, u"沈砚、顾青"_qs, u"两人上船"_qs, u"船夫是旧识"_qs, u"船离岸"_qs}};
  in.card.insert(u"beats"_qs, Desk::beatsJson(beats));
  in.deadNames = QStringList{u"周掌柜"_qs};
  d.panel->open(in);
  auto* head = d.tab()->findChild<QLabel*>(u"dpCheckHead"_qs);
  QCOMPARE(head->text(), u"1 处硬错误");
  QCOMPARE(d.tab()->checkEntries().first().text, u"“要完成的变化”是空的。没有变化，正文只会写成流水账。");

  // Typing a goal clears the error and the head reads ready. Clearing the hook then gives one
  // reminder instead.
  Desk::type(d.field("dpGoal"), u"沈砚脱身"_qs);
  QCOMPARE(head->text(), u"可以开写");
  QCOMPARE(d.tab()->findChild<QLabel*>(u"dpCheckNone"_qs)->text(), u"章卡、拍子、宪法都没发现硬冲突。");

  Desk::clear(d.field("dpHook"));
  QCOMPARE(head->text(), u"1 处提醒");

  // A dead man as the viewpoint is a hard error again; the rows say which.
  Desk::clear(d.field("dpPov"));
  Desk::type(d.field("dpPov"), u"周掌柜"_qs);
  QCOMPARE(head->text(), u"1 处硬错误");
  QStringList rows;
  for (QLabel* l : d.tab()->findChildren<QLabel*>(u"dpCheckError"_qs)) rows << l->text();
  QCOMPARE(rows, QStringList{u"人物 · “周掌柜”在全书记忆里已经死亡，不能作为在场人物或视角人物出现。"_qs});
  // Rows quote the book and the model's beats: never read as markup.
  for (QLabel* l : d.panel->findChildren<QLabel*>())
    if (d.tab()->isAncestorOf(l) || l->objectName() == u"directorSubtitle")
      QCOMPARE(l->textFormat(), Qt::PlainText);
}

void TestDirectorPanel::castPickerAppendsOnce() {
  Desk d;
  d.addCharacter(u"沈砚"_qs, {u"沈公子"_qs, u"子远"_qs});
  d.addCharacter(u"顾青"_qs, {});
  DirectorInputs in = d.inputs();
  in.card.insert(u"beats"_qs,
                 Desk::beatsJson({Beat{u"渡口"_qs, u"沈公子"_qs, u"上船"_qs, {}, u"船离岸"_qs}}));
  // The story map's copy is older than the store: the picker reads the store.
  bible::Asset stale;
  stale.kind = bible::AssetKind::Character;
  stale.title = u"旧名"_qs;
  // A stale character in castAssets must not appear in the picker, which reads the asset store
  // instead. That is why exactly two names are offered.
  in.castAssets = {stale};
  d.panel->open(in);

  QWidget* block = d.blocks().first();
  auto* picker = block->findChild<QPushButton*>(u"dpPicker"_qs);
  QVERIFY(picker->isVisibleTo(d.panel));
  QStringList offered;
  for (QAction* a : picker->menu()->actions()) offered << a->text();
  QCOMPARE(offered.size(), 2);
  QVERIFY(offered.contains(u"沈砚"_qs) && offered.contains(u"顾青"_qs));
  // Triggers every action whose text matches the title.
  auto pick = [&](const QString& title) {
    for (QAction* a : picker->menu()->actions())
      if (a->text() == title) a->trigger();
  };
  auto* hint = block->findChild<QLabel*>(u"dpCastHint"_qs);
  QCOMPARE(hint->text(), u"按人物表算：沈公子按沈砚算");

  // Picking 沈砚 adds nothing, because the cast already has his alias 沈公子. A second pick of 顾青 also
  // adds nothing.
  pick(u"沈砚"_qs);  // already there under an alias
  QCOMPARE(d.beatField(0, "dpCast")->text(), u"沈公子");
  pick(u"顾青"_qs);
  QCOMPARE(d.beatField(0, "dpCast")->text(), u"沈公子、顾青");
  pick(u"顾青"_qs);
  QCOMPARE(d.beatField(0, "dpCast")->text(), u"沈公子、顾青");
  QCOMPARE(d.tab()->edited().beats.first().cast, u"沈公子、顾青");
  QVERIFY(d.tab()->dirty());

  // Typed names are read as they are typed.
  Desk::type(d.beatField(0, "dpCast"), u"、子远"_qs);
  QCOMPARE(hint->text(), u"按人物表算：沈公子按沈砚算；子远按沈砚算");

  // A work without character cards: no picker, and the line says where cards come from.
  DirectorInputs bare = d.inputs();
  // A fresh work has no character assets, so the picker is hidden and the hint says where cards
  // are made.
  bare.workId = d.ctx->works().createWork(u"空卷"_qs);
  d.panel->open(bare);
  QWidget* b = d.blocks().first();
  QVERIFY(!b->findChild<QPushButton*>(u"dpPicker"_qs)->isVisibleTo(d.panel));
  QCOMPARE(b->findChild<QLabel*>(u"dpCastHint"_qs)->text(),
           u"人物表还没有人物卡，先在「资料库」建卡，这里就能直接点名");
}

void TestDirectorPanel::screenshots() {
  if (qEnvironmentVariableIsEmpty("PENVALE_SCREENSHOT_DIR")) QSKIP("PENVALE_SCREENSHOT_DIR not set");
  Desk d;
  d.addCharacter(u"沈砚"_qs, {u"沈公子"_qs});
  d.addCharacter(u"顾青"_qs, {});
  DirectorInputs in = d.inputs();
  in.card.insert(
      u"beats"_qs,
      Desk::beatsJson(
          {Beat{u"书房"_qs, u"沈公子、沈砚"_qs, u"沈砚翻出账册"_qs, u"账册是假的"_qs, u"账册留在案上"_qs},
           Beat{u"渡口"_qs, u"沈砚、顾青"_qs, u"沈砚把账册揣进袖中"_qs, {}, u"两人对峙"_qs}}));
  in.deadNames = {u"周掌柜"_qs};
  in.body = u"雨一直下。"_qs;
  d.panel->open(in);
  // Typing into the second beat leaves an unsaved change, so the footer shows it in the shots.
  Desk::type(d.beatField(1, "dpTurn"), u"顾青起疑"_qs);  // an unsaved change shows in the footer
  // The host is made taller for the beats tab so all of it is captured, then set back to 860 for
  // the receipt tab.
  d.host->resize(1200, 1400);
  QCoreApplication::processEvents();
  testing::shootThemes(*d.ctx, d.host.get(), u"director-beats"_qs);
  d.panel->setTab(continuity::DirectorTab::Receipt);
  d.host->resize(1200, 860);
  QCoreApplication::processEvents();
  testing::shootThemes(*d.ctx, d.host.get(), u"director-receipt"_qs);
}

PENVALE_TEST_GUI_MAIN(TestDirectorPanel)
#include "tst_director_panel.moc"
