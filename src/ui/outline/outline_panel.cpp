/*
 * Shows one work's outline state as an overlay with five interchangeable views (list, structure,
 * timeline, cards, board) in a stack, plus a summary line, a POV/tag filter bar, a dismissable
 * notice, a footer hint and a chapter director created on demand. open() reads the foreshadow
 * ledger, asset cards and outline state from the stores, prepareState() fills in ranks and plans,
 * and rebuildIndex() derives the index that the views and the filter read. Views and the director
 * change state_ through edit(), the director handlers or putNow(); edit() restarts a debounced
 * save whose put() writes to the store and emits outlineChanged. Only the current view is
 * refreshed; the others stay flagged in stale_ until they are switched to. flushSave() runs before
 * anything that leaves the map or changes the stored state.
 */
#include "ui/outline/outline_panel.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/clock.h"
#include "core/text.h"
#include "logic/continuity/director_inputs.h"
#include "logic/continuity/ledger.h"
#include "logic/continuity/memory.h"
#include "logic/continuity/receipt_names.h"
#include "logic/continuity/receipt_save.h"
#include "logic/outline/outline_rules.h"
#include "logic/shelf/genres.h"
#include "logic/workspace/app.h"
#include "logic/workspace/app_context.h"
#include "store/assetstore.h"
#include "store/foreshadowstore.h"
#include "store/outlinestore.h"
#include "store/workstore.h"
#include "ui/continuity/director_panel.h"
#include "ui/outline/outline_board_view.h"
#include "ui/outline/outline_cards_view.h"
#include "ui/outline/outline_list_view.h"
#include "ui/outline/outline_structure_view.h"
#include "ui/outline/outline_timeline_view.h"

namespace penvale {

namespace {

const QString kFooterText = QStringLiteral(
    "这一章一句话想不出来就空着——空着会自动拿正文首句顶上，只是看着方便，不算你写了。填了会自动存。");
const QString kFilterTip = QStringLiteral("在卡片/看板里给节点填「视角」和「标签」，才能按人/按线筛");
constexpr int kFrameMargin = 24;
constexpr int kFrameMaxWidth = 1280;

// Plain text format keeps typed titles and messages from being read as rich text; the object name
// selects this label's rule in styleSelf's stylesheet.
QLabel* outlineLabel(const QString& text, QWidget* parent, const char* name) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setObjectName(QString::fromLatin1(name));
  return l;
}

}  // namespace

// build() has to run before any addView, because addView uses stack_, viewGroup_ and viewRow_. The
// panel is still hidden while the views are added, so setCurrentView only selects a view and
// refreshes nothing.
OutlinePanel::OutlinePanel(AppContext& ctx, QWidget* parent)
    : OverlayPanel({.maxWidth = kFrameMaxWidth, .margin = kFrameMargin}, parent), ctx_(ctx) {
  setObjectName(QStringLiteral("outlinePanel"));
  // The dark theme applies until setColors passes the app's colors.
  colors_ = themeColors(QStringLiteral("dark"));
  // put() runs when the debouncer fires after kOutlineSaveDelayMs, or when flushSave() forces a
  // waiting save through.
  saveTimer_ = std::make_unique<Debouncer>(ctx_.scheduler(), kOutlineSaveDelayMs, this, [this] { put(); });
  build();
  list_ = new OutlineListView(*this, ctx_.prompter(), stack_);
  connect(list_, &OutlineListView::renameVolume, this, &OutlinePanel::renameVolumeRequested);
  connect(list_, &OutlineListView::addVolume, this, &OutlinePanel::addVolumeRequested);
  connect(list_, &OutlineListView::deleteVolume, this, [this](const QString& volumeId) {
    // The deletion changes the stored state; what this copy holds must be there first.
    flushSave();
    Q_EMIT deleteVolumeRequested(volumeId);
  });
  connect(list_, &OutlineListView::directorRequested, this,
          [this](const QString& chapterId) { openDirectorById(chapterId, continuity::DirectorTab::Beats); });
  addView(QStringLiteral("列表"), list_);
  addView(QStringLiteral("结构"), new OutlineStructureView(*this, stack_));
  addView(QStringLiteral("时间线"), new OutlineTimelineView(*this, stack_));
  auto* cards = new OutlineCardsView(*this, stack_);
  connect(cards, &OutlineCardsView::directorRequested, this,
          [this](const QString& chapterId) { openDirectorById(chapterId, continuity::DirectorTab::Beats); });
  addView(QStringLiteral("卡片"), cards);
  addView(QStringLiteral("看板"), new OutlineBoardView(*this, stack_));
  styleSelf();
  hide();
}

