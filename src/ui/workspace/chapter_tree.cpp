/*
 * Shows a work's volumes and chapters as a custom-painted list with a search box, and turns clicks
 * and menus into signals for the owner. ChapterTree holds the state: doc_, the expanded and known
 * volume ids, the current chapter, the scenes and the colours. ChapterTreeCanvas reads that state,
 * lays it out as rows_ in rebuild() and paints only the rows in view. Each state change runs
 * refresh(), which rebuilds the rows and reruns an active search. The document is never edited
 * here; the owner answers the signals with setDoc, setCurrentId or setScenes.
 */
#include "ui/workspace/chapter_tree.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "logic/workspace/doc_ops.h"
#include "logic/workspace/numbering.h"

namespace penvale {

namespace {

// Row heights in pixels. kMenuWidth and the two menu heights are estimates of the popup size, used
// only to keep menus inside the window.
constexpr int kVolumeHead = 38;
constexpr int kAddRow = 34;
constexpr int kSceneRow = 34;
constexpr int kMenuWidth = 190;
constexpr int kVolumeMenuHeight = 210;
constexpr int kChapterMenuHeight = 270;

// setColors fills %1 to %5 with bg, fg, dim, line, and a scroll handle colour mixed 22% of the way
// from bg toward fg.
const char* const kStyle = R"(
penvale--ChapterTree { background: %1; border-right: 1px solid %4; }
QLabel#treeTitle { color: %2; font-size: 15px; font-weight: 600; padding: 12px 12px 0 12px; }
QLabel#treeHead { color: %3; font-size: 12px; padding: 2px 12px 8px 12px; }
QLineEdit { background: transparent; color: %2; border: 1px solid %4; border-radius: 4px; padding: 4px 6px; }
QToolButton#finderClear { color: %3; background: transparent; border: none; min-width: 22px; }
QLabel#finderHead { color: %3; font-size: 12px; padding: 6px 12px; }
QListWidget { background: transparent; border: none; color: %2; outline: none; }
QListWidget::item { padding: 6px 10px; border-bottom: 1px solid %4; }
QScrollArea { background: transparent; border: none; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }
QScrollBar::handle:vertical { background: %5; border-radius: 4px; min-height: 36px; margin: 1px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
)";

// Blends each channel in a straight line: t = 0 gives a, t = 1 gives b, and 0.16 moves 16% of the
// way. Alpha is not carried over, so the result is opaque.
QColor mixColors(const QColor& a, const QColor& b, double t) {
  return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                          float(a.greenF() + (b.greenF() - a.greenF()) * t),
                          float(a.blueF() + (b.blueF() - a.blueF()) * t));
}

}  // namespace

// Keeps a menu's top-left corner inside the area, with at least 8 px on the top and left. For
// example, with an 800×600 window, a chapter menu and the pointer at (700, 500): x = min(700,
// 800−190) = 610 and y = min(500, 600−270) = 330. An area smaller than the menu pins the menu at
// 8.
QPoint clampMenuPosition(QPoint pointer, QSize area, bool chapterMenu) {
  const int h = chapterMenu ? kChapterMenuHeight : kVolumeMenuHeight;
  const int x = std::max(8, std::min(pointer.x(), area.width() - kMenuWidth));
  const int y = std::max(8, std::min(pointer.y(), area.height() - h));
  return {x, y};
}

