// Whole-book search and replacement on the 2,000-chapter manuscript: the search over cached
// block texts against `grep -c` over the plain text, and a replacement of about 10,000 hits
// in chapter HTML against `sed` over the plain text. Usage: bench_search MANUSCRIPT.txt
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <climits>
#include <cstdio>

#include "bench_data.h"
#include "bench_util.h"
#include "logic/search/block_text.h"
#include "logic/search/search.h"

using namespace penvale;
using penvale::bench::medianMs;

namespace {

// Wall time of a command over the file, output thrown away.
double commandMs(const QString& program, const QStringList& args) {
  // Each of the five runs starts the tool and waits up to 120 seconds for it; a run that does not
  // finish aborts the whole benchmark through qFatal rather than entering the median. Standard
  // output goes to the null device, so the timing never includes reading the tool's output.
  return medianMs(5, [&] {
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, args);
    if (!p.waitForFinished(120000)) qFatal("%s did not finish", qPrintable(program));
  });
}

// Accepts only U+4E00 to U+9FFF. Latin letters, full-width punctuation and anything outside that
// range are skipped by the counting below.
bool cjk(QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; }

// The character or two-character word whose count in the book is nearest to `wanted`.
QString wordNear(const QList<search::BookChapter>& book, search::BlockTextCache& cache, int wanted) {
  // A single character is keyed by its 16-bit code, and a pair packs the first character into the
  // high 16 bits. Every accepted code is at least 0x4E00, so a pair key is always above 0xFFFF and
  // never collides with a single-character key; for example 0x4E00 followed by 0x4E01 gives
  // 0x4E004E01.
  QHash<quint32, int> counts;
  for (const search::BookChapter& c : book) {
    // These calls parse each chapter once and fill the cache, so the searches timed in main start
    // with a warm cache.
    const QString t = cache.get(c.id, c.content);
    for (qsizetype i = 0; i < t.size(); ++i) {
      if (!cjk(t[i])) continue;
      ++counts[quint32(t[i].unicode())];
      // Pairs overlap: three characters ABC count both AB and BC.
      if (i + 1 < t.size() && cjk(t[i + 1])) ++counts[(quint32(t[i].unicode()) << 16) | t[i + 1].unicode()];
    }
  }
  quint32 best = 0;
  int bestDiff = INT_MAX;
  // On a tie the first key met wins. Hash iteration order is not fixed, so two words with equal
  // distance may swap between builds.
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    const int diff = qAbs(it.value() - wanted);
    if (diff < bestDiff) {
      bestDiff = diff;
      best = it.key();
    }
  }
  // Keys up to 0xFFFF are single characters. Larger keys are split back into their high and low
  // halves.
  if (best <= 0xFFFF) return QString(QChar(char16_t(best)));
  return QString(QChar(char16_t(best >> 16))) + QChar(char16_t(best & 0xFFFF));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_search MANUSCRIPT.txt\n");
    return 2;
  }
  const QString path = QString::fromLocal8Bit(argv[1]);
  const WorkDoc doc = bench::readManuscript(path);
  QList<search::BookChapter> book;
  qint64 htmlChars = 0;
  for (const Volume& v : doc.volumes)
    for (const Chapter& c : v.chapters) {
      book.append({c.id, c.title, c.content, v.title});
      // Counts UTF-16 units of the HTML, tags included. The figure is printed in units of 万 (ten
      // thousand), so 15,000,000 prints as 1500.0.
      htmlChars += c.content.size();
    }
  std::printf("book: %lld chapters, %.1f 万 characters of HTML\n", qlonglong(book.size()),
              double(htmlChars) / 1e4);

  search::BlockTextCache cache;
  QElapsedTimer cold;
  cold.start();
  // The cold timing covers wordNear, which is the first parse of every chapter plus the counting.
  // The parse count taken right after it lets the later line show how many parses the searches
  // added.
  const QString query = wordNear(book, cache, 10000);
  const double coldMs = double(cold.nsecsElapsed()) / 1e6;
  const qint64 parsed = cache.parses();

  search::BookHits hits;
  const double warmMs = medianMs(5, [&] { hits = search::searchBook(cache, book, query, false, 3); });
  // The boolean is the one that selects the case-sensitive search, as the printed label says. Its
  // result is dropped, because only the time is needed.
  const double warmCaseMs = medianMs(5, [&] { search::searchBook(cache, book, query, true, 3); });
  // grep -c counts matching lines, not hits. It serves only as a time baseline.
  const double grepMs =
      commandMs(QStringLiteral("grep"), {QStringLiteral("-c"), QStringLiteral("-F"), query, path});
  std::printf(
      "query \"%s\": %d hits in %lld chapters; block texts parsed %lld (first pass %.1f ms, with counting),"
      " re-parsed while searching %lld\n",
      qPrintable(query), hits.total, qlonglong(hits.chapters.size()), qlonglong(parsed), coldMs,
      qlonglong(cache.parses() - parsed));
  // A word with case pays for folding every character.
  const double latinMs =
      medianMs(5, [&] { search::searchBook(cache, book, QStringLiteral("Ab"), false, 3); });
  std::printf(
      "search, warm cache: %.1f ms (case-sensitive %.1f ms, a Latin word ignoring case %.1f ms);"
      " grep -c -F: %.1f ms; ratio %.2fx (goal <= 3x)\n",
      warmMs, warmCaseMs, latinMs, grepMs, warmMs / grepMs);

  int replaced = 0;
  const QString with = QStringLiteral("替换");
  const double replaceMs = medianMs(3, [&] {
    // The counter is reset at the start of each run, so after the median it holds the hits of one
    // full pass.
    replaced = 0;
    for (const search::BookChapter& c : book)
      replaced += search::replaceInHtml(c.content, query, with, false).count;
  });
  // The query contains only characters from the range above, so it holds nothing special to the
  // sed pattern or its slashes.
  const double sedMs = commandMs(QStringLiteral("sed"), {QStringLiteral("s/%1/%2/g").arg(query, with), path});
  std::printf("replace %d hits in chapter HTML: %.1f ms; sed over the plain text: %.1f ms; ratio %.2fx\n",
              replaced, replaceMs, sedMs, replaceMs / sedMs);
  return 0;
}
