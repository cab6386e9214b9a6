/*
 * Runs story-bible extraction against a local fake chat server. The steps are: a model profile
 * pointed at the server, a 40-chapter work, the offer shown for a long book, a run of 20 requests,
 * review by keyboard, and highlighting in the editor. Every request must carry exactly the system
 * message in kSystem, and each reply is the same kAnswer. The confirmed cards, the relation and
 * the highlighting are then checked again after the run restarts on the same data folder.
 */
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QtTest>

#include "context_options.h"
#include "context_run.h"
#include "fake_llm_server.h"
#include "logic/ai/profile_store.h"
#include "logic/workspace/app.h"
#include "logic/workspace/app_context.h"
#include "logic/workspace/settings.h"
#include "store/assetstore.h"
#include "store/workstore.h"
#include "testenv.h"
#include "ui/bible/workspace_host.h"
#include "ui/bible/workspace_panel.h"
#include "ui/editor/decorations.h"
#include "ui/editor/editor_pane.h"
#include "ui/main_window.h"
#include "ui/settings/theme_style.h"
#include "ui/workspace/editor_view.h"
#include "work_builders.h"

using namespace penvale;
using penvale::testing::FakeLlmServer;
using penvale::testing::FakeResponse;

namespace {

// The system message as the model must receive it, written out here rather than read from the
// program, so a changed byte anywhere fails.
const QString kSystem =
    QStringList{
        u"你是长篇小说的设定抽取器。给你一章正文，抽出这一章里真正成立的东西，输出 JSON，不要任何解释文字。"_qs,
        QString(),
        u"实体类型只能是：character（人物）/ location（地点）/ faction（势力 / 门派 / 朝廷机构）/ item（物品，有名字且重要的）/ skill（功法 / 技艺 / 术法）/ event（事件，有名字的历史或剧情事件）。"_qs,
        QString(),
        u"规则："_qs,
        u"1. 只抽正文里确实出现过的。没名字的路人、一笔带过的背景不抽。"_qs,
        u"2. 人物的别名一并给出（字、号、官职称呼、他人叫法），写在 aliases 里。"_qs,
        u"3. summary 一句话，不超过 60 字，写正文里能支撑的事实，不要发挥。"_qs,
        u"4. 关系只写明确成立的：师徒、父子、夫妻、兄弟、敌对、上下级、同僚、主仆。关系两端必须是你在 entities 里给出的名字。"_qs,
        u"5. confidence 给 0 到 1，把握不足的往下压。"_qs,
        u"6. 宁缺毋滥。这一章没什么就返回空数组。"_qs,
        QString(),
        u"JSON 形状："_qs,
        u"{\"entities\":[{\"name\":\"\",\"type\":\"character\",\"aliases\":[],\"summary\":\"\",\"confidence\":0.8}],"_qs,
        u" \"relations\":[{\"from\":\"\",\"to\":\"\",\"relation\":\"师徒\"}]}"_qs,
    }
        .join(QLatin1Char('\n'));

// Three entities and one relation. The same reply goes to every request, yet the final status
// still counts three new pending cards and one relation.
const QString kAnswer =
    uR"({"entities":[
  {"name":"沈砚","type":"character","aliases":["子远"],"summary":"寒门书生，夜里赶路进京。","confidence":0.9},
  {"name":"长安","type":"location","aliases":[],"summary":"京城。","confidence":0.8},
  {"name":"顾青","type":"character","aliases":[],"summary":"沈砚的老师。","confidence":0.7}],
 "relations":[{"from":"顾青","to":"沈砚","relation":"师徒"}]})"_qs;

// Every question answered "yes" (the offer above 30 chapters, the run).
using Run = testing::ContextRun;

// A work of `n` chapters, each long enough to be sent and naming 沈砚 in its text.
QString fortyChapterWork(AppContext& ctx, int n) {
  // Returns the new id only when writeAll reports the SQLite storage label; otherwise it returns
  // an empty string, which the caller's check rejects.
  const QString workId = ctx.works().createWork(u"长夜"_qs);
  WorkDoc doc;
  doc.title = u"长夜"_qs;
  Volume v{u"v1"_qs, u"第一卷"_qs, {}};
  for (int i = 1; i <= n; ++i) {
    QString body = u"<p>　　沈砚在长安城外的驿站歇脚，第%1夜。</p>"_qs.arg(i);
    // Twelve filler paragraphs make each chapter long enough to be sent. The first paragraph puts
    // 沈砚 and 长安 in every chapter.
    for (int k = 0; k < 12; ++k)
      body += u"<p>　　雨一直下，驿站里的灯忽明忽暗，他把书箱抱在怀里，听着檐下的水声。</p>"_qs;
    v.chapters.append(testing::chapter(u"c%1"_qs.arg(i), u"第%1章"_qs.arg(i), body));
  }
  doc.volumes << v;
  return ctx.works().writeAll(doc, workId) == kStorageLabelSqlite ? workId : QString();
}

