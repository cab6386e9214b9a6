// The safety commands at library scale: `backup --all` over ten works of 2,000 chapters against
// writing the same bytes with fsync, and `check` of that library against the sqlite3 command
// line's integrity check plus reading the backup files. Prints each ratio.
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

#include "bench_data.h"
#include "bench_util.h"
#include "core/clock.h"
#include "core/workdoc.h"
#include "host/backups.h"
#include "host/places.h"
#include "logic/cli/cli.h"
#include "logic/safety/backup_service.h"
#include "store/kvstore.h"
#include "store/libdb.h"
#include "store/workstore.h"

using namespace penvale;

namespace {

// Answers both XDG_DATA_HOME and XDG_STATE_HOME under root, so the CLI's data and state both stay
// inside it; every other variable reads as empty.
host::PlatformEnv benchEnv(const QString& root) {
  host::PlatformEnv e;
  e.programDir = [root] { return root + "/program"; };
  e.env = [root](const char* n) -> QString {
    const QByteArray name(n);
    if (name == "XDG_DATA_HOME") return root + "/data";
    if (name == "XDG_STATE_HOME") return root + "/state";
    return {};
  };
  e.homeDir = root + "/home";
  e.tempDir = root + "/tmp";
  e.os = host::PlatformEnv::Os::Linux;
  return e;
}

// Runs the CLI in the same process, with its output and error streams writing into strings. Any
// error text is copied to stderr and the exit code is returned.
int runCommand(const host::PlatformEnv& env, const QStringList& args, QString* out) {
  QString err;
  QTextStream o(out), e(&err);
  const int code = cli::run(args, env, {o, e});
  o.flush();
  e.flush();
  if (!err.isEmpty()) std::fprintf(stderr, "%s", qPrintable(err));
  return code;
}

// Baseline write: a short write aborts, and fsync runs before close.
void syncedWrite(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) qFatal("plain write failed");
  f.flush();
  ::fsync(f.handle());
  f.close();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) qFatal("usage: bench_cli MANUSCRIPT [KEEP_ROOT] (see bench/make_manuscript.py)");
  // With KEEP_ROOT the library stays there (data under KEEP_ROOT/data, XDG_STATE_HOME
  // KEEP_ROOT/state) for trying the commands by hand.
  QTemporaryDir tmp;
  // KEEP_ROOT is made absolute. Without it, the library lives in tmp. tmp is created either way
  // and still holds the plain copies.
  const QString root = argc > 2 ? QDir(QString::fromLocal8Bit(argv[2])).absolutePath() : tmp.path();
  const host::PlatformEnv env = benchEnv(root);
  const host::Places places(env);
  const int works = 10;
  {
    // Dereferencing assumes the key-value path resolves.
    auto kv = KvStore::open(*places.keyValuePath());
    LibraryDb db(DbLocation{[&](QString*) { return places.dbFile().valueOr({}); },
                            [&] { return places.backupDir().valueOr({}); }},
                 systemClock());
    WorkStore store(db, *kv, systemClock());
    // Ten whole works: chapter ids are unique across the library, so each copy gets its own.
    const WorkDoc book = bench::readManuscript(QString::fromLocal8Bit(argv[1]), 2000);
    // Prefixing keeps ids apart between copies: work 3's chapter "c12" becomes "w3c12".
    for (int i = 0; i < works; ++i) {
      WorkDoc doc = book;
      doc.title = QStringLiteral("基准长篇%1").arg(i);
      for (Volume& v : doc.volumes) {
        v.id = QStringLiteral("w%1").arg(i) + v.id;
        for (Chapter& ch : v.chapters) ch.id = QStringLiteral("w%1").arg(i) + ch.id;
      }
      const QString id = store.createWork(doc.title);
      if (store.writeAll(doc, id) != kStorageLabelSqlite) qFatal("work not written");
    }
    // Moves the WAL into the main file so that sqlite3 and the size printed later see the whole
    // library. Leaving the block closes the store and database before the CLI opens its own.
    db.get()->script(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  const QString dbPath = places.dbFile().value();
  const QString backupDir = places.backupDir().value();
  const int runs = 3;

  // --- backup --all
  QStringList written;
  std::vector<double> ours;
  for (int r = 0; r < runs; ++r) {
    // Each run starts with an empty backup directory, so it writes the full set anew and its
    // output lists only its own files.
    for (const QString& name : QDir(backupDir).entryList(QDir::Files)) QFile::remove(backupDir + u'/' + name);
    QString out;
    // One sample per run; the median is taken over the three runs.
    ours.push_back(bench::medianMs(1, [&] {
      if (runCommand(env, {QStringLiteral("backup"), QStringLiteral("--all")}, &out) != 0)
        qFatal("backup failed");
    }));
    // Each line of output is one backup path. Only the last run's list is kept.
    written = out.split(u'\n', Qt::SkipEmptyParts);
  }
  if (written.size() != works) qFatal("expected one backup per work");
  QList<QByteArray> bytes;
  qint64 total = 0;
  for (const QString& path : written) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) qFatal("backup unreadable");
    bytes << f.readAll();
    total += bytes.last().size();
  }
  const QString plainDir = tmp.filePath(QStringLiteral("plain"));
  QDir().mkpath(plainDir);
  // One sample writes every backup file with fsync.
  const double plain = bench::medianMs(runs, [&] {
    for (int i = 0; i < bytes.size(); ++i)
      syncedWrite(plainDir + QStringLiteral("/%1.json").arg(i), bytes.at(i));
  });
  const double backup = bench::median(ours);
  std::printf("backup --all: %d works of 2,000 chapters (%.1f MB written)\n", works, double(total) / 1048576);
  std::printf("  penvale backup --all           %8.1f ms\n", backup);
  std::printf("  same bytes, write + fsync      %8.1f ms\n", plain);
  std::printf("  ratio                          %8.2fx (goal <= 5x)\n", backup / plain);
  {
    // Where one work's share goes: reading it, building the JSON, writing and reading back.
    auto kv = KvStore::open(*places.keyValuePath());
    LibraryDb db(DbLocation{[&](QString*) { return places.dbFile().valueOr({}); },
                            [&] { return places.backupDir().valueOr({}); }},
                 systemClock());
    WorkStore store(db, *kv, systemClock());
    host::BackupFiles files(places, systemClock());
    safety::BackupService service(store, db, nullptr, files, systemClock());
    // Takes the first listed work for the breakdown.
    const QString id = store.listWorks().first().id;
    std::optional<WorkDoc> doc;
    const double load = bench::medianMs(runs, [&] { doc = store.loadWorkDoc(id); });
    QByteArray content;
    // Uses the document loaded by the previous measurement.
    const double build = bench::medianMs(runs, [&] { content = service.backupContent(*doc, id).value(); });
    const double save = bench::medianMs(runs, [&] {
      if (!files.saveBackup(content, id, host::BackupFiles::Verify::SameBytes)) qFatal("save failed");
    });
    std::printf("    one work: load %.1f ms, build the JSON %.1f ms, save + read back %.1f ms\n", load, build,
                save);
  }

  // --- check
  std::vector<double> checks, baseline;
  for (int r = 0; r < runs; ++r) {
    QString out;
    // A nonzero exit from check aborts and prints what it reported.
    checks.push_back(bench::medianMs(1, [&] {
      if (runCommand(env, {QStringLiteral("check")}, &out) != 0)
        qFatal("check found problems: %s", qPrintable(out));
    }));
    baseline.push_back(bench::medianMs(1, [&] {
      QProcess p;
      // Baseline: sqlite3's integrity_check must print exactly "ok", then every backup file must
      // read back non-empty.
      p.start(QStringLiteral("sqlite3"), {dbPath, QStringLiteral("pragma integrity_check")});
      // The wait is 600,000 ms, ten minutes, before the run aborts.
      if (!p.waitForFinished(600000) || p.readAllStandardOutput().trimmed() != "ok") qFatal("sqlite3 failed");
      for (const QString& path : written) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly) || f.readAll().isEmpty()) qFatal("backup unreadable");
      }
    }));
  }
  const double check = bench::median(checks), base = bench::median(baseline);
  std::printf("check of that library (%.0f MB database)\n", double(QFileInfo(dbPath).size()) / 1048576);
  std::printf("  penvale check                  %8.1f ms\n", check);
  std::printf("  sqlite3 integrity_check + read %8.1f ms\n", base);
  std::printf("  ratio                          %8.2fx\n", check / base);
  return 0;
}
