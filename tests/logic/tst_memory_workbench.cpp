// Copying the book memory into the work's foreshadow list and character cards: which entries
// are offered, what they carry, and what the stores hold after writing the chosen ones.
#include <QTemporaryDir>
#include <QTest>

#include "logic/continuity/memory_workbench.h"
#include "manual_time.h"
#include "store/assetstore.h"
#include "store/foreshadowstore.h"
#include "store/kvstore.h"
#include "store/libdb.h"

using namespace penvale;
using namespace penvale::continuity;

namespace {

// Tests how book-memory foreshadows and characters become workbench candidates, and what writing
// the chosen ones stores. A temporary library database and key-value store back a ForeshadowStore
// and an AssetStore, seeded with one foreshadow and one character card whose titles already appear
// in the sample memory. workbenchCandidates is checked for what it offers, what it skips as
// duplicate, and how it fills titles, status, notes, quotes and card fields. writeWorkbench then
// stores part of the candidates, and a second candidate pass must offer only what remains.
QString u16(const char16_t* t) { return QString::fromUtf16(t); }

MemForeshadow memHook(const char* id, const char16_t* content, int plant, int last, const char* state,
                      int paid = 0) {
  MemForeshadow f;
  f.id = QString::fromLatin1(id);
  f.content = u16(content);
  f.plantCh = plant;
  f.lastCh = last;
  f.state = QString::fromLatin1(state);
  f.paidCh = paid;
  return f;
}

// Five hooks, one in each state. F4's long content tests the title cut-off, and F5's content
// matches the existing foreshadow's title.
BookMemory sampleMemory() {
  BookMemory m;
  const QList<MemForeshadow> hooks{
      memHook("F1", u"账册里夹着一张血契，来历不明", 1, 1, "planted"),
      memHook("F2", u"顾三娘袖中藏着半枚铜符", 2, 5, "advanced"),
      memHook("F3", u"井底的铁箱子", 3, 3, "dropped"),
      memHook(
          "F4",
          u"城隍庙的钟夜里自己响起来，一连响了七声，全城的狗都不叫了，这件事谁也说不清楚到底是怎么回事啊呀",
          1, 9, "paid", 9),
      memHook("F5", u"已在账本里的钩子", 1, 1, "planted"),
  };
  for (const MemForeshadow& f : hooks) m.fs.insert(f.id, f);
  MemCharacter shen;
  shen.name = u16(u"沈砚");
  // The messy aliases (quoted, 无, the name itself, empty) are cleaned down to 沈公子 and 砚哥.
  shen.aliases = QStringList{u16(u"“沈公子”"), u16(u"无"), u16(u"沈砚"), QString(), u16(u"砚哥")};
  shen.role = u16(u"漕帮账房");
  shen.state = QStringLiteral("dead");
  shen.firstCh = 2;
  shen.notes = u16(u"左手有疤");
  // Seven relations, of which only the first six end up in the card field.
  for (int i = 1; i <= 7; ++i) shen.relations << QStringLiteral("关系%1").arg(i);
  MemCharacter gu;
  gu.name = u16(u"顾三娘");
  gu.firstCh = 1;
  MemCharacter old;
  old.name = u16(u"周掌柜");
  old.firstCh = 1;
  for (const MemCharacter& c : {shen, gu, old}) m.chars.insert(c.name, c);
  return m;
}

}  // namespace

class TstMemoryWorkbench : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void candidatesAndWrite();
};

