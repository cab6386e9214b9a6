// The continuity loop through the real window, offscreen, against the fake model service: the
// book memory of a 30-chapter work built from the header, the director opened from a story-map
// row and from the chapter header, beats asked and saved, receipts extracted and confirmed or
// kept as drafts, the health issue of two contradicting receipts shown and ignored, and the next
// chapter's director prompt carrying only the confirmed ledger. A kill during a memory build
// (the test runs itself again as the program that dies) leaves only whole merged chapters,
// and the next build sends exactly the pending ones.
#include <QAbstractButton>
#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>

#include "context_run.h"
#include "fake_llm_server.h"
#include "logic/ai/profile_store.h"
#include "logic/continuity/director.h"
#include "logic/continuity/ledger.h"
#include "logic/continuity/memory.h"
#include "logic/continuity/memory_archivist.h"
#include "logic/continuity/memory_run.h"
#include "logic/continuity/receipt.h"
#include "logic/outline/outline_rules.h"
#include "logic/shelf/genres.h"
#include "logic/workspace/app.h"
#include "logic/workspace/app_context.h"
#include "store/kvstore.h"
#include "store/outlinestore.h"
#include "store/workstore.h"
#include "testenv.h"
#include "theme_shots.h"
#include "ui/continuity/director_panel.h"
#include "ui/continuity/memory_check_view.h"
#include "ui/continuity/memory_foreshadow_view.h"
#include "ui/continuity/memory_panel.h"
#include "ui/continuity/memory_workbench_view.h"
#include "ui/main_window.h"
#include "ui/outline/outline_list_view.h"
#include "ui/outline/outline_panel.h"
#include "ui/settings/settings_panel.h"
#include "ui/workspace/editor_view.h"
#include "work_builders.h"

using namespace penvale;
using namespace penvale::continuity;
using penvale::testing::FakeLlmServer;
using penvale::testing::FakeResponse;
using penvale::testing::RecordedRequest;

namespace {

const char* const kBuildChildArg = "--memory-build-child";
constexpr int kChapters = 30;

// Chapter 3 tells of 陈七's death (the memory's dead); 10, 12 and 13 carry what the receipts
// quote: 柳三 dying, a date that runs backwards, and 赵六 dying in a chapter kept as a draft.
QString flowChapterText(int n) {
  QString body = u"<p>第%1章，沈砚在京城夜里赶路。</p>"_qs.arg(n);
  if (n == 3) body += u"<p>陈七中箭倒下，当夜就断了气。</p>"_qs;
  if (n == 10) body += u"<p>天启七年三月初五夜，柳三倒在院中，再也没有起来。</p>"_qs;
  if (n == 12) body += u"<p>天启六年腊月初一，沈砚在书房翻开了那本账册。</p>"_qs;
  if (n == 13) body += u"<p>赵六被人推下城墙，摔死在护城河边。</p>"_qs;
  for (int k = 0; k < 6; ++k) body += u"<p>雨一直下，驿站里的灯忽明忽暗。</p>"_qs;
  return body;
}

QString flowUser(const RecordedRequest& r) {
  return r.json().value(u"messages"_qs).toArray().at(1).toObject().value(u"content"_qs).toString();
}
QString flowSystem(const RecordedRequest& r) {
  return r.json().value(u"messages"_qs).toArray().at(0).toObject().value(u"content"_qs).toString();
}
int archivedChapter(const RecordedRequest& r) {
  static const QRegularExpression kTitle(u"章节标题：《第(\\d+)章》"_qs);
  const auto m = kTitle.match(flowUser(r));
  return m.hasMatch() ? m.captured(1).toInt() : 0;
}

QString archivistAnswerFor(int n) {
  QString a = u"【摘要】\n第%1章里沈砚冒雨赶路。\n【人物】\n沈砚||书生|在世|\n"_qs.arg(n);
  if (n == 3) a += u"陈七||护卫|死亡|\n"_qs;
  a += u"【伏笔】\n"_qs;
  if (n == 5) a += u"账册少了一页|沈砚\n"_qs;
  a += u"【事件】\n第%1章的事|京城|沈砚\n【术语】\n"_qs.arg(n);
  return a;
}

// Every chapter answered by the archivist; `delayMs` holds each answer back.
void answerArchivist(FakeLlmServer& server, int delayMs = 0) {
  for (int n = 1; n <= kChapters; ++n) {
    FakeResponse r = FakeResponse::chat(archivistAnswerFor(n));
    r.headDelayMs = delayMs;
    server.on([n](const RecordedRequest& q) { return archivedChapter(q) == n; }, r);
  }
}

const QString kBeatsAnswer =
    uR"({"beats":[
  {"place":"书房","cast":"沈砚","action":"沈砚翻账册","turn":"发现缺页","end":"账册摊在案上"},
  {"place":"书房外廊","cast":"沈砚","action":"沈砚追出门","turn":"人影不见","end":"沈砚站在廊下"},
  {"place":"后院","cast":"沈砚","action":"沈砚找到脚印","turn":"脚印通向井边","end":"沈砚守在井边"}],
  "mustInclude":"账册缺页","neverDo":"","pov":"沈砚"})"_qs;

