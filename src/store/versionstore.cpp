/*
 * Keeps a history of chapter texts in a chapter_versions table of the library database and thins
 * it by age. Each public method goes through open(), which runs the CREATE script on every call,
 * so the table and its (chapter_id, created_at DESC) index exist before use. recordVersion inserts
 * a row and thins that chapter inside one Write; pruneChapter and pruneAllVersions apply the same
 * prunedIds policy on demand, and the rest reads lists, counts or single versions.
 */
#include "store/versionstore.h"

#include <iterator>
#include <limits>
#include <optional>

#include "core/log.h"
#include "store/libdb.h"
#include "store/sqlite.h"

namespace penvale {

namespace {

constexpr qint64 kMinuteMs = 60000;
constexpr qint64 kHourMs = 60 * kMinuteMs;
constexpr qint64 kDayMs = 24 * kHourMs;
constexpr qint64 kMaxAgeAny = std::numeric_limits<qint64>::max();

// One spacing rule: a version whose age is at most maxAge is kept only if it lies at least step
// before the last kept version. prunedIds takes the first matching tier in array order, so the
// tiers must stay sorted by growing maxAge.
struct Tier {
  qint64 maxAge;
  qint64 step;
};
// kMaxAgeAny lets the last tier match any age, though versions past kVersionMaxAgeMs are dropped
// before the tiers are consulted.
constexpr Tier kTiers[] = {
    {3 * kHourMs, 3 * kMinuteMs}, {24 * kHourMs, 20 * kMinuteMs}, {kMaxAgeAny, kDayMs}};

const QString kEnsureTable = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS chapter_versions ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, chapter_id TEXT NOT NULL, title TEXT NOT NULL, "
    "content TEXT NOT NULL, chars INTEGER NOT NULL, created_at INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_cv_chapter ON chapter_versions (chapter_id, created_at DESC);");

const QString kLogRecord = QStringLiteral("[storage] 写入章节版本失败");
const QString kLogPruneAll = QStringLiteral("[storage] 全库版本抽稀失败");
const QString kLogPrune = QStringLiteral("[storage] 章节版本抽稀失败");
const QString kLogList = QStringLiteral("[storage] 读取版本列表失败");
const QString kLogRead = QStringLiteral("[storage] 读取版本失败");

void warn(const QString& line, const QString& detail) { qCWarning(lcStore).noquote() << line << detail; }

// Every operation makes sure the table exists: it is created on first use, not by the
// schema, so a library that never kept a version has none.
sql::Connection* open(LibraryDb& db, QString* error) {
  // A null connection leaves *error untouched, so callers log only a non-empty message, which
  // marks a failed script rather than a missing database.
  sql::Connection* c = db.get();
  if (!c) return nullptr;
  if (!c->script(kEnsureTable, error)) return nullptr;
  return c;
}

// Newest first, in the index's own order (no sort step); which of two versions of the same
// millisecond survives does not matter.
bool readStamps(sql::Connection& db, const QString& chapterId, QList<versions::Stamp>* out, QString* error) {
  // Rows come in the order the query asks for, newest first, which prunedIds relies on.
  sql::Statement st =
      db.prepare(QStringLiteral("SELECT id, created_at FROM chapter_versions WHERE chapter_id = $1 "
                                "ORDER BY created_at DESC"),
                 error);
  if (!st.valid()) return false;
  if (!st.bind({chapterId})) {
    *error = st.error();
    return false;
  }
  sql::Statement::Step s;
  while ((s = st.step()) == sql::Statement::Step::Row) out->append({st.int64(0), st.int64(1)});
  if (s == sql::Statement::Step::Error) {
    *error = st.error();
    return false;
  }
  return true;
}

// One bound statement per id: ids never become part of the SQL text.
bool deleteIds(sql::Connection& db, const QList<qint64>& ids, QString* error) {
  if (ids.isEmpty()) return true;
  sql::Statement st = db.prepare(QStringLiteral("DELETE FROM chapter_versions WHERE id = $1"), error);
  if (!st.valid()) return false;
  for (qint64 id : ids) {
    st.reset();
    // Anything but Done stops at that id; deletes already made are not undone here, and the
    // caller's transaction decides whether they stay.
    if (!st.bind({id}) || st.step() != sql::Statement::Step::Done) {
      *error = st.error();
      return false;
    }
  }
  return true;
}

// A transaction of our own unless the caller already holds one.
class Write {
 public:
  // When the caller already has a transaction open, tx_ stays empty, ok() and commit() report
  // success and the caller's own commit decides; otherwise tx_ holds a transaction that ends with
  // this object.
  explicit Write(sql::Connection& db) {
    if (!db.inTransaction()) tx_.emplace(db);
  }
  bool ok() const { return !tx_ || tx_->ok(); }
  QString error() const { return tx_ ? tx_->error() : QString(); }
  bool commit() { return !tx_ || tx_->commit(); }

