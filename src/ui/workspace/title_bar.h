#pragma once
// The frame of the frameless window: a drag strip, the brand with the version button, the
// back button of the editor view or the work's title, and the three window buttons.
#include <QPoint>
#include <QWidget>

class QLabel;
class QToolButton;

namespace penvale {

class Clock;
class Scheduler;

class TitleBar : public QWidget {
  Q_OBJECT
 public:
  TitleBar(Clock& clock, Scheduler& scheduler, QWidget* parent = nullptr);

  void setDocTitle(const QString& title);
  void setShowBack(bool show);
  void setUpdateBadge(bool known);

  QToolButton* backButton() const { return back_; }
  QToolButton* versionButton() const { return version_; }
  QToolButton* minimizeButton() const { return minimize_; }
  QToolButton* maximizeButton() const { return maximize_; }
  QToolButton* closeButton() const { return close_; }
  QLabel* titleLabel() const { return title_; }
  bool badgeShown() const;

 Q_SIGNALS:
  void back();
  void checkUpdate();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void toggleMaximized();
  void readWindowState();
  void updateTitleVisibility();

  Clock& clock_;
  Scheduler& scheduler_;
  QToolButton* version_;
  QLabel* dot_;
  QToolButton* back_;
  QLabel* sep_;
  QLabel* title_;
  QToolButton* minimize_;
  QToolButton* maximize_;
  QToolButton* close_;
  bool showBack_ = false;
  bool pressed_ = false;
  QPoint pressGlobal_;
  qint64 lastPressMs_ = -1;
  QPoint lastPressGlobal_;
  bool watching_ = false;
};

}  // namespace penvale