// Finds a push button by object name; returns null when there is none.
QPushButton* named(QWidget* in, const char* name) { return in->findChild<QPushButton*>(QLatin1String(name)); }

// The names the highlighter marked in the editor's text.
QStringList highlighted(EditorPane* pane) {
  QStringList out;
  // Walks every block's layout formats and keeps the text under ranges whose decoration class
  // contains ent-hit. Duplicates are dropped and the list is sorted, so the comparison ignores
  // order and repeated hits.
  for (QTextBlock b = pane->editor()->document()->begin(); b.isValid(); b = b.next())
    for (const QTextLayout::FormatRange& r : b.layout()->formats())
      if (r.format.stringProperty(editor::DecorationClass).contains(u"ent-hit"_qs))
        out << b.text().mid(r.start, r.length);
  out.removeDuplicates();
  out.sort();
  return out;
}

}  // namespace

class TestExtractionFlow : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void extractionFromTheOfferToHighlightedNames();
};

void TestExtractionFlow::extractionFromTheOfferToHighlightedNames() {
  FakeLlmServer server;
  QVERIFY(server.listen());
  // Every request on the chat path gets kAnswer.
  server.onPath("/v1/chat/completions", FakeResponse::chat(kAnswer));
  Run run;
  run.ctx->preferences().chooseMode(u"local"_qs);
  // A custom profile whose base URL is the fake server, so extraction requests reach it.
  ai::ModelProfile p;
  p.provider = u"custom"_qs;
  p.enabled = true;
  p.baseUrl = server.url(u"/v1"_qs);
  p.model = u"local-model"_qs;
  p.apiKey = u"sk-test"_qs;
  run.ctx->profiles().saveProfile(p);
  const QString workId = fortyChapterWork(*run.ctx, 40);
  QVERIFY(!workId.isEmpty());

  QString workIdAfter;
  {
    MainWindow w;
    w.attach(*run.ctx);
    w.resize(1400, 900);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    run.ctx->session().openWork(workId, true);
    QVERIFY(w.showingEditor());
    EditorView* view = w.editorView();
    // Advances the manual scheduler 1 ms so that work queued for the editor view can run before
    // the button is checked.
    run.scheduler.advance(1);
    QVERIFY(view->assetsButton()->isVisible());

    // The import's hook: the panel opens with a new token and, above 30 chapters, offers.
    view->openAssets(1);
    WorkspacePanel* panel = view->assetHost()->panel();
    QVERIFY(panel && panel->isVisible());
    // Waiting out kAutoRunWaitMs lets the automatic start fire; with 40 chapters it stops at the
    // offer instead of extracting.
    run.scheduler.advance(WorkspacePanel::kAutoRunWaitMs);
    QCOMPARE(panel->extractStatusText(), u"这本书 40 章，整本抽取会调用模型 40 次");
    QVERIFY(named(panel, "offerFirst")->isVisible());
    QVERIFY(!named(panel, "extractBook")->isVisible());

    QTest::mouseClick(named(panel, "offerFirst"), Qt::LeftButton);
    QVERIFY(named(panel, "extractStop")->isVisible());
    // The requests go over HTTP to the local server, so this waits in real time for up to 20
    // seconds.
    QTRY_VERIFY_WITH_TIMEOUT(panel->extractStatusText().startsWith(u"抽完"_qs), 20000);
    QCOMPARE(panel->extractStatusText(), u"抽完：成功 20 章；新增 3 条待审、关系 1 条");
    // 20 requests for a 40-chapter book; the twentieth, at index 19, must carry the title of 第20章.
    QCOMPARE(server.requestCount(), 20);
    for (const testing::RecordedRequest& r : server.requests()) {
      const QJsonArray messages = r.json().value(u"messages"_qs).toArray();
      QCOMPARE(messages.at(0).toObject().value(u"role"_qs).toString(), u"system");
      QCOMPARE(messages.at(0).toObject().value(u"content"_qs).toString(), kSystem);
    }
    QVERIFY(server.requests()
                .at(19)
                .json()
                .value(u"messages"_qs)
                .toArray()
                .at(1)
                .toObject()
                .value(u"content"_qs)
                .toString()
                .contains(u"章节标题：第20章"_qs));

    // Pictures for the eye, in both themes, when a folder is given.
    const QString dir = qEnvironmentVariable("PENVALE_SCREENSHOT_DIR");
    ThemeKeeper keeper;
    // Returns at once when no folder is set; otherwise the paper theme stays in the settings after
    // the last shot.
    auto shoot = [&](QWidget* what, const QString& name) {
      if (dir.isEmpty()) return;
      for (const QString& theme : {u"dark"_qs, u"paper"_qs}) {
        AppSettings s = run.ctx->preferences().settings();
        s.bg = theme;
        run.ctx->preferences().setSettings(s);
        keeper.apply(theme, 1);
        keeper.dress(panel);
        QApplication::processEvents();
        QVERIFY(what->grab().save(dir + u"/"_qs + name + u"-"_qs + theme + u".png"_qs));
      }
    };

    // A run started by the token ends in review mode; the three cards are confirmed by key.
    QCOMPARE(panel->review(), WorkspacePanel::Review::Entities);
    QCOMPARE(panel->listedIds().size(), 3);
    shoot(panel, u"asset-panel-review"_qs);
    auto* list = panel->findChild<QListWidget*>(u"assetList"_qs);
    // Each Return confirms one card, so three presses empty the list and leave nothing pending in
    // the store.
    for (int i = 0; i < 3; ++i) QTest::keyClick(list, Qt::Key_Return);
    QVERIFY(panel->listedIds().isEmpty());
    QCOMPARE(AssetStore(run.ctx->db(), run.ctx->kv(), run.ctx->clock()).countPending(workId).assets, 0);
    panel->setReview(WorkspacePanel::Review::None);
    panel->setTab(WorkspacePanel::Tab::Character);
    panel->setSearchText(u"沈砚"_qs);
    QCOMPARE(panel->searchInfoText(), u"搜到 2 条 · 正主「沈砚」已打开");  // 顾青's summary names him
    // 出场章 from the block texts: every chapter names him, 18 shown and the rest counted.
    QApplication::processEvents();  // a layout shows the widgets added to it on the next turn
    QWidget* appear = panel->findByName(u"appearances"_qs);
    QVERIFY(appear);
    int chapterButtons = 0;
    for (QPushButton* b : appear->findChildren<QPushButton*>()) chapterButtons += b->isVisible() ? 1 : 0;
    // The 18 buttons plus 还有 22 章 add up to the 40 chapters, since every chapter's text names him.
    QCOMPARE(chapterButtons, 18);
    bool rest = false;
    for (QLabel* l : appear->findChildren<QLabel*>())
      rest = rest || (l->isVisible() && l->text() == u"还有 22 章"_qs);
    QVERIFY(rest);
    shoot(panel, u"asset-panel-entry"_qs);
    panel->setSearchText(QString());

    // Closing rebuilds the terms: the editor marks the confirmed names.
    QTest::mouseClick(named(panel, "closeButton"), Qt::LeftButton);
    QVERIFY(!panel->isVisible());
    // 顾青 is confirmed but never appears in the chapter text, so only the two names that occur are
    // marked.
    QCOMPARE(highlighted(view->pane()), QStringList({u"沈砚"_qs, u"长安"_qs}));

    shoot(&w, u"editor-highlighted"_qs);
    // Called while the window still exists, before it goes out of scope and the run restarts.
    run.ctx->prepareToClose();
  }

  // A new run on the same data folder sees the same cards, relation and extraction state.
  run.restart();
  // Reads the store directly, not through the window, to show that the cards and the relation were
  // persisted.
  AssetStore store(run.ctx->db(), run.ctx->kv(), run.ctx->clock());
  const QList<bible::Asset> assets = store.listAssets(workId);
  QStringList titles;
  for (const bible::Asset& a : assets) {
    titles << a.title;
    QCOMPARE(a.status, bible::Review::Confirmed);
  }
  titles.sort();
  QCOMPARE(titles, QStringList({u"沈砚"_qs, u"长安"_qs, u"顾青"_qs}));
  const QList<bible::Relation> rels = store.listRelations(workId);
  QCOMPARE(rels.size(), 1);
  // Joined as from + relation + to, which also checks the direction of the relation.
  QCOMPARE(rels.first().fromName + rels.first().relation + rels.first().toName, u"顾青师徒沈砚");
  MainWindow w;
  w.attach(*run.ctx);
  w.show();
  run.ctx->session().openWork(workId, true);
  // The same 1 ms advance as before the first highlight check; the marks now come from the cards
  // stored before the restart.
  run.scheduler.advance(1);
  QCOMPARE(highlighted(w.editorView()->pane()), QStringList({u"沈砚"_qs, u"长安"_qs}));
}

PENVALE_TEST_GUI_MAIN(TestExtractionFlow)
#include "tst_extraction_flow.moc"
