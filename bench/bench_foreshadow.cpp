// The foreshadow ledger over a 2,000-chapter book: evaluating 500 entries with a plant and three
// hints each (every anchor checked against its chapter) against one pass over the cached block
// texts of the same book. Validity reads the shared cache and collapses each chapter once, so the
// evaluation should cost about one pass, not one parse per anchor.
#include <QCoreApplication>
#include <QRandomGenerator>
#include <cstdio>

#include "bench_util.h"
#include "logic/bible/foreshadow_rules.h"
#include "logic/search/block_text.h"

using namespace penvale;
using penvale::bench::medianMs;

namespace {

constexpr int kChapters = 2000;
constexpr int kEntries = 500;

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QRandomGenerator rng(20261216);
  WorkDoc doc;
  doc.title = QStringLiteral("长卷");
  QList<QStringList> sentences;  // per chapter, to anchor on
  for (int v = 0; v < 20; ++v) {
    Volume vol{QStringLiteral("v%1").arg(v), QStringLiteral("第%1卷").arg(v + 1), {}};
    for (int c = 0; c < kChapters / 20; ++c) {
      QStringList paras;
      QString html;
      for (int p = 0; p < 60; ++p) {
        const QString s = bench::randomText(rng, 30 + int(rng.bounded(30u))) + QStringLiteral("。");
        paras << s;
        html += QStringLiteral("<p>　　") + s + QStringLiteral("</p>");
      }
      const int order = v * (kChapters / 20) + c;
      Chapter ch{
          QStringLiteral("c%1").arg(order), QStringLiteral("第%1章").arg(order + 1), html, 0, 0, false};
      ch.chars = 0;
      for (const QString& s : paras) ch.chars += s.size();
      vol.chapters << ch;
      sentences << paras;
    }
    doc.volumes << vol;
  }

  auto anchorIn = [&](int chapter) {
    const QStringList& paras = sentences[chapter];
    const QString quote = paras[int(rng.bounded(quint32(paras.size())))].left(20);
    return TextAnchor{QStringLiteral("c%1").arg(chapter), quote, 0, 0, {}};
  };
  QList<bible::Foreshadow> ledger;
  for (int i = 0; i < kEntries; ++i) {
    bible::Foreshadow f;
    f.id = QStringLiteral("f%1").arg(i);
    const int plant = int(rng.bounded(quint32(kChapters - 10)));
    f.plant = anchorIn(plant);
    for (int h = 1; h <= 3; ++h) f.hints << anchorIn(plant + h * 3);
    ledger << f;
  }

  search::BlockTextCache cache;
  cache.fitBook(kChapters);
  // Warm the cache as the open work has it.
  for (const Volume& v : doc.volumes)
    for (const Chapter& c : v.chapters) cache.get(c.id, c.content);
  const qint64 parsesBefore = cache.parses();

  const double onePass = medianMs(5, [&] {
    qint64 hits = 0;
    for (const Volume& v : doc.volumes)
      for (const Chapter& c : v.chapters) hits += cache.get(c.id, c.content).count(QStringLiteral("炉火"));
    if (hits < 0) std::puts("");
  });

  const bible::BookGeometry geo = bible::bookGeometry(doc);
  int lost = 0;
  const double evaluate = medianMs(5, [&] {
    bible::AnchorCheck check = bible::AnchorCheck::fromCache(cache, doc);
    lost = 0;
    for (const bible::Foreshadow& f : ledger) {
      const bible::Verdict v = bible::evaluateForeshadow(f, geo, check, QStringLiteral("章"),
                                                         bible::paceThresholds(QStringLiteral("std")));
      if (v.risk == bible::Risk::Lost) ++lost;
      for (const TextAnchor& h : f.hints) lost += check.valid(h, geo) ? 0 : 1;
    }
  });

  std::printf("book: %d chapters, %lld characters; ledger: %d entries x (plant + 3 hints)\n", kChapters,
              static_cast<long long>(geo.total), kEntries);
  std::printf("one pass over the cached block texts: %8.1f ms\n", onePass);
  std::printf("evaluating the ledger:                %8.1f ms  (%.2f x one pass)\n", evaluate,
              evaluate / onePass);
  std::printf("chapters parsed during evaluation: %lld; anchors found lost: %d (expected 0)\n",
              static_cast<long long>(cache.parses() - parsesBefore), lost);
  return lost == 0 ? 0 : 1;
}
