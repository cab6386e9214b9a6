// Chapter versions: the start-up thinning pass over a library of 2,000 chapters with 120
// versions each against a bare scan of the same stamps; recording one version (insert and
// thinning) against a bare insert of the same row; the paragraph comparison of two long
// chapters against taking the plain text of both. Prints each ratio.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>

#include "bench_util.h"
#include "core/clock.h"
#include "core/text.h"
#include "logic/safety/version_diff.h"
#include "store/libdb.h"
#include "store/sqlite.h"
#include "store/versionstore.h"

using namespace penvale;
using penvale::bench::medianMs;

namespace {

// Time moves only when the benchmark changes `now`, so version stamps and thinning results are the
// same on every run.
class FixedClock final : public Clock {
 public:
  qint64 nowMs() const override { return now; }
  qint64 now = 1767225600000;
};

QString chapterHtml(int paragraphs, int seed) {
  QString html;
  for (int i = 0; i < paragraphs; ++i)
    html += QStringLiteral("<p>　　第%1段，风从北边的山口吹下来，城门口的灯一盏接一盏地灭了。%2</p>")
                .arg(i)
                .arg((i * 7 + seed) % 13 == 0 ? seed : 0);
  return html;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  FixedClock clock;
  LibraryDb db(DbLocation{[&](QString*) { return dir.filePath(QStringLiteral("penvale.db")); }, {}}, clock);
  VersionStore versions(db, clock);
  sql::Connection& c = *db.get();
  versions.versionCount(QStringLiteral("none"));  // creates the table

  const int chapters = 2000;
  const int perChapter = 120;
  const QString body = chapterHtml(4, 1);
  {
    // All 240,000 rows go in under one transaction. The statement is reset and rebound for each
    // row.
    sql::Transaction tx(c);
    sql::Statement st = c.prepare(
        QStringLiteral("INSERT INTO chapter_versions (chapter_id, title, content, chars, created_at) "
                       "VALUES ($1, 't', $2, 100, $3)"));
    for (int ch = 0; ch < chapters; ++ch)
      for (int v = 0; v < perChapter; ++v) {
        st.reset();
        // Versions are 20 seconds apart going back from now: v = 119 is stamped now − 2,380,000
        // ms.
        st.bind({QStringLiteral("c%1").arg(ch), body, clock.now - qint64(v) * 20000});
        st.step();
      }
    tx.commit();
  }

  // Reads every stamp in chapter order and sums the id column, so each row is actually read. This
  // is the floor the thinning pass is compared with.
  const auto scan = [&] {
    sql::Statement st = c.prepare(
        QStringLiteral("SELECT chapter_id, id, created_at FROM chapter_versions ORDER BY chapter_id"));
    qint64 sum = 0;
    while (st.step() == sql::Statement::Step::Row) sum += st.int64(1);
    return sum;
  };
  const double bare = medianMs(5, scan);
  int deleted = 0;
  // Only one run here, because the first pass deletes. The runs after it find nothing to delete.
  const double firstPass = medianMs(1, [&] { deleted = versions.pruneAllVersions(); });
  const double steady = medianMs(5, [&] { versions.pruneAllVersions(); });
  std::printf(
      "pruneAllVersions, %d chapters x %d versions: first pass %.1f ms (%d deleted), "
      "nothing to delete %.1f ms; bare scan of the stamps %.1f ms (%.1fx)\n",
      chapters, perChapter, firstPass, deleted, steady, bare, steady / bare);

  Chapter ch;
  ch.title = QStringLiteral("t");
  ch.content = chapterHtml(100, 2);
  ch.chars = text::chapterChars(ch.content);
  const double record = medianMs(21, [&] {
    // Advancing the clock 1 second per record gives each version its own stamp.
    clock.now += 1000;
    versions.recordVersion(ch, QStringLiteral("c7"));
  });
  const double insert = medianMs(21, [&] {
    clock.now += 1000;
    // Goes to a separate chapter id, so these rows do not change what recordVersion sees for c7.
    c.execute(QStringLiteral("INSERT INTO chapter_versions (chapter_id, title, content, chars, created_at) "
                             "VALUES ('bare', $1, $2, $3, $4)"),
              {ch.title, ch.content, ch.chars, clock.now});
  });
  std::printf("recordVersion into a chapter holding 99 versions: %.2f ms; bare insert %.2f ms (%.1fx)\n",
              record, insert, record / insert);

  const QString before = chapterHtml(600, 3);
  const QString after = chapterHtml(600, 4);
  int items = 0;
  const double diff = medianMs(5, [&] {
    items = int(safety::compareParagraphs(safety::paragraphs(before), safety::paragraphs(after)).size());
  });
  const double plain =
      medianMs(5, [&] { items += int(text::plainText(before).size() + text::plainText(after).size()) & 1; });
  std::printf(
      "comparison of two 600-paragraph chapters (%d items): %.1f ms; plain text of both %.2f ms (%.0fx)\n",
      items, diff, plain, diff / plain);
  return 0;
}
