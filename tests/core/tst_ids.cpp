/*
 * Checks the id helpers: base36 encoding against a table, the shape and randomness of storeId,
 * which is a prefix, the base36 timestamp and a four-character tail, and the counter that
 * EditorIds shares across kinds.
 */
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include "core/ids.h"
#include "testenv.h"

using namespace penvale;

class TstIds : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void base36_data();
  void base36();
  void storeIds();
  void editorIdsShareOneCounter();
};

void TstIds::base36_data() {
  QTest::addColumn<qint64>("value");
  QTest::addColumn<QString>("text");
  QTest::newRow("zero") << qint64(0) << QStringLiteral("0");
  QTest::newRow("last digit") << qint64(35) << QStringLiteral("z");
  QTest::newRow("carry") << qint64(36) << QStringLiteral("10");
  // The same timestamp is used in storeIds below, whose expected pattern embeds this text after
  // the prefix.
  QTest::newRow("epoch ms") << qint64(1767225600000) << QStringLiteral("mjuohs00");
}

void TstIds::base36() {
  QFETCH(qint64, value);
  QFETCH(QString, text);
  QCOMPARE(ids::base36(value), text);
}

void TstIds::storeIds() {
  const QRegularExpression shape(QStringLiteral("^evmjuohs00[0-9a-z]{4}$"));
  QSet<QString> seen;
  // All 200 ids share one timestamp, so the random tail is the only part that can differ.
  for (int i = 0; i < 200; ++i) {
    const QString id = ids::storeId(QStringLiteral("ev"), 1767225600000);
    QVERIFY2(shape.match(id).hasMatch(), qPrintable(id));
    seen.insert(id);
  }
  // 36^4 random tails: 200 draws in the same millisecond should almost never collide.
  QVERIFY(seen.size() >= 198);
}

void TstIds::editorIdsShareOneCounter() {
  ids::EditorIds a;
  // volume and chapter draw from one counter, so the chapter after volume 0 gets 1, even with a
  // different kind and timestamp.
  QCOMPARE(a.volume(1767225600000), QStringLiteral("vol-1767225600000-0"));
  QCOMPARE(a.chapter(1767225600001), QStringLiteral("ch-1767225600001-1"));
  QCOMPARE(a.chapter(1767225600001), QStringLiteral("ch-1767225600001-2"));
  ids::EditorIds b;  // a new run starts from 0 again
  QCOMPARE(b.chapter(5), QStringLiteral("ch-5-0"));
}

PENVALE_TEST_MAIN(TstIds)
#include "tst_ids.moc"
