/*
 * Checks the work store end to end. Each slot builds a fresh StoreEnv holding the store, a manual
 * clock, a key–value store and SQL helpers. It drives the store through its public calls, then
 * reads the works, book, chapters, assets and foreshadows tables directly to confirm what was
 * written. Data-driven slots pair a _data method, which adds columns and rows, with a body that
 * QFETCHes them by the same names. Tests advance the manual clock between creations, which gives a
 * known shelf order and lets stored times be compared exactly with nowMs().
 */
#include <QJsonArray>
#include <QtTest>

#include "testenv.h"
#include "workstore_fixture.h"

using namespace penvale;
using namespace penvale::testing;

// Each private slot is one QtTest case; QtTest runs a slot named X_data before X and repeats X
// once for every row it added.
class TstWorkStore : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void titleClashes_data();
  void titleClashes();
  void trashedTitlesFreeHiddenBlock();
  void renameWork();
  void kindAndStatusWords();
  void createWork_data();
  void createWork();
  void loadFollowsStructure();
  void unreadableStructureGivesNothing();
  void seedsAndMigratesOldData_data();
  void seedsAndMigratesOldData();
  void tombstoneLifecycle();
  void saveTombstonesKeepsLiveRows();
  void purgesOldTombstones();
  void listWorks();
  void lastWrittenChapterTitles_data();
  void lastWrittenChapterTitles();
  void writeAllMovesTheWorkUp();
  void statusMetaAndClass();
  void workHealth();
  void clearWork();
};

// The rows cover the normalising done before titles are compared: ASCII and full-width brackets,
// full-width Latin and letter case, and mixed white-space runs all count as equal. The message
// quotes the stored title, not the asked one. The suggestion is built from the asked title with
// the next free full-width number; with 长夜 and 长夜（2） taken, it is 长夜（3）.
void TstWorkStore::titleClashes_data() {
  QTest::addColumn<QStringList>("existing");
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("message");  // empty: the title is free
  QTest::addColumn<QString>("suggestion");
  QTest::newRow("same title") << QStringList{u"长夜"_qs} << u"长夜"_qs << u"已有同名作品「长夜」"_qs
                              << u"长夜（2）"_qs;
  QTest::newRow("next number taken") << QStringList{u"长夜"_qs, u"长夜（2）"_qs} << u"长夜"_qs
                                     << u"已有同名作品「长夜」"_qs << u"长夜（3）"_qs;
  // The asked title already ends in （2）, which clashes with the stored 长夜(2), so the suggestion
  // bumps that number to （3） rather than appending a new one.
  QTest::newRow("ascii and full-width brackets")
      << QStringList{u"长夜(2)"_qs} << u"长夜（2）"_qs << u"已有同名作品「长夜(2)」"_qs << u"长夜（3）"_qs;
  QTest::newRow("full-width latin and case")
      << QStringList{u"ＡＢＣ"_qs} << u"abc"_qs << u"已有同名作品「ＡＢＣ」"_qs << u"abc（2）"_qs;
  QTest::newRow("white space runs") << QStringList{u"长 夜"_qs} << u" 长　\t夜 "_qs
                                    << u"已有同名作品「长 夜」"_qs << u"长 夜（2）"_qs;
  // Only ASCII and ideographic spaces is still an empty title: the check fails with the
  // empty-title message and gives no suggestion.
  QTest::newRow("empty") << QStringList{} << u" 　 "_qs << u"书名不能为空"_qs << QString();
  QTest::newRow("free") << QStringList{u"长夜"_qs} << u"长夜未明"_qs << QString() << QString();
}

// Seeds the existing titles, then checks that assertTitleFree and createWork agree. When the check
// fails, createWork returns an empty id and fills error with the same message, and the shelf grows
// by one only when the title is free.
void TstWorkStore::titleClashes() {
  QFETCH(QStringList, existing);
  QFETCH(QString, title);
  QFETCH(QString, message);
  QFETCH(QString, suggestion);
  StoreEnv env;
  for (const QString& t : existing) {
    QString e;
    QVERIFY2(!env.store->createWork(t, WorkKind::Novel, &e).isEmpty(), qPrintable(e));
    // Gives each seeded work its own creation time.
    env.clock.advance(1);
  }
  const TitleCheck check = env.store->assertTitleFree(title);
  QCOMPARE(check.ok, message.isEmpty());
  QCOMPARE(check.message, message);
  QCOMPARE(check.suggestion, suggestion);

  QString error;
  const QString id = env.store->createWork(title, WorkKind::Novel, &error);
  QCOMPARE(id.isEmpty(), !message.isEmpty());
  QCOMPARE(error, message);
  QCOMPARE(env.store->listWorks().size(), existing.size() + (message.isEmpty() ? 1 : 0));
}

// A trashed work's title can be taken by a new work, while a hidden work's title still clashes.
void TstWorkStore::trashedTitlesFreeHiddenBlock() {
  StoreEnv env;
  const QString first = env.store->createWork(u"长夜"_qs);
  env.store->setWorkStatus(first, WorkStatus::Trash);
  QString error;
  const QString second = env.store->createWork(u"长夜"_qs, WorkKind::Novel, &error);
  QVERIFY2(!second.isEmpty(), qPrintable(error));
  // Restoring the trashed one leaves two works of one title; nothing refuses it.
  env.store->setWorkStatus(first, WorkStatus::Normal);
  int named = 0;
  // The bool adds 1 for each match, so a count of two means the restore kept both works.
  for (const WorkInfo& w : env.store->listWorks()) named += w.title == u"长夜"_qs;
  QCOMPARE(named, 2);

  const QString hidden = env.store->createWork(u"白昼"_qs);
  env.store->setWorkStatus(hidden, WorkStatus::Hidden);
  QVERIFY(env.store->createWork(u"白昼"_qs, WorkKind::Novel, &error).isEmpty());
  QCOMPARE(error, u"已有同名作品「白昼」"_qs);
}

