// Work store on a book of 2,000 chapters: loading it against reading the same rows with the
// bare SQLite API, one autosave against the same save on a 20-chapter book, and the shelf's
// listing over 50 such works against the bare listing query. Prints each ratio.
#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench_data.h"
#include "bench_util.h"
#include "core/clock.h"
#include "core/text.h"
#include "core/workdoc.h"
#include "store/kvstore.h"
#include "store/libdb.h"
#include "store/sqlite.h"
#include "store/workstore.h"

using namespace penvale;
using penvale::bench::medianMs;

namespace {

// The same rows loadWorkDoc reads, through the C API alone, into the same text type, held
// until the end like a loaded book is.
qint64 bareLoad(sqlite3* db, const QByteArray& workId) {
  qint64 sink = 0;
  std::vector<QString> held;
  // Keeps every converted string alive until the function returns, as a loaded book would.
  held.reserve(8 * 1024);
  sqlite3_stmt* st = nullptr;
  // First the book row's payload, then every chapter row of the work.
  sqlite3_prepare_v2(db, "SELECT payload FROM book WHERE id = ?1", -1, &st, nullptr);
  sqlite3_bind_text(st, 1, workId.constData(), int(workId.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(st) == SQLITE_ROW) {
    const QString payload = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                                              sqlite3_column_bytes(st, 0));
    sink += payload.size();
  }
  sqlite3_finalize(st);
  sqlite3_prepare_v2(db,
                     "SELECT id, vol_id, ord, title, content, chars, updated_at, deleted_at FROM chapters "
                     "WHERE work_id = ?1",
                     -1, &st, nullptr);
  sqlite3_bind_text(st, 1, workId.constData(), int(workId.size()), SQLITE_TRANSIENT);
  while (sqlite3_step(st) == SQLITE_ROW) {
    // Columns 0, 1, 3 and 4 (id, vol_id, title, content) are converted to QString and held. The
    // integer columns 2, 5, 6 and 7 are only summed into sink.
    for (int c : {0, 1, 3, 4}) {
      const QString s = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                                          sqlite3_column_bytes(st, c));
      sink += s.size();
      held.push_back(s);
    }
    sink += sqlite3_column_int64(st, 2) + sqlite3_column_int64(st, 5) + sqlite3_column_int64(st, 6) +
            sqlite3_column_int64(st, 7);
  }
  sqlite3_finalize(st);
  return sink;
}