 private:
  std::optional<sql::Transaction> tx_;
};

}  // namespace

namespace versions {

// Walks newest to oldest, comparing each version with anchor, the creation time of the last
// version kept (now at the start). Example past the always-kept ones: a version 2 h old and 1 min
// before the anchor falls in the 3 h tier, step 3 min, so it is dropped and the anchor stays; the
// next, 4 min before the anchor, is kept and becomes the anchor.
QList<qint64> prunedIds(const QList<Stamp>& newestFirst, qint64 now) {
  QList<qint64> out;
  qint64 anchor = now;
  int kept = 0;
  for (const Stamp& v : newestFirst) {
    const qint64 age = now - v.createdAt;
    // Past the maximum age a version goes whatever its rank, and it does not count toward the
    // always-kept ones.
    if (age > kVersionMaxAgeMs) {
      out.append(v.id);
      continue;
    }
    // The newest in-range versions are kept unconditionally and each moves the anchor, so the
    // spacing of older ones is measured from the oldest of these.
    if (kept < kVersionsAlwaysKept) {
      ++kept;
      anchor = v.createdAt;
      continue;
    }
    // The widest step is the default; the loop takes the first tier covering the age, e.g. 5 h
    // skips the 3 h tier and gets 20 min.
    qint64 step = kTiers[std::size(kTiers) - 1].step;
    for (const Tier& t : kTiers) {
      if (t.maxAge >= age) {
        step = t.step;
        break;
      }
    }
    // A dropped version leaves the anchor where it was, so a run of close versions keeps one per
    // step rather than none.
    if (anchor - v.createdAt >= step) {
      anchor = v.createdAt;
    } else {
      out.append(v.id);
    }
  }
  return out;
}

}  // namespace versions

VersionStore::VersionStore(LibraryDb& db, const Clock& clock) : db_(db), clock_(clock) {}

bool VersionStore::isHosted() { return db_.get() != nullptr; }

// The same now stamps the new row and serves as the reference for thinning, so the new version has
// age 0 and is among the always-kept ones.
bool VersionStore::recordVersion(const Chapter& chapter, const QString& chapterId) {
  QString err;
  sql::Connection* db = open(db_, &err);
  if (!db) {
    if (!err.isEmpty()) warn(kLogRecord, err);
    return false;
  }
  const qint64 now = clock_.nowMs();
  Write tx(*db);
  bool ok = tx.ok();
  if (!ok) err = tx.error();
  if (ok) {
    const auto r = db->execute(
        QStringLiteral("INSERT INTO chapter_versions (chapter_id, title, content, chars, created_at) "
                       "VALUES ($1, $2, $3, $4, $5)"),
        {chapterId, chapter.title, chapter.content, chapter.chars, now});
    ok = r.ok;
    err = r.error;
  }
  if (ok) {
    // A failed thinning must not cost the version just written: it is logged and the
    // next write or the start-up pass thins again.
    QList<versions::Stamp> stamps;
    QString pruneErr;
    // The read sees the row just inserted, since it runs on the same connection inside the same
    // transaction.
    if (!readStamps(*db, chapterId, &stamps, &pruneErr) ||
        !deleteIds(*db, versions::prunedIds(stamps, now), &pruneErr))
      warn(kLogRecord, pruneErr);
  }
  // The commit runs even when thinning failed, so the version is kept; only a failed insert or a
  // failed commit makes the call return false.
  if (ok && !tx.commit()) {
    ok = false;
    err = tx.error();
  }
  if (!ok) warn(kLogRecord, err);
  return ok;
}

