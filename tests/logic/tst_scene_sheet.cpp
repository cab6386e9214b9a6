/*
 * Tests the scene sheet built from a script-like work. They cover the parsing of the text after a
 * △ scene mark into place, time, interior/exterior mark and cast, act labels, and how buildSheet
 * turns volumes and chapters into episodes, scenes, totals and cast counts. They also cover
 * summary lines, scene filtering, dialogue skeletons, rebuilding and replacing a heading, and the
 * Markdown and Word exports with their file names. The Word form is checked by writing the bytes
 * to a temporary file and reading them back through python-docx with the kReadBack script, whose
 * printed lines the test looks up.
 */
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "logic/exchange/export_service.h"
#include "logic/scenes/scene_sheet.h"
#include "logic/search/block_text.h"
#include "testenv.h"
#include "work_builders.h"

using namespace penvale;
using namespace penvale::scenes;
using penvale::testing::chapter;
using penvale::testing::document;
using penvale::testing::volume;

namespace {

// Fixed interpreter path used both by hasPythonDocx and by wordFormReadsBack; when it is missing,
// the Word read-back test is skipped rather than failed.
const QString kPython = QStringLiteral("/usr/bin/python3");
// A fixed time, so the generation-time line in the summaries and the date part of every file name
// stay the same on every run.
const QDateTime kNow(QDate(2026, 3, 5), QTime(9, 7));

// What a reader of the file sees: properties, margins, paragraphs with the runs' sizes,
// colours and effective weight, and per table its width, header repeat, shading, boldness, cell margins,
// widths and rows.
const char* const kReadBack = R"(
import sys, docx
from docx.oxml.ns import qn
d = docx.Document(sys.argv[1])
print("core", d.core_properties.title, d.core_properties.author, sep="|")
s = d.sections[0]
print("margins", *(round(m.emu / 635) for m in (s.top_margin, s.right_margin, s.bottom_margin, s.left_margin)), sep="|")
for p in d.paragraphs:
    runs = ";".join("%s/%s/%s/%s" % (r.text, r.font.size.pt if r.font.size else "-",
                                     r.font.color.rgb if r.font.color and r.font.color.type else "-",
                                     1 if (r.bold if r.bold is not None else p.style.font.bold) else 0)
                    for r in p.runs)
    print("p", p.style.name, p.text, runs, sep="|")
for i, t in enumerate(d.tables):
    pr = t._tbl.tblPr
    w = pr.find(qn("w:tblW"))
    hdr = t.rows[0]._tr
    repeat = hdr.trPr is not None and hdr.trPr.find(qn("w:tblHeader")) is not None
    mar = pr.find(qn("w:tblCellMar"))
    b = pr.find(qn("w:tblBorders")).find(qn("w:insideV"))
    print("table", i, w.get(qn("w:w")), w.get(qn("w:type")), repeat,
          hdr.tc_lst[0].tcPr.find(qn("w:shd")).get(qn("w:fill")),
          all(r.bold for c in t.rows[0].cells for p in c.paragraphs for r in p.runs),
          mar.find(qn("w:top")).get(qn("w:w")), mar.find(qn("w:left")).get(qn("w:w")),
          b.get(qn("w:val")), b.get(qn("w:sz")), b.get(qn("w:color")), sep="|")
    print("widths", i, *[c.width.emu // 635 for c in t.rows[0].cells], sep="|")
    for r, row in enumerate(t.rows):
        print("row", i, r, *[c.text for c in row.cells], sep="|")
)";

// True only if the interpreter starts, exits normally within 30 s and returns 0 on importing docx;
// a missing interpreter makes waitForFinished return false.
bool hasPythonDocx() {
  QProcess p;
  p.start(kPython, {QStringLiteral("-c"), QStringLiteral("import docx")});
  return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Escaping keeps characters such as < and & as literal paragraph text instead of markup.
QString paras(const QStringList& texts) {
  QString html;
  for (const QString& t : texts) html += QStringLiteral("<p>") + t.toHtmlEscaped() + QStringLiteral("</p>");
  return html;
}

/// Three episodes and a temporary chapter: an act heading, a heading with its cast and one
/// without (the cast comes from the speakers), an episode without any heading, a second act.
/// Pipes sit in a title, a place and a speaker's name.
WorkDoc script() {
  // From this work buildSheet yields four scenes: two headed scenes in e1, one untagged scene for
  // the whole of e2, and one in e3. The temporary chapter adds none, and the act paragraphs are
  // not scenes.
  return document(
      QStringLiteral("雪夜 | 行"),
      {volume(
           QStringLiteral("v1"), QStringLiteral("第一卷"),
           {chapter(QStringLiteral("e1"), QStringLiteral("重逢|夜"),
                    paras({QStringLiteral("第一幕"), QStringLiteral("△ 沈宅·书房　夜　内　人物：沈砚、老周"),
                           QStringLiteral("灯下，沈砚 翻着旧账。"), QStringLiteral("沈砚：你来了。"),
                           QStringLiteral("△ 城门口/黄昏/外景"), QStringLiteral("老周：走 吧。"),
                           QStringLiteral("阿|九：等等我！")})),
            chapter(QStringLiteral("tmp"), QStringLiteral("草稿"), paras({QStringLiteral("△ 不算")}), {}, 0,
                    true),
            chapter(QStringLiteral("e2"), QStringLiteral("赶路"),
                    paras({QStringLiteral("马车在雪里走。"), QStringLiteral("老周：快到了。")}))}),
       volume(QStringLiteral("v2"), QStringLiteral("第二卷"),
              {chapter(QStringLiteral("e3"), QStringLiteral("旧案"),
                       paras({QStringLiteral("【第二幕】"), QStringLiteral("△ 衙门|大堂　日　内外景"),
                              QStringLiteral("沈砚：开堂。")}))})});
}

}  // namespace

class TestSceneSheet : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Across these rows, ideographic spaces, slashes, pipes and tabs all split fields. The first
  // time word and the first interior/exterior mark are taken, and every other field joins the
  // place with single spaces. 内外景 reads as 内外, and 外景 as 外.
  void headings_data() {
    QTest::addColumn<QString>("afterMark");
    QTest::addColumn<Heading>("heading");
    QTest::newRow("ideographic spaces and cast")
        << u" 沈宅·书房　夜　内　人物：沈砚、老周"_qs
        << Heading{u"沈宅·书房"_qs, u"夜"_qs, u"内"_qs, {u"沈砚"_qs, u"老周"_qs}};
    QTest::newRow("slashes") << u"城门口/黄昏/外景"_qs << Heading{u"城门口"_qs, u"黄昏"_qs, u"外"_qs, {}};
    QTest::newRow("pipes, tabs, full-width slash, 内外景")
        << u"江边|码头\t雪夜／内外景"_qs << Heading{u"江边 码头"_qs, u"雪夜"_qs, u"内外"_qs, {}};
    // 人物 starts the cast only with a colon, full-width or ASCII. Names split on every separator
    // shown, and blanks and the repeated 甲 drop out.
    QTest::newRow("ASCII colon, every name separator, blanks and duplicates")
        << u"客栈　人物: 甲，乙,丙．丁.戊/己／庚；辛;壬、甲、 "_qs
        << Heading{
               u"客栈"_qs,
               {},
               {},
               {u"甲"_qs, u"乙"_qs, u"丙"_qs, u"丁"_qs, u"戊"_qs, u"己"_qs, u"庚"_qs, u"辛"_qs, u"壬"_qs}};
    // The first name has 13 characters, so only 阿九 remains.
    QTest::newRow("names over 12 dropped")
        << u"人物：一二三四五六七八九十一二三、阿九"_qs << Heading{{}, {}, {}, {u"阿九"_qs}};
    QTest::newRow("the first time and mark win; the rest is place")
        << u"夜　内　雪　外　后院"_qs << Heading{u"雪 外 后院"_qs, u"夜"_qs, u"内"_qs, {}};
    QTest::newRow("人物 without a colon is place")
        << u"人物画廊　日"_qs << Heading{u"人物画廊"_qs, u"日"_qs, {}, {}};
    QTest::newRow("place cut to 40") << QString(45, u'长') << Heading{QString(40, u'长'), {}, {}, {}};
  }
  // Each field is compared on its own, so a failure names the field that differs.
  void headings() {
    QFETCH(QString, afterMark);
    QFETCH(Heading, heading);
    const Heading h = parseHeading(afterMark);
    QCOMPARE(h.place, heading.place);
    QCOMPARE(h.time, heading.time);
    QCOMPARE(h.io, heading.io);
    QCOMPARE(h.cast, heading.cast);
  }

  // An act is 第…幕 or 幕… with a numeral, optionally inside 【】, and a title may follow after an
  // ideographic space, which comes out as an ASCII space. Text glued straight onto the act, a
  // non-numeral and a dialogue line are not acts.
  void acts_data() {
    QTest::addColumn<QString>("paragraph");
    QTest::addColumn<QString>("label");  // empty: not an act heading
    QTest::newRow("第一幕") << u"第一幕"_qs << u"第一幕"_qs;
    QTest::newRow("【第二幕】") << u"【第二幕】"_qs << u"第二幕"_qs;
    QTest::newRow("幕3") << u"幕3"_qs << u"幕3"_qs;
    QTest::newRow("with a title") << u"第十二幕　重逢"_qs << u"第十二幕 重逢"_qs;
    QTest::newRow("a sentence") << u"第一幕戏演完了"_qs << QString();
    QTest::newRow("not a numeral") << u"第几幕"_qs << QString();
    QTest::newRow("dialogue") << u"老周：这一幕真好"_qs << QString();
  }
  void acts() {
    QFETCH(QString, paragraph);
    QFETCH(QString, label);
    // value_or turns "no act" into the empty string, the label column's marker for that case.
    QCOMPARE(actLabel(paragraph).value_or(QString()), label);
  }

  void sheetOfAScript() {
    const SceneSheet sheet = buildSheet(script());
    // The temporary chapter takes no episode number either, so e2 is episode 2.
    QCOMPARE(sheet.episodes.size(), 3);  // the temporary chapter is no episode
    QCOMPARE(sheet.scenes.size(), 4);

    const Scene& study = sheet.scenes[0];
    QCOMPARE(study.chapterId, u"e1"_qs);
    QCOMPARE(study.epNo, 1);
    QCOMPARE(study.no, 1);
    QCOMPARE(study.header, u"沈宅·书房　夜　内　人物：沈砚、老周"_qs);
    QCOMPARE(study.place, u"沈宅·书房"_qs);
    QCOMPARE(study.cast, (QStringList{u"沈砚"_qs, u"老周"_qs}));
    QCOMPARE(study.act, u"第一幕"_qs);
    // The first line is the first body paragraph after the heading, so it is not the heading
    // itself.
    QCOMPARE(study.first, u"灯下，沈砚 翻着旧账。"_qs);
    // Characters, not code units: the blank in "沈砚 翻" is no character.
    QCOMPARE(study.words, qint64(10 + 7));

    const Scene& gate = sheet.scenes[1];
    // sceneIndex counts within the episode, while order counts across the whole sheet. For this
    // scene the two are equal.
    QCOMPARE(gate.sceneIndex, 1);
    QCOMPARE(gate.order, 1);
    QCOMPARE(gate.io, u"外"_qs);
    // The cast comes only from speakers before a colon, so 沈砚, named in the action line of the
    // first scene, is not in this one.
    QCOMPARE(gate.cast, (QStringList{u"老周"_qs, u"阿|九"_qs}));  // no 人物: the speakers
    // 老周：走吧。 gives 6 and 阿|九：等等我！ gives 8.
    QCOMPARE(gate.words, qint64(6 + 8));

    const Scene& road = sheet.scenes[2];  // an episode without headings
    QCOMPARE(road.epNo, 2);
    QCOMPARE(road.header, QString());
    QCOMPARE(road.words, qint64(7 + 7));
    QCOMPARE(road.first, u"马车在雪里走。"_qs);
    QCOMPARE(road.cast, QStringList{u"老周"_qs});
    QCOMPARE(road.act, u"第一幕"_qs);  // the act in force carries over
    QVERIFY(sheet.episodes[1].untagged);

    const Scene& court = sheet.scenes[3];
    QCOMPARE(court.act, u"第二幕"_qs);
    QCOMPARE(court.place, u"衙门 大堂"_qs);
    QCOMPARE(court.io, u"内外"_qs);
    QCOMPARE(court.volTitle, u"第二卷"_qs);

    // Episode words count the whole text, headings and acts included.
    QCOMPARE(sheet.episodes[0].words, qint64(3 + 16 + 10 + 7 + 10 + 6 + 8));
    QCOMPARE(sheet.episodes[0].sceneCount, 2);
    // 3 episodes, 4 scenes, 95 words. 4/3 is 1.33, shown as 1.3, and 95/4 is 23.75, rounded to 24.
    // One episode is untagged.
    QCOMPARE(sheet.totals, (Totals{3, 4, 60 + 14 + 21, 1.3, 24, 1}));
    // Sorted by scene count, highest first: 老周 in 3 scenes over 2 episodes, then 沈砚 with 2 and 2,
    // then 阿|九 with 1 and 1.
    QCOMPARE(sheet.cast, (QList<CastStat>{{u"老周"_qs, 3, 2}, {u"沈砚"_qs, 2, 2}, {u"阿|九"_qs, 1, 1}}));
  }

  void totalsAndThousands_data() {
    QTest::addColumn<QList<int>>("scenesPerEpisode");
    QTest::addColumn<int>("charsPerScene");
    QTest::addColumn<QStringList>("lines");
    // Each heading "△ 场" is 2 characters of the episode.
    QTest::newRow("2.5 scenes, rounded words")
        << QList<int>{3, 2} << 10
        << QStringList{u"2 集 · 5 场 · 60 字"_qs, u"每集平均 2.5 场 · 每场平均 12 字"_qs};
    QTest::newRow("one decimal kept")
        << QList<int>{1, 1, 1} << 3
        << QStringList{u"3 集 · 3 场 · 15 字"_qs, u"每集平均 1.0 场 · 每场平均 5 字"_qs};
    QTest::newRow("thousands") << QList<int>{3} << 410000
                               << QStringList{u"1 集 · 3 场 · 1,230,006 字"_qs,
                                              u"每集平均 3.0 场 · 每场平均 410,002 字"_qs};
    QTest::newRow("five thirds, empty scenes")
        << QList<int>{2, 2, 1} << 0
        << QStringList{u"3 集 · 5 场 · 10 字"_qs, u"每集平均 1.7 场 · 每场平均 2 字"_qs};
  }
  void totalsAndThousands() {
    QFETCH(QList<int>, scenesPerEpisode);
    QFETCH(int, charsPerScene);
    QFETCH(QStringList, lines);
    Volume v = volume(QStringLiteral("v"), QStringLiteral("卷"), {});
    for (int e = 0; e < scenesPerEpisode.size(); ++e) {
      QString html;
      for (int s = 0; s < scenesPerEpisode[e]; ++s)
        html += QStringLiteral("<p>△ 场</p><p>%1</p>").arg(QString(charsPerScene, u'字'));
      v.chapters << chapter(QStringLiteral("e%1").arg(e), QStringLiteral("集"), html);
    }
    const SceneSheet sheet = buildSheet(document(QStringLiteral("t"), {v}));
    // Every episode here has headings, so no untagged line appears, and the generation-time line
    // closes the list.
    QCOMPARE(summaryLines(sheet, kNow), lines + QStringList{u"生成时间 2026-03-05 09:07"_qs});
  }

  void untaggedEpisodesLine() {
    const QStringList lines = summaryLines(buildSheet(script()), kNow);
    // Line index 2 holds the untagged note, because script() has one episode without headings.
    QCOMPARE(lines.value(2), u"有 1 集没写 △ 场景头，按「整集一场」统计"_qs);
  }

  // The orders are sheet-wide scene indexes. A person must be in a scene's cast. A keyword may hit
  // the place, the heading, the first line or a cast name. When both are given, both must match,
  // and a blank keyword is ignored.
  void filter_data() {
    QTest::addColumn<QString>("person");
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QList<int>>("orders");
    QTest::newRow("nothing chosen") << QString() << QString() << QList<int>{0, 1, 2, 3};
    QTest::newRow("person") << u"老周"_qs << QString() << QList<int>{0, 1, 2};
    QTest::newRow("keyword in the place") << QString() << u"城门"_qs << QList<int>{1};
    QTest::newRow("keyword in the heading only") << QString() << u"黄昏"_qs << QList<int>{1};
    QTest::newRow("keyword in the first line") << QString() << u"马车"_qs << QList<int>{2};
    QTest::newRow("keyword in a name") << QString() << u"九"_qs << QList<int>{1};
    QTest::newRow("person and keyword") << u"沈砚"_qs << u"大堂"_qs << QList<int>{3};
    QTest::newRow("blank keyword") << u"沈砚"_qs << u"  "_qs << QList<int>{0, 3};
    QTest::newRow("nobody") << u"无名"_qs << QString() << QList<int>{};
    // 等等 appears only in the second body line of the gate scene.
    QTest::newRow("text after the first line is not searched") << QString() << u"等等"_qs << QList<int>{};
  }
  void filter() {
    QFETCH(QString, person);
    QFETCH(QString, keyword);
    QFETCH(QList<int>, orders);
    QCOMPARE(filterScenes(buildSheet(script()), person, keyword), orders);
  }

  // Only Latin case is folded: ktv finds KTV, while a different letter still finds nothing.
  void keywordIgnoresTheCaseOfLatinLetters() {
    const WorkDoc doc = document(
        {},
        {volume(QStringLiteral("v"), {}, {chapter(QStringLiteral("c"), {}, paras({u"△ KTV包厢　夜"_qs}))})});
    const SceneSheet sheet = buildSheet(doc);
    QCOMPARE(filterScenes(sheet, {}, u"ktv"_qs), QList<int>{0});
    QCOMPARE(filterScenes(sheet, {}, u"包厢"_qs), QList<int>{0});
    QCOMPARE(filterScenes(sheet, {}, u"ktx"_qs), QList<int>{});
  }

  void dialogueSkeleton() {
    const QString text = search::blockText(
        paras({QStringLiteral("开场白"), QStringLiteral("△ 客栈　夜"), QStringLiteral("沈砚：来壶酒。"),
               QStringLiteral("第二幕"), QStringLiteral("他坐下，说：好。"), QStringLiteral("1：不是人名"),
               QStringLiteral("十三个字的名字一二三四五六：长"), QStringLiteral("△ 后院"),
               QStringLiteral("风。")}));
    // Scene 0 holds the paragraphs after the first heading. The text before it (开场白) and the act
    // line 第二幕 are left out.
    const QStringList first = sceneParagraphs(text, 0);
    QCOMPARE(first, (QStringList{u"沈砚：来壶酒。"_qs, u"他坐下，说：好。"_qs, u"1：不是人名"_qs,
                                 u"十三个字的名字一二三四五六：长"_qs}));
    using L = SkeletonLine;
    // A heading line comes first only when the heading is not empty. Prefixes that hold a comma,
    // that are digits or that run to 13 characters stay action lines, not speech.
    QCOMPARE(skeleton(u"客栈　夜"_qs, first),
             (QList<L>{{L::Heading, {}, u"客栈　夜"_qs},
                       {L::Speech, u"沈砚"_qs, u"来壶酒。"_qs},
                       {L::Action, {}, u"他坐下，说：好。"_qs},
                       {L::Action, {}, u"1：不是人名"_qs},
                       {L::Action, {}, u"十三个字的名字一二三四五六：长"_qs}}));
    QCOMPARE(sceneParagraphs(text, 1), QStringList{u"风。"_qs});
    // An index past the last heading yields an empty list.
    QCOMPARE(sceneParagraphs(text, 2), QStringList());
    // Without headings the whole episode is scene 0, and its skeleton has no heading line.
    const QString plain = search::blockText(paras({QStringLiteral("甲：走。"), QStringLiteral("雪停了。")}));
    QCOMPARE(skeleton(QString(), sceneParagraphs(plain, 0)),
             (QList<L>{{L::Speech, u"甲"_qs, u"走。"_qs}, {L::Action, {}, u"雪停了。"_qs}}));
  }

  // Fields are trimmed and empty ones are skipped. People split on any separator and are joined
  // again with 、 after 人物：. With nothing left, only the mark and a blank remain.
  void rebuiltHeading_data() {
    QTest::addColumn<QStringList>("form");  // place, time, mark, people
    QTest::addColumn<QString>("heading");
    QTest::newRow("everything") << QStringList{u"沈宅·书房"_qs, u"夜"_qs, u"内"_qs, u"沈砚、老周"_qs}
                                << u"△ 沈宅·书房　夜　内　人物：沈砚、老周"_qs;
    QTest::newRow("place and mark") << QStringList{u" 城门口 "_qs, QString(), u"外"_qs, QString()}
                                    << u"△ 城门口　外"_qs;
    QTest::newRow("people only") << QStringList{QString(), QString(), QString(), u"甲，乙/丙／丁,戊、 "_qs}
                                 << u"△ 人物：甲、乙、丙、丁、戊"_qs;
    QTest::newRow("nothing") << QStringList{QString(), QString(), QString(), u"、"_qs} << u"△ "_qs;
  }
  void rebuiltHeading() {
    QFETCH(QStringList, form);
    QFETCH(QString, heading);
    QCOMPARE(rebuildHeading(form[0], form[1], form[2], form[3]), heading);
    // What the form writes reads back as what was entered.
    const Heading h = parseHeading(heading.mid(1));
    QCOMPARE(h.place, form[0].trimmed());
    QCOMPARE(h.io, form[2]);
  }

  void headingReplacedOnlyWhereItStillStands() {
    const QString html = paras({QStringLiteral("△ 客栈　夜"), QStringLiteral("甲：来。"),
                                QStringLiteral("△ 后院　日"), QStringLiteral("风。")});
    const auto done = replaceHeading(html, 1, u"后院　日"_qs, u"△ 后院　夜　外"_qs);
    QVERIFY(done);
    QCOMPARE(search::blockText(*done), u"△ 客栈　夜\n甲：来。\n△ 后院　夜　外\n风。"_qs);
    // The text moved on since the sheet was read: the second heading now reads otherwise.
    QVERIFY(!replaceHeading(*done, 1, u"后院　日"_qs, u"△ 别处"_qs));
    // A scene deleted before the write: the index points at another heading or at none.
    QVERIFY(!replaceHeading(html, 0, u"后院　日"_qs, u"△ 别处"_qs));
    // Index 2 and index -1 name no heading at all, so both calls fail.
    QVERIFY(!replaceHeading(html, 2, u"后院　日"_qs, u"△ 别处"_qs));
    QVERIFY(!replaceHeading(html, -1, u"客栈　夜"_qs, u"△ 别处"_qs));
  }

  void markdownForm() {
    // In table cells a pipe turns full-width so it cannot split a column, while the H1 and the
    // episode headings keep it as typed. The scene column puts the act before a ·, and a missing
    // value shows as —.
    const QStringList lines = sheetMarkdown(u"雪夜 | 行"_qs, buildSheet(script()), kNow).split(u'\n');
    const QStringList expected{
        u"# 《雪夜 | 行》场次表"_qs,
        QString(),
        u"> 3 集 · 4 场 · 95 字"_qs,
        u"> 每集平均 1.3 场 · 每场平均 24 字"_qs,
        u"> 有 1 集没写 △ 场景头，按「整集一场」统计"_qs,
        u"> 生成时间 2026-03-05 09:07"_qs,
        QString(),
        u"## 分集总览"_qs,
        QString(),
        u"| 集 | 集名 | 场数 | 字数 |"_qs,
        u"| --- | --- | --- | --- |"_qs,
        u"| 1 | 重逢｜夜 | 2 | 60 |"_qs,
        u"| 2 | 赶路 | 1 | 14 |"_qs,
        u"| 3 | 旧案 | 1 | 21 |"_qs,
        QString(),
        u"## 第 1 集 · 重逢|夜（2 场 / 60 字）"_qs,
        QString(),
        u"| # | 场景 | 时间 | 内外 | 人物 | 字数 | 摘要 |"_qs,
        u"| --- | --- | --- | --- | --- | --- | --- |"_qs,
        u"| 1 | 第一幕·沈宅·书房 | 夜 | 内 | 沈砚、老周 | 17 | 灯下，沈砚 翻着旧账。 |"_qs,
        u"| 2 | 第一幕·城门口 | 黄昏 | 外 | 老周、阿｜九 | 14 | 老周：走 吧。 |"_qs,
        QString(),
        u"## 第 2 集 · 赶路（1 场 / 14 字）"_qs,
        QString(),
        u"| # | 场景 | 时间 | 内外 | 人物 | 字数 | 摘要 |"_qs,
        u"| --- | --- | --- | --- | --- | --- | --- |"_qs,
        u"| 1 | 第一幕·— | — | — | 老周 | 14 | 马车在雪里走。 |"_qs,
        QString(),
        u"## 第 3 集 · 旧案（1 场 / 21 字）"_qs,
        QString(),
        u"| # | 场景 | 时间 | 内外 | 人物 | 字数 | 摘要 |"_qs,
        u"| --- | --- | --- | --- | --- | --- | --- |"_qs,
        u"| 1 | 第二幕·衙门 大堂 | 日 | 内外 | 沈砚 | 6 | 沈砚：开堂。 |"_qs,
        QString(),
        u"## 人物出场"_qs,
        QString(),
        u"| 人物 | 场次 | 出现集数 |"_qs,
        u"| --- | --- | --- |"_qs,
        u"| 老周 | 3 | 2 |"_qs,
        u"| 沈砚 | 2 | 2 |"_qs,
        u"| 阿｜九 | 1 | 1 |"_qs,
        QString()};
    QCOMPARE(lines, expected);
    // A heading without a place shows itself, its pipe kept inside the cell.
    const WorkDoc piped = document(
        {}, {volume(QStringLiteral("v"), {}, {chapter(QStringLiteral("c"), {}, paras({u"△ 夜|内"_qs}))})});
    // With an empty title the default name appears. The heading 夜|内 yields a time and a mark but
    // no place, so the scene column shows the heading text.
    const QString md = sheetMarkdown({}, buildSheet(piped), kNow);
    QVERIFY(md.startsWith(u"# 《未命名作品》场次表\n"_qs));
    QVERIFY(md.contains(u"\n| 1 | 夜｜内 | 夜 | 内 | — | 0 | — |\n"_qs));
  }

  void fileName_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("name");
    QTest::newRow("forbidden characters and blanks")
        << u"雪/夜: \"行\"*?<>|\\ 记"_qs << u"雪_夜___行________记-场次表-20260305-0907.docx"_qs;
    QTest::newRow("no title") << u"  "_qs << u"未命名作品-场次表-20260305-0907.docx"_qs;
    // The title is cut to 40 characters before the suffix and the time stamp from kNow are added.
    QTest::newRow("cut to 40") << QString(45, u'长') << QString(40, u'长') + u"-场次表-20260305-0907.docx"_qs;
  }
  void fileName() {
    QFETCH(QString, title);
    QFETCH(QString, name);
    QCOMPARE(sheetFileName(title, kNow, QStringLiteral("docx")), name);
  }

