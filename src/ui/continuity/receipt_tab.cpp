/*
 * Edits one chapter's receipt (time, place, one-sentence summary, ticks for its planned events,
 * and lists of character, item, knowledge, secret and foreshadow lines) under a local continuity
 * check over the confirmed receipts. receipt_ is the working copy: load replaces it from
 * DirectorInputs, every field writes into it as the author types, and each list is drawn again
 * from it by its own rebuild method after an add, remove or accept. extract sends the chapter
 * through queueReceiptExtraction and lets only the answer of the latest unstopped run replace
 * receipt_. The tab stores nothing itself: it emits receiptRequested, ignoreCanonRequested and
 * needConfig for its owner.
 */
#include "ui/continuity/receipt_tab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <functional>
#include <utility>

#include "core/clock.h"
#include "core/text.h"
#include "logic/ai/profile_store.h"
#include "logic/ai/profiles.h"
#include "logic/continuity/receipt_job.h"
#include "logic/continuity/receipt_names.h"
#include "logic/workspace/app_context.h"
#include "ui/outline/outline_view_kit.h"

namespace penvale {

using namespace continuity;

namespace {

const QString kRtPendingHint = QStringLiteral("没给原句，先挂这儿不进账");
const QString kRtSecretPendingHint = QStringLiteral("没给原句，先挂这儿不进账（后面几章不会把它当已成立）");
// An item name longer than this many code points gets the hint to shorten it: 10 passes, 11 does
// not.
constexpr int kRtLongItemName = 10;

QLabel* rtLabel(const QString& text, QWidget* parent, const char* name) {
  auto* l = new QLabel(text, parent);
  // Plain text, since chapter quotes and model messages are shown through these labels.
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  l->setObjectName(QString::fromLatin1(name));
  return l;
}

QPushButton* rtButton(const QString& text, QWidget* parent, const char* name) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setCursor(Qt::PointingHandCursor);
  b->setFocusPolicy(Qt::NoFocus);
  return b;
}

QLineEdit* rtField(const QString& text, const QString& placeholder, QWidget* parent, const char* name) {
  auto* f = new QLineEdit(text, parent);
  f->setObjectName(QString::fromLatin1(name));
  f->setPlaceholderText(placeholder);
  // The cursor goes back to 0 so a long value shows its start.
  f->setCursorPosition(0);
  return f;
}

void rtClear(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    // A button of the old rows may be the one whose click rebuilds them.
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    // Nested layouts, such as a row's field line or its pending line, are emptied too, so their
    // widgets go with the row.
    if (QLayout* l = item->layout()) rtClear(l);
    delete item;
  }
}

// One line of a list: its fields and "×" on top, the quote and the pending choice below.
struct RtRow {
  // Owns every widget of the row, so clearing the list removes them with it.
  QFrame* frame;
  // The top line; the × button is added first and callers insert their fields before it.
  QHBoxLayout* fields;
  // Stacks the field line above the quote and the pending line.
  QVBoxLayout* column;
};

// The remove callback is connected with the frame as context, so the connection ends when the
// frame is deleted; callers pass one that drops the line from receipt_ and rebuilds.
RtRow rtRow(QWidget* parent, const char* name, const std::function<void()>& remove) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(QString::fromLatin1(name));
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  auto* fields = new QHBoxLayout;
  fields->setSpacing(6);
  column->addLayout(fields);
  auto* x = rtButton(QStringLiteral("×"), frame, "rtRemove");
  x->setToolTip(QStringLiteral("删掉这一行"));
  QObject::connect(x, &QPushButton::clicked, frame, remove);
  fields->addWidget(x, 0);
  return {frame, fields, column};
}

void rtQuote(const RtRow& row, const QString& quote) {
  // A line without a quote gets no quote label.
  if (quote.isEmpty()) return;
  row.column->addWidget(rtLabel(QStringLiteral("原句：") + quote, row.frame, "rtQuote"));
}

// "这条是真的" clears the pending mark, "不要" drops the line.
void rtPending(const RtRow& row, const QString& hint, const std::function<void()>& accept,
               const std::function<void()>& reject) {
  auto* line = new QHBoxLayout;
  line->setSpacing(6);
  line->addWidget(rtLabel(hint, row.frame, "rtPending"), 1);
  auto* yes = rtButton(QStringLiteral("这条是真的"), row.frame, "rtAccept");
  auto* no = rtButton(QStringLiteral("不要"), row.frame, "rtReject");
  QObject::connect(yes, &QPushButton::clicked, row.frame, accept);
  QObject::connect(no, &QPushButton::clicked, row.frame, reject);
  line->addWidget(yes);
  line->addWidget(no);
  row.column->addLayout(line);
}

// Each choice stores the enum as int data and the current value is found with findData; a value
// not in values gives -1 and leaves no choice selected, and readers turn currentData back into the
// enum.
template <typename E>
QComboBox* rtCombo(QWidget* parent, const char* name, const QList<E>& values, E current,
                   QString (*label)(E)) {
  auto* box = new QComboBox(parent);
  box->setObjectName(QString::fromLatin1(name));
  box->setFocusPolicy(Qt::StrongFocus);
  for (E v : values) box->addItem(label(v), int(v));
  box->setCurrentIndex(box->findData(int(current)));
  return box;
}