QString receiptAnswerFor(int n) {
  if (n == 10)
    return uR"({"time":"天启七年三月初五 夜","place":"院中","summary":"柳三死在院中。",
      "chars":[{"name":"柳三","state":"dead","note":"","quote":"柳三倒在院中，再也没有起来"}],
      "items":[],"secrets":[],"foreshadows":[],"knows":[],"unknows":[]})"_qs;
  if (n == 12)
    return uR"({"time":"天启六年腊月初一","place":"书房","summary":"沈砚翻开账册。",
      "chars":[],"items":[],"secrets":[],"foreshadows":[],"knows":[],"unknows":[]})"_qs;
  return uR"({"time":"天启七年三月初九","place":"城墙","summary":"赵六摔死。",
      "chars":[{"name":"赵六","state":"dead","note":"","quote":"赵六被人推下城墙，摔死在护城河边"}],
      "items":[],"secrets":[],"foreshadows":[],"knows":[],"unknows":[]})"_qs;
}

bool isDirectorRequest(const RecordedRequest& r) { return flowSystem(r) == directorSystemPrompt(); }
bool isRecorderRequest(const RecordedRequest& r) { return flowSystem(r) == recorderPrompt(); }

QAbstractButton* buttonWithText(QWidget* root, const QString& text) {
  for (QAbstractButton* b : root->findChildren<QAbstractButton*>())
    if (b->text() == text && b->isVisibleTo(root)) return b;
  return nullptr;
}
bool showsText(QWidget* root, const QString& part) {
  for (QLabel* l : root->findChildren<QLabel*>())
    if (l->isVisibleTo(root) && l->text().contains(part)) return true;
  return false;
}
// The director's tabs, whatever widget carries them.
bool showTab(QWidget* root, const QString& label) {
  for (QTabBar* bar : root->findChildren<QTabBar*>())
    for (int i = 0; i < bar->count(); ++i)
      if (bar->tabText(i) == label) {
        bar->setCurrentIndex(i);
        return true;
      }
  if (QAbstractButton* b = buttonWithText(root, label)) {
    b->click();
    return true;
  }
  return false;
}

WorkDoc flowBook() {
  WorkDoc doc;
  doc.title = u"长夜"_qs;
  Volume v = testing::volume(u"v1"_qs, u"第一卷"_qs, {});
  for (int n = 1; n <= kChapters; ++n)
    v.chapters << testing::chapter(u"c%1"_qs.arg(n), u"第%1章"_qs.arg(n), flowChapterText(n));
  doc.volumes << v;
  return doc;
}

ai::ModelProfile flowProfile(const QString& baseUrl) {
  ai::ModelProfile p;
  p.provider = u"custom"_qs;
  p.enabled = true;
  p.baseUrl = baseUrl;
  p.model = u"local-model"_qs;
  p.apiKey = u"sk-test"_qs;
  return p;
}

struct Loop : testing::ContextRun {
  FakeLlmServer server;
  std::unique_ptr<MainWindow> window;
  QString workId;

  ~Loop() override { window.reset(); }

