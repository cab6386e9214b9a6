/*
 * Runs the storyboard panel. The author picks an episode, a shot limit, a form and an optional
 * hint, and start() sends that episode's text to the current model profile through
 * storyboard::runStoryboard. The parsed shots then appear as editable cards. The members
 * episodes_, chosen_, shots_ and storedAt_ hold the state, and the refresh* methods redraw the
 * list, labels, cards and buttons from them. A run exists exactly while stop_ is set; running()
 * reads it, and most actions refuse or change during a run. The last good list of each episode is
 * kept in the key-value store, and loadStored() reads it back.
 */
#include "ui/storyboard/storyboard_panel.h"

#include <QButtonGroup>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/clock.h"
#include "core/tasks.h"
#include "core/text.h"
#include "logic/ai/capability_jobs.h"
#include "logic/ai/model_errors.h"
#include "logic/ai/profile_store.h"
#include "logic/exchange/export_service.h"
#include "logic/storyboard/storyboard_run.h"
#include "logic/storyboard/storyboard_store.h"
#include "logic/workspace/app_context.h"

namespace penvale {

namespace {

// Status phrases shown in meta_ while a run is going. refreshSummary picks one by statusStep_
// modulo the list size, so with these five entries step 7 shows the third.
const QStringList& boardStatuses() {
  static const QStringList s{QStringLiteral("正在读剧本…"), QStringLiteral("正在切场景…"),
                             QStringLiteral("正在定景别…"), QStringLiteral("正在写画面…"),
                             QStringLiteral("快好了…")};
  return s;
}

// Every label is plain text, so an episode title or model error containing markup shows as typed.
// The object name selects its style in styleSelf.
QLabel* boardLabel(const QString& text, QWidget* parent, const char* name) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setObjectName(QString::fromLatin1(name));
  return l;
}

// Buttons take no focus, so keyboard focus stays on the panel (StrongFocus, focused in open),
// where keyPressEvent handles Escape.
QPushButton* boardButton(const QString& text, QWidget* parent, const char* name = "sbButton") {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setCursor(Qt::PointingHandCursor);
  b->setFocusPolicy(Qt::NoFocus);
  return b;
}

// Turns a raw model error into one line: the described title, plus " · " and the hint when
// describeModelError gives one.
QString boardErrorText(const QString& error) {
  const ai::ModelErrorInfo info = ai::describeModelError(error);
  return info.hint.isEmpty() ? info.title : info.title + QStringLiteral(" · ") + info.hint;
}

}  // namespace

// Colours are read before build() and styleSelf() so the first sheet matches the current
// background. The panel starts hidden until open() shows it, and followTheme restyles it on every
// later settings change.
StoryboardPanel::StoryboardPanel(AppContext& ctx, QWidget* parent) : QFrame(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("storyboardPanel"));
  setAttribute(Qt::WA_StyledBackground);
  setFocusPolicy(Qt::StrongFocus);
  colors_ = themeColors(ctx_.preferences().settings().bg);
  build();
  styleSelf();
  connect(&ctx_.preferences(), &Preferences::settingsChanged, this, &StoryboardPanel::followTheme);
  hide();
}

StoryboardPanel::~StoryboardPanel() {
  // The run's answer must not reach a panel that is going away.
  if (auto s = std::move(stop_)) s->stop();
  // A pending status tick is cancelled too, because its callback captures this.
  if (statusTask_) ctx_.scheduler().cancel(statusTask_);
}

