// The shelf's refresh over 50 works of 2,000 chapters each: the listing joins every chapter
// row and the eight most recent works' documents are loaded. Printed beside the bare listing
// query through the SQLite C API, measured in the same run.
#include <sqlite3.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

#include "bench_data.h"
#include "bench_util.h"
#include "core/clock.h"
#include "logic/shelf/shelf_rules.h"
#include "logic/workspace/app.h"
#include "store/kvstore.h"
#include "store/libdb.h"
#include "store/sqlite.h"
#include "store/workstore.h"
#include "ui/shelf/workstation.h"

using namespace penvale;
using penvale::bench::medianMs;

namespace {

class SilentPrompter final : public Prompter {
 public:
  void alert(const QString&) override {}
  bool confirm(const QString&) override { return false; }
};

// 2,000 chapters of about 1,500 characters in five paragraphs each.
WorkDoc makeBook(int chapters) {
  static const QString kSentence = QStringLiteral("夜色压着港口的灯，他把船票折成四折塞进袖口，没有回头。");
  WorkDoc doc;
  doc.title = QStringLiteral("基准长篇");
  for (int i = 0; i < chapters; ++i) {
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
    ch.updatedAt = 1767225600000 + i;
    doc.volumes.last().chapters.append(ch);
  }
  return doc;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int works = 50;
  QTemporaryDir tmp;
  const QString dbPath = tmp.filePath(QStringLiteral("penvale.db"));
  DbLocation location{[dbPath](QString*) { return dbPath; }, [] { return QString(); }};
  LibraryDb db(location, systemClock());
  auto kv = KvStore::open(tmp.filePath(QStringLiteral("kv.sqlite")));
  WorkStore store(db, *kv, systemClock());

  const WorkDoc book = makeBook(2000);
  QString error;
  const QString firstId = store.createWork(QStringLiteral("基准长篇"), WorkKind::Novel, &error);
  if (firstId.isEmpty()) qFatal("createWork: %s", qPrintable(error));
  store.writeAll(book, firstId);
  sql::Connection* conn = db.get();
  for (int w = 1; w < works; ++w) bench::copyWork(*conn, firstId, QStringLiteral("bench%1").arg(w), w);
  conn->script(QStringLiteral("ANALYZE"));
  std::printf("library: %d works × %d chapters (%lld 字 each), file %.0f MB\n", works, book.chapterCount(),
              static_cast<long long>(book.totalChars()), double(QFile(dbPath).size()) / 1048576.0);

  sqlite3* raw = nullptr;
  sqlite3_open_v2(dbPath.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
  const auto bare = [&](const char* sql) {
    return medianMs(7, [&] {
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(raw, sql, -1, &st, nullptr);
      while (sqlite3_step(st) == SQLITE_ROW) {
      }
      sqlite3_finalize(st);
    });
  };
  const double bareWorks = bare(
      "SELECT id, title, kind, cover, status, created_at, updated_at, deleted_at, class_json, chapter_count "
      "FROM works ORDER BY updated_at DESC");
  const double bareJoin = bare(
      "SELECT w.id, w.title, w.kind, w.cover, w.status, w.created_at, w.updated_at, w.deleted_at, "
      "w.class_json, "
      "w.chapter_count, COALESCE(SUM(c.chars), 0), COUNT(CASE WHEN c.deleted_at = 0 THEN 1 END) "
      "FROM works w LEFT JOIN chapters c ON c.work_id = w.id GROUP BY w.id ORDER BY w.updated_at DESC");
  const double listMs = medianMs(7, [&] { (void)store.listWorks(); });
  const double loadMs = medianMs(3, [&] { (void)store.loadWorkDoc(firstId); });
  const QList<WorkInfo> listed = store.listWorks();
  const QStringList recent = shelf::recentNormalIds(listed);
  const double loadRecentMs = medianMs(3, [&] {
    for (const QString& id : recent) (void)store.loadWorkDoc(id);
  });

  SilentPrompter prompter;
  std::unique_ptr<ui::Workstation> ws;
  // A fresh shelf refreshes once as it is built: listing, health and eight documents loaded.
  const double coldMs = medianMs(3, [&] {
    ws.reset();
    ws = std::make_unique<ui::Workstation>(ui::ShelfDeps(store, *kv, systemClock(), prompter));
  });
  const double warmMs = medianMs(7, [&] { ws->refresh(); });
  int shown = ws->works().size();

  std::printf("bare works query (no join): %.3f ms\n", bareWorks);
  std::printf("bare listing query with the chapter join: %.2f ms\n", bareJoin);
  std::printf("listWorks: %.2f ms (%.2f× the bare join)\n", listMs, listMs / bareJoin);
  std::printf("loadWorkDoc of one 2000-chapter work: %.2f ms\n", loadMs);
  std::printf("loadWorkDoc of the %d most recent works, one after another: %.1f ms\n", int(recent.size()),
              loadRecentMs);
  std::printf(
      "shelf first refresh (%d works, 8 documents loaded, widget built): %.1f ms (%.1f× the bare join)\n",
      shown, coldMs, coldMs / bareJoin);
  std::printf("shelf refresh with the documents cached: %.2f ms (%.2f× the bare join)\n", warmMs,
              warmMs / bareJoin);
  sqlite3_close(raw);
  return 0;
}
