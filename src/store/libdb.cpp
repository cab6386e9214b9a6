/*
 * Opens the library database on first use and brings its schema up to date before handing out the
 * connection. LibraryDb::get tries once. In read-only mode it refuses a file whose user_version is
 * older than kSchemaVersion. Otherwise it sets WAL and FULL sync, then calls upgradeSchema. That
 * function first takes a VACUUM INTO snapshot of an older file that holds data. It then runs
 * schemaSteps in one transaction and, after an upgrade, logs a quick_check. schemaSteps runs on
 * every writable open: each table, index and column step leaves an existing one alone, and
 * user_version is raised last. close resets the state, so the next get opens and upgrades again.
 */
#include "store/libdb.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "core/log.h"

namespace penvale {

namespace {

// Base columns only: the later columns go through addColumn so old files and new ones end
// with the same column order.
const char* const kDocuments =
    "CREATE TABLE IF NOT EXISTS documents (id TEXT PRIMARY KEY, payload TEXT NOT NULL, "
    "updated_at INTEGER NOT NULL)";
const char* const kBook =
    "CREATE TABLE IF NOT EXISTS book (id TEXT PRIMARY KEY, payload TEXT NOT NULL, "
    "updated_at INTEGER NOT NULL)";
const char* const kOutlineState =
    "CREATE TABLE IF NOT EXISTS outline_state (work_id TEXT PRIMARY KEY, payload TEXT NOT NULL, "
    "updated_at INTEGER NOT NULL)";
const char* const kChapters =
    "CREATE TABLE IF NOT EXISTS chapters (id TEXT PRIMARY KEY, vol_id TEXT NOT NULL, ord INTEGER NOT NULL, "
    "title TEXT NOT NULL, content TEXT NOT NULL, chars INTEGER NOT NULL, updated_at INTEGER NOT NULL)";
// class_json and chapter_count are not here. schemaSteps appends them with addColumns, so old and
// new files share one column order.
const char* const kWorks =
    "CREATE TABLE IF NOT EXISTS works (id TEXT PRIMARY KEY, title TEXT NOT NULL, "
    "kind TEXT NOT NULL DEFAULT 'novel', cover TEXT NOT NULL DEFAULT '', "
    "status TEXT NOT NULL DEFAULT 'normal', created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, "
    "deleted_at INTEGER NOT NULL DEFAULT 0)";
const char* const kAssets =
    "CREATE TABLE IF NOT EXISTS assets (id TEXT PRIMARY KEY, work_id TEXT NOT NULL DEFAULT 'main', "
    "kind TEXT NOT NULL, title TEXT NOT NULL, body TEXT NOT NULL DEFAULT '', "
    "fields TEXT NOT NULL DEFAULT '{}', tags TEXT NOT NULL DEFAULT '', ord INTEGER NOT NULL DEFAULT 0, "
    "created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL)";
const char* const kAssetsIndex = "CREATE INDEX IF NOT EXISTS idx_assets_work ON assets(work_id, kind, ord)";
const char* const kMentions =
    "CREATE TABLE IF NOT EXISTS asset_mentions (id TEXT PRIMARY KEY, work_id TEXT NOT NULL DEFAULT 'main', "
    "chapter_id TEXT NOT NULL, asset_id TEXT NOT NULL, surface TEXT NOT NULL)";
const char* const kMentionsIndex =
    "CREATE INDEX IF NOT EXISTS idx_mentions_chapter ON asset_mentions(chapter_id)";
const char* const kRelations =
    "CREATE TABLE IF NOT EXISTS asset_relations (id TEXT PRIMARY KEY, "
    "work_id TEXT NOT NULL DEFAULT 'main', from_id TEXT NOT NULL, to_id TEXT NOT NULL, "
    "relation TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'pending', created_at INTEGER NOT NULL)";
const char* const kRelationsIndex =
    "CREATE INDEX IF NOT EXISTS idx_relations_work ON asset_relations(work_id, status)";
// The composite key keeps one hash row per chapter of each work; the same chapter id under two
// works gives two rows.
const char* const kExtractState =
    "CREATE TABLE IF NOT EXISTS extract_state (work_id TEXT NOT NULL DEFAULT 'main', "
    "chapter_id TEXT NOT NULL, hash TEXT NOT NULL, extracted_at INTEGER NOT NULL, "
    "PRIMARY KEY (work_id, chapter_id))";
const char* const kNegatives =
    "CREATE TABLE IF NOT EXISTS extract_negatives (id TEXT PRIMARY KEY, "
    "work_id TEXT NOT NULL DEFAULT 'main', name TEXT NOT NULL, type TEXT NOT NULL DEFAULT '', "
    "chapter_id TEXT NOT NULL DEFAULT '', reason TEXT NOT NULL DEFAULT 'wrong', created_at INTEGER NOT NULL)";
const char* const kNegativesIndex =
    "CREATE INDEX IF NOT EXISTS idx_neg_work ON extract_negatives(work_id, created_at)";
// review and deleted_at are left out here and appended by schemaSteps, like the other later
// columns.
const char* const kForeshadows =
    "CREATE TABLE IF NOT EXISTS foreshadows (id TEXT PRIMARY KEY, work_id TEXT NOT NULL DEFAULT 'main', "
    "title TEXT NOT NULL, kind TEXT NOT NULL DEFAULT 'object', importance TEXT NOT NULL DEFAULT 'sub', "
    "red_herring INTEGER NOT NULL DEFAULT 0, status TEXT NOT NULL DEFAULT 'plan', "
    "plant TEXT NOT NULL DEFAULT '', hints TEXT NOT NULL DEFAULT '[]', payoff TEXT NOT NULL DEFAULT '', "
    "plan_payoff TEXT NOT NULL DEFAULT '', linked_assets TEXT NOT NULL DEFAULT '', "
    "note TEXT NOT NULL DEFAULT '', ord INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL, "
    "updated_at INTEGER NOT NULL)";
const char* const kForeshadowsIndex =
    "CREATE INDEX IF NOT EXISTS idx_fs_work ON foreshadows(work_id, status)";
// Loading a work reads its chapters by work id; without this a big library scans them all.
const char* const kChaptersIndex =
    "CREATE INDEX IF NOT EXISTS idx_chapters_work ON chapters(work_id, deleted_at, chars)";

// A failed query, an empty result or a non-integer all read as 0. That counts as older than
// kSchemaVersion, so such a file takes the upgrade path.
int readUserVersion(sql::Connection& db) {
  const sql::QueryResult r = db.select(QStringLiteral("PRAGMA user_version"));
  if (!r.ok || r.rows.isEmpty()) return 0;
  bool ok = false;
  const int v = r.scalar().toInt(&ok);
  return ok ? v : 0;
}

// Tells a file that already holds data from a fresh empty one, so a new file gets no pre-upgrade
// snapshot; only the chapters and works tables are looked for.
bool hasOldTables(sql::Connection& db) {
  const sql::QueryResult r = db.select(QStringLiteral(
      "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name IN ('chapters', 'works') LIMIT 1"));
  return r.ok && !r.rows.isEmpty();
}

// `error` is written only on failure and is otherwise left as the caller set it.
bool run(sql::Connection& db, const char* sqlText, QString* error) {
  const sql::ExecResult r = db.execute(QString::fromUtf8(sqlText));
  if (!r.ok && error) *error = r.error;
  return r.ok;
}

/// Adds the column when the table lacks it; the name is the definition's first word.
bool addColumn(sql::Connection& db, const QString& table, const QString& definition, QString* error) {
  // For example, "review TEXT NOT NULL DEFAULT 'confirmed'" gives the name "review".
  const QString name = definition.section(QLatin1Char(' '), 0, 0);
  const sql::QueryResult cols = db.select(QStringLiteral("SELECT name FROM pragma_table_info($1)"), {table});
  if (!cols.ok) {
    if (error) *error = cols.error;
    return false;
  }
  // A match means the column already exists. The function returns true without ALTER, so running
  // it again at every opening changes nothing.
  for (const QVariantList& row : cols.rows)
    if (row.value(0).toString() == name) return true;
  // Table names and definitions are constants of this file, never outside text.
  const sql::ExecResult r =
      db.execute(QStringLiteral("ALTER TABLE ") + table + QStringLiteral(" ADD COLUMN ") + definition);
  if (!r.ok && error) *error = r.error;
  return r.ok;
}

// Stops at the first definition that fails; columns added before it stay added unless the caller's
// transaction is rolled back.
bool addColumns(sql::Connection& db, const char* table, std::initializer_list<const char*> definitions,
                QString* error) {
  for (const char* def : definitions)
    if (!addColumn(db, QString::fromUtf8(table), QString::fromUtf8(def), error)) return false;
  return true;
}

// A missing "volumes" or "chapters" key reads as an empty array. For example, volumes
// [{chapters:[a,b]},{chapters:[c]}] counts 3.
int countChapters(const QJsonObject& structure) {
  int n = 0;
  for (const QJsonValue& vol : structure.value(QLatin1String("volumes")).toArray())
    n += int(vol.toObject().value(QLatin1String("chapters")).toArray().size());
  return n;
}

/// Best effort: a work whose structure cannot be read keeps its count of 0.
void fillChapterCounts(sql::Connection& db) {
  // Any query, prepare, bind or step failure ends the fill quietly and leaves the rest of the
  // works at their current count.
  const sql::QueryResult books = db.select(QStringLiteral("SELECT id, payload FROM book"));
  if (!books.ok) return;
  sql::Statement update = db.prepare(QStringLiteral("UPDATE works SET chapter_count = $1 WHERE id = $2"));
  if (!update.valid()) return;
  for (const QVariantList& row : books.rows) {
    QJsonParseError perr;
    const QJsonDocument doc = QJsonDocument::fromJson(row.value(1).toString().toUtf8(), &perr);
    if (perr.error != QJsonParseError::NoError || !doc.isObject()) continue;
    // The one prepared statement is reused for each book, so it is reset before the next bind.
    update.reset();
    if (!update.bind({countChapters(doc.object()), row.value(0).toString()})) return;
    if (update.step() == sql::Statement::Step::Error) return;
  }
}

// Order matters: each step may use columns added by the ones before it. Every create and column
// step leaves existing tables and columns alone, so a current file passes through unchanged.
bool schemaSteps(sql::Connection& db, int version, QString* error) {
  for (const char* s : {kDocuments, kBook, kOutlineState, kChapters, kWorks})
    if (!run(db, s, error)) return false;
  if (!addColumns(db, "works",
                  {"class_json TEXT NOT NULL DEFAULT '{}'", "chapter_count INTEGER NOT NULL DEFAULT 0"},
                  error))
    return false;
  // Runs only on an older file, right after chapter_count exists, so counts already stored in a
  // current file are never recomputed.
  if (version < kSchemaVersion) fillChapterCounts(db);
  if (!addColumns(db, "chapters",
                  {"work_id TEXT NOT NULL DEFAULT 'main'", "deleted_at INTEGER NOT NULL DEFAULT 0"}, error))
    return false;
  // The index covers work_id and deleted_at. Created before the addColumns just above, it would
  // fail on an old chapters table that lacks them.
  if (!run(db, kChaptersIndex, error)) return false;
  if (!run(db, kAssets, error) || !run(db, kAssetsIndex, error)) return false;
  if (!addColumns(db, "assets",
                  {"status TEXT NOT NULL DEFAULT 'confirmed'", "aliases TEXT NOT NULL DEFAULT '[]'",
                   "confidence REAL NOT NULL DEFAULT 1", "first_chapter_id TEXT NOT NULL DEFAULT ''",
                   "deleted_at INTEGER NOT NULL DEFAULT 0"},
                  error))
    return false;
  for (const char* s : {kMentions, kMentionsIndex, kRelations, kRelationsIndex})
    if (!run(db, s, error)) return false;
  // Tried at every opening; the error for an existing column is expected and ignored.
  db.execute(QStringLiteral("ALTER TABLE asset_relations ADD COLUMN from_ch INTEGER NOT NULL DEFAULT 0"));
  db.execute(QStringLiteral("ALTER TABLE asset_relations ADD COLUMN to_ch INTEGER NOT NULL DEFAULT 0"));
  for (const char* s : {kExtractState, kNegatives, kNegativesIndex, kForeshadows, kForeshadowsIndex})
    if (!run(db, s, error)) return false;
  if (!addColumns(db, "foreshadows",
                  {"review TEXT NOT NULL DEFAULT 'confirmed'", "deleted_at INTEGER NOT NULL DEFAULT 0"},
                  error))
    return false;
  // user_version is raised last and inside the caller's transaction. A failed step therefore
  // leaves the old version, and the next opening reruns every step.
  if (version < kSchemaVersion) {
    if (!db.script(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion), error)) return false;
  }
  return true;
}

}  // namespace

