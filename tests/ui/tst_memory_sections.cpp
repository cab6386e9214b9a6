// The book-memory panel's sections over a real context and its stores, hosted by a small
// stand-in for the panel: the consistency check and its remembered dismissals, the foreshadow
// tabs, decisions and the model's verification against the fake server (with a stop between
// batches), and writing chosen entries into the work's foreshadow list and character cards.
// With PENVALE_SCREENSHOT_DIR set, also saves each section in both themes.
#include <QCheckBox>
#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

#include "context_run.h"
#include "fake_llm_server.h"
#include "logic/ai/model_client.h"
#include "logic/ai/profile_store.h"
#include "logic/ai/profiles.h"
#include "logic/continuity/memory_archivist.h"
#include "logic/continuity/memory_section_texts.h"
#include "logic/workspace/app_context.h"
#include "logic/workspace/settings.h"
#include "store/assetstore.h"
#include "store/foreshadowstore.h"
#include "store/outlinestore.h"
#include "store/workstore.h"
#include "theme_shots.h"
#include "ui/continuity/memory_check_view.h"
#include "ui/continuity/memory_foreshadow_view.h"
#include "ui/continuity/memory_workbench_view.h"
#include "work_builders.h"

using namespace penvale;
using namespace penvale::continuity;
using penvale::testing::FakeLlmServer;
using penvale::testing::FakeResponse;

namespace {

// What the panel does for its sections: one copy of the memory, saved on every change, and
// every section refreshed after it; the colours follow the theme.
class SectionHost : public MemoryPanelHost {
 public:
  // Loads the stored memory once and takes its colours from the current theme background. It also
  // follows settings changes, so a theme switch repaints every section. The connection's context
  // object is frame, so it is cut when the host goes away.
  SectionHost(AppContext& ctx, QString workId, QList<MemChapter> chapters)
      : ctx_(ctx), workId_(std::move(workId)), chapters_(std::move(chapters)) {
    memory_ = loadBookMemory(ctx_.kv(), workId_);
    colors_ = themeColors(ctx_.preferences().settings().bg);
    // The object name is what refreshAll's "#shotFrame" stylesheet selector matches.
    // WA_StyledBackground makes a plain QWidget actually paint that background.
    frame.setObjectName(QStringLiteral("shotFrame"));
    frame.setAttribute(Qt::WA_StyledBackground);
    // The layout is parented to frame. add() and shoot() later rely on frame.layout() being
    // non-null.
    new QVBoxLayout(&frame);
    QObject::connect(&ctx_.preferences(), &Preferences::settingsChanged, &frame, [this] {
      colors_ = themeColors(ctx_.preferences().settings().bg);
      refreshAll();
    });
  }
  // Creates a section with this host as its host and frame as its parent, so frame owns and later
  // deletes it. The new view then goes into the layout and into sections, and everything is
  // refreshed so it starts populated.
  template <class View>
  View* add() {
    auto* v = new View(*this, &frame);
    frame.layout()->addWidget(v);
    sections << v;
    refreshAll();
    return v;
  }

  AppContext& ctx() override { return ctx_; }
  QString workId() const override { return workId_; }
  bool script() const override { return false; }
  const QList<MemChapter>& chapters() const override { return chapters_; }
  const BookMemory& memory() const override { return memory_; }
  // The in-memory copy is changed first and then saved. The refresh runs even when the save fails,
  // so the views show the changed copy while the return value reports only whether the save
  // succeeded.
  bool changeMemory(const std::function<void(BookMemory&)>& change) override {
    change(memory_);
    const bool ok = saveBookMemory(ctx_.kv(), workId_, memory_);
    refreshAll();
    return ok;
  }
  // Drops the in-memory copy in favour of what is stored, and counts the call in reloads.
  void reloadMemory() override {
    memory_ = loadBookMemory(ctx_.kv(), workId_);
    ++reloads;
    refreshAll();
  }
  // An empty string means the current profile is ready; otherwise the result is the profile's
  // status text.
  QString modelNotReady() const override {
    const ai::ModelProfile p = ctx_.profiles().currentProfile();
    return ai::isProfileReady(p) ? QString() : ai::profileStatus(p);
  }
  bool busy() const override { return busy_; }
  // Each transition is appended to busyChanges in order, so a test can compare the exact sequence,
  // e.g. {true, false} for one run.
  void setBusy(bool busy) override {
    busy_ = busy;
    busyChanges << busy;
    refreshAll();
  }
  const ThemeColors& colors() const override { return colors_; }

