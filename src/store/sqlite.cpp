/*
 * Thin RAII wrappers over the SQLite C API. Connection owns the sqlite3 handle. prepare hands out
 * Statement objects that own a sqlite3_stmt and finalize it on destruction or move-assignment.
 * execute and select combine prepare, bind and step. Transaction drives BEGIN IMMEDIATE, COMMIT
 * and ROLLBACK through script. Failures come back as text from sqlite3_errmsg rather than as
 * exceptions.
 */
#include "store/sqlite.h"

#include <sqlite3.h>

namespace penvale::sql {

namespace {
// A statement with no handle reports a fixed text instead of calling into SQLite.
QString errText(sqlite3* db) {
  return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("no database");
}
}  // namespace

// `i` must be a valid row index. Columns beyond a short row read as invalid QVariants.
QVariantMap QueryResult::row(int i) const {
  QVariantMap out;
  const QVariantList& r = rows.at(i);
  for (int c = 0; c < columns.size(); ++c) out.insert(columns.at(c), r.value(c));
  return out;
}

QVariant QueryResult::scalar() const {
  if (rows.isEmpty() || rows.first().isEmpty()) return {};
  return rows.first().first();
}

// The source's statement pointer is nulled, so exactly one object finalizes it.
Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_), error_(std::move(other.error_)) {
  other.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The currently held statement is finalized before another is taken over, so it does not leak.
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = other.stmt_;
    error_ = std::move(other.error_);
    other.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

bool Statement::bind(const QVariantList& values) {
  if (!stmt_) return false;
  // Earlier bindings are cleared so a reused statement cannot keep a stale value. Validation runs
  // over all names before anything is bound. For example, SQL naming $1 and $3 with two values
  // fails on $3, and "?" or ":x" fail too.
  sqlite3_clear_bindings(stmt_);
  const int count = sqlite3_bind_parameter_count(stmt_);
  // Every parameter the SQL names must be one of $1 … $n.
  for (int i = 1; i <= count; ++i) {
    const char* name = sqlite3_bind_parameter_name(stmt_, i);
    bool known = false;
    if (name && name[0] == '$') {
      bool okNum = false;
      const QByteArray digits(name + 1);
      const int k = digits.toInt(&okNum);
      // "$01" parses as 1 but is a different name than "$1", so it would stay unbound.
      known = okNum && k >= 1 && k <= values.size() && digits == QByteArray::number(k);
    }
    if (!known) {
      error_ = QStringLiteral("SQL parameter %1 has no value").arg(QString::fromUtf8(name ? name : "?"));
      return false;
    }
  }
  for (int k = 1; k <= values.size(); ++k) {
    const QByteArray name = "$" + QByteArray::number(k);
    const int index = sqlite3_bind_parameter_index(stmt_, name.constData());
    if (index == 0) continue;  // the SQL does not use this value
    const QVariant& v = values.at(k - 1);
    int rc = SQLITE_OK;
    // A null or invalid QVariant binds SQL NULL.
    if (v.isNull() || !v.isValid()) {
      rc = sqlite3_bind_null(stmt_, index);
    } else {
      switch (v.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
          rc = sqlite3_bind_int64(stmt_, index, v.toLongLong());
          break;
        case QMetaType::Double:
        case QMetaType::Float:
          rc = sqlite3_bind_double(stmt_, index, v.toDouble());
          break;
        case QMetaType::QByteArray: {
          const QByteArray b = v.toByteArray();
          // SQLITE_TRANSIENT makes SQLite copy the bytes, because `b` (and `u` below) die at the
          // end of the case.
          rc = sqlite3_bind_blob64(stmt_, index, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
          break;
        }
        default: {
          const QByteArray u = v.toString().toUtf8();
          rc = sqlite3_bind_text64(stmt_, index, u.constData(), sqlite3_uint64(u.size()), SQLITE_TRANSIENT,
                                   SQLITE_UTF8);
          break;
        }
      }
    }
    if (rc != SQLITE_OK) {
      error_ = errText(db_);
      return false;
    }
  }
  return true;
}

// Any code other than ROW or DONE, including busy after the timeout, returns Error and records the
// connection's message.
Statement::Step Statement::step() {
  if (!stmt_) return Step::Error;
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return Step::Row;
  if (rc == SQLITE_DONE) return Step::Done;
  error_ = errText(db_);
  return Step::Error;
}

// Keeps the bindings. It returns false when the last step failed, because sqlite3_reset reports
// that step's error.
bool Statement::reset() { return stmt_ && sqlite3_reset(stmt_) == SQLITE_OK; }

int Statement::columnCount() const { return stmt_ ? sqlite3_column_count(stmt_) : 0; }

// Column readers assume a valid statement positioned on a row, that is, after step returned Row.
QString Statement::columnName(int col) const { return QString::fromUtf8(sqlite3_column_name(stmt_, col)); }

bool Statement::isNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

qint64 Statement::int64(int col) const { return sqlite3_column_int64(stmt_, col); }

double Statement::real(int col) const { return sqlite3_column_double(stmt_, col); }

QString Statement::text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  // The byte count is read after sqlite3_column_text so it matches the UTF-8 text just produced.
  // NULL gives a null QString.
  const int n = sqlite3_column_bytes(stmt_, col);
  return p ? QString::fromUtf8(p, n) : QString();
}

// Maps the storage class to a QVariant; NULL, or any unhandled type, gives an invalid QVariant.
QVariant Statement::value(int col) const {
  switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_INTEGER:
      return QVariant::fromValue<qlonglong>(sqlite3_column_int64(stmt_, col));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt_, col);
    case SQLITE_TEXT:
      return text(col);
    case SQLITE_BLOB: {
      const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
      return QByteArray(p, sqlite3_column_bytes(stmt_, col));
    }
    default:
      return QVariant();
  }
}

