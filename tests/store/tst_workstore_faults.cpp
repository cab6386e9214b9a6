/*
 * Runs a WorkStore against a SQLite test database and makes writes fail with triggers, then checks
 * that each writer either fully reaches the database or leaves every row unchanged. A failed
 * document write falls back to a key–value copy under WorkStore::docKey. loadWorkDoc reads that
 * copy without writing, and takeBackCopy later merges it into the rows, where newer rows win.
 * Other cases cover refusing a chapter id owned by another work, an all-or-nothing purge across
 * per-work tables and keys, error reporting from single-purpose writers, and a preview mode in
 * which no database opens. Each test builds its own StoreEnv and advances its clock to separate
 * save times. Expected warnings are declared with QTest::ignoreMessage before the call that logs
 * them.
 */
#include <QJsonArray>
#include <QtTest>

#include "testenv.h"
#include "workstore_fixture.h"

using namespace penvale;
using namespace penvale::testing;

namespace {

// Picks which store entry point write() calls, so one data-driven fault scenario can run through
// several writers.
enum class Writer { Chapter, ChapterAndStructure, Structure, All };

// Warning prefixes the store logs when a chapter, structure or whole-work write falls back. Tests
// match them with startsWith, so only the start of the message has to agree.
const QString kChapterLine = u"[storage] 章节写入失败，降级 localStorage"_qs;
const QString kStructureLine = u"[storage] 结构写入失败，降级 localStorage"_qs;
const QString kAllLine = u"[storage] 全量写入失败，降级 localStorage"_qs;

// Makes the database refuse writes while the connection stays open.
void failWrites(StoreEnv& env, const QString& table, const QString& onlyId = {}) {
  // With an id, the trigger fires only for NEW.id, so earlier rows of the same write succeed
  // before a later one aborts. For example, onlyId "c2" lets c1 go in and then fails c2, so only a
  // rollback can remove c1 again. An empty id fails every write to the table.
  const QString when = onlyId.isEmpty() ? QString() : u" WHEN NEW.id = '%1'"_qs.arg(onlyId);
  // Both operations get a trigger because one edited document both inserts new rows (c3) and
  // updates existing ones (c1). The names fail_<table>_<op> are what allowWrites drops.
  for (const QString& op : {u"INSERT"_qs, u"UPDATE"_qs})
    env.exec(u"CREATE TRIGGER fail_%1_%2 BEFORE %2 ON %1%3 BEGIN SELECT RAISE(ABORT, 'boom'); END"_qs.arg(
        table, op, when));
}

// Drops the triggers failWrites made, by name; IF EXISTS lets this run even when a trigger for
// that operation was never created.
void allowWrites(StoreEnv& env, const QString& table) {
  for (const QString& op : {u"INSERT"_qs, u"UPDATE"_qs})
    env.exec(u"DROP TRIGGER IF EXISTS fail_%1_%2"_qs.arg(table, op));
}

// vol and pos choose the chapter handed to the chapter writers; Structure and All ignore them. The
// final return is reached only for a value outside the enum, and its empty string matches no
// storage label.
QString write(StoreEnv& env, Writer writer, const WorkDoc& doc, const QString& workId, int vol, int pos) {
  const Volume& v = doc.volumes[vol];
  switch (writer) {
    case Writer::Chapter:
      return env.store->saveChapter(doc, v.id, pos, v.chapters[pos], workId);
    case Writer::ChapterAndStructure:
      return env.store->saveChapterAndStructure(doc, v.id, pos, v.chapters[pos], workId);
    case Writer::Structure:
      return env.store->saveStructure(doc, workId);
    case Writer::All:
      return env.store->writeAll(doc, workId);
  }
  return {};
}

// Reads the row with SQL, bypassing the store, so a test sees what reached the database rather
// than what the fallback copy would show through loadWorkDoc.
QString content(StoreEnv& env, const QString& chapterId) {
  return env.scalar(u"SELECT content FROM chapters WHERE id = $1"_qs, {chapterId}).toString();
}

// Builds one volume v1 with chapters c1 and c2, wrapping a and b in <p>. Each chapter gets chars 1
// and updatedAt at, so callers control whether these rows count as older or newer than a copy.
WorkDoc twoChapters(const QString& title, const QString& a, const QString& b, qint64 at) {
  return document(title, {volume(u"v1"_qs, u"第一卷"_qs,
                                 {chapter(u"c1"_qs, u"一"_qs, u"<p>%1</p>"_qs.arg(a), 1, at),
                                  chapter(u"c2"_qs, u"二"_qs, u"<p>%1</p>"_qs.arg(b), 1, at)})});
}

}  // namespace

// Registering Writer, and StoreWrite below, as metatypes lets QFETCH carry them through data rows.
Q_DECLARE_METATYPE(Writer)

using StoreWrite = std::function<bool(WorkStore& store, QString* error)>;
// A StoreWrite wraps one store call that returns success and fills the error text, so each data
// row can hold its own lambda.
Q_DECLARE_METATYPE(StoreWrite)

class TstWorkStoreFaults : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void fallbackIsNotASaveAndComesBack_data();
  void fallbackIsNotASaveAndComesBack();
  void staleCopyLosesToNewerRows();
  void failedTakeBackKeepsCopy();
  void createdWorkRecoversFromCopy();
  void autosaveTouchesOneChapterRow();
  void chapterOfAnotherWorkIsRefused_data();
  void chapterOfAnotherWorkIsRefused();
  void purgeRemovesEverything_data();
  void purgeRemovesEverything();
  void purgeIsAllOrNothing();
  void purgedMainStaysGone();
  void writersReportFailures_data();
  void writersReportFailures();
  void previewModeWithoutDatabase();
  void previewSeedsFromOldDocument();
};