// These lists fix the order of the combo choices; an enum value missing from them cannot be
// picked.
const QList<CharState> kRtStates{CharState::Alive, CharState::Hurt, CharState::Missing, CharState::Dead,
                                 CharState::Changed};
const QList<ItemAction> kRtItemActions{ItemAction::Gain, ItemAction::Lose, ItemAction::Move, ItemAction::Use,
                                       ItemAction::Keep};
const QList<PromiseAction> kRtPromiseActions{PromiseAction::Plant, PromiseAction::Advance,
                                             PromiseAction::Payoff};

// An event without an id gives an empty string, which is the key its tick is kept under.
QString rtEventId(const QJsonObject& ev) { return ev.value(QStringLiteral("id")).toString(); }

}  // namespace

ReceiptTab::ReceiptTab(AppContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("receiptTab"));
  setAttribute(Qt::WA_StyledBackground);
  // The tab uses the dark colours until setColors brings the theme; build must come first because
  // styling and showing the receipt need its widgets.
  colors_ = themeColors(QStringLiteral("dark"));
  build();
  styleSelf();
  showReceipt();
  rebuildIssues();
}

ReceiptTab::~ReceiptTab() = default;

// Adds a head line with the title, the hint taking the spare width (or a stretch), and the add
// buttons, then an empty body under it; sections stand in the order build calls this.
QVBoxLayout* ReceiptTab::section(const QString& title, const QString& hint, QList<QPushButton*> adds) {
  QWidget* content = content_;
  auto* head = new QHBoxLayout;
  head->setSpacing(6);
  head->addWidget(rtLabel(title, content, "rtSection"));
  if (!hint.isEmpty())
    head->addWidget(rtLabel(hint, content, "rtDim"), 1);
  else
    head->addStretch(1);
  for (QPushButton* b : adds) head->addWidget(b);
  column_->addLayout(head);
  auto* body = new QVBoxLayout;
  body->setSpacing(6);
  column_->addLayout(body);
  return body;
}

