/*
 * Builds the chapter director overlay: a header with the chapter subtitle and a close button, an
 * exclusive two-button tab row, and a stacked widget holding the beats tab at index 0 and the
 * receipt tab at index 1. open() loads both tabs from the same inputs, selects the starting tab,
 * sizes the overlay to its parent and shows it. From then on the parent's resize events, caught by
 * the event filter, keep it covering the parent. The tabs' signals are forwarded outward, and a
 * beats save is raised with the chapter id remembered at the last open(). closePanel stops both
 * tabs' requests before hiding.
 */
#include "ui/continuity/director_panel.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "logic/workspace/app_context.h"
#include "logic/workspace/settings.h"
#include "ui/continuity/director_beats_tab.h"
#include "ui/continuity/receipt_tab.h"

namespace penvale {

namespace {

constexpr int kDirectorMargin = 24;
constexpr int kDirectorMaxWidth = 980;

// Labels are plain text with an object name so that the stylesheet's #directorTitle and
// #directorSubtitle selectors can reach them.
QLabel* dpLabel(const QString& text, QWidget* parent, const char* name) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);  // the chapter title is the author's text
  l->setObjectName(QString::fromLatin1(name));
  return l;
}

}  // namespace

DirectorPanel::DirectorPanel(AppContext& ctx, QWidget* parent)
    : OverlayPanel(
          {.maxWidth = kDirectorMaxWidth, .margin = kDirectorMargin, .minWidth = 320, .minHeight = 240},
          parent),
      ctx_(ctx) {
  setObjectName(QStringLiteral("directorPanel"));
  // Starts from the dark palette so that styleSelf has colors before any setColors call; a later
  // setColors with equal colors restyles nothing.
  colors_ = themeColors(QStringLiteral("dark"));
  // build() must run before styleSelf(), which passes the colors to both tabs and so needs them to
  // exist.
  build();
  styleSelf();
  // The panel watches its parent's resize events so that it keeps covering it; see eventFilter.
  if (parent) parent->installEventFilter(this);
  hide();
}

DirectorPanel::~DirectorPanel() = default;

void DirectorPanel::build() {
  frame()->setObjectName(QStringLiteral("directorFrame"));
  auto* col = new QVBoxLayout(frame());
  col->setContentsMargins(20, 14, 20, 12);
  col->setSpacing(8);

  auto* head = new QHBoxLayout;
  head->setSpacing(10);
  head->addWidget(dpLabel(QStringLiteral("导演卡"), frame(), "directorTitle"));
  subtitle_ = dpLabel(QString(), frame(), "directorSubtitle");
  head->addWidget(subtitle_, 1);
  close_ = new QToolButton(frame());
  close_->setObjectName(QStringLiteral("directorClose"));
  close_->setText(QStringLiteral("×"));
  close_->setToolTip(QStringLiteral("关闭"));
  close_->setCursor(Qt::PointingHandCursor);
  connect(close_, &QToolButton::clicked, this, &DirectorPanel::closePanel);
  head->addWidget(close_);
  col->addLayout(head);

  auto* tabRow = new QHBoxLayout;
  tabRow->setSpacing(2);
  tabs_ = new QButtonGroup(this);
  tabs_->setExclusive(true);
  const QString labels[] = {QStringLiteral("拍子"), QStringLiteral("章后回执")};
  // Button ids 0 and 1 are the same indices that setTab and currentTab use for the stack, so the
  // beats tab must be added to the stack first.
  for (int i = 0; i < 2; ++i) {
    auto* b = new QPushButton(labels[i], frame());
    b->setObjectName(QStringLiteral("directorTab"));
    b->setCheckable(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::NoFocus);
    tabs_->addButton(b, i);
    tabRow->addWidget(b);
  }
  tabRow->addStretch(1);
  // idClicked comes only from clicks; setTab's setChecked does not emit it, so the two never call
  // each other in a loop.
  connect(tabs_, &QButtonGroup::idClicked, this, [this](int id) {
    setTab(id == 0 ? continuity::DirectorTab::Beats : continuity::DirectorTab::Receipt);
  });
  col->addLayout(tabRow);

  stack_ = new QStackedWidget(frame());
  stack_->setObjectName(QStringLiteral("directorStack"));
  beats_ = new DirectorBeatsTab(ctx_, stack_);
  stack_->addWidget(beats_);
  connect(beats_, &DirectorBeatsTab::needConfig, this, &DirectorPanel::needConfig);
  // chapterId_ is the id stored by the last open(); after the save and the notice, closePanel
  // stops requests, hides, and raises closed.
  connect(beats_, &DirectorBeatsTab::saveRequested, this, [this](const continuity::DirectorSave& save) {
    Q_EMIT saveRequested(chapterId_, save);
    Q_EMIT notice(QStringLiteral("导演卡已保存"));
    closePanel();
  });
  buildReceiptTab();
  col->addWidget(stack_, 1);
  // This is only the initial tab; open() switches to inputs.startTab.
  setTab(continuity::DirectorTab::Beats);
  placeFrame();
}

