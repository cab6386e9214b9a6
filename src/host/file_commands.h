#pragma once
// File, folder and clipboard commands: reading files the author picked, writing exports into
// the export folder, showing files and folders, the clipboard, and clearing local traces.
// Each command has a typed function behind it; the program's own code calls those directly.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <functional>
#include <optional>

#include "host/platform_open.h"
#include "host/result.h"

class QObject;

namespace penvale {
class Scheduler;
namespace tasks {
class CancelToken;
class Progress;
}  // namespace tasks
}  // namespace penvale

namespace penvale::host {

class CommandDispatcher;
class Places;

/// An error text, or nothing when the operation worked.
using Failure = std::optional<QString>;

inline constexpr qint64 kReadTextLimit = 209'715'200;    // 200 MiB
inline constexpr qint64 kReadBase64Limit = 104'857'600;  // 100 MiB
inline constexpr int kMaxFileNameBytes = 255;
inline constexpr int kClipboardAttempts = 6;
inline constexpr int kClipboardRetryMs = 80;

// ---- Names of exported files and folders ----

enum class NameCleaning {
  Simple,  ///< single exports: only an empty or blank result falls back
  Full,    ///< batch exports: also trims white space and trailing dots
};

/// Removes the nine characters Windows forbids in names, every control character and leading
/// dots (hidden files; "." and ".."); falls back when nothing usable is left; renames Windows
/// device names (CON, PRN, AUX, NUL, COM0–9, LPT0–9 …, any case, with any extension or trailing
/// spaces and dots) by appending "_" to them ("con.txt" → "con_.txt"); cuts the result to 255
/// UTF-8 bytes on a code-point boundary, keeping a short extension.
QString cleanFileName(QStringView name, NameCleaning strength, const QString& fallback);

/// `name` cut to at most `maxBytes` of UTF-8 without splitting a code point; an extension
/// of up to 16 characters is kept and the part before it is cut instead.
QString cutToUtf8Bytes(const QString& name, int maxBytes = kMaxFileNameBytes);

// ---- Reading ----

struct FileStat {
  qint64 size = 0;
  qint64 modified = 0;  ///< epoch ms; 0 when before 1970
};
Result<FileStat> fileStat(const QString& path);
/// The file as UTF-8 text (a leading byte-order mark is skipped); at most 200 MiB.
Result<QString> readTextFile(const QString& path);
/// The file's bytes as standard Base64 with padding; at most 100 MiB.
Result<QByteArray> readFileBase64(const QString& path);

// ---- Writing exports ----

/// The export folder, created with its parents; "找不到用户目录" without a user folder.
Result<QString> exportFolder(const Places& places);
/// What a stopped export fails with.
inline const QString kExportStopped = QStringLiteral("已停止导出");
/// Writes `bytes` as the file `name` (simple cleaning) into the export folder, replacing a
/// file of that name; the written file's full path. A `stop` seen before the file is put in
/// place leaves no file.
Result<QString> saveExport(const Places& places, const QString& name, const QByteArray& bytes,
                           const tasks::CancelToken* stop = nullptr);

struct ExportFile {
  QString name;
  QString text;
};
/// Writes each file as UTF-8 into the folder `folder` (full cleaning) inside the export
/// folder. Every file is written under a temporary name first and renamed into place once all
/// are written, so a `stop` (checked between files) or a failed write leaves none of them, nor
/// the folder when this call made it; a failed rename stops there, keeping the files already
/// in place. The folder's full path.
Result<QString> saveExportsBatch(const Places& places, const QString& folder, const QList<ExportFile>& files,
                                 const tasks::CancelToken* stop = nullptr,
                                 tasks::Progress* progress = nullptr);

// ---- Showing ----

/// Shows a folder, or a file inside its folder; never runs the file.
Failure openPath(const Places& places, const QString& path, const Launcher& launcher = {});
Failure openExportDir(const Places& places, const Launcher& launcher = {});

// ---- Clipboard ----

/// Puts `text` on the clipboard once; an error text when it did not take.
using ClipboardWriter = std::function<Failure(const QString& text)>;
/// The system clipboard through Qt; needs a QGuiApplication.
Failure writeSystemClipboard(const QString& text);
/// Up to 6 attempts 80 ms apart; `done` gets nothing on success or "写剪贴板失败：{e}".
/// `done` runs inside the call when the first attempt decides it.
void setClipboard(const QString& text, Scheduler& scheduler, QObject* context, const ClipboardWriter& writer,
                  std::function<void(const Failure& error)> done);

// ---- Clearing local traces ----

struct ClearTracesHooks {
  /// Runs before the profile folders are deleted: closes the key–value store inside them.
  std::function<void()> releaseProfile;
  /// Runs before the database files are deleted: closes the connection and stops every
  /// timer that would write to it. Without it the database files are kept.
  std::function<void()> releaseDatabase;
  /// Deletes a folder with everything inside; true on success. Default: removeRecursively.
  std::function<bool(const QString& path)> removeTree;
};

struct ClearTracesResult {
  QStringList removed;
  bool portable = false;
};

/// Deletes the profile folders of the local folder (a folder that resists is left to the
/// next start through the wipe marker) and, with `clearDb` in portable mode, the database
/// files and the "backups" folder of the data directory.
Result<ClearTracesResult> clearLocalTraces(const Places& places, bool clearDb,
                                           const ClearTracesHooks& hooks = {});

// ---- Registration ----

struct FileCommandHooks {
  Launcher launcher;               ///< default: startDetached
  ClipboardWriter clipboard;       ///< default: writeSystemClipboard
  Scheduler* scheduler = nullptr;  ///< default: systemScheduler()
  QObject* context = nullptr;      ///< owner of the clipboard retries
  ClearTracesHooks clearTraces;
};

/// Registers `file_stat`, `read_text_file`, `read_file_b64`, `save_export`,
/// `save_exports_batch`, `open_path`, `open_export_dir`, `set_clipboard` (asynchronous: its
/// retries wait on the scheduler) and `clear_local_traces`. `places` must outlive `dispatcher`.
void registerFileCommands(CommandDispatcher& dispatcher, const Places& places, FileCommandHooks hooks = {});

}  // namespace penvale::host
