/*
 * Shows one work's book memory as an overlay: a build area (status, pending estimate, run
 * progress, failed chapters, last result), the people view, chapter digests listed a page at a
 * time, and any sections added by the owner. The panel keeps the loaded memory, the chapter list
 * and a busy flag, and it serves them to the people view and the sections through the host
 * interface. A build goes from startBuild through a queued job that reports to showProgress and
 * then ends in finishRun, which reloads the memory. Every change to the memory ends in refreshAll,
 * which recounts the pending chapters and then redraws each area.
 */
#include "ui/continuity/memory_panel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "logic/ai/profile_store.h"
#include "logic/ai/profiles.h"
#include "logic/continuity/memory_checks.h"
#include "logic/workspace/app.h"
#include "logic/workspace/app_context.h"
#include "store/kvstore.h"
#include "store/workstore.h"
#include "ui/continuity/memory_people_view.h"
#include "ui/outline/outline_view_kit.h"

namespace penvale {

namespace {

constexpr int kMemFrameMargin = 24;
constexpr int kMemFrameMaxWidth = 920;

// Labels do not wrap unless asked. Wrapping is turned on only for prose that can run long, such as
// warnings, summaries and messages.
QLabel* memLabel(const QString& text, QWidget* parent, const char* name, bool wrap = false) {
  QLabel* l = outline::viewLabel(text, parent, name);
  l->setWordWrap(wrap);
  return l;
}

// Used for both the overall status bar and the run bar. The stylesheet picks these bars out by
// their type, not by the memBar name.
QProgressBar* memBar(QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  bar->setObjectName(QStringLiteral("memBar"));
  bar->setTextVisible(false);
  bar->setFixedHeight(6);
  return bar;
}

// "第{n}章" and the separators after it say nothing the row's own number does not.
QString memDigestTitle(const QString& title, int n, const QString& unit) {
  // Example: the title "第3章：雨夜" with n 3 and unit "章" has the prefix "第3章". The prefix is cut, the
  // loop then strips the leading "：", and "雨夜" is returned. A title whose number differs from the
  // row's position is only trimmed.
  QString t = title.trimmed();
  const QString prefix = QStringLiteral("第%1%2").arg(n).arg(unit);
  if (t.startsWith(prefix)) {
    t = t.mid(prefix.size());
    while (!t.isEmpty() && (t.front().isSpace() || QStringLiteral("：:、·.-—").contains(t.front())))
      t.remove(0, 1);
  }
  return t;
}

}  // namespace

// Colors start from the dark theme until setColors is called. One build run is created here and
// reused for every build. Its progress callback captures a raw this, which the destructor clears.
MemoryPanel::MemoryPanel(AppContext& ctx, QWidget* parent)
    : OverlayPanel({.maxWidth = kMemFrameMaxWidth, .margin = kMemFrameMargin}, parent), ctx_(ctx) {
  setObjectName(QStringLiteral("memoryPanel"));
  colors_ = themeColors(QStringLiteral("dark"));
  run_ = std::make_unique<continuity::MemoryBuildRun>(ctx_.kv(), ctx_.clock(), ctx_.scheduler());
  run_->onProgress = [this](const continuity::BuildProgress& p) { showProgress(p); };
  build();
  styleSelf();
  hide();
}

MemoryPanel::~MemoryPanel() {
  // Nothing of a run may call back into a panel being taken down.
  if (run_) {
    // The finish callback is guarded by a QPointer in startBuild, but onProgress is not guarded,
    // so it has to be emptied here.
    run_->stop();
    run_->onProgress = {};
  }
}

void MemoryPanel::build() {
  frame()->setObjectName(QStringLiteral("memoryFrame"));
  auto* col = new QVBoxLayout(frame());
  col->setContentsMargins(20, 14, 12, 12);
  col->setSpacing(8);

  auto* head = new QHBoxLayout;
  head->addWidget(memLabel(QStringLiteral("全书记忆"), frame(), "memTitle"));
  head->addStretch(1);
  close_ = new QToolButton(frame());
  close_->setObjectName(QStringLiteral("memClose"));
  close_->setText(QStringLiteral("×"));
  close_->setToolTip(QStringLiteral("关闭"));
  close_->setCursor(Qt::PointingHandCursor);
  connect(close_, &QToolButton::clicked, this, &MemoryPanel::closePanel);
  head->addWidget(close_);
  col->addLayout(head);

  scroll_ = new QScrollArea(frame());
  scroll_->setObjectName(QStringLiteral("memScroll"));
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("memContent"));
  sectionsCol_ = new QVBoxLayout(content);
  sectionsCol_->setContentsMargins(0, 0, 10, 0);
  sectionsCol_->setSpacing(14);
  // Word-wrapped rows make the column height-for-width, and the scroll area then squeezes an
  // open edit form below its fields' height; the column's minimum keeps them whole.
  sectionsCol_->setSizeConstraint(QLayout::SetMinimumSize);
  // Order in the column: status, people, digests, then the closing stretch. addSection relies on
  // the stretch staying last.
  sectionsCol_->addWidget(buildStatusArea(content));
  people_ = new MemoryPeopleView(*this, content);
  sectionsCol_->addWidget(people_);
  sectionsCol_->addWidget(buildDigestArea(content));
  sectionsCol_->addStretch(1);
  scroll_->setWidget(content);
  col->addWidget(scroll_, 1);
  placeFrame();
}