void TstMemoryWorkbench::candidatesAndWrite() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  // A fixed clock, so the stored times do not depend on when the test runs.
  testing::ManualClock clock{1767225600000};
  DbLocation where;
  where.dbFile = [&dir](QString*) { return dir.filePath(QStringLiteral("penvale.db")); };
  where.backupDir = [&dir] { return dir.filePath(QStringLiteral("backups")); };
  LibraryDb db(where, clock);
  // Everything lives in the temporary directory, which is removed when the test ends.
  auto kv = KvStore::open(dir.filePath(QStringLiteral("kv.sqlite")));
  ForeshadowStore fsStore(db, *kv, clock);
  AssetStore assets(db, *kv, clock);

  bible::Foreshadow existingFs = fsStore.blankForeshadow(QStringLiteral("w1"));
  existingFs.title = u16(u"已在账本里的钩子");
  QVERIFY(fsStore.saveForeshadow(existingFs));
  bible::Asset existingChar;
  existingChar.id = QStringLiteral("a1");
  existingChar.workId = QStringLiteral("w1");
  existingChar.kind = bible::AssetKind::Character;
  existingChar.title = u16(u"周掌柜");
  QVERIFY(assets.saveAsset(existingChar));

  // Chapters by position: the anchors look into chapter 1 and chapter 9.
  QList<WorkbenchChapter> chapters;
  // Ids by position: chapter n is c(n). Only chapters 1 and 9 have text, so only those anchors can
  // be quoted.
  for (int n = 1; n <= 9; ++n) chapters.append({QStringLiteral("c%1").arg(n), QString()});
  chapters[0].plainText = u16(u"那夜，账册里夹着一张血契，来历不明，谁也没看见。");
  chapters[8].plainText = u16(u"城隍庙的钟夜里自己响起来，大家都醒了。");
  QList<bible::Foreshadow> haveFs;
  QVERIFY(fsStore.listForeshadows(QStringLiteral("w1"), &haveFs));
  const WorkbenchCandidates c = workbenchCandidates(sampleMemory(), QStringLiteral("w1"), haveFs,
                                                    assets.listAssets(QStringLiteral("w1")), chapters);
  // Two duplicates: F5, whose title is already stored, and 周掌柜, whose card already exists. The
  // dropped F3 is neither offered nor counted.
  QCOMPARE(c.duplicates, 2);

  QStringList fsRows;
  for (const bible::Foreshadow& f : c.fs)
    fsRows << QStringLiteral("%1|%2|%3|%4|%5")
                  .arg(f.title, bible::wordOf(f.status), f.note,
                       f.plant ? f.plant->chapterId + u':' + f.plant->quote : QString(),
                       f.payoff ? f.payoff->chapterId + u':' + f.payoff->quote : QString());
  // Each row reads title|status|note|plant|payoff. F4's title is cut and ends in …, the advanced
  // state shows as hinted, and F2 has no quotes because chapters 2 and 5 are empty.
  QCOMPARE(
      fsRows,
      (QStringList{
          u16(u"账册里夹着一张血契，来历不明|planted|记忆导入：第1章埋，尚未回收|c1:账册里夹着一张血契|"),
          u16(u"城隍庙的钟夜里自己响起来，一连响了七声，全城的狗都不叫了，这件事谁也说不清楚到底是怎么回事啊…"
              u"|paid|"
              u"记忆导入：第1章埋，第9章已回收||c9:城隍庙的钟夜里自己响起来"),
          u16(u"顾三娘袖中藏着半枚铜符|hinted|记忆导入：第2章埋，第5章有推进||"),
      }));
  QCOMPARE(c.chars.size(), 2);
  // Candidates come ordered by first chapter: 顾三娘 at chapter 1, then 沈砚 at chapter 2.
  const bible::Asset& first = c.chars[0];  // by first chapter
  QCOMPARE(first.title, u16(u"顾三娘"));
  // A character without a state gets 不明, and one without relations gets no relation field.
  QCOMPARE(first.fields.value(QStringLiteral("state")), u16(u"不明"));
  QVERIFY(!first.fields.contains(QStringLiteral("relation")));
  const bible::Asset& shen = c.chars[1];
  QCOMPARE(shen.body, u16(u"左手有疤"));
  QCOMPARE(shen.aliases, (QStringList{u16(u"沈公子"), u16(u"砚哥")}));
  QCOMPARE(shen.fields.value(QStringLiteral("role")), u16(u"漕帮账房"));
  QCOMPARE(shen.fields.value(QStringLiteral("state")), u16(u"已死"));
  QCOMPARE(shen.fields.value(QStringLiteral("appear")), u16(u"第2章"));
  // Six relations joined with a full-width semicolon; the seventh is left out.
  QCOMPARE(shen.fields.value(QStringLiteral("relation")), u16(u"关系1；关系2；关系3；关系4；关系5；关系6"));
  QCOMPARE(shen.tags, u16(u"记忆导入"));

  // Write two foreshadows and one character.
  WorkbenchCandidates chosen;
  chosen.fs = c.fs.mid(0, 2);
  chosen.chars = c.chars.mid(1, 1);
  // Foreshadows are numbered from ord 10 and cards from ord 20. The first written foreshadow is
  // found below by ord 10.
  const WorkbenchWrite w = writeWorkbench(fsStore, assets, chosen, 10, 20, clock.nowMs());
  QCOMPARE(w.fs, 2);
  QCOMPARE(w.chars, 1);
  QCOMPARE(workbenchResultText(w, 3, 5, c.duplicates),
           u16(u"已写进工作台：伏笔 2 条、人物 1 张；另有 2 条同名已在账本，不重复写"));
  QList<bible::Foreshadow> after;
  QVERIFY(fsStore.listForeshadows(QStringLiteral("w1"), &after));
  // Three in all: the existing foreshadow plus the two written ones.
  QCOMPARE(after.size(), 3);
  const auto written =
      std::find_if(after.begin(), after.end(), [](const bible::Foreshadow& f) { return f.ord == 10; });
  QVERIFY(written != after.end());
  QVERIFY(written->id.startsWith(QStringLiteral("fsm")));
  QCOMPARE(written->title, c.fs[0].title);
  QCOMPARE(written->kind, bible::FsKind::Event);
  QCOMPARE(written->review, bible::Review::Pending);
  // The plant quote survives the write.
  QCOMPARE(written->plant->quote, u16(u"账册里夹着一张血契"));
  const QList<bible::Asset> cards = assets.listAssets(QStringLiteral("w1"));
  const auto stored =
      std::find_if(cards.begin(), cards.end(), [](const bible::Asset& a) { return a.title == u16(u"沈砚"); });
  QVERIFY(stored != cards.end());
  QVERIFY(stored->id.startsWith(QStringLiteral("am")));
  QCOMPARE(stored->ord, 20);
  QCOMPARE(stored->aliases, shen.aliases);
  QCOMPARE(stored->fields.value(QStringLiteral("relation")), shen.fields.value(QStringLiteral("relation")));

  // Written entries are no longer offered.
  QVERIFY(fsStore.listForeshadows(QStringLiteral("w1"), &after));
  const WorkbenchCandidates next = workbenchCandidates(sampleMemory(), QStringLiteral("w1"), after,
                                                       assets.listAssets(QStringLiteral("w1")), chapters);
  // What remains is F2 and 顾三娘.
  QCOMPARE(next.fs.size(), 1);
  QCOMPARE(next.chars.size(), 1);
  // Five duplicates: F5, the two written foreshadows, and the cards 周掌柜 and 沈砚.
  QCOMPARE(next.duplicates, 5);
  // When nothing was chosen, the text stays the same whatever the duplicate count.
  QCOMPARE(workbenchResultText({}, 0, 2, 0), u16(u"一条都没勾，没有写。"));
  QCOMPARE(workbenchResultText({}, 0, 2, 1), u16(u"一条都没勾，没有写。"));
  QCOMPARE(workbenchResultText({}, 0, 0, 0), u16(u"没有新条目，记忆里的伏笔和人物都已经在账本里了"));
}

QTEST_GUILESS_MAIN(TstMemoryWorkbench)
#include "tst_memory_workbench.moc"