// Lays out the panel once, in order: the header, the not-ready notice, the left column of choices,
// the right column of shot cards, then the footer buttons.
void StoryboardPanel::build() {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(18, 14, 18, 12);
  col->setSpacing(10);

  auto* head = new QHBoxLayout;
  head->setSpacing(10);
  head->addWidget(boardLabel(QStringLiteral("分镜表"), this, "sbTitle"));
  subtitle_ = boardLabel(QString(), this, "sbDim");
  head->addWidget(subtitle_, 1);
  model_ = boardLabel(QString(), this, "sbDim");
  head->addWidget(model_);
  close_ = new QToolButton(this);
  close_->setObjectName(QStringLiteral("sbClose"));
  close_->setText(QStringLiteral("×"));
  close_->setToolTip(QStringLiteral("关闭"));
  close_->setCursor(Qt::PointingHandCursor);
  connect(close_, &QToolButton::clicked, this, &StoryboardPanel::closePanel);
  head->addWidget(close_);
  col->addLayout(head);

  // Shown by open() whenever the current model profile isn't ready; its text stays fixed.
  notReady_ = new QWidget(this);
  notReady_->setObjectName(QStringLiteral("sbNotice"));
  notReady_->setAttribute(Qt::WA_StyledBackground);
  auto* nr = new QHBoxLayout(notReady_);
  nr->setContentsMargins(10, 6, 10, 6);
  auto* nrText = boardLabel(QStringLiteral("还没接入模型。拆镜走你自己的文本 Key（BYOK），key 只存本机。"),
                            notReady_, "sbNoticeText");
  nrText->setWordWrap(true);
  nr->addWidget(nrText, 1);
  auto* configure = boardButton(QStringLiteral("去配置"), notReady_);
  // The notice's button asks the owner to open model settings, then tries to close; closePanel
  // refuses while a run is going.
  connect(configure, &QPushButton::clicked, this, [this] {
    Q_EMIT needConfig();
    closePanel();
  });
  nr->addWidget(configure);
  notReady_->hide();
  col->addWidget(notReady_);

  auto* body = new QHBoxLayout;
  body->setSpacing(16);

  auto* left = new QWidget(this);
  left->setFixedWidth(270);
  auto* lc = new QVBoxLayout(left);
  lc->setContentsMargins(0, 0, 0, 0);
  lc->setSpacing(6);
  lc->addWidget(boardLabel(QStringLiteral("拆哪一集"), left, "sbSection"));
  // Each item's Qt::UserRole carries the episode id. A click passes it to chooseEpisode, which
  // ignores it during a run.
  list_ = new QListWidget(left);
  list_->setObjectName(QStringLiteral("sbEpisodes"));
  list_->setFocusPolicy(Qt::NoFocus);
  list_->setWordWrap(true);
  connect(list_, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { chooseEpisode(item->data(Qt::UserRole).toString()); });
  lc->addWidget(list_, 1);
  // Note shown in place of the list by refreshEpisodes when the work has no episodes.
  listEmpty_ = boardLabel(QStringLiteral("这部作品还没有剧本内容。"), left, "sbDim");
  listEmpty_->hide();
  // Without episodes the note takes the list's room, so the choices below stay in place.
  lc->addWidget(listEmpty_, 1, Qt::AlignTop);

  lc->addWidget(boardLabel(QStringLiteral("镜头上限"), left, "sbSection"));
  auto* limitRow = new QHBoxLayout;
  limits_ = new QButtonGroup(this);
  // The button id is the shot count itself, so limits_->button(limit_) finds the button for a
  // limit value. limit_ has to be 20, 40 or 60 for that lookup to return a button.
  for (int n : {20, 40, 60}) {
    auto* b = boardButton(QStringLiteral("%1 镜").arg(n), left, "sbChoice");
    b->setCheckable(true);
    limits_->addButton(b, n);
    limitRow->addWidget(b);
  }
  limits_->button(limit_)->setChecked(true);
  connect(limits_, &QButtonGroup::idClicked, this, &StoryboardPanel::setShotLimit);
  lc->addLayout(limitRow);

  lc->addWidget(boardLabel(QStringLiteral("形态"), left, "sbSection"));
  auto* formRow = new QHBoxLayout;
  forms_ = new QButtonGroup(this);
  // Here the ids are list positions, not form names. Each button keeps its form key in the "form"
  // property, which the click handler reads back and passes to setForm.
  const QList<QPair<QString, QString>> forms{{QStringLiteral("live"), QStringLiteral("真人短剧")},
                                             {QStringLiteral("anim"), QStringLiteral("动画")},
                                             {QStringLiteral("doc"), QStringLiteral("纪实")}};
  for (int i = 0; i < forms.size(); ++i) {
    auto* b = boardButton(forms.at(i).second, left, "sbChoice");
    b->setCheckable(true);
    b->setProperty("form", forms.at(i).first);
    forms_->addButton(b, i);
    formRow->addWidget(b);
  }
  forms_->button(0)->setChecked(true);
  connect(forms_, &QButtonGroup::idClicked, this,
          [this](int id) { setForm(forms_->button(id)->property("form").toString()); });
  lc->addLayout(formRow);

  lc->addWidget(boardLabel(QStringLiteral("额外要求（可留空）"), left, "sbSection"));
  hint_ = new QPlainTextEdit(left);
  hint_->setObjectName(QStringLiteral("sbHint"));
  hint_->setPlaceholderText(QStringLiteral("例：开场多给两个环境空镜；不要给皇帝特写以外的仰拍"));
  hint_->setFixedHeight(64);
  lc->addWidget(hint_);
  // Both lines are filled by refreshSide and hidden when there is nothing to show.
  chosenLine_ = boardLabel(QString(), left, "sbDim");
  storedLine_ = boardLabel(QString(), left, "sbDim");
  lc->addWidget(chosenLine_);
  lc->addWidget(storedLine_);
  body->addWidget(left);

  auto* right = new QVBoxLayout;
  right->setSpacing(6);
  auto* shotsHead = new QHBoxLayout;
  shotsHead->addWidget(boardLabel(QStringLiteral("镜头"), this, "sbSection"));
  meta_ = boardLabel(QString(), this, "sbDim");
  shotsHead->addWidget(meta_, 1);
  right->addLayout(shotsHead);
  check_ = boardLabel(QString(), this, "sbWarn");
  check_->setWordWrap(true);
  check_->hide();
  right->addWidget(check_);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("sbScroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  cards_ = new QWidget(scroll);
  cards_->setObjectName(QStringLiteral("sbCards"));
  // Item 0 of cardsLayout_ is always empty_; refreshShots keeps it and rebuilds everything after
  // it.
  cardsLayout_ = new QVBoxLayout(cards_);
  cardsLayout_->setContentsMargins(0, 0, 6, 0);
  cardsLayout_->setSpacing(8);
  // Placeholder shown when there are no shots and no run; the stretches above and below centre its
  // two lines.
  empty_ = new QWidget(cards_);
  auto* ec = new QVBoxLayout(empty_);
  ec->addStretch(1);
  for (const QString& t : {QStringLiteral("左边选一集，点右下「开始拆镜」。"),
                           QStringLiteral("拆出来的是镜头表，不改正文；改完可以导出成 md。")}) {
    auto* l = boardLabel(t, empty_, "sbDim");
    l->setAlignment(Qt::AlignCenter);
    ec->addWidget(l);
  }
  ec->addStretch(1);
  cardsLayout_->addWidget(empty_, 1);
  scroll->setWidget(cards_);
  right->addWidget(scroll, 1);
  body->addLayout(right, 1);
  col->addLayout(body, 1);

  auto* foot = new QHBoxLayout;
  foot->setSpacing(8);
  message_ = boardLabel(QString(), this, "sbMessage");
  message_->setWordWrap(true);
  foot->addWidget(message_, 1);
  foot->addStretch(0);  // keeps the buttons right while there is no message
  // start_ and stopBtn_ share the footer, and refreshButtons shows exactly one of them, chosen by
  // running().
  start_ = boardButton(QStringLiteral("开始拆镜"), this, "sbPrimary");
  connect(start_, &QPushButton::clicked, this, &StoryboardPanel::start);
  stopBtn_ = boardButton(QStringLiteral("停止"), this);
  connect(stopBtn_, &QPushButton::clicked, this, &StoryboardPanel::stop);
  copy_ = boardButton(QStringLiteral("复制分镜稿"), this);
  connect(copy_, &QPushButton::clicked, this, &StoryboardPanel::copyText);
  export_ = boardButton(QStringLiteral("导出 md"), this);
  connect(export_, &QPushButton::clicked, this, &StoryboardPanel::exportMarkdown);
  for (QPushButton* b : {start_, stopBtn_, copy_, export_}) foot->addWidget(b);
  col->addLayout(foot);
}

// Builds one sheet scoped under #storyboardPanel. The placeholders %1 to %6 are bg, fg, dim, line,
// the warning colour and the raised card colour, in the .arg order at the end.
void StoryboardPanel::styleSelf() {
  const ThemeColors& c = colors_;
  const QColor bg(c.bg);
  // A background with lightness above 128 counts as light. Cards are then drawn slightly darker
  // than the page; on a dark page they are slightly lighter.
  const bool light = bg.lightness() > 128;
  // Warnings keep their hue but darken on paper, so they stay readable.
  const QString warn = light ? QStringLiteral("#9a5b12") : QStringLiteral("#d8a25a");
  const QString raised = light ? bg.darker(104).name() : bg.lighter(118).name();
  setStyleSheet(
      QStringLiteral(
          "#storyboardPanel { background: %1; border: 1px solid %4; border-radius: 6px; }"
          "#storyboardPanel QLabel { color: %2; background: transparent; }"
          "#storyboardPanel QLabel#sbTitle { font-size: 16px; font-weight: bold; }"
          "#storyboardPanel QLabel#sbSection { font-weight: bold; padding-top: 4px; }"
          "#storyboardPanel QLabel#sbDim { color: %3; font-size: 12px; }"
          "#storyboardPanel QLabel#sbWarn, #storyboardPanel QLabel#sbMessage { color: %5; font-size: 12px; }"
          "#storyboardPanel QLabel#sbShotNo { font-weight: bold; }"
          "#storyboardPanel QWidget#sbNotice { border: 1px solid %5; border-radius: 4px; }"
          "#storyboardPanel QFrame#sbCard { background: %6; border: 1px solid %4; border-radius: 4px; }"
          "#storyboardPanel QLineEdit, #storyboardPanel QPlainTextEdit, #storyboardPanel QComboBox,"
          " #storyboardPanel QSpinBox { background: transparent; color: %2; border: 1px solid %4;"
          " border-radius: 3px; padding: 2px 6px; }"
          "#storyboardPanel QComboBox QAbstractItemView { background: %1; color: %2; }"
          "#storyboardPanel QPushButton { color: %2; background: transparent; border: 1px solid %4;"
          " border-radius: 3px; padding: 4px 12px; font-size: 12px; }"
          "#storyboardPanel QPushButton:checked { color: %5; border-color: %5; }"
          "#storyboardPanel QPushButton:disabled { color: %3; }"
          "#storyboardPanel QPushButton#sbPrimary { border-color: %5; color: %5; }"
          "#storyboardPanel QPushButton#sbPrimary:disabled { border-color: %4; color: %3; }"
          "#storyboardPanel QToolButton#sbClose { color: %2; background: transparent; border: none;"
          " font-size: 18px; padding: 0 6px; }"
          "#storyboardPanel QListWidget { background: transparent; color: %2; border: 1px solid %4;"
          " border-radius: 3px; }"
          "#storyboardPanel QListWidget::item { border-bottom: 1px solid %4; padding: 4px 2px; }"
          "#storyboardPanel QListWidget::item:selected { background: %4; color: %2; }"
          "#storyboardPanel QScrollArea, #storyboardPanel QWidget#sbCards { background: transparent; }"
          "#storyboardPanel QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }"
          "#storyboardPanel QScrollBar::handle:vertical { background: %3; border-radius: 4px; min-height: "
          "32px; }"
          "#storyboardPanel QScrollBar::add-line:vertical, #storyboardPanel QScrollBar::sub-line:vertical {"
          " height: 0; }"
          "#storyboardPanel QScrollBar::add-page:vertical, #storyboardPanel QScrollBar::sub-page:vertical {"
          " background: transparent; }")
          .arg(c.bg, c.fg, c.dim, c.line, warn, raised));
  // The placeholder colour goes through the palette, since the sheet sets none for it.
  QPalette pal = palette();
  pal.setColor(QPalette::PlaceholderText, QColor(c.ph));
  setPalette(pal);
}

void StoryboardPanel::followTheme() {
  const ThemeColors c = themeColors(ctx_.preferences().settings().bg);
  // Equal colours mean there is nothing to restyle, so unrelated settings changes skip rebuilding
  // the sheet.
  if (c == colors_) return;
  colors_ = c;
  styleSelf();
}

// Takes a fresh copy of the work's episodes and texts on every call, even during a run. It changes
// the chosen episode, the loaded shots and the message only while idle.
void StoryboardPanel::open(const QString& workId, const QList<Episode>& episodes,
                           const QString& currentChapterId, const QHash<QString, QString>& blockTexts,
                           const QString& unit) {
  // Switching works drops the old choice so it can't match an id in the new work; during a run the
  // choice is left alone.
  if (workId != workId_ && !running()) chosen_.clear();
  workId_ = workId;
  episodes_ = episodes;
  texts_ = blockTexts;
  unit_ = unit;
  if (!running()) {
    // The choice is made in this order: the editor's current chapter if it is an episode here,
    // else the previous choice if it is still listed, else the first episode, else none. For
    // example, with the current chapter absent from the list and chosen_ still listed, chosen_
    // stays.
    const auto has = [this](const QString& id) {
      return std::any_of(episodes_.begin(), episodes_.end(), [&](const Episode& e) { return e.id == id; });
    };
    if (has(currentChapterId))
      chosen_ = currentChapterId;
    else if (!has(chosen_))
      chosen_ = episodes_.isEmpty() ? QString() : episodes_.first().id;
    loadStored();
    setMessage({});
  }
  subtitle_->setText(subtitle());
  const ai::ModelProfile profile = ctx_.profiles().currentProfile();
  // A blank model name shows a placeholder instead. The ready check runs again on each open.
  model_->setText(profile.model.trimmed().isEmpty() ? QStringLiteral("未选模型") : profile.model);
  notReady_->setVisible(!ai::isProfileReady(profile));
  refreshEpisodes();
  refreshSide();
  refreshShots();
  // The panel sits over other widgets: it is raised, then takes focus so Escape reaches it.
  show();
  raise();
  setFocus();
}

QString StoryboardPanel::subtitle() const {
  return QStringLiteral("一") + unit_ + QStringLiteral("剧本拆成镜头，改完导出，下一步拿去生成视频");
}

// Escape, the × button and the notice's button all come here, so all of them are refused during a
// run.
void StoryboardPanel::closePanel() {
  if (running()) {
    setMessage(QStringLiteral("还在拆，先点「停止」再关"));
    return;
  }
  hide();
  Q_EMIT closed();
}

void StoryboardPanel::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    closePanel();
    return;
  }
  QFrame::keyPressEvent(event);
}