std::unique_ptr<Connection> Connection::open(const QString& path, QString* error, Mode mode) {
  // FULLMUTEX opens the handle in serialized mode, so SQLite locks it internally on each call.
  int flags = SQLITE_OPEN_FULLMUTEX;
  switch (mode) {
    case Mode::ReadWriteCreate:
      flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      break;
    case Mode::ReadWrite:
      flags |= SQLITE_OPEN_READWRITE;
      break;
    case Mode::ReadOnly:
      flags |= SQLITE_OPEN_READONLY;
      break;
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // sqlite3_open_v2 may allocate a handle even on failure, so the message is read from it and
    // the handle is closed. Closing null is a no-op.
    if (error) *error = db ? errText(db) : QString::fromUtf8(sqlite3_errstr(rc));
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_extended_result_codes(db, 1);
  // The connection waits up to 5000 ms on a locked database before reporting busy.
  sqlite3_busy_timeout(db, 5000);
  return std::unique_ptr<Connection>(new Connection(db, path));
}

Connection::~Connection() {
  // close_v2 defers the actual close until any statements still alive are finalized.
  if (db_) sqlite3_close_v2(db_);
}

Statement Connection::prepare(const QString& sql, QString* error) {
  sqlite3_stmt* stmt = nullptr;
  const QByteArray u = sql.toUtf8();
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db_, u.constData(), int(u.size()), &stmt, &tail);
  if (rc != SQLITE_OK) {
    if (error) *error = errText(db_);
    sqlite3_finalize(stmt);
    return Statement();
  }
  // SQLite silently ignores whatever follows the first statement; a second statement that
  // never runs must be an error, not a quiet loss.
  const char* end = u.constData() + u.size();
  // The remaining text is prepared as well. Whitespace or a comment gives a null statement and
  // passes. "SELECT 1; SELECT 2" fails.
  if (tail && tail < end) {
    sqlite3_stmt* extra = nullptr;
    const int rc2 = sqlite3_prepare_v2(db_, tail, int(end - tail), &extra, nullptr);
    const bool more = rc2 != SQLITE_OK || extra != nullptr;
    sqlite3_finalize(extra);
    if (more) {
      if (error) *error = QStringLiteral("SQL text holds more than one statement");
      sqlite3_finalize(stmt);
      return Statement();
    }
  }
  return Statement(db_, stmt);
}