void ReceiptTab::build() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(8);

  // Lead, the model's button and the message line stay in view while the lists scroll.
  auto* lead =
      rtLabel(QStringLiteral("每章定稿后，把这一章真正改变了什么记下来；以后写到第 30 章，AI 先读这本账。"),
              this, "rtLead");
  auto* top = new QHBoxLayout;
  top->addWidget(lead, 1);
  extract_ = rtButton(QStringLiteral("AI 从正文抽回执"), this, "rtExtract");
  connect(extract_, &QPushButton::clicked, this, &ReceiptTab::extract);
  top->addWidget(extract_, 0, Qt::AlignTop);
  stop_ = rtButton(QStringLiteral("停下"), this, "rtStop");
  stop_->setToolTip(QStringLiteral("不等这次的回包了"));
  stop_->hide();
  connect(stop_, &QPushButton::clicked, this, &ReceiptTab::stop);
  top->addWidget(stop_, 0, Qt::AlignTop);
  outer->addLayout(top);
  message_ = rtLabel(QString(), this, "rtMessage");
  message_->hide();
  outer->addWidget(message_);

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("rtScroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  content_ = new QWidget;
  content_->setObjectName(QStringLiteral("rtContent"));
  column_ = new QVBoxLayout(content_);
  column_->setContentsMargins(0, 0, 10, 0);
  column_->setSpacing(8);
  // SetMinimumSize keeps the content from being squeezed below what its rows need, so the scroll
  // area scrolls instead.
  column_->setSizeConstraint(QLayout::SetMinimumSize);

  // The continuity check over the confirmed receipts.
  auto* checkHead = new QHBoxLayout;
  checkHead->addWidget(rtLabel(QStringLiteral("连续性体检"), content_, "rtSection"));
  issuesCount_ = rtLabel(QString(), content_, "rtDim");
  checkHead->addWidget(issuesCount_, 1);
  column_->addLayout(checkHead);
  issuesBody_ = new QVBoxLayout;
  issuesBody_->setSpacing(6);
  column_->addLayout(issuesBody_);

  // Time and place, then the one sentence.
  auto* where = new QHBoxLayout;
  where->setSpacing(8);
  time_ = rtField(QString(), QStringLiteral("故事内时间，例：天启七年 三月初五 夜"), content_, "rtTime");
  // Typing is capped at 40, 50 and 180 characters for time, place and summary; showReceipt keeps
  // longer stored values in receipt_ all the same.
  time_->setMaxLength(40);
  place_ = rtField(QString(), QStringLiteral("主要发生在哪"), content_, "rtPlace");
  place_->setMaxLength(50);
  where->addWidget(time_, 3);
  where->addWidget(place_, 2);
  column_->addLayout(where);
  timeHint_ = rtLabel(
      QStringLiteral(
          "时间写成“年号+月+日”才能和前后章对账；“当日”“本章”这类写法跨章比不了，时间倒流也就查不出来。"),
      content_, "rtWarn");
  timeHint_->hide();
  column_->addWidget(timeHint_);
  // The time is written back and checked at once, so the year hint follows the typing.
  connect(time_, &QLineEdit::textChanged, this, [this](const QString& t) {
    receipt_.time = t;
    refreshTimeHint();
  });
  connect(place_, &QLineEdit::textChanged, this, [this](const QString& t) { receipt_.place = t; });
  column_->addWidget(rtLabel(QStringLiteral("这一章一句话"), content_, "rtSection"));
  summary_ = rtField(QString(), QStringLiteral("发生了什么、结果是什么"), content_, "rtSummary");
  summary_->setMaxLength(180);
  column_->addWidget(summary_);
  // The footer is refreshed on every change, so the confirm button turns on as soon as the summary
  // is not blank.
  connect(summary_, &QLineEdit::textChanged, this, [this](const QString& t) {
    receipt_.summary = t;
    refreshFooter();
  });

  // Planned events: shown only when the chapter carries some.
  eventsBox_ = new QWidget(content_);
  eventsBox_->setObjectName(QStringLiteral("rtEvents"));
  auto* events = new QVBoxLayout(eventsBox_);
  events->setContentsMargins(0, 0, 0, 0);
  events->setSpacing(4);
  auto* eventsHead = new QHBoxLayout;
  eventsHead->addWidget(rtLabel(QStringLiteral("事件兑现"), eventsBox_, "rtSection"));
  eventsHead->addWidget(
      rtLabel(QStringLiteral("这一章承接的事件，正文里真的变了的勾上"), eventsBox_, "rtDim"), 1);
  events->addLayout(eventsHead);
  eventsBody_ = new QVBoxLayout;
  eventsBody_->setSpacing(4);
  events->addLayout(eventsBody_);
  eventsWarning_ = rtLabel(QString(), eventsBox_, "rtWarn");
  events->addWidget(eventsWarning_);
  column_->addWidget(eventsBox_);

  auto* addChar = rtButton(QStringLiteral("＋ 人物"), content_, "rtAddChar");
  connect(addChar, &QPushButton::clicked, this, [this] {
    // Each add button appends a blank line and rebuilds only its own list.
    receipt_.chars << CharLine{};
    rebuildChars();
  });
  charsBody_ = section(QStringLiteral("人物变化"), {}, {addChar});

  auto* addItem = rtButton(QStringLiteral("＋ 物品"), content_, "rtAddItem");
  connect(addItem, &QPushButton::clicked, this, [this] {
    receipt_.items << ItemLine{};
    rebuildItems();
  });
  itemsBody_ = section(QStringLiteral("物品 / 能力"), {}, {addItem});
  unbackedBox_ = new QWidget(content_);
  auto* unbacked = new QHBoxLayout(unbackedBox_);
  unbacked->setContentsMargins(0, 0, 0, 0);
  unbackedText_ = rtLabel(QString(), unbackedBox_, "rtWarn");
  unbackedDrop_ = rtButton(QString(), unbackedBox_, "rtDropUnbacked");
  connect(unbackedDrop_, &QPushButton::clicked, this, [this] {
    // The lines withoutUnbackedItems drops are judged against the chapter body; rebuildItems ends
    // with refreshUnbacked, which hides the warning once none are left.
    receipt_ = withoutUnbackedItems(receipt_, inputs_.body);
    rebuildItems();
  });
  unbacked->addWidget(unbackedText_, 1);
  unbacked->addWidget(unbackedDrop_, 0, Qt::AlignTop);
  column_->addWidget(unbackedBox_);

  auto* addKnow = rtButton(QStringLiteral("＋ 他知道了"), content_, "rtAddKnow");
  connect(addKnow, &QPushButton::clicked, this, [this] {
    receipt_.knows << KnowLine{};
    rebuildKnowledge();
  });
  auto* addUnknow = rtButton(QStringLiteral("＋ 他还不知道"), content_, "rtAddUnknow");
  connect(addUnknow, &QPushButton::clicked, this, [this] {
    receipt_.unknows << UnknowLine{};
    rebuildKnowledge();
  });
  // Known and still-unknown lines share one section, with one add button for each.
  knowsBody_ = section(QStringLiteral("知情边界"), {}, {addKnow, addUnknow});

  auto* addSecret = rtButton(QStringLiteral("＋ 秘密"), content_, "rtAddSecret");
  connect(addSecret, &QPushButton::clicked, this, [this] {
    receipt_.secrets << SecretLine{};
    rebuildSecrets();
  });
  secretsBody_ = section(QStringLiteral("秘密 / 知情"), {}, {addSecret});

  auto* addPromise = rtButton(QStringLiteral("＋ 伏笔"), content_, "rtAddPromise");
  connect(addPromise, &QPushButton::clicked, this, [this] {
    receipt_.foreshadows << PromiseLine{};
    rebuildPromises();
  });
  promisesBody_ = section(QStringLiteral("伏笔"), {}, {addPromise});
  column_->addStretch(1);
  scroll->setWidget(content_);
  outer->addWidget(scroll, 1);

  // The state of the receipt and the two ways to keep it.
  auto* foot = new QHBoxLayout;
  foot->setSpacing(8);
  confirmedLine_ = rtLabel(QString(), this, "rtConfirmed");
  foot->addWidget(confirmedLine_, 1);
  draft_ = rtButton(QStringLiteral("只存草稿"), this, "rtDraft");
  confirm_ = rtButton(QStringLiteral("确认入账"), this, "rtConfirm");
  // Both buttons go through save; only the flag tells the owner whether to confirm.
  connect(draft_, &QPushButton::clicked, this, [this] { save(false); });
  connect(confirm_, &QPushButton::clicked, this, [this] { save(true); });
  foot->addWidget(draft_);
  foot->addWidget(confirm_);
  outer->addLayout(foot);
}