OutlinePanel::~OutlinePanel() = default;

void OutlinePanel::build() {
  frame()->setObjectName(QStringLiteral("outlineFrame"));

  auto* col = new QVBoxLayout(frame());
  col->setContentsMargins(20, 14, 20, 12);
  col->setSpacing(8);

  auto* head = new QHBoxLayout;
  head->setSpacing(10);
  auto* title = outlineLabel(QStringLiteral("故事地图"), frame(), "outlineTitle");
  summary_ = outlineLabel(QString(), frame(), "outlineSummary");
  head->addWidget(title);
  head->addWidget(summary_, 1);
  // Each button's id is its view's index in views_, so idClicked can go straight to
  // setCurrentView.
  viewGroup_ = new QButtonGroup(this);
  viewGroup_->setExclusive(true);
  viewRow_ = new QHBoxLayout;
  viewRow_->setSpacing(2);
  head->addLayout(viewRow_);
  connect(viewGroup_, &QButtonGroup::idClicked, this, &OutlinePanel::setCurrentView);
  close_ = new QToolButton(frame());
  close_->setObjectName(QStringLiteral("outlineClose"));
  close_->setText(QStringLiteral("×"));
  close_->setToolTip(QStringLiteral("关闭"));
  close_->setCursor(Qt::PointingHandCursor);
  connect(close_, &QToolButton::clicked, this, &OutlinePanel::closePanel);
  head->addSpacing(8);
  head->addWidget(close_);
  col->addLayout(head);

  // The last message of an action; a click puts it away.
  notice_ = outlineLabel(QString(), frame(), "outlineNotice");
  notice_->setWordWrap(true);
  notice_->setCursor(Qt::PointingHandCursor);
  // The filter lets eventFilter turn a click on the notice into hiding it.
  notice_->installEventFilter(this);
  notice_->hide();
  col->addWidget(notice_);

  filterBar_ = new QWidget(frame());
  filterBar_->setObjectName(QStringLiteral("outlineFilterBar"));
  auto* fb = new QHBoxLayout(filterBar_);
  fb->setContentsMargins(0, 0, 0, 0);
  fb->setSpacing(8);
  fb->addWidget(outlineLabel(QStringLiteral("筛选"), filterBar_, "outlineDim"));
  povBox_ = new QComboBox(filterBar_);
  povBox_->setObjectName(QStringLiteral("outlinePov"));
  tagBox_ = new QComboBox(filterBar_);
  tagBox_->setObjectName(QStringLiteral("outlineTag"));
  filterCount_ = outlineLabel(QString(), filterBar_, "outlineFilterCount");
  clearFilter_ = new QPushButton(QStringLiteral("清除"), filterBar_);
  clearFilter_->setObjectName(QStringLiteral("outlineLink"));
  clearFilter_->setCursor(Qt::PointingHandCursor);
  clearFilter_->setFocusPolicy(Qt::NoFocus);
  auto* tip = outlineLabel(kFilterTip, filterBar_, "outlineDim");
  tip->setWordWrap(true);
  fb->addWidget(povBox_);
  fb->addWidget(tagBox_);
  fb->addWidget(filterCount_);
  fb->addWidget(clearFilter_);
  fb->addWidget(tip, 1);
  // fillingFilter_ is set while setFilter and refreshFilterOptions fill or move the combos, so
  // their own index changes do not call setFilter again. Index 0 is the "all" entry and maps to an
  // empty pov or tag.
  auto filterPicked = [this] {
    if (fillingFilter_) return;
    outline::NodeFilter f;
    f.pov = povBox_->currentIndex() > 0 ? povBox_->currentText() : QString();
    f.tag = tagBox_->currentIndex() > 0 ? tagBox_->currentText() : QString();
    setFilter(f);
  };
  connect(povBox_, &QComboBox::currentIndexChanged, this, filterPicked);
  connect(tagBox_, &QComboBox::currentIndexChanged, this, filterPicked);
  connect(clearFilter_, &QPushButton::clicked, this, [this] { setFilter({}); });
  // refreshFilterBar shows the bar only for a current view whose showsFilter() is true.
  filterBar_->hide();
  col->addWidget(filterBar_);

  stack_ = new QStackedWidget(frame());
  stack_->setObjectName(QStringLiteral("outlineStack"));
  col->addWidget(stack_, 1);

  footer_ = outlineLabel(kFooterText, frame(), "outlineFooter");
  footer_->setWordWrap(true);
  hint_ = outlineLabel(QString(), frame(), "outlineHint");
  hint_->setWordWrap(true);
  col->addWidget(footer_);
  col->addWidget(hint_);
  placeFrame();
}

