/*
 * Checks that LibraryDb opens the library file on get(), creates or upgrades its tables to
 * user_version 5, snapshots an old file before upgrading it, and keeps both an open connection and
 * a failure until close(). Each test gets a Place: it owns a temporary folder and a manual clock,
 * and its location callbacks count how often the file path and the backup folder are asked for.
 * The helpers names, columns and scalar read results back through the same sql::Connection API, so
 * every expectation is a plain string or number. initTestCase builds one new and one upgraded
 * library, and the data-driven column test checks both against the same expected list.
 */
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "manual_time.h"
#include "store/libdb.h"
#include "testenv.h"

using namespace penvale;
using penvale::testing::ManualClock;

namespace {

// Sorted by name, because names() returns tables ORDER BY name and the comparisons are exact list
// matches.
const QStringList kTables = {QStringLiteral("asset_mentions"),
                             QStringLiteral("asset_relations"),
                             QStringLiteral("assets"),
                             QStringLiteral("book"),
                             QStringLiteral("chapters"),
                             QStringLiteral("documents"),
                             QStringLiteral("extract_negatives"),
                             QStringLiteral("extract_state"),
                             QStringLiteral("foreshadows"),
                             QStringLiteral("outline_state"),
                             QStringLiteral("works")};

// The tables as the first versions wrote them: no versioning, none of the later columns.
const char* const kFirstVersionsSchema = R"(
CREATE TABLE documents (id TEXT PRIMARY KEY, payload TEXT NOT NULL, updated_at INTEGER NOT NULL);
CREATE TABLE book (id TEXT PRIMARY KEY, payload TEXT NOT NULL, updated_at INTEGER NOT NULL);
CREATE TABLE chapters (id TEXT PRIMARY KEY, vol_id TEXT NOT NULL, ord INTEGER NOT NULL, title TEXT NOT NULL,
  content TEXT NOT NULL, chars INTEGER NOT NULL, updated_at INTEGER NOT NULL);
CREATE TABLE works (id TEXT PRIMARY KEY, title TEXT NOT NULL, kind TEXT NOT NULL DEFAULT 'novel',
  cover TEXT NOT NULL DEFAULT '', status TEXT NOT NULL DEFAULT 'normal', created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL, deleted_at INTEGER NOT NULL DEFAULT 0);
INSERT INTO documents VALUES ('main', '{"title":"旧稿","volumes":[]}', 1);
INSERT INTO works (id, title, created_at, updated_at) VALUES ('w-broken', '坏稿', 1, 1), ('w-long', '长夜', 1, 1);
-- The unparsable payload comes first, so a fill that stops at it leaves the good row unfilled.
INSERT INTO book VALUES ('w-broken', '{"title":"坏稿","volumes":[', 1);
INSERT INTO book VALUES ('w-long', '{"title":"长夜","volumes":[
  {"id":"v1","title":"第一卷","chapters":[{"id":"c1","title":"一"},{"id":"c2","title":"二"},{"id":"c3","title":"三"}]},
  {"id":"v2","title":"第二卷","chapters":[{"id":"c4","title":"四"},{"id":"c5","title":"五"},{"id":"c6","title":"六"}]}]}', 1);
INSERT INTO chapters VALUES ('c1', 'v1', 0, '一', '<p>　　夜色。</p>', 3, 1);
)";

// Writes a database file directly with the given script, without LibraryDb, so a test can start
// from any old or odd layout.
void makeFile(const QString& path, const QString& script) {
  QString e;
  auto db = sql::Connection::open(path, &e);
  QVERIFY2(db, qPrintable(e));
  QVERIFY2(db->script(script, &e), qPrintable(e));
}

// Lists user-made objects of one type from sqlite_master. "sql IS NOT NULL" drops automatic
// indexes, and the sqlite% filter drops internal tables such as sqlite_sequence, so only what the
// schema declares is compared.
QStringList names(sql::Connection& db, const char* type) {
  QStringList out;
  const auto r =
      db.select(QStringLiteral("SELECT name FROM sqlite_master WHERE type = $1 AND sql IS NOT NULL "
                               "AND name NOT LIKE 'sqlite%' ORDER BY name"),
                {QString::fromLatin1(type)});
  for (const auto& row : r.rows) out << row.value(0).toString();
  return out;
}

