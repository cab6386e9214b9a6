#pragma once
// The single frameless main window. Until the shelf exists its content is a plain list of
// the library's works.
#include <QList>
#include <QWidget>

class QLabel;
class QListWidget;
class QToolButton;

namespace penvale {

struct WorkInfo;

/// The strip at the top of the frameless window: title, drag to move, double-click to
/// maximise, and the three window buttons.
class WindowBar : public QWidget {
  Q_OBJECT
 public:
  explicit WindowBar(QWidget* parent = nullptr);
  void setTitle(const QString& title);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void toggleMaximized();
  QLabel* title_;
  QToolButton* maximize_;
};

class MainWindow : public QWidget {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);

  void setWorks(const QList<WorkInfo>& works);
  /// One line under the list: where the library lives, or why it cannot be read.
  void setStatusText(const QString& text);
  QListWidget* worksList() const { return list_; }

 private:
  WindowBar* bar_;
  QListWidget* list_;
  QLabel* empty_;
  QLabel* status_;
};

/// "{n} 章 · {chars} 字" style line of a work for the plain list.
QString workListLine(const WorkInfo& work);

}  // namespace penvale