// Rename applies the same empty and clash checks as creation, except that the work's own current
// title is no clash. A successful rename trims the title, stamps updated_at from the clock, and
// rewrites the title inside the book row's JSON payload while keeping its one volume.
void TstWorkStore::renameWork() {
  StoreEnv env;
  const QString a = env.store->createWork(u"长夜"_qs);
  env.store->createWork(u"白昼"_qs);
  QString error;
  QVERIFY2(env.store->renameWork(a, u"长夜"_qs, &error), qPrintable(error));  // its own title is no clash
  QVERIFY(!env.store->renameWork(a, u"白昼"_qs, &error));
  QCOMPARE(error, u"已有同名作品「白昼」"_qs);
  QVERIFY(!env.store->renameWork(a, u"  "_qs, &error));
  QCOMPARE(error, u"书名不能为空"_qs);

  // After 5000 ms, an updated_at equal to nowMs() proves the rename stamped a fresh time rather
  // than keeping the creation time.
  env.clock.advance(5000);
  QVERIFY2(env.store->renameWork(a, u" 黎明 "_qs, &error), qPrintable(error));
  QCOMPARE(env.scalar(u"SELECT title FROM works WHERE id = $1"_qs, {a}).toString(), u"黎明"_qs);
  QCOMPARE(env.scalar(u"SELECT updated_at FROM works WHERE id = $1"_qs, {a}).toLongLong(), env.clock.nowMs());
  const auto payload = QJsonDocument::fromJson(
      env.scalar(u"SELECT payload FROM book WHERE id = $1"_qs, {a}).toString().toUtf8());
  QCOMPARE(payload.object().value(u"title"_qs).toString(), u"黎明"_qs);
  QCOMPARE(payload.object().value(u"volumes"_qs).toArray().size(), 1);
  QCOMPARE(env.store->loadWorkDoc(a)->title, u"黎明"_qs);
}

// The rows and key–value copies keep words; an old or foreign word must not make a work vanish
// from every tab, so anything unknown reads as a normal novel.
void TstWorkStore::kindAndStatusWords() {
  // Round trips: every kind and every status maps to its word and back.
  for (const WorkKind k : {WorkKind::Novel, WorkKind::Script}) QCOMPARE(workKindFrom(workKindWord(k)), k);
  for (const WorkStatus st : {WorkStatus::Normal, WorkStatus::Hidden, WorkStatus::Trash})
    QCOMPARE(workStatusFrom(workStatusWord(st)), st);
  // Stored words are lower case, and reading is case-sensitive: 'Script' and 'TRASH' below fall
  // back to the defaults.
  QCOMPARE(workKindWord(WorkKind::Script), u"script"_qs);
  QCOMPARE(workStatusWord(WorkStatus::Hidden), u"hidden"_qs);
  for (const QString& word : {u""_qs, u"Script"_qs, u"screenplay"_qs})
    QCOMPARE(workKindFrom(word), WorkKind::Novel);
  for (const QString& word : {u""_qs, u"archived"_qs, u"TRASH"_qs})
    QCOMPARE(workStatusFrom(word), WorkStatus::Normal);

  StoreEnv env;
  const QString id = env.store->createWork(u"长夜"_qs, WorkKind::Script);
  env.store->setWorkStatus(id, WorkStatus::Hidden);
  QCOMPARE(env.scalar(u"SELECT kind || '/' || status FROM works WHERE id = $1"_qs, {id}).toString(),
           u"script/hidden"_qs);
  // Writes unknown words straight into the row to show that listWorks applies the same fallback
  // when it reads.
  QVERIFY(env.sql()
              .execute(u"UPDATE works SET kind = 'screenplay', status = 'archived' WHERE id = $1"_qs, {id})
              .ok);
  const WorkInfo w = env.store->listWorks().value(0);
  QCOMPARE(w.kind, WorkKind::Novel);
  QCOMPARE(w.status, WorkStatus::Normal);
}

// The kind decides both the word stored in the works row and the default title of the first
// chapter.
void TstWorkStore::createWork_data() {
  QTest::addColumn<WorkKind>("kind");
  QTest::addColumn<QString>("storedKind");
  QTest::addColumn<QString>("chapterTitle");
  QTest::newRow("novel") << WorkKind::Novel << u"novel"_qs << u"第一章"_qs;
  QTest::newRow("script") << WorkKind::Script << u"script"_qs << u"第 1 集"_qs;
}

// A new work gets an id starting with 'w' and one volume with a 'v' id. That volume holds one
// empty chapter with a 'c' id, stamped with the clock. The works row has no cover, status normal,
// equal created and updated times, and deleted_at 0. The title comes back trimmed.
void TstWorkStore::createWork() {
  QFETCH(WorkKind, kind);
  QFETCH(QString, storedKind);
  QFETCH(QString, chapterTitle);
  StoreEnv env;
  // Read before the call; with no advance in between, every time stamp the call writes must equal
  // it.
  const qint64 now = env.clock.nowMs();
  const QString id = env.store->createWork(u"  长夜  "_qs, kind);
  QVERIFY(id.startsWith(u'w'));

  const auto doc = env.store->loadWorkDoc(id);
  QVERIFY(doc);
  QCOMPARE(doc->title, u"长夜"_qs);
  QCOMPARE(doc->volumes.size(), 1);
  QCOMPARE(doc->volumes[0].title, u"第一卷"_qs);
  QVERIFY(doc->volumes[0].id.startsWith(u'v'));
  QCOMPARE(doc->volumes[0].chapters.size(), 1);
  const Chapter& ch = doc->volumes[0].chapters[0];
  QVERIFY(ch.id.startsWith(u'c'));
  QCOMPARE(ch.title, chapterTitle);
  QCOMPARE(ch.content, QString());
  QCOMPARE(ch.chars, 0);
  QCOMPARE(ch.updatedAt, now);

  const auto row = env.sql().select(
      u"SELECT kind, cover, status, created_at, updated_at, deleted_at FROM works WHERE id = $1"_qs, {id});
  QCOMPARE(row.rows.size(), 1);
  QCOMPARE(row.rows[0], (QVariantList{storedKind, QString(), u"normal"_qs, now, now, 0}));
  // Only live rows (deleted_at = 0) are counted, and the new chapter is the single one.
  QCOMPARE(
      env.scalar(u"SELECT COUNT(*) FROM chapters WHERE work_id = $1 AND deleted_at = 0"_qs, {id}).toInt(), 1);
  const QList<WorkInfo> works = env.store->listWorks();
  QCOMPARE(works.size(), 1);
  QCOMPARE(works[0].kind, kind);
  QCOMPARE(works[0].chapters, 1);
  // A new work has no class, so classInfo stays empty.
  QVERIFY(!works[0].classInfo);
}

