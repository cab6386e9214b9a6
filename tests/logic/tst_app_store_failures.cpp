#include <QtTest>

#include "app_session_fixture.h"
#include "testenv.h"

using namespace penvale;
using namespace penvale::testing;

// What the session does when the work store reports that a write did not reach the database.
class TstAppStoreFailures : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Text that only the key–value copy holds is written back when the work is opened; when
  // that fails the author is told, and still sees the newer text.
  void failedTakeBackIsTold() {
    Session s;
    s.openSample();
    s.breakChapterWrites();
    s.type(QStringLiteral("<p>只在副本里的字</p>"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[storage\\] ")));
    QVERIFY(!s.app->saveNow());
    s.prompter.alerts.clear();

    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^\\[storage\\] 本地副本写回数据库失败")));
    QVERIFY(s.app->openWork(s.workId));
    QCOMPARE(s.prompter.alerts,
             QStringList{QStringLiteral("本机副本里较新的内容没能写回数据库，副本已保留，下次打开时再试。")});
    QCOMPARE(s.app->currentChapter()->content, QStringLiteral("<p>只在副本里的字</p>"));
    QCOMPARE(s.storedContent(QStringLiteral("c1")), QStringLiteral("<p>开头五个字</p>"));

    s.mendChapterWrites();
    s.prompter.alerts.clear();
    QVERIFY(s.app->openWork(s.workId));
    QVERIFY(s.prompter.alerts.isEmpty());
    QCOMPARE(s.storedContent(QStringLiteral("c1")), QStringLiteral("<p>只在副本里的字</p>"));
    QVERIFY(!s.kv(WorkStore::docKey(s.workId)));
  }

  // The one-time recount of characters runs again when its write did not reach the database.
  void recountIsDoneOnlyOnceWritten() {
    Session s;
    s.workId = s.ctx->works().createWork(QStringLiteral("长夜"));
    WorkDoc doc = sampleDoc();
    doc.volumes[0].chapters[0].chars = 99;  // a count of an older counting rule
    QCOMPARE(s.ctx->works().writeAll(doc, s.workId), kStorageLabelSqlite);
    const QString key = kCharsRecountPrefix + s.workId;

    s.breakChapterWrites();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[storage\\] ")));
    QVERIFY(s.app->openWork(s.workId));
    QCOMPARE(s.app->doc().volumes[0].chapters[0].chars, 5);
    QVERIFY(!s.kv(key));

    s.mendChapterWrites();
    QVERIFY(s.app->openWork(s.workId));
    QVERIFY(s.kv(key));
    QCOMPARE(s.db().select(QStringLiteral("SELECT chars FROM chapters WHERE id = 'c1'")).scalar().toInt(), 5);
  }

  void clearWorkStopsWhenTheWriteFails() {
    Session s;
    s.openSample();
    QVERIFY(s.db().script(QStringLiteral(
        "CREATE TRIGGER keep BEFORE DELETE ON chapters BEGIN SELECT RAISE(ABORT, 'disk full'); END;")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[storage\\] 清空作品失败")));
    QVERIFY(!s.app->clearWork());
    QCOMPARE(s.prompter.alerts, QStringList{QStringLiteral("清空没能写入数据库，作品保持原样。")});
    QCOMPARE(s.app->view(), App::View::Editor);
    QCOMPARE(s.app->doc(), sampleDoc());
    QCOMPARE(s.storedContent(QStringLiteral("c3")), QStringLiteral("<p>结尾</p>"));
  }

  void deleteChapterStaysWhenItsRecordFails() {
    Session s;
    s.openSample();
    s.breakChapterWrites();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[storage\\] 删除章节失败")));
    QVERIFY(!s.app->deleteChapter(QStringLiteral("c2")));
    QCOMPARE(s.prompter.alerts, QStringList{QStringLiteral("删除没能写入数据库，这一章先保留。")});
    QVERIFY(s.app->findChapter(QStringLiteral("c2")));
  }
};

PENVALE_TEST_MAIN(TstAppStoreFailures)
#include "tst_app_store_failures.moc"