// Compares only the newest row, with id DESC breaking ties within one millisecond; a failed read
// or an empty history falls through to recording, so the text is stored whenever it can be.
bool VersionStore::keepInHistory(const Chapter& chapter, const QString& chapterId) {
  QString err;
  sql::Connection* db = open(db_, &err);
  if (!db) {
    if (!err.isEmpty()) warn(kLogRecord, err);
    return false;
  }
  const auto r =
      db->select(QStringLiteral("SELECT title, content FROM chapter_versions WHERE chapter_id = $1 "
                                "ORDER BY created_at DESC, id DESC LIMIT 1"),
                 {chapterId});
  if (r.ok && !r.rows.isEmpty() && r.rows[0].value(0).toString() == chapter.title &&
      r.rows[0].value(1).toString() == chapter.content)
    return true;
  return recordVersion(chapter, chapterId);
}

int VersionStore::pruneChapter(const QString& chapterId) {
  QString err;
  sql::Connection* db = open(db_, &err);
  // No database, or a failed table script, gives 0 without a log.
  if (!db) return 0;
  Write tx(*db);
  QList<versions::Stamp> stamps;
  QList<qint64> ids;
  // When tx.ok() is false the read is skipped and err stays empty, so the log falls back to the
  // transaction's message.
  bool ok = tx.ok() && readStamps(*db, chapterId, &stamps, &err);
  if (ok) {
    ids = versions::prunedIds(stamps, clock_.nowMs());
    ok = deleteIds(*db, ids, &err) && tx.commit();
  }
  if (!ok) {
    warn(kLogPrune, err.isEmpty() ? tx.error() : err);
    return 0;
  }
  return int(ids.size());
}

int VersionStore::pruneAllVersions() {
  QString err;
  sql::Connection* db = open(db_, &err);
  if (!db) {
    if (!err.isEmpty()) warn(kLogPruneAll, err);
    return 0;
  }
  // One read of every stamp and one transaction for the whole library: a commit per
  // chapter would cost a disk sync per chapter of a 2,000-chapter book.
  const qint64 now = clock_.nowMs();
  Write tx(*db);
  bool ok = tx.ok();
  if (!ok) err = tx.error();
  QList<qint64> doomed;
  if (ok) {
    // Sorting by chapter brings each chapter's stamps together, newest first within it, as
    // prunedIds needs.
    sql::Statement st = db->prepare(QStringLiteral("SELECT chapter_id, id, created_at FROM chapter_versions "
                                                   "ORDER BY chapter_id, created_at DESC"),
                                    &err);
    ok = st.valid();
    QString chapter;
    QList<versions::Stamp> stamps;
    // Starting at Done keeps a failed prepare, where no step is taken, from reading as a step
    // error below.
    sql::Statement::Step s = sql::Statement::Step::Done;
    while (ok && (s = st.step()) == sql::Statement::Step::Row) {
      const QString id = st.text(0);
      // A new chapter_id closes the previous group, which is judged and cleared; on the first row
      // the group is empty and yields nothing.
      if (id != chapter) {
        doomed += versions::prunedIds(stamps, now);
        stamps.clear();
        chapter = id;
      }
      stamps.append({st.int64(1), st.int64(2)});
    }
    if (ok && s == sql::Statement::Step::Error) {
      ok = false;
      err = st.error();
    }
    // The last group has no following row to close it.
    if (ok) doomed += versions::prunedIds(stamps, now);
  }
  if (ok) ok = deleteIds(*db, doomed, &err);
  if (ok && !tx.commit()) {
    ok = false;
    err = tx.error();
  }
  if (!ok) {
    warn(kLogPruneAll, err);
    return 0;
  }
  return int(doomed.size());
}

