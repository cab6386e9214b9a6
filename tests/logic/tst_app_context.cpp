// Start-up of a run against throw-away folders: the wipe, the stores and the database; and the
// context's two tables every feature registers with, the start-up jobs and the key–value keys.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include "core/kv_keys.h"
#include "logic/workspace/app.h"
#include "logic/workspace/app_context.h"
#include "logic/workspace/startup_jobs.h"
#include "manual_time.h"
#include "memory_secret_store.h"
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

// One run over the folders. The safety layer is the real one: nothing here runs its jobs.
struct Run {
  // Declared before ctx, so it is constructed first and destroyed last; ctx receives its address
  // through the options, and the order must stay this way.
  testing::MemorySecretStore secrets;
  AppContext ctx;
  Run(Folders& f, testing::ManualClock& clock, testing::ManualScheduler& scheduler)
      : ctx([&] {
          AppContextOptions o;
          o.env = f.env();
          o.clock = &clock;
          o.scheduler = &scheduler;
          o.secrets = &secrets;
          return o;
        }()) {}
};

// Returns the names of the user tables in ascending order, leaving out SQLite's own sqlite_
// tables, so that the result can be compared with a sorted literal list. The file is opened
// read-only, so the check cannot alter it.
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

class TestAppContext : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void freshStartCreatesTheDatabase();
  void pendingWipeEmptiesTheKeyValueStoreBeforeItOpens();
  void outlineCopiesReachTheDatabaseAtStart();
  void portableFlagMovesTheLibraryBesideTheProgram();
  void purgedWorkDoesNotComeBackAfterRestart();
  void startupJobsRunAtTheirDelays();
  void everyKeyFindsItsOwnRow();
};

// Starts from empty folders and checks everything start() must leave behind: the database and
// key–value files, the exact table set, WAL journaling, the expected schema version, and an empty
// shelf.
void TestAppContext::freshStartCreatesTheDatabase() {
  Folders f;
  testing::ManualClock clock;
  testing::ManualScheduler scheduler(clock);
  Run run(f, clock, scheduler);
  AppContext& library = run.ctx;
  const StartReport& report = library.start();
  QVERIFY(report.databaseOpen);
  QVERIFY(report.outlinesLoaded);
  QVERIFY(report.keyValueError.isEmpty());

  const QString dbPath = f.data() + QStringLiteral("/penvale.db");
  QVERIFY(QFile::exists(dbPath));
  QVERIFY(QFile::exists(f.local() + QStringLiteral("/EBWebView/penvale-kv.sqlite")));
  // Kept in alphabetical order because tablesOf sorts by name; a new table has to be inserted at
  // its sorted place, or the comparison fails.
  const QStringList expected = {
      "asset_mentions",    "asset_relations", "assets",      "book",          "chapters", "documents",
      "extract_negatives", "extract_state",   "foreshadows", "outline_state", "works"};
  QCOMPARE(tablesOf(dbPath), expected);
  auto db = sql::Connection::open(dbPath, nullptr, sql::Connection::Mode::ReadOnly);
  // The schema version this test expects a fresh database to carry; a migration that raises it
  // must change this number too.
  QCOMPARE(db->select(QStringLiteral("PRAGMA user_version")).scalar().toInt(), 5);
  QCOMPARE(db->select(QStringLiteral("PRAGMA journal_mode")).scalar().toString(), QStringLiteral("wal"));
  // No snapshot for a new, empty file.
  QVERIFY(QDir(f.data() + QStringLiteral("/backups")).entryList({"db-*.db"}, QDir::Files).isEmpty());
  QVERIFY(library.works().listWorks().isEmpty());
}