QWidget* MemoryPanel::buildStatusArea(QWidget* parent) {
  auto* area = new QWidget(parent);
  auto* col = new QVBoxLayout(area);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(6);

  auto* statusRow = new QHBoxLayout;
  statusRow->setSpacing(12);
  status_ = memLabel(QString(), area, "memStatus");
  statusBar_ = memBar(area);
  statusRow->addWidget(status_);
  statusRow->addWidget(statusBar_, 1);
  col->addLayout(statusRow);
  counts_ = memLabel(QString(), area, "memDim");
  col->addWidget(counts_);

  // This label is shown only while no run is active and modelNotReady() returns text.
  notReady_ =
      memLabel(QStringLiteral("还没有接入模型，先到「设置 · AI 模型」里填 Key。"), area, "memWarn", true);
  col->addWidget(notReady_);

  pendingBox_ = new QWidget(area);
  pendingBox_->setObjectName(QStringLiteral("memBlock"));
  {
    auto* b = new QVBoxLayout(pendingBox_);
    b->setContentsMargins(10, 8, 10, 8);
    b->setSpacing(6);
    auto* row = new QHBoxLayout;
    estimate_ = memLabel(QString(), pendingBox_, "memText", true);
    start_ = outline::viewButton(QStringLiteral("开始建库"), pendingBox_, "memStart");
    // false builds only the chapters counted as pending. The rebuild button below passes true,
    // which takes every chapter.
    connect(start_, &QPushButton::clicked, this, [this] { startBuild(false); });
    row->addWidget(estimate_, 1);
    row->addWidget(start_);
    b->addLayout(row);
    b->addWidget(
        memLabel(QStringLiteral("建库会逐章读完你的正文，结果只存本机；中途可以停，已完成的章会保留。"),
                 pendingBox_, "memDim", true));
  }
  col->addWidget(pendingBox_);

  currentBox_ = new QWidget(area);
  currentBox_->setObjectName(QStringLiteral("memBlock"));
  {
    auto* b = new QVBoxLayout(currentBox_);
    b->setContentsMargins(10, 8, 10, 8);
    b->setSpacing(6);
    b->addWidget(memLabel(QStringLiteral("这本书的记忆已经是最新的。改过正文的章会自动进入待处理。"),
                          currentBox_, "memText", true));
    b->addWidget(
        memLabel(QStringLiteral("抽取规则改过（伏笔每章最多 2 "
                                "条）之后，旧记忆是按老规则抽的；要按新规则重来一遍，用下面的按钮（会重新花 "
                                "token）。"),
                 currentBox_, "memDim", true));
    rebuildAll_ = outline::viewButton(QString(), currentBox_, "memRebuildAll");
    connect(rebuildAll_, &QPushButton::clicked, this, [this] { startBuild(true); });
    b->addWidget(rebuildAll_, 0, Qt::AlignLeft);
  }
  col->addWidget(currentBox_);

  // Shown only while runActive_ is set. It then replaces the not-ready, pending and up-to-date
  // boxes.
  runBox_ = new QWidget(area);
  runBox_->setObjectName(QStringLiteral("memBlock"));
  {
    auto* b = new QVBoxLayout(runBox_);
    b->setContentsMargins(10, 8, 10, 8);
    b->setSpacing(6);
    auto* row = new QHBoxLayout;
    runTitle_ = memLabel(QString(), runBox_, "memText");
    runCount_ = memLabel(QString(), runBox_, "memDim");
    row->addWidget(runTitle_, 1);
    row->addWidget(runCount_);
    b->addLayout(row);
    runBar_ = memBar(runBox_);
    b->addWidget(runBar_);
    auto* row2 = new QHBoxLayout;
    runInfo_ = memLabel(QString(), runBox_, "memDim");
    stop_ = outline::viewButton(QStringLiteral("停在这里"), runBox_, "memStop");
    connect(stop_, &QPushButton::clicked, this, &MemoryPanel::stopBuild);
    row2->addWidget(runInfo_, 1);
    row2->addWidget(stop_);
    b->addLayout(row2);
  }
  col->addWidget(runBox_);

  // Its rows are rebuilt from failures_ on each refreshBuildArea.
  failedBox_ = new QWidget(area);
  {
    auto* b = new QVBoxLayout(failedBox_);
    b->setContentsMargins(0, 0, 0, 0);
    b->setSpacing(3);
    b->addWidget(memLabel(QStringLiteral("失败的章（再点一次开始会只补这些）"), failedBox_, "memWarn"));
    failedList_ = new QVBoxLayout;
    failedList_->setSpacing(2);
    b->addLayout(failedList_);
  }
  col->addWidget(failedBox_);

  resultLabel_ = memLabel(QString(), area, "memMessage", true);
  col->addWidget(resultLabel_);
  return area;
}

