#pragma once
// The shelf: the library of works with the continue card, the kind filter, status tabs,
// search, sorts, grid and list views over one list view, batch tidying, the work menu, the
// open-items list and the foot. It reads and writes through the work store and tells its
// owner what to open.
#include <QHash>
#include <QMap>
#include <QSet>
#include <QWidget>
#include <functional>
#include <optional>

#include "logic/shelf/shelf_rules.h"
#include "store/workstore.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace penvale {
class Clock;
class KvStore;
class Prompter;
class SafetyHooks;
namespace ai {
class CapabilityRunner;
class ProfileStore;
}  // namespace ai
}  // namespace penvale

namespace penvale {

class ShelfModel;
class ShelfDelegate;

/// What the shelf needs from the program.
struct ShelfDeps {
  ShelfDeps(WorkStore& w, KvStore& k, const Clock& c, Prompter& p) : works(w), kv(k), clock(c), prompter(p) {}
  WorkStore& works;
  KvStore& kv;
  const Clock& clock;
  Prompter& prompter;
  /// The newest backup of the whole folder, asked once per refresh with an empty work id;
  /// none: "还没备份过".
  SafetyHooks* safety = nullptr;
  /// Today's written characters (the session's live counter); default: the stored record.
  std::function<qint64()> todayWritten;
  /// Asks for one line of text (rename); nullopt when cancelled. Default: an input dialog.
  std::function<std::optional<QString>(const QString& label, const QString& text)> askText;
  bool portable = false;
  /// The cover dialog's AI section; left out without them.
  ai::ProfileStore* profiles = nullptr;
  ai::CapabilityRunner* capabilities = nullptr;
};

class Workstation : public QWidget {
  Q_OBJECT
 public:
  explicit Workstation(ShelfDeps deps, QWidget* parent = nullptr);
  ~Workstation() override;

  /// Reloads works, health, the newest backup and the last chapter titles of the recent works
  /// that changed, then redraws.
  void refresh();

  // --- state
  QString kind() const { return kind_; }
  WorkStatus tab() const { return tab_; }
  QString search() const { return search_; }
  shelf::Sort sort() const { return sort_; }
  bool gridView() const { return grid_; }
  bool batchMode() const { return batch_; }
  QSet<QString> picked() const { return picked_; }
  QString batchMessage() const { return batchMessage_; }
  const QList<WorkInfo>& works() const { return works_; }
  QList<WorkInfo> visible() const;
  std::optional<WorkInfo> continueWork() const;

  // --- actions (also what the buttons call)
  /// Changes the filter: picks cleared, batch left, back to "在写", search cleared; stored.
  void setKind(const QString& kind);
  void setTab(WorkStatus tab);
  void setSearch(const QString& text);
  void setSort(shelf::Sort sort);
  void setGridView(bool grid);
  void setBatchMode(bool on);
  void togglePick(const QString& workId);
  /// "全选本页": picks every visible work, or clears when all are picked.
  void pickAllVisible();
  void runBatch(shelf::BatchAction action);
  /// A click on a card: a pick in batch mode, else opens a work that is not hidden or in the trash.
  void activate(const QString& workId);
  void renameWork(const QString& workId);
  void toggleHidden(const QString& workId);
  void trashWork(const QString& workId);
  void restoreWork(const QString& workId);
  /// Asks twice, naming the work, then purges every row and record of it.
  void purgeWork(const QString& workId);
  void showCoverDialog(const QString& workId);
  void showClassDialog(const QString& workId);
  void showNewWorkDialog();
  void showWorkMenu(const QString& workId, const QPoint& globalPos);
  void setUpdateInfo(bool badge, const QString& version, bool ready);
  /// The rail's settings entry shows only once there is a settings panel to open.
  void setSettingsAvailable(bool available);
  /// A banner over the shelf when the library file could not be opened: what happened, that
  /// nothing was overwritten, and the way to the backups. Empty hides it.
  void setLibraryProblem(const QString& text);
  QWidget* libraryBanner() const { return libraryBanner_; }
  QLabel* libraryBannerText() const { return libraryBannerText_; }
  QPushButton* libraryBannerButton() const { return libraryBannerButton_; }
  QPushButton* continueButton() const { return contGo_; }

