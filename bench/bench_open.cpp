// Opening a book of 6,000 and one of 2,000 chapters in the real editor view (tree, editor,
// session): the time the UI thread is blocked by the opening itself and by the longest later
// turn (the text arriving from the worker), beside the whole load that blocks until every
// chapter is read. Prints the ratios 6,000 / 2,000 and each against the whole load.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <climits>
#include <cstdio>
#ifdef Q_OS_LINUX
#include <ctime>
#endif

#include "bench_data.h"
#include "bench_util.h"
#include "core/clock.h"
#include "logic/workspace/app.h"
#include "logic/workspace/app_context.h"
#include "store/workstore.h"
#include "temp_places.h"
#include "ui/workspace/editor_view.h"

using namespace penvale;

namespace {

class SilentPrompter final : public Prompter {
 public:
  void alert(const QString& text) override { std::fprintf(stderr, "alert: %s\n", qPrintable(text)); }
  bool confirm(const QString&) override { return true; }
};

// CPU time of the calling thread: on a machine shared with other work the wall time also
// counts the waits for a core, which this does not.
double threadCpuMs() {
#ifdef Q_OS_LINUX
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
#else
  return 0;
#endif
}

struct Figures {
  double blockedMs = 0;     // openWork with everything it runs in the window
  double blockedCpuMs = 0;  // the same, as CPU time of the UI thread
  double paintMs = 0;       // the first turn of the event loop after it: the window painted
  double chunkMaxMs = 0;    // the longest later turn while the text arrives
  double wholeTextMs = 0;   // from the call until the whole text is in the document
};

// One opening: the call, then event-loop turns until the whole text is here. The loop is
// polled without waiting, so each turn's time is work done on the UI thread.
Figures openOnce(App& app, const QString& workId) {
  Figures f;
  QElapsedTimer all;
  all.start();
  QElapsedTimer t;
  t.start();
  const double cpu = threadCpuMs();
  if (!app.openWork(workId)) qFatal("openWork failed");
  f.blockedMs = double(t.nsecsElapsed()) / 1e6;
  f.blockedCpuMs = threadCpuMs() - cpu;
  t.restart();
  QCoreApplication::processEvents();
  f.paintMs = double(t.nsecsElapsed()) / 1e6;
  while (!app.wholeTextReady()) {
    t.restart();
    QCoreApplication::processEvents();
    f.chunkMaxMs = std::max(f.chunkMaxMs, double(t.nsecsElapsed()) / 1e6);
    if (!app.wholeTextReady()) QThread::usleep(200);
  }
  f.wholeTextMs = double(all.nsecsElapsed()) / 1e6;
  return f;
}

// Median of each figure over `runs` openings of `workId`, another work opened between them so
// every opening starts from another book, as the author's does.
Figures median(App& app, const QString& workId, const QString& other, int runs) {
  std::vector<double> b, u, p, c, w;
  for (int i = 0; i < runs; ++i) {
    openOnce(app, other);
    const Figures f = openOnce(app, workId);
    b.push_back(f.blockedMs);
    u.push_back(f.blockedCpuMs);
    p.push_back(f.paintMs);
    c.push_back(f.chunkMaxMs);
    w.push_back(f.wholeTextMs);
  }
  return {bench::median(b), bench::median(u), bench::median(p), bench::median(c), bench::median(w)};
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication qapp(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s MANUSCRIPT.txt (6,000 chapters or more) [runs=5]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
  testing::TempPlaces places;
  SilentPrompter prompter;
  // Each mode gets a context of its own over the same folders; the first stores the books.
  auto contextFor = [&](int lazyAbove) {
    AppContextOptions options;
    options.env = places.env();
    options.prompter = &prompter;
    options.lazyTextAbove = lazyAbove;
    auto ctx = std::make_unique<AppContext>(std::move(options));
    if (!ctx->start().databaseOpen) qFatal("the database did not open");
    return ctx;
  };
  auto library = contextFor(INT_MAX);

  // The books as an import leaves them: the manuscript's chapters, written whole.
  WorkDoc big = bench::readManuscript(QString::fromLocal8Bit(argv[1]), 6000);
  WorkDoc mid = bench::readManuscript(QString::fromLocal8Bit(argv[1]), 2000);
  WorkDoc small = bench::readManuscript(QString::fromLocal8Bit(argv[1]), 20);
  if (big.chapterCount() < 6000) qFatal("the manuscript has only %d chapters", big.chapterCount());
  for (auto* d : {&mid, &small})
    for (auto& v : d->volumes) {
      v.id = (d == &mid ? QStringLiteral("m") : QStringLiteral("s")) + v.id;
      for (auto& c : v.chapters) c.id = (d == &mid ? QStringLiteral("m") : QStringLiteral("s")) + c.id;
    }
  WorkStore& works = library->works();
  const QString bigId = works.createWork(QStringLiteral("六千章"));
  const QString midId = works.createWork(QStringLiteral("两千章"));
  const QString smallId = works.createWork(QStringLiteral("二十章"));
  for (const auto& [doc, id] : {std::pair{&big, bigId}, {&mid, midId}, {&small, smallId}})
    if (id.isEmpty() || works.writeAll(*doc, id) != kStorageLabelSqlite) qFatal("cannot store the books");
  std::printf("books: %d chapters (%lld 字), %d chapters (%lld 字)\n", big.chapterCount(),
              static_cast<long long>(big.totalChars()), mid.chapterCount(),
              static_cast<long long>(mid.totalChars()));
  big = {};
  mid = {};
  library.reset();

  Figures whole6, whole2, lazy6, lazy2;
  for (const bool lazy : {false, true}) {
    auto ctx = contextFor(lazy ? kLazyTextAbove : INT_MAX);
    App& app = ctx->session();
    ctx->preferences().chooseMode(QStringLiteral("local"));
    EditorView view(*ctx);
    view.resize(1400, 900);
    view.show();
    // Warm-up: the page cache, and the one-time count check of each book.
    for (const QString& id : {bigId, midId, smallId}) openOnce(app, id);
    (lazy ? lazy6 : whole6) = median(app, bigId, smallId, runs);
    (lazy ? lazy2 : whole2) = median(app, midId, smallId, runs);
  }

  auto line = [](const char* what, const Figures& f) {
    std::printf(
        "%-28s blocked %7.1f ms (UI thread CPU %6.1f ms), then first paint %5.1f ms, longest later turn "
        "%5.1f ms; whole text after %7.1f ms\n",
        what, f.blockedMs, f.blockedCpuMs, f.paintMs, f.chunkMaxMs, f.wholeTextMs);
  };
  line("whole load, 6,000 chapters:", whole6);
  line("whole load, 2,000 chapters:", whole2);
  line("skeleton, 6,000 chapters:", lazy6);
  line("skeleton, 2,000 chapters:", lazy2);
  std::printf("blocked 6,000 / 2,000: skeleton %.2f (CPU %.2f); whole load %.2f (CPU %.2f)\n",
              lazy6.blockedMs / lazy2.blockedMs, lazy6.blockedCpuMs / lazy2.blockedCpuMs,
              whole6.blockedMs / whole2.blockedMs, whole6.blockedCpuMs / whole2.blockedCpuMs);
  std::printf(
      "blocked skeleton / whole load: 6,000 chapters %.3f (CPU %.3f); 2,000 chapters %.3f (CPU %.3f)\n",
      lazy6.blockedMs / whole6.blockedMs, lazy6.blockedCpuMs / whole6.blockedCpuMs,
      lazy2.blockedMs / whole2.blockedMs, lazy2.blockedCpuMs / whole2.blockedCpuMs);
  return 0;
}