// A single stylesheet covers the panel and every view inside the frame, matched by object name
// (the ol* names are set by the views). %1–%8 are bg, fg, dim, line, backdrop, raised, warn and
// good, in that order.
void OutlinePanel::styleSelf() {
  const ThemeColors& c = colors_;
  const QColor bg(c.bg);
  const QString backdrop = backdropColor(c);
  // Warnings and good news keep their hue but darken on paper, so they stay readable.
  const bool light = bg.lightness() > 128;
  const QString warn = light ? QStringLiteral("#9a5b12") : QStringLiteral("#d8a25a");
  const QString good = light ? QStringLiteral("#3d7a3d") : QStringLiteral("#6aa86a");
  // A background with lightness above 128 counts as paper: raised boxes are 4% darker there and
  // 18% lighter on a dark background, so they always differ from the frame.
  const QString raised = bg.lightness() > 128 ? bg.darker(104).name() : bg.lighter(118).name();
  setStyleSheet(
      QStringLiteral(
          "#outlinePanel { background: %5; }"
          "#outlineFrame { background: %1; border: 1px solid %4; border-radius: 6px; }"
          "#outlineFrame QLabel { color: %2; background: transparent; }"
          "#outlineFrame QLabel#outlineTitle { font-size: 16px; font-weight: bold; }"
          "#outlineFrame QLabel#outlineSummary, #outlineFrame QLabel#outlineDim,"
          " #outlineFrame QLabel#outlineFilterCount, #outlineFrame QLabel#outlineFooter,"
          " #outlineFrame QLabel#outlineHint, #outlineFrame QLabel#olDim, #outlineFrame QLabel#olChars, "
          "#outlineFrame QLabel#olVolumeCount,"
          " #outlineFrame QLabel#olNumber { color: %3; font-size: 12px; }"
          "#outlineFrame QLabel#outlineNotice { color: %7; font-size: 12px; border: 1px solid %4;"
          " border-radius: 3px; padding: 4px 8px; }"
          "#outlineFrame QLabel#olSection { font-size: 14px; font-weight: bold; }"
          "#outlineFrame QLabel#olVolumeTitle { font-size: 15px; font-weight: bold; }"
          "#outlineFrame QLabel#olWarn, #outlineFrame QLabel#olDensity { color: %7; font-size: 12px; }"
          "#outlineFrame QLabel#olBadge { color: %3; border: 1px solid %4; border-radius: 3px; padding: 0 "
          "4px;"
          " font-size: 11px; }"
          "#outlineFrame QLabel#olBadgeWarn { color: %7; border: 1px solid %7; border-radius: 3px;"
          " padding: 0 4px; font-size: 11px; }"
          "#outlineFrame QLabel#olBadgeGood { color: %8; border: 1px solid %8; border-radius: 3px;"
          " padding: 0 4px; font-size: 11px; }"
          "#outlineFrame QLabel#olUnplaced { color: #c0604a; font-size: 12px; }"
          "#outlineFrame QWidget#olBox, #outlineFrame QWidget#olVolume { background: %6;"
          " border: 1px solid %4; border-radius: 4px; }"
          "#outlineFrame QWidget#olEventRow { border-left: 2px solid %4; }"
          "#outlineFrame QLineEdit, #outlineFrame QPlainTextEdit, #outlineFrame QComboBox {"
          " background: transparent; color: %2; border: 1px solid %4; border-radius: 3px; padding: 2px 6px; }"
          "#outlineFrame QLineEdit[missing=\"true\"] { border: 1px solid %7; }"
          "#outlineFrame QComboBox QAbstractItemView { background: %1; color: %2; }"
          "#outlineFrame QPushButton { color: %2; background: transparent; border: 1px solid %4;"
          " border-radius: 3px; padding: 2px 8px; font-size: 12px; }"
          "#outlineFrame QPushButton:checked { background: %4; }"
          "#outlineFrame QPushButton#outlineLink, #outlineFrame QPushButton#olTitleLink { border: none;"
          " padding: 0 2px; }"
          "#outlineFrame QPushButton#olTitleLink { font-size: 13px; text-align: left; }"
          "#outlineFrame QPushButton#olChip { border-radius: 8px; padding: 0 8px; font-size: 11px; }"
          "#outlineFrame QToolButton#outlineClose { color: %2; background: transparent; border: none;"
          " font-size: 18px; padding: 0 6px; }"
          "#outlineFrame QScrollArea, #outlineFrame QWidget#olContent { background: transparent; border: "
          "none; }"
          "#outlineFrame QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }"
          "#outlineFrame QScrollBar::handle:vertical { background: %3; border-radius: 4px; min-height: 32px; "
          "}"
          "#outlineFrame QScrollBar::add-line:vertical, #outlineFrame QScrollBar::sub-line:vertical { "
          "height: 0; }"
          "#outlineFrame QScrollBar::add-page:vertical, #outlineFrame QScrollBar::sub-page:vertical {"
          " background: transparent; }")
          .arg(c.bg, c.fg, c.dim, c.line, backdrop, raised, warn, good));
  // The stylesheet does not colour placeholder text, so it is set through the frame's palette.
  QPalette pal = frame()->palette();
  pal.setColor(QPalette::PlaceholderText, QColor(c.ph));
  frame()->setPalette(pal);
}

