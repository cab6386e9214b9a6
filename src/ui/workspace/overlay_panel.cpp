#include "ui/workspace/overlay_panel.h"

#include <QColor>
#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>

#include "logic/workspace/settings.h"

namespace penvale {

OverlayPanel::OverlayPanel(const OverlayFrameSize& size, QWidget* parent) : QWidget(parent), size_(size) {
  setAttribute(Qt::WA_StyledBackground);
  setFocusPolicy(Qt::StrongFocus);  // Esc closes the panel as soon as it opens
  frame_ = new QFrame(this);
  frame_->setAttribute(Qt::WA_StyledBackground);
}

QString OverlayPanel::backdropColor(const ThemeColors& colors) {
  // The backdrop dims what lies below in the theme's own darkness.
  return QColor(colors.bg).lightness() > 128 ? QStringLiteral("rgba(0, 0, 0, 70)")
                                             : QStringLiteral("rgba(0, 0, 0, 120)");
}

void OverlayPanel::placeFrame() {
  const OverlayFrameSize& s = size_;
  const int w = qMax(s.minWidth, qMin(s.maxWidth, width() - 2 * s.margin));
  if (s.maxHeight > 0) {
    const int h = qMax(s.minHeight, qMin(s.maxHeight, height() - 2 * s.margin));
    frame_->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
  } else {
    frame_->setGeometry((width() - w) / 2, s.margin, w, qMax(s.minHeight, height() - 2 * s.margin));
  }
}

void OverlayPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeFrame();
}

void OverlayPanel::mousePressEvent(QMouseEvent* event) {
  // A press on the dimmed margin is a press outside the panel.
  if (!frame_->geometry().contains(event->position().toPoint())) {
    closePanel();
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void OverlayPanel::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    closePanel();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace penvale
