#pragma once
// The "导出" panel: format, scope and options, the platform presets, copying a chapter or a
// volume for pasting into a platform's back office, and the submission card. It holds no
// rule of its own: the choices go to the export logic, files to the writer it is given.
#include <QDialog>
#include <QPointer>
#include <functional>
#include <optional>

#include "core/tasks.h"
#include "core/workdoc.h"
#include "host/file_commands.h"
#include "logic/exchange/export_service.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace penvale {

class Clock;
class KvStore;
class Scheduler;

/// What the panel needs from the program. Empty members mean the program cannot do that
/// (no host: exports are refused with the preview text; no clipboard: copying fails).
struct ExportPanelServices {
  /// Writes the files; called on a worker thread, so it must not touch widgets or the
  /// main database connection (the file commands' typed functions do neither). A stopped
  /// export must leave no file.
  exchange::ExportWriter writer;
  std::function<host::Failure()> openExportDir;
  /// Puts text on the clipboard and answers once (`set_clipboard`).
  std::function<void(const QString& text, std::function<void(const host::Failure&)> done)> setClipboard;
  KvStore* kv = nullptr;  ///< keeps the submission profile; null → kept for this panel only
  const Clock* clock = nullptr;
  Scheduler* scheduler = nullptr;
  tasks::BackgroundTasks* tasks = nullptr;  ///< runs the export; null → the program's shared one
};

class ExportPanel : public QDialog {
  Q_OBJECT
 public:
  explicit ExportPanel(ExportPanelServices services, QWidget* parent = nullptr);
  ~ExportPanel() override;

  /// The work to export. `read` gives each chapter's newest HTML (the editor's text for the
  /// chapter being written); empty → the document's own content. Resets the panel's state.
  void setWork(const WorkDoc& doc, exchange::WorkKind kind, const QString& workId, const QString& chapterId,
               const QString& volumeId, exchange::ChapterHtmlReader read = {});

  exchange::PanelChoices choices() const { return choices_; }
  exchange::ExportOptions options() const;
  bool running() const { return running_; }

  // What the buttons do.
  void choosePreset(exchange::Preset preset);
  void chooseFormat(exchange::ExportFormat format);
  void chooseScope(exchange::ExportScope scope);
  void setIncludeTitles(bool on);
  void setIndent(bool on);
  void setOneFilePerChapter(bool on);
  void startExport();
  /// Stops a running export; it ends with "导出已停止" and leaves no file.
  void stopExport();
  void copyChapter();
  void copyVolume();
  void copyCard();
  void openFolder();

  // For tests and the window: what the panel shows.
  QString noteText() const;
  QString presetNoteText() const;
  QString exportMessage() const;
  QString exportedPath() const { return exportedPath_; }
  QString copyMessage() const;
  QString cardMessage() const;
  QString exportButtonText() const;
  QString closeButtonText() const;
  /// The stop button: shown while a batch or a whole-book export runs.
  bool stopShown() const;
  QString stopButtonText() const;
  bool cardFallbackShown() const;
  QString cardFallbackText() const;
  bool indentOptionShown() const;
  bool oneFileOptionShown() const;
  QLineEdit* profileField(int index) const;  ///< 0 笔名 … 4 联系方式

 Q_SIGNALS:
  /// An export was written; `path` is the file or the folder.
  void exported(const QString& path);
  void closeRequested();

 private:
  void build();
  void refresh();
  void copyScope(exchange::ExportScope scope, const QString& id);
  void showCardMessage(const QString& text);
  void saveProfile();
  void finishExport(const exchange::ExportOutcome& outcome);
  QString unit() const;
  WorkDoc docWithCurrentText() const;

  ExportPanelServices services_;
  WorkDoc doc_;
  exchange::WorkKind kind_ = exchange::WorkKind::Novel;
  QString workId_;
  QString chapterId_;
  QString volumeId_;
  exchange::ChapterHtmlReader read_;
  exchange::PanelChoices choices_;
  exchange::SubmitProfile profile_;
  QString presetNote_;
  QString exportedPath_;
  bool running_ = false;
  bool stoppable_ = false;
  int percent_ = 0;
  bool done_ = false;
  quint64 cardMessageTask_ = 0;
  tasks::TaskHandle task_;

  QLabel* unitTitleLabel_ = nullptr;
  QWidget* presetRow_ = nullptr;
  QButtonGroup* presetGroup_ = nullptr;
  QLabel* presetNoteLabel_ = nullptr;
  QButtonGroup* formatGroup_ = nullptr;
  QButtonGroup* scopeGroup_ = nullptr;
  QAbstractButton* scopeVolume_ = nullptr;
  QAbstractButton* scopeChapter_ = nullptr;
  QCheckBox* titles_ = nullptr;
  QCheckBox* indent_ = nullptr;
  QCheckBox* oneFile_ = nullptr;
  QPushButton* copyChapter_ = nullptr;
  QPushButton* copyVolume_ = nullptr;
  QLabel* copyMessage_ = nullptr;
  QLabel* note_ = nullptr;
  QLabel* result_ = nullptr;
  QLabel* resultPath_ = nullptr;
  QPushButton* openFolder_ = nullptr;
  QList<QLineEdit*> fields_;
  QLabel* cardMessage_ = nullptr;
  QPlainTextEdit* cardFallback_ = nullptr;
  QPushButton* closeButton_ = nullptr;
  QPushButton* exportButton_ = nullptr;
  QPushButton* stopButton_ = nullptr;
};

}  // namespace penvale
