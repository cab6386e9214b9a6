/*
 * Lists the memory's foreshadows in two tabs, open and settled, where the author can mark each one
 * as paid, dropped or open again. The view also drives an AI verification that finds foreshadows
 * already paid. Decisions go through host_.changeMemory, which saves and refreshes every section.
 * Verification goes through runMemoryVerifyJob on a MemoryVerifyRun owned by the view; verifying_
 * and the host's busy flag allow one run at a time. Progress arrives through run_->onProgress and
 * the end through finished(), which clears busy, reloads memory from the host and refreshes. A
 * stop is asked from the stop button, from a non-spontaneous hide and from the destructor.
 */
#include "ui/continuity/memory_foreshadow_view.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "logic/continuity/memory_merge.h"
#include "logic/continuity/memory_section_texts.h"
#include "logic/workspace/app_context.h"
#include "logic/workspace/prompter.h"
#include "store/workstore.h"
#include "ui/continuity/memory_section_kit.h"

namespace penvale {

namespace {

const QString kFsNote =
    QStringLiteral("这里改的是记忆里的伏笔，不动正文，也不进手工伏笔表。人工定过的，重建不会覆盖。");

// Rows are hidden at once and deleted later, because the click that triggered the rebuild may
// still be running inside one of them.
void clearFsRows(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();  // a row's button may be running its own click
    }
    delete item;
  }
}

// The ids keep the host's chapter order and feed both the estimate and the run.
QStringList fsChapterIds(const QList<continuity::MemChapter>& chapters) {
  QStringList ids;
  ids.reserve(chapters.size());
  for (const continuity::MemChapter& c : chapters) ids << c.id;
  return ids;
}

}  // namespace

MemoryForeshadowView::MemoryForeshadowView(MemoryPanelHost& host, QWidget* parent)
    : MemorySection(host, parent) {
  setObjectName(QStringLiteral("memoryForeshadows"));
  setAttribute(Qt::WA_StyledBackground);
  run_ = new continuity::MemoryVerifyRun(host_.ctx().kv(), host_.ctx().scheduler(), this);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(6);

  auto* tabs = new QHBoxLayout;
  openTab_ = memsection::button(QString(), this, "fsOpenTab");
  settledTab_ = memsection::button(QString(), this, "fsSettledTab");
  // The two tabs are checkable but belong to no button group; refresh and setSettledTab set both
  // check states so that exactly one shows as checked.
  for (QPushButton* t : {openTab_, settledTab_}) {
    t->setCheckable(true);
    tabs->addWidget(t);
  }
  tabs->addStretch(1);
  box->addLayout(tabs);
  connect(openTab_, &QPushButton::clicked, this, [this] { setSettledTab(false); });
  connect(settledTab_, &QPushButton::clicked, this, [this] { setSettledTab(true); });

  // The verification bar: estimate, run and stop, progress, result.
  auto* bar = new QHBoxLayout;
  bar_ = memsection::label(QString(), this, "msDim");
  bar_->setWordWrap(false);  // one short line; wrapping would break the token count apart
  bar->addWidget(bar_);
  bar->addStretch(1);  // the buttons keep their width while the estimate is hidden
  verify_ = memsection::button(QStringLiteral("让 AI 找出已经回收的"), this, "fsVerify");
  stop_ = memsection::button(QStringLiteral("停"), this, "msStop");
  stop_->hide();
  bar->addWidget(verify_);
  bar->addWidget(stop_);
  box->addLayout(bar);
  progress_ = memsection::label(QString(), this, "msStatus");
  progress_->hide();
  box->addWidget(progress_);
  result_ = memsection::label(QString(), this, "msResult");
  result_->hide();
  box->addWidget(result_);
  connect(verify_, &QPushButton::clicked, this, &MemoryForeshadowView::startVerify);
  connect(stop_, &QPushButton::clicked, this, &MemoryForeshadowView::stopVerify);

  auto* rowsHolder = new QWidget(this);
  rowsHolder->setObjectName(QStringLiteral("msRows"));
  rows_ = new QVBoxLayout(rowsHolder);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(2);
  box->addWidget(rowsHolder);
  box->addWidget(memsection::label(kFsNote, this, "msNote"));
  box->addStretch(1);  // extra height given by the panel stays below the section

  // Once the author has asked to stop, every later progress report sends the stop to the run
  // again.
  run_->onProgress = [this](const continuity::VerifyProgress& p) {
    progress_->setText(continuity::verifyProgressText(p));
    if (stopAsked_) run_->stop();
  };
  refresh();
}

