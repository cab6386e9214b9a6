#pragma once
// The card view: one card per node in narrative order, grouped by volume and paged across
// the groups, with the fields an author fills to filter by person and thread, and the cast
// picker that hangs story-bible cards on a node.
#include <QFrame>
#include <QList>
#include <optional>

#include "logic/workspace/settings.h"
#include "ui/outline/outline_view_host.h"

class QGridLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QVBoxLayout;

namespace penvale {

/// A pop-up over the window (kept inside it) listing the assets that match its search.
class OutlineCastPicker : public QFrame {
  Q_OBJECT
 public:
  OutlineCastPicker(const QList<bible::Asset>& assets, const ThemeColors& colors, QWidget* window);
  ~OutlineCastPicker() override;
  /// Shows it below `anchor`, moved so that it stays inside the window.
  void popup(QWidget* anchor);
  void setSearch(const QString& text);
  /// The ids listed, in order.
  QStringList shownIds() const;
  void pick(const QString& assetId);

 Q_SIGNALS:
  void picked(const QString& assetId);
  void createAsked();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fill();
  void dismiss();

  QList<bible::Asset> assets_;
  QLineEdit* search_ = nullptr;
  QListWidget* list_ = nullptr;
  QLabel* empty_ = nullptr;
};

class OutlineCardsView : public OutlineView {
  Q_OBJECT
 public:
  OutlineCardsView(OutlineViewHost& host, QWidget* parent = nullptr);
  void refresh() override;
  void resetPaging() override;
  QString hint() const override;
  bool showsFilter() const override { return true; }
  /// Shows the next page ("继续显示").
  void showMore();
  /// Opens the cast picker for a node below `anchor`; a pick adds the asset to its cast.
  OutlineCastPicker* openCastPicker(const QString& nodeId, QWidget* anchor);
  void addCast(const QString& nodeId, const QString& assetId);
  void removeCast(const QString& nodeId, const QString& assetId);

 Q_SIGNALS:
  /// "导演" on a chapter card.
  void directorRequested(const QString& chapterId);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* card(const outline::Node& node, QWidget* parent);
  const outline::Node* nodeById(const QString& id) const;
  int columnsFor(int width) const;

  outline::Paging paging_{60, 60};
  QList<outline::Node> nodes_;
  QVBoxLayout* groups_ = nullptr;
  int columns_ = 0;
  std::optional<ThemeColors> sheetColors_;
};

}  // namespace penvale
