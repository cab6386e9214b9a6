// Writing confirmed imports into a real library database, and parsing on worker threads.
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include "../store/workstore_fixture.h"
#include "logic/exchange/import_jobs.h"
#include "testenv.h"

using namespace penvale;
using namespace penvale::exchange;
using testing::StoreEnv;

namespace {

// Every parse in this file uses the novel kind, and the default name has no export-time suffix.
ParsedFile parsed(const QString& text, const QString& fileName = QStringLiteral("稿.txt")) {
  return splitText(text, fileName, kKindNovel);
}

// Makes every write of a chapter titled "坏" fail inside the transaction.
void breakChapter(StoreEnv& env) {
  // RAISE(ABORT) makes SQLite fail that INSERT with the given message, which the tests then look
  // for in the reported error.
  env.exec(
      QStringLiteral("CREATE TRIGGER fail_bad BEFORE INSERT ON chapters WHEN NEW.title = '坏' "
                     "BEGIN SELECT RAISE(ABORT, 'disk says no'); END"));
}

QString existingWork(StoreEnv& env) {
  // The new work's first chapter is given two characters of text, and a second volume 第二卷 holding
  // chapter c-old is added. That makes two chapters across two volumes.
  const QString id = env.store->createWork(QStringLiteral("旧作"));
  WorkDoc doc = *env.store->loadWorkDoc(id);
  doc.volumes.first().chapters.first().content = QStringLiteral("<p>原文</p>");
  doc.volumes.first().chapters.first().chars = 2;
  Volume second;
  second.id = QStringLiteral("v-second");
  second.title = QStringLiteral("第二卷");
  second.chapters << testing::chapter(QStringLiteral("c-old"), QStringLiteral("第一章"),
                                      QStringLiteral("<p>旧</p>"), 1, 1000);
  doc.volumes << second;
  env.store->writeAll(doc, id);
  return id;
}

}  // namespace

class TestImportWrite : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void importWritesAWholeWork();
  void importTakesAFreeTitleOnAClash();
  void failedImportLeavesNothing();
  void appendMergesSameNamedVolumesAndKeepsOldChapters();
  void failedAppendChangesNothing();
  void appendFlushesThePendingSaveFirst();
  void writerStopsAtTheFirstFailure();
  void parserReportsProgressAndResult();
  void parserTimeoutWinsOverALateResult();
};

void TestImportWrite::importWritesAWholeWork() {
  StoreEnv env;
  // The clock is pinned so that every chapter's updated_at can be compared below with this one
  // fixed value.
  env.clock.set(1767225600000);
  QString text = QStringLiteral("第一卷 起\n");
  // Each chapter's body contains <n>, so the last chapter also checks HTML escaping.
  for (int i = 1; i <= 2000; ++i) text += QStringLiteral("第%1章\n正文<%1>。\n").arg(i);
  const ParsedFile f = parsed(text, QStringLiteral("长篇_共2000章.txt"));
  QString error;
  // The text was parsed as a novel, but Script is passed here, and the stored kind follows this
  // argument.
  const QString id =
      env.store->importParsedWork(f.title, WorkKind::Script, toStoreVolumes(f.volumes), &error);
  QVERIFY2(!id.isEmpty(), qPrintable(error));

  const std::optional<WorkDoc> doc = env.store->loadWorkDoc(id);
  QVERIFY(doc);
  // The title is the file name with _共2000章 and the extension cut off.
  QCOMPARE(doc->title, QStringLiteral("长篇"));
  QCOMPARE(doc->chapterCount(), 2000);
  QCOMPARE(doc->volumes.first().chapters.at(1999).content, QStringLiteral("<p>正文&lt;2000&gt;。</p>"));
  // Two thousand ids made in one millisecond are all distinct: every row is there.
  QCOMPARE(
      env.scalar(QStringLiteral("SELECT COUNT(DISTINCT id) FROM chapters WHERE work_id = $1"), {id}).toInt(),
      2000);
  QCOMPARE(env.scalar(QStringLiteral("SELECT kind FROM works WHERE id = $1"), {id}).toString(),
           QStringLiteral("script"));
  // The minimum equals the pinned time, so no chapter row was stamped earlier than it.
  QCOMPARE(env.scalar(QStringLiteral("SELECT MIN(updated_at) FROM chapters WHERE work_id = $1"), {id})
               .toLongLong(),
           1767225600000);
  QCOMPARE(env.integrity(), QStringLiteral("ok"));

  // Nothing parsed: one empty chapter, so the work opens.
  const QString empty = env.store->importParsedWork(QString(), WorkKind::Novel, {}, &error);
  const WorkDoc e = *env.store->loadWorkDoc(empty);
  QCOMPARE(e.title, QStringLiteral("导入的作品"));
  QCOMPARE(e.volumes.size(), 1);
  QCOMPARE(e.volumes.first().title, QStringLiteral("第一卷"));
  QCOMPARE(e.volumes.first().chapters.first().title, QStringLiteral("第一章"));
}