// Returns the snapshot's path, or an empty string with `error` set; the name is used as given
// unless a file of that name already exists.
QString vacuumSnapshot(sql::Connection& db, const QString& dir, const QString& name, QString* error) {
  auto fail = [&](const QString& e) {
    if (error) *error = e;
    return QString();
  };
  if (dir.isEmpty()) return fail(QStringLiteral("没有备份文件夹"));
  const QString folder = QDir::cleanPath(QDir::fromNativeSeparators(dir));
  if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
    return fail(QStringLiteral("无法创建备份文件夹 ") + folder);

  // VACUUM INTO refuses an existing file, so two snapshots in one millisecond need two names.
  QString stem = name;
  // Only the stem gets the suffix. For example, "snap.db" taken gives "snap-2.db", then
  // "snap-3.db"; a name without ".db" still yields numbered names ending in ".db".
  if (stem.endsWith(QLatin1String(".db"))) stem.chop(3);
  QString path = folder + QLatin1Char('/') + name;
  for (int n = 2; QFileInfo::exists(path); ++n)
    path = folder + QLatin1Char('/') + stem + QLatin1Char('-') + QString::number(n) + QStringLiteral(".db");

  // The path goes into the SQL text as a quoted literal, since VACUUM INTO is given no bound
  // parameter here.
  const sql::ExecResult r = db.execute(QStringLiteral("VACUUM INTO ") + sql::quoteLiteral(path));
  if (!r.ok) {
    // The name was free before, so whatever lies there now is our half-written copy.
    QFile::remove(path);
    return fail(r.error);
  }
  return path;
}

