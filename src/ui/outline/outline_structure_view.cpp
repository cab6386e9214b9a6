/*
 * Builds the story map's structure page: a scrolling column with a chapter heat map per volume,
 * one rail per foreshadow, and a list of structural to-dos. OutlineHeatMap flows its cells into
 * wrapped rows and keeps the placed rectangles in placed_, which painting, hit testing, tooltips
 * and cellRect all read; that layout is redone on setRows and on every resize. OutlineRails draws
 * fixed-height rows whose plant and payoff positions, on a 0–100 scale, are mapped onto a track
 * between a title column and a text column. OutlineStructureView::refresh throws the whole page
 * away and rebuilds it from the host, and every clickable item asks the host to open a chapter.
 */
#include "ui/outline/outline_structure_view.h"

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>

#include "ui/outline/outline_view_kit.h"

namespace penvale {

using namespace outline;

namespace {
// A cell's pixel width is its width value times this, rounded, with a floor of 4 px in layoutFor.
constexpr int kHeatUnitPx = 14;  // cell width per thousand characters
constexpr int kHeatCellH = 18;
constexpr int kHeatGap = 2;
constexpr int kHeatTitleH = 22;
// Both rail height and hit testing use this row height, so changing it moves painting and railAt
// together.
constexpr int kRailRowH = 26;
constexpr int kRailTitleW = 180;
constexpr int kRailTextW = 250;
}  // namespace

// --- heat map

OutlineHeatMap::OutlineHeatMap(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("olHeatMap"));
  setMouseTracking(true);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Height-for-width lets the enclosing layout give the map exactly as many wrapped lines as the
  // current width needs.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void OutlineHeatMap::setRows(QList<Row> rows, const ThemeColors& colors) {
  rows_ = std::move(rows);
  colors_ = colors;
  int h = 0;
  // Laid out at the current width so hits and painting match at once; updateGeometry then makes
  // the layout ask heightForWidth again.
  placed_ = layoutFor(width(), &h);
  updateGeometry();
  update();
}

// Cell values are -1 for a row title and -2 for the "no text yet" line of an empty volume; real
// cells are 0 or more, and only those are hit-tested. Example at width 180 with widths 3.0, 10.0,
// 1.0: 42 px at x 0, then 44+140 > 180 wraps the 140 px cell to a new line at x 0, and the 14 px
// cell follows at x 142.
QList<OutlineHeatMap::Placed> OutlineHeatMap::layoutFor(int width, int* height) const {
  QList<Placed> placed;
  // Widths below 120 are laid out as 120, so a narrow widget clips rather than stacking one cell
  // per line.
  const int w = qMax(width, 120);
  int y = 0;
  for (int r = 0; r < rows_.size(); ++r) {
    placed << Placed{QRect(0, y, w, kHeatTitleH), r, -1};
    y += kHeatTitleH;
    const QList<HeatCell>& cells = rows_.at(r).cells;
    if (cells.isEmpty()) {
      placed << Placed{QRect(0, y, w, kHeatCellH), r, -2};
      y += kHeatCellH + 6;
      continue;
    }
    int x = 0;
    for (int c = 0; c < cells.size(); ++c) {
      const int cw = qMax(4, int(cells.at(c).width * kHeatUnitPx + 0.5));
      // A line wraps only if it already holds a cell, so a single cell wider than the widget keeps
      // its own line instead of looping.
      if (x > 0 && x + cw > w) {
        x = 0;
        y += kHeatCellH + kHeatGap;
      }
      placed << Placed{QRect(x, y, cw, kHeatCellH), r, c};
      x += cw + kHeatGap;
    }
    y += kHeatCellH + 8;
  }
  *height = y;
  return placed;
}

int OutlineHeatMap::heightForWidth(int width) const {
  int h = 0;
  // Lays out into a throwaway list only to read the height; placed_ is left as is.
  layoutFor(width, &h);
  return h;
}

// Asks for at least 400 px wide, so the hint is never based on a narrower, taller layout.
QSize OutlineHeatMap::sizeHint() const { return QSize(400, heightForWidth(qMax(width(), 400))); }

void OutlineHeatMap::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  int h = 0;
  placed_ = layoutFor(width(), &h);
}

// Returns the first placed cell with that chapter id, or an empty rect when the chapter is not on
// the map.
QRect OutlineHeatMap::cellRect(const QString& chapterId) const {
  for (const Placed& p : placed_)
    if (p.cell >= 0 && rows_.at(p.row).cells.at(p.cell).chapterId == chapterId) return p.rect;
  return {};
}

const OutlineHeatMap::Placed* OutlineHeatMap::hit(const QPoint& pos) const {
  for (const Placed& p : placed_)
    if (p.cell >= 0 && p.rect.contains(pos)) return &p;
  return nullptr;
}