  bool makeWork(bool withProfile) {
    if (withProfile) {
      if (!server.listen()) return false;
      ctx->profiles().saveProfile(flowProfile(server.url(u"/v1"_qs)));
    }
    workId = ctx->works().createWork(u"长夜"_qs);
    WorkClass cls;
    cls.genre = u"history"_qs;
    ctx->works().setWorkClass(workId, cls);
    QJsonObject state = ctx->outlines().getOutline(workId);
    QJsonObject rules = OutlineStore::rulesOf(state);
    rules.insert(u"premise"_qs, u"书生进京查账"_qs);
    state.insert(u"bible"_qs, rules);
    state.insert(u"events"_qs, QJsonArray{QJsonObject{{u"id"_qs, u"ev1"_qs},
                                                      {u"title"_qs, u"夜探书房"_qs},
                                                      {u"volumeId"_qs, u"v1"_qs},
                                                      {u"after"_qs, u"c13"_qs},
                                                      {u"delta"_qs, u"拿到账册"_qs}}});
    ctx->outlines().putOutline(workId, state);
    return ctx->works().writeAll(flowBook(), workId) == kStorageLabelSqlite;
  }
  void openWindow() {
    window = std::make_unique<MainWindow>();
    window->attach(*ctx);
    window->resize(1500, 950);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(ctx->session().openWork(workId, true));
    scheduler.advance(1);
    QCoreApplication::processEvents();
  }
  EditorView* view() { return window->editorView(); }
  OutlinePanel* map() { return view()->outlinePanel(); }
  DirectorPanel* director() { return map() ? map()->directorPanel() : nullptr; }
  QJsonObject stored() { return ctx->outlines().getOutline(workId); }
  QStringList ids() {
    QStringList out;
    for (int n = 1; n <= kChapters; ++n) out << u"c%1"_qs.arg(n);
    return out;
  }
  QList<RecordedRequest> requestsWhere(bool (*pred)(const RecordedRequest&)) {
    QList<RecordedRequest> out;
    for (const RecordedRequest& r : server.requests())
      if (pred(r)) out << r;
    return out;
  }
  QPushButton* rowDirector(const QString& chapterId) {
    for (QWidget* w : map()->listView()->findChildren<QWidget*>(u"olChapter"_qs))
      if (w->property("chapterId").toString() == chapterId)
        return w->findChild<QPushButton*>(u"chapterDirector"_qs);
    return nullptr;
  }
  /// Clicks a button of the director by its text; false when it is not there.
  bool press(const QString& text) {
    QAbstractButton* b = buttonWithText(director(), text);
    if (!b || !b->isEnabled()) return false;
    QTest::mouseClick(b, Qt::LeftButton);
    return true;
  }
  /// Extracts the receipt of the open chapter from the fake recorder.
  bool extractReceipt() {
    const qsizetype before = requestsWhere(isRecorderRequest).size();
    if (!showTab(director(), u"章后回执"_qs) || !press(u"AI 从正文抽回执"_qs)) return false;
    return QTest::qWaitFor([&] { return requestsWhere(isRecorderRequest).size() > before; }, 10000) &&
           QTest::qWaitFor([&] { return showsText(director(), u"抽出 "_qs); }, 10000);
  }
};

}  // namespace

class TestContinuityFlow : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void memoryDirectorReceiptsAndHealth();
  void needConfigOpensTheModelSettings();
  void killedMemoryBuildResumesWithThePendingChapters();
};

