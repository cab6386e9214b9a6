#pragma once
// Export as a whole: the Word rendering of the items, the single and batch exports and where
// they are written, the platform presets and notes of the export panel, the submission card
// and its profile. Everything here runs without a window.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>

#include "core/tasks.h"
#include "host/file_commands.h"
#include "host/result.h"
#include "logic/exchange/docx_writer.h"
#include "logic/exchange/export_render.h"

namespace penvale {
class KvStore;
}

namespace penvale::exchange {

/// The Word document of the items: styles and layout as the export promises (宋体, margins of
/// 2 cm, titles bold and larger, dialogue indented, novel paragraphs indented on the first line).
docx::Document wordDocument(const QString& workTitle, const QList<ExportItem>& items,
                            const ExportOptions& options, const QDateTime& created = {});
host::Result<QByteArray> renderDocx(const WorkDoc& doc, const ExportOptions& options,
                                    const ChapterHtmlReader& read = {}, const QDateTime& created = {});

/// One file to write: its name and bytes.
struct SingleExport {
  QString name;
  QByteArray bytes;
};
host::Result<SingleExport> buildSingleExport(const WorkDoc& doc, const ExportOptions& options,
                                             const QDateTime& localNow, const ChapterHtmlReader& read = {});

struct BatchExport {
  QString folder;
  QList<BatchFile> files;
};
BatchExport buildBatchExport(const WorkDoc& doc, const ExportOptions& options, const QDateTime& localNow,
                             const ChapterHtmlReader& read = {});

/// True when the export is one file per chapter: asked for, TXT or Markdown, and not the
/// chapter scope.
bool isBatch(const ExportOptions& options, bool oneFilePerChapter);

/// A rendered export ready to write: one file or a batch.
struct PreparedExport {
  bool batch = false;
  SingleExport single;
  BatchExport files;
};
host::Result<PreparedExport> prepareExport(const WorkDoc& doc, const ExportOptions& options,
                                           bool oneFilePerChapter, const QDateTime& localNow,
                                           const ChapterHtmlReader& read = {});

/// Where an export goes. Empty functions mean there is no host to write with. Both run on a
/// worker: they must not touch widgets or the main database connection. A write that sees
/// `stop` leaves no file of this export behind and fails with host::kExportStopped.
struct ExportWriter {
  std::function<host::Result<QString>(const QString& name, const QByteArray& bytes,
                                      const tasks::CancelToken& stop)>
      saveFile;
  std::function<host::Result<QString>(const QString& folder, const QList<host::ExportFile>& files,
                                      const tasks::CancelToken& stop, tasks::Progress& progress)>
      saveBatch;
  /// The host's own export folder through the file commands.
  static ExportWriter forPlaces(const host::Places& places);
};

inline const QString kNoHostExport = QStringLiteral("浏览器预览模式不能写文件，请用安装版导出。");

/// Writes a prepared export; the written path (file or folder).
host::Result<QString> writeExport(const PreparedExport& prepared, const ExportWriter& writer,
                                  const tasks::CancelToken& stop = tasks::CancelToken(),
                                  tasks::Progress* progress = nullptr);

struct ExportOutcome {
  bool ok = false;
  bool stopped = false;  // the author stopped it: no file of it was left behind
  QString path;          // the file or the folder
  QString error;
};

/// Renders and writes an export on the calling thread, checking `stop` between chapters and
/// between files. Rendering is the first 60 % of the progress, writing the rest.
ExportOutcome runExport(const WorkDoc& doc, const ExportOptions& options, bool oneFilePerChapter,
                        const QDateTime& localNow, const ExportWriter& writer, const tasks::CancelToken& stop,
                        tasks::Progress& progress);
/// The same on a worker of `tasks` with copies of everything; `done` runs on the thread of
/// `context` while it lives, also after a stop.
tasks::TaskHandle exportInBackground(tasks::BackgroundTasks& tasks, const WorkDoc& doc,
                                     const ExportOptions& options, bool oneFilePerChapter,
                                     const QDateTime& localNow, const ExportWriter& writer, QObject* context,
                                     std::function<void(const ExportOutcome&)> done,
                                     std::function<void(int percent)> onProgress = {});

// ---- The export panel's choices ----

enum class Preset { None, Fanqie, Qidian };

struct PanelChoices {
  ExportFormat format = ExportFormat::Txt;
  ExportScope scope = ExportScope::All;
  bool includeTitles = true;
  bool indent = true;
  bool oneFilePerChapter = true;
  Preset preset = Preset::None;
};

/// Applies a platform preset and returns its note (empty for "自定义").
QString applyPreset(PanelChoices& choices, Preset preset);
/// The note line under the options.
QString noteLine(const PanelChoices& choices, WorkKind kind, const QString& unit);

// ---- Submission profile and card ----

struct SubmitProfile {
  QString pen;
  QString plat;
  QString intro;
  QString tags;
  QString contact;
  bool operator==(const SubmitProfile&) const = default;
};

/// "penvale:submit-profile-v1:{work id, or the title when there is no id}".
QString submitProfileKey(const QString& workId, const QString& title);
SubmitProfile loadSubmitProfile(const KvStore& kv, const QString& key);
bool saveSubmitProfile(KvStore& kv, const QString& key, const SubmitProfile& profile);

/// The card's lines joined with "\n"; counts over the chapters that are not temporary.
QString submissionCard(const WorkDoc& doc, const SubmitProfile& profile, const QString& unit);

}  // namespace penvale::exchange