void ReceiptTab::load(const DirectorInputs& inputs) {
  // Stopping first keeps an extraction started for the previous chapter from writing into the
  // receipt loaded here.
  stop();
  inputs_ = inputs;
  receipt_ = normalizedReceipt(inputs.receipt);
  // A receipt with no chapter id of its own, or a chapter number of 0 or less, takes them from the
  // inputs.
  if (receipt_.chapterId.isEmpty()) receipt_.chapterId = inputs.chapterId;
  if (receipt_.chapterNo <= 0) receipt_.chapterNo = inputs.chapterNo;
  issues_ = inputs.canon;
  issuesTotal_ = inputs.canonTotal;
  setMessage(QString());
  showReceipt();
  rebuildIssues();
}

void ReceiptTab::setIssues(const QList<ContinuityIssue>& shown, int total) {
  issues_ = shown;
  issuesTotal_ = total;
  rebuildIssues();
}

void ReceiptTab::setColors(const ThemeColors& colors) {
  // Equal colours skip restyling, since setting the sheet again re-polishes every child.
  if (colors == colors_) return;
  colors_ = colors;
  styleSelf();
}

void ReceiptTab::stop() {
  // The queued job ends at once, so a new extraction is not refused; the answer is let go.
  runToken_ = 0;
  // running_ is emptied before the old stop object is told to stop; with no run it is null and
  // skipped.
  if (auto running = std::exchange(running_, nullptr)) running->stop();
  extract_->setEnabled(true);
  extract_->setText(QStringLiteral("AI 从正文抽回执"));
  stop_->hide();
}

// Returns a copy, so a caller cannot change the tab's working receipt.
Receipt ReceiptTab::receipt() const { return receipt_; }

void ReceiptTab::showReceipt() {
  // Fields first (their signals write back what they show), then the lists.
  const Receipt r = receipt_;
  time_->setText(r.time);
  place_->setText(r.place);
  summary_->setText(r.summary);
  time_->setCursorPosition(0);
  place_->setCursorPosition(0);
  summary_->setCursorPosition(0);
  // Setting a field writes the field's text into receipt_, and a field holds at most its
  // maxLength; restoring r keeps a stored 45-character time whole although the field shows 40.
  receipt_ = r;
  refreshTimeHint();
  rebuildEvents();
  rebuildChars();
  rebuildItems();
  rebuildKnowledge();
  rebuildSecrets();
  rebuildPromises();
  // A confirmed receipt shows its confirmation time in local time as M-d HH:mm, for example 3-5
  // 21:07.
  confirmedLine_->setText(
      receipt_.confirmed()
          ? QStringLiteral("已确认入账 · ") +
                QDateTime::fromMSecsSinceEpoch(receipt_.confirmedAt).toString(QStringLiteral("M-d HH:mm"))
          : QStringLiteral("还没确认：确认后才进后续生成的硬事实。"));
  refreshFooter();
}

void ReceiptTab::rebuildIssues() {
  rtClear(issuesBody_);
  // The line always says the check is local; the whole-book total is added only when above 0.
  issuesCount_->setText(QStringLiteral("纯本地规则，不调模型") +
                        (issuesTotal_ > 0 ? QStringLiteral(" · 全书 %1 条").arg(issuesTotal_) : QString()));
  if (issues_.isEmpty()) {
    issuesBody_->addWidget(
        rtLabel(QStringLiteral("账本、物品归属、知情边界、伏笔都发现不了冲突。"), content_, "rtEmpty"));
    return;
  }
  for (const ContinuityIssue& issue : issues_) {
    auto* frame = new QFrame(content_);
    frame->setObjectName(QStringLiteral("rtIssue"));
    auto* col = new QVBoxLayout(frame);
    col->setContentsMargins(8, 6, 8, 6);
    col->setSpacing(2);
    auto* head = new QHBoxLayout;
    // Only level "warn" gets the ⚠ and the warn style; any other level shows as info.
    const bool warn = issue.level == u"warn";
    auto* label = rtLabel((warn ? QStringLiteral("⚠ ") : QString()) + issueLabel(issue.code), frame,
                          warn ? "rtIssueWarn" : "rtIssueInfo");
    label->setWordWrap(false);
    head->addWidget(label);
    head->addWidget(rtLabel(issue.message, frame, "rtIssueText"), 1);
    auto* ignore = rtButton(QStringLiteral("不是问题"), frame, "rtIgnore");
    const QString key = issue.key;
    // The key is captured by value; the tab leaves the issue in place, and the list changes only
    // when setIssues or load is called again.
    connect(ignore, &QPushButton::clicked, this, [this, key] { Q_EMIT ignoreCanonRequested(key); });
    head->addWidget(ignore, 0, Qt::AlignTop);
    col->addLayout(head);
    if (!issue.detail.isEmpty()) col->addWidget(rtLabel(issue.detail, frame, "rtDim"));
    issuesBody_->addWidget(frame);
  }
}

