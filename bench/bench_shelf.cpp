// The shelf as the program builds it (a started library, the session's safety layer attached,
// a backup folder holding 30 backups of each work) over 50 works of 2,000 chapters each: the
// first refresh (listing, health, one backup listing, the last chapter titles of the eight most
// recent works) and a refresh with those titles cached. Printed beside the bare listing join
// through the SQLite C API and a bare listing of the backup folder, measured in the same run.
#include <sqlite3.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <cstdio>

#include "bench_data.h"
#include "bench_util.h"
#include "core/clock.h"
#include "host/places.h"
#include "logic/safety/safety_session.h"
#include "logic/shelf/shelf_rules.h"
#include "logic/workspace/app.h"
#include "logic/workspace/app_context.h"
#include "store/libdb.h"
#include "store/sqlite.h"
#include "store/workstore.h"
#include "temp_places.h"
#include "ui/shelf/workstation.h"

using namespace penvale;
using penvale::bench::medianMs;

namespace {

// Alerts are dropped and every confirmation is refused, so nothing the shelf asks can stall a
// timed run.
class SilentPrompter final : public Prompter {
 public:
  void alert(const QString&) override {}
  bool confirm(const QString&) override { return false; }
};

// 2,000 chapters of about 1,500 characters in five paragraphs each.
WorkDoc makeBook(int chapters) {
  // Each paragraph repeats the sentence 11 times and there are five paragraphs: 55 repetitions.
  // The chars field below uses that same count and excludes the tags.
  static const QString kSentence = QStringLiteral("夜色压着港口的灯，他把船票折成四折塞进袖口，没有回头。");
  WorkDoc doc;
  doc.title = QStringLiteral("基准长篇");
  for (int i = 0; i < chapters; ++i) {
    // A new volume starts every 100 chapters, so 2,000 chapters give volumes v0 to v19, titled 第1卷
    // to 第20卷. Chapter 0 creates the first volume, so volumes.last() always exists when a chapter
    // is appended.
    if (i % 100 == 0)
      doc.volumes.append(
          Volume{QStringLiteral("v%1").arg(i / 100), QStringLiteral("第%1卷").arg(i / 100 + 1), {}});
    Chapter ch;
    ch.id = QStringLiteral("c%1").arg(i);
    ch.title = QStringLiteral("第%1章").arg(i + 1);
    QString html;
    for (int p = 0; p < 5; ++p)
      html += QStringLiteral("<p>") + kSentence.repeated(11) + QStringLiteral("</p>");
    ch.content = html;
    ch.chars = qint64(kSentence.size()) * 55;
    // Update times are distinct: they rise by 1 ms per chapter from a fixed base in epoch
    // milliseconds.
    ch.updatedAt = 1767225600000 + i;
    doc.volumes.last().chapters.append(ch);
  }
  return doc;
}

}  // namespace