// Each row names the writer, the table whose writes fail, an optional single failing id (empty
// means all rows) and the expected warning prefix.
void TstWorkStoreFaults::fallbackIsNotASaveAndComesBack_data() {
  QTest::addColumn<Writer>("writer");
  QTest::addColumn<QString>("failTable");
  QTest::addColumn<QString>("failId");
  QTest::addColumn<QString>("line");
  QTest::newRow("saveChapter") << Writer::Chapter << u"chapters"_qs << QString() << kChapterLine;
  QTest::newRow("autosave, chapter fails")
      << Writer::ChapterAndStructure << u"chapters"_qs << QString() << kChapterLine;
  // The chapter row went in first; the failing structure must take it back out.
  QTest::newRow("autosave, structure fails")
      << Writer::ChapterAndStructure << u"book"_qs << QString() << kStructureLine;
  QTest::newRow("saveStructure") << Writer::Structure << u"book"_qs << QString() << kStructureLine;
  // c1 is written before c2 fails: nothing of the whole-work write may stay.
  QTest::newRow("writeAll, second chapter fails") << Writer::All << u"chapters"_qs << u"c2"_qs << kAllLine;
}

// Seeds old rows, fails one write of an edited document, and checks that the database is untouched
// while the copy holds the edit. Then it reopens writes and checks that takeBackCopy moves the
// whole edit into the rows.
void TstWorkStoreFaults::fallbackIsNotASaveAndComesBack() {
  QFETCH(Writer, writer);
  QFETCH(QString, failTable);
  QFETCH(QString, failId);
  QFETCH(QString, line);
  StoreEnv env;
  // t0 stamps the works row; the chapters of the first writeAll carry updatedAt 10, far older than
  // any later clock value.
  const qint64 t0 = env.clock.nowMs();
  insertWork(env, u"w1"_qs, u"旧书名"_qs, t0);
  QCOMPARE(env.store->writeAll(twoChapters(u"旧书名"_qs, u"旧一"_qs, u"旧二"_qs, 10), u"w1"_qs),
           kStorageLabelSqlite);
  // Captured now so that a later byte-for-byte comparison proves the structure row was never
  // rewritten.
  const QString oldBook = env.scalar(u"SELECT payload FROM book WHERE id = 'w1'"_qs).toString();

  // Sixty seconds on, t1 differs from t0, so an unchanged works.updated_at can be told apart from
  // one restamped by the failed write.
  env.clock.advance(60000);
  const qint64 t1 = env.clock.nowMs();
  WorkDoc edited = twoChapters(u"新书名"_qs, u"新一"_qs, u"新二"_qs, t1);
  // c3 is new and so needs an INSERT; finding no c3 row afterwards shows that inserts were rolled
  // back as well as updates.
  edited.volumes[0].chapters << chapter(u"c3"_qs, u"三"_qs, u"<p>新三</p>"_qs, 2, t1);
  failWrites(env, failTable, failId);
  QTest::ignoreMessage(QtWarningMsg, startsWith(line));
  // vol 0 and pos 1 hand c2 to the chapter writers. The fallback label means the data went only to
  // the key–value copy.
  QCOMPARE(write(env, writer, edited, u"w1"_qs, 0, 1), kStorageLabelFallback);

  // Nothing reached the database ...
  QCOMPARE(content(env, u"c1"_qs), u"<p>旧一</p>"_qs);
  QCOMPARE(content(env, u"c2"_qs), u"<p>旧二</p>"_qs);
  QCOMPARE(env.scalar(u"SELECT COUNT(*) FROM chapters WHERE id = 'c3'"_qs).toInt(), 0);
  QCOMPARE(env.scalar(u"SELECT payload FROM book WHERE id = 'w1'"_qs).toString(), oldBook);
  // A fallback must not stamp the work as saved, so updated_at stays at t0.
  QCOMPARE(env.scalar(u"SELECT updated_at FROM works WHERE id = 'w1'"_qs).toLongLong(), t0);
  // ... and the whole document sits in the key–value copy, its save time last.
  const QString copyText = env.kv->value(WorkStore::docKey(u"w1"_qs));
  // Checks the raw text as well as the parsed object: savedAt must be the last key and equal t1.
  QVERIFY(copyText.endsWith(u"\"savedAt\":%1}"_qs.arg(t1)));
  const QJsonObject copy = env.kvObject(WorkStore::docKey(u"w1"_qs));
  QCOMPARE(copy.value(u"title"_qs).toString(), u"新书名"_qs);
  // The copy holds the whole edited document, c3 included, even when only one chapter was being
  // saved.
  QCOMPARE(workjson::readDoc(copy), std::optional<WorkDoc>(edited));

  // Triggers are dropped first so that the take-back can write. The extra second shows the load
  // does not restamp anything.
  allowWrites(env, failTable);
  env.clock.advance(1000);
  // Loading only reads: the newer text shows, the rows stay as they were.
  QCOMPARE(env.store->loadWorkDoc(u"w1"_qs), std::optional<WorkDoc>(edited));
  QCOMPARE(content(env, u"c1"_qs), u"<p>旧一</p>"_qs);
  // Opening takes the copy back.
  const TakeBack back = env.store->takeBackCopy(u"w1"_qs);
  QVERIFY2(back.ok, qPrintable(back.error));
  // All three chapters are written back: c1 and c2 in the copy carry t1, which is newer than the
  // rows' 10, and c3 has no row at all.
  QCOMPARE(back.chapters, 3);
  QVERIFY(back.structure);
  const auto loaded = env.store->loadWorkDoc(u"w1"_qs);
  QVERIFY(loaded);
  QCOMPARE(*loaded, edited);
  // A fully successful take-back deletes the copy key.
  QVERIFY(!env.kv->get(WorkStore::docKey(u"w1"_qs)));
  QCOMPARE(content(env, u"c1"_qs), u"<p>新一</p>"_qs);
  QCOMPARE(content(env, u"c3"_qs), u"<p>新三</p>"_qs);
  // The works row's chapter_count is refreshed from the merged document, 2 becoming 3.
  QCOMPARE(env.scalar(u"SELECT chapter_count FROM works WHERE id = 'w1'"_qs).toInt(), 3);
  QCOMPARE(*env.store->loadWorkDoc(u"w1"_qs), edited);
  QCOMPARE(env.integrity(), u"ok"_qs);
}

