#pragma once
// "备份与迁移": the backups of the open work, the database snapshots and the backup folder.
// The panel works on the safety objects it is given and never on the session: what needs
// the session (reload a restored work, put one chapter back, the library archive) leaves as
// a signal.
#include <QDialog>
#include <QList>
#include <functional>

#include "core/workdoc.h"
#include "host/backups.h"

class QLabel;
class QPushButton;
class QVBoxLayout;
class QComboBox;
class QCheckBox;
class QListWidget;
class QStackedWidget;

namespace penvale {

class Clock;
class Scheduler;
class Prompter;
namespace safety {
class BackupService;
class DbSnapshots;
}  // namespace safety

class BackupPanel : public QDialog {
  Q_OBJECT
 public:
  struct Services {
    safety::BackupService* backups = nullptr;
    safety::DbSnapshots* snapshots = nullptr;
    host::BackupFiles* files = nullptr;
    Prompter* prompter = nullptr;
    const Clock* clock = nullptr;
    Scheduler* scheduler = nullptr;
    /// Folder dialog; empty when cancelled. Default: QFileDialog.
    std::function<QString(const QString& title)> pickFolder;
    /// File dialog for a backup JSON; empty when cancelled. Default: QFileDialog.
    std::function<QString()> pickBackupFile;
    /// Default: the system clipboard.
    std::function<void(const QString& text)> setClipboard;
  };

  static constexpr int kMessageMs = 3400;

  explicit BackupPanel(Services services, QWidget* parent = nullptr);

  /// The open work; the panel reloads when shown.
  void setWork(const QString& workId, const WorkDoc& doc);
  /// The library archive's row shows only once the session can export and import archives.
  void setArchiveAvailable(bool available);
  void reload();
  QString message() const;

  static QString formatSize(qint64 bytes);
  QString formatTime(qint64 ms) const;

 Q_SIGNALS:
  /// The work's rows were replaced: the session reloads the work.
  void restored(const penvale::WorkDoc& doc);
  /// One chapter from a backup: the session puts it over the current chapter.
  void restoreChapter(const QString& chapterId, const QString& title, const QString& content);
  void exportLibraryRequested();
  void importLibraryRequested();
  void openExportDirRequested();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void say(const QString& text, bool error = false);
  void setBusy(bool busy);
  void fillBackups();
  void fillSnapshots();
  void fillPlace();
  void backupNow();
  void restoreNamed(const host::FileEntry& entry);
  void restoreFromFile();
  /// The end of either restore: the error said, or the session told to reload.
  void finishRestore(const host::Result<WorkDoc>& result);
  void cleanup();
  void openPicker(const host::FileEntry& entry);
  void takeSnapshot();
  void changeFolder();
  void resetFolder();
  void changeKeep(int index);
  bool confirm(const QString& text);

  Services s_;
  QString workId_ = QStringLiteral("main");
  WorkDoc doc_;
  QList<host::FileEntry> backupList_;
  QList<host::FileEntry> snapshotList_;
  std::optional<host::BackupConfigView> config_;
  QHash<QString, QString> checked_;  // snapshot name → result line
  bool busy_ = false;
  quint64 messageSerial_ = 0;

  QLabel* message_ = nullptr;
  QLabel* backupCounter_ = nullptr;
  QLabel* snapshotCounter_ = nullptr;
  QLabel* placeLabel_ = nullptr;
  QLabel* placeFlag_ = nullptr;
  QPushButton* restoreLatest_ = nullptr;
  QPushButton* snapshotNow_ = nullptr;
  QPushButton* resetFolder_ = nullptr;
  QComboBox* keep_ = nullptr;
  QCheckBox* autoSnap_ = nullptr;
  QStackedWidget* backupStack_ = nullptr;
  QVBoxLayout* backupRows_ = nullptr;
  QVBoxLayout* snapshotRows_ = nullptr;
  QLabel* pickerHead_ = nullptr;
  QListWidget* pickerList_ = nullptr;
  WorkDoc pickerDoc_;
  QList<QPushButton*> actions_;
  QWidget* archiveBox_ = nullptr;
};

}  // namespace penvale
