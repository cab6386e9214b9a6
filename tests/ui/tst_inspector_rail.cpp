// The inspector rail of the real window, offscreen, over a real library with time moved by
// hand: the figures after the book grows, the doors each kind of work shows, where every door
// leads, the fold that opens for rescue drafts, and the scene sheet's jump into the editor.
// With PENVALE_SCREENSHOT_DIR set, also saves the window with the rail in both themes.
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTreeWidget>
#include <QtTest>
#include <functional>

#include "context_run.h"
#include "logic/ai/profile_store.h"
#include "logic/continuity/memory.h"
#include "logic/safety/safety_session.h"
#include "logic/workspace/app.h"
#include "logic/workspace/app_context.h"
#include "logic/workspace/drafts.h"
#include "logic/workspace/tree_actions.h"
#include "store/assetstore.h"
#include "store/workstore.h"
#include "testenv.h"
#include "theme_shots.h"
#include "ui/adapt/adapt_panel.h"
#include "ui/adapt/script_batch.h"
#include "ui/bible/foreshadow_panel.h"
#include "ui/bible/workspace_host.h"
#include "ui/bible/workspace_panel.h"
#include "ui/continuity/memory_panel.h"
#include "ui/editor/editor_pane.h"
#include "ui/exchange/import_panel.h"
#include "ui/main_window.h"
#include "ui/outline/outline_panel.h"
#include "ui/safety/backup_panel.h"
#include "ui/safety/version_panel.h"
#include "ui/scenes/scene_panel.h"
#include "ui/search/search_panel.h"
#include "ui/settings/settings_panel.h"
#include "ui/storyboard/storyboard_panel.h"
#include "ui/workspace/draft_panel.h"
#include "ui/workspace/editor_view.h"
#include "ui/workspace/inspector_rail.h"
#include "work_builders.h"

using namespace penvale;
using penvale::testing::chapter;

namespace {

// Escapes each text and wraps it in its own paragraph, giving chapter HTML with one paragraph a
// line.
QString railParas(const QStringList& texts) {
  QString html;
  for (const QString& t : texts) html += QStringLiteral("<p>") + t.toHtmlEscaped() + QStringLiteral("</p>");
  return html;
}

// Builds on ContextRun for ctx, clock and scheduler; the destructor drops the window before the
// base class tears down the context it is attached to.
struct RailDesk : testing::ContextRun {
  std::unique_ptr<MainWindow> window;
  QString workId;

  ~RailDesk() override { window.reset(); }

  /// 长夜 (novel): 第一章 "夜雨，灯下。" and an empty 第二章. 雪夜 (script): two episodes, the
  /// second with two scene headings.
  QString makeWork(bool script) {
    WorkDoc doc;
    if (script) {
      doc.title = QStringLiteral("雪夜");
      // Each line starting with △ is a scene heading, so 赶路 holds two scenes.
      doc.volumes << testing::volume(
          QStringLiteral("v1"), QStringLiteral("第一季"),
          {chapter(QStringLiteral("e1"), QStringLiteral("重逢"),
                   railParas({QStringLiteral("△ 书房　夜　内　人物：沈砚"), QStringLiteral("沈砚：谁？")})),
           chapter(QStringLiteral("e2"), QStringLiteral("赶路"),
                   railParas({QStringLiteral("△ 官道　晨　外　人物：老周"), QStringLiteral("老周：快到了。"),
                              QStringLiteral("△ 城门口　黄昏　外　人物：阿九"),
                              QStringLiteral("阿九：等等我！")}))});
    } else {
      doc.title = QStringLiteral("长夜");
      doc.volumes << testing::volume(
          QStringLiteral("v1"), QStringLiteral("第一卷"),
          {chapter(QStringLiteral("c1"), QStringLiteral("第一章"), QStringLiteral("<p>夜雨，灯下。</p>")),
           chapter(QStringLiteral("c2"), QStringLiteral("第二章"))});
    }
    // Returns an empty id when the write does not land in SQLite, so each caller's isEmpty() check
    // fails.
    workId = ctx->works().createWork(doc.title, script ? WorkKind::Script : WorkKind::Novel);
    if (ctx->works().writeAll(doc, workId) != kStorageLabelSqlite) return {};
    return workId;
  }
  void openWindow() {
    window = std::make_unique<MainWindow>();
    window->attach(*ctx);
    window->resize(1400, 900);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
  }
  void openWork() {
    QVERIFY(ctx->session().openWork(workId));
    // Runs the work loading that opening queued, then flushes posted events.
    scheduler.advance(1);
    QCoreApplication::processEvents();
  }
  /// A ready profile; opening a tool sends nothing, so no server is needed.
  void readyModel() {
    // Enabled with a base URL, model and key so the tools see a ready profile; opening a tool
    // sends nothing to that URL.
    ai::ModelProfile p;
    p.provider = QStringLiteral("custom");
    p.enabled = true;
    p.baseUrl = QStringLiteral("http://127.0.0.1:9/v1");
    p.model = QStringLiteral("local-model");
    p.apiKey = QStringLiteral("sk-test");
    ctx->profiles().saveProfile(p);
  }
  EditorView* view() { return window->editorView(); }
  InspectorRail* rail() { return view()->inspectorRail(); }
  RailDoor* door(const QString& key) { return rail()->door(key); }
  // Opens the fold only when the door is hidden and the fold closed, fails if the door is still
  // hidden, clicks it, then runs whatever the click queued.
  void click(const QString& key) {
    if (!rail()->foldOpen() && !door(key)->isVisible())
      QTest::mouseClick(rail()->foldButton(), Qt::LeftButton);
    QVERIFY2(door(key)->isVisible(), qPrintable(key));
    QTest::mouseClick(door(key), Qt::LeftButton);
    scheduler.advance(1);
    QCoreApplication::processEvents();
  }
};

// Handles null, so a panel that was never created counts as not shown.
bool shown(const QWidget* w) { return w && w->isVisible(); }

}  // namespace