ChapterTree::ChapterTree(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_StyledBackground);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("treeTitle"));
  title_->setTextFormat(Qt::PlainText);
  headLine_ = new QLabel(this);
  headLine_->setObjectName(QStringLiteral("treeHead"));
  layout->addWidget(title_);
  layout->addWidget(headLine_);

  auto* finderRow = new QHBoxLayout;
  finderRow->setContentsMargins(10, 0, 10, 6);
  finder_ = new QLineEdit(this);
  finder_->setPlaceholderText(docops::finderPlaceholder(false));
  clear_ = new QToolButton(this);
  clear_->setObjectName(QStringLiteral("finderClear"));
  clear_->setText(QStringLiteral("×"));
  clear_->setToolTip(QStringLiteral("清空"));
  clear_->hide();
  finderRow->addWidget(finder_, 1);
  finderRow->addWidget(clear_);
  layout->addLayout(finderRow);

  // Page 0 holds the scroll area with the canvas; page 1 holds the search head and results.
  // runFinder switches between them.
  stack_ = new QStackedWidget(this);
  scroll_ = new QScrollArea(stack_);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  canvas_ = new ChapterTreeCanvas(this);
  scroll_->setWidget(canvas_);
  stack_->addWidget(scroll_);

  auto* finderPage = new QWidget(stack_);
  auto* finderLayout = new QVBoxLayout(finderPage);
  finderLayout->setContentsMargins(0, 0, 0, 0);
  finderHead_ = new QLabel(finderPage);
  finderHead_->setObjectName(QStringLiteral("finderHead"));
  finderList_ = new QListWidget(finderPage);
  finderList_->setUniformItemSizes(true);
  finderLayout->addWidget(finderHead_);
  finderLayout->addWidget(finderList_, 1);
  stack_->addWidget(finderPage);
  layout->addWidget(stack_, 1);

  // Every edit of the search box reruns the search, and clearing the box returns to the tree page.
  connect(finder_, &QLineEdit::textChanged, this, [this] { runFinder(); });
  connect(clear_, &QToolButton::clicked, finder_, &QLineEdit::clear);
  // Clearing the box first sends the stack back to the tree page, before the owner learns of the
  // choice.
  connect(finderList_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    const QString id = item->data(Qt::UserRole).toString();
    finder_->clear();
    Q_EMIT select(id);
  });

  // The rename editor is a child of the canvas, so rowRect's canvas coordinates place it over the
  // row directly.
  renameEdit_ = new QLineEdit(canvas_);
  renameEdit_->hide();
  connect(renameEdit_, &QLineEdit::editingFinished, this, [this] { commitRename(); });
  // The viewport doesn't fill itself, so the tree's styled background shows behind the canvas.
  scroll_->viewport()->setAutoFillBackground(false);
  // Applies the member colours until the owner calls setColors.
  setColors(bg_, fg_, dim_, ph_, line_);
  // A vertical scroll repaints only the rows that come into view.
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, canvas_, qOverload<>(&QWidget::update));
}

// A new work starts with only its first volume open and all its volumes known, so setDoc won't
// open them. The search box is emptied, and its placeholder follows script mode.
void ChapterTree::loadWork(const WorkDoc& doc, bool script) {
  script_ = script;
  expanded_.clear();
  knownVolumes_.clear();
  for (const Volume& v : doc.volumes) knownVolumes_.insert(v.id);
  if (!doc.volumes.isEmpty()) expanded_.insert(doc.volumes.first().id);
  finder_->setPlaceholderText(docops::finderPlaceholder(script));
  finder_->clear();
  setDoc(doc);
}

// Used for document updates within the same work; the open or closed state of known volumes is
// kept.
void ChapterTree::setDoc(const WorkDoc& doc) {
  // A volume the author just added opens, so its "new chapter" row is at hand.
  for (const Volume& v : doc.volumes) {
    if (!knownVolumes_.contains(v.id)) {
      knownVolumes_.insert(v.id);
      expanded_.insert(v.id);
    }
  }
  doc_ = doc;
  refresh();
}

// The id need not be found. In that case no volume opens, and revealCurrent returns at the empty
// rect.
void ChapterTree::setCurrentId(const QString& id) {
  currentId_ = id;
  // The current chapter's volume opens so the author sees where the editor is.
  const auto pos = docops::findChapter(doc_, id);
  if (pos.found()) expanded_.insert(doc_.volumes[pos.volume].id);
  refresh();
  revealCurrent();
}

// Scrolls the current chapter's row into view. If the tree is hidden or the viewport is under two
// row heights, revealDue_ stays set, and showEvent or resizeEvent tries again once the size is
// real.
void ChapterTree::revealCurrent() {
  const QRect r = canvas_->rowRect(ChapterTreeCanvas::RowKind::Chapter, currentId_);
  if (r.isNull()) return;
  // The canvas takes its new height only at the next layout pass; the scroll range must
  // already cover the row.
  canvas_->resize(scroll_->viewport()->width(), canvas_->minimumHeight());
  const int viewport = scroll_->viewport()->height();
  revealDue_ = !isVisible() || viewport < r.height() * 2;
  QScrollBar* bar = scroll_->verticalScrollBar();
  const int top = bar->value();
  if (r.top() >= top && r.bottom() <= top + viewport) return;
  // A row out of view comes to about a third of the way down, with its neighbours around it.
  bar->setValue(std::clamp(r.top() - viewport / 3, bar->minimum(), bar->maximum()));
}

