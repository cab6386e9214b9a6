#pragma once
// The foreshadow ledger panel: counts and the pace's lines, filters and search, the list by
// verdict, the form of one entry with its plant, hints and payoff anchored from the editor's
// selection, autosave, and the comparison-table export.
#include <QFrame>
#include <QHash>
#include <functional>
#include <memory>
#include <optional>

#include "core/bible.h"
#include "core/workdoc.h"
#include "logic/bible/foreshadow_rules.h"
#include "logic/exchange/export_service.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QListWidget;

namespace penvale {

class Clock;
class Debouncer;
class ForeshadowStore;
class Prompter;
class Scheduler;
struct ThemeColors;

namespace search {
class BlockTextCache;
}

inline constexpr int kFsSaveDelayMs = 600;

/// An asset the form can link: what the panel shows of it.
struct FsAssetRef {
  QString id;
  QString kind;  // "character", "setting", …
  QString title;
};

struct ForeshadowPanelServices {
  ForeshadowStore* store = nullptr;
  const Clock* clock = nullptr;
  Scheduler* scheduler = nullptr;
  Prompter* prompter = nullptr;
  search::BlockTextCache* cache = nullptr;
  /// The editor's current selection anchor, or none.
  std::function<std::optional<TextAnchor>()> selectionAnchor;
  /// Shows an anchor in the editor (opening its chapter first when needed).
  std::function<void(const TextAnchor&)> jumpTo;
  /// Every asset of the work; empty when there is no asset store.
  std::function<QList<FsAssetRef>()> assets;
  exchange::ExportWriter writer;
};

class ForeshadowPanel : public QFrame {
  Q_OBJECT
 public:
  enum class Filter { Open, Todo, Paid, Abandoned, All };

  explicit ForeshadowPanel(ForeshadowPanelServices services, QWidget* parent = nullptr);
  ~ForeshadowPanel() override;

  /// The open work: its id, document (titles, order and characters), kind and writing pace.
  void setWork(const QString& workId, const WorkDoc& doc, bool script, const QString& pace);
  /// The chapters changed (text, order, characters): verdicts are measured again.
  void setDoc(const WorkDoc& doc);
  void setColors(const ThemeColors& colors);
  /// Shows the panel; with a pending anchor a new entry is planted there.
  void openPanel(const std::optional<TextAnchor>& pending = std::nullopt);
  /// Saves a pending edit and hides.
  void closePanel();

  // What the owner and tests read and drive.
  const QList<bible::Foreshadow>& ledger() const { return ledger_; }
  std::optional<bible::Foreshadow> selected() const;
  QString selectedId() const { return selectedId_; }
  void select(const QString& id);
  void setFilter(Filter f);
  /// Ids in the list as shown.
  QStringList shownIds() const;
  QString chipText(Filter f) const;
  QString headerCounts() const;
  QString saveState() const;
  QString exportMessage() const;
  QString emptyText() const;
  bible::Verdict verdictOf(const QString& id) const { return verdicts_.value(id); }

  QLineEdit* searchField() const { return search_; }
  QPushButton* newButton() const { return newButton_; }
  QLineEdit* titleField() const { return title_; }
  QPlainTextEdit* noteField() const { return note_; }
  QLineEdit* planField() const { return plan_; }
  QPushButton* plantButton() const { return plantFromSel_; }
  QPushButton* hintButton() const { return hintFromSel_; }
  QPushButton* payoffButton() const { return payoffFromSel_; }
  QPushButton* deleteButton() const { return delete_; }
  QPushButton* abandonButton() const { return abandon_; }
  QLabel* detailLabel() const { return detail_; }
  void exportTable(const QString& format);

  // Form actions (the buttons call these).
  void createEntry(const std::optional<TextAnchor>& plant = std::nullopt);
  void plantFromSelection();
  void hintFromSelection();
  void payoffFromSelection();
  void clearPlant();
  void clearPayoff();
  void removeHint(int index);
  void setAbandoned(bool abandoned);
  void setReview(bible::Review review);
  void deleteSelected();
  void linkAsset(const QString& id);
  void unlinkAsset(const QString& id);

 Q_SIGNALS:
  void closed();
  /// The ledger changed: entries saved, deleted, or a proposal ignored.
  void changed();
  /// The pending anchor of `openPanel` was used.
  void anchorConsumed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void build();
  void styleSelf();
  void reload();
  void evaluateAll();
  void refreshAll();
  void refreshHeader();
  void refreshList();
  void refreshForm();
  void rebuildAnchors();
  void rebuildLinks();
  bool passes(const bible::Foreshadow& f) const;
  bool inFilter(const bible::Foreshadow& f, Filter filter) const;
  bible::Foreshadow* current();
  /// A form field changed: the entry is updated and saved after the delay.
  void edited();
  /// A change that is saved at once (anchors, status, review, links).
  void changedNow();
  bool saveEntry(bible::Foreshadow& f, const QString& doneText);
  void flushSave();
  void setSaveState(const QString& text);
  void showExportMessage(const QString& text, int ms);
  qint64 nextOrd() const;
  QWidget* anchorBlock(const TextAnchor& a, const QList<QPair<QString, std::function<void()>>>& buttons);

  ForeshadowPanelServices s_;
  QString workId_;
  WorkDoc doc_;
  bible::BookGeometry geo_;
  bool script_ = false;
  QString unit_;
  bible::PaceThresholds pace_;
  QList<bible::Foreshadow> ledger_;
  QHash<QString, bible::Verdict> verdicts_;
  QString selectedId_;
  Filter filter_ = Filter::Open;
  QString dirtyId_;
  std::unique_ptr<Debouncer> saveTimer_;
  quint64 exportClear_ = 0;
  QString bg_, fg_, dim_, line_;
  bool filling_ = false;

  QLabel* counts_ = nullptr;
  QLabel* paceHint_ = nullptr;
  QToolButton* export_ = nullptr;
  QLabel* exportMsg_ = nullptr;
  QHash<int, QPushButton*> chips_;
  QButtonGroup* chipGroup_ = nullptr;
  QLineEdit* search_ = nullptr;
  QPushButton* newButton_ = nullptr;
  QListWidget* list_ = nullptr;
  QLabel* listEmpty_ = nullptr;
  QLabel* formEmpty_ = nullptr;
  QWidget* form_ = nullptr;
  QLineEdit* title_ = nullptr;
  QComboBox* kind_ = nullptr;
  QComboBox* importance_ = nullptr;
  QCheckBox* redHerring_ = nullptr;
  QPlainTextEdit* note_ = nullptr;
  QLineEdit* plan_ = nullptr;
  QWidget* links_ = nullptr;
  QComboBox* addLink_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* confirm_ = nullptr;
  QPushButton* ignore_ = nullptr;
  QPushButton* abandon_ = nullptr;
  QVBoxLayout* plantBox_ = nullptr;
  QPushButton* plantFromSel_ = nullptr;
  QLabel* hintsHead_ = nullptr;
  QVBoxLayout* hintsBox_ = nullptr;
  QPushButton* hintFromSel_ = nullptr;
  QVBoxLayout* payoffBox_ = nullptr;
  QPushButton* payoffFromSel_ = nullptr;
  QLabel* detail_ = nullptr;
  QLabel* saveState_ = nullptr;
  QPushButton* delete_ = nullptr;
};

}  // namespace penvale
