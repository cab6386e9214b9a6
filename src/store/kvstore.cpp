#include "store/kvstore.h"

#include <QDir>
#include <QFileInfo>

#include "store/sqlite.h"

namespace penvale {

KvStore::KvStore() = default;
KvStore::~KvStore() = default;

std::unique_ptr<KvStore> KvStore::open(const QString& path, QString* error) {
  auto fail = [&](const QString& e) -> std::unique_ptr<KvStore> {
    if (error) *error = e;
    return nullptr;
  };
  const bool inMemory = path == QLatin1String(":memory:");
  if (!inMemory) {
    const QString parent = QFileInfo(path).absolutePath();
    if (!QFileInfo(parent).isDir() && !QDir().mkpath(parent))
      return fail(QStringLiteral("无法创建文件夹 ") + parent);
  }
  QString e;
  std::unique_ptr<sql::Connection> db = sql::Connection::open(path, &e);
  if (!db) return fail(e);
  // The store also catches chapter text when the library database fails, so every commit
  // is synced: a power cut must not take back a write that was reported done.
  if (!inMemory) {
    const sql::QueryResult mode = db->select(QStringLiteral("PRAGMA journal_mode=WAL"));
    if (!mode.ok) return fail(mode.error);
  }
  if (!db->script(QStringLiteral("PRAGMA synchronous=FULL"), &e)) return fail(e);
  if (!db->script(QStringLiteral("CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY, value TEXT NOT NULL)"),
                  &e))
    return fail(e);
  std::unique_ptr<KvStore> store(new KvStore());
  store->db_ = std::move(db);
  store->path_ = path;
  return store;
}

QString KvStore::path() const { return path_; }

bool KvStore::isOpen() const { return db_ != nullptr; }

void KvStore::close() { db_.reset(); }

bool KvStore::compact() {
  if (!db_) return false;
  if (!db_->script(QStringLiteral("VACUUM"))) return false;
  if (path_ == QLatin1String(":memory:")) return true;
  // The first column is 1 when a reader kept the checkpoint from finishing.
  const sql::QueryResult r = db_->select(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
  return r.ok && r.scalar().toInt() == 0;
}

std::optional<QString> KvStore::get(const QString& key) const {
  if (!db_) return std::nullopt;
  const sql::QueryResult r = db_->select(QStringLiteral("SELECT value FROM kv WHERE key = $1"), {key});
  if (!r.ok || r.rows.isEmpty()) return std::nullopt;
  return r.scalar().toString();
}

QString KvStore::value(const QString& key, const QString& fallback) const {
  return get(key).value_or(fallback);
}

bool KvStore::set(const QString& key, const QString& value) {
  if (!db_) return false;
  return db_
      ->execute(QStringLiteral("INSERT INTO kv (key, value) VALUES ($1, $2) "
                               "ON CONFLICT(key) DO UPDATE SET value = excluded.value"),
                {key, value})
      .ok;
}

bool KvStore::remove(const QString& key) {
  if (!db_) return false;
  return db_->execute(QStringLiteral("DELETE FROM kv WHERE key = $1"), {key}).ok;
}

namespace {

// Keys with the prefix sort together right from the prefix itself, so the scan starts there
// on the index and stops at the first key without it; no LIKE, so '%' and '_' in keys are
// plain characters.
template <typename Fn>
void scanPrefix(sql::Connection* db, const QString& prefix, bool withValues, Fn&& fn) {
  if (!db) return;
  sql::Statement st =
      db->prepare(withValues ? QStringLiteral("SELECT key, value FROM kv WHERE key >= $1 ORDER BY key")
                             : QStringLiteral("SELECT key FROM kv WHERE key >= $1 ORDER BY key"));
  if (!st.valid() || !st.bind({prefix})) return;
  while (st.step() == sql::Statement::Step::Row) {
    QString key = st.text(0);
    if (!key.startsWith(prefix)) break;
    fn(std::move(key), st);
  }
}

}  // namespace

QList<QPair<QString, QString>> KvStore::entries(const QString& prefix) const {
  QList<QPair<QString, QString>> out;
  scanPrefix(db_.get(), prefix, true, [&](QString key, const sql::Statement& st) {
    out.append({std::move(key), st.text(1)});
  });
  return out;
}

QStringList KvStore::keys(const QString& prefix) const {
  QStringList out;
  scanPrefix(db_.get(), prefix, false, [&](QString key, const sql::Statement&) { out << std::move(key); });
  return out;
}

}  // namespace penvale