// Returns a pointer into episodes_, valid until the next open() replaces the list. It is null when
// chosen_ matches no episode, including when chosen_ is empty.
const StoryboardPanel::Episode* StoryboardPanel::chosenEpisode() const {
  for (const Episode& e : episodes_)
    if (e.id == chosen_) return &e;
  return nullptr;
}

// Choosing reloads the kept list for that episode, which replaces any card edits made on the
// previous one.
void StoryboardPanel::chooseEpisode(const QString& id) {
  if (running()) return;
  chosen_ = id;
  loadStored();
  setMessage({});
  refreshEpisodes();
  refreshSide();
  refreshShots();
}

void StoryboardPanel::setShotLimit(int limit) {
  // Only 20 and 60 are kept as given; any other value, 40 included, becomes
  // storyboard::kDefaultShotLimit. The matching button is then checked by id, if one exists.
  limit_ = (limit == 20 || limit == 60) ? limit : storyboard::kDefaultShotLimit;
  if (QAbstractButton* b = limits_->button(limit_)) b->setChecked(true);
}

void StoryboardPanel::setForm(const QString& form) {
  // Unknown form names fall back to "live". The buttons are synced through their "form" property,
  // so a call from code also moves the check mark.
  form_ = (form == u"anim" || form == u"doc") ? form : QStringLiteral("live");
  for (QAbstractButton* b : forms_->buttons()) b->setChecked(b->property("form").toString() == form_);
}