void ReceiptTab::rebuildEvents() {
  rtClear(eventsBody_);
  // The box hides when the chapter has no planned events; the old rows are cleared either way.
  eventsBox_->setVisible(!inputs_.eventList.isEmpty());
  for (const QJsonObject& ev : inputs_.eventList) {
    const QString id = rtEventId(ev);
    const QString title = ev.value(QStringLiteral("title")).toString().trimmed();
    const QString delta = ev.value(QStringLiteral("delta")).toString().trimmed();
    // An event without a title shows as 未命名.
    auto* box = new QCheckBox(title.isEmpty() ? QStringLiteral("未命名") : title, eventsBox_);
    box->setObjectName(QStringLiteral("rtCashed"));
    box->setProperty("eventId", id);
    box->setChecked(receipt_.cashed.contains(id));
    connect(box, &QCheckBox::toggled, this, [this, id](bool on) {
      // removeAll before appending keeps a single copy of the id in cashed however often the box
      // is toggled.
      receipt_.cashed.removeAll(id);
      if (on) receipt_.cashed << id;
      refreshEventsWarning();
    });
    eventsBody_->addWidget(box);
    auto* change =
        rtLabel(delta.isEmpty() ? QStringLiteral("（这条事件没写状态变化）") : delta, eventsBox_, "rtDim");
    // The indent puts the change text under the check box's label.
    change->setIndent(22);
    eventsBody_->addWidget(change);
  }
  refreshEventsWarning();
}

void ReceiptTab::rebuildChars() {
  rtClear(charsBody_);
  if (receipt_.chars.isEmpty())
    charsBody_->addWidget(rtLabel(QStringLiteral("没有人物状态变化就空着。"), content_, "rtEmpty"));
  for (int i = 0; i < receipt_.chars.size(); ++i) {
    const CharLine& l = receipt_.chars.at(i);
    // Handlers capture the index i, not the line; this holds because every removal rebuilds the
    // whole list, giving the remaining rows their new indexes.
    RtRow row = rtRow(content_, "rtCharRow", [this, i] {
      receipt_.chars.removeAt(i);
      rebuildChars();
    });
    auto* name = rtField(l.name, QStringLiteral("谁"), row.frame, "rtName");
    auto* state = rtCombo(row.frame, "rtState", kRtStates, l.state, &stateLabel);
    auto* note = rtField(l.note, QStringLiteral("说明（可空）"), row.frame, "rtNote");
    connect(name, &QLineEdit::textChanged, this, [this, i](const QString& t) { receipt_.chars[i].name = t; });
    connect(state, &QComboBox::currentIndexChanged, this,
            [this, i, state] { receipt_.chars[i].state = CharState(state->currentData().toInt()); });
    connect(note, &QLineEdit::textChanged, this, [this, i](const QString& t) { receipt_.chars[i].note = t; });
    // Fields go in front of the × that rtRow added first, so × stays at the right end.
    row.fields->insertWidget(0, name, 2);
    row.fields->insertWidget(1, state, 0);
    row.fields->insertWidget(2, note, 4);
    rtQuote(row, l.quote);
    charsBody_->addWidget(row.frame);
  }
}

void ReceiptTab::rebuildItems() {
  rtClear(itemsBody_);
  if (receipt_.items.isEmpty())
    itemsBody_->addWidget(rtLabel(QStringLiteral("没有物品得失就空着。"), content_, "rtEmpty"));
  for (int i = 0; i < receipt_.items.size(); ++i) {
    const ItemLine& l = receipt_.items.at(i);
    RtRow row = rtRow(content_, "rtItemRow", [this, i] {
      receipt_.items.removeAt(i);
      rebuildItems();
    });
    auto* name = rtField(l.name, QStringLiteral("东西"), row.frame, "rtName");
    auto* action = rtCombo(row.frame, "rtAction", kRtItemActions, l.action, &itemActionLabel);
    auto* holder = rtField(l.holder, QStringLiteral("在谁手里"), row.frame, "rtHolder");
    auto* note = rtField(l.note, QStringLiteral("说明（可空）"), row.frame, "rtNote");
    row.fields->insertWidget(0, name, 2);
    row.fields->insertWidget(1, action, 0);
    row.fields->insertWidget(2, holder, 2);
    row.fields->insertWidget(3, note, 3);

    rtQuote(row, l.quote);
    // A long name gets its hint and, when a short name can be read off it, "改用".
    auto* hintLine = new QWidget(row.frame);
    auto* hint = new QHBoxLayout(hintLine);
    hint->setContentsMargins(0, 0, 0, 0);
    hint->setSpacing(6);
    auto* hintText = rtLabel(QString(), hintLine, "rtWarn");
    auto* useShort = rtButton(QStringLiteral("改用"), hintLine, "rtUseShort");
    hint->addWidget(hintText, 1);
    hint->addWidget(useShort, 0, Qt::AlignTop);
    row.column->addWidget(hintLine);
    // Names over kRtLongItemName code points show the hint; when shortItemName finds a short name
    // the hint quotes it and 改用 shows, otherwise it asks for 2–8 characters and hides the button.
    auto showHint = [hintLine, hintText, useShort](const QString& itemName) {
      const bool longName = text::codePointLength(itemName) > kRtLongItemName;
      hintLine->setVisible(longName);
      if (!longName) return;
      const std::optional<QString> shortName = shortItemName(itemName);
      hintText->setText(
          QStringLiteral("名字偏长，建议改成物件通称") +
          (shortName ? QStringLiteral("「%1」").arg(*shortName) : QStringLiteral("（2–8 字）")));
      useShort->setVisible(bool(shortName));
    };
    showHint(l.name);
    connect(useShort, &QPushButton::clicked, this, [this, i] {
      // withShortName replaces the whole line, and the rebuild shows the new name in its field.
      receipt_.items[i] = withShortName(receipt_.items[i]);
      rebuildItems();
    });
    // Typing a name updates its hint live and runs the unbacked check again over the changed
    // receipt.
    connect(name, &QLineEdit::textChanged, this, [this, i, showHint](const QString& t) {
      receipt_.items[i].name = t;
      showHint(t);
      refreshUnbacked();
    });
    connect(action, &QComboBox::currentIndexChanged, this,
            [this, i, action] { receipt_.items[i].action = ItemAction(action->currentData().toInt()); });
    connect(holder, &QLineEdit::textChanged, this,
            [this, i](const QString& t) { receipt_.items[i].holder = t; });
    connect(note, &QLineEdit::textChanged, this, [this, i](const QString& t) { receipt_.items[i].note = t; });
    itemsBody_->addWidget(row.frame);
  }
  // Run once after the rows so the warning matches the list just drawn, an empty one included.
  refreshUnbacked();
}

