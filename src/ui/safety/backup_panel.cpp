/*
 * A modal dialog over the open work's JSON backups, the database snapshots and the backup folder
 * settings. The constructor builds every widget once and fills any empty service hook with a
 * default dialog or clipboard writer. On each show and after most actions, reload rereads the
 * backup list and folder config from the services, then rebuilds the rows through fillBackups,
 * fillSnapshots and fillPlace. Row buttons capture their FileEntry by value, so a click acts on
 * the file the row showed even after the lists are replaced. Long actions are bracketed by
 * setBusy; both restores end in finishRestore, and messages go through say, which clears itself
 * after kMessageMs.
 */
#include "ui/safety/backup_panel.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "core/clock.h"
#include "core/log.h"
#include "host/places.h"
#include "logic/safety/backup_service.h"
#include "logic/safety/backup_snapshots.h"
#include "logic/workspace/app.h"

namespace penvale {

namespace {

// Plain text, so a file name or note is never read as markup. Word wrap lets long paths and hints
// break instead of widening the dialog.
QLabel* plain(const QString& text, QWidget* parent = nullptr) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  return l;
}

// Takes items from the front until the layout is empty. Only direct widget items are hidden and
// freed; the rows put here by fill* are all widgets.
void clearLayout(QVBoxLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    // Later: the clicked button of a row may be the one asking for the reload.
    if (QWidget* w = item->widget()) {
      // Hidden at once because deleteLater frees the widget only on a later event loop turn.
      // Without this, the old row would stay on screen beside the rebuilt ones until then.
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
}

// The count and summed size of a list, through formatSize. For example, files of 1024 and 2048
// bytes give "2 份 · 3.0 KB", and an empty list gives "0 份 · 0 B".
QString totalOf(const QList<host::FileEntry>& list) {
  qint64 sum = 0;
  for (const auto& e : list) sum += e.size;
  return QStringLiteral("%1 份 · %2").arg(list.size()).arg(BackupPanel::formatSize(sum));
}

// One listed file: its time (with "最新" on the first and any note) and size over its name,
// then the row's buttons, which `add` appends.
using AddAction = std::function<void(const QString& label, std::function<void()> fn)>;
// The row is built without a parent; the caller's addWidget reparents it. `*add` is set to a
// closure over the row's own layout, so each later call appends one button at the right end of
// that row.
QWidget* fileRow(QObject* owner, const host::FileEntry& entry, const QString& when, bool newest,
                 const QString& note, AddAction* add) {
  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 2, 0, 2);
  auto* text = new QVBoxLayout;
  // Only the caller's first row (i == 0) gets the newest mark, so the mark follows the order in
  // which the service lists the files.
  QString first = when + (newest ? QStringLiteral("  最新") : QString());
  if (!note.isEmpty()) first += QStringLiteral("  ") + note;
  text->addWidget(plain(first));
  text->addWidget(plain(BackupPanel::formatSize(entry.size) + QStringLiteral(" · ") + entry.name));
  h->addLayout(text, 1);
  *add = [owner, h](const QString& label, std::function<void()> fn) {
    auto* b = new QPushButton(label);
    // The object name is how setBusy finds every row button across both lists to disable it.
    b->setObjectName(QStringLiteral("rowAction"));
    // `owner` is the connection's context, so the slot is dropped with the panel rather than
    // outliving it.
    QObject::connect(b, &QPushButton::clicked, owner, std::move(fn));
    h->addWidget(b);
  };
  return row;
}

}  // namespace