void StoryboardPanel::setHint(const QString& hint) { hint_->setPlainText(hint); }

// Reads the kept list for (workId_, chosen_). With none, shots_ empties and storedAt_ becomes 0,
// which refreshSide reads as never split.
void StoryboardPanel::loadStored() {
  const auto stored = storyboard::storedBoard(ctx_.kv(), workId_, chosen_);
  shots_ = stored ? stored->shots : QList<storyboard::Shot>();
  storedAt_ = stored ? stored->at : 0;
}

void StoryboardPanel::setMessage(const QString& text) {
  message_->setText(text);
  // The label hides when empty so it takes no room in the footer.
  message_->setVisible(!text.isEmpty());
}

QString StoryboardPanel::message() const { return message_->text(); }
QString StoryboardPanel::metaText() const { return meta_->text(); }
// Empty whenever the check line is hidden, that is with no shots or no issues.
QString StoryboardPanel::checkText() const { return check_->isHidden() ? QString() : check_->text(); }

// Rebuilds the list from scratch and marks episodes that have a kept list. Signals are blocked
// while items are added and the current one is set.
void StoryboardPanel::refreshEpisodes() {
  const QSet<QString> stored = storyboard::storedBoardIds(ctx_.kv(), workId_);
  QSignalBlocker block(list_);
  list_->clear();
  for (const Episode& e : episodes_) {
    QString meta = QStringLiteral("%1 字").arg(e.chars);
    if (stored.contains(e.id)) meta += QStringLiteral("　已拆");
    // Each item has two lines: the title, then the character count with the optional mark.
    auto* item = new QListWidgetItem(e.title + u'\n' + meta, list_);
    item->setData(Qt::UserRole, e.id);
    if (e.id == chosen_) list_->setCurrentItem(item);
  }
  list_->setVisible(!episodes_.isEmpty());
  listEmpty_->setVisible(episodes_.isEmpty());
}

