// The session logic of the open work against a real library in throw-away folders, with
// time moved by hand: autosave, counts, rescue drafts, the daily counter and closing.
#include <QDir>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "app_session_fixture.h"
#include "core/text.h"
#include "logic/ai/profile_store.h"
#include "logic/workspace/app.h"
#include "logic/workspace/app_context.h"
#include "logic/workspace/daily_stats.h"
#include "logic/workspace/exit_wipe.h"
#include "logic/workspace/settings.h"
#include "logic/workspace/startup_jobs.h"
#include "manual_time.h"
#include "memory_secret_store.h"
#include "store/assetstore.h"
#include "store/kvstore.h"
#include "store/libdb.h"
#include "store/sqlite.h"
#include "store/workstore.h"
#include "testenv.h"

using namespace penvale;
using namespace penvale::testing;

namespace {

QString para(const QString& s) { return QStringLiteral("<p>") + s + QStringLiteral("</p>"); }

}  // namespace

class TestApp : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void typingSavesOnlyAfterQuietAndCtrlSSavesAtOnce();
  void renameRewritesStructureAndThatChapterOnly_data();
  void renameRewritesStructureAndThatChapterOnly();
  void contentChangeLeavesStructureAlone();
  void countFollowsTypingAfterDelayAndGuardsDeletion_data();
  void countFollowsTypingAfterDelayAndGuardsDeletion();
  void leavingAChapterWritesItsPendingText();
  void dailyCounter();
  void fallbackSaveIsAFailureAndKeepsTheDraft();
  void draftsOfACrashArePendingAndRestore();
  void draftOfAnEarlierRunOutlivesThisRunsSaves();
  void steadyTypingKeepsADraftAtMostTwoSecondsBehind();
  void closingWritesPendingTyping();
  void exitWipeKeepsTextAndForgetsSecrets();
  void versionCaptureSeesEveryEditAndThrottles();
  void openWorkFailuresAndDailyBackup();
  void openingTakesAssetsBackAndHighlightsNames();
  void restoresFromVersionsAndBackups();
  void startupJobsAndShellActions();
};

void TestApp::typingSavesOnlyAfterQuietAndCtrlSSavesAtOnce() {
  Session s;
  s.openSample();
  QCOMPARE(s.app->view(), App::View::Editor);
  QCOMPARE(s.app->currentChapterId(), QStringLiteral("c1"));
  QCOMPARE(s.app->saveStatus(), QStringLiteral("已载入本地库"));
  const QString original = s.storedContent(QStringLiteral("c1"));

  // A keystroke every 800 ms for eight seconds never leaves 900 ms of quiet.
  for (int i = 0; i < 10; ++i) {
    s.type(para(QStringLiteral("字").repeated(i + 1)));
    QCOMPARE(s.app->saveStatus(), QStringLiteral("保存中…"));
    s.scheduler.advance(800);
    QCOMPARE(s.storedContent(QStringLiteral("c1")), original);
  }
  s.scheduler.advance(100);
  QCOMPARE(s.storedContent(QStringLiteral("c1")), para(QStringLiteral("字").repeated(10)));
  QCOMPARE(s.app->saveStatus(), QStringLiteral("已保存 08:00:08"));

  s.type(para(QStringLiteral("马上存")));
  QCOMPARE(App::shortcutFor(QKeyCombination(Qt::ControlModifier, Qt::Key_S)), App::Shortcut::Save);
  QVERIFY(s.app->handleShortcut(App::Shortcut::Save));
  QCOMPARE(s.storedContent(QStringLiteral("c1")), para(QStringLiteral("马上存")));
  // The debounced save was cancelled by the explicit one.
  QCOMPARE(s.app->saveStatus(), QStringLiteral("已保存 08:00:08"));

  // The other keys: search only in the editor view.
  QCOMPARE(App::shortcutFor(QKeyCombination(Qt::ControlModifier, Qt::Key_H)), App::Shortcut::Replace);
  QCOMPARE(App::shortcutFor(QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_S)),
           App::Shortcut::None);
  QCOMPARE(App::shortcutFor(QKeyCombination(Qt::Key_Escape)), App::Shortcut::Escape);
  QVERIFY(s.app->handleShortcut(App::Shortcut::Search));
  s.app->backToShelf();
  QVERIFY(!s.app->handleShortcut(App::Shortcut::Search));
}

