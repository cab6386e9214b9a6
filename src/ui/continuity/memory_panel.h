#pragma once
// The book memory ("全书记忆"): build state and runs, people, digests, and its sections
// (consistency check, foreshadows, writing into the workbench).
#include <QList>
#include <QString>
#include <QWidget>

#include "logic/continuity/memory.h"
#include "ui/continuity/memory_panel_host.h"

namespace penvale {

class AppContext;
struct ThemeColors;

class MemoryPanel : public QWidget, public MemoryPanelHost {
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
  void closePanel();

 Q_SIGNALS:
  /// After every change of the memory (a run, an edit, a decision).
  void built();
  void closed();
  /// The foreshadow ledger or the assets changed by writing into the workbench.
  void workbenchChanged();
};

}  // namespace penvale