void TestImportWrite::importTakesAFreeTitleOnAClash() {
  StoreEnv env;
  env.store->createWork(QStringLiteral("长夜"));
  // 长夜 is already taken, so the import is stored as 长夜（2） rather than failing.
  const QString id = env.store->importParsedWork(QStringLiteral("长夜"), WorkKind::Novel,
                                                 toStoreVolumes(parsed(QStringLiteral("一段。")).volumes));
  QCOMPARE(env.scalar(QStringLiteral("SELECT title FROM works WHERE id = $1"), {id}).toString(),
           QStringLiteral("长夜（2）"));
}

void TestImportWrite::failedImportLeavesNothing() {
  StoreEnv env;
  env.store->createWork(QStringLiteral("别的书"));
  // The trigger is installed after 别的书 is created, so only the import's inserts can hit it.
  breakChapter(env);
  const qint64 works = env.scalar(QStringLiteral("SELECT COUNT(*) FROM works")).toLongLong();
  QString error;
  // ignoreMessage expects the store's failure warning. QtTest then keeps it out of the output and
  // fails the test if it never arrives.
  QTest::ignoreMessage(QtWarningMsg, testing::startsWith(QStringLiteral("[storage] 导入作品失败")));
  const QString id = env.store->importParsedWork(
      QStringLiteral("半截"), WorkKind::Novel,
      toStoreVolumes(parsed(QStringLiteral("第一章 好\n一。\n## 坏\n二。")).volumes), &error);
  QVERIFY(id.isEmpty());
  QVERIFY2(error.contains(QStringLiteral("disk says no")), qPrintable(error));
  // The works count is unchanged and no 第一章 好 row remains, so the whole import was rolled back.
  // book still holds only the one row it had before.
  QCOMPARE(env.scalar(QStringLiteral("SELECT COUNT(*) FROM works")).toLongLong(), works);
  QCOMPARE(env.scalar(QStringLiteral("SELECT COUNT(*) FROM chapters WHERE title = '第一章 好'")).toInt(), 0);
  QCOMPARE(env.scalar(QStringLiteral("SELECT COUNT(*) FROM book")).toInt(), 1);
}

void TestImportWrite::appendMergesSameNamedVolumesAndKeepsOldChapters() {
  StoreEnv env;
  const QString id = existingWork(env);
  // The old chapter's content, timestamp and order are captured here to show below that the append
  // leaves them untouched.
  const QVariantList before =
      env.sql()
          .select(QStringLiteral("SELECT content, updated_at, ord FROM chapters WHERE id = 'c-old'"))
          .rows.first();
  // Advancing the clock makes a new works.updated_at distinguishable from the old chapter's
  // unchanged timestamp.
  env.clock.advance(60000);
  // The spaces around 第二卷 do not stop it from merging into the existing 第二卷, while 第三卷 is new.
  const ParsedFile f = parsed(QStringLiteral(" 第二卷 \n第二章 续\n续写。\n第三卷\n第一章 新\n新写。"));
  const AppendOutcome r = env.store->appendParsedVolumes(id, toStoreVolumes(f.volumes));
  QVERIFY2(r.ok, qPrintable(r.error));
  QCOMPARE(r.mergedVolumes, 1);
  QCOMPARE(r.addedVolumes, 1);
  // Two chapters are added: 第二章 续 into the merged volume and 第一章 新 into the new one.
  QCOMPARE(r.addedChapters, 2);

  const WorkDoc doc = *env.store->loadWorkDoc(id);
  // The document returned by the append must match what a fresh load reads back.
  QCOMPARE(doc, r.doc);
  QCOMPARE(doc.volumes.size(), 3);
  QCOMPARE(doc.volumes.at(1).chapters.size(), 2);
  QCOMPARE(doc.volumes.at(1).chapters.at(1).title, QStringLiteral("第二章 续"));
  QCOMPARE(doc.volumes.at(2).title, QStringLiteral("第三卷"));
  QCOMPARE(env.sql()
               .select(QStringLiteral("SELECT content, updated_at, ord FROM chapters WHERE id = 'c-old'"))
               .rows.first(),
           before);
  // The appended chapter takes ord 1 in the merged volume, after the chapter that was already
  // there.
  QCOMPARE(env.scalar(QStringLiteral("SELECT ord FROM chapters WHERE title = '第二章 续'")).toInt(), 1);
  QCOMPARE(env.scalar(QStringLiteral("SELECT updated_at FROM works WHERE id = $1"), {id}).toLongLong(),
           env.clock.nowMs());
  // 4 chapters: the two the work already had plus the two appended.
  QCOMPARE(env.scalar(QStringLiteral("SELECT chapter_count FROM works WHERE id = $1"), {id}).toInt(), 4);

  // An unknown work id is reported through ok and error rather than by writing anything.
  const AppendOutcome missing =
      env.store->appendParsedVolumes(QStringLiteral("w-none"), toStoreVolumes(f.volumes));
  QVERIFY(!missing.ok);
  QCOMPARE(missing.error, QStringLiteral("找不到这部作品，先刷新一下作品列表"));
}

