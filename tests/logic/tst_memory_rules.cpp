// The book memory's rules as tables: hashes and ids, pending chapters, the archivist's answer,
// merging (confirmed cards, similar foreshadows, rebuilt chapters), the facts text, build
// issues, the consistency check, verification answers, hand edits, estimates and storage.
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "logic/continuity/memory.h"
#include "logic/continuity/memory_archivist.h"
#include "logic/continuity/memory_checks.h"
#include "logic/continuity/memory_merge.h"
#include "logic/continuity/memory_run.h"
#include "store/kvstore.h"

using namespace penvale;
using namespace penvale::continuity;

namespace {

// Turns a UTF-16 literal into a QString, so the tables below can hold char16_t text.
QString s(const char16_t* t) { return QString::fromUtf16(t); }

// Stops the whole run with qFatal when an answer does not parse, because every caller expects a
// valid answer.
ArchivistAnswer parsed(const char16_t* text) {
  const auto r = parseArchivistAnswer(s(text));
  if (!r.ok()) qFatal("unparsed answer");
  return r.value();
}

MemChapter chap(const char* id, const char16_t* title, const char16_t* html) {
  return {QString::fromLatin1(id), s(title), s(html)};
}

// Merges an archivist answer as chapter n with hash "h<n>", title 第n章 and a last argument of 1000
// + n.
void mergeText(BookMemory& m, const char* id, int n, const char16_t* answer) {
  mergeChapter(m, QString::fromLatin1(id), n, QStringLiteral("h%1").arg(n), QStringLiteral("第%1章").arg(n),
               parsed(answer), 1000 + n);
}

// A foreshadow planted and last moved in the same chapter, with default state.
MemForeshadow hook(const QString& id, const QString& content, int plantCh) {
  MemForeshadow f;
  f.id = id;
  f.content = content;
  f.plantCh = f.lastCh = plantCh;
  return f;
}

MemDigest digest(const QString& title, const QString& summary) {
  MemDigest d;
  d.title = title;
  d.summary = summary;
  return d;
}

// The value loadBookMemory should give for a work with missing or unreadable data: empty apart
// from its work id.
BookMemory emptyMemory(const char* workId) {
  BookMemory m;
  m.workId = QString::fromLatin1(workId);
  return m;
}

}  // namespace

class TstMemoryRules : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void hashesAndIds();
  void pendingChapters_data();
  void pendingChapters();
  void archivistAnswer();
  void archivistStates();
  void confirmedCardKeepsRoleAndState();
  void foreshadowMatching_data();
  void foreshadowMatching();
  void foreshadowIdsDoNotSwallowOthers();
  void rebuildReplacesEventsAndKeepsPlanting();
  void bookFacts();
  void buildIssueTexts();
  void consistencyCheck();
  void verification();
  void handEdits();
  void estimates();
  void storage();
};

// Each row ties a text to its eight-digit lowercase hex hash, the legacy id (F plus the first four
// hex digits, upper-cased) and the new id (F plus all eight); for "a" that is e40c292c, FE40C and
// FE40C292C.
void TstMemoryRules::hashesAndIds() {
  const struct {
    const char16_t* text;
    const char* hash;
    const char* oldId;
    const char* newId;
  } rows[] = {
      {u"", "811c9dc5", "F811C", "F811C9DC5"},
      {u"a", "e40c292c", "FE40C", "FE40C292C"},
      {u"foobar", "bf9cf968", "FBF9C", "FBF9CF968"},
  };
  for (const auto& r : rows) {
    QCOMPARE(fnv1aHex(s(r.text)), QLatin1String(r.hash));
    QCOMPARE(legacyForeshadowId(s(r.text)), QLatin1String(r.oldId));
    QCOMPARE(newForeshadowId(s(r.text), {}), QLatin1String(r.newId));
  }
  // Over UTF-16 code units, and title + line feed + text.
  QCOMPARE(chapterHash(s(u"第1章"), s(u"雨")), fnv1aHex(s(u"第1章\n雨")));
  // When the plain new id and its -2 form are both taken, the next free suffix, -3, is used.
  QMap<QString, MemForeshadow> taken{{QStringLiteral("FE40C292C"), {}}, {QStringLiteral("FE40C292C-2"), {}}};
  QCOMPARE(newForeshadowId(s(u"a"), taken), QStringLiteral("FE40C292C-3"));
  // Tags are dropped, each paragraph is trimmed, empty paragraphs are skipped and the rest joined
  // with line feeds.
  QCOMPARE(memoryPlainText(s(u"<p> 一段 </p><p></p><p>二段</p>")), s(u"一段\n二段"));
}