// A copy made at t1 must not overwrite rows saved at t2 > t1, and must not bring back c2, which
// was tombstoned at t2.
void TstWorkStoreFaults::staleCopyLosesToNewerRows() {
  StoreEnv env;
  insertWork(env, u"w1"_qs, u"书"_qs, 1);
  env.store->writeAll(twoChapters(u"书"_qs, u"一"_qs, u"二"_qs, 10), u"w1"_qs);

  env.clock.advance(1000);
  const qint64 t1 = env.clock.nowMs();
  // Both tables fail, so writeAll falls back as a whole and leaves a copy holding both chapters at
  // t1.
  failWrites(env, u"chapters"_qs);
  failWrites(env, u"book"_qs);
  QTest::ignoreMessage(QtWarningMsg, startsWith(kAllLine));
  QCOMPARE(env.store->writeAll(twoChapters(u"书"_qs, u"降级时的一"_qs, u"降级时的二"_qs, t1), u"w1"_qs),
           kStorageLabelFallback);
  allowWrites(env, u"chapters"_qs);
  allowWrites(env, u"book"_qs);

  // Later the database works again: c1 is saved newer, c2 is removed and tombstoned.
  env.clock.advance(1000);
  const qint64 t2 = env.clock.nowMs();
  WorkDoc later = twoChapters(u"书"_qs, u"后来的一"_qs, u"x"_qs, t2);
  later.volumes[0].title = u"改过的卷名"_qs;
  // c2 is dropped from the document to match the row deleted below, so the structure and rows
  // describe the same work.
  later.volumes[0].chapters.removeLast();
  QCOMPARE(env.store->saveChapterAndStructure(later, u"v1"_qs, 0, later.volumes[0].chapters[0], u"w1"_qs),
           kStorageLabelSqlite);
  // Called without a time, the deletion uses the clock, t2, as checked on deleted_at further down.
  env.store->deleteChapterRow(u"c2"_qs);

  env.clock.advance(1000);
  const TakeBack back = env.store->takeBackCopy(u"w1"_qs);
  QVERIFY(back.ok);
  // Nothing in the copy is newer than the rows, so nothing is taken back, yet the stale copy is
  // still removed, as the last check shows.
  QVERIFY(!back.tookAny());
  const auto loaded = env.store->loadWorkDoc(u"w1"_qs);
  QVERIFY(loaded);
  QCOMPARE(*loaded, later);
  QCOMPARE(env.scalar(u"SELECT deleted_at FROM chapters WHERE id = 'c2'"_qs).toLongLong(), t2);
  QCOMPARE(content(env, u"c1"_qs), u"<p>后来的一</p>"_qs);
  QVERIFY(!env.kv->get(WorkStore::docKey(u"w1"_qs)));
}

// A take-back that cannot write must report the error and keep the copy, so the unsaved text
// survives until a later attempt succeeds.
void TstWorkStoreFaults::failedTakeBackKeepsCopy() {
  StoreEnv env;
  insertWork(env, u"w1"_qs, u"书"_qs, 1);
  const WorkDoc old = twoChapters(u"书"_qs, u"一"_qs, u"二"_qs, 10);
  env.store->writeAll(old, u"w1"_qs);

  env.clock.advance(1000);
  WorkDoc edited = old;
  edited.volumes[0].chapters[1].content = u"<p>新写的二</p>"_qs;
  edited.volumes[0].chapters[1].updatedAt = 0;  // the store stamps the time
  failWrites(env, u"chapters"_qs);
  QTest::ignoreMessage(QtWarningMsg, startsWith(kChapterLine));
  QCOMPARE(env.store->saveChapter(edited, u"v1"_qs, 1, edited.volumes[0].chapters[1], u"w1"_qs),
           kStorageLabelFallback);

  // Still failing: the take-back says so and keeps the copy, and the load shows the newer text.
  QTest::ignoreMessage(QtWarningMsg, startsWith(u"[storage] 本地副本写回数据库失败，副本保留"_qs));
  // The trigger is still in place. chapters is 1 because only c2 differs from its row; c1 in the
  // copy keeps the row's time of 10.
  TakeBack back = env.store->takeBackCopy(u"w1"_qs);
  QVERIFY(!back.ok);
  QCOMPARE(back.chapters, 1);
  // The error text carries the trigger's RAISE message.
  QVERIFY(back.error.contains(u"boom"_qs));
  auto loaded = env.store->loadWorkDoc(u"w1"_qs);
  QVERIFY(loaded);
  QCOMPARE(loaded->volumes[0].chapters[1].content, u"<p>新写的二</p>"_qs);
  // The stamp is the clock at save time: one second after the start, the same value nowMs still
  // returns.
  QCOMPARE(loaded->volumes[0].chapters[1].updatedAt, env.clock.nowMs());
  QVERIFY(env.kv->get(WorkStore::docKey(u"w1"_qs)));
  // The database row keeps the old text while the copy is kept.
  QCOMPARE(content(env, u"c2"_qs), u"<p>二</p>"_qs);

  allowWrites(env, u"chapters"_qs);
  // Once writes are allowed, the same call succeeds, writes c2 and then drops the copy.
  back = env.store->takeBackCopy(u"w1"_qs);
  QVERIFY(back.ok);
  QCOMPARE(back.chapters, 1);
  loaded = env.store->loadWorkDoc(u"w1"_qs);
  QCOMPARE(loaded->volumes[0].chapters[1].content, u"<p>新写的二</p>"_qs);
  QCOMPARE(content(env, u"c2"_qs), u"<p>新写的二</p>"_qs);
  QVERIFY(!env.kv->get(WorkStore::docKey(u"w1"_qs)));
}

