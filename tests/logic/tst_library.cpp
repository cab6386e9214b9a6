// Start-up of a run against throw-away folders: the wipe, the stores and the database.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include "logic/workspace/app.h"
#include "logic/workspace/library.h"
#include "manual_time.h"
#include "store/kvstore.h"
#include "store/libdb.h"
#include "store/outlinestore.h"
#include "store/sqlite.h"
#include "store/workstore.h"
#include "temp_places.h"
#include "testenv.h"

using namespace penvale;

namespace {

using Folders = testing::TempPlaces;

// Collects the names of the user tables in the database at dbPath, sorted by name and without
// SQLite's own internal tables, so a test can compare the schema against a fixed list. The file is
// opened read-only so that checking it cannot create or change it.
QStringList tablesOf(const QString& dbPath) {
  auto db = sql::Connection::open(dbPath, nullptr, sql::Connection::Mode::ReadOnly);
  QStringList names;
  for (const QVariantList& row :
       db->select(
             QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' "
                            "ORDER BY name"))
           .rows)
    names << row.first().toString();
  return names;
}

}  // namespace

class TestLibrary : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void freshStartCreatesTheDatabase();
  void pendingWipeEmptiesTheKeyValueStoreBeforeItOpens();
  void outlineCopiesReachTheDatabaseAtStart();
  void portableFlagMovesTheLibraryBesideTheProgram();
  void purgedWorkDoesNotComeBackAfterRestart();
};

// A start against empty folders must create the database in the data folder and the key-value
// store under the local folder, build the full schema, and report no key-value error.
void TestLibrary::freshStartCreatesTheDatabase() {
  Folders f;
  testing::ManualClock clock;
  testing::ManualScheduler scheduler(clock);
  Library library(LibraryOptions{f.env(), &clock, &scheduler, {}});
  const StartReport& report = library.start();
  QVERIFY(report.databaseOpen);
  QVERIFY(report.outlinesLoaded);
  QVERIFY(report.keyValueError.isEmpty());

  const QString dbPath = f.data() + QStringLiteral("/penvale.db");
  QVERIFY(QFile::exists(dbPath));
  QVERIFY(QFile::exists(f.local() + QStringLiteral("/EBWebView/penvale-kv.sqlite")));
  // Kept in alphabetical order because tablesOf sorts by name, so a new table has to be inserted
  // at its sorted place for the comparison to pass.
  const QStringList expected = {
      "asset_mentions",    "asset_relations", "assets",      "book",          "chapters", "documents",
      "extract_negatives", "extract_state",   "foreshadows", "outline_state", "works"};
  QCOMPARE(tablesOf(dbPath), expected);
  auto db = sql::Connection::open(dbPath, nullptr, sql::Connection::Mode::ReadOnly);
  // A new file is expected to come out of start() at schema version 5 and in WAL journal mode.
  QCOMPARE(db->select(QStringLiteral("PRAGMA user_version")).scalar().toInt(), 5);
  QCOMPARE(db->select(QStringLiteral("PRAGMA journal_mode")).scalar().toString(), QStringLiteral("wal"));
  // No snapshot for a new, empty file.
  QVERIFY(QDir(f.data() + QStringLiteral("/backups")).entryList({"db-*.db"}, QDir::Files).isEmpty());
  // A fresh library holds no works.
  QVERIFY(library.works().listWorks().isEmpty());
}

// Seeds a setting and a WebView2 cache folder, then leaves a wipe-pending marker; start() must act
// on the marker before it opens the key-value store, so the seeded setting is gone afterwards.
void TestLibrary::pendingWipeEmptiesTheKeyValueStoreBeforeItOpens() {
  Folders f;
  {
    // Opened in its own scope so the store is closed before the library opens the same file.
    auto kv = KvStore::open(f.local() + QStringLiteral("/EBWebView/penvale-kv.sqlite"));
    QVERIFY(kv);
    QVERIFY(kv->set(QStringLiteral("penvale:settings-v1"), QStringLiteral("{\"size\":20}")));
  }
  QVERIFY(QDir().mkpath(f.local() + QStringLiteral("/WebView2/cache")));
  QFile marker(f.local() + QStringLiteral("/wipe-pending"));
  QVERIFY(marker.open(QIODevice::WriteOnly));
  // An empty file is enough, since only the marker's presence is checked.
  marker.close();

  testing::ManualClock clock;
  testing::ManualScheduler scheduler(clock);
  Library library(LibraryOptions{f.env(), &clock, &scheduler, {}});
  const StartReport& report = library.start();
  QVERIFY(report.wipe.markerFound);
  QVERIFY(report.wipe.markerRemoved);
  QVERIFY(!QFile::exists(f.local() + QStringLiteral("/wipe-pending")));
  // The whole WebView2 folder goes, not just the cache subfolder created above.
  QVERIFY(!QFile::exists(f.local() + QStringLiteral("/WebView2")));
  QVERIFY(!library.kv().get(QStringLiteral("penvale:settings-v1")).has_value());
  // The store is usable again after the wipe.
  QVERIFY(library.kv().set(QStringLiteral("penvale:mode-v1"), QStringLiteral("local")));
}