void StoryboardPanel::refreshSide() {
  const Episode* e = chosenEpisode();
  // For example, a title with 1200 characters reads "<title> · 1200 字". The line hides when no
  // episode is chosen.
  chosenLine_->setText(e ? QStringLiteral("%1 · %2 字").arg(e->title).arg(e->chars) : QString());
  chosenLine_->setVisible(e != nullptr);
  // storedAt_ is in milliseconds since the epoch and shown in local time; 0 means no kept list.
  storedLine_->setText(storedAt_ > 0
                           ? QStringLiteral("上次拆于 ") + QDateTime::fromMSecsSinceEpoch(storedAt_).toString(
                                                               QStringLiteral("yyyy/M/d HH:mm:ss"))
                           : QString());
  storedLine_->setVisible(storedAt_ > 0);
  refreshButtons();
}

void StoryboardPanel::refreshButtons() {
  const Episode* e = chosenEpisode();
  // Start needs a chosen episode with non-blank text. An id missing from texts_ gives an empty
  // value and so counts as blank.
  const bool hasText = e && !texts_.value(e->id).trimmed().isEmpty();
  const bool busy = running();
  start_->setVisible(!busy);
  start_->setText(shots_.isEmpty() ? QStringLiteral("开始拆镜") : QStringLiteral("重拆这一集"));
  start_->setEnabled(hasText);
  stopBtn_->setVisible(busy);
  // Copy and export need shots and no run, the same test that copyText and exportMarkdown repeat.
  copy_->setEnabled(!busy && !shots_.isEmpty());
  export_->setEnabled(!busy && !shots_.isEmpty());
  list_->setEnabled(!busy);
}