// Seeds a settings row and a cache folder, then places an empty wipe-pending marker; only its
// presence counts. start() must remove the marker and the folder and open the store without the
// row.
void TestAppContext::pendingWipeEmptiesTheKeyValueStoreBeforeItOpens() {
  Folders f;
  {
    // Scoped so that this handle closes the file before the run opens the same path.
    auto kv = KvStore::open(f.local() + QStringLiteral("/EBWebView/penvale-kv.sqlite"));
    QVERIFY(kv);
    QVERIFY(kv->set(QStringLiteral("penvale:settings-v1"), QStringLiteral("{\"size\":20}")));
  }
  QVERIFY(QDir().mkpath(f.local() + QStringLiteral("/WebView2/cache")));
  QFile marker(f.local() + QStringLiteral("/wipe-pending"));
  QVERIFY(marker.open(QIODevice::WriteOnly));
  marker.close();

  testing::ManualClock clock;
  testing::ManualScheduler scheduler(clock);
  Run run(f, clock, scheduler);
  AppContext& library = run.ctx;
  const StartReport& report = library.start();
  QVERIFY(report.wipe.markerFound);
  QVERIFY(report.wipe.markerRemoved);
  QVERIFY(!QFile::exists(f.local() + QStringLiteral("/wipe-pending")));
  QVERIFY(!QFile::exists(f.local() + QStringLiteral("/WebView2")));
  // The row written before the run is gone, which shows the wipe ran before the store was opened
  // for the session.
  QVERIFY(!library.kv().get(QStringLiteral("penvale:settings-v1")).has_value());
  // The store is usable again after the wipe.
  QVERIFY(library.kv().set(QStringLiteral("penvale:mode-v1"), QStringLiteral("local")));
}

// An outline that exists only as a key–value copy under the outline key for w1 must land in
// outline_state once start() has run and the deferred write has fired.
void TestAppContext::outlineCopiesReachTheDatabaseAtStart() {
  Folders f;
  const QJsonObject state{{"v", 2}, {"metas", QJsonObject{{"c1", QJsonObject{{"summary", "开场"}}}}}};
  {
    auto kv = KvStore::open(f.local() + QStringLiteral("/EBWebView/penvale-kv.sqlite"));
    QVERIFY(kv->set(QStringLiteral("penvale:outline-v1:w1"),
                    QString::fromUtf8(QJsonDocument(state).toJson(QJsonDocument::Compact))));
  }
  testing::ManualClock clock;
  testing::ManualScheduler scheduler(clock);
  Run run(f, clock, scheduler);
  QVERIFY(run.ctx.start().outlinesLoaded);
  scheduler.advance(1000);  // the outline write, not the start-up jobs

  auto db = sql::Connection::open(f.data() + QStringLiteral("/penvale.db"));
  const auto rows =
      db->select(QStringLiteral("SELECT payload FROM outline_state WHERE work_id = $1"), {"w1"});
  QVERIFY(rows.ok);
  QCOMPARE(rows.rows.size(), 1);
  // Parses the stored payload and compares one nested value, so the key order or formatting of the
  // stored JSON does not affect the result.
  const QJsonObject stored = QJsonDocument::fromJson(rows.rows.first().first().toString().toUtf8()).object();
  QCOMPARE(stored.value("metas").toObject().value("c1").toObject().value("summary").toString(),
           QStringLiteral("开场"));
}

// A portable.flag file in the program folder moves the database to program/data and leaves the
// data folder without one; once the flag is removed, a new start reports non-portable again.
void TestAppContext::portableFlagMovesTheLibraryBesideTheProgram() {
  Folders f;
  QDir().mkpath(f.program());
  QFile flag(f.program() + QStringLiteral("/portable.flag"));
  QVERIFY(flag.open(QIODevice::WriteOnly));
  flag.close();
  testing::ManualClock clock;
  testing::ManualScheduler scheduler(clock);
  {
    Run run(f, clock, scheduler);
    QVERIFY(run.ctx.start().databaseOpen);
    QVERIFY(QFile::exists(f.program() + QStringLiteral("/data/penvale.db")));
    QVERIFY(!QFile::exists(f.data() + QStringLiteral("/penvale.db")));
    // The session learns the mode at start-up (the privacy wipe offers the database only then).
    QVERIFY(run.ctx.session().portable());
  }
  flag.remove();
  Run other(f, clock, scheduler);
  other.ctx.start();
  QVERIFY(!other.ctx.session().portable());
}

