// Import of a 2,000-chapter manuscript, UTF-8 and GB18030: reading, decoding, splitting
// and writing into a real library database, beside reading and decoding the file alone,
// and the write beside inserting the same rows with the bare SQLite API.
#include <sqlite3.h>

#include <QCoreApplication>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <cstdio>

#include "bench_util.h"
#include "core/clock.h"
#include "logic/exchange/import_decode.h"
#include "logic/exchange/import_file.h"
#include "store/kvstore.h"
#include "store/libdb.h"
#include "store/workstore.h"

using namespace penvale;
using namespace penvale::exchange;
using penvale::bench::medianMs;

namespace {

QByteArray readAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) qFatal("cannot read %s", qPrintable(path));
  return f.readAll();
}

// The same chapter rows importParsedWork writes, in one transaction, through the C API.
void bareInsert(sqlite3* db, const QList<Volume>& volumes, int run) {
  // BEGIN IMMEDIATE takes the write lock up front, and every row goes into this one transaction,
  // so there is a single commit for the whole book.
  sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  // The statement is compiled once and reused for every chapter.
  sqlite3_prepare_v2(
      db,
      "INSERT INTO bare (id, vol_id, ord, title, content, chars, updated_at, work_id, deleted_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0)",
      -1, &st, nullptr);
  int n = 0;
  for (qsizetype v = 0; v < volumes.size(); ++v) {
    int ord = 0;
    for (const Chapter& c : volumes.at(v).chapters) {
      // Ids carry the run number and a counter that runs across all volumes, while ord restarts in
      // each volume. For example, in run 2 the fifth chapter overall gets id "b2-4", and the first
      // chapter of the second volume gets ord 0.
      const QByteArray id = QByteArray("b") + QByteArray::number(run) + '-' + QByteArray::number(n++);
      const QByteArray vol = QByteArray("v") + QByteArray::number(run) + '-' + QByteArray::number(v);
      const QByteArray title = c.title.toUtf8();
      const QByteArray content = c.content.toUtf8();
      // SQLITE_TRANSIENT makes SQLite copy the bytes, because these QByteArrays are destroyed at
      // the end of each iteration.
      sqlite3_bind_text(st, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 2, vol.constData(), int(vol.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(st, 3, ord++);
      sqlite3_bind_text(st, 4, title.constData(), int(title.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 5, content.constData(), int(content.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(st, 6, c.chars);
      sqlite3_bind_int64(st, 7, 1767225600000);
      // SQLITE_STATIC is enough here because a string literal lives for the whole program.
      sqlite3_bind_text(st, 8, "bare", 4, SQLITE_STATIC);
      sqlite3_step(st);
      // After each step, the statement is reset so the next row's values can be bound to it.
      sqlite3_reset(st);
    }
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Without a manuscript path, the program prints usage and exits with 2.
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s MANUSCRIPT-UTF8.txt [MANUSCRIPT-GB18030.txt]\n", argv[0]);
    return 2;
  }
  QTemporaryDir tmp;
  const QString utf8Path = QString::fromLocal8Bit(argv[1]);
  QString gbPath = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
  // If no usable second file is given, the UTF-8 manuscript is re-encoded to GB18030 in the
  // temporary directory. The QFile closes at the end of this block, so the file is complete before
  // it is parsed.
  if (gbPath.isEmpty() || !QFile::exists(gbPath)) {
    // Same text in GB18030, as iconv would write it.
    gbPath = tmp.filePath(QStringLiteral("manuscript-gb18030.txt"));
    QStringEncoder enc("GB18030");
    QFile out(gbPath);
    if (!out.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(gbPath));
    out.write(QByteArray(enc.encode(QString::fromUtf8(readAll(utf8Path)))));
  }

  const QString dbPath = tmp.filePath(QStringLiteral("penvale.db"));
  DbLocation location{[dbPath](QString*) { return dbPath; }, [] { return QString(); }};
  LibraryDb db(location, systemClock());
  auto kv = KvStore::open(tmp.filePath(QStringLiteral("kv.sqlite")));
  WorkStore store(db, *kv, systemClock());
  store.listWorks();  // opens and creates the database

  sqlite3* raw = nullptr;
  // A second connection to the same database file, used only for the bare-API comparison.
  sqlite3_open_v2(dbPath.toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_exec(
      raw,
      "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; CREATE TABLE bare AS SELECT * FROM chapters WHERE 0",
      nullptr, nullptr, nullptr);

  constexpr int kRuns = 5;
  for (const auto& [label, path] : {std::pair{"UTF-8", utf8Path}, std::pair{"GB18030", gbPath}}) {
    // The file is parsed once, outside the timings. Its volumes are then shared by the import and
    // the bare insert so both write identical rows.
    const FileParse probe = parseManuscriptFile(path);
    if (!probe.ok) qFatal("parse: %s", qPrintable(probe.error));
    const QList<Volume> volumes = toStoreVolumes(probe.file.volumes);
    const qint64 bytes = QFileInfo(path).size();

    // Each stage is timed on its own, and the printed ratios divide by the read + decode time.
    const double readOnly = medianMs(kRuns, [&] { (void)readAll(path).size(); });
    const double readDecode = medianMs(kRuns, [&] { (void)decodeManuscript(readAll(path)).text.size(); });
    const double parse = medianMs(kRuns, [&] { (void)parseManuscriptFile(path).file.chapters; });
    const double toHtml = medianMs(kRuns, [&] { (void)toStoreVolumes(probe.file.volumes).size(); });
    // The bare insert bumps run on every call, so each timed run writes ids no earlier run used.
    int run = 0;
    const double write = medianMs(kRuns, [&] {
      QString error;
      // Each timed import adds another work to the same library; an empty return means failure,
      // with the reason in error.
      if (store.importParsedWork(QStringLiteral("基准导入"), WorkKind::Novel, volumes, &error).isEmpty())
        qFatal("import: %s", qPrintable(error));
    });
    const double bare = medianMs(kRuns, [&] { bareInsert(raw, volumes, run++); });
    // This times the whole path from the file on disk to committed rows, parsing again inside the
    // timing.
    const double whole = medianMs(kRuns, [&] {
      const FileParse p = parseManuscriptFile(path);
      QString error;
      if (store.importParsedWork(p.file.title, WorkKind::Novel, toStoreVolumes(p.file.volumes), &error)
              .isEmpty())
        qFatal("import: %s", qPrintable(error));
    });
    std::printf("%s: %.1f MB, %d volumes, %d chapters, %lld 字\n", label, double(bytes) / 1e6,
                int(probe.file.volumes.size()), probe.file.chapters,
                static_cast<long long>(probe.file.chars));
    std::printf("  read alone: %.1f ms; read + decode alone: %.1f ms\n", readOnly, readDecode);
    std::printf("  read + decode + split: %.1f ms (%.2fx read + decode)\n", parse, parse / readDecode);
    std::printf("  paragraphs to HTML: %.1f ms\n", toHtml);
    std::printf(
        "  importParsedWork (one transaction): %.1f ms; bare SQLite insert of the same rows: %.1f ms "
        "(%.2fx)\n",
        write, bare, write / bare);
    std::printf("  whole import (read, decode, split, HTML, write): %.1f ms = %.2fx read + decode\n", whole,
                whole / readDecode);
  }
  sqlite3_close(raw);
  return 0;
}