void TestApp::renameRewritesStructureAndThatChapterOnly_data() {
  QTest::addColumn<QString>("renamed");
  QTest::newRow("current chapter, by the autosave") << QStringLiteral("c1");
  QTest::newRow("another chapter, written at once") << QStringLiteral("c2");
}

void TestApp::renameRewritesStructureAndThatChapterOnly() {
  QFETCH(QString, renamed);
  Session s;
  s.openSample();
  // Rows that a save must not touch carry a marker.
  QVERIFY(s.db()
              .execute(QStringLiteral("UPDATE chapters SET content = 'untouched' WHERE id <> $1"), {renamed})
              .ok);
  s.app->renameChapter(renamed, QStringLiteral("新名字"));
  s.scheduler.advance(1000);
  QCOMPARE(s.storedTitle(renamed), QStringLiteral("新名字"));
  QVERIFY(s.storedStructure().contains(QStringLiteral("新名字")));
  for (const QString& id : {QStringLiteral("c1"), QStringLiteral("c2"), QStringLiteral("c3")})
    if (id != renamed) QCOMPARE(s.storedContent(id), QStringLiteral("untouched"));
  QCOMPARE(s.app->structureSignature(), App::signatureOf(s.app->doc()));
}

void TestApp::contentChangeLeavesStructureAlone() {
  Session s;
  s.openSample();
  QVERIFY(s.db().execute(QStringLiteral("UPDATE book SET payload = 'marker' WHERE id = $1"), {s.workId}).ok);
  s.type(para(QStringLiteral("新内容")));
  s.scheduler.advance(900);
  QVERIFY(s.app->handleShortcut(App::Shortcut::Save));
  QCOMPARE(s.storedContent(QStringLiteral("c1")), para(QStringLiteral("新内容")));
  QCOMPARE(s.storedStructure(), QStringLiteral("marker"));
}

void TestApp::countFollowsTypingAfterDelayAndGuardsDeletion_data() {
  QTest::addColumn<QString>("html");
  QTest::addColumn<bool>("asks");
  QTest::newRow("cleared chapter is deleted without a question") << QString() << false;
  QTest::newRow("text typed just now is asked about") << para(QStringLiteral("刚写的")) << true;
}

void TestApp::countFollowsTypingAfterDelayAndGuardsDeletion() {
  QFETCH(QString, html);
  QFETCH(bool, asks);
  Session s;
  s.openSample();
  // Clearing the chapter brings its count to 0 once the count delay has run.
  s.type(QString());
  s.scheduler.advance(259);
  QCOMPARE(s.app->currentChapter()->chars, 5);
  s.scheduler.advance(1);
  QCOMPARE(s.app->currentChapter()->chars, 0);
  if (!asks) {
    s.type(para(QStringLiteral("新")));
    s.scheduler.advance(300);
    QCOMPARE(s.app->currentChapter()->chars, 1);
  }
  // Deleting before the count delay ran must see the count of what is typed.
  s.type(html);
  s.prompter.answers = {false};
  const bool deleted = s.app->deleteChapter(QStringLiteral("c1"));
  QCOMPARE(s.prompter.questions.size(), asks ? 1 : 0);
  QCOMPARE(deleted, !asks);
  if (asks)
    QVERIFY(s.prompter.questions.first().startsWith(QStringLiteral("「第一章」有 3 字，确定删除？")));
  else
    QCOMPARE(s.app->currentChapterId(), QStringLiteral("c2"));
}

void TestApp::leavingAChapterWritesItsPendingText() {
  Session s;
  s.openSample();
  s.type(para(QStringLiteral("第一章新写的")));
  s.scheduler.advance(300);
  s.app->selectChapter(QStringLiteral("c2"));
  QCOMPARE(s.storedContent(QStringLiteral("c1")), para(QStringLiteral("第一章新写的")));
  QCOMPARE(s.app->typingBaseline(), 2);
  QCOMPARE(s.app->saveStatus(), QStringLiteral("已保存"));
}