void ChapterTree::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (revealDue_) revealCurrent();
}

void ChapterTree::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (revealDue_) revealCurrent();
}

// Scenes of the current chapter; the canvas lists them only in script mode.
void ChapterTree::setScenes(const QList<editor::SceneInfo>& scenes) {
  scenes_ = scenes;
  refresh();
}

// The colours are kept for the canvas's paintEvent, which draws with them directly; the sheet
// covers the other widgets.
void ChapterTree::setColors(const QColor& bg, const QColor& fg, const QColor& dim, const QColor& ph,
                            const QColor& line) {
  bg_ = bg;
  fg_ = fg;
  dim_ = dim;
  ph_ = ph;
  line_ = line;
  // The tree's own sheet would leave the bar to the platform's arrows; draw it as the page does.
  setStyleSheet(QString::fromUtf8(kStyle).arg(bg.name(), fg.name(), dim.name(), line.name(),
                                              mixColors(bg, fg, 0.22).name()));
  canvas_->update();
}

// Serves as the toggle for head clicks and for the menu. Inserting an id that is already open, or
// removing one that is closed, changes nothing, and refresh runs either way.
void ChapterTree::setExpanded(const QString& volumeId, bool on) {
  if (on)
    expanded_.insert(volumeId);
  else
    expanded_.remove(volumeId);
  refresh();
}

// The one path from state to screen: the headings, the canvas rows and, if search text is typed,
// its results.
void ChapterTree::refresh() {
  title_->setText(doc_.title);
  headLine_->setText(docops::headLine(doc_, script_));
  canvas_->rebuild();
  if (!finder_->text().trimmed().isEmpty()) runFinder();
}

// The clear button shows for any text, even spaces, but only non-blank text searches. Each result
// reads volume, number label and title, with the chapter id in Qt::UserRole and the full text as a
// tooltip for cut-off rows.
void ChapterTree::runFinder() {
  const QString text = finder_->text();
  clear_->setVisible(!text.isEmpty());
  if (text.trimmed().isEmpty()) {
    stack_->setCurrentIndex(0);
    return;
  }
  const auto result = docops::findChapters(doc_, text, script_);
  finderHead_->setText(result.headline);
  finderList_->clear();
  for (const auto& row : result.rows) {
    auto* item = new QListWidgetItem(row.volumeTitle + QStringLiteral("　") +
                                         docops::finderNumberLabel(row.number, script_) +
                                         QStringLiteral("　") + row.title,
                                     finderList_);
    item->setData(Qt::UserRole, row.chapterId);
    item->setToolTip(item->text());
  }
  stack_->setCurrentIndex(1);
}

// Works only on a row that is on the canvas, so a chapter in a folded volume can't be renamed
// until its volume opens. The editor is inset 28 px from the left on a volume head, or 14 on a
// chapter, plus 40 px on the right and 6 at top and bottom.
void ChapterTree::startRename(const QString& id, bool volume) {
  const QRect r = canvas_->rowRect(
      volume ? ChapterTreeCanvas::RowKind::VolumeHead : ChapterTreeCanvas::RowKind::Chapter, id);
  if (r.isNull()) return;
  QString old;
  if (volume) {
    // The id comes from a row just found, so this lookup finds it.
    old = doc_.volumes[docops::findVolume(doc_, id)].title;
  } else {
    const auto p = docops::findChapter(doc_, id);
    old = doc_.volumes[p.volume].chapters[p.index].title;
  }
  renamingId_ = id;
  renamingVolume_ = volume;
  renameEdit_->setText(old);
  renameEdit_->setGeometry(r.adjusted(volume ? 28 : 14, 6, -40, -6));
  renameEdit_->show();
  renameEdit_->setFocus();
  renameEdit_->selectAll();
  scroll_->ensureVisible(r.center().x(), r.center().y());
}

// renamingId_ is cleared before hide(), so a second editingFinished, such as the one sent when the
// editor loses focus, returns at the first line.
void ChapterTree::commitRename() {
  if (renamingId_.isEmpty()) return;
  const QString id = renamingId_;
  const bool volume = renamingVolume_;
  renamingId_.clear();
  renameEdit_->hide();
  // The owner trims and keeps the old title for a blank text.
  if (volume)
    Q_EMIT renameVolume(id, renameEdit_->text());
  else
    Q_EMIT renameChapter(id, renameEdit_->text());
}