// pending holds 0-based positions in the chapter list, so an edit to c2 gives 1 and the added c4
// gives 3.
void TstMemoryRules::pendingChapters_data() {
  QTest::addColumn<int>("change");  // 0: none, 1: text of c2, 2: title of c2, 3: new chapter
  QTest::addColumn<QList<int>>("pending");
  QTest::newRow("unchanged") << 0 << QList<int>{};
  QTest::newRow("text edited") << 1 << QList<int>{1};
  QTest::newRow("renamed") << 2 << QList<int>{1};
  QTest::newRow("new chapter") << 3 << QList<int>{3};
}

void TstMemoryRules::pendingChapters() {
  QFETCH(int, change);
  QFETCH(QList<int>, pending);
  QList<MemChapter> chapters{chap("c1", u"第1章", u"<p>雨夜。</p>"), chap("c2", u"第2章", u"<p>进城。</p>"),
                             chap("c3", u"第3章", u"<p>当铺。</p>")};
  BookMemory m;
  // Every stored hash matches its chapter, so all three count as built before the change.
  for (const MemChapter& c : chapters)
    m.chapters[c.id].hash = chapterHash(c.title, memoryPlainText(c.content));
  QCOMPARE(builtChapterCount(m, chapters), 3);
  if (change == 1) chapters[1].content = s(u"<p>进城了。</p>");
  if (change == 2) chapters[1].title = s(u"第2章 进城");
  if (change == 3) chapters << chap("c4", u"第4章", u"<p>夜审。</p>");
  // A rename alone makes c2 pending, because the hash covers the title as well as the text.
  QCOMPARE(continuity::pendingChapters(m, chapters), pending);
}

// A loose answer: a preamble, spaced and full-width headings, a wrapped summary in full-width
// parentheses, a character named 无, a line of only full-width separators, a 疑似： prefix and an
// unknown 【其他】 section.
void TstMemoryRules::archivistAnswer() {
  const ArchivistAnswer a = parsed(
      u"好的，以下是抽取结果：\n"
      u"【 摘要 】\n（沈砚夜入当铺，\n 取回账册。）\n\n"
      u"【人物】\n沈砚|沈公子、 砚哥|漕帮账房|重伤|与顾三娘——旧识\n无|||在世|\n｜｜｜\n顾三娘||| 在世 |\n"
      u"【伏笔】\n疑似：账册里夹着一张血契|沈砚，顾三娘\n"
      u"【事件】\n夜入当铺|当铺|沈砚,顾三娘\n"
      u"【术语】\n漕帮|运河上的帮会\n【其他】\n不该读到|x\n");
  // Summary lines are trimmed and joined, and the outer parentheses removed.
  QCOMPARE(a.summary, s(u"沈砚夜入当铺，取回账册。"));
  // The 无 line and the separator-only line yield no character; aliases split on 、 and are trimmed;
  // 重伤 maps to hurt and the padded 在世 to alive.
  QCOMPARE(a.chars,
           (QList<ArchCharacter>{
               {s(u"沈砚"), {s(u"沈公子"), s(u"砚哥")}, s(u"漕帮账房"), s(u"hurt"), s(u"与顾三娘——旧识")},
               {s(u"顾三娘"), {}, QString(), s(u"alive"), QString()}}));
  // The 疑似： prefix is stripped and people split on the full-width comma, while event people split
  // on the ASCII comma; 【其他】 lines are ignored.
  QCOMPARE(a.fs, (QList<ArchForeshadow>{{s(u"账册里夹着一张血契"), {s(u"沈砚"), s(u"顾三娘")}}}));
  QCOMPARE(a.events, (QList<ArchEvent>{{s(u"夜入当铺"), s(u"当铺"), {s(u"沈砚"), s(u"顾三娘")}}}));
  QCOMPARE(a.terms, (QList<ArchTerm>{{s(u"漕帮"), s(u"运河上的帮会")}}));

  // Without a summary section the parse fails with a message, even when other sections are
  // present.
  const auto missing = parseArchivistAnswer(s(u"【人物】\n沈砚||||\n"));
  QVERIFY(!missing.ok());
  QCOMPARE(missing.error(), s(u"模型没有按格式给出摘要"));
}

// Free state words map onto dead, hurt, missing, alive or unknown; both 不明 and an empty field give
// unknown.
void TstMemoryRules::archivistStates() {
  const std::pair<const char16_t*, const char*> rows[] = {
      {u"死亡", "dead"},  {u"阵亡", "dead"},        {u"殁", "dead"},          {u"重伤", "hurt"},
      {u"中毒", "hurt"},  {u"下落不明", "missing"}, {u"不知所踪", "missing"}, {u"健在", "alive"},
      {u"活着", "alive"}, {u"不明", "unknown"},     {u"", "unknown"}};
  for (const auto& [field, state] : rows) QCOMPARE(archivistState(s(field)), QLatin1String(state));
}