void TestImportWrite::failedAppendChangesNothing() {
  StoreEnv env;
  const QString id = existingWork(env);
  // The book payload is captured so its exact text can be compared after the failed append.
  const QString book = env.scalar(QStringLiteral("SELECT payload FROM book WHERE id = $1"), {id}).toString();
  breakChapter(env);
  QTest::ignoreMessage(QtWarningMsg, testing::startsWith(QStringLiteral("[storage] 追加导入失败")));
  // 第五卷 would be a new volume, and its second chapter, 坏, aborts the transaction.
  const AppendOutcome r = env.store->appendParsedVolumes(
      id, toStoreVolumes(parsed(QStringLiteral("第五卷\n第一章 好\n一。\n## 坏\n二。")).volumes));
  QVERIFY(!r.ok);
  QCOMPARE(env.scalar(QStringLiteral("SELECT payload FROM book WHERE id = $1"), {id}).toString(), book);
  QCOMPARE(env.scalar(QStringLiteral("SELECT COUNT(*) FROM chapters WHERE work_id = $1"), {id}).toInt(), 2);
}

void TestImportWrite::appendFlushesThePendingSaveFirst() {
  StoreEnv env;
  const QString id = existingWork(env);
  ImportWriter writer(*env.store);
  QStringList order;
  // Stands in for the open work's pending autosave, which the shell connects here.
  writer.beforeAppend = [&] {
    order << QStringLiteral("save");
    WorkDoc doc = *env.store->loadWorkDoc(id);
    Chapter ch = doc.volumes.at(1).chapters.first();
    ch.content = QStringLiteral("<p>刚打的字</p>");
    ch.chars = 4;
    // The hook reports success only when the save returns the SQLite storage label.
    return env.store->saveChapterAndStructure(doc, doc.volumes.at(1).id, 0, ch, id) == kStorageLabelSqlite;
  };
  writer.afterImport = [&](const QString& workId) { order << QStringLiteral("after ") + workId; };
  writer.status = [&](const QString& line) { order << line; };

  // The status line shows 1/1, the item name and 3 characters, which is the length of 续写。.
  const ImportOutcome r =
      writer.appendTo(id, QStringLiteral("旧作"),
                      {ImportItem{QStringLiteral("续"), parsed(QStringLiteral("第二卷\n第二章\n续写。"))}});
  QVERIFY(r.ok);
  // The order shows the pending save runs before the status line, and afterImport runs last with
  // the work id.
  QCOMPARE(order, (QStringList{QStringLiteral("save"), QStringLiteral("正在追加 1/1：《续》 · 3 字…"),
                               QStringLiteral("after ") + id}));
  // One volume with one chapter was appended, and that volume merged into the existing 第二卷.
  QCOMPARE(r.message, QStringLiteral("已追加 1 卷 1 章，其中 1 卷并进同名卷"));
  QCOMPARE(r.count, 1);
  QVERIFY(r.appended);
  // The document handed back for the reload carries the text saved just before.
  QCOMPARE(r.doc.volumes.at(1).chapters.first().content, QStringLiteral("<p>刚打的字</p>"));
  QCOMPARE(env.scalar(QStringLiteral("SELECT content FROM chapters WHERE id = 'c-old'")).toString(),
           QStringLiteral("<p>刚打的字</p>"));

  // When beforeAppend returns false, nothing is written. The chapter count stays at 3: the
  // original two plus the one appended above.
  writer.beforeAppend = [] { return false; };
  const ImportOutcome refused =
      writer.appendTo(id, QStringLiteral("旧作"), {ImportItem{{}, parsed(QStringLiteral("第九卷\n一。"))}});
  QVERIFY(!refused.ok);
  QVERIFY(refused.message.startsWith(QStringLiteral("导入失败：")));
  QCOMPARE(env.scalar(QStringLiteral("SELECT COUNT(*) FROM chapters WHERE work_id = $1"), {id}).toInt(), 3);
}

