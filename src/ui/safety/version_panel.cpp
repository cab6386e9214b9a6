/*
 * A panel listing the saved versions of one chapter and showing the chosen one either beside the
 * current text or alone as a preview. setChapter fixes the chapter and its current content, and
 * reload rereads the list from the store. Picking a row reads that version into selected_, and
 * showSelection picks the hint, comparison or preview page from selected_ and sideBySide_.
 * setCurrentContent keeps the count deltas and comparison in step as the chapter changes.
 * Restoring and closing leave as signals; while the panel is shown, an application-wide event
 * filter asks to close on a press elsewhere in the same window.
 */
#include "ui/safety/version_panel.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/chapterhtml.h"
#include "logic/safety/version_diff.h"
#include "logic/safety/version_texts.h"
#include "logic/workspace/app.h"

namespace penvale {

namespace {

using namespace safety;

// One sheet for the whole panel, with selectors matching the object names set in the constructor.
// In a Qt style sheet a namespaced class is written with "--" in place of "::", and the background
// rule paints because the constructor sets WA_StyledBackground.
const char* const kStyle = R"(
penvale--VersionPanel { background: #1d1c19; }
QLabel { color: #bdb9b1; }
QLabel#panelTitle { color: #e8dcc0; font-size: 17px; font-weight: 600; }
QLabel#panelSub, QLabel#foot, QLabel#hint, QLabel#tip, QLabel#legend { color: #918d85; font-size: 12px; }
QLabel#columnHead { color: #e8dcc0; font-size: 12px; }
QListWidget { background: transparent; border: none; border-right: 1px solid #292723; color: #bdb9b1; }
QTextEdit { background: #22211d; border: 1px solid #292723; color: #d6d1c6; }
QPushButton { color: #bdb9b1; background: #292723; border: none; border-radius: 4px; padding: 4px 12px; }
QPushButton:hover { background: #34312b; }
QPushButton:disabled { color: #5d5a54; }
QPushButton#mode { background: transparent; border: 1px solid #34312b; border-radius: 0; padding: 3px 10px; }
QPushButton#mode:checked { background: #34312b; color: #e8dcc0; }
QToolButton#close { color: #918d85; background: transparent; border: none; font-size: 16px; }
)";

// Shared by the diff columns, the legend chips and the count deltas, so the legend matches what it
// explains.
const QColor kRemovedBack(0x3a, 0x24, 0x22);
const QColor kRemovedText(0xe0, 0xa8, 0xa0);
const QColor kAddedBack(0x22, 0x36, 0x26);
const QColor kAddedText(0xa8, 0xd4, 0xa4);
const QColor kMuted(0x91, 0x8d, 0x85);

// Item data roles starting at Qt::UserRole. reload sets Id, At, Chars, Time and Meta;
// refreshLabels sets DeltaKind and Delta.
enum Role { IdRole = Qt::UserRole, AtRole, CharsRole, DeltaKindRole, TimeRole, MetaRole, DeltaRole };

// More takes the added colour, Less takes the removed colour, and Same falls through to muted.
QColor deltaColor(CountDelta::Kind kind) {
  switch (kind) {
    case CountDelta::Kind::More:
      return kAddedText;
    case CountDelta::Kind::Less:
      return kRemovedText;
    case CountDelta::Kind::Same:
      break;
  }
  return kMuted;
}

// Two lines per version: the time, then the count and how it stands against now, the
// latter coloured same / more / less.
class VersionRowDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Draws each row from its roles, not from the item's text. The rect is inset and split into two
  // equal lines: the time on the first, and on the second the muted count with " · ", then the
  // delta in its own colour.
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    p->save();
    if (option.state & QStyle::State_Selected)
      p->fillRect(option.rect, QColor(0x34, 0x31, 0x2b));
    else if (option.state & QStyle::State_MouseOver)
      p->fillRect(option.rect, QColor(0x29, 0x27, 0x23));
    const QRect r = option.rect.adjusted(12, 6, -8, -6);
    const int line = r.height() / 2;
    p->setPen(QColor(0xe8, 0xdc, 0xc0));
    p->drawText(QRect(r.left(), r.top(), r.width(), line), Qt::AlignLeft | Qt::AlignVCenter,
                index.data(TimeRole).toString());
    const QString meta = index.data(MetaRole).toString() + QStringLiteral(" · ");
    const QRect second(r.left(), r.top() + line, r.width(), line);
    p->setPen(kMuted);
    p->drawText(second, Qt::AlignLeft | Qt::AlignVCenter, meta);
    // The measured width of the muted part, so the coloured delta starts right after the
    // separator.
    const int w = option.fontMetrics.horizontalAdvance(meta);
    p->setPen(deltaColor(CountDelta::Kind(index.data(DeltaKindRole).toInt())));
    p->drawText(second.adjusted(w, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                index.data(DeltaRole).toString());
    p->restore();
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    // Two text lines plus 16 pixels, which covers the 6-pixel top and bottom insets of paint. With
    // uniform item sizes, this hint serves every row.
    return {200, option.fontMetrics.height() * 2 + 16};
  }
};

// Read-only with no undo stack and no rich paste. Text stays selectable by mouse and keyboard so
// it can still be copied.
QTextEdit* readOnlyView(QWidget* parent) {
  auto* e = new QTextEdit(parent);
  e->setReadOnly(true);
  e->setUndoRedoEnabled(false);
  e->setAcceptRichText(false);
  e->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return e;
}

// Paragraphs go in as plain text through the cursor: a version's text is never markup.
void fillColumn(QTextEdit* view, const QList<DiffItem>& items, const QString& whenEmpty) {
  // Clears the column first. An empty list gives a single muted line of whenEmpty.
  QTextDocument* doc = view->document();
  doc->clear();
  QTextCursor c(doc);
  QTextBlockFormat block;
  block.setBottomMargin(6);
  if (items.isEmpty()) {
    QTextCharFormat muted;
    muted.setForeground(kMuted);
    c.setBlockFormat(block);
    c.insertText(whenEmpty, muted);
    return;
  }
  bool first = true;
  for (const DiffItem& d : items) {
    QTextBlockFormat bf = block;
    QTextCharFormat cf;
    if (d.kind == DiffKind::Removed) {
      bf.setBackground(kRemovedBack);
      cf.setForeground(kRemovedText);
    } else if (d.kind == DiffKind::Added) {
      bf.setBackground(kAddedBack);
      cf.setForeground(kAddedText);
    }
    // The first item reuses the document's existing first block instead of inserting one, so the
    // column has no blank leading paragraph.
    if (first)
      c.setBlockFormat(bf);
    else
      c.insertBlock(bf);
    first = false;
    c.insertText(shownParagraph(d.text), cf);
  }
}

// The label's own sheet overrides the panel's legend colour with the given pair. The panel sheet
// still sets its font size through the legend object name.
QLabel* legendLabel(const QString& text, const QColor& back, const QColor& fore, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QStringLiteral("legend"));
  l->setStyleSheet(
      QStringLiteral("QLabel { background: %1; color: %2; padding: 1px 6px; border-radius: 3px; }")
          .arg(back.name(), fore.name()));
  return l;
}

}  // namespace

// Store, prompter and scheduler are held by reference, so they must outlive the panel.
VersionPanel::VersionPanel(VersionStore& store, Prompter& prompter, Scheduler& scheduler, QWidget* parent)
    : QWidget(parent), store_(store), prompter_(prompter), scheduler_(scheduler) {
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QString::fromUtf8(kStyle));
  setWindowTitle(kVersionPanelTitle);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(20, 16, 20, 16);

  auto* head = new QHBoxLayout;
  auto* title = new QLabel(kVersionPanelTitle, this);
  title->setObjectName(QStringLiteral("panelTitle"));
  head->addWidget(title, 1);
  modes_ = new QButtonGroup(this);
  modes_->setExclusive(true);
  int modeId = 0;
  for (const QString& label : {kSideBySideMode, kPreviewMode}) {
    auto* b = new QPushButton(label, this);
    b->setObjectName(QStringLiteral("mode"));
    b->setCheckable(true);
    b->setFocusPolicy(Qt::NoFocus);
    // The button ids are 0 for side by side and 1 for preview. idClicked maps id 0 to
    // setSideBySide(true).
    modes_->addButton(b, modeId++);
    head->addWidget(b);
  }
  modes_->button(0)->setChecked(true);
  connect(modes_, &QButtonGroup::idClicked, this, [this](int id) { setSideBySide(id == 0); });
  head->addSpacing(12);
  auto* close = new QToolButton(this);
  close->setObjectName(QStringLiteral("close"));
  close->setText(QStringLiteral("×"));
  // The panel does not hide itself; its owner acts on closeRequested.
  connect(close, &QToolButton::clicked, this, &VersionPanel::closeRequested);
  head->addWidget(close);
  outer->addLayout(head);

  // Our own constant texts: the only rich text of the panel.
  auto* sub = new QLabel(kVersionSubtitleHead.toHtmlEscaped() + QStringLiteral("<b>") +
                             kVersionSubtitleBold.toHtmlEscaped() + QStringLiteral("</b>") +
                             kVersionSubtitleTail.toHtmlEscaped(),
                         this);
  sub->setObjectName(QStringLiteral("panelSub"));
  sub->setTextFormat(Qt::RichText);
  sub->setWordWrap(true);
  outer->addWidget(sub);

  auto* body = new QHBoxLayout;
  auto* side = new QVBoxLayout;
  list_ = new QListWidget(this);
  list_->setItemDelegate(new VersionRowDelegate(list_));
  // Mouse tracking lets hover reach the delegate as State_MouseOver for the hover fill.
  list_->setMouseTracking(true);
  list_->setFixedWidth(230);
  list_->setUniformItemSizes(true);
  connect(list_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
    // A null item, as after a clear, is ignored.
    if (item) select(item->data(IdRole).toLongLong(), item->data(AtRole).toLongLong());
  });
  // Shown in place of the list when there are no versions. It has the list's width, so the pages
  // column does not shift.
  empty_ = new QLabel(this);
  empty_->setObjectName(QStringLiteral("hint"));
  empty_->setWordWrap(true);
  empty_->setFixedWidth(230);
  empty_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  empty_->hide();
  side->addWidget(list_, 1);
  side->addWidget(empty_, 1);
  body->addLayout(side);

  // Pages are added in the order hint, comparison, preview: indexes 0, 1 and 2, as used by
  // showSelection and the page accessors.
  pages_ = new QStackedWidget(this);
  auto* hint = new QLabel(kPickVersionHint, pages_);
  hint->setObjectName(QStringLiteral("hint"));
  hint->setAlignment(Qt::AlignCenter);
  pages_->addWidget(hint);

  auto* compare = new QWidget(pages_);
  auto* cv = new QVBoxLayout(compare);
  cv->setContentsMargins(8, 0, 0, 0);
  auto* heads = new QHBoxLayout;
  leftHead_ = new QLabel(compare);
  rightHead_ = new QLabel(compare);
  for (QLabel* l : {leftHead_, rightHead_}) {
    l->setObjectName(QStringLiteral("columnHead"));
    heads->addWidget(l, 1);
  }
  cv->addLayout(heads);
  auto* cols = new QHBoxLayout;
  left_ = readOnlyView(compare);
  right_ = readOnlyView(compare);
  cols->addWidget(left_, 1);
  cols->addWidget(right_, 1);
  cv->addLayout(cols, 1);
  auto* legend = new QHBoxLayout;
  legend->addWidget(legendLabel(kLegendRemoved, kRemovedBack, kRemovedText, compare));
  legend->addWidget(legendLabel(kLegendAdded, kAddedBack, kAddedText, compare));
  legend->addStretch(1);
  cv->addLayout(legend);
  pages_->addWidget(compare);
  // Each column's scroll bar drives the other through syncScroll, whose syncing_ flag stops the
  // echo.
  connect(left_->verticalScrollBar(), &QScrollBar::valueChanged, this,
          [this](int v) { syncScroll(left_, right_, v); });
  connect(right_->verticalScrollBar(), &QScrollBar::valueChanged, this,
          [this](int v) { syncScroll(right_, left_, v); });

  auto* previewPage = new QWidget(pages_);
  auto* pv = new QVBoxLayout(previewPage);
  pv->setContentsMargins(8, 0, 0, 0);
  previewHead_ = new QLabel(previewPage);
  previewHead_->setObjectName(QStringLiteral("columnHead"));
  auto* tip = new QLabel(kPreviewTip, previewPage);
  tip->setObjectName(QStringLiteral("tip"));
  preview_ = readOnlyView(previewPage);
  pv->addWidget(previewHead_);
  pv->addWidget(tip);
  pv->addWidget(preview_, 1);
  pages_->addWidget(previewPage);
  body->addWidget(pages_, 1);
  outer->addLayout(body, 1);

  auto* foot = new QHBoxLayout;
  message_ = new QLabel(this);
  message_->setObjectName(QStringLiteral("foot"));
  message_->setTextFormat(Qt::PlainText);
  copy_ = new QPushButton(kCopyAllButton, this);
  restore_ = new QPushButton(kRestoreButton, this);
  connect(copy_, &QPushButton::clicked, this, &VersionPanel::copyAll);
  connect(restore_, &QPushButton::clicked, this, &VersionPanel::askRestore);
  foot->addWidget(message_, 1);
  foot->addWidget(copy_);
  foot->addWidget(restore_);
  outer->addLayout(foot);

  // Nothing is selected yet, so this shows the hint page with copy and restore disabled.
  showSelection();
}

QWidget* VersionPanel::hintPage() const { return pages_->widget(0); }
QWidget* VersionPanel::comparePage() const { return pages_->widget(1); }
QWidget* VersionPanel::previewPage() const { return pages_->widget(2); }

void VersionPanel::showEvent(QShowEvent* event) {
  // Versions are written while the panel is closed; the list is read again on every opening.
  reload();
  // The filter is installed only while the panel is shown and removed in hideEvent, so a hidden
  // panel watches no presses.
  qApp->installEventFilter(this);
  QWidget::showEvent(event);
}

void VersionPanel::hideEvent(QHideEvent* event) {
  qApp->removeEventFilter(this);
  QWidget::hideEvent(event);
}

bool VersionPanel::eventFilter(QObject* watched, QEvent* event) {
  // Judged by position, not by the receiver: a press inside the panel that no child takes
  // travels on to the panel's parents. Other windows (the restore question) do not count.
  if (event->type() == QEvent::MouseButtonPress && isVisible() && watched->isWidgetType() &&
      static_cast<QWidget*>(watched)->window() == window() && window() != this) {
    // A press on the panel's own window while the panel is not itself the top-level window. An
    // outside press with a new timestamp asks to close. For example, a press bubbling from a label
    // to its parent is seen twice with one timestamp, and only the first emits.
    const auto* press = static_cast<QMouseEvent*>(event);
    // The same press reaches the filter once per widget it travels through.
    if (press->timestamp() != lastPressAt_ &&
        !rect().contains(mapFromGlobal(press->globalPosition().toPoint()))) {
      lastPressAt_ = press->timestamp();
      Q_EMIT closeRequested();
    }
  }
  // The base call passes the event on, so the press still reaches its target.
  return QWidget::eventFilter(watched, event);
}

void VersionPanel::setChapter(const QString& chapterId, const QString& currentHtml, qint64 currentChars,
                              const QString& unit) {
  // An empty unit becomes "章". reload drops any selection from the previous chapter.
  chapterId_ = chapterId;
  currentHtml_ = currentHtml;
  currentChars_ = currentChars;
  unit_ = unit.isEmpty() ? QStringLiteral("章") : unit;
  reload();
}

// The list is not reread; only the deltas, the footer and a visible comparison follow the new
// content. The preview shows only the version, so it is left alone.
void VersionPanel::setCurrentContent(const QString& html, qint64 chars) {
  currentHtml_ = html;
  currentChars_ = chars;
  refreshLabels();
  if (selected_ && sideBySide_) fillComparison();
}

void VersionPanel::reload() {
  // Dropping the selection first means showSelection ends on the hint page.
  selected_.reset();
  {
    // The blocker keeps clear and refill from firing currentItemChanged and reading a version.
    const QSignalBlocker block(list_);
    list_->clear();
    const QList<VersionEntry> entries =
        chapterId_.isEmpty() ? QList<VersionEntry>{} : store_.listVersions(chapterId_);
    for (const VersionEntry& e : entries) {
      auto* item = new QListWidgetItem(list_);
      item->setData(IdRole, e.id);
      item->setData(AtRole, e.createdAt);
      item->setData(CharsRole, e.chars);
      item->setData(TimeRole, versionTimeText(e.createdAt));
      item->setData(MetaRole, charsText(e.chars));
    }
  }
  empty_->setText(emptyListText(unit_));
  empty_->setVisible(list_->count() == 0);
  list_->setVisible(list_->count() > 0);
  refreshLabels();
  showSelection();
}

void VersionPanel::refreshLabels() {
  // Each row's delta is recomputed against currentChars_. The item text gets the same two lines
  // the delegate draws.
  for (int i = 0; i < list_->count(); ++i) {
    QListWidgetItem* item = list_->item(i);
    const CountDelta d = countDelta(item->data(CharsRole).toLongLong(), currentChars_);
    item->setData(DeltaKindRole, int(d.kind));
    item->setData(DeltaRole, d.text);
    item->setText(item->data(TimeRole).toString() + u'\n' + item->data(MetaRole).toString() +
                  QStringLiteral(" · ") + d.text);
  }
  // The footer is reset only when no message is waiting to revert, so a recent copy message is not
  // overwritten.
  if (messageTask_ == 0) message_->setText(versionFootText(unit_));
}

void VersionPanel::select(qint64 versionId, qint64 createdAt) {
  std::optional<VersionText> text = store_.readVersion(versionId);
  if (!text) {
    // Thinned away since the list was read.
    reload();
    return;
  }
  // The version's full text is kept in selected_, so switching modes or new current content needs
  // no further store read.
  selected_ = Selected{versionId, createdAt, *text};
  showSelection();
}

void VersionPanel::setSideBySide(bool on) {
  sideBySide_ = on;
  // Checks the matching button, so a call from outside keeps the buttons in step.
  if (QAbstractButton* b = modes_->button(on ? 0 : 1)) b->setChecked(true);
  showSelection();
}

void VersionPanel::showSelection() {
  copy_->setEnabled(selected_.has_value());
  restore_->setEnabled(selected_.has_value());
  if (!selected_) {
    pages_->setCurrentIndex(0);
    return;
  }
  if (sideBySide_) {
    fillComparison();
    pages_->setCurrentIndex(1);
  } else {
    fillPreview();
    pages_->setCurrentIndex(2);
  }
}

// Paragraphs of the version and of the current HTML are compared, then split into the two columns,
// each with its own empty text.
void VersionPanel::fillComparison() {
  if (!selected_) return;
  leftHead_->setText(versionHeading(selected_->createdAt, selected_->text.chars));
  rightHead_->setText(currentHeading(currentChars_));
  const DiffColumns cols =
      safety::sideBySide(compareParagraphs(paragraphs(selected_->text.content), paragraphs(currentHtml_)));
  fillColumn(left_, cols.left, kVersionColumnEmpty);
  fillColumn(right_, cols.right, kCurrentColumnEmpty);
}

void VersionPanel::fillPreview() {
  if (!selected_) return;
  previewHead_->setText(previewHeading(selected_->createdAt, selected_->text.chars));
  // Emptiness is judged by the same text copyAll puts on the clipboard.
  if (versionCopyText(selected_->text.content).isEmpty()) {
    preview_->setPlainText(kPreviewEmpty);
  } else {
    // The program's own reader: nothing in the HTML is loaded, leading spaces survive.
    chapterhtml::read(preview_->document(), selected_->text.content);
  }
}

void VersionPanel::syncScroll(QTextEdit* from, QTextEdit* to, int value) {
  if (syncing_) return;
  // Setting the other bar emits its valueChanged, which calls back here. syncing_ makes that call
  // return at once.
  syncing_ = true;
  to->verticalScrollBar()->setValue(
      safety::syncedScroll(value, from->verticalScrollBar()->maximum(), to->verticalScrollBar()->maximum()));
  syncing_ = false;
}

void VersionPanel::copyAll() {
  if (!selected_) return;
  const QString text = versionCopyText(selected_->text.content);
  QClipboard* clipboard = QGuiApplication::clipboard();
  bool ok = clipboard != nullptr;
  if (ok) {
    clipboard->setText(text);
    // The clipboard is read back to confirm the write. A missing clipboard or different text shows
    // the failure message.
    ok = clipboard->text() == text;
  }
  showMessage(ok ? kCopiedMessage : kCopyFailedMessage);
}

void VersionPanel::askRestore() {
  if (!selected_) return;
  if (!prompter_.confirm(restoreQuestion(unit_))) return;
  // Copied before emitting, so the values sent do not depend on selected_, which a receiver
  // calling setChapter would reset.
  const Selected s = *selected_;
  Q_EMIT restoreRequested(chapterId_, s.id, s.text.title, s.text.content, s.text.chars);
  Q_EMIT closeRequested();
}

void VersionPanel::showMessage(const QString& text) {
  // Only the latest message's timer may revert the footer. messageTask_ 0 means none is pending,
  // which refreshLabels checks.
  if (messageTask_) scheduler_.cancel(messageTask_);
  message_->setText(text);
  messageTask_ = scheduler_.after(kVersionMessageMs, this, [this] {
    messageTask_ = 0;
    message_->setText(versionFootText(unit_));
  });
}

}  // namespace penvale