QWidget* MemoryPanel::buildDigestArea(QWidget* parent) {
  auto* area = new QWidget(parent);
  auto* col = new QVBoxLayout(area);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(6);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  digestToggle_ = outline::viewButton(QStringLiteral("浏览"), area, "memDigestToggle");
  // Each toggle rebuilds the rows from the first page, so folding and reopening drops the pages
  // loaded earlier.
  connect(digestToggle_, &QPushButton::clicked, this, [this] { setDigestsOpen(!digestsOpen_); });
  digestCount_ = memLabel(QString(), area, "memSection");
  row->addWidget(digestToggle_);
  row->addWidget(digestCount_);
  row->addStretch(1);
  col->addLayout(row);
  digestBox_ = new QWidget(area);
  auto* box = new QVBoxLayout(digestBox_);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(4);
  digestRows_ = new QVBoxLayout;
  digestRows_->setSpacing(4);
  box->addLayout(digestRows_);
  digestMore_ = outline::viewButton(QString(), digestBox_, "memMore");
  connect(digestMore_, &QPushButton::clicked, this, &MemoryPanel::appendDigests);
  box->addWidget(digestMore_, 0, Qt::AlignHCenter);
  // Hidden until setDigestsOpen(true) is called. open() folds it again when the work changes.
  digestBox_->hide();
  col->addWidget(digestBox_);
  return area;
}

