// The one-chapter adaptation panel through the real context against the scripted model
// service: the source limit, a streamed answer cleaned, checked and placed as a new episode,
// a stopped answer that cannot be placed, replace and append shown in the editor (the old
// text kept in the history, saved), and the way to the model settings.
#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QPushButton>
#include <QtTest>

#include "context_run.h"
#include "core/text.h"
#include "fake_llm_server.h"
#include "logic/adapt/script_format.h"
#include "logic/ai/profile_store.h"
#include "logic/safety/safety_session.h"
#include "logic/workspace/app.h"
#include "logic/workspace/app_context.h"
#include "store/workstore.h"
#include "testenv.h"
#include "theme_shots.h"
#include "ui/adapt/adapt_panel.h"
#include "ui/editor/editor_pane.h"
#include "ui/main_window.h"
#include "ui/workspace/editor_view.h"
#include "work_builders.h"

using namespace penvale;
using penvale::testing::FakeLlmServer;
using penvale::testing::FakeResponse;
using penvale::testing::RecordedRequest;

namespace {

// The raw answer as the fake server streams it: an opening fence, an episode title line and a
// blank line come before the script, and a closing fence follows it. The panel has to drop all
// four so that what it keeps equals kScript.
const QString kAnswer =
    u"```\n第3集：雪夜\n\n△ 雪地　夜　外　人物：沈砚、柳三\n沈砚：走。\n柳三：等等。\n```"_qs;
// The three script lines between the title and the closing fence. The tests compare result(),
// outputText() and the placed HTML (through scriptToHtml) against this text.
const QString kScript = u"△ 雪地　夜　外　人物：沈砚、柳三\n沈砚：走。\n柳三：等等。"_qs;

// Splits text into chunks of ceil(size / n) characters so the fake stream sends it as several
// deltas. The result can hold fewer than n chunks: with 10 characters and n = 6 the step is 2,
// giving 5 chunks. An empty text gives no chunks.
QStringList pieces(const QString& text, int n) {
  QStringList out;
  const qsizetype step = (text.size() + n - 1) / n;
  for (qsizetype i = 0; i < text.size(); i += step) out << text.mid(i, step);
  return out;
}

// A ContextRun with a local fake model server, a shown host widget and the panel under test. The
// panel is parented to host, so the rig never deletes it itself.
struct AdaptRig : testing::ContextRun {
  FakeLlmServer server;
  QString workId;
  QWidget host;
  AdaptPanel* panel = nullptr;

  // Chapters: 雪夜 (1,500 characters), 渡口 (short), 长章 (12,001), 整章 (12,000).
  bool setUp(bool withModel = true) {
    // The server must be listening first, because the profile's base URL is taken from
    // server.url().
    if (!server.listen()) return false;
    // Passing false saves no profile, which leaves the panel without a model; the settings test
    // relies on this.
    if (withModel) {
      ai::ModelProfile p;
      p.provider = u"custom"_qs;
      p.enabled = true;
      p.baseUrl = server.url(u"/v1"_qs);
      p.model = u"local-model"_qs;
      p.apiKey = u"sk-test"_qs;
      ctx->profiles().saveProfile(p);
    }
    // Creates the work only to get an id; its content comes from writeAll below.
    workId = ctx->works().createWork(u"长夜"_qs);
    // The two long chapters sit on either side of the source limit: c3 is one character over and
    // c4 is exactly on it. c1's 1,500 characters reappear in the replace question and in the
    // history check.
    const WorkDoc doc = testing::document(
        u"长夜"_qs,
        {testing::volume(
            u"v1"_qs, u"第一卷"_qs,
            {testing::chapter(u"c1"_qs, u"雪夜"_qs, u"<p>"_qs + QString(1500, u'雪') + u"</p>"_qs),
             testing::chapter(u"c2"_qs, u"渡口"_qs, u"<p>渡口无人。</p>"_qs),
             testing::chapter(u"c3"_qs, u"长章"_qs, u"<p>"_qs + QString(12001, u'长') + u"</p>"_qs),
             testing::chapter(u"c4"_qs, u"整章"_qs, u"<p>"_qs + QString(12000, u'整') + u"</p>"_qs)})});
    // Set-up fails unless the store reports the SQLite label for the write.
    if (ctx->works().writeAll(doc, workId) != kStorageLabelSqlite) return false;
    // The work is opened in the session before the panel is built, so the panel starts on the
    // session's first chapter (c1).
    if (!ctx->session().openWork(workId)) return false;
    host.resize(1240, 820);
    host.show();
    panel = new AdaptPanel(*ctx, &host);
    return true;
  }