// Each column as "name TYPE [NOT NULL] [DEFAULT x] [PK]", in table order.
QStringList columns(sql::Connection& db, const QString& table) {
  QStringList out;
  // "notnull" is quoted because NOTNULL is an SQL keyword. dflt_value is the default's SQL text,
  // so a text default keeps its quotes, as in DEFAULT 'novel'. pk is the column's place in the
  // key, so both columns of a two-column key print PK.
  const auto r = db.select(
      QStringLiteral("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info($1)"), {table});
  for (const auto& row : r.rows) {
    QString c = row[0].toString() + QLatin1Char(' ') + row[1].toString();
    if (row[2].toInt()) c += QStringLiteral(" NOT NULL");
    // A column with no default reads back as an invalid QVariant and adds nothing.
    if (row[3].isValid()) c += QStringLiteral(" DEFAULT ") + row[3].toString();
    if (row[4].toInt()) c += QStringLiteral(" PK");
    out << c;
  }
  return out;
}

QVariant scalar(sql::Connection& db, const QString& sqlText, const QVariantList& values = {}) {
  const auto r = db.select(sqlText, values);
  // On failure the error text is returned as the value, so a broken query shows up in QCOMPARE's
  // output rather than as an empty result.
  return r.ok ? r.scalar() : QVariant(r.error);
}

// One temporary library location per LibraryDb. It must outlive the library, because the callbacks
// from location() capture this.
struct Place {
  QTemporaryDir dir;
  ManualClock clock;
  // Counters for the two callbacks, so tests can prove that a path lookup is not repeated and that
  // no backup folder was requested.
  int dbFileCalls = 0;
  int backupCalls = 0;
  QString backupDir;

  // The backups folder is only named here, not made; it appears only once the backup callback
  // runs, which freshFile relies on.
  Place() { backupDir = dir.filePath(QStringLiteral("backups")); }
  QString dbPath() const { return dir.filePath(QStringLiteral("penvale.db")); }
  DbLocation location() {
    return DbLocation{[this](QString*) {
                        ++dbFileCalls;
                        return dbPath();
                      },
                      [this] {
                        ++backupCalls;
                        // The folder is made on demand, so a snapshot can be written into it
                        // straight away.
                        QDir().mkpath(backupDir);
                        return backupDir;
                      }};
  }
  // Sorted by name, so a single snapshot compares against a one-element list.
  QStringList backups() const { return QDir(backupDir).entryList(QDir::Files, QDir::Name); }
};

}  // namespace

// QtTest calls initTestCase before the first test function whatever its place among the slots, so
// the shared libraries already exist when columnsOfEveryTable runs.
class TstSchema : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void freshFile();
  void firstVersionsFile();
  void initTestCase();
  void columnsOfEveryTable_data();
  void columnsOfEveryTable();
  void currentAndNewerFilesKeepTheirVersion_data();
  void currentAndNewerFilesKeepTheirVersion();
  void opensOnceAndReopensAfterClose();
  void failedOpeningStaysFailedUntilClose_data();
  void failedOpeningStaysFailedUntilClose();
  void failedUpgradeLeavesOldFileIntact();
  void snapshotNamesNeverCollide();
  void failedSnapshotDoesNotStopOpening();

 private:
  // One new and one upgraded library, shared by the column checks.
  Place fresh_, old_;
  // Declared after the Places, so the libraries are destroyed first and never outlive the
  // callbacks that point into fresh_ and old_.
  std::unique_ptr<LibraryDb> freshLib_, oldLib_;
};

void TstSchema::initTestCase() {
  freshLib_ = std::make_unique<LibraryDb>(fresh_.location(), fresh_.clock);
  QVERIFY(freshLib_->get());
  makeFile(old_.dbPath(), QString::fromUtf8(kFirstVersionsSchema));
  // The expected info line is registered before get() opens and upgrades the old file, so that
  // line is matched and not reported.
  QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("升级前已整库快照")));
  oldLib_ = std::make_unique<LibraryDb>(old_.location(), old_.clock);
  QVERIFY(oldLib_->get());
}

