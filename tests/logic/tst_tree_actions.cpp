// The chapter tree's events run against a real library: what reaches the database at once.
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "app_session_fixture.h"
#include "core/text.h"
#include "logic/workspace/app.h"
#include "logic/workspace/app_context.h"
#include "logic/workspace/tree_actions.h"
#include "manual_time.h"
#include "store/kvstore.h"
#include "store/libdb.h"
#include "store/sqlite.h"
#include "store/workstore.h"
#include "testenv.h"

using namespace penvale;
using namespace penvale::testing;

namespace {}  // namespace

// Each slot builds its own Session and opens the sample work, so no test sees another's state; the
// TreeActions object works on the session's context, and the checks then read the same App and
// database it changed.
class TestTreeActions : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // Merging c1 into its next chapter while c3 is open must reach the database during the call
  // itself, without the autosave timer advancing.
  void mergeWhileAnotherChapterIsCurrentStoresAtOnce() {
    Session s;
    s.openSample();
    TreeActions tree(*s.ctx);
    s.app->selectChapter(QStringLiteral("c3"));
    // The backups taken while the sample was opened are cleared, so the list below holds only what
    // the merge itself recorded.
    s.safety.backups.clear();
    tree.mergeNext(QStringLiteral("c1"));
    // The merge asks one question before it acts; the changes checked below show that it went
    // ahead.
    QCOMPARE(s.prompter.questions.size(), 1);
    QCOMPARE(s.safety.backups, QList<bool>{true});
    // No time has passed: the merged row was written by the operation, not by the autosave.
    QCOMPARE(s.storedContent(QStringLiteral("c1")), QStringLiteral("<p>开头五个字</p><p></p><p>中间</p>"));
    // The absorbed chapter's text is gone, and its row is kept with a deleted_at stamp, as the
    // next check shows.
    QCOMPARE(s.storedContent(QStringLiteral("c2")), QString());
    QCOMPARE(s.db()
                 .select(QStringLiteral("SELECT deleted_at > 0 FROM chapters WHERE id = $1"),
                         {QStringLiteral("c2")})
                 .scalar()
                 .toInt(),
             1);
    // The merge leaves the selection alone, so c3 stays open.
    QCOMPARE(s.app->currentChapterId(), QStringLiteral("c3"));
    // The count is 5 for 开头五个字 plus 2 for 中间; the empty joining paragraph adds nothing.
    QCOMPARE(s.app->findChapter(QStringLiteral("c1"))->chars, 7);

    // The last chapter of the volume alerts and changes nothing.
    const WorkDoc before = s.app->doc();
    // c3 is the last chapter of v1, so there is nothing after it to merge with.
    tree.mergeNext(QStringLiteral("c3"));
    QCOMPARE(s.prompter.alerts, QStringList{QStringLiteral("「第三章」后面没有可以合并的章了。")});
    QCOMPARE(s.app->doc(), before);
  }

  // The rename runs in its own scope, and crash() restarts without a normal close, so the title
  // can only survive if the rename wrote it straight to storage; the spaces around the name are
  // trimmed.
  void renameOfAnotherChapterSurvivesReopening() {
    Session s;
    s.openSample();
    {
      TreeActions tree(*s.ctx);
      tree.renameChapter(QStringLiteral("c2"), QStringLiteral("  风起 "));
    }
    s.crash();
    s.boot();
    QVERIFY(s.app->openWork(s.workId));
    QCOMPARE(s.app->findChapter(QStringLiteral("c2"))->title, QStringLiteral("风起"));
  }

  // Deleting a volume removes the chapters the document places under it, even when a stored row
  // still names that volume.
  void volumeDeletionFollowsTheDocumentNotTheStoredRows() {
    Session s;
    s.openSample();
    TreeActions tree(*s.ctx);
    tree.createVolume();
    // The new volume is appended last; its id is kept so it can be deleted at the end.
    const QString second = s.app->doc().volumes.last().id;
    QCOMPARE(s.app->doc().volumes.last().title, QStringLiteral("第二卷 · 未命名"));
    // c3 moves to the new volume and is never edited again: its stored row still names v1.
    tree.chapterToVolume(QStringLiteral("c3"), 1);
    QCOMPARE(s.prompter.questions.last(), QStringLiteral("把「第三章」移到「第二卷 · 未命名」的末尾？"));
    // The pending save runs before the deletion; c3's row is not edited by the move.
    s.scheduler.advance(kSaveDelayMs);
    // The question counts 2 chapters: by the document, v1 now holds only c1 and c2.
    tree.deleteVolume(QStringLiteral("v1"));
    QCOMPARE(s.prompter.questions.last(),
             QStringLiteral("「第一卷」下还有 2 章，删除后不可恢复，确定删除整卷？"));
    QCOMPARE(s.storedContent(QStringLiteral("c3")), QStringLiteral("<p>结尾</p>"));
    QCOMPARE(s.storedContent(QStringLiteral("c1")), QString());
    // c3's volume still exists, so it stays open.
    QCOMPARE(s.app->currentChapterId(), QStringLiteral("c3"));
    // c3 now goes with its new volume, and the open chapter is cleared.
    tree.deleteVolume(second);
    QCOMPARE(s.storedContent(QStringLiteral("c3")), QString());
    QCOMPARE(s.app->currentChapterId(), QString());
  }

  // A "no" to a confirmation leaves both the document and the stored text untouched.
  void declinedQuestionsChangeNothing() {
    Session s;
    s.openSample();
    TreeActions tree(*s.ctx);
    const WorkDoc before = s.app->doc();
    // The answers are used in order, one for each question asked.
    s.prompter.answers = {false, false};
    tree.remove(QStringLiteral("c1"));
    tree.deleteVolume(QStringLiteral("v1"));
    QCOMPARE(s.prompter.questions.size(), 2);
    QCOMPARE(s.app->doc(), before);
    QCOMPARE(s.storedContent(QStringLiteral("c1")), QStringLiteral("<p>开头五个字</p>"));
  }

  // With three chapters in v1, the new one is titled 第四章; it gets a ch- id and becomes current,
  // and so does its duplicate.
  void newChaptersAreNumberedAndCurrent() {
    Session s;
    s.openSample();
    TreeActions tree(*s.ctx);
    tree.create(QStringLiteral("v1"));
    const Chapter* added = s.app->currentChapter();
    QVERIFY(added);
    QCOMPARE(added->title, QStringLiteral("第四章"));
    QVERIFY(added->id.startsWith(QStringLiteral("ch-")));
    tree.duplicate(added->id);
    QCOMPARE(s.app->currentChapter()->title, QStringLiteral("第四章（副本）"));
    s.scheduler.advance(kSaveDelayMs);
    // Only the first three characters are compared, so the rest of the save status is free to
    // vary.
    QCOMPARE(s.app->saveStatus().left(3), QStringLiteral("已保存"));
    QVERIFY(s.storedStructure().contains(QStringLiteral("第四章（副本）")));
  }
};

PENVALE_TEST_MAIN(TestTreeActions)
#include "tst_tree_actions.moc"