// A card confirmed through editCharacter keeps its role, state and aliases when a later chapter
// reports different ones.
void TstMemoryRules::confirmedCardKeepsRoleAndState() {
  BookMemory m;
  mergeText(m, "c1", 1, u"【摘要】\n一\n【人物】\n沈砚|沈公子|账房|在世|\n");
  QCOMPARE(editCharacter(m, s(u"沈砚"), {s(u"沈砚"), s(u"沈公子"), s(u"漕帮账房"), s(u"hurt"), 1, {}, {}}),
           QString());
  // "沈 · 砚" in chapter 2 must land on the existing card, while 顾三娘 adds a second one.
  mergeText(m, "c2", 2, u"【摘要】\n二\n【人物】\n沈 · 砚|砚哥|船老大|死亡|\n顾三娘|三娘|掌柜|在世|\n");
  const MemCharacter& c = m.chars[s(u"沈砚")];
  QCOMPARE(c.role, s(u"漕帮账房"));
  QCOMPARE(c.state, s(u"hurt"));
  QCOMPARE(c.aliases, QStringList{s(u"沈公子")});
  QVERIFY(c.confirmed);
  QCOMPARE(m.chars.size(), 2);  // matched through the name without dots and spaces

  // An unconfirmed card takes the new role, state (logged) and aliases.
  releaseCharacter(m, s(u"沈砚"));
  // After the release, the new role and state win, stateCh moves to 3, the log grows, and only 砚哥
  // is added as alias, since the card's own name is skipped.
  mergeText(m, "c3", 3, u"【摘要】\n三\n【人物】\n沈砚|砚哥、沈砚|船老大|死亡|\n");
  const MemCharacter& d = m.chars[s(u"沈砚")];
  QCOMPARE(d.role, s(u"船老大"));
  QCOMPARE(d.state, s(u"dead"));
  QCOMPARE(d.stateCh, 3);
  QCOMPARE(d.stateLog.last(), (MemStateEntry{s(u"dead"), 3}));
  QCOMPARE(d.aliases, (QStringList{s(u"沈公子"), s(u"砚哥")}));
}

void TstMemoryRules::foreshadowMatching_data() {
  QTest::addColumn<QString>("later");
  QTest::addColumn<bool>("advances");
  QTest::newRow("same words") << s(u"账册里夹着一张血契，来历不明") << true;
  QTest::newRow("slightly reworded") << s(u"账册里夹着的一张血契，来历不明。") << true;
  QTest::newRow("different hook") << s(u"顾三娘袖中藏着半枚铜符") << false;
}

void TstMemoryRules::foreshadowMatching() {
  QFETCH(QString, later);
  QFETCH(bool, advances);
  // Two texts are treated as the same foreshadow when memorySimilarity reaches kSameForeshadow.
  QCOMPARE(memorySimilarity(s(u"账册里夹着一张血契，来历不明"), later) >= kSameForeshadow, advances);
  BookMemory m;
  mergeText(m, "c1", 1, u"【摘要】\n一\n【伏笔】\n账册里夹着一张血契，来历不明|沈砚\n");
  ArchivistAnswer a = parsed(u"【摘要】\n五\n");
  a.fs = {{later, {s(u"顾三娘")}}};
  // A match advances the chapter-1 foreshadow to chapter 5 and adds 顾三娘 to who; a miss creates a
  // second foreshadow and leaves the first planted in chapter 1.
  mergeChapter(m, QStringLiteral("c5"), 5, QStringLiteral("h5"), QStringLiteral("第5章"), a, 5);
  QCOMPARE(m.fs.size(), advances ? 1 : 2);
  const MemForeshadow first = m.fs.value(matchForeshadow(m, s(u"账册里夹着一张血契，来历不明")));
  QCOMPARE(first.content, s(u"账册里夹着一张血契，来历不明"));
  QCOMPARE(first.state, advances ? s(u"advanced") : s(u"planted"));
  QCOMPARE(first.lastCh, advances ? 5 : 1);
  QCOMPARE(first.who, advances ? (QStringList{s(u"沈砚"), s(u"顾三娘")}) : QStringList{s(u"沈砚")});
}

