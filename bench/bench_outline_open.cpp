// Opening the story map on 3,000 and on 6,000 chapters with 1,500 event cards and 400
// foreshadows: what the panel does per open (from the store's cached state: ranks assigned, plans ensured,
// the index built, the narrative nodes listed, the first page of snippets) against a bare walk
// over the same state that touches every card and event once. The index places events and
// badges in one pass each, so doubling the book should about double the open, not square it.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QRandomGenerator>
#include <cstdio>
#include <vector>

#include "bench_util.h"
#include "core/text.h"
#include "logic/outline/outline_rules.h"
#include "logic/outline/outline_views.h"
#include "store/outlinestore.h"

using namespace penvale;

namespace {

QString sentence(QRandomGenerator& rng, int n) { return bench::randomText(rng, n) + QStringLiteral("。"); }

constexpr int kEvents = 1500;
constexpr int kForeshadows = 400;
constexpr int kPerVolume = 100;
constexpr int kPage = 80;

struct Book {
  WorkDoc doc;
  QJsonObject stored;  // the state as the store keeps it after an earlier open
  QList<bible::Foreshadow> ledger;
};

Book makeBook(int chapters, QRandomGenerator& rng) {
  Book b;
  b.doc.title = QStringLiteral("长卷");
  for (int i = 0; i < chapters; ++i) {
    if (i % kPerVolume == 0)
      b.doc.volumes << Volume{QStringLiteral("v%1").arg(b.doc.volumes.size()),
                              QStringLiteral("第%1卷").arg(b.doc.volumes.size() + 1),
                              {}};
    QString html;
    for (int p = 0; p < 20; ++p)
      html += QStringLiteral("<p>　　") + sentence(rng, 40 + int(rng.bounded(40u))) + u"</p>";
    Chapter ch{QStringLiteral("c%1").arg(i), QStringLiteral("第%1章 夜行").arg(i + 1), html, 0, 0, false};
    ch.chars = text::chapterChars(html);
    b.doc.volumes.last().chapters << ch;
  }

  QJsonObject metas;
  const QStringList povs{QStringLiteral("林舟"), QStringLiteral("沈青"), QStringLiteral("老周")};
  for (int i = 0; i < chapters; i += 2)
    metas.insert(QStringLiteral("c%1").arg(i),
                 QJsonObject{{QStringLiteral("summary"), sentence(rng, 20)},
                             {QStringLiteral("status"), QStringLiteral("draft")},
                             {QStringLiteral("pov"), povs[i % 3]},
                             {QStringLiteral("tags"), QJsonArray{QStringLiteral("主线")}}});
  QJsonArray events;
  for (int e = 0; e < kEvents; ++e) {
    const int at = int(rng.bounded(quint32(chapters)));
    const int vol = at / kPerVolume;
    const bool start = e % 10 == 0;
    events << QJsonObject{{QStringLiteral("id"), QStringLiteral("ev%1").arg(e)},
                          {QStringLiteral("title"), sentence(rng, 6)},
                          {QStringLiteral("volumeId"), QStringLiteral("v%1").arg(vol)},
                          {QStringLiteral("after"), start ? QString() : QStringLiteral("c%1").arg(at)},
                          {QStringLiteral("delta"), e % 3 == 0 ? QString() : sentence(rng, 8)}};
  }
  QJsonObject state = OutlineStore::emptyState();
  state.insert(QStringLiteral("metas"), metas);
  state.insert(QStringLiteral("events"), events);
  state = OutlineStore::normalize(state);
  outline::assignRanks(state, b.doc);
  outline::ensurePlans(state, b.doc);
  b.stored = state;

  for (int f = 0; f < kForeshadows; ++f) {
    bible::Foreshadow fs;
    fs.id = QStringLiteral("f%1").arg(f);
    fs.title = sentence(rng, 4);
    const int plant = int(rng.bounded(quint32(chapters - 60)));
    fs.plant = TextAnchor{QStringLiteral("c%1").arg(plant), QStringLiteral("炉火"), 0, 0, {}};
    fs.hints << TextAnchor{QStringLiteral("c%1").arg(plant + 5), QStringLiteral("炉火"), 0, 0, {}};
    if (f % 2 == 0)
      fs.payoff = TextAnchor{QStringLiteral("c%1").arg(plant + 50), QStringLiteral("炉火"), 0, 0, {}};
    b.ledger << fs;
  }
  return b;
}

struct Samples {
  std::vector<double> open, walk, normalize, ranks, index, narrative;
  int nodes = 0;
};

// One round over one book: the bare walk, the whole open, and the open's steps one by one (to
// show which part grows with the book). Rounds alternate between the books, so a busy machine
// slows both alike.
void sampleRound(const Book& b, Samples& out) {
  out.walk.push_back(bench::timedMs([&] {
    qint64 sum = 0;
    const QJsonObject metas = b.stored.value(QStringLiteral("metas")).toObject();
    for (auto it = metas.begin(); it != metas.end(); ++it)
      sum += it.value().toObject().value(QStringLiteral("summary")).toString().size();
    for (const QJsonValue& e : b.stored.value(QStringLiteral("events")).toArray())
      sum += e.toObject().value(QStringLiteral("title")).toString().size();
    if (sum < 0) std::puts("");
  }));
  // The map reads the store's cache, normalised once when the run started; the open itself
  // starts from there.
  const QJsonObject cached = OutlineStore::normalize(b.stored);
  out.open.push_back(bench::timedMs([&] {
    QJsonObject state = cached;
    outline::assignRanks(state, b.doc);
    outline::ensurePlans(state, b.doc);
    const outline::OutlineIndex ix = outline::buildIndex(state, b.doc, b.ledger);
    const QList<outline::Node> nodes = outline::narrativeNodes(state, b.doc, ix);
    outline::SnippetCache cache;
    cache.reserveFor(int(ix.order.chapters.size()));
    int shown = 0;
    for (const outline::Node& n : nodes) {
      if (shown == kPage) break;
      if (n.isEvent) continue;
      const outline::BookOrder::Entry& e = ix.order.chapters[n.number - 1];
      cache.snippet(b.doc.volumes[e.index / kPerVolume].chapters[e.volumeSlot], 34);
      ++shown;
    }
    out.nodes = int(nodes.size());
  }));
  QJsonObject state;
  outline::OutlineIndex ix;
  out.normalize.push_back(bench::timedMs([&] { state = OutlineStore::normalize(b.stored); }));
  out.ranks.push_back(bench::timedMs([&] {
    outline::assignRanks(state, b.doc);
    outline::ensurePlans(state, b.doc);
  }));
  out.index.push_back(bench::timedMs([&] { ix = outline::buildIndex(state, b.doc, b.ledger); }));
  out.narrative.push_back(bench::timedMs([&] { outline::narrativeNodes(state, b.doc, ix); }));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QRandomGenerator rng(20261217);
  const Book small = makeBook(3000, rng);
  const Book big = makeBook(6000, rng);
  Samples a, b;
  for (int round = 0; round < 15; ++round) {
    sampleRound(small, a);
    sampleRound(big, b);
  }
  using penvale::bench::median;
  std::printf("events: %d, foreshadows: %d, first page: %d snippets; medians of 15 rounds\n", kEvents,
              kForeshadows, kPage);
  for (const Samples* x : {&a, &b}) {
    const int chapters = x == &a ? 3000 : 6000;
    std::printf("%d chapters: bare walk %6.2f ms, open %7.2f ms (%.1f x walk), %d nodes\n", chapters,
                median(x->walk), median(x->open), median(x->open) / median(x->walk), x->nodes);
    std::printf(
        "  steps: ranks and plans %.2f, index %.2f, narrative nodes %.2f ms; normalising the stored "
        "state (once per run, not per open) %.2f ms\n",
        median(x->ranks), median(x->index), median(x->narrative), median(x->normalize));
  }
  std::printf("open 6,000 / open 3,000: %.2f; bare walk 6,000 / 3,000: %.2f\n",
              median(b.open) / median(a.open), median(b.walk) / median(a.walk));
  return a.nodes == 3000 + kEvents && b.nodes == 6000 + kEvents ? 0 : 1;
}
