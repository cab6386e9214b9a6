#pragma once
// The structure view: the chapters' length as a heat map per volume, one rail per
// foreshadow over the whole book, and the list of things worth a look. The heat map and the
// rails are painted, one widget each, so a book of thousands of chapters stays light.
#include <QList>
#include <QRect>
#include <optional>

#include "logic/workspace/settings.h"
#include "ui/outline/outline_view_host.h"

class QVBoxLayout;

namespace penvale {

class OutlineHeatMap : public QWidget {
  Q_OBJECT
 public:
  explicit OutlineHeatMap(QWidget* parent = nullptr);
  struct Row {
    QString title;
    QList<outline::HeatCell> cells;
  };
  void setRows(QList<Row> rows, const ThemeColors& colors);
  /// Where the chapter's cell is painted (empty when it has none).
  QRect cellRect(const QString& chapterId) const;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 Q_SIGNALS:
  void chapterClicked(const QString& chapterId);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  struct Placed {
    QRect rect;
    int row = 0;
    int cell = -1;  // -1: the row's title or its empty text
  };
  QList<Placed> layoutFor(int width, int* height) const;
  const Placed* hit(const QPoint& pos) const;

  QList<Row> rows_;
  ThemeColors colors_;
  QList<Placed> placed_;
};

class OutlineRails : public QWidget {
  Q_OBJECT
 public:
  explicit OutlineRails(QWidget* parent = nullptr);
  void setRails(QList<outline::Rail> rails, const ThemeColors& colors);
  /// The rail's row.
  QRect railRect(int index) const;
  QSize sizeHint() const override;

 Q_SIGNALS:
  void chapterClicked(const QString& chapterId);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  int railAt(const QPoint& pos) const;

  QList<outline::Rail> rails_;
  ThemeColors colors_;
};

class OutlineStructureView : public OutlineView {
  Q_OBJECT
 public:
  OutlineStructureView(OutlineViewHost& host, QWidget* parent = nullptr);
  void refresh() override;
  void resetPaging() override {}
  QString hint() const override;

 private:
  void section(const QString& title, const QString& caption);

  QVBoxLayout* body_ = nullptr;
  std::optional<ThemeColors> sheetColors_;
};

}  // namespace penvale