// Loading takes order and membership from the structure stored by saveStructure, not from the
// chapter rows' vol_id and ord. Volumes and chapters follow structure order, and a row the
// structure omits (c9) is left out. A listed tombstone (c3) is dropped, and a listed id with no
// row (c5) comes back with the structure's title and no text. Text, counts, times and the row's
// title come from the rows, as c2's edited title shows.
void TstWorkStore::loadFollowsStructure() {
  StoreEnv env;
  insertWork(env, u"w1"_qs, u"书"_qs, 1);
  const WorkDoc stored = document(
      u"书"_qs, {volume(u"v1"_qs, u"一"_qs,
                        {chapter(u"c1"_qs, u"甲"_qs, u"<p>甲文</p>"_qs, 2, 10),
                         chapter(u"c2"_qs, u"乙"_qs, u"<p>乙文</p>"_qs, 2, 11), chapter(u"c3"_qs, u"丙"_qs)}),
                 volume(u"v2"_qs, u"二"_qs, {chapter(u"c4"_qs, u"丁"_qs, u"<p>丁</p>"_qs, 1, 12)})});
  // writeAll returns a storage label naming where the write landed; here it is the SQL backend.
  QCOMPARE(env.store->writeAll(stored, u"w1"_qs), kStorageLabelSqlite);
  // A row the structure no longer lists, and rows whose vol_id/ord disagree with it.
  env.exec(
      u"INSERT INTO chapters (id, vol_id, ord, title, content, chars, updated_at, work_id) "
      "VALUES ('c9', 'v1', 0, '孤', '<p>孤</p>', 1, 1, 'w1')"_qs);
  // Scrambles vol_id and ord on every row of the work, so a load that leaned on them would
  // misorder: ord 0 becomes 99, 1 becomes 98.
  env.exec(u"UPDATE chapters SET vol_id = 'elsewhere', ord = 99 - ord WHERE work_id = 'w1'"_qs);
  env.exec(u"UPDATE chapters SET title = '乙（改）' WHERE id = 'c2'"_qs);
  // No time is passed here, so the store picks the deletion time itself.
  env.store->deleteChapterRow(u"c3"_qs);

  // The structure now puts volume 二 first, c2 before c1, and lists c5 that has no row.
  const WorkDoc order =
      document(u"书"_qs, {volume(u"v2"_qs, u"二"_qs, {chapter(u"c4"_qs, u"丁"_qs)}),
                          volume(u"v1"_qs, u"一"_qs,
                                 {chapter(u"c2"_qs, u"乙"_qs), chapter(u"c1"_qs, u"甲"_qs),
                                  chapter(u"c3"_qs, u"丙"_qs), chapter(u"c5"_qs, u"戊"_qs)})});
  QCOMPARE(env.store->saveStructure(order, u"w1"_qs), kStorageLabelSqlite);

  const auto doc = env.store->loadWorkDoc(u"w1"_qs);
  QVERIFY(doc);
  const WorkDoc expected = document(
      u"书"_qs,
      {volume(u"v2"_qs, u"二"_qs, {chapter(u"c4"_qs, u"丁"_qs, u"<p>丁</p>"_qs, 1, 12)}),
       volume(u"v1"_qs, u"一"_qs,
              {chapter(u"c2"_qs, u"乙（改）"_qs, u"<p>乙文</p>"_qs, 2, 11),
               chapter(u"c1"_qs, u"甲"_qs, u"<p>甲文</p>"_qs, 2, 10), chapter(u"c5"_qs, u"戊"_qs)})});
  QCOMPARE(*doc, expected);
}

// A truncated JSON payload in the book row makes loadWorkDoc return nothing rather than a partial
// document, with a warning that begins with the storage prefix. ignoreMessage also fails the case
// if that warning never comes. An unknown id yields nothing as well.
void TstWorkStore::unreadableStructureGivesNothing() {
  StoreEnv env;
  const QString id = env.store->createWork(u"长夜"_qs);
  env.exec(u"UPDATE book SET payload = '{\"title\": \"长夜\", \"volumes\": [' WHERE id = $1"_qs, {id});
  QTest::ignoreMessage(QtWarningMsg, startsWith(u"[storage] 作品结构无法解析"_qs));
  QVERIFY(!env.store->loadWorkDoc(id));
  QVERIFY(!env.store->loadWorkDoc(u"no-such-work"_qs));
}

