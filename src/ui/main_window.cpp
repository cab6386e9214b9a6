#include "ui/main_window.h"

#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "core/appinfo.h"
#include "core/clock.h"
#include "core/log.h"
#include "logic/safety/backup_snapshots.h"
#include "logic/safety/safety_session.h"
#include "logic/stats/writing_stats.h"
#include "logic/workspace/app.h"
#include "logic/workspace/app_context.h"
#include "logic/workspace/daily_stats.h"
#include "logic/workspace/settings.h"
#include "store/workstore.h"
#include "ui/ai/model_profiles_panel.h"
#include "ui/end_of_session.h"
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

namespace {

const QString kCloseLosesText =
    QStringLiteral("最新的文字没能写进磁盘，只在这个窗口里。现在关闭，这些文字就会丢失。\n\n仍要关闭吗？");
const QString kCloseNotInLibrary = QStringLiteral(
    "最新的文字没能写进作品库，只在本机副本里有一份（下次打开作品时会再试着写回）。\n\n仍要关闭吗？");

// What the shelf says when the library file would not open: what happened, that nothing was
// overwritten, and the two ways back (a snapshot of the file, or a backup of a work).
QString libraryProblemText(AppContext& ctx, const StartReport& report) {
  if (report.databaseOpen) return {};
  const auto dir = ctx.places().dataDir();
  const auto file = ctx.places().dbFile();
  // The database library's own words are English and technical: they go to the log.
  qCWarning(lcUi).noquote() << "library file did not open:" << report.databaseError;
  QString text = QStringLiteral("作品库文件打不开，所以书架是空的。没有覆盖任何东西：原文件还在 %1。")
                     .arg(QDir::toNativeSeparators(file ? file.value() : (dir ? dir.value() : QString())));
  QString snapshot;
  if (SafetySession* safety = ctx.safety()) {
    const QList<host::FileEntry> snaps = safety->snapshots().list();
    if (!snaps.isEmpty()) snapshot = snaps.first().name;
  }
  const auto backups = ctx.places().backupDir();
  const QString where = QDir::toNativeSeparators(backups ? backups.value() : QString());
  if (!snapshot.isEmpty())
    text += QStringLiteral(
                "要找回全部作品：关闭笺舟，把坏的 penvale.db 移到别处，再把备份文件夹 %1 里最新的整库快照 %2 "
                "复制到数据目录并改名为 penvale.db，然后重新打开。")
                .arg(where, snapshot);
  else
    text += QStringLiteral(
                "备份文件夹 %1 里有整书备份（.json）：关闭笺舟，把坏的 penvale.db 移到别处后重新打开，"
                "再在「备份与快照」里用「从文件恢复…」找回。")
                .arg(where);
  return text;
}

}  // namespace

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
  ShelfDeps deps(context.works(), context.kv(), context.clock(), context.prompter());
  deps.safety = &context.safetyHooks();
  deps.todayWritten = [this] { return stats::todayCount(ctx_->counter().stats(), ctx_->clock().today()); };
  deps.portable = app.portable();
  deps.profiles = &context.profiles();
  deps.capabilities = &context.capabilities();
  shelf_ = new Workstation(deps, stack_);
  stats_ = new ShelfStatsCards(shelf_->statsSlot());
  shelf_->statsSlotLayout()->addWidget(stats_);
  stack_->addWidget(shelf_);
  editor_ = new EditorView(context, stack_);
  stack_->addWidget(editor_);

  connect(shelf_, &Workstation::openWorkRequested, &app, [this](const QString& id) { app_->openWork(id); });
  connect(shelf_, &Workstation::continueRequested, &app,
          [this](const QString& id) { app_->continueWork(id); });
  connect(shelf_, &Workstation::overviewRequested, &app, [this](const QString& id) {
    if (app_->openWork(id)) app_->setOverview(true);
  });
  connect(shelf_, &Workstation::kindChanged, &prefs, &Preferences::setShelfKind);
  connect(shelf_, &Workstation::backupRequested, this, &MainWindow::openBackups);
  connect(shelf_, &Workstation::importRequested, this, &MainWindow::openImport);
  connect(shelf_, &Workstation::modelsRequested, this, &MainWindow::openModels);
  connect(shelf_, &Workstation::settingsRequested, this, [this] { openSettings(QStringLiteral("type")); });
  connect(editor_, &EditorView::typeSettingsRequested, this,
          [this] { openSettings(QStringLiteral("type")); });
  connect(editor_, &EditorView::modelSettingsRequested, this, &MainWindow::openModels);
  connect(editor_, &EditorView::backupsRequested, this, [this] { openBackups(app_->workId()); });
  connect(editor_, &EditorView::importRequested, this, &MainWindow::openImport);
  connect(editor_, &EditorView::focusToggleRequested, this, [this] { setFocusMode(!focusMode_); });
  shelf_->setLibraryProblem(libraryProblemText(context, context.start()));
  connect(bar_, &TitleBar::back, &app, &App::backToShelf);

  // Window-wide: the key goes to App whichever child has the focus. Search and the panels that
  // Escape closes do not exist yet, so only saving is bound.
  auto* save = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
  connect(save, &QShortcut::activated, this, [this] { app_->handleShortcut(App::Shortcut::Save); });
  auto* focus = new QShortcut(QKeySequence(Qt::Key_F11), this);
  connect(focus, &QShortcut::activated, this, [this] { setFocusMode(!focusMode_); });
  leaveFocus_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  leaveFocus_->setEnabled(false);
  connect(leaveFocus_, &QShortcut::activated, this, [this] { setFocusMode(false); });
  // A termination signal or the end of the desktop session saves as closing does.
  connect(&EndOfSession::instance(), &EndOfSession::requested, this, &MainWindow::endSession);
  connect(&EndOfSession::instance(), &EndOfSession::commitRequested, this, [this] {
    // Log-out may still be cancelled: the text is saved, nothing is wiped yet.
    app_->prepareToClose();
  });
  connect(&app, &App::viewChanged, this, [this](App::View v) {
    if (v == App::View::Shelf) {
      setFocusMode(false);
      refreshShelf();
    }
    showView();
  });
  connect(&app, &App::docChanged, this, [this] { showView(); });
  connect(&app, &App::shelfRefreshRequested, this, [this] { refreshShelf(); });

  if (prefs.gateVisible()) {
    gate_ = new StartGate(this);
    // Signing in comes with the account client; until then the gate offers local work only.
    gate_->setAccountAvailable(false);
    connect(gate_, &StartGate::settingsRequested, this, &MainWindow::openSettings);
    connect(gate_, &StartGate::local, this, [this] {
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
    // The panel writes and deletes backups itself; the header's count follows.
    connect(backupPanel_, &QDialog::finished, this, [this] { app_->refreshBackups(backupWorkId_); });
    for (QPushButton* b : backupPanel_->findChildren<QPushButton*>())
      if (b->text() == QStringLiteral("立即备份"))
        connect(b, &QPushButton::clicked, this, [this] { app_->refreshBackups(backupWorkId_); });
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
    // The author lands where the new text is: several new works on the shelf, otherwise the
    // imported or extended work at its last chapter.
    connect(importPanel_, &exchange::ImportPanel::imported, this,
            [this](const QString& workId, bool appended, const QString&, int count) {
              importPanel_->done(QDialog::Accepted);
              if (!appended && count > 1) {
                if (app_->view() == App::View::Editor)
                  app_->backToShelf();
                else
                  refreshShelf();
              } else if (appended && workId == app_->workId() && app_->view() == App::View::Editor) {
                app_->onRestored(workId);  // reloaded from the rows the append wrote
                app_->continueFromOverview();
              } else {
                app_->openWork(workId, true);
                // A manuscript that became a work opens its story bible, which starts extraction.
                if (!appended && app_->workId() == workId) editor_->openAssets(++assetRunToken_);
              }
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
  if (!settings_) {
    settings_ = new SettingsPanel(*ctx_, this);
    connect(settings_, &SettingsPanel::llmSaved, editor_, &EditorView::refreshModelDoor);
  }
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

void MainWindow::setFocusMode(bool on) {
  if (on && !showingEditor()) return;
  if (on == focusMode_) return;
  focusMode_ = on;
  if (app_) app_->setFocusMode(on);
  if (editor_) editor_->setFocusMode(on);
  bar_->setVisible(!on);
  leaveFocus_->setEnabled(on);
  if (on) {
    wasMaximized_ = isMaximized();
    showFullScreen();
  } else if (wasMaximized_) {
    showMaximized();
  } else {
    showNormal();
  }
}

void MainWindow::endSession() {
  endingSession_ = true;
  close();
  QCoreApplication::quit();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (ctx_ && !endingSession_) {
    // Text typed less than the autosave delay ago is written before the window goes; text that
    // could not be written is not given up without asking.
    app_->prepareToClose();
    if (app_->saveFailed() &&
        !ctx_->prompter().confirm(app_->textOnlyInMemory() ? kCloseLosesText : kCloseNotInLibrary)) {
      event->ignore();
      return;
    }
  }
  if (ctx_) ctx_->prepareToClose();
  event->accept();
}

}  // namespace penvale
