/*
 * Tests the foreshadowing rules. bookGeometry lays non-temporary chapters on a running character
 * axis, and AnchorCheck matches quoted anchors against chapter text through a BlockTextCache.
 * evaluateForeshadow turns a Foreshadow (its plant, hints, payoff, planned payoff point and
 * status) into a Verdict with a label, a detail text and a Level. It uses chapter thresholds from
 * paceThresholds, or character thresholds when given nullopt. The helpers book, at and planted
 * build uniform books in which chapter i holds the sentence "第i句".
 */
#include <QtTest>

#include "logic/bible/foreshadow_rules.h"
#include "logic/search/block_text.h"
#include "testenv.h"
#include "work_builders.h"

// Registered so these types can travel through QTest data columns and QFETCH.
Q_DECLARE_METATYPE(penvale::bible::Foreshadow)
Q_DECLARE_METATYPE(penvale::WorkDoc)

using namespace penvale;
using namespace penvale::bible;
using penvale::testing::chapter;
using penvale::testing::document;
using penvale::testing::volume;

namespace {

// Ids are zero-based (c0, c1…), while book() gives titles starting at 第1章.
QString cid(int i) { return QStringLiteral("c%1").arg(i); }

/// A book of `n` chapters of `chars` characters spread over `volumes` volumes (equal parts);
/// chapter i holds the sentence "第i句。".
WorkDoc book(int n, qint64 chars = 3000, int volumes = 1) {
  QList<Volume> vols;
  // per is n / volumes rounded up: book(9, 3000, 3) puts 3 chapters in each volume, and book(6,
  // 3000, 2) also gives 3 each.
  const int per = (n + volumes - 1) / volumes;
  for (int v = 0; v < volumes; ++v) {
    QList<Chapter> chs;
    for (int i = v * per; i < std::min(n, (v + 1) * per); ++i)
      chs << chapter(cid(i), QStringLiteral("第%1章").arg(i + 1), QStringLiteral("<p>第%1句。</p>").arg(i),
                     chars);
    vols << volume(QStringLiteral("v%1").arg(v), QStringLiteral("卷%1").arg(v + 1), chs);
  }
  return document(QStringLiteral("书"), vols);
}

// The quote is the chapter's own sentence, which appears once, so any occ above 0 does not match.
TextAnchor at(int chapterIndex, int occ = 0) {
  TextAnchor a;
  a.chapterId = cid(chapterIndex);
  a.quote = QStringLiteral("第%1句").arg(chapterIndex);
  a.occ = occ;
  return a;
}

// Passing std::nullopt for pace makes the verdict go by characters instead of chapter counts.
Verdict evaluate(const Foreshadow& f, const WorkDoc& doc,
                 std::optional<PaceThresholds> pace = paceThresholds({})) {
  search::BlockTextCache cache;
  AnchorCheck check = AnchorCheck::fromCache(cache, doc);
  return evaluateForeshadow(f, bookGeometry(doc), check, QStringLiteral("章"), pace);
}

// Only a title and a plant are set; hints, payoff, plan and status keep their defaults.
Foreshadow planted(int plant) {
  Foreshadow f;
  f.title = QStringLiteral("炉中火");
  f.plant = at(plant);
  return f;
}

}  // namespace

