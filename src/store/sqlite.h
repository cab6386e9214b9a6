#pragma once
// A small RAII wrapper over SQLite's C API. SQL texts use $1 … $n; values are bound by
// parameter name, so "SELECT $2, $1" binds the second value to $2 wherever it stands.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace penvale::sql {

struct ExecResult {
  bool ok = false;
  QString error;
  qint64 rowsAffected = 0;
  qint64 lastInsertId = 0;
};

struct QueryResult {
  bool ok = false;
  QString error;
  QStringList columns;
  QList<QVariantList> rows;
  /// Row `i` as an object keyed by column name.
  QVariantMap row(int i) const;
  /// The first column of the first row, or an invalid QVariant.
  QVariant scalar() const;
};

class Statement {
 public:
  enum class Step { Row, Done, Error };

  Statement() = default;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  bool valid() const { return stmt_ != nullptr; }
  /// Binds value k-1 to the parameter named "$k". Fails when the SQL names a parameter
  /// other than $1 … $n with n = values.size().
  bool bind(const QVariantList& values);
  Step step();
  bool reset();

  int columnCount() const;
  QString columnName(int col) const;
  bool isNull(int col) const;
  qint64 int64(int col) const;
  double real(int col) const;
  QString text(int col) const;
  QVariant value(int col) const;

  QString error() const { return error_; }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  QString error_;
};

class Connection {
 public:
  enum class Mode { ReadWriteCreate, ReadWrite, ReadOnly };

  /// Opens (and in ReadWriteCreate mode creates) the database file. On failure returns
  /// null and sets `error`.
  static std::unique_ptr<Connection> open(const QString& path, QString* error = nullptr,
                                          Mode mode = Mode::ReadWriteCreate);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* raw() const { return db_; }
  QString path() const { return path_; }

  /// Prepares one statement; on failure the statement is invalid and `error` is set.
  Statement prepare(const QString& sql, QString* error = nullptr);
  ExecResult execute(const QString& sql, const QVariantList& values = {});
  QueryResult select(const QString& sql, const QVariantList& values = {});
  /// Runs several statements without parameters (schema scripts, pragmas).
  bool script(const QString& sql, QString* error = nullptr);
  bool inTransaction() const;
  QString lastError() const;

 private:
  Connection(sqlite3* db, QString path) : db_(db), path_(std::move(path)) {}
  sqlite3* db_ = nullptr;
  QString path_;
};

/// BEGIN IMMEDIATE … COMMIT; rolled back when destroyed without a successful commit.
class Transaction {
 public:
  explicit Transaction(Connection& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  bool ok() const { return begun_; }
  QString error() const { return error_; }
  bool commit();
  void rollback();
  /// The end of a logical write: commits when `ok`, else rolls back. False when either the
  /// write or the commit failed; a commit failure's text goes to `error`.
  bool commitIf(bool ok, QString* error);

 private:
  Connection& db_;
  bool begun_ = false;
  bool done_ = false;
  QString error_;
};

/// Quotes a text as an SQL string literal (single quotes doubled), for the few statements
/// that cannot take parameters, such as VACUUM INTO on some SQLite versions.
QString quoteLiteral(const QString& text);

}  // namespace penvale::sql
