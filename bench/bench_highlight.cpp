// Keystrokes in the chapter editor on a 30,000-character chapter whose names are highlighted
// from a large story bible (3,000 assets × 5 aliases, cut to the editor's 600 terms), beside a
// bare QTextEdit typing into the same text in the same run.
#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <cstdio>

#include "bench_typing.h"
#include "bench_util.h"
#include "core/bible.h"
#include "core/chapterhtml.h"
#include "core/clock.h"
#include "core/text.h"
#include "logic/bible/highlight_terms.h"
#include "ui/editor/editor_pane.h"

using namespace penvale;
using bench::kHan;
using bench::makeChapter;
using bench::typeInto;

namespace {

// Every generated word starts with one of these characters, so the thousands of bible names share
// a few dozen first characters.
const QString kSurnames = QStringLiteral("赵钱孙李周吴郑王冯陈褚卫蒋沈韩杨朱秦尤许何吕施张孔曹严华金魏陶姜");

// The word is one surname character plus minLen-1 to maxLen-1 characters from kHan. For word(rng,
// 2, 4), len is 1 + bounded(3), so 1 to 3, and the word is 2 to 4 characters long.
QString word(QRandomGenerator& rng, int minLen, int maxLen) {
  QString w = kSurnames[rng.bounded(int(kSurnames.size()))];
  const int len = minLen - 1 + rng.bounded(maxLen - minLen + 1);
  for (int i = 0; i < len; ++i) w += kHan[rng.bounded(int(kHan.size()))];
  return w;
}

// Makes 3,000 assets. Those with i divisible by 3 are settings and the rest are characters. Each
// has a 2–4 character title and five 2–5 character aliases, drawn at random, so duplicates can
// occur.
QList<bible::Asset> makeBible(QRandomGenerator& rng) {
  QList<bible::Asset> assets;
  for (int i = 0; i < 3000; ++i) {
    bible::Asset a;
    a.id = QStringLiteral("a%1").arg(i);
    a.kind = i % 3 ? bible::AssetKind::Character : bible::AssetKind::Setting;
    a.title = word(rng, 2, 4);
    for (int k = 0; k < 5; ++k) a.aliases << word(rng, 2, 5);
    assets << a;
  }
  return assets;
}

}  // namespace

int main(int argc, char** argv) {
  // This must be set before QApplication is constructed so the widgets can be shown and laid out
  // without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // The fixed seed gives the same bible and chapter on every run, so timings stay comparable
  // across runs.
  QRandomGenerator rng(20261216);
  const QList<bible::Asset> bible = makeBible(rng);
  QList<bible::HighlightTerm> built;
  // Five builds are timed and the median is reported; built keeps the result of the last build.
  const double buildMs = bench::medianMs(5, [&] { built = bible::buildHighlightTerms(bible); });
  const QStringList terms = bible::termTexts(built);
  // The chapter is made from the kept terms so the highlighter has names to match in it.
  const QString html = makeChapter(rng, terms);
  std::printf("bible: %lld assets, %lld terms kept (built in %.2f ms); chapter: %lld characters\n",
              static_cast<long long>(bible.size()), static_cast<long long>(terms.size()), buildMs,
              static_cast<long long>(text::chapterChars(html)));

  EditorPane pane(QStringLiteral("novel"), systemClock(), systemScheduler());
  pane.resize(1200, 800);
  pane.setEntTerms(terms);
  pane.show();
  pane.setChapter({QStringLiteral("c1"), html, 0});

  // The bare editor copies the pane editor's font, document margin and size so both lay out the
  // same text in the same geometry.
  QTextEdit bare;
  bare.setFont(pane.editor()->font());
  bare.document()->setDocumentMargin(pane.editor()->document()->documentMargin());
  bare.resize(pane.editor()->size());
  bare.show();
  chapterhtml::read(bare.document(), html);
  // Pending layout and paint events are handled here so the first timed keystrokes do not pay for
  // the initial layout.
  QCoreApplication::processEvents();

  const int keys = 400;
  const double bareMs = typeInto(&bare, keys);
  const double paneMs = typeInto(pane.editor(), keys);
  std::printf(
      "keystroke: editor %.3f ms   bare QTextEdit %.3f ms   ratio %.2f   (median of %d; target within 3)\n",
      paneMs, bareMs, paneMs / bareMs, keys);
  // Rebuilding the terms (the asset panel closed) re-highlights the whole chapter once.
  QStringList shifted = terms;
  shifted.removeLast();
  // Each timed sample calls setEntTerms twice, once with one term fewer and once with the full
  // list, so the median is halved. For example, a 10 ms sample gives 5 ms per change.
  const double rehighlightMs = bench::medianMs(3,
                                               [&] {
                                                 pane.setEntTerms(shifted);
                                                 pane.setEntTerms(terms);
                                               }) /
                               2;
  std::printf("new terms: whole chapter highlighted again in %.2f ms\n", rehighlightMs);
  return 0;
}
