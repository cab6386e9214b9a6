/*
 * Holds the shelf's cards as a flat list model and paints each one by hand in a delegate, either
 * as a fixed-size grid card or as a full-width list row. The model owns ShelfItem values that are
 * built elsewhere and replaced as a whole by setItems, and the delegate reads them back through
 * item() rather than through data roles. Button geometry is kept in one place, partRect. Painting,
 * hit-testing in partAt, click reporting in editorEvent and tooltips in helpEvent all call it, so
 * buttons are hit-tested at the same rectangles they are drawn in. A click is reported as a work
 * id plus the part that was hit, through partClicked.
 */
#include "ui/shelf/shelf_model.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include "ui/shelf/cover_art.h"

namespace penvale {

namespace {

// A fixed dark palette for the hand-painted cards; these colours are independent of any widget
// style sheet.
const QColor kCard(0x24, 0x23, 0x1f);
const QColor kCardHover(0x2b, 0x2a, 0x25);
const QColor kText(0xe8, 0xe2, 0xd4);
const QColor kDim(0x93, 0x8d, 0x80);
const QColor kJade(0x8f, 0xc1, 0xa6);
const QColor kWarn(0xd9, 0x9a, 0x5b);
const QColor kLine(0x3a, 0x38, 0x32);

// All painted text uses this family at a pixel size, so the textWidth measurements below match
// what drawText renders at the same size.
QFont uiFont(int px, bool bold = false) {
  QFont f(QStringLiteral("Noto Sans CJK SC"));
  f.setPixelSize(px);
  if (bold) f.setWeight(QFont::DemiBold);
  return f;
}

// Draws an outlined rounded label with its text centred in r. The half-pixel inset keeps the 1px
// border inside r when antialiasing is on.
void pill(QPainter* p, const QRect& r, const QString& text, const QColor& fg, const QColor& border,
          int px = 11) {
  p->setPen(QPen(border, 1));
  p->setBrush(Qt::NoBrush);
  p->drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  p->setFont(uiFont(px));
  p->setPen(fg);
  p->drawText(r, Qt::AlignCenter, text);
}

int textWidth(const QString& t, int px) { return QFontMetrics(uiFont(px)).horizontalAdvance(t); }

// The batch-selection box: filled jade with a two-segment tick when picked, a translucent dark box
// otherwise.
void pickMark(QPainter* p, const QRect& r, bool picked) {
  p->setPen(QPen(picked ? kJade : kDim, 1.5));
  p->setBrush(picked ? kJade : QColor(0, 0, 0, 90));
  p->drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  if (picked) {
    p->setPen(QPen(QColor(0x1b, 0x1a, 0x17), 2));
    p->drawLine(QPointF(r.left() + 4.5, r.center().y() + 0.5), QPointF(r.left() + 8.5, r.bottom() - 4.5));
    p->drawLine(QPointF(r.left() + 8.5, r.bottom() - 4.5), QPointF(r.right() - 3.5, r.top() + 5.5));
  }
}

// The chapter count followed by the kind's unit word, separated by a space.
QString unitLine(const WorkInfo& w) {
  return QStringLiteral("%1 %2").arg(w.chapters).arg(shelf::unitWord(w.kind));
}

}  // namespace

// ---- model

void ShelfModel::setItems(QList<ShelfItem> items) {
  // A full reset rather than row inserts, because the list is replaced whole; views drop their
  // cached indexes and query the row count again.
  beginResetModel();
  items_ = std::move(items);
  endResetModel();
}

const ShelfItem* ShelfModel::item(int row) const {
  // Returns null for out-of-range rows, including the -1 row of an invalid index, so callers check
  // for null instead of validating indexes.
  return row >= 0 && row < items_.size() ? &items_.at(row) : nullptr;
}

int ShelfModel::rowOf(const QString& workId) const {
  for (int i = 0; i < items_.size(); ++i) {
    // Skips the trailing new card, so it is never returned for a work id.
    if (!items_.at(i).newCard && items_.at(i).work.id == workId) return i;
  }
  return -1;
}

void ShelfModel::setPicked(const QSet<QString>& picked) {
  // Recomputes every item's flag, so works missing from picked become unpicked; one dataChanged
  // over all rows then repaints them.
  for (ShelfItem& it : items_) it.picked = picked.contains(it.work.id);
  // Guarded because an empty list has no rows, and index(size - 1) would be index(-1).
  if (!items_.isEmpty()) Q_EMIT dataChanged(index(0), index(int(items_.size()) - 1));
}

int ShelfModel::rowCount(const QModelIndex& parent) const {
  // A flat list: only the invisible root has children.
  return parent.isValid() ? 0 : int(items_.size());
}

QVariant ShelfModel::data(const QModelIndex& index, int role) const {
  const ShelfItem* it = item(index.row());
  if (!it) return {};
  switch (role) {
    case Qt::DisplayRole:
      return it->newCard ? QStringLiteral("新建一本") : it->work.title;
    case IdRole:
      return it->work.id;
    case StatusRole:
      return workStatusWord(it->work.status);
    default:
      return {};
  }
}

// ---- delegate geometry

QRect ShelfDelegate::partRect(const ShelfItem& it, const QRect& rect, Part part) const {
  // The new card has no buttons. Its whole rectangle is the NewCard part, and every other part is
  // empty.
  if (it.newCard) return part == Part::NewCard ? rect : QRect();
  const WorkStatus status = it.work.status;
  if (grid_) {
    // Uses the same 6px inset as paintGrid, so these offsets match the painted card: the cover
    // runs from 10 to 218 below the card top, the title sits at 224, the meta line at 248, the
    // tags at 270 and the buttons at 296.
    const QRect c = rect.adjusted(6, 6, -6, -6);
    const int y = c.top() + 296;
    const QRect menu(c.right() - 36, y, 26, 22);
    switch (part) {
      case Part::Menu:
        // Trashed works get no menu; they show restore and purge instead.
        return status == WorkStatus::Trash ? QRect() : menu;
      case Part::Overview:
        // The book overview has no panel yet; a "总览" that only opened the work would mislead.
        return {};
      case Part::Restore:
        // In the trash, 恢复 sits at left+10 with width 44 and 永久删除 starts at left+60, which leaves
        // a 6px gap between them.
        if (status == WorkStatus::Trash) return QRect(c.left() + 10, y, 44, 22);
        if (status == WorkStatus::Hidden) return QRect(c.left() + 10, y, 64, 22);
        return {};
      case Part::Purge:
        return status == WorkStatus::Trash ? QRect(c.left() + 60, y, 64, 22) : QRect();
      case Part::Class: {
        if (status == WorkStatus::Trash) return {};
        const int ly = c.top() + 270;
        // Without tags, the class button is the wide 定题材分类 pill, right-aligned 10px from the card
        // edge.
        if (it.tags.isEmpty()) {
          const int w = textWidth(QStringLiteral("定题材分类"), 11) + 12;
          return QRect(c.right() - 10 - w, ly, w, 20);
        }
        int x = c.left() + 10;
        // With tags, the small 改 pill follows the tag pills, and each step mirrors paintGrid: text
        // width plus 12 padding plus a 4px gap. For example, tags measuring 22 and 33px put x at
        // left+10+38+49 = left+97.
        for (const QString& t : it.tags) x += textWidth(t, 11) + 12 + 4;
        return QRect(x, ly, 22, 20);
      }
      case Part::Card:
        return c;
      case Part::NewCard:
        return {};
    }
    return {};
  }
  // List row: uses the same 4/3 inset as paintList, with 22px-tall buttons centred vertically and
  // laid out from the right edge inwards.
  const QRect row = rect.adjusted(4, 3, -4, -3);
  const int cy = row.center().y();
  const QRect menu(row.right() - 38, cy - 11, 26, 22);
  switch (part) {
    case Part::Menu:
      return status == WorkStatus::Trash ? QRect() : menu;
    case Part::Purge:
      // A trashed row has no menu, so purge sits at right-76 and restore at right-128, which ends
      // restore 8px before purge.
      return status == WorkStatus::Trash ? QRect(row.right() - 76, cy - 11, 64, 22) : QRect();
    case Part::Restore:
      if (status == WorkStatus::Trash) return QRect(row.right() - 128, cy - 11, 44, 22);
      // A hidden row keeps its menu, so 取消隐藏 ends 8px left of the menu: it starts 72px left of the
      // menu and is 64px wide.
      if (status == WorkStatus::Hidden) return QRect(menu.left() - 72, cy - 11, 64, 22);
      return {};
    case Part::Card:
      return row;
    // Overview and Class have no button in list mode.
    default:
      return {};
  }
}

ShelfDelegate::Part ShelfDelegate::partAt(const ShelfItem& it, const QRect& rect, const QPoint& pos) const {
  if (it.newCard) return Part::NewCard;
  // The first button that contains the point wins; a point that misses every button counts as
  // Part::Card.
  for (Part part : {Part::Menu, Part::Overview, Part::Class, Part::Restore, Part::Purge}) {
    const QRect r = partRect(it, rect, part);
    if (!r.isEmpty() && r.contains(pos)) return part;
  }
  return Part::Card;
}

QSize ShelfDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  // Grid cards have a fixed size; list rows take the option width, but never less than 320px.
  if (grid_) return kGridCard;
  return {std::max(320, option.rect.width()), kListRow};
}