void MemoryPanel::styleSelf() {
  const ThemeColors& c = colors_;
  const QColor bg(c.bg);
  // QColor lightness runs from 0 to 255, so a background above the midpoint counts as a light
  // theme. A light theme gets a slightly darker raised shade (factor 104), and a dark theme gets a
  // lighter one (factor 118).
  const bool light = bg.lightness() > 128;
  const QString backdrop = backdropColor(c);
  const QString raised = light ? bg.darker(104).name() : bg.lighter(118).name();
  const QString accent = outline::accentColor(c).name();
  const QString warn = outline::warnColor(c).name();
  const QString good = light ? QStringLiteral("#3d7a3d") : QStringLiteral("#6aa86a");
  QString sheet = QStringLiteral(
      "#memoryPanel { background: %5; }"
      "#memoryFrame { background: %1; border: 1px solid %4; border-radius: 6px; }"
      "#memoryFrame QWidget#memContent, #memoryFrame QScrollArea { background: transparent; border: none; }"
      "#memoryFrame QLabel { color: %2; background: transparent; }"
      "#memoryFrame QLabel#memTitle { font-size: 16px; font-weight: bold; }"
      "#memoryFrame QLabel#memStatus, #memoryFrame QLabel#memSection, #memoryFrame QLabel#olSection {"
      " font-size: 14px; font-weight: bold; }"
      "#memoryFrame QLabel#memDim, #memoryFrame QLabel#olDim, #memoryFrame QLabel#olHint,"
      " #memoryFrame QLabel#olEmpty, #memoryFrame QLabel#olCaption { color: %3; font-size: 12px; }"
      "#memoryFrame QLabel#memWarn, #memoryFrame QLabel#olWarn { color: %7; font-size: 12px; }"
      "#memoryFrame QLabel#memGood { color: %8; border: 1px solid %8; border-radius: 3px; padding: 0 4px;"
      " font-size: 11px; }"
      "#memoryFrame QLabel#memBadge { color: %3; border: 1px solid %4; border-radius: 3px; padding: 0 4px;"
      " font-size: 11px; }"
      "#memoryFrame QLabel#memBadgeWarn { color: %7; border: 1px solid %7; border-radius: 3px; padding: 0 "
      "4px;"
      " font-size: 11px; }"
      "#memoryFrame QLabel#memMessage { color: %9; font-size: 12px; }"
      "#memoryFrame QLabel#memSummary { color: %2; font-size: 12px; }"
      "#memoryFrame QWidget#memBlock { background: %6; border: 1px solid %4; border-radius: 4px; }"
      "#memoryFrame QFrame#memCard, #memoryFrame QFrame#memDigest { background: transparent;"
      " border: 1px solid %4; border-radius: 4px; }"
      "#memoryFrame QLineEdit, #memoryFrame QPlainTextEdit, #memoryFrame QComboBox, #memoryFrame QSpinBox {"
      " background: transparent; color: %2; border: 1px solid %4; border-radius: 3px; padding: 2px 6px; }"
      "#memoryFrame QComboBox QAbstractItemView { background: %1; color: %2; }"
      "#memoryFrame QPushButton { color: %2; background: transparent; border: 1px solid %4;"
      " border-radius: 3px; padding: 3px 10px; font-size: 12px; }"
      "#memoryFrame QPushButton:disabled { color: %3; }"
      "#memoryFrame QPushButton:checked { color: %9; border-color: %9; }"
      "#memoryFrame QPushButton#memStart, #memoryFrame QPushButton#memRebuildAll { color: %9; border-color: "
      "%9; }"
      "#memoryFrame QPushButton#memStop { color: %7; border-color: %7; }"
      "#memoryFrame QPushButton#memName { border: none; padding: 0; font-size: 14px; font-weight: bold;"
      " text-align: left; }"
      "#memoryFrame QPushButton#memName:hover { color: %9; }"
      "#memoryFrame QPushButton#memMore { color: %3; border-style: dashed; }"
      "#memoryFrame QProgressBar { background: %4; border: none; border-radius: 3px; }"
      "#memoryFrame QProgressBar::chunk { background: %9; border-radius: 3px; }"
      "#memoryFrame QToolButton#memClose { color: %2; background: transparent; border: none;"
      " font-size: 18px; padding: 0 6px; }"
      "#memoryFrame QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }"
      "#memoryFrame QScrollBar::handle:vertical { background: %3; border-radius: 4px; min-height: 32px; }"
      "#memoryFrame QScrollBar::add-line:vertical, #memoryFrame QScrollBar::sub-line:vertical { height: 0; }"
      "#memoryFrame QScrollBar::add-page:vertical, #memoryFrame QScrollBar::sub-page:vertical {"
      " background: transparent; }");
  // arg with nine strings fills %1 to %9 in order: bg, fg, dim, line, backdrop, raised, warn,
  // good, accent. The selectors match the object names given as memLabel's third argument.
  // Placeholder text in the edit fields takes its color from the frame palette set below.
  setStyleSheet(sheet.arg(c.bg, c.fg, c.dim, c.line, backdrop, raised, warn, good, accent));
  QPalette pal = frame()->palette();
  pal.setColor(QPalette::PlaceholderText, QColor(c.ph));
  frame()->setPalette(pal);
}

