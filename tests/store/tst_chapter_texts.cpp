/*
 * Tests reading the live chapter texts of one work through a read-only connection, directly and on
 * a background pool. The seed helper writes two works; the first has chapter c0 deleted. The tests
 * check that a reader sees the last committed text while another connection holds an open write.
 * They also cover progress steps, stopping between rows, and delivery of the result or the error
 * on the thread of the given context object.
 */
#include <QSignalSpy>
#include <QtTest>

#include "store/chapter_texts.h"
#include "testenv.h"
#include "workstore_fixture.h"

using namespace penvale;
using namespace penvale::testing;

namespace {

// Two works; the first has `n` chapters, one of them deleted.
QString seed(StoreEnv& env, int n) {
  const QString id = u"w1"_qs;
  insertWork(env, id, u"长夜"_qs, 1);
  QList<Chapter> chapters;
  for (int i = 0; i < n; ++i)
    chapters << chapter(QStringLiteral("c%1").arg(i), QStringLiteral("第%1章").arg(i + 1),
                        QStringLiteral("<p>正文%1</p>").arg(i), 3, 1000 + i);
  if (env.store->writeAll(document(u"长夜"_qs, {volume(u"v1"_qs, u"第一卷"_qs, chapters)}), id) !=
      kStorageLabelSqlite)
    qWarning("seeding failed");
  // c0 is marked deleted at time 5000, so every read below must skip it.
  env.store->deleteChapterRow(u"c0"_qs, 5000);
  const QString other = u"w2"_qs;
  insertWork(env, other, u"别的书"_qs, 1);
  env.store->writeAll(document(u"别的书"_qs, {volume(u"w1"_qs, u"卷"_qs,
                                                     {chapter(u"x1"_qs, u"甲"_qs, u"<p>别的</p>"_qs, 2)})}),
                      other);
  return id;
}

}  // namespace

class TestChapterTexts : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void readsWhileTheMainConnectionWrites();
  void stopsBetweenRows();
  void deliversOnTheContextThreadOrTheError();
};

void TestChapterTexts::readsWhileTheMainConnectionWrites() {
  StoreEnv env;
  const QString id = seed(env, 5);
  QString error;
  // A separate read-only connection; the write attempt below must fail on it.
  auto reader = env.db.openReadOnly(&error);
  QVERIFY2(reader, qPrintable(error));
  QVERIFY(!reader->execute(u"UPDATE chapters SET content = ''"_qs).ok);  // it cannot write

  // The window's connection holds a write open: the worker reads the last committed text
  // without waiting for it.
  sql::Transaction tx(env.sql());
  QVERIFY(tx.ok());
  env.exec(u"UPDATE chapters SET content = '<p>未提交</p>' WHERE id = 'c1'"_qs);

  tasks::CancelToken token;
  QList<int> seen;
  tasks::Progress progress([&seen](int p) { seen << p; });
  const ChapterTexts texts = readChapterTexts(*reader, id, token, progress);
  QVERIFY2(texts.ok, qPrintable(texts.error));
  QVERIFY(!texts.stopped);
  QCOMPARE(texts.byId.size(), 4);  // c0 is deleted, x1 belongs to the other work
  QVERIFY(!texts.byId.contains(u"c0"_qs));
  QVERIFY(!texts.byId.contains(u"x1"_qs));
  QCOMPARE(texts.byId.value(u"c1"_qs).content, u"<p>正文1</p>"_qs);
  QCOMPARE(texts.byId.value(u"c4"_qs).chars, 3);
  QCOMPARE(texts.byId.value(u"c4"_qs).updatedAt, 1004);
  // Four live rows: progress starts at 0 and rises 25 per row up to 100.
  QCOMPARE(seen, (QList<int>{0, 25, 50, 75, 100}));
  tx.rollback();
}

void TestChapterTexts::stopsBetweenRows() {
  StoreEnv env;
  const QString id = seed(env, 101);
  auto reader = env.db.openReadOnly();
  QVERIFY(reader);
  tasks::CancelToken token;
  // The stop arrives while the rows are being read.
  tasks::Progress progress([&token](int p) {
    // With 100 live chapters each row is 1 percent, so the stop raised at 30 leaves exactly 30
    // rows read.
    if (p >= 30) token.cancel();
  });
  const ChapterTexts texts = readChapterTexts(*reader, id, token, progress);
  QVERIFY(texts.stopped);
  QVERIFY(!texts.ok);
  QCOMPARE(texts.byId.size(), 30);
}

void TestChapterTexts::deliversOnTheContextThreadOrTheError() {
  StoreEnv env;
  const QString id = seed(env, 20);
  // A pool of two workers; QTRY_VERIFY below spins the event loop until the callback has run on
  // the test thread, which owns context.
  tasks::BackgroundTasks tasks(2);
  QObject context;
  std::optional<ChapterTexts> got;
  QThread* doneThread = nullptr;
  int lastProgress = -1;
  loadChapterTexts(
      env.db, tasks, id, &context,
      [&](const ChapterTexts& t) {
        got = t;
        doneThread = QThread::currentThread();
      },
      [&lastProgress](int p) { lastProgress = p; });
  QTRY_VERIFY(got.has_value());
  QVERIFY2(got->ok, qPrintable(got->error));
  QCOMPARE(got->byId.size(), 19);
  QCOMPARE(got->byId.value(u"c19"_qs).content, u"<p>正文19</p>"_qs);
  QCOMPARE(doneThread, QThread::currentThread());
  QCOMPARE(lastProgress, 100);

  // This environment has no data folder, so the load reports the read error through the same
  // callback.
  StoreEnv missing(false);
  std::optional<ChapterTexts> failed;
  loadChapterTexts(missing.db, tasks, u"w"_qs, &context, [&failed](const ChapterTexts& t) { failed = t; });
  QTRY_VERIFY(failed.has_value());
  QVERIFY(!failed->ok);
  QCOMPARE(failed->error, u"读取章节正文失败：data folder missing"_qs);
}

PENVALE_TEST_MAIN(TestChapterTexts)
#include "tst_chapter_texts.moc"