  // Reloads the work from the store rather than the session, to check what was really saved. The
  // returned pointer refers to one function-static copy, so each call overwrites the previous
  // result. Returns nullptr when loading fails or no chapter has that id.
  const Chapter* stored(const QString& id) {
    static Chapter copy;
    const std::optional<WorkDoc> d = ctx->works().loadWorkDoc(workId);
    if (!d) return nullptr;
    for (const Volume& v : d->volumes)
      for (const Chapter& c : v.chapters)
        if (c.id == id) return &(copy = c);
    return nullptr;
  }
};

// The i-th entry of the request's "messages" array. In these tests index 0 is the system prompt
// and index 1 is the user prompt.
QJsonObject messageOf(const RecordedRequest& r, int i) {
  return r.json().value(u"messages"_qs).toArray().at(i).toObject();
}

}  // namespace

class TestAdaptPanel : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void sourceLimitRefusedBeforeSending();
  void streamedAnswerCleanedCheckedAndPlacedAsNewEpisode();
  void stoppedAnswerStaysButCannotBePlaced();
  void replaceAndAppendShownInTheEditor();
  void withoutAModelTheToolSendsToSettings();
};

// The limit is inclusive. 12,001 characters are refused before any request is made, while 12,000
// go through and finish with a result that can be placed.
void TestAdaptPanel::sourceLimitRefusedBeforeSending() {
  AdaptRig rig;
  QVERIFY(rig.setUp());
  rig.server.onPath("/v1/chat/completions", FakeResponse::chatStream(pieces(kAnswer, 3)));
  rig.panel->open();
  QCOMPARE(rig.panel->chosenId(), u"c1"_qs);
  rig.panel->chooseChapter(u"c3"_qs);
  rig.panel->startAdaptation();
  QCOMPARE(rig.panel->message(),
           u"这一章 12001 字，超过单次改编上限 12000 字。先在正文里把它拆成一节再改。"_qs);
  QVERIFY(!rig.panel->running());
  QCOMPARE(rig.server.requestCount(), 0);

  rig.panel->chooseChapter(u"c4"_qs);
  rig.panel->startAdaptation();
  QVERIFY(rig.panel->running());
  // Waits up to 10 s for the real network round trip to the fake server to end.
  QTRY_VERIFY_WITH_TIMEOUT(!rig.panel->running(), 10000);
  QCOMPARE(rig.server.requestCount(), 1);
  QVERIFY(rig.panel->canPlace());
}

