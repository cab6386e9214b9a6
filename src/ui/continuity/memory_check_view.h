#pragma once
// "一致性检查": the local check of the whole book (dead again, a new form of address, story
// time running backwards), with the author's "不是问题" remembered per work.
#include <QList>
#include <optional>

#include "logic/continuity/memory_checks.h"
#include "logic/workspace/settings.h"
#include "ui/continuity/memory_panel_host.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace penvale {

class MemoryCheckView : public MemorySection {
  Q_OBJECT
 public:
  MemoryCheckView(MemoryPanelHost& host, QWidget* parent = nullptr);

  void refresh() override;
  /// Runs the check the first time the panel shows a built memory.
  void shown() override;
  /// Reads every chapter and its card and lists what does not add up.
  void runCheck();

  const QList<continuity::MemIssue>& issues() const { return issues_; }
  /// Remembers the issue as not one and drops its row.
  void dismiss(const QString& issueId);

 private:
  void showIssues();

  QPushButton* run_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* remaining_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  QList<continuity::MemIssue> issues_;
  bool checked_ = false;
  bool autoRan_ = false;
  std::optional<ThemeColors> styled_;
};

}  // namespace penvale
