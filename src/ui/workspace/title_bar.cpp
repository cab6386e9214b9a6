/*
 * Draws the title strip of a frameless window and turns left-button presses that reach the strip
 * itself into window actions. A second press within 320 ms and 6 px toggles maximised, and a held
 * press moved more than 4 px hands the move to the system. Clicks on the buttons raise the back
 * and checkUpdate signals or act on the top-level window directly. Clock timestamps the presses,
 * and Scheduler delays both the read-back of the maximised state after a toggle and the move after
 * a restore. The maximise button's tool tip follows the window through an event filter installed
 * on the first show.
 */
#include "ui/workspace/title_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QWindow>

#include "core/appinfo.h"
#include "core/clock.h"

namespace penvale {

namespace {

// Manhattan distance in pixels that a held press must exceed before it turns into a window move.
// Smaller jitter leaves it a plain press.
constexpr int kDragThreshold = 4;
// Together with kDoublePressDistance: a second press counts as a double press when it comes within
// 320 ms and 6 px (Manhattan) of the first. For example, presses at 1000 ms and 1250 ms, 3 px
// apart, toggle; presses 400 ms apart do not.
constexpr int kDoublePressMs = 320;
constexpr int kDoublePressDistance = 6;
// Delay between showNormal on a maximised window and startSystemMove, giving the window this long
// to leave the maximised state.
constexpr int kRestoreThenDragMs = 60;
// Delay before the maximised state is read back after a toggle.
constexpr int kReadStateMs = 90;

// The object names set in the constructor (brand, docTitle, sep, dot, windowButton, closeButton)
// select these rules, so renaming a widget's object name drops its style.
const char* const kStyle = R"(
penvale--TitleBar { background: #1d1c19; border-bottom: 1px solid #292723; }
QLabel#brand { color: #e8dcc0; font-size: 13px; padding-left: 6px; }
QLabel#docTitle, QLabel#sep { color: #918d85; font-size: 13px; }
QLabel#dot { background: #d9734a; border-radius: 3px; }
QToolButton { color: #918d85; background: transparent; border: none; min-height: 30px; font-size: 13px; padding: 0 8px; }
QToolButton:hover { background: #292723; color: #e8dcc0; }
QToolButton#windowButton { min-width: 40px; font-size: 14px; }
QToolButton#closeButton { min-width: 40px; font-size: 14px; }
QToolButton#closeButton:hover { background: #b33a3a; color: white; }
)";

}  // namespace

TitleBar::TitleBar(Clock& clock, Scheduler& scheduler, QWidget* parent)
    : QWidget(parent), clock_(clock), scheduler_(scheduler) {
  // Without this attribute, a plain QWidget subclass does not paint the style sheet's background
  // and border.
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QString::fromUtf8(kStyle));
  setFixedHeight(36);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(12, 0, 0, 0);
  layout->setSpacing(4);

  auto* logo = new QLabel(this);
  logo->setPixmap(QIcon(QStringLiteral(":/icons/128x128.png")).pixmap(18, 18));
  auto* brand = new QLabel(app::kTitle, this);
  brand->setObjectName(QStringLiteral("brand"));
  version_ = new QToolButton(this);
  version_->setText(QStringLiteral("v") + app::kVersion);
  // The badge dot is a child of the version button, not of the layout. setUpdateBadge places it by
  // hand with move().
  dot_ = new QLabel(version_);
  dot_->setObjectName(QStringLiteral("dot"));
  dot_->setFixedSize(6, 6);
  dot_->hide();
  back_ = new QToolButton(this);
  back_->setText(QStringLiteral("‹ 作品库"));
  sep_ = new QLabel(QStringLiteral("·"), this);
  sep_->setObjectName(QStringLiteral("sep"));
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("docTitle"));
  // Plain text keeps a work title that contains markup from being rendered as rich text.
  title_->setTextFormat(Qt::PlainText);
  layout->addWidget(logo);
  layout->addWidget(brand);
  layout->addWidget(version_);
  layout->addWidget(back_);
  layout->addWidget(sep_);
  layout->addWidget(title_);
  // The stretch pushes the three window buttons to the right edge.
  layout->addStretch(1);

  minimize_ = new QToolButton(this);
  minimize_->setObjectName(QStringLiteral("windowButton"));
  minimize_->setText(QStringLiteral("—"));
  minimize_->setToolTip(QStringLiteral("最小化"));
  maximize_ = new QToolButton(this);
  maximize_->setObjectName(QStringLiteral("windowButton"));
  maximize_->setText(QStringLiteral("□"));
  maximize_->setToolTip(QStringLiteral("最大化"));
  close_ = new QToolButton(this);
  close_->setObjectName(QStringLiteral("closeButton"));
  close_->setText(QStringLiteral("✕"));
  close_->setToolTip(QStringLiteral("关闭"));
  // With no focus policy, clicking these buttons leaves keyboard focus on whichever widget already
  // holds it.
  for (auto* b : {version_, back_, minimize_, maximize_, close_}) b->setFocusPolicy(Qt::NoFocus);
  layout->addWidget(minimize_);
  layout->addWidget(maximize_);
  layout->addWidget(close_);