MemoryForeshadowView::~MemoryForeshadowView() {
  // The progress callback is cleared first, so a late report cannot touch labels that are being
  // destroyed.
  run_->onProgress = nullptr;
  if (verifying_) {
    // The queue holds its slot until the run reports; a run that goes with the view never
    // would, so it reports a stop now (and the host, already partly gone, is not called).
    dying_ = true;
    // The stopped outcome goes to the run's own finish callback; because dying_ is already set,
    // the job callback below skips finished() and the host.
    if (const auto report = run_->onFinished) {
      continuity::VerifyOutcome o;
      o.stopped = true;
      report(o);
    }
  }
  run_->stop();
}

void MemoryForeshadowView::refresh() {
  memsection::style(this, host_.colors(), styled_);
  const continuity::BookMemory& m = host_.memory();
  int open = 0;
  // Only open foreshadows are counted; the settled count is the total minus that, for example 12
  // in total with 5 open gives 7.
  for (const continuity::MemForeshadow& f : m.fs) open += f.open() ? 1 : 0;
  openTab_->setText(QStringLiteral("未回收 %1").arg(open));
  settledTab_->setText(QStringLiteral("已了结 %1").arg(m.fs.size() - open));
  openTab_->setChecked(!settled_);
  settledTab_->setChecked(settled_);
  showBar();
  showRows();
}

void MemoryForeshadowView::setSettledTab(bool settled) {
  settled_ = settled;
  openTab_->setChecked(!settled_);
  settledTab_->setChecked(settled_);
  showRows();
}

void MemoryForeshadowView::showBar() {
  const QList<continuity::VerifyBatch> batches =
      continuity::verifyBatches(host_.memory(), fsChapterIds(host_.chapters()));
  const bool any = !batches.isEmpty();
  bar_->setText(any ? continuity::verifyBarText(batches) : QString());
  // The estimate hides while a run is going, but the button stays visible, showing "正在核对…", even
  // when no batches are left.
  bar_->setVisible(any && !verifying_);
  verify_->setVisible(any || verifying_);
  const QString notReady = host_.modelNotReady();
  verify_->setToolTip(notReady);
  if (verifying_) {
    verify_->setText(QStringLiteral("正在核对…"));
    verify_->setEnabled(false);
  } else {
    verify_->setText(QStringLiteral("让 AI 找出已经回收的"));
    // One build or verification at a time, and only with a model to ask.
    verify_->setEnabled(notReady.isEmpty() && !host_.busy());
  }
  stop_->setVisible(verifying_);
}

void MemoryForeshadowView::showRows() {
  clearFsRows(rows_);
  const QList<continuity::MemForeshadow> list = continuity::foreshadowsOfTab(host_.memory(), settled_);
  if (list.isEmpty()) {
    rows_->addWidget(memsection::label(
        settled_ ? QStringLiteral("还没有已经了结的伏笔。") : QStringLiteral("没有悬着的伏笔。"), this,
        "msEmpty"));
    return;
  }
  // At most kRowsShown rows are built; the rest of the list is not shown.
  const qsizetype shown = std::min<qsizetype>(list.size(), kRowsShown);
  for (qsizetype i = 0; i < shown; ++i) {
    const continuity::MemForeshadow& f = list[i];
    auto* row = new QFrame(this);
    row->setObjectName(QStringLiteral("msRow"));
    row->setProperty("fsId", f.id);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 3, 0, 5);
    auto* text = new QVBoxLayout;
    text->setSpacing(1);
    QString content = f.content;
    // The people involved are appended joined by "、", for example "（涉及A、B）".
    if (!f.who.isEmpty()) content += QStringLiteral("（涉及%1）").arg(f.who.join(u'、'));
    text->addWidget(memsection::label(content, row, "fsContent"));
    text->addWidget(memsection::label(continuity::foreshadowMark(f), row, "msDim"));
    line->addLayout(text, 1);
    const QString id = f.id;
    // The helper captures row and line by reference and is used only within this iteration; the
    // click lambda copies the id and the decision.
    auto add = [&](const QString& label, const char* name, continuity::FsDecision d) {
      auto* b = memsection::button(label, row, name);
      connect(b, &QPushButton::clicked, this, [this, id, d] { decide(id, d); });
      line->addWidget(b, 0, Qt::AlignTop);
    };
    if (settled_) {
      add(QStringLiteral("改回悬着"), "fsReopen", continuity::FsDecision::Open);
    } else {
      add(QStringLiteral("已回收"), "fsPaid", continuity::FsDecision::Paid);
      add(QStringLiteral("忽略"), "fsDrop", continuity::FsDecision::Dropped);
    }
    rows_->addWidget(row);
  }
}

