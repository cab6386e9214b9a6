// Backups and snapshots at book scale: the automatic backup of a 2,000-chapter book against
// writing the same bytes with a plain file write, and a snapshot of a 200 MB library against
// the sqlite3 command line's own VACUUM INTO. Prints each ratio.
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

#include "bench_util.h"
#include "core/clock.h"
#include "core/workdoc.h"
#include "host/backups.h"
#include "host/places.h"
#include "logic/safety/backup_service.h"
#include "logic/safety/backup_snapshots.h"
#include "store/kvstore.h"
#include "store/libdb.h"
#include "store/sqlite.h"
#include "store/workstore.h"

using namespace penvale;
using penvale::bench::medianMs;

namespace {

// About 3,000 字 per chapter, so the book is about 6 million 字 (18 MB of UTF-8).
WorkDoc makeBook(int chapters) {
  // One paragraph, indented with full-width spaces. Each chapter repeats it 30 times.
  static const QString para = QStringLiteral(
      "<p>"
      "　　夜色沉沉，城头的灯一盏一盏灭了。他握紧了手里的刀，听见远处传来马蹄声，一声比一声近，像是敲在心上。"
      "风从北边吹过来，带着雪的味道，他想起十年前那个冬天，想起那个再也没有回来的人。</p>");
  WorkDoc doc;
  doc.title = QStringLiteral("基准长篇");
  for (int i = 0; i < chapters; ++i) {
    // Chapter 0 opens the first volume, so doc.volumes.last() below always exists. After that,
    // every 100th chapter opens a new one: chapters 0–99 go in v0 and 100–199 in v1, so 2,000
    // chapters make 20 volumes.
    if (i % 100 == 0) doc.volumes.append({QStringLiteral("v%1").arg(i / 100), QStringLiteral("卷"), {}});
    Chapter ch;
    ch.id = QStringLiteral("c%1").arg(i);
    ch.title = QStringLiteral("第%1章").arg(i + 1);
    for (int p = 0; p < 30; ++p) ch.content += para;
    // The count is set outright and is not measured from the content.
    ch.chars = 3000;
    // Adding i gives each chapter its own update time.
    ch.updatedAt = 1767225600000 + i;
    doc.volumes.last().chapters.append(ch);
  }
  return doc;
}

// Lib holds one throwaway library under a temporary directory. Members are built in declaration
// order, and that order is needed: tmp comes before places, because env() reads tmp.path(); kv
// comes before works, which dereferences it. The db and snapshots lambdas capture this and look up
// places only when they are called.
struct Lib {
  QTemporaryDir tmp;
  SystemClock clock;
  host::Places places{env()};
  // valueOr({}) yields an empty path when Places cannot resolve the location.
  LibraryDb db{DbLocation{[this](QString*) { return places.dbFile().valueOr({}); },
                          [this] { return places.backupDir().valueOr({}); }},
               clock};
  // The key-value file sits at the temp root, beside the data directory rather than inside it.
  std::unique_ptr<KvStore> kv = KvStore::open(tmp.filePath("kv.sqlite"));
  WorkStore works{db, *kv, clock};
  host::BackupFiles files{places, clock};
  safety::BackupService backups{works, db, nullptr, files, clock};
  safety::DbSnapshots snapshots{files, *kv, clock, [this](QString*) { return places.dbFile().valueOr({}); }};

