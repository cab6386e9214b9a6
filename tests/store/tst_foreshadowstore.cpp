/*
 * Tests the foreshadow store across program runs. A Session opens the library database, the
 * key-value store and a store over files in a temporary folder; a second Session on the same
 * folder stands for the next opening. The tests cover sort order and the round trip of anchors,
 * the review keep flag, deletion records and revival, clearing per work, and refusal of an id
 * owned by another work. They also cover blank entries and a write refused by the database, which
 * is held in the key-value store, shown by listings and written back at the next opening. A held
 * copy older than its row is discarded, and when the table is unreadable, listing reports an error
 * yet still returns the held copy.
 */
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "manual_time.h"
#include "store/foreshadowstore.h"
#include "store/kvstore.h"
#include "store/libdb.h"
#include "store/sqlite.h"
#include "testenv.h"

using namespace penvale;
using penvale::bible::Foreshadow;
using penvale::testing::ManualClock;

namespace {

/// One run of the program over the files in `dir`.
struct Session {
  // Builds the database from the folder's database file and backups folder, the key-value store
  // from its own file, and the store over both; destroying the Session closes all three.
  Session(const QString& dir, ManualClock& clock) {
    DbLocation where;
    where.dbFile = [dir](QString*) -> QString { return dir + QStringLiteral("/penvale.db"); };
    where.backupDir = [dir]() -> QString { return dir + QStringLiteral("/backups"); };
    db = std::make_unique<LibraryDb>(where, clock);
    kv = KvStore::open(dir + QStringLiteral("/EBWebView/kv.sqlite"));
    store = std::make_unique<ForeshadowStore>(*db, *kv, clock);
  }
  // Stops the whole run on a failed script, since the test cannot go on without the trigger or
  // table change.
  void exec(const QString& sqlText) {
    QString error;
    if (!db->get()->script(sqlText, &error)) qFatal("%s: %s", qPrintable(sqlText), qPrintable(error));
  }
  // Returns the named columns of one row, or an empty list when no row has that id.
  QVariantList row(const QString& id, const QString& columns) {
    const auto r =
        db->get()->select(QStringLiteral("SELECT %1 FROM foreshadows WHERE id = $1").arg(columns), {id});
    return r.rows.value(0);
  }
  // Entries built by entry() carry no work id and are stored under main, as
  // anIdOfAnotherWorkIsNotTakenOver reads back.
  QList<Foreshadow> list(const QString& workId = QStringLiteral("main")) {
    QList<Foreshadow> out;
    if (!store->listForeshadows(workId, &out)) qWarning("list failed");
    return out;
  }
  std::unique_ptr<LibraryDb> db;
  std::unique_ptr<KvStore> kv;
  std::unique_ptr<ForeshadowStore> store;
};

Foreshadow entry(const QString& id, qint64 ord, const QString& title) {
  Foreshadow f;
  f.id = id;
  f.title = title;
  f.ord = ord;
  f.createdAt = 1000;
  f.updatedAt = 1000;
  return f;
}

TextAnchor anchor(const QString& chapter, const QString& quote, int occ = 0) {
  TextAnchor a;
  a.chapterId = chapter;
  a.quote = quote;
  a.occ = occ;
  return a;
}

// Matches any warning that starts with [storage], for use with QTest::ignoreMessage.
const QRegularExpression kStorageWarning(QStringLiteral("^\\[storage\\]"));

}  // namespace