void DirectorPanel::buildReceiptTab() {
  receipt_ = new ReceiptTab(ctx_, stack_);
  stack_->addWidget(receipt_);
  connect(receipt_, &ReceiptTab::receiptRequested, this, &DirectorPanel::receiptRequested);
  connect(receipt_, &ReceiptTab::ignoreCanonRequested, this, &DirectorPanel::ignoreCanonRequested);
  connect(receipt_, &ReceiptTab::needConfig, this, &DirectorPanel::needConfig);
  connect(receipt_, &ReceiptTab::notice, this, &DirectorPanel::notice);
}

void DirectorPanel::styleSelf() {
  const ThemeColors& c = colors_;
  const QColor bg(c.bg);
  // A background lightness above 128 counts as light and gets the darker amber accent, which
  // underlines the checked tab.
  const bool light = bg.lightness() > 128;
  const QString backdrop = backdropColor(c);
  const QString accent = light ? QStringLiteral("#9a6418") : QStringLiteral("#d8a25a");
  // The arguments fill %1 to %6 in order: background, foreground, dim, line, backdrop, accent.
  setStyleSheet(
      QStringLiteral("#directorPanel { background: %5; }"
                     "#directorFrame { background: %1; border: 1px solid %4; border-radius: 6px; }"
                     "#directorFrame QLabel#directorTitle { color: %2; font-size: 16px; font-weight: bold;"
                     " background: transparent; }"
                     "#directorFrame QLabel#directorSubtitle { color: %3; font-size: 13px;"
                     " background: transparent; }"
                     "#directorFrame QStackedWidget#directorStack { background: transparent; }"
                     "#directorFrame QPushButton#directorTab { color: %3; background: transparent;"
                     " border: none; border-bottom: 2px solid transparent; padding: 4px 12px;"
                     " font-size: 13px; }"
                     "#directorFrame QPushButton#directorTab:checked { color: %2; border-bottom-color: %6; }"
                     "#directorFrame QToolButton#directorClose { color: %2; background: transparent;"
                     " border: none; font-size: 18px; padding: 0 6px; }")
          .arg(c.bg, c.fg, c.dim, c.line, backdrop, accent));
  beats_->setColors(c);
  receipt_->setColors(c);
}

void DirectorPanel::setColors(const ThemeColors& colors) {
  if (colors == colors_) return;
  colors_ = colors;
  styleSelf();
}

void DirectorPanel::open(const continuity::DirectorInputs& inputs) {
  chapterId_ = inputs.chapterId;
  // Gives, for example, "第 3 章 · title"; the label is plain text, so the title is shown as typed.
  subtitle_->setText(QStringLiteral("第 %1 章 · %2").arg(inputs.chapterNo).arg(inputs.title));
  beats_->load(inputs);
  receipt_->load(inputs);
  setTab(inputs.startTab);
  // Sizing before show() makes the first painted frame already cover the parent.
  fitParent();
  show();
  raise();
  setFocus(Qt::OtherFocusReason);
}

void DirectorPanel::setIssues(const QList<continuity::ContinuityIssue>& shown, int total) {
  receipt_->setIssues(shown, total);
}

void DirectorPanel::closePanel() {
  beats_->stop();
  receipt_->stop();
  // closed is raised only when the panel was visible, so closing an already hidden panel still
  // stops the requests but raises nothing.
  const bool was = isVisible();
  hide();
  if (was) Q_EMIT closed();
}

QString DirectorPanel::chapterId() const { return chapterId_; }

ReceiptTab* DirectorPanel::receiptTab() const { return receipt_; }

DirectorBeatsTab* DirectorPanel::beatsTab() const { return beats_; }

continuity::DirectorTab DirectorPanel::currentTab() const {
  // Index 0 is the beats tab; any other index reads as the receipt tab.
  return stack_->currentIndex() == 0 ? continuity::DirectorTab::Beats : continuity::DirectorTab::Receipt;
}

void DirectorPanel::setTab(continuity::DirectorTab tab) {
  const int i = tab == continuity::DirectorTab::Beats ? 0 : 1;
  tabs_->button(i)->setChecked(true);
  stack_->setCurrentIndex(i);
}

void DirectorPanel::fitParent() {
  // With no parent the geometry stays as it is and only the frame is placed again.
  if (QWidget* p = parentWidget()) setGeometry(p->rect());
  placeFrame();
}

bool DirectorPanel::eventFilter(QObject* watched, QEvent* event) {
  // The event is passed on unchanged, so the parent still handles its own resize.
  if (watched == parentWidget() && event->type() == QEvent::Resize) fitParent();
  return QWidget::eventFilter(watched, event);
}

}  // namespace penvale
