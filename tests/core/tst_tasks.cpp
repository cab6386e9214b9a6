/*
 * Tests BackgroundTasks: work runs on a pool thread, while progress and result callbacks are
 * delivered on the thread of the context object, and are dropped once the context is destroyed or
 * the handle discarded. Tasks given the same lane name run one at a time in call order, and tasks
 * without a lane run side by side up to the pool size. Semaphores with the 10 s limit of await
 * coordinate the worker and test threads. The QTRY macros spin the test thread's event loop so
 * that queued deliveries can arrive.
 */
#include <QMutex>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <memory>

#include "core/tasks.h"
#include "testenv.h"

using namespace penvale::tasks;

namespace {

// A latch the worker waits on; a test that goes wrong fails instead of hanging.
bool await(QSemaphore& s) { return s.tryAcquire(1, 10000); }

}  // namespace

class TestTasks : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void resultAndProgressArriveOnTheContextThread();
  void cancelledWorkStillReportsWhatItReturned();
  void nothingArrivesAfterTheContextIsGoneOrAfterDiscard();
  void laneRunsOneAtATimeInCallOrder();
  void poolRunsTasksSideBySide();
  void waitForLaneBlocksUntilTheWorkReturned();
  void progressParts();
};

void TestTasks::resultAndProgressArriveOnTheContextThread() {
  // A pool of two threads; the work lambda only fills workThread, which is read after done is
  // seen.
  BackgroundTasks tasks(2);
  QObject context;
  QThread* workThread = nullptr;
  QThread* doneThread = nullptr;
  QList<int> seen;
  int result = 0;
  bool done = false;
  tasks.run(
      {u"sum"_qs, {}},
      [&workThread](CancelToken&, Progress& progress) {
        workThread = QThread::currentThread();
        int sum = 0;
        for (int i = 1; i <= 1000; ++i) {
          sum += i;
          // The 1000 steps map onto percentages 0 to 100, so most steps repeat the previous value;
          // the expected list shows that repeats are not reported again.
          progress.step(i, 1000);
        }
        return sum;
      },
      &context,
      [&](int sum) {
        doneThread = QThread::currentThread();
        result = sum;
        done = true;
      },
      [&seen](int p) { seen << p; });
  QTRY_VERIFY(done);
  QCOMPARE(result, 500500);
  QVERIFY(workThread != QThread::currentThread());
  // The context was created on the test thread, so the result callback must run there too.
  QCOMPARE(doneThread, QThread::currentThread());
  // Every change arrives once, in order, before the result.
  QList<int> expected;
  for (int p = 0; p <= 100; ++p) expected << p;
  QCOMPARE(seen, expected);
}

void TestTasks::cancelledWorkStillReportsWhatItReturned() {
  BackgroundTasks tasks(2);
  QObject context;
  QSemaphore started;
  QString outcome;
  const TaskHandle h = tasks.run(
      {u"loop"_qs, {}},
      [&started](CancelToken& token, Progress&) {
        // Signals that the loop has really started, so pending and runningNames are checked while
        // the work is running.
        started.release();
        while (!token.cancelled()) QThread::yieldCurrentThread();
        return u"stopped"_qs;
      },
      &context, [&outcome](const QString& s) { outcome = s; });
  QVERIFY(await(started));
  QVERIFY(h.pending());
  QCOMPARE(tasks.runningNames(), QStringList{u"loop"_qs});
  // cancel only raises the token the loop polls; the work then returns normally, and its return
  // value is still delivered.
  h.cancel();
  QVERIFY(h.cancelled());
  QTRY_COMPARE(outcome, u"stopped"_qs);
  QVERIFY(!h.pending());
  h.wait();
  QTRY_VERIFY(tasks.runningNames().isEmpty());
}

void TestTasks::nothingArrivesAfterTheContextIsGoneOrAfterDiscard() {
  BackgroundTasks tasks(2);
  QSemaphore release;
  int deliveries = 0;
  auto context = std::make_unique<QObject>();
  const TaskHandle gone = tasks.run(
      {u"a"_qs, {}},
      [&release](CancelToken&, Progress& p) {
        // The worker blocks here until the context is already gone, so both its progress and its
        // result are produced afterwards.
        await(release);
        p.set(50);
        return 1;
      },
      context.get(), [&deliveries](int) { ++deliveries; }, [&deliveries](int) { ++deliveries; });
  context.reset();
  release.release();
  // Waits until the work has returned, so anything it reported has been queued before the checks
  // below.
  gone.wait();

  // Discarded while its result is already queued: it is dropped on arrival.
  QObject kept;
  const TaskHandle dropped = tasks.run(
      {u"b"_qs, {}},
      [](CancelToken&, Progress& p) {
        p.set(100);
        return 2;
      },
      &kept, [&deliveries](int) { ++deliveries; }, [&deliveries](int) { ++deliveries; });
  dropped.wait();
  // After wait the result is queued but not yet delivered, because this thread has not spun its
  // event loop since run.
  dropped.discard();
  QVERIFY(!dropped.pending());

  // A third task to the same context proves the queue was processed.
  bool third = false;
  tasks.run(
      {u"c"_qs, {}}, [](CancelToken&, Progress&) { return 3; }, &kept, [&third](int) { third = true; });
  QTRY_VERIFY(third);
  // One more pass of the event loop delivers anything still queued; deliveries must stay 0 after
  // it.
  QCoreApplication::processEvents();
  QCOMPARE(deliveries, 0);
}