void OutlineHeatMap::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  const QRect dirty = event->rect();
  QFont small = font();
  small.setPixelSize(12);
  for (const Placed& pl : placed_) {
    // Only rectangles touching the repaint area are drawn; the rest keep what is on screen.
    if (!pl.rect.intersects(dirty)) continue;
    if (pl.cell == -1) {
      p.setPen(QColor(colors_.fg));
      p.setFont(small);
      p.drawText(pl.rect.adjusted(0, 0, 0, -4), Qt::AlignLeft | Qt::AlignBottom, rows_.at(pl.row).title);
    } else if (pl.cell == -2) {
      p.setPen(QColor(colors_.dim));
      p.setFont(small);
      p.drawText(pl.rect, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("这一卷还没有正文"));
    } else if (const int level = rows_.at(pl.row).cells.at(pl.cell).level; level == 0) {
      // An empty chapter is a hollow cell, so it reads as a gap rather than as no chapter.
      p.setPen(QColor(colors_.ph));
      // Shrunk by one pixel so the outline pen stays inside the cell rectangle.
      p.drawRect(pl.rect.adjusted(0, 0, -1, -1));
    } else {
      p.fillRect(pl.rect, heatColor(level, colors_));
    }
  }
}

void OutlineHeatMap::mouseReleaseEvent(QMouseEvent* event) {
  // Clicks open on release of the left button and only over a real cell; titles and empty-volume
  // lines are ignored.
  if (event->button() == Qt::LeftButton)
    if (const Placed* p = hit(event->position().toPoint()))
      Q_EMIT chapterClicked(rows_.at(p->row).cells.at(p->cell).chapterId);
}

bool OutlineHeatMap::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* he = static_cast<QHelpEvent*>(event);
    if (const Placed* p = hit(he->pos()))
      QToolTip::showText(he->globalPos(), rows_.at(p->row).cells.at(p->cell).tip, this, p->rect);
    else
      QToolTip::hideText();
    // The tooltip event is consumed either way, so outside a cell any open tip is hidden instead
    // of handled by the base class.
    return true;
  }
  if (event->type() == QEvent::MouseMove) {
    auto* me = static_cast<QMouseEvent*>(event);
    // The cursor is set on each move, then the event still goes on to QWidget.
    setCursor(hit(me->position().toPoint()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
  }
  return QWidget::event(event);
}

// --- foreshadow rails

OutlineRails::OutlineRails(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("olRails"));
  setMouseTracking(true);
}

void OutlineRails::setRails(QList<Rail> rails, const ThemeColors& colors) {
  rails_ = std::move(rails);
  colors_ = colors;
  // Fixed height: one 26 px row per rail plus 4 px, so three rails take 82 px.
  setFixedHeight(int(rails_.size()) * kRailRowH + 4);
  update();
}

QSize OutlineRails::sizeHint() const { return QSize(600, int(rails_.size()) * kRailRowH + 4); }

QRect OutlineRails::railRect(int index) const { return QRect(0, index * kRailRowH, width(), kRailRowH); }

int OutlineRails::railAt(const QPoint& pos) const {
  // The y >= 0 test is needed because integer division maps y from -25 to -1 to row 0.
  const int i = pos.y() / kRailRowH;
  return pos.y() >= 0 && i < rails_.size() ? i : -1;
}

static QColor outlineRailColor(const Rail& rail, const ThemeColors& c) {
  switch (rail.kind) {
    case Rail::Far:
      return accentColor(c);
    case Rail::Paid:
      return QColor(c.dim);
    case Rail::Planned:
    case Rail::Bare:
      return warnColor(c);
  }
  // Reached only for a kind outside the listed cases.
  return QColor(c.dim);
}