void ReceiptTab::rebuildKnowledge() {
  rtClear(knowsBody_);
  // One empty line covers both lists and shows only when neither has a line.
  if (receipt_.knows.isEmpty() && receipt_.unknows.isEmpty())
    knowsBody_->addWidget(rtLabel(
        QStringLiteral("这章没人新知道什么、也没人还蒙在鼓里，就空着；记一条能防住下一章的降智和剧透。"),
        content_, "rtEmpty"));
  for (int i = 0; i < receipt_.knows.size(); ++i) {
    const KnowLine& l = receipt_.knows.at(i);
    auto remove = [this, i] {
      receipt_.knows.removeAt(i);
      rebuildKnowledge();
    };
    RtRow row = rtRow(content_, "rtKnowRow", remove);
    row.fields->insertWidget(0, rtLabel(QStringLiteral("知道了"), row.frame, "rtTag"));
    auto* name = rtField(l.name, QStringLiteral("谁"), row.frame, "rtName");
    auto* fact = rtField(l.fact, QStringLiteral("这一章知道了什么"), row.frame, "rtFact");
    connect(name, &QLineEdit::textChanged, this, [this, i](const QString& t) { receipt_.knows[i].name = t; });
    connect(fact, &QLineEdit::textChanged, this, [this, i](const QString& t) { receipt_.knows[i].fact = t; });
    row.fields->insertWidget(1, name, 2);
    row.fields->insertWidget(2, fact, 5);
    rtQuote(row, l.quote);
    // A pending line gets accept and reject: accept clears the mark and rebuilds, reject reuses
    // remove and drops the line as × does.
    if (l.pending)
      rtPending(
          row, kRtPendingHint,
          [this, i] {
            receipt_.knows[i].pending = false;
            rebuildKnowledge();
          },
          remove);
    knowsBody_->addWidget(row.frame);
  }
  // Still-unknown lines get no quote or pending line drawn.
  for (int i = 0; i < receipt_.unknows.size(); ++i) {
    const UnknowLine& l = receipt_.unknows.at(i);
    RtRow row = rtRow(content_, "rtUnknowRow", [this, i] {
      receipt_.unknows.removeAt(i);
      rebuildKnowledge();
    });
    auto* name = rtField(l.name, QStringLiteral("谁"), row.frame, "rtName");
    row.fields->insertWidget(0, rtLabel(QStringLiteral("还不知道"), row.frame, "rtTag"));
    auto* fact = rtField(l.fact, QStringLiteral("仍然不知道什么（别让他提前知道）"), row.frame, "rtFact");
    connect(name, &QLineEdit::textChanged, this,
            [this, i](const QString& t) { receipt_.unknows[i].name = t; });
    connect(fact, &QLineEdit::textChanged, this,
            [this, i](const QString& t) { receipt_.unknows[i].fact = t; });
    row.fields->insertWidget(1, name, 2);
    row.fields->insertWidget(2, fact, 5);
    knowsBody_->addWidget(row.frame);
  }
}

void ReceiptTab::rebuildSecrets() {
  rtClear(secretsBody_);
  if (receipt_.secrets.isEmpty())
    secretsBody_->addWidget(rtLabel(QStringLiteral("没有新秘密就空着。"), content_, "rtEmpty"));
  for (int i = 0; i < receipt_.secrets.size(); ++i) {
    const SecretLine& l = receipt_.secrets.at(i);
    auto remove = [this, i] {
      receipt_.secrets.removeAt(i);
      rebuildSecrets();
    };
    RtRow row = rtRow(content_, "rtSecretRow", remove);
    auto* secret = rtField(l.text, QStringLiteral("谁知道什么"), row.frame, "rtText");
    auto* knowers = rtField(l.knowers, QStringLiteral("知情人"), row.frame, "rtKnowers");
    connect(secret, &QLineEdit::textChanged, this,
            [this, i](const QString& t) { receipt_.secrets[i].text = t; });
    connect(knowers, &QLineEdit::textChanged, this,
            [this, i](const QString& t) { receipt_.secrets[i].knowers = t; });
    row.fields->insertWidget(0, secret, 5);
    row.fields->insertWidget(1, knowers, 2);
    rtQuote(row, l.quote);
    // Secrets get their own pending hint, which says later chapters will not treat the secret as
    // established.
    if (l.pending)
      rtPending(
          row, kRtSecretPendingHint,
          [this, i] {
            receipt_.secrets[i].pending = false;
            rebuildSecrets();
          },
          remove);
    secretsBody_->addWidget(row.frame);
  }
}