void TestApp::dailyCounter() {
  Session s;
  // 23:59:00 local on 2026-01-01.
  s.clock.set(kStart + (15 * 60 + 59) * 60 * 1000);
  s.openSample();
  QCOMPARE(s.app->typingBaseline(), 5);
  s.type(para(QStringLiteral("开头五个字加三")));  // +2
  QCOMPARE(s.ctx->counter().stats().date, QStringLiteral("2026-1-1"));
  QCOMPARE(s.ctx->counter().stats().written, 2);
  s.type(para(QStringLiteral("开头")));  // deleting never subtracts
  QCOMPARE(s.ctx->counter().stats().written, 2);

  // Switching chapters never counts, whatever their lengths.
  s.app->selectChapter(QStringLiteral("c3"));
  s.app->selectChapter(QStringLiteral("c1"));
  QCOMPARE(s.ctx->counter().stats().written, 2);

  // The first rise after midnight starts a new day with just that rise.
  s.scheduler.advance(70 * 1000);
  s.type(para(QStringLiteral("开头加四个字")));  // +4
  const DailyStats day2 = s.ctx->counter().stats();
  QCOMPARE(day2.date, QStringLiteral("2026-1-2"));
  QCOMPARE(day2.written, 4);
  QCOMPARE(day2.firstAt, s.clock.nowMs());
  QCOMPARE(day2.idleMs, 0);

  // A 90 s pause counts 30 s as idle.
  s.scheduler.advance(90 * 1000);
  s.type(para(QStringLiteral("开头加四个字再一")));  // +2
  QCOMPARE(s.ctx->counter().stats().idleMs, 30000);
  QCOMPARE(s.ctx->counter().stats().written, 6);

  // Stored 2 s after the last change, or at once when the window hides.
  s.scheduler.advance(1999);
  QVERIFY(s.kv(kStatsKey).value_or(QString()).contains(QStringLiteral("\"written\":4")));
  s.scheduler.advance(1);
  QVERIFY(s.kv(kStatsKey)->contains(QStringLiteral("\"written\":6")));
  s.type(para(QStringLiteral("开头加四个字再一次")));
  s.ctx->counter().flush();  // what hiding the window does
  QVERIFY(s.kv(kStatsKey)->contains(QStringLiteral("\"written\":7")));
}

void TestApp::fallbackSaveIsAFailureAndKeepsTheDraft() {
  Session s;
  s.openSample();
  const QString draftKey = RescueDraft::draftKey(s.workId, QStringLiteral("c1"));
  s.type(para(QStringLiteral("存进库里的")));
  s.scheduler.advance(900);
  QVERIFY(s.app->saveStatus().startsWith(QStringLiteral("已保存 ")));

  s.breakChapterWrites();
  // Back to exactly what the last save stored: nothing to rescue.
  s.type(para(QStringLiteral("存进库里的")));
  s.scheduler.advance(3000);
  QCOMPARE(s.app->saveStatus(), QStringLiteral("保存失败"));
  QVERIFY(!s.kv(draftKey));

  s.type(para(QStringLiteral("只在本机副本里")));
  s.scheduler.advance(900);
  QCOMPARE(s.app->saveStatus(), QStringLiteral("保存失败"));
  QCOMPARE(s.app->storageLabel(), kStorageLabelFallback);
  QVERIFY(s.kv(draftKey));
  QVERIFY(s.kv(draftKey)->contains(QStringLiteral("只在本机副本里")));
  // Switching chapters does not paper over the failure.
  s.app->selectChapter(QStringLiteral("c2"));
  QCOMPARE(s.app->saveStatus(), QStringLiteral("保存失败"));
  s.app->selectChapter(QStringLiteral("c1"));

  s.mendChapterWrites();
  QVERIFY(s.app->saveNow());
  QCOMPARE(s.storedContent(QStringLiteral("c1")), para(QStringLiteral("只在本机副本里")));
  QVERIFY(!s.kv(draftKey));
}