QList<VersionEntry> VersionStore::listVersions(const QString& chapterId) {
  QString err;
  sql::Connection* db = open(db_, &err);
  if (!db) {
    if (!err.isEmpty()) warn(kLogList, err);
    return {};
  }
  const auto r =
      db->select(QStringLiteral("SELECT id, chapter_id, title, chars, created_at FROM chapter_versions "
                                "WHERE chapter_id = $1 ORDER BY created_at DESC, id DESC LIMIT $2"),
                 {chapterId, kVersionListLimit});
  if (!r.ok) {
    warn(kLogList, r.error);
    return {};
  }
  QList<VersionEntry> out;
  out.reserve(r.rows.size());
  for (const QVariantList& row : r.rows)
    out.append({row[0].toLongLong(), row[1].toString(), row[2].toString(), row[3].toLongLong(),
                row[4].toLongLong()});
  return out;
}

int VersionStore::versionCount(const QString& chapterId) {
  QString err;
  sql::Connection* db = open(db_, &err);
  if (!db) {
    if (!err.isEmpty()) warn(kLogList, err);
    return 0;
  }
  // The inner LIMIT stops counting at kVersionListLimit, so the figure matches the length
  // listVersions returns without reading titles.
  const auto r = db->select(QStringLiteral("SELECT COUNT(*) FROM (SELECT 1 FROM chapter_versions "
                                           "WHERE chapter_id = $1 LIMIT $2)"),
                            {chapterId, kVersionListLimit});
  if (!r.ok) {
    warn(kLogList, r.error);
    return 0;
  }
  return r.scalar().toInt();
}

// No database, a failed read and an unknown id all give nullopt; only failures that carry a
// message are logged.
std::optional<VersionText> VersionStore::readVersion(qint64 versionId) {
  QString err;
  sql::Connection* db = open(db_, &err);
  if (!db) {
    if (!err.isEmpty()) warn(kLogRead, err);
    return std::nullopt;
  }
  const auto r = db->select(
      QStringLiteral("SELECT title, content, chars FROM chapter_versions WHERE id = $1"), {versionId});
  if (!r.ok) {
    warn(kLogRead, r.error);
    return std::nullopt;
  }
  if (r.rows.isEmpty()) return std::nullopt;
  const QVariantList& row = r.rows.first();
  return VersionText{row[0].toString(), row[1].toString(), row[2].toLongLong()};
}

QList<WorkTable> VersionStore::workTables() {
  WorkTable t;
  t.tables = {QStringLiteral("chapter_versions")};
  // Rows are found through the chapters table, so this step must run while the work's chapter rows
  // still exist.
  t.purge = [](sql::Connection& db, const QString& workId, QString* error) {
    // The table is made on first use: a library that never kept a version has none.
    const auto exists = db.select(
        QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'chapter_versions'"));
    if (!exists.ok) {
      if (error) *error = exists.error;
      return false;
    }
    // Without the table there is nothing to purge, and the DELETE never runs against a missing
    // table.
    if (exists.rows.isEmpty()) return true;
    const auto r = db.execute(QStringLiteral("DELETE FROM chapter_versions WHERE chapter_id IN "
                                             "(SELECT id FROM chapters WHERE work_id = $1)"),
                              {workId});
    if (!r.ok && error) *error = r.error;
    return r.ok;
  };
  return {t};
}

}  // namespace penvale