// On the first listWorks, a 'main' work is seeded from the older single-book rows. A book row wins
// over a documents row, and the title and times come from whichever row is used. An empty title
// becomes the untitled default, and a zero time becomes the clock's now. An unparsable payload
// still seeds a work, with the default title and the row's time. With neither row, nothing is
// seeded.
void TstWorkStore::seedsAndMigratesOldData_data() {
  QTest::addColumn<QString>("bookPayload");  // empty: no book row
  QTest::addColumn<qint64>("bookAt");
  QTest::addColumn<QString>("documentsPayload");
  QTest::addColumn<qint64>("documentsAt");
  QTest::addColumn<QString>("title");  // empty: no work is seeded
  QTest::addColumn<qint64>("createdAt");

  const QString full =
      uR"({"title":"旧书","volumes":[{"id":"v1","title":"卷","chapters":[
      {"id":"c1","title":"一","content":"<p>正文</p>","chars":2,"updatedAt":5},
      {"id":"tmp","title":"草稿","content":"<p>x</p>","chars":1,"updatedAt":6,"temporary":true}]}]})"_qs;
  // The row data expects this to equal the start time of the env's clock, so a fresh ManualClock
  // stands in for now.
  const qint64 now = ManualClock().nowMs();
  QTest::newRow("book row first") << uR"({"title":"新结构","volumes":[]})"_qs << qint64(300) << full
                                  << qint64(200) << u"新结构"_qs << qint64(300);
  QTest::newRow("documents row") << QString() << qint64(0) << full << qint64(200) << u"旧书"_qs
                                 << qint64(200);
  QTest::newRow("empty title, no time")
      << QString() << qint64(0) << uR"({"title":"","volumes":[]})"_qs << qint64(0) << u"未命名作品"_qs << now;
  QTest::newRow("unparsable payload")
      << QString() << qint64(0) << u"{oops"_qs << qint64(7) << u"未命名作品"_qs << qint64(7);
  QTest::newRow("nothing old") << QString() << qint64(0) << QString() << qint64(0) << QString() << qint64(0);
}

void TstWorkStore::seedsAndMigratesOldData() {
  QFETCH(QString, bookPayload);
  QFETCH(qint64, bookAt);
  QFETCH(QString, documentsPayload);
  QFETCH(qint64, documentsAt);
  QFETCH(QString, title);
  QFETCH(qint64, createdAt);
  StoreEnv env;
  if (!bookPayload.isEmpty())
    env.exec(u"INSERT INTO book (id, payload, updated_at) VALUES ('main', $1, $2)"_qs, {bookPayload, bookAt});
  if (!documentsPayload.isEmpty())
    env.exec(u"INSERT INTO documents (id, payload, updated_at) VALUES ('main', $1, $2)"_qs,
             {documentsPayload, documentsAt});

  const QList<WorkInfo> works = env.store->listWorks();
  if (title.isEmpty()) {
    QVERIFY(works.isEmpty());
    QVERIFY(!env.store->loadWorkDoc(u"main"_qs));
    return;
  }
  QCOMPARE(works.size(), 1);
  QCOMPARE(works[0].id, u"main"_qs);
  QCOMPARE(works[0].title, title);
  QCOMPARE(works[0].kind, WorkKind::Novel);
  QCOMPARE(works[0].status, WorkStatus::Normal);
  QCOMPARE(works[0].createdAt, createdAt);
  QCOMPARE(works[0].updatedAt, createdAt);
  env.store->listWorks();  // seeding happens once
  QCOMPARE(env.scalar(u"SELECT COUNT(*) FROM works"_qs).toInt(), 1);

  // Only the documents-row case goes on to open and migrate; currentDataTag names the row being
  // run.
  if (QTest::currentDataTag() == QByteArray("documents row")) {
    // "main" without a book row reads from documents, and is migrated when it is opened.
    const auto doc = env.store->loadWorkDoc(u"main"_qs);
    QVERIFY(doc);
    QCOMPARE(*doc, document(u"旧书"_qs, {volume(u"v1"_qs, u"卷"_qs,
                                                {chapter(u"c1"_qs, u"一"_qs, u"<p>正文</p>"_qs, 2, 5)})}));
    QCOMPARE(env.scalar(u"SELECT COUNT(*) FROM book WHERE id = 'main'"_qs).toInt(), 0);
    // takeBackCopy writes the legacy document into a book row and chapter rows, and legacy reports
    // that the source was the old documents row. The temporary chapter 'tmp' is neither loaded nor
    // migrated.
    const TakeBack back = env.store->takeBackCopy(u"main"_qs);
    QVERIFY2(back.ok, qPrintable(back.error));
    QVERIFY(back.legacy);
    QCOMPARE(env.scalar(u"SELECT COUNT(*) FROM book WHERE id = 'main'"_qs).toInt(), 1);
    QCOMPARE(env.scalar(u"SELECT content FROM chapters WHERE id = 'c1' AND work_id = 'main'"_qs).toString(),
             u"<p>正文</p>"_qs);
    QCOMPARE(env.scalar(u"SELECT COUNT(*) FROM chapters WHERE id = 'tmp'"_qs).toInt(), 0);
    // The migrated rows must load to the same document that was read from the legacy payload.
    QCOMPARE(*env.store->loadWorkDoc(u"main"_qs), *doc);
  }
}