void TestAdaptPanel::streamedAnswerCleanedCheckedAndPlacedAsNewEpisode() {
  AdaptRig rig;
  QVERIFY(rig.setUp());
  // Six deltas this time, so the cleaning is checked while the text arrives in parts.
  rig.server.onPath("/v1/chat/completions", FakeResponse::chatStream(pieces(kAnswer, 6), {}, 20));
  QList<adapt::PlaceOutcome> placed;
  QObject::connect(rig.panel, &AdaptPanel::placed, [&placed](const adapt::PlaceOutcome& o) { placed << o; });
  rig.panel->open();
  rig.panel->chooseChapter(u"c2"_qs);
  rig.panel->setForm(adapt::ScriptForm::Film);
  rig.panel->setHint(u"不要加新人物"_qs);
  QCOMPARE(rig.panel->outputText(), u"左边选一章，点下面「开始改编」，结果会边收边显示在这里。"_qs);
  // Before any result exists, none of the place buttons is usable.
  QVERIFY(!rig.panel->newEpisodeButton()->isEnabled());
  rig.panel->startAdaptation();
  // Checked at once after start, before any byte has arrived: the waiting lines show and the start
  // button has turned into the stop button.
  QCOMPARE(rig.panel->metaText(), u"连上了，等第一个字…"_qs);
  QCOMPARE(rig.panel->outputText(), u"正在拆场景…"_qs);
  QCOMPARE(rig.panel->startButton()->text(), u"停止"_qs);
  // While it streams, neither the fence line nor the title is ever shown raw.
  QTRY_VERIFY(rig.panel->metaText().startsWith(u"已收 "_qs));
  QVERIFY(rig.panel->metaText().endsWith(u" 字 · 边到边改"_qs));
  // The fence's backtick never reaches the output while streaming.
  QVERIFY(!rig.panel->outputText().startsWith(u"`"_qs));
  QTRY_VERIFY_WITH_TIMEOUT(!rig.panel->running(), 10000);

  // After the stream ends, the fence and title are gone from both the stored result and the shown
  // text.
  QCOMPARE(rig.panel->result(), kScript);
  QCOMPARE(rig.panel->outputText(), kScript);
  QCOMPARE(rig.panel->message(), u"接完了，格式过关"_qs);
  // The check line counts one scene, two dialogue lines and three lines for kScript.
  QCOMPARE(rig.panel->checkText(), u"1 场 · 2 句台词 · 3 行 · 格式过关，场次表能直接认出来"_qs);
  QCOMPARE(rig.panel->metaText(), u"耗时 0 ms"_qs);
  QVERIFY(rig.panel->replaceButton()->isEnabled());
  // The replace button names the chosen source chapter, c2.
  QCOMPARE(rig.panel->replaceButton()->text(), u"替换「渡口」正文"_qs);

  const RecordedRequest r = rig.server.requests().first();
  QCOMPARE(messageOf(r, 0).value(u"content"_qs).toString(), adapt::screenwriterSystem());
  // The user prompt carries the target form, the source title, the author's hint and the chapter's
  // text with its <p> tags stripped.
  QCOMPARE(messageOf(r, 1).value(u"content"_qs).toString(),
           u"目标形态：电影/"
           u"短片剧本，节奏紧凑，能合并的相邻场景合并。这一段将作为《第渡口》。\n原章标题：《渡口》。\n"
           "作者额外要求（优先遵守）：不要加新人物\n\n以下是小说正文，请改写成剧本正文：\n\n渡口无人。"_qs);
  QCOMPARE(r.json().value(u"max_tokens"_qs).toInt(), 4000);
  QVERIFY(r.json().value(u"stream"_qs).toBool());

  // Writes screenshots only when the screenshot folder variable is set, and leaves the theme on
  // paper.
  testing::shootThemes(*rig.ctx, &rig.host, u"adapt-panel"_qs);

  // Placing hides the panel and emits placed exactly once with a successful outcome.
  rig.panel->place(adapt::PlaceMode::NewEpisode);
  QVERIFY(rig.panel->isHidden());
  QCOMPARE(placed.count(), 1);
  QVERIFY(placed.first().ok);
  QCOMPARE(placed.first().message, u"已建成新章"_qs);
  // Right after its source chapter, current, and in the library with the structure.
  QStringList titles;
  // The new chapter is inserted right after its source c2, titled after it, and it becomes the
  // current chapter.
  for (const Chapter& c : rig.ctx->session().doc().volumes.first().chapters) titles << c.title;
  QCOMPARE(titles, (QStringList{u"雪夜"_qs, u"渡口"_qs, u"渡口（剧本）"_qs, u"长章"_qs, u"整章"_qs}));
  const QString newId = rig.ctx->session().currentChapterId();
  QCOMPARE(rig.ctx->session().currentChapter()->title, u"渡口（剧本）"_qs);
  // Reads the store to show the new chapter was saved with the script's HTML and a character count
  // taken from that HTML.
  const Chapter* row = rig.stored(newId);
  QVERIFY(row);
  QCOMPARE(row->content, adapt::scriptToHtml(kScript));
  QCOMPARE(row->chars, text::chapterChars(row->content));
  QVERIFY(!rig.ctx->session().saveFailed());
}

