#pragma once
// "创作资料": the story bible of the open work as a modal over the editor view. Tabs per kind
// with counts and search, the review row (assets and foreshadows waiting for review, the
// extraction controls), the list, the editor of one entry with its relations, the read-only
// outline mirror and the foreshadow review. Rules live in workspace_rules.h; rows come and go
// through a WorkspaceSource.
#include <QDialog>
#include <QList>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "core/bible.h"
#include "logic/bible/asset_rules.h"
#include "ui/bible/workspace_rules.h"

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace penvale {

class Clock;
class Debouncer;
class KvStore;
class OutlineStore;
class Prompter;
class Scheduler;
class WorkspaceSource;
namespace search {
class BlockTextCache;
}

/// One chapter of the work, flat in book order; `number` counts over the whole work.
struct PanelChapter {
  QString id;
  QString title;
  QString content;
  int number = 0;
  QString volumeId;
};

struct PanelVolume {
  QString id;
  QString title;
};

/// Runs setting extraction for the panel: the controls call it, it reports back on the UI
/// thread. Empty members mean extraction is not offered.
struct PanelExtraction {
  /// The profile's status line when it cannot run; empty when it can.
  std::function<QString()> notReady;
  /// Runs `chapterIds` in order; `progress` per chapter, `done` once with the final line.
  std::function<void(const QStringList& chapterIds, std::function<void(const QString&)> progress,
                     std::function<void(const QString&)> done)>
      run;
  std::function<void()> stop;
};

struct WorkspacePanelServices {
  WorkspaceSource* source = nullptr;
  KvStore* kv = nullptr;
  const Clock* clock = nullptr;
  Scheduler* scheduler = nullptr;
  Prompter* prompter = nullptr;
  search::BlockTextCache* blockTexts = nullptr;  ///< 出场章; null → none listed
  OutlineStore* outlines = nullptr;              ///< the outline mirror; null → empty state
  PanelExtraction extraction;
};

class WorkspacePanel : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kAutosaveMs = 800;
  static constexpr int kAutoRunWaitMs = 260;
  static constexpr int kOfferAbove = 30;
  static constexpr int kOfferFirst = 20;

  enum class Tab { Character, Setting, Outline, Idea };
  enum class Review { None, Entities, Foreshadows };

  explicit WorkspacePanel(WorkspacePanelServices services, QWidget* parent = nullptr);
  ~WorkspacePanel() override;

  void setWork(const QString& workId, const QString& title, const QList<PanelChapter>& chapters,
               const QList<PanelVolume>& volumes, const QString& currentChapterId);
  /// Shows the panel and loads it (Part of becoming visible: search and state cleared).
  void openPanel();
  /// A new non-zero token starts extraction by itself after a short wait.
  void setAutoRunToken(quint64 token);

  // --- for the window and tests
  Tab tab() const { return tab_; }
  void setTab(Tab tab);
  Review review() const { return review_; }
  void setReview(Review review);
  void setSearchText(const QString& text);
  QString selectedId() const;
  void selectEntry(const QString& id);
  /// Ids of the list in order, as shown.
  QStringList listedIds() const;
  QString stateText() const;
  QString searchInfoText() const;
  QString extractStatusText() const;
  QString tabText(Tab tab) const;
  bool dirty() const { return dirty_; }
  /// Saves the open entry now ("立即保存"); false when the save failed.
  bool saveNow();
  QWidget* findByName(const QString& objectName) const;
  /// × and Escape: the open entry is saved first, then `closed`.
  void reject() override;

 Q_SIGNALS:
  void closed();
  void insertRequested(const QString& text);
  void gotoChapter(const QString& chapterId);
  void openOutline();
  void openForeshadows();
  /// A foreshadow's review was decided.
  void foreshadowsChanged();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();
  QWidget* buildEditor();
  QWidget* buildOutlinePage();
  QWidget* buildForeshadowPage();
  void load();
  void reloadCounts();
  void refreshTabs();
  void refreshList();
  void refreshReviewRow();
  void refreshExtractRow();
  void showEntry(const QString& id);
  void fillEditor();
  void rebuildFields();
  void rebuildAppearances();
  void rebuildRelations();
  void rebuildForeshadowChips();
  void refreshOutline();
  void showOutlineVolume(const QString& volumeId);
  void refreshForeshadowDetail();
  void onEdited();
  bool saveOpen(bool manual);
  void setState(const QString& text);
  void decide(bible::Review status);
  void undoDecision();
  void moveSelection(int step);
  void newEntry();
  void deleteEntry();
  void moveKind(bible::AssetKind kind);
  void addRelation();
  void changePeriod(const QString& relationId, bool start, int value);
  void setRelationNote(const QString& relationId, const QString& fromId, const QString& note);
  void decideForeshadow(bible::Review review);
  void runExtraction(const QStringList& chapterIds, bool fromAutoRun);
  void autoRun();
  void showOffer(bool on);
  bool inputHasFocus() const;
  bible::Asset* openAsset();
  QList<bible::Asset> tabAssets() const;
  QList<bible::Asset> pendingAssets() const;
  QList<bible::Foreshadow> pendingForeshadows() const;
  int chapterNumber(const QString& chapterId) const;
  qint64 now() const;

  WorkspacePanelServices services_;
  std::unique_ptr<Debouncer> autosave_;

  QString workId_;
  QString workTitle_;
  QList<PanelChapter> chapters_;
  QList<PanelVolume> volumes_;
  QString currentChapterId_;

  QList<bible::Asset> assets_;
  QList<bible::Relation> relations_;
  QList<bible::Foreshadow> foreshadows_;
  std::optional<bible::Asset> draft_;  ///< the open entry as edited (a new one is not stored yet)
  bool draftIsNew_ = false;
  bool dirty_ = false;
  bool filling_ = false;
  bool loading_ = false;
  Tab tab_ = Tab::Character;
  Review review_ = Review::None;
  QString exactId_;
  QString fsSelectedId_;
  QString outlineVolumeId_;
  bible::ReviewHistory history_;
  bool running_ = false;
  bool offer_ = false;
  quint64 autoRunToken_ = 0;
  quint64 autoRunTask_ = 0;
  QString extractMessage_;

  // header, tabs, search, review row
  QLabel* titleLabel_ = nullptr;
  QList<QPushButton*> tabButtons_;
  QLineEdit* search_ = nullptr;
  QPushButton* newButton_ = nullptr;
  QLabel* searchInfo_ = nullptr;
  QPushButton* reviewEntities_ = nullptr;
  QPushButton* reviewFs_ = nullptr;
  QPushButton* reviewAll_ = nullptr;
  QPushButton* openFs_ = nullptr;
  QLabel* extractStatus_ = nullptr;
  QPushButton* extractChapter_ = nullptr;
  QPushButton* extractBook_ = nullptr;
  QPushButton* stop_ = nullptr;
  QPushButton* offerAll_ = nullptr;
  QPushButton* offerFirst_ = nullptr;
  QPushButton* offerNo_ = nullptr;
  QLabel* reviewHint_ = nullptr;
  // list
  QStackedWidget* listStack_ = nullptr;
  QListWidget* list_ = nullptr;
  QLabel* listEmpty_ = nullptr;
  // right side
  QStackedWidget* right_ = nullptr;
  QWidget* editorPage_ = nullptr;
  QLabel* nothingSelected_ = nullptr;
  QWidget* outlinePage_ = nullptr;
  QWidget* fsPage_ = nullptr;
  // entry editor
  QLineEdit* title_ = nullptr;
  QList<QPushButton*> kindButtons_;
  QLineEdit* aliases_ = nullptr;
  QLabel* statusChip_ = nullptr;
  QPushButton* confirm_ = nullptr;
  QPushButton* ignore_ = nullptr;
  QLabel* confidence_ = nullptr;
  QWidget* fieldsBox_ = nullptr;
  QGridLayout* fieldsGrid_ = nullptr;
  QList<QPair<bible::FieldSpec, QWidget*>> fieldInputs_;
  QLabel* conflict_ = nullptr;
  QLabel* bodyLabel_ = nullptr;
  QPlainTextEdit* body_ = nullptr;
  QLineEdit* tags_ = nullptr;
  QWidget* characterBox_ = nullptr;
  QWidget* appearBox_ = nullptr;
  QWidget* fsChipsBox_ = nullptr;
  QWidget* relBox_ = nullptr;
  QLineEdit* partner_ = nullptr;
  QComboBox* relKind_ = nullptr;
  QLineEdit* relNote_ = nullptr;
  QLabel* state_ = nullptr;
  // outline mirror
  QVBoxLayout* volumeButtons_ = nullptr;
  QWidget* outlineDetail_ = nullptr;
  QVBoxLayout* outlineDetailBox_ = nullptr;
  // foreshadow review
  QVBoxLayout* fsDetailBox_ = nullptr;
  QWidget* fsDetail_ = nullptr;
};

}  // namespace penvale
