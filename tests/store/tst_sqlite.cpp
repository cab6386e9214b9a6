/*
 * Exercises sql::Connection and its helpers against real SQLite databases, either in memory or in
 * a temporary folder. Parameters are written $1, $2 and so on and bound by number from a
 * QVariantList. Any other parameter form, a missing value or a second statement makes select and
 * execute fail with an error naming the cause, while script runs several statements. Values of
 * each storage class must come back with their type, Transaction rolls back unless commit() is
 * called, and quoteLiteral builds a string literal that SQL reads back verbatim.
 */
#include <QTemporaryDir>
#include <QtTest>

#include "store/sqlite.h"
#include "testenv.h"

using namespace penvale;

class TstSqlite : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void bindsByName();
  void refusesUnboundParameters_data();
  void refusesUnboundParameters();
  void refusesSecondStatement();
  void valuesRoundTrip_data();
  void valuesRoundTrip();
  void transactionRollsBackUnlessCommitted();
  void quoteLiteralDoublesQuotes();
};

void TstSqlite::bindsByName() {
  QString e;
  auto db = sql::Connection::open(QStringLiteral(":memory:"), &e);
  QVERIFY2(db, qPrintable(e));
  // Values bind by number, not by where the parameter appears: $2 takes the second value, "b".
  const sql::QueryResult r = db->select(QStringLiteral("SELECT $2, $1"), {QStringLiteral("a"), QStringLiteral("b")});
  QVERIFY2(r.ok, qPrintable(r.error));
  QCOMPARE(r.rows.size(), 1);
  QCOMPARE(r.rows[0][0].toString(), QStringLiteral("b"));
  QCOMPARE(r.rows[0][1].toString(), QStringLiteral("a"));

  // One value used twice, out of order, and a value the SQL never names.
  const sql::QueryResult twice =
      db->select(QStringLiteral("SELECT $3 || $1 || $3"), {QStringLiteral("x"), QStringLiteral("unused"), QStringLiteral("y")});
  QVERIFY2(twice.ok, qPrintable(twice.error));
  // $3 gets "y" and $1 gets "x", giving "yxy". The unused second value is not an error.
  QCOMPARE(twice.scalar().toString(), QStringLiteral("yxy"));
}

// Each row gives the SQL, how many values to pass, and the parameter text the error must name.
void TstSqlite::refusesUnboundParameters_data() {
  QTest::addColumn<QString>("sql");
  QTest::addColumn<int>("values");
  QTest::addColumn<QString>("named");
  QTest::newRow("$2 without a second value") << "SELECT $1, $2" << 1 << "$2";
  QTest::newRow("no values at all") << "SELECT $1" << 0 << "$1";
  QTest::newRow("positional ?") << "SELECT ?" << 1 << "?";
  QTest::newRow("colon name") << "SELECT :a" << 1 << ":a";
  // $0 and $01 fail even though a value is present: numbering starts at 1 and allows no leading
  // zero.
  QTest::newRow("$0") << "SELECT $0" << 1 << "$0";
  QTest::newRow("$01 is not $1") << "SELECT $01" << 1 << "$01";
}

void TstSqlite::refusesUnboundParameters() {
  QFETCH(QString, sql);
  QFETCH(int, values);
  QFETCH(QString, named);
  auto db = sql::Connection::open(QStringLiteral(":memory:"), nullptr);
  QVERIFY(db);
  QVariantList vals;
  // The values are 0, 1 and so on; only how many there are matters.
  for (int i = 0; i < values; ++i) vals << i;
  const sql::QueryResult r = db->select(sql, vals);
  QVERIFY(!r.ok);
  QVERIFY(r.rows.isEmpty());
  QVERIFY2(r.error.contains(named), qPrintable(r.error));
  // execute must refuse in the same way as select and name the same parameter.
  const sql::ExecResult x = db->execute(sql, vals);
  QVERIFY(!x.ok);
  QVERIFY2(x.error.contains(named), qPrintable(x.error));
}

void TstSqlite::refusesSecondStatement() {
  auto db = sql::Connection::open(QStringLiteral(":memory:"), nullptr);
  QVERIFY(db);
  QVERIFY(db->execute(QStringLiteral("CREATE TABLE t (v INTEGER)")).ok);
  // Without the check the second INSERT would be dropped without a word.
  const sql::ExecResult r = db->execute(QStringLiteral("INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)"));
  QVERIFY(!r.ok);
  // Count 0: the two statements are rejected before the first INSERT runs.
  QCOMPARE(db->select(QStringLiteral("SELECT count(*) FROM t")).scalar().toInt(), 0);
  // A trailing semicolon, blank space or comment is still one statement.
  QVERIFY(db->execute(QStringLiteral("INSERT INTO t VALUES ($1);  -- one\n"), {3}).ok);
  QCOMPARE(db->select(QStringLiteral("SELECT v FROM t")).scalar().toInt(), 3);
  QVERIFY(db->script(QStringLiteral("INSERT INTO t VALUES (4); INSERT INTO t VALUES (5);")));
  // script runs every statement, so 4 and 5 join 3 for a count of 3.
  QCOMPARE(db->select(QStringLiteral("SELECT count(*) FROM t")).scalar().toInt(), 3);
}