int main(int argc, char** argv) {
  // The offscreen platform is set before QApplication exists, so the widget can be built without a
  // display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int works = 50;
  const int backupsPerWork = 30;
  testing::TempPlaces places;
  AppContextOptions options;
  options.env = places.env();
  AppContext library(std::move(options));
  const StartReport& report = library.start();
  // Without an open database nothing below can run, so the benchmark stops.
  if (!report.databaseOpen) qFatal("database: %s", qPrintable(report.databaseError));
  const QString dbPath = library.places().appPaths().value().dbFile;
  WorkStore& store = library.works();

  const WorkDoc book = makeBook(2000);
  QString error;
  const QString firstId = store.createWork(QStringLiteral("基准长篇"), WorkKind::Novel, &error);
  if (firstId.isEmpty()) qFatal("createWork: %s", qPrintable(error));
  store.writeAll(book, firstId);
  sql::Connection* conn = library.db().get();
  QStringList ids{firstId};
  for (int w = 1; w < works; ++w) {
    ids << QStringLiteral("bench%1").arg(w);
    // The other 49 works are row copies of the first one, made through bench::copyWork, rather
    // than fresh writes.
    bench::copyWork(*conn, firstId, ids.last(), w);
  }
  // Gives the planner statistics for the copied rows before any query is timed.
  conn->script(QStringLiteral("ANALYZE"));

  // Backups as thinning leaves them: one a day per work. Only the names and times are read.
  const QString backupDir = library.places().backupDir().value();
  QDir().mkpath(backupDir);
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  for (const QString& id : std::as_const(ids)) {
    for (int d = 0; d < backupsPerWork; ++d) {
      // Names are "<id>-<ms>.json", one day apart going back from now: d = 29 is stamped now −
      // 2,505,600,000 ms. Each file holds the two bytes "{}", and a short write aborts.
      QFile f(QDir(backupDir).filePath(QStringLiteral("%1-%2.json").arg(id).arg(now - qint64(d) * 86400000)));
      if (!f.open(QIODevice::WriteOnly) || f.write("{}") != 2) qFatal("backup file");
    }
  }
  std::printf("library: %d works × %d chapters (%lld 字 each), file %.0f MB; %d backup files\n", works,
              book.chapterCount(), static_cast<long long>(book.totalChars()),
              double(QFile(dbPath).size()) / 1048576.0, works * backupsPerWork);

  sqlite3* raw = nullptr;
  // A separate read-only connection to the same file serves as the baseline for the library's own
  // queries.
  sqlite3_open_v2(dbPath.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
  // Prepares the statement, steps through every row while discarding it, then finalizes. The
  // result is the median of seven runs.
  const auto bare = [&](const char* sql) {
    return medianMs(7, [&] {
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(raw, sql, -1, &st, nullptr);
      while (sqlite3_step(st) == SQLITE_ROW) {
      }
      sqlite3_finalize(st);
    });
  };
  // Mirrors the shelf listing. For each work it takes the sum of chapter chars and the count of
  // chapters whose deleted_at is 0, newest work first.
  const double bareJoin = bare(
      "SELECT w.id, w.title, w.kind, w.cover, w.status, w.created_at, w.updated_at, w.deleted_at, "
      "w.class_json, "
      "w.chapter_count, COALESCE(SUM(c.chars), 0), COUNT(CASE WHEN c.deleted_at = 0 THEN 1 END) "
      "FROM works w LEFT JOIN chapters c ON c.work_id = w.id GROUP BY w.id ORDER BY w.updated_at DESC");
  // The folder is sorted by modification time, which is the work a newest-backup lookup needs from
  // the file system.
  const double bareFolder = medianMs(
      7, [&] { (void)QDir(backupDir).entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Time); });

  const QList<WorkInfo> listed = store.listWorks();
  const QStringList recent = shelf::recentNormalIds(listed);
  const double listMs = medianMs(7, [&] { (void)store.listWorks(); });
  const double titlesMs = medianMs(7, [&] { (void)store.lastWrittenChapterTitles(recent); });
  // What the first refresh did before: every recent document loaded whole.
  const double loadRecentMs = medianMs(3, [&] {
    for (const QString& id : recent) (void)store.loadWorkDoc(id);
  });

  SilentPrompter prompter;
  SafetySession& safety = *library.safety();
  // The empty id asks for the listing once. The per-work loop below asks for it once per id, for
  // comparison.
  const double oneListing = medianMs(7, [&] { (void)safety.listBackups(QString()); });
  const double perWorkListing = medianMs(3, [&] {
    for (const QString& id : std::as_const(ids)) (void)safety.listBackups(id);
  });

  ShelfDeps deps(store, library.kv(), library.clock(), prompter);
  deps.safety = &safety;
  std::unique_ptr<Workstation> ws;
  // A fresh shelf refreshes once as it is built.
  const double coldMs = medianMs(3, [&] {
    // The previous workstation is destroyed before the next is built, so only one exists at a
    // time. Each timed run therefore covers construction and its first refresh, not the teardown
    // of the previous one.
    ws.reset();
    ws = std::make_unique<Workstation>(deps);
  });
  // After construction the last chapter titles are cached, so this measures the cached refresh.
  const double warmMs = medianMs(7, [&] { ws->refresh(); });
  const int shown = int(ws->works().size());

  std::printf("bare listing query with the chapter join: %.2f ms\n", bareJoin);
  std::printf("bare listing of the backup folder (%d files): %.2f ms\n", works * backupsPerWork, bareFolder);
  std::printf("listWorks: %.2f ms (%.2f× the bare join)\n", listMs, listMs / bareJoin);
  std::printf("last chapter titles of the %d most recent works, one query: %.2f ms\n", int(recent.size()),
              titlesMs);
  std::printf("  the same from their whole documents, loaded one after another: %.1f ms (%.0f× the query)\n",
              loadRecentMs, loadRecentMs / titlesMs);
  std::printf("newest backup, one listing of the folder: %.2f ms (%.2f× the bare folder listing)\n",
              oneListing, oneListing / bareFolder);
  std::printf("  the same asked once per work (%d listings): %.1f ms\n", works, perWorkListing);
  std::printf(
      "shelf first refresh with the safety layer (%d works, widget built): %.1f ms (%.2f× the bare join)\n",
      shown, coldMs, coldMs / bareJoin);
  std::printf("shelf refresh with the titles cached: %.2f ms (%.2f× the bare join)\n", warmMs,
              warmMs / bareJoin);
  sqlite3_close(raw);
  return 0;
}