void StoryboardPanel::refreshSummary() {
  if (running()) {
    // During a run the meta line shows the rotating status instead of counts, since start()
    // cleared shots_.
    meta_->setText(QStringLiteral("正在拆 · ") + boardStatuses().at(statusStep_ % boardStatuses().size()));
  } else if (!shots_.isEmpty()) {
    const storyboard::ShotCheck c = storyboard::checkShots(shots_);
    meta_->setText(QStringLiteral("%1 镜 · 约 %2 秒 · %3 场").arg(c.count).arg(c.seconds).arg(c.scenes));
  } else {
    meta_->setText(QStringLiteral("还没拆"));
  }
  const storyboard::ShotCheck c = storyboard::checkShots(shots_);
  check_->setText(QStringLiteral("体检：") + c.issues.join(QStringLiteral("；")));
  // The check line appears only with shots and at least one issue; issues are joined by "；".
  check_->setVisible(!shots_.isEmpty() && !c.issues.isEmpty());
}

void StoryboardPanel::refreshShots() {
  // Deleted at once: no card's own signal ever leads here, and a card left for later would
  // still be painted over the new ones.
  while (cardsLayout_->count() > 1) {
    // Taking index 1 over and over removes everything after empty_, including the trailing
    // stretch, whose item holds no widget.
    QLayoutItem* item = cardsLayout_->takeAt(1);
    delete item->widget();
    delete item;
  }
  // empty_ also stays hidden during a run, even though shots_ is empty then.
  empty_->setVisible(shots_.isEmpty() && !running());
  // Cards are rebuilt for every shot, so each card's captured index matches its place in shots_. A
  // stretch then keeps short lists at the top.
  for (int i = 0; i < shots_.size(); ++i) cardsLayout_->addWidget(shotCard(i));
  if (!shots_.isEmpty()) cardsLayout_->addStretch(1);
  refreshSummary();
  refreshButtons();
}

