#pragma once
// Writing the memory's foreshadows and characters into the work's own foreshadow list and
// character cards: a preview with check boxes, then one write of the chosen ones.
#include <QSet>
#include <optional>

#include "logic/continuity/memory_workbench.h"
#include "logic/workspace/settings.h"
#include "ui/continuity/memory_panel_host.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace penvale {

class MemoryWorkbenchView : public MemorySection {
  Q_OBJECT
 public:
  MemoryWorkbenchView(MemoryPanelHost& host, QWidget* parent = nullptr);

  /// Works the candidates out again from the memory and the work's stores.
  void refresh() override;
  void setPreviewOpen(bool open);
  bool previewOpen() const { return open_; }
  void setAllChecked(bool checked);
  /// Saves the checked candidates and says what was written.
  void writeChosen();
  const continuity::WorkbenchCandidates& candidates() const { return cands_; }

 Q_SIGNALS:
  /// The work's foreshadow list or character cards changed.
  void workbenchChanged();

 private:
  void showToggle();
  void showPreview();
  void countChosen();
  static QString fsKey(const QString& title) { return QStringLiteral("fs:") + title; }
  static QString charKey(const QString& title) { return QStringLiteral("ch:") + title; }

  QPushButton* toggle_ = nullptr;
  QWidget* preview_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  QLabel* chosen_ = nullptr;
  QPushButton* write_ = nullptr;
  QLabel* result_ = nullptr;
  continuity::WorkbenchCandidates cands_;
  QSet<QString> unchecked_;  // by key, so a refresh keeps the author's choices
  bool open_ = false;
  std::optional<ThemeColors> styled_;
};

}  // namespace penvale
