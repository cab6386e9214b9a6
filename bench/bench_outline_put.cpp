// The outline state of a 6,000-chapter book (a card per chapter, 1,500 events, a plan per
// volume): one putOutline, which serialises the state and writes the local copy, against
// serialising the same state to compact JSON alone. Also times the story map's whole-book
// rules on that state (ranks, taboo hits, the events of a chapter), which run on every open.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

#include "bench_util.h"
#include "core/clock.h"
#include "logic/outline/outline_rules.h"
#include "store/kvstore.h"
#include "store/libdb.h"
#include "store/outlinestore.h"

using namespace penvale;
using penvale::bench::medianMs;

namespace {

constexpr int kChapters = 6000;
constexpr int kVolumes = 60;
constexpr int kEvents = 1500;

WorkDoc benchBook() {
  WorkDoc doc;
  doc.title = QStringLiteral("长卷");
  for (int v = 0; v < kVolumes; ++v) {
    Volume vol{QStringLiteral("v%1").arg(v), QStringLiteral("第%1卷").arg(v + 1), {}};
    for (int c = 0; c < kChapters / kVolumes; ++c) {
      const int n = v * (kChapters / kVolumes) + c;
      vol.chapters << Chapter{
          QStringLiteral("c%1").arg(n), QStringLiteral("第%1章").arg(n + 1), {}, 3000, 0, false};
    }
    doc.volumes << vol;
  }
  return doc;
}

QJsonObject benchState(const WorkDoc& doc, QRandomGenerator& rng) {
  static const char* const kStatuses[] = {"", "todo", "draft", "revise", "done"};
  QJsonObject state = OutlineStore::emptyState();
  QJsonObject metas;
  int n = 0;
  for (const Volume& vol : doc.volumes) {
    for (const Chapter& ch : vol.chapters) {
      metas.insert(ch.id, QJsonObject{{QStringLiteral("summary"), bench::randomText(rng, 40)},
                                      {QStringLiteral("status"), QString::fromLatin1(kStatuses[n % 5])},
                                      {QStringLiteral("storyTime"),
                                       QStringLiteral("崇祯三年 三月初%1").arg(n % 9 + 1)},
                                      {QStringLiteral("tags"), QJsonArray{"主线", "伏笔"}},
                                      {QStringLiteral("rank"), n * 10}});
      ++n;
    }
  }
  state.insert(QStringLiteral("metas"), metas);

  QJsonArray events;
  for (int i = 0; i < kEvents; ++i) {
    const int after = int(rng.bounded(quint32(kChapters)));
    QJsonObject e = OutlineStore::blankCard();
    e.insert(QStringLiteral("id"), QStringLiteral("ev%1").arg(i));
    e.insert(QStringLiteral("title"), bench::randomText(rng, 8));
    e.insert(QStringLiteral("summary"), bench::randomText(rng, 30));
    e.insert(QStringLiteral("volumeId"), QStringLiteral("v%1").arg(after / (kChapters / kVolumes)));
    e.insert(QStringLiteral("after"), QStringLiteral("c%1").arg(after));
    e.insert(QStringLiteral("until"), QString());
    for (const char* cell : {"trigger", "action", "block", "cost", "delta", "hook"})
      e.insert(QString::fromLatin1(cell), bench::randomText(rng, 12));
    e.insert(QStringLiteral("rank"), after * 10 + 5);
    events.append(e);
  }
  state.insert(QStringLiteral("events"), events);
  outline::ensurePlans(state, doc);
  return OutlineStore::normalize(state);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QRandomGenerator rng(20261217);
  const WorkDoc doc = benchBook();
  QJsonObject state = benchState(doc, rng);

  QTemporaryDir tmp;
  const QString dbPath = tmp.filePath(QStringLiteral("penvale.db"));
  DbLocation location{[dbPath](QString*) { return dbPath; }, [] { return QString(); }};
  LibraryDb db(location, systemClock());
  QString error;
  auto kv = KvStore::open(tmp.filePath(QStringLiteral("kv.sqlite")), &error);
  if (!kv) qFatal("key-value store: %s", qPrintable(error));
  QObject context;
  OutlineStore store(db, *kv, systemClock(), systemScheduler(), &context);

  qsizetype bytes = 0;
  const double jsonMs =
      medianMs(9, [&] { bytes = QJsonDocument(state).toJson(QJsonDocument::Compact).size(); });
  // A fresh summary before each put, as an edit in the map makes; the edit itself (which
  // copies the cards the cache shares) is kept out of the figure.
  std::vector<double> samples;
  for (int i = 0; i < 9; ++i) {
    OutlineStore::patchCard(state, QStringLiteral("c%1").arg(i * 7),
                            QJsonObject{{QStringLiteral("summary"), QStringLiteral("改%1").arg(i)}});
    QElapsedTimer t;
    t.start();
    store.putOutline(QStringLiteral("w1"), state);
    samples.push_back(double(t.nsecsElapsed()) / 1e6);
  }
  const double putMs = bench::median(samples);
  // The same with the replaced state kept alive, so its release is not timed: what is left is
  // putOutline's own work (serialising, the key–value write, the pending list).
  samples.clear();
  for (int i = 0; i < 9; ++i) {
    const QJsonObject previous = state;
    OutlineStore::patchCard(state, QStringLiteral("c%1").arg(i * 11),
                            QJsonObject{{QStringLiteral("summary"), QStringLiteral("再改%1").arg(i)}});
    QElapsedTimer t;
    t.start();
    store.putOutline(QStringLiteral("w1"), state);
    samples.push_back(double(t.nsecsElapsed()) / 1e6);
  }
  const double ownMs = bench::median(samples);
  // What the local copy costs by itself: texts of edited states written to the key–value
  // store (an unchanged text would be cheap: SQLite skips rewriting identical pages).
  QStringList edited;
  for (int i = 0; i < 9; ++i) {
    QJsonObject copy = state;
    OutlineStore::patchCard(copy, QStringLiteral("c%1").arg(i * 13),
                            QJsonObject{{QStringLiteral("summary"), QStringLiteral("另改%1").arg(i)}});
    edited << QString::fromUtf8(QJsonDocument(copy).toJson(QJsonDocument::Compact));
  }
  int written = 0;
  const double kvMs = medianMs(9, [&] { kv->set(QStringLiteral("bench:outline"), edited[written++]); });
  const double flushMs = medianMs(5, [&] {
    store.putOutline(QStringLiteral("w1"), state);
    store.flush();
  });
  std::printf("state: %d cards, %d events, %d plans, %.1f MB of JSON\n", kChapters, kEvents, kVolumes,
              double(bytes) / 1e6);
  std::printf("putOutline: %.1f ms; compact JSON alone: %.1f ms; ratio %.2f\n", putMs, jsonMs,
              putMs / jsonMs);
  std::printf(
      "putOutline without releasing the replaced state: %.1f ms (ratio %.2f); the key-value write "
      "of an edited text alone: %.1f ms\n",
      ownMs, ownMs / jsonMs, kvMs);
  std::printf("putOutline + flush to the database: %.1f ms\n", flushMs);

  // The rules that run over the whole book when the map opens.
  QJsonObject unranked = state;
  QJsonObject metas = unranked.value(QStringLiteral("metas")).toObject();
  for (auto it = metas.begin(); it != metas.end(); ++it) {
    QJsonObject card = it.value().toObject();
    card.remove(QStringLiteral("rank"));
    it.value() = card;
  }
  unranked.insert(QStringLiteral("metas"), metas);
  const double ranksMs = medianMs(5, [&] {
    QJsonObject s = unranked;
    outline::assignRanks(s, doc);
  });
  const QStringList words =
      outline::tabooWords(QStringLiteral("严禁降智反派，别无代价打脸；靠旁白解释情绪。"));
  int hits = 0;
  const double tabooMs = medianMs(5, [&] { hits = int(outline::tabooHits(doc, state, words).size()); });
  // The chapter that follows the first event's anchor holds at least that event.
  const QString anchor = state.value(QStringLiteral("events"))
                             .toArray()
                             .at(0)
                             .toObject()
                             .value(QStringLiteral("after"))
                             .toString();
  const QString busy = QStringLiteral("c%1").arg(qMin(anchor.mid(1).toInt() + 1, kChapters - 1));
  int inChapter = 0;
  const double chapterMs =
      medianMs(9, [&] { inChapter = int(outline::eventsOfChapter(state, doc, busy).size()); });
  std::printf(
      "assignRanks over %d cards: %.1f ms; tabooHits (%d hits): %.1f ms; eventsOfChapter (%d): %.1f ms\n",
      kChapters, ranksMs, hits, tabooMs, inChapter, chapterMs);

  // The structure view's year check reads every chapter's text: 6,000 texts of 2,000
  // characters, one reign-year mention in each.
  QStringList texts;
  for (int i = 0; i < kChapters; ++i)
    texts << bench::randomText(rng, 1000) + QStringLiteral("崇祯十年，") + bench::randomText(rng, 995);
  int mismatching = 0;
  const double yearsMs = medianMs(3, [&] {
    mismatching = 0;
    for (const QString& t : texts) mismatching += outline::yearMismatches(t, 1630).isEmpty() ? 0 : 1;
  });
  std::printf("yearMismatches over %d chapter texts (%d mismatching): %.1f ms\n", kChapters, mismatching,
              yearsMs);
  return 0;
}