// An outline kept in the key-value store under the per-work key must be copied into the
// outline_state table during start-up.
void TestLibrary::outlineCopiesReachTheDatabaseAtStart() {
  Folders f;
  const QJsonObject state{{"v", 2}, {"metas", QJsonObject{{"c1", QJsonObject{{"summary", "开场"}}}}}};
  {
    auto kv = KvStore::open(f.local() + QStringLiteral("/EBWebView/penvale-kv.sqlite"));
    QVERIFY(kv->set(QStringLiteral("penvale:outline-v1:w1"),
                    QString::fromUtf8(QJsonDocument(state).toJson(QJsonDocument::Compact))));
  }
  testing::ManualClock clock;
  testing::ManualScheduler scheduler(clock);
  Library library(LibraryOptions{f.env(), &clock, &scheduler, {}});
  QVERIFY(library.start().outlinesLoaded);
  // The copy goes through the manual scheduler, so its queued work has to run before the database
  // is read.
  scheduler.runAll();

  auto db = sql::Connection::open(f.data() + QStringLiteral("/penvale.db"));
  const auto rows =
      db->select(QStringLiteral("SELECT payload FROM outline_state WHERE work_id = $1"), {"w1"});
  QVERIFY(rows.ok);
  QCOMPARE(rows.rows.size(), 1);
  // The payload is stored as JSON text and parsed back to compare the nested summary, including
  // non-Latin text.
  const QJsonObject stored = QJsonDocument::fromJson(rows.rows.first().first().toString().toUtf8()).object();
  QCOMPARE(stored.value("metas").toObject().value("c1").toObject().value("summary").toString(),
           QStringLiteral("开场"));
}

// A portable.flag beside the program moves the database to program/data and leaves the usual data
// folder without one.
void TestLibrary::portableFlagMovesTheLibraryBesideTheProgram() {
  Folders f;
  QDir().mkpath(f.program());
  QFile flag(f.program() + QStringLiteral("/portable.flag"));
  QVERIFY(flag.open(QIODevice::WriteOnly));
  flag.close();
  testing::ManualClock clock;
  testing::ManualScheduler scheduler(clock);
  Library library(LibraryOptions{f.env(), &clock, &scheduler, {}});
  QVERIFY(library.start().databaseOpen);
  QVERIFY(QFile::exists(f.program() + QStringLiteral("/data/penvale.db")));
  QVERIFY(!QFile::exists(f.data() + QStringLiteral("/penvale.db")));
  // The session learns the mode at start-up (the privacy wipe offers the database only then).
  struct Silent : Prompter {
    void alert(const QString&) override {}
    bool confirm(const QString&) override { return false; }
  } prompter;
  App app(library, prompter);
  // portable() stays false until start() has looked for the flag.
  QVERIFY(!app.portable());
  app.start();
  QVERIFY(app.portable());
  // With the flag removed, a second App started on the same library reports non-portable, so each
  // App reads the flag in its own start().
  flag.remove();
  App other(library, prompter);
  other.start();
  QVERIFY(!other.portable());
}

// A created work that is given an outline and then purged must leave neither a work nor an
// outline, even after a new Library starts on the same folders and runs its start-up copy.
void TestLibrary::purgedWorkDoesNotComeBackAfterRestart() {
  Folders f;
  testing::ManualClock clock;
  testing::ManualScheduler scheduler(clock);
  QString id;
  {
    // The first library lives in its own scope so it is destroyed before the second one opens the
    // same files.
    Library library(LibraryOptions{f.env(), &clock, &scheduler, {}});
    library.start();
    QString error;
    id = library.works().createWork(QStringLiteral("长夜"), WorkKind::Novel, &error);
    QVERIFY2(!id.isEmpty(), qPrintable(error));
    QJsonObject state = OutlineStore::emptyState();
    OutlineStore::patchCard(state, QStringLiteral("c1"), QJsonObject{{"summary", "开场"}});
    library.outlines().putOutline(id, state);
    // Flushes the queued outline writes so the purge runs against stored data.
    scheduler.runAll();
    QVERIFY(library.works().purgeWork(id, &error));
    // Runs whatever the purge queued before the first library is destroyed.
    scheduler.runAll();
  }
  Library again(LibraryOptions{f.env(), &clock, &scheduler, {}});
  again.start();
  scheduler.runAll();
  QVERIFY(again.works().listWorks().isEmpty());
  // A purged id reads back as a state with no card metas.
  QCOMPARE(again.outlines().getOutline(id).value("metas").toObject().size(), 0);
  auto db = sql::Connection::open(f.data() + QStringLiteral("/penvale.db"));
  // Checks the table directly, so no outline row survives for any work.
  QCOMPARE(db->select(QStringLiteral("SELECT COUNT(*) FROM outline_state")).scalar().toInt(), 0);
}

PENVALE_TEST_MAIN(TestLibrary)
#include "tst_library.moc"