// createWork with the book table failing still returns an id, but the structure exists only in the
// copy until takeBackCopy writes it.
void TstWorkStoreFaults::createdWorkRecoversFromCopy() {
  StoreEnv env;
  failWrites(env, u"book"_qs);
  QTest::ignoreMessage(QtWarningMsg, startsWith(kAllLine));
  const QString id = env.store->createWork(u"长夜"_qs);
  QVERIFY(!id.isEmpty());
  QCOMPARE(env.scalar(u"SELECT COUNT(*) FROM book"_qs).toInt(), 0);
  allowWrites(env, u"book"_qs);

  QVERIFY(env.store->takeBackCopy(id).structure);
  const auto doc = env.store->loadWorkDoc(id);
  QVERIFY(doc);
  QCOMPARE(doc->title, u"长夜"_qs);
  // value(0) returns a default on empty lists, so a missing volume or chapter shows up as a failed
  // comparison rather than a crash.
  QCOMPARE(doc->volumes.value(0).chapters.value(0).title, u"第一章"_qs);
  QCOMPARE(env.scalar(u"SELECT COUNT(*) FROM book WHERE id = $1"_qs, {id}).toInt(), 1);
  QVERIFY(!env.kv->get(WorkStore::docKey(id)));
  QCOMPARE(*env.store->loadWorkDoc(id), *doc);
}

// An autosave of one chapter in a 50-chapter work must not rewrite the other 49 chapter rows.
void TstWorkStoreFaults::autosaveTouchesOneChapterRow() {
  StoreEnv env;
  insertWork(env, u"w1"_qs, u"书"_qs, 1);
  WorkDoc doc = document(u"书"_qs, {volume(u"v1"_qs, u"卷"_qs, {})});
  for (int i = 0; i < 50; ++i)
    doc.volumes[0].chapters << chapter(u"c%1"_qs.arg(i), u"第%1章"_qs.arg(i), u"<p>x</p>"_qs, 1, 5);
  env.store->writeAll(doc, u"w1"_qs);
  doc.volumes[0].chapters[7].content = u"<p>改</p>"_qs;
  doc.volumes[0].chapters[7].updatedAt = 99;
  // total_changes() counts rows changed on this connection, so the difference around the call is
  // exactly the number of rows written.
  const qint64 before = env.scalar(u"SELECT total_changes()"_qs).toLongLong();
  QCOMPARE(env.store->saveChapterAndStructure(doc, u"v1"_qs, 7, doc.volumes[0].chapters[7], u"w1"_qs),
           kStorageLabelSqlite);
  // One chapter row, the structure row, the works row.
  QCOMPARE(env.scalar(u"SELECT total_changes()"_qs).toLongLong() - before, 3);
  // Only c7 was given a time other than 5 (99), so exactly one row differs.
  QCOMPARE(env.scalar(u"SELECT COUNT(*) FROM chapters WHERE updated_at <> 5"_qs).toInt(), 1);
}

void TstWorkStoreFaults::chapterOfAnotherWorkIsRefused_data() {
  QTest::addColumn<Writer>("writer");
  QTest::addColumn<QString>("line");
  QTest::newRow("saveChapter") << Writer::Chapter << kChapterLine;
  QTest::newRow("autosave") << Writer::ChapterAndStructure << kChapterLine;
  QTest::newRow("writeAll") << Writer::All << kAllLine;
}

