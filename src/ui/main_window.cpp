#include "ui/main_window.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "core/appinfo.h"
#include "core/clock.h"
#include "logic/safety/safety_session.h"
#include "logic/stats/writing_stats.h"
#include "logic/workspace/app.h"
#include "logic/workspace/app_context.h"
#include "logic/workspace/daily_stats.h"
#include "logic/workspace/settings.h"
#include "store/workstore.h"
#include "ui/ai/model_profiles_panel.h"
#include "ui/exchange/import_panel.h"
#include "ui/safety/backup_panel.h"
#include "ui/settings/settings_panel.h"
#include "ui/shelf/start_gate.h"
#include "ui/shelf/workstation.h"
#include "ui/stats/shelf_stats_cards.h"
#include "ui/workspace/editor_view.h"
#include "ui/workspace/title_bar.h"

// Resources of a static library must be registered by hand, outside any namespace.
static void initResources() { Q_INIT_RESOURCE(resources); }

namespace penvale {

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
  setStyleSheet(
      QStringLiteral("penvale--MainWindow { background: #171614; }"
                     "QLabel#status { color: #d8a25a; font-size: 12px; padding: 6px 24px;"
                     " background: #201e1b; }"));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  bar_ = new TitleBar(systemClock(), systemScheduler(), this);
  layout->addWidget(bar_);
  stack_ = new QStackedWidget(this);
  layout->addWidget(stack_, 1);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("status"));
  status_->setTextFormat(Qt::PlainText);
  status_->hide();
  layout->addWidget(status_);
}

void MainWindow::setStatusText(const QString& text) {
  status_->setText(text);
  status_->setVisible(!text.isEmpty());
}

void MainWindow::attach(AppContext& context) {
  ctx_ = &context;
  app_ = &context.session();
  App& app = context.session();
  Preferences& prefs = context.preferences();
  ui::ShelfDeps deps(context.works(), context.kv(), context.clock(), context.prompter());
  deps.safety = &context.safetyHooks();
  deps.todayWritten = [this] { return stats::todayCount(ctx_->counter().stats(), ctx_->clock().today()); };
  deps.portable = app.portable();
  shelf_ = new ui::Workstation(deps, stack_);
  stats_ = new ShelfStatsCards(shelf_->statsSlot());
  shelf_->statsSlotLayout()->addWidget(stats_);
  stack_->addWidget(shelf_);
  editor_ = new EditorView(context, stack_);
  stack_->addWidget(editor_);

  connect(shelf_, &ui::Workstation::openWorkRequested, &app,
          [this](const QString& id) { app_->openWork(id); });
  connect(shelf_, &ui::Workstation::overviewRequested, &app, [this](const QString& id) {
    if (app_->openWork(id)) app_->setOverview(true);
  });
  connect(shelf_, &ui::Workstation::kindChanged, &prefs, &Preferences::setShelfKind);
  connect(shelf_, &ui::Workstation::backupRequested, this, &MainWindow::openBackups);
  connect(shelf_, &ui::Workstation::importRequested, this, &MainWindow::openImport);
  connect(shelf_, &ui::Workstation::modelsRequested, this, &MainWindow::openModels);
  connect(shelf_, &ui::Workstation::settingsRequested, this,
          [this] { openSettings(QStringLiteral("type")); });
  connect(editor_, &EditorView::typeSettingsRequested, this,
          [this] { openSettings(QStringLiteral("type")); });
  connect(editor_, &EditorView::backupsRequested, this, [this] { openBackups(app_->workId()); });
  connect(bar_, &TitleBar::back, &app, &App::backToShelf);

  // Window-wide: the key goes to App whichever child has the focus. Search and the panels that
  // Escape closes do not exist yet, so only saving is bound.
  auto* save = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
  connect(save, &QShortcut::activated, this, [this] { app_->handleShortcut(App::Shortcut::Save); });
  connect(&app, &App::viewChanged, this, [this](App::View v) {
    if (v == App::View::Shelf) refreshShelf();
    showView();
  });
  connect(&app, &App::docChanged, this, [this] { showView(); });
  connect(&app, &App::shelfRefreshRequested, this, [this] { refreshShelf(); });

  if (prefs.gateVisible()) {
    gate_ = new ui::StartGate(this);
    // Signing in comes with the account client; until then the gate offers local work only.
    gate_->setAccountAvailable(false);
    connect(gate_, &ui::StartGate::settingsRequested, this, &MainWindow::openSettings);
    connect(gate_, &ui::StartGate::local, this, [this] {
      ctx_->preferences().chooseMode(QStringLiteral("local"));
      gate_->hide();
    });
    gate_->setGeometry(rect());
    gate_->raise();
    gate_->show();
  }
  refreshShelf();
  showView();
}

