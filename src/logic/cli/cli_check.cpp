// `check`: whether the library, the key–value file, each work's newest backup and the newest
// snapshot would really serve a restore. Reads only, so it runs beside an open window.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <future>

#include "core/workdoc.h"
#include "host/backups.h"
#include "host/places.h"
#include "logic/cli/cli.h"
#include "logic/safety/backup_snapshots.h"
#include "store/sqlite.h"

namespace penvale::cli {

namespace {

struct CheckFindingLine {
  QString code;  // stable word for scripts: see docs
  QString workId;
  QString file;
  QString message;
};

struct CheckReport {
  QJsonObject json;
  QStringList lines;  // one per check, findings among them
  QList<CheckFindingLine> findings;

  void fail(CheckFindingLine f) {
    lines << QStringLiteral("问题：") + f.message;
    findings << std::move(f);
  }
};

// "ok", or the first lines SQLite gives about the damage.
QString checkPragma(sql::Connection& db, const QString& pragma) {
  const sql::QueryResult r = db.select(QStringLiteral("PRAGMA %1").arg(pragma));
  if (!r.ok) return r.error.simplified();
  QStringList said;
  for (const QVariantList& row : r.rows)
    if (!row.isEmpty()) said << row.first().toString();
  if (said == QStringList{QStringLiteral("ok")}) return QStringLiteral("ok");
  if (said.isEmpty()) return QStringLiteral("没有结果");
  return said.mid(0, 3).join(QStringLiteral("；")).simplified();
}

QString checkQuoted(const WorkInfo& w) { return QStringLiteral("《%1》（%2）").arg(w.title, w.id); }

// The epoch ms in an own backup's name ("w1-1767225600001.json").
qint64 checkBackupMsOf(const QString& name) {
  return name.section(u'-', -1).section(u'.', 0, 0).toLongLong();
}

// Compares one work with its newest backup. A backup may be older than the work: a chapter
// whose backed-up text differs must have been changed since (its updatedAt in the work is
// later), and a chapter the backup lacks must have been written after the backup or be empty.
struct CheckedBackupRead {
  QString why;  // empty when it parsed as a backup
  std::optional<WorkDoc> doc;
};

// Thread-safe: parsing a long book's backup runs beside the reading of the next work.
CheckedBackupRead readBackupForCheck(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {f.errorString().simplified(), std::nullopt};
  QByteArray bytes = f.readAll();
  if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
  QJsonParseError err{};
  const QJsonDocument parsed = QJsonDocument::fromJson(bytes, &err);
  bytes.clear();
  if (err.error != QJsonParseError::NoError)
    return {QStringLiteral("内容不完整或不是有效的 JSON"), std::nullopt};
  if (!parsed.isObject() || !parsed.object().value(u"volumes").isArray())
    return {QStringLiteral("没有 volumes 字段"), std::nullopt};
  return {{}, workjson::readDoc(parsed.object())};
}

QJsonObject checkWorkBackup(const WorkInfo& w, const WorkDoc& work,
                            const std::optional<host::FileEntry>& newestOrNone, const CheckedBackupRead& read,
                            CheckReport& report) {
  QJsonObject entry{{QStringLiteral("id"), w.id},
                    {QStringLiteral("title"), w.title},
                    {QStringLiteral("chapters"), work.chapterCount()}};
  const int before = int(report.findings.size());
  auto done = [&](QJsonObject e) {
    e.insert(QStringLiteral("ok"), report.findings.size() == before);
    return e;
  };
  if (!newestOrNone) {
    entry.insert(QStringLiteral("backup"), QJsonValue::Null);
    if (work.chapterCount() > 0)
      report.fail({QStringLiteral("noBackup"), w.id, {}, QStringLiteral("%1没有备份").arg(checkQuoted(w))});
    else
      report.lines << QStringLiteral("%1没有章节，也没有备份").arg(checkQuoted(w));
    return done(entry);
  }
  const host::FileEntry& newest = *newestOrNone;
  entry.insert(QStringLiteral("backup"), newest.name);
  if (!read.doc) {
    report.fail(
        {QStringLiteral("damagedBackup"), w.id, newest.path,
         QStringLiteral("%1最新的备份 %2 已损坏，不能恢复：%3").arg(checkQuoted(w), newest.name, read.why)});
    return done(entry);
  }
  const std::optional<WorkDoc>& copy = read.doc;
  QHash<QString, const Chapter*> backed;
  for (const Volume& v : copy->volumes)
    for (const Chapter& ch : v.chapters) backed.insert(ch.id, &ch);
  entry.insert(QStringLiteral("backupChapters"), int(backed.size()));
  const qint64 backupMs = checkBackupMsOf(newest.name);
  int missing = 0, changed = 0;
  for (const Volume& v : work.volumes) {
    for (const Chapter& ch : v.chapters) {
      if (ch.temporary) continue;
      const Chapter* b = backed.value(ch.id);
      if (!b) {
        if (ch.content.isEmpty() || ch.updatedAt > backupMs) continue;
        ++missing;
        report.fail(
            {QStringLiteral("missingChapter"), w.id, newest.path,
             QStringLiteral("%1的备份 %2 缺少章节「%3」").arg(checkQuoted(w), newest.name, ch.title)});
      } else if (b->content != ch.content && b->updatedAt >= ch.updatedAt) {
        ++changed;
        report.fail({QStringLiteral("changedChapter"), w.id, newest.path,
                     QStringLiteral("%1的备份 %2 中「%3」与作品不同，却不比作品旧")
                         .arg(checkQuoted(w), newest.name, ch.title)});
      }
    }
  }
  if (!missing && !changed)
    report.lines << QStringLiteral("%1最新的备份 %2 可以恢复，%3 章")
                        .arg(checkQuoted(w), newest.name)
                        .arg(backed.size());
  return done(entry);
}

// The backup folder by the places' rule (the configured folder, relative ones anchored to
// the data folder, else "backups" in it), without creating it.
QString checkBackupFolder(const QString& dataDir) {
  const host::BackupConfig cfg = host::readBackupConfig(dataDir);
  if (!cfg.hasCustomDir()) return QDir(dataDir).filePath(QStringLiteral("backups"));
  return QDir(dataDir).absoluteFilePath(QDir::fromNativeSeparators(*cfg.dir));
}

QJsonValue checkNullIfEmpty(const QString& s) {
  return s.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(s);
}

}  // namespace

int runCheck(CliLibrary& lib, const QStringList& args, Io io) {
  const ParsedArgs parsed = parseArgs(args, {}, {QStringLiteral("--json")});
  if (!parsed.positional.isEmpty()) {
    io.err << QStringLiteral("check 不接受参数：%1，用 penvale check --help 查看用法")
                  .arg(parsed.positional.first())
           << Qt::endl;
    return kExitUsage;
  }
  CheckReport report;

  // The library through a reader of its own: the window may be writing on its connection.
  // Its check is the longest single read, so it runs beside everything below.
  QString error;
  std::unique_ptr<sql::Connection> reader = lib.db().openReadOnly(&error);
  std::future<QString> libCheck;
  if (reader)
    libCheck = std::async(std::launch::async, [conn = std::move(reader)] {
      return checkPragma(*conn, QStringLiteral("integrity_check"));
    });

  if (lib.kvFile().isEmpty()) {
    report.json.insert(QStringLiteral("keyValue"), QJsonValue::Null);
    report.lines << QStringLiteral("本机存储：没有本机存储文件，未检查");
  } else {
    QString kvError;
    const auto kv = sql::Connection::open(lib.kvFile(), &kvError, sql::Connection::Mode::ReadOnly);
    const QString kvState = kv ? checkPragma(*kv, QStringLiteral("integrity_check")) : kvError.simplified();
    report.json.insert(QStringLiteral("keyValue"), QJsonObject{{QStringLiteral("path"), lib.kvFile()},
                                                               {QStringLiteral("integrity"), kvState}});
    if (kvState == u"ok")
      report.lines << QStringLiteral("本机存储完整性：正常");
    else
      report.fail({QStringLiteral("keyValue"),
                   {},
                   lib.kvFile(),
                   QStringLiteral("本机存储完整性检查未通过：") + kvState});
  }

  host::BackupFiles files(lib.places(), lib.clock());
  // Asking the places for the backup folder would create it; a check leaves the disk as it
  // found it, and a missing folder simply holds no backups.
  const bool haveFolder = QFileInfo(checkBackupFolder(lib.dataDir())).isDir();
  const auto listed = haveFolder ? files.listBackups() : host::Result<QList<host::FileEntry>>::success({});
  QHash<QString, QList<host::FileEntry>> byTag;  // newest first, as listed
  if (listed) {
    for (const host::FileEntry& e : listed.value()) byTag[host::backupTagOf(e.name)].append(e);
  } else {
    report.fail(
        {QStringLiteral("backupFolder"), {}, {}, QStringLiteral("读不到备份目录：") + listed.error()});
  }
  // Each work's newest backup is parsed on a worker while this thread reads the work.
  struct Planned {
    WorkInfo work;
    std::optional<host::FileEntry> newest;
  };
  QList<Planned> plan;
  for (const WorkInfo& w : lib.works().listWorks()) {
    // The first work of old libraries was backed up as "book".
    QList<host::FileEntry> own = byTag.value(host::backupTag(w.id));
    if (w.id == u"main") {
      own += byTag.value(QStringLiteral("book"));
      std::stable_sort(own.begin(), own.end(), [](const host::FileEntry& a, const host::FileEntry& b) {
        return a.modified > b.modified;
      });
    }
    plan.append({w, own.isEmpty() ? std::nullopt : std::optional<host::FileEntry>(own.first())});
  }
  auto readAhead = [&plan](qsizetype i) {
    if (i >= plan.size() || !plan.at(i).newest) return std::future<CheckedBackupRead>();
    return std::async(std::launch::async, readBackupForCheck, plan.at(i).newest->path);
  };
  QJsonArray works;
  std::future<CheckedBackupRead> next = readAhead(0);
  for (qsizetype i = 0; i < plan.size(); ++i) {
    std::future<CheckedBackupRead> current = std::move(next);
    next = readAhead(i + 1);
    const WorkInfo& w = plan.at(i).work;
    const std::optional<WorkDoc> doc = lib.works().loadWorkDoc(w.id);
    const CheckedBackupRead read = current.valid() ? current.get() : CheckedBackupRead{};
    if (!doc) {
      report.fail(
          {QStringLiteral("unreadableWork"), w.id, {}, QStringLiteral("%1读不出来").arg(checkQuoted(w))});
      works.append(QJsonObject{
          {QStringLiteral("id"), w.id}, {QStringLiteral("title"), w.title}, {QStringLiteral("ok"), false}});
      continue;
    }
    works.append(checkWorkBackup(w, *doc, plan.at(i).newest, read, report));
  }
  report.json.insert(QStringLiteral("works"), works);

  const auto snaps = haveFolder ? files.listDbSnapshots() : host::Result<QList<host::FileEntry>>::success({});
  if (!snaps || snaps.value().isEmpty()) {
    report.json.insert(QStringLiteral("snapshot"), QJsonValue::Null);
    report.lines << QStringLiteral("没有数据库快照，未检查");
  } else {
    const host::FileEntry& snap = snaps.value().first();
    const safety::SnapshotCheck counted = safety::DbSnapshots::check(snap.path);
    QString state = counted.ok ? QString() : counted.error.simplified();
    if (counted.ok) {
      QString e;
      const auto conn = sql::Connection::open(snap.path, &e, sql::Connection::Mode::ReadOnly);
      state = conn ? checkPragma(*conn, QStringLiteral("quick_check")) : e.simplified();
    }
    report.json.insert(QStringLiteral("snapshot"),
                       QJsonObject{{QStringLiteral("name"), snap.name},
                                   {QStringLiteral("path"), snap.path},
                                   {QStringLiteral("ok"), state == u"ok"},
                                   {QStringLiteral("works"), counted.works},
                                   {QStringLiteral("chapters"), counted.chapters}});
    if (state == u"ok")
      report.lines << QStringLiteral("最新的数据库快照 %1 可以打开：%2 部作品，%3 章")
                          .arg(snap.name)
                          .arg(counted.works)
                          .arg(counted.chapters);
    else
      report.fail({QStringLiteral("snapshot"),
                   {},
                   snap.path,
                   QStringLiteral("最新的数据库快照 %1 已损坏：%2").arg(snap.name, state)});
  }

  const QString libState = libCheck.valid() ? libCheck.get() : error.simplified();
  report.json.insert(QStringLiteral("library"), QJsonObject{{QStringLiteral("path"), lib.dbFile()},
                                                            {QStringLiteral("integrity"), libState}});
  CheckReport head;
  if (libState == u"ok")
    head.lines << QStringLiteral("作品库完整性：正常");
  else
    head.fail(
        {QStringLiteral("library"), {}, lib.dbFile(), QStringLiteral("作品库完整性检查未通过：") + libState});
  report.lines = head.lines + report.lines;
  report.findings = head.findings + report.findings;

  const bool ok = report.findings.isEmpty();
  if (parsed.has(QStringLiteral("--json"))) {
    QJsonArray findings;
    for (const CheckFindingLine& f : report.findings)
      findings.append(QJsonObject{{QStringLiteral("code"), f.code},
                                  {QStringLiteral("workId"), checkNullIfEmpty(f.workId)},
                                  {QStringLiteral("file"), checkNullIfEmpty(f.file)},
                                  {QStringLiteral("message"), f.message}});
    report.json.insert(QStringLiteral("ok"), ok);
    report.json.insert(QStringLiteral("findings"), findings);
    io.out << QString::fromUtf8(QJsonDocument(report.json).toJson(QJsonDocument::Indented)) << Qt::flush;
  } else {
    for (const QString& line : report.lines) io.out << line << Qt::endl;
    io.out << (ok ? QStringLiteral("全部通过") : QStringLiteral("发现 %1 个问题").arg(report.findings.size()))
           << Qt::endl;
  }
  return ok ? kExitOk : kExitFailed;
}

}  // namespace penvale::cli