// Deleting a chapter leaves a tombstone that keeps the title and volume for listTombstones,
// empties the content, zeroes chars, sets deleted_at and drops the chapter from the loaded
// document. saveChapter with the same id revives it with full text. reviveChapter only clears
// deleted_at, and deleteVolumeRows tombstones every chapter of the volume.
void TstWorkStore::tombstoneLifecycle() {
  StoreEnv env;
  insertWork(env, u"w1"_qs, u"书"_qs, 1);
  WorkDoc doc = document(u"书"_qs, {volume(u"v1"_qs, u"一"_qs,
                                           {chapter(u"c1"_qs, u"甲"_qs, u"<p>甲</p>"_qs, 1, 10),
                                            chapter(u"c2"_qs, u"乙"_qs, u"<p>乙</p>"_qs, 1, 10)})});
  env.store->writeAll(doc, u"w1"_qs);

  env.store->deleteChapterRow(u"c1"_qs, 1000);
  env.store->deleteChapterRow(u"c1"_qs, 2000);  // the first time stays
  const auto row = env.sql().select(u"SELECT content, chars, deleted_at FROM chapters WHERE id = 'c1'"_qs);
  // value(0) gives an empty list when there is no row, so a missing row fails the compare instead
  // of reading out of range.
  QCOMPARE(row.rows.value(0), (QVariantList{QString(), 0, 1000}));
  QCOMPARE(env.store->listTombstones(u"w1"_qs),
           (QList<ChapterTombstone>{{u"c1"_qs, u"v1"_qs, u"甲"_qs, 1000}}));
  QCOMPARE(env.store->loadWorkDoc(u"w1"_qs)->volumes[0].chapters.size(), 1);

  // Writing the same id again makes it live with its text.
  QCOMPARE(env.store->saveChapter(doc, u"v1"_qs, 0, doc.volumes[0].chapters[0], u"w1"_qs),
           kStorageLabelSqlite);
  QVERIFY(env.store->listTombstones(u"w1"_qs).isEmpty());
  QCOMPARE(*env.store->loadWorkDoc(u"w1"_qs), doc);

  // Revived by hand: live again, text stays empty until the chapter is written.
  env.store->deleteChapterRow(u"c1"_qs);
  env.store->reviveChapter(u"c1"_qs);
  QCOMPARE(env.scalar(u"SELECT deleted_at FROM chapters WHERE id = 'c1'"_qs).toLongLong(), 0);
  QCOMPARE(env.scalar(u"SELECT content FROM chapters WHERE id = 'c1'"_qs).toString(), QString());

  env.store->deleteVolumeRows(u"v1"_qs);
  // c1 was deleted again before reviving and c2 falls with the volume, so both are tombstones and
  // their chars sum to 0.
  QCOMPARE(env.store->listTombstones(u"w1"_qs).size(), 2);
  QCOMPARE(env.scalar(u"SELECT SUM(chars) FROM chapters WHERE work_id = 'w1'"_qs).toLongLong(), 0);
}

// saveTombstones merges a list into this work's rows. A live row stays live with its text, and an
// existing tombstone takes the new time (600). An unknown id gets a new empty tombstone row whose
// zero time becomes now. An entry with an empty id adds no row. A row of another work keeps its
// work_id and its own deletion time.
void TstWorkStore::saveTombstonesKeepsLiveRows() {
  StoreEnv env;
  insertWork(env, u"w1"_qs, u"书"_qs, 1);
  insertWork(env, u"w2"_qs, u"别的"_qs, 1);
  env.store->writeAll(document(u"书"_qs, {volume(u"v1"_qs, u"一"_qs,
                                                 {chapter(u"live"_qs, u"活"_qs, u"<p>在</p>"_qs, 1, 10),
                                                  chapter(u"dead"_qs, u"死"_qs, u"<p>去</p>"_qs, 1, 10)})}),
                      u"w1"_qs);
  env.store->writeAll(document(u"别的"_qs, {volume(u"v9"_qs, u"九"_qs, {chapter(u"other"_qs, u"他"_qs)})}),
                      u"w2"_qs);
  env.store->deleteChapterRow(u"dead"_qs, 100);
  env.store->deleteChapterRow(u"other"_qs, 100);

  env.store->saveTombstones(u"w1"_qs, {{u"live"_qs, u"v1"_qs, u"活"_qs, 500},
                                       {u"dead"_qs, u"v1"_qs, u"死"_qs, 600},
                                       {u"new"_qs, QString(), u"新"_qs, 0},
                                       {u"other"_qs, u"v1"_qs, u"他"_qs, 700},
                                       {QString(), u"v1"_qs, u"无名"_qs, 800}});
  const auto rows =
      env.sql().select(u"SELECT id, work_id, deleted_at, updated_at, content FROM chapters ORDER BY id"_qs);
  QCOMPARE(rows.rows.size(), 4);
  QCOMPARE(rows.rows[0], (QVariantList{u"dead"_qs, u"w1"_qs, 600, 10, QString()}));
  QCOMPARE(rows.rows[1], (QVariantList{u"live"_qs, u"w1"_qs, 0, 10, u"<p>在</p>"_qs}));
  const qint64 now = env.clock.nowMs();
  QCOMPARE(rows.rows[2], (QVariantList{u"new"_qs, u"w1"_qs, now, now, QString()}));
  QCOMPARE(rows.rows[3], (QVariantList{u"other"_qs, u"w2"_qs, 100, now, QString()}));  // another work's row
  // The database must still pass its integrity check after the merge.
  QCOMPARE(env.integrity(), u"ok"_qs);
}