// Result rows are stepped through and discarded. rowsAffected comes from the connection's change
// counter for its last completed INSERT, UPDATE or DELETE.
ExecResult Connection::execute(const QString& sql, const QVariantList& values) {
  ExecResult r;
  Statement st = prepare(sql, &r.error);
  if (!st.valid()) return r;
  if (!st.bind(values)) {
    r.error = st.error();
    return r;
  }
  Statement::Step s;
  while ((s = st.step()) == Statement::Step::Row) {
  }
  if (s == Statement::Step::Error) {
    r.error = st.error();
    return r;
  }
  r.ok = true;
  r.rowsAffected = sqlite3_changes64(db_);
  r.lastInsertId = sqlite3_last_insert_rowid(db_);
  return r;
}

// Column names are read before stepping. On a step error, rows already read are cleared, so a
// failed result never carries partial rows.
QueryResult Connection::select(const QString& sql, const QVariantList& values) {
  QueryResult r;
  Statement st = prepare(sql, &r.error);
  if (!st.valid()) return r;
  if (!st.bind(values)) {
    r.error = st.error();
    return r;
  }
  const int n = st.columnCount();
  for (int c = 0; c < n; ++c) r.columns << st.columnName(c);
  Statement::Step s;
  while ((s = st.step()) == Statement::Step::Row) {
    QVariantList row;
    row.reserve(n);
    for (int c = 0; c < n; ++c) row << st.value(c);
    r.rows << row;
  }
  if (s == Statement::Step::Error) {
    r.error = st.error();
    r.rows.clear();
    return r;
  }
  r.ok = true;
  return r;
}

bool Connection::script(const QString& sql, QString* error) {
  char* msg = nullptr;
  // The message buffer is allocated by SQLite and must be released with sqlite3_free, as done
  // below.
  const int rc = sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    if (error) *error = msg ? QString::fromUtf8(msg) : errText(db_);
    sqlite3_free(msg);
    return false;
  }
  return true;
}

// SQLite leaves autocommit mode while a transaction is open.
bool Connection::inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

QString Connection::lastError() const { return errText(db_); }

Transaction::Transaction(Connection& db) : db_(db) {
  // IMMEDIATE takes the write lock at once, so waiting for another writer happens here and not in
  // the middle of the writes.
  begun_ = db_.script(QStringLiteral("BEGIN IMMEDIATE"), &error_);
}

Transaction::~Transaction() {
  if (begun_ && !done_) rollback();
}

// A failed COMMIT rolls back. Either outcome sets done_, so later commits return false and the
// destructor does nothing.
bool Transaction::commit() {
  if (!begun_ || done_) return false;
  if (!db_.script(QStringLiteral("COMMIT"), &error_)) {
    rollback();
    return false;
  }
  done_ = true;
  return true;
}

// With ok false, this rolls back and returns false, leaving `error` untouched.
bool Transaction::commitIf(bool ok, QString* error) {
  if (ok && !commit()) {
    if (error) *error = error_;
    return false;
  }
  if (!ok) rollback();
  return ok;
}

void Transaction::rollback() {
  if (!begun_ || done_) return;
  // done_ is set first. ROLLBACK is sent only while SQLite still reports an open transaction,
  // because some errors end it automatically.
  done_ = true;
  if (db_.inTransaction()) db_.script(QStringLiteral("ROLLBACK"));
}

// Doubles each single quote and wraps the text; for example, it's becomes 'it''s'.
QString quoteLiteral(const QString& text) {
  QString out = text;
  out.replace(QLatin1Char('\''), QStringLiteral("''"));
  return QLatin1Char('\'') + out + QLatin1Char('\'');
}

}  // namespace penvale::sql