void ReceiptTab::rebuildPromises() {
  rtClear(promisesBody_);
  if (receipt_.foreshadows.isEmpty())
    promisesBody_->addWidget(rtLabel(QStringLiteral("没有伏笔埋收就空着。"), content_, "rtEmpty"));
  for (int i = 0; i < receipt_.foreshadows.size(); ++i) {
    const PromiseLine& l = receipt_.foreshadows.at(i);
    auto remove = [this, i] {
      receipt_.foreshadows.removeAt(i);
      rebuildPromises();
    };
    RtRow row = rtRow(content_, "rtPromiseRow", remove);
    auto* content = rtField(l.content, QStringLiteral("哪条伏笔"), row.frame, "rtContentField");
    auto* action = rtCombo(row.frame, "rtAction", kRtPromiseActions, l.action, &promiseActionLabel);
    connect(content, &QLineEdit::textChanged, this,
            [this, i](const QString& t) { receipt_.foreshadows[i].content = t; });
    connect(action, &QComboBox::currentIndexChanged, this, [this, i, action] {
      receipt_.foreshadows[i].action = PromiseAction(action->currentData().toInt());
    });
    row.fields->insertWidget(0, content, 5);
    row.fields->insertWidget(1, action, 0);
    rtQuote(row, l.quote);
    // Foreshadow lines share the general pending hint with the knowledge lines.
    if (l.pending)
      rtPending(
          row, kRtPendingHint,
          [this, i] {
            receipt_.foreshadows[i].pending = false;
            rebuildPromises();
          },
          remove);
    promisesBody_->addWidget(row.frame);
  }
}

// timeLacksYear alone decides whether the hint on writing the time shows.
void ReceiptTab::refreshTimeHint() { timeHint_->setVisible(timeLacksYear(receipt_.time)); }

void ReceiptTab::refreshUnbacked() {
  // An empty result hides the box and leaves its old text, which is replaced before it next shows.
  const QStringList names = unbackedItemNames(receipt_, inputs_.body);
  unbackedBox_->setVisible(!names.isEmpty());
  if (names.isEmpty()) return;
  // Names are joined into quotes, so 刀 and 玉佩 give “刀”、“玉佩”, and the drop button counts them, here
  // 删掉这 2 行.
  unbackedText_->setText(QStringLiteral("这几行没有原句，正文里也找不到名字（多半是老回执或手填的）：“%"
                                        "1”。回执会进后续硬事实，先核对是不是模型编的。")
                             .arg(names.join(QStringLiteral("”、“"))));
  unbackedDrop_->setText(QStringLiteral("删掉这 %1 行").arg(names.size()));
}

void ReceiptTab::refreshEventsWarning() {
  // Counts planned events whose id is not in cashed: with 3 events and 1 ticked the warning says
  // 2, and with all ticked it hides.
  int unchecked = 0;
  for (const QJsonObject& ev : inputs_.eventList)
    if (!receipt_.cashed.contains(rtEventId(ev))) ++unchecked;
  eventsWarning_->setVisible(unchecked > 0);
  eventsWarning_->setText(
      QStringLiteral("有 %1 条没勾：勾上代表正文兑现了，没勾代表“说要变、结果没变”，下一章别当它已经发生。")
          .arg(unchecked));
}

// Only confirm waits for a non-blank summary; the draft button stays on and save refuses a blank
// summary for it.
void ReceiptTab::refreshFooter() { confirm_->setEnabled(!receipt_.summary.trimmed().isEmpty()); }

void ReceiptTab::setMessage(const QString& text) {
  message_->setText(text);
  message_->setVisible(!text.isEmpty());
}