class TestForeshadowStore : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The list is sorted by ord, then creation time: fb (ord 1) comes first, then fa before fc, both
  // ord 2, since fa was created at 1000 and fc at 2000. Saving in the order c, a, b does not
  // matter. Comparing got[1] with a checks that every member, anchors included, comes back
  // unchanged.
  void savedEntriesComeBackInOrderWithTheirAnchors() {
    QTemporaryDir dir;
    ManualClock clock;
    clock.set(5000);
    Session s(dir.path(), clock);
    Foreshadow a = entry(QStringLiteral("fa"), 2, QStringLiteral("炉中火"));
    a.plant = anchor(QStringLiteral("c1"), QStringLiteral("炉里的火 没灭"), 1);
    a.plant->sceneNo = 2;
    a.plant->sceneHead = QStringLiteral("夜 内 厨房");
    a.hints = {anchor(QStringLiteral("c2"), QStringLiteral("又是那炉火")),
               anchor(QStringLiteral("c3"), QStringLiteral("火"))};
    a.payoff = anchor(QStringLiteral("c9"), QStringLiteral("火终于灭了"));
    a.kind = bible::FsKind::Visual;
    a.importance = bible::FsImportance::Main;
    a.redHerring = true;
    a.status = bible::FsStatus::Paid;
    a.planPayoff = QStringLiteral("第三卷末");
    a.linkedAssets = QStringLiteral("a1,a2");
    a.note = QStringLiteral("让读者以为是他放的火");
    a.review = bible::Review::Pending;
    Foreshadow b = entry(QStringLiteral("fb"), 1, QString());
    Foreshadow c = entry(QStringLiteral("fc"), 2, QStringLiteral("后建的"));
    c.createdAt = 2000;
    for (const Foreshadow& f : {c, a, b}) QVERIFY(s.store->saveForeshadow(f));
    Foreshadow other = entry(QStringLiteral("fo"), 0, QStringLiteral("别的作品"));
    other.workId = QStringLiteral("w2");
    QVERIFY(s.store->saveForeshadow(other));

    const QList<Foreshadow> got = s.list();
    QCOMPARE(got.size(), 3);
    QCOMPARE(got[0].id, QStringLiteral("fb"));
    QCOMPARE(got[1], a);
    QCOMPARE(got[2].id, QStringLiteral("fc"));
    QCOMPARE(s.row(QStringLiteral("fa"), QStringLiteral("red_herring, deleted_at")), (QVariantList{1, 0}));
  }

  void reviewIsKeptWhenTheCallerDoesNotKnowIt() {
    QTemporaryDir dir;
    ManualClock clock;
    Session s(dir.path(), clock);
    Foreshadow f = entry(QStringLiteral("f1"), 1, QStringLiteral("甲"));
    f.review = bible::Review::Pending;
    // On insert the given Pending is ignored and confirmed is stored. On an update with the flag,
    // the stored pending stays while the title changes.
    QVERIFY(s.store->saveForeshadow(f, FsKeep{true}));  // insert: confirmed
    QCOMPARE(s.row(f.id, QStringLiteral("review")).value(0).toString(), QStringLiteral("confirmed"));
    QVERIFY(s.store->saveForeshadow(f));
    f.title = QStringLiteral("乙");
    f.review = bible::Review::Confirmed;
    QVERIFY(s.store->saveForeshadow(f, FsKeep{true}));  // update: stored value stays
    QCOMPARE(s.row(f.id, QStringLiteral("review, title")),
             (QVariantList{QStringLiteral("pending"), QStringLiteral("乙")}));
  }

  // Deleting keeps the title and the first deletion time (10 000), sets plant, payoff and note to
  // NULL and hints to "[]", and hides the entry. Deletion records are listed per work, and saving
  // again revives the row with deleted_at 0.
  void deletionLeavesARecordAndSavingRevives() {
    QTemporaryDir dir;
    ManualClock clock;
    clock.set(10'000);
    Session s(dir.path(), clock);
    Foreshadow f = entry(QStringLiteral("f1"), 1, QStringLiteral("炉中火"));
    f.plant = anchor(QStringLiteral("c1"), QStringLiteral("火"));
    f.hints = {anchor(QStringLiteral("c2"), QStringLiteral("火"))};
    f.payoff = anchor(QStringLiteral("c3"), QStringLiteral("火"));
    f.note = QStringLiteral("意图");
    QVERIFY(s.store->saveForeshadow(f));
    QVERIFY(s.store->deleteForeshadow(f.id, QStringLiteral("main")));
    clock.advance(5000);
    QVERIFY(s.store->deleteForeshadow(f.id, QStringLiteral("main")));  // the first time stays
    QVERIFY(s.list().isEmpty());
    QCOMPARE(s.row(f.id, QStringLiteral("title, plant, hints, payoff, note, deleted_at")),
             (QVariantList{QStringLiteral("炉中火"), QString(), QStringLiteral("[]"), QString(), QString(),
                           10'000}));
    QList<bible::Tombstone> stones;
    QVERIFY(s.store->listFsTombstones(QStringLiteral("main"), &stones));
    QCOMPARE(stones, (QList<bible::Tombstone>{{f.id, QStringLiteral("炉中火"), 10'000}}));
    QVERIFY(s.store->listFsTombstones(QStringLiteral("w2"), &stones));
    QVERIFY(stones.isEmpty());

    QVERIFY(s.store->saveForeshadow(f));
    QCOMPARE(s.list().size(), 1);
    QCOMPARE(s.row(f.id, QStringLiteral("deleted_at")).value(0).toLongLong(), 0);
  }

  void clearingRemovesEveryRowOfTheWorkOnly() {
    QTemporaryDir dir;
    ManualClock clock;
    Session s(dir.path(), clock);
    QVERIFY(s.store->saveForeshadow(entry(QStringLiteral("f1"), 1, QStringLiteral("甲"))));
    QVERIFY(s.store->saveForeshadow(entry(QStringLiteral("f2"), 2, QStringLiteral("乙"))));
    QVERIFY(s.store->deleteForeshadow(QStringLiteral("f2"), QStringLiteral("main")));
    Foreshadow other = entry(QStringLiteral("f3"), 1, QStringLiteral("丙"));
    other.workId = QStringLiteral("w2");
    QVERIFY(s.store->saveForeshadow(other));
    // Clearing takes main's live and deleted rows and leaves w2's entry.
    QVERIFY(s.store->clearForeshadows(QStringLiteral("main")));
    QCOMPARE(s.db->get()
                 ->select(QStringLiteral("SELECT COUNT(*) FROM foreshadows WHERE work_id = 'main'"))
                 .scalar(),
             QVariant(0));
    QCOMPARE(s.list(QStringLiteral("w2")).size(), 1);
  }

  // f1 already belongs to main; saving it under w2 is refused with an error and the row keeps
  // title and work.
  void anIdOfAnotherWorkIsNotTakenOver() {
    QTemporaryDir dir;
    ManualClock clock;
    Session s(dir.path(), clock);
    QVERIFY(s.store->saveForeshadow(entry(QStringLiteral("f1"), 1, QStringLiteral("甲"))));
    Foreshadow intruder = entry(QStringLiteral("f1"), 1, QStringLiteral("乙"));
    intruder.workId = QStringLiteral("w2");
    QTest::ignoreMessage(QtWarningMsg, kStorageWarning);
    QString error;
    QVERIFY(!s.store->saveForeshadow(intruder, {}, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(s.row(QStringLiteral("f1"), QStringLiteral("title, work_id")),
             (QVariantList{QStringLiteral("甲"), QStringLiteral("main")}));
  }

  void blankEntry() {
    ManualClock clock;
    clock.set(123'456);
    QTemporaryDir dir;
    Session s(dir.path(), clock);
    const Foreshadow f = s.store->blankForeshadow(QStringLiteral("w1"));
    // The id starts with f, and a second call gives a different id; ord and createdAt both come
    // from the clock (123 456).
    QVERIFY(f.id.startsWith(u'f') && f.id.size() > 5);
    QCOMPARE(f.workId, QStringLiteral("w1"));
    QCOMPARE(f.status, bible::FsStatus::Plan);
    QCOMPARE(f.kind, bible::FsKind::Object);
    QCOMPARE(f.importance, bible::FsImportance::Sub);
    QVERIFY(!f.plant && !f.payoff && f.hints.isEmpty() && f.title.isEmpty() && !f.redHerring);
    QCOMPARE(f.ord, 123'456);
    QCOMPARE(f.createdAt, 123'456);
    QVERIFY(s.store->blankForeshadow(QStringLiteral("w1")).id != f.id);
  }

  // A write that does not reach the database is reported, kept aside, shown, and written back
  // at the next opening once the database takes writes again.
  void failedWriteIsReportedKeptAndWrittenBackNextOpen() {
    QTemporaryDir dir;
    ManualClock clock;
    clock.set(1000);
    Foreshadow f = entry(QStringLiteral("f1"), 1, QStringLiteral("旧标题"));
    {
      Session s(dir.path(), clock);
      QVERIFY(s.store->saveForeshadow(f));
      // The trigger blocks only UPDATE, so the first save, an insert, already went through and
      // only the edit fails.
      s.exec(
          QStringLiteral("CREATE TRIGGER no_fs BEFORE UPDATE ON foreshadows BEGIN SELECT RAISE(ABORT, 'disk "
                         "full'); END;"));
      clock.advance(1000);
      f.title = QStringLiteral("新标题");
      f.updatedAt = clock.nowMs();
      QTest::ignoreMessage(QtWarningMsg, kStorageWarning);
      QString error;
      QVERIFY(!s.store->saveForeshadow(f, {}, &error));
      // The error carries the trigger's message.
      QVERIFY2(error.contains(QStringLiteral("disk full")), qPrintable(error));
      QVERIFY(s.kv->get(ForeshadowStore::kvKey(QStringLiteral("main"))));
      // Still failing: the list shows the edit over the old row.
      QTest::ignoreMessage(QtWarningMsg, kStorageWarning);
      QCOMPARE(s.list().value(0).title, QStringLiteral("新标题"));
      QCOMPARE(s.row(f.id, QStringLiteral("title")).value(0).toString(), QStringLiteral("旧标题"));
      s.exec(QStringLiteral("DROP TRIGGER no_fs;"));
    }
    // Opening again on the same folder writes the held edit into the row and removes the key.
    Session next(dir.path(), clock);
    QCOMPARE(next.list().value(0).title, QStringLiteral("新标题"));
    QCOMPARE(next.row(f.id, QStringLiteral("title")).value(0).toString(), QStringLiteral("新标题"));
    QVERIFY(!next.kv->get(ForeshadowStore::kvKey(QStringLiteral("main"))));
  }

  void anOlderLocalCopyDoesNotOverwriteANewerRow() {
    QTemporaryDir dir;
    ManualClock clock;
    Session s(dir.path(), clock);
    // The held copy has updatedAt 100 and the row 200, so the row wins and the copy is dropped.
    s.kv->set(
        ForeshadowStore::kvKey(QStringLiteral("main")),
        QStringLiteral("[{\"id\":\"f1\",\"title\":\"旧\",\"ord\":1,\"updatedAt\":100,\"createdAt\":100}]"));
    s.db->get()->execute(
        QStringLiteral("INSERT INTO foreshadows (id, work_id, title, created_at, updated_at) "
                       "VALUES ('f1', 'main', '新', 100, 200)"));
    QCOMPARE(s.list().value(0).title, QStringLiteral("新"));
    QVERIFY(!s.kv->get(ForeshadowStore::kvKey(QStringLiteral("main"))));
  }

  void unreadableDatabaseIsReportedWithTheLocalCopy() {
    QTemporaryDir dir;
    ManualClock clock;
    Session s(dir.path(), clock);
    s.kv->set(ForeshadowStore::kvKey(QStringLiteral("main")),
              QStringLiteral("[{\"id\":\"f1\",\"title\":\"留着的\",\"ord\":1,\"updatedAt\":100}]"));
    // Without the table, listing fails and sets the error, yet still fills out from the held copy.
    s.exec(QStringLiteral("DROP TABLE foreshadows;"));
    QList<Foreshadow> out;
    QString error;
    QTest::ignoreMessage(QtWarningMsg, kStorageWarning);
    QVERIFY(!s.store->listForeshadows(QStringLiteral("main"), &out, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(out.value(0).title, QStringLiteral("留着的"));
  }
};

PENVALE_TEST_MAIN(TestForeshadowStore)
#include "tst_foreshadowstore.moc"
