// Numbering of new chapters and volumes, the chapter tree's document operations and the finder.
#include <QtTest>

#include "core/ids.h"
#include "logic/workspace/doc_ops.h"
#include "logic/workspace/numbering.h"
#include "testenv.h"
#include "work_builders.h"

using namespace penvale;
using numbering::Style;
using penvale::testing::chapter;

namespace {

// Builds one volume with id v1 whose chapters get ids c1, c2 and so on in title order; numbering
// tests read the added chapter as this volume's last one.
WorkDoc docOfTitles(const QStringList& titles) {
  WorkDoc doc;
  Volume v{QStringLiteral("v1"), QStringLiteral("第一卷"), {}};
  for (int i = 0; i < titles.size(); ++i) v.chapters << chapter(QStringLiteral("c%1").arg(i + 1), titles[i]);
  doc.volumes << v;
  return doc;
}

// Two volumes: A holds a1 (text), a2 (empty), a3 (text); B holds b1 (text).
WorkDoc twoVolumes() {
  // The tests below rely on a1 counting 2 characters, a2 none, and the whole work 6.
  WorkDoc doc;
  doc.volumes << Volume{QStringLiteral("A"),
                        QStringLiteral("第一卷"),
                        {chapter(QStringLiteral("a1"), QStringLiteral("起"), QStringLiteral("<p>甲乙</p>")),
                         chapter(QStringLiteral("a2"), QStringLiteral("承")),
                         chapter(QStringLiteral("a3"), QStringLiteral("转"), QStringLiteral("<p>丙丁</p>"))}};
  doc.volumes << Volume{QStringLiteral("B"),
                        QStringLiteral("第二卷"),
                        {chapter(QStringLiteral("b1"), QStringLiteral("合"), QStringLiteral("<p>戊己</p>"))}};
  return doc;
}

QStringList idsOf(const Volume& v) {
  QStringList out;
  for (const Chapter& c : v.chapters) out << c.id;
  return out;
}

// Fixes the clock at 1767225600000 so new ids and updatedAt stamps can be compared exactly; ids
// defaults to null and only tests that check new ids pass an EditorIds, while script switches the
// outputs checked below from 章 to 集.
docops::OpContext ctxWith(const QString& current, ids::EditorIds* ids = nullptr, bool script = false) {
  docops::OpContext ctx;
  ctx.nowMs = 1767225600000;
  ctx.ids = ids;
  ctx.script = script;
  ctx.currentId = current;
  return ctx;
}

}  // namespace

