#pragma once
// The story map ("故事地图"): an overlay over the editor that holds the work's outline state,
// shows it through its registered views, saves it 250 ms after the last change and raises
// what the editor view must do (open a chapter, volume operations, the asset panel). It hosts
// the chapter director over itself and stores what the director raises.
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QWidget>
#include <memory>

#include "core/bible.h"
#include "core/workdoc.h"
#include "logic/continuity/director.h"
#include "logic/continuity/director_inputs.h"
#include "logic/continuity/receipt.h"
#include "logic/outline/outline_views.h"
#include "logic/workspace/settings.h"
#include "ui/outline/outline_view_host.h"
#include "ui/workspace/overlay_panel.h"

class QButtonGroup;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace penvale {

class AppContext;
class Debouncer;
class DirectorPanel;
class OutlineListView;

inline constexpr int kOutlineSaveDelayMs = 250;

class OutlinePanel : public OverlayPanel, public OutlineViewHost {
  Q_OBJECT
 public:
  /// Builds the panel with its list view registered first.
  explicit OutlinePanel(AppContext& ctx, QWidget* parent = nullptr);
  ~OutlinePanel() override;

  /// A view button, in registration order; the first view registered shows first.
  void addView(const QString& label, OutlineView* view);
  /// Opens over the work: a pending save is put first, the state is read again from the
  /// store, ranks are assigned and every volume gets a plan.
  void open(const QString& workId, const WorkDoc& doc, bool script, const QString& currentChapterId);
  /// The document changed while the map is open: missing plans are added and views refreshed.
  void setDoc(const WorkDoc& doc);
  /// Reads the state again from the store (a volume operation changed it there).
  void reloadState();
  void setColors(const ThemeColors& colors);
  /// Puts a pending save and hides.
  void closePanel() override;
  /// Puts a pending save now.
  void flushSave();
  /// The chapter director ("导演") on a chapter of the open map, on the given tab.
  void openDirectorById(const QString& chapterId, continuity::DirectorTab tab);
  /// Null until first opened.
  DirectorPanel* directorPanel() const { return director_; }
  bool savePending() const;

  // What the owner and tests read and drive.
  int viewCount() const { return int(views_.size()); }
  int currentView() const { return current_; }
  OutlineView* view(int i) const { return views_.value(i); }
  void setCurrentView(int i);
  QPushButton* viewButton(int i) const { return viewButtons_.value(i); }
  OutlineListView* listView() const { return list_; }
  QString summaryText() const;
  QString noticeText() const;
  QString footerText() const;
  QString hintText() const;
  QWidget* filterBar() const { return filterBar_; }
  QComboBox* povBox() const { return povBox_; }
  QComboBox* tagBox() const { return tagBox_; }
  QLabel* filterCount() const { return filterCount_; }
  QToolButton* closeButton() const { return close_; }
  void setFilter(const outline::NodeFilter& filter);

  // OutlineViewHost
  const QJsonObject& state() const override { return state_; }
  const WorkDoc& doc() const override { return doc_; }
  const outline::OutlineIndex& index() const override { return index_; }
  const QList<bible::Foreshadow>& ledger() const override { return ledger_; }
  const QList<bible::Asset>& assets() const override { return assets_; }
  const outline::NodeFilter& filter() const override { return filter_; }
  outline::SnippetCache& snippets() override { return snippets_; }
  const ThemeColors& colors() const override { return colors_; }
  QString unit() const override;
  QString workId() const override { return workId_; }
  std::optional<QString> plainText(const QString& chapterId) override;
  void edit(const std::function<void(QJsonObject&)>& change, bool structural = false) override;
  void addEvent(const QString& volumeId, const QString& after) override;
  void openChapter(const QString& chapterId) override;
  void reorder(const QString& volumeId, const QString& fromId, const QString& toId) override;
  void openAssets() override;
  void notice(const QString& text) override;

 Q_SIGNALS:
  void closed();
  void gotoChapter(const QString& chapterId);
  void reorderRequested(const QString& volumeId, const QString& fromId, const QString& toId);
  void renameVolumeRequested(const QString& volumeId, const QString& title);
  void addVolumeRequested();
  void deleteVolumeRequested(const QString& volumeId);
  void openAssetsRequested();
  /// The state was put: whoever keeps a copy of it reads it again.
  void outlineChanged();
  /// A chapter receipt was stored (a draft, or confirmed).
  void receiptSaved(const QString& chapterId, bool confirmed);
  /// The director needs a ready model profile: the owner opens the model settings.
  void needConfig();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();
  void styleSelf();
  void put();
  void prepareState();
  void rebuildAll();
  void rebuildIndex();
  void refreshSummary();
  void refreshFilterBar();
  void refreshFilterOptions();
  void refreshFooter();
  /// The shown view rebuilds; the others when they are next shown.
  void refreshViews();
  /// Puts the state now (the director's results are saved at once, not 250 ms later).
  void putNow();
  QStringList bookIds() const;
  void directorSaved(const QString& chapterId, const continuity::DirectorSave& save);
  void directorReceipt(const continuity::Receipt& receipt, bool confirm);
  void directorIgnored(const QString& key);
  void showDirectorIssues();

  AppContext& ctx_;
  QString workId_;
  WorkDoc doc_;
  bool script_ = false;
  QString currentChapterId_;
  QJsonObject state_;
  outline::OutlineIndex index_;
  QList<bible::Foreshadow> ledger_;
  QList<bible::Asset> assets_;
  outline::NodeFilter filter_;
  outline::SnippetCache snippets_;
  ThemeColors colors_;
  std::unique_ptr<Debouncer> saveTimer_;

  QList<OutlineView*> views_;
  QList<QPushButton*> viewButtons_;
  QList<bool> stale_;
  int current_ = -1;
  OutlineListView* list_ = nullptr;

  QLabel* summary_ = nullptr;
  QLabel* notice_ = nullptr;
  QHBoxLayout* viewRow_ = nullptr;
  QButtonGroup* viewGroup_ = nullptr;
  QToolButton* close_ = nullptr;
  QWidget* filterBar_ = nullptr;
  QComboBox* povBox_ = nullptr;
  QComboBox* tagBox_ = nullptr;
  QLabel* filterCount_ = nullptr;
  QPushButton* clearFilter_ = nullptr;
  bool fillingFilter_ = false;
  QStackedWidget* stack_ = nullptr;
  QLabel* footer_ = nullptr;
  QLabel* hint_ = nullptr;
  DirectorPanel* director_ = nullptr;
};

}  // namespace penvale