void TestApp::steadyTypingKeepsADraftAtMostTwoSecondsBehind() {
  Session s;
  s.openSample();
  const QString draftKey = RescueDraft::draftKey(s.workId, QStringLiteral("c1"));
  // A key every 300 ms for 6 s: neither the save (900 ms of quiet) nor a pause-only draft
  // would ever run.
  QString text;
  for (int i = 0; i < 20; ++i) {
    text += QChar(u'甲' + i);
    s.type(para(text));
    s.scheduler.advance(300);
    const auto draft = s.kv(draftKey);
    if ((i + 1) * 300 > 2300) {
      QVERIFY2(draft, qPrintable(QStringLiteral("no draft after %1 ms").arg((i + 1) * 300)));
      const RescueDraft stored = RescueDraft::fromJson(QJsonDocument::fromJson(draft->toUtf8()).object());
      // What the draft lacks was typed within the last 2 s.
      const qsizetype missing = text.size() - text::plainText(stored.content).size();
      QVERIFY2(missing * 300 <= 2000, qPrintable(QStringLiteral("%1 keys behind").arg(missing)));
    }
  }
  QCOMPARE(s.storedContent(QStringLiteral("c1")), QStringLiteral("<p>开头五个字</p>"));  // never saved
}

void TestApp::draftsOfACrashArePendingAndRestore() {
  Session s;
  s.openSample();
  s.breakChapterWrites();
  s.scheduler.advance(5000);
  s.type(para(QStringLiteral("崩溃前写的")));
  s.scheduler.advance(2000);
  s.mendChapterWrites();
  s.crash();

  s.boot();
  // The run died before its key–value copy was written: only the draft holds the text.
  s.ctx->kv().remove(WorkStore::docKey(s.workId));
  // Left by earlier runs: one equal to its chapter and hardly newer, one of a deleted chapter,
  // one of another work.
  drafts::write(s.ctx->kv(), RescueDraft{"c2", s.workId, "第二章", para("中间"), 2, 900});
  drafts::write(s.ctx->kv(), RescueDraft{"c9", s.workId, "", para("没了"), 2, 800});
  drafts::write(s.ctx->kv(), RescueDraft{"c1", "other", "别的", para("别的"), 2, 700});
  s.openSample();
  QCOMPARE(s.ctx->drafts().pendingCount(), 2);
  const QList<RescueDraft> all = s.ctx->drafts().list(s.workId);
  QCOMPARE(all.size(), 3);
  QCOMPARE(all.first().chapterId, QStringLiteral("c1"));  // newest first
  QCOMPARE(drafts::snippet(all.first().content), QStringLiteral("崩溃前写的"));
  QCOMPARE(drafts::timeText(all.first().savedAt), QStringLiteral("01-01 08:00:05"));
  QCOMPARE(drafts::titleText(all.last()), QStringLiteral("未命名"));
  QCOMPARE(s.storedContent(QStringLiteral("c1")), QStringLiteral("<p>开头五个字</p>"));

  QSignalSpy pushed(s.app, &App::editorContentPushed);
  s.app->selectChapter(QStringLiteral("c3"));
  QVERIFY(s.app->restoreDraft(QStringLiteral("c1")));
  QCOMPARE(s.app->currentChapterId(), QStringLiteral("c1"));
  QCOMPARE(s.app->currentChapter()->content, para(QStringLiteral("崩溃前写的")));
  QCOMPARE(s.ctx->drafts().pendingCount(), 1);
  s.scheduler.advance(1000);
  QCOMPARE(pushed.size(), 2);
  QCOMPARE(s.storedContent(QStringLiteral("c1")), para(QStringLiteral("崩溃前写的")));
  QCOMPARE(s.ctx->drafts().list(s.workId).size(), 2);

  // A draft whose chapter is gone cannot be restored.
  QVERIFY(!s.app->restoreDraft(QStringLiteral("c9")));
  QCOMPARE(s.prompter.alerts, QStringList{QStringLiteral("这一章已经不在作品里了，无法恢复。")});
  s.prompter.answers = {true};
  QVERIFY(s.ctx->drafts().discard(s.workId, QStringLiteral("c2"), s.app->doc()));
  QCOMPARE(s.prompter.questions.last(), QStringLiteral("丢弃「第二章」这份草稿？"));
  QCOMPARE(s.ctx->drafts().list(s.workId).size(), 1);
  // The last one is the deleted chapter's: discarding it leaves nothing to deal with.
  QSignalSpy counted(&s.ctx->drafts(), &RescueDrafts::pendingChanged);
  QVERIFY(s.ctx->drafts().discard(s.workId, QStringLiteral("c9"), s.app->doc()));
  QCOMPARE(s.ctx->drafts().pendingCount(), 0);
  QCOMPARE(counted.size(), 1);
}

