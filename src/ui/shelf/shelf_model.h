#pragma once
// The works shown on the shelf as one list model, and the delegate that paints each as a
// grid card or a list row and reports clicks on its buttons.
#include <QAbstractListModel>
#include <QImage>
#include <QStyledItemDelegate>
#include <optional>

#include "logic/shelf/shelf_rules.h"
#include "store/workstore.h"

namespace penvale {

/// Everything one card shows, computed when the shelf refreshes.
struct ShelfItem {
  WorkInfo work;
  bool newCard = false;  // the trailing "新建一本" card
  bool duplicate = false;
  bool picked = false;
  std::optional<int> swatch;
  QImage cover;               // decoded picture, null without one
  shelf::RelativeDay edited;  // days since the last edit
  QString lastChapter;        // title of the chapter last written, empty when unknown
  QStringList tags;           // class tags, empty without a class
  QString trashLine;          // trash tab only
};

class ShelfModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { IdRole = Qt::UserRole + 1, StatusRole };
  using QAbstractListModel::QAbstractListModel;

  void setItems(QList<ShelfItem> items);
  const ShelfItem* item(int row) const;
  int rowOf(const QString& workId) const;
  void setPicked(const QSet<QString>& picked);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  QList<ShelfItem> items_;
};

class ShelfDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  enum class Part { Card, Menu, Overview, Class, Restore, Purge, NewCard };
  Q_ENUM(Part)
  static constexpr QSize kGridCard{188, 336};
  static constexpr int kListRow = 66;

  explicit ShelfDelegate(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}
  void setGrid(bool grid) { grid_ = grid; }
  bool grid() const { return grid_; }
  void setBatch(bool batch) { batch_ = batch; }
  void setUnit(const QString& kind) { kind_ = kind; }

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

  /// The part of the item at `pos` (view coordinates) inside the item's rectangle.
  Part partAt(const ShelfItem& item, const QRect& rect, const QPoint& pos) const;
  /// Where a button part is drawn; empty when the item has no such part.
  QRect partRect(const ShelfItem& item, const QRect& rect, Part part) const;

 Q_SIGNALS:
  void partClicked(const QString& workId, penvale::ShelfDelegate::Part part, const QPoint& globalPos);

 private:
  void paintGrid(QPainter* p, const QRect& r, const ShelfItem& it, bool hover) const;
  void paintList(QPainter* p, const QRect& r, const ShelfItem& it, bool hover) const;
  void paintNewCard(QPainter* p, const QRect& r, bool hover) const;
  bool grid_ = true;
  bool batch_ = false;
  QString kind_;
};

}  // namespace penvale