  // --- parts (tests, and the statistics cards that another part fills)
  QListView* listView() const { return view_; }
  ShelfModel* model() const { return model_; }
  ShelfDelegate* delegate() const { return delegate_; }
  QLineEdit* searchBox() const { return searchBox_; }
  QComboBox* sortBox() const { return sortBox_; }
  QWidget* continueCard() const { return continueCard_; }
  QLabel* continueTitle() const { return contTitle_; }
  QLabel* continueLine() const { return contLine_; }
  QLabel* summaryLabel() const { return summary_; }
  QLabel* footLabel() const { return foot_; }
  QLabel* emptyTitle() const { return emptyTitle_; }
  QWidget* openItemsBox() const { return openBox_; }
  /// Empty column slot above the open items where the writing statistics cards go.
  QWidget* statsSlot() const { return statsSlot_; }
  QVBoxLayout* statsSlotLayout() const { return statsLayout_; }
  QToolButton* modelsButton() const { return modelsBtn_; }

 Q_SIGNALS:
  void openWorkRequested(const QString& workId);
  /// "接着写 →": the work opens at the chapter the card names.
  void continueRequested(const QString& workId);
  void overviewRequested(const QString& workId);
  void importRequested();
  /// The continue card's work id, or empty.
  void backupRequested(const QString& workId);
  void settingsRequested();
  /// The rail's "AI 模型" entry.
  void modelsRequested();
  void checkUpdateRequested();
  void kindChanged(const QString& kind);
  /// A work was created from the new-work dialog (it is opened right after).
  void workCreated(const QString& workId);

 private:
  void buildUi();
  void rebuild();
  void updateContinueCard();
  void updateOpenItems();
  void updateChrome();
  void onPart(const QString& workId, int part, const QPoint& globalPos);
  std::optional<WorkInfo> find(const QString& workId) const;
  QString lastChapterTitle(const QString& workId) const;
  void loadRecentTitles();
  QImage coverImage(const WorkInfo& w);

  ShelfDeps deps_;
  QList<WorkInfo> works_;
  QHash<QString, WorkHealth> health_;
  qint64 newestBackup_ = 0;
  struct CachedTitle {
    qint64 updatedAt = 0;  // of the work when the title was read
    QString lastChapter;
  };
  QHash<QString, CachedTitle> titles_;
  QHash<QString, QPair<QString, QImage>> covers_;  // work id → (data URL, picture)
  QString kind_;
  WorkStatus tab_ = WorkStatus::Normal;
  QString search_;
  shelf::Sort sort_ = shelf::Sort::Recent;
  bool grid_ = true;
  bool batch_ = false;
  bool busy_ = false;
  QSet<QString> picked_;
  QString batchMessage_;

  ShelfModel* model_ = nullptr;
  ShelfDelegate* delegate_ = nullptr;
  QListView* view_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* summary_ = nullptr;
  QLineEdit* searchBox_ = nullptr;
  QComboBox* sortBox_ = nullptr;
  QToolButton* gridBtn_ = nullptr;
  QToolButton* listBtn_ = nullptr;
  QToolButton* batchBtn_ = nullptr;
  QPushButton* newBtn_ = nullptr;
  QHash<QString, QToolButton*> kindBtns_;
  QMap<WorkStatus, QToolButton*> tabBtns_;
  QLabel* totals_ = nullptr;
  QWidget* batchBar_ = nullptr;
  QLabel* batchCount_ = nullptr;
  QList<QPushButton*> batchActions_;
  QLabel* batchMsg_ = nullptr;
  QWidget* continueCard_ = nullptr;
  QLabel* contCover_ = nullptr;
  QLabel* contHead_ = nullptr;
  QLabel* contTitle_ = nullptr;
  QLabel* contLine_ = nullptr;
  QPushButton* contOverview_ = nullptr;
  QPushButton* contGo_ = nullptr;
  QWidget* libraryBanner_ = nullptr;
  QLabel* libraryBannerText_ = nullptr;
  QPushButton* libraryBannerButton_ = nullptr;
  QPushButton* contStart_ = nullptr;
  QWidget* emptyBox_ = nullptr;
  QLabel* emptyTitle_ = nullptr;
  QLabel* emptyHint_ = nullptr;
  QWidget* openBox_ = nullptr;
  QLabel* openHead_ = nullptr;
  QVBoxLayout* openRows_ = nullptr;
  QWidget* statsSlot_ = nullptr;
  QToolButton* settingsBtn_ = nullptr;
  QToolButton* modelsBtn_ = nullptr;
  QVBoxLayout* statsLayout_ = nullptr;
  QLabel* foot_ = nullptr;
  QToolButton* updateBtn_ = nullptr;
};

}  // namespace penvale
