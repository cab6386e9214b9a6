#pragma once
// The timeline: every chapter and event in narrative order (dragging a chapter changes its
// place in the volume, dragging an event re-anchors it) or by story time (dragging changes
// the dragged node's rank only), paged, through the filter.
#include <QList>
#include <optional>

#include "logic/workspace/settings.h"
#include "ui/outline/outline_view_host.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace penvale {

class OutlineTimelineView : public OutlineView {
  Q_OBJECT
 public:
  enum class Order { Narrative, Story };
  OutlineTimelineView(OutlineViewHost& host, QWidget* parent = nullptr);
  void refresh() override;
  void resetPaging() override;
  QString hint() const override;
  bool showsFilter() const override { return true; }

  Order order() const { return order_; }
  /// Switches the order; story order first gives unranked nodes their default ranks.
  void setOrder(Order order);
  /// What a drop of the node `draggedId` on the node `targetId` does in the current order;
  /// false when it does nothing.
  bool dropNode(const QString& draggedId, const QString& targetId);
  /// Shows the next page ("继续显示").
  void showMore();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* nodeRow(const outline::Node& node, QWidget* parent);
  const outline::Node* nodeById(const QString& id) const;

  Order order_ = Order::Narrative;
  outline::Paging paging_;
  QList<outline::Node> nodes_;  // all nodes of the current order, unfiltered
  QPushButton* narrativeButton_ = nullptr;
  QPushButton* storyButton_ = nullptr;
  QLabel* hintLabel_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  QPoint pressPos_;
  QString pressId_;
  std::optional<ThemeColors> sheetColors_;
};

}  // namespace penvale
