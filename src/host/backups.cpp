/*
 * Keeps backup files and database snapshots in the backup folder and exposes them as dispatcher
 * commands. Backup names are "{tag}-{13-digit epoch ms}.json", and backupTagOf recognises them so
 * that listing, thinning, cleanup and deletion touch no other file in a shared folder. saveBackup
 * writes through QSaveFile, checks that the file reads back, and only then thins older backups by
 * the rules of backupsToThin and the stored keep-days setting. setConfig proves a new folder
 * writable before storing it and answers with a freshly built config().
 */
#include "host/backups.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "core/clock.h"
#include "host/commands.h"
#include "host/places.h"

namespace penvale::host {

namespace {

bool isTagChar(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-' ||
         u == u'_';
}

bool allTagChars(QStringView s) { return std::all_of(s.begin(), s.end(), isTagChar); }

// Rejects either slash, ".." anywhere in the name (so "a..b" as well) and NUL, so a name joined to
// the folder stays one path component.
bool pathSafe(QStringView name) {
  return !name.contains(u'/') && !name.contains(u'\\') && !name.contains(u"..") && !name.contains(QChar(0));
}

qint64 mtimeMs(const QFileInfo& fi) { return fi.lastModified().toMSecsSinceEpoch(); }

// Entries of `dir` that pass `keep`, newest first.
QList<FileEntry> listFiles(const QString& dir, const std::function<bool(const QString&)>& keep) {
  QList<FileEntry> out;
  const QFileInfoList infos = QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  for (const QFileInfo& fi : infos) {
    if (!keep(fi.fileName())) continue;
    out.append({fi.fileName(), fi.size(), mtimeMs(fi), fi.absoluteFilePath()});
  }
  // Equal modification times fall back to descending name, so for backups of one tag the larger
  // millisecond stamp comes first.
  std::stable_sort(out.begin(), out.end(), [](const FileEntry& a, const FileEntry& b) {
    if (a.modified != b.modified) return a.modified > b.modified;
    return a.name > b.name;
  });
  return out;
}

// Parses the whole file; used for Verify::Parse and to decide whether an old backup may stand for
// its day during thinning.
bool readsAsObject(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
  return err.error == QJsonParseError::NoError && doc.isObject();
}

bool readsBackSame(const QString& path, const QByteArray& bytes) {
  // Bytes that do not begin with '{' and end with '}' fail at once; the file size is compared
  // before any reading.
  if (!bytes.startsWith('{') || !bytes.endsWith('}')) return false;
  QFile f(path);
  return f.open(QIODevice::ReadOnly) && f.size() == bytes.size() && f.readAll() == bytes;
}

QJsonArray entriesJson(const QList<FileEntry>& list, bool withPath) {
  QJsonArray a;
  for (const FileEntry& e : list) {
    QJsonObject o{{QStringLiteral("name"), e.name},
                  {QStringLiteral("size"), double(e.size)},
                  {QStringLiteral("modified"), double(e.modified)}};
    if (withPath) o.insert(QStringLiteral("path"), e.path);
    a.append(o);
  }
  return a;
}

QJsonObject configJson(const BackupConfigView& v) {
  return {{QStringLiteral("dir"), v.dir},
          {QStringLiteral("custom"), v.custom},
          {QStringLiteral("keepDays"), v.keepDays},
          {QStringLiteral("count"), v.count}};
}

// A whole number ≥ 0 from a JSON argument; nullopt when missing, null or anything else.
std::optional<int> wholeNumber(const QJsonValue& v, bool* bad) {
  *bad = false;
  if (v.isUndefined() || v.isNull()) return std::nullopt;
  const double d = v.toDouble(-1);
  // Example: 3 gives 3; 2.5, -1 and the string "3" set *bad; a missing or null value returns
  // nullopt with *bad false, so callers can tell absent from wrong.
  if (!v.isDouble() || d < 0 || std::trunc(d) != d) {
    *bad = true;
    return std::nullopt;
  }
  return int(std::min(d, 2147483647.0));
}

const QString kBadDays = QStringLiteral("天数必须是不小于 0 的整数");

}  // namespace

bool isValidBackupName(QStringView name) {
  // The stem before ".json" must be non-empty and made of ASCII letters, digits, '-' and '_':
  // "book-1700000000000.json" passes, "my notes.json" does not.
  if (name.size() <= 5 || !name.endsWith(u".json") || !pathSafe(name)) return false;
  return allTagChars(name.first(name.size() - 5));
}

bool isValidSnapshotName(QStringView name) {
  return name.startsWith(u"db-") && name.endsWith(u".db") && name.size() > 5 && pathSafe(name);
}

bool isOwnBackupFile(QStringView name) { return !backupTagOf(name).isEmpty(); }

QString backupTagOf(QStringView name) {
  if (!isValidBackupName(name)) return {};
  const QStringView stem = name.first(name.size() - 5);
  // The last dash splits tag from stamp, so a tag may hold dashes: "my-book-1700000000000.json"
  // has tag "my-book"; a leading dash (empty tag) or a trailing one is refused.
  const qsizetype dash = stem.lastIndexOf(u'-');
  if (dash <= 0 || dash + 1 >= stem.size()) return {};
  const QStringView digits = stem.sliced(dash + 1);
  // Epoch milliseconds have 13 digits (2001–2286); "notes-2024.json" is the author's file.
  if (digits.size() != 13) return {};
  if (!std::all_of(digits.begin(), digits.end(),
                   [](QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }))
    return {};
  return stem.first(dash).toString();
}

QString backupTag(const QString& tag) {
  // An empty tag or one with other characters becomes "book", so a name built from it with a dash
  // and digits passes isValidBackupName.
  return !tag.isEmpty() && allTagChars(tag) ? tag : QStringLiteral("book");
}

// Newest first, per tag: files up to one day old are all kept; with keepDays above 0, older files
// past that many days are doomed; of the rest, one file per day number is kept, the first that
// `usable` accepts, and each later file of that day is doomed. A file failing `usable` before its
// day has a keeper is neither kept nor doomed, so an unreadable newer backup never costs the day
// its readable one.
QStringList backupsToThin(QList<ThinCandidate> files, int keepDays, qint64 nowSec,
                          const std::function<bool(const QString&)>& usable) {
  std::stable_sort(files.begin(), files.end(), [](const ThinCandidate& a, const ThinCandidate& b) {
    if (a.modifiedSec != b.modifiedSec) return a.modifiedSec > b.modifiedSec;
    return a.name > b.name;
  });
  QStringList doomed;
  QSet<QString> keptDays;  // "{tag}/{day}"
  for (const ThinCandidate& f : files) {
    const QString tag = backupTagOf(f.name);
    if (tag.isEmpty()) continue;  // never ours to touch
    // A modification time in the future counts as age 0, and so as new.
    const qint64 age = std::max<qint64>(0, nowSec - f.modifiedSec);
    if (age <= kDaySeconds) continue;
    if (keepDays > 0 && age > qint64(keepDays) * kDaySeconds) {
      doomed << f.name;
      continue;
    }
    // Two files of tag book whose modifiedSec / kDaySeconds both equal 19000 share the key
    // "book/19000"; the first usable one keeps it and the other is doomed.
    const QString key = tag + u'/' + QString::number(f.modifiedSec / kDaySeconds);
    if (keptDays.contains(key)) {
      doomed << f.name;
    } else if (!usable || usable(f.name)) {
      keptDays.insert(key);
    }
  }
  return doomed;
}

BackupFiles::BackupFiles(const Places& places, const Clock& clock, Hooks hooks)
    : places_(places), clock_(clock), hooks_(std::move(hooks)) {
  if (!hooks_.write) {
    hooks_.write = [](QSaveFile& f, const QByteArray& bytes) { return f.write(bytes) == bytes.size(); };
  }
  if (!hooks_.showFolder) {
    // A folder URL opens the file manager; a folder is never executed.
    hooks_.showFolder = [](const QString& dir) {
      return QDesktopServices::openUrl(QUrl::fromLocalFile(dir));
    };
  }
}

Result<QString> BackupFiles::backupDir() const { return places_.backupDir(); }

Result<QString> BackupFiles::saveBackup(const QByteArray& bytes, const QString& tag, Verify verify) {
  const auto dir = backupDir();
  if (!dir) return dir;
  const QString t = backupTag(tag);
  // Two backups of one work in one millisecond would otherwise replace each other.
  qint64 ms = clock_.nowMs();
  // The stamp is raised one millisecond at a time until the name is free, so a second save in the
  // same millisecond gets the next stamp.
  QString path;
  do {
    path = QDir(dir.value()).filePath(t + u'-' + QString::number(ms++) + QStringLiteral(".json"));
  } while (QFileInfo::exists(path));

  // QSaveFile writes to a temporary file and renames it on commit, so nothing appears at `path`
  // unless the whole write succeeded.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return Result<QString>::failure(oneLine(file.errorString()));
  if (!hooks_.write(file, bytes)) {
    const QString e = file.errorString();
    file.cancelWriting();
    return Result<QString>::failure(oneLine(e.isEmpty() ? QStringLiteral("写入失败") : e));
  }
  if (!file.commit()) return Result<QString>::failure(oneLine(file.errorString()));
  // Only a backup that reads back whole may cost older ones their place.
  if (verify == Verify::Parse ? !readsAsObject(path) : !readsBackSame(path, bytes)) {
    // A backup that fails the check is removed, so it is neither listed nor picked as a day's
    // keeper.
    QFile::remove(path);
    return Result<QString>::failure(QStringLiteral("备份写入后读不回来（不是完整的 JSON）"));
  }
  // Thinning runs only after a verified save and returns nothing; removals that fail there do not
  // fail the save.
  thin(dir.value());
  return Result<QString>::success(path);
}

void BackupFiles::thin(const QString& dir) const {
  const auto data = places_.dataDir();
  const int keep = data ? readBackupConfig(data.value()).keepDaysOrDefault() : BackupConfig::kDefaultKeepDays;
  QList<ThinCandidate> files;
  for (const FileEntry& e : listFiles(dir, [](const QString& n) { return isOwnBackupFile(n); }))
    files.append({e.name, e.modified / 1000});
  const QDir d(dir);
  // Candidates are parsed, so only a backup that reads as a JSON object can keep its day.
  const QStringList doomed = backupsToThin(files, keep, clock_.nowMs() / 1000, [&d](const QString& name) {
    return readsAsObject(d.filePath(name));
  });
  for (const QString& name : doomed) QFile::remove(d.filePath(name));
}

Result<QString> BackupFiles::readBackup(const QString& name) const {
  // The name is checked before it is joined to the folder; any valid backup name is readable,
  // including ones without a stamp such as "notes-2024.json".
  if (!isValidBackupName(name)) return Result<QString>::failure(kBadBackupName);
  const auto dir = backupDir();
  if (!dir) return dir;
  QFile f(QDir(dir.value()).filePath(name));
  if (!f.open(QIODevice::ReadOnly)) return Result<QString>::failure(oneLine(f.errorString()));
  return Result<QString>::success(QString::fromUtf8(f.readAll()));
}

Result<QList<FileEntry>> BackupFiles::listBackups() const {
  const auto dir = backupDir();
  if (!dir) return Result<QList<FileEntry>>::failure(dir.error());
  return Result<QList<FileEntry>>::success(
      listFiles(dir.value(), [](const QString& n) { return isOwnBackupFile(n); }));
}

Result<bool> BackupFiles::deleteBackup(const QString& name) {
  // The folder may be shared with the author's own files: only our names are deleted.
  if (!isOwnBackupFile(name)) return Result<bool>::failure(kBadBackupName);
  const auto dir = backupDir();
  if (!dir) return Result<bool>::failure(dir.error());
  QFile f(QDir(dir.value()).filePath(name));
  if (!f.exists()) return Result<bool>::failure(kBackupGone);
  if (!f.remove()) return Result<bool>::failure(oneLine(f.errorString()));
  return Result<bool>::success(true);
}

// Removes each own backup older than `days` days and returns how many removals succeeded; unlike
// thin, it keeps no daily copies and ignores the stored keep-days setting.
Result<int> BackupFiles::cleanupBackups(int days) {
  if (days < 0) return Result<int>::failure(kBadDays);
  const auto dir = backupDir();
  if (!dir) return Result<int>::failure(dir.error());
  // 0 is "keep forever": the author was told nothing would be deleted.
  if (days == 0) return Result<int>::success(0);
  const qint64 nowSec = clock_.nowMs() / 1000;
  int removed = 0;
  for (const FileEntry& e : listFiles(dir.value(), [](const QString& n) { return isOwnBackupFile(n); })) {
    const qint64 age = std::max<qint64>(0, nowSec - e.modified / 1000);
    // With days 7, a backup 8 days old goes, while one exactly 7 days old stays, since the age
    // must exceed the limit.
    if (age > qint64(days) * kDaySeconds && QFile::remove(e.path)) ++removed;
  }
  return Result<int>::success(removed);
}

Result<BackupConfigView> BackupFiles::config() const {
  const auto data = places_.dataDir();
  if (!data) return Result<BackupConfigView>::failure(data.error());
  const auto dir = backupDir();
  if (!dir) return Result<BackupConfigView>::failure(dir.error());
  const BackupConfig cfg = readBackupConfig(data.value());
  BackupConfigView v;
  v.dir = dir.value();
  v.custom = cfg.hasCustomDir();
  v.keepDays = cfg.keepDaysOrDefault();
  v.count = int(listFiles(dir.value(), [](const QString& n) { return isOwnBackupFile(n); }).size());
  return Result<BackupConfigView>::success(v);
}

Result<BackupConfigView> BackupFiles::setConfig(std::optional<QString> dir, std::optional<int> keepDays) {
  const auto data = places_.dataDir();
  if (!data) return Result<BackupConfigView>::failure(data.error());
  BackupConfig cfg = readBackupConfig(data.value());
  if (dir) {
    const QString trimmed = dir->trimmed();
    if (trimmed.isEmpty()) {
      cfg.dir.reset();
    } else {
      // A relative folder is resolved against the data folder for the checks, but the trimmed text
      // as entered is what gets stored.
      const QString abs = QDir(data.value()).absoluteFilePath(QDir::fromNativeSeparators(trimmed));
      const auto made = ensureDir(abs);
      if (!made) return Result<BackupConfigView>::failure(QStringLiteral("建不了这个目录：") + made.error());
      // A probe file is written and flushed to prove the folder takes writes; it is removed
      // whether or not that worked.
      QFile probe(QDir(abs).filePath(QStringLiteral(".penvale-probe")));
      if (!probe.open(QIODevice::WriteOnly) || probe.write("ok") != 2 || !probe.flush()) {
        const QString e = probe.errorString();
        probe.close();
        probe.remove();
        return Result<BackupConfigView>::failure(QStringLiteral("这个目录写不进去：") + oneLine(e));
      }
      probe.close();
      probe.remove();
      cfg.dir = trimmed;
    }
  }
  if (keepDays) {
    if (*keepDays < 0) return Result<BackupConfigView>::failure(kBadDays);
    cfg.keepDays = std::min(*keepDays, kMaxKeepDays);
  }
  const auto written = writeBackupConfig(data.value(), cfg);
  if (!written) return Result<BackupConfigView>::failure(oneLine(written.error()));
  // The view is rebuilt from the stored config, so it shows what was written and the current
  // backup count.
  return config();
}

Result<bool> BackupFiles::openBackupDir() const {
  const auto dir = backupDir();
  if (!dir) return Result<bool>::failure(dir.error());
  if (!hooks_.showFolder(dir.value()))
    return Result<bool>::failure(QStringLiteral("打不开文件夹：") + dir.value());
  return Result<bool>::success(true);
}

Result<QList<FileEntry>> BackupFiles::listDbSnapshots(const QString& dir) const {
  QString folder = dir.trimmed();
  // An empty or blank folder means the backup folder; a folder that does not exist yet is created,
  // so listing it is not an error.
  if (folder.isEmpty()) {
    const auto d = backupDir();
    if (!d) return Result<QList<FileEntry>>::failure(d.error());
    folder = d.value();
  }
  folder = QDir::fromNativeSeparators(folder);
  if (!QFileInfo(folder).isDir()) {
    const auto made = ensureDir(folder);
    if (!made) return Result<QList<FileEntry>>::failure(made.error());
  }
  return Result<QList<FileEntry>>::success(
      listFiles(folder, [](const QString& n) { return isValidSnapshotName(n); }));
}

Result<bool> BackupFiles::deleteDbSnapshot(const QString& name) {
  // Deletion looks only in the backup folder, even when snapshots were listed from another one.
  if (!isValidSnapshotName(name)) return Result<bool>::failure(kBadSnapshotName);
  const auto dir = backupDir();
  if (!dir) return Result<bool>::failure(dir.error());
  QFile f(QDir(dir.value()).filePath(name));
  if (!f.remove()) return Result<bool>::failure(oneLine(f.errorString()));
  return Result<bool>::success(true);
}

void registerBackupCommands(CommandDispatcher& dispatcher, BackupFiles& files) {
  // Handlers keep a raw pointer, so `files` must outlive the dispatcher's use of them.
  BackupFiles* f = &files;
  auto fail = [](const QString& e) { return CommandResult::failure(e); };
  dispatcher.registerSync(QStringLiteral("save_backup"), [f, fail](const QJsonObject& a) {
    // The content string is encoded as UTF-8 before saving; the tag goes through backupTag, so a
    // missing tag writes a "book-" file.
    const auto r = f->saveBackup(a.value(u"content").toString().toUtf8(), a.value(u"tag").toString());
    return r ? CommandResult::success(r.value()) : fail(r.error());
  });
  dispatcher.registerSync(QStringLiteral("read_backup"), [f, fail](const QJsonObject& a) {
    const auto r = f->readBackup(a.value(u"name").toString());
    return r ? CommandResult::success(r.value()) : fail(r.error());
  });
  dispatcher.registerSync(QStringLiteral("list_backups"), [f, fail](const QJsonObject&) {
    const auto r = f->listBackups();
    return r ? CommandResult::success(entriesJson(r.value(), false)) : fail(r.error());
  });
  dispatcher.registerSync(QStringLiteral("delete_backup"), [f, fail](const QJsonObject& a) {
    const auto r = f->deleteBackup(a.value(u"name").toString());
    return r ? CommandResult::success(QJsonValue::Null) : fail(r.error());
  });
  dispatcher.registerSync(QStringLiteral("cleanup_backups"), [f, fail](const QJsonObject& a) {
    bool bad = false;
    const auto days = wholeNumber(a.value(u"days"), &bad);
    if (bad || !days) return fail(kBadDays);
    const auto r = f->cleanupBackups(*days);
    return r ? CommandResult::success(r.value()) : fail(r.error());
  });
  dispatcher.registerSync(QStringLiteral("get_backup_config"), [f, fail](const QJsonObject&) {
    const auto r = f->config();
    return r ? CommandResult::success(configJson(r.value())) : fail(r.error());
  });
  dispatcher.registerSync(QStringLiteral("set_backup_config"), [f, fail](const QJsonObject& a) {
    std::optional<QString> dir;
    // A dir that is not a string is ignored and leaves the folder unchanged; a missing keepDays
    // likewise leaves that setting unchanged.
    if (const QJsonValue d = a.value(u"dir"); d.isString()) dir = d.toString();
    bool bad = false;
    const auto keep = wholeNumber(a.value(u"keepDays"), &bad);
    if (bad) return fail(kBadDays);
    const auto r = f->setConfig(dir, keep);
    return r ? CommandResult::success(configJson(r.value())) : fail(r.error());
  });
  dispatcher.registerSync(QStringLiteral("open_backup_dir"), [f, fail](const QJsonObject&) {
    const auto r = f->openBackupDir();
    return r ? CommandResult::success(QJsonValue::Null) : fail(r.error());
  });
  dispatcher.registerSync(QStringLiteral("list_db_snapshots"), [f, fail](const QJsonObject& a) {
    // A missing dir reads as an empty string and so lists the backup folder; entries carry their
    // full paths.
    const auto r = f->listDbSnapshots(a.value(u"dir").toString());
    return r ? CommandResult::success(entriesJson(r.value(), true)) : fail(r.error());
  });
  dispatcher.registerSync(QStringLiteral("delete_db_snapshot"), [f, fail](const QJsonObject& a) {
    const auto r = f->deleteDbSnapshot(a.value(u"name").toString());
    return r ? CommandResult::success(QJsonValue::Null) : fail(r.error());
  });
}

}  // namespace penvale::host
