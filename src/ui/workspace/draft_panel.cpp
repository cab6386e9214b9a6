/*
 * Shows the current work's rescue drafts as a scrollable list of rows, each with a title, a
 * time/length/size line, an expandable snippet and discard and restore buttons. The rows come from
 * RescueDrafts for App's work id and are rebuilt on its pendingChanged signal and each time the
 * panel is shown. Discarding goes through RescueDrafts and restoring through App::restoreDraft; a
 * successful restore emits closeRequested so the owner can close the panel.
 */
#include "ui/workspace/draft_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/text.h"
#include "logic/workspace/app.h"
#include "logic/workspace/drafts.h"

namespace penvale {

namespace {

// Qt style sheets write the namespaced class name with "--" in place of "::"; the object names set
// on the widgets below choose the matching rules.
const char* const kStyle = R"(
penvale--DraftPanel { background: #1d1c19; }
QLabel { color: #bdb9b1; }
QLabel#panelTitle { color: #e8dcc0; font-size: 17px; font-weight: 600; }
QLabel#panelSub, QLabel#meta, QLabel#foot, QLabel#notice { color: #918d85; font-size: 12px; }
QFrame#draftRow { border-bottom: 1px solid #292723; }
QToolButton#snippet { color: #bdb9b1; background: transparent; border: none; text-align: left; }
QPushButton { color: #bdb9b1; background: #292723; border: none; border-radius: 4px; padding: 4px 12px; }
QPushButton:hover { background: #34312b; }
QToolButton#close { color: #918d85; background: transparent; border: none; font-size: 16px; }
)";

}  // namespace

DraftPanel::DraftPanel(App& app, RescueDrafts& drafts, QWidget* parent)
    : QWidget(parent), app_(app), drafts_(drafts) {
  // Without this attribute a plain QWidget subclass does not paint the style sheet's background.
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QString::fromUtf8(kStyle));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(20, 16, 20, 16);
  auto* head = new QHBoxLayout;
  auto* title = new QLabel(QStringLiteral("抢救草稿"), this);
  title->setObjectName(QStringLiteral("panelTitle"));
  auto* close = new QToolButton(this);
  close->setObjectName(QStringLiteral("close"));
  close->setText(QStringLiteral("×"));
  connect(close, &QToolButton::clicked, this, &DraftPanel::closeRequested);
  head->addWidget(title, 1);
  head->addWidget(close);
  outer->addLayout(head);
  auto* sub = new QLabel(
      QStringLiteral("打字过程中每 2 秒另存一份；落库成功就删。只有「没来得及保存」的才留在这里"), this);
  sub->setObjectName(QStringLiteral("panelSub"));
  sub->setWordWrap(true);
  outer->addWidget(sub);
  notice_ = new QLabel(this);
  notice_->setObjectName(QStringLiteral("notice"));
  notice_->hide();
  outer->addWidget(notice_);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* inner = new QWidget(scroll);
  list_ = new QVBoxLayout(inner);
  list_->setContentsMargins(0, 8, 0, 8);
  // This stretch stays the last item of the list: refresh removes everything before it and inserts
  // rows ahead of it, so the rows sit at the top.
  list_->addStretch(1);
  scroll->setWidget(inner);
  outer->addWidget(scroll, 1);
  empty_ = new QLabel(QStringLiteral("没有待抢救的草稿，说明该保存的都保存了。"), this);
  empty_->setWordWrap(true);
  outer->addWidget(empty_);
  auto* foot = new QLabel(QStringLiteral("恢复会用草稿覆盖那一章的正文，其余章节不动。"), this);
  foot->setObjectName(QStringLiteral("foot"));
  outer->addWidget(foot);

  connect(&drafts_, &RescueDrafts::pendingChanged, this, [this] { refresh(); });
  refresh();
}

void DraftPanel::showEvent(QShowEvent* event) {
  // Saves delete drafts without telling anyone; the list is read again whenever it opens.
  refresh();
  QWidget::showEvent(event);
}

void DraftPanel::refresh() {
  // Deletes every row but the trailing stretch. With three rows the count is 4, and item 0 is
  // taken three times until only the stretch remains.
  while (list_->count() > 1) {
    QLayoutItem* item = list_->takeAt(0);
    delete item->widget();
    delete item;
  }
  const QList<RescueDraft> drafts = drafts_.list(app_.workId());
  // Counts the drafts shown.
  rows_ = int(drafts.size());
  empty_->setVisible(drafts.isEmpty());
  int at = 0;
  for (const RescueDraft& d : drafts) {
    auto* row = new QFrame;
    row->setObjectName(QStringLiteral("draftRow"));
    auto* v = new QVBoxLayout(row);
    auto* title = new QLabel(drafts::titleText(d), row);
    title->setTextFormat(Qt::PlainText);
    auto* meta = new QLabel(drafts::timeText(d.savedAt) + QStringLiteral(" · ") + QString::number(d.chars) +
                                QStringLiteral(" 字 · ") + drafts::sizeText(d.content),
                            row);
    meta->setObjectName(QStringLiteral("meta"));
    // A tool button shows plain text only, so draft text can never be taken for markup.
    auto* snippet = new QToolButton(row);
    snippet->setObjectName(QStringLiteral("snippet"));
    snippet->setText(drafts::snippet(d.content));
    snippet->setCheckable(true);
    const QString shortText = drafts::snippet(d.content);
    const QString fullText = text::plainText(d.content).trimmed();
    // Expands to the whole plain text when checked. If that text is empty after trimming, the
    // button keeps the short snippet so the row never goes blank.
    connect(snippet, &QToolButton::toggled, snippet, [snippet, shortText, fullText](bool open) {
      snippet->setText(open && !fullText.isEmpty() ? fullText : shortText);
    });
    auto* buttons = new QHBoxLayout;
    auto* discard = new QPushButton(QStringLiteral("丢弃"), row);
    auto* restore = new QPushButton(QStringLiteral("恢复这章"), row);
    buttons->addStretch(1);
    buttons->addWidget(discard);
    buttons->addWidget(restore);
    v->addWidget(title);
    v->addWidget(meta);
    v->addWidget(snippet);
    v->addLayout(buttons);
    const QString id = d.chapterId;
    // Rebuilds only when the discard reports success; otherwise the row stays.
    connect(discard, &QPushButton::clicked, this, [this, id] {
      if (drafts_.discard(app_.workId(), id, app_.doc())) refresh();
    });
    // The notice is set before the restore runs. It is cleared again only if the restore fails.
    // The list is re-read either way, since a restore may change which drafts remain.
    connect(restore, &QPushButton::clicked, this, [this, id] {
      notice_->setText(QStringLiteral("已恢复，正在重新载入…"));
      notice_->show();
      if (app_.restoreDraft(id)) {
        Q_EMIT closeRequested();
      } else {
        notice_->hide();
      }
      refresh();
    });
    // Inserting at a rising index keeps the rows in the order the drafts were listed, all ahead of
    // the stretch.
    list_->insertWidget(at++, row);
  }
}

}  // namespace penvale
