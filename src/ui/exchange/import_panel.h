#pragma once
// "导入旧稿": pick old manuscripts, see how each splits into volumes and chapters, then
// write them as new works or append them to one. Parsing runs on worker threads; the
// write happens only after the author confirms.
#include <QDialog>
#include <QList>
#include <functional>

#include "logic/exchange/import_jobs.h"
#include "store/workstore.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QVBoxLayout;
class QWidget;

namespace penvale::exchange {

class ImportPanel : public QDialog {
  Q_OBJECT
 public:
  ImportPanel(WorkStore& store, Scheduler& scheduler, QWidget* parent = nullptr);
  ~ImportPanel() override;

  /// Chooses files; returns the paths (empty when cancelled) or sets `error`.
  using PickFiles = std::function<QStringList(QString* error)>;
  void setPickFiles(PickFiles pick) { pick_ = std::move(pick); }
  /// Runs before an append; the shell connects the open work's save here (false stops).
  void setBeforeAppend(std::function<bool()> before) { writer_.beforeAppend = std::move(before); }
  /// Runs for every work that received text (setting extraction will hook in here).
  void setAfterImport(std::function<void(const QString&)> after) { writer_.afterImport = std::move(after); }
  void setParseTimeoutMs(int ms) { parser_.setTimeoutMs(ms); }

  /// The work open in the shell, if any ("" when none).
  void setCurrentWork(const QString& workId, const QString& title, const QString& kind);
  /// Loads the works list, picks the target and shows the panel.
  void openPanel();

  enum class Mode { NewWorks, Append };
  Mode mode() const { return mode_; }
  void setMode(Mode mode);
  void selectTargetWork(const QString& workId);
  QString targetKind() const;

  // What the buttons do, also for tests.
  void chooseFiles();
  void addFiles(const QStringList& paths);
  void clearFiles();
  void startImport();
  QString message() const;
  int fileCount() const { return int(cards_.size()); }

 Q_SIGNALS:
  void closed();
  /// After a successful import: the first new work, or the work appended to.
  void imported(const QString& workId, bool appended, const QString& title, int count);

 public Q_SLOTS:
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  struct Card;
  void buildUi();
  Card* cardOf(const QString& path) const;
  void removeCard(Card* card);
  void refreshCard(Card* card);
  void refreshClashes();
  void refreshTarget();
  void refreshFoot();
  void reparseAll();
  void setMessage(const QString& text, bool error = false);
  QList<Card*> readyCards() const;

  WorkStore& store_;
  Scheduler& scheduler_;
  ImportParser parser_;
  ImportWriter writer_;
  PickFiles pick_;
  QString currentWorkId_, currentTitle_, currentKind_;
  QList<WorkInfo> works_;
  Mode mode_ = Mode::NewWorks;
  QString parsedKind_;
  QList<Card*> cards_;
  bool running_ = false;
  Scheduler::TaskId messageTask_ = 0;

  QVBoxLayout* cardsLayout_ = nullptr;
  QLabel* emptyHint_ = nullptr;
  QRadioButton* newRadio_ = nullptr;
  QRadioButton* appendRadio_ = nullptr;
  QComboBox* workChoice_ = nullptr;
  QLabel* noWorks_ = nullptr;
  QLabel* appendNote_ = nullptr;
  QLabel* foot_ = nullptr;
  QPushButton* startButton_ = nullptr;
  QString message_;
};

}  // namespace penvale::exchange