// Equal colors return before restyling. A hidden panel skips the rebuild, because open() marks
// every view stale and refreshes anyway.
void OutlinePanel::setColors(const ThemeColors& colors) {
  if (colors == colors_) return;
  colors_ = colors;
  styleSelf();
  if (director_) director_->setColors(colors_);
  if (isVisible()) refreshViews();
}

// The view's index in views_ is also its button id and its slot in stale_; a new view starts
// stale, so it is built the first time it is shown.
void OutlinePanel::addView(const QString& label, OutlineView* view) {
  const int i = int(views_.size());
  views_.append(view);
  stale_.append(true);
  view->setParent(stack_);
  stack_->addWidget(view);
  auto* b = new QPushButton(label, frame());
  b->setObjectName(QStringLiteral("outlineViewButton"));
  b->setCheckable(true);
  b->setCursor(Qt::PointingHandCursor);
  b->setFocusPolicy(Qt::NoFocus);
  viewGroup_->addButton(b, i);
  viewButtons_.append(b);
  viewRow_->addWidget(b);
  connect(view, &OutlineView::hintChanged, this, [this, view] {
    // Hints from views in the background are ignored until they become current.
    if (views_.value(current_) == view) refreshFooter();
  });
  if (current_ < 0) setCurrentView(0);
}

// Out-of-range ids are ignored. Switching resets the target's paging (the list starts again at its
// first page). Clicking the current button again rebuilds nothing unless that view is stale.
void OutlinePanel::setCurrentView(int i) {
  if (i < 0 || i >= views_.size()) return;
  const bool changed = i != current_;
  current_ = i;
  viewButtons_[i]->setChecked(true);
  stack_->setCurrentWidget(views_[i]);
  if (changed) views_[i]->resetPaging();
  if (isVisible() && (changed || stale_[i])) {
    stale_[i] = false;
    views_[i]->refresh();
  }
  refreshFilterBar();
  refreshFooter();
}