// The fold item's label and action are fixed from the state at the moment the menu is built.
QMenu* ChapterTree::buildVolumeMenu(const QString& volumeId) {
  auto* menu = new QMenu(this);
  // The menu wording follows script mode through the numbering words.
  const QString word = numbering::newItemWord(script_);
  connect(menu->addAction(QStringLiteral("新建") + word), &QAction::triggered, this,
          [this, volumeId] { Q_EMIT createChapter(volumeId); });
  connect(menu->addAction(QStringLiteral("重命名本卷")), &QAction::triggered, this,
          [this, volumeId] { startRename(volumeId, true); });
  const bool open = isExpanded(volumeId);
  connect(menu->addAction(open ? QStringLiteral("折叠本卷") : QStringLiteral("展开本卷")),
          &QAction::triggered, this, [this, volumeId, open] { setExpanded(volumeId, !open); });
  menu->addSeparator();
  connect(menu->addAction(QStringLiteral("本卷上移")), &QAction::triggered, this,
          [this, volumeId] { Q_EMIT volumeMove(volumeId, -1); });
  connect(menu->addAction(QStringLiteral("本卷下移")), &QAction::triggered, this,
          [this, volumeId] { Q_EMIT volumeMove(volumeId, 1); });
  menu->addSeparator();
  connect(menu->addAction(QStringLiteral("删除本卷")), &QAction::triggered, this,
          [this, volumeId] { Q_EMIT deleteVolume(volumeId); });
  return menu;
}

// Each action is connected to a lambda capturing the chapter id. Moves emit −1 or +1, and no
// bounds are checked here.
QMenu* ChapterTree::buildChapterMenu(const QString& chapterId) {
  auto* menu = new QMenu(this);
  const QString unit = numbering::unitWord(script_);
  auto add = [&](const QString& text, auto fn) {
    connect(menu->addAction(text), &QAction::triggered, this, fn);
  };
  add(QStringLiteral("重命名本") + unit, [this, chapterId] { startRename(chapterId, false); });
  add(QStringLiteral("复制本") + unit, [this, chapterId] { Q_EMIT duplicate(chapterId); });
  add(QStringLiteral("与下一") + unit + QStringLiteral("合并"),
      [this, chapterId] { Q_EMIT mergeNext(chapterId); });
  add(QStringLiteral("历史版本"), [this, chapterId] { Q_EMIT history(chapterId); });
  menu->addSeparator();
  add(QStringLiteral("上移"), [this, chapterId] { Q_EMIT moveChapter(chapterId, -1); });
  add(QStringLiteral("下移"), [this, chapterId] { Q_EMIT moveChapter(chapterId, 1); });
  add(QStringLiteral("移到上一卷"), [this, chapterId] { Q_EMIT chapterToVolume(chapterId, -1); });
  add(QStringLiteral("移到下一卷"), [this, chapterId] { Q_EMIT chapterToVolume(chapterId, 1); });
  menu->addSeparator();
  add(QStringLiteral("删除本") + unit, [this, chapterId] { Q_EMIT remove(chapterId); });
  return menu;
}

// The menu deletes itself when closed, so each right-click builds a fresh one. The position is
// clamped in window coordinates using the estimated menu size, then mapped back to the screen.
void ChapterTree::openMenu(QMenu* menu, QPoint globalPos, bool chapterMenu) {
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QWidget* w = window();
  const QPoint local = clampMenuPosition(w->mapFromGlobal(globalPos), w->size(), chapterMenu);
  // QMenu closes itself on a click elsewhere and on Escape.
  menu->popup(w->mapToGlobal(local));
}

// Through tree_ the canvas reads the tree's private state directly, so every row index it holds
// refers to tree_->doc_ as of the last rebuild.
ChapterTreeCanvas::ChapterTreeCanvas(ChapterTree* tree) : QWidget(tree), tree_(tree) {
  setMouseTracking(false);
}