// Chapter id "shared" already belongs to wA. Placing it in wB's document at pos 1 must be refused
// with its own warning, followed by a fallback, and must leave wA's row and wB's structure as they
// were.
void TstWorkStoreFaults::chapterOfAnotherWorkIsRefused() {
  QFETCH(Writer, writer);
  QFETCH(QString, line);
  StoreEnv env;
  insertWork(env, u"wA"_qs, u"甲"_qs, 1);
  insertWork(env, u"wB"_qs, u"乙"_qs, 1);
  const WorkDoc a = document(
      u"甲"_qs,
      {volume(u"va"_qs, u"卷"_qs, {chapter(u"shared"_qs, u"甲的章"_qs, u"<p>甲的正文</p>"_qs, 4, 10)})});
  const WorkDoc b = document(u"乙"_qs, {volume(u"vb"_qs, u"卷"_qs, {chapter(u"b1"_qs, u"乙一"_qs)})});
  env.store->writeAll(a, u"wA"_qs);
  env.store->writeAll(b, u"wB"_qs);
  const QString bookB = env.scalar(u"SELECT payload FROM book WHERE id = 'wB'"_qs).toString();

  env.clock.advance(1000);
  WorkDoc intruder = b;
  intruder.volumes[0].chapters << chapter(u"shared"_qs, u"乙的章"_qs, u"<p>乙的正文</p>"_qs, 4,
                                          env.clock.nowMs());
  // The refusal names the chapter in full, so this message is matched exactly rather than by
  // prefix.
  QTest::ignoreMessage(QtWarningMsg, "[storage] 章节 shared 属于另一部作品，拒绝写入");
  QTest::ignoreMessage(QtWarningMsg, startsWith(line));
  QCOMPARE(write(env, writer, intruder, u"wB"_qs, 0, 1), kStorageLabelFallback);

  const auto row =
      env.sql().select(u"SELECT work_id, vol_id, title, content FROM chapters WHERE id = 'shared'"_qs);
  // The row keeps wA's work, volume, title and content, so the refused write neither moved nor
  // edited it.
  QCOMPARE(row.rows.value(0), (QVariantList{u"wA"_qs, u"va"_qs, u"甲的章"_qs, u"<p>甲的正文</p>"_qs}));
  QCOMPARE(*env.store->loadWorkDoc(u"wA"_qs), a);
  QCOMPARE(env.scalar(u"SELECT payload FROM book WHERE id = 'wB'"_qs).toString(), bookB);
  QCOMPARE(env.integrity(), u"ok"_qs);
}

void TstWorkStoreFaults::purgeRemovesEverything_data() {
  QTest::addColumn<bool>("withVersions");
  QTest::newRow("with version table") << true;
  QTest::newRow("without version table") << false;
}

// Purges w1 and checks that every per-work table and key–value key of w1 is gone while w12 keeps
// all of its data.
void TstWorkStoreFaults::purgeRemovesEverything() {
  QFETCH(bool, withVersions);
  StoreEnv env;
  // The version table is created only in one row, so a purge must also succeed when the table does
  // not exist.
  if (withVersions)
    env.exec(
        u"CREATE TABLE IF NOT EXISTS chapter_versions (id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "chapter_id TEXT NOT NULL, title TEXT NOT NULL, content TEXT NOT NULL, chars INTEGER NOT NULL, "
        "created_at INTEGER NOT NULL)"_qs);
  // "w1" and "w12": a purge of w1 must not reach w12 through a shared prefix.
  const QStringList works{u"w1"_qs, u"w12"_qs};
  for (const QString& w : works) {
    insertWork(env, w, w, 1);
    env.store->writeAll(document(w, {volume(w + u"-v"_qs, u"卷"_qs,
                                            {chapter(w + u"-c1"_qs, u"一"_qs, u"<p>一</p>"_qs, 1, 1),
                                             chapter(w + u"-c2"_qs, u"二"_qs, u"<p>二</p>"_qs, 1, 1)})}),
                        w);
    // c2 is tombstoned, so the chapter count of 2 left for w12 includes a deleted row, and the
    // purge must remove deleted rows of w1 as well.
    env.store->deleteChapterRow(w + u"-c2"_qs);
    // $1 is the row id <work>-x and $2 the work id; the extract_state insert below swaps them,
    // putting the work id in work_id and <work>-x in chapter_id.
    const QVariantList id{QString(w + u"-x"_qs), w};
    if (withVersions)
      env.exec(
          u"INSERT INTO chapter_versions (chapter_id, title, content, chars, created_at) "
          "SELECT id, title, content, chars, 1 FROM chapters WHERE work_id = $1"_qs,
          {w});
    env.exec(
        u"INSERT INTO assets (id, work_id, kind, title, created_at, updated_at) VALUES ($1, $2, 'k', 't', 1, 1)"_qs,
        id);
    env.exec(
        u"INSERT INTO asset_mentions (id, work_id, chapter_id, asset_id, surface) VALUES ($1, $2, 'c', 'a', 's')"_qs,
        id);
    env.exec(
        u"INSERT INTO asset_relations (id, work_id, from_id, to_id, relation, created_at) "
        "VALUES ($1, $2, 'a', 'b', 'r', 1)"_qs,
        id);
    env.exec(
        u"INSERT INTO extract_state (work_id, chapter_id, hash, extracted_at) VALUES ($2, $1, 'h', 1)"_qs,
        id);
    env.exec(u"INSERT INTO extract_negatives (id, work_id, name, created_at) VALUES ($1, $2, 'n', 1)"_qs, id);
    env.exec(
        u"INSERT INTO foreshadows (id, work_id, title, created_at, updated_at) VALUES ($1, $2, 't', 1, 1)"_qs,
        id);
    env.exec(u"INSERT INTO outline_state (work_id, payload, updated_at) VALUES ($2, '{}', 1)"_qs, id);
    // arg replaces every %1, so the draft key becomes, for example, penvale:draft-v1:w1:w1-c1.
    for (const QString& key : {u"penvale:doc-v1:%1"_qs, u"penvale:outline-v1:%1"_qs,
                               u"penvale:chars-v2:%1"_qs, u"penvale:draft-v1:%1:%1-c1"_qs})
      env.kv->set(key.arg(w), u"x"_qs);
  }
  // Global keys that belong to no work and must survive the purge.
  env.kv->set(kWorksKey, u"[]"_qs);
  env.kv->set(u"penvale:settings-v1"_qs, u"{}"_qs);

  QStringList purged;
  env.store->setPurgeListener([&](const QString& id) { purged << id; });
  QString error;
  QVERIFY2(env.store->purgeWork(u"w1"_qs, &error), qPrintable(error));
  // The listener runs exactly once, with the purged id.
  QCOMPARE(purged, QStringList{u"w1"_qs});

  struct Count {
    const char* table;
    const char* column;
    int perWork;
  };
  const QList<Count> counts{{"chapters", "work_id", 2},
                            {"assets", "work_id", 1},
                            {"asset_mentions", "work_id", 1},
                            {"asset_relations", "work_id", 1},
                            {"extract_state", "work_id", 1},
                            {"extract_negatives", "work_id", 1},
                            {"foreshadows", "work_id", 1},
                            {"outline_state", "work_id", 1},
                            {"book", "id", 1},
                            {"works", "id", 1}};
  for (const Count& c : counts) {
    const QString sqlText =
        u"SELECT COUNT(*) FROM %1 WHERE %2 = $1"_qs.arg(QLatin1String(c.table), QLatin1String(c.column));
    QVERIFY2(env.scalar(sqlText, {u"w1"_qs}).toInt() == 0, c.table);
    QVERIFY2(env.scalar(sqlText, {u"w12"_qs}).toInt() == c.perWork, c.table);
  }
  if (withVersions) {
    // 'w1-%' needs a dash right after w1, so it never matches w12- ids; c1 and the tombstoned c2
    // give w12 its 2 version rows.
    QCOMPARE(env.scalar(u"SELECT COUNT(*) FROM chapter_versions WHERE chapter_id LIKE 'w1-%'"_qs).toInt(), 0);
    QCOMPARE(env.scalar(u"SELECT COUNT(*) FROM chapter_versions WHERE chapter_id LIKE 'w12-%'"_qs).toInt(),
             2);
  }
  // Only w12's four keys and the two global ones remain, so kWorksKey is the penvale:works-v1
  // entry.
  QCOMPARE(
      env.kv->keys(u"penvale:"_qs),
      (QStringList{u"penvale:chars-v2:w12"_qs, u"penvale:doc-v1:w12"_qs, u"penvale:draft-v1:w12:w12-c1"_qs,
                   u"penvale:outline-v1:w12"_qs, u"penvale:settings-v1"_qs, u"penvale:works-v1"_qs}));
  QCOMPARE(env.integrity(), u"ok"_qs);
}