// Builds one editable card for shots_[index]. Its widgets write back into that element on every
// change.
QWidget* StoryboardPanel::shotCard(int index) {
  const storyboard::Shot& s = shots_.at(index);
  // Values are set before any signal is connected, so filling the card writes nothing back to
  // shots_.
  auto* card = new QFrame(cards_);
  card->setObjectName(QStringLiteral("sbCard"));
  auto* g = new QGridLayout(card);
  g->setContentsMargins(10, 8, 10, 8);
  g->setHorizontalSpacing(8);
  g->setVerticalSpacing(6);
  g->addWidget(boardLabel(QStringLiteral("镜 %1").arg(s.no), card, "sbShotNo"), 0, 0);
  auto* sec = new QSpinBox(card);
  // A model value outside 1..storyboard::kMaxEditedSec is clamped by the spin box when shown.
  sec->setRange(1, storyboard::kMaxEditedSec);
  sec->setValue(s.sec);
  auto* secRow = new QHBoxLayout;
  secRow->setSpacing(4);
  secRow->addWidget(sec);
  secRow->addWidget(boardLabel(QStringLiteral("秒"), card, "sbDim"));
  auto* size = new QComboBox(card);
  size->addItems(storyboard::shotSizes());
  size->setCurrentText(s.size);
  secRow->addWidget(size);
  g->addLayout(secRow, 0, 1);
  auto* scene = new QLineEdit(s.scene, card);
  scene->setPlaceholderText(QStringLiteral("场景"));
  g->addWidget(scene, 0, 2, 1, 2);
  auto* frame = new QPlainTextEdit(s.frame, card);
  frame->setPlaceholderText(QStringLiteral("画面：谁、在哪、做什么"));
  frame->setFixedHeight(52);
  g->addWidget(frame, 1, 0, 1, 4);
  auto* line = new QLineEdit(s.line, card);
  line->setPlaceholderText(QStringLiteral("台词（没有就空）"));
  auto* sfx = new QLineEdit(s.sfx, card);
  sfx->setPlaceholderText(QStringLiteral("音效（没有就空）"));
  g->addWidget(line, 2, 0, 1, 3);
  g->addWidget(sfx, 2, 3);
  g->setColumnStretch(2, 2);
  g->setColumnStretch(3, 1);

  // Edits change the list in memory only; copying and export read it from here.
  connect(sec, &QSpinBox::valueChanged, this, [this, index](int v) {
    shots_[index].sec = v;
    refreshSummary();
  });
  connect(size, &QComboBox::currentTextChanged, this, [this, index](const QString& v) {
    shots_[index].size = v;
    refreshSummary();
  });
  connect(scene, &QLineEdit::textChanged, this, [this, index](const QString& v) {
    shots_[index].scene = v;
    refreshSummary();
  });
  connect(frame, &QPlainTextEdit::textChanged, this, [this, index, frame] {
    // QPlainTextEdit::textChanged carries no text, so the lambda reads it from the captured
    // editor.
    shots_[index].frame = frame->toPlainText();
    refreshSummary();
  });
  // Dialogue and sound edits write back without calling refreshSummary, so the meta and check
  // lines don't change on them.
  connect(line, &QLineEdit::textChanged, this, [this, index](const QString& v) { shots_[index].line = v; });
  connect(sfx, &QLineEdit::textChanged, this, [this, index](const QString& v) { shots_[index].sfx = v; });
  return card;
}

// Schedules one status step kBoardStatusMs ahead. Each firing clears statusTask_ and stops if the
// run has ended; otherwise it advances statusStep_, redraws and schedules the next step. One tick
// is pending per run, and statusTask_ holds its id so it can be cancelled.
void StoryboardPanel::tickStatus() {
  statusTask_ = ctx_.scheduler().after(kBoardStatusMs, this, [this] {
    statusTask_ = 0;
    if (!running()) return;
    ++statusStep_;
    refreshSummary();
    tickStatus();
  });
}

