#include "ui/main_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include "core/appinfo.h"
#include "store/workstore.h"

// Resources of a static library must be registered by hand, outside any namespace.
static void initResources() { Q_INIT_RESOURCE(resources); }

namespace penvale {

namespace {

const char* const kStyle = R"(
penvale--MainWindow { background: #171614; }
penvale--WindowBar { background: #1d1c19; border-bottom: 1px solid #292723; }
QLabel#windowTitle { color: #bdb9b1; font-size: 13px; }
QToolButton { color: #918d85; background: transparent; border: none; min-width: 40px; min-height: 30px; font-size: 14px; }
QToolButton:hover { background: #292723; color: #e8dcc0; }
QToolButton#closeButton:hover { background: #b33a3a; color: white; }
QLabel#heading { color: #e8dcc0; font-size: 20px; padding: 24px 32px 8px 32px; }
QLabel#empty { color: #918d85; font-size: 14px; padding: 8px 32px; }
QLabel#status { color: #6b675f; font-size: 12px; padding: 8px 32px 12px 32px; }
QListWidget { background: transparent; border: none; color: #bdb9b1; font-size: 15px; padding: 0 24px; outline: none; }
QListWidget::item { padding: 10px 8px; border-bottom: 1px solid #292723; }
QListWidget::item:selected { background: #24231f; color: #e8dcc0; }
)";

QString unitOf(const WorkInfo& w) {
  return w.kind == QLatin1String("script") ? QStringLiteral("集") : QStringLiteral("章");
}

}  // namespace

QString workListLine(const WorkInfo& w) {
  QString line = w.title + QStringLiteral("　　") + QString::number(w.chapters) + QLatin1Char(' ') +
                 unitOf(w) + QStringLiteral(" · ") + QString::number(w.chars) + QStringLiteral(" 字");
  if (w.status == QLatin1String("trash")) line += QStringLiteral(" · 回收站");
  if (w.status == QLatin1String("hidden")) line += QStringLiteral(" · 已隐藏");
  return line;
}

WindowBar::WindowBar(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_StyledBackground);
  setFixedHeight(36);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(14, 0, 0, 0);
  layout->setSpacing(0);
  title_ = new QLabel(app::kTitle, this);
  title_->setObjectName(QStringLiteral("windowTitle"));
  layout->addWidget(title_);
  layout->addStretch(1);

  auto* minimize = new QToolButton(this);
  minimize->setText(QStringLiteral("—"));
  minimize->setToolTip(QStringLiteral("最小化"));
  maximize_ = new QToolButton(this);
  maximize_->setText(QStringLiteral("□"));
  maximize_->setToolTip(QStringLiteral("最大化"));
  auto* close = new QToolButton(this);
  close->setObjectName(QStringLiteral("closeButton"));
  close->setText(QStringLiteral("✕"));
  close->setToolTip(QStringLiteral("关闭"));
  for (auto* b : {minimize, maximize_, close}) {
    b->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(b);
  }
  connect(minimize, &QToolButton::clicked, this, [this] { window()->showMinimized(); });
  connect(maximize_, &QToolButton::clicked, this, [this] { toggleMaximized(); });
  connect(close, &QToolButton::clicked, this, [this] { window()->close(); });
}

void WindowBar::setTitle(const QString& title) { title_->setText(title); }

void WindowBar::mousePressEvent(QMouseEvent* event) {
  // The window has no system frame: the bar hands dragging to the window manager.
  if (event->button() == Qt::LeftButton && window()->windowHandle()) {
    window()->windowHandle()->startSystemMove();
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void WindowBar::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    toggleMaximized();
    event->accept();
  }
}

void WindowBar::toggleMaximized() {
  QWidget* w = window();
  if (w->isMaximized()) {
    w->showNormal();
    maximize_->setToolTip(QStringLiteral("最大化"));
  } else {
    w->showMaximized();
    maximize_->setToolTip(QStringLiteral("还原"));
  }
}

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
  initResources();
  setObjectName(QStringLiteral("main"));
  setAttribute(Qt::WA_StyledBackground);
  setWindowFlag(Qt::FramelessWindowHint);
  setWindowTitle(app::kTitle);
  QIcon icon;
  icon.addFile(QStringLiteral(":/icons/128x128.png"), QSize(128, 128));
  icon.addFile(QStringLiteral(":/icons/128x128@2x.png"), QSize(256, 256));
  setWindowIcon(icon);
  resize(app::kInitialWidth, app::kInitialHeight);
  setMinimumSize(app::kMinimumWidth, app::kMinimumHeight);
  setStyleSheet(QString::fromUtf8(kStyle));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  bar_ = new WindowBar(this);
  layout->addWidget(bar_);
  auto* heading = new QLabel(QStringLiteral("作品"), this);
  heading->setObjectName(QStringLiteral("heading"));
  layout->addWidget(heading);
  empty_ = new QLabel(QStringLiteral("书架上还没有作品。"), this);
  empty_->setObjectName(QStringLiteral("empty"));
  layout->addWidget(empty_);
  list_ = new QListWidget(this);
  list_->setUniformItemSizes(true);
  list_->setFocusPolicy(Qt::NoFocus);
  layout->addWidget(list_, 1);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("status"));
  status_->setTextFormat(Qt::PlainText);
  layout->addWidget(status_);
  empty_->hide();
}

void MainWindow::setWorks(const QList<WorkInfo>& works) {
  list_->clear();
  for (const WorkInfo& w : works) {
    auto* item = new QListWidgetItem(workListLine(w), list_);
    item->setData(Qt::UserRole, w.id);
  }
  empty_->setVisible(works.isEmpty());
}

void MainWindow::setStatusText(const QString& text) { status_->setText(text); }

}  // namespace penvale