  void exportThroughTheWriter() {
    QStringList names;
    QByteArray bytes;
    exchange::ExportWriter writer;
    writer.saveFile = [&](const QString& name, const QByteArray& b, const tasks::CancelToken&) {
      names << name;
      bytes = b;
      return host::Result<QString>::success(QStringLiteral("/exports/") + name);
    };
    const SceneSheet sheet = buildSheet(script());
    // A writer without saveFile fails with its own error before any file is written.
    QCOMPARE(exportSheet(u"t"_qs, sheet, u"md"_qs, kNow, {}).error(),
             u"浏览器调试模式下不能写盘，装包后可用"_qs);
    // An empty sheet is refused before saveFile is called, which the empty names list confirms.
    QCOMPARE(exportSheet(u"t"_qs, buildSheet(document(u"t"_qs, {})), u"md"_qs, kNow, writer).error(),
             u"还没有任何场次"_qs);
    QVERIFY(names.isEmpty());
    auto r = exportSheet(u"雪夜 | 行"_qs, sheet, u"md"_qs, kNow, writer);
    QCOMPARE(r.value(), u"/exports/雪夜___行-场次表-20260305-0907.md"_qs);
    QCOMPARE(QString::fromUtf8(bytes), sheetMarkdown(u"雪夜 | 行"_qs, sheet, kNow));
    r = exportSheet(u"雪夜 | 行"_qs, sheet, u"docx"_qs, kNow, writer);
    QCOMPARE(r.value(), u"/exports/雪夜___行-场次表-20260305-0907.docx"_qs);
    // A .docx file is a zip container, and zip data starts with PK.
    QVERIFY(bytes.startsWith("PK"));
  }

