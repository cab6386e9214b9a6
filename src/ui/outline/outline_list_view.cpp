/*
 * Builds the list view: a rules box first, then each volume with its plan, chapter rows and event
 * rows, paged by chapter count. refresh discards the old content and resets the cursors
 * (volumeCursor_, chapterCursor_, volumeOpen_, built_). appendUpTo then resumes from those cursors
 * on each page and inserts the new page before the "继续显示" button. Every field writes to the state
 * at once through host_.edit, and click handlers reread the state by id instead of trusting
 * captured values. Six-cell forms are built the first time they are opened, and openForms_ keeps
 * them open across refreshes.
 */
#include "ui/outline/outline_list_view.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include "logic/outline/outline_edit.h"
#include "logic/outline/outline_rules.h"
#include "logic/workspace/prompter.h"
#include "store/outlinestore.h"

namespace penvale {

namespace {

// The summary placeholder for a chapter whose text yields no snippet.
const QString kSummaryFallback = QStringLiteral("这一章发生了什么");
const QString kListDirectorTip = QStringLiteral("章导演卡：拆拍、写前检查、章后回执");

// Plain-text format means titles containing markup are shown literally rather than rendered.
QLabel* listLabel(const QString& text, QWidget* parent, const char* name = "olText") {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setObjectName(QString::fromLatin1(name));
  return l;
}

// NoFocus means clicking one of these buttons leaves keyboard focus where it was.
QPushButton* listButton(const QString& text, QWidget* parent, const char* name = "olButton") {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setCursor(Qt::PointingHandCursor);
  b->setFocusPolicy(Qt::NoFocus);
  return b;
}

QLineEdit* listField(const QString& text, const QString& placeholder, QWidget* parent, const char* name) {
  auto* f = new QLineEdit(text, parent);
  f->setObjectName(QString::fromLatin1(name));
  f->setPlaceholderText(placeholder);
  // Cursor position 0 makes a long value show its beginning instead of its end.
  f->setCursorPosition(0);
  return f;
}

// A missing key or a non-string value gives an empty string.
QString textOf(const QJsonObject& o, const char* key) { return o.value(QLatin1String(key)).toString(); }

// Qt does not re-evaluate style sheet property selectors by itself, so the widget is unpolished
// and polished again for a "missing" rule to take effect.
void markMissing(QLineEdit* field, bool missing) {
  field->setProperty("missing", missing);
  field->style()->unpolish(field);
  field->style()->polish(field);
}

// Keys pressed in the volume's rename field: Escape gives up the edit.
class RenameKeys : public QObject {
 public:
  // The filter is parented to the rename field, so it lives and dies with the field.
  RenameKeys(QObject* parent, std::function<void()> cancel) : QObject(parent), cancel_(std::move(cancel)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      cancel_();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> cancel_;
};

// A title that opens its rename on a double click.
class DoubleClicks : public QObject {
 public:
  // The double click is consumed here and does not reach the label.
  DoubleClicks(QObject* parent, std::function<void()> fn) : QObject(parent), fn_(std::move(fn)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonDblClick) {
      fn_();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> fn_;
};

struct RulesField {
  const char* key;
  QString label;
  QString placeholder;
};

// This order is the order the rule fields appear in the form; each key is stored in the state's
// "bible" object.
const QList<RulesField>& rulesFields() {
  static const QList<RulesField> fields = {
      {"premise", QStringLiteral("一句话故事"), QStringLiteral("谁、在哪儿、想要什么、为什么非做不可")},
      {"bottomLine", QStringLiteral("主角底线（不能破）"),
       QStringLiteral("再狠也不能做的事；越线就必须付代价")},
      {"powerBound", QStringLiteral("金手指 / 核心优势的边界"),
       QStringLiteral("优势从哪来、上限在哪、每次使用要付什么")},
      {"tone", QStringLiteral("文风与尺度"), QStringLiteral("叙述人称、句子长短、对话密度、能写到什么程度")},
      {"taboos", QStringLiteral("绝对不写"), QStringLiteral("降智反派、无代价打脸、靠旁白解释情绪……")},
  };
  return fields;
}

struct SixCell {
  const char* key;
  QString label;
  QString placeholder;
};

// Cells are laid out two to a grid row in this order, so "delta" lands in the third row, first
// column.
const QList<SixCell>& sixCells() {
  static const QList<SixCell> cells = {
      {"trigger", QStringLiteral("触发"), QStringLiteral("什么逼着人动")},
      {"action", QStringLiteral("行动"), QStringLiteral("他做了什么")},
      {"block", QStringLiteral("阻碍"), QStringLiteral("谁/什么挡着")},
      {"cost", QStringLiteral("代价"), QStringLiteral("为此付出什么")},
      {"delta", QStringLiteral("状态变化"), QStringLiteral("这一下改变了什么（必填）")},
      {"hook", QStringLiteral("钩子"), QStringLiteral("留给下一段的问题")},
  };
  return cells;
}

}  // namespace

OutlineListView::OutlineListView(OutlineViewHost& host, Prompter& prompter, QWidget* parent)
    : OutlineView(host, parent), prompter_(prompter) {
  setObjectName(QStringLiteral("outlineListView"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("olScroll"));
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll_);
  // Loading more rows raises the scroll maximum, so one scroll near the bottom appends at most one
  // page before the condition becomes false again.
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    QScrollBar* bar = scroll_->verticalScrollBar();
    if (bar->maximum() - value <= kListScrollReachPx && paging_.more(totalChapters())) showMore();
  });
}

// Paging counts chapters in book order; per the comment in appendUpTo, temporary chapters are not
// part of it.
int OutlineListView::totalChapters() const { return int(host_.index().order.chapters.size()); }

void OutlineListView::resetPaging() {
  paging_.reset();
  // Only a reset sends the next refresh to the top; an ordinary refresh restores the scroll
  // position.
  toTop_ = true;
}

void OutlineListView::refresh() {
  // A refresh keeps the place; a new start (another view, filter or work) begins at the top.
  const int keep = toTop_ ? 0 : scroll_->verticalScrollBar()->value();
  toTop_ = false;
  if (QWidget* old = scroll_->takeWidget()) {
    // A button of the old list may be the one whose click led here.
    old->hide();
    old->deleteLater();
  }
  // Everything below is rebuilt on a new content widget; the old one was taken out of the scroll
  // area above.
  content_ = new QWidget;
  content_->setObjectName(QStringLiteral("olContent"));
  body_ = new QVBoxLayout(content_);
  body_->setContentsMargins(0, 0, 10, 0);
  body_->setSpacing(10);
  // appendUpTo resumes from these cursors, so they must start from zero with each new content
  // widget.
  volumeCursor_ = 0;
  chapterCursor_ = 0;
  volumeOpen_ = false;
  built_ = 0;
  volumeBody_ = nullptr;
  volumeCounts_.clear();
  volumeShown_.clear();
  more_ = nullptr;
  // Taboo words are read once per refresh, so chapter rows update their taboo marks only on the
  // next refresh.
  taboos_ = outline::tabooWords(textOf(host_.state().value(QStringLiteral("bible")).toObject(), "taboos"));

  buildTop();
  if (host_.doc().volumes.isEmpty()) {
    body_->addWidget(
        listLabel(QStringLiteral("还没有内容，先去正文里建卷和%1。").arg(host_.unit()), content_, "olDim"));
  }
  // The button's text and visibility are set by updateMore. Its position marks where appendUpTo
  // inserts each page.
  more_ = listButton(QString(), content_, "listMore");
  connect(more_, &QPushButton::clicked, this, &OutlineListView::showMore);
  body_->addWidget(more_, 0, Qt::AlignHCenter);
  body_->addStretch(1);
  // This builds as many chapters as the current page budget allows.
  appendUpTo(paging_.visible(totalChapters()));
  scroll_->setWidget(content_);
  // The layout is activated first so the scroll range is known; otherwise setValue would be
  // clamped against the empty widget's range.
  content_->layout()->activate();
  scroll_->verticalScrollBar()->setValue(keep);
}

void OutlineListView::showMore() {
  paging_.next();
  // Only the new rows are added; rows already built are kept.
  appendUpTo(paging_.visible(totalChapters()));
}

void OutlineListView::updateMore() {
  if (!more_) return;
  const int total = totalChapters();
  // Example: 40 of 120 built gives "继续显示（已 40 / 120 …）", and the button disappears once built_
  // reaches the total.
  more_->setVisible(built_ < total);
  more_->setText(QStringLiteral("继续显示（已 %1 / %2 %3）").arg(built_).arg(total).arg(host_.unit()));
}

// --- top: the rules and the volume count

void OutlineListView::buildTop() {
  buildRules(body_);
  auto* row = new QHBoxLayout;
  row->addWidget(
      listLabel(QStringLiteral("共 %1 卷").arg(host_.doc().volumes.size()), content_, "olSection"));
  row->addStretch(1);
  auto* add = listButton(QStringLiteral("＋ 新建一卷"), content_, "addVolume");
  connect(add, &QPushButton::clicked, this, &OutlineListView::addVolume);
  row->addWidget(add);
  body_->addLayout(row);
}

void OutlineListView::buildRules(QVBoxLayout* into) {
  auto* box = new QWidget(content_);
  box->setObjectName(QStringLiteral("olBox"));
  box->setAttribute(Qt::WA_StyledBackground);
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(12, 10, 12, 10);
  col->setSpacing(6);
  auto* head = new QHBoxLayout;
  head->addWidget(listLabel(QStringLiteral("这本书的规矩（创作宪法）"), box, "olSection"));
  head->addStretch(1);
  rulesToggle_ = listButton(QString(), box, "rulesToggle");
  connect(rulesToggle_, &QPushButton::clicked, this, [this] { setRulesOpen(!rulesOpen_); });
  head->addWidget(rulesToggle_);
  col->addLayout(head);
  rulesState_ = listLabel(QString(), box, "olDim");
  rulesState_->setWordWrap(true);
  col->addWidget(rulesState_);

  rulesBody_ = new QWidget(box);
  auto* form = new QVBoxLayout(rulesBody_);
  form->setContentsMargins(0, 4, 0, 0);
  form->setSpacing(4);
  auto* intro = listLabel(
      QStringLiteral(
          "先定不能变的东西：主角底线、金手指边界、文风、禁忌。AI 拟卷纲、拆章、写成章都会先读它。"),
      rulesBody_, "olDim");
  intro->setWordWrap(true);
  form->addWidget(intro);
  tabooWarning_ = listLabel(QString(), rulesBody_, "olWarn");
  tabooWarning_->setWordWrap(true);
  form->addWidget(tabooWarning_);
  // The rules are read once to fill the editors; later edits go straight to the state.
  const QJsonObject rules = host_.state().value(QStringLiteral("bible")).toObject();
  for (const RulesField& f : rulesFields()) {
    form->addWidget(listLabel(f.label, rulesBody_));
    auto* edit = new QPlainTextEdit(textOf(rules, f.key), rulesBody_);
    edit->setObjectName(QStringLiteral("rules-%1").arg(QLatin1String(f.key)));
    edit->setPlaceholderText(f.placeholder);
    edit->setFixedHeight(f.key == QLatin1String("premise") ? 52 : 44);
    edit->setTabChangesFocus(true);
    const QString key = QString::fromLatin1(f.key);
    // The editor was filled before this connect, so only the user's changes are written. Each
    // change also refreshes the filled/unfilled text and the taboo warning.
    connect(edit, &QPlainTextEdit::textChanged, this, [this, edit, key] {
      const QString value = edit->toPlainText();
      host_.edit([&](QJsonObject& s) { outline::setRulesField(s, key, value); });
      updateRulesState();
    });
    form->addWidget(edit);
  }
  auto* done = listButton(QStringLiteral("存好，收起"), rulesBody_, "rulesDone");
  connect(done, &QPushButton::clicked, this, [this] {
    rulesOpen_ = false;
    // The chapter rows' taboo marks follow the words just written.
    refresh();
  });
  form->addWidget(done, 0, Qt::AlignLeft);
  col->addWidget(rulesBody_);
  into->addWidget(box);
  updateRulesState();
}

void OutlineListView::setRulesOpen(bool open) {
  rulesOpen_ = open;
  updateRulesState();
}

void OutlineListView::updateRulesState() {
  // Returns early if buildRules has not yet created these widgets.
  if (!rulesState_) return;
  const QJsonObject rules = host_.state().value(QStringLiteral("bible")).toObject();
  const bool filled = outline::rulesFilled(rules);
  rulesState_->setText(
      filled ? QStringLiteral("已填。AI 分卷、拆章、写成章都会先读这套规矩；想改随时改。")
             : QStringLiteral("还没填。至少写清主角底线和金手指边界，后面 AI 才不会越写越飘。"));
  rulesToggle_->setText(rulesOpen_ ? QStringLiteral("收起")
                                   : (filled ? QStringLiteral("改规矩") : QStringLiteral("填规矩")));
  rulesBody_->setVisible(rulesOpen_);
  // The taboo scan over the document runs only while the box is open.
  if (rulesOpen_) {
    const auto words = outline::tabooWords(textOf(rules, "taboos"));
    const QString warning = outline::tabooWarning(outline::tabooHits(host_.doc(), host_.state(), words));
    tabooWarning_->setText(warning);
    tabooWarning_->setVisible(!warning.isEmpty());
  }
}

// --- the pages of volumes and chapters

void OutlineListView::appendUpTo(int limit) {
  const WorkDoc& doc = host_.doc();
  const auto& order = host_.index().order;
  const int total = totalChapters();
  // Rows of the new page go before more_; pages are stacked in the order they are loaded.
  const int insertAt = body_->indexOf(more_);
  // New rows go before "继续显示" and the closing stretch.
  auto* page = new QWidget(content_);
  auto* pageCol = new QVBoxLayout(page);
  pageCol->setContentsMargins(0, 0, 0, 0);
  pageCol->setSpacing(10);
  body_->insertWidget(insertAt, page);
  QVBoxLayout* const saved = body_;
  body_ = pageCol;
  if (volumeOpen_ && volumeBody_) {
    // The volume cut by the last page goes on in a block of its own.
    auto* cont = new QWidget(page);
    cont->setObjectName(QStringLiteral("olVolume"));
    cont->setAttribute(Qt::WA_StyledBackground);
    volumeBody_ = new QVBoxLayout(cont);
    volumeBody_->setContentsMargins(12, 10, 12, 10);
    volumeBody_->setSpacing(4);
    pageCol->addWidget(cont);
  }
  while (volumeCursor_ < doc.volumes.size()) {
    const Volume& v = doc.volumes[volumeCursor_];
    if (!volumeOpen_) {
      // Once the page is full, a new volume waits for the next page while chapters remain.
      if (built_ >= limit && built_ < total) break;
      beginVolume(v);
      volumeOpen_ = true;
      chapterCursor_ = 0;
    }
    // Each row appended adds to built_ and to volumeShown_, so count labels can show partial
    // volumes.
    while (chapterCursor_ < v.chapters.size() && built_ < limit) {
      const Chapter& ch = v.chapters[chapterCursor_++];
      const auto* entry = order.find(ch.id);
      if (!entry) continue;  // temporary chapters are no part of the book
      volumeBody_->addWidget(chapterRow(ch, *entry, v.id));
      ++built_;
      volumeShown_[v.id] += 1;
    }
    // Temporary chapters left at the end do not hold the volume open.
    while (chapterCursor_ < v.chapters.size() && !order.find(v.chapters[chapterCursor_].id)) ++chapterCursor_;
    // The count label of the open volume is updated each time a page adds rows to it.
    if (QLabel* count = volumeCounts_.value(v.id)) count->setText(volumeCountText(v.id));
    // Chapters are left over, so the volume stays open for the next page and the cursors keep
    // their place.
    if (chapterCursor_ < v.chapters.size()) break;
    endVolume(v);
    volumeOpen_ = false;
    ++volumeCursor_;
  }
  body_ = saved;
  // A widget added to a shown list would only appear on the next turn of the event loop.
  if (content_->isVisible()) page->show();
  updateMore();
}

// Example: 12 chapters in the book order with 5 built gives "12 <unit> · 已显示 5"; the suffix is
// dropped once all 12 are built.
QString OutlineListView::volumeCountText(const QString& volumeId) const {
  int n = 0;
  for (const auto& e : host_.index().order.chapters)
    if (e.volumeId == volumeId) ++n;
  QString text = QStringLiteral("%1 %2").arg(n).arg(host_.unit());
  const int shown = volumeShown_.value(volumeId);
  if (shown < n) text += QStringLiteral(" · 已显示 %1").arg(shown);
  return text;
}

void OutlineListView::beginVolume(const Volume& v) {
  auto* block = new QWidget(content_);
  block->setObjectName(QStringLiteral("olVolume"));
  block->setAttribute(Qt::WA_StyledBackground);
  block->setProperty("volumeId", v.id);
  volumeBody_ = new QVBoxLayout(block);
  volumeBody_->setContentsMargins(12, 10, 12, 10);
  volumeBody_->setSpacing(4);
  body_->addWidget(block);
  // Only chapters in the book order are counted, matching the rows appendUpTo will add.
  int chapters = 0;
  for (const Chapter& ch : v.chapters)
    if (host_.index().order.find(ch.id)) ++chapters;
  volumeBody_->addWidget(volumeHeader(v, chapters));
  volumeBody_->addWidget(planBox(v));
  // The density hint is considered only for volumes with at least 5 chapters, and shown only if
  // densityHint returns text.
  if (chapters >= 5) {
    const QString hint = outline::densityHint(chapters, host_.index().eventsPerVolume.value(v.id));
    if (!hint.isEmpty()) {
      auto* l = listLabel(hint, block, "olDensity");
      l->setWordWrap(true);
      volumeBody_->addWidget(l);
    }
  }
  const auto& index = host_.index();
  for (int i : index.atVolumeStart.value(v.id)) volumeBody_->addWidget(eventRow(eventAt(i), false));
  if (chapters == 0)
    volumeBody_->addWidget(listLabel(QStringLiteral("这一卷还没有%1。").arg(host_.unit()), block, "olDim"));
}

// Starts from the index's copy of the event and overwrites its keys with the live copy from the
// state, if there is one.
QJsonObject OutlineListView::eventAt(int i) const {
  // The index is built at structural edits; what was typed since lives in the state.
  QJsonObject event = host_.index().events.at(i);
  if (const auto live = outline::eventById(host_.state(), textOf(event, "id")))
    for (auto it = live->begin(); it != live->end(); ++it) event.insert(it.key(), it.value());
  return event;
}

void OutlineListView::endVolume(const Volume& v) {
  const auto& index = host_.index();
  // Events in the index's unplaced list close the volume and are marked "未归位".
  for (int i : index.unplaced.value(v.id)) volumeBody_->addWidget(eventRow(eventAt(i), true));
}

QWidget* OutlineListView::volumeHeader(const Volume& v, int chapters) {
  auto* head = new QWidget(content_);
  auto* row = new QHBoxLayout(head);
  row->setContentsMargins(0, 0, 0, 4);
  row->setSpacing(8);
  auto* title = listLabel(v.title, head, "olVolumeTitle");
  title->setProperty("volumeId", v.id);
  const QString id = v.id;
  title->installEventFilter(new DoubleClicks(title, [this, id] { startRename(id); }));
  auto* field = new QLineEdit(v.title, head);
  field->setObjectName(QStringLiteral("volumeRename"));
  // Matches the 20-character cut that startRename applies to the title.
  field->setMaxLength(20);
  field->hide();
  auto* count = listLabel(QString(), head, "olVolumeCount");
  // appendUpTo looks up this label by volume id to update it when later pages add rows.
  volumeCounts_.insert(v.id, count);
  count->setText(volumeCountText(v.id));
  auto* rename = listButton(QStringLiteral("改名"), head, "volumeRenameButton");
  connect(rename, &QPushButton::clicked, this, [this, id] { startRename(id); });
  auto* del = listButton(QStringLiteral("删卷"), head, "volumeDelete");
  connect(del, &QPushButton::clicked, this, [this, id] { askDeleteVolume(id); });
  auto* start = listButton(QStringLiteral("＋ 这一卷开头那件事"), head, "volumeStartEvent");
  connect(start, &QPushButton::clicked, this, [this, id] { host_.addEvent(id, QString()); });
  row->addWidget(title);
  row->addWidget(field);
  row->addWidget(count);
  row->addStretch(1);
  row->addWidget(rename);
  row->addWidget(del);
  row->addWidget(start);
  Q_UNUSED(chapters);

  // Enter or leaving the field renames when the text is not blank; Escape gives up.
  auto finish = [this, title, field, id](bool apply) {
    if (renaming_ != id) return;
    renaming_.clear();
    const QString text = field->text().trimmed();
    field->hide();
    title->show();
    if (apply && !text.isEmpty()) Q_EMIT renameVolume(id, text);
  };
  connect(field, &QLineEdit::returnPressed, this, [finish] { finish(true); });
  connect(field, &QLineEdit::editingFinished, this, [finish] { finish(true); });
  field->installEventFilter(new RenameKeys(field, [finish] { finish(false); }));
  return head;
}

// Finds the volume's title by its volumeId property; the rename field is a sibling in the same
// header widget.
void OutlineListView::startRename(const QString& volumeId) {
  for (QLabel* title : content_->findChildren<QLabel*>(QStringLiteral("olVolumeTitle"))) {
    if (title->property("volumeId").toString() != volumeId) continue;
    auto* field = title->parentWidget()->findChild<QLineEdit*>(QStringLiteral("volumeRename"));
    if (!field) return;
    renaming_ = volumeId;
    field->setText(title->text().left(20));
    title->hide();
    field->show();
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
    return;
  }
}

// The confirmation counts only non-temporary chapters. An id not among the volumes does nothing.
void OutlineListView::askDeleteVolume(const QString& volumeId) {
  for (const Volume& v : host_.doc().volumes) {
    if (v.id != volumeId) continue;
    int n = 0;
    for (const Chapter& ch : v.chapters)
      if (!ch.temporary) ++n;
    const QString question =
        n > 0 ? QStringLiteral("「%1」里还有 %2 %3，删掉卷会连里面的内容一起删掉。真要删？")
                    .arg(v.title)
                    .arg(n)
                    .arg(host_.unit())
              : QStringLiteral("要删掉空卷「%1」吗？").arg(v.title);
    if (prompter_.confirm(question)) Q_EMIT deleteVolume(volumeId);
    return;
  }
}

QWidget* OutlineListView::planBox(const Volume& v) {
  auto* box = new QWidget(content_);
  box->setObjectName(QStringLiteral("olPlan"));
  auto* grid = new QGridLayout(box);
  grid->setContentsMargins(0, 0, 0, 6);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(4);
  QJsonObject state = host_.state();
  const QJsonObject plan = OutlineStore::planOf(state, v.id);
  const QString id = v.id;
  auto* empty = listLabel(
      QStringLiteral("想不到就先空着。写到这一卷快结束回头看一眼，它会自己冒出来；空着不扣分，也不催你。"),
      box, "olDim");
  empty->setWordWrap(true);
  empty->setVisible(outline::planBlank(plan));
  // Rereads the plan from the current state after each edit, so the "leave it blank" note hides
  // once any field has text.
  auto refreshEmpty = [this, empty, id] {
    QJsonObject s = host_.state();
    empty->setVisible(outline::planBlank(OutlineStore::planOf(s, id)));
  };
  auto field = [&](const QString& label, const QString& text, const QString& placeholder, const QString& tip,
                   const char* name, int rowNo) {
    grid->addWidget(listLabel(label, box, "olDim"), rowNo, 0, Qt::AlignRight | Qt::AlignVCenter);
    auto* f = listField(text, placeholder, box, name);
    f->setToolTip(tip);
    grid->addWidget(f, rowNo, 1);
    return f;
  };
  auto* start =
      field(QStringLiteral("开头"), textOf(plan, "start"), QStringLiteral("这一卷开始时，他处在什么处境"),
            QStringLiteral("在哪儿、想要什么、手里有什么牌"), "planStart", 0);
  auto* end =
      field(QStringLiteral("结束"), textOf(plan, "end"), QStringLiteral("这一卷结束时，他身上发生了什么变化"),
            QStringLiteral("变狠了 / 失去一个人 / 知道真相 / 拿到一样东西"), "planEnd", 1);
  connect(start, &QLineEdit::textEdited, this, [this, id, refreshEmpty](const QString& t) {
    host_.edit([&](QJsonObject& s) { outline::setPlanField(s, id, QStringLiteral("start"), t); });
    refreshEmpty();
  });
  connect(end, &QLineEdit::textEdited, this, [this, id, refreshEmpty](const QString& t) {
    host_.edit([&](QJsonObject& s) { outline::setPlanField(s, id, QStringLiteral("end"), t); });
    refreshEmpty();
  });
  grid->addWidget(listLabel(QStringLiteral("绕不过"), box, "olDim"), 2, 0, Qt::AlignRight | Qt::AlignTop);
  auto* musts = new QVBoxLayout;
  musts->setSpacing(4);
  const QJsonArray stored = plan.value(QStringLiteral("musts")).toArray();
  // There are always three must fields; QJsonArray::at past the end yields an undefined value,
  // which gives an empty field.
  for (int i = 0; i < 3; ++i) {
    auto* f = listField(stored.at(i).toString(), QStringLiteral("非发生不可的第 %1 件事").arg(i + 1), box,
                        "planMust");
    f->setToolTip(QStringLiteral("这一卷没了它就立不住的那几件事，一两件就够"));
    connect(f, &QLineEdit::textEdited, this, [this, id, i, refreshEmpty](const QString& t) {
      host_.edit([&](QJsonObject& s) { outline::setPlanMust(s, id, i, t); });
      refreshEmpty();
    });
    musts->addWidget(f);
  }
  grid->addLayout(musts, 2, 1);
  grid->addWidget(empty, 3, 1);
  grid->setColumnStretch(1, 1);
  return box;
}

// --- rows

QWidget* OutlineListView::chapterRow(const Chapter& ch, const outline::BookOrder::Entry& entry,
                                     const QString& volumeId) {
  const QJsonObject card = OutlineStore::cardOf(host_.state(), ch.id);
  const QString id = ch.id;
  auto* holder = new QWidget(content_);
  holder->setObjectName(QStringLiteral("olChapter"));
  holder->setProperty("chapterId", id);
  auto* col = new QVBoxLayout(holder);
  col->setContentsMargins(0, 4, 0, 2);
  col->setSpacing(3);

  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  // Numbers come from the book order and are shown 1-based, so temporary chapters take no number.
  auto* no = listLabel(QString::number(entry.index + 1), holder, "olNumber");
  // Reserves the width of four digits so numbers up to 9999 line up.
  no->setMinimumWidth(no->fontMetrics().horizontalAdvance(QStringLiteral("0000")));
  no->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto* title = listButton(ch.title, holder, "olTitleLink");
  title->setToolTip(QStringLiteral("点标题打开这一章"));
  title->setMaximumWidth(220);
  connect(title, &QPushButton::clicked, this, [this, id] { host_.openChapter(id); });
  const QString snippet = host_.snippets().snippet(ch, 34);
  auto* summary = listField(textOf(card, "summary"), snippet.isEmpty() ? kSummaryFallback : snippet, holder,
                            "chapterSummary");
  auto* time = listField(textOf(card, "storyTime"), QStringLiteral("故事时间"), holder, "chapterTime");
  time->setMaximumWidth(150);
  row->addWidget(no);
  row->addWidget(title);
  row->addWidget(summary, 1);
  // The badge is taken from the index and shown only when it is not empty.
  const outline::FsBadge badge = host_.index().badges.value(id);
  if (!badge.empty()) {
    auto* b = listLabel(badge.text(), holder, "olBadge");
    b->setToolTip(badge.tip.join(QLatin1Char('\n')));
    row->addWidget(b);
  }
  const QString hit = outline::tabooHit(card, taboos_);
  if (!hit.isEmpty()) {
    auto* b = listLabel(QStringLiteral("撞宪法"), holder, "olBadgeWarn");
    b->setToolTip(QStringLiteral("章卡里出现“%1”，和创作宪法的“绝对不写”撞了；自己判断要不要改").arg(hit));
    row->addWidget(b);
  }
  row->addWidget(time);
  auto* chip = listButton(outline::statusLabel(textOf(card, "status")), holder, "olChip");
  connect(chip, &QPushButton::clicked, this, [this, id, chip] {
    // The status is reread from the state at click time, so repeated clicks keep cycling. The
    // label is updated in place without a rebuild.
    const QString next = outline::nextStatus(textOf(OutlineStore::cardOf(host_.state(), id), "status"));
    host_.edit([&](QJsonObject& s) { OutlineStore::patchCard(s, id, {{QStringLiteral("status"), next}}); });
    chip->setText(outline::statusLabel(next));
  });
  row->addWidget(chip);
  row->addWidget(listLabel(QStringLiteral("%1 字").arg(ch.chars), holder, "olChars"));
  auto* director = listButton(QStringLiteral("导演"), holder, "chapterDirector");
  director->setToolTip(kListDirectorTip);
  connect(director, &QPushButton::clicked, this, [this, id] { Q_EMIT directorRequested(id); });
  row->addWidget(director);
  auto* open = listButton(QStringLiteral("打开"), holder, "chapterOpen");
  connect(open, &QPushButton::clicked, this, [this, id] { host_.openChapter(id); });
  row->addWidget(open);
  col->addLayout(row);

  // The index lists the events that come after this chapter, and each gets a row under it.
  for (int i : host_.index().afterChapter.value(id)) col->addWidget(eventRow(eventAt(i), false));

  auto* tail = new QHBoxLayout;
  // Indents the links to start under the title, past the number column.
  tail->setContentsMargins(no->minimumWidth() + 6, 0, 0, 0);
  auto* add = listButton(QStringLiteral("＋ 在这一%1之后插事件卡").arg(host_.unit()), holder, "outlineLink");
  add->setProperty("role", QStringLiteral("addAfter"));
  connect(add, &QPushButton::clicked, this, [this, volumeId, id] { host_.addEvent(volumeId, id); });
  tail->addWidget(add);
  // A quote from the text stands in for a summary not written yet; it costs nothing. The
  // text is read on the click, so a page of rows parses no chapter beyond its snippet.
  const bool hasText = !snippet.isEmpty();
  auto* pick = listButton(QStringLiteral("摘一句"), holder, "outlineLink");
  pick->setProperty("role", QStringLiteral("quote"));
  pick->setToolTip(QStringLiteral("从正文里摘一句，不花钱"));
  pick->setVisible(textOf(card, "summary").trimmed().isEmpty() && hasText);
  // Scans the doc's volumes for the chapter's text only on click. An empty quote changes nothing.
  connect(pick, &QPushButton::clicked, this, [this, id, summary, pick] {
    QString quote;
    for (const Volume& v : host_.doc().volumes)
      for (const Chapter& c : v.chapters)
        if (c.id == id) quote = outline::quoteSummary(c.content);
    if (quote.isEmpty()) return;
    host_.edit([&](QJsonObject& s) { OutlineStore::patchCard(s, id, {{QStringLiteral("summary"), quote}}); });
    summary->setText(quote);
    summary->setCursorPosition(0);
    pick->hide();
  });
  tail->addWidget(pick);
  tail->addStretch(1);
  col->addLayout(tail);

  // Clearing the summary brings the quote button back, but only for chapters whose text produced a
  // snippet.
  connect(summary, &QLineEdit::textEdited, this, [this, id, pick, hasText](const QString& t) {
    host_.edit([&](QJsonObject& s) { OutlineStore::patchCard(s, id, {{QStringLiteral("summary"), t}}); });
    pick->setVisible(t.trimmed().isEmpty() && hasText);
  });
  connect(time, &QLineEdit::textEdited, this, [this, id](const QString& t) {
    host_.edit([&](QJsonObject& s) { OutlineStore::patchCard(s, id, {{QStringLiteral("storyTime"), t}}); });
  });
  return holder;
}

QWidget* OutlineListView::eventRow(const QJsonObject& event, bool unplaced) {
  const QString id = textOf(event, "id");
  auto* holder = new QWidget(content_);
  holder->setObjectName(QStringLiteral("olEventRow"));
  holder->setAttribute(Qt::WA_StyledBackground);
  holder->setProperty("eventId", id);
  auto* col = new QVBoxLayout(holder);
  col->setContentsMargins(28, 2, 0, 2);
  col->setSpacing(4);
  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  row->addWidget(listLabel(QStringLiteral("◇"), holder, "olDim"));
  if (unplaced) row->addWidget(listLabel(QStringLiteral("未归位"), holder, "olUnplaced"));
  auto* title = listField(textOf(event, "title"), QString(), holder, "eventTitle");
  title->setMaximumWidth(160);
  auto* summary =
      listField(textOf(event, "summary"), QStringLiteral("这里面绕不过去的是什么"), holder, "eventSummary");
  auto* time = listField(textOf(event, "storyTime"), QStringLiteral("什么时候"), holder, "eventTime");
  time->setMaximumWidth(120);
  row->addWidget(title);
  row->addWidget(summary, 1);
  row->addWidget(time);
  auto* chip = listButton(outline::statusLabel(textOf(event, "status")), holder, "olChip");
  row->addWidget(chip);
  if (outline::eventCashed(host_.state(), id)) {
    auto* b = listLabel(QStringLiteral("已兑现"), holder, "olBadgeGood");
    b->setToolTip(QStringLiteral("这一条的状态变化已在章后回执里勾成兑现"));
    row->addWidget(b);
  }
  // Always created, with visibility toggled. buildSixCells finds it by this object name, and it is
  // the only one with that name in an event row.
  auto* noDelta = listLabel(QStringLiteral("缺变化"), holder, "olBadgeWarn");
  noDelta->setToolTip(
      QStringLiteral("这个事件还没写“状态变化”：实力/资源/关系/名声/信息/位置/时间压力，一项都不动就是水"));
  noDelta->setVisible(outline::lacksDelta(event));
  row->addWidget(noDelta);
  const int span = outline::eventSpan(event, host_.doc());
  if (span > 1) {
    // If the chapter the event spans to is no longer in the order, the tooltip says it was
    // deleted.
    const auto* until = host_.index().order.find(textOf(event, "until"));
    auto* b = listLabel(QStringLiteral("跨 %1 章").arg(span), holder, "olBadge");
    b->setToolTip(QStringLiteral("跨 %1 章：这件事要写到「%2」才算落地")
                      .arg(span)
                      .arg(until ? until->title : QStringLiteral("已删除的章")));
    row->addWidget(b);
  }
  row->addWidget(listLabel(QStringLiteral("事件"), holder, "olDim"));
  auto* toggle = listButton(QString(), holder, "eventCells");
  row->addWidget(toggle);
  auto* del = listButton(QStringLiteral("×"), holder, "eventDelete");
  del->setToolTip(QStringLiteral("删除事件卡"));
  row->addWidget(del);
  col->addLayout(row);

  auto* form = new QWidget(holder);
  form->setObjectName(QStringLiteral("olSixCells"));
  col->addWidget(form);
  // The form is built the first time it opens. Open ids are kept in openForms_, so a refresh
  // rebuilds the row already open.
  auto setOpen = [this, form, toggle, id, event](bool open) {
    if (open) {
      openForms_.insert(id);
      // Built on first opening: most events of a long book are never unfolded.
      if (!form->layout()) buildSixCells(form, event);
    } else {
      openForms_.remove(id);
    }
    form->setVisible(open);
    toggle->setText(open ? QStringLiteral("收起") : QStringLiteral("六格"));
    toggle->setToolTip(open ? QStringLiteral("收起六格")
                            : QStringLiteral("展开六格：触发 → 行动 → 阻碍 → 代价 → 状态变化 → 钩子"));
  };
  setOpen(openForms_.contains(id));
  connect(toggle, &QPushButton::clicked, this, [this, id, setOpen] { setOpen(!openForms_.contains(id)); });
  // The id is dropped from openForms_ before the delete; the edit passes true.
  connect(del, &QPushButton::clicked, this, [this, id] {
    openForms_.remove(id);
    host_.edit([&](QJsonObject& s) { outline::deleteEvent(s, id); }, true);
  });
  // Returns a slot that writes the typed text to the given field of this event.
  auto cell = [this, id](const QString& key) {
    return [this, id, key](const QString& t) {
      host_.edit([&](QJsonObject& s) { outline::setEventField(s, id, key, t); });
    };
  };
  connect(title, &QLineEdit::textEdited, this, cell(QStringLiteral("title")));
  connect(summary, &QLineEdit::textEdited, this, cell(QStringLiteral("summary")));
  connect(time, &QLineEdit::textEdited, this, cell(QStringLiteral("storyTime")));
  connect(chip, &QPushButton::clicked, this, [this, id, chip] {
    // The event is reread from the state; if it is gone, the click does nothing.
    const auto ev = outline::eventById(host_.state(), id);
    if (!ev) return;
    const QString next = outline::nextStatus(textOf(*ev, "status"));
    host_.edit([&](QJsonObject& s) { outline::setEventField(s, id, QStringLiteral("status"), next); });
    chip->setText(outline::statusLabel(next));
  });
  return holder;
}

// The anchor list offers the volume's start and every non-temporary chapter. The until list offers
// only chapters after the anchor: for chapters A, B, C anchored after B, it offers "不跨章" and C.
void OutlineListView::buildSixCells(QWidget* form, const QJsonObject& event) {
  const QString id = textOf(event, "id");
  const QString volumeId = textOf(event, "volumeId");
  auto* grid = new QGridLayout(form);
  grid->setContentsMargins(18, 0, 0, 6);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(4);
  const Volume* volume = nullptr;
  for (const Volume& v : host_.doc().volumes)
    if (v.id == volumeId) volume = &v;
  QList<const Chapter*> chapters;
  if (volume)
    for (const Chapter& ch : volume->chapters)
      if (!ch.temporary) chapters.append(&ch);

  auto* anchor = new QComboBox(form);
  anchor->setObjectName(QStringLiteral("eventAnchor"));
  anchor->addItem(QStringLiteral("本卷开头（第 1 章之前）"), QString());
  for (const Chapter* ch : chapters) anchor->addItem(QStringLiteral("%1 之后").arg(ch->title), ch->id);
  const QString after = textOf(event, "after");
  anchor->setCurrentIndex(anchor->findData(after));
  auto* until = new QComboBox(form);
  until->setObjectName(QStringLiteral("eventUntil"));
  until->addItem(QStringLiteral("不跨章（只管紧接的那一章）"), QString());
  bool past = after.isEmpty();
  for (const Chapter* ch : chapters) {
    if (past) until->addItem(QStringLiteral("%1 结束").arg(ch->title), ch->id);
    if (ch->id == after) past = true;
  }
  // A stored until value that is not in the list falls back to the first entry, "不跨章".
  until->setCurrentIndex(qMax(0, until->findData(textOf(event, "until"))));
  grid->addWidget(listLabel(QStringLiteral("挂在"), form, "olDim"), 0, 0, Qt::AlignRight | Qt::AlignVCenter);
  grid->addWidget(anchor, 0, 1);
  grid->addWidget(listLabel(QStringLiteral("跨到"), form, "olDim"), 0, 2, Qt::AlignRight | Qt::AlignVCenter);
  grid->addWidget(until, 0, 3);
  // activated fires only on user choice. The event is reanchored against the doc inside the edit
  // and written back with the flag true.
  connect(anchor, &QComboBox::activated, this, [this, id, volumeId, anchor](int i) {
    const QString to = anchor->itemData(i).toString();
    host_.edit(
        [&](QJsonObject& s) {
          auto ev = outline::eventById(s, id);
          if (!ev) return;
          outline::reanchorEvent(*ev, volumeId, to, host_.doc());
          outline::putEvent(s, *ev);
        },
        true);
  });
  connect(until, &QComboBox::activated, this, [this, id, until](int i) {
    const QString to = until->itemData(i).toString();
    host_.edit([&](QJsonObject& s) { outline::setEventField(s, id, QStringLiteral("until"), to); }, true);
  });

  int n = 0;
  for (const SixCell& c : sixCells()) {
    // Example: n = 0 goes to row 1, columns 0–1; n = 1 goes to row 1, columns 2–3; n = 4 ("delta")
    // goes to row 3, columns 0–1.
    const int r = 1 + n / 2;
    const int k = (n % 2) * 2;
    ++n;
    grid->addWidget(listLabel(c.label, form, "olDim"), r, k, Qt::AlignRight | Qt::AlignVCenter);
    auto* f = listField(textOf(event, c.key), c.placeholder, form, "eventCell");
    f->setProperty("cell", QString::fromLatin1(c.key));
    grid->addWidget(f, r, k + 1);
    const QString key = QString::fromLatin1(c.key);
    const bool isDelta = key == QLatin1String("delta");
    // An empty delta cell starts marked as missing.
    if (isDelta) markMissing(f, f->text().trimmed().isEmpty());
    QWidget* holder = form->parentWidget();
    connect(f, &QLineEdit::textEdited, this, [this, id, key, isDelta, f, holder](const QString& t) {
      host_.edit([&](QJsonObject& s) { outline::setEventField(s, id, key, t); });
      if (!isDelta) return;
      markMissing(f, t.trimmed().isEmpty());
      // Keeps the row's "缺变化" badge in step with the delta cell while typing, without a rebuild.
      if (auto* badge = holder->findChild<QLabel*>(QStringLiteral("olBadgeWarn")))
        badge->setVisible(t.trimmed().isEmpty());
    });
  }
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
}

}  // namespace penvale