class TestForeshadowRules : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void geometryLeavesTemporaryChaptersOut() {
    WorkDoc doc =
        document(QStringLiteral("书"),
                 {volume(QStringLiteral("v1"), QStringLiteral("第一卷"),
                         {chapter(QStringLiteral("a"), QStringLiteral("一"), {}, 100),
                          chapter(QStringLiteral("tmp"), QStringLiteral("草稿"), {}, 5000, 0, true)}),
                  volume(QStringLiteral("v2"), QStringLiteral("第二卷"),
                         {chapter(QStringLiteral("b"), QStringLiteral("二"), {}, 250)})});
    // The 5000-character temporary chapter is left out: total = 100 + 250 = 350 and only two
    // chapters remain.
    const BookGeometry geo = bookGeometry(doc);
    QCOMPARE(geo.chapters.size(), 2);
    QCOMPARE(geo.total, 350);
    QVERIFY(!geo.find(QStringLiteral("tmp")));
    const GeoChapter* b = geo.find(QStringLiteral("b"));
    // order counts only kept chapters, so "b" is 1, and it starts where "a" ends, at 100.
    QCOMPARE(b->order, 1);
    QCOMPARE(b->start, 100);
    QCOMPARE(b->volumeIndex, 1);
    QCOMPARE(b->volumeTitle, QStringLiteral("第二卷"));
    // charsAfter sums the chapters following "a" (250), and charSpan from "a" to "b" is 100 - 0 =
    // 100. An unknown id gives 0.
    QCOMPARE(charsAfter(geo, QStringLiteral("a")), 250);
    QCOMPARE(chaptersAfter(geo, QStringLiteral("a")), 1);
    QCOMPARE(charSpan(geo, QStringLiteral("b"), QStringLiteral("a")), 100);
    QCOMPARE(charsAfter(geo, QStringLiteral("gone")), 0);
  }

  void anchorValidity_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("quote");
    QTest::addColumn<int>("occ");
    QTest::addColumn<bool>("valid");
    // The rows check occurrence counting and whitespace. occ is zero-based, and occurrences do not
    // overlap: "啊啊啊" holds one "啊啊", so occ 1 is invalid. A double space, &nbsp;, an ideographic
    // space and <br> in the text each match the single space in the quote.
    QTest::newRow("third of three occurrences")
        << u"<p>火起。火起。</p><p>火起。</p>"_qs << u"火起"_qs << 2 << true;
    QTest::newRow("one of three deleted") << u"<p>火起。</p><p>火起。</p>"_qs << u"火起"_qs << 2 << false;
    QTest::newRow("occurrences do not overlap") << u"<p>啊啊啊</p>"_qs << u"啊啊"_qs << 1 << false;
    QTest::newRow("double space in the text") << u"<p>他说  了一句</p>"_qs << u"他说 了一句"_qs << 0 << true;
    QTest::newRow("nbsp in the text") << u"<p>他说&nbsp;了一句</p>"_qs << u"他说 了一句"_qs << 0 << true;
    QTest::newRow("ideographic space") << u"<p>他说\u3000了一句</p>"_qs << u"他说 了一句"_qs << 0 << true;
    QTest::newRow("hard break inside the quote")
        << u"<p>他说<br>了一句</p>"_qs << u"他说 了一句"_qs << 0 << true;
    QTest::newRow("edited away") << u"<p>他什么也没说</p>"_qs << u"他说 了一句"_qs << 0 << false;
  }
  void anchorValidity() {
    QFETCH(QString, html);
    QFETCH(QString, quote);
    QFETCH(int, occ);
    QFETCH(bool, valid);
    const WorkDoc doc =
        document(QStringLiteral("书"), {volume(QStringLiteral("v"), QStringLiteral("卷"),
                                               {chapter(QStringLiteral("c"), QStringLiteral("一"), html)})});
    search::BlockTextCache cache;
    AnchorCheck check = AnchorCheck::fromCache(cache, doc);
    QCOMPARE(check.valid(TextAnchor{QStringLiteral("c"), quote, occ, 0, {}}, bookGeometry(doc)), valid);
  }

  void anchorIntoAMissingOrUnloadedChapter() {
    // "b" has characters but no text yet (its text arrives later): not known, so valid.
    const WorkDoc doc = document(QStringLiteral("书"),
                                 {volume(QStringLiteral("v"), QStringLiteral("卷"),
                                         {chapter(QStringLiteral("b"), QStringLiteral("二"), {}, 40)})});
    search::BlockTextCache cache;
    AnchorCheck check = AnchorCheck::fromCache(cache, doc);
    const BookGeometry geo = bookGeometry(doc);
    QVERIFY(check.valid(TextAnchor{QStringLiteral("b"), QStringLiteral("任何"), 3, 0, {}}, geo));
    // The fourth field appears in the location text as the scene number.
    const TextAnchor gone{QStringLiteral("deleted"), QStringLiteral("火"), 0, 2, {}};
    QVERIFY(!check.valid(gone, geo));
    QCOMPARE(anchorLocation(gone, geo), QStringLiteral("章节已不存在 · 第 2 场"));
  }

  // Below 1000 the plain count is shown. Up to 9999 the unit is thousands with two decimals,
  // trimming a trailing zero but keeping one digit (1200 → 1.2, 5000 → 5.0). From 10000 the unit
  // is ten-thousands with one decimal (123456 → 12.3).
  void amounts_data() {
    QTest::addColumn<qint64>("n");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << qint64(0) << u"0 字"_qs;
    QTest::newRow("999") << qint64(999) << u"999 字"_qs;
    QTest::newRow("1250") << qint64(1250) << u"1.25 千字"_qs;
    QTest::newRow("5000") << qint64(5000) << u"5.0 千字"_qs;
    QTest::newRow("1200") << qint64(1200) << u"1.2 千字"_qs;
    QTest::newRow("10000") << qint64(10000) << u"1.0 万字"_qs;
    QTest::newRow("123456") << qint64(123456) << u"12.3 万字"_qs;
  }
  void amounts() {
    QFETCH(qint64, n);
    QFETCH(QString, text);
    QCOMPARE(amountText(n), text);
  }

  void plannedPoints_data() {
    QTest::addColumn<QString>("plan");
    QTest::addColumn<int>("kind");  // -1 none, 0 volume, 1 chapter
    QTest::addColumn<int>("number");
    // Volume points allow surrounding blanks and a trailing 末, but chapter points with blanks are
    // rejected. Chinese numerals with 两 and 零 are read, surrounding words are allowed, and 集
    // counts as the chapter kind. Zero and non-numbers give no point.
    QTest::newRow("第二卷") << u"第二卷"_qs << 0 << 2;
    QTest::newRow("blanks") << u"  第 3 卷末 "_qs << 0 << 3;
    QTest::newRow("no blanks in a chapter point") << u"第 3 章"_qs << -1 << 0;
    QTest::newRow("第十二章") << u"第十二章"_qs << 1 << 12;
    QTest::newRow("两百") << u"第两百章"_qs << 1 << 200;
    QTest::newRow("一百零五集") << u"大概第一百零五集"_qs << 1 << 105;
    QTest::newRow("二十") << u"第二十章"_qs << 1 << 20;
    QTest::newRow("digits") << u"第12集"_qs << 1 << 12;
    QTest::newRow("第零章 ignored") << u"第零章"_qs << -1 << 0;
    QTest::newRow("not a number") << u"第几章"_qs << -1 << 0;
    QTest::newRow("no point") << u"还未定"_qs << -1 << 0;
  }
  void plannedPoints() {
    QFETCH(QString, plan);
    QFETCH(int, kind);
    QFETCH(int, number);
    const auto p = planPoint(plan);
    QCOMPARE(p.has_value(), kind >= 0);
    if (p) {
      QCOMPARE(int(p->kind), kind);
      QCOMPARE(p->number, number);
    }
  }

  void verdicts_data() {
    QTest::addColumn<Foreshadow>("fs");
    QTest::addColumn<WorkDoc>("doc");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<int>("level");

    // Chapters hold 3000 characters and the plant is in c0. In book(41), 40 chapters follow: 40 ×
    // 3000 = 120000, shown as 12.0 万字, which reaches the yellow line.
    Foreshadow f = planted(0);
    QTest::newRow("std: 40 chapters after the plant")
        << f << book(41) << u"该安排了"_qs << u"悬 12.0 万字 · 40 章，到了 40 章这根线，建议排进这一卷"_qs
        << int(Level::Yellow);
    // A hint in the last chapter resets the repeat check; 39 chapters (11.7 万字) stay green.
    f.hints = {at(39)};
    QTest::newRow("std: 39 chapters after, hinted at the end")
        << f << book(40) << u"正常"_qs << u"悬 11.7 万字 · 39 章"_qs << int(Level::Green);
    f = planted(0);
    // 108 chapters after the plant (32.4 万字) reach red.
    QTest::newRow("std: 108 chapters after")
        << f << book(109) << u"该收了"_qs << u"悬 32.4 万字 · 108 章，超过 108 章，再拖读者要忘了"_qs
        << int(Level::Red);
    // Chapters 4 to 10 follow a hint at 3, seven in all, which triggers the repeat warning. With
    // the hint at 4 (six chapters) the verdict stays green.
    f.hints = {at(3)};
    QTest::newRow("last hint followed by 7 chapters")
        << f << book(11) << u"该复现"_qs << u"距上次提及 7 章，中途提一次读者才不会忘"_qs
        << int(Level::Yellow);
    f.hints = {at(4)};
    QTest::newRow("last hint followed by 6 chapters")
        << f << book(11) << u"正常"_qs << u"悬 3.0 万字 · 10 章"_qs << int(Level::Green);
    f = planted(0);
    f.payoff = at(1);
    // The payoff is one chapter after the plant. A 900-character gap is flagged as too short,
    // while a 3000-character gap is a normal payoff.
    QTest::newRow("paid 900 characters later")
        << f << book(3, 900) << u"间隔太短"_qs << u"埋设到回收只隔 900 字，读者还没忘"_qs
        << int(Level::Yellow);
    QTest::newRow("paid later") << f << book(3) << u"已回收"_qs << u"跨 3.0 千字 收在本章"_qs
                                << int(Level::Green);
    // The payoff points into a chapter id the book does not have, so the verdict is purple.
    f.payoff = TextAnchor{QStringLiteral("deleted"), QStringLiteral("回收句"), 0, 0, {}};
    QTest::newRow("payoff in a deleted chapter")
        << f << book(3) << u"锚点失效"_qs << u"回收那句原文在章节里找不到了，可能被删改"_qs
        << int(Level::Purple);
    f = planted(0);
    // The plant sentence appears only once, so occ 1 matches nothing.
    f.plant->occ = 1;
    QTest::newRow("plant sentence gone")
        << f << book(3) << u"锚点失效"_qs << u"埋设那句原文在章节里找不到了，可能被删改"_qs
        << int(Level::Purple);
    f = planted(0);
    f.planPayoff = QStringLiteral("第二卷");
    // With 9 chapters in 3 volumes the book has reached 卷3, past the planned 第二卷, so red. With 6
    // in 2 it is still in volume two: 5 chapters after the plant, 1.5 万字, green.
    QTest::newRow("第二卷 with the book in volume three")
        << f << book(9, 3000, 3) << u"过了计划点"_qs << u"计划在「第二卷」收，已写到「卷3」，这条还欠着"_qs
        << int(Level::Red);
    QTest::newRow("第二卷 with the book in volume two")
        << f << book(6, 3000, 2) << u"正常"_qs << u"悬 1.5 万字 · 5 章"_qs << int(Level::Green);
    // Without a plant a passed plan is still red but with a different label. An unpassed plan is
    // grey and shows the plan text.
    f.plant.reset();
    QTest::newRow("第二卷 passed without a plant")
        << f << book(9, 3000, 3) << u"计划点已过"_qs
        << u"计划在「第二卷」收，已写到「卷3」，这句还没落到正文里"_qs << int(Level::Red);
    QTest::newRow("plan not passed, no plant")
        << f << book(3) << u"尚未落笔"_qs << u"计划回收：第二卷"_qs << int(Level::Grey);
    f.planPayoff = QStringLiteral("第十二章");
    // A book of exactly 12 chapters counts 第十二章 as passed; 11 chapters do not.
    QTest::newRow("第十二章 in a book of 12")
        << f << book(12) << u"计划点已过"_qs
        << u"计划在「第十二章」收，已写到全书第 12 章，这句还没落到正文里"_qs << int(Level::Red);
    QTest::newRow("第十二章 in a book of 11")
        << f << book(11) << u"尚未落笔"_qs << u"计划回收：第十二章"_qs << int(Level::Grey);
    // 第零章 is not a plan point, so the plan text is shown and the verdict stays grey.
    f.planPayoff = QStringLiteral("第零章");
    QTest::newRow("第零章 ignored") << f << book(12) << u"尚未落笔"_qs << u"计划回收：第零章"_qs
                                    << int(Level::Grey);
    f.planPayoff.clear();
    QTest::newRow("only planned") << f << book(3) << u"尚未落笔"_qs << u"只在计划里，还没写进正文"_qs
                                  << int(Level::Grey);
    f = planted(0);
    f.planPayoff = QStringLiteral("第二卷");
    // Abandoned wins even though the plan point has been passed.
    f.status = FsStatus::Abandoned;
    QTest::newRow("abandoned") << f << book(9, 3000, 3) << u"已放弃"_qs << u"不再计入欠账"_qs
                               << int(Level::Grey);
  }
  void verdicts() {
    QFETCH(Foreshadow, fs);
    QFETCH(WorkDoc, doc);
    QFETCH(QString, label);
    QFETCH(QString, detail);
    QFETCH(int, level);
    const Verdict v = evaluate(fs, doc);
    QCOMPARE(v.label, label);
    QCOMPARE(v.detail, detail);
    QCOMPARE(int(v.level), level);
  }

  void verdictsWithoutThresholdsGoByCharacters_data() {
    QTest::addColumn<int>("chapters");
    QTest::addColumn<int>("hint");  // -1: none
    QTest::addColumn<QString>("label");
    // The character thresholds are checked here. 41 chapters leave 400000 characters after the
    // plant, which is red, and 16 chapters leave 150000, which is yellow. The details omit the
    // chapter-threshold wording. A hint at 7 of 10 leaves 20000 characters, enough for the repeat
    // warning; a hint at 8 leaves 10000, which stays green.
    QTest::addColumn<QString>("detail");
    // 10,000 characters a chapter; the plant is in the first.
    QTest::newRow("400,000 after") << 41 << -1 << u"该收了"_qs << u"悬 40.0 万字 · 40 章，再拖读者要忘了"_qs;
    QTest::newRow("150,000 after") << 16 << -1 << u"该安排了"_qs
                                   << u"悬 15.0 万字 · 15 章，建议排进这一卷"_qs;
    QTest::newRow("20,000 after the last hint")
        << 10 << 7 << u"该复现"_qs << u"距上次提及 2.0 万字，中途提一次读者才不会忘"_qs;
    QTest::newRow("10,000 after the last hint") << 10 << 8 << u"正常"_qs << u"悬 9.0 万字 · 9 章"_qs;
  }
  void verdictsWithoutThresholdsGoByCharacters() {
    QFETCH(int, chapters);
    QFETCH(int, hint);
    QFETCH(QString, label);
    QFETCH(QString, detail);
    Foreshadow f = planted(0);
    if (hint >= 0) f.hints = {at(hint)};
    const Verdict v = evaluate(f, book(chapters, 10000), std::nullopt);
    QCOMPARE(v.label, label);
    QCOMPARE(v.detail, detail);
  }

  // Only one threshold per pace name is checked.
  void paceThresholdsByPace() {
    QCOMPARE(paceThresholds(u"light"_qs).dangerCh, 54);
    QCOMPARE(paceThresholds(u"fine"_qs).repeatCh, 10);
    QCOMPARE(paceThresholds(u"fast"_qs).warnCh, 40);
  }

  void payoffBeforePlantRefused() {
    const BookGeometry geo = bookGeometry(book(5));
    // A payoff in an earlier chapter than the plant is refused; the same chapter or a later one is
    // allowed.
    QVERIFY(!payoffAllowed(geo, at(3), at(2)));
    QVERIFY(payoffAllowed(geo, at(3), at(3)));
    QVERIFY(payoffAllowed(geo, at(3), at(4)));
  }

  void editorMarksOfAChapter() {
    Foreshadow a = planted(1);
    a.hints = {at(2), at(1, 1)};
    a.payoff = at(1, 2);
    Foreshadow b;
    b.plant = at(1);
    Foreshadow gone = planted(1);
    gone.status = FsStatus::Abandoned;
    // For c1, a's plant, in-chapter hint and payoff come in that order with their occ values, and
    // its hint in c2 is left out. b has no title and is labelled 伏笔. The abandoned entry gives no
    // mark.
    const QList<FsMarkSpec> marks = editorMarks({a, b, gone}, cid(1));
    const QList<FsMarkSpec> expected = {{u"第1句"_qs, 0, u"plant"_qs, u"炉中火"_qs},
                                        {u"第1句"_qs, 1, u"hint"_qs, u"炉中火"_qs},
                                        {u"第1句"_qs, 2, u"payoff"_qs, u"炉中火"_qs},
                                        {u"第1句"_qs, 0, u"plant"_qs, u"伏笔"_qs}};
    QCOMPARE(marks, expected);
    QVERIFY(editorMarks({a}, cid(7)).isEmpty());
  }
};

PENVALE_TEST_MAIN(TestForeshadowRules)
#include "tst_foreshadow_rules.moc"
