/*
 * Writes whole-work backups as JSON and restores works from them. `gather` reads the work's
 * registered table rows and its outline beside the given document into `Parts`, and `Parts::build`
 * turns them into the snapshot JSON. `backupNow` writes that on the calling thread, while the
 * async calls build and write off it and report through `context`'s thread. `throttled` keeps one
 * start time shared by every work, so automatic backups are spaced by `kAutoBackupThrottleMs`
 * unless forced. A restore checks the JSON first, settles the title against the shelf, runs
 * `beforeRestore`, replaces the work through `WorkStore`, then imports the outline.
 */
#include "logic/safety/backup_service.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <QSet>
#include <algorithm>
#include <future>

#include "core/clock.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/titles.h"
#include "host/commands.h"
#include "store/biblerowstore.h"
#include "store/libdb.h"
#include "store/outlinestore.h"
#include "store/sqlite.h"
#include "store/workstore.h"
#include "store/worktables.h"

namespace penvale::safety {

namespace {

// The parser's own words are English and name byte offsets: they go to the log, the author
// reads one Chinese line.
std::optional<QJsonObject> parseObject(QByteArray text, QString* error) {
  // The three leading bytes are cut before parsing, so the offset logged below counts from the
  // text without them.
  if (text.startsWith("\xEF\xBB\xBF")) text.remove(0, 3);
  QJsonParseError err{};
  const QJsonDocument d = QJsonDocument::fromJson(text, &err);
  if (err.error != QJsonParseError::NoError) {
    // Only the log gets the parser's message, the error offset and the total size; the caller gets
    // the fixed `kDamagedBackup` text.
    qCWarning(lcSafety).noquote() << kLogBackupReadFailed << err.errorString() << "at" << err.offset << "of"
                                  << text.size();
    *error = kDamagedBackup;
    return std::nullopt;
  }
  // Valid JSON whose top level is an array or a scalar is reported as not a backup rather than as
  // damaged.
  if (!d.isObject()) {
    *error = kNotABackup;
    return std::nullopt;
  }
  return d.object();
}

// Without a list of volumes a restore would write an empty work over every chapter.
std::optional<WorkDoc> docOf(const QJsonObject& json) {
  // A missing `volumes` member, or one that is a string or an object, returns nullopt, which every
  // restore and `readBackupFile` turn into `kNotABackup`.
  if (!json.value(u"volumes").isArray()) return std::nullopt;
  // Only title and volumes reach `readDoc`; assets, outline and deletion lists stay in the JSON
  // for `restore` to use. A missing title reads as an empty string.
  QJsonObject shape{{QStringLiteral("title"), json.value(u"title").toString()},
                    {QStringLiteral("volumes"), json.value(u"volumes")}};
  std::optional<WorkDoc> doc = workjson::readDoc(shape);
  if (doc) doc->dropTemporary();
  return doc;
}

}  // namespace

BackupService::BackupService(WorkStore& works, LibraryDb& db, OutlineStore* outlines,
                             host::BackupFiles& files, const Clock& clock, Hooks hooks,
                             tasks::BackgroundTasks* tasks)
    : works_(works),
      db_(db),
      outlines_(outlines),
      files_(files),
      clock_(clock),
      hooks_(std::move(hooks)),
      tasks_(tasks ? *tasks : tasks::BackgroundTasks::shared()) {}

// Holds everything read from the database, so `build` can run later on another thread without
// touching the connection.
struct BackupService::Parts {
  WorkDoc doc;
  QJsonObject rows;  // the members the registered tables gave
  QJsonValue outline;
  QByteArray build() const;
};

// The snapshot format of the work document, with the members of tables registered later
// after the fixed ones, so nothing a table gave is lost.
QByteArray BackupService::Parts::build() const {
  // The fixed members go by position; a member the rows lack reads as an empty array or an empty
  // tombstone list.
  QByteArray out =
      workjson::snapshot(doc, rows.value(u"assets").toArray(), rows.value(u"foreshadows").toArray(),
                         workjson::readTombstones(rows.value(u"deleted")),
                         rows.value(u"assetDeleted").toArray(), rows.value(u"fsDeleted").toArray(), outline);
  // This relies on the snapshot's last byte being its closing brace, so the extra members can be
  // spliced in before a new one is appended below.
  out.chop(1);  // the closing brace
  static const QSet<QString> placed = {QStringLiteral("assets"), QStringLiteral("foreshadows"),
                                       QStringLiteral("deleted"), QStringLiteral("assetDeleted"),
                                       QStringLiteral("fsDeleted")};
  for (auto it = rows.constBegin(); it != rows.constEnd(); ++it) {
    if (placed.contains(it.key())) continue;
    // Each extra member is written alone as a compact object, and `mid` strips its outer braces:
    // {"notes":[1]} becomes "notes":[1], appended after a comma.
    const QByteArray one = QJsonDocument(QJsonObject{{it.key(), it.value()}}).toJson(QJsonDocument::Compact);
    out += ',' + one.mid(1, one.size() - 2);
  }
  out += '}';
  return out;
}

host::Result<BackupService::Parts> BackupService::gather(const WorkDoc& doc, const QString& workId) {
  // Without the rows a backup would carry empty lists, and restoring it would delete them.
  sql::Connection* db = db_.get();
  // An empty open error gets a generic message, so a failure never reaches the caller without a
  // reason.
  if (!db)
    return host::Result<Parts>::failure(db_.openError().isEmpty() ? QStringLiteral("数据库不可用")
                                                                  : db_.openError());
  Parts p;
  p.doc = doc;
  QString err;
  if (!worktables::readBackup(*db, workId, &p.rows, &err)) return host::Result<Parts>::failure(err);
  // With no outline store the backup carries a JSON null for the outline.
  p.outline = outlines_ ? QJsonValue(outlines_->getOutline(workId)) : QJsonValue(QJsonValue::Null);
  return host::Result<Parts>::success(std::move(p));
}

host::Result<QByteArray> BackupService::backupContent(const WorkDoc& doc, const QString& workId) {
  const auto parts = gather(doc, workId);
  if (!parts) return host::Result<QByteArray>::failure(parts.error());
  return host::Result<QByteArray>::success(parts.value().build());
}

// The start time is recorded only when the call goes ahead, forced ones included. Starts at 0 ms,
// then 300000 unforced: 300000 < 600000, skipped; at 600000 the call proceeds and becomes the new
// start.
bool BackupService::throttled(bool force) {
  const qint64 now = clock_.nowMs();
  if (!force && lastAutoStart_ && now - *lastAutoStart_ < kAutoBackupThrottleMs) return true;
  lastAutoStart_ = now;
  return false;
}

std::optional<QString> BackupService::autoBackup(const WorkDoc& doc, bool force, const QString& workId) {
  // A skipped call and a failed one both return nullopt; only failures are logged.
  if (throttled(force)) return std::nullopt;
  const auto r = backupNow(doc, workId);
  if (!r) {
    qCWarning(lcSafety).noquote() << kLogBackupFailed << r.error();
    return std::nullopt;
  }
  return r.value();
}

host::Result<QString> BackupService::backupNow(const WorkDoc& doc, const QString& workId) {
  const auto content = backupContent(doc, workId);
  if (!content) return host::Result<QString>::failure(content.error());
  return files_.saveBackup(content.value(), workId, host::BackupFiles::Verify::SameBytes);
}

void BackupService::backupNowAsync(const WorkDoc& doc, const QString& workId, QObject* context,
                                   std::function<void(const host::Result<QString>&)> done) {
  // The rows are read on the calling thread, where the database connection is used.
  auto parts = gather(doc, workId);
  if (!parts) {
    const host::Result<QString> failed = host::Result<QString>::failure(parts.error());
    // The failure is queued rather than called directly, so `done` never runs inside this call,
    // the same as on success.
    QMetaObject::invokeMethod(
        context, [done, failed] { done(failed); }, Qt::QueuedConnection);
    return;
  }
  // The JSON is built at once beside the lane, which may still be writing the previous work;
  // the lane keeps the writes one at a time and in call order.
  auto built = std::make_shared<std::future<QByteArray>>(
      std::async(std::launch::async, [p = parts.value()] { return p.build(); }));
  host::BackupFiles* files = &files_;
  tasks_.run(
      {QStringLiteral("备份 ") + workId, kBackupLane},
      [built, workId, files](tasks::CancelToken&, tasks::Progress&) {
        return files->saveBackup(built->get(), workId, host::BackupFiles::Verify::SameBytes);
      },
      context, [done](const host::Result<QString>& r) { done(r); });
}

void BackupService::autoBackupAsync(const WorkDoc& doc, bool force, const QString& workId, QObject* context,
                                    std::function<void(const std::optional<QString>&)> done) {
  if (throttled(force)) {
    // Without a context the application object delivers `done`; when neither exists, `done` is
    // never called.
    QObject* target = context ? context : QCoreApplication::instance();
    if (done && target)
      QMetaObject::invokeMethod(
          target, [done] { done(std::nullopt); }, Qt::QueuedConnection);
    return;
  }
  // Rows unreadable means no backup at all, since a backup with empty lists would delete those
  // rows on restore.
  auto parts = gather(doc, workId);
  if (!parts) {
    // The backup is refused as a whole: an older backup stays the newest one.
    qCWarning(lcSafety).noquote() << kLogBackupFailed << parts.error();
    QObject* target = context ? context : QCoreApplication::instance();
    if (done && target)
      QMetaObject::invokeMethod(
          target, [done] { done(std::nullopt); }, Qt::QueuedConnection);
    return;
  }
  host::BackupFiles* files = &files_;
  tasks_.run(
      {QStringLiteral("备份 ") + workId, kBackupLane},
      [parts = parts.value(), workId, files](tasks::CancelToken&, tasks::Progress&) {
        const auto r = files->saveBackup(parts.build(), workId, host::BackupFiles::Verify::SameBytes);
        if (!r) qCWarning(lcSafety).noquote() << kLogBackupFailed << r.error();
        // Errors are logged on the worker; `done` only learns that no path was written.
        return r ? std::optional<QString>(r.value()) : std::nullopt;
      },
      context,
      [done](const std::optional<QString>& path) {
        if (done) done(path);
      });
}

void BackupService::waitForBackups() { tasks_.waitForLane(kBackupLane); }

// The lane tasks hold a pointer to `files_`, so waiting here keeps them from writing through it
// after the service is gone.
BackupService::~BackupService() { waitForBackups(); }

QList<host::FileEntry> BackupService::listBackups(const QString& workId) {
  const auto r = files_.listBackups();
  if (!r) {
    qCWarning(lcSafety).noquote() << kLogBackupListFailed << r.error();
    return {};
  }
  if (workId.isEmpty()) return r.value();
  QList<host::FileEntry> out;
  for (const host::FileEntry& e : r.value()) {
    const QString tag = host::backupTagOf(e.name);
    // Backups tagged "book" count as the main work's too.
    if (tag == workId || (workId == u"main" && tag == u"book")) out.append(e);
  }
  return out;
}

BackupCount BackupService::countBackups(const QString& workId) {
  const QList<host::FileEntry> list = listBackups(workId);
  // The first entry's time is taken as the newest, which relies on `listBackups` returning the
  // newest first.
  return {int(list.size()), list.isEmpty() ? 0 : list.first().modified};
}

host::Result<bool> BackupService::deleteBackup(const QString& name) { return files_.deleteBackup(name); }

host::Result<int> BackupService::cleanupBackups(int days) { return files_.cleanupBackups(days); }

std::optional<WorkDoc> BackupService::readBackupFile(const QString& name) {
  const auto text = files_.readBackup(name);
  // `err` starts as the read error, is replaced by a parse error, then by `kNotABackup` when the
  // JSON lacks volumes, so the single log line below names whichever step failed.
  QString err = text.error();
  std::optional<QJsonObject> json;
  if (text) json = parseObject(text.value().toUtf8(), &err);
  std::optional<WorkDoc> doc = json ? docOf(*json) : std::nullopt;
  if (json && !doc) err = kNotABackup;
  if (!doc) qCWarning(lcSafety).noquote() << kLogBackupReadFailed << err;
  return doc;
}

host::Result<WorkDoc> BackupService::restore(const QJsonObject& json, const QString& workId,
                                             bool fromBackup) {
  std::optional<WorkDoc> read = docOf(json);
  if (!read) return host::Result<WorkDoc>::failure(kNotABackup);
  WorkDoc doc = std::move(*read);
  // The title is the shelf's too: cleaned as every title is, and never taken from another work.
  doc.title = titles::normalizeTitle(doc.title);
  if (!doc.title.isEmpty()) {
    const TitleCheck free = works_.assertTitleFree(doc.title, workId);
    if (!free.ok && !free.suggestion.isEmpty()) doc.title = free.suggestion;
  }
  // The hook runs only after the JSON has been checked, so a refused file leaves no pending save
  // or version behind.
  if (hooks_.beforeRestore) hooks_.beforeRestore(workId);
  // Deletion lists are taken from our own backups only; a picked file restores its rows.
  const RestoreInput in{doc, json, fromBackup, clock_.nowMs()};
  QString error;
  // `midRestore` is handed into the replacement and runs inside its transaction.
  if (!works_.replaceWork(workId, in, hooks_.midRestore, &error))
    return host::Result<WorkDoc>::failure(error);
  // The outline lives in its store's cache (the row follows it), so it is put after the rows;
  // a backup without one leaves the work's outline as it is.
  const QJsonValue outline = json.value(u"outline");
  if (outlines_ && outline.isObject()) outlines_->importOutline(workId, outline.toObject());
  // The returned document carries the adjusted title, not necessarily the one in the file.
  return host::Result<WorkDoc>::success(doc);
}

host::Result<WorkDoc> BackupService::restoreBackup(const QString& name, const QString& workId) {
  const auto text = files_.readBackup(name);
  if (!text) return host::Result<WorkDoc>::failure(text.error());
  QString err;
  const auto json = parseObject(text.value().toUtf8(), &err);
  if (!json) return host::Result<WorkDoc>::failure(err);
  // Only files from the backup folder pass `fromBackup` true; a picked file and a snapshot go
  // through `restoreSnapshot` with false.
  return restore(*json, workId, true);
}

host::Result<WorkDoc> BackupService::restoreSnapshot(const QJsonObject& snapshot, const QString& workId) {
  return restore(snapshot, workId, false);
}

host::Result<WorkDoc> BackupService::restoreFromFile(const QString& path, const QString& workId) {
  QFile f(path);
  // The open error is cut to one line for display.
  if (!f.open(QIODevice::ReadOnly)) return host::Result<WorkDoc>::failure(host::oneLine(f.errorString()));
  QString err;
  const auto json = parseObject(f.readAll(), &err);
  if (!json) return host::Result<WorkDoc>::failure(err);
  return restoreSnapshot(*json, workId);
}

bool BackupService::restoreTombstones(const QString& workId, const QJsonValue& assetDeleted,
                                      const QJsonValue& fsDeleted) {
  // Neither list being an array is success without opening the database.
  if (!assetDeleted.isArray() && !fsDeleted.isArray()) return true;
  sql::Connection* db = db_.get();
  if (!db) return false;
  const qint64 now = clock_.nowMs();
  BibleRowStore rows(*db);
  using Table = BibleRowStore::Table;
  sql::Transaction tx(*db);
  QString err = tx.error();
  // The two lists are added in one transaction; a failed asset step short-circuits, so foreshadow
  // records are not tried.
  bool ok = tx.ok() &&
            (!assetDeleted.isArray() ||
             rows.addTombstones(Table::Assets, workId, assetDeleted.toArray(), now, &err)) &&
            (!fsDeleted.isArray() ||
             rows.addTombstones(Table::Foreshadows, workId, fsDeleted.toArray(), now, &err));
  // The commit result becomes the answer, so a failed commit also returns false and is logged.
  ok = tx.commitIf(ok, &err);
  if (!ok) qCWarning(lcSafety).noquote() << kLogTombstonesFailed << err;
  return ok;
}

}  // namespace penvale::safety