// Lays rows out top to bottom with no gaps: each push sets the row's y to the running total and
// adds its height. rows_ is therefore sorted by y, which lets rowsNear and rowAt use binary
// search. For example, an open novel volume with two chapters gives the head (0 to 38), two
// chapter rows and its add row, then the add-volume row at the end.
void ChapterTreeCanvas::rebuild() {
  rows_.clear();
  const WorkDoc& doc = tree_->doc_;
  const auto cur = docops::findChapter(doc, tree_->currentId_);
  int y = 0;
  auto push = [&](RowKind k, int v, int c, int s, int h) {
    rows_.append({k, v, c, s, y, h});
    y += h;
  };
  for (int v = 0; v < doc.volumes.size(); ++v) {
    push(RowKind::VolumeHead, v, -1, -1, kVolumeHead);
    if (!tree_->isExpanded(doc.volumes[v].id)) continue;
    const auto& chapters = doc.volumes[v].chapters;
    for (int c = 0; c < chapters.size(); ++c) {
      // Chapters with text get the taller row, which leaves room for the count line that
      // paintEvent draws.
      push(RowKind::Chapter, v, c, -1, chapters[c].chars > 0 ? kChapterRow : kEmptyChapterRow);
    }
    // In script mode, scene rows go only under the volume holding the current chapter, after its
    // chapters. With no scenes, a taller notice row takes their place.
    if (tree_->script_ && cur.volume == v) {
      if (tree_->scenes_.isEmpty()) push(RowKind::NoScenes, v, -1, -1, kSceneRow + 10);
      for (int s = 0; s < tree_->scenes_.size(); ++s) push(RowKind::Scene, v, -1, s, kSceneRow);
      push(RowKind::AddScene, v, -1, -1, kSceneRow);
    }
    push(RowKind::AddChapter, v, -1, -1, kAddRow);
  }
  push(RowKind::AddVolume, -1, -1, -1, kAddRow + 6);
  // The minimum height stops the resizable scroll area from squeezing the canvas below its rows,
  // so the scroll range covers every row.
  height_ = y;
  setMinimumHeight(height_);
  updateGeometry();
  update();
}

QSize ChapterTreeCanvas::sizeHint() const { return {240, height_}; }

// Returns the half-open range [first, last) of rows touching top..bottom, widened by kOverscan.
// first is the first row whose bottom edge passes from; last is the first row starting at or after
// to.
std::pair<int, int> ChapterTreeCanvas::rowsNear(int top, int bottom) const {
  const int from = top - kOverscan;
  const int to = bottom + kOverscan;
  auto first = std::upper_bound(rows_.begin(), rows_.end(), from,
                                [](int value, const Row& r) { return value < r.y + r.h; });
  auto last = std::lower_bound(first, rows_.end(), to, [](const Row& r, int value) { return r.y < value; });
  return {int(first - rows_.begin()), int(last - rows_.begin())};
}

// Returns the index of the row containing y, or −1 above the first row or past the last.
int ChapterTreeCanvas::rowAt(int y) const {
  auto it = std::upper_bound(rows_.begin(), rows_.end(), y,
                             [](int value, const Row& r) { return value < r.y + r.h; });
  if (it == rows_.end() || it->y > y) return -1;
  return int(it - rows_.begin());
}

// Scans for a row of the given kind. Heads and add-chapter rows match by volume id, chapters by
// chapter id and scenes by index; any other kind takes the first row of that kind. The rect spans
// the canvas width, and an empty QRect means no row, as for a chapter in a folded volume.
QRect ChapterTreeCanvas::rowRect(RowKind kind, const QString& id, int scene) const {
  const WorkDoc& doc = tree_->doc_;
  for (const Row& r : rows_) {
    if (r.kind != kind) continue;
    bool hit = false;
    switch (kind) {
      case RowKind::VolumeHead:
      case RowKind::AddChapter:
        hit = doc.volumes[r.volume].id == id;
        break;
      case RowKind::Chapter:
        hit = doc.volumes[r.volume].chapters[r.chapter].id == id;
        break;
      case RowKind::Scene:
        hit = r.scene == scene;
        break;
      default:
        hit = true;
    }
    if (hit) return {0, r.y, width(), r.h};
  }
  return {};
}