// The report is reset before any step, so a caller sees only this run's snapshot and check. With a
// null `report`, a local one takes the values.
bool upgradeSchema(sql::Connection& db, const QString& backupDir, const Clock& clock, UpgradeReport* report,
                   QString* error) {
  UpgradeReport local;
  UpgradeReport& rep = report ? *report : local;
  rep = UpgradeReport{};
  const int version = readUserVersion(db);
  rep.fromVersion = version;

  // A snapshot is attempted only for an older file that holds data and only when a folder was
  // given. Its failure is logged and the upgrade goes on.
  if (version < kSchemaVersion && !backupDir.isEmpty() && hasOldTables(db)) {
    const QString name = QStringLiteral("db-%1-v%2-%3.db")
                             .arg(QString::fromLatin1(kSchemaSnapshotTag))
                             .arg(version)
                             .arg(clock.nowMs());
    QString e;
    rep.snapshotPath = vacuumSnapshot(db, backupDir, name, &e);
    if (!rep.snapshotPath.isEmpty())
      qCInfo(lcStore).noquote() << QStringLiteral("[storage] 升级前已整库快照 ") +
                                       QFileInfo(rep.snapshotPath).fileName();
    else
      qCWarning(lcStore).noquote() << QStringLiteral("[storage] 升级前快照失败（继续启动）") + e;
  }

  // One transaction: a crash halfway leaves the file as it was, and the next start retries.
  {
    sql::Transaction tx(db);
    if (!tx.ok()) {
      if (error) *error = tx.error();
      return false;
    }
    // A failing step returns before commit, with `error` already set by that step.
    if (!schemaSteps(db, version, error)) return false;
    if (!tx.commit()) {
      if (error) *error = tx.error();
      return false;
    }
  }

  // quick_check runs only after an upgrade. A healthy file gives the single line "ok"; any other
  // text is only logged, and the upgrade still reports success.
  if (version < kSchemaVersion) {
    const sql::QueryResult check = db.select(QStringLiteral("PRAGMA quick_check"));
    QStringList lines;
    for (const QVariantList& row : check.rows) lines << row.value(0).toString();
    rep.checkResult = check.ok ? lines.join(QLatin1Char('\n')) : check.error;
    if (rep.checkResult != QLatin1String("ok"))
      qCWarning(lcStore).noquote() << QStringLiteral("[storage] 结构升级后完整性检查未通过 ") +
                                          rep.checkResult;
  }
  return true;
}