  // Repaints the frame background with the current colours, then refreshes every section in the
  // order it was added.
  void refreshAll() {
    frame.setStyleSheet(QStringLiteral("#shotFrame { background: %1; }").arg(colors_.bg));
    for (MemorySection* s : sections) s->refresh();
  }

  QWidget frame;
  QList<MemorySection*> sections;
  QList<bool> busyChanges;
  int reloads = 0;

 private:
  AppContext& ctx_;
  QString workId_;
  QList<MemChapter> chapters_;
  BookMemory memory_;
  bool busy_ = false;
  ThemeColors colors_;
};

// Adds to the test context the id of the work being built and the chapter list that is handed to
// SectionHost.
struct Desk : testing::ContextRun {
  QString workId;
  QList<MemChapter> chapters;

  /// A work whose chapters have these texts (one paragraph each).
  void makeBook(const QStringList& texts) {
    // Each text becomes one chapter of a single volume.
    workId = ctx->works().createWork(QStringLiteral("长夜"));
    Volume v{QStringLiteral("v1"), QStringLiteral("第一卷"), {}};
    for (int i = 0; i < texts.size(); ++i) {
      // For i = 0 this gives id "c1" and title "第1章". The same id, title and html go both into the
      // stored document and into chapters, so the host's chapter list matches what is stored.
      const QString id = QStringLiteral("c%1").arg(i + 1), title = QStringLiteral("第%1章").arg(i + 1);
      const QString html = QStringLiteral("<p>%1</p>").arg(texts[i]);
      v.chapters << testing::chapter(id, title, html);
      chapters << MemChapter{id, title, html};
    }
    // The write must report the SQLite storage label. Inside this void helper, a failing QCOMPARE
    // only returns from the helper.
    QCOMPARE(ctx->works().writeAll(testing::document(QStringLiteral("长夜"), {v}), workId),
             kStorageLabelSqlite);
  }
  // chapter is 1-based: setStoryTime(2, …) patches the outline card of chapters[1], id "c2". The
  // outline is read, patched and written back whole.
  void setStoryTime(int chapter, const QString& time) {
    QJsonObject state = ctx->outlines().getOutline(workId);
    OutlineStore::patchCard(state, chapters[chapter - 1].id, {{QStringLiteral("storyTime"), time}});
    ctx->outlines().putOutline(workId, state);
  }
  /// A profile that talks to the fake server.
  void useModel(const FakeLlmServer& server) {
    // A custom-provider profile aimed at the fake server's /v1 base URL. It is enabled and carries
    // a key.
    ai::ModelProfile p;
    p.provider = QStringLiteral("custom");
    p.enabled = true;
    p.baseUrl = server.url(QStringLiteral("/v1"));
    p.model = QStringLiteral("local-model");
    p.apiKey = QStringLiteral("sk-test");
    ctx->profiles().saveProfile(p);
  }
};

// plantCh and lastCh are both set to the planting chapter, so a new hook records no later
// progress.
MemForeshadow hook(const QString& id, const QString& content, int plantCh, const QStringList& who = {}) {
  MemForeshadow f;
  f.id = id;
  f.content = content;
  f.plantCh = f.lastCh = plantCh;
  f.who = who;
  return f;
}

MemDigest digest(const QString& title, const QString& summary) {
  MemDigest d;
  d.title = title;
  d.summary = summary;
  return d;
}

// Returns the first button whose text matches exactly and that is visible relative to in, or
// nullptr. Callers that click the result directly assume it exists.
QPushButton* buttonText(QWidget* in, const QString& text) {
  for (QPushButton* b : in->findChildren<QPushButton*>())
    if (b->text() == text && b->isVisibleTo(in)) return b;
  return nullptr;
}

// Collects the text of visible, non-empty labels in findChildren order.
QStringList labelTexts(QWidget* in) {
  QStringList out;
  for (QLabel* l : in->findChildren<QLabel*>())
    if (l->isVisibleTo(in) && !l->text().isEmpty()) out << l->text();
  return out;
}

/// Rows of a section in layout order (rows marked with a property).
QList<QWidget*> rowsWith(QWidget* in, const char* property) {
  QList<QWidget*> out;
  for (QWidget* w : in->findChildren<QWidget*>())
    if (w->property(property).isValid() && w->isVisibleTo(in)) out << w;
  return out;
}

// Checks every label, visible or not. Only PlainText passes, so stored markup such as "<b>账册</b>"
// must appear literally rather than be rendered.
bool allPlain(QWidget* in) {
  for (QLabel* l : in->findChildren<QLabel*>())
    if (l->textFormat() != Qt::PlainText) return false;
  return true;
}

// The layout is activated and the frame is sized to 760 px wide, with heightForWidth as the
// height, so the whole column fits. A second event pass lets the resize settle before both themes
// are captured.
void shoot(AppContext& ctx, SectionHost& host, const QString& name) {
  QCoreApplication::processEvents();  // rows replaced by a refresh leave on the next turn
  host.frame.layout()->activate();
  host.frame.resize(760, host.frame.layout()->heightForWidth(760));
  QCoreApplication::processEvents();
  testing::shootThemes(ctx, &host.frame, name);
}

QStringList chapterIds(const QList<MemChapter>& chapters) {
  QStringList ids;
  for (const MemChapter& c : chapters) ids << c.id;
  return ids;
}

// Takes the content of messages[1], the message after the system one, so rules can match on a
// batch's own prompt.
QString requestUser(const testing::RecordedRequest& r) {
  return r.json()
      .value(QStringLiteral("messages"))
      .toArray()
      .at(1)
      .toObject()
      .value(QStringLiteral("content"))
      .toString();
}

}  // namespace