// Fills the dirty rect with the background, then paints only the rows in it plus the overscan.
void ChapterTreeCanvas::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  const WorkDoc& doc = tree_->doc_;
  const QRect clip = event->rect();
  const auto [from, to] = rowsNear(clip.top(), clip.bottom() + 1);
  const QColor kFg = tree_->fg_, kDim = tree_->dim_, kPh = tree_->ph_, kLine = tree_->line_;
  // The highlight stands clear of the background in every theme: the text colour mixed in.
  const QColor kCurrent = mixColors(tree_->bg_, tree_->fg_, 0.16);
  const QColor kAccent = tree_->fg_;
  p.fillRect(clip, tree_->bg_);
  QFont base = font();
  base.setPixelSize(14);
  QFont small = base;
  small.setPixelSize(12);
  for (int i = from; i < to; ++i) {
    const Row& r = rows_[i];
    const QRect rect(0, r.y, width(), r.h);
    const QRect text = rect.adjusted(14, 0, -14, 0);
    p.setFont(base);
    switch (r.kind) {
      case RowKind::VolumeHead: {
        const Volume& v = doc.volumes[r.volume];
        p.setPen(kLine);
        p.drawLine(rect.bottomLeft(), rect.bottomRight());
        p.setPen(kDim);
        p.drawText(caretRect(rect), Qt::AlignCenter,
                   tree_->isExpanded(v.id) ? QStringLiteral("▾") : QStringLiteral("▸"));
        p.setPen(kAccent);
        // The title area is the head minus 28 px on the left and 74 on the right, the same 102 px
        // used to elide the title.
        p.drawText(rect.adjusted(28, 0, -74, 0), Qt::AlignVCenter | Qt::AlignLeft,
                   p.fontMetrics().elidedText(v.title, Qt::ElideRight, rect.width() - 102));
        p.setPen(kDim);
        p.drawText(penRect(rect), Qt::AlignCenter, QStringLiteral("✎"));
        p.setFont(small);
        p.drawText(rect.adjusted(0, 0, -10, 0), Qt::AlignVCenter | Qt::AlignRight,
                   QString::number(v.chapters.size()));
        break;
      }
      case RowKind::Chapter: {
        const Chapter& c = doc.volumes[r.volume].chapters[r.chapter];
        const bool current = c.id == tree_->currentId_;
        if (current) {
          p.fillRect(rect, kCurrent);
          p.fillRect(QRect(rect.left(), rect.top(), 3, rect.height()), kAccent);
        }
        // An empty chapter is dim, except the current one: dim on the highlight is unreadable.
        p.setPen(c.chars > 0 || current ? kFg : kPh);
        // A chapter with text has its title in the upper part and the count below it; an empty
        // chapter's title is centred in its shorter row.
        const QRect titleRect = c.chars > 0 ? text.adjusted(0, 6, -30, -24) : text.adjusted(0, 0, -30, 0);
        p.drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft,
                   p.fontMetrics().elidedText(c.title, Qt::ElideRight, titleRect.width()));
        if (c.chars > 0) {
          p.setFont(small);
          p.setPen(kDim);
          p.drawText(text.adjusted(0, 28, -30, -6), Qt::AlignVCenter | Qt::AlignLeft,
                     QString::number(c.chars) + QStringLiteral(" 字"));
        }
        p.setFont(base);
        p.setPen(kPh);
        p.drawText(deleteRect(rect), Qt::AlignCenter, QStringLiteral("×"));
        break;
      }
      case RowKind::AddChapter:
        p.setPen(kDim);
        p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                   QStringLiteral("＋ 新建") + numbering::newItemWord(tree_->script_));
        break;
      case RowKind::AddVolume:
        p.setPen(kDim);
        p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("＋ 新建一卷"));
        break;
      case RowKind::NoScenes:
        p.setPen(kPh);
        p.setFont(small);
        p.drawText(text.adjusted(14, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap,
                   docops::kNoScenes);
        break;
      case RowKind::AddScene:
        p.setPen(kDim);
        p.setFont(small);
        p.drawText(text.adjusted(14, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, docops::kAddScene);
        break;
      case RowKind::Scene: {
        const auto& scene = tree_->scenes_[r.scene];
        p.setFont(small);
        p.setPen(kPh);
        p.drawText(text.adjusted(14, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("⋮⋮"));
        p.setPen(kFg);
        p.drawText(text.adjusted(36, 0, -104, 0), Qt::AlignVCenter | Qt::AlignLeft,
                   QString::number(r.scene + 1) + QStringLiteral("  ") + docops::sceneLabel(scene.header));
        const QStringList marks{QStringLiteral("▲"), QStringLiteral("▼"), QStringLiteral("⧉"),
                                QStringLiteral("×")};
        for (int b = 0; b < 4; ++b) {
          // Up is dimmed on the first scene and down on the last, matching the presses that
          // mousePressEvent ignores.
          const bool disabled = (b == 0 && r.scene == 0) || (b == 1 && r.scene == tree_->scenes_.size() - 1);
          p.setPen(disabled ? kLine : kDim);
          p.drawText(sceneButtonRect(rect, b), Qt::AlignCenter, marks[b]);
        }
        break;
      }
    }
  }
}