// Each run appends a paragraph to the last chapter of the last volume, recounts its chars and
// stamps its update time; only the save call itself is timed. With structure the title changes too
// and saveChapterAndStructure is used; otherwise saveChapter is used. A save label other than
// "SQLite" aborts.
double autosaveMs(WorkStore& store, WorkDoc& doc, const QString& workId, int runs,
                  bool withStructure = true) {
  std::vector<double> samples;
  Volume& vol = doc.volumes.last();
  const int pos = int(vol.chapters.size()) - 1;
  for (int i = 0; i < runs; ++i) {
    Chapter& ch = vol.chapters[pos];
    ch.content += QStringLiteral("<p>　　又写了一句。</p>");
    ch.chars = text::chapterChars(ch.content);
    ch.updatedAt = systemClock().nowMs();
    if (withStructure) ch.title = QStringLiteral("第%1章 改了标题").arg(i);  // the structure changes too
    QElapsedTimer t;
    t.start();
    const QString label = withStructure ? store.saveChapterAndStructure(doc, vol.id, pos, ch, workId)
                                        : store.saveChapter(doc, vol.id, pos, ch, workId);
    samples.push_back(double(t.nsecsElapsed()) / 1e6);
    if (label != QLatin1String("SQLite")) qFatal("autosave fell back: %s", qPrintable(label));
  }
  return bench::median(samples);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s MANUSCRIPT.txt [works=50]\n", argv[0]);
    return 2;
  }
  // The works count is at least 1. A non-numeric argument gives atoi 0, which becomes 1.
  const int works = argc > 2 ? std::max(1, atoi(argv[2])) : 50;
  // A third argument "autosave" runs only the structure-text and autosave timings on the big book,
  // then exits.
  const bool autosaveOnly = argc > 3 && qstrcmp(argv[3], "autosave") == 0;  // for profiling
  QTemporaryDir tmp;
  const QString dbPath = tmp.filePath(QStringLiteral("penvale.db"));
  DbLocation location{[dbPath](QString*) { return dbPath; }, [] { return QString(); }};
  LibraryDb db(location, systemClock());
  auto kv = KvStore::open(tmp.filePath(QStringLiteral("kv.sqlite")));
  WorkStore store(db, *kv, systemClock());

  WorkDoc big = bench::readManuscript(QString::fromLocal8Bit(argv[1]), 2000);
  WorkDoc small = bench::readManuscript(QString::fromLocal8Bit(argv[1]), 20);
  for (auto& v : small.volumes)
    for (auto& c : v.chapters) c.id = QStringLiteral("s") + c.id;
  QString error;
  const QString bigId = store.createWork(QStringLiteral("基准长篇"), WorkKind::Novel, &error);
  const QString smallId = store.createWork(QStringLiteral("基准短篇"), WorkKind::Novel, &error);
  if (bigId.isEmpty() || smallId.isEmpty()) qFatal("createWork: %s", qPrintable(error));
  store.writeAll(big, bigId);
  store.writeAll(small, smallId);
  std::printf("book: %d chapters, %lld 字; small book: %d chapters\n", big.chapterCount(),
              static_cast<long long>(big.totalChars()), small.chapterCount());

  if (autosaveOnly) {
    std::printf("structure text: %.3f ms\n",
                medianMs(50, [&] { (void)workjson::structureText(big).size(); }));
    // 400 saves in a row, each one growing the same chapter by a paragraph.
    std::printf("autosave only: %.2f ms\n", autosaveMs(store, big, bigId, 400));
    return 0;
  }

  // Load.
  sqlite3* raw = nullptr;
  sqlite3_open_v2(dbPath.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
  // One untimed load through each path, so both timed loops start from a warm page cache.
  bareLoad(raw, bigId.toUtf8());  // warm the page cache for both
  store.loadWorkDoc(bigId);
  int loaded = 0;
  const double loadMs = medianMs(7, [&] { loaded = store.loadWorkDoc(bigId)->chapterCount(); });
  const double bareMs = medianMs(7, [&] { bareLoad(raw, bigId.toUtf8()); });
  std::printf("loadWorkDoc (%d chapters): %.1f ms; bare SQLite rows: %.1f ms; ratio %.2f (target <= 1.5)\n",
              loaded, loadMs, bareMs, loadMs / bareMs);

  // Autosave: chapter + structure.
  autosaveMs(store, small, smallId, 3);
  // These runs are untimed warm-ups. They still add paragraphs to the chapters timed below.
  autosaveMs(store, big, bigId, 3);
  // The chapter keeps growing across all runs, so both books are timed with the same growth
  // pattern after the warm-ups.
  const double smallSave = autosaveMs(store, small, smallId, 41);
  const double bigSave = autosaveMs(store, big, bigId, 41);
  std::printf(
      "autosave chapter+structure: 2000-chapter book %.2f ms; 20-chapter book %.2f ms; ratio %.2f "
      "(target <= 1.2)\n",
      bigSave, smallSave, bigSave / smallSave);
  // While the author types the structure is unchanged and only the chapter row is written.
  const double bigTyping = autosaveMs(store, big, bigId, 41, false);
  const double smallTyping = autosaveMs(store, small, smallId, 41, false);
  std::printf(
      "autosave chapter only (typing): 2000-chapter book %.2f ms; 20-chapter book %.2f ms; ratio %.2f\n",
      bigTyping, smallTyping, bigTyping / smallTyping);

  // Listing over `works` books of this size: copies of the big book's rows.
  sql::Connection* conn = db.get();
  // bigId is the first work; 1 to works − 1 copies bring the total to `works`.
  for (int w = 1; w < works; ++w) bench::copyWork(*conn, bigId, QStringLiteral("bench%1").arg(w), w);
  conn->script(QStringLiteral("ANALYZE"));
  int listed = 0;
  // An untimed listing first, so the timed runs start warm.
  store.listWorks();
  const double listMs = medianMs(5, [&] { listed = int(store.listWorks().size()); });
  // The baseline reads only the works table, with no chapter join.
  const double bareListMs = medianMs(5, [&] {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw,
                       "SELECT id, title, kind, cover, status, created_at, updated_at, deleted_at, "
                       "class_json, chapter_count FROM works ORDER BY updated_at DESC",
                       -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
    }
    sqlite3_finalize(st);
  });
  std::printf("listWorks over %d works of 2000 chapters: %.2f ms; bare works query: %.3f ms; ratio %.1f\n",
              listed, listMs, bareListMs, listMs / bareListMs);
  sqlite3_close(raw);
  return 0;
}