// A trigger makes the final works delete abort. Every table row and key–value key must then remain
// and the listener must stay silent, so the purge changed nothing at all.
void TstWorkStoreFaults::purgeIsAllOrNothing() {
  StoreEnv env;
  const QString id = env.store->createWork(u"长夜"_qs);
  env.exec(
      u"INSERT INTO assets (id, work_id, kind, title, created_at, updated_at) VALUES ('a1', $1, 'k', 't', 1, 1)"_qs,
      {id});
  env.kv->set(u"penvale:outline-v1:%1"_qs.arg(id), u"{}"_qs);
  env.exec(u"CREATE TRIGGER keep_works BEFORE DELETE ON works BEGIN SELECT RAISE(ABORT, 'boom'); END"_qs);
  bool called = false;
  env.store->setPurgeListener([&](const QString&) { called = true; });

  QString error;
  QTest::ignoreMessage(QtWarningMsg, startsWith(u"[storage] 彻底删除作品失败"_qs));
  QVERIFY(!env.store->purgeWork(id, &error));
  QVERIFY(error.contains(u"boom"_qs));
  QVERIFY(!called);
  // createWork made one default chapter, which is still there.
  QCOMPARE(env.scalar(u"SELECT COUNT(*) FROM chapters WHERE work_id = $1"_qs, {id}).toInt(), 1);
  QCOMPARE(env.scalar(u"SELECT COUNT(*) FROM assets WHERE work_id = $1"_qs, {id}).toInt(), 1);
  QCOMPARE(env.scalar(u"SELECT COUNT(*) FROM book WHERE id = $1"_qs, {id}).toInt(), 1);
  QVERIFY(env.kv->get(u"penvale:outline-v1:%1"_qs.arg(id)));
  QVERIFY(env.store->loadWorkDoc(id));
}

// Before works existed the book lived in one "documents" row; left behind by a purge it would
// bring "main" back at the next listing.
void TstWorkStoreFaults::purgedMainStaysGone() {
  // A legacy documents row with id main is listed under kDefaultWorkId, and takeBackCopy reports
  // it as legacy. The purge must also delete that row, or the next listing would show the work
  // again.
  StoreEnv env;
  env.exec(u"INSERT INTO documents (id, payload, updated_at) VALUES ('main', $1, 5)"_qs,
           {u"{\"title\":\"旧书\",\"volumes\":[]}"_qs});
  QCOMPARE(env.store->listWorks().value(0).id, kDefaultWorkId);
  QVERIFY(env.store->takeBackCopy(kDefaultWorkId).legacy);
  QString error;
  QVERIFY2(env.store->purgeWork(kDefaultWorkId, &error), qPrintable(error));
  QVERIFY(env.store->listWorks().isEmpty());
  QVERIFY(!env.store->loadWorkDoc(kDefaultWorkId));
}

