// How a batch script conversion writes its episodes: the structure row grows by one chapter
// per episode and is rewritten each time. Writes N episodes of a script into a new work three
// ways and prints each against the chapter rows alone:
//   two commits per episode (chapter row, then structure row),
//   one commit per episode (chapter, structure and works row together; what the batch does),
//   chapter rows only (the baseline: what any way of writing the episodes must cost).
// Also prints the structure bytes the rewrites add up to. Usage: bench_script_batch [episodes=300]
// Measured (RelWithDebInfo, a machine shared with other builds, so the baselines drift between
// runs): 300 episodes of ~4,900 characters, one commit 1.07× the rows alone, two commits 1.97×
// (2.5 MiB of structure in all); 1,000 episodes 2.23× and 3.92× (28 MiB). Against the half
// minute a model takes per episode, the single commit's few milliseconds do not show.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>

#include "bench_util.h"
#include "core/clock.h"
#include "core/text.h"
#include "core/workdoc.h"
#include "logic/adapt/batch_run.h"
#include "logic/adapt/script_format.h"
#include "store/kvstore.h"
#include "store/libdb.h"
#include "store/workstore.h"

using namespace penvale;

namespace {

// About the size of one adapted episode: 30 scenes of a header and a few lines each.
QString episodeScript(QRandomGenerator& rng) {
  QString s;
  for (int scene = 0; scene < 30; ++scene) {
    s += QStringLiteral("△ 沈宅·书房　夜　内　人物：沈砚、柳三\n");
    for (int k = 0; k < 4; ++k) s += QStringLiteral("沈砚：") + bench::randomText(rng, 24) + u'\n';
    s += bench::randomText(rng, 40) + u'\n';
  }
  return s;
}

struct WriteRun {
  double ms = 0;
  qint64 structureBytes = 0;  // every rewrite of the structure together
  qint64 lastStructure = 0;
};

// Writes `episodes` episodes into a new script work with `write` and returns the time.
WriteRun writeEpisodes(WorkStore& store, int episodes, const QList<QString>& scripts, const QString& title,
                       const std::function<QString(WorkStore&, const WorkDoc&, const QString&, int,
                                                   const Chapter&, const QString&)>& write) {
  QString error;
  const QString workId = store.createWork(title, WorkKind::Script, &error);
  if (workId.isEmpty()) qFatal("createWork: %s", qPrintable(error));
  WorkDoc doc = *store.loadWorkDoc(workId);
  doc.volumes.first().chapters.clear();
  WriteRun run;
  run.ms = bench::timedMs([&] {
    for (int i = 0; i < episodes; ++i) {
      Chapter ch;
      ch.id = adapt::episodeChapterId(systemClock().nowMs());
      ch.title = QStringLiteral("第 %1 集 · 第%1章").arg(i + 1);
      ch.content = adapt::scriptToHtml(scripts[i % scripts.size()]);
      ch.chars = text::chapterChars(ch.content);
      ch.updatedAt = systemClock().nowMs();
      Volume& vol = doc.volumes.first();
      vol.chapters.append(ch);
      const QString label = write(store, doc, vol.id, int(vol.chapters.size()) - 1, ch, workId);
      if (label != kStorageLabelSqlite) qFatal("episode write fell back: %s", qPrintable(label));
    }
  });
  for (int i = 1; i <= episodes; ++i) {
    WorkDoc partial = doc;
    partial.volumes.first().chapters = doc.volumes.first().chapters.mid(0, i);
    run.lastStructure = workjson::structureText(partial).toUtf8().size();
    run.structureBytes += run.lastStructure;
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int episodes = argc > 1 ? qMax(1, atoi(argv[1])) : 300;
  QTemporaryDir tmp;
  const QString dbPath = tmp.filePath(QStringLiteral("penvale.db"));
  DbLocation location{[dbPath](QString*) { return dbPath; }, [] { return QString(); }};
  LibraryDb db(location, systemClock());
  auto kv = KvStore::open(tmp.filePath(QStringLiteral("kv.sqlite")));
  WorkStore store(db, *kv, systemClock());
  QRandomGenerator rng(20261217);
  QList<QString> scripts;
  for (int i = 0; i < 8; ++i) scripts << episodeScript(rng);

  const WriteRun two = writeEpisodes(
      store, episodes, scripts, QStringLiteral("两次提交"),
      [](WorkStore& s, const WorkDoc& d, const QString& vol, int pos, const Chapter& c, const QString& id) {
        const QString label = s.saveChapter(d, vol, pos, c, id);
        return label == kStorageLabelSqlite ? s.saveStructure(d, id) : label;
      });
  const WriteRun one =
      writeEpisodes(store, episodes, scripts, QStringLiteral("一次提交"),
                    [](WorkStore& s, const WorkDoc& d, const QString& vol, int pos, const Chapter& c,
                       const QString& id) { return s.saveChapterAndStructure(d, vol, pos, c, id); });
  const WriteRun rows =
      writeEpisodes(store, episodes, scripts, QStringLiteral("只写章节"),
                    [](WorkStore& s, const WorkDoc& d, const QString& vol, int pos, const Chapter& c,
                       const QString& id) { return s.saveChapter(d, vol, pos, c, id); });

  std::printf("%d episodes of about %lld characters each\n", episodes,
              static_cast<long long>(text::charCount(scripts.first())));
  std::printf("structure rewritten per episode: %.1f KiB in all (last one %.1f KiB)\n",
              double(one.structureBytes) / 1024.0, double(one.lastStructure) / 1024.0);
  std::printf("chapter rows only (baseline): %.1f ms, %.2f ms per episode\n", rows.ms, rows.ms / episodes);
  std::printf("one commit per episode:       %.1f ms, ratio %.2f\n", one.ms, one.ms / rows.ms);
  std::printf("two commits per episode:      %.1f ms, ratio %.2f\n", two.ms, two.ms / rows.ms);
  return 0;
}