void MemoryPanel::setColors(const ThemeColors& colors) {
  // Equal colors do nothing. When the panel is hidden, only the stylesheet changes, and open()
  // redraws the rows later.
  if (colors == colors_) return;
  colors_ = colors;
  styleSelf();
  if (isVisible()) refreshAll();
}

void MemoryPanel::addSection(MemorySection* section) {
  sections_.append(section);
  // Reparented under the scroll content so the section scrolls with the rest. If the panel is
  // hidden, its first refresh comes from open().
  section->setParent(scroll_->widget());
  // Before the closing stretch.
  sectionsCol_->insertWidget(sectionsCol_->count() - 1, section);
  if (isVisible()) section->refresh();
}

void MemoryPanel::open(const QString& workId, bool script, const QList<continuity::MemChapter>& chapters) {
  // Opening a different work drops the previous work's failures, result text, digest fold and
  // people search. Reopening the same work keeps them.
  if (workId != workId_) {
    failures_.clear();
    result_.clear();
    digestsOpen_ = false;
    people_->setSearch(QString());
  }
  workId_ = workId;
  script_ = script;
  chapters_ = chapters;
  // The memory is always reloaded from the store. pendingKnown_ is reset because the chapter list
  // may have changed even when the digests map has not.
  memory_ = continuity::loadBookMemory(ctx_.kv(), workId_);
  pendingKnown_ = false;
  placeFrame();
  show();
  raise();
  setFocus(Qt::OtherFocusReason);
  refreshAll();
  // Sections are told they are shown only when maxCh is above zero.
  if (memory_.maxCh > 0)
    for (MemorySection* s : sections_) s->shown();
}

void MemoryPanel::closePanel() {
  // Chapters already merged are saved; the pair in flight is merged when it arrives. A
  // section's own run (the verification) stops when the panel hides it.
  if (runActive_) stopBuild();
  // closed is emitted only on a real visible-to-hidden change, so closing a panel that is already
  // hidden emits nothing.
  const bool was = isVisible();
  hide();
  if (was) Q_EMIT closed();
}

bool MemoryPanel::changeMemory(const std::function<void(continuity::BookMemory&)>& change) {
  // The change goes to the in-memory copy before the save. The refresh and the built signal follow
  // even when the save fails, so the returned flag is the only sign that the store lags behind.
  change(memory_);
  const bool stored = continuity::saveBookMemory(ctx_.kv(), workId_, memory_);
  refreshAll();
  Q_EMIT built();
  return stored;
}

void MemoryPanel::reloadMemory() {
  // Replaces the in-memory copy with the stored one, dropping any edit that changeMemory failed to
  // store.
  memory_ = continuity::loadBookMemory(ctx_.kv(), workId_);
  refreshAll();
}

QString MemoryPanel::modelNotReady() const {
  const ai::ModelProfile p = ctx_.profiles().currentProfile();
  // An empty string means ready. Callers test isEmpty() rather than a separate flag.
  return ai::isProfileReady(p) ? QString() : ai::profileStatus(p);
}

void MemoryPanel::setBusy(bool busy) {
  // Returning early on an unchanged flag avoids redrawing every section twice. This does not
  // recount pending chapters or redraw the digests, because only the button states depend on busy.
  if (busy == busy_) return;
  busy_ = busy;
  // Sections learn of it on a refresh: their run buttons follow busy().
  refreshBuildArea();
  people_->refresh();
  for (MemorySection* s : sections_) s->refresh();
}

QString MemoryPanel::workTitle() const {
  // Linear search of the works list. An unknown id yields an empty title.
  for (const WorkInfo& w : ctx_.works().listWorks())
    if (w.id == workId_) return w.title;
  return QString();
}