// Each row gives the table and operation to refuse, the call to make, a query whose answer must
// not move, and the expected warning prefix.
void TstWorkStoreFaults::writersReportFailures_data() {
  QTest::addColumn<QString>("table");
  QTest::addColumn<QString>("op");
  QTest::addColumn<StoreWrite>("write");
  QTest::addColumn<QString>("unchanged");  // a query whose answer the failed write must not move
  QTest::addColumn<QString>("line");
  const QString w1 = u"w1"_qs;
  QTest::newRow("updateWorkMeta") << u"works"_qs << u"UPDATE"_qs
                                  << StoreWrite([w1](WorkStore& s, QString* e) {
                                       return s.updateWorkMeta(w1, std::nullopt, u"data:x"_qs, e);
                                     })
                                  << u"SELECT cover FROM works WHERE id = 'w1'"_qs
                                  << u"[storage] 更新作品信息失败"_qs;
  QTest::newRow("setWorkClass") << u"works"_qs << u"UPDATE"_qs << StoreWrite([w1](WorkStore& s, QString* e) {
    return s.setWorkClass(w1, WorkClass{u"urban"_qs, {}, {}, {}, {}, {}}, e);
  }) << u"SELECT class_json FROM works WHERE id = 'w1'"_qs
                                << u"[storage] 写题材分类失败"_qs;
  QTest::newRow("deleteChapterRow") << u"chapters"_qs << u"UPDATE"_qs
                                    << StoreWrite([](WorkStore& s, QString* e) {
                                         return s.deleteChapterRow(u"c1"_qs, 0, e);
                                       })
                                    << u"SELECT deleted_at FROM chapters WHERE id = 'c1'"_qs
                                    << u"[storage] 删除章节失败"_qs;
  QTest::newRow("deleteVolumeRows") << u"chapters"_qs << u"UPDATE"_qs
                                    << StoreWrite([w1](WorkStore& s, QString* e) {
                                         return s.deleteVolumeRows(u"v1"_qs, w1, e);
                                       })
                                    << u"SELECT SUM(deleted_at) FROM chapters"_qs
                                    << u"[storage] 删除卷内章节失败"_qs;
  QTest::newRow("saveTombstones") << u"chapters"_qs << u"INSERT"_qs
                                  << StoreWrite([w1](WorkStore& s, QString* e) {
                                       // Adds a tombstone row gone; the INSERT is refused, so the
                                       // count stays at 2.
                                       return s.saveTombstones(w1, {{u"gone"_qs, u"v1"_qs, u"去"_qs, 5}}, e);
                                     })
                                  << u"SELECT COUNT(*) FROM chapters"_qs << u"[storage] 写入删除记录失败"_qs;
  QTest::newRow("reviveChapter") << u"chapters"_qs << u"UPDATE"_qs
                                 << StoreWrite(
                                        [](WorkStore& s, QString* e) { return s.reviveChapter(u"c2"_qs, e); })
                                 << u"SELECT deleted_at FROM chapters WHERE id = 'c2'"_qs
                                 << u"[storage] 复活章节失败"_qs;
  QTest::newRow("purgeOldTombstones")
      << u"chapters"_qs << u"DELETE"_qs
      << StoreWrite([w1](WorkStore& s, QString* e) { return s.purgeOldTombstones(0, w1, nullptr, e); })
      << u"SELECT COUNT(*) FROM chapters"_qs << u"[storage] 清理旧删除记录失败"_qs;
  QTest::newRow("clearWork") << u"chapters"_qs << u"DELETE"_qs
                             << StoreWrite([w1](WorkStore& s, QString* e) { return s.clearWork(w1, e); })
                             << u"SELECT COUNT(*) FROM chapters"_qs << u"[storage] 清空作品失败"_qs;
}

// Every writer says when its change did not reach the database, and changes nothing then.
void TstWorkStoreFaults::writersReportFailures() {
  QFETCH(QString, table);
  QFETCH(QString, op);
  QFETCH(StoreWrite, write);
  QFETCH(QString, unchanged);
  QFETCH(QString, line);
  StoreEnv env;
  insertWork(env, u"w1"_qs, u"书"_qs, 1);
  QCOMPARE(env.store->writeAll(twoChapters(u"书"_qs, u"一"_qs, u"二"_qs, 10), u"w1"_qs), kStorageLabelSqlite);
  // The explicit time 5 is what the deleted_at and SUM queries later compare against.
  QVERIFY(env.store->deleteChapterRow(u"c2"_qs, 5));
  env.clock.advance(1000);
  // Read before the trigger exists; the same query after the failed call must give the same value.
  const QVariant before = env.scalar(unchanged);
  env.exec(u"CREATE TRIGGER refuse BEFORE %1 ON %2 BEGIN SELECT RAISE(ABORT, 'boom'); END"_qs.arg(op, table));

  QString error;
  QTest::ignoreMessage(QtWarningMsg, startsWith(line));
  QVERIFY(!write(*env.store, &error));
  QVERIFY2(error.contains(u"boom"_qs), qPrintable(error));
  QCOMPARE(env.scalar(unchanged), before);
}