void OutlineRails::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QFont small = font();
  small.setPixelSize(12);
  p.setFont(small);
  const QFontMetrics fm(small);
  const int x0 = kRailTitleW + 8;
  // The track starts after the 180 px title column and stops 258 px from the right edge, but is at
  // least 60 px long. At width 800: x0 188, x1 542, span 354.
  const int x1 = qMax(x0 + 60, width() - kRailTextW - 8);
  const double span = x1 - x0;
  for (int i = 0; i < rails_.size(); ++i) {
    const QRect row = railRect(i);
    if (!row.intersects(event->rect())) continue;
    const Rail& r = rails_.at(i);
    const int cy = row.center().y();
    const QColor col = outlineRailColor(r, colors_);
    p.setPen(QColor(colors_.fg));
    p.drawText(QRect(0, row.top(), kRailTitleW, row.height()), Qt::AlignLeft | Qt::AlignVCenter,
               fm.elidedText(r.title, Qt::ElideRight, kRailTitleW));
    p.setPen(QPen(QColor(colors_.line), 2));
    p.drawLine(x0, cy, x1, cy);
    // With no plant, the segment starts at the payoff, so only the diamond shows.
    const double a = r.plantPos >= 0 ? r.plantPos : r.payoffPos;
    const double b = r.payoffPos >= 0 ? r.payoffPos : 100.0;  // open: runs on to the last chapter
    // Example on the 800 px track: plant 25 with no payoff gives xa 276 and xb 542, drawn dotted
    // to show it is still open.
    const int xa = x0 + int(span * a / 100.0), xb = x0 + int(span * b / 100.0);
    QPen seg(col, 4, r.payoffPos >= 0 ? Qt::SolidLine : Qt::DotLine, Qt::RoundCap);
    p.setPen(seg);
    // qMax keeps a payoff placed before its plant from drawing a reversed line; it collapses to
    // the plant point.
    p.drawLine(xa, cy, qMax(xa, xb), cy);
    p.setPen(Qt::NoPen);
    p.setBrush(col);
    if (r.plantPos >= 0) p.drawEllipse(QPoint(xa, cy), 5, 5);
    if (r.payoffPos >= 0) {
      QPainterPath diamond;
      diamond.moveTo(xb, cy - 6);
      diamond.lineTo(xb + 6, cy);
      diamond.lineTo(xb, cy + 6);
      diamond.lineTo(xb - 6, cy);
      diamond.closeSubpath();
      p.drawPath(diamond);
    }
    p.setBrush(Qt::NoBrush);
    const QRect text(x1 + 12, row.top(), width() - x1 - 12, row.height());
    p.setPen(col);
    // The tag gets at most half the text column plus 20 px; the labels take what is left after it,
    // in the dim color.
    const QString tag = fm.elidedText(r.tag, Qt::ElideRight, text.width() / 2 + 20);
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, tag);
    p.setPen(QColor(colors_.dim));
    p.drawText(text.adjusted(fm.horizontalAdvance(tag) + 8, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
               fm.elidedText(r.labels, Qt::ElideRight, text.width() - fm.horizontalAdvance(tag) - 8));
  }
}

void OutlineRails::mouseReleaseEvent(QMouseEvent* event) {
  const int i = railAt(event->position().toPoint());
  // Only rails that carry an openChapterId are clickable; mouseMoveEvent shows the hand cursor
  // under the same test.
  if (event->button() == Qt::LeftButton && i >= 0 && !rails_.at(i).openChapterId.isEmpty())
    Q_EMIT chapterClicked(rails_.at(i).openChapterId);
}

void OutlineRails::mouseMoveEvent(QMouseEvent* event) {
  const int i = railAt(event->position().toPoint());
  setCursor(i >= 0 && !rails_.at(i).openChapterId.isEmpty() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

bool OutlineRails::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* he = static_cast<QHelpEvent*>(event);
    const int i = railAt(he->pos());
    if (i >= 0)
      QToolTip::showText(
          he->globalPos(),
          rails_.at(i).title + u'\n' + rails_.at(i).labels + QStringLiteral(" · ") + rails_.at(i).tag, this,
          railRect(i));
    else
      QToolTip::hideText();
    return true;
  }
  return QWidget::event(event);
}

// --- the view

OutlineStructureView::OutlineStructureView(OutlineViewHost& host, QWidget* parent)
    : OutlineView(host, parent) {
  setObjectName(QStringLiteral("outlineStructure"));
  setAttribute(Qt::WA_StyledBackground);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* content = new QWidget(this);
  body_ = new QVBoxLayout(content);
  body_->setContentsMargins(0, 0, 12, 12);
  body_->setSpacing(6);
  // The content widget is owned by the scroll area; body_ is its layout and section() reaches the
  // widget through it.
  outer->addWidget(pagingScroll(this, content, {}));
}

// An empty hint: this view adds no footer hint.
QString OutlineStructureView::hint() const { return {}; }

// Adds a section heading and a word-wrapped caption under it, in that order.
void OutlineStructureView::section(const QString& title, const QString& caption) {
  QWidget* content = body_->parentWidget();
  body_->addWidget(viewLabel(title, content, "olSection"));
  auto* c = viewLabel(caption, content, "olCaption");
  c->setWordWrap(true);
  body_->addWidget(c);
}

