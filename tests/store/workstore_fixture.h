#pragma once
// A work store over real files in a throw-away folder: the library database (or one that
// cannot be opened), the key–value store and a manual clock.
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "core/workdoc.h"
#include "manual_time.h"
#include "store/kvstore.h"
#include "store/libdb.h"
#include "store/sqlite.h"
#include "store/workstore.h"
#include "work_builders.h"

namespace penvale::testing {

struct StoreEnv {
  QTemporaryDir dir;
  ManualClock clock;
  LibraryDb db;
  std::unique_ptr<KvStore> kv;
  std::unique_ptr<WorkStore> store;

  /// With `dbOpens` false the database file has no place, as when the data folder is gone.
  explicit StoreEnv(bool dbOpens = true)
      : db(DbLocation{[this, dbOpens](QString* e) {
                        if (dbOpens) return dir.filePath(QStringLiteral("penvale.db"));
                        *e = QStringLiteral("data folder missing");
                        return QString();
                      },
                      {}},
           clock) {
    kv = KvStore::open(dir.filePath(QStringLiteral("profile/kv.db")));
    store = std::make_unique<WorkStore>(db, *kv, clock);
  }

  sql::Connection& sql() { return *db.get(); }

  QVariant scalar(const QString& text, const QVariantList& values = {}) {
    const auto r = sql().select(text, values);
    if (!r.ok) qWarning().noquote() << "query failed:" << text << r.error;
    return r.scalar();
  }

  void exec(const QString& text, const QVariantList& values = {}) {
    const auto r = sql().execute(text, values);
    QVERIFY2(r.ok, qPrintable(text + QStringLiteral(": ") + r.error));
  }

  QString integrity() { return scalar(QStringLiteral("PRAGMA integrity_check")).toString(); }

  QJsonObject kvObject(const QString& key) {
    return QJsonDocument::fromJson(kv->value(key).toUtf8()).object();
  }
};

/// A work row written the way createWork writes it, for tests that need fixed ids.
inline void insertWork(StoreEnv& env, const QString& id, const QString& title, qint64 at) {
  env.exec(
      QStringLiteral("INSERT INTO works (id, title, kind, cover, status, created_at, updated_at, deleted_at) "
                     "VALUES ($1, $2, 'novel', '', 'normal', $3, $3, 0)"),
      {id, title, at});
}

inline QRegularExpression startsWith(const QString& line) {
  return QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(line));
}

}  // namespace penvale::testing