bool MemoryPanel::buildRunning() const { return runActive_; }

void MemoryPanel::startBuild(bool everything) {
  // Each guard returns silently: another run holds the memory, a build is already queued, no work
  // is open, or the model is not ready.
  if (busy_ || runActive_ || workId_.isEmpty() || !modelNotReady().isEmpty()) return;
  recountPending();
  QList<int> which = pending_;
  if (everything) {
    which.clear();
    for (int i = 0; i < chapters_.size(); ++i) which << i;
  }
  // Nothing is pending: returns without asking.
  if (which.isEmpty()) return;
  const qint64 tokens = continuity::buildEstimate(chapters_, which);
  const QString question = everything ? continuity::rebuildAllConfirmText(int(which.size()), tokens)
                                      : continuity::buildConfirmText(int(which.size()), tokens);
  if (!ctx_.prompter().confirm(question)) return;

  failures_.clear();
  result_.clear();
  stopAsked_ = false;
  runActive_ = true;
  runWork_ = workId_;
  runEverything_ = everything;
  // Example: 30 chapters with 4 pending gives a base of 26. showProgress then reports 26 + done.
  // The base is computed for a full rebuild too, but showProgress ignores it there.
  runBase_ = int(chapters_.size() - pending_.size());
  // runActive_ is already set, so the redraw triggered by setBusy shows the run box in place of
  // the pending box.
  setBusy(true);
  // A zero-progress report naming the first chapter fills the run box before the job sends its own
  // first report.
  showProgress({0, int(which.size()), 0, chapters_[which.first()].title, 0});
  QPointer<MemoryPanel> self(this);
  const QString workId = workId_;
  // The workId copy lets finishRun tell whether the panel has since been opened on another work.
  // The QPointer makes a callback that arrives after the panel is destroyed do nothing.
  continuity::runMemoryBuildJob(ctx_.capabilities(), *run_, workId_, workTitle(), chapters_, script_,
                                everything, [self, workId](const host::Result<continuity::BuildResult>& r) {
                                  if (self) self->finishRun(workId, r);
                                });
}

void MemoryPanel::stopBuild() {
  if (!runActive_) return;
  // The flag survives until finishRun, so a run still waiting in the queue is stopped by
  // showProgress when it reports.
  stopAsked_ = true;
  run_->stop();
  // Re-enabled only in finishRun, so a second click cannot be sent during the wind-down.
  stop_->setEnabled(false);
}

void MemoryPanel::showProgress(const continuity::BuildProgress& p) {
  // A run queued behind another job starts after a stop was asked for: it stops at its first step.
  if (stopAsked_) run_->stop();
  runTitle_->setText(QStringLiteral("正在处理 %1").arg(p.title));
  runCount_->setText(QStringLiteral("%1 / %2").arg(p.done).arg(p.total));
  runBar_->setRange(0, qMax(1, p.total));
  runBar_->setValue(p.done);
  runInfo_->setText(
      QStringLiteral("失败 %1 章 · 已用约 %2 token").arg(p.failed).arg(continuity::tokenText(p.tokens)));
  // A full rebuild re-extracts chapters that already count as built, so base + done would
  // overshoot. Such a run, or one for another work, leaves the status line alone. Example: base 26
  // and done 3 show "已建章节 29 / 30".
  if (runWork_ == workId_ && !runEverything_) {
    // Every chapter this run merges was pending, and is saved as it merges: the status follows
    // without hashing the book again after each pair.
    const int built = runBase_ + p.done;
    status_->setText(QStringLiteral("已建章节 %1 / %2").arg(built).arg(chapters_.size()));
    statusBar_->setValue(built);
  }
}

