// `backup`: a forced backup of one work or of all, through the window's backup service, under
// the library lock so that it never writes beside a running window.
#include <QDir>
#include <QEventLoop>
#include <QObject>

#include "host/backups.h"
#include "logic/cli/cli.h"
#include "logic/safety/backup_service.h"
#include "logic/safety/backup_snapshots.h"
#include "store/outlinestore.h"

namespace penvale::cli {

int runBackup(CliLibrary& lib, const QStringList& args, Io io) {
  const ParsedArgs parsed = parseArgs(args, {}, {QStringLiteral("--all"), QStringLiteral("--snapshot")});
  const bool all = parsed.has(QStringLiteral("--all"));
  QString usage;
  if (all && !parsed.positional.isEmpty())
    usage = QStringLiteral("作品和 --all 只能选一个");
  else if (!all && parsed.positional.isEmpty())
    usage = QStringLiteral("请指定一部作品（编号或完整标题）或 --all");
  else if (parsed.positional.size() > 1)
    usage = QStringLiteral("一次只能指定一部作品，全部备份请用 --all");
  if (!usage.isEmpty()) {
    io.err << usage << QStringLiteral("，用 penvale backup --help 查看用法") << Qt::endl;
    return kExitUsage;
  }

  // The library was opened under the lock (see CliLibrary::open): nothing writes beside a window.
  QList<WorkInfo> targets;
  if (all) {
    targets = lib.works().listWorks();
  } else {
    QString error;
    const auto id = findWork(lib.works(), parsed.positional.first(), &error);
    if (!id) {
      io.err << error << Qt::endl;
      return kExitFailed;
    }
    for (const WorkInfo& w : lib.works().listWorks())
      if (w.id == *id) targets << w;
  }

  // The outline rides in every backup; without its rows read first a backup would carry an
  // empty one.
  QObject context;
  QtScheduler scheduler;
  OutlineStore outlines(lib.db(), lib.kv(), lib.clock(), scheduler, &context);
  outlines.hydrateOutlines();
  host::BackupFiles files(lib.places(), lib.clock());
  safety::BackupService backups(lib.works(), lib.db(), &outlines, files, lib.clock());

  // Reading one work, building the JSON of the one before and writing the one before that
  // overlap; at most three works are held at once, so a library of long books never sits in
  // memory whole.
  int failed = 0;
  int pending = 0;
  QEventLoop waiting;
  auto waitUntil = [&](int most) {
    while (pending > most) waiting.exec();
  };
  for (const WorkInfo& w : targets) {
    waitUntil(2);
    const std::optional<WorkDoc> doc = lib.works().loadWorkDoc(w.id);
    if (!doc) {
      io.err << QStringLiteral("《%1》读不出来，没有备份").arg(w.title) << Qt::endl;
      ++failed;
      continue;
    }
    ++pending;
    backups.backupNowAsync(*doc, w.id, &context, [&, title = w.title](const host::Result<QString>& written) {
      --pending;
      if (written)
        io.out << QDir::toNativeSeparators(written.value()) << Qt::endl;
      else
        io.err << QStringLiteral("《%1》备份失败：%2").arg(title, written.error()) << Qt::endl;
      if (!written) ++failed;
      waiting.quit();
    });
  }
  waitUntil(0);

  if (parsed.has(QStringLiteral("--snapshot"))) {
    safety::DbSnapshots snapshots(files, lib.kv(), lib.clock(),
                                  [file = lib.dbFile()](QString*) { return file; });
    const auto snap = snapshots.takeNow();
    if (snap) {
      io.out << QDir::toNativeSeparators(snap.value().path) << Qt::endl;
    } else {
      io.err << QStringLiteral("数据库快照失败：%1").arg(snap.error()) << Qt::endl;
      ++failed;
    }
  }
  return failed ? kExitFailed : kExitOk;
}

}  // namespace penvale::cli