void TestImportWrite::writerStopsAtTheFirstFailure() {
  StoreEnv env;
  breakChapter(env);
  ImportWriter writer(*env.store);
  QStringList made;
  writer.afterImport = [&](const QString& workId) { made << workId; };
  // The middle item's only chapter is titled 坏, so the second import fails and the third is never
  // attempted.
  const QList<ImportItem> items{{QStringLiteral("甲"), parsed(QStringLiteral("第一章\n一。"))},
                                {QStringLiteral("乙"), parsed(QStringLiteral("## 坏\n二。"))},
                                {QStringLiteral("丙"), parsed(QStringLiteral("第一章\n三。"))}};
  QTest::ignoreMessage(QtWarningMsg, testing::startsWith(QStringLiteral("[storage] 导入作品失败")));
  const ImportOutcome r = writer.importNew(items, kKindNovel);
  QVERIFY(!r.ok);
  QVERIFY2(r.message.startsWith(QStringLiteral("导入失败：")), qPrintable(r.message));
  // doneItems holds the indexes of the items written before the failure, which here is only the
  // first.
  QCOMPARE(r.doneItems, QList<int>{0});
  QCOMPARE(made.size(), 1);
  // Only 甲 exists: 乙 was rolled back and 丙 never ran.
  QCOMPARE(env.scalar(QStringLiteral("SELECT COUNT(*) FROM works")).toInt(), 1);

  // Rerunning without the bad item stores the new 甲 as 甲（2）, since the first run already made a 甲.
  // ok.workId and ok.title refer to this run's first item.
  const ImportOutcome ok = writer.importNew({items.at(0), items.at(2)}, kKindNovel);
  QVERIFY(ok.ok);
  QCOMPARE(ok.message, QStringLiteral("已导入 2 部作品"));
  QCOMPARE(ok.title, QStringLiteral("甲"));
  QCOMPARE(env.scalar(QStringLiteral("SELECT title FROM works WHERE id = $1"), {ok.workId}).toString(),
           QStringLiteral("甲（2）"));
}

void TestImportWrite::parserReportsProgressAndResult() {
  // The parse timeout runs on this scheduler, as the next test shows. Since it is never advanced
  // here, only the real result can arrive.
  testing::ManualClock clock;
  testing::ManualScheduler scheduler(clock);
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("稿.txt"));
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  QString text;
  // 300 chapters of 40 characters each, separated by blank lines, are written as UTF-8.
  for (int i = 1; i <= 300; ++i)
    text += QStringLiteral("第%1章\n").arg(i) + QString(40, QChar(0x5B57)) + QStringLiteral("\n\n");
  f.write(text.toUtf8());
  f.close();

  ImportParser parser(scheduler);
  QSignalSpy done(&parser, &ImportParser::parsed);
  QSignalSpy progress(&parser, &ImportParser::progress);
  parser.parse(path, kKindNovel);
  // running is true right after parse returns, so the work finishes later and is awaited through
  // the signal spy.
  QVERIFY(parser.running(path));
  QVERIFY(done.wait(10000));
  QCOMPARE(done.first().at(0).toString(), path);
  QCOMPARE(done.first().at(1).value<ParsedFile>().chapters, 300);
  QVERIFY(!parser.running(path));
  // Pending events are processed once more before the progress signals are counted.
  QCoreApplication::processEvents();
  QVERIFY(progress.size() >= 2);
  // The second argument of the last progress signal is 100.
  QCOMPARE(progress.last().at(1).toInt(), 100);

  // Stopped: nothing is reported, not even a late result.
  QSignalSpy failed(&parser, &ImportParser::failed);
  parser.parse(path, kKindNovel);
  // Stopping right after starting drops the job. The 200 ms wait gives a late result time to
  // arrive, and neither parsed nor failed may fire.
  parser.stop(path);
  QTest::qWait(200);
  QCOMPARE(done.size(), 1);
  QCOMPARE(failed.size(), 0);
}

void TestImportWrite::parserTimeoutWinsOverALateResult() {
  testing::ManualClock clock;
  testing::ManualScheduler scheduler(clock);
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("a.txt"));
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write("第一章\n一。");
  f.close();
  ImportParser parser(scheduler);
  QSignalSpy done(&parser, &ImportParser::parsed);
  QSignalSpy failed(&parser, &ImportParser::failed);
  parser.parse(path, kKindNovel);
  // The result is delivered through the event loop, which has not run yet.
  scheduler.advance(kParseTimeoutMs);
  // The timeout fires inside advance itself, so failed is already emitted, with the path first and
  // the message second.
  QCOMPARE(failed.size(), 1);
  QCOMPARE(failed.first().at(1).toString(),
           QStringLiteral("读取超时（文件可能太大，或不是纯文本 / 正经 docx）"));
  // Once the event loop runs, the worker's result still never reaches parsed, because the timeout
  // has already ended the job.
  QTest::qWait(200);
  QCOMPARE(done.size(), 0);
  QCOMPARE(failed.size(), 1);
}

PENVALE_TEST_MAIN(TestImportWrite)
#include "tst_import_write.moc"
