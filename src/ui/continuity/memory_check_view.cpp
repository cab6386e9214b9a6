/*
 * Runs the whole-book consistency check as one section of the memory panel and lists one row per
 * issue, each with a "不是问题" button, followed by a count line. runCheck works synchronously on the
 * GUI thread. It builds check chapters from the host's chapters and the work's outline, then
 * computes issues against the host's memory, leaving out the ids stored as ignored in the kv
 * store, and redraws the rows. dismiss stores the id as ignored and drops its rows locally.
 * shown() starts the check automatically once, as long as no run has happened yet.
 */
#include "ui/continuity/memory_check_view.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "logic/continuity/memory_section_texts.h"
#include "logic/workspace/app_context.h"
#include "store/outlinestore.h"
#include "ui/continuity/memory_section_kit.h"

namespace penvale {

namespace {

const QString kCheckNote =
    QStringLiteral("只看能落到章号的问题：死了又出场、称谓前后不一样、故事时间往回走。不改正文，只列出来。");

// Every layout item is taken out: widgets are hidden at once but deleted later, and nested layouts
// or spacers are deleted right away with their item.
void clearCheckRows(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();  // the row's own button may be the one being clicked
    }
    delete item;
  }
}

}  // namespace

MemoryCheckView::MemoryCheckView(MemoryPanelHost& host, QWidget* parent) : MemorySection(host, parent) {
  setObjectName(QStringLiteral("memoryCheck"));
  setAttribute(Qt::WA_StyledBackground);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(6);

  auto* head = new QHBoxLayout;
  head->addWidget(memsection::label(QStringLiteral("一致性检查"), this, "msTitle"));
  head->addStretch(1);
  run_ = memsection::button(QStringLiteral("查一遍"), this, "checkRun");
  head->addWidget(run_);
  box->addLayout(head);
  box->addWidget(memsection::label(kCheckNote, this, "msNote"));
  status_ = memsection::label(QString(), this, "msStatus");
  status_->setObjectName(QStringLiteral("msStatus"));
  status_->hide();
  box->addWidget(status_);
  auto* rowsHolder = new QWidget(this);
  rowsHolder->setObjectName(QStringLiteral("msRows"));
  rows_ = new QVBoxLayout(rowsHolder);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(4);
  box->addWidget(rowsHolder);
  remaining_ = memsection::label(QString(), this, "msDim");
  remaining_->hide();
  box->addWidget(remaining_);
  box->addStretch(1);  // extra height given by the panel stays below the section

  connect(run_, &QPushButton::clicked, this, &MemoryCheckView::runCheck);
  refresh();
}

void MemoryCheckView::refresh() {
  memsection::style(this, host_.colors(), styled_);
  // With no chapters there is nothing to check, so the button stays disabled.
  run_->setEnabled(!host_.chapters().isEmpty());
}

void MemoryCheckView::shown() {
  // autoRan_ is also set by a manual run, so showing the panel after any run does not check again;
  // a memory whose maxCh is 0 or below is never checked automatically.
  if (autoRan_ || host_.memory().maxCh <= 0) return;
  autoRan_ = true;
  runCheck();
}

void MemoryCheckView::runCheck() {
  run_->setText(QStringLiteral("正在查…"));
  run_->setEnabled(false);
  run_->repaint();  // the check holds the thread; the author sees that it started
  QElapsedTimer timer;
  timer.start();
  AppContext& ctx = host_.ctx();
  const QString workId = host_.workId();
  const QList<continuity::ConChapter> chapters =
      continuity::checkChapters(host_.chapters(), ctx.outlines().getOutline(workId));
  issues_ = continuity::consistencyIssues(host_.memory(), chapters,
                                          continuity::loadIgnoredIssues(ctx.kv(), workId));
  // The elapsed time is measured from before the chapters were read, so it covers reading the
  // outline as well as the check.
  status_->setText(continuity::checkDoneText(int(chapters.size()), timer.elapsed()));
  status_->show();
  // checked_ gates showIssues, so the "nothing found" message appears only after a real run.
  checked_ = true;
  autoRan_ = true;
  run_->setText(QStringLiteral("查一遍"));
  run_->setEnabled(true);
  showIssues();
}

void MemoryCheckView::dismiss(const QString& issueId) {
  AppContext& ctx = host_.ctx();
  // A failed write still hides the row for this session; the next check brings it back.
  continuity::ignoreIssue(ctx.kv(), host_.workId(), issueId);
  // Every issue with that id is removed from the local list; the stored ignore is what keeps it
  // away from later runs.
  issues_.removeIf([&](const continuity::MemIssue& i) { return i.id == issueId; });
  showIssues();
}

void MemoryCheckView::showIssues() {
  clearCheckRows(rows_);
  // Before the first run the row area stays empty.
  if (!checked_) return;
  if (issues_.isEmpty()) {
    rows_->addWidget(memsection::label(QStringLiteral("没发现对不上的地方。"), this, "msEmpty"));
    remaining_->hide();
    return;
  }
  for (const continuity::MemIssue& issue : issues_) {
    auto* row = new QFrame(this);
    row->setObjectName(QStringLiteral("msRow"));
    row->setProperty("issueId", issue.id);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 4, 0, 6);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    text->addWidget(memsection::label(issue.kind, row, "msKind"));
    text->addWidget(memsection::label(issue.message, row, "msMessage"));
    text->addWidget(memsection::label(issue.detail, row, "msDim"));
    line->addLayout(text, 1);
    auto* notOne = memsection::button(QStringLiteral("不是问题"), row, "checkDismiss");
    line->addWidget(notOne, 0, Qt::AlignTop);
    // The id is copied into the click lambda so that the lambda does not depend on issues_, which
    // dismiss changes.
    const QString id = issue.id;
    connect(notOne, &QPushButton::clicked, this, [this, id] { dismiss(id); });
    rows_->addWidget(row);
  }
  // The count line reflects the issues still listed, so it shrinks as rows are dismissed.
  remaining_->setText(continuity::remainingIssuesText(int(issues_.size())));
  remaining_->show();
}

}  // namespace penvale