class TstMemorySections : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void checkFindsWhatDoesNotAddUpAndRemembersDismissals();
  void foreshadowDecisionsAreSavedAndMoveBetweenTabs();
  void verificationMarksThePaidOneAndStopsBetweenBatches();
  void workbenchWritesOnlyTheChosenEntries();
};

// Builds two conflicts: the memory has 周大 dead from chapter 2, yet chapter 3's text names him, and
// chapter 2's date is earlier than chapter 1's.
void TstMemorySections::checkFindsWhatDoesNotAddUpAndRemembersDismissals() {
  Desk d;
  d.makeBook({QStringLiteral("周大押着沈砚进了城。"), QStringLiteral("周大死在城门下。"),
              QStringLiteral("夜里，周大推门进来，脸色惨白。")});
  d.setStoryTime(1, QStringLiteral("天启七年三月初五"));
  d.setStoryTime(2, QStringLiteral("天启六年腊月"));
  // Chapter 3's time is not a plain date, so it does not add a second time issue.
  d.setStoryTime(3, QStringLiteral("回忆：天启元年"));  // not dated: no second time issue
  BookMemory m;
  MemCharacter zhou;
  zhou.name = QStringLiteral("周大");
  zhou.state = QStringLiteral("dead");
  zhou.stateCh = 2;
  zhou.stateLog = {{QStringLiteral("alive"), 1}, {QStringLiteral("dead"), 2}};
  zhou.firstCh = 1;
  m.chars.insert(zhou.name, zhou);
  m.maxCh = 3;
  QVERIFY(saveBookMemory(d.ctx->kv(), d.workId, m));

  {
    SectionHost host(*d.ctx, d.workId, d.chapters);
    auto* view = host.add<MemoryCheckView>();
    QVERIFY(view->issues().isEmpty());  // nothing runs before the panel is shown
    view->shown();
    // Exactly two issues: the dead-character one and the time-backwards one.
    QCOMPARE(view->issues().size(), 2);
    const QStringList shown = labelTexts(view);
    QVERIFY(shown.contains(QStringLiteral("死而复出")));
    QVERIFY(shown.contains(QStringLiteral("「周大」在第2章已是死亡状态，第3章正文里又出现了「周大」")));
    QVERIFY(shown.contains(QStringLiteral("时间倒流")));
    QVERIFY(shown.contains(
        QStringLiteral("第2章标「天启六年腊月」，比前面第1章的「天启七年三月初五」还早，时间往回走了")));
    QVERIFY(shown.contains(remainingIssuesText(2)));
    // Elapsed time varies, so only the shape of the status line is matched; the chapter count must
    // be 3.
    QVERIFY(shown.filter(QRegularExpression(QStringLiteral("^查了 3 章，\\d+ ms$"))).size() == 1);
    QVERIFY(allPlain(view));
    shoot(*d.ctx, host, QStringLiteral("memory-check"));

    // A second showing does not check again: a dismissal made meanwhile stays in effect.
    const QList<QWidget*> rows = rowsWith(view, "issueId");
    QCOMPARE(rows.size(), 2);
    // Row order is not assumed. The dead-character row is picked by its issueId prefix "dead".
    QWidget* dead = rows[0]->property("issueId").toString().startsWith(u"dead") ? rows[0] : rows[1];
    QTest::mouseClick(buttonText(dead, QStringLiteral("不是问题")), Qt::LeftButton);
    // Dismissing removes the issue at once, leaving only the time issue.
    QCOMPARE(view->issues().size(), 1);
    QCOMPARE(view->issues().first().kind, QStringLiteral("时间倒流"));
    // A repeat showing does not rerun the check, so the dismissal still holds and the count stays
    // 1.
    view->shown();
    QCOMPARE(view->issues().size(), 1);
    QVERIFY(labelTexts(view).contains(remainingIssuesText(1)));
  }

  // A new panel of the next start remembers the dismissal; dismissing the last one leaves the
  // empty text.
  d.restart();
  // A new host after restart reads everything from storage. The check is rerun by its button, yet
  // the dead-character issue stays hidden, so dismissals are persisted.
  SectionHost host(*d.ctx, d.workId, d.chapters);
  auto* view = host.add<MemoryCheckView>();
  QTest::mouseClick(buttonText(view, QStringLiteral("查一遍")), Qt::LeftButton);
  QCOMPARE(view->issues().size(), 1);
  QCOMPARE(view->issues().first().kind, QStringLiteral("时间倒流"));
  QTest::mouseClick(buttonText(rowsWith(view, "issueId").first(), QStringLiteral("不是问题")),
                    Qt::LeftButton);
  QVERIFY(labelTexts(view).contains(QStringLiteral("没发现对不上的地方。")));
  QVERIFY(!labelTexts(view).join(u'\n').contains(QStringLiteral("剩下的")));
  // Both dismissals are stored for the work.
  QCOMPARE(loadIgnoredIssues(d.ctx->kv(), d.workId).size(), 2);
}

