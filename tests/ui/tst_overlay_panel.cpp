// The overlay every tool panel opens in: where the frame sits for a panel's sizes, and what
// closes it (Esc, a press on the dimmed margin) and what does not.
#include <QApplication>
#include <QFrame>
#include <QtTest>

#include "testenv.h"
#include "ui/workspace/overlay_panel.h"

using namespace penvale;

namespace {

class CountingOverlay : public OverlayPanel {
 public:
  using OverlayPanel::OverlayPanel;
  void closePanel() override {
    ++closes;
    hide();
  }
  int closes = 0;
};

}  // namespace

class TstOverlayPanel : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void framePlacement_data();
  void framePlacement();
  void escAndMarginClose();
};

void TstOverlayPanel::framePlacement_data() {
  QTest::addColumn<int>("maxWidth");
  QTest::addColumn<int>("minWidth");
  QTest::addColumn<int>("minHeight");
  QTest::addColumn<int>("maxHeight");
  QTest::addColumn<QSize>("panel");
  QTest::addColumn<QRect>("frame");
  // Without a maximum height the frame fills the height below the top margin.
  QTest::newRow("fill, wide") << 920 << 200 << 200 << 0 << QSize(1400, 900) << QRect(240, 24, 920, 852);
  QTest::newRow("fill, narrow") << 920 << 200 << 200 << 0 << QSize(600, 500) << QRect(24, 24, 552, 452);
  QTest::newRow("fill, under the minimum")
      << 1040 << 320 << 240 << 0 << QSize(300, 200) << QRect(-10, 24, 320, 240);
  // With one it is centred both ways and never smaller than its minimum.
  QTest::newRow("centred, large") << 1120 << 480 << 360 << 760 << QSize(1400, 1000)
                                  << QRect(140, 120, 1120, 760);
  QTest::newRow("centred, small") << 1120 << 480 << 360 << 760 << QSize(800, 500) << QRect(24, 24, 752, 452);
  QTest::newRow("centred, under the minimum")
      << 1160 << 560 << 420 << 780 << QSize(500, 400) << QRect(-30, -10, 560, 420);
}

void TstOverlayPanel::framePlacement() {
  QFETCH(int, maxWidth);
  QFETCH(int, minWidth);
  QFETCH(int, minHeight);
  QFETCH(int, maxHeight);
  QFETCH(QSize, panel);
  QFETCH(QRect, frame);
  CountingOverlay overlay({.maxWidth = maxWidth,
                           .margin = 24,
                           .minWidth = minWidth,
                           .minHeight = minHeight,
                           .maxHeight = maxHeight},
                          nullptr);
  overlay.resize(panel);
  overlay.show();
  QVERIFY(QTest::qWaitForWindowExposed(&overlay));
  QCOMPARE(overlay.frame()->geometry(), frame);
  // A later resize places it again.
  overlay.resize(panel + QSize(200, 100));
  QCoreApplication::processEvents();
  const QRect grown = overlay.frame()->geometry();
  QVERIFY2(qAbs(2 * grown.x() + grown.width() - overlay.width()) <= 1, "the frame stays centred");
  QVERIFY(grown.width() >= frame.width());
}

void TstOverlayPanel::escAndMarginClose() {
  CountingOverlay overlay({.maxWidth = 600}, nullptr);
  overlay.resize(1000, 700);
  overlay.show();
  QVERIFY(QTest::qWaitForWindowExposed(&overlay));

  // Other keys and presses inside the frame leave it open.
  QTest::keyClick(&overlay, Qt::Key_A);
  QTest::mouseClick(&overlay, Qt::LeftButton, {}, overlay.frame()->geometry().center());
  QCOMPARE(overlay.closes, 0);

  QTest::keyClick(&overlay, Qt::Key_Escape);
  QCOMPARE(overlay.closes, 1);

  overlay.show();
  QTest::mousePress(&overlay, Qt::LeftButton, {}, QPoint(10, 350));
  QCOMPARE(overlay.closes, 2);
  QVERIFY(!overlay.isVisible());
}

PENVALE_TEST_GUI_MAIN(TstOverlayPanel)
#include "tst_overlay_panel.moc"
