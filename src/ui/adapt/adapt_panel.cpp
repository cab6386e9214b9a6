/*
 * Runs the single-chapter adaptation overlay. open() loads a SourceBook and picks a chapter, and
 * startAdaptation() streams a model answer into raw_. The stream's end callback either records an
 * error, marks the run as stopped with partial text, or cleans the text into result_ and marks it
 * finished. Every refresh reads the same run flags (running_, gotText_, finished_, stopped_,
 * error_), so the output box, meta line, check line and buttons agree after each change. runToken_
 * is bumped by clearResult, which lets late stream callbacks and waiting-text timers from a
 * replaced run recognise that and do nothing.
 */
#include "ui/adapt/adapt_panel.h"

#include <QClipboard>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/clock.h"
#include "core/text.h"
#include "logic/adapt/script_format.h"
#include "logic/ai/model_client.h"
#include "logic/ai/profile_store.h"
#include "logic/workspace/app.h"
#include "logic/workspace/app_context.h"
#include "logic/workspace/prompter.h"
#include "ui/adapt/adapt_kit.h"

namespace penvale {

using adaptui::button;
using adaptui::label;

namespace {

constexpr int kAdaptFrameMargin = 24;
constexpr int kAdaptFrameMaxWidth = 1120;
constexpr int kAdaptFrameMaxHeight = 760;

// Shown in the output box when there is no waiting text, no error and nothing to show, which is
// the state right after open or a chapter change.
const QString kAdaptEmptyOutput = QStringLiteral("左边选一章，点下面「开始改编」，结果会边收边显示在这里。");
// Cycled by tickWaiting, indexed by waitStep_, only until the first streamed text arrives.
const QStringList kAdaptWaiting{QStringLiteral("正在拆场景…"), QStringLiteral("正在写场景头…"),
                                QStringLiteral("正在改台词…"), QStringLiteral("快好了…")};

}  // namespace

AdaptPanel::AdaptPanel(AppContext& ctx, QWidget* parent)
    : OverlayPanel({.maxWidth = kAdaptFrameMaxWidth,
                    .margin = kAdaptFrameMargin,
                    .minWidth = 480,
                    .minHeight = 360,
                    .maxHeight = kAdaptFrameMaxHeight},
                   parent),
      ctx_(ctx) {
  setObjectName(QStringLiteral("adaptPanel"));
  // The colours are read before build() and styleSelf(), so the first style sheet already uses the
  // current theme.
  colors_ = appearanceOf(ctx_.preferences().settings()).colors;
  // The tool follows the theme while it is open, as the editor under it does.
  connect(&ctx_.preferences(), &Preferences::appearanceChanged, this,
          [this](const Appearance& a) { setColors(a.colors); });
  build();
  styleSelf();
  hide();
}

AdaptPanel::~AdaptPanel() {
  // Stopping the handle ends a stream that would otherwise keep running; its callbacks also hold a
  // QPointer guard, so they do nothing once the panel is gone.
  if (stop_) stop_->stop();
}

void AdaptPanel::build() {
  frame()->setObjectName(QStringLiteral("adaptFrame"));
  auto* col = new QVBoxLayout(frame());
  col->setContentsMargins(20, 14, 20, 14);
  col->setSpacing(10);

  auto* head = new QHBoxLayout;
  head->setSpacing(10);
  head->addWidget(label(QStringLiteral("小说 → 剧本"), frame(), "adTitle"));
  head->addWidget(label(QStringLiteral("拿一章小说改写成一集剧本"), frame(), "adDim"), 1);
  model_ = label(QString(), frame(), "adModel");
  head->addWidget(model_);
  auto* close = new QToolButton(frame());
  close->setObjectName(QStringLiteral("adClose"));
  close->setText(QStringLiteral("×"));
  close->setToolTip(QStringLiteral("关闭（Esc）"));
  close->setCursor(Qt::PointingHandCursor);
  // Closing goes through closePanel, so a running request is stopped rather than left streaming
  // behind a hidden panel.
  connect(close, &QToolButton::clicked, this, &AdaptPanel::closePanel);
  head->addWidget(close);
  col->addLayout(head);

  notReady_ = new QWidget(frame());
  notReady_->setObjectName(QStringLiteral("adBox"));
  auto* nr = new QHBoxLayout(notReady_);
  nr->setContentsMargins(12, 8, 12, 8);
  auto* nrText =
      label(QStringLiteral("还没接入模型。填一个自己的 API Key 就能用，key 只存本机。"), notReady_);
  nrText->setWordWrap(true);
  nr->addWidget(nrText, 1);
  auto* configure = button(QStringLiteral("去配置"), notReady_, "adPrimary");
  connect(configure, &QPushButton::clicked, this, [this] {
    // The panel closes first (stopping any run) and only then asks for the settings, so the
    // settings never open under a live request.
    closePanel();
    Q_EMIT needConfig();
  });
  nr->addWidget(configure);
  col->addWidget(notReady_);

  body_ = new QWidget(frame());
  auto* body = new QHBoxLayout(body_);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(16);

  auto* left = new QVBoxLayout;
  left->setSpacing(6);
  left->addWidget(label(QStringLiteral("选一章小说"), body_, "adSection"));
  list_ = new QListWidget(body_);
  list_->setObjectName(QStringLiteral("adChapters"));
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setFocusPolicy(Qt::NoFocus);
  // The row carries the chapter id in Qt::UserRole, and chooseChapter checks that id against book_
  // again before using it.
  connect(list_, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { chooseChapter(item->data(Qt::UserRole).toString()); });
  left->addWidget(list_, 1);
  listEmpty_ = label(QStringLiteral("这部作品还没有可改写的章节。"), body_, "adDim");
  listEmpty_->setWordWrap(true);
  left->addWidget(listEmpty_);
  left->addWidget(label(QStringLiteral("形态"), body_, "adSection"));
  auto* forms = new QHBoxLayout;
  film_ = button(QStringLiteral("电影 / 短片"), body_);
  tv_ = button(QStringLiteral("剧集 / 网剧"), body_);
  // The two buttons are checkable but not grouped. setForm sets both check states, so clicking the
  // already checked button (which unchecks it) is turned back into exactly one checked button.
  for (QPushButton* b : {film_, tv_}) {
    b->setCheckable(true);
    forms->addWidget(b);
  }
  forms->addStretch(1);
  connect(film_, &QPushButton::clicked, this, [this] { setForm(adapt::ScriptForm::Film); });
  connect(tv_, &QPushButton::clicked, this, [this] { setForm(adapt::ScriptForm::Tv); });
  left->addLayout(forms);
  left->addWidget(label(QStringLiteral("额外要求（可留空）"), body_, "adSection"));
  hint_ = new QPlainTextEdit(body_);
  hint_->setObjectName(QStringLiteral("adHint"));
  hint_->setPlaceholderText(QStringLiteral("例：保留结尾那句独白；不要加新人物；这一集控制在 5 场以内"));
  hint_->setFixedHeight(72);
  left->addWidget(hint_);
  chosenLine_ = label(QString(), body_, "adDim");
  chosenLine_->setWordWrap(true);
  left->addWidget(chosenLine_);
  auto* leftBox = new QWidget(body_);
  leftBox->setLayout(left);
  leftBox->setFixedWidth(300);
  left->setContentsMargins(0, 0, 0, 0);
  body->addWidget(leftBox);

  auto* right = new QVBoxLayout;
  right->setSpacing(6);
  auto* rightHead = new QHBoxLayout;
  rightHead->addWidget(label(QStringLiteral("剧本"), body_, "adSection"));
  meta_ = label(QString(), body_, "adMeta");
  rightHead->addWidget(meta_, 1);
  right->addLayout(rightHead);
  output_ = new QPlainTextEdit(body_);
  output_->setObjectName(QStringLiteral("adOutput"));
  output_->setReadOnly(true);
  right->addWidget(output_, 1);
  check_ = label(QString(), body_, "adCheck");
  check_->setWordWrap(true);
  right->addWidget(check_);
  body->addLayout(right, 1);
  col->addWidget(body_, 1);

  message_ = label(QString(), frame(), "adMessage");
  message_->setWordWrap(true);
  col->addWidget(message_);
  auto* foot = new QHBoxLayout;
  foot->setSpacing(8);
  start_ = button(QStringLiteral("开始改编"), frame(), "adPrimary");
  // One button both starts and stops. Its label is switched by refreshButtons from running_.
  connect(start_, &QPushButton::clicked, this, [this] { running_ ? stop() : startAdaptation(); });
  copy_ = button(QStringLiteral("复制"), frame());
  connect(copy_, &QPushButton::clicked, this, &AdaptPanel::copyResult);
  // The text stays empty here; refreshChosen writes the chosen chapter's title into it.
  replace_ = button(QString(), frame());
  connect(replace_, &QPushButton::clicked, this, [this] { place(adapt::PlaceMode::Replace); });
  newEp_ = button(QStringLiteral("新建为一集"), frame());
  connect(newEp_, &QPushButton::clicked, this, [this] { place(adapt::PlaceMode::NewEpisode); });
  appendTo_ = new QComboBox(frame());
  appendTo_->setObjectName(QStringLiteral("adAppendTo"));
  appendTo_->setMaximumWidth(260);
  append_ = button(QStringLiteral("追加"), frame());
  connect(append_, &QPushButton::clicked, this, [this] { place(adapt::PlaceMode::Append); });
  foot->addWidget(start_);
  foot->addWidget(copy_);
  foot->addStretch(1);
  foot->addWidget(replace_);
  foot->addWidget(newEp_);
  foot->addWidget(appendTo_);
  foot->addWidget(append_);
  col->addLayout(foot);
  placeFrame();
}

void AdaptPanel::styleSelf() { adaptui::styleOverlay(this, frame(), colors_); }

void AdaptPanel::setColors(const ThemeColors& colors) {
  // Equal colours skip the restyle, so appearance signals that leave the colours unchanged cost
  // nothing.
  if (colors == colors_) return;
  colors_ = colors;
  styleSelf();
}

void AdaptPanel::open() { open(adapt::sourceBookOf(ctx_.session())); }

void AdaptPanel::open(const adapt::SourceBook& book) {
  // The work is compared before book_ is overwritten.
  const bool sameWork = book.workId == book_.workId;
  book_ = book;
  // The chosen chapter survives only if the work is the same and the id is still among the
  // chapters. Otherwise the book's current chapter is used, else the first chapter, else nothing.
  // Example: reopening on another work whose currentId is not listed picks chapters.first().id.
  if (!sameWork || !chapter(chosenId_)) {
    chosenId_ = chapter(book_.currentId)   ? book_.currentId
                : book_.chapters.isEmpty() ? QString()
                                           : book_.chapters.first().id;
  }
  // clearResult also cancels any stream, so a reopened panel never shows the previous run's
  // output.
  clearResult();
  setMessage(QString());
  refreshProfile();
  refreshChapters();
  refreshChosen();
  // The overlay covers the parent's whole rect so its backdrop sits over the editor.
  if (parentWidget()) setGeometry(parentWidget()->rect());
  placeFrame();
  show();
  raise();
  setFocus(Qt::OtherFocusReason);
}

void AdaptPanel::closePanel() {
  // stop() only signals the handle. The end callback still arrives with the same token and records
  // the partial text as stopped.
  if (running_) stop();
  const bool was = isVisible();
  hide();
  // closed is emitted only when a visible panel was hidden, so a second closePanel emits nothing.
  if (was) Q_EMIT closed();
}

void AdaptPanel::refreshProfile() {
  const ai::ModelProfile p = ctx_.profiles().currentProfile();
  // A blank or whitespace-only model name shows a placeholder instead.
  model_->setText(p.model.trimmed().isEmpty() ? QStringLiteral("未选模型") : p.model);
  const bool ready = ai::isProfileReady(p);
  notReady_->setVisible(!ready);
}

// This is a linear search by id. The returned pointer points into book_.chapters and stays valid
// only until book_ is replaced by the next open.
const adapt::SourceChapter* AdaptPanel::chapter(const QString& id) const {
  if (id.isEmpty()) return nullptr;
  for (const adapt::SourceChapter& c : book_.chapters)
    if (c.id == id) return &c;
  return nullptr;
}

void AdaptPanel::refreshChapters() {
  list_->clear();
  appendTo_->clear();
  for (const adapt::SourceChapter& c : book_.chapters) {
    // The list and the append combo are filled from the same loop, so both follow book order and
    // both carry the chapter id as data.
    auto* item = new QListWidgetItem(QStringLiteral("%1　　%2 字").arg(c.title).arg(c.chars), list_);
    item->setData(Qt::UserRole, c.id);
    appendTo_->addItem(QStringLiteral("追加到：%1").arg(c.title), c.id);
  }
  list_->setVisible(!book_.chapters.isEmpty());
  listEmpty_->setVisible(book_.chapters.isEmpty());
}

void AdaptPanel::refreshChosen() {
  const adapt::SourceChapter* c = chapter(chosenId_);
  // The source text is read through book_.blockText each time the chosen chapter changes. It is
  // empty with no chapter or no reader, and refreshButtons then disables the start button.
  source_ = c && book_.blockText ? book_.blockText(c->id) : QString();
  for (int i = 0; i < list_->count(); ++i) {
    if (list_->item(i)->data(Qt::UserRole).toString() == chosenId_) {
      list_->setCurrentRow(i);
      list_->scrollToItem(list_->item(i));
    }
  }
  chosenLine_->setText(c ? QStringLiteral("%1 · %2 字").arg(c->title).arg(c->chars) : QString());
  replace_->setText(QStringLiteral("替换「%1」正文").arg(c ? c->title : QString()));
  // The append target follows the chosen chapter by default; the combo can still be changed
  // afterwards.
  setAppendTarget(chosenId_);
  refreshOutput();
  refreshButtons();
}

void AdaptPanel::chooseChapter(const QString& id) {
  // Changes are refused while running, so chosenId_ and source_ stay what the stream was started
  // from. Choosing the current chapter again keeps its result.
  if (running_ || !chapter(id)) return;
  if (id == chosenId_) return;
  chosenId_ = id;
  clearResult();
  refreshChosen();
}

void AdaptPanel::setForm(adapt::ScriptForm form) {
  form_ = form;
  film_->setChecked(form == adapt::ScriptForm::Film);
  tv_->setChecked(form == adapt::ScriptForm::Tv);
}

void AdaptPanel::setHint(const QString& hint) { hint_->setPlainText(hint); }

void AdaptPanel::setAppendTarget(const QString& id) {
  const int i = appendTo_->findData(id);
  // An id not in the combo leaves the current selection as it was.
  if (i >= 0) appendTo_->setCurrentIndex(i);
}

QString AdaptPanel::appendTargetId() const { return appendTo_->currentData().toString(); }

void AdaptPanel::clearResult() {
  // The handle is stopped and runToken_ bumped, so callbacks and timers of the previous run see a
  // different token and return. After a stop, that run's end callback is dropped as well.
  if (stop_) stop_->stop();
  stop_.reset();
  ++runToken_;
  running_ = false;
  stopped_ = false;
  finished_ = false;
  gotText_ = false;
  raw_.clear();
  result_.clear();
  error_.clear();
  tookMs_ = -1;
  // Re-syncs the two form buttons with form_.
  setForm(form_);
  refreshOutput();
  refreshButtons();
}

void AdaptPanel::setMessage(const QString& text) {
  message_->setText(text);
  message_->setVisible(!text.isEmpty());
}

QString AdaptPanel::message() const { return message_->text(); }

void AdaptPanel::startAdaptation() {
  if (running_) return;
  const ai::ModelProfile profile = ctx_.profiles().currentProfile();
  // The checks run in order (profile ready, chapter with text, size limit). Each failure only sets
  // a message and leaves the previous result in place.
  if (!ai::isProfileReady(profile)) {
    setMessage(ai::notReadyMessage(profile));
    return;
  }
  const adapt::SourceChapter* c = chapter(chosenId_);
  if (!c || source_.trimmed().isEmpty()) {
    setMessage(QStringLiteral("这一章没有正文（或正文还没从库里读出来）"));
    return;
  }
  // oversizeMessage returns an empty string when the source fits.
  if (const QString over = adapt::oversizeMessage(source_); !over.isEmpty()) {
    setMessage(over);
    return;
  }
  // clearResult runs before running_ is set because it resets running_ and bumps the token.
  clearResult();
  setMessage(QString());
  running_ = true;
  startedAt_ = ctx_.clock().nowMs();
  waitStep_ = 0;
  // The token is captured after the bump, so it matches only this run.
  const quint64 token = runToken_;
  const QString user =
      adapt::screenwriterUser(form_, book_.unitLabel + c->title, c->title, hint_->toPlainText(), source_);
  stop_ = std::make_shared<ai::StopHandle>();
  QPointer<AdaptPanel> guard(this);
  ctx_.modelClient().streamModel(
      adapt::adaptationProfile(profile), ai::chatMessages(adapt::screenwriterSystem(), user),
      [guard, token](const QString&, const QString& soFar) {
        // soFar replaces raw_ rather than being appended to it, so each partial call carries the
        // whole text received so far.
        if (!guard || guard->runToken_ != token) return;
        guard->raw_ = soFar;
        guard->gotText_ = true;
        guard->refreshOutput();
      },
      stop_,
      [guard, token](const host::Result<ai::StreamAnswer>& r) {
        // Three outcomes: an error text, an aborted answer kept as raw text, or a complete answer.
        if (!guard || guard->runToken_ != token) return;
        AdaptPanel& p = *guard;
        p.running_ = false;
        p.stop_.reset();
        // A non-negative tookMs_ switches the idle meta line to the elapsed time.
        p.tookMs_ = p.ctx_.clock().nowMs() - p.startedAt_;
        if (!r.ok()) {
          p.error_ = r.error();
        } else if (r.value().aborted) {
          // The aborted text is kept in raw_ but finished_ stays false, so canPlace refuses it and
          // the view shows adapt::streamingView(raw_).
          p.raw_ = r.value().text;
          p.stopped_ = true;
          p.setMessage(QStringLiteral("已停止：留下的文字可以复制，但不能落成正文"));
        } else {
          p.raw_ = r.value().text;
          // result_ is only filled from a complete answer. The message depends on whether
          // checkScript reports issues for that cleaned text.
          p.result_ = adapt::cleanScriptAnswer(p.raw_);
          p.finished_ = true;
          p.setMessage(adapt::checkScript(p.result_).issues.isEmpty()
                           ? QStringLiteral("接完了，格式过关")
                           : QStringLiteral("接完了，但体检有提示，建议先看一眼再落"));
        }
        p.refreshOutput();
        p.refreshButtons();
      });
  // Schedules the first waiting tick. The token check drops it if this run was replaced in the
  // meantime.
  ctx_.scheduler().after(kAdaptWaitStepMs, this, [this, token] {
    if (runToken_ == token) tickWaiting();
  });
  refreshOutput();
  refreshButtons();
}

void AdaptPanel::tickWaiting() {
  if (!running_ || gotText_) return;
  // Wraps around the waiting texts: with four entries, step 3 goes back to 0.
  waitStep_ = (waitStep_ + 1) % int(kAdaptWaiting.size());
  refreshOutput();
  const quint64 token = runToken_;
  ctx_.scheduler().after(kAdaptWaitStepMs, this, [this, token] {
    if (runToken_ == token) tickWaiting();
  });
}

void AdaptPanel::stop() {
  // Idle calls do nothing. Flags change only when the stream's end callback arrives.
  if (!running_ || !stop_) return;
  // The stream answers at once with what arrived; the answer arrives through its callback.
  stop_->stop();
}

QString AdaptPanel::shownText() const {
  // A finished run shows the cleaned result. Any other state (streaming, stopped, error) shows the
  // streaming view of raw_.
  if (finished_) return result_;
  return adapt::streamingView(raw_);
}

QString AdaptPanel::outputText() const {
  // Precedence: waiting text, then error, then shown text, then the empty hint.
  if (running_ && !gotText_) return kAdaptWaiting.value(waitStep_);
  if (!error_.isEmpty()) return error_;
  const QString shown = shownText();
  return shown.isEmpty() ? kAdaptEmptyOutput : shown;
}

QString AdaptPanel::metaText() const { return meta_->text(); }
QString AdaptPanel::checkText() const { return check_->isVisible() ? check_->text() : QString(); }

void AdaptPanel::refreshOutput() {
  if (running_)
    meta_->setText(gotText_ ? QStringLiteral("已收 %1 字 · 边到边改").arg(text::charCount(raw_))
                            : QStringLiteral("连上了，等第一个字…"));
  else
    meta_->setText(tookMs_ >= 0 ? QStringLiteral("耗时 %1 ms").arg(tookMs_) : QString());
  const QString out = outputText();
  // Text is reset only when it differs, which keeps the scroll position on refreshes that change
  // nothing. While running, the cursor moves to the end to follow new text.
  if (output_->toPlainText() != out) {
    output_->setPlainText(out);
    if (running_) output_->moveCursor(QTextCursor::End);
  }
  // The check line describes the same text that is shown. It is left out while waiting for the
  // first text or when there is an error, and it is hidden when that text is blank.
  const QString shown = error_.isEmpty() && !(running_ && !gotText_) ? shownText() : QString();
  if (shown.trimmed().isEmpty()) {
    check_->hide();
  } else {
    const adapt::ScriptCheck c = adapt::checkScript(shown);
    check_->setText(adapt::checkLine(c));
    // "issues" is a dynamic property for the style sheet. Unpolish and polish make Qt re-evaluate
    // property selectors after the change.
    check_->setProperty("issues", !c.issues.isEmpty());
    check_->style()->unpolish(check_);
    check_->style()->polish(check_);
    check_->show();
  }
}

bool AdaptPanel::canPlace() const {
  return finished_ && !stopped_ && !result_.isEmpty() && chapter(chosenId_);
}

void AdaptPanel::refreshButtons() {
  start_->setText(running_ ? QStringLiteral("停止") : QStringLiteral("开始改编"));
  // Enabled while running (to stop) or when the chosen chapter has text.
  start_->setEnabled(running_ || !source_.trimmed().isEmpty());
  copy_->setEnabled(!running_ && !shownText().isEmpty());
  const bool placeable = canPlace();
  replace_->setEnabled(placeable);
  newEp_->setEnabled(placeable);
  // Appending also needs a target selected in the combo.
  append_->setEnabled(placeable && !appendTargetId().isEmpty());
  appendTo_->setEnabled(!running_ && !book_.chapters.isEmpty());
  list_->setEnabled(!running_);
}

void AdaptPanel::copyResult() {
  QClipboard* clip = QGuiApplication::clipboard();
  const QString text = shownText();
  if (!clip || text.isEmpty()) {
    setMessage(QStringLiteral("复制失败，可以手动选中"));
    return;
  }
  clip->setText(text);
  // The clipboard is read back, so a copy that did not take reports failure.
  setMessage(clip->text() == text ? QStringLiteral("已复制到剪贴板")
                                  : QStringLiteral("复制失败，可以手动选中"));
}

void AdaptPanel::place(adapt::PlaceMode mode) {
  if (!canPlace()) return;
  adapt::ScriptApply apply;
  apply.mode = mode;
  // Only appending goes to the combo's chapter; replacing and new episodes use the chosen chapter.
  apply.chapterId = mode == adapt::PlaceMode::Append ? appendTargetId() : chosenId_;
  apply.text = result_;
  if (mode == adapt::PlaceMode::Replace) {
    const adapt::SourceChapter* c = chapter(chosenId_);
    const Chapter* live = ctx_.session().findChapter(chosenId_);
    // The session's own count is used when the chapter is found there, else the count captured in
    // book_. A declined confirmation places nothing.
    const qint64 chars = live ? live->chars : c->chars;
    if (!ctx_.prompter().confirm(adapt::replaceQuestion(c->title, chars))) return;
  }
  const adapt::PlaceOutcome outcome = adapt::placeScript(ctx_, apply);
  // A failed placing keeps the panel open with the outcome's message. Success closes it and then
  // emits placed.
  if (!outcome.ok) {
    setMessage(outcome.message);
    return;
  }
  closePanel();
  Q_EMIT placed(outcome);
}

}  // namespace penvale