// Creates a work with an outline card, purges it, then starts a second context over the same
// folders. Neither the work, nor its outline, nor any outline_state row may come back.
void TestAppContext::purgedWorkDoesNotComeBackAfterRestart() {
  Folders f;
  testing::ManualClock clock;
  testing::ManualScheduler scheduler(clock);
  QString id;
  {
    Run run(f, clock, scheduler);
    AppContext& library = run.ctx;
    library.start();
    QString error;
    id = library.works().createWork(QStringLiteral("长夜"), WorkKind::Novel, &error);
    QVERIFY2(!id.isEmpty(), qPrintable(error));
    QJsonObject state = OutlineStore::emptyState();
    OutlineStore::patchCard(state, QStringLiteral("c1"), QJsonObject{{"summary", "开场"}});
    library.outlines().putOutline(id, state);
    // Lets the deferred outline write reach the database before the purge.
    scheduler.advance(1000);
    QVERIFY(library.works().purgeWork(id, &error));
    // Runs any writes still pending after the purge, so a late outline write would show up in the
    // count at the end.
    scheduler.advance(1000);
  }
  Run run(f, clock, scheduler);
  AppContext& again = run.ctx;
  again.start();
  scheduler.advance(1000);
  QVERIFY(again.works().listWorks().isEmpty());
  // The outline of a purged id reads as a state with no card metas.
  QCOMPARE(again.outlines().getOutline(id).value("metas").toObject().size(), 0);
  auto db = sql::Connection::open(f.data() + QStringLiteral("/penvale.db"));
  QCOMPARE(db->select(QStringLiteral("SELECT COUNT(*) FROM outline_state")).scalar().toInt(), 0);
}

// A job is given as name, first delay in ms counted from start(), repeat interval in ms (0 means
// it runs once), and body. The test checks timing, late registration and a single start.
void TestAppContext::startupJobsRunAtTheirDelays() {
  testing::ManualClock clock;
  testing::ManualScheduler scheduler(clock);
  const qint64 t0 = clock.nowMs();
  StartupJobs jobs(scheduler);
  QStringList ran;
  // Records each run as name@ms elapsed since t0, so the schedule can be compared as strings.
  const auto note = [&](const QString& name) { ran << name + u'@' + QString::number(clock.nowMs() - t0); };
  jobs.add({QStringLiteral("once"), 4000, 0, [&] { note(QStringLiteral("once")); }});
  jobs.add({QStringLiteral("every"), 1000, 3000, [&] {
              note(QStringLiteral("every"));
              // A job may register another one while the jobs run.
              if (ran.size() == 1)
                jobs.add({QStringLiteral("late"), 500, 0, [&] { note(QStringLiteral("late")); }});
            }});
  // Ten seconds pass before start(), which shows that delays count from start() and not from
  // add().
  scheduler.advance(10000);
  QVERIFY(ran.isEmpty());  // nothing before start
  jobs.start();
  // A second call must not schedule the jobs again; otherwise every entry in ran would appear
  // twice.
  jobs.start();  // once only
  scheduler.advance(7000);
  // start() is at 10000: every runs at 11000 and adds late (500 ms, so 11500); once runs at 14000,
  // ahead of every at the same instant; every runs again at 17000, where the advance stops.
  QCOMPARE(ran, (QStringList{"every@11000", "late@11500", "once@14000", "every@14000", "every@17000"}));
  // Names come in order of registration, including the job added while the jobs were running.
  QCOMPARE(jobs.names(), (QStringList{"once", "every", "late"}));
}

// Walks kvkeys::kTable: every name must start with penvale: and appear once, and find() on a key
// as it would be stored must return that very row.
void TestAppContext::everyKeyFindsItsOwnRow() {
  // A key swallowed by another row's prefix would take that row's wipe policy unseen.
  QSet<QString> names;
  for (const kvkeys::KvKey& row : kvkeys::kTable) {
    const QString name = QString::fromLatin1(row.name);
    QVERIFY2(name.startsWith(u"penvale:"), row.name);
    QVERIFY2(!names.contains(name), row.name);
    names.insert(name);
    // A prefix row stands for keys that extend its name, so a sample suffix is appended; a plain
    // row is looked up by its exact name.
    const QString stored = row.prefix ? name + QStringLiteral("w1:c1") : name;
    // Compares addresses, so an earlier row whose prefix also matches this key fails here even if
    // the two rows are equal.
    QVERIFY2(kvkeys::find(stored) == &row, row.name);
  }
  // A key no row declares has no row, and the exit wipe does not keep it.
  QVERIFY(!kvkeys::find(u"penvale:never-declared"));
  QVERIFY(!kvkeys::keptByExitWipe(u"penvale:never-declared"));
}

PENVALE_TEST_MAIN(TestAppContext)
#include "tst_app_context.moc"
