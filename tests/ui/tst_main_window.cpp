// The main window as the author first meets it, opened offscreen.
#include <QApplication>
#include <QListWidget>
#include <QTimer>
#include <QtTest>

#include "store/workstore.h"
#include "testenv.h"
#include "ui/main_window.h"

using namespace penvale;

class TestMainWindow : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void windowHasTheProductShape();
  void listShowsTheWorks();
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

void TestMainWindow::listShowsTheWorks() {
  MainWindow w;
  WorkInfo novel;
  novel.id = QStringLiteral("w1");
  novel.title = QStringLiteral("长夜");
  novel.kind = QStringLiteral("novel");
  novel.status = QStringLiteral("normal");
  novel.chapters = 12;
  novel.chars = 36000;
  WorkInfo script = novel;
  script.id = QStringLiteral("w2");
  script.title = QStringLiteral("<b>短剧</b>");
  script.kind = QStringLiteral("script");
  script.status = QStringLiteral("trash");
  script.chapters = 3;
  script.chars = 900;
  w.setWorks({novel, script});
  QCOMPARE(w.worksList()->count(), 2);
  QCOMPARE(w.worksList()->item(0)->text(), QStringLiteral("长夜　　12 章 · 36000 字"));
  QCOMPARE(w.worksList()->item(1)->text(), QStringLiteral("<b>短剧</b>　　3 集 · 900 字 · 回收站"));
  QCOMPARE(w.worksList()->item(1)->data(Qt::UserRole).toString(), QStringLiteral("w2"));
  w.setWorks({});
  QCOMPARE(w.worksList()->count(), 0);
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
