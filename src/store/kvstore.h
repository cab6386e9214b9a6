#pragma once
// The key–value store of settings, caches and per-work records: its own SQLite file, so it
// survives a crash of the program and a failure of the library database. Every write is
// committed at once.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace penvale {

namespace sql {
class Connection;
}

class KvStore {
 public:
  /// Opens or creates the store at `path` (":memory:" for a store that lives in memory),
  /// creating missing parent folders. Null on failure, with `error` set.
  static std::unique_ptr<KvStore> open(const QString& path, QString* error = nullptr);
  ~KvStore();

  QString path() const;
  std::optional<QString> get(const QString& key) const;
  QString value(const QString& key, const QString& fallback = {}) const;
  bool set(const QString& key, const QString& value);
  bool remove(const QString& key);
  /// Keys that begin with `prefix`, sorted.
  QStringList keys(const QString& prefix = {}) const;
  /// (key, value) pairs whose key begins with `prefix`, sorted by key.
  QList<QPair<QString, QString>> entries(const QString& prefix = {}) const;
  /// Rewrites the file without free pages and empties the write-ahead log, so that values
  /// removed or overwritten before (a secret stripped from an old entry) leave no bytes behind.
  bool compact();
  /// Closes the file; later calls fail (get gives nothing). Used before the folder is wiped.
  void close();
  bool isOpen() const;

 private:
  KvStore();
  std::unique_ptr<sql::Connection> db_;
  QString path_;
};

}  // namespace penvale
