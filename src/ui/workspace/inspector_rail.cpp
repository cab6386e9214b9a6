/*
 * Builds the right-hand inspector rail: a fixed-width column with a chapter count and a stat line
 * on top, then a group of door rows, then a fold button that shows or hides a second group of
 * doors. Each door is a RailDoor, a flat button laid out as a name on the left and a value on the
 * right. addDoor files each door under a key and puts it in the top group or inside the fold.
 * setColors styles every part through its object name, and a door's warn property switches its
 * value's colour. Opening or closing the fold emits foldToggled only when the state really
 * changes.
 */
#include "ui/workspace/inspector_rail.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QStyle>
#include <QVBoxLayout>

#include "logic/workspace/settings.h"

namespace penvale {

namespace {
// The rail never grows or shrinks, so a long stat line wraps instead of widening the column.
constexpr int kRailWidth = 212;
const QString kFoldClosed = QStringLiteral("记忆 · 备份 · 设置");
const QString kFoldOpen = QStringLiteral("收起源头与备份");
}  // namespace

RailDoor::RailDoor(const QString& label, QWidget* parent) : QPushButton(parent) {
  setObjectName(QStringLiteral("railDoor"));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  setFlat(true);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 0, 12, 0);
  row->setSpacing(8);
  label_ = new QLabel(label, this);
  label_->setObjectName(QStringLiteral("railDoorLabel"));
  value_ = new QLabel(this);
  value_->setObjectName(QStringLiteral("railDoorValue"));
  value_->setTextFormat(Qt::PlainText);
  value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // The row is one button: its labels must not take the clicks.
  label_->setAttribute(Qt::WA_TransparentForMouseEvents);
  value_->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(label_);
  row->addStretch(1);
  row->addWidget(value_);
  setMinimumHeight(30);
  setAccessibleName(label);
}

// The value also becomes the accessible description, so a screen reader gets it along with the
// name, since the labels pass all mouse events through to the button.
void RailDoor::setValue(const QString& value) {
  value_->setText(value);
  setAccessibleDescription(value);
}

QString RailDoor::value() const { return value_->text(); }
QString RailDoor::label() const { return label_->text(); }

void RailDoor::setLabel(const QString& label) {
  label_->setText(label);
  setAccessibleName(label);
}

void RailDoor::setWarn(bool warn) {
  // The style sheet's [warn="true"] rule is only applied again after unpolish and polish, so
  // setting the property alone would leave the old colour; the early return skips that work when
  // nothing changes.
  if (warn_ == warn) return;
  warn_ = warn;
  value_->setProperty("warn", warn);
  value_->style()->unpolish(value_);
  value_->style()->polish(value_);
}

InspectorRail::InspectorRail(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("inspectorRail"));
  setAttribute(Qt::WA_StyledBackground);
  setFixedWidth(kRailWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 14, 0, 12);
  column->setSpacing(0);

  count_ = new QLabel(this);
  count_->setObjectName(QStringLiteral("railCount"));
  count_->setTextFormat(Qt::PlainText);
  count_->setContentsMargins(12, 0, 12, 0);
  stat_ = new QLabel(this);
  stat_->setObjectName(QStringLiteral("railStat"));
  stat_->setTextFormat(Qt::PlainText);
  stat_->setWordWrap(true);
  stat_->setContentsMargins(12, 2, 12, 10);
  column->addWidget(count_);
  column->addWidget(stat_);

  // The top group is a layout of its own, so doors added later land above the fold button and not
  // after the stretch.
  top_ = new QVBoxLayout;
  top_->setSpacing(0);
  column->addLayout(top_);

  fold_ = new QPushButton(kFoldClosed, this);
  fold_->setObjectName(QStringLiteral("railFold"));
  fold_->setCursor(Qt::PointingHandCursor);
  fold_->setFocusPolicy(Qt::NoFocus);
  fold_->setFlat(true);
  column->addSpacing(8);
  column->addWidget(fold_);
  foldBox_ = new QWidget(this);
  foldRows_ = new QVBoxLayout(foldBox_);
  foldRows_->setContentsMargins(0, 0, 0, 0);
  foldRows_->setSpacing(0);
  foldBox_->hide();
  column->addWidget(foldBox_);
  column->addStretch(1);
  // Each click flips the current state, and setFoldOpen takes care of the label and the signal.
  connect(fold_, &QPushButton::clicked, this, [this] { setFoldOpen(!foldOpen_); });
}

void InspectorRail::setChapterCount(const QString& unit, qint64 chars) {
  // The English locale groups digits with commas whatever the system locale is: unit "章" and 12345
  // characters give "本章  12,345 字".
  count_->setText(QStringLiteral("本%1  %2 字").arg(unit, QLocale(QLocale::English).toString(chars)));
}

void InspectorRail::setStatLine(const QString& text, const QString& toolTip) {
  stat_->setText(text);
  stat_->setToolTip(toolTip);
}

QString InspectorRail::chapterCountText() const { return count_->text(); }
QString InspectorRail::statLineText() const { return stat_->text(); }
QString InspectorRail::statLineToolTip() const { return stat_->toolTip(); }

RailDoor* InspectorRail::addDoor(const QString& key, const QString& label, Place place,
                                 const QString& toolTip) {
  // The parent matches the layout, so a door in the fold is hidden along with foldBox_ while the
  // fold is closed.
  auto* door = new RailDoor(label, place == Place::Top ? this : foldBox_);
  if (!toolTip.isEmpty()) door->setToolTip(toolTip);
  (place == Place::Top ? top_ : foldRows_)->addWidget(door);
  doors_.insert(key, door);
  return door;
}

void InspectorRail::setFoldOpen(bool open) {
  // Calling it again with the same state does nothing and emits nothing.
  if (foldOpen_ == open) return;
  foldOpen_ = open;
  foldBox_->setVisible(open);
  fold_->setText(open ? kFoldOpen : kFoldClosed);
  Q_EMIT foldToggled(open);
}

void InspectorRail::setColors(const ThemeColors& c) {
  // The amber that reads on the dark themes is too pale on paper: a deeper one there.
  const QString warn = QColor(c.bg).lightness() > 128 ? QStringLiteral("#9a5a14") : QStringLiteral("#d8a25a");
  // %1 is the background made 4% darker; %4, the line colour, draws the rail's border, the door
  // hover and the line above the fold; %5 is the warning amber.
  setStyleSheet(
      QStringLiteral("#inspectorRail { background: %1; border-left: 1px solid %4; }"
                     "#railCount { color: %2; font-size: 15px; }"
                     "#railStat { color: %3; font-size: 12px; }"
                     "#railDoor { background: transparent; border: none; text-align: left; }"
                     "#railDoor:hover { background: %4; }"
                     "#railDoorLabel { color: %2; font-size: 13px; }"
                     "#railDoorValue { color: %3; font-size: 12px; }"
                     "#railDoorValue[warn=\"true\"] { color: %5; }"
                     "#railFold { color: %3; background: transparent; border: none;"
                     " border-top: 1px solid %4; padding: 8px 12px; text-align: left; font-size: 12px; }")
          .arg(QColor(c.bg).darker(104).name(), c.fg, c.dim, c.line, warn));
}

}  // namespace penvale
