#pragma once
// The book memory ("全书记忆"): build state and runs, people, digests, and its sections
// (consistency check, foreshadows, writing into the workbench).
#include <QList>
#include <QString>
#include <QWidget>
#include <memory>

#include "logic/continuity/memory.h"
#include "logic/continuity/memory_run.h"
#include "logic/workspace/settings.h"
#include "ui/continuity/memory_panel_host.h"
#include "ui/workspace/overlay_panel.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace penvale {

class AppContext;
class MemoryPeopleView;
struct ThemeColors;

/// Chapter digests listed at a time; the rest follow on "继续显示".
inline constexpr int kDigestPage = 100;

class MemoryPanel : public OverlayPanel, public MemoryPanelHost {
  Q_OBJECT
 public:
  explicit MemoryPanel(AppContext& ctx, QWidget* parent = nullptr);
  ~MemoryPanel() override;

  /// Sections show in the order they are added, below the people and digests.
  void addSection(MemorySection* section);
  /// Opens over the work's chapters (reading order, temporary ones left out).
  void open(const QString& workId, bool script, const QList<continuity::MemChapter>& chapters);
  void setColors(const ThemeColors& colors);
  /// Stops a running build or verification (finished chapters are kept) and hides.
  void closePanel() override;

  /// What the build area would do on "开始建库" / "按新规则重抽全部": asks, then runs.
  void startBuild(bool everything);
  void stopBuild();
  bool buildRunning() const;

  // What the owner and tests read.
  QString statusText() const;  // "已建章节 {done} / {total}"
  QString countsText() const;
  /// The visible text of the build area: not ready, pending, up to date or running.
  QString buildAreaText() const;
  QString resultText() const;
  /// "{title}：{error}" of each failed chapter of the last run.
  QStringList failedLines() const;
  MemoryPeopleView* peopleView() const { return people_; }
  QToolButton* closeButton() const { return close_; }
  /// Opens or folds the chapter digests.
  void setDigestsOpen(bool open);
  /// "第{n}章 | {title} | {summary}" of the digest rows shown.
  QStringList digestLines() const;

  // MemoryPanelHost
  AppContext& ctx() override { return ctx_; }
  QString workId() const override { return workId_; }
  bool script() const override { return script_; }
  const QList<continuity::MemChapter>& chapters() const override { return chapters_; }
  const continuity::BookMemory& memory() const override { return memory_; }
  bool changeMemory(const std::function<void(continuity::BookMemory&)>& change) override;
  void reloadMemory() override;
  QString modelNotReady() const override;
  bool busy() const override { return busy_; }
  void setBusy(bool busy) override;
  const ThemeColors& colors() const override { return colors_; }

 Q_SIGNALS:
  /// After every change of the memory (a run, an edit, a decision).
  void built();
  void closed();
  /// The foreshadow ledger or the assets changed by writing into the workbench.
  void workbenchChanged();

 private:
  void build();
  QWidget* buildStatusArea(QWidget* parent);
  QWidget* buildDigestArea(QWidget* parent);
  void styleSelf();
  void refreshAll();
  void refreshBuildArea();
  void refreshDigests();
  void appendDigests();
  void recountPending();
  void showProgress(const continuity::BuildProgress& p);
  void finishRun(const QString& workId, const host::Result<continuity::BuildResult>& result);
  QString workTitle() const;

  AppContext& ctx_;
  QString workId_;
  bool script_ = false;
  QList<continuity::MemChapter> chapters_;
  continuity::BookMemory memory_;
  ThemeColors colors_;
  bool busy_ = false;
  std::unique_ptr<continuity::MemoryBuildRun> run_;
  bool runActive_ = false;  // queued or running
  bool stopAsked_ = false;
  QList<int> pending_;
  QMap<QString, continuity::MemDigest> pendingOf_;  // the digests pending_ was counted from
  bool pendingKnown_ = false;
  QString runWork_;
  bool runEverything_ = false;
  int runBase_ = 0;  // chapters built when the run started
  QString estimateText_;
  QList<continuity::BuildFailure> failures_;
  QString result_;
  QList<MemorySection*> sections_;
  MemoryPeopleView* people_ = nullptr;
  bool digestsOpen_ = false;
  int digestsShown_ = 0;

  QToolButton* close_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QVBoxLayout* sectionsCol_ = nullptr;
  QLabel* status_ = nullptr;
  QProgressBar* statusBar_ = nullptr;
  QLabel* counts_ = nullptr;
  QLabel* notReady_ = nullptr;
  QWidget* pendingBox_ = nullptr;
  QLabel* estimate_ = nullptr;
  QPushButton* start_ = nullptr;
  QWidget* currentBox_ = nullptr;
  QPushButton* rebuildAll_ = nullptr;
  QWidget* runBox_ = nullptr;
  QLabel* runTitle_ = nullptr;
  QLabel* runCount_ = nullptr;
  QProgressBar* runBar_ = nullptr;
  QLabel* runInfo_ = nullptr;
  QPushButton* stop_ = nullptr;
  QWidget* failedBox_ = nullptr;
  QVBoxLayout* failedList_ = nullptr;
  QLabel* resultLabel_ = nullptr;
  QPushButton* digestToggle_ = nullptr;
  QLabel* digestCount_ = nullptr;
  QWidget* digestBox_ = nullptr;
  QVBoxLayout* digestRows_ = nullptr;
  QPushButton* digestMore_ = nullptr;
};

}  // namespace penvale
