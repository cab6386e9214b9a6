/*
 * Tests the scheduling layer in two forms: the real QtScheduler, which runs tasks from the Qt
 * event loop and is checked with QTRY polling, and ManualScheduler over a ManualClock, where time
 * moves only when advance or runAll is called, so due times can be compared exactly. Each slot
 * builds its own clock, scheduler and context objects on the stack, so no state carries over
 * between tests. The Debouncer tests use the manual scheduler to show that start re-arms the
 * delay, flush runs a pending call at most once, and that cancel, destruction or a gone owner
 * leave nothing to run.
 */
#include <QTest>
#include <memory>

#include "core/clock.h"
#include "manual_time.h"
#include "testenv.h"

using namespace penvale;
using penvale::testing::ManualClock;
using penvale::testing::ManualScheduler;

class TstClock : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void qtSchedulerRunsLaterNotNow();
  void qtSchedulerCancel();
  void qtSchedulerSkipsDestroyedContext();
  void manualSchedulerOrdersByDueTime();
  void manualSchedulerSkipsDestroyedContext();
  void debouncerRestartsOnStart();
  void debouncerFlushAndCancel();
  void debouncerWithoutContextStillRuns();
  void debouncerOwnerGone();
};

// The real scheduler is checked by order of events, not by measuring time: a task that was
// not cancelled and is due earlier would have run before the later sentinel.
void TstClock::qtSchedulerRunsLaterNotNow() {
  QtScheduler scheduler;
  QObject context;
  bool ran = false;
  // Even a 1 ms delay must not run inside after itself: ran stays false until QTRY_VERIFY spins
  // the event loop while it polls.
  const Scheduler::TaskId id = scheduler.after(1, &context, [&] { ran = true; });
  // The test treats 0 as no id, so a scheduled task must get a nonzero one.
  QVERIFY(id != 0);
  QVERIFY(!ran);
  QTRY_VERIFY_WITH_TIMEOUT(ran, 5000);
  scheduler.cancel(id);  // finished ids are ignored
}

void TstClock::qtSchedulerCancel() {
  QtScheduler scheduler;
  QObject context;
  bool cancelledRan = false;
  bool sentinel = false;
  const Scheduler::TaskId id = scheduler.after(1, &context, [&] { cancelledRan = true; });
  // The sentinel is due 4 ms after the cancelled task, so by the time it has run the cancelled
  // task would also have run had cancel not removed it.
  const Scheduler::TaskId other = scheduler.after(5, &context, [&] { sentinel = true; });
  // Distinct ids are needed, or cancel(id) could remove the sentinel and the wait below would time
  // out.
  QVERIFY(other != id);
  scheduler.cancel(id);
  scheduler.cancel(987654);  // unknown ids are ignored
  QTRY_VERIFY_WITH_TIMEOUT(sentinel, 5000);
  QVERIFY(!cancelledRan);
}

void TstClock::qtSchedulerSkipsDestroyedContext() {
  QtScheduler scheduler;
  QObject keeper;
  auto doomed = std::make_unique<QObject>();
  bool doomedRan = false;
  bool sentinel = false;
  const Scheduler::TaskId id = scheduler.after(1, doomed.get(), [&] { doomedRan = true; });
  scheduler.after(5, &keeper, [&] { sentinel = true; });
  // The context is destroyed before the event loop ever spins, so the task is still queued when
  // its context goes away.
  doomed.reset();
  QTRY_VERIFY_WITH_TIMEOUT(sentinel, 5000);
  QVERIFY(!doomedRan);
  scheduler.cancel(id);  // the task of a gone context can still be cancelled safely
}

void TstClock::manualSchedulerOrdersByDueTime() {
  ManualClock clock;
  const qint64 t0 = clock.nowMs();
  ManualScheduler scheduler(clock);
  QStringList order;
  QList<qint64> seen;
  auto task = [&](const QString& name) {
    return [&, name] {
      order << name;
      seen << clock.nowMs() - t0;
    };
  };
  // Tasks are added out of due order, and a1 and a2 share a due time of 100; the expected order
  // shows that ties run in the order they were added.
  scheduler.after(300, nullptr, task(QStringLiteral("c")));
  scheduler.after(100, nullptr, task(QStringLiteral("a1")));
  // b runs at 200 and adds a task due at 250, which is still within the 300 ms of this advance.
  scheduler.after(200, nullptr, [&] {
    task(QStringLiteral("b"))();
    // Scheduled while running and due inside the same advance: runs in this advance too.
    scheduler.after(50, nullptr, task(QStringLiteral("b+50")));
  });
  scheduler.after(100, nullptr, task(QStringLiteral("a2")));
  // Due at 301, one past the advance, so it must still be pending afterwards.
  scheduler.after(301, nullptr, task(QStringLiteral("late")));

  scheduler.advance(300);
  QCOMPARE(order, (QStringList{QStringLiteral("a1"), QStringLiteral("a2"), QStringLiteral("b"),
                               QStringLiteral("b+50"), QStringLiteral("c")}));
  // The clock reads each task's own due time while it runs, so advance steps the clock task by
  // task rather than jumping straight to 300.
  QCOMPARE(seen, (QList<qint64>{100, 100, 200, 250, 300}));
  QCOMPARE(clock.nowMs() - t0, qint64(300));
  QCOMPARE(scheduler.pendingCount(), 1);
  // runAll moves the clock to the last due time, 301, instead of running the task at 300.
  scheduler.runAll();
  QCOMPARE(order.last(), QStringLiteral("late"));
  QCOMPARE(clock.nowMs() - t0, qint64(301));
}

