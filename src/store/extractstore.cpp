/*
 * Keeps per-work extraction memory in two tables: a fingerprint for each chapter as last
 * extracted, and a list of rejected names. Each method takes its connection from LibraryDb at call
 * time and treats a missing one as nothing remembered. Reads log any failure and return the
 * permissive answer, meaning extract again or no rejected names. Writes log the failure and pass
 * the error out. workTables registers both tables only for purge with their work.
 */
#include "store/extractstore.h"

#include "core/ids.h"
#include "core/log.h"
#include "core/text.h"
#include "store/libdb.h"
#include "store/sqlite.h"

namespace penvale {

namespace {
namespace extractrows {

const QString kLogMarkFailed = QStringLiteral("[storage] 记录抽取进度失败");
const QString kLogNegativeFailed = QStringLiteral("[extract] 记负样本失败");
const QString kLogNegativeTable = QStringLiteral("[extract] 负样本表建立失败");
const QString kLogNegativesRead = QStringLiteral("[extract] 读取负样本失败");
const QString kLogStateRead = QStringLiteral("[extract] 读取抽取进度失败");

// noquote keeps the message and detail unquoted in the log.
void logLine(const QString& line, const QString& detail) { qCWarning(lcStore).noquote() << line << detail; }

bool failWith(const QString& text, QString* error) {
  if (error) *error = text;
  return false;
}

// The rejected-name table came late to some libraries; each use makes sure it is there.
bool ensureNegatives(sql::Connection& db, QString* error) {
  QString err;
  if (db.script(QStringLiteral(
                    "CREATE TABLE IF NOT EXISTS extract_negatives (id TEXT PRIMARY KEY, "
                    "work_id TEXT NOT NULL DEFAULT 'main', name TEXT NOT NULL, type TEXT NOT NULL DEFAULT '', "
                    "chapter_id TEXT NOT NULL DEFAULT '', reason TEXT NOT NULL DEFAULT 'wrong', "
                    "created_at INTEGER NOT NULL);"
                    "CREATE INDEX IF NOT EXISTS idx_neg_work ON extract_negatives(work_id, created_at);"),
                &err))
    return true;
  logLine(kLogNegativeTable, err);
  return failWith(err, error);
}

// Callers pass string literals, so the captured pointer stays valid for the entry's life. The
// entry has only a purge step.
WorkTable purgeByWork(const char* table) {
  WorkTable t;
  t.tables = {QString::fromLatin1(table)};
  t.purge = [table](sql::Connection& db, const QString& workId, QString* error) {
    const auto r = db.execute(QStringLiteral("DELETE FROM %1 WHERE work_id = $1").arg(QLatin1String(table)), {workId});
    // Yields true on success; otherwise failWith sets the error and yields false.
    return r.ok || failWith(r.error, error);
  };
  return t;
}

}  // namespace extractrows
}  // namespace

ExtractStore::ExtractStore(LibraryDb& db, const Clock& clock) : db_(db), clock_(clock) {}

// Any doubt answers true: no database, a failed read, no row, or a stored hash that differs from
// fingerprint.
bool ExtractStore::needsExtraction(const QString& workId, const QString& chapterId, const QString& fingerprint) {
  sql::Connection* db = db_.get();
  if (!db) return true;
  const auto r = db->select(QStringLiteral("SELECT hash FROM extract_state WHERE work_id = $1 AND chapter_id = $2"),
                            {workId, chapterId});
  if (!r.ok) {
    extractrows::logLine(extractrows::kLogStateRead, r.error);
    return true;
  }
  return r.rows.isEmpty() || r.rows.first().value(0).toString() != fingerprint;
}

bool ExtractStore::markExtracted(const QString& workId, const QString& chapterId, const QString& fingerprint,
                                 QString* error) {
  sql::Connection* db = db_.get();
  if (!db) return true;  // nothing is remembered without a database
  // INSERT OR REPLACE overwrites a conflicting earlier row. The time comes from the injected
  // clock, not the system.
  const auto r = db->execute(QStringLiteral("INSERT OR REPLACE INTO extract_state (work_id, chapter_id, hash, "
                                            "extracted_at) VALUES ($1, $2, $3, $4)"),
                             {workId, chapterId, fingerprint, clock_.nowMs()});
  if (r.ok) return true;
  extractrows::logLine(extractrows::kLogMarkFailed, r.error);
  return extractrows::failWith(r.error, error);
}

bool ExtractStore::recordNegative(const QString& workId, const QString& name, const QString& type,
                                  const QString& chapterId, const QString& reason, QString* error) {
  // The name is trimmed and cut to 20 code points, so a name made only of spaces becomes empty and
  // is ignored.
  const QString clean = text::leftCodePoints(name.trimmed(), 20);
  if (clean.isEmpty()) return true;
  sql::Connection* db = db_.get();
  if (!db) return true;
  if (!extractrows::ensureNegatives(*db, error)) return false;
  const qint64 now = clock_.nowMs();
  // Delete and insert share one transaction, so the work, name and type end with one row carrying
  // the newest time and chapter. If either step fails, commitIf is told not to commit and its
  // error is logged.
  sql::Transaction tx(*db);
  QString err = tx.error();
  bool ok = tx.ok();
  if (ok) {
    const auto del = db->execute(
        QStringLiteral("DELETE FROM extract_negatives WHERE work_id = $1 AND name = $2 AND type = $3"),
        {workId, clean, type});
    ok = del.ok;
    if (!ok) err = del.error;
  }
  if (ok) {
    // The same now feeds both the n-prefixed id and created_at. An empty reason is stored as
    // wrong.
    const auto ins = db->execute(QStringLiteral("INSERT INTO extract_negatives (id, work_id, name, type, chapter_id, "
                                                "reason, created_at) VALUES ($1, $2, $3, $4, $5, $6, $7)"),
                                 {ids::storeId(QStringLiteral("n"), now), workId, clean, type, chapterId,
                                  reason.isEmpty() ? QStringLiteral("wrong") : reason, now});
    ok = ins.ok;
    if (!ok) err = ins.error;
  }
  if (tx.commitIf(ok, &err)) return true;
  extractrows::logLine(extractrows::kLogNegativeFailed, err);
  return extractrows::failWith(err, error);
}

QStringList ExtractStore::listNegatives(const QString& workId, int limit) {
  QStringList out;
  sql::Connection* db = db_.get();
  // A non-positive limit returns nothing without a query. The table is created first if absent,
  // and a creation error is only logged.
  if (!db || limit <= 0 || !extractrows::ensureNegatives(*db, nullptr)) return out;
  // rowid DESC breaks ties between names written in the same millisecond, keeping the latest
  // insert first.
  const auto r = db->select(QStringLiteral("SELECT name FROM extract_negatives WHERE work_id = $1 "
                                           "ORDER BY created_at DESC, rowid DESC LIMIT $2"),
                            {workId, limit});
  if (!r.ok) {
    extractrows::logLine(extractrows::kLogNegativesRead, r.error);
    return out;
  }
  for (const QVariantList& row : r.rows) out << row.value(0).toString();
  return out;
}

QList<WorkTable> ExtractStore::workTables() {
  return {extractrows::purgeByWork("extract_state"), extractrows::purgeByWork("extract_negatives")};
}

}  // namespace penvale
