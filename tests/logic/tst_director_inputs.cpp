// What the story map hands the chapter director for one chapter: numbers from the current
// position (a temporary chapter and a stale stored number do not count), the ledger of this
// chapter only (drafts and later chapters left out), the dead without repeats, the cast as
// character titles, the chapter's events, and the health issues not ignored.
#include <QJsonArray>
#include <QTest>

#include "core/bible.h"
#include "logic/continuity/director_inputs.h"
#include "logic/continuity/receipt.h"
#include "testenv.h"
#include "work_builders.h"

using namespace penvale;
using namespace penvale::continuity;
using penvale::testing::chapter;

namespace {

// v1 holds c1, the temporary cT, c2 and c3, where c3 has no body; v2 holds c4. The c3 row expects
// number 3, so cT takes no chapter number.
WorkDoc inputsBook() {
  return testing::document(
      u"长夜"_qs,
      {testing::volume(u"v1"_qs, u"第一卷"_qs,
                       {chapter(u"c1"_qs, u"开篇"_qs, u"<p>雨夜。</p>"_qs),
                        chapter(u"cT"_qs, u"草稿"_qs, u"<p>废稿</p>"_qs, std::nullopt, 0, true),
                        chapter(u"c2"_qs, u"进京"_qs, u"<p>城门开了。</p>"_qs),
                        chapter(u"c3"_qs, u"落榜"_qs, QString())}),
       testing::volume(u"v2"_qs, u"第二卷"_qs, {chapter(u"c4"_qs, u"还乡"_qs, u"<p>回家。</p>"_qs)})});
}

bible::Asset inputsAsset(const QString& id, bible::AssetKind kind, const QString& title,
                         const QStringList& aliases = {}) {
  bible::Asset a;
  a.id = id;
  a.kind = kind;
  a.title = title;
  a.aliases = aliases;
  return a;
}

// 沈砚 carries the alias " 砚哥 " with blanks and an alias equal to the other character's title.
// Setting and Idea assets are mixed in among the characters.
QList<bible::Asset> inputsAssets() {
  return {inputsAsset(u"aS"_qs, bible::AssetKind::Setting, u"书房"_qs),
          inputsAsset(u"aL"_qs, bible::AssetKind::Character, u"林晚"_qs, {u"小林"_qs}),
          inputsAsset(u"aI"_qs, bible::AssetKind::Idea, u"账册缺页"_qs),
          inputsAsset(u"aY"_qs, bible::AssetKind::Character, u"沈砚"_qs, {u" 砚哥 "_qs, u"林晚"_qs})};
}

// storedNo is written as the receipt's chapter number so rows can show it is not used. Confirmed
// receipts get confirmedAt 20, and the others get 0. Each receipt marks one name dead and adds one
// knowledge line naming its chapter id.
Receipt inputsReceipt(const QString& chapterId, int storedNo, bool confirmed, const QString& dead,
                      const QString& time) {
  Receipt r;
  r.chapterId = chapterId;
  r.chapterNo = storedNo;
  r.time = time;
  r.summary = chapterId + u"发生的事"_qs;
  r.chars << CharLine{dead, CharState::Dead, QString(), QString()};
  r.knows << KnowLine{u"沈砚"_qs, chapterId + u"的账册在书房"_qs, u"他看见了账册"_qs, false};
  r.at = 10;
  r.confirmedAt = confirmed ? 20 : 0;
  return r;
}

// Odd i gives "info" and even i gives "warn". Every issue sits on c2 with key k<i>.
QJsonObject inputsIssue(int i) {
  ContinuityIssue issue;
  issue.code = u"time-regress"_qs;
  issue.level = i % 2 ? u"info"_qs : u"warn"_qs;
  issue.chapterId = u"c2"_qs;
  issue.chapterNo = 2;
  issue.message = u"问题%1"_qs.arg(i);
  issue.key = u"k%1"_qs.arg(i);
  return issueToJson(issue);
}

// c1 (柳三 dead) and c4 (赵六 dead) are confirmed, while c2 (王五 dead) is not. Stored numbers 5, 9 and
// 4 differ from the current positions. ev1 is anchored after c2, ev2 has no anchor in v2, and ev3
// points to a missing chapter. The metas for c3 list aY, aS, deleted and aL. There are 14 issues,
// with k3 ignored.
QJsonObject inputsState() {
  QJsonObject entries{
      {u"c1"_qs, receiptToJson(inputsReceipt(u"c1"_qs, 5, true, u"柳三"_qs, u"天启七年三月初五"_qs))},
      {u"c2"_qs, receiptToJson(inputsReceipt(u"c2"_qs, 9, false, u"王五"_qs, u"天启七年三月初九"_qs))},
      {u"c4"_qs, receiptToJson(inputsReceipt(u"c4"_qs, 4, true, u"赵六"_qs, u"天启七年四月"_qs))}};
  QJsonArray issues;
  for (int i = 1; i <= 14; ++i) issues << inputsIssue(i);
  const QJsonArray events{
      QJsonObject{{u"id"_qs, u"ev1"_qs},
                  {u"title"_qs, u"夜探书房"_qs},
                  {u"volumeId"_qs, u"v1"_qs},
                  {u"after"_qs, u"c2"_qs},
                  {u"delta"_qs, u"拿到账册"_qs}},
      QJsonObject{{u"id"_qs, u"ev2"_qs}, {u"title"_qs, u"还乡路上"_qs}, {u"volumeId"_qs, u"v2"_qs}},
      QJsonObject{{u"id"_qs, u"ev3"_qs},
                  {u"title"_qs, u"锚章已删"_qs},
                  {u"volumeId"_qs, u"v1"_qs},
                  {u"after"_qs, u"gone"_qs}}};
  return QJsonObject{
      {u"v"_qs, 2},
      {u"metas"_qs, QJsonObject{{u"c3"_qs, QJsonObject{{u"goal"_qs, u"看榜"_qs},
                                                       {u"cast"_qs, QJsonArray{u"aY"_qs, u"aS"_qs,
                                                                               u"deleted"_qs, u"aL"_qs}}}}}},
      {u"events"_qs, events},
      {u"bible"_qs,
       QJsonObject{{u"premise"_qs, u"书生进京赶考"_qs}, {u"taboos"_qs, u"降智反派、不写无代价打脸"_qs}}},
      {u"ledgers"_qs, QJsonObject{{u"v"_qs, 1}, {u"entries"_qs, entries}}},
      {u"pace"_qs, u"fine"_qs},
      {u"health"_qs,
       QJsonObject{{u"at"_qs, 1}, {u"issues"_qs, issues}, {u"ignored"_qs, QJsonArray{u"k3"_qs}}}}};
}

QStringList titlesOf(const QList<QJsonObject>& events) {
  QStringList out;
  for (const QJsonObject& e : events) out << e.value(u"title"_qs).toString();
  return out;
}

}  // namespace