void TstClock::manualSchedulerSkipsDestroyedContext() {
  ManualClock clock;
  ManualScheduler scheduler(clock);
  auto doomed = std::make_unique<QObject>();
  bool ran = false;
  scheduler.after(10, doomed.get(), [&] { ran = true; });
  doomed.reset();
  scheduler.runAll();
  QVERIFY(!ran);
}

void TstClock::debouncerRestartsOnStart() {
  ManualClock clock;
  const qint64 t0 = clock.nowMs();
  ManualScheduler scheduler(clock);
  QObject owner;
  QList<qint64> runs;
  // Each run records the clock relative to t0, so the list shows exactly when the call fired.
  Debouncer saver(scheduler, 900, &owner, [&] { runs << clock.nowMs() - t0; });

  saver.start();
  // Armed at 0 for 900; the restart at 500 moves the due time to 1400, and 899 more ms reach 1399,
  // one short.
  scheduler.advance(500);
  saver.start();  // a keystroke re-arms the delay
  scheduler.advance(899);
  QVERIFY(runs.isEmpty());
  QVERIFY(saver.pending());
  scheduler.advance(1);
  QCOMPARE(runs, QList<qint64>{1400});
  QVERIFY(!saver.pending());
  // The first arming, due at 900, was replaced rather than left behind, so runAll finds nothing
  // more to run.
  scheduler.runAll();
  QCOMPARE(runs.size(), 1);
}

void TstClock::debouncerFlushAndCancel() {
  ManualClock clock;
  ManualScheduler scheduler(clock);
  QObject owner;
  int runs = 0;
  Debouncer saver(scheduler, 900, &owner, [&] { ++runs; });

  saver.flush();  // nothing pending: nothing runs
  QCOMPARE(runs, 0);

  saver.start();
  // flush runs the pending call at once, on the spot, without advancing the clock.
  saver.flush();
  QCOMPARE(runs, 1);
  QVERIFY(!saver.pending());
  scheduler.runAll();
  QCOMPARE(runs, 1);  // the flushed call does not run a second time

  saver.start();
  saver.cancel();
  QVERIFY(!saver.pending());
  scheduler.runAll();
  saver.flush();
  QCOMPARE(runs, 1);

  {
    Debouncer shortLived(scheduler, 10, &owner, [&] { ++runs; });
    // The debouncer is destroyed at the end of this scope while its call is still pending.
    shortLived.start();
  }
  scheduler.runAll();  // a destroyed debouncer leaves nothing behind to run
  QCOMPARE(runs, 1);
  QCOMPARE(scheduler.pendingCount(), 0);
}

void TstClock::debouncerWithoutContextStillRuns() {
  ManualClock clock;
  ManualScheduler scheduler(clock);
  int runs = 0;
  // With a null context there is nothing whose destruction can skip the call, so it runs on time.
  Debouncer d(scheduler, 100, nullptr, [&] { ++runs; });
  d.start();
  QVERIFY(d.pending());
  scheduler.advance(100);
  QCOMPARE(runs, 1);
}

void TstClock::debouncerOwnerGone() {
  ManualClock clock;
  ManualScheduler scheduler(clock);
  auto owner = std::make_unique<QObject>();
  int runs = 0;
  Debouncer d(scheduler, 100, owner.get(), [&] { ++runs; });
  d.start();
  // Destroying the owner clears pending, and the later flush and start run nothing.
  owner.reset();
  QVERIFY(!d.pending());
  d.flush();
  d.start();
  scheduler.runAll();
  QCOMPARE(runs, 0);
}

PENVALE_TEST_MAIN(TstClock)
#include "tst_clock.moc"
