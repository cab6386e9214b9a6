#pragma once
// The editor view: the chapter tree on the left; the chapter header, the editor and the
// places of the summary strip and status bar in the middle; the inspector rail with the
// counts and the doors to the tools on the right. It follows App's signals and hands every
// action to App or the tree actions.
#include <QWidget>
#include <memory>
#include <optional>

#include "core/textmap.h"

#include "logic/stats/writing_stats.h"
#include "logic/workspace/settings.h"
#include "ui/workspace/inspector_rail.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QTemporaryDir;
class QVBoxLayout;

namespace penvale {

class App;
class AppContext;
class AdaptPanel;
class ChapterTree;
class DailyCounter;
class Debouncer;
class DraftPanel;
class EditorPane;
class Preferences;
class Prompter;
class ExportPanel;
class ScenePanel;
class ScriptBatch;
class StoryboardPanel;
class ForeshadowPanel;
class MemoryPanel;
class OutlinePanel;
class SearchPanel;
class SafetySession;
class StatusBar;
class VersionPanel;
class TreeActions;
class WorkspaceHost;

class EditorView : public QWidget {
  Q_OBJECT
 public:
  /// Takes the session, the preferences, the counter, the drafts and the safety layer from
  /// the context; the history and backup entries show only with the safety layer.
  explicit EditorView(AppContext& context, QWidget* parent = nullptr);
  ~EditorView() override;

  ChapterTree* tree() const { return tree_; }
  /// Null until a work is open: the pane is made per work, since it reads the kind once.
  EditorPane* pane() const { return pane_; }
  QLineEdit* titleField() const { return titleField_; }
  QLabel* saveStatusLabel() const { return saveStatus_; }
  QWidget* summaryStrip() const { return summaryStrip_; }
  StatusBar* statusBar() const { return statusBar_; }
  InspectorRail* inspectorRail() const { return rail_; }
  TreeActions& actions() { return *actions_; }
  /// The rail's "抢救草稿" door; the fold opens by itself when drafts become pending.
  RailDoor* draftsButton() const { return draftsButton_; }
  /// Null until first opened.
  DraftPanel* draftPanel() const { return draftPanel_; }
  void openDrafts();
  /// "历史版本" of a chapter (it becomes current first). Nothing without the safety layer.
  void openVersions(const QString& chapterId);
  /// Null until first opened.
  VersionPanel* versionPanel() const { return versionPanel_; }
  /// The rail's "本{unit}历史版本" door.
  RailDoor* historyButton() const { return historyButton_; }
  QPushButton* exportButton() const { return exportButton_; }
  /// "导出" of the open work; null until first opened.
  void openExport();
  ExportPanel* exportPanel() const { return exportPanel_; }
  /// "伏笔" of the open work; with an anchor (the editor's "标为伏笔") a new entry is planted
  /// there. The panel is null until first opened.
  void openForeshadows(const std::optional<TextAnchor>& pending = std::nullopt);
  ForeshadowPanel* foreshadowPanel() const { return fsPanel_; }
  RailDoor* foreshadowButton() const { return fsButton_; }
  RailDoor* backupsButton() const { return backupsButton_; }
  QSplitter* splitter() const { return splitter_; }
  /// The warning under the header while the newest text is not saved; hidden otherwise.
  QLabel* saveWarning() const { return saveWarning_; }
  /// Shown while the current chapter has a draft an earlier run left that holds newer text.
  QWidget* draftNotice() const { return draftNotice_; }
  QPushButton* draftNoticeButton() const { return draftNoticeButton_; }
  /// Focus mode: the page alone, without the tree, the header, the strip and the status bar.
  void setFocusMode(bool on);
  bool focusMode() const { return focusMode_; }
  /// True while a panel that owns Ctrl+F / Ctrl+H (versions) is open.
  bool versionsOpen() const;
  /// The search panel (Ctrl+F; Ctrl+H with its replace row); null until first opened.
  void openSearch(bool withReplace);
  SearchPanel* searchPanel() const { return search_; }

  void applyAppearance(const Appearance& a);

  /// "资料库": the asset panel of the open work; a new non-zero token starts extraction.
  void openAssets(quint64 autoRunToken = 0);
  RailDoor* assetsButton() const { return assetsButton_; }
  /// Null until first opened.
  WorkspaceHost* assetHost() const { return assetHost_; }

  /// "⊞ 故事地图": the story map of the open work over the view.
  void openOutline();
  /// Null until first opened.
  OutlinePanel* outlinePanel() const { return outlinePanel_; }
  QPushButton* outlineButton() const { return outlineButton_; }
  /// Chapters plus the story map's events, beside the button.
  QLabel* outlineBadge() const { return outlineBadge_; }
  /// "▤ 导演卡": the story map, and over it the director on the current chapter.
  void openDirector();
  QPushButton* directorButton() const { return directorButton_; }
  /// The rail's "记忆" ("{built} / {total} 章 ›"): the book memory of the open work over the view.
  void openMemory();
  RailDoor* memoryButton() const { return memoryButton_; }
  /// Null until first opened.
  MemoryPanel* memoryPanel() const { return memoryPanel_; }

