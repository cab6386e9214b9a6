#pragma once
// The single frameless main window: the title bar over either the works list (the shelf's
// place until the shelf exists) or the editor view.
#include <QList>
#include <QWidget>

class QLabel;
class QListWidget;
class QStackedWidget;

namespace penvale {

struct WorkInfo;
class App;
class EditorView;
class Library;
class Prompter;
class SafetyHooks;
class TitleBar;

class MainWindow : public QWidget {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  void setWorks(const QList<WorkInfo>& works);
  /// One line under the list: where the library lives, or why it cannot be read.
  void setStatusText(const QString& text);
  QListWidget* worksList() const { return list_; }
  TitleBar* titleBar() const { return bar_; }
  /// Connects the window to the session: a double-click on a work opens it, the view follows
  /// App, and closing saves first. The editor view exists only once attached.
  void attach(App& app, Library& library, Prompter& prompter, SafetyHooks* safety = nullptr);
  EditorView* editorView() const { return editor_; }
  bool showingEditor() const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void showView();
  TitleBar* bar_;
  QStackedWidget* stack_;
  QWidget* shelf_;
  EditorView* editor_ = nullptr;
  App* app_ = nullptr;
  Library* library_ = nullptr;
  QListWidget* list_;
  QLabel* empty_;
  QLabel* status_;
};

/// "{n} 章 · {chars} 字" style line of a work for the plain list.
QString workListLine(const WorkInfo& work);

}  // namespace penvale