void TstMemoryRules::foreshadowIdsDoNotSwallowOthers() {
  // An old memory holds "a" under its four-digit id; an unrelated hook stored under the id of
  // new content must not swallow it.
  BookMemory m;
  m.fs.insert(QStringLiteral("FE40C"), hook(QStringLiteral("FE40C"), s(u"井底压着一口铁箱子"), 1));
  m.fs.insert(QStringLiteral("FE40C292C"), hook(QStringLiteral("FE40C292C"), s(u"城隍庙的钟夜里自己响"), 2));
  // "a" hashes to the id FE40C292C, but that entry holds other content, so no match is returned.
  QCOMPARE(matchForeshadow(m, s(u"a")), QString());
  ArchivistAnswer a = parsed(u"【摘要】\n三\n");
  a.fs = {{s(u"a"), {}}, {s(u"井底压着一口铁箱子"), {}}};
  // "a" is stored under FE40C292C-2 because FE40C292C is taken; the iron-box hook is found by its
  // content under its legacy id and advanced.
  mergeChapter(m, QStringLiteral("c3"), 3, QStringLiteral("h3"), QStringLiteral("第3章"), a, 3);
  QCOMPARE(m.fs.size(), 3);
  QCOMPARE(m.fs[QStringLiteral("FE40C292C-2")].content, s(u"a"));
  QCOMPARE(m.fs[QStringLiteral("FE40C")].state, s(u"advanced"));  // old id still read, by content
  QCOMPARE(m.fs[QStringLiteral("FE40C292C")].state, s(u"planted"));
}

// Merging c1 again replaces its events rather than adding to them, and its own planting chapter
// does not count as progress.
void TstMemoryRules::rebuildReplacesEventsAndKeepsPlanting() {
  BookMemory m;
  const char16_t* one =
      u"【摘要】\n一\n【伏笔】\n账册里夹着一张血契，来历不明|\n【事件】\n夜入当铺|当铺|沈砚\n";
  mergeText(m, "c1", 1, one);
  mergeText(m, "c2", 2, u"【摘要】\n二\n【事件】\n进城|城门|沈砚\n");
  mergeText(m, "c1", 1, one);  // rebuilt: same chapter again
  mergeText(m, "c1", 1, one);
  QCOMPARE(m.timeline.size(), 2);
  // The rebuilt chapter's event ends up last, after chapter 2's, so the timeline is not re-sorted
  // by chapter number.
  QCOMPARE(m.timeline.last(), (MemEvent{1, s(u"夜入当铺"), s(u"当铺"), {s(u"沈砚")}, QStringLiteral("c1")}));
  QCOMPARE(m.fs.size(), 1);
  QCOMPARE(m.fs.first().state, s(u"planted"));  // its own planting chapter is no progress
  QCOMPARE(m.fs.first().lastCh, 1);
  // maxCh keeps the highest chapter merged, 2.
  QCOMPARE(m.maxCh, 2);
  // An old event without a chapter id is dropped by its number.
  m.timeline.prepend({2, s(u"旧事件"), {}, {}, {}});
  mergeText(m, "c2", 2, u"【摘要】\n二\n【事件】\n进城|城门|沈砚\n");
  // Re-merging c2 removes both its own old event and the prepended chapter-2 event, so the count
  // stays at 2.
  QCOMPARE(m.timeline.size(), 2);
}

void TstMemoryRules::bookFacts() {
  BookMemory m;
  const QStringList ids{QStringLiteral("c1"), QStringLiteral("c2"), QStringLiteral("c3"),
                        QStringLiteral("c4"), QStringLiteral("c5")};
  for (int n = 1; n <= 4; ++n)
    mergeChapter(
        m, ids[n - 1], n, QString(), QStringLiteral("第%1章").arg(n),
        parsed(n == 1
                   ? u"【摘要】\n沈砚夜入当铺。\n【人物】\n沈砚|沈公子|漕帮账房|重伤|\n顾三娘||掌柜|在世|\n"
                     u"【伏笔】\n血契，来历不明|顾三娘\n铜符一分为二|\n半截断剑，刻着字|\n"
                     u"【术语】\n漕帮|"
                     u"运河上的帮会，势力极大，掌着南北漕运，连官府都要让三分，帮中等级森严，规矩繁多，外人难"
                     u"入\n"
                   : u"【摘要】\n又是一天。\n"),
        n);
  const QString text = s(u"沈公子推门而入，半截断剑横在桌上，漕帮的人到了。");
  // For c5 the facts list the summaries of chapters 2 to 4 only, 沈砚 because his alias 沈公子 occurs
  // in the text, the broken-sword foreshadow whose words occur in it, and the long 漕帮 description
  // cut short.
  const QString facts = bookFactsText(m, text, ids, QStringLiteral("c5"));
  QCOMPARE(
      facts,
      s(u"【书内已知事实（系统从全书整理，可能不全，但写了的就是书里写过的）】\n"
        u"【前情】\n《第2章》：又是一天。\n《第3章》：又是一天。\n《第4章》：又是一天。\n"
        u"【本章涉及的人物，按记忆】\n沈砚（漕帮账房，又称沈公子；受伤；首见第1章）\n"
        u"【尚未回收的伏笔】\n半截断剑，刻着字—第1章埋，已埋设\n"
        u"【术语】\n漕帮：运河上的帮会，势力极大，掌着南北漕运，连官府都要让三分，帮中等级森严，规矩繁多，"));
  // An unknown current chapter takes the last three, not the whole book.
  const QString unknown = bookFactsText(m, text, ids.mid(0, 4), QStringLiteral("nope"));
  QCOMPARE(unknown.count(s(u"《第")), 3);
  QVERIFY(!unknown.contains(s(u"《第1章》")));
  // Blank text or an empty memory gives no facts text at all.
  QCOMPARE(bookFactsText(m, s(u"  \n"), ids, QStringLiteral("c5")), QString());
  QCOMPARE(bookFactsText(BookMemory{}, text, ids, QStringLiteral("c5")), QString());
  // The long summary is cut to 90 characters; the people section names 身份未记 for no role.
  m.chapters[QStringLiteral("c4")].summary = QString(100, u'雨');
  m.chars[s(u"顾三娘")].role.clear();
  const QString more = bookFactsText(m, s(u"顾三娘笑了"), ids, QStringLiteral("c5"));
  // A 100-character summary is cut to 90 characters followed by an ellipsis.
  QVERIFY(more.contains(QStringLiteral("《第4章》：") + QString(90, u'雨') + u'…' + u'\n'));
  QVERIFY(
      more.contains(s(u"顾三娘（身份未记；在世；首见第1章）\n【尚未回收的伏笔】\n血契，来历不明（涉及顾三娘）"
                      u"—第1章埋，已埋设")));
}