class TestDocOps : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Ordinary Chinese counting with two special forms: a number starting in the teens drops the
  // leading 一 (13 is 十三), and so does a teen after 百 (115 is 一百十五), but after a zero gap in the
  // thousands the 一 stays (1015 is 一千零一十五). One 零 stands for a gap however wide, as in 1005 and
  // 1050.
  void chineseNumeral_data() {
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("text");
    QTest::newRow("digit") << 7 << QStringLiteral("七");
    QTest::newRow("ten alone") << 10 << QStringLiteral("十");
    QTest::newRow("teens without a leading one") << 13 << QStringLiteral("十三");
    QTest::newRow("round tens") << 20 << QStringLiteral("二十");
    QTest::newRow("tens and units") << 99 << QStringLiteral("九十九");
    QTest::newRow("round hundred") << 100 << QStringLiteral("一百");
    QTest::newRow("zero before a lone unit") << 105 << QStringLiteral("一百零五");
    QTest::newRow("teen after hundred keeps the short form") << 115 << QStringLiteral("一百十五");
    QTest::newRow("hundred and tens") << 120 << QStringLiteral("一百二十");
    QTest::newRow("thousand with a gap") << 1005 << QStringLiteral("一千零五");
    QTest::newRow("thousand with tens") << 1050 << QStringLiteral("一千零五十");
    QTest::newRow("teens after a thousand's gap keep 一") << 1015 << QStringLiteral("一千零一十五");
    QTest::newRow("full thousand") << 2345 << QStringLiteral("二千三百四十五");
  }
  void chineseNumeral() {
    QFETCH(int, n);
    QFETCH(QString, text);
    QCOMPARE(numbering::chineseNumeral(n), text);
  }

  // Every numeral written is read back as the same number, so numbering never skips or repeats.
  void numeralsReadBack() {
    // Covers every number from 1 to 9999 through chapterTitle, so any numeral that titleNumber
    // cannot read back, or reads as another value or style, fails with that title printed.
    for (int n = 1; n <= 9999; ++n) {
      const QString t = numbering::chapterTitle(n, Style::Chinese, false);
      const auto read = numbering::titleNumber(t);
      QVERIFY2(read && read->value == n && read->style == Style::Chinese, qPrintable(t));
    }
  }

  // A number is found after 第 anywhere in the title, with plain, ideographic or no spaces, in
  // ASCII or full-width digits or in Chinese numerals including 两. Zero, digits mixed with
  // numerals, more than eight characters and 万 all reject that match, and the search goes on to a
  // later 第…章 if one exists.
  void titleNumber_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("value");  // 0: no number
    QTest::addColumn<bool>("chinese");
    QTest::newRow("chinese") << QStringLiteral("第一百零五章 雨夜") << 105 << true;
    QTest::newRow("digits with spaces, anywhere") << QStringLiteral("卷二 第 12 回 归来") << 12 << false;
    QTest::newRow("full-width digits") << QStringLiteral("第１２节") << 12 << false;
    QTest::newRow("两 and 集") << QStringLiteral("第两百集") << 200 << true;
    QTest::newRow("ideographic space") << QStringLiteral("第　三　话") << 3 << true;
    QTest::newRow("no pattern") << QStringLiteral("楔子") << 0 << false;
    QTest::newRow("zero in digits") << QStringLiteral("第0章") << 0 << false;
    QTest::newRow("zero in chinese") << QStringLiteral("第零章") << 0 << false;
    QTest::newRow("digits mixed with chinese") << QStringLiteral("第1二章") << 0 << false;
    QTest::newRow("more than eight characters") << QStringLiteral("第一二三四五六七八九章") << 0 << false;
    QTest::newRow("万 is not a numeral character") << QStringLiteral("第一万章") << 0 << false;
    QTest::newRow("later pattern after a broken one") << QStringLiteral("第几章 第3章") << 3 << false;
  }
  void titleNumber() {
    QFETCH(QString, title);
    QFETCH(int, value);
    QFETCH(bool, chinese);
    const auto n = numbering::titleNumber(title);
    // A value of 0 in the data means no number is expected at all, not a parsed zero.
    if (value == 0) {
      QVERIFY(!n);
    } else {
      QVERIFY(n);
      QCOMPARE(n->value, value);
      QCOMPARE(n->style == Style::Chinese, chinese);
    }
  }

  // The new title is one past the highest number found, not the last; its style follows the
  // majority of numbered titles, with ties going to digits. When no title carries a number the
  // position is used, so two unnumbered chapters give 第3章. In script mode the title uses 集 with
  // spaces around the number, including the Chinese style's 第 二 集.
  void newChapterTitle_data() {
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<bool>("script");
    QTest::addColumn<QString>("expected");
    QStringList oneToNine;
    // Built with the same function whose output titleNumber must read, so the row checks the step
    // from 九 to 十.
    for (int i = 1; i <= 9; ++i) oneToNine << numbering::chapterTitle(i, Style::Chinese, false);
    QTest::newRow("第一章…第九章 → 第十章") << oneToNine << false << QStringLiteral("第十章");
    QTest::newRow("第1章, 第2章 → 第3章")
        << QStringList{QStringLiteral("第1章"), QStringLiteral("第2章")} << false << QStringLiteral("第3章");
    QTest::newRow("highest number wins, not the last")
        << QStringList{QStringLiteral("第104章"), QStringLiteral("第3章")} << false
        << QStringLiteral("第105章");
    QTest::newRow("chinese majority sets the style")
        << QStringList{QStringLiteral("第一百零三章"), QStringLiteral("第一百零四章"),
                       QStringLiteral("第5章")}
        << false << QStringLiteral("第一百零五章");
    QTest::newRow("tie goes to digits")
        << QStringList{QStringLiteral("第一章"), QStringLiteral("第2章")} << false << QStringLiteral("第3章");
    QTest::newRow("no numbered title: position")
        << QStringList{QStringLiteral("楔子"), QStringLiteral("雨夜")} << false << QStringLiteral("第3章");
    QTest::newRow("script spaced") << QStringList{QStringLiteral("第 1 集"), QStringLiteral("第 2 集")}
                                   << true << QStringLiteral("第 3 集");
    QTest::newRow("script in chinese style")
        << QStringList{QStringLiteral("第一集")} << true << QStringLiteral("第 二 集");
    QTest::newRow("empty script") << QStringList{} << true << QStringLiteral("第 1 集");
  }
  void newChapterTitle() {
    QFETCH(QStringList, titles);
    QFETCH(bool, script);
    QFETCH(QString, expected);
    ids::EditorIds ids;
    const WorkDoc doc = docOfTitles(titles);
    const auto c = docops::addChapter(doc, QStringLiteral("v1"), ctxWith(QStringLiteral("c1"), &ids, script));
    QVERIFY(c.changed);
    const Chapter& added = c.doc.volumes[0].chapters.last();
    QCOMPARE(added.title, expected);
    // The new chapter's id starts with ch- and the fixed clock, its updatedAt is that clock, and
    // it becomes the current chapter.
    QVERIFY(added.id.startsWith(QStringLiteral("ch-1767225600000-")));
    QCOMPARE(added.updatedAt, 1767225600000);
    QCOMPARE(c.currentId, added.id);
  }

  // The position fallback counts the chapters of every volume up to and including the target.
  void newChapterFallbackCountsEarlierVolumes() {
    // Volume A holds three chapters and B one, none numbered, so a chapter added to B is the fifth
    // of the work and gets 第5章; an unknown volume id leaves the document unchanged.
    WorkDoc doc = twoVolumes();
    const auto c = docops::addChapter(doc, QStringLiteral("B"), ctxWith({}));
    QCOMPARE(c.doc.volumes[1].chapters.last().title, QStringLiteral("第5章"));
    QVERIFY(!docops::addChapter(doc, QStringLiteral("nope"), ctxWith({})).changed);
    // The status bar's button adds to the volume of the current chapter.
    const auto near = docops::addChapterNearCurrent(doc, ctxWith(QStringLiteral("a2")));
    QCOMPARE(near.doc.volumes[0].chapters.size(), 4);
  }

  void volumes() {
    ids::EditorIds ids;
    WorkDoc doc = twoVolumes();
    // A volume added from the chapter tree is numbered after the existing two and keeps the
    // current chapter; the story map's variant gives the bare 第三卷 without the suffix.
    auto added = docops::addVolume(doc, ctxWith(QStringLiteral("a1"), &ids));
    QCOMPARE(added.doc.volumes.last().title, QStringLiteral("第三卷 · 未命名"));
    QVERIFY(added.doc.volumes.last().id.startsWith(QStringLiteral("vol-")));
    QCOMPARE(added.currentId, QStringLiteral("a1"));
    QCOMPARE(docops::mapAddVolume(doc, ctxWith({}, &ids)).doc.volumes.last().title, QStringLiteral("第三卷"));

    // Names are trimmed before storing; a name of only ASCII or ideographic spaces is refused.
    auto renamed = docops::mapRenameVolume(doc, QStringLiteral("A"), QStringLiteral("  上部 "), ctxWith({}));
    QCOMPARE(renamed.doc.volumes[0].title, QStringLiteral("上部"));
    QCOMPARE(renamed.status, QStringLiteral("卷名已改"));
    QVERIFY(!docops::renameVolume(doc, QStringLiteral("A"), QStringLiteral("　 "), ctxWith({})).changed);

    // Moving the first volume up is refused; moving it down swaps it with B.
    QVERIFY(!docops::moveVolume(doc, QStringLiteral("A"), -1, ctxWith({})).changed);
    QCOMPARE(docops::moveVolume(doc, QStringLiteral("A"), +1, ctxWith({})).doc.volumes[0].id,
             QStringLiteral("B"));
  }

  void renameAndDuplicate() {
    ids::EditorIds ids;
    const WorkDoc doc = twoVolumes();
    // Renaming a chapter that is not current writes its row at once.
    auto r = docops::renameChapter(doc, QStringLiteral("a3"), QStringLiteral(" 转折 "),
                                   ctxWith(QStringLiteral("a1")));
    QCOMPARE(r.doc.volumes[0].chapters[2].title, QStringLiteral("转折"));
    QCOMPARE(r.writeChapterId, QStringLiteral("a3"));
    QCOMPARE(r.currentId, QStringLiteral("a1"));
    QVERIFY(!docops::renameChapter(doc, QStringLiteral("a3"), QStringLiteral("  "), ctxWith({})).changed);

    // The copy goes right after its source at index 1, takes the source's content and character
    // count under a new id with （副本） appended, and becomes current.
    auto d = docops::duplicateChapter(doc, QStringLiteral("a1"), ctxWith(QStringLiteral("a3"), &ids));
    QCOMPARE(d.doc.volumes[0].chapters.size(), 4);
    const Chapter& copy = d.doc.volumes[0].chapters[1];
    QCOMPARE(copy.title, QStringLiteral("起（副本）"));
    QCOMPARE(copy.content, doc.volumes[0].chapters[0].content);
    QCOMPARE(copy.chars, doc.volumes[0].chapters[0].chars);
    QVERIFY(copy.id != QStringLiteral("a1"));
    QCOMPARE(d.currentId, copy.id);
  }

  // Moving within a volume swaps with a neighbour and does nothing at either end. Moving to
  // another volume appends at its end, and going past the first or last volume returns an alert
  // instead of a confirmation. In every row the moved chapter stays current.
  void moves_data() {
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("dir");
    QTest::addColumn<QStringList>("volA");
    QTest::addColumn<QStringList>("volB");
    QTest::addColumn<QString>("alert");
    const QStringList a{"a1", "a2", "a3"};
    const QStringList b{"b1"};
    QTest::newRow("first chapter up does nothing") << "move"
                                                   << "a1" << -1 << a << b << QString();
    QTest::newRow("last chapter down does nothing") << "move"
                                                    << "a3" << 1 << a << b << QString();
    QTest::newRow("swap down") << "move"
                               << "a1" << 1 << QStringList{"a2", "a1", "a3"} << b << QString();
    QTest::newRow("to previous volume from the first alerts")
        << "tovol"
        << "a2" << -1 << a << b << QStringLiteral("这已经是第一卷了，没法再往上挪。");
    QTest::newRow("to next volume from the last alerts")
        << "tovol"
        << "b1" << 1 << a << b << QStringLiteral("这已经是最后一卷了，没法再往下挪。");
    QTest::newRow("to next volume appends at its end")
        << "tovol"
        << "a2" << 1 << QStringList{"a1", "a3"} << QStringList{"b1", "a2"} << QString();
  }
  void moves() {
    QFETCH(QString, op);
    QFETCH(QString, id);
    QFETCH(int, dir);
    QFETCH(QStringList, volA);
    QFETCH(QStringList, volB);
    QFETCH(QString, alert);
    const WorkDoc doc = twoVolumes();
    if (op == QLatin1String("tovol")) {
      const auto ask = docops::askChapterToVolume(doc, id, dir);
      QCOMPARE(ask.alert, alert);
      // Only the a2 row reaches this check without an alert, so the confirmation names 承 and 第二卷.
      if (alert.isEmpty()) QCOMPARE(ask.confirm, QStringLiteral("把「承」移到「第二卷」的末尾？"));
    }
    const auto c = op == QLatin1String("move") ? docops::moveChapter(doc, id, dir, ctxWith(id))
                                               : docops::chapterToVolume(doc, id, dir, ctxWith(id));
    // changed is expected exactly when volume A's order differs from the original; every row that
    // changes anything changes A.
    QCOMPARE(c.changed, volA != idsOf(doc.volumes[0]));
    QCOMPARE(idsOf(c.doc.volumes[0]), volA);
    QCOMPARE(idsOf(c.doc.volumes[1]), volB);
    QCOMPARE(c.currentId, id);
  }

  void merge() {
    const WorkDoc doc = twoVolumes();
    // The last chapter of a volume has nothing to merge with, even when another volume follows.
    const auto refuse = docops::askMergeNext(doc, QStringLiteral("a3"), true);
    // The ask returns an alert naming the chapter, and mergeNext refuses on its own too, so the
    // guard does not depend on the caller asking first.
    QCOMPARE(refuse.alert, QStringLiteral("「转」后面没有可以合并的集了。"));
    QVERIFY(!docops::mergeNext(doc, QStringLiteral("a3"), ctxWith({})).changed);

    QCOMPARE(
        docops::askMergeNext(doc, QStringLiteral("a1"), true).confirm,
        QStringLiteral(
            "把「承」并进「起」？\n\n两章正文会接在一起，只留一章（标题用「起」）；合并前自动备份整书。"));

    // a2 (empty) into a1 while a3 is current: no blank paragraph added, row written at once.
    auto m = docops::mergeNext(doc, QStringLiteral("a1"), ctxWith(QStringLiteral("a3")));
    QCOMPARE(idsOf(m.doc.volumes[0]), (QStringList{"a1", "a3"}));
    QCOMPARE(m.doc.volumes[0].chapters[0].content, QStringLiteral("<p>甲乙</p>"));
    // The absorbed a2 comes back as a tombstone and backupFirst asks for a backup before applying;
    // with a3 still current the editor need not reload.
    QCOMPARE(m.tombstones, QStringList{"a2"});
    QCOMPARE(m.writeChapterId, QStringLiteral("a1"));
    QVERIFY(m.backupFirst);
    QCOMPARE(m.currentId, QStringLiteral("a3"));
    QVERIFY(!m.reloadEditor);

    // Two chapters with text, the removed one current: joined by one empty paragraph, recounted.
    m = docops::mergeNext(m.doc, QStringLiteral("a1"), ctxWith(QStringLiteral("a3")));
    const Chapter& merged = m.doc.volumes[0].chapters[0];
    QCOMPARE(merged.content, QStringLiteral("<p>甲乙</p><p></p><p>丙丁</p>"));
    QCOMPARE(merged.chars, 4);
    QCOMPARE(merged.updatedAt, 1767225600000);
    QCOMPARE(m.currentId, QStringLiteral("a1"));
    QVERIFY(m.reloadEditor);
  }

  void deletions() {
    const WorkDoc doc = twoVolumes();
    // An empty chapter is deleted without a question, shown by a default Ask; a chapter with text
    // asks with its character count.
    QCOMPARE(docops::askDeleteChapter(doc, QStringLiteral("a2")), docops::Ask{});
    QCOMPARE(
        docops::askDeleteChapter(doc, QStringLiteral("a1")).confirm,
        QStringLiteral(
            "「起」有 2 "
            "字，确定删除？\n\n删除会同步到云端：别的设备下次同步也会删掉这一章。本机的自动备份里还留着。"));
    // Deleting the current chapter moves current to the next one, a2; deleting another chapter
    // leaves current where it was.
    auto del = docops::deleteChapter(doc, QStringLiteral("a1"), ctxWith(QStringLiteral("a1")));
    QCOMPARE(del.tombstones, QStringList{"a1"});
    QCOMPARE(del.currentId, QStringLiteral("a2"));
    QCOMPARE(docops::deleteChapter(doc, QStringLiteral("a1"), ctxWith(QStringLiteral("b1"))).currentId,
             QStringLiteral("b1"));

    QCOMPARE(docops::askDeleteVolume(doc, QStringLiteral("A"), false).confirm,
             QStringLiteral("「第一卷」下还有 3 章，删除后不可恢复，确定删除整卷？"));
    WorkDoc withEmpty = doc;
    withEmpty.volumes << Volume{QStringLiteral("C"), QStringLiteral("空卷"), {}};
    // A volume with no chapters also needs no confirmation.
    QCOMPARE(docops::askDeleteVolume(withEmpty, QStringLiteral("C"), false), docops::Ask{});

    // A chapter moved from A to B goes with B, not with A.
    auto moved = docops::chapterToVolume(doc, QStringLiteral("a3"), 1, ctxWith(QStringLiteral("b1")));
    // After a3 moves to B, deleting A tombstones only a1 and a2, and current falls to b1.
    auto delA = docops::deleteVolume(moved.doc, QStringLiteral("A"), ctxWith(QStringLiteral("a1")));
    QCOMPARE(delA.tombstones, (QStringList{"a1", "a2"}));
    QCOMPARE(delA.removedVolumeId, QStringLiteral("A"));
    QCOMPARE(delA.currentId, QStringLiteral("b1"));
    auto delB = docops::deleteVolume(delA.doc, QStringLiteral("B"),
                                     delA.currentId.isEmpty() ? ctxWith({}) : ctxWith(delA.currentId));
    // Tombstones follow B's order, b1 then the appended a3; with no volumes left the current id is
    // empty.
    QCOMPARE(delB.tombstones, (QStringList{"b1", "a3"}));
    QVERIFY(delB.doc.volumes.isEmpty());
    QCOMPARE(delB.currentId, QString());

    // The story map's deletion moves the current chapter to the first chapter of the work.
    WorkDoc emptyFirst = doc;
    // The empty volume E comes first, so the map deletion must skip it to land on a1.
    emptyFirst.volumes.prepend(Volume{QStringLiteral("E"), QStringLiteral("空"), {}});
    auto mapDel = docops::mapDeleteVolume(emptyFirst, QStringLiteral("B"), ctxWith(QStringLiteral("b1")));
    QCOMPARE(mapDel.currentId, QStringLiteral("a1"));
    QCOMPARE(mapDel.status, QStringLiteral("删掉了一卷"));
  }

  void mapReorder() {
    const WorkDoc doc = twoVolumes();
    // Dropping a3 on a1 places it before a1, while dropping a1 on a3 places it after a3; a target
    // outside the named volume leaves the document unchanged.
    auto r = docops::mapReorderChapter(doc, QStringLiteral("A"), QStringLiteral("a3"), QStringLiteral("a1"),
                                       ctxWith({}));
    QCOMPARE(idsOf(r.doc.volumes[0]), (QStringList{"a3", "a1", "a2"}));
    r = docops::mapReorderChapter(doc, QStringLiteral("A"), QStringLiteral("a1"), QStringLiteral("a3"),
                                  ctxWith({}));
    QCOMPARE(idsOf(r.doc.volumes[0]), (QStringList{"a2", "a3", "a1"}));
    QVERIFY(!docops::mapReorderChapter(doc, QStringLiteral("A"), QStringLiteral("a1"), QStringLiteral("b1"),
                                       ctxWith({}))
                 .changed);
  }

  void finder() {
    QStringList titles;
    // Twenty-five chapters titled 雨夜 except the fifth. The query is trimmed to 1 and matched
    // against chapter numbers as well as titles: numbers 1, 10 to 19 and 21 contain a 1 and
    // chapter 5 has one in its title, giving 13 rows in chapter order.
    for (int i = 1; i <= 25; ++i) titles << (i == 5 ? QStringLiteral("第1次出海") : QStringLiteral("雨夜"));
    const WorkDoc doc = docOfTitles(titles);
    const auto r = docops::findChapters(doc, QStringLiteral(" 1 "), false);
    QList<int> numbers;
    for (const auto& row : r.rows) numbers << row.number;
    QCOMPARE(numbers, (QList<int>{1, 5, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 21}));
    QCOMPARE(r.headline, QStringLiteral("找到 13 个章"));
    QCOMPARE(r.rows[1].volumeTitle, QStringLiteral("第一卷"));
    QCOMPARE(docops::finderNumberLabel(5, true), QStringLiteral("第 5 集"));

    // Title matching ignores case.
    QCOMPARE(docops::findChapters(docOfTitles({QStringLiteral("Chapter One")}), QStringLiteral("cHAP"), false)
                 .total,
             1);
    QCOMPARE(docops::findChapters(doc, QStringLiteral("雪"), true).headline,
             QStringLiteral("没有匹配的集名"));
    // A query of only an ideographic space is treated as empty and gives no headline.
    QVERIFY(docops::findChapters(doc, QStringLiteral("　"), false).headline.isEmpty());
  }

  // Rows are capped at 120 while total keeps the full count, and the headline mentions the cut
  // only when there is one; the last row is chapter 120, so the cap keeps the first chapters in
  // order.
  void finderLimit_data() {
    QTest::addColumn<int>("chapters");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("headline");
    QTest::newRow("exactly 120") << 120 << 120 << QStringLiteral("找到 120 个章");
    QTest::newRow("121 cut to 120") << 121 << 120 << QStringLiteral("找到 121 个章，只列前 120");
    QTest::newRow("2000 cut to 120") << 2000 << 120 << QStringLiteral("找到 2000 个章，只列前 120");
  }
  void finderLimit() {
    QFETCH(int, chapters);
    QFETCH(int, rows);
    QFETCH(QString, headline);
    const auto r = docops::findChapters(docOfTitles(QStringList(chapters, QStringLiteral("雨夜"))),
                                        QStringLiteral("雨"), false);
    QCOMPARE(r.rows.size(), rows);
    QCOMPARE(r.total, chapters);
    QCOMPARE(r.headline, headline);
    QCOMPARE(r.rows.last().number, rows);
  }

  void texts() {
    WorkDoc doc = twoVolumes();
    // Characters add up to 2 + 0 + 2 + 2 = 6 and are shown plainly; after a1 is set to 12340 the
    // total is 12344, shown as 1.2 万字, and script mode counts 集 instead of 章.
    QCOMPARE(docops::headLine(doc, false), QStringLiteral("4 章 · 6字"));
    doc.volumes[0].chapters[0].chars = 12340;
    QCOMPARE(docops::headLine(doc, true), QStringLiteral("4 集 · 1.2 万字"));
    QCOMPARE(docops::finderPlaceholder(true), QStringLiteral("找集名（支持一个字）"));
    // sceneLabel drops the leading △ and the mixed ASCII and ideographic blanks after it; when
    // nothing is left it gives the unnamed-scene label.
    QCOMPARE(docops::sceneLabel(QStringLiteral("△　 夜　外　码头")), QStringLiteral("夜　外　码头"));
    QCOMPARE(docops::sceneLabel(QStringLiteral("△ ")), QStringLiteral("未命名场景"));
  }
};

PENVALE_TEST_MAIN(TestDocOps)
#include "tst_doc_ops.moc"