  void wordFormReadsBack() {
    if (!hasPythonDocx()) QSKIP("/usr/bin/python3 has no docx module (Debian package python3-docx)");
    const auto bytes = exchange::docx::write(sheetDocx(u"雪夜 | 行"_qs, buildSheet(script()), kNow));
    QVERIFY2(bytes.ok(), qPrintable(bytes.error()));
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("s.docx"));
    QFile f(file);
    // The file must hold all the bytes before python reads it, hence the full-size check and the
    // close.
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes.value()) == bytes.value().size());
    f.close();
    QProcess p;
    p.start(kPython, {QStringLiteral("-c"), QString::fromUtf8(kReadBack), file});
    QVERIFY(p.waitForFinished(60000));
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    const QStringList out = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    // Logs the missing line together with the whole output, so a failure shows what was printed
    // instead.
    const auto has = [&](const QString& line) {
      if (!out.contains(line)) qWarning().noquote() << "missing:" << line << "\n" << out.join(u'\n');
      return out.contains(line);
    };
    QVERIFY(has(u"core|雪夜 | 行-场次表|笺舟"_qs));
    // kReadBack divides EMU by 635, which gives twips: 1134 twips on every side is about 2 cm.
    QVERIFY(has(u"margins|1134|1134|1134|1134"_qs));
    QVERIFY(has(u"p|场次表标题|《雪夜 | 行》场次表|《雪夜 | 行》场次表/-/-/1"_qs));
    QVERIFY(has(
        u"p|场次表摘要|有 1 集没写 △ 场景头，按「整集一场」统计|有 1 集没写 △ 场景头，按「整集一场」统计/-/-/0"_qs));
    // The episode heading: bold title, then the counts at 9 pt in grey.
    QVERIFY(has(
        u"p|场次表小标题|第 1 集 · 重逢|夜　2 场 / 60 字|第 1 集 · 重逢|夜/-/-/1;　2 场 / 60 字/9.0/808080/0"_qs));
    QVERIFY(has(u"p|场次表小标题|人物出场|人物出场/-/-/1"_qs));

    // Overview, one table per episode, cast: widths, header row, and repeat only on episodes.
    QVERIFY(has(u"table|0|5000|pct|False|F2F2F2|True|50|70|single|4|BFBFBF"_qs));
    QVERIFY(has(u"widths|0|900|4600|1000|1200"_qs));
    QVERIFY(has(u"row|0|0|集|集名|场数|字数"_qs));
    // The pipe in the title stays raw in Word cells, so the pipe-joined output line shows it as an
    // extra separator.
    QVERIFY(has(u"row|0|1|1|重逢|夜|2|60"_qs));
    for (int i = 1; i <= 3; ++i) {
      QVERIFY(has(u"table|%1|5000|pct|True|F2F2F2|True|50|70|single|4|BFBFBF"_qs.arg(i)));
      QVERIFY(has(u"widths|%1|600|1600|800|700|2000|800|3138"_qs.arg(i)));
      QVERIFY(has(u"row|%1|0|#|场景|时间|内外|人物|字数|摘要"_qs.arg(i)));
    }
    QVERIFY(has(u"row|1|2|2|第一幕·城门口|黄昏|外|老周、阿|九|14|老周：走 吧。"_qs));
    QVERIFY(has(u"row|2|1|1|第一幕·—|—|—|老周|14|马车在雪里走。"_qs));
    QVERIFY(has(u"table|4|3000|pct|False|F2F2F2|True|50|70|single|4|BFBFBF"_qs));
    QVERIFY(has(u"widths|4|3000|1200|1600"_qs));
    QVERIFY(has(u"row|4|0|人物|场次|出现集数"_qs));
    QVERIFY(has(u"row|4|1|老周|3|2"_qs));
  }

  void castTableOfWordStopsAt200() {
    Volume v = volume(QStringLiteral("v"), {}, {});
    QStringList lines;
    for (int i = 0; i < 205; ++i) lines << QStringLiteral("△ 场　人物：人%1").arg(i);
    v.chapters << chapter(QStringLiteral("c"), {}, paras(lines));
    const SceneSheet sheet = buildSheet(document({}, {v}));
    // The sheet keeps all 205 names. Only the Word cast table stops at 200 rows below its header.
    QCOMPARE(sheet.cast.size(), 205);
    const exchange::docx::Document d = sheetDocx({}, sheet, kNow);
    QCOMPARE(d.tables.last().rows.size(), 1 + 200);
    // Equal counts go by name.
    QCOMPARE(sheet.cast[0].name, u"人0"_qs);
    QCOMPARE(sheet.cast[1].name, u"人1"_qs);
    // Names are compared as strings, so 人10 sorts before 人2.
    QCOMPARE(sheet.cast[2].name, u"人10"_qs);
  }
};

// The offscreen platform is set before QGuiApplication is built, so the tests need no display.
int main(int argc, char** argv) {
  penvale::testing::initTestEnvironment();
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  TestSceneSheet tc;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&tc, argc, argv);
}

#include "tst_scene_sheet.moc"