  /// The script tools of the rail. Each is null until first opened; the ones that need the
  /// model ask for the model settings instead while the profile is not ready.
  void openScenes();
  ScenePanel* scenePanel() const { return scenePanel_; }
  void openStoryboard();
  StoryboardPanel* storyboardPanel() const { return boardPanel_; }
  void openAdapt();
  AdaptPanel* adaptPanel() const { return adaptPanel_; }
  void openBatch();
  ScriptBatch* scriptBatch() const { return batch_; }
  /// The rail's "AI 模型" figure read again (the profiles changed).
  void refreshModelDoor();

 Q_SIGNALS:
  /// The rail's backup door: the window opens the backup panel of the open work.
  void backupsRequested();
  /// The rail's "导入旧稿": the window opens the import panel.
  void importRequested();
  /// "全屏" or F11 in the editor: the window enters or leaves focus mode.
  void focusToggleRequested();
  /// The toolbar's "Aa 字体": the window opens the settings on their type tab.
  void typeSettingsRequested();
  /// A model feature found no ready profile: the window opens the settings on the model tab.
  void modelSettingsRequested();

 private:
  void onWorkOpened();
  void onDocChanged();
  void onCurrentChanged();
  void refreshScenes();
  void refreshScenesAfter(int ms);
  void showPendingDrafts(int count);
  void placeDraftPanel();
  void placeFloating(QWidget* panel, int maxWidth, int maxHeight);
  void showBackupCount();
  void refreshStatusBar();
  void showSaveWarning();
  void showDraftNotice();
  void focusPage();
  void setChapterTarget(qint64 value, bool wholeWork);
  void placeSearch();
  void placeForeshadows();
  /// The open chapter's foreshadow marks, from the ledger, handed to the editor.
  void refreshFsMarks();
  /// The confirmed names of the work, handed to the editor's highlighter.
  void refreshEntTerms();
  void refreshOutlineBadge();
  void placeOutline();
  void refreshMemoryButton();
  void buildRail();
  /// "本{unit}" and the stat line under it.
  void refreshRailCounts();
  /// The figures of the rail read from the stores: assets and foreshadows.
  void refreshBibleDoors();
  void refreshVersionDoor();
  void refreshTypeDoor();
  /// The doors that belong to one kind of work only.
  void showKindDoors();
  /// True when the model profile is ready; otherwise the settings are asked for.
  bool modelReadyOrAsk();
  /// The memory changed the foreshadow ledger or the assets: what this view shows of them.
  void reloadWorkbench();
  /// The background picture with its mask as a file the page's style sheet can name.
  QString backgroundFile(const Appearance& a);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  AppContext& ctx_;
  App& app_;
  Preferences& prefs_;
  DailyCounter& counter_;
  Prompter& prompter_;
  TreeActions* actions_;
  ChapterTree* tree_;
  QLineEdit* titleField_;
  QLabel* saveStatus_;
  RailDoor* draftsButton_ = nullptr;
  DraftPanel* draftPanel_ = nullptr;
  SafetySession* safety_ = nullptr;
  RailDoor* historyButton_ = nullptr;
  RailDoor* backupsButton_ = nullptr;
  VersionPanel* versionPanel_ = nullptr;
  QPushButton* exportButton_;
  ExportPanel* exportPanel_ = nullptr;
  RailDoor* fsButton_ = nullptr;
  ForeshadowPanel* fsPanel_ = nullptr;
  RailDoor* assetsButton_ = nullptr;
  WorkspaceHost* assetHost_ = nullptr;
  QPushButton* outlineButton_;
  QLabel* outlineBadge_;
  OutlinePanel* outlinePanel_ = nullptr;
  QPushButton* directorButton_;
  RailDoor* memoryButton_ = nullptr;
  MemoryPanel* memoryPanel_ = nullptr;
  ScenePanel* scenePanel_ = nullptr;
  StoryboardPanel* boardPanel_ = nullptr;
  AdaptPanel* adaptPanel_ = nullptr;
  ScriptBatch* batch_ = nullptr;
  int lastPending_ = 0;
  qint64 loadMs_ = -1;  ///< how long the editor took to show the current chapter
  QSplitter* splitter_;
  QWidget* header_;
  QLabel* saveWarning_;
  QWidget* draftNotice_;
  QLabel* draftNoticeText_;
  QPushButton* draftNoticeButton_;
  bool focusMode_ = false;
  QStackedWidget* body_;
  QLabel* noChapter_;
  QVBoxLayout* paneHolder_;
  EditorPane* pane_ = nullptr;
  QWidget* summaryStrip_;
  StatusBar* statusBar_;
  stats::ChapterGoals goals_;
  InspectorRail* rail_ = nullptr;
  Appearance appearance_;
  quint64 sceneTask_ = 0;
  SearchPanel* search_ = nullptr;
  QStringList paneSymbols_;
  std::unique_ptr<QTemporaryDir> backgroundDir_;
  QString backgroundKey_;
  QString backgroundPath_;
  int backgroundSerial_ = 0;
};

}  // namespace penvale
