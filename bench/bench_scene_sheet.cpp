// The scene sheet of a 300-episode script with 30 scenes each: building the sheet from the
// HTML, building it again over the warm block-text cache (the panel reopened), and the filter
// once per keystroke of a keyword and for a person, each against one pass over the text.
// Building should cost a few passes; a keystroke should cost far less than one.
#include <QCoreApplication>
#include <QRandomGenerator>
#include <cstdio>

#include "bench_util.h"
#include "core/text.h"
#include "logic/scenes/scene_sheet.h"
#include "logic/search/block_text.h"

using namespace penvale;
using penvale::bench::medianMs;

namespace {

constexpr int kEpisodes = 300;
constexpr int kScenes = 30;

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QRandomGenerator rng(20261217);
  const QStringList places{QStringLiteral("沈宅·书房"), QStringLiteral("城门口"), QStringLiteral("江边码头"),
                           QStringLiteral("衙门大堂"), QStringLiteral("客栈后院")};
  const QStringList times{QStringLiteral("日"), QStringLiteral("夜"), QStringLiteral("黄昏"),
                          QStringLiteral("清晨")};
  const QStringList people{QStringLiteral("沈砚"), QStringLiteral("老周"), QStringLiteral("阿九"),
                           QStringLiteral("柳娘"), QStringLiteral("县令"), QStringLiteral("小六")};
  const auto pick = [&](const QStringList& from) { return from[int(rng.bounded(quint32(from.size())))]; };

  WorkDoc doc;
  doc.title = QStringLiteral("长剧");
  qint64 chars = 0;
  for (int v = 0; v < 3; ++v) {
    Volume vol{QStringLiteral("v%1").arg(v), QStringLiteral("第%1季").arg(v + 1), {}};
    for (int e = 0; e < kEpisodes / 3; ++e) {
      QString html;
      if (e % 25 == 0) html += QStringLiteral("<p>第%1幕</p>").arg(e / 25 + 1);
      for (int s = 0; s < kScenes; ++s) {
        // Every third scene names its cast; the others leave it to the speakers.
        html += QStringLiteral("<p>△ %1　%2　内%3</p>")
                    .arg(pick(places), pick(times),
                         s % 3 == 0 ? QStringLiteral("　人物：%1、%2").arg(pick(people), pick(people))
                                    : QString());
        for (int l = 0; l < 8; ++l) {
          const QString line = l % 2 == 0
                                   ? QString(pick(people) + QStringLiteral("：") + bench::randomText(rng, 24))
                                   : QString(bench::randomText(rng, 40) + QStringLiteral("。"));
          html += QStringLiteral("<p>") + line + QStringLiteral("</p>");
        }
      }
      const int n = v * (kEpisodes / 3) + e;
      Chapter ch{QStringLiteral("e%1").arg(n), QStringLiteral("第%1集").arg(n + 1), html, 0, 0, false};
      ch.chars = text::chapterChars(html);
      chars += ch.chars;
      vol.chapters << ch;
    }
    doc.volumes << vol;
  }

  search::BlockTextCache cache;
  cache.fitBook(kEpisodes);
  const auto cached = [&cache](const Chapter& c) { return cache.get(c.id, c.content); };

  // One pass over the text: the character count of every episode's HTML.
  const double onePass = medianMs(5, [&] {
    qint64 n = 0;
    for (const Volume& v : doc.volumes)
      for (const Chapter& c : v.chapters) n += text::chapterChars(c.content);
    if (n != chars) std::puts("count differs");
  });

  scenes::SceneSheet sheet;
  const double cold = medianMs(5, [&] { sheet = scenes::buildSheet(doc); });
  for (const Volume& v : doc.volumes)
    for (const Chapter& c : v.chapters) cache.get(c.id, c.content);
  const double warm = medianMs(5, [&] { sheet = scenes::buildSheet(doc, cached); });

  // A keyword typed one character at a time, each keystroke filtering the whole sheet.
  const QString keyword = QStringLiteral("江边码头");
  int shown = 0;
  const double typing = medianMs(5, [&] {
    for (int i = 1; i <= keyword.size(); ++i)
      shown = int(scenes::filterScenes(sheet, {}, keyword.left(i)).size());
  });
  const double perKey = typing / keyword.size();
  int withPerson = 0;
  const double person =
      medianMs(5, [&] { withPerson = int(scenes::filterScenes(sheet, QStringLiteral("沈砚"), {}).size()); });

  std::printf("script: %d episodes x %d scenes, %lld characters\n", kEpisodes, kScenes,
              static_cast<long long>(chars));
  std::printf("one pass over the text (character count): %8.2f ms\n", onePass);
  std::printf("sheet from the HTML:                      %8.2f ms  (%.2f x one pass)\n", cold,
              cold / onePass);
  std::printf("sheet over the warm block-text cache:     %8.2f ms  (%.2f x one pass)\n", warm,
              warm / onePass);
  std::printf("filter per keystroke (keyword):           %8.3f ms  (%.3f x one pass)\n", perKey,
              perKey / onePass);
  std::printf("filter by person:                         %8.3f ms  (%.3f x one pass)\n", person,
              person / onePass);
  std::printf("scenes: %lld; shown for \"%s\": %d; with 沈砚: %d\n",
              static_cast<long long>(sheet.scenes.size()), qPrintable(keyword), shown, withPerson);
  return sheet.scenes.size() == kEpisodes * kScenes ? 0 : 1;
}