void OutlineStructureView::refresh() {
  const ThemeColors& colors = host_.colors();
  styleView(this, colors, sheetColors_);
  // Each refresh clears the body and builds every widget again, so nothing from the previous
  // build, connections included, survives.
  clearViewLayout(body_);
  QWidget* content = body_->parentWidget();
  const OutlineIndex& index = host_.index();
  const QString unit = host_.unit();

  auto* hint = viewLabel(
      QStringLiteral("一眼看结构：哪几章太薄、哪几章厚得离谱、哪条伏笔跨得太远、哪条埋了没准备收。"), content,
      "olHint");
  hint->setWordWrap(true);
  body_->addWidget(hint);

  section(QStringLiteral("节奏与体量"),
          QStringLiteral("每格一章，颜色越亮字数越厚；空格＝没写正文。鼠标停上去看这一章的详情。"));
  auto* legend = new QHBoxLayout;
  legend->setSpacing(10);
  // Five swatches, levels 0 to 4; level 0 is an outline, the same as an empty chapter cell on the
  // map.
  for (int level = 0; level <= 4; ++level) {
    auto* swatch = new QLabel(content);
    swatch->setFixedSize(12, 12);
    swatch->setStyleSheet(level == 0
                              ? QStringLiteral("border: 1px solid %1;").arg(colors.ph)
                              : QStringLiteral("background: %1;").arg(heatColor(level, colors).name()));
    legend->addWidget(swatch);
    legend->addWidget(viewLabel(heatLevelLabel(level), content, "olDim"));
  }
  legend->addStretch(1);
  body_->addLayout(legend);
  // With no volumes, a prompt stands in for the heat map; the rails and to-do sections still
  // follow.
  if (host_.doc().volumes.isEmpty()) {
    body_->addWidget(
        viewLabel(QStringLiteral("还没有内容，先去正文里建卷和%1。").arg(unit), content, "olEmpty"));
  } else {
    QList<OutlineHeatMap::Row> rows;
    for (const Volume& v : host_.doc().volumes) {
      QList<HeatCell> cells = heatRow(v, index, unit);
      // Row title is the volume title, its chapter count and the unit.
      const QString title = QStringLiteral("%1 · %2 %3").arg(v.title).arg(cells.size()).arg(unit);
      rows << OutlineHeatMap::Row{title, std::move(cells)};
    }
    auto* heat = new OutlineHeatMap(content);
    heat->setRows(std::move(rows), colors);
    connect(heat, &OutlineHeatMap::chapterClicked, this,
            [this](const QString& id) { host_.openChapter(id); });
    body_->addWidget(heat);
  }

  // The caption shows the number of chapters in the book's order and kFarSpan, the span past which
  // a rail counts as far.
  section(QStringLiteral("伏笔跨度"), QStringLiteral("横向＝全书 %1 章。跨度超过 %2 章标黄，已埋没回收标红。")
                                          .arg(index.order.chapters.size())
                                          .arg(kFarSpan));
  QList<Rail> rails = foreshadowRails(host_.ledger(), index, unit);
  if (rails.isEmpty()) {
    body_->addWidget(viewLabel(QStringLiteral("还没登记伏笔。先去右栏「伏笔」里埋几条，这里就有尺子了。"),
                               content, "olEmpty"));
  } else {
    auto* railView = new OutlineRails(content);
    railView->setRails(std::move(rails), colors);
    connect(railView, &OutlineRails::chapterClicked, this,
            [this](const QString& id) { host_.openChapter(id); });
    body_->addWidget(railView);
  }

  section(QStringLiteral("该处理的"), QStringLiteral("这些不是错，是提醒。点一条直接跳过去。"));
  // The lambda lets structureTodos read chapter text through the host only when a check needs it.
  const QList<TodoGroup> todos = structureTodos(host_.state(), host_.doc(), index, host_.ledger(),
                                                [this](const QString& id) { return host_.plainText(id); });
  if (todos.isEmpty())
    body_->addWidget(viewLabel(QStringLiteral("暂时没有要处理的结构问题。"), content, "olEmpty"));
  for (const TodoGroup& g : todos) {
    auto* head = new QHBoxLayout;
    head->addWidget(viewLabel(g.title, content, g.warning ? "olWarnGroup" : "olGroup"));
    // The count includes chapters beyond the listed items, so it matches the "还有 N 章" line below.
    head->addWidget(viewLabel(QString::number(g.items.size() + g.more), content, "olCount"));
    head->addStretch(1);
    body_->addLayout(head);
    for (const TodoItem& item : g.items) {
      auto* b = viewButton(item.text, content, "olTodo");
      connect(b, &QPushButton::clicked, this, [this, id = item.chapterId] { host_.openChapter(id); });
      body_->addWidget(b, 0, Qt::AlignLeft);
    }
    if (g.more > 0) body_->addWidget(viewLabel(QStringLiteral("还有 %1 章").arg(g.more), content, "olDim"));
  }
  // The closing stretch keeps the sections packed at the top when the page is shorter than the
  // view.
  body_->addStretch(1);
}

}  // namespace penvale
