// The book memory panel over a real context and the fake model service, time moved by hand:
// a build of the pending chapters with its texts and request bodies, an edited chapter alone
// pending next time, a stop (button or close) that keeps the merged chapters, a failed chapter
// listed and retried, and the hand edit of a character card that a rebuild leaves alone.
// With PENVALE_SCREENSHOT_DIR set, also saves the panel in both themes.
#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QToolButton>
#include <QtTest>

#include "context_run.h"
#include "fake_llm_server.h"
#include "logic/ai/capability_jobs.h"
#include "logic/ai/model_client.h"
#include "logic/ai/profile_store.h"
#include "logic/continuity/memory_archivist.h"
#include "logic/workspace/app_context.h"
#include "store/kvstore.h"
#include "store/workstore.h"
#include "testenv.h"
#include "theme_shots.h"
#include "ui/continuity/memory_panel.h"
#include "ui/continuity/memory_people_view.h"

using namespace penvale;
using namespace penvale::continuity;
using penvale::testing::FakeLlmServer;
using penvale::testing::FakeResponse;
using penvale::testing::RecordedRequest;

namespace {

QList<MemChapter> fiveChapters() {
  QList<MemChapter> out;
  for (int i = 1; i <= 5; ++i)
    out.append({QStringLiteral("c%1").arg(i), QStringLiteral("第%1章 夜雨").arg(i),
                QStringLiteral("<p>第%1章的正文，沈砚。</p><p>夜里下雨。</p>").arg(i)});
  return out;
}

// 沈砚 in every chapter, 顾青 from the second; a role written as markup must stay text.
QString archivistAnswer(int n, const QString& role = QStringLiteral("账房")) {
  QString a = QStringLiteral("【摘要】\n第%1章里沈砚冒雨赶路。\n【人物】\n沈砚||%2|在世|\n").arg(n).arg(role);
  if (n >= 2) a += QStringLiteral("顾青|顾先生|<b>老师</b>|在世|\n");
  a += QStringLiteral("【伏笔】\n无|\n【事件】\n第%1件事|城里|沈砚\n【术语】\n").arg(n);
  return a;
}

QString userOf(const RecordedRequest& r) {
  return r.json()
      .value(QStringLiteral("messages"))
      .toArray()
      .at(1)
      .toObject()
      .value(QStringLiteral("content"))
      .toString();
}

int chapterOf(const RecordedRequest& r) {
  static const QRegularExpression kTitle(QStringLiteral("章节标题：《第(\\d+)章"));
  const auto m = kTitle.match(userOf(r));
  return m.hasMatch() ? m.captured(1).toInt() : 0;
}

// A list rebuilt leaves its old rows to a deferred delete: they go first, so a lookup by name
// finds the row on screen.
template <typename T>
T* live(QObject* in, const char* name) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return in->findChild<T*>(QString::fromLatin1(name));
}

FakeLlmServer::Matcher about(int n) {
  return [n](const RecordedRequest& r) { return chapterOf(r) == n; };
}

struct Bench : testing::ContextRun {
  FakeLlmServer server;
  QString workId;
  QList<MemChapter> chapters = fiveChapters();
  std::unique_ptr<MemoryPanel> panel;
  qsizetype seen = 0;  // requests looked at by sentSince

  bool setUp() {
    if (!server.listen()) return false;
    ai::ModelProfile p;
    p.provider = QStringLiteral("custom");
    p.enabled = true;
    p.baseUrl = server.url(QStringLiteral("/v1"));
    p.model = QStringLiteral("local-model");
    p.apiKey = QStringLiteral("sk-test");
    ctx->profiles().saveProfile(p);
    workId = ctx->works().createWork(QStringLiteral("长夜"));
    panel = std::make_unique<MemoryPanel>(*ctx);
    panel->resize(1000, 820);
    QObject::connect(&ctx->preferences(), &Preferences::settingsChanged, panel.get(),
                     [this] { panel->setColors(themeColors(ctx->preferences().settings().bg)); });
    panel->show();
    panel->open(workId, false, chapters);
    return !workId.isEmpty();
  }
  ~Bench() override { panel.reset(); }