void TstSqlite::valuesRoundTrip_data() {
  QTest::addColumn<QVariant>("value");
  QTest::addColumn<QString>("sqlType");
  QTest::newRow("int64 max") << QVariant::fromValue<qint64>(std::numeric_limits<qint64>::max()) << "integer";
  QTest::newRow("negative int64") << QVariant::fromValue<qint64>(-1767225600000) << "integer";
  QTest::newRow("bool") << QVariant(true) << "integer";
  QTest::newRow("double") << QVariant(0.1 + 0.2) << "real";
  QTest::newRow("CJK text with ideographic spaces")
      << QVariant(QStringLiteral("　　第一章　风起 😀")) << "text";
  // An empty QString must be stored as text, not as NULL.
  QTest::newRow("empty text is not null") << QVariant(QString(QLatin1String(""))) << "text";
  QTest::newRow("null") << QVariant() << "null";
  // Contains zero bytes, which must survive binding and reading with all 4 bytes kept.
  QTest::newRow("blob with zero bytes") << QVariant(QByteArray("\x00\x01\xff\x00", 4)) << "blob";
}

void TstSqlite::valuesRoundTrip() {
  QFETCH(QVariant, value);
  QFETCH(QString, sqlType);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QString e;
  auto db = sql::Connection::open(dir.filePath(QStringLiteral("t.db")), &e);
  QVERIFY2(db, qPrintable(e));
  // The column has no declared type, so typeof reports the storage class each bound value
  // received.
  QVERIFY(db->execute(QStringLiteral("CREATE TABLE t (v)")).ok);
  const sql::ExecResult ins = db->execute(QStringLiteral("INSERT INTO t (v) VALUES ($1)"), {value});
  QVERIFY2(ins.ok, qPrintable(ins.error));
  QCOMPARE(ins.rowsAffected, 1);

  const sql::QueryResult r = db->select(QStringLiteral("SELECT v, typeof(v) FROM t"));
  QVERIFY2(r.ok, qPrintable(r.error));
  // The row is read by its column name as written in the SELECT, "typeof(v)".
  QCOMPARE(r.row(0).value(QStringLiteral("typeof(v)")).toString(), sqlType);
  const QVariant back = r.rows[0][0];
  if (sqlType == QLatin1String("null")) {
    QVERIFY(!back.isValid());
  } else if (sqlType == QLatin1String("blob")) {
    QCOMPARE(back.toByteArray(), value.toByteArray());
  } else if (sqlType == QLatin1String("real")) {
    QCOMPARE(back.toDouble(), value.toDouble());
  } else if (sqlType == QLatin1String("integer")) {
    QCOMPARE(back.toLongLong(), value.toLongLong());
  } else {
    QCOMPARE(back.toString(), value.toString());
  }
  // Bound back as a parameter, the value finds its own row.
  if (sqlType != QLatin1String("null"))
    QCOMPARE(db->select(QStringLiteral("SELECT count(*) FROM t WHERE v = $1"), {value}).scalar().toInt(), 1);
}

void TstSqlite::transactionRollsBackUnlessCommitted() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  auto db = sql::Connection::open(dir.filePath(QStringLiteral("t.db")), nullptr);
  QVERIFY(db);
  QVERIFY(db->execute(QStringLiteral("CREATE TABLE t (v TEXT)")).ok);
  {
    sql::Transaction tx(*db);
    QVERIFY2(tx.ok(), qPrintable(tx.error()));
    QVERIFY(db->inTransaction());
    // A second BEGIN inside fails instead of nesting silently.
    sql::Transaction inner(*db);
    QVERIFY(!inner.ok());
    QVERIFY(db->execute(QStringLiteral("INSERT INTO t VALUES ($1)"), {QStringLiteral("lost")}).ok);
  }
  // Leaving the scope without commit() rolled the outer transaction back, so "lost" is gone.
  QVERIFY(!db->inTransaction());
  QCOMPARE(db->select(QStringLiteral("SELECT count(*) FROM t")).scalar().toInt(), 0);
  {
    sql::Transaction tx(*db);
    QVERIFY(db->execute(QStringLiteral("INSERT INTO t VALUES ($1)"), {QStringLiteral("kept")}).ok);
    QVERIFY(tx.commit());
    // A second commit() fails once the transaction has ended.
    QVERIFY(!tx.commit());
  }
  // What a second connection sees is what reached the file.
  auto other = sql::Connection::open(dir.filePath(QStringLiteral("t.db")), nullptr, sql::Connection::Mode::ReadOnly);
  QVERIFY(other);
  QCOMPARE(other->select(QStringLiteral("SELECT v FROM t")).scalar().toString(), QStringLiteral("kept"));
}

void TstSqlite::quoteLiteralDoublesQuotes() {
  // Each single quote is doubled and the whole string is wrapped in quotes, so it's becomes it''s.
  QCOMPARE(sql::quoteLiteral(QStringLiteral("C:/it's/a'b")), QStringLiteral("'C:/it''s/a''b'"));
  auto db = sql::Connection::open(QStringLiteral(":memory:"), nullptr);
  QVERIFY(db);
  const QString tricky = QStringLiteral("x'); DROP TABLE t; --");
  // The injected text stays inside one literal and comes back unchanged as the selected value.
  QCOMPARE(db->select(QStringLiteral("SELECT ") + sql::quoteLiteral(tricky)).scalar().toString(), tricky);
}

PENVALE_TEST_MAIN(TstSqlite)
#include "tst_sqlite.moc"