void MemoryForeshadowView::decide(const QString& id, continuity::FsDecision decision) {
  // The host saves and refreshes every section, this one included.
  host_.changeMemory([&](continuity::BookMemory& m) { continuity::decideForeshadow(m, id, decision); });
}

void MemoryForeshadowView::startVerify() {
  // These guards return without any change, as do empty batches and a declined confirmation below.
  if (verifying_ || host_.busy() || !host_.modelNotReady().isEmpty()) return;
  AppContext& ctx = host_.ctx();
  const QStringList ids = fsChapterIds(host_.chapters());
  const QList<continuity::VerifyBatch> batches = continuity::verifyBatches(host_.memory(), ids);
  if (batches.isEmpty()) return;
  if (!ctx.prompter().confirm(continuity::verifyConfirmText(batches))) return;
  QString title;
  // The title stays empty when no listed work matches the id.
  for (const WorkInfo& w : ctx.works().listWorks())
    if (w.id == host_.workId()) title = w.title;
  verifying_ = true;
  stopAsked_ = false;
  host_.setBusy(true);
  result_->hide();
  // Progress starts at 0 of the batch count before the first report arrives.
  progress_->setText(continuity::verifyProgressText({0, int(batches.size()), 0}));
  progress_->show();
  stop_->setEnabled(true);
  showBar();
  // If the view is destroyed before the job answers, self becomes null; dying_ covers the answer
  // sent from the destructor.
  QPointer<MemoryForeshadowView> self(this);
  continuity::runMemoryVerifyJob(ctx.capabilities(), *run_, host_.workId(), title, ids,
                                 [self](const host::Result<continuity::VerifyOutcome>& r) {
                                   if (self && !self->dying_) self->finished(r);
                                 });
}

void MemoryForeshadowView::stopVerify() {
  if (!verifying_) return;
  stopAsked_ = true;
  // The stop button is disabled after one press; onProgress keeps repeating the stop until the run
  // finishes.
  run_->stop();
  stop_->setEnabled(false);
}

void MemoryForeshadowView::hideEvent(QHideEvent* event) {
  if (!event->spontaneous()) stopVerify();  // the panel closed; a minimised window goes on
  MemorySection::hideEvent(event);
}

void MemoryForeshadowView::finished(const host::Result<continuity::VerifyOutcome>& r) {
  // verifying_ is cleared before refresh() so that showBar brings back the verify button and hides
  // stop.
  verifying_ = false;
  progress_->hide();
  if (r.ok()) {
    const continuity::VerifyOutcome& o = r.value();
    result_->setText(continuity::verifyResultText(o.batches, o.paid, o.failed, o.stopped));
    // When any foreshadow was paid, the view switches to the settled tab.
    if (o.paid > 0) settled_ = true;  // show where the paid ones went
  } else {
    result_->setText(QStringLiteral("核对中断：%1").arg(r.error()));
  }
  result_->show();
  host_.setBusy(false);
  // The run saved the paid ones itself: the host reads them back and refreshes every section.
  host_.reloadMemory();
  refresh();
}

}  // namespace penvale
