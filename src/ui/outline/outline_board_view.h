#pragma once
// The board: five status columns of the filtered nodes, each paged on its own, with a button
// on every card that pushes it to the next column.
#include <QList>
#include <optional>

#include "logic/workspace/settings.h"
#include "ui/outline/outline_view_host.h"

class QVBoxLayout;
class QHBoxLayout;

namespace penvale {

class OutlineBoardView : public OutlineView {
  Q_OBJECT
 public:
  OutlineBoardView(OutlineViewHost& host, QWidget* parent = nullptr);
  void refresh() override;
  void resetPaging() override;
  QString hint() const override;
  bool showsFilter() const override { return true; }
  /// Moves the node one status on ("下一个状态 →") and rebuilds the columns.
  void advance(const outline::Node& node);

 private:
  QWidget* card(const outline::Node& node, QWidget* parent);

  QHBoxLayout* columns_ = nullptr;
  QList<int> shown_;
  std::optional<ThemeColors> sheetColors_;
};

}  // namespace penvale