void TestContinuityFlow::memoryDirectorReceiptsAndHealth() {
  Loop t;
  QVERIFY(t.makeWork(true));
  answerArchivist(t.server);
  t.server.on(isDirectorRequest, FakeResponse::chat(kBeatsAnswer));
  for (int n : {10, 12, 13})
    t.server.on(
        [n](const RecordedRequest& r) {
          return isRecorderRequest(r) && flowUser(r).startsWith(u"章节：第 %1 章 · "_qs.arg(n));
        },
        FakeResponse::chat(receiptAnswerFor(n)));
  t.openWindow();
  EditorView* view = t.view();
  QCOMPARE(view->memoryButton()->value(), u"0 / 30 章 ›"_qs);
  QCOMPARE(view->memoryButton()->toolTip(), u"全书摘要、人物卡、伏笔：AI 的长期记忆"_qs);
  QCOMPARE(view->directorButton()->text(), u"▤ 导演卡"_qs);
  testing::shootThemes(*t.ctx, t.window.get(), u"header"_qs);

  // The book memory, from the rail's fold: every chapter built, the count follows.
  QTest::mouseClick(view->inspectorRail()->foldButton(), Qt::LeftButton);
  QTest::mouseClick(view->memoryButton(), Qt::LeftButton);
  MemoryPanel* memory = view->memoryPanel();
  QVERIFY(memory && memory->isVisible());
  memory->startBuild(false);
  QVERIFY(QTest::qWaitFor(
      [&] {
        t.scheduler.advance(100);
        return !memory->buildRunning();
      },
      30000));
  QCOMPARE(t.requestsWhere([](const RecordedRequest& r) { return archivedChapter(r) > 0; }).size(),
           kChapters);
  QCOMPARE(view->memoryButton()->value(), u"30 / 30 章 ›"_qs);
  // The memory found a foreshadow the ledger lacks: the ledger's door says so until it is written.
  QVERIFY(view->foreshadowButton()->warn());
  // Writing the memory's people into the workbench reaches the editor's highlighted names.
  auto* workbench = memory->findChild<MemoryWorkbenchView*>();
  QVERIFY(workbench && memory->findChild<MemoryCheckView*>() && memory->findChild<MemoryForeshadowView*>());
  QVERIFY(!t.ctx->session().highlightTerms().contains(u"沈砚"_qs));
  workbench->setPreviewOpen(true);
  workbench->setAllChecked(true);
  workbench->writeChosen();
  QVERIFY(t.ctx->session().highlightTerms().contains(u"沈砚"_qs));
  QVERIFY(!view->foreshadowButton()->warn());
  QCOMPARE(view->foreshadowButton()->value(), u"1"_qs);
  memory->closePanel();

  // Chapter 10 from its row in the story map: beats asked, checked against the prompt the
  // director must send, and saved at once.
  QTest::mouseClick(view->outlineButton(), Qt::LeftButton);
  OutlinePanel* map = t.map();
  QVERIFY(map && map->isVisible());
  QSignalSpy receipts(map, &OutlinePanel::receiptSaved);
  QPushButton* row = t.rowDirector(u"c10"_qs);
  QVERIFY(row);
  QCOMPARE(row->text(), u"导演"_qs);
  QCOMPARE(row->toolTip(), u"章导演卡：拆拍、写前检查、章后回执"_qs);
  testing::shootThemes(*t.ctx, t.window.get(), u"map-row"_qs);
  QTest::mouseClick(row, Qt::LeftButton);
  QVERIFY(t.director() && t.director()->isVisible());
  QCOMPARE(t.director()->chapterId(), u"c10"_qs);
  testing::shootThemes(*t.ctx, t.window.get(), u"map-director"_qs);
  QVERIFY(t.press(u"AI 按章卡拆拍"_qs));
  QVERIFY(QTest::qWaitFor([&] { return showsText(t.director(), u"拆出 3 拍"_qs); }, 10000));
  {
    DirectorPromptOptions o;
    o.beats = outline::beatsText(u"std"_qs, 0);
    o.classText = shelf::classLabel(t.ctx->works().getWorkClass(t.workId));
    o.dead = QStringList{u"陈七"_qs};  // from the memory; no receipt yet
    o.bible = u"【创作宪法·优先级高于本章临时想法】\n一句话故事：书生进京查账"_qs;
    const QList<RecordedRequest> asked = t.requestsWhere(isDirectorRequest);
    QCOMPARE(asked.size(), 1);
    QCOMPARE(flowUser(asked[0]),
             buildDirectorPrompt(OutlineStore::cardOf(t.stored(), u"c10"_qs), u"第10章"_qs, o));
  }
  QVERIFY(t.press(u"只保存"_qs));
  // Put at once: the store holds the beats without the map's 250 ms wait.
  const QJsonObject card10 = OutlineStore::cardOf(t.stored(), u"c10"_qs);
  QCOMPARE(card10.value(u"beats"_qs).toArray().size(), 3);
  QCOMPARE(card10.value(u"pov"_qs).toString(), u"沈砚"_qs);
  QCOMPARE(card10.value(u"mustInclude"_qs).toString(), u"账册缺页"_qs);

  // Receipts: 10 and 12 confirmed (12 dated before 10), 13 only a draft.
  map->openDirectorById(u"c10"_qs, DirectorTab::Receipt);
  QVERIFY(t.extractReceipt());
  QVERIFY(t.press(u"确认入账"_qs));
  QCOMPARE(receipts.size(), 1);
  QCOMPARE(receipts.takeFirst(), (QVariantList{u"c10"_qs, true}));
  QVERIFY(!t.director()->isVisible());  // a confirmation closes the director
  QCOMPARE(map->noticeText(), u"本章回执已入账"_qs);
  const QHash<QString, Receipt> afterTen = Ledger::entriesOf(t.stored());
  QVERIFY(afterTen.value(u"c10"_qs).confirmed());
  QCOMPARE(afterTen.value(u"c10"_qs).chars.value(0).name, u"柳三"_qs);

  map->openDirectorById(u"c12"_qs, DirectorTab::Receipt);
  QVERIFY(t.extractReceipt());
  QVERIFY(t.press(u"确认入账"_qs));
  QCOMPARE(receipts.takeFirst(), (QVariantList{u"c12"_qs, true}));
  const QList<ContinuityIssue> issues = shownIssues(t.stored().value(u"health"_qs).toObject());
  QCOMPARE(issues.size(), 1);
  QCOMPARE(issues[0].code, u"time-regress"_qs);
  QCOMPARE(issues[0].message,
           u"第 12 章记「天启六年腊月初一」，比第 10 章的「天启七年三月初五 夜」还早，时间往回走了"_qs);

  map->openDirectorById(u"c13"_qs, DirectorTab::Receipt);
  QVERIFY(t.extractReceipt());
  QVERIFY(t.press(u"只存草稿"_qs));
  QCOMPARE(receipts.takeFirst(), (QVariantList{u"c13"_qs, false}));
  QVERIFY(t.director()->isVisible());  // a draft keeps the director open
  QCOMPARE(map->noticeText(), u"回执已存草稿"_qs);
  QVERIFY(!Ledger::entriesOf(t.stored()).value(u"c13"_qs).confirmed());
  QCOMPARE(shownIssues(t.stored().value(u"health"_qs).toObject()), issues);  // the draft counts nowhere
  t.director()->closePanel();
  map->closePanel();

  // Chapter 14 from the chapter header: its receipt tab shows the issue, "不是问题" puts it
  // away; its beats prompt carries the confirmed ledger and nothing of the draft.
  t.ctx->session().selectChapter(u"c14"_qs);
  QCOMPARE(t.ctx->session().currentChapterId(), u"c14"_qs);
  QTest::mouseClick(view->directorButton(), Qt::LeftButton);
  QVERIFY(map->isVisible() && t.director() && t.director()->isVisible());
  QCOMPARE(t.director()->chapterId(), u"c14"_qs);
  QVERIFY(showTab(t.director(), u"章后回执"_qs));
  QVERIFY(showsText(t.director(), issues[0].message));
  QVERIFY(t.press(u"不是问题"_qs));
  const QJsonObject health = t.stored().value(u"health"_qs).toObject();
  QVERIFY(health.value(u"ignored"_qs).toArray().contains(issues[0].key));
  QVERIFY(shownIssues(health).isEmpty());
  QVERIFY(!showsText(t.director(), issues[0].message));

  QVERIFY(showTab(t.director(), u"拍子"_qs));
  QVERIFY(t.press(u"AI 按章卡拆拍"_qs));
  QVERIFY(QTest::qWaitFor([&] { return t.requestsWhere(isDirectorRequest).size() == 2; }, 10000));
  const QString user = flowUser(t.requestsWhere(isDirectorRequest).at(1));
  QHash<QString, Receipt> confirmedOnly = Ledger::entriesOf(t.stored());
  confirmedOnly.remove(u"c13"_qs);
  const Ledger ledger(confirmedOnly, t.ids());
  DirectorPromptOptions o;
  o.beats = outline::beatsText(u"std"_qs, 0);
  o.classText = shelf::classLabel(t.ctx->works().getWorkClass(t.workId));
  o.memory = ledgerText(ledger, u"c14"_qs);
  o.knowledge = knowledgeText(ledger, u"c14"_qs);
  o.dead = QStringList{u"陈七"_qs, u"柳三"_qs};
  o.bible = u"【创作宪法·优先级高于本章临时想法】\n一句话故事：书生进京查账"_qs;
  o.events = outline::eventsText(outline::eventsOfChapter(t.stored(), t.ctx->session().doc(), u"c14"_qs));
  QVERIFY(o.memory.contains(u"柳三=死亡"_qs) && o.memory.contains(u"第12章｜时间：天启六年腊月初一"_qs));
  QVERIFY(o.events.contains(u"夜探书房"_qs));
  QCOMPARE(user, buildDirectorPrompt(OutlineStore::cardOf(t.stored(), u"c14"_qs), u"第14章"_qs, o));
  QVERIFY(!user.contains(u"赵六"_qs));
  QVERIFY(QTest::qWaitFor([&] { return showsText(t.director(), u"拆出 3 拍"_qs); }, 10000));
  // Esc leaves the director for the map; closing the map takes an open director with it.
  QTest::keyClick(t.director(), Qt::Key_Escape);
  QVERIFY(!t.director()->isVisible() && map->isVisible());
  map->openDirectorById(u"c14"_qs, DirectorTab::Beats);
  QVERIFY(t.director()->isVisible());
  map->closePanel();
  QVERIFY(!t.director()->isVisible() && !map->isVisible());
}