void OutlinePanel::open(const QString& workId, const WorkDoc& doc, bool script,
                        const QString& currentChapterId) {
  // A save still waiting belongs to the state about to be read again.
  flushSave();
  // Only a switch to another work drops the filter, the notice and an open director; reopening the
  // same work keeps them.
  const bool otherWork = workId != workId_;
  workId_ = workId;
  doc_ = doc;
  script_ = script;
  currentChapterId_ = currentChapterId;
  ledger_.clear();
  ctx_.foreshadows().listForeshadows(workId_, &ledger_);  // an unreadable ledger shows no badges
  assets_ = ctx_.assets().listAssets(workId_);
  state_ = ctx_.outlines().getOutline(workId_);
  // Ranks and plans have to be in place before rebuildIndex reads the state.
  prepareState();
  if (otherWork) {
    filter_ = {};
    notice(QString());
    if (director_) director_->closePanel();
  }
  rebuildIndex();
  refreshFilterOptions();
  refreshSummary();
  placeFrame();
  // show() has to come first: refreshViews does nothing while the panel is hidden.
  show();
  raise();
  setFocus(Qt::OtherFocusReason);
  for (OutlineView* v : views_) v->resetPaging();
  for (bool& s : stale_) s = true;
  refreshViews();
  refreshFilterBar();
  refreshFooter();
}

// assignRanks reports whether it changed anything, but ensurePlans does not, so "vols" is compared
// before and after. Filled-in ranks or plans go out through the debounced save, not at once.
void OutlinePanel::prepareState() {
  bool changed = outline::assignRanks(state_, doc_);
  const QJsonObject before = state_.value(QStringLiteral("vols")).toObject();
  outline::ensurePlans(state_, doc_);
  changed = changed || state_.value(QStringLiteral("vols")).toObject() != before;
  if (changed) saveTimer_->start();
}

void OutlinePanel::setDoc(const WorkDoc& doc) {
  // Texts arriving and counts applied leave the rows as they are: a rebuild would take the
  // field the author is typing in away. Volumes, chapters and titles rebuild.
  const bool structure = App::signatureOf(doc) != App::signatureOf(doc_);
  doc_ = doc;
  // A hidden panel only keeps the document; the next rebuild happens when it becomes visible
  // again.
  if (!isVisible() || !structure) return;
  rebuildAll();
}

// The pending save is cancelled because it holds the older copy; letting it fire would write over
// the state just loaded. Edits not yet saved are dropped.
void OutlinePanel::reloadState() {
  saveTimer_->cancel();
  state_ = ctx_.outlines().getOutline(workId_);
  if (!isVisible()) return;
  rebuildAll();
}

// The state or the document changed under the open map: everything it shows is read again.
void OutlinePanel::rebuildAll() {
  prepareState();
  rebuildIndex();
  refreshFilterOptions();
  refreshSummary();
  for (bool& s : stale_) s = true;
  refreshViews();
}

void OutlinePanel::closePanel() {
  // The director stops its request first; nothing it raises after this reaches the state.
  if (director_ && director_->isVisible()) director_->closePanel();
  flushSave();
  // closed is emitted only on a real close, so closing a hidden panel stays silent.
  const bool was = isVisible();
  hide();
  if (was) Q_EMIT closed();
}

void OutlinePanel::flushSave() { saveTimer_->flush(); }

bool OutlinePanel::savePending() const { return saveTimer_->pending(); }

void OutlinePanel::put() {
  // Before any work is opened there is nothing to write to.
  if (workId_.isEmpty()) return;
  ctx_.outlines().putOutline(workId_, state_);
  Q_EMIT outlineChanged();
}

void OutlinePanel::putNow() {
  // Cancelling first keeps a later debounce from writing the same state a second time.
  saveTimer_->cancel();
  put();
}

