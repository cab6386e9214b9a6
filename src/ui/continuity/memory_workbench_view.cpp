/*
 * Offers the memory's foreshadows and characters, as worked out by workbenchCandidates, for
 * writing into the work's own foreshadow list and character cards, first as a check list and then
 * as one write of the checked ones. refresh gathers the stores' entries and every chapter's plain
 * text, computes cands_, and redraws the toggle and the preview from it. A tick lives in
 * unchecked_ as a key with a kind prefix, so each candidate is checked unless the author unticked
 * it, and the choice outlives redraws. A write that stored or failed anything clears the ticks,
 * works the candidates out again and emits workbenchChanged.
 */
#include "ui/continuity/memory_workbench_view.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

#include "core/clock.h"
#include "logic/workspace/app_context.h"
#include "store/assetstore.h"
#include "store/foreshadowstore.h"
#include "ui/continuity/memory_section_kit.h"

namespace penvale {

namespace {

const QString kBenchLead = QStringLiteral("记忆是你和 AI 共用的底账；下面两个按钮把它写进你平时用的账本。");

// Each widget is hidden at once so it stops showing, and deleted later from the event loop; the
// layout items themselves are deleted here.
void clearBenchRows(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
}

// Any status other than Paid and Hinted shows as 未回收.
QString benchTag(bible::FsStatus s) {
  if (s == bible::FsStatus::Paid) return QStringLiteral("已回收");
  if (s == bible::FsStatus::Hinted) return QStringLiteral("有推进");
  return QStringLiteral("未回收");
}

}  // namespace

MemoryWorkbenchView::MemoryWorkbenchView(MemoryPanelHost& host, QWidget* parent)
    : MemorySection(host, parent) {
  setObjectName(QStringLiteral("memoryWorkbench"));
  setAttribute(Qt::WA_StyledBackground);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(6);
  box->addWidget(memsection::label(kBenchLead, this, "msNote"));
  toggle_ = memsection::button(QString(), this, "benchToggle");
  box->addWidget(toggle_, 0, Qt::AlignLeft);
  // The toggle asks for the opposite state; setPreviewOpen still keeps the preview shut when
  // nothing is offered.
  connect(toggle_, &QPushButton::clicked, this, [this] { setPreviewOpen(!open_); });

  preview_ = new QWidget(this);
  preview_->setObjectName(QStringLiteral("msRows"));
  auto* pv = new QVBoxLayout(preview_);
  pv->setContentsMargins(0, 0, 0, 0);
  pv->setSpacing(4);
  auto* head = new QHBoxLayout;
  head->addWidget(memsection::label(QStringLiteral("勾上要写的，没勾的不写"), preview_, "msDim"), 1);
  auto* all = memsection::button(QStringLiteral("全选"), preview_, "benchAll");
  auto* none = memsection::button(QStringLiteral("全不选"), preview_, "benchNone");
  chosen_ = memsection::label(QString(), preview_, "msStatus");
  // The count stays on one line beside the two buttons, against the kit's default word wrap.
  chosen_->setWordWrap(false);
  head->addWidget(all);
  head->addWidget(none);
  head->addWidget(chosen_);
  pv->addLayout(head);
  connect(all, &QPushButton::clicked, this, [this] { setAllChecked(true); });
  connect(none, &QPushButton::clicked, this, [this] { setAllChecked(false); });
  auto* rowsHolder = new QWidget(preview_);
  rowsHolder->setObjectName(QStringLiteral("msRows"));
  rows_ = new QVBoxLayout(rowsHolder);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(2);
  pv->addWidget(rowsHolder);
  write_ = memsection::button(QString(), preview_, "benchWrite");
  pv->addWidget(write_, 0, Qt::AlignLeft);
  connect(write_, &QPushButton::clicked, this, &MemoryWorkbenchView::writeChosen);
  preview_->hide();
  box->addWidget(preview_);

  result_ = memsection::label(QString(), this, "msResult");
  result_->hide();
  box->addWidget(result_);
  box->addStretch(1);  // extra height given by the panel stays below the section
  // The first refresh styles the section and fills the toggle before it is ever shown.
  refresh();
}

void MemoryWorkbenchView::refresh() {
  // The sheet is set again only when the host's colours differ from styled_.
  memsection::style(this, host_.colors(), styled_);
  AppContext& ctx = host_.ctx();
  const QString workId = host_.workId();
  QList<bible::Foreshadow> fs;
  ctx.foreshadows().listForeshadows(workId, &fs);
  const QList<bible::Asset> assets = ctx.assets().listAssets(workId, bible::AssetKind::Character);
  QList<continuity::WorkbenchChapter> chapters;
  chapters.reserve(host_.chapters().size());
  // Each chapter goes to workbenchCandidates as its id and its content turned into plain text.
  for (const continuity::MemChapter& c : host_.chapters())
    chapters << continuity::WorkbenchChapter{c.id, continuity::memoryPlainText(c.content)};
  cands_ = continuity::workbenchCandidates(host_.memory(), workId, fs, assets, chapters);
  // With nothing left to offer the preview is closed, so a later candidate does not find it open.
  if (cands_.fs.isEmpty() && cands_.chars.isEmpty()) open_ = false;
  showToggle();
  showPreview();
}

void MemoryWorkbenchView::showToggle() {
  // With no candidates the toggle is disabled and says so; otherwise it reads as a close button
  // when open, or shows counts such as 伏笔 2 / 人物 3 when closed.
  const bool any = !cands_.fs.isEmpty() || !cands_.chars.isEmpty();
  toggle_->setEnabled(any);
  if (!any)
    toggle_->setText(QStringLiteral("记忆里的伏笔和人物都已经在账本里了"));
  else if (open_)
    toggle_->setText(QStringLiteral("收起预览"));
  else
    toggle_->setText(QStringLiteral("先看要写进工作台的条目（伏笔 %1 / 人物 %2）")
                         .arg(cands_.fs.size())
                         .arg(cands_.chars.size()));
}

void MemoryWorkbenchView::setPreviewOpen(bool open) {
  // Opening needs at least one candidate; with none, open_ stays false whatever was asked.
  open_ = open && (!cands_.fs.isEmpty() || !cands_.chars.isEmpty());
  showToggle();
  showPreview();
}

void MemoryWorkbenchView::showPreview() {
  // The old rows are cleared even when closed, so a closed preview keeps no stale check boxes.
  clearBenchRows(rows_);
  preview_->setVisible(open_);
  if (!open_) return;
  auto addRow = [this](const QString& key, const QString& title, const QString& tag) {
    auto* row = new QFrame(preview_);
    row->setObjectName(QStringLiteral("msRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 2, 0, 3);
    auto* box = new QCheckBox(title, row);  // a check box shows its text as plain text
    box->setObjectName(QStringLiteral("benchPick"));
    // The key rides on the box so setAllChecked can match boxes to unchecked_ without keeping a
    // list of rows.
    box->setProperty("benchKey", key);
    // A box starts checked unless its key was unticked, so a candidate new after a refresh shows
    // checked and an earlier untick is kept.
    box->setChecked(!unchecked_.contains(key));
    box->setFocusPolicy(Qt::NoFocus);
    connect(box, &QCheckBox::toggled, this, [this, key](bool on) {
      if (on)
        unchecked_.remove(key);
      else
        unchecked_.insert(key);
      result_->hide();  // the last write's line no longer describes the choice
      countChosen();
    });
    line->addWidget(box, 1);
    line->addWidget(memsection::label(tag, row, "msTag"), 0, Qt::AlignVCenter);
    rows_->addWidget(row);
  };
  if (!cands_.fs.isEmpty()) {
    rows_->addWidget(
        memsection::label(QStringLiteral("伏笔 %1 条").arg(cands_.fs.size()), preview_, "msGroup"));
    // Keys carry their kind, so a foreshadow and a character both titled 玉佩 become fs:玉佩 and ch:玉佩
    // and keep separate ticks; two of one kind with one title share a tick.
    for (const bible::Foreshadow& f : cands_.fs) addRow(fsKey(f.title), f.title, benchTag(f.status));
  }
  if (!cands_.chars.isEmpty()) {
    rows_->addWidget(
        memsection::label(QStringLiteral("人物 %1 张").arg(cands_.chars.size()), preview_, "msGroup"));
    for (const bible::Asset& a : cands_.chars) {
      // A blank role shows as 未记身份 in the tag.
      const QString role = a.fields.value(QStringLiteral("role")).trimmed();
      addRow(charKey(a.title), a.title, role.isEmpty() ? QStringLiteral("未记身份") : role);
    }
  }
  countChosen();
}

void MemoryWorkbenchView::setAllChecked(bool checked) {
  // Select all empties unchecked_; select none fills it with every current candidate's key, and
  // either way keys of candidates no longer offered are dropped.
  unchecked_.clear();
  if (!checked) {
    for (const bible::Foreshadow& f : cands_.fs) unchecked_.insert(fsKey(f.title));
    for (const bible::Asset& a : cands_.chars) unchecked_.insert(charKey(a.title));
  }
  for (QCheckBox* box : preview_->findChildren<QCheckBox*>()) {
    // The blocker stops each box's toggled handler, which would rewrite unchecked_ and the count
    // once per box; the count is done once below.
    const QSignalBlocker quiet(box);
    box->setChecked(!unchecked_.contains(box->property("benchKey").toString()));
  }
  result_->hide();
  countChosen();
}

void MemoryWorkbenchView::countChosen() {
  int n = 0;
  // Only current candidates are counted, so a stale key left in unchecked_ never lowers the
  // number.
  for (const bible::Foreshadow& f : cands_.fs) n += unchecked_.contains(fsKey(f.title)) ? 0 : 1;
  for (const bible::Asset& a : cands_.chars) n += unchecked_.contains(charKey(a.title)) ? 0 : 1;
  chosen_->setText(QStringLiteral("已选 %1 条").arg(n));
  write_->setText(QStringLiteral("写入选中的 %1 条到工作台").arg(n));
}

void MemoryWorkbenchView::writeChosen() {
  AppContext& ctx = host_.ctx();
  const QString workId = host_.workId();
  continuity::WorkbenchCandidates chosen;
  chosen.duplicates = cands_.duplicates;
  // Only checked candidates are passed on; duplicates are carried over for the result text.
  for (const bible::Foreshadow& f : cands_.fs)
    if (!unchecked_.contains(fsKey(f.title))) chosen.fs << f;
  for (const bible::Asset& a : cands_.chars)
    if (!unchecked_.contains(charKey(a.title))) chosen.chars << a;
  const int chosenCount = int(chosen.fs.size() + chosen.chars.size());
  const int candidateCount = int(cands_.fs.size() + cands_.chars.size());

  continuity::WorkbenchWrite w;
  // With nothing chosen no store is touched and w keeps its defaults, so the result line reports
  // zero written.
  if (chosenCount > 0) {
    // New entries go after the ones the author already ordered.
    QList<bible::Foreshadow> fs;
    ctx.foreshadows().listForeshadows(workId, &fs);
    qint64 fsOrd = 0, assetOrd = 0;
    // New entries start after the largest existing ord: with foreshadow ords 3 and 7 the first new
    // one gets 8, and with none it gets 1.
    for (const bible::Foreshadow& f : fs) fsOrd = std::max(fsOrd, f.ord);
    for (const bible::Asset& a : ctx.assets().listAssets(workId, bible::AssetKind::Character))
      assetOrd = std::max(assetOrd, a.ord);
    w = continuity::writeWorkbench(ctx.foreshadows(), ctx.assets(), chosen, fsOrd + 1, assetOrd + 1,
                                   ctx.clock().nowMs());
  }
  QString text = continuity::workbenchResultText(w, chosenCount, candidateCount, cands_.duplicates);
  if (w.failed > 0) text += QStringLiteral("；%1 条没存进数据库，先留在本机副本里").arg(w.failed);
  result_->setText(text);
  result_->show();
  // Anything stored or failed clears the ticks, closes the preview and recomputes candidates;
  // result_ stays shown, since refresh does not hide it.
  if (w.fs + w.chars + w.failed > 0) {
    unchecked_.clear();
    open_ = false;  // the result line and the new counts say what is left
    refresh();
    Q_EMIT workbenchChanged();
  }
}

}  // namespace penvale