// Every row except a scene body acts on press, not release. dragScene_ is reset on each press so a
// stale drag can't carry over, and buttons other than the left do nothing.
void ChapterTreeCanvas::mousePressEvent(QMouseEvent* event) {
  dragScene_ = -1;
  if (event->button() != Qt::LeftButton) return;
  const int i = rowAt(event->position().toPoint().y());
  if (i < 0) return;
  const Row r = rows_[i];
  const QRect rect(0, r.y, width(), r.h);
  const QPoint pos = event->position().toPoint();
  const WorkDoc& doc = tree_->doc_;
  switch (r.kind) {
    case RowKind::VolumeHead: {
      const QString id = doc.volumes[r.volume].id;
      if (penRect(rect).contains(pos))
        tree_->startRename(id, true);
      else
        tree_->setExpanded(id, !tree_->isExpanded(id));
      break;
    }
    case RowKind::Chapter: {
      const QString id = doc.volumes[r.volume].chapters[r.chapter].id;
      if (deleteRect(rect).contains(pos))
        Q_EMIT tree_->remove(id);
      else
        Q_EMIT tree_->select(id);
      break;
    }
    case RowKind::AddChapter:
      Q_EMIT tree_->createChapter(doc.volumes[r.volume].id);
      break;
    case RowKind::AddVolume:
      Q_EMIT tree_->createVolume();
      break;
    case RowKind::AddScene:
      Q_EMIT tree_->sceneAdd();
      break;
    case RowKind::NoScenes:
      break;
    case RowKind::Scene: {
      const int last = int(tree_->scenes_.size()) - 1;
      // Hit areas are tested in button order 0 to 3. A press on a dimmed up or down button is
      // swallowed, not taken as the start of a drag.
      if (sceneButtonRect(rect, 0).contains(pos)) {
        if (r.scene > 0) Q_EMIT tree_->sceneMove(r.scene, -1);
      } else if (sceneButtonRect(rect, 1).contains(pos)) {
        if (r.scene < last) Q_EMIT tree_->sceneMove(r.scene, 1);
      } else if (sceneButtonRect(rect, 2).contains(pos)) {
        Q_EMIT tree_->sceneDup(r.scene);
      } else if (sceneButtonRect(rect, 3).contains(pos)) {
        Q_EMIT tree_->sceneDel(r.scene);
      } else {
        // A press starts a possible drag; a release on the same row is a plain click.
        dragScene_ = r.scene;
      }
      break;
    }
  }
}

// A release completes only a press recorded on a scene body. On the same scene it emits sceneGoto;
// on another scene it emits sceneDrag(from, to), so a press on scene 2 released on scene 0 gives
// sceneDrag(2, 0). Anywhere else, nothing happens.
void ChapterTreeCanvas::mouseReleaseEvent(QMouseEvent* event) {
  const int from = dragScene_;
  dragScene_ = -1;
  if (from < 0 || event->button() != Qt::LeftButton) return;
  const int i = rowAt(event->position().toPoint().y());
  const int to = i >= 0 && rows_[i].kind == RowKind::Scene ? rows_[i].scene : -1;
  if (to == from)
    Q_EMIT tree_->sceneGoto(from);
  else if (to >= 0)
    Q_EMIT tree_->sceneDrag(from, to);
}

// Only volume heads and chapters have menus; other rows and empty space ignore the right-click.
void ChapterTreeCanvas::contextMenuEvent(QContextMenuEvent* event) {
  const int i = rowAt(event->pos().y());
  if (i < 0) return;
  const Row& r = rows_[i];
  const WorkDoc& doc = tree_->doc_;
  if (r.kind == RowKind::VolumeHead) {
    tree_->openMenu(tree_->buildVolumeMenu(doc.volumes[r.volume].id), event->globalPos(), false);
  } else if (r.kind == RowKind::Chapter) {
    tree_->openMenu(tree_->buildChapterMenu(doc.volumes[r.volume].chapters[r.chapter].id), event->globalPos(),
                    true);
  }
}

}  // namespace penvale