void TstSchema::freshFile() {
  Place p;
  LibraryDb lib(p.location(), p.clock);
  sql::Connection* db = lib.get();
  QVERIFY2(db, qPrintable(lib.openError()));
  QCOMPARE(names(*db, "table"), kTables);
  QCOMPARE(names(*db, "index"),
           QStringList({QStringLiteral("idx_assets_work"), QStringLiteral("idx_chapters_work"),
                        QStringLiteral("idx_fs_work"), QStringLiteral("idx_mentions_chapter"),
                        QStringLiteral("idx_neg_work"), QStringLiteral("idx_relations_work")}));
  // 5 is the current version, the same value currentAndNewerFilesKeepTheirVersion treats as
  // already upgraded.
  QCOMPARE(scalar(*db, QStringLiteral("PRAGMA user_version")).toInt(), 5);
  QCOMPARE(scalar(*db, QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
  QCOMPARE(scalar(*db, QStringLiteral("PRAGMA synchronous")).toInt(), 2);  // FULL
  // A new file also counts as coming from version 0, yet it is not snapshotted: the backup
  // callback is never asked and the backups folder never appears.
  QCOMPARE(lib.lastUpgrade().fromVersion, 0);
  QVERIFY(lib.lastUpgrade().snapshotPath.isEmpty());
  QCOMPARE(p.backupCalls, 0);
  QVERIFY(!QFileInfo::exists(p.backupDir));
  QCOMPARE(lib.path(), p.dbPath());
}

void TstSchema::firstVersionsFile() {
  Place p;
  makeFile(p.dbPath(), QString::fromUtf8(kFirstVersionsSchema));
  // The name must match exactly: it is the only file in the backups folder, and the info line ends
  // with it.
  const QString expected = QStringLiteral("db-pre-schema-v0-1767225600000.db");
  QTest::ignoreMessage(QtInfoMsg, qPrintable(QStringLiteral("[storage] 升级前已整库快照 ") + expected));
  LibraryDb lib(p.location(), p.clock);
  sql::Connection* db = lib.get();
  QVERIFY2(db, qPrintable(lib.openError()));

  QCOMPARE(p.backups(), QStringList{expected});
  // snapshotPath is the folder from the backup callback joined to that name with one slash.
  QCOMPARE(lib.lastUpgrade().snapshotPath, p.backupDir + QStringLiteral("/") + expected);
  {
    // The snapshot is the file as it was: old tables, old columns, same rows.
    auto snap =
        sql::Connection::open(lib.lastUpgrade().snapshotPath, nullptr, sql::Connection::Mode::ReadOnly);
    QVERIFY(snap);
    QCOMPARE(names(*snap, "table"), QStringList({QStringLiteral("book"), QStringLiteral("chapters"),
                                                 QStringLiteral("documents"), QStringLiteral("works")}));
    // The snapshot still lacks class_json, so it was taken before any column was added.
    QVERIFY(!columns(*snap, QStringLiteral("works"))
                 .join(QLatin1Char(','))
                 .contains(QLatin1String("class_json")));
    // Both book rows are still in the snapshot, the unparsable one included.
    QCOMPARE(scalar(*snap, QStringLiteral("SELECT count(*) FROM book")).toInt(), 2);
    QCOMPARE(scalar(*snap, QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
  }

  QCOMPARE(names(*db, "table"), kTables);
  QCOMPARE(scalar(*db, QStringLiteral("PRAGMA user_version")).toInt(), 5);
  // chapter_count is filled from the book payload: w-long lists 3 chapters in v1 and 3 in v2,
  // giving 6, though the chapters table holds only c1.
  QCOMPARE(scalar(*db, QStringLiteral("SELECT chapter_count FROM works WHERE id = 'w-long'")).toInt(), 6);
  // w-broken's payload cannot be parsed and gets 0. Because that row comes first, the 6 above also
  // shows the fill went on past it.
  QCOMPARE(scalar(*db, QStringLiteral("SELECT chapter_count FROM works WHERE id = 'w-broken'")).toInt(), 0);
  // The old works table had no class_json, so the row takes the column default '{}'.
  QCOMPARE(scalar(*db, QStringLiteral("SELECT class_json FROM works WHERE id = 'w-long'")).toString(),
           QStringLiteral("{}"));
  // The old chapter row gains work_id 'main' and deleted_at 0 from the new columns' defaults and
  // keeps its content unchanged.
  QCOMPARE(scalar(*db, QStringLiteral("SELECT work_id || '/' || deleted_at || '/' || content FROM chapters"))
               .toString(),
           QStringLiteral("main/0/<p>　　夜色。</p>"));
  // An upgrade records the result of its integrity check; a fresh or current file leaves it empty.
  QCOMPARE(lib.lastUpgrade().checkResult, QStringLiteral("ok"));
  QCOMPARE(scalar(*db, QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
}

// Each row names a table and its columns exactly as columns() prints them, in table order.
void TstSchema::columnsOfEveryTable_data() {
  QTest::addColumn<QString>("table");
  QTest::addColumn<QStringList>("expected");
  // Column texts that several tables share, with their exact defaults.
  const QString live = QStringLiteral("deleted_at INTEGER NOT NULL DEFAULT 0");
  const QString workId = QStringLiteral("work_id TEXT NOT NULL DEFAULT 'main'");
  auto row = [](const char* table, const QStringList& cols) {
    QTest::newRow(table) << QString::fromLatin1(table) << cols;
  };
  row("documents", {"id TEXT PK", "payload TEXT NOT NULL", "updated_at INTEGER NOT NULL"});
  row("book", {"id TEXT PK", "payload TEXT NOT NULL", "updated_at INTEGER NOT NULL"});
  row("outline_state", {"work_id TEXT PK", "payload TEXT NOT NULL", "updated_at INTEGER NOT NULL"});
  // In chapters, work_id and deleted_at come last, after the first-version columns, so a new file
  // must create them in the same order an upgraded file gains them.
  row("chapters",
      {"id TEXT PK", "vol_id TEXT NOT NULL", "ord INTEGER NOT NULL", "title TEXT NOT NULL",
       "content TEXT NOT NULL", "chars INTEGER NOT NULL", "updated_at INTEGER NOT NULL", workId, live});
  // In works, deleted_at keeps its first-version place, and the two new columns follow it.
  row("works", {"id TEXT PK", "title TEXT NOT NULL", "kind TEXT NOT NULL DEFAULT 'novel'",
                "cover TEXT NOT NULL DEFAULT ''", "status TEXT NOT NULL DEFAULT 'normal'",
                "created_at INTEGER NOT NULL", "updated_at INTEGER NOT NULL", live,
                "class_json TEXT NOT NULL DEFAULT '{}'", "chapter_count INTEGER NOT NULL DEFAULT 0"});
  row("assets",
      {"id TEXT PK", workId, "kind TEXT NOT NULL", "title TEXT NOT NULL", "body TEXT NOT NULL DEFAULT ''",
       "fields TEXT NOT NULL DEFAULT '{}'", "tags TEXT NOT NULL DEFAULT ''", "ord INTEGER NOT NULL DEFAULT 0",
       "created_at INTEGER NOT NULL", "updated_at INTEGER NOT NULL",
       "status TEXT NOT NULL DEFAULT 'confirmed'", "aliases TEXT NOT NULL DEFAULT '[]'",
       "confidence REAL NOT NULL DEFAULT 1", "first_chapter_id TEXT NOT NULL DEFAULT ''", live});
  row("asset_mentions",
      {"id TEXT PK", workId, "chapter_id TEXT NOT NULL", "asset_id TEXT NOT NULL", "surface TEXT NOT NULL"});
  row("asset_relations",
      {"id TEXT PK", workId, "from_id TEXT NOT NULL", "to_id TEXT NOT NULL", "relation TEXT NOT NULL",
       "status TEXT NOT NULL DEFAULT 'pending'", "created_at INTEGER NOT NULL",
       "from_ch INTEGER NOT NULL DEFAULT 0", "to_ch INTEGER NOT NULL DEFAULT 0"});
  // extract_state has a two-column key, so both key columns end in PK.
  row("extract_state", {workId + QStringLiteral(" PK"), "chapter_id TEXT NOT NULL PK", "hash TEXT NOT NULL",
                        "extracted_at INTEGER NOT NULL"});
  row("extract_negatives", {"id TEXT PK", workId, "name TEXT NOT NULL", "type TEXT NOT NULL DEFAULT ''",
                            "chapter_id TEXT NOT NULL DEFAULT ''", "reason TEXT NOT NULL DEFAULT 'wrong'",
                            "created_at INTEGER NOT NULL"});
  row("foreshadows",
      {"id TEXT PK", workId, "title TEXT NOT NULL", "kind TEXT NOT NULL DEFAULT 'object'",
       "importance TEXT NOT NULL DEFAULT 'sub'", "red_herring INTEGER NOT NULL DEFAULT 0",
       "status TEXT NOT NULL DEFAULT 'plan'", "plant TEXT NOT NULL DEFAULT ''",
       "hints TEXT NOT NULL DEFAULT '[]'", "payoff TEXT NOT NULL DEFAULT ''",
       "plan_payoff TEXT NOT NULL DEFAULT ''", "linked_assets TEXT NOT NULL DEFAULT ''",
       "note TEXT NOT NULL DEFAULT ''", "ord INTEGER NOT NULL DEFAULT 0", "created_at INTEGER NOT NULL",
       "updated_at INTEGER NOT NULL", "review TEXT NOT NULL DEFAULT 'confirmed'", live});
}

void TstSchema::columnsOfEveryTable() {
  QFETCH(QString, table);
  QFETCH(QStringList, expected);
  // A new file and an upgraded old one must end with the same columns in the same order.
  QVERIFY(freshLib_ && freshLib_->get() && oldLib_ && oldLib_->get());
  // The fresh library never ran the upgrade and the old one did; both must give the same list.
  QCOMPARE(columns(*freshLib_->get(), table), expected);
  QCOMPARE(columns(*oldLib_->get(), table), expected);
}

void TstSchema::currentAndNewerFilesKeepTheirVersion_data() {
  QTest::addColumn<int>("version");
  QTest::newRow("version 5") << 5;
  // A version above 5 must not be lowered to 5 by the opener.
  QTest::newRow("version 7, written by a newer program") << 7;
}

void TstSchema::currentAndNewerFilesKeepTheirVersion() {
  QFETCH(int, version);
  Place p;
  // Old-style works and book, but marked as already upgraded: only missing pieces are added.
  makeFile(p.dbPath(), QString::fromUtf8(kFirstVersionsSchema) +
                           QStringLiteral("PRAGMA user_version = %1;").arg(version));
  LibraryDb lib(p.location(), p.clock);
  sql::Connection* db = lib.get();
  QVERIFY2(db, qPrintable(lib.openError()));
  // The stored version is left as it was, whether equal to 5 or above it.
  QCOMPARE(scalar(*db, QStringLiteral("PRAGMA user_version")).toInt(), version);
  QCOMPARE(names(*db, "table"), kTables);
  // The missing column is still added, with its default.
  QVERIFY(columns(*db, QStringLiteral("works"))
              .contains(QStringLiteral("chapter_count INTEGER NOT NULL DEFAULT 0")));
  // No snapshot, no check, no refill of the counts.
  QCOMPARE(lib.lastUpgrade().fromVersion, version);
  QVERIFY(lib.lastUpgrade().snapshotPath.isEmpty());
  QVERIFY(lib.lastUpgrade().checkResult.isEmpty());
  QCOMPARE(p.backupCalls, 0);
  // Counts are not refilled: w-long keeps 0 although its book payload lists 6 chapters.
  QCOMPARE(scalar(*db, QStringLiteral("SELECT chapter_count FROM works WHERE id = 'w-long'")).toInt(), 0);
}

void TstSchema::opensOnceAndReopensAfterClose() {
  Place p;
  LibraryDb lib(p.location(), p.clock);
  sql::Connection* first = lib.get();
  QVERIFY(first);
  QVERIFY(lib.isOpen());
  // Were the steps run again, the dropped table would come back.
  QVERIFY(first->execute(QStringLiteral("DROP TABLE foreshadows")).ok);
  // The same connection comes back and the path callback is not called again, so a second get()
  // reuses the open connection and does not run setup again.
  QCOMPARE(lib.get(), first);
  QCOMPARE(p.dbFileCalls, 1);
  QVERIFY(!names(*lib.get(), "table").contains(QStringLiteral("foreshadows")));

  lib.close();
  QVERIFY(!lib.isOpen());
  // A closed connection has checkpointed and released the log, so the files can go.
  QVERIFY(!QFileInfo::exists(p.dbPath() + QStringLiteral("-wal")));
  sql::Connection* again = lib.get();
  QVERIFY(again);
  // Reopening asks for the path again and runs setup again, which brings foreshadows back.
  QCOMPARE(p.dbFileCalls, 2);
  QCOMPARE(names(*again, "table"), kTables);
}

// Three ways opening can fail: the path callback gives no path, the file is not a database, or the
// file's folder does not exist.
void TstSchema::failedOpeningStaysFailedUntilClose_data() {
  QTest::addColumn<QString>("cause");
  QTest::newRow("data directory unavailable") << "nopath";
  QTest::newRow("file is not a database") << "garbage";
  QTest::newRow("folder of the file missing") << "nofolder";
}

void TstSchema::failedOpeningStaysFailedUntilClose() {
  QFETCH(QString, cause);
  QTemporaryDir dir;
  ManualClock clock;
  int calls = 0;
  const QString garbage = dir.filePath(QStringLiteral("penvale.db"));
  if (cause == QLatin1String("garbage")) {
    QFile f(garbage);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // 4096 bytes that cannot be read as a database; their contents are checked again at the end.
    f.write(QByteArray(4096, 'x'));
  }
  // The path callback counts its calls and sets the error text only for nopath. The backup
  // callback returns no folder.
  DbLocation loc{[&](QString* e) {
                   ++calls;
                   if (cause == QLatin1String("nopath")) {
                     *e = QStringLiteral("找不到程序所在目录");
                     return QString();
                   }
                   // The folder gone is never created, so opening a file inside it fails.
                   if (cause == QLatin1String("nofolder"))
                     return dir.filePath(QStringLiteral("gone/penvale.db"));
                   return garbage;
                 },
                 [] { return QString(); }};
  LibraryDb lib(loc, clock);
  // For nopath the warning carries the callback's own error text word for word. The other causes
  // are matched by prefix only, because their text is not fixed here.
  if (cause == QLatin1String("nopath"))
    QTest::ignoreMessage(QtWarningMsg, "[storage] 打开数据库失败：找不到程序所在目录");
  else
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^\\[storage\\] 打开数据库失败：.+")));
  QVERIFY(!lib.get());
  QVERIFY(!lib.openError().isEmpty());
  // No second attempt and no second warning until close.
  QVERIFY(!lib.get());
  // The failure is kept: the second get() returned null without calling the path callback.
  QCOMPARE(calls, 1);
  // close() drops the kept failure, so the next get() tries again and warns again.
  lib.close();
  QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[storage\\] 打开数据库失败：")));
  QVERIFY(!lib.get());
  QCOMPARE(calls, 2);
  if (cause == QLatin1String("garbage")) {
    QFile f(garbage);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray(4096, 'x'));  // never overwritten
  }
}

void TstSchema::failedUpgradeLeavesOldFileIntact() {
  Place p;
  // A view where a table is due makes the upgrade fail halfway, after the first columns.
  makeFile(p.dbPath(),
           QString::fromUtf8(kFirstVersionsSchema) + QStringLiteral("CREATE VIEW assets AS SELECT 1 AS id;"));
  // The snapshot is still taken before the failing step, so its info line appears as well as the
  // warning.
  QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("升级前已整库快照")));
  QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[storage\\] 打开数据库失败：")));
  LibraryDb lib(p.location(), p.clock);
  QVERIFY(!lib.get());
  lib.close();

  auto db = sql::Connection::open(p.dbPath(), nullptr);
  QVERIFY(db);
  // Still version 0, and works and chapters keep their 8 and 7 first-version columns, so the
  // columns added before the failure were undone with the rest.
  QCOMPARE(scalar(*db, QStringLiteral("PRAGMA user_version")).toInt(), 0);
  QCOMPARE(columns(*db, QStringLiteral("works")).size(), 8);
  QCOMPARE(columns(*db, QStringLiteral("chapters")).size(), 7);
  // The table that would have been created is absent as well.
  QVERIFY(!names(*db, "table").contains(QStringLiteral("outline_state")));
  QCOMPARE(scalar(*db, QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
}

void TstSchema::snapshotNamesNeverCollide() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  auto db = sql::Connection::open(dir.filePath(QStringLiteral("src.db")), nullptr);
  QVERIFY(db);
  QVERIFY(db->execute(QStringLiteral("CREATE TABLE works (id TEXT PRIMARY KEY)")).ok);
  // A quote in the folder name must survive the literal in VACUUM INTO.
  const QString folder = dir.filePath(QStringLiteral("it's 备份"));
  const QString name = QStringLiteral("db-pre-schema-v0-1.db");
  QStringList made;
  for (int i = 0; i < 3; ++i) {
    QString e;
    // The folder does not exist beforehand, so the first call has to create it. Each call asks for
    // the same name.
    const QString path = vacuumSnapshot(*db, folder, name, &e);
    QVERIFY2(!path.isEmpty(), qPrintable(e));
    made << QFileInfo(path).fileName();
    auto snap = sql::Connection::open(path, nullptr, sql::Connection::Mode::ReadOnly);
    QVERIFY(snap);
    QCOMPARE(names(*snap, "table"), QStringList{QStringLiteral("works")});
  }
  // The first copy keeps the requested name. The second and third get -2 and -3 before .db, so no
  // earlier copy is overwritten.
  QCOMPARE(made, QStringList({name, QStringLiteral("db-pre-schema-v0-1-2.db"),
                              QStringLiteral("db-pre-schema-v0-1-3.db")}));
  QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 3);
}

void TstSchema::failedSnapshotDoesNotStopOpening() {
  Place p;
  makeFile(p.dbPath(), QString::fromUtf8(kFirstVersionsSchema));
  // The backup "folder" is a file, so neither the folder nor the snapshot can be made.
  QFile blocker(p.backupDir);
  QVERIFY(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // Unlike Place::location(), this backup callback does not create the folder, so the blocking
  // file stays where it is.
  DbLocation loc{[&](QString*) { return p.dbPath(); }, [&] { return p.backupDir; }};
  QTest::ignoreMessage(QtWarningMsg,
                       QRegularExpression(QStringLiteral("^\\[storage\\] 升级前快照失败（继续启动）.+")));
  LibraryDb lib(loc, p.clock);
  sql::Connection* db = lib.get();
  QVERIFY2(db, qPrintable(lib.openError()));
  // No snapshot path is recorded, yet the upgrade completes: version 5 and w-long's count of 6
  // below.
  QVERIFY(lib.lastUpgrade().snapshotPath.isEmpty());
  QCOMPARE(scalar(*db, QStringLiteral("PRAGMA user_version")).toInt(), 5);
  QCOMPARE(scalar(*db, QStringLiteral("SELECT chapter_count FROM works WHERE id = 'w-long'")).toInt(), 6);
  // The blocking file is still empty, so no snapshot was written into it.
  QCOMPARE(QFileInfo(p.backupDir).size(), 0);
}

PENVALE_TEST_MAIN(TstSchema)
#include "tst_schema.moc"