void TestContinuityFlow::needConfigOpensTheModelSettings() {
  Loop t;
  QVERIFY(t.makeWork(false));  // no model profile at all
  t.openWindow();
  t.ctx->session().selectChapter(u"c2"_qs);
  QTest::mouseClick(t.view()->directorButton(), Qt::LeftButton);
  QVERIFY(t.director() && t.director()->isVisible());
  QVERIFY(t.press(u"AI 按章卡拆拍"_qs));
  QVERIFY(t.window->settingsPanel() && t.window->settingsPanel()->isVisible());
  QCOMPARE(t.window->settingsPanel()->currentTab(), u"ai"_qs);
  QVERIFY(t.server.requestCount() == 0);
}

namespace {

// The same places a test's TempPlaces gives, for a child that gets only the folder.
host::PlatformEnv flowEnvAt(const QString& root) {
  host::PlatformEnv e;
  const QString program = root + u"/program"_qs;
  QDir().mkpath(program);
  e.programDir = [program] { return program; };
  e.env = [root](const char* name) -> QString {
    const QByteArray n(name);
    if (n == "XDG_DATA_HOME") return root + u"/data"_qs;
    if (n == "XDG_STATE_HOME") return root + u"/state"_qs;
    return {};
  };
  e.homeDir = root + u"/home"_qs;
  e.tempDir = root + u"/tmp"_qs;
  e.os = host::PlatformEnv::Os::Linux;
  return e;
}

QList<MemChapter> memChaptersOf(const WorkDoc& doc) {
  QList<MemChapter> out;
  for (const Volume& v : doc.volumes)
    for (const Chapter& c : v.chapters) out.append({c.id, c.title, c.content});
  return out;
}

// The program that dies: its context on the parent's folders, a memory build against the
// parent's server, and an event loop until the parent kills it.
int runBuildChild(const QString& root, const QString& url, const QString& workId) {
  testing::ManualClock clock;
  testing::ManualScheduler scheduler{clock};
  testing::ScriptedPrompter prompter;
  testing::MemorySecretStore secrets;
  AppContextOptions o;
  o.env = flowEnvAt(root);
  o.clock = &clock;
  o.scheduler = &scheduler;
  o.prompter = &prompter;
  o.secrets = &secrets;
  AppContext ctx(o);
  ctx.start();
  ctx.profiles().saveProfile(flowProfile(url));
  const std::optional<WorkDoc> doc = ctx.works().loadWorkDoc(workId);
  if (!doc) return 3;
  MemoryBuildRun run(ctx.kv(), ctx.clock(), ctx.scheduler());
  runMemoryBuildJob(ctx.capabilities(), run, workId, doc->title, memChaptersOf(*doc), false, false,
                    [](const host::Result<BuildResult>&) { QCoreApplication::exit(4); });
  return QCoreApplication::exec();
}

}  // namespace