void TestTasks::laneRunsOneAtATimeInCallOrder() {
  // Four threads are available, so only the lane can be what keeps the tasks to one at a time.
  BackgroundTasks tasks(4);
  QObject context;
  QMutex mutex;
  QStringList trace;
  std::atomic_int inside{0};
  std::atomic_int most{0};
  QList<int> results;
  for (int i = 0; i < 8; ++i) {
    tasks.run(
        {u"backup"_qs, u"lane"_qs},
        [&, i](CancelToken&, Progress&) {
          // inside counts the bodies currently running and most keeps the highest count seen; any
          // overlap would push most to 2.
          const int now = ++inside;
          most = std::max(most.load(), now);
          {
            QMutexLocker lock(&mutex);
            trace << QStringLiteral("in%1").arg(i);
          }
          // The volatile busy loop keeps each body running long enough for an overlap to show.
          volatile qint64 x = 0;
          for (int k = 0; k < 200000; ++k) x = x + k;
          {
            QMutexLocker lock(&mutex);
            trace << QStringLiteral("out%1").arg(i);
          }
          --inside;
          return i;
        },
        &context, [&results](int r) { results << r; });
  }
  // This returns once the work has run, but results are delivered through the event loop, hence
  // the QTRY below.
  tasks.waitForLane(u"lane"_qs);
  QCOMPARE(most.load(), 1);
  QStringList expected;
  for (int i = 0; i < 8; ++i) expected << QStringLiteral("in%1").arg(i) << QStringLiteral("out%1").arg(i);
  QCOMPARE(trace, expected);
  QTRY_COMPARE(results.size(), 8);
  QCOMPARE(results, (QList<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

void TestTasks::poolRunsTasksSideBySide() {
  BackgroundTasks tasks(2);
  QObject context;
  // Each waits for the other to have started: only two tasks at once get through.
  QSemaphore a, b;
  bool okA = false, okB = false;
  tasks.run(
      {u"a"_qs, {}},
      [&](CancelToken&, Progress&) {
        a.release();
        // Returns false if b is not released within 10 s, which happens only if the two tasks
        // cannot run at the same time.
        return await(b);
      },
      &context, [&okA](bool ok) { okA = ok; });
  tasks.run(
      {u"b"_qs, {}},
      [&](CancelToken&, Progress&) {
        b.release();
        return await(a);
      },
      &context, [&okB](bool ok) { okB = ok; });
  // Blocks this thread until the work is over; the results arrive only once QTRY spins the event
  // loop.
  tasks.waitForAll();
  QTRY_VERIFY(okA && okB);
}

void TestTasks::waitForLaneBlocksUntilTheWorkReturned() {
  BackgroundTasks tasks(2);
  QObject context;
  std::atomic_int written{0};
  int delivered = 0;
  for (int i = 0; i < 3; ++i) {
    tasks.run(
        {u"w"_qs, u"backups"_qs},
        [&written](CancelToken&, Progress&) {
          volatile qint64 x = 0;
          for (int k = 0; k < 100000; ++k) x = x + k;
          // The atomic increment gives the three tasks distinct counts even if they overlap.
          return ++written;
        },
        &context, [&delivered](int) { ++delivered; });
  }
  tasks.waitForLane(u"backups"_qs);
  // The work is over; the results wait for this thread's event loop.
  QCOMPARE(written.load(), 3);
  QCOMPARE(delivered, 0);
  QTRY_COMPARE(delivered, 3);
}

void TestTasks::progressParts() {
  QList<int> seen;
  Progress whole([&seen](int p) { seen << p; });
  {
    // part(0, 60) maps the child's 0 to 100 onto 0 to 60 of whole: step(1, 2) is 50 and gives 30,
    // step(2, 2) gives 60.
    Progress render = whole.part(0, 60);
    render.step(1, 2);
    render.step(2, 2);
    render.set(100);  // unchanged: not reported again
    // This child covers 60 to 100: set(50) gives 60 + 20 = 80, and set(150) is clamped to 100,
    // giving 100.
    Progress write = whole.part(60, 100);
    write.set(50);
    write.set(150);  // clamped
  }
  QCOMPARE(seen, (QList<int>{30, 60, 80, 100}));
  QCOMPARE(whole.value(), 100);
}

PENVALE_TEST_MAIN(TestTasks)
#include "tst_tasks.moc"
