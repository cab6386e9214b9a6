#pragma once
// "整书转剧本": a range of chapters of the open novel, one to three chapters per episode,
// converted into a new script work episode by episode. Each finished episode is written at
// once; a stopped or failed batch carries on later with the plan it started with.
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

#include "logic/adapt/batch_run.h"
#include "logic/adapt/script_place.h"
#include "logic/workspace/settings.h"
#include "ui/workspace/overlay_panel.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTreeWidget;

namespace penvale {

class AppContext;

/// The progress line's status changes this often while a batch runs.
inline constexpr int kBatchStatusStepMs = 3000;

class ScriptBatch : public OverlayPanel {
  Q_OBJECT
 public:
  explicit ScriptBatch(AppContext& ctx, QWidget* parent = nullptr);
  ~ScriptBatch() override;

  /// Opens over the session's open work.
  void open();
  /// Opens over the given book: messages and rows reset, the range set to the first ten
  /// chapters, and the resume record of this book read again (its plan and target taken).
  void open(const adapt::SourceBook& book);
  /// Refused with a message while a batch runs.
  void closePanel() override;
  void setColors(const ThemeColors& colors);

  // What the owner and tests drive.
  void setRange(int from, std::optional<int> to);
  void setPerEpisode(int k);
  void setForm(adapt::ScriptForm form);
  void setOutTitle(const QString& title);
  /// "开始转" / "转剩下的"
  void startRun();
  /// "接着上次转": the stored plan back in the controls, then the run into the known target.
  void resume();
  /// "重新来": the record and the target forgotten.
  void startOver();
  /// "停止": the first press lets the episode in flight finish, the second ends it at once.
  void stop();

  // What tests read.
  adapt::BatchPlan plan() const;
  bool running() const { return run_->running(); }
  const adapt::BatchRun& run() const { return *run_; }
  /// The script work the batch writes into: the one to carry on, or the one just finished.
  QString targetWorkId() const { return targetId_.isEmpty() ? finishedId_ : targetId_; }
  QString summaryText() const;
  QString warningText() const;
  QString offerText() const;
  QString progressText() const;
  QString message() const;
  QString previewTitle() const;
  QString previewText() const;
  /// One line per row: "第 {i} 集 · {titles}|{state}|{note}|{chars}".
  QStringList rowTexts() const;
  QPushButton* startButton() const { return start_; }
  QPushButton* openButton() const { return openWork_; }
  QPushButton* resumeButton() const { return resume_; }

 Q_SIGNALS:
  void closed();
  void needConfig();
  /// The script work to open in the editor (the owner closes this panel and opens it).
  void created(const QString& workId);

 private:
  void build();
  void newRun();
  void styleSelf();
  void refreshProfile();
  void refreshPlan();
  void refreshOffer();
  void refreshRows();
  void refreshProgress();
  void refreshButtons();
  void setMessage(const QString& text);
  void tickStatus();
  void applyPlan(const adapt::BatchPlan& plan);
  void begin(bool intoTarget);

  AppContext& ctx_;
  ThemeColors colors_;
  adapt::SourceBook book_;
  std::unique_ptr<adapt::BatchRun> run_;
  std::optional<adapt::ResumeRecord> record_;
  QString targetId_;
  QString finishedId_;
  int perEpisode_ = 1;
  adapt::ScriptForm form_ = adapt::ScriptForm::Tv;
  int statusStep_ = 0;
  bool filling_ = false;
  bool hardStopOffered_ = false;

  QLabel* subtitle_ = nullptr;
  QLabel* model_ = nullptr;
  QWidget* notReady_ = nullptr;
  QWidget* offer_ = nullptr;
  QLabel* offerLine_ = nullptr;
  QPushButton* resume_ = nullptr;
  QSpinBox* from_ = nullptr;
  QSpinBox* to_ = nullptr;
  QLabel* count_ = nullptr;
  QList<QPushButton*> perButtons_;
  QPushButton* tv_ = nullptr;
  QPushButton* film_ = nullptr;
  QLineEdit* outTitle_ = nullptr;
  QLabel* summary_ = nullptr;
  QLabel* warning_ = nullptr;
  QWidget* planBox_ = nullptr;
  QLabel* progress_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QTreeWidget* rows_ = nullptr;
  QWidget* empty_ = nullptr;
  QLabel* previewTitle_ = nullptr;
  QPlainTextEdit* preview_ = nullptr;
  QLabel* message_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* openWork_ = nullptr;
};

}  // namespace penvale