void OutlinePanel::rebuildIndex() {
  index_ = outline::buildIndex(state_, doc_, ledger_);
  // Room is reserved for one snippet per chapter in book order.
  snippets_.reserveFor(int(index_.order.chapters.size()));
}

QString OutlinePanel::unit() const { return script_ ? QStringLiteral("集") : QStringLiteral("章"); }

std::optional<QString> OutlinePanel::plainText(const QString& chapterId) {
  // A big work's text arrives after its tree; until then no chapter is read as empty.
  if (!ctx_.session().wholeTextReady() && chapterId != currentChapterId_) return std::nullopt;
  // Returns nullopt for an id that is in no volume, as well as for texts still arriving.
  for (const Volume& v : doc_.volumes)
    for (const Chapter& c : v.chapters)
      if (c.id == chapterId) return text::plainText(c.content);
  return std::nullopt;
}

// A structural change rebuilds the index, the filter options and every view. A non-structural one
// only restarts the save and the summary, so the field being typed in is not rebuilt away. Either
// way the summary is recounted, since it reads the state directly.
void OutlinePanel::edit(const std::function<void(QJsonObject&)>& change, bool structural) {
  change(state_);
  saveTimer_->start();
  if (structural) {
    rebuildIndex();
    refreshFilterOptions();
    for (bool& s : stale_) s = true;
    refreshViews();
  }
  refreshSummary();
}

void OutlinePanel::addEvent(const QString& volumeId, const QString& after) {
  // The id comes from the clock's current milliseconds.
  const QJsonObject event =
      outline::newEvent(outline::newEventId(ctx_.clock().nowMs()), volumeId, after, index_.order);
  edit(
      [this, &event](QJsonObject& s) {
        QJsonArray events = s.value(QStringLiteral("events")).toArray();
        events.append(event);
        s.insert(QStringLiteral("events"), events);
        // Ranks are assigned inside the change, so the new event already has its rank when edit()
        // rebuilds the index. Capturing event by reference works because edit() calls the change
        // at once.
        outline::assignRanks(s, doc_);
      },
      true);
}

void OutlinePanel::openChapter(const QString& chapterId) {
  // The waiting outline save is written before the chapter is opened elsewhere.
  flushSave();
  Q_EMIT gotoChapter(chapterId);
}

void OutlinePanel::reorder(const QString& volumeId, const QString& fromId, const QString& toId) {
  // Only forwarded; state_ is not touched here, so the new order arrives through setDoc or
  // reloadState.
  Q_EMIT reorderRequested(volumeId, fromId, toId);
}

void OutlinePanel::openAssets() {
  flushSave();
  Q_EMIT openAssetsRequested();
}

void OutlinePanel::notice(const QString& text) {
  notice_->setText(text);
  // An empty text hides the notice.
  notice_->setVisible(!text.isEmpty());
}

QString OutlinePanel::summaryText() const { return summary_->text(); }
QString OutlinePanel::noticeText() const { return notice_->isVisible() ? notice_->text() : QString(); }
QString OutlinePanel::footerText() const { return footer_->text(); }
QString OutlinePanel::hintText() const { return hint_->isVisible() ? hint_->text() : QString(); }

void OutlinePanel::refreshSummary() {
  // Counted from the state, not the index: a typed 状态变化 changes the count at once.
  int events = 0;
  int withoutDelta = 0;
  for (const QJsonObject& e : outline::eventsOf(state_)) {
    // Example: three events, one of them with no 状态变化 filled in, give events 3 and withoutDelta 1.
    ++events;
    if (outline::lacksDelta(e)) ++withoutDelta;
  }
  int volumes = int(doc_.volumes.size());
  summary_->setText(
      outline::summaryLine(int(index_.order.chapters.size()), unit(), events, withoutDelta, volumes));
}