// ---- painting

void ShelfDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // Reads the item from the model directly; an index from any other model paints nothing.
  const auto* model = qobject_cast<const ShelfModel*>(index.model());
  const ShelfItem* it = model ? model->item(index.row()) : nullptr;
  if (!it) return;
  const bool hover = option.state & QStyle::State_MouseOver;
  // save and restore keep the pen, brush, font and antialiasing changes from leaking into the next
  // item the view paints.
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  if (it->newCard)
    paintNewCard(p, option.rect, hover);
  else if (grid_)
    paintGrid(p, option.rect, *it, hover);
  else
    paintList(p, option.rect, *it, hover);
  p->restore();
}

void ShelfDelegate::paintNewCard(QPainter* p, const QRect& r, bool hover) const {
  const QRect c = r.adjusted(6, 6, -6, -6);
  p->setPen(QPen(hover ? kJade : kLine, 1.2, Qt::DashLine));
  p->setBrush(Qt::NoBrush);
  p->drawRoundedRect(QRectF(c).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  p->setPen(hover ? kJade : kDim);
  p->setFont(uiFont(34));
  p->drawText(c.adjusted(0, -30, 0, -30), Qt::AlignCenter, QStringLiteral("＋"));
  p->setFont(uiFont(13));
  p->drawText(c.adjusted(0, 30, 0, 30), Qt::AlignCenter, QStringLiteral("新建一本"));
}

void ShelfDelegate::paintGrid(QPainter* p, const QRect& r, const ShelfItem& it, bool hover) const {
  const QRect c = r.adjusted(6, 6, -6, -6);
  p->setPen(QPen(it.picked ? kJade : kLine, it.picked ? 1.5 : 1));
  p->setBrush(hover ? kCardHover : kCard);
  p->drawRoundedRect(QRectF(c).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);

  const QRect cover(c.left() + 10, c.top() + 10, c.width() - 20, 208);
  paintCover(*p, cover, CoverSpec{it.work.title, it.swatch, it.cover}, 5);
  // The pick mark appears only in batch mode, over the top-left corner of the cover.
  if (batch_) pickMark(p, QRect(cover.left() + 6, cover.top() + 6, 20, 20), it.picked);

  // Title with its badges on the right.
  int right = c.right() - 10;
  // Badges are collected left to right and then laid out backwards from the right edge, so 剧本 ends
  // up left of 重名. The title rect then shrinks to the width that remains.
  QList<QPair<QString, QColor>> badges;
  if (it.work.kind == WorkKind::Script) badges.append({QStringLiteral("剧本"), kJade});
  if (it.duplicate) badges.append({QStringLiteral("重名"), kWarn});
  const int ty = c.top() + 224;
  for (auto b = badges.crbegin(); b != badges.crend(); ++b) {
    const int w = textWidth(b->first, 10) + 10;
    pill(p, QRect(right - w, ty + 3, w, 17), b->first, b->second, b->second, 10);
    right -= w + 4;
  }
  p->setFont(uiFont(14, true));
  p->setPen(kText);
  const QRect titleRect(c.left() + 10, ty, right - c.left() - 12, 22);
  p->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
              QFontMetrics(p->font()).elidedText(it.work.title, Qt::ElideRight, titleRect.width()));

  // "{n} 章 · 字数 · 几天前", the days in the warning colour from a week.
  p->setFont(uiFont(11));
  // The meta line is drawn in two runs so that only the trailing edited text can take the warning
  // colour. The second run starts at the measured width of the first.
  const QString meta = QStringLiteral("%1 · %2 · ").arg(unitLine(it.work), shelf::charsText(it.work.chars));
  const QRect metaRect(c.left() + 10, c.top() + 248, c.width() - 20, 18);
  p->setPen(kDim);
  p->drawText(metaRect, Qt::AlignLeft | Qt::AlignVCenter, meta);
  p->setPen(it.edited.warn ? kWarn : kDim);
  p->drawText(metaRect.adjusted(textWidth(meta, 11), 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
              it.edited.text);

  const int ly = c.top() + 270;
  // A trashed card shows its trash line in place of the tag row.
  if (it.work.status == WorkStatus::Trash) {
    p->setPen(kDim);
    p->drawText(QRect(c.left() + 10, ly, c.width() - 20, 20), Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(p->font()).elidedText(it.trashLine, Qt::ElideRight, c.width() - 20));
  } else if (!it.tags.isEmpty()) {
    int x = c.left() + 10;
    for (const QString& t : it.tags) {
      const int w = textWidth(t, 11) + 12;
      pill(p, QRect(x, ly, w, 20), t, kText, kLine);
      x += w + 4;
    }
    // Uses partRect so that the 改 pill lands exactly where a Class click is hit-tested.
    pill(p, partRect(it, r, Part::Class), QStringLiteral("改"), kJade, kLine);
  } else {
    const QRect cls = partRect(it, r, Part::Class);
    pill(p, cls, QStringLiteral("定题材分类"), kJade, kJade);
    const QString line = shelf::writtenLine(it.lastChapter, it.work.chars);
    p->setFont(uiFont(11));
    p->setPen(kDim);
    // The written line stops 4px short of the class pill and is elided to fit.
    const QRect lr(c.left() + 10, ly, cls.left() - c.left() - 14, 20);
    p->drawText(lr, Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(p->font()).elidedText(line, Qt::ElideRight, lr.width()));
  }

  // Each button is drawn only when partRect gives it a place. Overview's rect is always empty, so
  // its pill is never drawn.
  if (const QRect m = partRect(it, r, Part::Menu); !m.isEmpty())
    pill(p, m, QStringLiteral("⋯"), kText, kLine, 13);
  if (const QRect o = partRect(it, r, Part::Overview); !o.isEmpty())
    pill(p, o, QStringLiteral("总览"), kText, kLine);
  if (const QRect x = partRect(it, r, Part::Restore); !x.isEmpty())
    pill(p, x, it.work.status == WorkStatus::Hidden ? QStringLiteral("取消隐藏") : QStringLiteral("恢复"),
         kJade, kJade);
  if (const QRect x = partRect(it, r, Part::Purge); !x.isEmpty())
    pill(p, x, QStringLiteral("永久删除"), kWarn, kWarn);
}

void ShelfDelegate::paintList(QPainter* p, const QRect& r, const ShelfItem& it, bool hover) const {
  const QRect row = r.adjusted(4, 3, -4, -3);
  p->setPen(QPen(it.picked ? kJade : kLine, it.picked ? 1.5 : 1));
  p->setBrush(hover ? kCardHover : kCard);
  p->drawRoundedRect(QRectF(row).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  int x = row.left() + 12;
  if (batch_) {
    pickMark(p, QRect(x, row.center().y() - 10, 20, 20), it.picked);
    x += 30;
  }
  // A 36px-wide thumbnail, inset 6px at the top and bottom.
  const QRect cover(x, row.top() + 6, 36, row.height() - 12);
  paintCover(*p, cover, CoverSpec{it.work.title, it.swatch, it.cover}, 3);
  x = cover.right() + 14;

  // Right side, from the edge inwards: buttons, days, characters / chapters.
  int right = row.right() - 12;
  // Buttons take their places from partRect, and right tracks the leftmost drawn button so the
  // text columns end 12px before it.
  for (Part part : {Part::Menu, Part::Purge, Part::Restore}) {
    const QRect b = partRect(it, r, part);
    if (b.isEmpty()) continue;
    if (part == Part::Menu) pill(p, b, QStringLiteral("⋯"), kText, kLine, 13);
    if (part == Part::Purge) pill(p, b, QStringLiteral("永久删除"), kWarn, kWarn);
    if (part == Part::Restore)
      pill(p, b, it.work.status == WorkStatus::Hidden ? QStringLiteral("取消隐藏") : QStringLiteral("恢复"),
           kJade, kJade);
    right = std::min(right, b.left() - 12);
  }
  p->setFont(uiFont(12));
  // Two fixed-width, right-aligned columns: 64px for the days, then 140px for the size, ending
  // 10px before the days.
  const QRect days(right - 64, row.top(), 64, row.height());
  p->setPen(it.edited.warn ? kWarn : kDim);
  p->drawText(days, Qt::AlignRight | Qt::AlignVCenter, it.edited.text);
  const QRect size(days.left() - 150, row.top(), 140, row.height());
  p->setPen(kDim);
  p->drawText(size, Qt::AlignRight | Qt::AlignVCenter,
              QStringLiteral("%1 / %2").arg(shelf::charsText(it.work.chars), unitLine(it.work)));

  const int textRight = size.left() - 12;
  QString title = it.work.title;
  p->setFont(uiFont(14, true));
  p->setPen(kText);
  const QRect tr(x, row.top() + 9, textRight - x, 22);
  // titleW is the drawn width capped at the rect, so the badges follow the title's real end rather
  // than the end of the rect.
  int titleW = std::min(QFontMetrics(p->font()).horizontalAdvance(title), tr.width());
  p->drawText(tr, Qt::AlignLeft | Qt::AlignVCenter,
              QFontMetrics(p->font()).elidedText(title, Qt::ElideRight, tr.width()));
  int bx = x + titleW + 8;
  if (it.work.kind == WorkKind::Script) {
    const int w = textWidth(QStringLiteral("剧本"), 10) + 10;
    pill(p, QRect(bx, tr.top() + 3, w, 17), QStringLiteral("剧本"), kJade, kJade, 10);
    bx += w + 4;
  }
  if (it.duplicate) {
    const int w = textWidth(QStringLiteral("重名"), 10) + 10;
    pill(p, QRect(bx, tr.top() + 3, w, 17), QStringLiteral("重名"), kWarn, kWarn, 10);
  }
  p->setFont(uiFont(12));
  p->setPen(kDim);
  // The second line shows the trash line in the trash tab and the shelf::writtenLine text
  // everywhere else.
  const QString second =
      it.work.status == WorkStatus::Trash ? it.trashLine : shelf::writtenLine(it.lastChapter, it.work.chars);
  const QRect sr(x, row.top() + 33, textRight - x, 20);
  p->drawText(sr, Qt::AlignLeft | Qt::AlignVCenter,
              QFontMetrics(p->font()).elidedText(second, Qt::ElideRight, sr.width()));
}

// ---- events

bool ShelfDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                const QModelIndex& index) {
  // Only a left-button release is acted on; returning true marks it as handled by the delegate.
  if (event->type() != QEvent::MouseButtonRelease) return false;
  auto* me = static_cast<QMouseEvent*>(event);
  if (me->button() != Qt::LeftButton) return false;
  const auto* m = qobject_cast<const ShelfModel*>(model);
  const ShelfItem* it = m ? m->item(index.row()) : nullptr;
  if (!it) return false;
  // option.rect and the event position are both in viewport coordinates, so partAt can compare
  // them directly.
  const Part part = partAt(*it, option.rect, me->position().toPoint());
  // The new card reports Part::NewCard together with its default work id, so receivers tell it
  // apart by the part.
  Q_EMIT partClicked(it->work.id, part, me->globalPosition().toPoint());
  return true;
}

bool ShelfDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                              const QModelIndex& index) {
  const auto* m = qobject_cast<const ShelfModel*>(index.model());
  const ShelfItem* it = m ? m->item(index.row()) : nullptr;
  // The new card and unknown rows keep the base class's tooltip behaviour.
  if (!it || it->newCard) return QStyledItemDelegate::helpEvent(event, view, option, index);
  QString tip;
  switch (partAt(*it, option.rect, event->pos())) {
    case Part::Menu:
      tip = QStringLiteral("更多");
      break;
    case Part::Overview:
      tip = QStringLiteral("先看这本写到哪了、还欠着什么");
      break;
    case Part::Class:
      tip = it->tags.isEmpty() ? QStringLiteral("给这本定个题材，AI 才知道按什么规矩写")
                               : QStringLiteral("点一下改题材分类");
      break;
    default:
      if (it->duplicate) tip = QStringLiteral("有另一本用了同一个名字，整理时可以改掉");
      break;
  }
  // Returning true with an empty tip hides a tooltip left over from another part.
  if (tip.isEmpty()) {
    QToolTip::hideText();
    return true;
  }
  QToolTip::showText(event->globalPos(), tip, view);
  return true;
}

}  // namespace penvale
