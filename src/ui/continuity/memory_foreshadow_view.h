#pragma once
// The memory's foreshadows in two tabs (open and settled), the author's decisions on each, and
// the model's verification of which open ones the digests already settle.
#include <QPointer>
#include <optional>

#include "logic/continuity/memory_merge.h"
#include "logic/continuity/memory_run.h"
#include "logic/workspace/settings.h"
#include "ui/continuity/memory_panel_host.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace penvale {

class MemoryForeshadowView : public MemorySection {
  Q_OBJECT
 public:
  static constexpr int kRowsShown = 200;

  MemoryForeshadowView(MemoryPanelHost& host, QWidget* parent = nullptr);
  ~MemoryForeshadowView() override;

  void refresh() override;
  /// Shows the open ("未回收") or the settled ("已了结") tab.
  void setSettledTab(bool settled);
  bool settledTab() const { return settled_; }
  /// Asks for confirmation, then verifies the open foreshadows batch by batch.
  void startVerify();
  /// Stops the verification after the batch under way (the panel closing calls this too).
  void stopVerify();
  bool verifying() const { return verifying_; }
  /// "已回收", "忽略" or "改回悬着" on one foreshadow, saved through the host.
  void decide(const QString& id, continuity::FsDecision decision);

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  void showRows();
  void showBar();
  void finished(const host::Result<continuity::VerifyOutcome>& result);

  QPushButton* openTab_ = nullptr;
  QPushButton* settledTab_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  QLabel* bar_ = nullptr;
  QPushButton* verify_ = nullptr;
  QPushButton* stop_ = nullptr;
  QLabel* progress_ = nullptr;
  QLabel* result_ = nullptr;
  continuity::MemoryVerifyRun* run_ = nullptr;
  bool settled_ = false;
  bool verifying_ = false;
  bool dying_ = false;
  bool stopAsked_ = false;  // kept until the run has started, which the queue may delay
  std::optional<ThemeColors> styled_;
};

}  // namespace penvale
