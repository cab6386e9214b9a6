/*
 * Drives the whole-book batch overlay. The left side edits a BatchPlan (chapter range, chapters
 * per episode, form, output title), and the right side mirrors an adapt::BatchRun's rows, progress
 * and streaming preview. newRun() creates a fresh BatchRun on each open that is not interrupting a
 * running batch. Its signals drive the right-side refreshes, record the target work and reload the
 * saved resume record from the key-value store. A record with finished episodes offers to continue
 * or start over and locks the plan. Starting checks the model profile, builds episode sources from
 * the plan and passes them to run_->start(). Stopping takes two clicks: the first requests a stop,
 * the second stops at once.
 */
#include "ui/adapt/script_batch.h"

#include <QColor>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/clock.h"
#include "logic/ai/profile_store.h"
#include "logic/workspace/app_context.h"
#include "ui/adapt/adapt_kit.h"

namespace penvale {

using adaptui::button;
using adaptui::label;

namespace {

constexpr int kBatchFrameMargin = 24;
constexpr int kBatchFrameMaxWidth = 1160;
constexpr int kBatchFrameMaxHeight = 780;
// The trial button and the default range on open both take the first chapters up to this count.
constexpr int kTrialChapters = 10;

// Cycled by tickStatus while a batch runs and shown after the episode counter in the progress
// line.
const QStringList kBatchStatuses{QStringLiteral("正在拆场…"), QStringLiteral("正在写场景头…"),
                                 QStringLiteral("正在改台词…"), QStringLiteral("还在写…")};

QString rowStateWord(adapt::RowState s) {
  switch (s) {
    case adapt::RowState::Running:
      return QStringLiteral("正在转");
    case adapt::RowState::Done:
      return QStringLiteral("已成");
    case adapt::RowState::Failed:
      return QStringLiteral("失败");
    case adapt::RowState::Waiting:
      // Waiting breaks out to the shared return below.
      break;
  }
  return QStringLiteral("等待");
}

QString rowNote(const adapt::BatchRow& r) {
  // With both notes present they are joined with " · "; with one present, that note alone is
  // returned.
  if (r.cutNote.isEmpty()) return r.note;
  return r.note.isEmpty() ? r.cutNote : r.note + QStringLiteral(" · ") + r.cutNote;
}

}  // namespace

ScriptBatch::ScriptBatch(AppContext& ctx, QWidget* parent)
    : OverlayPanel({.maxWidth = kBatchFrameMaxWidth,
                    .margin = kBatchFrameMargin,
                    .minWidth = 560,
                    .minHeight = 420,
                    .maxHeight = kBatchFrameMaxHeight},
                   parent),
      ctx_(ctx) {
  setObjectName(QStringLiteral("scriptBatch"));
  // The colours are read before build() and styleSelf() so the first style sheet matches the
  // theme.
  colors_ = appearanceOf(ctx_.preferences().settings()).colors;
  // The tool follows the theme while it is open, as the editor under it does.
  connect(&ctx_.preferences(), &Preferences::appearanceChanged, this,
          [this](const Appearance& a) { setColors(a.colors); });
  build();
  styleSelf();
  // newRun here ensures run_ is never null, because closePanel, the configure button and open all
  // call run_->running().
  newRun();
  hide();
}

ScriptBatch::~ScriptBatch() = default;

// Each open starts from a fresh run (no rows, no messages).
void ScriptBatch::newRun() {
  // Replacing run_ destroys the previous BatchRun. Qt drops its connections with it, so only the
  // new run's signals reach the panel.
  run_ = std::make_unique<adapt::BatchRun>(ctx_.works(), ctx_.kv(), ctx_.capabilities(), ctx_.clock());
  connect(run_.get(), &adapt::BatchRun::rowsChanged, this, [this] {
    refreshRows();
    refreshProgress();
  });
  connect(run_.get(), &adapt::BatchRun::messageChanged, this, &ScriptBatch::setMessage);
  connect(run_.get(), &adapt::BatchRun::previewChanged, this, [this] {
    // A negative previewIndex means there is no preview, and both the title and the box are
    // hidden. The shown number is 1-based.
    const int i = run_->previewIndex();
    previewTitle_->setText(QStringLiteral("正在收的第 %1 集").arg(i + 1));
    previewTitle_->setVisible(i >= 0);
    preview_->setVisible(i >= 0);
    // Text is reset only when changed, then the cursor is kept at the end to follow the incoming
    // answer.
    if (preview_->toPlainText() != run_->preview()) {
      preview_->setPlainText(run_->preview());
      preview_->moveCursor(QTextCursor::End);
    }
  });
  connect(run_.get(), &adapt::BatchRun::targetReady, this, [this](const QString& id) {
    targetId_ = id;
    // Once the target work exists, the resume record is reread so that a later stop can offer to
    // continue into it.
    record_ = adapt::readResume(ctx_.kv(), book_.workId);
  });
  connect(run_.get(), &adapt::BatchRun::finished, this, [this] {
    hardStopOffered_ = false;
    // At the end of a run the record is reloaded and the offer, plan lock, progress and buttons
    // are refreshed, so a stopped batch shows its resume offer.
    record_ = adapt::readResume(ctx_.kv(), book_.workId);
    refreshOffer();
    refreshPlan();
    refreshProgress();
    refreshButtons();
  });
  connect(run_.get(), &adapt::BatchRun::created, this, [this](const QString& id) {
    // A created work ends the resumable state: the target and record are cleared, so the offer
    // hides and the start button reads "开始转" again.
    finishedId_ = id;
    targetId_.clear();
    record_.reset();
    refreshOffer();
    refreshButtons();
    Q_EMIT created(id);
  });
}

void ScriptBatch::build() {
  frame()->setObjectName(QStringLiteral("batchFrame"));
  auto* col = new QVBoxLayout(frame());
  col->setContentsMargins(20, 14, 20, 14);
  col->setSpacing(10);

  auto* head = new QHBoxLayout;
  head->setSpacing(10);
  head->addWidget(label(QStringLiteral("整书转剧本"), frame(), "adTitle"));
  subtitle_ = label(QString(), frame(), "adDim");
  head->addWidget(subtitle_, 1);
  model_ = label(QString(), frame(), "adModel");
  head->addWidget(model_);
  auto* close = new QToolButton(frame());
  close->setObjectName(QStringLiteral("adClose"));
  close->setText(QStringLiteral("×"));
  close->setToolTip(QStringLiteral("关闭"));
  close->setCursor(Qt::PointingHandCursor);
  connect(close, &QToolButton::clicked, this, &ScriptBatch::closePanel);
  head->addWidget(close);
  col->addLayout(head);

  notReady_ = new QWidget(frame());
  notReady_->setObjectName(QStringLiteral("adBox"));
  auto* nr = new QHBoxLayout(notReady_);
  nr->setContentsMargins(12, 8, 12, 8);
  auto* nrText =
      label(QStringLiteral("还没接入模型。整书转剧本走你自己的文本 Key（BYOK），key 只存本机。"), notReady_);
  nrText->setWordWrap(true);
  nr->addWidget(nrText, 1);
  auto* configure = button(QStringLiteral("去配置"), notReady_, "adPrimary");
  connect(configure, &QPushButton::clicked, this, [this] {
    // Configuring is refused during a run, just as closing is.
    if (run_->running()) return;
    closePanel();
    Q_EMIT needConfig();
  });
  nr->addWidget(configure);
  col->addWidget(notReady_);

  auto* body = new QHBoxLayout;
  body->setSpacing(16);

  // Left: the resume offer, then the plan.
  auto* leftBox = new QWidget(frame());
  leftBox->setFixedWidth(340);
  auto* left = new QVBoxLayout(leftBox);
  left->setContentsMargins(0, 0, 0, 0);
  left->setSpacing(6);
  offer_ = new QWidget(leftBox);
  offer_->setObjectName(QStringLiteral("adBox"));
  auto* of = new QVBoxLayout(offer_);
  of->setContentsMargins(10, 8, 10, 8);
  offerLine_ = label(QString(), offer_, "adWarn");
  offerLine_->setWordWrap(true);
  of->addWidget(offerLine_);
  auto* ofButtons = new QHBoxLayout;
  resume_ = button(QStringLiteral("接着上次转"), offer_, "adPrimary");
  connect(resume_, &QPushButton::clicked, this, &ScriptBatch::resume);
  auto* over = button(QStringLiteral("重新来"), offer_);
  connect(over, &QPushButton::clicked, this, &ScriptBatch::startOver);
  ofButtons->addWidget(resume_);
  ofButtons->addWidget(over);
  ofButtons->addStretch(1);
  of->addLayout(ofButtons);
  left->addWidget(offer_);

  planBox_ = new QWidget(leftBox);
  auto* plan = new QVBoxLayout(planBox_);
  plan->setContentsMargins(0, 0, 0, 0);
  plan->setSpacing(6);
  plan->addWidget(label(QStringLiteral("转哪一段"), planBox_, "adSection"));
  auto* range = new QHBoxLayout;
  range->setSpacing(4);
  from_ = new QSpinBox(planBox_);
  to_ = new QSpinBox(planBox_);
  range->addWidget(label(QStringLiteral("从第"), planBox_));
  range->addWidget(from_);
  range->addWidget(label(QStringLiteral("章 到第"), planBox_));
  range->addWidget(to_);
  range->addWidget(label(QStringLiteral("章"), planBox_));
  range->addStretch(1);
  plan->addLayout(range);
  auto onRange = [this] {
    // filling_ is set around programmatic value changes so they do not re-enter setRange.
    if (filling_) return;
    setRange(from_->value(), to_->value());
  };
  connect(from_, &QSpinBox::valueChanged, this, onRange);
  connect(to_, &QSpinBox::valueChanged, this, onRange);
  auto* quick = new QHBoxLayout;
  auto* whole = button(QStringLiteral("全书"), planBox_);
  connect(whole, &QPushButton::clicked, this, [this] { setRange(1, int(book_.chapters.size())); });
  auto* trial = button(QStringLiteral("前十章试手"), planBox_);
  connect(trial, &QPushButton::clicked, this,
          [this] { setRange(1, qMin(kTrialChapters, int(book_.chapters.size()))); });
  count_ = label(QString(), planBox_, "adDim");
  quick->addWidget(whole);
  quick->addWidget(trial);
  quick->addWidget(count_, 1);
  plan->addLayout(quick);
  plan->addWidget(label(QStringLiteral("每集装几章"), planBox_, "adSection"));
  auto* per = new QHBoxLayout;
  // Button i stands for i + 1 chapters per episode, which setPerEpisode relies on to pick the
  // checked one.
  for (int k = 1; k <= 3; ++k) {
    auto* b = button(QStringLiteral("%1 章 / 集").arg(k), planBox_);
    b->setCheckable(true);
    connect(b, &QPushButton::clicked, this, [this, k] { setPerEpisode(k); });
    perButtons_ << b;
    per->addWidget(b);
  }
  per->addStretch(1);
  plan->addLayout(per);
  plan->addWidget(label(QStringLiteral("形态"), planBox_, "adSection"));
  auto* forms = new QHBoxLayout;
  tv_ = button(QStringLiteral("剧集 / 网剧"), planBox_);
  film_ = button(QStringLiteral("电影 / 短片"), planBox_);
  // Both check states are set by setForm, so a click on the checked button cannot leave neither
  // checked.
  for (QPushButton* b : {tv_, film_}) {
    b->setCheckable(true);
    forms->addWidget(b);
  }
  forms->addStretch(1);
  connect(tv_, &QPushButton::clicked, this, [this] { setForm(adapt::ScriptForm::Tv); });
  connect(film_, &QPushButton::clicked, this, [this] { setForm(adapt::ScriptForm::Film); });
  plan->addLayout(forms);
  plan->addWidget(label(QStringLiteral("新作品叫什么"), planBox_, "adSection"));
  outTitle_ = new QLineEdit(planBox_);
  outTitle_->setObjectName(QStringLiteral("adOutTitle"));
  plan->addWidget(outTitle_);
  left->addWidget(planBox_);
  summary_ = label(QString(), leftBox);
  summary_->setWordWrap(true);
  left->addWidget(summary_);
  warning_ = label(QString(), leftBox, "adWarn");
  warning_->setWordWrap(true);
  left->addWidget(warning_);
  left->addStretch(1);
  body->addWidget(leftBox);

  // Right: progress, rows and the answer coming in.
  auto* right = new QVBoxLayout;
  right->setSpacing(6);
  auto* rightHead = new QHBoxLayout;
  rightHead->addWidget(label(QStringLiteral("进度"), frame(), "adSection"));
  progress_ = label(QString(), frame(), "adMeta");
  rightHead->addWidget(progress_, 1);
  right->addLayout(rightHead);
  bar_ = new QProgressBar(frame());
  bar_->setTextVisible(false);
  bar_->setFixedHeight(6);
  right->addWidget(bar_);
  rows_ = new QTreeWidget(frame());
  rows_->setObjectName(QStringLiteral("adRows"));
  rows_->setColumnCount(4);
  rows_->setHeaderHidden(true);
  rows_->setRootIsDecorated(false);
  rows_->setSelectionMode(QAbstractItemView::NoSelection);
  rows_->setFocusPolicy(Qt::NoFocus);
  rows_->header()->setStretchLastSection(false);
  rows_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  rows_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  rows_->header()->setSectionResizeMode(2, QHeaderView::Stretch);
  rows_->header()->setSectionResizeMode(3, QHeaderView::ResizeToContents);
  right->addWidget(rows_, 1);
  empty_ = new QWidget(frame());
  auto* em = new QVBoxLayout(empty_);
  em->setContentsMargins(0, 24, 0, 24);
  em->addWidget(label(QStringLiteral("左边选好范围，点右下「开始转」。"), empty_), 0, Qt::AlignHCenter);
  em->addWidget(label(QStringLiteral("每转成一集就直接写进新作品，不用等全部跑完。"), empty_, "adDim"), 0,
                Qt::AlignHCenter);
  em->addStretch(1);
  right->addWidget(empty_, 1);
  previewTitle_ = label(QString(), frame(), "adSection");
  right->addWidget(previewTitle_);
  preview_ = new QPlainTextEdit(frame());
  preview_->setObjectName(QStringLiteral("adPreview"));
  preview_->setReadOnly(true);
  preview_->setFixedHeight(150);
  right->addWidget(preview_);
  body->addLayout(right, 1);
  col->addLayout(body, 1);

  message_ = label(QString(), frame(), "adMessage");
  message_->setWordWrap(true);
  col->addWidget(message_);
  auto* foot = new QHBoxLayout;
  foot->addStretch(1);
  openWork_ = button(QStringLiteral("打开剧本作品"), frame());
  connect(openWork_, &QPushButton::clicked, this, [this] {
    // The finished work is preferred over the in-progress target. Nothing is emitted while a batch
    // runs.
    const QString id = finishedId_.isEmpty() ? targetId_ : finishedId_;
    if (!id.isEmpty() && !run_->running()) Q_EMIT created(id);
  });
  start_ = button(QStringLiteral("开始转"), frame(), "adPrimary");
  connect(start_, &QPushButton::clicked, this, [this] { run_->running() ? stop() : startRun(); });
  foot->addWidget(openWork_);
  foot->addWidget(start_);
  col->addLayout(foot);
  placeFrame();
}

void ScriptBatch::styleSelf() { adaptui::styleOverlay(this, frame(), colors_); }

void ScriptBatch::setColors(const ThemeColors& colors) {
  if (colors == colors_) return;
  colors_ = colors;
  styleSelf();
  // Rows are rebuilt because their foreground colours are chosen from colors_ per item.
  refreshRows();
}

void ScriptBatch::open() { open(adapt::sourceBookOf(ctx_.session())); }

void ScriptBatch::open(const adapt::SourceBook& book) {
  // An open during a run only shows the panel again; the run, plan and rows are left alone.
  if (run_->running()) {
    show();
    raise();
    return;
  }
  // The book is compared before book_ is overwritten.
  const bool otherBook = book.workId != book_.workId;
  book_ = book;
  setMessage(QString());
  newRun();
  finishedId_.clear();
  hardStopOffered_ = false;
  previewTitle_->hide();
  preview_->clear();
  preview_->hide();
  subtitle_->setText(QStringLiteral("%1 · 一次点完，逐集落进新作品").arg(book_.title));
  // A title typed for the same book is kept. Another book, or a blank field, gets the default
  // title.
  if (otherBook || outTitle_->text().trimmed().isEmpty())
    outTitle_->setText(adapt::defaultOutTitle(book_.title));
  const int count = int(book_.chapters.size());
  // Changing a spin range can clamp and emit valueChanged, so filling_ is held around it. With no
  // chapters both spins get the range 0 to 0.
  filling_ = true;
  from_->setRange(count > 0 ? 1 : 0, qMax(count, 0));
  to_->setRange(count > 0 ? 1 : 0, qMax(count, 0));
  filling_ = false;
  count_->setText(QStringLiteral("共 %1 章可选").arg(count));
  // Defaults to the first ten chapters or fewer: a four-chapter book gets 1 to 4.
  setRange(1, qMin(kTrialChapters, count));
  record_ = adapt::readResume(ctx_.kv(), book_.workId);
  targetId_ = record_ ? record_->targetWorkId : QString();
  // The saved plan and title are restored only when at least one episode was done.
  if (record_ && record_->done > 0) {
    if (record_->plan) applyPlan(*record_->plan);
    if (!record_->outTitle.isEmpty()) outTitle_->setText(record_->outTitle);
  }
  // Re-applies the current grouping and form so their buttons and the summary match after the plan
  // was possibly changed above.
  setPerEpisode(perEpisode_);
  setForm(form_);
  refreshProfile();
  refreshOffer();
  refreshRows();
  refreshProgress();
  refreshButtons();
  if (parentWidget()) setGeometry(parentWidget()->rect());
  placeFrame();
  show();
  raise();
  setFocus(Qt::OtherFocusReason);
}

void ScriptBatch::closePanel() {
  // Closing is refused while running; the message points to the stop button instead.
  if (run_->running()) {
    setMessage(QStringLiteral("还在转，先点「停止」再关"));
    return;
  }
  const bool was = isVisible();
  hide();
  if (was) Q_EMIT closed();
}

void ScriptBatch::refreshProfile() {
  const ai::ModelProfile p = ctx_.profiles().currentProfile();
  model_->setText(p.model.trimmed().isEmpty() ? QStringLiteral("未选模型") : p.model);
  notReady_->setVisible(!ai::isProfileReady(p));
}

adapt::BatchPlan ScriptBatch::plan() const {
  // The plan uses the pair returned by adapt::heldRange, not the raw spin values.
  const auto [a, b] = adapt::heldRange(int(book_.chapters.size()), from_->value(), to_->value());
  return {a, b, perEpisode_, form_};
}

void ScriptBatch::setRange(int from, std::optional<int> to) {
  const auto [a, b] = adapt::heldRange(int(book_.chapters.size()), from, to);
  // The held values are written back under filling_, so the spins' signals do not call setRange
  // again.
  filling_ = true;
  from_->setValue(a);
  to_->setValue(b);
  filling_ = false;
  refreshPlan();
}

void ScriptBatch::setPerEpisode(int k) {
  // Out-of-range values are bounded: 0 becomes 1 and 5 becomes 3.
  perEpisode_ = qBound(1, k, 3);
  for (int i = 0; i < perButtons_.size(); ++i) perButtons_[i]->setChecked(i + 1 == perEpisode_);
  refreshPlan();
}

void ScriptBatch::setForm(adapt::ScriptForm form) {
  form_ = form;
  tv_->setChecked(form == adapt::ScriptForm::Tv);
  film_->setChecked(form == adapt::ScriptForm::Film);
}

void ScriptBatch::setOutTitle(const QString& title) { outTitle_->setText(title); }

void ScriptBatch::applyPlan(const adapt::BatchPlan& p) {
  // Applies the range first, then the grouping, then the form; the first two each refresh the
  // summary and warning.
  setRange(p.from, p.to);
  setPerEpisode(p.perEpisode);
  setForm(p.form);
}

void ScriptBatch::refreshPlan() {
  const adapt::BatchPlan p = plan();
  summary_->setText(adapt::summaryText(book_.chapters, p));
  // Measured per episode before anything runs, so no chapter loses its end unannounced.
  const QString warning =
      book_.blockText
          ? adapt::cutWarning(adapt::episodeSources(book_.chapters, p, book_.blockText), p.perEpisode)
          : QString();
  warning_->setText(warning);
  warning_->setVisible(!warning.isEmpty());
  refreshOffer();
}

void ScriptBatch::refreshOffer() {
  // The offer appears only with a saved record that has done episodes and no run in progress.
  const bool offered = record_ && record_->done > 0 && !run_->running();
  offer_->setVisible(offered);
  if (offered) {
    // The episode count comes from the saved plan when there is one, else from the current plan.
    const int episodes = adapt::episodeCount(record_->plan ? *record_->plan : plan());
    offerLine_->setText(adapt::resumeOffer(record_->done, episodes));
  }
  // While a stopped batch waits to carry on, its plan stays as it was: another range or
  // grouping would skip or repeat chapters.
  planBox_->setEnabled(!offered && !run_->running());
}

QString ScriptBatch::summaryText() const { return summary_->text(); }
QString ScriptBatch::warningText() const { return warning_->isVisible() ? warning_->text() : QString(); }
QString ScriptBatch::offerText() const { return offer_->isVisible() ? offerLine_->text() : QString(); }
QString ScriptBatch::progressText() const { return progress_->text(); }
QString ScriptBatch::message() const { return message_->text(); }
QString ScriptBatch::previewTitle() const {
  return previewTitle_->isVisible() ? previewTitle_->text() : QString();
}
QString ScriptBatch::previewText() const {
  return preview_->isVisible() ? preview_->toPlainText() : QString();
}

QStringList ScriptBatch::rowTexts() const {
  QStringList out;
  // Fields are separated by '|'. The episode number is 1-based: index 0 reads "第 1 集".
  for (const adapt::BatchRow& r : run_->rows())
    out << QStringLiteral("第 %1 集 · %2|%3|%4|%5")
               .arg(r.index + 1)
               .arg(r.titles, rowStateWord(r.state), rowNote(r))
               .arg(r.chars);
  return out;
}

void ScriptBatch::refreshRows() {
  rows_->clear();
  const QList<adapt::BatchRow>& rows = run_->rows();
  for (const adapt::BatchRow& r : rows) {
    auto* item = new QTreeWidgetItem(rows_);
    item->setText(0, QStringLiteral("第 %1 集 · %2").arg(r.index + 1).arg(r.titles));
    item->setText(1, rowStateWord(r.state));
    item->setText(2, rowNote(r));
    // A character count is shown only for done rows with a positive count.
    item->setText(3, r.state == adapt::RowState::Done && r.chars > 0 ? QStringLiteral("%1 字").arg(r.chars)
                                                                     : QString());
    item->setToolTip(2, rowNote(r));
    // Lightness above 128 on Qt's 0 to 255 scale counts as a light background and picks the colour
    // of each pair meant for it.
    const bool light = QColor(colors_.bg).lightness() > 128;
    if (r.state == adapt::RowState::Failed || !r.cutNote.isEmpty())
      item->setForeground(2, QColor(light ? QStringLiteral("#9a5b12") : QStringLiteral("#d8a25a")));
    if (r.state == adapt::RowState::Done)
      item->setForeground(1, QColor(light ? QStringLiteral("#3d7a3d") : QStringLiteral("#6aa86a")));
    if (r.state == adapt::RowState::Waiting) item->setForeground(1, QColor(colors_.dim));
  }
  rows_->setVisible(!rows.isEmpty());
  empty_->setVisible(rows.isEmpty());
}

void ScriptBatch::refreshProgress() {
  const int episodes = int(run_->rows().size());
  const int ok = run_->okCount();
  // Running with a current episode shows its 1-based number out of the row count plus the status
  // word. Otherwise it shows the success and failure counts once anything succeeded, else the
  // not-started text.
  if (run_->running() && run_->currentIndex() >= 0)
    progress_->setText(QStringLiteral("第 %1 / %2 集 · %3")
                           .arg(run_->currentIndex() + 1)
                           .arg(episodes)
                           .arg(kBatchStatuses.value(statusStep_)));
  else if (ok > 0)
    progress_->setText(QStringLiteral("已成 %1 集 · 失败 %2 集").arg(ok).arg(run_->failedCount()));
  else
    progress_->setText(QStringLiteral("还没开始"));
  // The maximum is kept at least 1, because a QProgressBar whose minimum and maximum are both 0
  // shows a busy indicator.
  bar_->setRange(0, qMax(1, episodes));
  bar_->setValue(ok);
}

void ScriptBatch::refreshButtons() {
  const bool running = run_->running();
  if (running)
    start_->setText(hardStopOffered_ ? QStringLiteral("立即停止") : QStringLiteral("停止"));
  else
    start_->setText(targetId_.isEmpty() ? QStringLiteral("开始转") : QStringLiteral("转剩下的"));
  // The object name selects the style sheet rule, so the button is repolished to pick up the new
  // look.
  start_->setObjectName(running ? QStringLiteral("adDanger") : QStringLiteral("adPrimary"));
  start_->style()->unpolish(start_);
  start_->style()->polish(start_);
  start_->setEnabled(running || !book_.chapters.isEmpty());
  // The open-work button appears only when idle and when there is a finished or target id to open.
  openWork_->setVisible(!running && !(finishedId_.isEmpty() && targetId_.isEmpty()));
}

void ScriptBatch::setMessage(const QString& text) {
  message_->setText(text);
  message_->setVisible(!text.isEmpty());
}

void ScriptBatch::startRun() {
  if (run_->running()) return;
  // A known target turns a plain start into a resume into that work.
  if (!targetId_.isEmpty()) {
    resume();
    return;
  }
  begin(false);
}

void ScriptBatch::resume() {
  if (run_->running()) return;
  // The saved plan and title are restored before begin, so the run reuses the original grouping.
  // begin continues into the target only when one is known.
  if (record_ && record_->plan) applyPlan(*record_->plan);
  if (record_ && !record_->outTitle.isEmpty()) outTitle_->setText(record_->outTitle);
  begin(!targetId_.isEmpty());
}

void ScriptBatch::startOver() {
  if (run_->running()) return;
  // Dropping the saved record means the next start creates a new work and converts from the
  // beginning.
  adapt::dropResume(ctx_.kv(), book_.workId);
  record_.reset();
  targetId_.clear();
  setMessage(QStringLiteral("已清掉上次的记录，这次会新建一部作品从头转"));
  refreshOffer();
  refreshButtons();
}

void ScriptBatch::begin(bool intoTarget) {
  const ai::ModelProfile profile = ctx_.profiles().currentProfile();
  if (!ai::isProfileReady(profile)) {
    setMessage(ai::notReadyMessage(profile));
    return;
  }
  adapt::BatchStart s;
  s.sourceWorkId = book_.workId;
  s.sourceTitle = book_.title;
  s.outTitle = outTitle_->text().trimmed();
  s.plan = plan();
  // The episode sources are built from the plan at start time, through the same block reader used
  // for the warning.
  s.sources = adapt::episodeSources(book_.chapters, s.plan, book_.blockText);
  if (intoTarget) {
    s.targetWorkId = targetId_;
    // When continuing, the saved done count goes along with the target id.
    s.done = record_ ? record_->done : 0;
  }
  finishedId_.clear();
  hardStopOffered_ = false;
  statusStep_ = 0;
  // Signals of the rows and the end arrive while it starts; the buttons follow at once.
  const bool started = run_->start(s);
  // Refreshes run whether or not start succeeded, since start can already have signalled rows or
  // the end.
  refreshOffer();
  refreshProgress();
  refreshButtons();
  if (!started) return;
  // The status ticker is scheduled only for a run that actually started.
  ctx_.scheduler().after(kBatchStatusStepMs, this, [this] { tickStatus(); });
}

void ScriptBatch::tickStatus() {
  // tickStatus stops rescheduling itself once the run is no longer running.
  if (!run_->running()) return;
  statusStep_ = (statusStep_ + 1) % int(kBatchStatuses.size());
  refreshProgress();
  ctx_.scheduler().after(kBatchStatusStepMs, this, [this] { tickStatus(); });
}

void ScriptBatch::stop() {
  if (!run_->running()) return;
  // The first call requests a stop and switches the label to the immediate stop; a second call
  // while the request is pending stops at once.
  if (!run_->stopRequested()) {
    run_->requestStop();
    hardStopOffered_ = true;
  } else {
    run_->stopNow();
  }
  refreshButtons();
}

}  // namespace penvale