// Purging deletes tombstones older than the given number of days from chapters, assets and
// foreshadows in one call, and leaves rows with deleted_at 0. A work id limits the purge to that
// work; nullopt covers every work. removed counts rows across all tables, so w1's 'old' id in
// three tables gives 3.
void TstWorkStore::purgesOldTombstones() {
  StoreEnv env;
  // Milliseconds in one day; 91 days lies past the 90-day span and 89 lies inside it.
  const qint64 day = 86400000;
  const qint64 now = env.clock.nowMs();
  for (const QString& w : {u"w1"_qs, u"w2"_qs}) {
    insertWork(env, w, w, 1);
    for (const auto& [suffix, deletedAt] : QList<QPair<QString, qint64>>{
             {u"old"_qs, now - 91 * day}, {u"recent"_qs, now - 89 * day}, {u"live"_qs, 0}}) {
      const QString id = w + u'-' + suffix;
      env.exec(
          u"INSERT INTO chapters (id, vol_id, ord, title, content, chars, updated_at, work_id, deleted_at) "
          "VALUES ($1, 'v', 0, 't', '', 0, 1, $2, $3)"_qs,
          {id, w, deletedAt});
      env.exec(
          u"INSERT INTO assets (id, work_id, kind, title, created_at, updated_at, deleted_at) "
          "VALUES ($1, $2, 'character', 't', 1, 1, $3)"_qs,
          {id, w, deletedAt});
      env.exec(
          u"INSERT INTO foreshadows (id, work_id, title, created_at, updated_at, deleted_at) "
          "VALUES ($1, $2, 't', 1, 1, $3)"_qs,
          {id, w, deletedAt});
    }
  }
  // Every registered table is cleaned in one pass: chapters, assets and foreshadows.
  int removed = -1;
  QVERIFY(env.store->purgeOldTombstones(90, u"w1"_qs, &removed));
  QCOMPARE(removed, 3);
  QCOMPARE(
      env.scalar(u"SELECT group_concat(id, ',') FROM (SELECT id FROM chapters ORDER BY id)"_qs).toString(),
      u"w1-live,w1-recent,w2-live,w2-old,w2-recent"_qs);
  QCOMPARE(env.scalar(u"SELECT COUNT(*) FROM assets WHERE id = 'w1-old'"_qs).toInt(), 0);
  const auto titles = env.store->listTombstones(u"w1"_qs);
  QCOMPARE(titles.size(), 1);
  QCOMPARE(titles[0].id, u"w1-recent"_qs);

  // The whole-store pass finds only w2's three old rows, since w1's are gone. A second pass
  // removes 0.
  QVERIFY(env.store->purgeOldTombstones(90, std::nullopt, &removed));
  QCOMPARE(removed, 3);
  QVERIFY(env.store->purgeOldTombstones(90, std::nullopt, &removed));
  QCOMPARE(removed, 0);
  QCOMPARE(env.scalar(u"SELECT COUNT(*) FROM assets"_qs).toInt(), 4);
  QCOMPARE(env.scalar(u"SELECT COUNT(*) FROM foreshadows WHERE id LIKE '%-old'"_qs).toInt(), 0);
  // A shorter span cuts the recent ones too.
  QVERIFY(env.store->purgeOldTombstones(30, std::nullopt, &removed));
  // Six rows: the 'recent' id of both works in each of the three tables.
  QCOMPARE(removed, 6);
  QCOMPARE(env.scalar(u"SELECT COUNT(*) FROM chapters WHERE deleted_at > 0"_qs).toInt(), 0);
}

// The shelf lists works with the newest updated_at first. chars sums live chapter rows. chapters
// takes the works row's chapter_count when it is nonzero and otherwise counts live rows. classInfo
// is set only when the stored class has a genre, and a missing audience reads back as 'general'.
void TstWorkStore::listWorks() {
  StoreEnv env;
  const QString a = env.store->createWork(u"甲书"_qs);
  env.clock.advance(1000);
  const QString b = env.store->createWork(u"乙书"_qs);
  env.clock.advance(1000);
  const QString c = env.store->createWork(u"丙书"_qs);

  // a: three chapters through the structure; chapter_count decides.
  WorkDoc docA = *env.store->loadWorkDoc(a);
  docA.volumes[0].chapters = {chapter(u"a1"_qs, u"一"_qs, u"<p>一二三</p>"_qs, 3, 1),
                              chapter(u"a2"_qs, u"二"_qs, u"<p>四五</p>"_qs, 2, 1),
                              chapter(u"a3"_qs, u"三"_qs)};
  env.clock.advance(1000);
  QCOMPARE(env.store->writeAll(docA, a), kStorageLabelSqlite);
  QCOMPARE(env.store->saveStructure(docA, a), kStorageLabelSqlite);
  // b: chapter_count 0 → live rows count; a tombstone does not count. Its time is set back
  // to its creation, so the shelf order below is a, c, b.
  WorkDoc docB = *env.store->loadWorkDoc(b);
  docB.volumes[0].chapters << chapter(u"b2"_qs, u"二"_qs, u"<p>字</p>"_qs, 1, 1);
  env.store->writeAll(docB, b);
  // Tombstones the chapter that createWork made, which leaves b2 as b's only live row: 1 chapter,
  // 1 char.
  env.store->deleteChapterRow(docB.volumes[0].chapters[0].id);
  // Forces the counting fallback and pulls b's time back to its creation, making it the oldest
  // entry.
  env.exec(u"UPDATE works SET chapter_count = 0, updated_at = created_at WHERE id = $1"_qs, {b});

  env.store->setWorkClass(
      b, WorkClass{u"xuanhuan"_qs, QString(), {u"system"_qs}, u"古代"_qs, QString(), QString()});
  // A class with only an audience and no genre.
  env.exec(u"UPDATE works SET class_json = '{\"audience\":\"female\"}' WHERE id = $1"_qs, {c});

  const QList<WorkInfo> works = env.store->listWorks();
  QCOMPARE(works.size(), 3);
  QCOMPARE(works[0].id, a);  // saved last
  QCOMPARE(works[0].chars, 5);
  QCOMPARE(works[0].chapters, 3);
  QVERIFY(!works[0].classInfo);
  QCOMPARE(works[1].id, c);
  QCOMPARE(works[1].chars, 0);
  QCOMPARE(works[1].chapters, 1);
  QVERIFY(!works[1].classInfo);  // a class without a genre is none
  QCOMPARE(works[2].id, b);
  QCOMPARE(works[2].chars, 1);
  QCOMPARE(works[2].chapters, 1);
  QVERIFY(works[2].classInfo);
  QCOMPARE(*works[2].classInfo,
           (WorkClass{u"xuanhuan"_qs, u"general"_qs, {u"system"_qs}, u"古代"_qs, QString(), QString()}));
}

// Runs the same case with the database opening and with it failing; the store must give the same
// titles from its key–value form.
void TstWorkStore::lastWrittenChapterTitles_data() {
  QTest::addColumn<bool>("dbOpens");
  QTest::newRow("chapter rows") << true;
  QTest::newRow("key–value form") << false;
}

