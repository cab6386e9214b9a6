// The main window as the author first meets it, opened offscreen.
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "logic/workspace/app.h"
#include "logic/workspace/library.h"
#include "manual_time.h"
#include "store/kvstore.h"
#include "store/workstore.h"
#include "temp_places.h"
#include "testenv.h"
#include "ui/main_window.h"
#include "ui/shelf/shelf_model.h"
#include "ui/shelf/start_gate.h"
#include "ui/shelf/workstation.h"
#include "ui/stats/shelf_stats_cards.h"

using namespace penvale;
using namespace penvale::ui;

class TestMainWindow : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void windowHasTheProductShape();
  void shelfShowsTheWorksBehindTheGate();
  void closingTheWindowEndsTheProgram();
};

void TestMainWindow::windowHasTheProductShape() {
  MainWindow w;
  QCOMPARE(w.windowTitle(), QStringLiteral("笺舟"));
  QVERIFY(w.windowFlags().testFlag(Qt::FramelessWindowHint));
  QCOMPARE(w.size(), QSize(1440, 920));
  QCOMPARE(w.minimumSize(), QSize(1100, 680));
  QVERIFY(!w.windowIcon().isNull());
  QVERIFY(!w.windowIcon().pixmap(QSize(128, 128)).isNull());
}

void TestMainWindow::shelfShowsTheWorksBehindTheGate() {
  testing::TempPlaces places;
  testing::ManualClock clock;
  testing::ManualScheduler scheduler(clock);
  Library library(LibraryOptions{places.env(), &clock, &scheduler, {}});
  library.start();
  QString error;
  QVERIFY(!library.works().createWork(QStringLiteral("长夜"), WorkKind::Novel, &error).isEmpty());
  QVERIFY(!library.works().createWork(QStringLiteral("雾港"), WorkKind::Script, &error).isEmpty());
  struct Silent : Prompter {
    void alert(const QString&) override {}
    bool confirm(const QString&) override { return false; }
  } prompter;
  {
    App app(library, prompter);
    app.start();
    MainWindow w;
    w.attach(app, library, prompter);
    QVERIFY(!w.showingEditor());
    // The shelf opens on novels; the script waits under its own kind.
    QStringList titles;
    for (int i = 0; i < w.shelf()->model()->rowCount(); ++i)
      if (!w.shelf()->model()->item(i)->newCard) titles << w.shelf()->model()->item(i)->work.title;
    QCOMPARE(titles, QStringList{QStringLiteral("长夜")});
    QVERIFY(w.shelfStats() && w.shelfStats()->parentWidget() == w.shelf()->statsSlot());
    // First run: the gate stands over everything until the author picks local work.
    QVERIFY(w.startGate() && !w.startGate()->isHidden());
    QVERIFY(w.startGate()->loginCard()->isHidden());
    QTest::mouseClick(w.startGate()->localButton(), Qt::LeftButton);
    QVERIFY(w.startGate()->isHidden());
    QCOMPARE(library.kv().value(QStringLiteral("penvale:mode-v1")), QStringLiteral("local"));
  }
  App again(library, prompter);
  again.start();
  MainWindow w;
  w.attach(again, library, prompter);
  QVERIFY(!w.startGate());
}

void TestMainWindow::closingTheWindowEndsTheProgram() {
  QVERIFY(QApplication::quitOnLastWindowClosed());
  MainWindow w;
  w.show();
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  // The event loop ends by itself once the window closes; 99 would mean it had to be stopped.
  QTimer::singleShot(0, &w, [&w] { w.close(); });
  QTimer::singleShot(5000, qApp, [] { QApplication::exit(99); });
  QCOMPARE(QApplication::exec(), 0);
  QVERIFY(!w.isVisible());
}

PENVALE_TEST_GUI_MAIN(TestMainWindow)
#include "tst_main_window.moc"