void StoryboardPanel::start() {
  const Episode* e = chosenEpisode();
  // Without a chosen episode, or while a run is going, this returns silently; the refusals below
  // leave a message instead.
  if (!e || running()) return;
  const ai::ModelProfile profile = ctx_.profiles().currentProfile();
  if (!ai::isProfileReady(profile)) {
    setMessage(ai::notReadyMessage(profile));
    return;
  }
  const QString script = texts_.value(e->id);
  if (script.trimmed().isEmpty()) {
    setMessage(QStringLiteral("这一集没有正文（或正文还没从库里读出来）"));
    return;
  }
  // The limit is in characters as counted by text::charCount, not in QString units.
  const qsizetype n = text::charCount(script);
  if (n > storyboard::kMaxScriptChars) {
    setMessage(QStringLiteral("这一集 %1 字，超过单次拆镜上限 %2 字，先拆成两集再拆镜")
                   .arg(n)
                   .arg(storyboard::kMaxScriptChars));
    return;
  }
  // The prompt captures the form, title, limit, hint and script as they are now; later changes to
  // the choices don't reach a running request.
  const QString user =
      storyboard::storyboardUserPrompt(form_, e->title, limit_, hint_->toPlainText(), script);
  // The episode id is fixed here, so the result is kept under the episode that was split.
  const QString runId = e->id;
  // The old cards go away for the run, but the kept list is still in the store.
  shots_.clear();
  stop_ = std::make_shared<storyboard::BoardStop>();
  statusStep_ = 0;
  setMessage({});
  refreshShots();
  tickStatus();
  // The callback compares stop_ with this pointer, so an answer takes effect only while this run's
  // handle is the current one.
  const storyboard::BoardStop* runStop = stop_.get();
  storyboard::runStoryboard(
      ctx_.capabilities(), profile, workId_, e->title, user, stop_,
      [this, guard = QPointer<StoryboardPanel>(this), runStop, runId](const storyboard::BoardOutcome& o) {
        // The QPointer covers a deleted panel; the handle check covers stop_ having been emptied
        // by the destructor or replaced.
        if (!guard || stop_.get() != runStop) return;
        // Resetting stop_ first makes running() false for the refreshes below.
        stop_.reset();
        if (statusTask_) ctx_.scheduler().cancel(statusTask_);
        statusTask_ = 0;
        QString text;
        if (o.stopped) {
          text = QStringLiteral("已停止");
        } else if (!o.error.isEmpty()) {
          text = boardErrorText(o.error);
        } else if (o.parse.shots.isEmpty()) {
          text = QStringLiteral("模型没按镜头表格式回，换个模型或点重拆");
        } else {
          // A good parse is stored at once with the clock's time, then shown. The message gives
          // counts and either a pass note or the first issue, for example "12 镜、约 45 秒；格式过关".
          const qint64 at = ctx_.clock().nowMs();
          storyboard::storeBoard(ctx_.kv(), workId_, runId, o.parse.shots, at);
          shots_ = o.parse.shots;
          storedAt_ = at;
          const storyboard::ShotCheck c = storyboard::checkShots(shots_);
          text = QStringLiteral("%1 镜、约 %2 秒").arg(c.count).arg(c.seconds) +
                 (c.issues.isEmpty() ? QStringLiteral("；格式过关")
                                     : QStringLiteral("；体检：") + c.issues.first());
          // fallback marks a reply that was parsed from plain lines rather than the table format.
          if (o.parse.fallback) text += QStringLiteral("（模型回的是行格式，已按兜底解析，建议看一眼）");
        }
        // Without a new list the stored one stays what the author sees: clearing it at the
        // start must not cost the last good result.
        if (o.stopped || !o.error.isEmpty() || o.parse.shots.isEmpty()) loadStored();
        setMessage(text);
        refreshEpisodes();
        refreshSide();
        refreshShots();
      });
}

// Only asks the run to stop. stop_ stays set and the panel stays busy until the outcome arrives
// and the callback resets it.
void StoryboardPanel::stop() {
  if (!stop_) return;
  setMessage(QStringLiteral("正在停…（等这次回包收完就停，已有结果会留下）"));
  // A local reference keeps the handle alive through stop() even if stop_ is reset during the
  // call.
  auto s = stop_;
  s->stop();
}

// The copy is checked by reading the clipboard back; a mismatch, or no clipboard at all, produces
// a message suggesting export instead.
void StoryboardPanel::copyText() {
  const Episode* e = chosenEpisode();
  if (shots_.isEmpty() || running() || !e) return;
  const QString text = storyboard::storyboardText(e->title, shots_);
  QClipboard* clip = QGuiApplication::clipboard();
  if (clip) clip->setText(text);
  setMessage(clip && clip->text() == text ? QStringLiteral("分镜稿已复制到剪贴板")
                                          : QStringLiteral("复制失败，可以导出 md"));
}

// The file name comes from the episode title, and the writer's location comes from ctx_.places().
// The message shows only the saved file's name, or the error text.
void StoryboardPanel::exportMarkdown() {
  const Episode* e = chosenEpisode();
  if (shots_.isEmpty() || running() || !e) return;
  const QString name = storyboard::storyboardFileName(e->title);
  const exchange::ExportWriter writer = exchange::ExportWriter::forPlaces(ctx_.places());
  const auto r =
      writer.saveFile(name, storyboard::storyboardText(e->title, shots_).toUtf8(), tasks::CancelToken());
  setMessage(r ? QStringLiteral("已导出 ") + QFileInfo(r.value()).fileName()
               : QStringLiteral("导出失败：") + r.error());
}

}  // namespace penvale