void MemoryPanel::finishRun(const QString& workId, const host::Result<continuity::BuildResult>& r) {
  // The run flags are cleared whatever work is shown now. The memory and the result text change
  // only when the run's work is still the one open.
  runActive_ = false;
  stopAsked_ = false;
  stop_->setEnabled(true);
  if (workId == workId_) {
    memory_ = continuity::loadBookMemory(ctx_.kv(), workId_);
    if (r.ok()) {
      const continuity::BuildResult& b = r.value();
      // A write that did not reach the store: what the run holds is all there is this session.
      if (!b.saved) memory_ = run_->memory();
      failures_ = b.failures;
      result_ = continuity::buildResultText(b.done, memory_, b.issues, b.stopped);
    } else {
      // failures_ keeps the previous list here: on a failed result only the message changes.
      result_ = continuity::buildInterruptedText(r.error());
    }
  }
  // Set directly rather than through setBusy, because refreshAll redraws everything setBusy would,
  // and the digests as well.
  busy_ = false;
  refreshAll();
  Q_EMIT built();
}

void MemoryPanel::recountPending() {
  // Hashing every chapter is the costly part: only a change of the digests calls for it again.
  if (pendingKnown_ && pendingOf_.isSharedWith(memory_.chapters)) return;
  pendingKnown_ = true;
  pendingOf_ = memory_.chapters;
  pending_ = continuity::pendingChapters(memory_, chapters_);
  // The estimate text is computed only when something is pending, so an up-to-date book pays for
  // the hashing alone.
  estimateText_ = pending_.isEmpty() ? QString() : continuity::pendingEstimateText(memory_, chapters_);
}

void MemoryPanel::refreshAll() {
  recountPending();
  refreshBuildArea();
  people_->refresh();
  refreshDigests();
  for (MemorySection* s : sections_) s->refresh();
}

void MemoryPanel::refreshBuildArea() {
  const int total = int(chapters_.size());
  const int done = total - int(pending_.size());
  // Here done is derived from pending_, which recountPending keeps current. During a run,
  // showProgress overwrites this line as chapters merge.
  status_->setText(QStringLiteral("已建章节 %1 / %2").arg(done).arg(total));
  statusBar_->setRange(0, qMax(1, total));
  statusBar_->setValue(done);
  int open = 0;
  for (const continuity::MemForeshadow& f : memory_.fs)
    if (f.open()) ++open;
  counts_->setText(QStringLiteral("人物卡 %1 · 伏笔 %2 条未回收 · 术语 %3")
                       .arg(memory_.chars.size())
                       .arg(open)
                       .arg(memory_.terms.size()));

  // At most one of the four state boxes is visible. With no chapters and a ready model, none is
  // shown at all.
  const bool ready = modelNotReady().isEmpty();
  notReady_->setVisible(!runActive_ && !ready);
  runBox_->setVisible(runActive_);
  pendingBox_->setVisible(!runActive_ && ready && !pending_.isEmpty());
  currentBox_->setVisible(!runActive_ && ready && pending_.isEmpty() && total > 0);
  estimate_->setText(estimateText_);
  rebuildAll_->setText(QStringLiteral("按新规则重抽全部 %1 章").arg(total));
  // Another run (the verification) holds the memory: a build waits for it.
  start_->setEnabled(!busy_);
  rebuildAll_->setEnabled(!busy_);

  outline::clearViewLayout(failedList_);
  for (const continuity::BuildFailure& f : failures_) {
    auto* row = memLabel(QStringLiteral("%1：%2").arg(f.title, f.error), failedBox_, "memDim", true);
    failedList_->addWidget(row);
  }
  // Failures and the result wait until the run ends, so a stale message never sits next to live
  // progress.
  failedBox_->setVisible(!runActive_ && !failures_.isEmpty());
  resultLabel_->setText(result_);
  resultLabel_->setVisible(!runActive_ && !result_.isEmpty());
}

void MemoryPanel::setDigestsOpen(bool open) {
  digestsOpen_ = open;
  refreshDigests();
}

void MemoryPanel::refreshDigests() {
  // Counts only chapters in the current list that have a digest. Digests of chapters no longer
  // listed are not counted.
  int have = 0;
  for (const continuity::MemChapter& c : chapters_)
    if (memory_.chapters.contains(c.id)) ++have;
  digestToggle_->setText(digestsOpen_ ? QStringLiteral("收起来") : QStringLiteral("浏览"));
  digestCount_->setText(QStringLiteral("章摘 %1 章").arg(have));
  outline::clearViewLayout(digestRows_);
  // Rows are rebuilt from the start, so every refresh shows only the first page again.
  digestsShown_ = 0;
  digestBox_->setVisible(digestsOpen_);
  if (digestsOpen_) appendDigests();
}

