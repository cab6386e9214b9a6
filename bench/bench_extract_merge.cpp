// Merging one chapter's extraction (40 entities, half of them known names) into a bible of
// 3,000 assets with 5 aliases each, against one linear pass over those titles and aliases.
// The merge indexes names once, so it should stay within a small multiple of that pass.
// Usage: bench_extract_merge [ignored arguments]
#include <QCoreApplication>
#include <cstdio>

#include "bench_util.h"
#include "logic/bible/extraction.h"

using namespace penvale;
using namespace penvale::bible;
using penvale::bench::medianMs;

namespace {

// A stable two- or three-character name from the CJK block for each number.
QString nameOf(int n, int salt) {
  QString s;
  int v = n * 7919 + salt * 104729;
  for (int i = 0; i < 3; ++i) {
    s += QChar(char16_t(0x4E00 + v % 20000));
    v /= 20000;
    if (v == 0) break;
  }
  return s + QString::number(n);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  constexpr int kAssets = 3000;
  constexpr int kAliases = 5;
  QList<Asset> assets;
  assets.reserve(kAssets);
  for (int i = 0; i < kAssets; ++i) {
    Asset a;
    a.id = QStringLiteral("a%1").arg(i);
    a.kind = i % 3 ? AssetKind::Setting : AssetKind::Character;
    a.title = nameOf(i, 0);
    for (int k = 1; k <= kAliases; ++k) a.aliases << nameOf(i, k);
    a.body = QStringLiteral("旧说明");
    a.status = i % 4 == 0 ? Review::Pending : Review::Confirmed;
    assets << a;
  }

  // 40 entities: known by title, by alias, by an alias naming a title, and new ones.
  ExtractionAnswer answer;
  for (int i = 0; i < 40; ++i) {
    ExtractedEntity e;
    const int target = (i * 73) % kAssets;
    switch (i % 4) {
      case 0:
        e.name = nameOf(target, 0);
        break;
      case 1:
        e.name = nameOf(target, 2);
        break;
      case 2:
        e.name = QStringLiteral("新名%1").arg(i);
        e.aliases << nameOf(target, 0);
        break;
      default:
        e.name = QStringLiteral("新人%1").arg(i);
        break;
    }
    e.aliases << QStringLiteral("别号%1").arg(i);
    e.summary = QStringLiteral("这一章里说到的一句更长一些的概括文字");
    e.confidence = 0.7;
    answer.entities << e;
  }
  for (int i = 0; i + 1 < 40; i += 2)
    answer.relations << ExtractedRelation{answer.entities[i].name, answer.entities[i + 1].name,
                                          QStringLiteral("同僚")};

  int sink = 0;
  const double pass = medianMs(51, [&] {
    const QString probe = QStringLiteral("不在其中");
    for (const Asset& a : assets) {
      sink += a.title.trimmed() == probe;
      for (const QString& alias : a.aliases) sink += alias.trimmed() == probe;
    }
  });
  ExtractionMerge last;
  const double merge = medianMs(51, [&] {
    int n = 0;
    last = planExtractionMerge(assets, answer, QStringLiteral("w"), QStringLiteral("c1"), 1000,
                               [&] { return QStringLiteral("n%1").arg(++n); });
  });
  // Twice the bible should cost about twice the time: the names are indexed, not compared pairwise.
  QList<Asset> doubled = assets;
  for (int i = 0; i < kAssets; ++i) {
    Asset a = assets[i];
    a.id += QStringLiteral("b");
    a.title += QStringLiteral("乙");
    for (QString& alias : a.aliases) alias += QStringLiteral("乙");
    doubled << a;
  }
  const double mergeDoubled = medianMs(51, [&] {
    int n = 0;
    planExtractionMerge(doubled, answer, QStringLiteral("w"), QStringLiteral("c1"), 1000,
                        [&] { return QStringLiteral("n%1").arg(++n); });
  });
  const double passDoubled = medianMs(51, [&] {
    const QString probe = QStringLiteral("不在其中");
    for (const Asset& a : doubled) {
      sink += a.title.trimmed() == probe;
      for (const QString& alias : a.aliases) sink += alias.trimmed() == probe;
    }
  });
  std::printf("merge of %lld entities into %d assets × %d aliases: added %d, merged %d, relations %lld\n",
              qlonglong(answer.entities.size()), kAssets, kAliases, last.added, last.merged,
              qlonglong(last.relations.size()));
  std::printf("one pass over titles and aliases: %.3f ms (check %d)\n", pass, sink);
  std::printf("merge plan:                       %.3f ms\n", merge);
  std::printf("ratio merge / pass:               %.2f×\n", pass > 0 ? merge / pass : 0.0);
  std::printf("merge into %d assets:           %.3f ms (%.2f× the time for %d; the pass: %.2f×)\n",
              2 * kAssets, mergeDoubled, merge > 0 ? mergeDoubled / merge : 0.0, kAssets,
              pass > 0 ? passDoubled / pass : 0.0);
  return 0;
}