  // Redirects every platform location into the temp directory. Only XDG_DATA_HOME is answered;
  // every other variable reads as empty.
  host::PlatformEnv env() {
    host::PlatformEnv e;
    const QString root = tmp.path();
    e.programDir = [root] { return root + "/program"; };
    e.env = [root](const char* n) { return QByteArray(n) == "XDG_DATA_HOME" ? root + "/data" : QString(); };
    e.homeDir = root + "/home";
    e.tempDir = root + "/tmp";
    e.os = host::PlatformEnv::Os::Linux;
    return e;
  }
};

// The baseline write. Failing to open the file or writing short aborts the run, so the timing
// always covers a complete write.
void plainWrite(const QString& path, const QByteArray& bytes, bool sync = false) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) qFatal("plain write failed");
  f.flush();
  // A backup is made durable before it counts; the fair baseline pays for that too.
  if (sync) ::fsync(f.handle());
  f.close();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // --- backup of a long book
  {
    Lib lib;
    const WorkDoc book = makeBook(2000);
    const QString id = lib.works.createWork(QStringLiteral("基准长篇"));
    // Any storage label other than the SQLite one aborts, so the backups below read a work that is
    // really stored.
    if (lib.works.writeAll(book, id) != kStorageLabelSqlite) qFatal("writeAll failed");
    const auto content0 = lib.backups.backupContent(book, id);
    if (!content0) qFatal("backupContent failed");
    // One backup's bytes are reused by saveBackup and by both plain writes, so all three write
    // identical data.
    const QByteArray bytes = content0.value();
    const QString plainPath = lib.tmp.filePath("plain.json");
    const int runs = 7;
    // Times only building the JSON; the result is thrown away.
    const double content = medianMs(runs, [&] { lib.backups.backupContent(book, id); });
    const double save = medianMs(runs, [&] {
      if (!lib.files.saveBackup(bytes, id)) qFatal("saveBackup failed");
    });
    const double backup = medianMs(runs, [&] {
      // The second argument is true, the case the printout calls forced. A failed backup aborts.
      if (!lib.backups.autoBackup(book, true, id)) qFatal("autoBackup failed");
    });
    QObject context;
    // Times only the caller's side. waitForBackups then drains the queued work before the plain
    // writes are timed.
    const double asyncCall = medianMs(runs, [&] { lib.backups.autoBackupAsync(book, true, id, &context); });
    lib.backups.waitForBackups();
    const double plain = medianMs(runs, [&] { plainWrite(plainPath, bytes); });
    const double plainSync = medianMs(runs, [&] { plainWrite(plainPath, bytes, true); });
    const double snapshotOnly = medianMs(runs, [&] { workjson::snapshot(book); });
    std::printf("backup of 2,000 chapters (%.1f MB)\n", double(bytes.size()) / 1048576);
    std::printf("  autoBackup (forced)            %8.1f ms\n", backup);
    std::printf("    of which: build the JSON     %8.1f ms\n", content);
    std::printf("    of which: save + verify+thin %8.1f ms\n", save);
    std::printf("  autoBackupAsync, caller's share %7.1f ms\n", asyncCall);
    std::printf("      (workjson::snapshot alone  %8.1f ms)\n", snapshotOnly);
    std::printf("  plain QFile write, same bytes  %8.1f ms\n", plain);
    std::printf("  plain write + fsync            %8.1f ms\n", plainSync);
    std::printf("  ratio autoBackup / plain       %8.2fx\n", backup / plain);
    std::printf("  ratio autoBackup / plain+fsync %8.2fx\n", backup / plainSync);
    std::printf("  ratio save_backup / plain+fsync%8.2fx\n", save / plainSync);
  }

  // --- snapshot of a 200 MB library
  {
    Lib lib;
    const QString dbPath = lib.places.dbFile().value();
    {
      sql::Connection* c = lib.db.get();
      if (!c) qFatal("database did not open");
      const QString id = lib.works.createWork(QStringLiteral("大库"));
      sql::Transaction tx(*c);
      QString text;
      // 60,000 random code points from the 20,000 that start at U+4E00, the beginning of the CJK
      // Unified Ideographs block. At three UTF-8 bytes each, 1,200 rows come to about 216 MB, the
      // "200 MB" library.
      for (int i = 0; i < 60000; ++i) text += QChar(0x4E00 + int(QRandomGenerator::global()->bounded(20000)));
      for (int i = 0; i < 1200; ++i) {
        // Shifted copies, so pages do not repeat.
        const QString content = text.mid(i % 1000) + text.left(i % 1000);
        // $1 to $4 bind in list order. The chars column is written as 60000 for every row.
        c->execute(QStringLiteral(
                       "INSERT INTO chapters (id, vol_id, ord, title, content, chars, updated_at, work_id) "
                       "VALUES ($1, 'v', $2, 't', $3, 60000, 1, $4)"),
                   {QStringLiteral("big%1").arg(i), i, content, id});
      }
      if (!tx.commit()) qFatal("fill failed");
      // A TRUNCATE checkpoint copies the WAL into the main file and empties it. The file size read
      // below then covers the whole library, and the sqlite3 CLI reads a fully written file.
      c->script(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    const double mb = double(QFileInfo(dbPath).size()) / 1048576;
    const QString outDir = lib.tmp.filePath("cli");
    QDir().mkpath(outDir);
    const int runs = 3;
    std::vector<double> ours, cli;
    for (int r = 0; r < runs; ++r) {
      QElapsedTimer t;
      t.start();
      // The timing includes writing the snapshot file. The file is deleted afterwards so runs do
      // not pile up.
      const auto s = lib.snapshots.takeNow();
      ours.push_back(double(t.nsecsElapsed()) / 1e6);
      if (!s) qFatal("snapshot failed: %s", qPrintable(s.error()));
      QFile::remove(s.value().path);

      const QString out = outDir + QStringLiteral("/copy.db");
      // VACUUM INTO refuses a target that already exists, so each run removes the old copy first.
      QFile::remove(out);
      t.restart();
      // QProcess::execute blocks until sqlite3 exits and returns its exit code; anything but 0
      // aborts.
      const int rc =
          QProcess::execute(QStringLiteral("sqlite3"), {dbPath, QStringLiteral("VACUUM INTO '%1'").arg(out)});
      cli.push_back(double(t.nsecsElapsed()) / 1e6);
      if (rc != 0) qFatal("sqlite3 failed");
      QFile::remove(out);
    }
    const double a = bench::median(ours), b = bench::median(cli);
    std::printf("snapshot of a %.0f MB library\n", mb);
    std::printf("  takeDbSnapshot (own connection) %8.1f ms\n", a);
    std::printf("  sqlite3 CLI VACUUM INTO         %8.1f ms\n", b);
    std::printf("  ratio                           %8.2fx\n", a / b);
  }
  return 0;
}