  connect(version_, &QToolButton::clicked, this, &TitleBar::checkUpdate);
  connect(back_, &QToolButton::clicked, this, &TitleBar::back);
  connect(minimize_, &QToolButton::clicked, this, [this] { window()->showMinimized(); });
  connect(maximize_, &QToolButton::clicked, this, [this] { toggleMaximized(); });
  connect(close_, &QToolButton::clicked, this, [this] { window()->close(); });
  // These calls set the version tool tip, place the dot, hide the back button and settle the
  // title's visibility, so the first show needs no further setup.
  setUpdateBadge(false);
  setShowBack(false);
}

void TitleBar::setDocTitle(const QString& title) {
  title_->setText(title);
  updateTitleVisibility();
}

void TitleBar::setShowBack(bool show) {
  showBack_ = show;
  back_->setVisible(show);
  updateTitleVisibility();
}

void TitleBar::updateTitleVisibility() {
  // The back button and the title are alternatives. With back shown, the separator and title hide;
  // with back hidden, they show only when the title has text. For example, setDocTitle("x") while
  // back is shown keeps the title hidden until setShowBack(false).
  const bool showTitle = !showBack_ && !title_->text().isEmpty();
  sep_->setVisible(showTitle);
  title_->setVisible(showTitle);
}

void TitleBar::setUpdateBadge(bool known) {
  dot_->setVisible(known);
  // The position is recomputed on every call from the version button's size hint: 8 px in from its
  // right edge and 6 px down. A changed version text is therefore picked up the next time this is
  // called.
  dot_->move(version_->sizeHint().width() - 8, 6);
  version_->setToolTip(known ? QStringLiteral("有新版本，点这里看看") : QStringLiteral("检查更新"));
}

// isHidden reflects the explicit hide/show, so the answer is right even before the title bar
// itself is shown.
bool TitleBar::badgeShown() const { return !dot_->isHidden(); }

void TitleBar::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // showEvent runs on every show. watching_ makes the filter go onto the window only at the first
  // one.
  if (!watching_) {
    window()->installEventFilter(this);
    watching_ = true;
  }
  // Reading here lets a window that is first shown maximised get the "还原" tool tip at once.
  readWindowState();
}

bool TitleBar::eventFilter(QObject* watched, QEvent* event) {
  // Only resizes and state changes of the top-level window refresh the tool tip. Every event then
  // goes on to the base implementation, so nothing is swallowed here.
  if (watched == window() &&
      (event->type() == QEvent::Resize || event->type() == QEvent::WindowStateChange)) {
    readWindowState();
  }
  return QWidget::eventFilter(watched, event);
}

void TitleBar::readWindowState() {
  // Only the tool tip follows the state; the button keeps the □ glyph either way.
  maximize_->setToolTip(window()->isMaximized() ? QStringLiteral("还原") : QStringLiteral("最大化"));
}

void TitleBar::toggleMaximized() {
  QWidget* w = window();
  // Acts on the current state, so each call flips it. The read-back below corrects the tool tip if
  // the change does not happen.
  if (w->isMaximized())
    w->showNormal();
  else
    w->showMaximized();
  // The window manager may refuse or delay the change: the state is read back, not assumed.
  scheduler_.after(kReadStateMs, this, [this] { readWindowState(); });
}

void TitleBar::mousePressEvent(QMouseEvent* event) {
  // Only the left button drives the drag and double-press logic; other buttons keep the base
  // behaviour.
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  const QPoint global = event->globalPosition().toPoint();
  const qint64 now = clock_.nowMs();
  // Double-press is timed here rather than by the platform so that the 320 ms / 6 px rule holds.
  if (lastPressMs_ >= 0 && now - lastPressMs_ <= kDoublePressMs &&
      (global - lastPressGlobal_).manhattanLength() <= kDoublePressDistance) {
    // Clearing the stored press makes a third quick press start a new pair rather than toggle
    // again. Clearing pressed_ keeps a move that follows the double press from starting a drag.
    lastPressMs_ = -1;
    pressed_ = false;
    toggleMaximized();
    event->accept();
    return;
  }
  // Each single press is kept as the possible first half of a double press and also arms the drag.
  lastPressMs_ = now;
  lastPressGlobal_ = global;
  pressed_ = true;
  pressGlobal_ = global;
  // Accepting the press keeps it from propagating to the parent widgets.
  event->accept();
}

void TitleBar::mouseMoveEvent(QMouseEvent* event) {
  if (!pressed_ || !(event->buttons() & Qt::LeftButton)) return;
  // A move of (3, 1) from the press gives 4, which does not exceed 4, so it is ignored; a move of
  // (3, 2) gives 5 and starts the move.
  if ((event->globalPosition().toPoint() - pressGlobal_).manhattanLength() <= kDragThreshold) return;
  // The gesture is consumed here. Clearing lastPressMs_ keeps the next press from pairing with
  // this one as a double press.
  pressed_ = false;
  lastPressMs_ = -1;
  QWidget* w = window();
  auto startMove = [w] {
    // Without a native window handle there is nothing to move, and the drag is silently dropped.
    if (w->windowHandle()) w->windowHandle()->startSystemMove();
  };
  // A maximised window is restored first, and the system move starts only after
  // kRestoreThenDragMs. An unmaximised window moves at once.
  if (w->isMaximized()) {
    w->showNormal();
    scheduler_.after(kRestoreThenDragMs, this, startMove);
  } else {
    startMove();
  }
}

void TitleBar::mouseReleaseEvent(QMouseEvent* event) {
  // Release disarms the drag but keeps lastPressMs_, so the next press can still complete a double
  // press.
  pressed_ = false;
  QWidget::mouseReleaseEvent(event);
}

}  // namespace penvale