class TestInspectorRail : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void figuresFollowTheBook() {
    RailDesk d;
    QVERIFY(!d.makeWork(false).isEmpty());
    // The memory knows a foreshadow the ledger never received: the door warns.
    continuity::BookMemory memory;
    memory.fs.insert(QStringLiteral("f1"), continuity::MemForeshadow{});
    QVERIFY(continuity::saveBookMemory(d.ctx->kv(), d.workId, memory));
    d.openWindow();
    d.openWork();

    // 第一章's text 夜雨，灯下。 is six characters, counted with its punctuation.
    QCOMPARE(d.rail()->chapterCountText(), QStringLiteral("本章  6 字"));
    QCOMPARE(d.rail()->statLineText(), QStringLiteral(" 全书 6 字 · 2 章 · 净 4"));
    QVERIFY(d.rail()->statLineToolTip().startsWith(
        QStringLiteral("全书 6 字 · 2 章 · 净 4（存储：SQLite，本章载入 ")));
    QCOMPARE(d.door(QStringLiteral("assets"))->value(), QStringLiteral("0"));
    // The map door shows the same figure as the outline badge, here two chapters.
    QCOMPARE(d.door(QStringLiteral("map"))->value(), d.view()->outlineBadge()->text());
    QCOMPARE(d.door(QStringLiteral("map"))->value(), QStringLiteral("2"));
    QCOMPARE(d.door(QStringLiteral("foreshadow"))->value(), QStringLiteral("0"));
    QVERIFY(d.door(QStringLiteral("foreshadow"))->warn());
    QCOMPARE(d.door(QStringLiteral("memory"))->value(), QStringLiteral("0 / 2 章 ›"));
    QCOMPARE(d.door(QStringLiteral("type"))->value(), QStringLiteral("17px · 820宽 ›"));
    QCOMPARE(d.door(QStringLiteral("model"))->value(), QStringLiteral("未启用"));
    QCOMPARE(d.door(QStringLiteral("drafts"))->value(), QStringLiteral("没有 ›"));
    QCOMPARE(d.door(QStringLiteral("versions"))->label(), QStringLiteral("本章历史版本"));
    QCOMPARE(d.door(QStringLiteral("versions"))->value(), QStringLiteral("0 个 ›"));

    // A new chapter: the book's count and the story map's figure follow; the empty chapter
    // has no net count.
    d.view()->actions().create(QStringLiteral("v1"));
    d.scheduler.advance(1);
    QCOMPARE(d.rail()->chapterCountText(), QStringLiteral("本章  0 字"));
    QCOMPARE(d.rail()->statLineText(), QStringLiteral(" 全书 6 字 · 3 章"));
    QCOMPARE(d.door(QStringLiteral("map"))->value(), QStringLiteral("3"));

