#pragma once
// The inspector rail: the right-hand column of the editor view with the chapter's and the
// book's counts and the doors to the tool panels. Each door is a row with its label on the
// left and its figure on the right; the editor view fills the figures and answers the clicks.
#include <QHash>
#include <QList>
#include <QPushButton>
#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace penvale {

struct ThemeColors;

/// One row of the rail: a flat button showing a label and a figure.
class RailDoor : public QPushButton {
  Q_OBJECT
 public:
  RailDoor(const QString& label, QWidget* parent = nullptr);
  void setValue(const QString& value);
  QString value() const;
  QString label() const;
  void setLabel(const QString& label);
  /// A warning figure (drawn in the warning colour).
  void setWarn(bool warn);
  bool warn() const { return warn_; }

 private:
  QLabel* label_;
  QLabel* value_;
  bool warn_ = false;
};

class InspectorRail : public QWidget {
  Q_OBJECT
 public:
  enum class Place { Top, Fold };

  explicit InspectorRail(QWidget* parent = nullptr);

  /// "本{unit}" over the chapter's characters with digit grouping and "字".
  void setChapterCount(const QString& unit, qint64 chars);
  /// The line under it and its tool tip.
  void setStatLine(const QString& text, const QString& toolTip);
  QString chapterCountText() const;
  QString statLineText() const;
  QString statLineToolTip() const;

  /// A door, under the counts (Top) or inside the fold "记忆 · 备份 · 设置" (Fold), in the order
  /// added within its place.
  RailDoor* addDoor(const QString& key, const QString& label, Place place, const QString& toolTip = {});
  RailDoor* door(const QString& key) const { return doors_.value(key); }
  /// The fold's toggle: "记忆 · 备份 · 设置" while closed, "收起源头与备份" while open.
  QPushButton* foldButton() const { return fold_; }
  bool foldOpen() const { return foldOpen_; }
  void setFoldOpen(bool open);

  void setColors(const ThemeColors& colors);

 Q_SIGNALS:
  void foldToggled(bool open);

 private:
  QLabel* count_;
  QLabel* stat_;
  QVBoxLayout* top_;
  QWidget* foldBox_;
  QVBoxLayout* foldRows_;
  QPushButton* fold_;
  bool foldOpen_ = false;
  QHash<QString, RailDoor*> doors_;
};

}  // namespace penvale
