/*
 * Exercises the backup service over a throw-away BackupEnv: throttled and forced automatic
 * backups, the worker-thread variant, failures that must write nothing, listing and deleting per
 * work, and restores from the list, from a picked file or from a snapshot. The helpers below
 * create a work and seed story-bible rows so that restores can be checked row for row. The
 * environment's manual clock drives the ten-minute throttle and the millisecond stamps in backup
 * file names, so tests advance it to order events. One test forks a child and kills it in the
 * middle of a restore, which ties this file to POSIX calls (pipe, fork, kill, waitpid).
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "backup_fixture.h"
#include "store/biblerowstore.h"
#include "store/outlinestore.h"
#include "testenv.h"

using namespace penvale;
using namespace penvale::testing;
using penvale::safety::BackupService;

namespace {

// Returns the new id, or an empty string when creation fails or writeAll does not report the
// SQLite store label, so callers can check for emptiness.
QString newWork(BackupEnv& e, const WorkDoc& doc, const QString& title = QStringLiteral("长夜行")) {
  const QString id = e.works->createWork(title);
  if (id.isEmpty() || e.works->writeAll(doc, id) != kStorageLabelSqlite) return {};
  return id;
}

// Reads the live rows of one table for one work; on a failed read it logs and returns what it
// holds. With addBible's rows, assets yields two entries, because the deleted one is left out.
QJsonArray rows(BackupEnv& e, BibleRowStore::Table table, const QString& workId) {
  QJsonArray out;
  QString error;
  if (!BibleRowStore(e.sql()).readLive(table, workId, &out, &error)) qWarning() << "read failed:" << error;
  return out;
}

// A story-bible fixture: two live assets (one with JSON fields), one asset deletion record,
// one foreshadow with anchors.
void addBible(BackupEnv& e, const QString& workId) {
  // Ids get the work id appended, so two works seeded in the same database do not clash on primary
  // keys; fields and aliases are JSON text.
  e.exec(
      QStringLiteral("INSERT INTO assets (id, work_id, kind, title, body, fields, aliases, ord, created_at, "
                     "updated_at) VALUES ($1, $2, 'character', '林夜', '主角', $3, $4, 0, 1, 2)"),
      {QString(QStringLiteral("a1") + workId), workId, QStringLiteral(R"({"role":"主角","age":"十七"})"),
       QStringLiteral(R"(["小林"])")});
  e.exec(QStringLiteral("INSERT INTO assets (id, work_id, kind, title, created_at, updated_at) "
                        "VALUES ($1, $2, 'setting', '北城', 3, 4)"),
         {QString(QStringLiteral("a2") + workId), workId});
  // deleted_at 99 makes this row a deletion record and not a live asset.
  e.exec(QStringLiteral("INSERT INTO assets (id, work_id, kind, title, created_at, updated_at, deleted_at) "
                        "VALUES ($1, $2, 'character', '旧人', 3, 4, 99)"),
         {QString(QStringLiteral("a3") + workId), workId});
  e.exec(QStringLiteral("INSERT INTO foreshadows (id, work_id, title, plant, hints, created_at, updated_at) "
                        "VALUES ($1, $2, '断刀', $3, '[]', 5, 6)"),
         {QString(QStringLiteral("f1") + workId), workId,
          QStringLiteral(R"({"chapterId":"c3","occ":0,"quote":"刀"})")});
}

}  // namespace

class TestBackupService : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Traced on the manual clock: w1 is written at 0; w2 at 5 min is refused, because the throttle
  // spans works; a forced w2 at 5 min is written and restarts the window; w1 at 15 min minus 1 ms
  // is refused and at 15 min is written, giving three files, two of them for w1.
  void unforcedBackupsWaitTenMinutesAcrossWorks() {
    BackupEnv e;
    const WorkDoc doc = makeBook(3);
    QVERIFY(e.backups->autoBackup(doc, false, "w1"));
    e.clock.advance(5 * 60 * 1000);
    QVERIFY(!e.backups->autoBackup(doc, false, "w2"));
    QCOMPARE(e.backups->listBackups().size(), 1);
    // Forced ones always write, and count as the latest start.
    QVERIFY(e.backups->autoBackup(doc, true, "w2"));
    e.clock.advance(10 * 60 * 1000 - 1);
    QVERIFY(!e.backups->autoBackup(doc, false, "w1"));
    e.clock.advance(1);
    QVERIFY(e.backups->autoBackup(doc, false, "w1"));
    QCOMPARE(e.backups->listBackups().size(), 3);
    QCOMPARE(e.backups->countBackups("w1").count, 2);
  }

  void backupOnAWorkerWritesTheSameFile() {
    BackupEnv e;
    const WorkDoc book = makeBook(50);
    const QString id = newWork(e, book);
    addBible(e, id);
    QObject context;
    // The outer optional shows whether the callback has run; the inner one holds the path, or
    // nothing when the backup was skipped.
    std::optional<std::optional<QString>> got;
    e.backups->autoBackupAsync(book, false, id, &context, [&](const std::optional<QString>& p) { got = p; });
    // QTRY_VERIFY spins the event loop until the worker's result is delivered to context.
    QTRY_VERIFY(got.has_value());
    QVERIFY(got->has_value());
    QFile f(**got);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Compares the file with the bytes backupContent builds for the same book, so the worker and
    // the direct path write identical content.
    QCOMPARE(f.readAll(), e.backups->backupContent(book, id).value());
    // The throttle holds for the worker path too.
    got.reset();
    e.backups->autoBackupAsync(book, false, id, &context, [&](const std::optional<QString>& p) { got = p; });
    QTRY_VERIFY(got.has_value());
    QVERIFY(!got->has_value());
    QCOMPARE(e.backups->listBackups(id).size(), 1);
  }

  // Points the backup folder at a path, then puts a plain file where that folder should be, so
  // even a forced backup cannot create its file.
  void failedBackupIsLoggedAndGivesNothing() {
    BackupEnv e;
    // The backup folder cannot exist where a file stands.
    QVERIFY(e.files->setConfig(e.tmp.tmp.filePath("blocker/sub"), std::nullopt));
    QVERIFY(QDir(e.tmp.tmp.filePath("blocker/sub")).removeRecursively());
    QFile blocker(e.tmp.tmp.filePath("blocker/sub"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[storage\\] 备份失败")));
    QVERIFY(!e.backups->autoBackup(makeBook(2), true, "w1"));
  }

  // A backup that could not read the story bible would carry no rows of it, and restoring
  // it would delete every row: such a backup fails, and the older one stays the newest.
  void failedBibleReadFailsTheBackup_data() {
    QTest::addColumn<QString>("table");
    QTest::addColumn<bool>("onWorker");
    QTest::newRow("assets") << QStringLiteral("assets") << false;
    QTest::newRow("foreshadows, on the worker") << QStringLiteral("foreshadows") << true;
    QTest::newRow("chapter deletion records") << QStringLiteral("chapters") << false;
  }
  // Each row renames one table the backup reads, including chapters, from which chapter deletion
  // records come; the backup must fail on both paths. Restoring the single good file then keeps
  // every asset and foreshadow row.
  void failedBibleReadFailsTheBackup() {
    QFETCH(QString, table);
    QFETCH(bool, onWorker);
    BackupEnv e;
    const WorkDoc book = makeBook(3);
    const QString id = newWork(e, book);
    addBible(e, id);
    const auto good = e.backups->autoBackup(book, true, id);
    QVERIFY(good);
    const int assets = e.scalar("SELECT COUNT(*) FROM assets WHERE work_id = $1", {id}).toInt();
    const int foreshadows = e.scalar("SELECT COUNT(*) FROM foreshadows WHERE work_id = $1", {id}).toInt();

    // A minute passes, so a backup made now would get a new stamped file name instead of replacing
    // the good one; a list of one file therefore shows that nothing was written.
    e.clock.advance(60000);
    // A table that cannot be read: it has another name for the moment.
    e.exec(QStringLiteral("ALTER TABLE %1 RENAME TO away").arg(table));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[storage\\] 备份失败")));
    std::optional<QString> written;
    if (onWorker) {
      QObject context;
      std::optional<std::optional<QString>> got;
      e.backups->autoBackupAsync(book, true, id, &context, [&](const std::optional<QString>& p) { got = p; });
      QTRY_VERIFY(got.has_value());
      written = *got;
    } else {
      written = e.backups->autoBackup(book, true, id);
    }
    // The name is restored before the restore runs, so only the backup itself saw the broken
    // table.
    e.exec(QStringLiteral("ALTER TABLE away RENAME TO %1").arg(table));

    // The author restores the newest backup: no row of the story bible may go.
    const QList<host::FileEntry> list = e.backups->listBackups(id);
    QVERIFY(!list.isEmpty());
    QVERIFY(e.backups->restoreBackup(list.first().name, id));
    QCOMPARE(e.scalar("SELECT COUNT(*) FROM assets WHERE work_id = $1", {id}).toInt(), assets);
    QCOMPARE(e.scalar("SELECT COUNT(*) FROM foreshadows WHERE work_id = $1", {id}).toInt(), foreshadows);
    // The failed backup wrote nothing, and the older one stays.
    QVERIFY(!written);
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.first().name, QFileInfo(*good).fileName());
  }

  // A restore is the newest thing that happened to a work: it comes first on the shelf.
  void restoreMovesTheWorkUpTheShelf() {
    BackupEnv e;
    const QString a = newWork(e, makeBook(2), QStringLiteral("甲"));
    const auto path = e.backups->autoBackup(makeBook(2), true, a);
    QVERIFY(path);
    e.clock.advance(1000);
    const QString b = e.works->createWork(QStringLiteral("乙"));
    // listWorks puts the most recently changed work first: b was created after a.
    QCOMPARE(e.works->listWorks().value(0).id, b);
    e.clock.advance(1000);
    QVERIFY(e.backups->restoreBackup(QFileInfo(*path).fileName(), a));
    QCOMPARE(e.works->listWorks().value(0).id, a);
    QCOMPARE(e.works->listWorks().value(0).updatedAt, e.clock.nowMs());
  }

  // The panel tells the author why a backup could not be deleted.
  void failedDeleteSaysWhy() {
    // A name in the stamped backup pattern that has no file gives kBackupGone; a name outside the
    // pattern gives kBadBackupName.
    BackupEnv e;
    const auto missing = e.backups->deleteBackup(QStringLiteral("w1-1767225600000.json"));
    QVERIFY(!missing);
    QCOMPARE(missing.error(), host::kBackupGone);
    const auto foreign = e.backups->deleteBackup(QStringLiteral("notes.txt"));
    QVERIFY(!foreign);
    QCOMPARE(foreign.error(), host::kBadBackupName);
  }

  // main also lists the older book files, giving two; w1 does not pick up w1-2, so matching stops
  // at the end of the id.
  void listsPerWorkWithOldBookFilesForMain() {
    BackupEnv e;
    QVERIFY(e.files->saveBackup(R"({"volumes":[]})", "book"));
    e.clock.advance(1);
    QVERIFY(e.files->saveBackup(R"({"volumes":[]})", "main"));
    e.clock.advance(1);
    QVERIFY(e.files->saveBackup(R"({"volumes":[]})", "w1"));
    e.clock.advance(1);
    QVERIFY(e.files->saveBackup(R"({"volumes":[]})", "w1-2"));
    QCOMPARE(e.backups->listBackups("main").size(), 2);
    QCOMPARE(e.backups->listBackups("w1").size(), 1);
    QCOMPARE(e.backups->listBackups("w1-2").size(), 1);
    QCOMPARE(e.backups->listBackups().size(), 4);
  }

  // Back up a 2,000-chapter book, damage it, restore, and compare every chapter.
  void roundTripOfALongBook() {
    BackupEnv e;
    const WorkDoc book = makeBook(2000);
    const QString id = newWork(e, book);
    QVERIFY(!id.isEmpty());
    addBible(e, id);
    e.exec(
        "INSERT INTO chapters (id, vol_id, ord, title, content, chars, updated_at, work_id, deleted_at) "
        "VALUES ('gone-1', 'v0', 0, '删掉的章', '', 0, 1, $1, 77)",
        {id});
    const QJsonArray assets = rows(e, BibleRowStore::Table::Assets, id);
    const QJsonArray foreshadows = rows(e, BibleRowStore::Table::Foreshadows, id);
    QCOMPARE(assets.size(), 2);
    QCOMPARE(assets.at(0).toObject().value("fields").toObject().value("role").toString(), u"主角"_qs);

    const auto path = e.backups->autoBackup(book, true, id);
    QVERIFY(path);
    const QString name = QFileInfo(*path).fileName();
    QCOMPARE(e.backups->readBackupFile(name)->chapterCount(), 2000);

    // Damage: text changed, chapters lost, an asset gone, a foreshadow edited.
    WorkDoc damaged = book;
    damaged.volumes[3].chapters[7].content = "<p>乱码</p>";
    damaged.volumes.removeLast();
    QCOMPARE(e.works->writeAll(damaged, id), kStorageLabelSqlite);
    e.exec("DELETE FROM assets WHERE work_id = $1", {id});
    e.exec("UPDATE foreshadows SET title = '改坏了' WHERE work_id = $1", {id});

    QString seenBefore;
    // The first hook receives the work id before the restore writes, and sees the damaged text;
    // the second, left empty here, is the one the kill test blocks in.
    e.backups->setHooks(
        {[&](const QString& w) { seenBefore = e.works->loadWorkDoc(w)->volumes[3].chapters[7].content; },
         {}});
    const auto restored = e.backups->restoreBackup(name, id);
    QVERIFY2(restored, qPrintable(restored.error()));
    QCOMPARE(seenBefore, u"<p>乱码</p>"_qs);
    QCOMPARE(restored.value(), book);

    const auto loaded = e.works->loadWorkDoc(id);
    QVERIFY(loaded);
    QCOMPARE(loaded->chapterCount(), 2000);
    for (int v = 0; v < book.volumes.size(); ++v)
      for (int c = 0; c < book.volumes[v].chapters.size(); ++c)
        QCOMPARE(loaded->volumes[v].chapters[c], book.volumes[v].chapters[c]);
    QCOMPARE(rows(e, BibleRowStore::Table::Assets, id), assets);
    QCOMPARE(rows(e, BibleRowStore::Table::Foreshadows, id), foreshadows);
    // The deleted asset from addBible comes back as a deletion record, and the deleted chapter
    // keeps its deleted_at of 77.
    QCOMPARE(e.scalar("SELECT COUNT(*) FROM assets WHERE work_id = $1 AND deleted_at > 0", {id}).toInt(), 1);
    QCOMPARE(e.scalar("SELECT deleted_at FROM chapters WHERE id = 'gone-1'").toLongLong(), 77);
    QCOMPARE(e.scalar("PRAGMA integrity_check").toString(), u"ok"_qs);
  }

  // A restore that cannot finish (a chapter id another work owns) changes nothing.
  void failedRestoreLeavesTheWorkAsItWas() {
    // Work b owns a chapter with the id taken; a backup of a that reuses this id must fail with an
    // ownership warning and leave both works as they were.
    BackupEnv e;
    const QString a = newWork(e, makeBook(20));
    WorkDoc other;
    other.title = "别的书";
    other.volumes = {{"vb", "卷", {Chapter{"taken", "借来的章", "<p>别人的</p>", 3, 1, false}}}};
    const QString b = newWork(e, other, "别的书");
    QVERIFY(!a.isEmpty() && !b.isEmpty());
    WorkDoc bad = makeBook(20);
    bad.volumes[0].chapters[5].id = "taken";
    // Saved through the file layer directly, so the bad book appears in a's backup list without
    // passing through autoBackup.
    QVERIFY(e.files->saveBackup(workjson::snapshot(bad), a));
    const QString name = e.backups->listBackups(a).first().name;
    const auto before = e.works->loadWorkDoc(a);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("属于另一部作品"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[storage\\] 恢复作品失败"));
    QVERIFY(!e.backups->restoreBackup(name, a));
    QCOMPARE(e.works->loadWorkDoc(a), before);
    QCOMPARE(e.works->loadWorkDoc(b), std::optional<WorkDoc>(other));
  }

  // The process dies in the middle of a restore: after the chapters were replaced, before
  // the commit. The work must read as it was before.
  void restoreKilledHalfWayLeavesTheWork() {
    BackupEnv e;
    const WorkDoc book = makeBook(400);
    const QString id = newWork(e, book);
    const auto path = e.backups->autoBackup(book, true, id);
    QVERIFY(path);
    WorkDoc damaged = makeBook(150, 2);
    damaged.title = "改过的书";
    QCOMPARE(e.works->writeAll(damaged, id), kStorageLabelSqlite);
    const auto before = e.works->loadWorkDoc(id);
    const int rowsBefore = e.scalar("SELECT COUNT(*) FROM chapters WHERE work_id = $1", {id}).toInt();
    // Closed before the fork, so the child opens its own connection instead of sharing the
    // parent's.
    e.close();

    int fds[2];
    QCOMPARE(pipe(fds), 0);
    const pid_t pid = fork();
    QVERIFY(pid >= 0);
    if (pid == 0) {
      ::close(fds[0]);
      e.open();
      // The hook writes one byte to tell the parent it was reached, then blocks forever, so only
      // SIGKILL ends the child, inside the restore's open transaction. Exit code 4 marks a failed
      // pipe write.
      e.backups->setHooks({{}, [&] {
                             const char x = 'x';
                             if (write(fds[1], &x, 1) != 1) _exit(4);
                             for (;;) pause();
                           }});
      e.backups->restoreBackup(QFileInfo(*path).fileName(), id);
      _exit(3);  // the hook was never reached
    }
    ::close(fds[1]);
    char got = 0;
    // Blocks until the child's byte arrives; if the child exits without writing, read returns 0,
    // and the check on n fails.
    const ssize_t n = read(fds[0], &got, 1);
    ::close(fds[0]);
    QCOMPARE(kill(pid, SIGKILL), 0);
    int status = 0;
    QCOMPARE(waitpid(pid, &status, 0), pid);
    QCOMPARE(n, ssize_t(1));
    // A child that ran to _exit instead of being killed would not count as signalled, so this
    // proves the kill came in the middle of the restore.
    QVERIFY(WIFSIGNALED(status));

    e.open();
    QCOMPARE(e.scalar("PRAGMA integrity_check").toString(), u"ok"_qs);
    QCOMPARE(e.works->loadWorkDoc(id), before);
    QCOMPARE(e.scalar("SELECT COUNT(*) FROM chapters WHERE work_id = $1", {id}).toInt(), rowsBefore);

    // And the same restore, left to finish, brings the book back.
    QVERIFY(e.backups->restoreBackup(QFileInfo(*path).fileName(), id));
    QCOMPARE(e.works->loadWorkDoc(id), std::optional<WorkDoc>(book));
  }

  // Every restore path refuses the same files before anything is written: a truncated backup
  // in Chinese (the parser's English detail only in the log), one without a list of volumes
  // because it would restore as an empty work over every chapter.
  void everyRestorePathRefusesTheSameFiles_data() {
    // An empty error column marks content that must restore; the others name the message every
    // restore path has to return.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("error");
    const QString no = safety::kNotABackup;
    const QString damaged = safety::kDamagedBackup;
    const QByteArray whole = workjson::snapshot(makeBook(3));
    QTest::newRow("not json") << QByteArray("hello") << damaged;
    QTest::newRow("a truncated backup") << whole.left(whole.size() / 2) << damaged;
    QTest::newRow("a list") << QByteArray("[1,2]") << no;
    QTest::newRow("no volumes") << QByteArray(R"({"title":"x","assets":[]})") << no;
    QTest::newRow("volumes not a list") << QByteArray(R"({"title":"x","volumes":{}})") << no;
    QTest::newRow("a backup") << whole << QString();
    // A leading UTF-8 byte-order mark does not stop a valid backup from restoring.
    QTest::newRow("a backup with a byte-order mark") << QByteArray("\xEF\xBB\xBF") + whole << QString();
  }
  void everyRestorePathRefusesTheSameFiles() {
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    BackupEnv e;
    const QString id = newWork(e, makeBook(10, 1));
    const auto before = e.works->loadWorkDoc(id);
    const QString file = e.tmp.tmp.filePath("picked.json");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    // Written straight into the folder, as a cut-off copy or a hand-placed file lies there.
    const QString name = QStringLiteral("%1-%2.json").arg(id).arg(e.clock.nowMs());
    QFile listed(QDir(e.files->backupDir().value()).filePath(name));
    QVERIFY(listed.open(QIODevice::WriteOnly));
    listed.write(content);
    listed.close();
    // Strips a three-byte mark for this test's own parse, used only to try restoreSnapshot when
    // the content is a JSON object.
    const QJsonDocument json = QJsonDocument::fromJson(content.startsWith("\xEF") ? content.mid(3) : content);
    if (error == safety::kDamagedBackup)
      QTest::ignoreMessage(QtWarningMsg,
                           QRegularExpression(QStringLiteral("^\\[storage\\] 读备份失败 .* at \\d+")));

    const auto fromFile = e.backups->restoreFromFile(file, id);
    const auto fromList = e.backups->restoreBackup(name, id);
    if (!error.isEmpty()) {
      QVERIFY(!fromFile);
      QCOMPARE(fromFile.error(), error);
      QVERIFY(!fromList);
      QCOMPARE(fromList.error(), error);
      if (json.isObject()) QCOMPARE(e.backups->restoreSnapshot(json.object(), id).error(), error);
      QVERIFY(!e.backups->readBackupFile(name));
      QCOMPARE(e.works->loadWorkDoc(id), before);
    } else {
      QVERIFY2(fromFile, qPrintable(fromFile.error()));
      QVERIFY2(fromList, qPrintable(fromList.error()));
      QCOMPARE(e.works->loadWorkDoc(id), std::optional<WorkDoc>(makeBook(3)));
    }
  }

  // "从文件恢复…" promises the whole work: the shelf's title, kind and cover and the outline
  // come back with the chapters. The title is cleaned as titles are, and never taken from
  // another work.
  void wholeRestoreBringsBackTheShelfRecordAndTheOutline() {
    // A separate service is built with an outline store, so the outline travels with the backup.
    // The stored title carries U+202E, which the restore drops; because another work now holds the
    // cleaned title, it gets the "（2）" suffix.
    BackupEnv e;
    ManualScheduler scheduler(e.clock);
    QObject context;
    OutlineStore outlines(*e.db, *e.kv, e.clock, scheduler, &context);
    BackupService backups(*e.works, *e.db, &outlines, *e.files, e.clock);
    const WorkDoc book = makeBook(4);
    const QString id = newWork(e, book);
    const QString cover = QStringLiteral("data:image/png;base64,iVBORw0KGgo=");
    e.exec("UPDATE works SET kind = 'script', cover = $2 WHERE id = $1", {id, cover});
    QJsonObject outline = OutlineStore::emptyState();
    outline.insert(QStringLiteral("pace"), QStringLiteral("fine"));
    outlines.putOutline(id, outline);
    WorkDoc titled = book;
    titled.title = QStringLiteral("长夜\u202E行");
    const auto path = backups.autoBackup(titled, true, id);
    QVERIFY(path);

    // Everything changed since: title (now taken by another work), kind, cover, outline.
    QVERIFY(e.works->renameWork(id, QStringLiteral("改过的名")));
    QVERIFY(!e.works->createWork(QStringLiteral("长夜行")).isEmpty());
    e.exec("UPDATE works SET kind = 'novel', cover = '' WHERE id = $1", {id});
    outline.insert(QStringLiteral("pace"), QStringLiteral("light"));
    outlines.putOutline(id, outline);

    const auto r = backups.restoreFromFile(*path, id);
    QVERIFY2(r, qPrintable(r.error()));
    QCOMPARE(r.value().title, QStringLiteral("长夜行（2）"));
    QCOMPARE(e.scalar("SELECT title FROM works WHERE id = $1", {id}).toString(),
             QStringLiteral("长夜行（2）"));
    QCOMPARE(e.works->loadWorkDoc(id)->title, QStringLiteral("长夜行（2）"));
    QCOMPARE(e.scalar("SELECT kind FROM works WHERE id = $1", {id}).toString(), QStringLiteral("script"));
    QCOMPARE(e.scalar("SELECT cover FROM works WHERE id = $1", {id}).toString(), cover);
    QCOMPARE(OutlineStore::paceOf(outlines.getOutline(id)), QStringLiteral("fine"));
    QCOMPARE(e.works->loadWorkDoc(id)->volumes, book.volumes);

    // An older backup without the shelf members keeps the work's own.
    QVERIFY(e.files->saveBackup(workjson::snapshot(book), id));
    e.exec("UPDATE works SET cover = 'kept' WHERE id = $1", {id});
    QVERIFY(backups.restoreBackup(backups.listBackups(id).first().name, id));
    QCOMPARE(e.scalar("SELECT kind FROM works WHERE id = $1", {id}).toString(), QStringLiteral("script"));
    QCOMPARE(e.scalar("SELECT cover FROM works WHERE id = $1", {id}).toString(), QStringLiteral("kept"));
  }

  // x1 belongs to another work, so it stays untouched and work a gets a separate deletion row with
  // x1's title and time. x2 in a gets deleted_at 600. x3, with no title or time, gets a
  // placeholder title and the current clock time. y1 is created with deleted_at 700.
  void tombstonesAreRestoredWithoutTakingOtherWorksRows() {
    BackupEnv e;
    const QString a = newWork(e, makeBook(1));
    e.exec(
        "INSERT INTO assets (id, work_id, kind, title, created_at, updated_at) VALUES ('x1', 'other', "
        "'place', "
        "'别处', 1, 1)");
    e.exec(
        "INSERT INTO assets (id, work_id, kind, title, created_at, updated_at) VALUES ('x2', $1, 'place', "
        "'还在', 1, 1)",
        {a});
    const QJsonArray assetDeleted{QJsonObject{{"id", "x1"}, {"title", "撞号"}, {"deletedAt", 500}},
                                  QJsonObject{{"id", "x2"}, {"deletedAt", 600}}, QJsonObject{{"id", "x3"}}};
    const QJsonArray fsDeleted{QJsonObject{{"id", "y1"}, {"title", "伏笔"}, {"deletedAt", 700}}};
    QVERIFY(e.backups->restoreTombstones(a, assetDeleted, fsDeleted));
    QCOMPARE(e.scalar("SELECT work_id FROM assets WHERE id = 'x1'").toString(), u"other"_qs);
    QCOMPARE(e.scalar("SELECT deleted_at FROM assets WHERE id = 'x1'").toLongLong(), 0);
    QCOMPARE(
        e.scalar("SELECT COUNT(*) FROM assets WHERE work_id = $1 AND title = '撞号' AND deleted_at = 500",
                 {a})
            .toInt(),
        1);
    QCOMPARE(e.scalar("SELECT deleted_at FROM assets WHERE id = 'x2'").toLongLong(), 600);
    QCOMPARE(e.scalar("SELECT title FROM assets WHERE id = 'x3'").toString(), u"（已删除）"_qs);
    QCOMPARE(e.scalar("SELECT deleted_at FROM assets WHERE id = 'x3'").toLongLong(), e.clock.nowMs());
    QCOMPARE(e.scalar("SELECT deleted_at FROM foreshadows WHERE id = 'y1'").toLongLong(), 700);
  }
};

PENVALE_TEST_MAIN(TestBackupService)
#include "tst_backup_service.moc"
