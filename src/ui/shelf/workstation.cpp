/*
 * Draws the shelf of works: a rail of kind buttons, a main column with toolbar, continue card,
 * status tabs, batch bar and the list of works, and a right column of open items. `refresh()`
 * reloads works, health and the backup time from the stores, then calls `rebuild()`. `rebuild()`
 * recomputes the model items, the continue card, the open items and the chrome from the view state
 * (`kind_`, `tab_`, `search_`, `sort_`, `grid_`, `batch_`, `picked_`). Actions on works go through
 * `deps_.works` and then call `refresh()`. Requests to open, back up, configure or update leave
 * the widget as signals.
 */
#include "ui/shelf/workstation.h"

#include <algorithm>

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/clock.h"
#include "logic/shelf/cover_image.h"
#include "logic/shelf/genres.h"
#include "logic/workspace/app.h"
#include "logic/workspace/daily_stats.h"
#include "store/kvstore.h"
#include "ui/shelf/cover_art.h"
#include "ui/shelf/cover_dialog.h"
#include "ui/shelf/new_work_dialog.h"
#include "ui/shelf/shelf_model.h"
#include "ui/shelf/work_class_dialog.h"

namespace penvale {

namespace {

// The `#name` selectors match the object names given to labels and buttons in `buildUi()`.
// Renaming one on either side drops its styling.
const char* const kStyle = R"(
penvale--ui--Workstation { background: #1b1a17; }
QWidget#shelfRail { background: #161512; border-right: 1px solid #2a2824; }
QLabel { color: #e8e2d4; }
QLabel#shelfLogo { color: #8fc1a6; font-size: 24px; font-weight: 600; }
QLabel#shelfTitle { font-size: 22px; font-weight: 600; }
QLabel#shelfSummary, QLabel#shelfTotals, QLabel#shelfFoot, QLabel#contLine, QLabel#emptyHint,
QLabel#batchMsg, QLabel#openLine { color: #938d80; font-size: 12px; }
QLabel#contHead { color: #8fc1a6; font-size: 12px; letter-spacing: 2px; }
QLabel#contTitle { font-size: 20px; font-weight: 600; }
QLabel#emptyLogo { color: #3d5a4b; font-size: 64px; }
QLabel#emptyTitle { font-size: 16px; }
QLabel#openHead { color: #938d80; font-size: 12px; letter-spacing: 4px; }
QWidget#contCard, QWidget#openBox, QWidget#batchBar { background: #24231f; border: 1px solid #3a3832; border-radius: 8px; }
QToolButton, QPushButton { color: #d9d3c5; background: transparent; border: 1px solid #3a3832; border-radius: 5px;
  padding: 4px 10px; font-size: 13px; }
QToolButton:hover, QPushButton:hover { border-color: #8fc1a6; }
QToolButton:checked { color: #8fc1a6; border-color: #8fc1a6; background: #22302a; }
QToolButton#railBtn { border: none; padding: 8px 0; font-size: 13px; }
QToolButton#railBtn:checked { background: #22302a; }
QPushButton#primary { background: #2f5244; border-color: #4f7d69; color: #eef5ef; }
QPushButton#openRow { text-align: left; border: none; padding: 6px 4px; }
QLineEdit, QComboBox { color: #e8e2d4; background: #24231f; border: 1px solid #3a3832; border-radius: 5px;
  padding: 4px 8px; font-size: 13px; }
QListView { background: transparent; border: none; outline: none; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }
QScrollBar::handle:vertical { background: #3a3832; border-radius: 4px; min-height: 40px; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }
)";

// Plain text keeps work titles and store text from being read as rich text. The object name
// selects the label's style in `kStyle`.
QLabel* label(const QString& text, const char* name, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QLatin1String(name));
  l->setTextFormat(Qt::PlainText);
  return l;
}

QToolButton* toolButton(const QString& text, const QString& tip, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setText(text);
  b->setToolTip(tip);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

// Takes items from the front until the layout is empty. Widgets are deleted with `deleteLater()`,
// so a row whose click is still being handled is not destroyed under it.
void clearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
}

}  // namespace

// Without an injected `askText`, a modal `QInputDialog` is used. Cancelling that dialog yields
// `std::nullopt`, which `renameWork` treats as "do nothing".
Workstation::Workstation(ShelfDeps deps, QWidget* parent) : QWidget(parent), deps_(std::move(deps)) {
  setObjectName(QStringLiteral("workstation"));
  setAttribute(Qt::WA_StyledBackground);
  if (!deps_.askText) {
    deps_.askText = [this](const QString& text, const QString& value) -> std::optional<QString> {
      bool ok = false;
      const QString v =
          QInputDialog::getText(this, QStringLiteral("重命名"), text, QLineEdit::Normal, value, &ok);
      if (!ok) return std::nullopt;
      return v;
    };
  }
  // The stored kind is read before `buildUi()` and the first `rebuild()`, so the shelf opens on
  // the kind that was shown last time.
  kind_ = shelf::storedKind(deps_.kv);
  buildUi();
  // `setGridView` already calls `rebuild()` once while `works_` is still empty. `refresh()` then
  // loads the works and builds again.
  setGridView(true);
  refresh();
}

Workstation::~Workstation() = default;

void Workstation::buildUi() {
  setStyleSheet(QString::fromUtf8(kStyle));
  auto* root = new QHBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  // Left rail.
  auto* rail = new QWidget(this);
  rail->setObjectName(QStringLiteral("shelfRail"));
  rail->setAttribute(Qt::WA_StyledBackground);
  rail->setFixedWidth(68);
  auto* railLay = new QVBoxLayout(rail);
  railLay->setContentsMargins(6, 14, 6, 14);
  railLay->setSpacing(4);
  auto* logo = label(shelf::kProductName.left(1), "shelfLogo", rail);
  logo->setAlignment(Qt::AlignCenter);
  logo->setToolTip(shelf::kProductName);
  railLay->addWidget(logo);
  railLay->addSpacing(14);
  // The keys "all", "novel" and "script" are the values `setKind` accepts unchanged, and the same
  // keys index `kindBtns_`.
  const QList<std::tuple<QString, QString, QString>> kinds = {
      {QStringLiteral("all"), QStringLiteral("全部"), QStringLiteral("全部作品：小说和剧本一起看")},
      {QStringLiteral("novel"), QStringLiteral("小说"), QStringLiteral("小说：长篇、短篇都在这里")},
      {QStringLiteral("script"), QStringLiteral("剧本"), QStringLiteral("剧本：按集写，带场次与分镜")},
  };
  for (const auto& [key, text, tip] : kinds) {
    auto* b = toolButton(text, tip, rail);
    b->setObjectName(QStringLiteral("railBtn"));
    b->setCheckable(true);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(b, &QToolButton::clicked, this, [this, k = key] { setKind(k); });
    kindBtns_.insert(key, b);
    railLay->addWidget(b);
  }
  railLay->addSpacing(14);
  auto* backup = toolButton(QStringLiteral("备份"), QStringLiteral("这本书的历史版本与备份"), rail);
  backup->setObjectName(QStringLiteral("railBtn"));
  backup->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Asks for the backups of the work on the continue card, or sends an empty id when there is
  // none.
  connect(backup, &QToolButton::clicked, this, [this] {
    const auto c = continueWork();
    Q_EMIT backupRequested(c ? c->id : QString());
  });
  railLay->addWidget(backup);
  auto* settings = toolButton(QStringLiteral("设置"), {}, rail);
  settings->setObjectName(QStringLiteral("railBtn"));
  settings->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(settings, &QToolButton::clicked, this, &Workstation::settingsRequested);
  settingsBtn_ = settings;
  railLay->addWidget(settings);
  modelsBtn_ =
      toolButton(QStringLiteral("AI 模型"), QStringLiteral("AI 模型：配置写作用的大模型和 API Key"), rail);
  modelsBtn_->setObjectName(QStringLiteral("railBtn"));
  modelsBtn_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(modelsBtn_, &QToolButton::clicked, this, &Workstation::modelsRequested);
  railLay->addWidget(modelsBtn_);
  railLay->addStretch(1);
  // Stays hidden with no text until `setUpdateInfo` reports an update.
  updateBtn_ = toolButton({}, {}, rail);
  updateBtn_->setObjectName(QStringLiteral("railBtn"));
  updateBtn_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  updateBtn_->hide();
  connect(updateBtn_, &QToolButton::clicked, this, &Workstation::checkUpdateRequested);
  railLay->addWidget(updateBtn_);
  root->addWidget(rail);

  // Main column.
  auto* main = new QWidget(this);
  auto* mainLay = new QVBoxLayout(main);
  mainLay->setContentsMargins(24, 18, 18, 12);
  mainLay->setSpacing(12);
  auto* top = new QHBoxLayout;
  top->setSpacing(8);
  auto* heading = new QVBoxLayout;
  heading->setSpacing(2);
  title_ = label({}, "shelfTitle", main);
  summary_ = label({}, "shelfSummary", main);
  heading->addWidget(title_);
  heading->addWidget(summary_);
  top->addLayout(heading);
  top->addStretch(1);
  searchBox_ = new QLineEdit(main);
  searchBox_->setPlaceholderText(QStringLiteral("⌕ 搜索作品"));
  searchBox_->setClearButtonEnabled(true);
  searchBox_->setFixedWidth(180);
  // `setSearch` writes into this box with its signals blocked. The comparison also skips a rebuild
  // when the text already equals `search_`.
  connect(searchBox_, &QLineEdit::textChanged, this, [this](const QString& t) {
    if (t != search_) setSearch(t);
  });
  top->addWidget(searchBox_);
  gridBtn_ = toolButton(QStringLiteral("▦"), QStringLiteral("网格"), main);
  listBtn_ = toolButton(QStringLiteral("☰"), QStringLiteral("列表"), main);
  gridBtn_->setCheckable(true);
  listBtn_->setCheckable(true);
  connect(gridBtn_, &QToolButton::clicked, this, [this] { setGridView(true); });
  connect(listBtn_, &QToolButton::clicked, this, [this] { setGridView(false); });
  top->addWidget(gridBtn_);
  top->addWidget(listBtn_);
  sortBox_ = new QComboBox(main);
  sortBox_->setToolTip(QStringLiteral("排序"));
  sortBox_->addItems(shelf::sortLabels());
  // The index is clamped into 0..3 before the cast. An index of -1 becomes 0, and an index of 5
  // would become 3.
  connect(sortBox_, &QComboBox::currentIndexChanged, this,
          [this](int i) { setSort(shelf::Sort(std::clamp(i, 0, 3))); });
  top->addWidget(sortBox_);
  batchBtn_ = toolButton(QStringLiteral("☑ 整理"), QStringLiteral("批量整理：归档、恢复、删除"), main);
  connect(batchBtn_, &QToolButton::clicked, this, [this] { setBatchMode(!batch_); });
  top->addWidget(batchBtn_);
  auto* import =
      toolButton(QStringLiteral("⇩ 导入旧稿"), QStringLiteral("把 txt / md / docx 旧稿导进来"), main);
  connect(import, &QToolButton::clicked, this, &Workstation::importRequested);
  top->addWidget(import);
  newBtn_ = new QPushButton(main);
  newBtn_->setCursor(Qt::PointingHandCursor);
  connect(newBtn_, &QPushButton::clicked, this, &Workstation::showNewWorkDialog);
  top->addWidget(newBtn_);
  mainLay->addLayout(top);

  // Hidden until `setLibraryProblem` receives non-empty text. Its button asks for backups the same
  // way as the rail button.
  libraryBanner_ = new QWidget(main);
  libraryBanner_->setObjectName(QStringLiteral("libraryBanner"));
  libraryBanner_->setAttribute(Qt::WA_StyledBackground);
  libraryBanner_->setStyleSheet(
      QStringLiteral("#libraryBanner { background: #5a2a22; border-radius: 6px; }"
                     "#libraryBanner QLabel { color: #f3ddd4; font-size: 13px; }"
                     "#libraryBanner QPushButton { color: #f3ddd4; background: transparent;"
                     " border: 1px solid #f3ddd4; border-radius: 4px; padding: 4px 12px; }"));
  auto* bannerRow = new QHBoxLayout(libraryBanner_);
  bannerRow->setContentsMargins(16, 10, 16, 10);
  libraryBannerText_ = new QLabel(libraryBanner_);
  libraryBannerText_->setTextFormat(Qt::PlainText);
  libraryBannerText_->setWordWrap(true);
  libraryBannerButton_ = new QPushButton(QStringLiteral("备份与快照 ›"), libraryBanner_);
  libraryBannerButton_->setCursor(Qt::PointingHandCursor);
  connect(libraryBannerButton_, &QPushButton::clicked, this, [this] {
    const auto c = continueWork();
    Q_EMIT backupRequested(c ? c->id : QString());
  });
  bannerRow->addWidget(libraryBannerText_, 1);
  bannerRow->addWidget(libraryBannerButton_);
  libraryBanner_->hide();
  mainLay->addWidget(libraryBanner_);

  // Continue card.
  continueCard_ = new QWidget(main);
  continueCard_->setObjectName(QStringLiteral("contCard"));
  continueCard_->setAttribute(Qt::WA_StyledBackground);
  auto* cont = new QHBoxLayout(continueCard_);
  cont->setContentsMargins(14, 12, 14, 12);
  cont->setSpacing(16);
  contCover_ = new QLabel(continueCard_);
  contCover_->setFixedSize(66, 88);
  cont->addWidget(contCover_);
  auto* contText = new QVBoxLayout;
  contText->setSpacing(4);
  contHead_ = label(QStringLiteral("继续上次"), "contHead", continueCard_);
  contTitle_ = label({}, "contTitle", continueCard_);
  contLine_ = label({}, "contLine", continueCard_);
  contText->addStretch(1);
  contText->addWidget(contHead_);
  contText->addWidget(contTitle_);
  contText->addWidget(contLine_);
  contText->addStretch(1);
  cont->addLayout(contText, 1);
  // `updateContinueCard()` always hides this button, so the connection below only runs once that
  // line is removed.
  contOverview_ = new QPushButton(QStringLiteral("总览"), continueCard_);
  contOverview_->setToolTip(QStringLiteral("不进去写，先看这本写到哪了、还欠着什么"));
  connect(contOverview_, &QPushButton::clicked, this, [this] {
    if (const auto c = continueWork()) Q_EMIT overviewRequested(c->id);
  });
  contGo_ = new QPushButton(QStringLiteral("接着写 →"), continueCard_);
  contGo_->setObjectName(QStringLiteral("primary"));
  connect(contGo_, &QPushButton::clicked, this, [this] {
    if (const auto c = continueWork()) Q_EMIT continueRequested(c->id);
  });
  contStart_ = new QPushButton(QStringLiteral("从一篇开始"), continueCard_);
  contStart_->setObjectName(QStringLiteral("primary"));
  connect(contStart_, &QPushButton::clicked, this, &Workstation::showNewWorkDialog);
  cont->addWidget(contOverview_);
  cont->addWidget(contGo_);
  cont->addWidget(contStart_);
  mainLay->addWidget(continueCard_);

  // Status tabs.
  auto* tabs = new QHBoxLayout;
  tabs->setSpacing(6);
  // The button text is left empty here; `updateChrome()` fills in each tab's label with its count.
  for (const WorkStatus t : {WorkStatus::Normal, WorkStatus::Hidden, WorkStatus::Trash}) {
    auto* b = toolButton({}, {}, main);
    b->setCheckable(true);
    connect(b, &QToolButton::clicked, this, [this, t] { setTab(t); });
    tabBtns_.insert(t, b);
    tabs->addWidget(b);
  }
  totals_ = label({}, "shelfTotals", main);
  tabs->addSpacing(8);
  tabs->addWidget(totals_);
  tabs->addStretch(1);
  mainLay->addLayout(tabs);

  // Batch bar.
  batchBar_ = new QWidget(main);
  batchBar_->setObjectName(QStringLiteral("batchBar"));
  batchBar_->setAttribute(Qt::WA_StyledBackground);
  auto* bar = new QHBoxLayout(batchBar_);
  bar->setContentsMargins(12, 6, 12, 6);
  batchCount_ = label({}, "batchCount", batchBar_);
  bar->addWidget(batchCount_);
  auto* all = new QPushButton(QStringLiteral("全选本页"), batchBar_);
  connect(all, &QPushButton::clicked, this, &Workstation::pickAllVisible);
  auto* none = new QPushButton(QStringLiteral("清空"), batchBar_);
  // Clears the picks and updates only the model and chrome. The list of works does not change, so
  // no full rebuild is needed.
  connect(none, &QPushButton::clicked, this, [this] {
    picked_.clear();
    model_->setPicked(picked_);
    updateChrome();
  });
  bar->addWidget(all);
  bar->addWidget(none);
  bar->addStretch(1);
  batchMsg_ = label({}, "batchMsg", batchBar_);
  bar->addWidget(batchMsg_);
  // Both buttons look up the current tab's batch actions at click time, so the same button runs a
  // different action on each tab. An index past the action list does nothing; `updateChrome()`
  // also hides that button.
  for (int i = 0; i < 2; ++i) {
    auto* b = new QPushButton(batchBar_);
    connect(b, &QPushButton::clicked, this, [this, i] {
      const QList<shelf::BatchAction> acts = shelf::batchActionsFor(tab_);
      if (i < acts.size()) runBatch(acts.at(i));
    });
    batchActions_ << b;
    bar->addWidget(b);
  }
  batchBar_->hide();
  mainLay->addWidget(batchBar_);

  // The works: one list view, painted by the delegate.
  model_ = new ShelfModel(this);
  delegate_ = new ShelfDelegate(this);
  view_ = new QListView(main);
  view_->setModel(model_);
  view_->setItemDelegate(delegate_);
  view_->setMouseTracking(true);
  view_->setSelectionMode(QAbstractItemView::NoSelection);
  view_->setUniformItemSizes(true);
  view_->setResizeMode(QListView::Adjust);
  view_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  view_->setFocusPolicy(Qt::NoFocus);
  connect(
      delegate_, &ShelfDelegate::partClicked, this,
      [this](const QString& id, ShelfDelegate::Part part, const QPoint& pos) { onPart(id, int(part), pos); });
  mainLay->addWidget(view_, 1);

  // Takes the view's place whenever the visible list is empty. `rebuild()` switches between the
  // two.
  emptyBox_ = new QWidget(main);
  auto* empty = new QVBoxLayout(emptyBox_);
  auto* emptyLogo = label(shelf::kProductName.left(1), "emptyLogo", emptyBox_);
  emptyTitle_ = label({}, "emptyTitle", emptyBox_);
  emptyHint_ = label({}, "emptyHint", emptyBox_);
  for (QLabel* l : {emptyLogo, emptyTitle_, emptyHint_}) {
    l->setAlignment(Qt::AlignCenter);
    empty->addWidget(l);
  }
  empty->addStretch(1);
  mainLay->addWidget(emptyBox_, 1);

  foot_ = label({}, "shelfFoot", main);
  mainLay->addWidget(foot_);
  root->addWidget(main, 1);

  // Right column: the statistics cards' slot, then the open items. As wide as one statistics
  // card (336 px) plus the margin, so the stacked cards are never cut.
  auto* right = new QWidget(this);
  right->setFixedWidth(354);
  auto* rightLay = new QVBoxLayout(right);
  rightLay->setContentsMargins(0, 18, 18, 12);
  rightLay->setSpacing(12);
  // `statsLayout_` is left empty here, ready for statistics cards placed above the open items.
  statsSlot_ = new QWidget(right);
  statsSlot_->setObjectName(QStringLiteral("shelfStatsSlot"));
  statsLayout_ = new QVBoxLayout(statsSlot_);
  statsLayout_->setContentsMargins(0, 0, 0, 0);
  statsLayout_->setSpacing(12);
  rightLay->addWidget(statsSlot_);
  openBox_ = new QWidget(right);
  openBox_->setObjectName(QStringLiteral("openBox"));
  openBox_->setAttribute(Qt::WA_StyledBackground);
  auto* openLay = new QVBoxLayout(openBox_);
  openLay->setContentsMargins(14, 12, 14, 12);
  openLay->addWidget(label(QStringLiteral("欠 着 的"), "openHead", openBox_));
  openHead_ = label({}, "openLine", openBox_);
  openHead_->setWordWrap(true);
  openLay->addWidget(openHead_);
  openRows_ = new QVBoxLayout;
  openRows_->setSpacing(2);
  openLay->addLayout(openRows_);
  rightLay->addWidget(openBox_);
  rightLay->addStretch(1);
  root->addWidget(right);
}

// ---- data

void Workstation::refresh() {
  // Reloads the works, their health and the newest backup time. It is called after every change to
  // a work, so the shelf always reflects the store.
  works_ = deps_.works.listWorks();
  health_ = deps_.works.workHealth();
  // One listing of the backup folder for the whole shelf (an empty id), not one per work.
  newestBackup_ = deps_.safety ? deps_.safety->listBackups(QString()).newestAt : 0;
  loadRecentTitles();
  // Pictures of works that are gone or changed are decoded again on demand.
  for (auto it = covers_.begin(); it != covers_.end();) {
    const auto w = find(it.key());
    it = (!w || w->cover != it->first) ? covers_.erase(it) : std::next(it);
  }
  rebuild();
}

// Only the recent normal works are checked. An id is stale when it has no cached entry or its
// `updatedAt` differs from the cached one. All stale ids are fetched in one store call. An id the
// store returns nothing for is cached with an empty title, so it is not fetched again until the
// work changes.
void Workstation::loadRecentTitles() {
  QStringList stale;
  for (const QString& id : shelf::recentNormalIds(works_)) {
    const auto cached = titles_.constFind(id);
    if (cached == titles_.constEnd() || cached->updatedAt != find(id)->updatedAt) stale << id;
  }
  if (stale.isEmpty()) return;
  const QHash<QString, QString> last = deps_.works.lastWrittenChapterTitles(stale);
  for (const QString& id : std::as_const(stale))
    titles_.insert(id, CachedTitle{find(id)->updatedAt, last.value(id)});
}

// Linear scan over `works_`. It returns a copy, or `std::nullopt` when the id is not on the shelf.
std::optional<WorkInfo> Workstation::find(const QString& workId) const {
  for (const WorkInfo& w : works_) {
    if (w.id == workId) return w;
  }
  return std::nullopt;
}

// An id with no cached entry gives an empty string, which the callers treat as "no chapter yet".
QString Workstation::lastChapterTitle(const QString& workId) const {
  return titles_.value(workId).lastChapter;
}

// Each decoded image is cached per work id together with the cover data it came from, and decoded
// again only when that data changes. A work without a cover gets a null image and nothing is
// cached.
QImage Workstation::coverImage(const WorkInfo& w) {
  if (w.cover.isEmpty()) return {};
  auto it = covers_.find(w.id);
  if (it == covers_.end() || it->first != w.cover) {
    // Cards never show more than 156 px: keep a small copy, not the whole upload.
    QImage img = shelf::imageFromDataUrl(w.cover);
    // Example: a 1200 × 1600 upload is kept as 320 × 427, with the height scaled in proportion.
    if (img.width() > 320) img = img.scaledToWidth(320, Qt::SmoothTransformation);
    it = covers_.insert(w.id, {w.cover, img});
  }
  return it->second;
}

QList<WorkInfo> Workstation::visible() const {
  return shelf::visibleWorks(works_, kind_, tab_, search_, sort_);
}

std::optional<WorkInfo> Workstation::continueWork() const {
  return shelf::continueWork(works_, kind_, search_);
}

void Workstation::rebuild() {
  const QList<WorkInfo> vis = visible();
  // Duplicate titles are found across all works, not just the visible ones. A title clashing with
  // a work in another tab or kind is still marked.
  const QSet<QString> dups = shelf::duplicateTitleIds(works_);
  const QDate today = deps_.clock.today();
  QList<ShelfItem> items;
  items.reserve(vis.size() + 1);
  // Each visible work becomes one `ShelfItem` carrying everything the delegate paints: picked
  // state, swatch, cover, relative edit day, last chapter, class tags and, in the trash, the trash
  // line.
  for (const WorkInfo& w : vis) {
    ShelfItem it;
    it.work = w;
    it.duplicate = dups.contains(w.id);
    it.picked = picked_.contains(w.id);
    it.swatch = shelf::storedSwatch(deps_.kv, w.id);
    it.cover = coverImage(w);
    it.edited = shelf::relativeDay(w.updatedAt, today);
    it.lastChapter = lastChapterTitle(w.id);
    if (w.classInfo) it.tags = shelf::classTags(*w.classInfo);
    if (w.status == WorkStatus::Trash) it.trashLine = shelf::trashLine(w.deletedAt, today);
    items << it;
  }
  // The "new work" card is appended only in the normal tab, with no search, in grid view, and with
  // at least one visible work. An empty shelf shows the empty box instead.
  if (tab_ == WorkStatus::Normal && search_.trimmed().isEmpty() && grid_ && !vis.isEmpty()) {
    ShelfItem add;
    add.newCard = true;
    items << add;
  }
  // Batch mode is set on the delegate before the items arrive, so the new rows paint with the
  // current mode.
  delegate_->setBatch(batch_);
  model_->setItems(std::move(items));
  const bool empty = vis.isEmpty();
  view_->setVisible(!empty);
  emptyBox_->setVisible(empty);
  const shelf::EmptyTexts texts = shelf::emptyTexts(tab_, search_);
  emptyTitle_->setText(texts.title);
  emptyHint_->setText(texts.hint);
  updateContinueCard();
  updateOpenItems();
  updateChrome();
}

void Workstation::updateContinueCard() {
  // `continueWork` looks only at kind and search, not at the tab, so the card can name a work
  // while the archive or trash tab is open.
  const auto c = continueWork();
  const qint64 now = deps_.clock.nowMs();
  // The book overview comes with its own panel; until then "总览" would only open the work.
  contOverview_->setVisible(false);
  contGo_->setVisible(bool(c));
  // The start button appears only when there is nothing to continue and the normal tab is showing.
  contStart_->setVisible(!c && tab_ == WorkStatus::Normal);
  if (c) {
    contHead_->setText(QStringLiteral("继续上次"));
    contTitle_->setText(c->title);
    const QString last = lastChapterTitle(c->id);
    contLine_->setText(
        last.isEmpty()
            ? shelf::editedAgo(c->updatedAt, now)
            : QStringLiteral("上次写到「%1」 · %2").arg(last, shelf::editedAgo(c->updatedAt, now)));
    // The cover is rendered at the label's fixed size of 66 × 88.
    contCover_->setPixmap(QPixmap::fromImage(renderCover(
        CoverSpec{c->title, shelf::storedSwatch(deps_.kv, c->id), coverImage(*c)}, contCover_->size())));
  } else {
    contHead_->setText(QStringLiteral("还没开始"));
    const bool anyOfKind = std::any_of(works_.cbegin(), works_.cend(),
                                       [this](const WorkInfo& w) { return shelf::kindMatches(w, kind_); });
    // On other tabs the title says the category is empty. On the normal tab, works of this kind or
    // an active search mean the filter hid them. Otherwise there is simply nothing written yet.
    if (tab_ != WorkStatus::Normal)
      contTitle_->setText(QStringLiteral("这一类里没有作品"));
    else
      contTitle_->setText(anyOfKind || !search_.trimmed().isEmpty()
                              ? QStringLiteral("换个筛选看看")
                              : QStringLiteral("一篇小说或一集剧本，从这里开始"));
    contLine_->clear();
    contCover_->setPixmap(
        QPixmap::fromImage(renderCover(CoverSpec{{}, std::nullopt, {}}, contCover_->size())));
  }
}

void Workstation::updateOpenItems() {
  // The rows are rebuilt from scratch on each call. Each row keeps its work id and asks for that
  // work to be opened when clicked.
  clearLayout(openRows_);
  const QList<shelf::OpenItem> items = shelf::openItems(works_, health_, kind_, deps_.clock.today());
  openHead_->setText(items.isEmpty() ? QStringLiteral("干净\n没有待处理的实体和伏笔。")
                                     : QStringLiteral("点名字去处理"));
  for (const shelf::OpenItem& it : items) {
    auto* row = new QPushButton(
        QStringLiteral("%1　%2").arg(it.title, shelf::openItemBadges(it).join(QStringLiteral(" · "))),
        openBox_);
    row->setObjectName(QStringLiteral("openRow"));
    row->setToolTip(QStringLiteral("打开「%1」").arg(it.title));
    row->setCursor(Qt::PointingHandCursor);
    connect(row, &QPushButton::clicked, this, [this, id = it.workId] { Q_EMIT openWorkRequested(id); });
    openRows_->addWidget(row);
  }
}

// Syncs the toolbar, tabs, totals, batch bar and footer with the current state and `works_`,
// without touching the list of works.
void Workstation::updateChrome() {
  title_->setText(shelf::kindTitle(kind_));
  // An injected `todayWritten` wins. Without one, today's count comes from the stored daily
  // statistics.
  const qint64 today =
      deps_.todayWritten ? deps_.todayWritten() : DailyStats::load(deps_.kv, deps_.clock.today()).written;
  summary_->setText(shelf::summaryLine(works_, kind_, today));
  for (auto it = kindBtns_.cbegin(); it != kindBtns_.cend(); ++it) it.value()->setChecked(it.key() == kind_);
  gridBtn_->setChecked(grid_);
  listBtn_->setChecked(!grid_);
  {
    // Signals are blocked so that syncing the box does not call `setSort` and start another
    // `rebuild()`.
    const QSignalBlocker block(sortBox_);
    sortBox_->setCurrentIndex(int(sort_));
  }
  batchBtn_->setText(batch_ ? QStringLiteral("× 退出整理") : QStringLiteral("☑ 整理"));
  newBtn_->setText(
      QStringLiteral("＋ 新建%1").arg(kind_ == u"script" ? QStringLiteral("剧本") : QStringLiteral("小说")));
  // The new-work button becomes primary only when there is nothing to continue. Stylesheet rules
  // keyed on object names are not reapplied by themselves when the name changes, hence the
  // unpolish and polish.
  newBtn_->setObjectName(continueWork() ? QString() : QStringLiteral("primary"));
  newBtn_->style()->unpolish(newBtn_);
  newBtn_->style()->polish(newBtn_);

  const shelf::TabCounts counts = shelf::tabCounts(works_, kind_);
  tabBtns_.value(WorkStatus::Normal)->setText(QStringLiteral("在写 %1").arg(counts.normal));
  tabBtns_.value(WorkStatus::Hidden)->setText(QStringLiteral("已归档 %1").arg(counts.hidden));
  tabBtns_.value(WorkStatus::Trash)->setText(QStringLiteral("回收站 %1").arg(counts.trash));
  for (auto it = tabBtns_.cbegin(); it != tabBtns_.cend(); ++it) it.value()->setChecked(it.key() == tab_);
  // The totals count and sum the characters of the visible works only, so they follow the tab,
  // search and kind.
  const QList<WorkInfo> vis = visible();
  qint64 chars = 0;
  for (const WorkInfo& w : vis) chars += w.chars;
  totals_->setText(QStringLiteral("共 %1 部 · %2").arg(vis.size()).arg(shelf::charsText(chars)));

  batchBar_->setVisible(batch_);
  batchCount_->setText(QStringLiteral("已选 %1 本").arg(picked_.size()));
  const QList<shelf::BatchAction> acts = shelf::batchActionsFor(tab_);
  for (int i = 0; i < batchActions_.size(); ++i) {
    batchActions_[i]->setVisible(i < acts.size());
    if (i < acts.size()) batchActions_[i]->setText(shelf::batchActionLabel(acts.at(i), tab_));
    // Action buttons stay disabled while a batch is running or while nothing is picked.
    batchActions_[i]->setEnabled(!busy_ && !picked_.isEmpty());
  }
  batchMsg_->setText(busy_ ? QStringLiteral("处理中…") : batchMessage_);

  foot_->setText(shelf::footPlace(deps_.portable) + QStringLiteral("　　") +
                 shelf::footBackup(newestBackup_, deps_.clock.nowMs()));
}

// ---- state changes

void Workstation::setKind(const QString& kind) {
  // Any key other than "all" or "script" becomes "novel". For example, "poem" shows novels.
  const QString k = (kind == u"all" || kind == u"script") ? kind : QStringLiteral("novel");
  picked_.clear();
  batch_ = false;
  tab_ = WorkStatus::Normal;
  search_.clear();
  {
    const QSignalBlocker block(searchBox_);
    searchBox_->clear();
  }
  // The kind is stored and the shelf rebuilt even when it did not change, but `kindChanged` fires
  // only on a real change.
  const bool changed = k != kind_;
  kind_ = k;
  shelf::storeKind(deps_.kv, k);
  rebuild();
  if (changed) Q_EMIT kindChanged(k);
}

void Workstation::setTab(WorkStatus tab) {
  tab_ = tab;
  // Picked ids belonged to the previous tab's list, so they are dropped together with the last
  // batch message.
  picked_.clear();
  batchMessage_.clear();
  rebuild();
}

void Workstation::setSearch(const QString& text) {
  search_ = text;
  // The box is written only when it differs, with signals blocked, so the `textChanged` handler
  // does not call back into here.
  if (searchBox_->text() != text) {
    const QSignalBlocker block(searchBox_);
    searchBox_->setText(text);
  }
  rebuild();
}

void Workstation::setSort(shelf::Sort sort) {
  sort_ = sort;
  rebuild();
}

// Grid mode lays cards left to right with wrapping, and list mode stacks them top to bottom.
// Static movement stops the view from letting cards be dragged around. `rebuild()` runs because
// whether the "new work" card appears depends on `grid_`.
void Workstation::setGridView(bool grid) {
  grid_ = grid;
  delegate_->setGrid(grid);
  view_->setViewMode(grid ? QListView::IconMode : QListView::ListMode);
  view_->setFlow(grid ? QListView::LeftToRight : QListView::TopToBottom);
  view_->setWrapping(grid);
  view_->setMovement(QListView::Static);
  view_->setSpacing(grid ? 4 : 0);
  rebuild();
}

// Entering or leaving batch mode always starts with no picks and no message.
void Workstation::setBatchMode(bool on) {
  batch_ = on;
  picked_.clear();
  batchMessage_.clear();
  rebuild();
}

void Workstation::togglePick(const QString& workId) {
  // `QSet::remove` reports whether the id was there. If it was not, it is added, so each call
  // flips that one work.
  if (!picked_.remove(workId)) picked_.insert(workId);
  model_->setPicked(picked_);
  updateChrome();
}

void Workstation::pickAllVisible() {
  QSet<QString> all;
  for (const WorkInfo& w : visible()) all.insert(w.id);
  // A second click picks nothing. For example, with a and b visible: picks {a} become {a, b}, and
  // picks {a, b} become empty.
  picked_ = (picked_ == all) ? QSet<QString>() : all;
  model_->setPicked(picked_);
  updateChrome();
}

// Runs only when something is picked and no batch is already running, and only after the user
// confirms with the pick count.
void Workstation::runBatch(shelf::BatchAction action) {
  if (picked_.isEmpty() || busy_) return;
  if (!deps_.prompter.confirm(shelf::batchConfirmText(action, int(picked_.size())))) return;
  const auto cont = continueWork();
  // The targets come from `shelf::batchTargets`, given the picks, the action and the continue
  // card's work id, or an empty id when there is none.
  const QStringList targets = shelf::batchTargets(works_, picked_, action, cont ? cont->id : QString());
  busy_ = true;
  updateChrome();
  int done = 0;
  QString failure;
  // Works are processed in order and the loop stops at the first failure. `done` counts only the
  // works that succeeded before it.
  for (const QString& id : targets) {
    QString error;
    bool ok = false;
    if (action == shelf::BatchAction::Purge) {
      ok = deps_.works.purgeWork(id, &error);
      if (ok) {
        // A purged work also loses its stored swatch and its cached chapter title.
        shelf::storeSwatch(deps_.kv, id, std::nullopt);
        titles_.remove(id);
      }
    } else {
      // A non-purge action moves each work to the action's target status, or to `Normal` when the
      // action has none.
      ok = deps_.works.setWorkStatus(id, shelf::targetStatus(action).value_or(WorkStatus::Normal), &error);
    }
    if (!ok) {
      failure = error.isEmpty() ? QStringLiteral("未知错误") : error;
      break;
    }
    ++done;
  }
  busy_ = false;
  if (action == shelf::BatchAction::Purge)
    batchMessage_ = failure.isEmpty() ? QStringLiteral("已永久删除 %1 本").arg(done)
                                      : QStringLiteral("有作品没删干净：%1").arg(failure);
  else
    batchMessage_ = failure.isEmpty() ? QStringLiteral("已处理 %1 本").arg(done)
                                      : QStringLiteral("有作品没处理成功：%1").arg(failure);
  // The picks are cleared even after a partial failure. `refresh()` then reloads the store, so the
  // list shows what actually changed.
  picked_.clear();
  refresh();
}

// In batch mode a click on a card toggles its pick. Otherwise only works in the normal status
// open; archived and trashed works ignore the click.
void Workstation::activate(const QString& workId) {
  if (batch_) {
    togglePick(workId);
    return;
  }
  const auto w = find(workId);
  if (w && w->status == WorkStatus::Normal) Q_EMIT openWorkRequested(workId);
}

// The delegate's part arrives as an int and is turned back into `ShelfDelegate::Part` here. Each
// case hands off to one action.
void Workstation::onPart(const QString& workId, int part, const QPoint& globalPos) {
  switch (ShelfDelegate::Part(part)) {
    case ShelfDelegate::Part::NewCard:
      showNewWorkDialog();
      return;
    case ShelfDelegate::Part::Card:
      activate(workId);
      return;
    case ShelfDelegate::Part::Menu:
      showWorkMenu(workId, globalPos);
      return;
    case ShelfDelegate::Part::Overview:
      Q_EMIT overviewRequested(workId);
      return;
    case ShelfDelegate::Part::Class:
      showClassDialog(workId);
      return;
    case ShelfDelegate::Part::Restore:
      restoreWork(workId);
      return;
    case ShelfDelegate::Part::Purge:
      purgeWork(workId);
      return;
  }
}

void Workstation::renameWork(const QString& workId) {
  const auto w = find(workId);
  if (!w) return;
  const auto answer = deps_.askText(QStringLiteral("新的作品名"), w->title);
  // A cancelled dialog or a blank name leaves the work unchanged.
  if (!answer || answer->trimmed().isEmpty()) return;
  // The store checks the name against the other works, with this work's id passed in. A refusal is
  // explained through `shelf::renameRefusal`.
  const TitleCheck check = deps_.works.assertTitleFree(*answer, workId);
  if (!check.ok) {
    deps_.prompter.alert(shelf::renameRefusal(check));
    return;
  }
  QString error;
  if (!deps_.works.renameWork(workId, *answer, &error)) {
    deps_.prompter.alert(error);
    return;
  }
  // The cached chapter title is dropped so that `loadRecentTitles` fetches it again on the
  // refresh.
  titles_.remove(workId);
  refresh();
}

void Workstation::toggleHidden(const QString& workId) {
  const auto w = find(workId);
  if (!w) return;
  QString error;
  // A hidden work goes back to normal. Any other status, trash included, becomes hidden. The shelf
  // refreshes even when the store refuses.
  if (!deps_.works.setWorkStatus(
          workId, w->status == WorkStatus::Hidden ? WorkStatus::Normal : WorkStatus::Hidden, &error))
    deps_.prompter.alert(error);
  refresh();
}

void Workstation::trashWork(const QString& workId) {
  const auto w = find(workId);
  if (!w) return;
  if (!deps_.prompter.confirm(QStringLiteral("把「%1」移到回收站？内容不会立刻删除。").arg(w->title))) return;
  QString error;
  if (!deps_.works.setWorkStatus(workId, WorkStatus::Trash, &error)) deps_.prompter.alert(error);
  refresh();
}

// Restoring needs no confirmation, since it only moves the work back to the normal status.
void Workstation::restoreWork(const QString& workId) {
  QString error;
  if (!deps_.works.setWorkStatus(workId, WorkStatus::Normal, &error)) deps_.prompter.alert(error);
  refresh();
}

void Workstation::purgeWork(const QString& workId) {
  const auto w = find(workId);
  if (!w) return;
  // Both questions name the work: the second one is the last chance to see which book goes.
  if (!deps_.prompter.confirm(
          QStringLiteral("永久删除「%1」？正文和历史版本都会被清除，无法恢复。").arg(w->title)))
    return;
  if (!deps_.prompter.confirm(
          QStringLiteral("再确认一次：删除「%1」是不可撤销的操作。确定删除？").arg(w->title)))
    return;
  QString error;
  if (!deps_.works.purgeWork(workId, &error)) {
    deps_.prompter.alert(error);
  } else {
    // After a purge, the work's swatch and cached title are removed as in `runBatch`, so no state
    // stays behind for the deleted id.
    shelf::storeSwatch(deps_.kv, workId, std::nullopt);
    titles_.remove(workId);
  }
  refresh();
}

void Workstation::showWorkMenu(const QString& workId, const QPoint& globalPos) {
  const auto w = find(workId);
  if (!w) return;
  QMenu menu(this);
  QAction* open = menu.addAction(QStringLiteral("打开"));
  // "打开" is shown for every status but enabled only for normal works, matching `activate`.
  open->setEnabled(w->status == WorkStatus::Normal);
  connect(open, &QAction::triggered, this, [this, workId] { Q_EMIT openWorkRequested(workId); });
  connect(menu.addAction(QStringLiteral("重命名")), &QAction::triggered, this,
          [this, workId] { renameWork(workId); });
  connect(menu.addAction(QStringLiteral("换封面")), &QAction::triggered, this,
          [this, workId] { showCoverDialog(workId); });
  connect(menu.addAction(QStringLiteral("改题材分类")), &QAction::triggered, this,
          [this, workId] { showClassDialog(workId); });
  connect(menu.addAction(w->status == WorkStatus::Hidden ? QStringLiteral("取消隐藏")
                                                         : QStringLiteral("在列表里隐藏")),
          &QAction::triggered, this, [this, workId] { toggleHidden(workId); });
  // The trash entry is left out for works already in the trash.
  if (w->status != WorkStatus::Trash)
    connect(menu.addAction(QStringLiteral("移到回收站")), &QAction::triggered, this,
            [this, workId] { trashWork(workId); });
  // The click point is turned into widget coordinates and passed with the widget's size to
  // `shelf::menuPosition`, then mapped back before the menu opens there.
  const QPoint local = shelf::menuPosition(mapFromGlobal(globalPos), width(), height());
  menu.exec(mapToGlobal(local));
}

void Workstation::showCoverDialog(const QString& workId) {
  const auto w = find(workId);
  if (!w) return;
  CoverDialog dlg(deps_.works, deps_.kv, *w, this, CoverAiDeps{deps_.profiles, deps_.capabilities});
  // Each cover change refreshes the shelf while the dialog is still open. The shelf refreshes once
  // more after the dialog closes.
  connect(&dlg, &CoverDialog::coverChanged, this, &Workstation::refresh);
  dlg.exec();
  refresh();
}

void Workstation::showClassDialog(const QString& workId) {
  const auto w = find(workId);
  if (!w) return;
  // A work without classification starts from a default `WorkClass`. A cancelled dialog saves
  // nothing.
  WorkClassDialog dlg(w->classInfo.value_or(WorkClass{}), this);
  if (dlg.exec() != QDialog::Accepted) return;
  QString error;
  if (!deps_.works.setWorkClass(workId, dlg.value(), &error))
    deps_.prompter.alert(QStringLiteral("题材分类没能保存：%1").arg(error));
  refresh();
}

void Workstation::showNewWorkDialog() {
  NewWorkDialog dlg(deps_.works, kind_ == u"script" ? WorkKind::Script : WorkKind::Novel, this);
  // Nothing happens unless the dialog was accepted and actually created a work.
  if (dlg.exec() != QDialog::Accepted || dlg.createdId().isEmpty()) return;
  // The shelf refreshes before the signals go out, so listeners already find the new work in
  // `works_`.
  refresh();
  Q_EMIT workCreated(dlg.createdId());
  Q_EMIT openWorkRequested(dlg.createdId());
}

// Empty text hides the banner; any other text shows it.
void Workstation::setLibraryProblem(const QString& text) {
  libraryBannerText_->setText(text);
  libraryBanner_->setVisible(!text.isEmpty());
}

void Workstation::setSettingsAvailable(bool available) { settingsBtn_->setVisible(available); }

// Without the badge, the button is hidden and its text left as it was. With a non-empty version V
// and `ready` true, the tooltip becomes "有新版本 vV，安装包已下好" and the button reads "vV" above "点此安装".
// With no version, "新版" takes the place of "vV".
void Workstation::setUpdateInfo(bool badge, const QString& version, bool ready) {
  updateBtn_->setVisible(badge);
  if (!badge) return;
  QString tip = QStringLiteral("有新版本");
  if (!version.isEmpty()) tip += QStringLiteral(" v") + version;
  tip += ready ? QStringLiteral("，安装包已下好") : QStringLiteral("，点这里查看");
  updateBtn_->setToolTip(tip);
  updateBtn_->setText((version.isEmpty() ? QStringLiteral("新版") : QStringLiteral("v") + version) +
                      QLatin1Char('\n') + (ready ? QStringLiteral("点此安装") : QStringLiteral("可更新")));
}

}  // namespace penvale