void TestAdaptPanel::stoppedAnswerStaysButCannotBePlaced() {
  AdaptRig rig;
  QVERIFY(rig.setUp());
  // The first request gets one delta and then hangs. The trailing 1 limits this response to a
  // single request, so the second start below falls through to the plain stall and gets no text.
  rig.server.on(
      [](const RecordedRequest&) { return true; },
      FakeResponse::stalledStream(testing::sseDelta(u"```\n△ 雪地　夜　外　人物：沈砚\n沈砚：走"_qs)), 1);
  rig.server.on([](const RecordedRequest&) { return true; }, FakeResponse::stall());
  rig.panel->open();
  rig.panel->startAdaptation();
  // The partial text is already stripped of its fence while the stream still hangs.
  QTRY_VERIFY_WITH_TIMEOUT(rig.panel->outputText().startsWith(u"△"_qs), 10000);
  // Stopping keeps the text shown, but it leaves no result that can be placed; only copying still
  // works.
  rig.panel->stop();
  QTRY_VERIFY(!rig.panel->running());
  QCOMPARE(rig.panel->message(), u"已停止：留下的文字可以复制，但不能落成正文"_qs);
  QCOMPARE(rig.panel->outputText(), u"△ 雪地　夜　外　人物：沈砚\n沈砚：走"_qs);
  QVERIFY(!rig.panel->canPlace());
  QVERIFY(!rig.panel->replaceButton()->isEnabled());
  QVERIFY(!rig.panel->newEpisodeButton()->isEnabled());
  QVERIFY(!rig.panel->appendButton()->isEnabled());
  rig.panel->copyResult();
  QCOMPARE(rig.panel->message(), u"已复制到剪贴板"_qs);
  QCOMPARE(QGuiApplication::clipboard()->text(), rig.panel->outputText());

  // Before the first text the waiting line changes every 2.2 s; closing stops the request.
  rig.panel->startAdaptation();
  // The waiting lines follow the scheduler. One step later the second line shows, and four steps
  // after start the first line is back.
  QCOMPARE(rig.panel->outputText(), u"正在拆场景…"_qs);
  rig.scheduler.advance(kAdaptWaitStepMs);
  QCOMPARE(rig.panel->outputText(), u"正在写场景头…"_qs);
  rig.scheduler.advance(kAdaptWaitStepMs * 3);
  QCOMPARE(rig.panel->outputText(), u"正在拆场景…"_qs);
  // Closing the panel while it waits hides it and also ends the running request.
  rig.panel->closePanel();
  QVERIFY(rig.panel->isHidden());
  QTRY_VERIFY(!rig.panel->running());
}