void MemoryPanel::appendDigests() {
  const QString unit = script_ ? QStringLiteral("集") : QStringLiteral("章");
  // Example with kDigestPage 100 and 250 chapters: the calls cover rows 0–99, then 100–199, then
  // 200–249, after which the button hides.
  const int upTo = qMin(int(chapters_.size()), digestsShown_ + kDigestPage);
  for (int i = digestsShown_; i < upTo; ++i) {
    const continuity::MemChapter& c = chapters_[i];
    const auto it = memory_.chapters.constFind(c.id);
    // A digest whose summary is empty shows the placeholder text in summary style. A chapter with
    // no digest at all shows the same text dimmed.
    const QString summary = it != memory_.chapters.cend() && !it->summary.isEmpty()
                                ? it->summary
                                : QStringLiteral("这一章还没摘要");
    auto* row = new QFrame;
    row->setObjectName(QStringLiteral("memDigest"));
    auto* col = new QVBoxLayout(row);
    col->setContentsMargins(8, 4, 8, 4);
    col->setSpacing(2);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    // The number is the row's position in the reading order, not a stored chapter number.
    line->addWidget(memLabel(QStringLiteral("第%1%2").arg(i + 1).arg(unit), row, "memDim"));
    line->addWidget(memLabel(memDigestTitle(c.title, i + 1, unit), row, "memText"), 1);
    col->addLayout(line);
    auto* text = memLabel(summary, row, it != memory_.chapters.cend() ? "memSummary" : "memDim", true);
    col->addWidget(text);
    digestRows_->addWidget(row);
  }
  digestsShown_ = upTo;
  digestMore_->setText(
      QStringLiteral("继续显示（已 %1 / %2 %3）").arg(digestsShown_).arg(chapters_.size()).arg(unit));
  digestMore_->setVisible(digestsShown_ < chapters_.size());
}

QStringList MemoryPanel::digestLines() const {
  QStringList out;
  for (int i = 0; i < digestRows_->count(); ++i) {
    QWidget* row = digestRows_->itemAt(i)->widget();
    // Layout items without a widget are skipped.
    if (!row) continue;
    QStringList parts;
    // Every label under a row is joined, so a new label added to a digest row also appears in
    // these lines.
    for (QLabel* l : row->findChildren<QLabel*>()) parts << l->text();
    out << parts.join(QStringLiteral(" | "));
  }
  return out;
}

QString MemoryPanel::statusText() const { return status_->text(); }
QString MemoryPanel::countsText() const { return counts_->text(); }
QString MemoryPanel::resultText() const {
  // isVisibleTo(this) checks visibility relative to the panel only, so these getters still work
  // while the panel itself is hidden.
  return resultLabel_->isVisibleTo(this) ? resultLabel_->text() : QString();
}

QString MemoryPanel::buildAreaText() const {
  QStringList out;
  // notReady_ is a label itself and is read through the cast. The boxes contribute the text of
  // their child labels and buttons.
  for (QWidget* box : {static_cast<QWidget*>(notReady_), pendingBox_, currentBox_, runBox_}) {
    if (!box->isVisibleTo(this)) continue;
    if (auto* l = qobject_cast<QLabel*>(box)) out << l->text();
    for (QLabel* l : box->findChildren<QLabel*>()) out << l->text();
    for (QPushButton* b : box->findChildren<QPushButton*>()) out << b->text();
  }
  return out.join(QLatin1Char('\n'));
}

QStringList MemoryPanel::failedLines() const {
  QStringList out;
  // While a run is active the box is hidden, so this returns nothing even if old failures are
  // still held.
  if (!failedBox_->isVisibleTo(this)) return out;
  for (int i = 0; i < failedList_->count(); ++i)
    if (auto* l = qobject_cast<QLabel*>(failedList_->itemAt(i)->widget())) out << l->text();
  return out;
}

}  // namespace penvale