void OutlinePanel::setFilter(const outline::NodeFilter& filter) {
  filter_ = filter;
  fillingFilter_ = true;
  // A value missing from the combo gives findText −1, which qMax turns into 0, the "all" entry,
  // while filter_ still keeps the value.
  povBox_->setCurrentIndex(filter.pov.isEmpty() ? 0 : qMax(0, povBox_->findText(filter.pov)));
  tagBox_->setCurrentIndex(filter.tag.isEmpty() ? 0 : qMax(0, tagBox_->findText(filter.tag)));
  fillingFilter_ = false;
  // A filter change affects every view, so all of them go back to page one and are marked stale,
  // and only the current one rebuilds now.
  for (OutlineView* v : views_) v->resetPaging();
  for (bool& s : stale_) s = true;
  refreshViews();
  refreshFilterBar();
}

void OutlinePanel::refreshFilterOptions() {
  // Clearing and refilling the combos changes their index; the flag keeps filterPicked from
  // reacting.
  fillingFilter_ = true;
  povBox_->clear();
  povBox_->addItem(QStringLiteral("全部人物"));
  povBox_->addItems(outline::povOptions(state_));
  tagBox_->clear();
  tagBox_->addItem(QStringLiteral("全部标签"));
  tagBox_->addItems(outline::tagOptions(state_));
  // A chosen value no longer used by any node drops out of the filter.
  if (!filter_.pov.isEmpty() && povBox_->findText(filter_.pov) < 0) filter_.pov.clear();
  if (!filter_.tag.isEmpty() && tagBox_->findText(filter_.tag) < 0) filter_.tag.clear();
  // After the checks above, findText cannot return −1 for a non-empty value.
  povBox_->setCurrentIndex(filter_.pov.isEmpty() ? 0 : povBox_->findText(filter_.pov));
  tagBox_->setCurrentIndex(filter_.tag.isEmpty() ? 0 : tagBox_->findText(filter_.tag));
  fillingFilter_ = false;
  refreshFilterBar();
}

void OutlinePanel::refreshFilterBar() {
  OutlineView* v = views_.value(current_);
  filterBar_->setVisible(v && v->showsFilter());
  const bool active = filter_.active();
  filterCount_->setVisible(active);
  clearFilter_->setVisible(active);
  if (active) {
    // Nodes are counted only while a filter is active.
    const auto nodes = outline::filtered(outline::narrativeNodes(state_, doc_, index_), filter_);
    filterCount_->setText(QStringLiteral("%1 个节点符合").arg(nodes.size()));
  }
}

void OutlinePanel::refreshFooter() {
  OutlineView* v = views_.value(current_);
  const QString h = v ? v->hint() : QString();
  hint_->setText(h);
  hint_->setVisible(!h.isEmpty());
}

void OutlinePanel::refreshViews() {
  // A hidden panel keeps its stale flags, so views rebuild once it is shown.
  if (!isVisible()) return;
  if (OutlineView* v = views_.value(current_)) {
    stale_[current_] = false;
    v->refresh();
  }
  refreshFooter();
}

void OutlinePanel::resizeEvent(QResizeEvent* event) {
  OverlayPanel::resizeEvent(event);
  // An open director covers the whole panel, so it follows every resize.
  if (director_ && director_->isVisible()) director_->setGeometry(rect());
}

void OutlinePanel::keyPressEvent(QKeyEvent* event) {
  // Esc leaves the director first, then the map.
  if (event->key() == Qt::Key_Escape && director_ && director_->isVisible()) {
    director_->closePanel();
    return;
  }
  OverlayPanel::keyPressEvent(event);
}