void TestApp::draftOfAnEarlierRunOutlivesThisRunsSaves() {
  Session s;
  s.openSample();
  const QString key = RescueDraft::draftKey(s.workId, QStringLiteral("c1"));
  // Steady typing for 2.4 s: the draft is written at 2 s, the save never ran.
  QString text = QStringLiteral("开头五个字");
  for (QChar c : QStringLiteral("甲乙丙丁戊己庚辛")) {
    text += c;
    s.type(para(text));
    s.scheduler.advance(300);
  }
  QVERIFY(s.kv(key));
  QCOMPARE(s.storedContent(QStringLiteral("c1")), para(QStringLiteral("开头五个字")));
  s.crash();

  s.boot();
  s.openSample();
  QCOMPARE(s.app->currentChapterId(), QStringLiteral("c1"));
  const auto offered = s.ctx->drafts().earlierDraft(s.workId, *s.app->currentChapter());
  QVERIFY(offered);
  QVERIFY(offered->content.contains(QStringLiteral("甲乙")));
  QCOMPARE(s.ctx->drafts().pendingCount(), 1);

  // One character and the autosave: the row is written, the earlier draft stays as it was.
  s.type(para(QStringLiteral("开头五个字！")));
  s.scheduler.advance(5000);
  QCOMPARE(s.storedContent(QStringLiteral("c1")), para(QStringLiteral("开头五个字！")));
  QVERIFY(s.kv(key));
  QVERIFY(s.kv(key)->contains(QStringLiteral("甲乙")));
  QVERIFY(s.ctx->drafts().earlierDraft(s.workId, *s.app->currentChapter()));
  // Leaving and saving again, or closing, does not delete it either.
  s.app->selectChapter(QStringLiteral("c2"));
  s.app->prepareToClose();
  QVERIFY(s.kv(key));

  // Restored, it belongs to this run: the save that stores it removes it.
  QVERIFY(s.app->restoreDraft(QStringLiteral("c1")));
  s.scheduler.advance(1000);
  QVERIFY(s.storedContent(QStringLiteral("c1")).contains(QStringLiteral("甲乙")));
  QVERIFY(!s.kv(key));
  QCOMPARE(s.ctx->drafts().pendingCount(), 0);
}

void TestApp::closingWritesPendingTyping() {
  Session s;
  s.openSample();
  s.type(para(QStringLiteral("关窗前一刻")));
  s.scheduler.advance(100);
  s.app->prepareToClose();
  QCOMPARE(s.storedContent(QStringLiteral("c1")), para(QStringLiteral("关窗前一刻")));
  QCOMPARE(s.db().select(QStringLiteral("SELECT chars FROM chapters WHERE id = 'c1'")).scalar().toInt(), 5);
  QVERIFY(s.kv(kStatsKey));
}

void TestApp::exitWipeKeepsTextAndForgetsSecrets() {
  Session s;
  ai::ModelProfile p;
  p.apiKey = QStringLiteral("sk-secret");
  s.ctx->profiles().saveProfile(p);
  QVERIFY(!s.secrets.contents().isEmpty());
  s.ctx->kv().set(kWipeOnExitKey, QStringLiteral("1"));
  // Switched on during a run, the wipe waits for the next start: this close keeps everything.
  QVERIFY(!s.ctx->exitWipe().armed());
  s.ctx->prepareToClose();
  QVERIFY(!s.secrets.contents().isEmpty());
  QCOMPARE(s.ctx->kv().value(kWipeOnExitKey), QStringLiteral("1"));
  s.boot();
  QVERIFY(s.ctx->exitWipe().armed());
  KvStore& kv = s.ctx->kv();
  kv.set(QStringLiteral("penvale:web-v1"), QStringLiteral("{\"key\":\"web-secret\"}"));
  kv.set(QStringLiteral("penvale:draft-v1:other:c9"), QStringLiteral("{\"workId\":\"other\"}"));
  kv.set(QStringLiteral("penvale:doc-v1:other"), QStringLiteral("{\"title\":\"别的\"}"));
  s.openSample();
  s.ctx->preferences().setPageWidth(2000);
  QCOMPARE(s.ctx->preferences().settings().width, 1100);
  QVERIFY(s.kv(kSettingsKey));

  s.type(para(QStringLiteral("退出前写的")));
  QVERIFY(s.ctx->exitWipe().armed());
  s.ctx->prepareToClose();
  QCOMPARE(s.storedContent(QStringLiteral("c1")), para(QStringLiteral("退出前写的")));
  QVERIFY(s.secrets.contents().isEmpty());
  for (const QString& gone : {kSettingsKey, QStringLiteral("penvale:web-v1"),
                              QString::fromLatin1(ai::kProfilesKey), kStatsKey, kModeKey})
    QVERIFY2(!s.kv(gone), qPrintable(gone));
  for (const QString& kept :
       {QStringLiteral("penvale:draft-v1:other:c9"), QStringLiteral("penvale:doc-v1:other")})
    QVERIFY2(s.kv(kept), qPrintable(kept));
  // Old values must not linger in the file's free pages.
  QFile file(kv.path());
  QVERIFY(file.open(QIODevice::ReadOnly));
  QVERIFY(!file.readAll().contains("web-secret"));
}