void TestContinuityFlow::killedMemoryBuildResumesWithThePendingChapters() {
  Loop t;
  QVERIFY(t.makeWork(true));
  const WorkDoc doc = flowBook();
  // Each answer held back, so the kill finds a pair of chapters in flight.
  answerArchivist(t.server, 150);
  t.ctx.reset();  // the child is the one program on these folders

  QProcess child;
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(QCoreApplication::applicationFilePath(),
              {QString::fromLatin1(kBuildChildArg), t.places.tmp.path(), t.server.url(u"/v1"_qs), t.workId});
  QVERIFY(child.waitForStarted());
  // Pairs go out one after the other: the seventh request means three pairs are merged.
  QVERIFY(QTest::qWaitFor([&] { return t.server.requestCount() >= 7; }, 30000));
  QCOMPARE(child.state(), QProcess::Running);
  child.kill();
  QVERIFY(child.waitForFinished(10000));
  QCOMPARE(child.exitStatus(), QProcess::CrashExit);

  t.restart();
  const BookMemory memory = loadBookMemory(t.ctx->kv(), t.workId);
  const QList<MemChapter> chapters = memChaptersOf(doc);
  const int merged = builtChapterCount(memory, chapters);
  QVERIFY2(merged >= 6 && merged < kChapters, qPrintable(QString::number(merged)));
  QCOMPARE(memory.chapters.size(), merged);  // no digest of a chapter half done
  // Each merged chapter brought its one event; nothing of an unmerged one is there.
  QStringList events;
  for (const MemEvent& e : memory.timeline) events << e.event;
  QStringList expected;
  for (int n = 1; n <= merged; ++n) expected << u"第%1章的事"_qs.arg(n);
  QCOMPARE(events, expected);
  QCOMPARE(memory.maxCh, merged);
  QVERIFY(memory.chars.value(u"陈七"_qs).state == u"dead");

  // The next build asks for exactly the chapters still pending.
  const QList<int> pending = pendingChapters(memory, chapters);
  QCOMPARE(pending.size(), kChapters - merged);
  const qsizetype before = t.server.requestCount();
  MemoryBuildRun run(t.ctx->kv(), t.ctx->clock(), t.ctx->scheduler());
  bool finished = false;
  runMemoryBuildJob(t.ctx->capabilities(), run, t.workId, doc.title, chapters, false, false,
                    [&](const host::Result<BuildResult>& r) { finished = r.ok(); });
  QVERIFY(QTest::qWaitFor(
      [&] {
        t.scheduler.advance(100);
        return finished;
      },
      60000));
  QList<int> sent;
  const QList<RecordedRequest> all = t.server.requests();
  for (qsizetype i = before; i < all.size(); ++i) sent << archivedChapter(all[i]) - 1;
  std::sort(sent.begin(), sent.end());
  QCOMPARE(sent, pending);
  QCOMPARE(builtChapterCount(loadBookMemory(t.ctx->kv(), t.workId), chapters), kChapters);
}

int main(int argc, char** argv) {
  // The kill test runs this executable again as the program that dies.
  if (argc == 5 && std::strcmp(argv[1], kBuildChildArg) == 0) {
    penvale::testing::initTestEnvironment();
    QCoreApplication app(argc, argv);
    return runBuildChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                         QString::fromLocal8Bit(argv[4]));
  }
  penvale::testing::initTestEnvironment();
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  TestContinuityFlow tc;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&tc, argc, argv);
}

#include "tst_continuity_flow.moc"