void MainWindow::openBackups(const QString& workId) {
  SafetySession* safety = ctx_->safety();
  if (!safety) return;
  // The panel backs up the open work as the session holds it: whole, once its text is here.
  if (app_->view() == App::View::Editor && app_->workId() == workId && !app_->wholeTextReady()) {
    app_->whenWholeText(this, [this, workId] { openBackups(workId); });
    return;
  }
  if (!backupPanel_) {
    BackupPanel::Services services;
    services.backups = &safety->backups();
    services.snapshots = &safety->snapshots();
    services.files = &ctx_->backupFiles();
    services.prompter = &ctx_->prompter();
    services.clock = &ctx_->clock();
    services.scheduler = &ctx_->scheduler();
    backupPanel_ = new BackupPanel(std::move(services), this);
    // The rows were replaced under the session: it reloads the work without saving its copy.
    connect(backupPanel_, &BackupPanel::restored, this, [this] {
      backupPanel_->hide();
      app_->onRestored(backupWorkId_);
    });
    connect(backupPanel_, &BackupPanel::restoreChapter, this,
            [this](const QString& chapterId, const QString& title, const QString& content) {
              if (app_->view() != App::View::Editor || app_->workId() != backupWorkId_) {
                if (!app_->openWork(backupWorkId_)) return;
              }
              Chapter c;
              c.id = chapterId;
              c.title = title;
              c.content = content;
              if (app_->restoreBackupChapter(c)) backupPanel_->hide();
            });
  }
  const bool open = app_->view() == App::View::Editor && app_->workId() == workId;
  if (open) app_->applyPendingCount();
  WorkDoc doc;
  if (open) {
    doc = app_->doc();
  } else if (!workId.isEmpty()) {
    auto loaded = ctx_->works().loadWorkDoc(workId);
    if (loaded) doc = std::move(*loaded);
  }
  backupWorkId_ = workId.isEmpty() ? QStringLiteral("main") : workId;
  backupPanel_->setWork(backupWorkId_, doc);
  backupPanel_->open();
}

void MainWindow::openImport() {
  if (!importPanel_) {
    importPanel_ = new exchange::ImportPanel(ctx_->works(), ctx_->scheduler(), this);
    // Appending writes rows of the open work: its pending text goes first.
    importPanel_->setBeforeAppend([this] { return app_->saveNow(); });
    connect(importPanel_, &exchange::ImportPanel::imported, this,
            [this](const QString& workId, bool appended, const QString&, int) {
              if (appended && workId == app_->workId() && app_->view() == App::View::Editor)
                app_->onRestored(workId);  // reloaded from the rows the append wrote
              else
                refreshShelf();
            });
  }
  const bool editing = app_->view() == App::View::Editor;
  importPanel_->setCurrentWork(editing ? app_->workId() : QString(), editing ? app_->doc().title : QString(),
                               editing ? app_->kind() : QString());
  importPanel_->openPanel();
}

void MainWindow::openModels() { openSettings(QStringLiteral("ai")); }

ai::ModelProfilesPanel* MainWindow::modelsPanel() const {
  return settings_ ? settings_->modelsPanel() : nullptr;
}

void MainWindow::openSettings(const QString& tab) {
  if (!settings_) settings_ = new ui::SettingsPanel(*ctx_, this);
  settings_->setKind(app_->view() == App::View::Editor ? app_->kind() : QStringLiteral("novel"));
  settings_->openOn(tab);  // the model tab reloads the profiles when shown
}

void MainWindow::refreshShelf() {
  if (!shelf_) return;
  shelf_->refresh();
  const QDate today = ctx_->clock().today();
  const DailyStats& counted = ctx_->counter().stats();
  stats_->setFigures(stats::readHistory(ctx_->kv(), counted), today, stats::todayCount(counted, today),
                     ctx_->preferences().settings().dailyGoal);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (gate_) gate_->setGeometry(rect());
}

bool MainWindow::showingEditor() const { return editor_ && stack_->currentWidget() == editor_; }

MainWindow::~MainWindow() {
  // The editor view applies the last keystrokes' count as it goes, and App's signals must not
  // reach this half-destroyed window then.
  if (app_) QObject::disconnect(app_, nullptr, this, nullptr);
}

void MainWindow::showView() {
  const bool editor = app_->view() == App::View::Editor;
  stack_->setCurrentWidget(editor ? static_cast<QWidget*>(editor_) : static_cast<QWidget*>(shelf_));
  bar_->setShowBack(editor);
  bar_->setDocTitle(editor ? app_->doc().title : QString());
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Text typed less than the autosave delay ago is written before the window goes.
  if (ctx_) ctx_->prepareToClose();
  event->accept();
}

}  // namespace penvale
