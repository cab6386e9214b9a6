#include <QtTest>

#include "store/versionstore.h"
#include "store/worktables.h"
#include "testenv.h"
#include "workstore_fixture.h"

using namespace penvale;
using namespace penvale::testing;

class TstWorkTables : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // A table added to the schema without an entry would keep its rows through a purge and
  // be missing from backups: every table that holds rows of a work has exactly one entry.
  void everyPerWorkTableHasOneEntry() {
    StoreEnv env;
    // The version table is made on first use.
    VersionStore versions(env.db, env.clock);
    QVERIFY(versions.recordVersion(chapter(u"c1"_qs, u"一"_qs, u"<p>x</p>"_qs, 1, 1), u"c1"_qs));

    QStringList perWork;
    const auto tables = env.sql().select(
        u"SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"_qs);
    QVERIFY(tables.ok);
    for (const QVariantList& row : tables.rows) {
      const QString name = row.value(0).toString();
      const auto cols = env.sql().select(u"SELECT name FROM pragma_table_info($1)"_qs, {name});
      QStringList names;
      for (const QVariantList& c : cols.rows) names << c.value(0).toString();
      // Rows of a work carry its id, or are keyed by it, or hang on its chapters.
      if (names.contains(u"work_id"_qs) || names.contains(u"chapter_id"_qs) || name == u"book"_qs ||
          name == u"works"_qs || name == u"documents"_qs)
        perWork << name;
    }
    QVERIFY(perWork.size() >= 12);

    QStringList registered;
    for (const WorkTable& t : workTableRegistry()) {
      QVERIFY(!t.tables.isEmpty());
      QVERIFY2(t.purge, qPrintable(t.tables.join(u',')));
      registered << t.tables;
    }
    perWork.sort();
    QStringList unique = registered;
    unique.removeDuplicates();
    QCOMPARE(unique.size(), registered.size());
    registered.sort();
    QCOMPARE(registered, perWork);
  }
};

PENVALE_TEST_MAIN(TstWorkTables)
#include "tst_worktables.moc"