// Uses a real MainWindow so the placed script is checked in the editor pane as well as in the
// session and the store.
void TestAdaptPanel::replaceAndAppendShownInTheEditor() {
  AdaptRig rig;
  QVERIFY(rig.setUp());
  rig.server.onPath("/v1/chat/completions", FakeResponse::chatStream(pieces(kAnswer, 2)));
  MainWindow w;
  w.attach(*rig.ctx);
  w.resize(1300, 860);
  w.show();
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  QVERIFY(rig.ctx->session().openWork(rig.workId));
  rig.ctx->session().selectChapter(u"c1"_qs);
  rig.scheduler.advance(1);  // the pane takes edits as the author's once its load has settled
  EditorPane* pane = w.editorView()->pane();
  QVERIFY(pane);
  const QString oldC1 = rig.ctx->session().findChapter(u"c1"_qs)->content;
  const QString oldPlain = pane->editor()->toPlainText();
  QVERIFY(rig.ctx->safety());
  // Parented to the editor view, as in the app.
  AdaptPanel panel(*rig.ctx, w.editorView());

  panel.open();
  QCOMPARE(panel.chosenId(), u"c1"_qs);
  panel.startAdaptation();
  QTRY_VERIFY_WITH_TIMEOUT(panel.canPlace(), 10000);
  // Only the first confirmation is refused. That place call must leave c1 unchanged; the second
  // call goes through.
  rig.prompter.answers = {false};
  panel.place(adapt::PlaceMode::Replace);
  QCOMPARE(
      rig.prompter.questions.last(),
      u"用剧本替换《雪夜》的正文？\n原 1,500 字会被整章覆盖（旧内容仍在历史版本里，Ctrl+Z 也能撤回）。"_qs);
  QCOMPARE(rig.ctx->session().findChapter(u"c1"_qs)->content, oldC1);
  panel.place(adapt::PlaceMode::Replace);
  QVERIFY(panel.isHidden());
  const QString html = adapt::scriptToHtml(kScript);
  QCOMPARE(rig.ctx->session().findChapter(u"c1"_qs)->content, html);
  // The store holds the same HTML as the session right after replacing.
  QCOMPARE(rig.stored(u"c1"_qs)->content, html);
  QCOMPARE(pane->editor()->toPlainText(), kScript);
  // The replaced text is in the chapter's history.
  bool kept = false;
  // Some saved version of c1 still has the old 1,500 characters.
  for (const VersionEntry& v : rig.ctx->safety()->versions().listVersions(u"c1"_qs))
    kept = kept || v.chars == 1500;
  QVERIFY(kept);
  // As the question promises, Ctrl+Z brings the old text back, and the chapter follows it.
  pane->undo();
  QCOMPARE(pane->editor()->toPlainText(), oldPlain);
  // QTRY because the session's chapter follows the editor's undo later, not at once.
  QTRY_COMPARE(text::chapterChars(rig.ctx->session().findChapter(u"c1"_qs)->content), 1500);
  pane->redo();
  QCOMPARE(pane->editor()->toPlainText(), kScript);
  QTRY_COMPARE(rig.ctx->session().findChapter(u"c1"_qs)->content, html);

  // Appending to another chapter opens it and adds the script after its text.
  const QString oldC2 = rig.ctx->session().findChapter(u"c2"_qs)->content;
  panel.open();
  panel.startAdaptation();
  QTRY_VERIFY_WITH_TIMEOUT(panel.canPlace(), 10000);
  // The append target is chosen apart from the source chapter, which stays c1.
  panel.setAppendTarget(u"c2"_qs);
  panel.place(adapt::PlaceMode::Append);
  QCOMPARE(rig.ctx->session().currentChapterId(), u"c2"_qs);
  // The script's HTML is added after c2's old HTML. The editor shows it as a new line after the
  // old text, and the stored count is recounted from the joined HTML.
  QCOMPARE(rig.ctx->session().findChapter(u"c2"_qs)->content, oldC2 + html);
  QCOMPARE(rig.stored(u"c2"_qs)->content, oldC2 + html);
  QCOMPARE(rig.stored(u"c2"_qs)->chars, text::chapterChars(QString(oldC2 + html)));
  QCOMPARE(pane->editor()->toPlainText(), u"渡口无人。\n"_qs + kScript);
}

// With no saved profile, starting only shows the not-configured message and sends nothing.
void TestAdaptPanel::withoutAModelTheToolSendsToSettings() {
  AdaptRig rig;
  QVERIFY(rig.setUp(false));
  QSignalSpy needConfig(rig.panel, &AdaptPanel::needConfig);
  QSignalSpy closed(rig.panel, &AdaptPanel::closed);
  rig.panel->open();
  rig.panel->startAdaptation();
  QVERIFY(rig.panel->message().startsWith(u"模型还没配好"_qs));
  QCOMPARE(rig.server.requestCount(), 0);
  QPushButton* configure = nullptr;
  // Finds the configure button by its text among the visible buttons only.
  for (QPushButton* b : rig.panel->findChildren<QPushButton*>())
    if (b->text() == u"去配置"_qs && b->isVisible()) configure = b;
  QVERIFY(configure);
  // One click both asks for the settings and closes the panel.
  QTest::mouseClick(configure, Qt::LeftButton);
  QCOMPARE(needConfig.count(), 1);
  QCOMPARE(closed.count(), 1);
  QVERIFY(rig.panel->isHidden());
}

// Pins the time zone, turns on test paths and runs offscreen before the QApplication exists.
PENVALE_TEST_GUI_MAIN(TestAdaptPanel)
#include "tst_adapt_panel.moc"