// StoreEnv(false) opens no database, so the store keeps every work in the key–value store and each
// writer returns the fallback label.
void TstWorkStoreFaults::previewModeWithoutDatabase() {
  StoreEnv env(false);
  QTest::ignoreMessage(QtWarningMsg, startsWith(u"[storage] 打开数据库失败"_qs));
  QVERIFY(!env.store->isHosted());

  const qint64 t0 = env.clock.nowMs();
  const QString id = env.store->createWork(u"长夜"_qs, WorkKind::Script);
  QVERIFY(!id.isEmpty());
  QString error;
  // A second work with the same title is refused with an error, and assertTitleFree proposes the
  // title with a numbered suffix.
  QVERIFY(env.store->createWork(u"长夜"_qs, WorkKind::Novel, &error).isEmpty());
  QCOMPARE(error, u"已有同名作品「长夜」"_qs);
  QCOMPARE(env.store->assertTitleFree(u"长夜"_qs).suggestion, u"长夜（2）"_qs);

  QList<WorkInfo> works = env.store->listWorks();
  QCOMPARE(works.size(), 1);
  QCOMPARE(works[0].id, id);
  QCOMPARE(works[0].kind, WorkKind::Script);
  QCOMPARE(works[0].chapters, 1);
  QCOMPARE(works[0].chars, 0);
  QCOMPARE(works[0].createdAt, t0);
  QVERIFY(!works[0].classInfo);

  WorkDoc doc = *env.store->loadWorkDoc(id);
  QCOMPARE(doc.volumes.value(0).title, u"第一卷"_qs);
  // A Script work gets a different default first title from the novel default seen in
  // createdWorkRecoversFromCopy.
  QCOMPARE(doc.volumes.value(0).chapters.value(0).title, u"第 1 集"_qs);

  env.clock.advance(1000);
  Chapter& ch = doc.volumes[0].chapters[0];
  ch.content = u"<p>开场</p>"_qs;
  ch.chars = 2;
  ch.updatedAt = env.clock.nowMs();
  QCOMPARE(env.store->saveChapter(doc, doc.volumes[0].id, 0, ch, id), kStorageLabelFallback);
  QCOMPARE(env.store->saveStructure(doc, id), kStorageLabelFallback);
  QCOMPARE(env.store->writeAll(doc, id), kStorageLabelFallback);
  QCOMPARE(*env.store->loadWorkDoc(id), doc);
  works = env.store->listWorks();
  // chars follows the saved chapter's count of 2, and updatedAt follows the save time.
  QCOMPARE(works[0].chars, 2);
  QCOMPARE(works[0].updatedAt, env.clock.nowMs());

  QVERIFY2(env.store->renameWork(id, u"黎明"_qs, &error), qPrintable(error));
  QCOMPARE(env.store->listWorks().value(0).title, u"黎明"_qs);
  QCOMPARE(env.store->loadWorkDoc(id)->title, u"黎明"_qs);
  const WorkClass cls{u"urban"_qs, u"general"_qs, {}, QString(), QString(), QString()};
  env.store->setWorkClass(id, cls);
  QCOMPARE(env.store->getWorkClass(id), cls);
  // Trashing stamps deletedAt with the clock, and a trashed work no longer holds its title, as
  // assertTitleFree then shows.
  env.store->setWorkStatus(id, WorkStatus::Trash);
  QCOMPARE(env.store->listWorks().value(0).deletedAt, env.clock.nowMs());
  QVERIFY(env.store->assertTitleFree(u"黎明"_qs).ok);

  env.store->deleteChapterRow(ch.id);
  // With no database, deleting a chapter leaves no tombstone and the health check has nothing to
  // report.
  QVERIFY(env.store->listTombstones(id).isEmpty());
  QVERIFY(env.store->workHealth().isEmpty());

  // A draft key for the work's chapter; the purge must remove it along with the work, leaving only
  // kWorksKey.
  env.kv->set(u"penvale:draft-v1:%1:%2"_qs.arg(id, ch.id), u"draft"_qs);
  QVERIFY(env.store->purgeWork(id, &error));
  QVERIFY(env.store->listWorks().isEmpty());
  QCOMPARE(env.kv->keys(u"penvale:"_qs), QStringList{kWorksKey});
}

// Without a database, a document stored under kLegacyDocKey is listed as work main, with chars 2 +
// 1 = 3 and two chapters.
void TstWorkStoreFaults::previewSeedsFromOldDocument() {
  StoreEnv env(false);
  QTest::ignoreMessage(QtWarningMsg, startsWith(u"[storage] 打开数据库失败"_qs));
  const WorkDoc old = document(u"旧书"_qs, {volume(u"v1"_qs, u"卷"_qs,
                                                   {chapter(u"c1"_qs, u"一"_qs, u"<p>一二</p>"_qs, 2, 5),
                                                    chapter(u"c2"_qs, u"二"_qs, u"<p>三</p>"_qs, 1, 5)})});
  env.kv->set(kLegacyDocKey, QString::fromUtf8(workjson::snapshot(old)));

  const QList<WorkInfo> works = env.store->listWorks();
  QCOMPARE(works.size(), 1);
  QCOMPARE(works[0].id, u"main"_qs);
  QCOMPARE(works[0].title, u"旧书"_qs);
  QCOMPARE(works[0].chars, 3);
  QCOMPARE(works[0].chapters, 2);
  QCOMPARE(*env.store->loadWorkDoc(u"main"_qs), old);
  QVERIFY(!env.kv->get(WorkStore::docKey(u"main"_qs)));  // loading only reads
  // In preview, taking back the legacy document writes it to main's per-work key instead of
  // removing a copy, and the listing still shows a single work.
  const TakeBack back = env.store->takeBackCopy(u"main"_qs);
  QVERIFY(back.ok && back.legacy);
  QVERIFY(env.kv->get(WorkStore::docKey(u"main"_qs)));
  QCOMPARE(env.store->listWorks().size(), 1);
}

PENVALE_TEST_MAIN(TstWorkStoreFaults)
#include "tst_workstore_faults.moc"
