#pragma once
// A library on real files in a throw-away folder, with the backup files, the backup service
// and the snapshots over it, and a manual clock that starts at the real time (file times
// come from the real clock).
#include <QDateTime>
#include <QtTest>
#include <memory>

#include "core/workdoc.h"
#include "host/backups.h"
#include "host/places.h"
#include "logic/safety/backup_service.h"
#include "logic/safety/backup_snapshots.h"
#include "manual_time.h"
#include "store/kvstore.h"
#include "store/libdb.h"
#include "store/sqlite.h"
#include "store/workstore.h"
#include "temp_places.h"

namespace penvale::testing {

struct BackupEnv {
  TempPlaces tmp;
  host::Places places{tmp.env()};
  ManualClock clock{QDateTime::currentMSecsSinceEpoch()};
  std::unique_ptr<LibraryDb> db;
  std::unique_ptr<KvStore> kv;
  std::unique_ptr<WorkStore> works;
  std::unique_ptr<host::BackupFiles> files;
  std::unique_ptr<safety::BackupService> backups;
  std::unique_ptr<safety::DbSnapshots> snapshots;

  BackupEnv() { open(); }

  QString dbPath() { return places.dbFile().value(); }

  void open() {
    db = std::make_unique<LibraryDb>(DbLocation{[this](QString* e) {
                                                  const auto f = places.dbFile();
                                                  if (!f) *e = f.error();
                                                  return f.valueOr({});
                                                },
                                                [this] { return places.backupDir().valueOr({}); }},
                                     clock);
    kv = KvStore::open(tmp.tmp.filePath(QStringLiteral("kv.sqlite")));
    works = std::make_unique<WorkStore>(*db, *kv, clock);
    files = std::make_unique<host::BackupFiles>(places, clock);
    backups = std::make_unique<safety::BackupService>(*works, *db, nullptr, *files, clock);
    snapshots = std::make_unique<safety::DbSnapshots>(*files, *kv, clock, [this](QString* e) {
      const auto f = places.dbFile();
      if (!f) *e = f.error();
      return f.valueOr({});
    });
  }
  void close() {
    snapshots.reset();
    backups.reset();
    files.reset();
    works.reset();
    kv.reset();
    db.reset();
  }

  sql::Connection& sql() { return *db->get(); }
  QVariant scalar(const QString& text, const QVariantList& values = {}) {
    return sql().select(text, values).scalar();
  }
  void exec(const QString& text, const QVariantList& values = {}) {
    const auto r = sql().execute(text, values);
    QVERIFY2(r.ok, qPrintable(text + QStringLiteral(": ") + r.error));
  }
};

/// A book of `chapters` chapters in volumes of 100, each chapter a few paragraphs that name
/// its number, so a mixed-up or lost chapter shows.
inline WorkDoc makeBook(int chapters, int paragraphs = 6) {
  WorkDoc doc;
  doc.title = QStringLiteral("长夜行");
  for (int i = 0; i < chapters; ++i) {
    if (i % 100 == 0)
      doc.volumes.append({QStringLiteral("v%1").arg(i / 100), QStringLiteral("第%1卷").arg(i / 100 + 1), {}});
    Chapter ch;
    ch.id = QStringLiteral("c%1").arg(i);
    ch.title = QStringLiteral("第%1章 风起").arg(i + 1);
    for (int p = 0; p < paragraphs; ++p)
      ch.content +=
          QStringLiteral("<p>　　第%1章第%2段。夜色沉沉，城头的灯一盏一盏灭了，他握紧了手里的刀。</p>")
              .arg(i + 1)
              .arg(p + 1);
    ch.chars = 30 * paragraphs;
    ch.updatedAt = 1767225600000 + i;
    doc.volumes.last().chapters.append(ch);
  }
  return doc;
}

}  // namespace penvale::testing