void TstMemorySections::foreshadowDecisionsAreSavedAndMoveBetweenTabs() {
  Desk d;
  d.makeBook({QStringLiteral("甲"), QStringLiteral("乙"), QStringLiteral("丙")});
  BookMemory m;
  m.maxCh = 3;
  // This hook's content carries HTML tags and a who list. Its row must show the tags literally,
  // with the character appended in brackets.
  MemForeshadow blood = hook(QStringLiteral("F0000000A"), QStringLiteral("<b>账册</b>里夹着一张血契"), 1,
                             {QStringLiteral("沈砚")});
  MemForeshadow letter = hook(QStringLiteral("F0000000B"), QStringLiteral("顾青留下的那封信"), 2);
  letter.state = QStringLiteral("advanced");
  letter.lastCh = 3;
  MemForeshadow ring = hook(QStringLiteral("F0000000C"), QStringLiteral("井底的铜戒指"), 1);
  ring.state = QStringLiteral("paid");
  ring.paidCh = 3;
  // Three hooks: planted, advanced and paid. The open tab counts 2 and the settled tab counts 1.
  for (const MemForeshadow& f : {blood, letter, ring}) m.fs.insert(f.id, f);
  QVERIFY(saveBookMemory(d.ctx->kv(), d.workId, m));

  SectionHost host(*d.ctx, d.workId, d.chapters);
  auto* view = host.add<MemoryForeshadowView>();
  // The open tab is the selected one when the view appears.
  QVERIFY(buttonText(view, QStringLiteral("未回收 2"))->isChecked());
  QVERIFY(buttonText(view, QStringLiteral("已了结 1")));
  QList<QWidget*> rows = rowsWith(view, "fsId");
  QCOMPARE(rows.size(), 2);
  QVERIFY(labelTexts(rows[0]).contains(QStringLiteral("<b>账册</b>里夹着一张血契（涉及沈砚）")));
  QVERIFY(labelTexts(rows[0]).contains(QStringLiteral("第1章埋")));
  QVERIFY(labelTexts(rows[1]).contains(QStringLiteral("第2章埋 · 第3章有推进")));
  QVERIFY(allPlain(view));
  // Without a model the verification cannot start.
  QVERIFY(!buttonText(view, QStringLiteral("让 AI 找出已经回收的"))->isEnabled());

  // "忽略" drops it, confirmed, saved; the settled tab shows it and takes it back.
  QTest::mouseClick(buttonText(rows[0], QStringLiteral("忽略")), Qt::LeftButton);
  // Ignoring is saved at once as state "dropped" with confirmed set.
  MemForeshadow stored = loadBookMemory(d.ctx->kv(), d.workId).fs.value(blood.id);
  QCOMPARE(stored.state, QStringLiteral("dropped"));
  QVERIFY(stored.confirmed);
  QVERIFY(buttonText(view, QStringLiteral("未回收 1")));
  // The settled tab's label now counts 2: the ignored hook and the paid one.
  QTest::mouseClick(buttonText(view, QStringLiteral("已了结 2")), Qt::LeftButton);
  rows = rowsWith(view, "fsId");
  QCOMPARE(rows.size(), 2);
  QVERIFY(labelTexts(rows[0]).contains(QStringLiteral("第1章埋 · 你已忽略")));
  QVERIFY(labelTexts(rows[1]).contains(QStringLiteral("第1章埋 · 第3章了结")));
  shoot(*d.ctx, host, QStringLiteral("memory-foreshadows-settled"));
  // Restoring sets the hook back to "planted".
  QTest::mouseClick(buttonText(rows[0], QStringLiteral("改回悬着")), Qt::LeftButton);
  QCOMPARE(loadBookMemory(d.ctx->kv(), d.workId).fs.value(blood.id).state, QStringLiteral("planted"));

  // "已回收" on the advanced one; then the open tab is empty.
  QTest::mouseClick(buttonText(view, QStringLiteral("未回收 2")), Qt::LeftButton);
  // With the blood hook restored, the open tab again holds the blood hook and then the letter, so
  // index 1 is the letter.
  QTest::mouseClick(buttonText(rowsWith(view, "fsId")[1], QStringLiteral("已回收")), Qt::LeftButton);
  stored = loadBookMemory(d.ctx->kv(), d.workId).fs.value(letter.id);
  QCOMPARE(stored.state, QStringLiteral("paid"));
  QVERIFY(stored.confirmed);
  // Marking the remaining row paid empties the open tab.
  QTest::mouseClick(buttonText(rowsWith(view, "fsId")[0], QStringLiteral("已回收")), Qt::LeftButton);
  QVERIFY(rowsWith(view, "fsId").isEmpty());
  QVERIFY(labelTexts(view).contains(QStringLiteral("没有悬着的伏笔。")));
  // With no open hooks, the verification button is not shown at all.
  QVERIFY(!buttonText(view, QStringLiteral("让 AI 找出已经回收的")));  // nothing left to verify
}

