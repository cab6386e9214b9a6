#pragma once
// The single frameless main window: the title bar over either the shelf or the editor view,
// with the start gate over both until the author has chosen how to work.
#include <QWidget>

class QLabel;
class QShortcut;
class QStackedWidget;

namespace penvale {

class App;
class AppContext;
class EditorView;
class BackupPanel;
class ShelfStatsCards;
class TitleBar;
namespace ai {
class ModelProfilesPanel;
}  // namespace ai
namespace exchange {
class ImportPanel;
}  // namespace exchange
class SettingsPanel;
class StartGate;
class Workstation;

class MainWindow : public QWidget {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  /// One line under the views, shown only when there is something wrong to say (a library
  /// that cannot be read).
  void setStatusText(const QString& text);
  TitleBar* titleBar() const { return bar_; }
  /// Connects the window to a started context: the shelf opens works, the view follows the
  /// session, and closing saves first. The shelf and the editor view exist only once attached.
  void attach(AppContext& context);
  Workstation* shelf() const { return shelf_; }
  ShelfStatsCards* shelfStats() const { return stats_; }
  StartGate* startGate() const { return gate_; }
  EditorView* editorView() const { return editor_; }
  /// "备份与迁移" of a work (the open one, or the shelf's continue work). Needs the safety
  /// layer; null until first opened.
  void openBackups(const QString& workId);
  BackupPanel* backupPanel() const { return backupPanel_; }
  /// "导入旧稿": new works, or volumes appended to the open work.
  void openImport();
  exchange::ImportPanel* importPanel() const { return importPanel_; }
  /// "AI 模型": the settings on their model tab; null until first opened.
  void openModels();
  ai::ModelProfilesPanel* modelsPanel() const;
  /// The settings panel on `tab` ("type", "ai", "local"); null until first opened.
  void openSettings(const QString& tab);
  SettingsPanel* settingsPanel() const { return settings_; }
  bool showingEditor() const;
  /// Focus mode: the editor alone, full screen; F11 or Esc leaves it.
  void setFocusMode(bool on);
  bool focusMode() const { return focusMode_; }
  /// The session ends (a termination signal, log-out): the text is saved as closing saves it,
  /// without any question, and the window closes.
  void endSession();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void showView();
  void refreshShelf();
  TitleBar* bar_;
  QStackedWidget* stack_;
  QLabel* status_;
  Workstation* shelf_ = nullptr;
  ShelfStatsCards* stats_ = nullptr;
  StartGate* gate_ = nullptr;
  EditorView* editor_ = nullptr;
  quint64 assetRunToken_ = 0;  ///< the asset panel's auto-run token, new per import
  BackupPanel* backupPanel_ = nullptr;
  exchange::ImportPanel* importPanel_ = nullptr;
  SettingsPanel* settings_ = nullptr;
  QString backupWorkId_;
  bool focusMode_ = false;
  bool wasMaximized_ = false;
  bool endingSession_ = false;
  QShortcut* leaveFocus_ = nullptr;
  AppContext* ctx_ = nullptr;
  App* app_ = nullptr;
};

}  // namespace penvale