void TestApp::versionCaptureSeesEveryEditAndThrottles() {
  Session s;
  s.openSample();
  const QString a =
      para(QStringLiteral("甲").repeated(100) + QStringLiteral("乙") + QStringLiteral("丙").repeated(100));
  const QString b =
      para(QStringLiteral("甲").repeated(100) + QStringLiteral("丁") + QStringLiteral("丙").repeated(100));
  s.type(a);
  s.app->saveNow();
  QCOMPARE(s.safety.captured, QStringList{a});
  s.scheduler.advance(5000);
  s.type(b);
  s.app->saveNow();  // too soon
  QCOMPARE(s.safety.captured.size(), 1);
  s.scheduler.advance(10000);
  s.app->saveNow();  // same length, same ends, different middle
  QCOMPARE(s.safety.captured, (QStringList{a, b}));
  s.scheduler.advance(20000);
  s.app->saveNow();  // unchanged
  QCOMPARE(s.safety.captured.size(), 2);
  // A successful save asks for a backup 3 s later.
  s.safety.backups.clear();
  s.scheduler.advance(2999);
  s.type(a);
  s.app->saveNow();
  s.scheduler.advance(2999);
  QVERIFY(s.safety.backups.isEmpty());
  s.scheduler.advance(1);
  QCOMPARE(s.safety.backups, QList<bool>{false});
}

void TestApp::openWorkFailuresAndDailyBackup() {
  Session s;
  QVERIFY(!s.app->openWork(QStringLiteral("missing")));
  QCOMPARE(s.prompter.alerts, QStringList{QStringLiteral("这部作品的数据读不出来，可能已损坏。")});
  QCOMPARE(s.app->view(), App::View::Shelf);

  // Newest backup from yesterday: a forced one runs; opening again the same day does not.
  s.safety.summary = {1, kStart - 24 * 3600 * 1000};
  s.safety.backupAt = kStart;
  s.openSample();
  QCOMPARE(s.safety.backups, QList<bool>{true});
  QCOMPARE(s.app->backupCount(), 2);
  QCOMPARE(s.app->newestBackupText(), QStringLiteral("01-01 08:00"));
  s.openSample();
  QCOMPARE(s.safety.backups.size(), 1);

  // A stale count is recomputed once per work.
  QVERIFY(s.db().execute(QStringLiteral("UPDATE chapters SET chars = 99 WHERE id = 'c1'")).ok);
  s.app->openWork(s.workId);
  QCOMPARE(s.app->currentChapter()->chars, 99);
  s.ctx->kv().remove(kCharsRecountPrefix + s.workId);
  s.app->openWork(s.workId, true);
  QCOMPARE(s.app->currentChapterId(), QStringLiteral("c1"));  // kept
  QCOMPARE(s.app->currentChapter()->chars, 5);
  QCOMPARE(s.db().select(QStringLiteral("SELECT chars FROM chapters WHERE id = 'c1'")).scalar().toInt(), 5);
}