// The shelf's "写到「…」" line: the newest live chapter with text, of equal times the later one.
void TstWorkStore::lastWrittenChapterTitles() {
  QFETCH(bool, dbOpens);
  StoreEnv env(dbOpens);
  // ignoreMessage silences the expected warning about the failed open, and fails the case if that
  // warning never appears.
  if (!dbOpens) QTest::ignoreMessage(QtWarningMsg, startsWith(u"[storage] 打开数据库失败"_qs));
  const QString a = env.store->createWork(u"甲书"_qs);
  const QString b = env.store->createWork(u"乙书"_qs);
  const QString c = env.store->createWork(u"丙书"_qs);
  const QString d = env.store->createWork(u"丁书"_qs);
  QVERIFY(!a.isEmpty() && !b.isEmpty() && !c.isEmpty() && !d.isEmpty());

  // For a, a1 at 300 wins. a2 is later (800) but has no text, the temporary draft at 900 is
  // skipped, and a3 at 200 is older.
  WorkDoc docA = *env.store->loadWorkDoc(a);
  Chapter draft = chapter(u"a4"_qs, u"草稿"_qs, u"<p>新</p>"_qs, 1, 900);
  draft.temporary = true;
  docA.volumes = {volume(u"va"_qs, u"第一卷"_qs,
                         {chapter(u"a1"_qs, u"第一章"_qs, u"<p>一</p>"_qs, 1, 300),
                          chapter(u"a2"_qs, u"第二章"_qs, {}, 0, 800), draft}),
                  volume(u"vb"_qs, u"第二卷"_qs, {chapter(u"a3"_qs, u"第三章"_qs, u"<p>三</p>"_qs, 1, 200)})};
  env.store->writeAll(docA, a);
  // b: written in one go, every chapter the same time: the later one counts.
  WorkDoc docB = *env.store->loadWorkDoc(b);
  docB.volumes[0].chapters = {chapter(u"b1"_qs, u"开篇"_qs, u"<p>一</p>"_qs, 1, 500),
                              chapter(u"b2"_qs, u"终章"_qs, u"<p>二</p>"_qs, 1, 500)};
  env.store->writeAll(docB, b);
  // c: only empty chapters; d is not asked for.
  WorkDoc docD = *env.store->loadWorkDoc(d);
  docD.volumes[0].chapters = {chapter(u"d1"_qs, u"别的书"_qs, u"<p>一</p>"_qs, 1, 100)};
  env.store->writeAll(docD, d);

  QHash<QString, QString> expected{{a, u"第一章"_qs}, {b, u"终章"_qs}};
  // c has only its empty default chapter and 'gone' is no work, so neither gets an entry; d has
  // text but is not asked for, so it is absent as well.
  QCOMPARE(env.store->lastWrittenChapterTitles({a, b, c, u"gone"_qs}), expected);
  QVERIFY(env.store->lastWrittenChapterTitles({}).isEmpty());

  if (dbOpens) {
    // A deleted chapter is no longer where the author stopped.
    env.store->deleteChapterRow(u"a1"_qs);
    // With a1 tombstoned, a3 at 200 is the newest chapter with text, since a2 is still empty.
    expected.insert(a, u"第三章"_qs);
    QCOMPARE(env.store->lastWrittenChapterTitles({a, b}), expected);
  }
}

// A whole-work write (a restore, a recount) is the newest thing that happened to the work.
void TstWorkStore::writeAllMovesTheWorkUp() {
  StoreEnv env;
  const QString older = env.store->createWork(u"甲书"_qs);
  env.clock.advance(1000);
  const QString newer = env.store->createWork(u"乙书"_qs);
  QCOMPARE(env.store->listWorks().value(0).id, newer);
  env.clock.advance(1000);
  // Writing the older work whole one second later must put it first on the shelf, with updated_at
  // equal to now.
  QCOMPARE(env.store->writeAll(*env.store->loadWorkDoc(older), older), kStorageLabelSqlite);
  const QList<WorkInfo> works = env.store->listWorks();
  QCOMPARE(works.value(0).id, older);
  QCOMPARE(works.value(0).updatedAt, env.clock.nowMs());
}

// Status changes and metadata edits leave updated_at alone. Trashing sets deletedAt to now, and
// going back to Normal zeroes it. updateWorkMeta changes only the fields it is given: nullopt
// keeps a field, and an empty QString clears the cover. getWorkClass returns a default WorkClass
// for no class or unparsable JSON, fills a missing audience with 'general', and returns what
// setWorkClass stored.
void TstWorkStore::statusMetaAndClass() {
  StoreEnv env;
  const QString id = env.store->createWork(u"长夜"_qs);
  const qint64 created = env.clock.nowMs();
  // Sixty seconds pass, so deletedAt (now) and updatedAt (created) can be told apart.
  env.clock.advance(60000);
  env.store->setWorkStatus(id, WorkStatus::Trash);
  WorkInfo w = env.store->listWorks().value(0);
  QCOMPARE(w.status, WorkStatus::Trash);
  QCOMPARE(w.deletedAt, env.clock.nowMs());
  QCOMPARE(w.updatedAt, created);
  env.store->setWorkStatus(id, WorkStatus::Normal);
  QCOMPARE(env.store->listWorks().value(0).deletedAt, 0);

  env.store->updateWorkMeta(id, WorkKind::Script, u"data:image/png;base64,AAAA"_qs);
  env.store->updateWorkMeta(id, std::nullopt, std::nullopt);  // nothing asked, nothing changed
  w = env.store->listWorks().value(0);
  QCOMPARE(w.kind, WorkKind::Script);
  QCOMPARE(w.cover, u"data:image/png;base64,AAAA"_qs);
  env.store->updateWorkMeta(id, std::nullopt, QString());
  w = env.store->listWorks().value(0);
  QCOMPARE(w.kind, WorkKind::Script);
  QCOMPARE(w.cover, QString());
  QCOMPARE(w.updatedAt, created);

  QCOMPARE(env.store->getWorkClass(id), WorkClass{});
  env.exec(u"UPDATE works SET class_json = '{\"genre\":\"urban\",\"canon\":\"x\"}' WHERE id = $1"_qs, {id});
  QCOMPARE(env.store->getWorkClass(id),
           (WorkClass{u"urban"_qs, u"general"_qs, {}, QString(), QString(), u"x"_qs}));
  env.exec(u"UPDATE works SET class_json = 'nope' WHERE id = $1"_qs, {id});
  QCOMPARE(env.store->getWorkClass(id), WorkClass{});
  const WorkClass cls{u"history"_qs, u"male"_qs, {u"a"_qs, u"b"_qs}, u"宋"_qs, u"轻松"_qs, u"正史"_qs};
  env.store->setWorkClass(id, cls);
  QCOMPARE(env.store->getWorkClass(id), cls);
}

