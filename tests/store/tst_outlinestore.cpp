/*
 * Tests the outline store, which keeps one JSON outline per work. Each put is written at once as a
 * local copy in the key–value store, and after a quiet delay, driven by a manual clock and
 * scheduler, it goes into the library database's outline_state table. Session models one program
 * run over the files in a temporary folder, so a test can end a run, start another on the same
 * files and check what survived. The tests cover the write delay, retries after a failed flush,
 * runs with no database, hydration that merges rows with local copies, forgetting a work, and the
 * defaults filled in by normalize and the static accessors. init makes any "[outline]" warning
 * that a test did not declare with ignoreMessage fail that test.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <optional>

#include "manual_time.h"
#include "store/kvstore.h"
#include "store/libdb.h"
#include "store/outlinestore.h"
#include "store/sqlite.h"
#include "testenv.h"

using namespace penvale;
using penvale::testing::ManualClock;
using penvale::testing::ManualScheduler;

namespace {

// Text that does not parse, or that is not an object, yields an empty object.
QJsonObject json(const char* text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

// The local copy of a work lives under kOutlineKvPrefix followed by its id, for example the prefix
// plus "w1".
QString kvKey(const QString& workId) { return QString::fromLatin1(kOutlineKvPrefix) + workId; }

// One outline_state row as the tests read it: the decoded payload and the raw updated_at.
struct Row {
  QJsonObject state;
  qint64 updatedAt = 0;
};

/// One run of the program over files in `dir`: database, key–value store, outline store.
struct Session {
  // With withDb false, dbFile reports "no data directory" and returns an empty path, which models
  // a run that cannot reach its database. The key–value store is still opened on the same folder.
  explicit Session(const QString& dir, ManualClock& clock, ManualScheduler& scheduler, bool withDb = true) {
    DbLocation where;
    where.dbFile = [dir, withDb](QString* error) -> QString {
      if (withDb) return dir + QStringLiteral("/penvale.db");
      if (error) *error = QStringLiteral("no data directory");
      return QString();
    };
    where.backupDir = [dir]() { return dir + QStringLiteral("/backups"); };
    db = std::make_unique<LibraryDb>(where, clock);
    QString error;
    kv = KvStore::open(dir + QStringLiteral("/EBWebView/kv.sqlite"), &error);
    // Setup failure aborts the whole test binary, because no test can go on without a local store.
    if (!kv) qFatal("key-value store: %s", qPrintable(error));
    store = std::make_unique<OutlineStore>(*db, *kv, clock, scheduler, &context);
  }

  sql::Connection& conn() {
    sql::Connection* c = db->get();
    // Only sessions with a database call this; otherwise it aborts with the database's open error.
    if (!c) qFatal("database did not open: %s", qPrintable(db->openError()));
    return *c;
  }

  void exec(const QString& sqlText) {
    QString error;
    // Runs the break and repair SQL of the tests directly on the database, around the outline
    // store.
    if (!conn().script(sqlText, &error)) qFatal("%s: %s", qPrintable(sqlText), qPrintable(error));
  }

  std::optional<Row> row(const QString& workId) {
    const auto r = conn().select(
        QStringLiteral("SELECT payload, updated_at FROM outline_state WHERE work_id = $1"), {workId});
    if (!r.ok) qFatal("select: %s", qPrintable(r.error));
    // No row is returned as nullopt, which the tests use to show that a flush has not happened
    // yet.
    if (r.rows.isEmpty()) return std::nullopt;
    // The payload is decoded to an object; a payload that is not a JSON object becomes an empty
    // object.
    return Row{QJsonDocument::fromJson(r.rows[0][0].toString().toUtf8()).object(), r.rows[0][1].toLongLong()};
  }

  // Plants a raw payload with updated_at 1 behind the store's back. This lets tests seed old or
  // malformed rows and later see whether hydration rewrote a row.
  void putRow(const QString& workId, const QString& payload) {
    const auto r = conn().execute(
        QStringLiteral(
            "INSERT OR REPLACE INTO outline_state (work_id, payload, updated_at) VALUES ($1, $2, 1)"),
        {workId, payload});
    if (!r.ok) qFatal("insert: %s", qPrintable(r.error));
  }

  QObject context;
  std::unique_ptr<LibraryDb> db;
  std::unique_ptr<KvStore> kv;
  std::unique_ptr<OutlineStore> store;  // declared last: goes first, while db and kv still exist
};

/// Follows a path such as "vols/v1/musts/2" into a JSON value; a trailing "#" gives the
/// size of the array or object reached.
QJsonValue at(const QJsonObject& root, const QString& path) {
  // Example: "vols/v1/musts/#" goes root → vols → v1 → musts and returns the array's size. Array
  // steps use toInt as the index, and a missing member yields Undefined.
  QJsonValue v = root;
  for (const QString& part : path.split(QLatin1Char('/'))) {
    if (part == QLatin1String("#")) return v.isArray() ? v.toArray().size() : v.toObject().size();
    v = v.isArray() ? v.toArray().at(part.toInt()) : v.toObject().value(part);
  }
  return v;
}

// For example, numbered("k", 3) gives ["k0", "k1", "k2"].
QJsonArray numbered(const char* prefix, int n) {
  QJsonArray out;
  for (int i = 0; i < n; ++i) out.append(QString(QString::fromLatin1(prefix) + QString::number(i)));
  return out;
}

// Anchored patterns for the store's log lines, passed to ignoreMessage where a test expects that
// warning.
const QRegularExpression kWriteFailed(QStringLiteral("^\\[outline\\] 写库失败"));
const QRegularExpression kReadFailed(QStringLiteral("^\\[outline\\] 读库失败，暂用本机快照"));

}  // namespace

class TestOutlineStore : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Runs before every test function, so an unexpected outline warning fails whichever test emits
  // it.
  void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("\\[outline\\]"))); }

  void putWritesLocalCopyAtOnceAndRowAfterQuietDelay() {
    QTemporaryDir dir;
    ManualClock clock;
    ManualScheduler scheduler(clock);
    Session s(dir.path(), clock, scheduler);
    const QJsonObject first = json(R"({"v":2,"metas":{"c1":{"summary":"一"}},"events":[],"vols":{}})");
    const QJsonObject second =
        json(R"({"v":2,"metas":{"c1":{"summary":"二"}},"events":[],"vols":{},"pace":"fine"})");

    // The local copy is readable at once, but no row exists yet and the work counts as pending.
    s.store->putOutline(QStringLiteral("w1"), first);
    QCOMPARE(QJsonDocument::fromJson(s.kv->value(kvKey(QStringLiteral("w1"))).toUtf8()).object(), first);
    QVERIFY(!s.row(QStringLiteral("w1")));
    QVERIFY(s.store->hasPendingWrites());

    scheduler.advance(300);
    s.store->putOutline(QStringLiteral("w1"), second);
    QCOMPARE(s.store->getOutline(QStringLiteral("w1")), second);
    scheduler.advance(300);  // 600 ms after the first put, 300 after the second
    QVERIFY2(!s.row(QStringLiteral("w1")), "a second put restarts the delay");

    // The row appears 400 ms after the last put but not 300 ms after it, so the quiet delay lies
    // in (300, 400] ms and restarts with every put.
    scheduler.advance(100);
    const auto row = s.row(QStringLiteral("w1"));
    QVERIFY(row);
    QCOMPARE(row->state, second);
    // updated_at is the manual clock's time when the flush ran.
    QCOMPARE(row->updatedAt, clock.nowMs());
    QVERIFY(!s.store->hasPendingWrites());
    QCOMPARE(s.conn().select(QStringLiteral("PRAGMA integrity_check")).scalar().toString(),
             QStringLiteral("ok"));
  }

  // Both cases break outline_state before the first flush and give the SQL that repairs it.
  void failedFlushKeepsMarksAndRetriesWithNextPut_data() {
    QTest::addColumn<QString>("breakSql");
    QTest::addColumn<QString>("repairSql");
    // The trigger rejects only w2: w1 must not be written either, both ride one transaction.
    QTest::newRow("one work's insert aborts")
        << QStringLiteral(
               "CREATE TRIGGER no_w2 BEFORE INSERT ON outline_state WHEN NEW.work_id = 'w2' "
               "BEGIN SELECT RAISE(ABORT, 'refused'); END;")
        << QStringLiteral("DROP TRIGGER no_w2;");
    QTest::newRow("table missing")
        << QStringLiteral("DROP TABLE outline_state;")
        << QStringLiteral(
               "CREATE TABLE outline_state (work_id TEXT PRIMARY KEY, payload TEXT NOT "
               "NULL, updated_at INTEGER NOT NULL);");
  }

  // Writes two works into a broken table, expects the flush to fail and keep both pending, then
  // repairs the table. The next put's flush must then carry all three works.
  void failedFlushKeepsMarksAndRetriesWithNextPut() {
    QFETCH(QString, breakSql);
    QFETCH(QString, repairSql);
    QTemporaryDir dir;
    ManualClock clock;
    ManualScheduler scheduler(clock);
    Session s(dir.path(), clock, scheduler);
    s.exec(breakSql);

    s.store->putOutline(QStringLiteral("w1"), json(R"({"v":2,"pace":"light"})"));
    s.store->putOutline(QStringLiteral("w2"), json(R"({"v":2,"pace":"fine"})"));
    // The delayed flush is expected to log exactly one write failure.
    QTest::ignoreMessage(QtWarningMsg, kWriteFailed);
    scheduler.advance(400);
    QVERIFY(s.store->hasPendingWrites());

    s.exec(repairSql);
    // Repairing the table does not start a write by itself, so w1 is still missing until a new put
    // schedules a flush.
    QVERIFY(!s.row(QStringLiteral("w1")));
    // A put for an unrelated work triggers the flush that finally writes w1 and w2 as well.
    s.store->putOutline(QStringLiteral("w3"), json(R"({"v":2})"));
    scheduler.advance(400);
    QVERIFY(!s.store->hasPendingWrites());
    QCOMPARE(at(s.row(QStringLiteral("w1"))->state, QStringLiteral("pace")),
             QJsonValue(QStringLiteral("light")));
    QCOMPARE(at(s.row(QStringLiteral("w2"))->state, QStringLiteral("pace")),
             QJsonValue(QStringLiteral("fine")));
    QVERIFY(s.row(QStringLiteral("w3")));
  }

  void withoutDatabaseOnlyTheLocalCopyExists() {
    QTemporaryDir dir;
    ManualClock clock;
    ManualScheduler scheduler(clock);
    const QJsonObject state = json(R"({"v":2,"metas":{},"events":[],"vols":{},"pace":"fine"})");
    {
      Session s(dir.path(), clock, scheduler, /*withDb=*/false);
      QTest::ignoreMessage(QtWarningMsg, kReadFailed);
      // hydrateOutlines returns false when the database cannot be read and logs the read warning.
      QVERIFY(!s.store->hydrateOutlines());
      s.store->putOutline(QStringLiteral("w1"), state);
      scheduler.advance(400);
      // With no database the put stays pending after the delay, and only the local copy holds it.
      QVERIFY(s.store->hasPendingWrites());
    }
    // Next run has its database: the local copy fills it.
    Session s(dir.path(), clock, scheduler);
    QVERIFY(s.store->hydrateOutlines());
    // Hydration writes the local copy into the row in its normalized form.
    QCOMPARE(s.row(QStringLiteral("w1"))->state, OutlineStore::normalize(state));
  }

  void failedLocalCopyIsLoggedAndRowStillWritten() {
    QTemporaryDir dir;
    ManualClock clock;
    ManualScheduler scheduler(clock);
    Session s(dir.path(), clock, scheduler);
    // A closed key–value store makes the local save fail, and the store logs that failure.
    s.kv->close();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[outline\\] 保存本机快照失败")));
    s.store->putOutline(QStringLiteral("w1"), json(R"({"v":2,"pace":"light"})"));
    scheduler.advance(400);
    // The database row is written even though the local copy failed.
    QCOMPARE(at(s.row(QStringLiteral("w1"))->state, QStringLiteral("pace")),
             QJsonValue(QStringLiteral("light")));
  }

  void hydratePrefersRowsAndFillsGapsFromLocalCopies() {
    QTemporaryDir dir;
    ManualClock clock;
    ManualScheduler scheduler(clock);
    Session s(dir.path(), clock, scheduler);
    // Seeds five cases: "both" has a row and a copy, "broken" has a bad row and a good copy,
    // "brokenNoCopy" has a non-object row only, "kvOnly" has only a copy, and "kvGarbage" has only
    // an unparsable copy.
    s.putRow(QStringLiteral("both"),
             QStringLiteral(R"({"v":2,"pace":"fine","vols":{"v1":{"musts":["甲"]}}})"));
    s.putRow(QStringLiteral("broken"), QStringLiteral("{not json"));
    s.putRow(QStringLiteral("brokenNoCopy"), QStringLiteral("[1,2]"));
    s.kv->set(kvKey(QStringLiteral("both")), QStringLiteral(R"({"v":2,"pace":"light"})"));
    s.kv->set(kvKey(QStringLiteral("kvOnly")), QStringLiteral(R"({"v":2,"pace":"light"})"));
    s.kv->set(kvKey(QStringLiteral("broken")), QStringLiteral(R"({"v":2,"pace":"fine"})"));
    s.kv->set(kvKey(QStringLiteral("kvGarbage")), QStringLiteral("<<<"));

    QVERIFY(s.store->hydrateOutlines());
    // Anything hydration fills into the database is written before it returns, so nothing is left
    // pending.
    QVERIFY(!s.store->hasPendingWrites());

    const QJsonObject both = s.store->getOutline(QStringLiteral("both"));
    // When a row and a copy both parse, the row wins: "fine" from the row, not "light" from the
    // copy.
    QCOMPARE(OutlineStore::paceOf(both), QStringLiteral("fine"));
    // Values read back are normalized, so the single must is padded to three.
    QCOMPARE(at(both, QStringLiteral("vols/v1/musts")), QJsonValue(QJsonArray{"甲", "", ""}));
    QCOMPARE(s.row(QStringLiteral("both"))->updatedAt, 1);  // the row itself is not rewritten

    QCOMPARE(OutlineStore::paceOf(s.store->getOutline(QStringLiteral("kvOnly"))), QStringLiteral("light"));
    // A work that exists only as a local copy gets a row during hydration.
    QCOMPARE(at(s.row(QStringLiteral("kvOnly"))->state, QStringLiteral("pace")),
             QJsonValue(QStringLiteral("light")));
    // An unparsable row is skipped, so the local copy takes its place and repairs it.
    QCOMPARE(at(s.row(QStringLiteral("broken"))->state, QStringLiteral("pace")),
             QJsonValue(QStringLiteral("fine")));
    // "[1,2]" parses but is not an object, so the row is unusable and, with no copy, the work
    // reads as the empty state.
    QCOMPARE(s.store->getOutline(QStringLiteral("brokenNoCopy")), OutlineStore::emptyState());
    QCOMPARE(s.store->getOutline(QStringLiteral("kvGarbage")), OutlineStore::emptyState());
    // An unparsable local copy creates no row.
    QVERIFY(!s.row(QStringLiteral("kvGarbage")));
  }

  void stateSurvivesRestart() {
    QTemporaryDir dir;
    ManualClock clock;
    ManualScheduler scheduler(clock);
    // The state is normalized up front so it compares exactly with the stored and reread forms.
    const QJsonObject state = OutlineStore::normalize(json(
        R"({"v":2,"metas":{"c1":{"summary":"开场","tags":["伏笔"]}},"vols":{"v1":{"start":"落魄"}},"pace":"light"})"));
    {
      Session s(dir.path(), clock, scheduler);
      QVERIFY(s.store->hydrateOutlines());
      s.store->putOutline(QStringLiteral("w1"), state);
    }  // leaving the run writes what is still pending
    Session s(dir.path(), clock, scheduler);
    QCOMPARE(s.row(QStringLiteral("w1"))->state, state);
    s.kv->remove(kvKey(QStringLiteral("w1")));  // so the state can only come from the row
    QVERIFY(s.store->hydrateOutlines());
    QCOMPARE(s.store->getOutline(QStringLiteral("w1")), state);
  }

  void unwrittenLocalCopyWinsOverOlderRowAfterRestart() {
    QTemporaryDir dir;
    ManualClock clock;
    ManualScheduler scheduler(clock);
    const QJsonObject older = OutlineStore::normalize(json(R"({"v":2,"pace":"light"})"));
    const QJsonObject newer = OutlineStore::normalize(json(R"({"v":2,"pace":"fine"})"));
    {
      Session s(dir.path(), clock, scheduler);
      // Both works reach the database in their older form through explicit flushes, without
      // waiting for the delay.
      s.store->putOutline(QStringLiteral("w1"), older);
      s.store->flush();
      s.store->putOutline(QStringLiteral("w2"), older);
      s.store->flush();
      s.exec(QStringLiteral(
          "CREATE TRIGGER frozen BEFORE INSERT ON outline_state BEGIN SELECT RAISE(ABORT, 'x'); END;"));
      s.store->putOutline(QStringLiteral("w1"), newer);
      QTest::ignoreMessage(QtWarningMsg, kWriteFailed);  // the delay
      scheduler.advance(400);
      QTest::ignoreMessage(QtWarningMsg, kWriteFailed);  // the last try when the run ends
    }
    Session s(dir.path(), clock, scheduler);
    s.exec(QStringLiteral("DROP TRIGGER frozen;"));
    // The row for w1 still holds the older state.
    QCOMPARE(s.row(QStringLiteral("w1"))->state, older);
    QVERIFY(s.store->hydrateOutlines());
    // The w1 copy was never written to its row, so here it wins over the row and hydration writes
    // it back. w2, whose row did get written, keeps its row's state.
    QCOMPARE(s.store->getOutline(QStringLiteral("w1")), newer);
    QCOMPARE(s.row(QStringLiteral("w1"))->state, newer);
    QCOMPARE(s.store->getOutline(QStringLiteral("w2")), older);
  }

  void forgottenWorkDoesNotComeBack() {
    QTemporaryDir dir;
    ManualClock clock;
    ManualScheduler scheduler(clock);
    {
      Session s(dir.path(), clock, scheduler);
      s.store->putOutline(QStringLiteral("gone"), json(R"({"v":2,"pace":"fine"})"));
      s.store->flush();
      // This second put is still pending when the work is forgotten.
      s.store->putOutline(QStringLiteral("gone"), json(R"({"v":2,"pace":"light"})"));  // still pending
      // The purge removes the row, then tells the store.
      s.conn().execute(QStringLiteral("DELETE FROM outline_state WHERE work_id = $1"),
                       {QStringLiteral("gone")});
      // After forget, the pending put must be dropped, so the flush that "kept" triggers must not
      // recreate "gone".
      s.store->forget(QStringLiteral("gone"));
      s.store->putOutline(QStringLiteral("kept"), json(R"({"v":2})"));
      scheduler.advance(400);
      QVERIFY(!s.row(QStringLiteral("gone")));
      QVERIFY(s.row(QStringLiteral("kept")));
      // A forgotten work reads as the empty state.
      QCOMPARE(s.store->getOutline(QStringLiteral("gone")), OutlineStore::emptyState());
    }
    Session s(dir.path(), clock, scheduler);
    // In the next run neither the row nor a local copy brings the work back.
    QVERIFY(s.store->hydrateOutlines());
    QVERIFY(!s.row(QStringLiteral("gone")));
    QCOMPARE(s.store->getOutline(QStringLiteral("gone")), OutlineStore::emptyState());
  }

  void importFillsDefaultsAndSaves() {
    QTemporaryDir dir;
    ManualClock clock;
    ManualScheduler scheduler(clock);
    Session s(dir.path(), clock, scheduler);
    // An import holding only volumes is saved with its defaults filled in; the local copy already
    // shows musts padded to three.
    s.store->importOutline(QStringLiteral("w1"), json(R"({"vols":{"v1":{"musts":["甲","乙"]}}})"));
    const QJsonObject local =
        QJsonDocument::fromJson(s.kv->value(kvKey(QStringLiteral("w1"))).toUtf8()).object();
    QCOMPARE(at(local, QStringLiteral("vols/v1/musts")), QJsonValue(QJsonArray{"甲", "乙", ""}));
    scheduler.advance(400);
    // After the delay the row equals the normalized local copy.
    QCOMPARE(s.row(QStringLiteral("w1"))->state, local);
  }

  // Each row normalizes a stored state and checks the value at one path.
  void readingFillsDefaults_data() {
    QTest::addColumn<QJsonObject>("stored");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonValue>("expected");

    QTest::newRow("version kept") << json(R"({"v":2})") << "v" << QJsonValue(2);
    QTest::newRow("version added") << json("{}") << "v" << QJsonValue(2);
    QTest::newRow("metas added") << json("{}") << "metas/#" << QJsonValue(0);
    QTest::newRow("musts padded") << json(R"({"vols":{"v1":{"musts":["甲"]}}})") << "vols/v1/musts"
                                  << QJsonValue(QJsonArray{"甲", "", ""});
    // Four musts are cut to three; only the length is checked.
    QTest::newRow("musts cut to three")
        << json(R"({"vols":{"v1":{"musts":["1","2","3","4"]}}})") << "vols/v1/musts/#" << QJsonValue(3);
    QTest::newRow("plan gets start") << json(R"({"vols":{"v1":{"end":"翻身"}}})") << "vols/v1/start"
                                     << QJsonValue(QString());
    QTest::newRow("plan keeps end") << json(R"({"vols":{"v1":{"end":"翻身"}}})") << "vols/v1/end"
                                    << QJsonValue(QStringLiteral("翻身"));
    // A plan that is not an object is replaced by a full blank plan with three musts.
    QTest::newRow("plan that is no object")
        << json(R"({"vols":{"v1":7}})") << "vols/v1/musts/#" << QJsonValue(3);
    QTest::newRow("event gets blank lists")
        << json(R"({"events":[{"id":"ev1","title":"x"}]})") << "events/0/cast" << QJsonValue(QJsonArray());
    QTest::newRow("event keeps its own summary") << json(R"({"events":[{"id":"ev1","summary":"own"}]})")
                                                 << "events/0/summary" << QJsonValue(QStringLiteral("own"));
    QTest::newRow("event keeps its own fields") << json(R"({"events":[{"id":"ev1","delta":"变"}]})")
                                                << "events/0/delta" << QJsonValue(QStringLiteral("变"));
    QTest::newRow("event without rank stays unranked")
        << json(R"({"events":[{"id":"ev1"}]})") << "events/0/rank" << QJsonValue(QJsonValue::Undefined);
    // A bible with only a premise is completed to five members and keeps its premise.
    QTest::newRow("bible gets all members")
        << json(R"({"bible":{"premise":"p"}})") << "bible/#" << QJsonValue(5);
    QTest::newRow("bible keeps premise")
        << json(R"({"bible":{"premise":"p"}})") << "bible/premise" << QJsonValue(QStringLiteral("p"));
    QTest::newRow("ledgers created") << json("{}") << "ledgers"
                                     << QJsonValue(json(R"({"v":1,"entries":{}})"));
    // The ledgers version is reset to 1 while its entries are kept.
    QTest::newRow("ledger entries kept")
        << json(R"({"ledgers":{"v":9,"entries":{"c1":{"ok":true}}}})") << "ledgers"
        << QJsonValue(json(R"({"v":1,"entries":{"c1":{"ok":true}}})"));
    // Only issue objects with a text code and a text message survive. A numeric code, a missing
    // message and a bare string are dropped.
    QTest::newRow("issues need text code and message")
        << json(
               R"({"health":{"issues":[{"code":"a","message":"m"},{"code":1,"message":"m"},{"code":"b"},"x"]}})")
        << "health/issues" << QJsonValue(QJsonArray{json(R"({"code":"a","message":"m"})")});

    QJsonArray runs;
    for (int i = 0; i < 100; ++i) runs.append(QJsonObject{{"at", i}, {"idx", 1}, {"warn", 0}, {"info", 2}});
    // 250 ignored keys and 100 runs exceed both limits. The last 200 keys start at "k50" (250 −
    // 200 = 50), and the last 80 runs start at at 20 (100 − 80 = 20).
    const QJsonObject longHealth{{"health", QJsonObject{{"ignored", numbered("k", 250)}, {"runs", runs}}}};
    QTest::newRow("ignored keeps last 200") << longHealth << "health/ignored/#" << QJsonValue(200);
    QTest::newRow("ignored drops the oldest")
        << longHealth << "health/ignored/0" << QJsonValue(QStringLiteral("k50"));
    QTest::newRow("runs keep last 80") << longHealth << "health/runs/#" << QJsonValue(80);
    QTest::newRow("runs drop the oldest") << longHealth << "health/runs/0/at" << QJsonValue(20);
  }

  void readingFillsDefaults() {
    QFETCH(QJsonObject, stored);
    QFETCH(QString, path);
    QFETCH(QJsonValue, expected);
    const QJsonObject state = OutlineStore::normalize(stored);
    QCOMPARE(at(state, path), expected);
    // normalize is idempotent: a second pass over its output changes nothing.
    QCOMPARE(OutlineStore::normalize(state), state);  // reading twice changes nothing more
  }

  void paceReadsAsStdUnlessKnown_data() {
    QTest::addColumn<QJsonObject>("state");
    QTest::addColumn<QString>("pace");
    // Anything other than the text "light" or "fine" reads as "std", including a missing or
    // non-text pace.
    QTest::newRow("missing") << json("{}") << "std";
    QTest::newRow("unknown") << json(R"({"pace":"fast"})") << "std";
    QTest::newRow("not text") << json(R"({"pace":1})") << "std";
    QTest::newRow("light") << json(R"({"pace":"light"})") << "light";
    QTest::newRow("fine") << json(R"({"pace":"fine"})") << "fine";
  }

  void paceReadsAsStdUnlessKnown() {
    QFETCH(QJsonObject, state);
    QFETCH(QString, pace);
    QCOMPARE(OutlineStore::paceOf(state), pace);
    // Normalizing must not change how the pace reads.
    QCOMPARE(OutlineStore::paceOf(OutlineStore::normalize(state)), pace);
  }

  void cardsPlansAndRules() {
    QJsonObject state = OutlineStore::emptyState();
    // An untouched chapter reads as the blank card, which has no numeric rank.
    QCOMPARE(OutlineStore::cardOf(state, QStringLiteral("c1")), OutlineStore::blankCard());
    QVERIFY(!OutlineStore::cardOf(state, QStringLiteral("c1")).value(QStringLiteral("rank")).isDouble());

    OutlineStore::patchCard(state, QStringLiteral("c1"), json(R"({"summary":"相遇","rank":10})"));
    // patchCard merges into the existing card, so the second patch keeps summary and rank from the
    // first, and unpatched fields such as tags take defaults.
    OutlineStore::patchCard(state, QStringLiteral("c1"), json(R"({"status":"draft"})"));
    const QJsonObject card = OutlineStore::cardOf(state, QStringLiteral("c1"));
    QCOMPARE(card.value(QStringLiteral("summary")).toString(), QStringLiteral("相遇"));
    QCOMPARE(card.value(QStringLiteral("status")).toString(), QStringLiteral("draft"));
    QCOMPARE(card.value(QStringLiteral("rank")).toDouble(), 10.0);
    QCOMPARE(card.value(QStringLiteral("tags")), QJsonValue(QJsonArray()));
    QCOMPARE(at(state, QStringLiteral("metas/#")), QJsonValue(1));  // only the touched chapter has a card

    const QJsonObject plan = OutlineStore::planOf(state, QStringLiteral("v1"));
    QCOMPARE(plan, json(R"({"start":"","end":"","musts":["","",""]})"));
    // planOf also stores the filled-in plan in the state, so vols/v1 exists afterwards.
    QCOMPARE(at(state, QStringLiteral("vols/v1")), QJsonValue(plan));
    state.insert(QStringLiteral("vols"), json(R"({"v2":{"start":"s","musts":["甲"]}})"));
    QCOMPARE(OutlineStore::planOf(state, QStringLiteral("v2")),
             json(R"({"start":"s","end":"","musts":["甲","",""]})"));
    // A stored plan read through planOf is completed in the state as well, with its musts padded
    // to three.
    QCOMPARE(at(state, QStringLiteral("vols/v2/musts/#")), QJsonValue(3));

    QVERIFY(!state.contains(QStringLiteral("bible")));
    // rulesOf yields five members and inserts the bible into a state that had none.
    QCOMPARE(OutlineStore::rulesOf(state).keys().size(), 5);
    QCOMPARE(at(state, QStringLiteral("bible/#")), QJsonValue(5));
  }
};

PENVALE_TEST_MAIN(TestOutlineStore)
#include "tst_outlinestore.moc"