class TestDirectorInputs : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // memoryDead is the caller's dead list. inMemory and notInMemory are substrings that must and
  // must not appear in the memory text.
  void perChapter_data() {
    QTest::addColumn<QString>("chapterId");
    QTest::addColumn<QStringList>("memoryDead");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("dead");
    QTest::addColumn<QStringList>("inMemory");
    QTest::addColumn<QStringList>("notInMemory");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("receiptSummary");
    QTest::addColumn<bool>("receiptConfirmed");

    const QStringList none;
    // The caller's 陈七 is the only dead name. c1's own receipt, with 柳三 dead, does not feed its own
    // memory.
    QTest::newRow("first chapter: nothing before it")
        << u"c1"_qs << QStringList{u"陈七"_qs} << 1 << u"开篇"_qs << QStringList{u"陈七"_qs} << none
        << QStringList{u"柳三"_qs} << none << u"c1发生的事"_qs << true;
    // c1's confirmed receipt supplies 第1章 and 柳三=死亡. c2's own unconfirmed receipt is still
    // returned as in.receipt, but its 王五 reaches neither memory nor the dead. ev1 hangs after c2,
    // so it belongs to c3, not c2.
    QTest::newRow("draft receipt: stored under its chapter, counted nowhere")
        << u"c2"_qs << none << 2 << u"进京"_qs << QStringList{u"柳三"_qs}
        << QStringList{u"第1章"_qs, u"柳三=死亡"_qs} << QStringList{u"王五"_qs} << none << u"c2发生的事"_qs
        << false;
    // The caller's list with a blank and a repeat yields 陈七 then 柳三. c4's 赵六 is left out as a
    // later chapter. c3 has no receipt, so the summary is empty.
    QTest::newRow("position past a temporary chapter; later ledger left out")
        << u"c3"_qs << QStringList{u"陈七"_qs, u" "_qs, u"柳三"_qs, u"陈七"_qs} << 3 << u"落榜"_qs
        << QStringList{u"陈七"_qs, u"柳三"_qs} << QStringList{u"柳三=死亡"_qs}
        << QStringList{u"王五"_qs, u"赵六"_qs} << QStringList{u"夜探书房"_qs} << QString() << false;
    // ev2 has no anchor and lands on v2's first chapter. 柳三 from v1 carries over, while 王五 stays
    // out because its receipt is unconfirmed.
    QTest::newRow("next volume: events at its start, earlier dead carried")
        << u"c4"_qs << none << 4 << u"还乡"_qs << QStringList{u"柳三"_qs} << QStringList{u"柳三=死亡"_qs}
        << QStringList{u"王五"_qs, u"赵六"_qs} << QStringList{u"还乡路上"_qs} << u"c4发生的事"_qs << true;
  }
  void perChapter() {
    QFETCH(QString, chapterId);
    QFETCH(QStringList, memoryDead);
    QFETCH(int, number);
    QFETCH(QString, title);
    QFETCH(QStringList, dead);
    QFETCH(QStringList, inMemory);
    QFETCH(QStringList, notInMemory);
    QFETCH(QStringList, events);
    QFETCH(QString, receiptSummary);
    QFETCH(bool, receiptConfirmed);

    const DirectorInputs in =
        directorInputsFor(inputsState(), inputsBook(), u"w1"_qs, chapterId, u"正文"_qs, inputsAssets(),
                          memoryDead, u"历史·架空"_qs, false, DirectorTab::Receipt);
    QCOMPARE(in.chapterId, chapterId);
    QCOMPARE(in.chapterNo, number);
    QCOMPARE(in.title, title);
    QCOMPARE(in.deadNames, dead);
    for (const QString& s : inMemory) QVERIFY2(in.memory.contains(s), qPrintable(s + u" | "_qs + in.memory));
    for (const QString& s : notInMemory) {
      QVERIFY2(!in.memory.contains(s), qPrintable(s));
      QVERIFY2(!in.knowledge.contains(s), qPrintable(s));
    }
    QCOMPARE(in.memory.isEmpty(), inMemory.isEmpty());
    // Only what earlier confirmed receipts made known reaches the knowledge text.
    QCOMPARE(in.knowledge.contains(u"c1的账册在书房"_qs), number > 1);
    QVERIFY(!in.knowledge.contains(u"c2的账册"_qs));
    QCOMPARE(titlesOf(in.eventList), events);
    QCOMPARE(in.events.isEmpty(), events.isEmpty());
    // The events text numbers its entries, starting with "1. " and the first title.
    if (!events.isEmpty()) QVERIFY(in.events.startsWith(u"1. "_qs + events.first()));
    QCOMPARE(in.receipt.chapterId, chapterId);
    QCOMPARE(in.receipt.chapterNo, number);  // stored numbers (5, 9) are stale after a reorder
    QCOMPARE(in.receipt.summary, receiptSummary);
    QCOMPARE(in.receipt.confirmed(), receiptConfirmed);
    QCOMPARE(in.body, u"正文"_qs);
    QCOMPARE(in.startTab, DirectorTab::Receipt);
  }

  // Checks the c3 card fields, the bible text and the taboo split. The taboos are split on "、",
  // and the leading 不写 is dropped from 不写无代价打脸. The expected asset order puts both characters (aL,
  // aY, in the given order) ahead of the setting and idea.
  void cardRulesAssetsPaceAndIssues() {
    const DirectorInputs in =
        directorInputsFor(inputsState(), inputsBook(), u"w1"_qs, u"c3"_qs, QString(), inputsAssets(), {},
                          u"历史·架空"_qs, true, DirectorTab::Beats);
    QCOMPARE(in.workId, u"w1"_qs);
    QVERIFY(in.script);
    QCOMPARE(in.classText, u"历史·架空"_qs);
    QCOMPARE(in.card.value(u"goal"_qs).toString(), u"看榜"_qs);
    QCOMPARE(in.bible,
             u"【创作宪法·优先级高于本章临时想法】\n一句话故事：书生进京赶考\n"
             u"绝对不写：降智反派、不写无代价打脸"_qs);
    QCOMPARE(in.tabooWords, (QStringList{u"降智反派"_qs, u"无代价打脸"_qs}));
    // Cast in the card's order, characters only; the deleted card drops out.
    QCOMPARE(in.castNames, (QStringList{u"沈砚"_qs, u"林晚"_qs}));
    QStringList order;
    for (const bible::Asset& a : in.castAssets) order << a.id;
    QCOMPARE(order, (QStringList{u"aL"_qs, u"aY"_qs, u"aS"_qs, u"aI"_qs}));
    QCOMPARE(in.pace, u"fine"_qs);
    // 14 issues, k3 ignored: twelve shown, thirteen counted.
    QCOMPARE(in.canon.size(), 12);
    QCOMPARE(in.canonTotal, 13);
    QStringList keys;
    for (const ContinuityIssue& i : in.canon) keys << i.key;
    QVERIFY(!keys.contains(u"k3"_qs));
    QCOMPARE(keys.first(), u"k1"_qs);
    QCOMPARE(in.kit, QString());
  }

  // With an empty state and an unknown chapter, the number is 0 and pace falls back to "std". The
  // receipt still carries the requested id and is not confirmed.
  void missingChapterAndBlankState() {
    const DirectorInputs in = directorInputsFor(QJsonObject{}, inputsBook(), u"w1"_qs, u"nowhere"_qs,
                                                QString(), {}, {}, QString(), false, DirectorTab::Beats);
    QCOMPARE(in.chapterNo, 0);
    QCOMPARE(in.pace, u"std"_qs);
    QVERIFY(in.memory.isEmpty() && in.knowledge.isEmpty() && in.bible.isEmpty());
    QVERIFY(in.canon.isEmpty());
    QCOMPARE(in.canonTotal, 0);
    QCOMPARE(in.receipt.chapterId, u"nowhere"_qs);
    QVERIFY(!in.receipt.confirmed());
  }
};

QTEST_GUILESS_MAIN(TestDirectorInputs)
#include "tst_director_inputs.moc"
