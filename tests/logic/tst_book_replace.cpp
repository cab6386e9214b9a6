// Replacing a word across the open book: a forced backup first and nothing without it, every
// changed chapter written in one transaction, counts taken again, the editor reloaded.
#include <QSignalSpy>
#include <QtTest>

#include "app_session_fixture.h"
#include "testenv.h"

using namespace penvale;
using namespace penvale::testing;

namespace {

// 甲 twice in c1, once in c2 (as the current chapter's neighbour), never in c3.
void openThree(Session& s) {
  s.workId = s.ctx->works().createWork(QStringLiteral("长夜"));
  WorkDoc doc;
  doc.title = QStringLiteral("长夜");
  doc.volumes = {Volume{
      QStringLiteral("v1"),
      QStringLiteral("第一卷"),
      {chapter(QStringLiteral("c1"), QStringLiteral("第一章"), QStringLiteral("<p>甲乙</p><p>甲</p>"), {}, 3),
       chapter(QStringLiteral("c2"), QStringLiteral("第二章"), QStringLiteral("<p>丙<em>甲</em></p>"), {}, 2),
       chapter(QStringLiteral("c3"), QStringLiteral("第三章"), QStringLiteral("<p>丁</p>"), {}, 1)}}};
  QCOMPARE(s.ctx->works().writeAll(doc, s.workId), kStorageLabelSqlite);
  QVERIFY(s.app->openWork(s.workId));
  QCOMPARE(s.app->currentChapterId(), QStringLiteral("c1"));
}

}  // namespace

class TestBookReplace : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void replacesAfterABackup() {
    Session s;
    openThree(s);
    QSignalSpy pushed(s.app, &App::editorContentPushed);
    const qint64 written = s.ctx->counter().stats().written;
    s.app->replaceInBook(QStringLiteral("甲"), QStringLiteral("戊戊"), false);
    QCOMPARE(s.safety.backedUp.size(), 1);
    QCOMPARE(s.safety.backedUp[0].volumes[0].chapters[0].content, QStringLiteral("<p>甲乙</p><p>甲</p>"));
    QCOMPARE(s.prompter.alerts,
             QStringList{QStringLiteral(
                 "已替换 3 处（2 "
                 "个章）。\n替换前的整书备份：w-1767225600000.json，如需还原可到「整书备份」恢复。")});
    QCOMPARE(s.storedContent(QStringLiteral("c1")), QStringLiteral("<p>戊戊乙</p><p>戊戊</p>"));
    QCOMPARE(s.storedContent(QStringLiteral("c2")), QStringLiteral("<p>丙<em>戊戊</em></p>"));
    QCOMPARE(s.storedContent(QStringLiteral("c3")), QStringLiteral("<p>丁</p>"));
    QCOMPARE(s.app->findChapter(QStringLiteral("c1"))->chars, 5);
    QCOMPARE(s.app->findChapter(QStringLiteral("c2"))->chars, 3);
    QCOMPARE(pushed.size(), 1);
    QCOMPARE(pushed[0][0].toString(), QStringLiteral("<p>戊戊乙</p><p>戊戊</p>"));
    // The editor reports the pushed text back: no typing is counted for it.
    s.type(QStringLiteral("<p>戊戊乙</p><p>戊戊</p>"));
    QCOMPARE(s.ctx->counter().stats().written, written);
  }

  void refusedWithoutABackup() {
    Session s;
    openThree(s);
    s.safety.backupName.reset();
    s.app->replaceInBook(QStringLiteral("甲"), QStringLiteral("戊"), false);
    QCOMPARE(s.prompter.alerts,
             QStringList{QStringLiteral("替换前的整书备份没能写成，这次没有替换，全书保持原样。")});
    QCOMPARE(s.storedContent(QStringLiteral("c1")), QStringLiteral("<p>甲乙</p><p>甲</p>"));
    QCOMPARE(s.app->findChapter(QStringLiteral("c1"))->content, QStringLiteral("<p>甲乙</p><p>甲</p>"));
  }

  void nothingFoundTakesNoBackup() {
    Session s;
    openThree(s);
    s.app->replaceInBook(QStringLiteral("不在"), QStringLiteral("戊"), false);
    s.app->replaceInBook(QStringLiteral("  "), QStringLiteral("戊"), false);  // blank: nothing at all
    QCOMPARE(s.prompter.alerts, QStringList{QStringLiteral("全书没有找到「不在」")});
    QVERIFY(s.safety.backedUp.isEmpty());
  }

  void allChaptersOrNone() {
    Session s;
    openThree(s);
    // The second chapter's row cannot be written: the first must not be either.
    QVERIFY(
        s.db().script(QStringLiteral("CREATE TRIGGER no_c2 BEFORE UPDATE ON chapters WHEN NEW.id = 'c2' "
                                     "BEGIN SELECT RAISE(FAIL, 'disk full'); END;")));
    s.app->replaceInBook(QStringLiteral("甲"), QStringLiteral("戊"), false);
    QCOMPARE(s.storedContent(QStringLiteral("c1")), QStringLiteral("<p>甲乙</p><p>甲</p>"));
    QCOMPARE(s.storedContent(QStringLiteral("c2")), QStringLiteral("<p>丙<em>甲</em></p>"));
    QCOMPARE(s.prompter.alerts,
             QStringList{QStringLiteral(
                 "已替换 3 处（2 个章），但没能写进数据库：先存在本机副本里，下次打开这部作品时写回。")});
    QCOMPARE(s.app->saveStatus(), QStringLiteral("保存失败"));
    // The key–value copy holds the replaced text, so the next opening writes it back.
    QVERIFY(s.db().script(QStringLiteral("DROP TRIGGER no_c2;")));
    QVERIFY(s.app->openWork(s.workId));
    QCOMPARE(s.storedContent(QStringLiteral("c2")), QStringLiteral("<p>丙<em>戊</em></p>"));
  }
};

PENVALE_TEST_MAIN(TestBookReplace)
#include "tst_book_replace.moc"