LibraryDb::LibraryDb(DbLocation location, const Clock& clock)
    : location_(std::move(location)), clock_(clock) {}

LibraryDb::~LibraryDb() = default;

// tried_ keeps a failed open from being retried on every call; the reason stays in error_ until
// close() clears both.
sql::Connection* LibraryDb::get() {
  if (db_) return db_.get();
  if (tried_) return nullptr;
  tried_ = true;
  report_ = UpgradeReport{};

  auto fail = [this](const QString& e) -> sql::Connection* {
    error_ = e;
    qCWarning(lcStore).noquote() << QStringLiteral("[storage] 打开数据库失败：") + e;
    return nullptr;
  };

  QString e;
  // dbFile may be unset or return an empty name; either is a failure, reported with the callback's
  // own error when it gave one.
  const QString file = location_.dbFile ? location_.dbFile(&e) : QString();
  if (file.isEmpty()) return fail(e.isEmpty() ? QStringLiteral("找不到数据库文件的位置") : e);
  if (location_.readOnly) {
    std::unique_ptr<sql::Connection> reader =
        sql::Connection::open(file, &e, sql::Connection::Mode::ReadOnly);
    if (!reader) return fail(e);
    if (readUserVersion(*reader) < kSchemaVersion)
      return fail(QStringLiteral("作品库的结构版本较旧，请先用窗口打开一次"));
    error_.clear();
    db_ = std::move(reader);
    return db_.get();
  }
  std::unique_ptr<sql::Connection> conn = sql::Connection::open(file, &e);
  if (!conn) return fail(e);

  const sql::QueryResult mode = conn->select(QStringLiteral("PRAGMA journal_mode=WAL"));
  if (!mode.ok) return fail(mode.error);
  const QString journal = mode.scalar().toString().toLower();
  if (journal != QLatin1String("wal"))
    qCWarning(lcStore).noquote() << QStringLiteral("[storage] 数据库未能进入 WAL 模式：") + journal;
  // Every commit reaches the disk before it counts: a save reported as done deletes the
  // rescue draft, so a commit lost to a power cut would lose the text.
  if (!conn->script(QStringLiteral("PRAGMA synchronous=FULL"), &e)) return fail(e);

  // The backup folder is asked for only when a snapshot may be due, so opening a current
  // file creates no folder.
  QString backupDir;
  // This repeats the condition upgradeSchema checks before its snapshot, so the backupDir callback
  // runs only when a snapshot will actually be tried.
  if (location_.backupDir && readUserVersion(*conn) < kSchemaVersion && hasOldTables(*conn))
    backupDir = location_.backupDir();

  // report_ is filled by upgradeSchema even when it fails, so a failed open still shows the
  // snapshot that was taken.
  if (!upgradeSchema(*conn, backupDir, clock_, &report_, &e)) return fail(e);
  error_.clear();
  db_ = std::move(conn);
  return db_.get();
}

QString LibraryDb::path() const { return db_ ? db_->path() : QString(); }

// Goes through get() first, so the file is opened and upgraded before the second read-only
// connection is opened on the same path; the caller owns that connection.
std::unique_ptr<sql::Connection> LibraryDb::openReadOnly(QString* error) {
  sql::Connection* main = get();
  if (!main) {
    if (error) *error = error_.isEmpty() ? QStringLiteral("数据库没有打开") : error_;
    return nullptr;
  }
  return sql::Connection::open(main->path(), error, sql::Connection::Mode::ReadOnly);
}

// Clearing tried_ lets the next get() open the file again and rerun the schema steps.
void LibraryDb::close() {
  db_.reset();
  tried_ = false;
  error_.clear();
}

}  // namespace penvale