void TestApp::restoresFromVersionsAndBackups() {
  Session s;
  s.openSample();
  QSignalSpy pushed(s.app, &App::editorContentPushed);

  // A version replaces the current chapter and is written at once; the text typed a moment
  // before (not yet saved, inside the capture throttle) is kept as a version first.
  s.type(para(QStringLiteral("刚打的字")));
  s.app->restoreVersion(para(QStringLiteral("旧版本")), 3);
  QCOMPARE(s.safety.keptBeforeRestore, QStringList{para(QStringLiteral("刚打的字"))});
  QCOMPARE(s.storedContent(QStringLiteral("c1")), para(QStringLiteral("旧版本")));
  QCOMPARE(s.app->typingBaseline(), 3);
  QCOMPARE(pushed.size(), 1);

  // A backup's chapter becomes current, recounted, and is saved after the usual delay.
  Chapter fromBackup =
      chapter(QStringLiteral("c3"), QStringLiteral("第三章"), para(QStringLiteral("备份里的结尾")));
  fromBackup.chars = 0;
  QVERIFY(s.app->restoreBackupChapter(fromBackup));
  QCOMPARE(s.safety.keptBeforeRestore.size(), 2);
  QCOMPARE(s.app->currentChapterId(), QStringLiteral("c3"));
  QCOMPARE(s.app->currentChapter()->chars, 6);
  QCOMPARE(s.app->typingBaseline(), 6);
  QCOMPARE(pushed.size(), 2);
  // Typing within 160 ms: the second push must not overwrite it.
  s.type(para(QStringLiteral("备份里的结尾又改")));
  s.scheduler.advance(1000);
  QCOMPARE(pushed.size(), 2);
  QCOMPARE(s.storedContent(QStringLiteral("c3")), para(QStringLiteral("备份里的结尾又改")));
  QCOMPARE(s.ctx->counter().stats().written, 2);

  fromBackup.id = QStringLiteral("gone");
  QVERIFY(!s.app->restoreBackupChapter(fromBackup));
  QCOMPARE(s.prompter.alerts,
           QStringList{QStringLiteral("这一章在当前作品里已经不存在了（可能被删掉），不能只恢复它。")});
}

void TestApp::startupJobsAndShellActions() {
  TempPlaces folders;
  {
    // Choices of an earlier run, one of them from no version of the program.
    auto kv = KvStore::open(folders.local() + QStringLiteral("/EBWebView/penvale-kv.sqlite"));
    QVERIFY(kv);
    kv->set(kModeKey, QStringLiteral("local"));
    kv->set(kShelfKindKey, QStringLiteral("bogus"));
  }
  testing::ManualClock clock{kStart};
  testing::ManualScheduler scheduler{clock};
  ScriptedPrompter prompter;
  MemorySecretStore secrets;
  RecordingSafety safety;
  AppContextOptions options;
  options.env = folders.env();
  options.clock = &clock;
  options.scheduler = &scheduler;
  options.prompter = &prompter;
  options.secrets = &secrets;
  options.safety = &safety;
  AppContext ctx(std::move(options));
  ctx.start();
  App& app = ctx.session();
  QCOMPARE(app.view(), App::View::Shelf);
  QVERIFY(!ctx.preferences().gateVisible());
  QCOMPARE(ctx.preferences().shelfKind(), QStringLiteral("novel"));
  QCOMPARE(app.storageLabel(), kStorageLabelSqlite);

  // Jobs registered once the program runs count their delays from then.
  QStringList ran;
  const auto job = [&](const QString& name, int delay, int repeat) {
    ctx.startupJobs().add({name, delay, repeat, [&ran, &clock, name] {
                             ran << name + u'@' + QString::number(clock.nowMs() - kStart);
                           }});
  };
  job(QStringLiteral("update"), kUpdateCheckDelayMs, 0);
  job(QStringLiteral("cloud"), kCloudFirstMs, kCloudEveryMs);
  scheduler.advance(640000);
  QCOMPARE(ran, (QStringList{"update@2500", "cloud@40000", "cloud@340000", "cloud@640000"}));

  const QString id = ctx.works().createWork(QStringLiteral("剧本"), WorkKind::Script);
  QCOMPARE(ctx.works().writeAll(sampleDoc(), id), kStorageLabelSqlite);
  QSignalSpy scenes(&app, &App::scenesRefreshRequested);
  QVERIFY(app.openWork(id, true));
  QCOMPARE(app.unit(), QStringLiteral("集"));
  QCOMPARE(app.currentChapterId(), QStringLiteral("c3"));
  scheduler.advance(120);
  QCOMPARE(scenes.size(), 1);
  app.onEditorUpdate(para(QStringLiteral("△ 场景")), 3);
  scheduler.advance(300);
  QCOMPARE(scenes.size(), 2);

  app.selectChapter(QStringLiteral("c1"));
  app.setOverview(true);
  app.continueFromOverview();
  QCOMPARE(app.currentChapterId(), QStringLiteral("c3"));
  QVERIFY(!app.overview());

  prompter.answers = {false, true};
  QVERIFY(!app.clearWork());
  QCOMPARE(app.doc().chapterCount(), 3);
  QVERIFY(app.clearWork());
  QCOMPARE(prompter.questions.last(), QStringLiteral("清空当前作品的全部卷章正文？作品本身会保留在作品库。"));
  QCOMPARE(app.view(), App::View::Shelf);
  QVERIFY(app.doc().volumes.isEmpty());
  scheduler.advance(5000);
  QVERIFY(!ctx.works().loadWorkDoc(id));
}