  void answerAll() {
    for (int n = 1; n <= 5; ++n) server.on(about(n), FakeResponse::chat(archivistAnswer(n)));
  }
  QPushButton* button(const char* name) const {
    return panel->findChild<QPushButton*>(QString::fromLatin1(name));
  }
  // Retry waits run on the manual scheduler: time moves on while the run waits.
  bool waitForRun() {
    return QTest::qWaitFor(
        [&] {
          scheduler.advance(100);
          return !panel->buildRunning();
        },
        15000);
  }
  /// The chapters the model was asked about since the last call, in order.
  QList<int> sentSince() {
    QList<int> out;
    const QList<RecordedRequest> all = server.requests();
    for (qsizetype i = seen; i < all.size(); ++i) out << chapterOf(all[i]);
    seen = all.size();
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace

class TestMemoryPanel : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void buildsThePendingChaptersOnly();
  void stopAndCloseKeepMergedChapters();
  void failedChapterIsListedAndRetried();
  void handEditIsConfirmedAndSurvivesRebuild();
  void peopleListAndNotReady();
  void refusedRunIsReported();
};

void TestMemoryPanel::buildsThePendingChaptersOnly() {
  Bench b;
  QVERIFY(b.setUp());
  b.answerAll();
  QSignalSpy built(b.panel.get(), &MemoryPanel::built);
  QCOMPARE(b.panel->statusText(), u"已建章节 0 / 5");
  // 16 characters of plain text each: 11 + 220 tokens a chapter.
  QVERIFY(b.panel->buildAreaText().contains(u"待处理 5 章，预计输入约 1155 token（约 0.00 元）"_qs));

  QTest::mouseClick(b.button("memStart"), Qt::LeftButton);
  QCOMPARE(
      b.prompter.questions,
      QStringList{u"要给 5 章建记忆，预计消耗约 1155 token。中途可以停，继续时只补没做的章。开跑吗？"_qs});
  QVERIFY(b.panel->buildAreaText().contains(u"正在处理 第1章 夜雨"_qs));
  QVERIFY(b.panel->buildAreaText().contains(u"停在这里"_qs));
  testing::shootThemes(*b.ctx, b.panel.get(), u"memory-panel-running"_qs);
  QVERIFY(b.panel->busy());
  QVERIFY(b.waitForRun());
  QVERIFY(!b.panel->busy());
  QCOMPARE(b.sentSince(), (QList<int>{1, 2, 3, 4, 5}));
  QCOMPARE(b.panel->statusText(), u"已建章节 5 / 5");
  QCOMPARE(b.panel->countsText(), u"人物卡 2 · 伏笔 0 条未回收 · 术语 0");
  QCOMPARE(b.panel->resultText(), u"完成 5 章，人物卡 2 张，未回收伏笔 0 条，待核 0 处");
  QVERIFY(b.panel->buildAreaText().contains(u"这本书的记忆已经是最新的。改过正文的章会自动进入待处理。"_qs));
  QVERIFY(b.panel->buildAreaText().contains(u"按新规则重抽全部 5 章"_qs));
  QVERIFY(built.count() >= 1);

  // What went out is the archivist's prompt over the chapter's title and plain text.
  for (const RecordedRequest& r : b.server.requests()) {
    if (chapterOf(r) != 3) continue;
    const QString user = archivistUserText(false, u"第3章 夜雨"_qs, u"第3章的正文，沈砚。\n夜里下雨。"_qs);
    QCOMPARE(QString::fromUtf8(r.body),
             ai::chatRequestBody(b.ctx->profiles().currentProfile(),
                                 ai::chatMessages(archivistSystemPrompt(), user), false));
  }
  // The stored memory is what the panel shows.
  const BookMemory stored = loadBookMemory(b.ctx->kv(), b.workId);
  QCOMPARE(stored, b.panel->memory());
  QCOMPARE(stored.maxCh, 5);

  // The digests: titles without their "第n章", every chapter summarised.
  b.panel->setDigestsOpen(true);
  QCOMPARE(b.panel->digestLines().size(), 5);
  QCOMPARE(b.panel->digestLines().at(1), u"第2章 | 夜雨 | 第2章里沈砚冒雨赶路。");

  // An edited chapter alone is pending on the next opening, and alone is sent.
  b.chapters[2].content += u"<p>又添了一句。</p>"_qs;
  b.panel->closePanel();
  b.panel->open(b.workId, false, b.chapters);
  QCOMPARE(b.panel->statusText(), u"已建章节 4 / 5");
  QVERIFY(b.panel->buildAreaText().contains(u"待处理 1 章"_qs));
  QTest::mouseClick(b.button("memStart"), Qt::LeftButton);
  QVERIFY(b.waitForRun());
  QCOMPARE(b.sentSince(), QList<int>{3});
  QCOMPARE(b.panel->resultText(), u"完成 1 章，人物卡 2 张，未回收伏笔 0 条，待核 0 处");
  QCOMPARE(b.panel->statusText(), u"已建章节 5 / 5");

  // Declining the question sends nothing.
  b.prompter.answers = {false};
  QTest::mouseClick(b.button("memRebuildAll"), Qt::LeftButton);
  QVERIFY(b.prompter.questions.last().startsWith(u"要把全部 5 章按新规则重新抽一遍"_qs));
  QVERIFY(!b.panel->buildRunning());
  QCOMPARE(b.sentSince(), QList<int>{});
}

void TestMemoryPanel::stopAndCloseKeepMergedChapters() {
  Bench b;
  QVERIFY(b.setUp());
  // The first pair is still with the model when the stop comes.
  for (int n = 1; n <= 5; ++n) {
    FakeResponse slow = FakeResponse::chat(archivistAnswer(n));
    slow.headDelayMs = 200;
    b.server.on(about(n), slow);
  }
  QTest::mouseClick(b.button("memStart"), Qt::LeftButton);
  QVERIFY(QTest::qWaitFor([&] { return b.server.requestCount() == 2; }, 5000));
  QTest::mouseClick(b.button("memStop"), Qt::LeftButton);
  QVERIFY(!b.button("memStop")->isEnabled());
  QVERIFY(b.waitForRun());
  QCOMPARE(b.sentSince(), (QList<int>{1, 2}));
  QCOMPARE(b.panel->resultText(),
           u"完成 2 章，人物卡 2 张，未回收伏笔 0 条，待核 0 处（你按了停止，已完成的部分已保存）");
  QCOMPARE(b.panel->statusText(), u"已建章节 2 / 5");
  QCOMPARE(pendingChapters(loadBookMemory(b.ctx->kv(), b.workId), b.chapters), (QList<int>{2, 3, 4}));
  b.panel->setDigestsOpen(true);
  QCOMPARE(b.panel->digestLines().at(2), u"第3章 | 夜雨 | 这一章还没摘要");

  // The next start asks about the rest only; closing the panel stops that run the same way.
  QSignalSpy closed(b.panel.get(), &MemoryPanel::closed);
  QTest::mouseClick(b.button("memStart"), Qt::LeftButton);
  QCOMPARE(b.prompter.questions.last(),
           u"要给 3 章建记忆，预计消耗约 693 token。中途可以停，继续时只补没做的章。开跑吗？"_qs);
  QVERIFY(QTest::qWaitFor([&] { return b.server.requestCount() == 4; }, 5000));
  QTest::keyClick(b.panel.get(), Qt::Key_Escape);
  QCOMPARE(closed.count(), 1);
  QVERIFY(!b.panel->isVisible());
  QVERIFY(b.waitForRun());
  QCOMPARE(b.sentSince(), (QList<int>{3, 4}));
  QCOMPARE(pendingChapters(loadBookMemory(b.ctx->kv(), b.workId), b.chapters), QList<int>{4});

  b.panel->open(b.workId, false, b.chapters);
  QTest::mouseClick(b.button("memStart"), Qt::LeftButton);
  QVERIFY(b.waitForRun());
  QCOMPARE(b.sentSince(), QList<int>{5});
  QCOMPARE(b.panel->statusText(), u"已建章节 5 / 5");
}

void TestMemoryPanel::failedChapterIsListedAndRetried() {
  Bench b;
  QVERIFY(b.setUp());
  b.server.on(about(4), FakeResponse::chat(u"抱歉，我不太明白。"_qs), 3);
  b.answerAll();
  QTest::mouseClick(b.button("memStart"), Qt::LeftButton);
  QVERIFY(b.waitForRun());
  QCOMPARE(b.sentSince(), (QList<int>{1, 2, 3, 4, 4, 4, 5}));
  QCOMPARE(b.panel->failedLines(), QStringList{u"第4章 夜雨：模型没有按格式给出摘要"_qs});
  QCOMPARE(b.panel->resultText(), u"完成 4 章，人物卡 2 张，未回收伏笔 0 条，待核 0 处");
  QCOMPARE(b.panel->statusText(), u"已建章节 4 / 5");
  QVERIFY(b.panel->buildAreaText().contains(u"待处理 1 章"_qs));
  b.panel->setDigestsOpen(true);
  testing::shootThemes(*b.ctx, b.panel.get(), u"memory-panel-failed"_qs);

  QTest::mouseClick(b.button("memStart"), Qt::LeftButton);
  QVERIFY(b.waitForRun());
  QCOMPARE(b.sentSince(), QList<int>{4});
  QVERIFY(b.panel->failedLines().isEmpty());
  QCOMPARE(b.panel->statusText(), u"已建章节 5 / 5");
}

void TestMemoryPanel::handEditIsConfirmedAndSurvivesRebuild() {
  Bench b;
  QVERIFY(b.setUp());
  b.answerAll();
  QTest::mouseClick(b.button("memStart"), Qt::LeftButton);
  QVERIFY(b.waitForRun());
  QCOMPARE(b.sentSince().size(), 5);
  MemoryPeopleView* people = b.panel->peopleView();
  QCOMPARE(people->listedKeys(), (QStringList{u"沈砚"_qs, u"顾青"_qs}));
  // The model's markup is shown as it was written.
  bool literal = false;
  QCoreApplication::processEvents();  // rows added to a shown layout show on the next turn
  for (QLabel* l : people->findChildren<QLabel*>())
    if (l->text() == u"<b>老师</b>" && l->isVisibleTo(b.panel.get()))
      literal = l->textFormat() == Qt::PlainText;
  QVERIFY(literal);

  auto field = [&](const char* name) { return live<QLineEdit>(people, name); };
  QVERIFY(people->openEdit(u"沈砚"_qs));
  field("memEditRole")->setText(u"御史"_qs);
  field("memEditAliases")->setText(u"子远、沈大人"_qs);
  auto* state = live<QComboBox>(people, "memEditState");
  state->setCurrentIndex(state->findText(u"死亡"_qs));
  live<QSpinBox>(people, "memEditStateCh")->setValue(3);
  testing::shootThemes(*b.ctx, b.panel.get(), u"memory-panel-edit"_qs);
  QTest::mouseClick(live<QPushButton>(people, "memSave"), Qt::LeftButton);
  QCOMPARE(people->messageText(), u"「沈砚」已存下，标为人工确认。");
  MemCharacter card = loadBookMemory(b.ctx->kv(), b.workId).chars.value(u"沈砚"_qs);
  QVERIFY(card.confirmed);
  QCOMPARE(card.role, u"御史");
  QCOMPARE(card.aliases, (QStringList{u"子远"_qs, u"沈大人"_qs}));
  QCOMPARE(card.state, u"dead");
  QCOMPARE(card.stateCh, 3);

  // A name another card carries is refused, and nothing is written.
  const BookMemory before = loadBookMemory(b.ctx->kv(), b.workId);
  QVERIFY(people->openEdit(u"顾青"_qs));
  field("memEditName")->setText(u"沈 砚"_qs);
  QTest::mouseClick(live<QPushButton>(people, "memSave"), Qt::LeftButton);
  QCOMPARE(people->messageText(), u"已经有一张卡叫「沈 砚」了，换个写法或用别名。");
  QCOMPARE(loadBookMemory(b.ctx->kv(), b.workId), before);
  QCOMPARE(people->editingKey(), u"顾青");
  QCOMPARE(field("memEditName")->text(), u"沈 砚");  // the form keeps what was typed

  // Everything extracted again: the confirmed card keeps the author's role and state.
  QTest::mouseClick(b.button("memRebuildAll"), Qt::LeftButton);
  QVERIFY(b.prompter.questions.last().startsWith(u"要把全部 5 章按新规则重新抽一遍"_qs));
  QVERIFY(b.waitForRun());
  QCOMPARE(b.sentSince(), (QList<int>{1, 2, 3, 4, 5}));
  card = loadBookMemory(b.ctx->kv(), b.workId).chars.value(u"沈砚"_qs);
  QCOMPARE(card.role, u"御史");
  QCOMPARE(card.state, u"dead");
  QVERIFY(card.confirmed);
  testing::shootThemes(*b.ctx, b.panel.get(), u"memory-panel"_qs);

  // Handed back, the next rebuild takes the model's reading again.
  QVERIFY(people->openEdit(u"沈砚"_qs));
  QTest::mouseClick(live<QPushButton>(people, "memRelease"), Qt::LeftButton);
  QCOMPARE(people->messageText(), u"「沈砚」已交回模型管，下次重建会按正文重抽。");
  QVERIFY(!loadBookMemory(b.ctx->kv(), b.workId).chars.value(u"沈砚"_qs).confirmed);
  QTest::mouseClick(b.button("memRebuildAll"), Qt::LeftButton);
  QVERIFY(b.waitForRun());
  QCOMPARE(loadBookMemory(b.ctx->kv(), b.workId).chars.value(u"沈砚"_qs).role, u"账房");
}

void TestMemoryPanel::peopleListAndNotReady() {
  Bench b;
  QVERIFY(b.setUp());
  MemoryPeopleView* people = b.panel->peopleView();
  QCOMPARE(people->emptyText(), u"还没有人物卡，先把记忆建起来。");

  // 65 cards: the first 60 by first chapter, then name; the search reads aliases and roles.
  BookMemory m;
  for (int i = 0; i < 65; ++i) {
    MemCharacter c;
    c.name = u"人物%1"_qs.arg(i, 2, 10, QLatin1Char('0'));
    c.firstCh = 65 - i;
    if (i == 7) c.aliases = {u"白衣客"_qs};
    if (i == 9) c.role = u"漕帮账房"_qs;
    m.chars.insert(c.name, c);
  }
  QVERIFY(saveBookMemory(b.ctx->kv(), b.workId, m));
  b.panel->open(b.workId, false, b.chapters);
  QCOMPARE(people->listedKeys().size(), 60);
  QCOMPARE(people->listedKeys().first(), u"人物64");
  QCOMPARE(people->listedKeys().last(), u"人物05");
  bool capShown = false;
  for (QLabel* l : people->findChildren<QLabel*>())
    if (l->text() == u"只列前 60 张，人多的话用上面的框找。") capShown = l->isVisibleTo(b.panel.get());
  QVERIFY(capShown);
  const struct {
    QString query;
    QStringList keys;
    QString empty;
  } searches[] = {
      {u"白衣"_qs, {u"人物07"_qs}, {}},
      {u"账房"_qs, {u"人物09"_qs}, {}},
      {u"沈砚"_qs, {}, u"没找到这个人。"_qs},
  };
  for (const auto& s : searches) {
    people->setSearch(s.query);
    QCOMPARE(people->listedKeys(), s.keys);
    QCOMPARE(people->emptyText(), s.empty);
  }

  // Without a ready model the build area says where to go and runs nothing.
  ai::ModelProfile p = b.ctx->profiles().currentProfile();
  p.enabled = false;
  b.ctx->profiles().saveProfile(p);
  b.panel->open(b.workId, false, b.chapters);
  QCOMPARE(b.panel->buildAreaText(), u"还没有接入模型，先到「设置 · AI 模型」里填 Key。");
  b.panel->startBuild(false);
  QVERIFY(!b.panel->buildRunning());
  QCOMPARE(b.server.requestCount(), 0);
}

void TestMemoryPanel::refusedRunIsReported() {
  Bench b;
  QVERIFY(b.setUp());
  b.answerAll();
  // Another memory job of this work holds the queue: the build is refused, and says so.
  b.ctx->capabilities().runCapabilityJob(
      {u"memory"_qs, b.workId, u"长夜"_qs, {}},
      [](const ai::CapabilityRunner::Ops&, ai::CapabilityRunner::JobDone) {},
      [](const host::Result<QVariant>&) {});
  QTest::mouseClick(b.button("memStart"), Qt::LeftButton);
  QVERIFY(b.waitForRun());
  QCOMPARE(b.panel->resultText(), u"建库中断：「全书记忆」还在跑，等它出结果再来");
  QVERIFY(!b.panel->busy());
  QCOMPARE(b.server.requestCount(), 0);
  QVERIFY(b.panel->buildAreaText().contains(u"待处理 5 章"_qs));
}

QTEST_MAIN(TestMemoryPanel)
#include "tst_memory_panel.moc"