// workHealth counts, per work, live assets with status pending, live foreshadows with review
// pending, and live foreshadows still open (plan or planted; paid and abandoned are closed).
// Tombstones are skipped. Trashed works get no entry, while a work with nothing still gets one
// with zeros. Here a gives 2, 2 and 2.
void TstWorkStore::workHealth() {
  StoreEnv env;
  const QString a = env.store->createWork(u"甲"_qs);
  const QString b = env.store->createWork(u"乙"_qs);
  const QString trashed = env.store->createWork(u"丙"_qs);
  env.store->setWorkStatus(trashed, WorkStatus::Trash);
  // The counter is shared by both lambdas, so every inserted id is distinct.
  int n = 0;
  auto asset = [&](const QString& w, const QString& status, qint64 deletedAt) {
    env.exec(
        u"INSERT INTO assets (id, work_id, kind, title, created_at, updated_at, status, deleted_at) "
        "VALUES ($1, $2, 'character', 't', 1, 1, $3, $4)"_qs,
        {u"a%1"_qs.arg(++n), w, status, deletedAt});
  };
  auto foreshadow = [&](const QString& w, const QString& status, const QString& review, qint64 deletedAt) {
    env.exec(
        u"INSERT INTO foreshadows (id, work_id, title, created_at, updated_at, status, review, deleted_at) "
        "VALUES ($1, $2, 't', 1, 1, $3, $4, $5)"_qs,
        {u"f%1"_qs.arg(++n), w, status, review, deletedAt});
  };
  asset(a, u"pending"_qs, 0);
  asset(a, u"pending"_qs, 0);
  asset(a, u"pending"_qs, 5);  // tombstone
  asset(a, u"confirmed"_qs, 0);
  foreshadow(a, u"plan"_qs, u"pending"_qs, 0);
  foreshadow(a, u"planted"_qs, u"confirmed"_qs, 0);
  foreshadow(a, u"paid"_qs, u"pending"_qs, 0);
  foreshadow(a, u"abandoned"_qs, u"confirmed"_qs, 0);
  foreshadow(a, u"plan"_qs, u"pending"_qs, 9);  // tombstone
  asset(trashed, u"pending"_qs, 0);

  const QHash<QString, WorkHealth> health = env.store->workHealth();
  QCOMPARE(health.size(), 2);
  QVERIFY(!health.contains(trashed));
  QCOMPARE(health[a].workId, a);
  QCOMPARE(health[a].pendingAssets, 2);
  QCOMPARE(health[a].pendingForeshadows, 2);
  QCOMPARE(health[a].openForeshadows, 2);
  QCOMPARE(health[b].pendingAssets, 0);
  QCOMPARE(health[b].openForeshadows, 0);
}

// clearWork empties a work but keeps it on the shelf. The key–value copy under docKey, every
// chapter row including tombstones, and the book row all go. chapter_count drops to 0 and loading
// gives nothing. The other work is untouched.
void TstWorkStore::clearWork() {
  StoreEnv env;
  const QString id = env.store->createWork(u"长夜"_qs);
  const QString other = env.store->createWork(u"白昼"_qs);
  WorkDoc doc = *env.store->loadWorkDoc(id);
  doc.volumes[0].chapters << chapter(u"x2"_qs, u"二"_qs, u"<p>二</p>"_qs, 1, 1);
  // Saving the structure and then the rows gives the work a second chapter x2, which is then
  // tombstoned, so the clear must also remove tombstones.
  env.store->saveStructure(doc, id);
  env.store->writeAll(doc, id);
  env.store->deleteChapterRow(u"x2"_qs);
  // Plants a key–value copy so the test can see clearWork delete it.
  env.kv->set(WorkStore::docKey(id), u"{}"_qs);

  env.store->clearWork(id);
  QVERIFY(!env.kv->get(WorkStore::docKey(id)));
  QCOMPARE(env.scalar(u"SELECT COUNT(*) FROM chapters WHERE work_id = $1"_qs, {id}).toInt(), 0);
  QCOMPARE(env.scalar(u"SELECT COUNT(*) FROM book WHERE id = $1"_qs, {id}).toInt(), 0);
  QCOMPARE(env.scalar(u"SELECT chapter_count FROM works WHERE id = $1"_qs, {id}).toInt(), 0);
  QVERIFY(!env.store->loadWorkDoc(id));
  for (const WorkInfo& w : env.store->listWorks()) {
    // The other work keeps its one default chapter; both works have 0 chars, as default chapters
    // are empty and x2 is gone.
    QCOMPARE(w.chapters, w.id == id ? 0 : 1);
    QCOMPARE(w.chars, 0);
  }
  QVERIFY(env.store->loadWorkDoc(other));
}

PENVALE_TEST_MAIN(TstWorkStore)
#include "tst_workstore.moc"