void TstMemoryRules::buildIssueTexts() {
  BookMemory m;
  QStringList ids;
  for (int n = 1; n <= 50; ++n) ids << QStringLiteral("c%1").arg(n);
  // 沈砚 is alive in chapter 1, dead in 3 and alive again in 9, which is one issue; the foreshadow
  // is planted in chapter 1.
  mergeText(m, "c1", 1, u"【摘要】\n一\n【人物】\n沈砚||账房|在世|\n【伏笔】\n账册里夹着一张血契|\n");
  mergeText(m, "c3", 3, u"【摘要】\n三\n【人物】\n沈砚||账房|死亡|\n");
  mergeText(m, "c9", 9, u"【摘要】\n九\n【人物】\n沈砚||账房|在世|\n");
  mergeText(m, "c40", 40, u"【摘要】\n四十\n");
  // With maxCh at 40 the foreshadow has been idle 39 chapters and is not reported yet; at 41 it
  // is.
  QCOMPARE(buildIssues(m, ids).size(), 1);  // idle for 39 chapters: not yet
  mergeText(m, "c41", 41, u"【摘要】\n四十一\n");
  const QList<MemIssue> issues = buildIssues(m, ids);
  QCOMPARE(issues.size(), 2);
  QCOMPARE(issues[0].message, s(u"伏笔「账册里夹着一张血契」自第1章埋下，最后推进在第1章，已 40 章未动"));
  QCOMPARE(issues[1].message, s(u"「沈砚」在第3章已是死亡状态，却在第9章仍有出场"));
  // Arguments are 5 chapters done, 2 issues and the stopped flag; the card and foreshadow counts
  // come from the memory.
  QCOMPARE(buildResultText(5, m, 2, true),
           s(u"完成 5 章，人物卡 1 张，未回收伏笔 1 条，待核 2 处（你按了停止，已完成的部分已保存）"));
}