// Each empty hook gets a default here, so later code calls pickFolder, pickBackupFile and
// setClipboard without checking them. The service pointers are not defaulted, and the code guards
// some of them but not all.
BackupPanel::BackupPanel(Services services, QWidget* parent) : QDialog(parent), s_(std::move(services)) {
  setModal(true);
  setWindowTitle(QStringLiteral("备份与迁移"));
  resize(720, 760);
  if (!s_.pickFolder) {
    s_.pickFolder = [this](const QString& title) { return QFileDialog::getExistingDirectory(this, title); };
  }
  if (!s_.pickBackupFile) {
    s_.pickBackupFile = [this] {
      return QFileDialog::getOpenFileName(this, QStringLiteral("选择一份备份 JSON"), {},
                                          QStringLiteral("笺舟备份 (*.json)"));
    };
  }
  if (!s_.setClipboard) {
    s_.setClipboard = [](const QString& text) {
      // With no clipboard, the text goes to the log so the copied steps can still be found.
      if (QClipboard* c = QGuiApplication::clipboard()) {
        c->setText(text);
      } else {
        qCInfo(lcUi).noquote() << text;
      }
    };
  }

  auto* root = new QVBoxLayout(this);
  auto* head = new QHBoxLayout;
  auto* titles = new QVBoxLayout;
  auto* title = plain(QStringLiteral("备份与迁移"));
  QFont f = title->font();
  f.setBold(true);
  f.setPointSizeF(f.pointSizeF() * 1.3);
  title->setFont(f);
  titles->addWidget(title);
  titles->addWidget(plain(QStringLiteral("整书快照存为独立 JSON，数据库损坏也能救回来；整库导出可换电脑")));
  head->addLayout(titles, 1);
  auto* close = new QPushButton(QStringLiteral("×"));
  close->setObjectName(QStringLiteral("closeButton"));
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  head->addWidget(close, 0, Qt::AlignTop);
  root->addLayout(head);

  auto* scroll = new QScrollArea;
  // A resizable widget keeps the body as wide as the viewport, so wrapped labels break rather than
  // scroll sideways.
  scroll->setWidgetResizable(true);
  auto* body = new QWidget;
  auto* col = new QVBoxLayout(body);
  scroll->setWidget(body);
  root->addWidget(scroll, 1);

  // Connects a new button to `slot`, which may be a member pointer or a lambda. With `action`
  // true, the button joins actions_ and is disabled while busy. Back, refresh and open-folder pass
  // false, so they stay usable during an operation.
  auto button = [this](const QString& text, auto slot, bool action = true) {
    auto* b = new QPushButton(text);
    connect(b, &QPushButton::clicked, this, slot);
    if (action) actions_ << b;
    return b;
  };

  // Toolbar.
  auto* bar = new QHBoxLayout;
  bar->addWidget(button(QStringLiteral("立即备份"), &BackupPanel::backupNow));
  // Takes the first entry of backupList_, the same row fileRow marks newest. setBusy disables the
  // button on an empty list, and the isEmpty check covers a click that arrives anyway.
  restoreLatest_ = button(QStringLiteral("恢复最新备份"), [this] {
    if (!backupList_.isEmpty()) restoreNamed(backupList_.first());
  });
  bar->addWidget(restoreLatest_);
  bar->addWidget(button(QStringLiteral("从文件恢复…"), &BackupPanel::restoreFromFile));
  bar->addWidget(button(QStringLiteral("清理过期"), &BackupPanel::cleanup));
  bar->addStretch(1);
  backupCounter_ = plain({});
  bar->addWidget(backupCounter_);
  col->addLayout(bar);

  // Backup list, or the chapter picker of one backup.
  backupStack_ = new QStackedWidget;
  auto* listPage = new QWidget;
  // Rows pack at the top of their page; the room below stays empty.
  auto* listCol = new QVBoxLayout(listPage);
  listCol->setContentsMargins(0, 0, 0, 0);
  backupRows_ = new QVBoxLayout;
  backupRows_->setSpacing(4);
  listCol->addLayout(backupRows_);
  listCol->addStretch(1);
  auto* pickerPage = new QWidget;
  auto* picker = new QVBoxLayout(pickerPage);
  picker->setContentsMargins(0, 0, 0, 0);
  auto* pickerBar = new QHBoxLayout;
  pickerBar->addWidget(button(
      QStringLiteral("‹ 返回备份列表"), [this] { backupStack_->setCurrentIndex(0); }, false));
  pickerHead_ = plain({});
  pickerBar->addWidget(pickerHead_, 1);
  picker->addLayout(pickerBar);
  // One list row per chapter: a book of thousands of chapters stays one widget.
  pickerList_ = new QListWidget;
  pickerList_->setMinimumHeight(260);
  picker->addWidget(pickerList_);
  // openPicker adds rows volume by volume, chapter by chapter, so counting chapters in that same
  // order until the count reaches currentRow finds the row's chapter. For example, with volumes of
  // 3 and 2 chapters, row 4 is the second chapter of the second volume. With no row selected,
  // currentRow is -1 and the click does nothing.
  auto* one = button(QStringLiteral("只恢复这章"), [this] {
    const int row = pickerList_->currentRow();
    int i = 0;
    for (const Volume& v : pickerDoc_.volumes) {
      for (const Chapter& c : v.chapters) {
        if (i++ != row) continue;
        if (!confirm(QStringLiteral("只用备份里的「%1」覆盖当前这一章？\n其余章节不动。").arg(c.title)))
          return;
        // The panel only hands over the backup's id, title and text. The session does the
        // overwrite, and the panel goes back to the list.
        Q_EMIT restoreChapter(c.id, c.title, c.content);
        backupStack_->setCurrentIndex(0);
        return;
      }
    }
  });
  picker->addWidget(one, 0, Qt::AlignRight);
  // A double-click goes through the button, so the same confirmation runs.
  connect(pickerList_, &QListWidget::itemDoubleClicked, one, &QPushButton::click);
  backupStack_->addWidget(listPage);
  backupStack_->addWidget(pickerPage);
  // The stack takes the height of the page it shows, not of the tall chapter picker.
  auto fitPage = [this](int shown) {
    for (int i = 0; i < backupStack_->count(); ++i)
      backupStack_->widget(i)->setSizePolicy(QSizePolicy::Preferred,
                                             i == shown ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    backupStack_->updateGeometry();
  };
  connect(backupStack_, &QStackedWidget::currentChanged, this, fitPage);
  // The connection was made after the pages were added, so page 0 is fitted here by hand.
  fitPage(0);
  col->addWidget(backupStack_);

  // Library archive (its commands live elsewhere; the session runs them). Hidden until the
  // session has an archive to offer.
  archiveBox_ = new QWidget(this);
  auto* archive = new QVBoxLayout(archiveBox_);
  archive->setContentsMargins(0, 0, 0, 0);
  archive->addWidget(plain(QStringLiteral("整库迁移")));
  archive->addWidget(
      plain(QStringLiteral("全部作品打包成一个 zip：卷章是 Markdown，另附完整 JSON 用于无损还原")));
  auto* zip = new QHBoxLayout;
  zip->addWidget(button(QStringLiteral("导出整库 zip"), &BackupPanel::exportLibraryRequested));
  zip->addWidget(button(QStringLiteral("从 zip 导入作品"), &BackupPanel::importLibraryRequested));
  zip->addWidget(button(QStringLiteral("打开所在文件夹"), &BackupPanel::openExportDirRequested, false));
  zip->addStretch(1);
  archive->addLayout(zip);
  archiveBox_->hide();
  col->addWidget(archiveBox_);

  // Database snapshots.
  col->addWidget(plain(QStringLiteral("整库快照（数据库原件）")));
  col->addWidget(plain(
      QStringLiteral("把整个 SQLite 库拍一份 .db，含所有作品、章节、资料、伏笔；数据库写坏了拿它盖回去")));
  auto* snapBar = new QHBoxLayout;
  snapshotNow_ = button(QStringLiteral("立即做整库快照"), &BackupPanel::takeSnapshot);
  snapBar->addWidget(snapshotNow_);
  snapBar->addWidget(button(
      QStringLiteral("刷新列表"), [this] { fillSnapshots(); }, false));
  snapshotCounter_ = plain({});
  snapBar->addWidget(snapshotCounter_);
  autoSnap_ = new QCheckBox(QStringLiteral(" 每天开机自动拍一份 "));
  // The box shows the inverse of autoOff. The early return skips a missing snapshot service and a
  // toggle that already matches the stored flag, so nothing is written and no message is shown.
  connect(autoSnap_, &QCheckBox::toggled, this, [this](bool on) {
    if (!s_.snapshots || on == !s_.snapshots->autoOff()) return;
    s_.snapshots->setAutoOff(!on);
    say(on ? QStringLiteral("已开启：每天第一次开笺舟自动拍一份") : QStringLiteral("已关闭每日自动快照"));
  });
  snapBar->addWidget(autoSnap_);
  snapBar->addStretch(1);
  col->addLayout(snapBar);
  snapshotRows_ = new QVBoxLayout;
  col->addLayout(snapshotRows_);

  // Backup folder.
  col->addWidget(plain(QStringLiteral("备份位置")));
  col->addWidget(plain(QStringLiteral("可以指到坚果云 / OneDrive 之类的同步目录，等于异地一份")));
  auto* place = new QHBoxLayout;
  placeLabel_ = plain({});
  placeLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  placeFlag_ = plain({});
  place->addWidget(placeLabel_, 1);
  place->addWidget(placeFlag_);
  col->addLayout(place);
  auto* placeBar = new QHBoxLayout;
  placeBar->addWidget(button(QStringLiteral("换个目录…"), &BackupPanel::changeFolder));
  resetFolder_ = button(QStringLiteral("恢复默认"), &BackupPanel::resetFolder);
  placeBar->addWidget(resetFolder_);
  placeBar->addWidget(button(
      QStringLiteral("打开目录"),
      [this] {
        if (s_.files) s_.files->openBackupDir();
      },
      false));
  placeBar->addWidget(plain(QStringLiteral(" 保留 ")));
  // Each item's data is its day count, with 0 meaning keep forever. Index 2 (180 days) stands
  // until fillPlace selects the saved value.
  keep_ = new QComboBox;
  keep_->addItem(QStringLiteral("30 天"), 30);
  keep_->addItem(QStringLiteral("90 天"), 90);
  keep_->addItem(QStringLiteral("180 天"), 180);
  keep_->addItem(QStringLiteral("永久"), 0);
  keep_->setCurrentIndex(2);
  // activated fires only on a user choice, so fillPlace's setCurrentIndex never writes the config
  // back.
  connect(keep_, &QComboBox::activated, this, &BackupPanel::changeKeep);
  placeBar->addWidget(keep_);
  placeBar->addStretch(1);
  col->addLayout(placeBar);
  col->addStretch(1);

  // The message label sits outside the scroll area, so it stays visible whatever part of the body
  // is scrolled into view.
  message_ = plain({});
  message_->setObjectName(QStringLiteral("message"));
  root->addWidget(message_);
}

void BackupPanel::setArchiveAvailable(bool available) { archiveBox_->setVisible(available); }

// Only stores the work; the lists are read again on the next show. doc_ is the document backupNow
// writes.
void BackupPanel::setWork(const QString& workId, const WorkDoc& doc) {
  workId_ = workId;
  doc_ = doc;
}

QString BackupPanel::message() const { return message_->text(); }

QString BackupPanel::formatSize(qint64 bytes) {
  if (bytes < 1024) return QStringLiteral("%1 B").arg(bytes);
  if (bytes < 1048576) return QStringLiteral("%1 KB").arg(double(bytes) / 1024, 0, 'f', 1);
  return QStringLiteral("%1 MB").arg(double(bytes) / 1048576, 0, 'f', 1);
}

QString BackupPanel::formatTime(qint64 ms) const {
  return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// Each show clears any old message and rereads everything, so the lists match the folder at the
// time the dialog opens.
void BackupPanel::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  say({});
  reload();
}

// config_ is reset before reading, so a failed read leaves no stale folder. fillPlace and cleanup
// then fall back to the default keep days, and the reset button stays disabled.
void BackupPanel::reload() {
  if (s_.backups) backupList_ = s_.backups->listBackups(workId_);
  config_.reset();
  if (s_.files) {
    const auto c = s_.files->config();
    if (c) {
      config_ = c.value();
    } else {
      qCWarning(lcUi).noquote() << QStringLiteral("[safety] 读备份配置失败") << c.error();
    }
  }
  if (s_.snapshots) {
    // The blocker keeps this programmatic check from running the toggled handler.
    const QSignalBlocker block(autoSnap_);
    autoSnap_->setChecked(!s_.snapshots->autoOff());
  }
  backupStack_->setCurrentIndex(0);
  fillBackups();
  fillSnapshots();
  fillPlace();
  // Runs last because fill* have just created new row buttons, and restoreLatest_ and resetFolder_
  // depend on the list and config that were just read. This applies the current busy state to all
  // of them.
  setBusy(busy_);
}

// Each call bumps messageSerial_, and a scheduled clear acts only if no later say came first. For
// example, A at 0 s (serial 1) and B at 1 s (serial 2): A's timer at 3.4 s sees 1 ≠ 2 and leaves
// B, and B's timer at 4.4 s clears it. Without a scheduler, a message stays until the next say.
void BackupPanel::say(const QString& text, bool error) {
  const quint64 serial = ++messageSerial_;
  if (text.isEmpty()) {
    // With nothing to say, the foot names the backup folder.
    message_->setText(config_ ? config_->dir : QString());
    message_->setStyleSheet({});
    return;
  }
  message_->setText(text);
  message_->setStyleSheet(error ? QStringLiteral("color: #c0392b;") : QString());
  if (s_.scheduler) {
    s_.scheduler->after(kMessageMs, this, [this, serial] {
      if (serial == messageSerial_) say({});
    });
  }
}

void BackupPanel::setBusy(bool busy) {
  busy_ = busy;
  for (QPushButton* b : actions_) b->setEnabled(!busy);
  restoreLatest_->setEnabled(!busy && !backupList_.isEmpty());
  // The reset button needs a config marked custom, so it is also off when the config could not be
  // read.
  resetFolder_->setEnabled(!busy && config_ && config_->custom);
  for (QPushButton* b : findChildren<QPushButton*>(QStringLiteral("rowAction"))) b->setEnabled(!busy);
}

// Without a prompter this is false, so every action guarded by confirm is refused.
bool BackupPanel::confirm(const QString& text) { return s_.prompter && s_.prompter->confirm(text); }

// Rows are rebuilt from backupList_ as read by reload; nothing is fetched here.
void BackupPanel::fillBackups() {
  clearLayout(backupRows_);
  backupCounter_->setText(totalOf(backupList_));
  if (backupList_.isEmpty()) {
    backupRows_->addWidget(
        plain(QStringLiteral(" 还没有备份。点「立即备份」生成第一份，或继续写作等自动备份。 ")));
    return;
  }
  for (int i = 0; i < backupList_.size(); ++i) {
    const host::FileEntry entry = backupList_.at(i);
    AddAction add;
    QWidget* row = fileRow(this, entry, formatTime(entry.modified), i == 0, {}, &add);
    add(QStringLiteral("挑章"), [this, entry] { openPicker(entry); });
    add(QStringLiteral("恢复"), [this, entry] { restoreNamed(entry); });
    add(QStringLiteral("删除"), [this, entry] {
      if (!confirm(QStringLiteral("删除这份备份？\n%1").arg(formatTime(entry.modified)))) return;
      const auto r = s_.backups->deleteBackup(entry.name);
      // This runs inside the clicked button's own slot and destroys its row. That is why
      // clearLayout defers deletion instead of deleting at once.
      reload();
      r ? say(QStringLiteral("已删除")) : say(QStringLiteral("删除失败：%1").arg(r.error()), true);
    });
    backupRows_->addWidget(row);
  }
}

// Rereads the snapshot list from the service on every call, so the refresh button and the check
// action can rebuild this section alone. Each row's note is the stored check result for that
// snapshot's name.
void BackupPanel::fillSnapshots() {
  clearLayout(snapshotRows_);
  snapshotList_ = s_.snapshots ? s_.snapshots->list() : QList<host::FileEntry>{};
  snapshotCounter_->setText(totalOf(snapshotList_));
  if (snapshotList_.isEmpty()) {
    snapshotRows_->addWidget(
        plain(QStringLiteral("还没有整库快照。数据库元件比 JSON 备份更\"原样\"，建议每次大改前拍一份。")));
    return;
  }
  for (int i = 0; i < snapshotList_.size(); ++i) {
    const host::FileEntry entry = snapshotList_.at(i);
    AddAction add;
    QWidget* row = fileRow(this, entry, formatTime(entry.modified), i == 0, checked_.value(entry.name), &add);
    // The check runs synchronously on the file. Its line is kept in checked_ by snapshot name, so
    // it survives later rebuilds for the life of the panel, and the rows are rebuilt at once to
    // show it.
    add(QStringLiteral("校验"), [this, entry] {
      const safety::SnapshotCheck c = safety::DbSnapshots::check(entry.path);
      checked_.insert(entry.name, c.ok ? QStringLiteral("可还原 · %1 部 / %2 章").arg(c.works).arg(c.chapters)
                                       : QStringLiteral("打不开"));
      fillSnapshots();
      if (c.ok)
        say(QStringLiteral("这份能还原：%1 部作品 / %2 章 / %3 条资料")
                .arg(c.works)
                .arg(c.chapters)
                .arg(c.assets));
      else
        say(QStringLiteral("打不开：") + c.error, true);
    });
    add(QStringLiteral("怎么恢复"), [this, entry] {
      // The steps text comes from the snapshot service and goes out through the setClipboard hook.
      s_.setClipboard(s_.snapshots->restoreSteps(entry));
      say(QStringLiteral("恢复步骤已复制到剪贴板"));
    });
    add(QStringLiteral("删除"), [this, entry] {
      if (!confirm(QStringLiteral("删除这份整库快照？\n%1").arg(entry.name))) return;
      const auto r = s_.files->deleteDbSnapshot(entry.name);
      reload();
      r ? say(QStringLiteral("已删除")) : say(QStringLiteral("删除失败：") + r.error(), true);
    });
    snapshotRows_->addWidget(row);
  }
}

// Maps the saved day count to its combo item. Without a config, the default count is used; a count
// not among 30, 90, 180 or 0 falls back to index 2.
void BackupPanel::fillPlace() {
  placeLabel_->setText(config_ ? config_->dir : QString());
  placeFlag_->setText(config_ && config_->custom ? QStringLiteral("自定义") : QStringLiteral("默认"));
  const int days = config_ ? config_->keepDays : host::BackupConfig::kDefaultKeepDays;
  const int index = keep_->findData(days);
  keep_->setCurrentIndex(index >= 0 ? index : 2);
}

// Backs up the stored doc_ under workId_ synchronously, then reload brings the new file into the
// list. A missing backup service makes the button do nothing.
void BackupPanel::backupNow() {
  if (!s_.backups) return;
  setBusy(true);
  const auto path = s_.backups->autoBackup(doc_, true, workId_);
  setBusy(false);
  reload();
  path ? say(QStringLiteral("已生成新备份")) : say(QStringLiteral("备份失败，请查看控制台"), true);
}

// The question names the backup by its time. A refusal leaves everything as it was.
void BackupPanel::restoreNamed(const host::FileEntry& entry) {
  if (!confirm(QStringLiteral("用 %1 的备份覆盖当前内容？\n当前未保存的改动会丢失。")
                   .arg(formatTime(entry.modified))))
    return;
  setBusy(true);
  const auto r = s_.backups->restoreBackup(entry.name, workId_);
  setBusy(false);
  finishRestore(r);
}

// The panel does not reload itself on success. The returned document leaves through restored for
// the session to load.
void BackupPanel::finishRestore(const host::Result<WorkDoc>& r) {
  if (!r) {
    say(QStringLiteral("恢复失败：") + r.error(), true);
    return;
  }
  say(QStringLiteral("已恢复，正在重新载入…"));
  Q_EMIT restored(r.value());
}

// The question comes before the file dialog, so a refusal never opens it.
void BackupPanel::restoreFromFile() {
  if (!confirm(QStringLiteral("从文件恢复会覆盖当前这部作品的全部内容（章节、资料、伏笔）。继续？"))) return;
  const QString path = s_.pickBackupFile();
  if (path.isEmpty()) return;  // cancelled: nothing to say
  setBusy(true);
  const auto r = s_.backups->restoreFromFile(path, workId_);
  setBusy(false);
  finishRestore(r);
}

// A keep setting of 0 asks a different question. reload runs before the result is read, so the
// list shows whatever was removed even when the call reports failure.
void BackupPanel::cleanup() {
  const int days = config_ ? config_->keepDays : host::BackupConfig::kDefaultKeepDays;
  const QString ask = days == 0 ? QStringLiteral("永久保留模式下只按“每天一份”抽稀，不删文件。继续？")
                                : QStringLiteral("删除 %1 天前的备份？").arg(days);
  if (!confirm(ask)) return;
  const auto n = s_.backups->cleanupBackups(days);
  reload();
  if (!n) {
    say(QStringLiteral("清理失败：%1").arg(n.error()), true);
    return;
  }
  say(n.value() > 0 ? QStringLiteral("已清理 %1 份旧备份").arg(n.value()) : QStringLiteral("没有需要清理的"));
}

// On success, fills one picker row per chapter in volume-then-chapter order, the order the 只恢复这章
// handler counts in. It selects row 0 so that button works at once. On failure, the list page
// stays.
void BackupPanel::openPicker(const host::FileEntry& entry) {
  const auto doc = s_.backups->readBackupFile(entry.name);
  if (!doc) {
    say(QStringLiteral("这份备份读不出来（浏览器调试模式下不支持挑章恢复）"), true);
    return;
  }
  pickerDoc_ = *doc;
  pickerHead_->setText(formatTime(entry.modified) + QStringLiteral(" · 选一章单独恢复"));
  pickerList_->clear();
  for (const Volume& v : pickerDoc_.volumes)
    for (const Chapter& c : v.chapters)
      pickerList_->addItem(c.title + QStringLiteral("　") + v.title +
                           QStringLiteral(" · %1 字").arg(c.chars));
  if (pickerList_->count() > 0) pickerList_->setCurrentRow(0);
  backupStack_->setCurrentIndex(1);
}

// The snapshot runs asynchronously: the panel stays busy and the button shows its working text
// until the callback runs. The callback undoes both and rebuilds only the snapshot section.
void BackupPanel::takeSnapshot() {
  if (!s_.snapshots) return;
  setBusy(true);
  snapshotNow_->setText(QStringLiteral("正在拍…"));
  s_.snapshots->take({}, this, [this](const safety::SnapshotResult& r) {
    snapshotNow_->setText(QStringLiteral("立即做整库快照"));
    setBusy(false);
    fillSnapshots();
    if (r)
      say(QStringLiteral("已拍整库快照 %1（%2）").arg(r.value().name, formatSize(r.value().size)));
    else
      say(QStringLiteral("快照失败：") + r.error(), true);
  });
}

// Changes only the folder; nullopt leaves the keep days alone. On failure, config_ and the display
// are left unchanged; on success, reload rereads the config, so the path, the flag and the reset
// button follow.
void BackupPanel::changeFolder() {
  const QString dir = s_.pickFolder(QStringLiteral("选择备份目录（可以指到网盘同步目录）"));
  if (dir.isEmpty()) return;
  const auto r = s_.files->setConfig(dir, std::nullopt);
  if (!r) {
    qCWarning(lcUi).noquote() << QStringLiteral("[safety] 写备份配置失败") << r.error();
    say(QStringLiteral("切换失败：") + r.error(), true);
    return;
  }
  reload();
  say(QStringLiteral("备份目录已切换"));
}

void BackupPanel::resetFolder() {
  // An empty folder with unchanged days. reload then shows the folder and flag the config reports.
  const auto r = s_.files->setConfig(QString(), std::nullopt);
  if (!r) {
    qCWarning(lcUi).noquote() << QStringLiteral("[safety] 写备份配置失败") << r.error();
    say(QStringLiteral("切换失败：") + r.error(), true);
    return;
  }
  reload();
  say(QStringLiteral("已恢复默认目录"));
}

// Writes only the day count. On success, config_ takes the returned view instead of a reload, so
// the file lists are not rebuilt.
void BackupPanel::changeKeep(int index) {
  const int days = keep_->itemData(index).toInt();
  const auto r = s_.files->setConfig(std::nullopt, days);
  if (!r) {
    qCWarning(lcUi).noquote() << QStringLiteral("[safety] 写备份配置失败") << r.error();
    say(QStringLiteral("设置失败：") + r.error(), true);
    return;
  }
  config_ = r.value();
  say(days == 0 ? QStringLiteral("备份永久保留") : QStringLiteral("备份保留 %1 天").arg(days));
}

}  // namespace penvale