// The asset panel's edits that the database refused come back when the work opens, and the
// editor gets the names of the confirmed cards; old deletion records of cards go.
void TestApp::openingTakesAssetsBackAndHighlightsNames() {
  Session s;
  s.workId = s.ctx->works().createWork(QStringLiteral("长夜"));
  QCOMPARE(s.ctx->works().writeAll(sampleDoc(), s.workId), kStorageLabelSqlite);
  AssetStore& assets = s.ctx->assets();
  bible::Asset shen;
  shen.id = QStringLiteral("a1");
  shen.workId = s.workId;
  shen.kind = bible::AssetKind::Character;
  shen.title = QStringLiteral("沈砚");
  shen.aliases = {QStringLiteral("子远")};
  bible::Asset lin = shen;
  lin.id = QStringLiteral("a2");
  lin.title = QStringLiteral("林夜");
  lin.aliases = {};
  lin.status = bible::Review::Pending;
  QVERIFY(assets.saveAssets({shen, lin}));
  QVERIFY(s.db()
              .execute(QStringLiteral("INSERT INTO assets (id, work_id, kind, title, created_at, updated_at, "
                                      "deleted_at) VALUES ('gone', $1, 'setting', '旧', 1, 1, $2)"),
                       {s.workId, kStart - 100LL * 86400000})
              .ok);

  QVERIFY(s.db().script(QStringLiteral(
      "CREATE TRIGGER no_asset BEFORE UPDATE ON assets BEGIN SELECT RAISE(FAIL, 'disk full'); END;")));
  s.clock.advance(1000);
  shen.aliases << QStringLiteral("砚之");
  shen.updatedAt = s.clock.nowMs();
  QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[storage\\] 资料写入失败")));
  QVERIFY(!assets.saveAsset(shen));
  QVERIFY(s.db().script(QStringLiteral("DROP TRIGGER no_asset;")));

  QVERIFY(s.app->openWork(s.workId));
  QVERIFY(s.prompter.alerts.isEmpty());
  QCOMPARE(s.app->highlightTerms(),
           (QStringList{QStringLiteral("沈砚"), QStringLiteral("子远"), QStringLiteral("砚之")}));
  QCOMPARE(s.db().select(QStringLiteral("SELECT aliases FROM assets WHERE id = 'a1'")).scalar().toString(),
           QStringLiteral(R"(["子远","砚之"])"));
  QVERIFY(!s.kv(AssetStore::kvKey(s.workId)));
  QCOMPARE(s.db().select(QStringLiteral("SELECT COUNT(*) FROM assets WHERE id = 'gone'")).scalar().toInt(),
           0);

  // The panel confirms a card and closes: the editor is told once.
  QSignalSpy changed(s.app, &App::highlightTermsChanged);
  QVERIFY(assets.setAssetStatus(QStringLiteral("a2"), s.workId, bible::Review::Confirmed));
  s.app->refreshHighlightTerms();
  s.app->refreshHighlightTerms();
  QCOMPARE(changed.size(), 1);
  QVERIFY(s.app->highlightTerms().contains(QStringLiteral("林夜")));
}

PENVALE_TEST_MAIN(TestApp)
#include "tst_app.moc"