void TstMemoryRules::consistencyCheck() {
  BookMemory m;
  mergeText(m, "c1", 1,
            u"【摘要】\n一\n【人物】\n沈砚|砚哥|账房|在世|\n顾三娘|三娘|掌柜|在世|\n周|||在世|\n");
  mergeText(m, "c2", 2, u"【摘要】\n二\n【人物】\n顾三娘|三娘|掌柜|死亡|\n周|||死亡|\n");
  const QList<ConChapter> chapters{
      {1, s(u"沈砚进城。顾三娘迎他。"), s(u"天启七年三月初五")},
      {2, s(u"沈公子，沈砚应了一声。三娘死了。"), s(u"天启六年腊月")},
      {3, s(u"有人喊沈公子，沈砚回头。周围一片寂静，沈大人到了。"), s(u"回忆：天启元年正月")},
      {4, s(u"沈大人一人。三娘的灵位前，有人上香。"), s(u"天启七年四月")},
  };
  // The two 沈大人 lines do not count because it sits beside a known name only once, and chapter 2's
  // own 三娘死了 is not a return from death.
  const QList<MemIssue> issues = consistencyIssues(m, chapters, {});
  QStringList got;
  for (const MemIssue& i : issues) got << i.id + u' ' + i.kind + u' ' + i.message;
  // Issue ids join the kind, the name or form and a chapter, and ignore lists match them exactly.
  QCOMPARE(
      got,
      (QStringList{
          s(u"time:2 时间倒流 第2章标「天启六年腊月」，比前面第1章的「天启七年三月初五」还早，时间往回走了"),
          s(u"form:沈公子:2 称谓突变 「沈砚」在第2章起还被叫「沈公子」，共 2 章，别名表里没有这个叫法"),
          s(u"dead:顾三娘:4 死而复出 「顾三娘」在第2章已是死亡状态，第4章正文里又出现了「三娘」"),
      }));
  QCOMPARE(issues[1].detail,
           s(u"已知写法：沈砚、砚哥。若是同一人，把「沈公子」加进别名；若指别人，点「不是问题」。"));
  // 沈大人 appears twice but only once beside a known name; 周 is one character and never
  // reported dead again; the 回忆 chapter is not dated, so 天启七年四月 follows 天启六年腊月.
  const QList<MemIssue> kept = consistencyIssues(m, chapters, {QStringLiteral("form:沈公子:2")});
  // Ignoring form:沈公子:2 removes only the form issue and leaves the other two.
  QCOMPARE(kept.size(), 2);
  QVERIFY(std::none_of(kept.begin(), kept.end(), [](const MemIssue& i) { return i.kind == s(u"称谓突变"); }));
  QCOMPARE(checkDoneText(4, 12), s(u"查了 4 章，12 ms"));
  // A two-character surname is recognised, and a Latin name gives an empty result.
  QCOMPARE(surnameOf(s(u"欧阳克")), s(u"欧阳"));
  QCOMPARE(surnameOf(s(u"Tom")), QString());
}

void TstMemoryRules::verification() {
  BookMemory m;
  QStringList ids;
  for (int n = 1; n <= 60; ++n) ids << QStringLiteral("c%1").arg(n);
  for (int n = 1; n <= 9; ++n)
    m.fs.insert(QStringLiteral("F%1").arg(n),
                hook(QStringLiteral("F%1").arg(n), QStringLiteral("钩子%1").arg(n), n));
  m.fs[QStringLiteral("F1")].who = QStringList{s(u"沈砚")};
  m.fs[QStringLiteral("F9")].plantCh = 50;
  m.chapters.insert(QStringLiteral("c2"), digest(s(u"第2章 进城"), QString(70, u'云')));
  m.chapters.insert(QStringLiteral("c41"), digest(s(u"第41章"), s(u"出关")));
  // Nine open foreshadows give a first batch of eight and a second holding F9 alone.
  const QList<VerifyBatch> batches = verifyBatches(m, ids);
  QCOMPARE(batches.size(), 2);
  // Only summaries after the planting chapter are listed: c2's is cut to 60 characters, and c41's
  // does not appear in this batch.
  QCOMPARE(batches[0].user,
           s(u"【待核对伏笔】\n1. 钩子1（涉及沈砚），第1章埋\n2. 钩子2，第2章埋\n3. 钩子3，第3章埋\n"
             u"4. 钩子4，第4章埋\n5. 钩子5，第5章埋\n6. 钩子6，第6章埋\n7. 钩子7，第7章埋\n"
             u"8. 钩子8，第8章埋\n\n【埋设之后的章摘要】\n第2章《第2章 进城》：") +
               QString(60, u'云') + s(u"\n\n按格式逐条判断。"));
  // F9 was planted in chapter 50 and no built summary follows it, so a placeholder line is used.
  QCOMPARE(batches[1].user,
           s(u"【待核对伏笔】\n1. "
             u"钩子9，第50章埋\n\n【埋设之后的章摘要】\n（埋设之后还没有已建的章摘要）\n\n按格式逐条判断。"));

  // Separators |, 、, ：, . and ｜ are all accepted; only paid verdicts such as 已回收 and 兑现 are kept;
  // 第七章 reads as 7; the repeated 5 keeps its first line; 9 is outside the batch's eight; garbage
  // lines are skipped.
  const auto verdicts =
      parseVerifyAnswer(s(u"1|已回收|第12章|血契被烧\n2、未回收|\n3：仍悬着|\n4. 没有回收|\n"
                          u"5｜兑现｜第七章｜\n5|已回收|第9章|重复的序号\n9|已回收|第3章|\n胡话"),
                        batches[0]);
  QVERIFY(verdicts);
  QCOMPARE(*verdicts,
           (QList<VerifyVerdict>{{QStringLiteral("F1"), 12, s(u"血契被烧")}, {QStringLiteral("F5"), 7, {}}}));
  // An answer with no usable line gives no result at all.
  QVERIFY(!parseVerifyAnswer(s(u"我看不出来"), batches[0]));
  // Returns how many verdicts were applied; each one marks its foreshadow paid in the given
  // chapter and confirmed.
  QCOMPARE(applyVerdicts(m, *verdicts), 2);
  QCOMPARE(m.fs[QStringLiteral("F1")].state, s(u"paid"));
  QCOMPARE(m.fs[QStringLiteral("F1")].paidCh, 12);
  QVERIFY(m.fs[QStringLiteral("F1")].confirmed);
  // With F1 and F5 paid, the seven still open, F9 included, fit in one batch.
  QCOMPARE(verifyBatches(m, ids).first().ids.size(), 7);
  // Arguments are 2 batches, 2 marked paid, 1 failed batch and the stopped flag.
  QCOMPARE(verifyResultText(2, 2, 1, true),
           s(u"核对 2 批，判了 2 条已回收，1 批失败（可再点一次重试）（你按了停止）"));
  QVERIFY(verifyConfirmText(batches).startsWith(s(u"要核对 2 批、约 ")));
}

