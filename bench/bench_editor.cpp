// Keystrokes and loading in the chapter editor on a 30,000-character chapter with 600 known
// names, beside a bare QTextEdit doing the same in the same run.
#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <algorithm>
#include <cstdio>

#include "bench_typing.h"
#include "bench_util.h"
#include "core/chapterhtml.h"
#include "core/clock.h"
#include "core/text.h"
#include "ui/editor/editor_pane.h"

using namespace penvale;
using bench::kHan;
using bench::makeChapter;
using bench::typeInto;

namespace {

// 600 distinct names, each one surname followed by one or two characters from kHan. Duplicates are
// dropped and the loop goes on until 600 distinct names exist.
QStringList makeNames(QRandomGenerator& rng) {
  QStringList names;
  const QString surnames = QStringLiteral("赵钱孙李周吴郑王冯陈褚卫蒋沈韩杨朱秦尤许何吕施张孔曹严华金魏陶姜");
  while (names.size() < 600) {
    QString n = surnames[rng.bounded(int(surnames.size()))];
    const int len = 1 + rng.bounded(2);
    for (int i = 0; i < len; ++i) n += kHan[rng.bounded(int(kHan.size()))];
    if (!names.contains(n)) names << n;
  }
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // A fixed seed, so the names and the chapter are the same from run to run.
  QRandomGenerator rng(20260105);
  const QStringList names = makeNames(rng);
  const QString html = makeChapter(rng, names);
  // QString holds UTF-16, so its length times 2 is the byte count printed.
  std::printf("chapter: %lld characters, %lld bytes of HTML, %lld names\n",
              static_cast<long long>(text::chapterChars(html)), static_cast<long long>(html.size() * 2),
              static_cast<long long>(names.size()));
  const int keys = 400;
  const int rounds = 5;

  // Loading: the editor (reader, writer, count, highlighting) beside the reader alone.
  std::vector<double> readMs, loadMs;
  // Reader alone, into a fresh document each round, as the base for the load ratio.
  for (int r = 0; r < rounds; ++r) {
    QTextDocument doc;
    QElapsedTimer t;
    t.start();
    chapterhtml::read(&doc, html);
    readMs.push_back(t.nsecsElapsed() / 1e6);
  }
  EditorPane pane(QStringLiteral("novel"), systemClock(), systemScheduler());
  pane.resize(1200, 800);
  pane.setEntTerms(names);
  pane.show();
  std::vector<double> paintMs;
  for (int r = 0; r < rounds; ++r) {
    QElapsedTimer t;
    t.start();
    // Each round loads the same HTML under a new chapter id, c0 to c4.
    pane.setChapter({QStringLiteral("c%1").arg(r), html, 0});
    loadMs.push_back(t.nsecsElapsed() / 1e6);
    t.restart();
    // repaint() paints at once, so the time covers the first paint after loading.
    pane.editor()->viewport()->repaint();
    paintMs.push_back(t.nsecsElapsed() / 1e6);
  }
  std::printf("load:      editor %.2f ms (then first paint %.2f ms)   reader alone %.2f ms   ratio %.1f\n",
              bench::median(loadMs), bench::median(paintMs), bench::median(readMs),
              bench::median(loadMs) / bench::median(readMs));
  {
    // Where the load time goes: the same load without names to highlight.
    EditorPane plain(QStringLiteral("novel"), systemClock(), systemScheduler());
    plain.resize(1200, 800);
    std::vector<double> ms;
    for (int r = 0; r < rounds; ++r) {
      QElapsedTimer t;
      t.start();
      plain.setChapter({QStringLiteral("c%1").arg(r), html, 0});
      ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("load:      editor without names %.2f ms\n", bench::median(ms));
  }

  // Keystrokes.
  QTextEdit bare;
  // The bare editor copies the pane's font, document margin and size, so both lay out the same
  // text at the same width.
  bare.setFont(pane.editor()->font());
  bare.document()->setDocumentMargin(pane.editor()->document()->documentMargin());
  bare.resize(pane.editor()->size());
  bare.show();
  {
    QTextDocument* d = bare.document();
    chapterhtml::read(d, html);
  }
  // Handles pending show and layout events before anything is timed.
  QCoreApplication::processEvents();
  qsizetype reported = 0;
  qsizetype changed = 0;
  QObject::connect(pane.editor()->document(), &QTextDocument::contentsChanged, [&] { ++changed; });
  // Counts update signals that carry non-empty HTML.
  QObject::connect(&pane, &EditorPane::update,
                   [&](const QString& h, qsizetype) { reported += h.size() > 0; });
  QCoreApplication::processEvents();
  // Two passes: keystrokes alone, then keystrokes with a paint. The bare editor goes first in each
  // pass.
  for (bool paint : {false, true}) {
    const double bareMs = typeInto(&bare, keys, paint);
    const double paneMs = typeInto(pane.editor(), keys, paint);
    std::printf("keystroke%s: editor %.3f ms   bare QTextEdit %.3f ms   ratio %.2f   (median of %d)\n",
                paint ? " + paint" : "", paneMs, bareMs, paneMs / bareMs, keys);
  }
  std::printf("reports: %lld, contentsChanged: %lld\n", static_cast<long long>(reported),
              static_cast<long long>(changed));

  // The parts of a report, each alone.
  std::vector<double> writeMs, countMs;
  for (int r = 0; r < 50; ++r) {
    QElapsedTimer t;
    t.start();
    const QString out = chapterhtml::write(pane.editor()->document());
    writeMs.push_back(t.nsecsElapsed() / 1e6);
    t.restart();
    // volatile keeps the count from being optimised away.
    volatile qsizetype n = text::chapterChars(out);
    (void)n;
    countMs.push_back(t.nsecsElapsed() / 1e6);
  }
  std::printf("per report: HTML writer %.3f ms (count over the whole HTML, for scale: %.3f ms)\n",
              bench::median(writeMs), bench::median(countMs));
  return 0;
}