void ReceiptTab::extract() {
  // A nonzero token means a run is under way, so a second request is ignored.
  if (runToken_ != 0) return;
  if (inputs_.body.trimmed().isEmpty()) return setMessage(kNoChapterText);
  const ai::ModelProfile profile = ctx_.profiles().currentProfile();
  // An unready profile shows its status and emits needConfig; nothing is queued.
  if (!ai::isProfileReady(profile)) {
    setMessage(ai::notReadyMessage(profile));
    Q_EMIT needConfig();
    return;
  }
  ReceiptRequest request;
  request.chapterId = inputs_.chapterId;
  request.title = inputs_.title;
  request.chapterText = inputs_.body;
  request.options.classText = inputs_.classText;
  request.options.bible = inputs_.bible;
  request.options.memory = inputs_.memory;
  request.options.chapterNo = inputs_.chapterNo;
  // The name map is built from the cast assets of the inputs.
  request.names = characterNameMap(inputs_.castAssets);
  request.now = ctx_.clock().nowMs();
  // Each run takes a new token from lastToken_, which only grows, so an answer matches only the
  // run that asked for it even after stop set runToken_ to 0 and a later run began.
  const quint64 token = ++lastToken_;
  runToken_ = token;
  extract_->setEnabled(false);
  extract_->setText(QStringLiteral("正在抽…"));
  stop_->show();
  setMessage(QString());
  // The QPointer turns null if the tab is destroyed before the answer comes, and the callback
  // checks that first.
  QPointer<ReceiptTab> self(this);
  running_ = std::make_shared<ReceiptStop>();
  queueReceiptExtraction(
      ctx_.capabilities(), ctx_.profiles(), inputs_.workId, request,
      [self, token](const host::Result<ExtractedReceipt>& r) {
        // A stop, a re-open or a closed panel lets the answer go.
        if (!self || self->runToken_ != token) return;
        // The buttons go back to idle and runToken_ to 0 before the answer is used, whether it
        // failed or not.
        self->stop();
        if (!r.ok()) return self->setMessage(r.error());
        // The model's receipt replaces everything but the event ticks, which are kept from the
        // author's receipt.
        const QStringList cashed = self->receipt_.cashed;
        self->receipt_ = r.value().verified.receipt;
        self->receipt_.cashed = cashed;
        self->showReceipt();
        self->setMessage(r.value().message);
      },
      running_);
}

void ReceiptTab::save(bool confirm) {
  // A blank summary gets a message and nothing is emitted; otherwise the receipt goes to the owner
  // with the confirm flag, and the tab keeps no record of the save.
  if (receipt_.summary.trimmed().isEmpty()) return setMessage(QStringLiteral("一句话摘要不能空。"));
  Q_EMIT receiptRequested(receipt_, confirm);
}

void ReceiptTab::styleSelf() {
  const ThemeColors& c = colors_;
  const QString accent = outline::accentColor(c).name(), warn = outline::warnColor(c).name();
  const QColor bg(c.bg);
  // The raised colour for issue frames is the background darkened by 104 on a light theme or
  // lightened by 118 on a dark one; it fills %7 after bg, fg, dim, line, accent and warn.
  const QString raised = bg.lightness() > 128 ? bg.darker(104).name() : bg.lighter(118).name();
  setStyleSheet(
      QStringLiteral(
          "#receiptTab { background: %1; }"
          "#receiptTab QWidget#rtContent, #receiptTab QScrollArea { background: transparent; border: none; }"
          "#receiptTab QLabel { color: %2; background: transparent; }"
          "#receiptTab QLabel#rtDim, #receiptTab QLabel#rtEmpty, #receiptTab QLabel#rtQuote,"
          " #receiptTab QLabel#rtConfirmed, #receiptTab QLabel#rtLead { color: %3; font-size: 12px; }"
          "#receiptTab QLabel#rtQuote { font-style: italic; }"
          "#receiptTab QLabel#rtTag { color: %3; font-size: 12px; min-width: 48px; }"
          "#receiptTab QLabel#rtSection { font-size: 14px; font-weight: bold; padding-top: 4px; }"
          "#receiptTab QLabel#rtWarn, #receiptTab QLabel#rtPending, #receiptTab QLabel#rtIssueWarn"
          " { color: %6; font-size: 12px; }"
          "#receiptTab QLabel#rtIssueInfo { color: %5; font-size: 12px; }"
          "#receiptTab QLabel#rtIssueWarn, #receiptTab QLabel#rtIssueInfo { font-weight: bold; }"
          "#receiptTab QLabel#rtMessage { color: %5; font-size: 12px; border: 1px solid %4; border-radius: "
          "3px;"
          " padding: 4px 8px; }"
          "#receiptTab QFrame#rtIssue { background: %7; border: 1px solid %4; border-radius: 4px; }"
          "#receiptTab QLineEdit, #receiptTab QComboBox { background: transparent; color: %2;"
          " border: 1px solid %4; border-radius: 3px; padding: 2px 6px; }"
          "#receiptTab QComboBox QAbstractItemView { background: %1; color: %2; selection-background-color: "
          "%4; }"
          "#receiptTab QCheckBox { color: %2; }"
          "#receiptTab QPushButton { color: %2; background: transparent; border: 1px solid %4; "
          "border-radius: 3px;"
          " padding: 3px 10px; font-size: 12px; }"
          "#receiptTab QPushButton:hover { color: %5; border-color: %5; }"
          "#receiptTab QPushButton:disabled { color: %3; border-color: %4; }"
          "#receiptTab QPushButton#rtRemove { border: none; padding: 0 4px; font-size: 14px; color: %3; }"
          "#receiptTab QPushButton#rtRemove:hover, #receiptTab QPushButton#rtReject:hover,"
          " #receiptTab QPushButton#rtDropUnbacked { color: %6; }"
          "#receiptTab QPushButton#rtConfirm { color: %5; border-color: %5; font-weight: bold; }"
          "#receiptTab QPushButton#rtConfirm:disabled { color: %3; border-color: %4; font-weight: normal; }")
          .arg(c.bg, c.fg, c.dim, c.line, accent, warn, raised));
}

}  // namespace penvale