void TstMemoryRules::handEdits() {
  BookMemory m;
  m.maxCh = 30;
  mergeText(m, "c1", 1, u"【摘要】\n一\n【人物】\n沈砚||账房|在世|\n顾三娘||掌柜|在世|\n【伏笔】\n血契|\n");
  // A blank name is refused, and so is a name that equals another card's apart from spaces.
  QCOMPARE(editCharacter(m, s(u"沈砚"), {s(u" "), {}, {}, {}, 0, {}, {}}), s(u"正名不能空着。"));
  QCOMPARE(editCharacter(m, s(u"沈砚"), {s(u"顾 三娘"), {}, {}, {}, 0, {}, {}}),
           s(u"已经有一张卡叫「顾 三娘」了，换个写法或用别名。"));
  QCOMPARE(editCharacter(m, s(u"沈砚"),
                         {s(u"沈墨"), s(u"沈砚、 砚哥;墨哥"), s(u"漕帮账房"), s(u"dead"), 0,
                          s(u"顾三娘——旧识，周掌柜——东家"), s(u"左手有疤")}),
           QString());
  QVERIFY(!m.chars.contains(s(u"沈砚")));
  const MemCharacter c = m.chars.value(s(u"沈墨"));
  // Aliases split on 、, the full-width semicolon and ;, with each part trimmed; the old name
  // becomes an alias when the card is renamed.
  QCOMPARE(c.aliases, (QStringList{s(u"沈砚"), s(u"砚哥"), s(u"墨哥")}));
  QCOMPARE(c.relations, (QStringList{s(u"顾三娘——旧识"), s(u"周掌柜——东家")}));
  // The card moves to its new key and, with chapter 0 given, its state chapter falls back to
  // maxCh.
  QCOMPARE(c.stateCh, 30);  // no chapter given: the highest merged
  QCOMPARE(c.stateLog.last(), (MemStateEntry{s(u"dead"), 30}));
  QVERIFY(c.confirmed);
  QCOMPARE(cardSavedText(s(u"沈墨"), true), s(u"「沈墨」已存下，标为人工确认。"));
  QCOMPARE(releaseCharacter(m, s(u"沈墨")), s(u"「沈墨」已交回模型管，下次重建会按正文重抽。"));
  QVERIFY(!m.chars[s(u"沈墨")].confirmed);

  const QString id = m.fs.firstKey();
  const std::pair<FsDecision, const char*> decisions[] = {
      {FsDecision::Paid, "paid"}, {FsDecision::Dropped, "dropped"}, {FsDecision::Open, "planted"}};
  // Each decision sets the state and confirms the foreshadow; Open puts it back to planted.
  for (const auto& [d, state] : decisions) {
    QVERIFY(decideForeshadow(m, id, d));
    QCOMPARE(m.fs[id].state, QLatin1String(state));
    QVERIFY(m.fs[id].confirmed);
  }
  // A decided foreshadow is not advanced by a rebuild.
  mergeText(m, "c5", 5, u"【摘要】\n五\n【伏笔】\n血契|\n");
  // The confirmed foreshadow stays planted in chapter 1 even though chapter 5 mentions it again.
  QCOMPARE(m.fs[id].state, s(u"planted"));
  QCOMPARE(m.fs[id].lastCh, 1);
}