    // Typing and its save: the chapter's figures and its version count follow.
    d.view()->pane()->editor()->setFocus();
    for (QChar ch : QStringLiteral("雪落。"))
      QTest::sendKeyEvent(QTest::Click, d.view()->pane()->editor(), Qt::Key_unknown, QString(ch),
                          Qt::NoModifier);
    // Both delays are stepped, so the save and the recount run; the save also makes the chapter's
    // first version.
    d.scheduler.advance(kSaveDelayMs + kCountDelayMs);
    QCOMPARE(d.rail()->chapterCountText(), QStringLiteral("本章  3 字"));
    QCOMPARE(d.rail()->statLineText(), QStringLiteral(" 全书 9 字 · 3 章 · 净 2"));
    QCOMPARE(d.door(QStringLiteral("versions"))->value(), QStringLiteral("1 个 ›"));

    // An asset written while the library is open shows once it closes.
    bible::Asset a;
    a.id = QStringLiteral("a1");
    a.workId = d.workId;
    a.kind = bible::AssetKind::Character;
    a.title = QStringLiteral("沈砚");
    QVERIFY(d.ctx->assets().saveAsset(a));
    // The door still reads 0 while the asset panel is open; it updates after the panel is
    // rejected.
    d.click(QStringLiteral("assets"));
    QVERIFY(shown(d.view()->assetHost()->panel()));
    d.view()->assetHost()->panel()->reject();
    QCOMPARE(d.door(QStringLiteral("assets"))->value(), QStringLiteral("1"));

    // A foreshadow entered in the ledger: counted, and the warning is gone.
    d.click(QStringLiteral("foreshadow"));
    ForeshadowPanel* fs = d.view()->foreshadowPanel();
    QVERIFY(shown(fs));
    // The entry is created and titled through the panel, and closing it saves and refreshes the
    // door.
    fs->createEntry();
    fs->titleField()->setText(QStringLiteral("玉佩"));
    fs->closePanel();
    QCOMPARE(d.door(QStringLiteral("foreshadow"))->value(), QStringLiteral("1"));
    QVERIFY(!d.door(QStringLiteral("foreshadow"))->warn());