bool OutlinePanel::eventFilter(QObject* watched, QEvent* event) {
  // A release on the notice is consumed and hides it; other events go on as usual.
  if (watched == notice_ && event->type() == QEvent::MouseButtonRelease) {
    notice(QString());
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// --- the chapter director

QStringList OutlinePanel::bookIds() const {
  // Chapter ids in book order, as the index holds them.
  QStringList ids;
  ids.reserve(index_.order.chapters.size());
  for (const outline::BookOrder::Entry& e : index_.order.chapters) ids << e.id;
  return ids;
}

void OutlinePanel::openDirectorById(const QString& chapterId, continuity::DirectorTab tab) {
  // Nothing opens without a work or for a chapter that is not in the index.
  if (workId_.isEmpty() || !index_.order.find(chapterId)) return;
  if (!director_) {
    // The director is created once, parented to this panel, and reused for every later chapter.
    director_ = new DirectorPanel(ctx_, this);
    director_->setColors(colors_);
    connect(director_, &DirectorPanel::saveRequested, this, &OutlinePanel::directorSaved);
    connect(director_, &DirectorPanel::receiptRequested, this, &OutlinePanel::directorReceipt);
    connect(director_, &DirectorPanel::ignoreCanonRequested, this, &OutlinePanel::directorIgnored);
    connect(director_, &DirectorPanel::notice, this, &OutlinePanel::notice);
    connect(director_, &DirectorPanel::needConfig, this, &OutlinePanel::needConfig);
    connect(director_, &DirectorPanel::closed, this, [this] {
      // Focus returns to the panel, so Esc then closes the map.
      if (isVisible()) setFocus(Qt::OtherFocusReason);
    });
  }
  // The cast picker and the receipt's names want the cards as they are now.
  assets_ = ctx_.assets().listAssets(workId_);
  std::optional<QString> body = plainText(chapterId);
  if (!body) {
    // A big work's text is still arriving: this one chapter is read from the store.
    const auto stored = ctx_.works().loadChapterText(workId_, chapterId);
    body = stored ? text::plainText(stored->content) : QString();
  }
  // Names of characters the book's memory marks "dead".
  QStringList memoryDead;
  const continuity::BookMemory memory = continuity::loadBookMemory(ctx_.kv(), workId_);
  for (const continuity::MemCharacter& c : memory.chars)
    if (c.state == u"dead") memoryDead << c.name;
  const QString classText = shelf::classLabel(ctx_.works().getWorkClass(workId_));
  const continuity::DirectorInputs inputs = continuity::directorInputsFor(
      state_, doc_, workId_, chapterId, *body, assets_, memoryDead, classText, script_, tab);
  // The director covers the panel's whole rect, as resizeEvent keeps it.
  director_->setGeometry(rect());
  director_->open(inputs);
  director_->raise();
}

void OutlinePanel::directorSaved(const QString& chapterId, const continuity::DirectorSave& save) {
  // A non-empty result is the reason the card was refused: it is shown and nothing is written.
  const QString why = continuity::saveDirectorCard(state_, chapterId, save);
  if (!why.isEmpty()) {
    notice(why);
    return;
  }
  // Written at once instead of debounced, then every view is marked stale so the card shows.
  putNow();
  for (bool& s : stale_) s = true;
  refreshViews();
}

void OutlinePanel::directorReceipt(const continuity::Receipt& receipt, bool confirm) {
  if (!director_) return;
  continuity::Receipt r = receipt;
  // A receipt without a chapter id belongs to the chapter the director has open.
  if (r.chapterId.isEmpty()) r.chapterId = director_->chapterId();
  const continuity::ReceiptSave saved = continuity::saveReceiptInState(
      state_, r, confirm, ctx_.clock().nowMs(),
      continuity::characterNameMap(ctx_.assets().listAssets(workId_)), bookIds());
  notice(saved.message);
  // On failure only the message is shown; state_ is not written.
  if (!saved.ok) return;
  putNow();
  Q_EMIT receiptSaved(saved.saved.chapterId, confirm);
  // Confirming ends the director; an unconfirmed save keeps it open with its issue list
  // recomputed.
  if (confirm)
    director_->closePanel();
  else
    showDirectorIssues();
  // Events cashed by a confirmed receipt show it in the rows.
  for (bool& s : stale_) s = true;
  refreshViews();
}

void OutlinePanel::directorIgnored(const QString& key) {
  // The ignore is written at once and the director's issue list is updated; the views are not
  // refreshed.
  continuity::ignoreIssueInState(state_, key, ctx_.clock().nowMs(), bookIds());
  putNow();
  showDirectorIssues();
}

void OutlinePanel::showDirectorIssues() {
  if (!director_) return;
  // Issues and the unignored count both come from the state's "health" object.
  const QJsonObject health = state_.value(QStringLiteral("health")).toObject();
  director_->setIssues(continuity::shownIssues(health), continuity::unignoredIssueCount(health));
}

}  // namespace penvale