void TstMemoryRules::estimates() {
  const struct {
    qsizetype chars;
    qint64 tokens;
    const char16_t* shown;
    const char* cost;
  } rows[] = {{3000, 2220, u"2220", "0.00"},
              {1, 221, u"221", "0.00"},
              {14670, 10000, u"1.0万", "0.01"},
              {300000, 200220, u"20.0万", "0.20"}};
  for (const auto& r : rows) {
    QCOMPARE(chapterEstimate(r.chars), r.tokens);
    QCOMPARE(tokenText(r.tokens), s(r.shown));
    QCOMPARE(costText(r.tokens), QLatin1String(r.cost));
  }
  // tokensOf alone rounds up without the 220 overhead: 4 × 2 ÷ 3 = 2.67 gives 3.
  QCOMPARE(tokensOf(4), 3);
  BookMemory m;
  const QList<MemChapter> chapters{
      {QStringLiteral("c1"), s(u"一"), QStringLiteral("<p>%1</p>").arg(QString(3000, u'雨'))}};
  // The estimate counts plain text, so the <p> tags around 3000 characters add nothing.
  QCOMPARE(pendingEstimateText(m, chapters), s(u"待处理 1 章，预计输入约 2220 token（约 0.00 元）"));
  QCOMPARE(buildConfirmText(1, buildEstimate(chapters, {0})),
           s(u"要给 1 章建记忆，预计消耗约 2220 token。中途可以停，继续时只补没做的章。开跑吗？"));
  QCOMPARE(rebuildAllConfirmText(800, 1776000),
           s(u"要把全部 800 章按新规则重新抽一遍，预计约 177.6万 token（约 1.78 "
             u"元）。你手动定过的伏笔状态不会丢。开跑吗？"));
}

void TstMemoryRules::storage() {
  // An in-memory store keeps the test off disk.
  auto kv = KvStore::open(QStringLiteral(":memory:"));
  QVERIFY(kv);
  // Loading a work that has never been saved gives the empty memory for that id.
  QCOMPARE(loadBookMemory(*kv, QStringLiteral("w1")), emptyMemory("w1"));
  BookMemory m;
  mergeText(m, "c1", 1,
            u"【摘要】\n一\n【人物】\n沈砚|沈公子|账房|死亡|旧识\n【伏笔】\n血契|沈砚\n【事件】\n入城|城门|"
            u"沈砚\n【术语】\n漕帮|帮会\n");
  m.fs.first().paidCh = 3;
  m.fs.first().confirmed = true;
  QVERIFY(saveBookMemory(*kv, QStringLiteral("w1"), m));
  BookMemory back = loadBookMemory(*kv, QStringLiteral("w1"));
  m.workId = QStringLiteral("w1");
  // Loading sets workId, so the round trip only matches once m has it too.
  QCOMPARE(back, m);
  const QJsonObject stored =
      QJsonDocument::fromJson(kv->get(QStringLiteral("penvale:mem-v1:w1"))->toUtf8()).object();
  // The stored JSON carries version 1, a vols object and a synopsis string next to the memory
  // fields.
  QCOMPARE(stored.value(QStringLiteral("v")).toInt(), 1);
  QVERIFY(stored.value(QStringLiteral("vols")).isObject());
  QVERIFY(stored.value(QStringLiteral("synopsis")).isString());

  // Partial or unreadable data: laid over the empty memory, or the empty memory itself.
  kv->set(QStringLiteral("penvale:mem-v1:w2"),
          QStringLiteral(R"({"maxCh":4,"chars":{"沈砚":{"role":"账房"}}})"));
  const BookMemory partial = loadBookMemory(*kv, QStringLiteral("w2"));
  QCOMPARE(partial.maxCh, 4);
  // Partial data is laid over defaults: the card takes its name from its key and its state falls
  // back to unknown.
  QCOMPARE(partial.chars.value(s(u"沈砚")).name, s(u"沈砚"));
  QCOMPARE(partial.chars.value(s(u"沈砚")).state, s(u"unknown"));
  kv->set(QStringLiteral("penvale:mem-v1:w3"), QStringLiteral("{oops"));
  QCOMPARE(loadBookMemory(*kv, QStringLiteral("w3")), emptyMemory("w3"));

  QVERIFY(ignoreIssue(*kv, QStringLiteral("w1"), QStringLiteral("time:2")));
  QVERIFY(ignoreIssue(*kv, QStringLiteral("w1"), QStringLiteral("time:2")));
  // Ignoring the same id twice succeeds both times but stores it once.
  QCOMPARE(loadIgnoredIssues(*kv, QStringLiteral("w1")), QStringList{QStringLiteral("time:2")});

  kv->close();
  // After close() a save fails and logs a warning, which ignoreMessage declares as expected.
  QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("\\[memory\\] 保存失败")));
  QVERIFY(!saveBookMemory(*kv, QStringLiteral("w1"), m));
}

QTEST_GUILESS_MAIN(TstMemoryRules)
#include "tst_memory_rules.moc"
