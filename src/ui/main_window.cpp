#include "ui/main_window.h"

#include <QCloseEvent>
#include <QLabel>
#include <QListWidget>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "core/appinfo.h"
#include "core/clock.h"
#include "logic/workspace/app.h"
#include "logic/workspace/library.h"
#include "store/workstore.h"
#include "ui/workspace/editor_view.h"
#include "ui/workspace/title_bar.h"

// Resources of a static library must be registered by hand, outside any namespace.
static void initResources() { Q_INIT_RESOURCE(resources); }

namespace penvale {

namespace {

const char* const kStyle = R"(
penvale--MainWindow { background: #171614; }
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
  bar_ = new TitleBar(systemClock(), systemScheduler(), this);
  layout->addWidget(bar_);
  stack_ = new QStackedWidget(this);
  layout->addWidget(stack_, 1);
  shelf_ = new QWidget(stack_);
  stack_->addWidget(shelf_);
  auto* shelfLayout = new QVBoxLayout(shelf_);
  shelfLayout->setContentsMargins(0, 0, 0, 0);
  shelfLayout->setSpacing(0);
  auto* heading = new QLabel(QStringLiteral("作品"), shelf_);
  heading->setObjectName(QStringLiteral("heading"));
  shelfLayout->addWidget(heading);
  empty_ = new QLabel(QStringLiteral("书架上还没有作品。"), shelf_);
  empty_->setObjectName(QStringLiteral("empty"));
  shelfLayout->addWidget(empty_);
  list_ = new QListWidget(this);
  list_->setUniformItemSizes(true);
  list_->setFocusPolicy(Qt::NoFocus);
  shelfLayout->addWidget(list_, 1);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("status"));
  status_->setTextFormat(Qt::PlainText);
  shelfLayout->addWidget(status_);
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

void MainWindow::attach(App& app, Library& library, Prompter& prompter, SafetyHooks* safety) {
  app_ = &app;
  library_ = &library;
  editor_ = new EditorView(app, library, prompter, safety, stack_);
  stack_->addWidget(editor_);
  connect(list_, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* item) { app_->openWork(item->data(Qt::UserRole).toString()); });
  connect(bar_, &TitleBar::back, &app, &App::backToShelf);
  // Window-wide: the key goes to App whichever child has the focus. Search and the panels that
  // Escape closes do not exist yet, so only saving is bound.
  auto* save = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
  connect(save, &QShortcut::activated, this, [this] { app_->handleShortcut(App::Shortcut::Save); });
  connect(&app, &App::viewChanged, this, [this] { showView(); });
  connect(&app, &App::docChanged, this, [this] { showView(); });
  connect(&app, &App::shelfRefreshRequested, this, [this] { setWorks(library_->works().listWorks()); });
  showView();
}

bool MainWindow::showingEditor() const { return editor_ && stack_->currentWidget() == editor_; }

MainWindow::~MainWindow() {
  // The editor view applies the last keystrokes' count as it goes, and App's signals must not
  // reach this half-destroyed window then.
  if (app_) QObject::disconnect(app_, nullptr, this, nullptr);
}

void MainWindow::showView() {
  const bool editor = app_->view() == App::View::Editor;
  stack_->setCurrentWidget(editor ? static_cast<QWidget*>(editor_) : shelf_);
  bar_->setShowBack(editor);
  bar_->setDocTitle(editor ? app_->doc().title : QString());
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Text typed less than the autosave delay ago is written before the window goes.
  if (app_) {
    if (app_->wipeOnExit())
      app_->runExitWipe();
    else
      app_->prepareToClose();
  }
  event->accept();
}

}  // namespace penvale
