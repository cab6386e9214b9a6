/*
 * Implements the host's file commands: stat, size-limited reads as UTF-8 text or Base64, single
 * and batch exports into the export folder, showing paths in the file manager, clipboard writes
 * with retries, and removal of local profile data and, in portable mode, the database files. Names
 * from outside go through `cleanFileName`, which drops forbidden characters and leading dots,
 * renames device names and cuts to a byte length, before they are joined to the export folder. A
 * single export commits whole through QSaveFile. A batch writes every temporary file before
 * renaming any. `registerFileCommands` binds each command name, capturing `Places` by pointer and
 * the hooks by shared pointer.
 */
#include "host/file_commands.h"

#include <QClipboard>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QMimeData>
#include <QSaveFile>
#include <QStringDecoder>
#include <filesystem>
#include <memory>
#include <system_error>

#include "core/clock.h"
#include "core/log.h"
#include "core/tasks.h"
#include "host/commands.h"
#include "host/places.h"

namespace penvale::host {

namespace {

const QString kNoUserDir = QStringLiteral("找不到用户目录");

// Rejects the characters Windows refuses in names, including "/", which is the separator on every
// platform, plus every control character.
bool isForbidden(char32_t c) {
  switch (c) {
    case U'"':
    case U'*':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'\\':
    case U'|':
      return true;
    default:
      // C0 and C1 controls: a tab or line feed in a name breaks listings and scripts.
      return c < 0x20 || (c >= 0x7f && c <= 0x9f);
  }
}

// Returns true for an empty view as well.
bool isBlank(QStringView s) {
  for (QChar c : s) {
    if (!c.isSpace()) return false;
  }
  return true;
}

// Walks the text by code point, adding each one's UTF-8 length of 1 to 4 bytes, and stops before
// the first one that would pass `maxBytes`, so a multi-byte character or surrogate pair is never
// split. For "a中b" with 3 bytes, "a" takes 1 byte, "中" would bring the total to 4, and the result
// is "a". A lone surrogate counts as 3 bytes.
QString utf8Cut(QStringView s, qsizetype maxBytes) {
  qsizetype bytes = 0;
  qsizetype end = 0;
  for (qsizetype i = 0; i < s.size();) {
    const char32_t cp = s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()
                            ? QChar::surrogateToUcs4(s[i], s[i + 1])
                            : char32_t(s[i].unicode());
    // A code point above 0xffff takes a surrogate pair, so two UTF-16 units.
    const qsizetype units = cp > 0xffff ? 2 : 1;
    const qsizetype len = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (bytes + len > maxBytes) break;
    bytes += len;
    i += units;
    end = i;
  }
  return s.left(end).toString();
}

// Trailing white space and dots: Windows drops them silently, so "卷一." and "卷一" would clash.
void chopTrailingDotsAndSpace(QString& s) {
  while (!s.isEmpty() && (s.back() == u'.' || s.back().isSpace())) s.chop(1);
}

// The message comes in the local 8-bit encoding, so it is decoded from that rather than from
// UTF-8.
QString sysError(const std::error_code& ec) { return QString::fromLocal8Bit(ec.message()); }

// The file's size, or the system's reason it cannot be looked at.
Result<qint64> statSize(const QString& path) {
  // std::filesystem gives the system's own reason, such as a denied permission. A path that does
  // not exist fails here too, either through `ec` or through the explicit check with the standard
  // no-such-file message, rather than reporting a size of 0.
  std::error_code ec;
  const auto fsPath = QFileInfo(path).filesystemFilePath();
  const auto st = std::filesystem::status(fsPath, ec);
  if (ec) return Result<qint64>::failure(sysError(ec));
  if (!std::filesystem::exists(st)) {
    return Result<qint64>::failure(sysError(std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  return Result<qint64>::success(QFileInfo(path).size());
}

// The size check refuses an oversized file without reading it. The read then asks for one byte
// past the limit, so a file that grew past the limit in the meantime is still refused below.
Result<QByteArray> readLimited(const QString& path, qint64 limit, const QString& tooBig) {
  const auto size = statSize(path);
  if (!size) return Result<QByteArray>::failure(QStringLiteral("读不到这个文件：") + size.error());
  if (size.value() > limit) return Result<QByteArray>::failure(tooBig);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return Result<QByteArray>::failure(QStringLiteral("文件读不出来：") + file.errorString());
  }
  // The file may have grown since it was measured.
  QByteArray bytes = file.read(limit + 1);
  if (file.error() != QFileDevice::NoError) {
    return Result<QByteArray>::failure(QStringLiteral("文件读不出来：") + file.errorString());
  }
  if (bytes.size() > limit) return Result<QByteArray>::failure(tooBig);
  return Result<QByteArray>::success(std::move(bytes));
}

// Batch exports are written to temporary files and renamed into place without the flush to
// disk that QSaveFile does: a batch of thousands of chapter files would wait seconds on it,
// and an export is a copy that can be made again. A reader never sees a half-written file.
Failure writeTemp(const QString& temp, const QByteArray& bytes) {
  // Returns nullopt on success, otherwise the error text. The text is taken before `close`, so it
  // describes the failed write or flush, and a partly written temporary file is removed.
  QFile file(temp);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return file.errorString();
  const bool written = file.write(bytes) == bytes.size() && file.flush();
  const QString writeError = file.errorString();
  file.close();
  if (!written) {
    QFile::remove(temp);
    return writeError;
  }
  return std::nullopt;
}

// On failure the temporary file is removed, so a failed batch leaves no stray temporary behind.
Failure renameInto(const QString& temp, const QString& path) {
  std::error_code ec;
  std::filesystem::rename(QFileInfo(temp).filesystemFilePath(), QFileInfo(path).filesystemFilePath(), ec);
  if (ec) {
    QFile::remove(temp);
    return sysError(ec);
  }
  return std::nullopt;
}

// Sums the sizes of every regular, hidden and system file below `dir`. Symbolic links are skipped,
// so space that lies outside the tree is not counted.
qint64 treeSize(const QString& dir) {
  qint64 total = 0;
  QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    const QFileInfo fi = it.fileInfo();
    if (!fi.isSymLink()) total += fi.size();
  }
  return total;
}

// A missing or non-string value gives an empty string.
QString stringArg(const QJsonObject& args, QStringView key) { return args.value(key).toString(); }

CommandResult fromFailure(const Failure& f) {
  // No error means success with JSON null as the value.
  return f ? CommandResult::failure(*f) : CommandResult::success(QJsonValue::Null);
}

// Windows opens the device, not a file, for these names, whatever follows the first dot and
// whatever the case ("con.txt", "Nul.tar.gz", "LPT1 "); the superscript digits count as digits.
bool isReservedDeviceName(QStringView stem) {
  while (!stem.isEmpty() && (stem.back() == u' ' || stem.back() == u'.')) stem.chop(1);
  // After trailing spaces and dots are trimmed, the stem matches either a plain name or COM/LPT
  // plus exactly one digit. "LPT1 " trims to "LPT1": the size is 4, the head is "LPT" and "1" is a
  // digit, so it matches. "COM10" has size 5 and does not.
  static const QStringList kPlain = {u"CON"_qs, u"PRN"_qs, u"AUX"_qs, u"NUL"_qs, u"CONIN$"_qs, u"CONOUT$"_qs};
  for (const QString& r : kPlain) {
    if (stem.compare(r, Qt::CaseInsensitive) == 0) return true;
  }
  if (stem.size() != 4) return false;
  const QStringView head = stem.first(3);
  if (head.compare(u"COM", Qt::CaseInsensitive) != 0 && head.compare(u"LPT", Qt::CaseInsensitive) != 0)
    return false;
  const char16_t d = stem[3].unicode();
  return (d >= u'0' && d <= u'9') || d == u'\u00B9' || d == u'\u00B2' || d == u'\u00B3';
}

// "con.txt" → "con_.txt": the author's name stays recognisable and becomes an ordinary file.
QString avoidDeviceName(const QString& name) {
  // The stem ends at the first dot, as Windows reads "Nul.tar.gz". Trailing spaces are dropped
  // before the underscore, so "con .txt" becomes "con_.txt".
  const qsizetype dot = name.indexOf(u'.');
  const QStringView stem = QStringView(name).first(dot < 0 ? name.size() : dot);
  if (!isReservedDeviceName(stem)) return name;
  QStringView kept = stem;
  while (!kept.isEmpty() && kept.back() == u' ') kept.chop(1);
  return kept.toString() + u'_' + (dot < 0 ? QString() : name.mid(dot));
}

}  // namespace

// The extension is kept when the last dot is not the first character and the extension, dot
// included, is at most 16 characters; the stem is cut to leave room for it. With 10 bytes,
// "abcdefghijkl.txt" keeps ".txt" (4 bytes) and cuts the stem to 6 bytes, giving "abcdef.txt".
QString cutToUtf8Bytes(const QString& name, int maxBytes) {
  if (name.toUtf8().size() <= maxBytes) return name;
  const qsizetype dot = name.lastIndexOf(u'.');
  const bool keepExt = dot > 0 && name.size() - dot <= 16;
  if (!keepExt) return utf8Cut(name, maxBytes);
  const QString ext = name.mid(dot);
  return utf8Cut(QStringView(name).left(dot), maxBytes - ext.toUtf8().size()) + ext;
}

QString cleanFileName(QStringView name, NameCleaning strength, const QString& fallback) {
  QString out;
  out.reserve(name.size());
  // A valid surrogate pair is copied whole, so only single units are tested against the forbidden
  // set. Forbidden characters are dropped, not replaced: "a:b?.txt" becomes "ab.txt".
  for (qsizetype i = 0; i < name.size(); ++i) {
    const QChar c = name[i];
    if (c.isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
      out += c;
      out += name[++i];
      continue;
    }
    if (!isForbidden(c.unicode())) out += c;
  }
  // A leading dot hides the file on Linux and macOS; it also covers "." and "..".
  while (out.startsWith(u'.')) out.remove(0, 1);
  // Full cleaning also trims both ends and strips trailing dots and spaces; Simple, used for
  // single exports, leaves them.
  if (strength == NameCleaning::Full) {
    out = out.trimmed();
    chopTrailingDotsAndSpace(out);
  }
  // Falls back when nothing usable is left: "..." loses all its leading dots and ends up empty.
  if (out.isEmpty() || isBlank(out) || out == u"." || out == u"..") return fallback;
  // The device-name guard runs before the byte cut, so the added underscore counts toward the
  // limit.
  out = cutToUtf8Bytes(avoidDeviceName(out));
  if (strength == NameCleaning::Full) {
    // The cut may have left the part before the extension ending in a dot or a space.
    const qsizetype dot = out.lastIndexOf(u'.');
    if (dot > 0) {
      QString stem = out.left(dot);
      chopTrailingDotsAndSpace(stem);
      // If the stem chops away to nothing, the extension stands alone.
      out = stem.isEmpty() ? out.mid(dot) : stem + out.mid(dot);
    }
    chopTrailingDotsAndSpace(out);
  }
  // Checked again because the cut and the chopping can empty the name a second time.
  if (out.isEmpty() || isBlank(out) || out == u"." || out == u"..") return fallback;
  return out;
}

Result<FileStat> fileStat(const QString& path) {
  const auto size = statSize(path);
  if (!size) return Result<FileStat>::failure(size.error());
  // A modification time that is not positive is reported as 0.
  const qint64 modified = QFileInfo(path).lastModified().toMSecsSinceEpoch();
  return Result<FileStat>::success(FileStat{size.value(), modified > 0 ? modified : 0});
}

Result<QString> readTextFile(const QString& path) {
  const auto bytes = readLimited(path, kReadTextLimit, QStringLiteral("文件太大，不像是一份备份"));
  if (!bytes) return Result<QString>::failure(bytes.error());
  // QStringDecoder puts replacement characters where the input is invalid; the flagged error
  // discards that text, so only valid UTF-8 is returned.
  QStringDecoder decoder(QStringDecoder::Utf8);
  QString text = decoder.decode(bytes.value());
  if (decoder.hasError())
    return Result<QString>::failure(QStringLiteral("文件读不出来：文件不是 UTF-8 编码"));
  return Result<QString>::success(std::move(text));
}

Result<QByteArray> readFileBase64(const QString& path) {
  const auto bytes = readLimited(path, kReadBase64Limit, QStringLiteral("文件太大（超过 100 MB），分卷再导"));
  if (!bytes) return bytes;
  return Result<QByteArray>::success(bytes.value().toBase64());
}

Result<QString> exportFolder(const Places& places) {
  const PlatformEnv& env = places.platform();
  // A Windows user profile counts only when the environment lookup exists and returns a non-empty
  // value.
  const bool hasProfile = env.os == PlatformEnv::Os::Windows && env.env && !env.env("USERPROFILE").isEmpty();
  // Fails at once when nothing can supply a user folder: no override, no Windows profile and no
  // home folder. Otherwise `ensureDir` creates the export folder.
  if (env.exportDirOverride.isEmpty() && !hasProfile && env.homeDir.isEmpty())
    return Result<QString>::failure(kNoUserDir);
  return ensureDir(places.exportDir());
}

Result<QString> saveExport(const Places& places, const QString& name, const QByteArray& bytes,
                           const tasks::CancelToken* stop) {
  const auto dir = exportFolder(places);
  if (!dir) return dir;
  const QString path =
      QDir(dir.value()).filePath(cleanFileName(name, NameCleaning::Simple, QStringLiteral("笺舟导出")));
  // Checked before anything is opened, so a stop that came earlier creates no file.
  if (stop && stop->cancelled()) return Result<QString>::failure(kExportStopped);
  // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed or
  // stopped export leaves any existing file of that name untouched.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return Result<QString>::failure(file.errorString());
  if (file.write(bytes) != bytes.size()) {
    const QString e = file.errorString();
    file.cancelWriting();
    return Result<QString>::failure(e);
  }
  // The last moment a stop still leaves nothing behind.
  if (stop && stop->cancelled()) {
    file.cancelWriting();
    return Result<QString>::failure(kExportStopped);
  }
  if (!file.commit()) return Result<QString>::failure(file.errorString());
  return Result<QString>::success(path);
}

Result<QString> saveExportsBatch(const Places& places, const QString& folder, const QList<ExportFile>& files,
                                 const tasks::CancelToken* stop, tasks::Progress* progress) {
  if (files.isEmpty()) return Result<QString>::failure(QStringLiteral("没有可导出的章节"));
  const auto dir = exportFolder(places);
  if (!dir) return dir;
  const QString wanted =
      QDir(dir.value()).filePath(cleanFileName(folder, NameCleaning::Full, QStringLiteral("笺舟导出")));
  // Recorded before `ensureDir` creates the folder, so `abandon` removes only a folder this batch
  // made.
  const bool existed = QFileInfo(wanted).isDir();
  const auto target = ensureDir(wanted);
  if (!target) return target;
  QDir out(target.value());
  const qsizetype n = files.size();
  QStringList names, temps;
  names.reserve(n);
  temps.reserve(n);
  // Nothing of a stopped or failed batch stays: the temporary files go, and the folder too
  // when it was made for this batch and nothing else is in it.
  const auto abandon = [&](qsizetype from) {
    for (qsizetype k = from; k < temps.size(); ++k) QFile::remove(out.filePath(temps[k]));
    if (!existed) out.rmdir(out.absolutePath());
  };
  for (qsizetype i = 0; i < n; ++i) {
    if (stop && stop->cancelled()) {
      abandon(0);
      return Result<QString>::failure(kExportStopped);
    }
    // The fallback name carries the file's 1-based position in the batch.
    names << cleanFileName(files[i].name, NameCleaning::Full, QStringLiteral("未命名-%1.txt").arg(i + 1));
    // Temporary names depend only on the position, so they stay distinct even when cleaned names
    // repeat.
    temps << QStringLiteral("~penvale-export-%1.tmp").arg(i + 1);
    if (const Failure f = writeTemp(out.filePath(temps[i]), files[i].text.toUtf8())) {
      abandon(0);
      return Result<QString>::failure(QStringLiteral("写 %1 失败：%2").arg(names[i], *f));
    }
    // Progress is reported as (files written, total) after each file is written.
    if (progress) progress->step(i + 1, n);
  }
  if (stop && stop->cancelled()) {
    abandon(0);
    return Result<QString>::failure(kExportStopped);
  }
  // Renaming is quick and is not stopped half-way.
  for (qsizetype i = 0; i < n; ++i) {
    // If a rename fails, the files already renamed stay and the folder is kept; only the
    // temporaries from this one onward are removed.
    if (const Failure f = renameInto(out.filePath(temps[i]), out.filePath(names[i]))) {
      for (qsizetype k = i; k < n; ++k) QFile::remove(out.filePath(temps[k]));
      return Result<QString>::failure(QStringLiteral("写 %1 失败：%2").arg(names[i], *f));
    }
  }
  return target;
}

Failure openPath(const Places& places, const QString& path, const Launcher& launcher) {
  const QFileInfo fi(path);
  // An empty path is refused before the existence check.
  if (path.isEmpty() || !fi.exists()) return QStringLiteral("路径不存在");
  // The absolute path is passed, together with whether it names a file rather than a folder.
  return showInFileManager(places.platform().os, fi.absoluteFilePath(), !fi.isDir(), launcher);
}

Failure openExportDir(const Places& places, const Launcher& launcher) {
  const auto dir = exportFolder(places);
  if (!dir) return dir.error();
  return showInFileManager(places.platform().os, dir.value(), false, launcher);
}

Failure writeSystemClipboard(const QString& text) {
  // Without a QGuiApplication, as in a core-only run, this fails with an error text instead of
  // touching the clipboard.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return QStringLiteral("没有图形界面");
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText(text, QClipboard::Clipboard);
  // The platform gives no result for a write: read it back to know it took.
  const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
  if (!data || !data->hasText() || data->text() != text) return QStringLiteral("剪贴板被别的程序占用");
  return std::nullopt;
}

void setClipboard(const QString& text, Scheduler& scheduler, QObject* context, const ClipboardWriter& writer,
                  std::function<void(const Failure& error)> done) {
  // `state` carries the text, the writer and the number of tries across retries. `step` refers to
  // itself only weakly, so it does not keep itself alive through a cycle. Each scheduled retry
  // captures a strong copy, which keeps `step` alive until it runs. `done` is called once: on the
  // first success, or after `kClipboardAttempts` failures.
  struct Attempt {
    QString text;
    Scheduler* scheduler;
    QObject* context;
    ClipboardWriter writer;
    std::function<void(const Failure&)> done;
    int tries = 0;
  };
  auto state = std::make_shared<Attempt>(Attempt{
      text, &scheduler, context, writer ? writer : ClipboardWriter(writeSystemClipboard), std::move(done)});
  auto step = std::make_shared<std::function<void()>>();
  *step = [state, weak = std::weak_ptr<std::function<void()>>(step)] {
    const Failure error = state->writer(state->text);
    ++state->tries;
    if (!error) return state->done(std::nullopt);
    if (state->tries >= kClipboardAttempts) return state->done(QStringLiteral("写剪贴板失败：") + *error);
    if (auto next = weak.lock())
      state->scheduler->after(kClipboardRetryMs, state->context, [next] { (*next)(); });
  };
  (*step)();
}

Result<ClearTracesResult> clearLocalTraces(const Places& places, bool clearDb,
                                           const ClearTracesHooks& hooks) {
  const auto local = places.localDir();
  if (!local)
    return Result<ClearTracesResult>::failure(QStringLiteral("找不到本地数据目录（LOCALAPPDATA 未设置）"));
  const auto removeTree = hooks.removeTree ? hooks.removeTree : [](const QString& path) {
    return QDir(path).removeRecursively();
  };
  ClearTracesResult result;
  const QDir localDir(*local);
  // `releaseProfile` is called at most once, and only when there is a profile folder to remove.
  bool released = false;
  for (const QString& name : {Places::kProfileDirName.toString(), QStringLiteral("WebView2")}) {
    const QString dir = localDir.filePath(name);
    if (!QFileInfo(dir).isDir()) continue;
    if (!released && hooks.releaseProfile) hooks.releaseProfile();
    released = true;
    // Measured before removal for the report, in whole MiB, so anything under 1 MiB shows as 0.
    const qint64 mib = treeSize(dir) / 1048576;
    // Success also needs the folder to be really gone, not only a true return from `removeTree`.
    if (removeTree(dir) && !QFileInfo::exists(dir)) {
      result.removed << QStringLiteral("%1（%2 MB）").arg(name).arg(mib);
      continue;
    }
    // When the folder cannot be removed now, a marker is written in the local folder. The folder
    // is reported as pending only if the marker was written in full.
    QFile marker(localDir.filePath(Places::kWipeMarkerName.toString()));
    if (marker.open(QIODevice::WriteOnly | QIODevice::Truncate) && marker.write("1") == 1 && marker.flush()) {
      result.removed << QStringLiteral("%1（%2 MB，下次启动时删除）").arg(name).arg(mib);
    }
  }

  result.portable = places.portable();
  // The database and the backups are removed only in portable mode; otherwise `clearDb` has no
  // effect.
  if (clearDb && result.portable) {
    const auto data = places.dataDir();
    if (!data) return Result<ClearTracesResult>::failure(data.error());
    // Without a way to close the database, its files are kept, and what was removed so far is
    // still reported as success.
    if (!hooks.releaseDatabase) {
      qCWarning(lcHost, "[host] clear_local_traces: nothing closes the database, its files are kept");
      return Result<ClearTracesResult>::success(result);
    }
    hooks.releaseDatabase();
    const QDir dataDir(data.value());
    // Each of the three files is listed only if it existed and was removed.
    for (const QString& name : {u"penvale.db"_qs, u"penvale.db-wal"_qs, u"penvale.db-shm"_qs}) {
      if (QFile::exists(dataDir.filePath(name)) && QFile::remove(dataDir.filePath(name)))
        result.removed << name;
    }
    const QString backups = dataDir.filePath(QStringLiteral("backups"));
    if (QFileInfo(backups).isDir() && removeTree(backups) && !QFileInfo::exists(backups)) {
      // A trailing separator in the platform's style marks the entry as a folder in the report.
      const QChar sep = places.platform().os == PlatformEnv::Os::Windows ? u'\\' : u'/';
      result.removed << QStringLiteral("backups") + sep;
    }
  }
  return Result<ClearTracesResult>::success(result);
}

void registerFileCommands(CommandDispatcher& dispatcher, const Places& places, FileCommandHooks hooks) {
  // Every handler uses this pointer, so `places` must outlive the dispatcher's handlers.
  const Places* p = &places;
  // Shared, so the several handlers that capture it all use one copy of the hooks.
  auto h = std::make_shared<FileCommandHooks>(std::move(hooks));

  dispatcher.registerSync(u"file_stat"_qs, [](const QJsonObject& args) {
    const auto st = fileStat(stringArg(args, u"path"));
    if (!st) return CommandResult::failure(st.error());
    return CommandResult::success(
        QJsonObject{{u"size"_qs, double(st.value().size)}, {u"modified"_qs, double(st.value().modified)}});
  });
  dispatcher.registerSync(u"read_text_file"_qs, [](const QJsonObject& args) {
    const auto text = readTextFile(stringArg(args, u"path"));
    return text ? CommandResult::success(text.value()) : CommandResult::failure(text.error());
  });
  dispatcher.registerSync(u"read_file_b64"_qs, [](const QJsonObject& args) {
    const auto b64 = readFileBase64(stringArg(args, u"path"));
    // Base64 output is ASCII, so reading it as Latin-1 loses nothing.
    return b64 ? CommandResult::success(QString::fromLatin1(b64.value()))
               : CommandResult::failure(b64.error());
  });
  dispatcher.registerSync(u"save_export"_qs, [p](const QJsonObject& args) {
    // With AbortOnBase64DecodingErrors, any invalid character fails the decoding instead of being
    // skipped.
    auto decoded =
        QByteArray::fromBase64Encoding(stringArg(args, u"contentB64").toLatin1(),
                                       QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return CommandResult::failure(QStringLiteral("内容解码失败：不是有效的 Base64"));
    const auto path = saveExport(*p, stringArg(args, u"name"), *decoded);
    return path ? CommandResult::success(path.value()) : CommandResult::failure(path.error());
  });
  dispatcher.registerSync(u"save_exports_batch"_qs, [p](const QJsonObject& args) {
    QList<ExportFile> files;
    // A missing or non-array "files" gives an empty list, which `saveExportsBatch` refuses. A
    // non-object entry gives an empty name and text, so it is written under the fallback name.
    for (const QJsonValue& v : args.value(u"files").toArray()) {
      const QJsonObject f = v.toObject();
      files.append({f.value(u"name").toString(), f.value(u"text").toString()});
    }
    const auto path = saveExportsBatch(*p, stringArg(args, u"folder"), files);
    return path ? CommandResult::success(path.value()) : CommandResult::failure(path.error());
  });
  dispatcher.registerSync(u"open_path"_qs, [p, h](const QJsonObject& args) {
    return fromFailure(openPath(*p, stringArg(args, u"path"), h->launcher));
  });
  dispatcher.registerSync(u"open_export_dir"_qs,
                          [p, h](const QJsonObject&) { return fromFailure(openExportDir(*p, h->launcher)); });
  dispatcher.registerAsync(
      u"set_clipboard"_qs, [h](const QJsonObject& args, CommandDispatcher::Completion done) {
        // Without an injected scheduler, the retries run on the system scheduler.
        Scheduler& scheduler = h->scheduler ? *h->scheduler : systemScheduler();
        setClipboard(stringArg(args, u"text"), scheduler, h->context, h->clipboard,
                     [done = std::move(done)](const Failure& error) { done(fromFailure(error)); });
      });
  dispatcher.registerSync(u"clear_local_traces"_qs, [p, h](const QJsonObject& args) {
    // A missing "clearDb" reads as false.
    const auto r = clearLocalTraces(*p, args.value(u"clearDb").toBool(), h->clearTraces);
    if (!r) return CommandResult::failure(r.error());
    return CommandResult::success(QJsonObject{{u"removed"_qs, QJsonArray::fromStringList(r.value().removed)},
                                              {u"portable"_qs, r.value().portable}});
  });
}

}  // namespace penvale::host