void TstMemorySections::verificationMarksThePaidOneAndStopsBetweenBatches() {
  FakeLlmServer server;
  QVERIFY(server.listen());
  Desk d;
  QStringList texts;
  // Ten chapters, c1 to c10, each with one line of text.
  for (int i = 1; i <= 10; ++i) texts << QStringLiteral("第%1章的正文。").arg(i);
  d.makeBook(texts);
  d.useModel(server);
  // Ten open hooks: two batches (8 + 2), and still two once the first is paid.
  BookMemory m;
  m.maxCh = 10;
  // Hook 1 is the blood contract planted in chapter 1. The others get ids padded to eight digits:
  // i = 2 gives "F00000002" and i = 10 gives "F00000010".
  for (int i = 1; i <= 10; ++i) {
    const MemForeshadow f = i == 1 ? hook(QStringLiteral("F00000001"), QStringLiteral("账册里夹着一张血契"),
                                          1, {QStringLiteral("沈砚")})
                                   : hook(QStringLiteral("F%1").arg(i, 8, 10, QLatin1Char('0')),
                                          QStringLiteral("钩子%1").arg(i), i);
    m.fs.insert(f.id, f);
  }
  // The digest of c2 records the contract being burned, which the model's first answer points to.
  m.chapters.insert(QStringLiteral("c2"),
                    digest(QStringLiteral("第2章"), QStringLiteral("沈砚把血契烧了。")));
  QVERIFY(saveBookMemory(d.ctx->kv(), d.workId, m));

  SectionHost host(*d.ctx, d.workId, d.chapters);
  auto* view = host.add<MemoryForeshadowView>();
  // The expected batches come from verifyBatches over the same memory and chapter ids. The bar
  // text and the confirmation question are compared against texts built from them.
  const QList<VerifyBatch> batches = verifyBatches(m, chapterIds(d.chapters));
  QCOMPARE(batches.size(), 2);
  QVERIFY(labelTexts(view).contains(verifyBarText(batches)));
  QVERIFY(verifyBarText(batches).startsWith(QStringLiteral("核对 2 批，约 ")));
  QPushButton* verify = buttonText(view, QStringLiteral("让 AI 找出已经回收的"));
  QVERIFY(verify && verify->isEnabled());
  shoot(*d.ctx, host, QStringLiteral("memory-foreshadows-open"));

  // The panel is busy with a build: no verification.
  host.setBusy(true);
  QVERIFY(!verify->isEnabled());
  // Starting directly while the host is busy asks nothing, not even the confirmation question.
  view->startVerify();
  QVERIFY(d.prompter.questions.isEmpty());
  host.setBusy(false);

  // Declined: nothing is asked of the model.
  d.prompter.answers = {false};
  // The scripted prompter answers no. The question must equal verifyConfirmText for the two
  // batches, and no run starts.
  QTest::mouseClick(verify, Qt::LeftButton);
  QCOMPARE(d.prompter.questions, QStringList{verifyConfirmText(batches)});
  QVERIFY(!view->verifying());

  // A full run: the first batch pays the blood contract, the second settles nothing.
  server.on(
      [](const testing::RecordedRequest& r) { return requestUser(r).contains(u"1. 账册里夹着一张血契"); },
      FakeResponse::chat(QStringLiteral("1|已回收|第2章|血契被烧\n2|仍悬着|")));
  // Any other chat request gets an answer in which item 1 stays open. The answer lines are
  // numbered by position within the batch.
  server.onPath("/v1/chat/completions", FakeResponse::chat(QStringLiteral("1|仍悬着|")));
  // Cleared so that only this run's busy transitions are compared.
  host.busyChanges.clear();
  QTest::mouseClick(verify, Qt::LeftButton);
  QVERIFY(view->verifying());
  QVERIFY(host.busy());
  QCOMPARE(verify->text(), QStringLiteral("正在核对…"));
  QVERIFY(!verify->isEnabled());
  QVERIFY(buttonText(view, QStringLiteral("停")));
  QVERIFY(labelTexts(view).contains(QStringLiteral("0 / 2 批 · 已判回收 0 条")));
  shoot(*d.ctx, host, QStringLiteral("memory-foreshadows-running"));
  QTRY_VERIFY_WITH_TIMEOUT(!view->verifying(), 10000);
  // Busy is set once when the run starts and cleared once when it ends.
  QCOMPARE(host.busyChanges, (QList<bool>{true, false}));
  QCOMPARE(server.requestCount(), 2);
  // The system prompt is read from the source tree. Each recorded request body must equal
  // chatRequestBody built from that text and the batch's own user text.
  QFile golden(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../src/logic/continuity/memory_verify_system.txt"));
  QVERIFY(golden.open(QIODevice::ReadOnly));
  const QString system = QString::fromUtf8(golden.readAll());
  const ai::ModelProfile profile = d.ctx->profiles().currentProfile();
  for (int i = 0; i < 2; ++i)
    QCOMPARE(QString::fromUtf8(server.requests().at(i).body),
             ai::chatRequestBody(profile, ai::chatMessages(system, batches[i].user), false));
  const MemForeshadow paid = loadBookMemory(d.ctx->kv(), d.workId).fs.value(QStringLiteral("F00000001"));
  QCOMPARE(paid.state, QStringLiteral("paid"));
  // The chapter in the answer ("第2章") is stored as paidCh 2.
  QCOMPARE(paid.paidCh, 2);
  QCOMPARE(host.memory().fs.value(QStringLiteral("F00000001")).state, QStringLiteral("paid"));  // read back
  QVERIFY(labelTexts(view).contains(QStringLiteral("核对 2 批，判了 1 条已回收")));
  // After a run, the view switches to the settled tab, where the newly paid hook is shown.
  QVERIFY(view->settledTab());
  QList<QWidget*> rows = rowsWith(view, "fsId");
  QCOMPARE(rows.size(), 1);
  QVERIFY(labelTexts(rows[0]).contains(QStringLiteral("第1章埋 · 第2章了结")));
  shoot(*d.ctx, host, QStringLiteral("memory-foreshadows-verified"));

  // A stop pressed while the first batch is asked: that batch is kept, the second never asked.
  server.clearRules();
  // A 300 ms head delay keeps the first batch in flight long enough for the stop button to be
  // pressed.
  FakeResponse slow = FakeResponse::chat(QStringLiteral("1|已回收|第5章|兑现了"));
  slow.headDelayMs = 300;
  server.onPath("/v1/chat/completions", slow);
  const qsizetype before = server.requestCount();
  // Back to the open tab, so the verification button is visible again.
  view->setSettledTab(false);
  QTest::mouseClick(buttonText(view, QStringLiteral("让 AI 找出已经回收的")), Qt::LeftButton);
  QVERIFY(view->verifying());
  QTest::mouseClick(buttonText(view, QStringLiteral("停")), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(!view->verifying(), 10000);
  // Exactly one more request: the batch already in flight finishes and is applied, and the second
  // batch is never sent.
  QCOMPARE(server.requestCount(), before + 1);
  QVERIFY(labelTexts(view).contains(QStringLiteral("核对 2 批，判了 1 条已回收（你按了停止）")));
  // With hook 1 paid, the first batch now starts at F00000002, so the answer "1|已回收" marks it.
  // F00000010 lies in the batch that was never asked.
  QCOMPARE(loadBookMemory(d.ctx->kv(), d.workId).fs.value(QStringLiteral("F00000002")).state,
           QStringLiteral("paid"));
  QCOMPARE(loadBookMemory(d.ctx->kv(), d.workId).fs.value(QStringLiteral("F00000010")).state,
           QStringLiteral("planted"));
  QVERIFY(!host.busy());

  // A view destroyed while its run waits for the model gives the queue back: the next view's
  // verification runs instead of being refused.
  view->setSettledTab(false);
  const qsizetype asked = server.requestCount();
  view->startVerify();
  QTRY_VERIFY_WITH_TIMEOUT(server.requestCount() > asked, 10000);  // the run is under way
  QVERIFY(view->verifying());
  // Removed from sections before deletion so refreshAll never calls into a deleted view.
  host.sections.removeOne(view);
  delete view;
  // startVerify refuses while the host is busy, as shown earlier, so busy is cleared before the
  // next view tries.
  host.setBusy(false);  // the panel going away with it
  auto* next = host.add<MemoryForeshadowView>();
  next->startVerify();
  // The new view starts at once because the deleted one's run released its turn.
  QVERIFY(next->verifying());
  QTRY_VERIFY_WITH_TIMEOUT(!next->verifying(), 10000);
  const QStringList after = labelTexts(next);
  // On failure the message lists every label, joined by "|".
  QVERIFY2(after.filter(QStringLiteral("核对中断")).isEmpty(), qPrintable(after.join(u'|')));
  QVERIFY(!after.filter(QRegularExpression(QStringLiteral("^核对 \\d+ 批，判了 \\d+ 条已回收"))).isEmpty());
}

void TstMemorySections::workbenchWritesOnlyTheChosenEntries() {
  Desk d;
  d.makeBook({QStringLiteral("沈砚翻开账册，账册里夹着一张血契。"),
              QStringLiteral("顾青留下的那封信还没拆。"), QStringLiteral("井底捞上来一枚铜戒指。")});
  BookMemory m;
  m.maxCh = 3;
  const MemForeshadow blood = hook(QStringLiteral("F0000000A"), QStringLiteral("账册里夹着一张血契"), 1);
  MemForeshadow letter = hook(QStringLiteral("F0000000B"), QStringLiteral("顾青留下的那封信"), 2);
  letter.state = QStringLiteral("advanced");
  letter.lastCh = 3;
  // Planted in chapter 3, and also present in the work's own list under the same title.
  const MemForeshadow ring = hook(QStringLiteral("F0000000C"), QStringLiteral("井底的铜戒指"), 3);
  for (const MemForeshadow& f : {blood, letter, ring}) m.fs.insert(f.id, f);
  MemCharacter shen;
  shen.name = QStringLiteral("沈砚");
  shen.role = QStringLiteral("书生");
  shen.state = QStringLiteral("alive");
  shen.firstCh = 1;
  // Of these aliases, only "沈公子" reaches the character card; "无" is dropped.
  shen.aliases = {QStringLiteral("沈公子"), QStringLiteral("无")};
  m.chars.insert(shen.name, shen);
  QVERIFY(saveBookMemory(d.ctx->kv(), d.workId, m));
  // The ring is already in the work's ledger under the same title.
  bible::Foreshadow own = d.ctx->foreshadows().blankForeshadow(d.workId);
  own.title = ring.content;
  own.ord = 7;
  QVERIFY(d.ctx->foreshadows().saveForeshadow(own));

  SectionHost host(*d.ctx, d.workId, d.chapters);
  auto* view = host.add<MemoryWorkbenchView>();
  QSignalSpy changed(view, &MemoryWorkbenchView::workbenchChanged);
  // The counts exclude the ring already in the list: 2 hooks and 1 character.
  QPushButton* toggle = buttonText(view, QStringLiteral("先看要写进工作台的条目（伏笔 2 / 人物 1）"));
  QVERIFY(toggle);
  QTest::mouseClick(toggle, Qt::LeftButton);
  QCOMPARE(toggle->text(), QStringLiteral("收起预览"));
  QStringList shown = labelTexts(view);
  for (const QString& t :
       {QStringLiteral("伏笔 2 条"), QStringLiteral("人物 1 张"), QStringLiteral("已选 3 条"),
        QStringLiteral("未回收"), QStringLiteral("有推进"), QStringLiteral("书生")})
    QVERIFY2(shown.contains(t), qPrintable(t));
  // One checkbox per candidate: blood, letter and 沈砚.
  QList<QCheckBox*> picks = view->findChildren<QCheckBox*>();
  QCOMPARE(picks.size(), 3);
  QTest::mouseClick(buttonText(view, QStringLiteral("全不选")), Qt::LeftButton);
  QVERIFY(labelTexts(view).contains(QStringLiteral("已选 0 条")));
  // Writing with nothing ticked writes nothing and emits no workbenchChanged. The message still
  // reports the skipped duplicate.
  QTest::mouseClick(buttonText(view, QStringLiteral("写入选中的 0 条到工作台")), Qt::LeftButton);
  QVERIFY(labelTexts(view).contains(QStringLiteral("一条都没勾，没有写。；另有 1 条同名已在账本，不重复写")));
  QCOMPARE(changed.count(), 0);
  QTest::mouseClick(buttonText(view, QStringLiteral("全选")), Qt::LeftButton);
  // Two of three: the letter is left out.
  for (QCheckBox* box : picks)
    if (box->text() == letter.content) box->click();
  // Unticking the letter leaves 2 of 3 chosen.
  QVERIFY(labelTexts(view).contains(QStringLiteral("已选 2 条")));
  shoot(*d.ctx, host, QStringLiteral("memory-workbench-preview"));
  QTest::mouseClick(buttonText(view, QStringLiteral("写入选中的 2 条到工作台")), Qt::LeftButton);
  QVERIFY(labelTexts(view).contains(
      QStringLiteral("已写进工作台：伏笔 1 条、人物 1 张；另有 1 条同名已在账本，不重复写")));
  QCOMPARE(changed.count(), 1);

  QList<bible::Foreshadow> fs;
  QVERIFY(d.ctx->foreshadows().listForeshadows(d.workId, &fs));
  QCOMPARE(fs.size(), 2);
  // The list order is not assumed; the written entry is whichever one is not the existing entry.
  const bible::Foreshadow& written = fs[0].id == own.id ? fs[1] : fs[0];
  QCOMPARE(written.title, blood.content);
  QCOMPARE(written.note, QStringLiteral("记忆导入：第1章埋，尚未回收"));
  QVERIFY(written.id.startsWith(u"fsm"));
  // Placed after the work's own entry: 7 + 1.
  QCOMPARE(written.ord, 8);  // after the work's own
  // plantCh 1 becomes a plant reference to chapter id "c1".
  QVERIFY(written.plant && written.plant->chapterId == QStringLiteral("c1"));
  const QList<bible::Asset> people = d.ctx->assets().listAssets(d.workId, bible::AssetKind::Character);
  QCOMPARE(people.size(), 1);
  QCOMPARE(people[0].title, shen.name);
  QCOMPARE(people[0].aliases, QStringList{QStringLiteral("沈公子")});
  QCOMPARE(people[0].fields.value(QStringLiteral("role")), QStringLiteral("书生"));

  // The letter is still to write; once written, a second look finds nothing new.
  QCOMPARE(toggle->text(), QStringLiteral("先看要写进工作台的条目（伏笔 1 / 人物 0）"));
  QTest::mouseClick(toggle, Qt::LeftButton);
  QTest::mouseClick(buttonText(view, QStringLiteral("写入选中的 1 条到工作台")), Qt::LeftButton);
  QCOMPARE(changed.count(), 2);
  // A fresh host over the same work finds no candidates, so the button is disabled and both
  // candidate lists are empty.
  SectionHost again(*d.ctx, d.workId, d.chapters);
  auto* second = again.add<MemoryWorkbenchView>();
  QPushButton* nothing = buttonText(second, QStringLiteral("记忆里的伏笔和人物都已经在账本里了"));
  QVERIFY(nothing && !nothing->isEnabled());
  QVERIFY(second->candidates().fs.isEmpty() && second->candidates().chars.isEmpty());
  shoot(*d.ctx, again, QStringLiteral("memory-workbench-done"));
}

QTEST_MAIN(TstMemorySections)
#include "tst_memory_sections.moc"