    // The model door names the model once a profile is ready (the settings report a save).
    d.readyModel();
    // Called directly, as the settings would after a save, since no settings panel is used here.
    d.view()->refreshModelDoor();
    QCOMPARE(d.door(QStringLiteral("model"))->value(), QStringLiteral("local-model"));
    QVERIFY(!d.door(QStringLiteral("model"))->warn());
  }

  void kindDecidesTheToolDoors_data() {
    QTest::addColumn<bool>("script");
    QTest::addColumn<QStringList>("shownKeys");
    QTest::addColumn<QStringList>("hiddenKeys");
    QTest::addColumn<QString>("countPrefix");
    QTest::addColumn<QString>("versionsLabel");
    // A novel shows the adaptation doors and hides the scene doors; a script the reverse, with 集
    // in place of 章 in its labels.
    QTest::newRow("novel") << false << QStringList{u"adapt"_qs, u"batch"_qs}
                           << QStringList{u"scenes"_qs, u"storyboard"_qs} << u"本章 "_qs
                           << u"本章历史版本"_qs;
    QTest::newRow("script") << true << QStringList{u"scenes"_qs, u"storyboard"_qs}
                            << QStringList{u"adapt"_qs, u"batch"_qs} << u"本集 "_qs << u"本集历史版本"_qs;
  }
  void kindDecidesTheToolDoors() {
    QFETCH(bool, script);
    QFETCH(QStringList, shownKeys);
    QFETCH(QStringList, hiddenKeys);
    QFETCH(QString, countPrefix);
    QFETCH(QString, versionsLabel);
    RailDesk d;
    QVERIFY(!d.makeWork(script).isEmpty());
    d.openWindow();
    d.openWork();
    // Opening the fold shows every door of this kind; closing it hides the rarer ones again,
    // search among them.
    QTest::mouseClick(d.rail()->foldButton(), Qt::LeftButton);
    QCOMPARE(d.rail()->foldButton()->text(), QStringLiteral("收起源头与备份"));
    for (const QString& key : shownKeys) QVERIFY2(d.door(key)->isVisible(), qPrintable(key));
    for (const QString& key : hiddenKeys) QVERIFY2(!d.door(key)->isVisible(), qPrintable(key));
    QVERIFY(d.rail()->chapterCountText().startsWith(countPrefix));
    QVERIFY(d.rail()->statLineText().contains(script ? u" 集"_qs : u" 章"_qs));
    QCOMPARE(d.door(QStringLiteral("versions"))->label(), versionsLabel);
    QTest::mouseClick(d.rail()->foldButton(), Qt::LeftButton);
    QCOMPARE(d.rail()->foldButton()->text(), QStringLiteral("记忆 · 备份 · 设置"));
    QVERIFY(!d.door(QStringLiteral("search"))->isVisible());
  }

  // One row per door: the door of a work of that kind opens its panel; the model tools ask for
  // the model settings while no profile is ready.
  void eachDoorOpensItsPanel() {
    // key names the door, script the kind of work, model whether a profile is ready, and open
    // checks which panel came up.
    struct Row {
      const char* key;
      bool script;
      bool model;
      std::function<bool(RailDesk&)> open;
    };
    // Builds a check that the settings panel is shown on the named tab.
    const auto settingsOn = [](const char* tab) {
      return [tab](RailDesk& d) {
        return shown(d.window->settingsPanel()) &&
               d.window->settingsPanel()->currentTab() == QLatin1String(tab);
      };
    };
    // storyboard, adapt and batch each have two rows: with a ready model the tool opens; without
    // one the settings open on the ai tab.
    const QList<Row> rows = {
        {"assets", false, false, [](RailDesk& d) { return shown(d.view()->assetHost()->panel()); }},
        {"map", false, false, [](RailDesk& d) { return shown(d.view()->outlinePanel()); }},
        {"foreshadow", false, false, [](RailDesk& d) { return shown(d.view()->foreshadowPanel()); }},
        {"memory", false, false, [](RailDesk& d) { return shown(d.view()->memoryPanel()); }},
        {"scenes", true, false, [](RailDesk& d) { return shown(d.view()->scenePanel()); }},
        {"storyboard", true, true, [](RailDesk& d) { return shown(d.view()->storyboardPanel()); }},
        {"storyboard", true, false, settingsOn("ai")},
        {"adapt", false, true, [](RailDesk& d) { return shown(d.view()->adaptPanel()); }},
        {"adapt", false, false, settingsOn("ai")},
        {"batch", false, true, [](RailDesk& d) { return shown(d.view()->scriptBatch()); }},
        {"batch", false, false, settingsOn("ai")},
        {"search", false, false, [](RailDesk& d) { return shown(d.view()->searchPanel()); }},
        {"drafts", false, false, [](RailDesk& d) { return shown(d.view()->draftPanel()); }},
        {"versions", false, false, [](RailDesk& d) { return shown(d.view()->versionPanel()); }},
        {"backups", false, false, [](RailDesk& d) { return shown(d.window->backupPanel()); }},
        {"import", false, false, [](RailDesk& d) { return shown(d.window->importPanel()); }},
        {"type", false, false, settingsOn("type")},
        {"model", false, false, settingsOn("ai")},
    };
    for (const Row& row : rows) {
      const QString key = QString::fromLatin1(row.key);
      // A fresh desk per row, so a panel left open by an earlier row cannot satisfy a later check.
      RailDesk d;
      QVERIFY(!d.makeWork(row.script).isEmpty());
      if (row.model) d.readyModel();
      d.openWindow();
      d.openWork();
      d.click(key);
      QVERIFY2(row.open(d), qPrintable(key + (row.model ? u" (model ready)"_qs : QString())));
      // A tool that needs the model never opens without it.
      if (!row.model && (key == u"storyboard" || key == u"adapt" || key == u"batch")) {
        QVERIFY(!shown(d.view()->storyboardPanel()) && !shown(d.view()->adaptPanel()) &&
                !shown(d.view()->scriptBatch()));
      }
    }
  }

  void pendingDraftsOpenTheFold_data() {
    QTest::addColumn<bool>("draft");
    QTest::newRow("a pending draft") << true;
    QTest::newRow("none") << false;
  }
  void pendingDraftsOpenTheFold() {
    QFETCH(bool, draft);
    RailDesk d;
    QVERIFY(!d.makeWork(false).isEmpty());
    if (draft) {
      // A pending rescue draft for 第二章 of this work, written before the window exists.
      QVERIFY(drafts::write(d.ctx->kv(), RescueDraft{QStringLiteral("c2"), d.workId, QStringLiteral("第二章"),
                                                     QStringLiteral("<p>新</p>"), 1, d.clock.nowMs()}));
    }
    d.openWindow();
    // The fold starts closed; only opening the work, with a draft pending, opens it.
    QVERIFY(!d.rail()->foldOpen());
    d.openWork();
    QCOMPARE(d.rail()->foldOpen(), draft);
    QCOMPARE(d.door(QStringLiteral("drafts"))->isVisible(), draft);
    QCOMPARE(d.door(QStringLiteral("drafts"))->warn(), draft);
    QCOMPARE(d.door(QStringLiteral("drafts"))->value(),
             draft ? QStringLiteral("1 条待处理 ›") : QStringLiteral("没有 ›"));
    if (!draft) return;
    // Closed by the author, the fold stays closed while nothing new is pending.
    QTest::mouseClick(d.rail()->foldButton(), Qt::LeftButton);
    d.scheduler.advance(1);
    QVERIFY(!d.rail()->foldOpen());
  }

  void sceneJumpLandsInTheChapter() {
    RailDesk d;
    QVERIFY(!d.makeWork(true).isEmpty());
    d.openWindow();
    d.openWork();
    QCOMPARE(d.ctx->session().currentChapterId(), QStringLiteral("e1"));
    d.click(QStringLiteral("scenes"));
    ScenePanel* sheet = d.view()->scenePanel();
    QVERIFY(shown(sheet));
    // The third scene of the book is the second of 赶路.
    int order = -1;
    // sceneIndex counts from zero within a chapter, so index 1 is 赶路's second heading.
    for (const scenes::Scene& s : sheet->sheet().scenes)
      if (s.chapterId == u"e2" && s.sceneIndex == 1) order = s.order;
    QVERIFY(order >= 0);
    sheet->selectScene(order);
    QTest::mouseClick(sheet->gotoButton(), Qt::LeftButton);
    QVERIFY(!sheet->isVisible());
    QCOMPARE(d.ctx->session().currentChapterId(), QStringLiteral("e2"));
    // The editor moves only once it has laid out the chapter.
    QVERIFY(!d.view()->pane()->editor()->textCursor().block().text().startsWith(u"△ 城门口"_qs));
    d.scheduler.advance(150);
    QCOMPARE(d.view()->pane()->editor()->textCursor().block().text(),
             QStringLiteral("△ 城门口　黄昏　外　人物：阿九"));

    // Within the chapter already open, the jump is at once.
    d.click(QStringLiteral("scenes"));
    // Reuses the same sheet, now within the open chapter, so no scheduler step is needed before
    // the check.
    for (const scenes::Scene& s : sheet->sheet().scenes)
      if (s.chapterId == u"e2" && s.sceneIndex == 0) order = s.order;
    sheet->selectScene(order);
    QTest::mouseClick(sheet->gotoButton(), Qt::LeftButton);
    QCOMPARE(d.view()->pane()->editor()->textCursor().block().text(),
             QStringLiteral("△ 官道　晨　外　人物：老周"));
  }

  void screenshots() {
    // Skipped unless a screenshot folder is given; each kind is shot with the fold closed and
    // open.
    if (qEnvironmentVariableIsEmpty("PENVALE_SCREENSHOT_DIR")) QSKIP("no screenshot folder");
    for (const bool script : {false, true}) {
      RailDesk d;
      QVERIFY(!d.makeWork(script).isEmpty());
      d.openWindow();
      d.openWork();
      const QString kind = script ? u"script"_qs : u"novel"_qs;
      testing::shootThemes(*d.ctx, d.window.get(), u"rail-%1-closed"_qs.arg(kind));
      d.rail()->setFoldOpen(true);
      testing::shootThemes(*d.ctx, d.window.get(), u"rail-%1-open"_qs.arg(kind));
    }
  }
};

PENVALE_TEST_GUI_MAIN(TestInspectorRail)
#include "tst_inspector_rail.moc"
