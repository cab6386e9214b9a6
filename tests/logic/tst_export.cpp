/*
 * Tests the export pipeline from chapter HTML to finished output. blockTexts splits HTML into text
 * blocks. renderText and exportItems turn a WorkDoc plus ExportOptions into CRLF TXT with
 * ideographic indents, or into LF Markdown. prepareExport and batchFiles cut a whole work into
 * numbered per-chapter files, which writeExport and runExport hand to an ExportWriter while
 * honouring a CancelToken. Panel helpers produce presets, notes, clipboard text and a submission
 * card. Most cases share the novel() and script() fixtures and build options through opts().
 * Expected text comes from crlf() and lf(), which also end the last line.
 */
#include <QtTest>

#include "host/places.h"
#include "logic/exchange/export_render.h"
#include "logic/exchange/export_service.h"
#include "store/kvstore.h"
#include "temp_places.h"
#include "testenv.h"
#include "work_builders.h"

using namespace penvale;
using namespace penvale::exchange;
using penvale::testing::chapter;

namespace {

// A novel whose chapters show every way blocks can be glued: an author's own indent, a hard
// break, a list, a quote, a temporary chapter, an untitled chapter and an untitled volume.
WorkDoc novel() {
  // Marked temporary: no expected output below contains its body, and its 5 characters are left
  // out of the submission card's count.
  Chapter scratch = chapter(u"c2"_qs, u"草稿"_qs, u"<p>不该出现</p>"_qs, 5);
  scratch.temporary = true;
  return WorkDoc{
      u"长夜"_qs,
      {Volume{u"v1"_qs,
              u"第一卷 开端"_qs,
              {chapter(u"c1"_qs, u"第一章 出发"_qs,
                       u"<p>　　已有缩进</p><p>第二段<br>硬换行</p><ul><li>甲</li><li>乙</li></ul>"_qs, 12),
               scratch, chapter(u"c3"_qs, u"  "_qs, u"<p>无题正文</p>"_qs, 4)}},
       Volume{u"v2"_qs,
              QString(),
              {chapter(u"c4"_qs, u"第三章\t  夜"_qs, u"<blockquote><p>引文</p></blockquote>"_qs, 2)}}}};
}

// In script fixtures, paragraphs starting with △ become numbered scenes and "name：line" paragraphs
// become a name plus dialogue. The second episode shows that numbering restarts at 1 and that an
// ASCII colon also splits.
WorkDoc script() {
  return WorkDoc{
      u"剧本"_qs,
      {Volume{u"v1"_qs,
              u"第一季"_qs,
              {chapter(u"e1"_qs, u"第一集"_qs,
                       u"<p>△ 夜，客栈</p><p>李逍遥：掌柜的，来壶酒！</p><p>旁白：</p>"
                       u"<p>3号：不是名字</p><p>他说，今天：下雨</p><p>△ 日，街市</p><p>△ 夜，城门</p>"_qs),
               chapter(u"e2"_qs, u"第二集"_qs, u"<p>△ 晨</p><p>阿奴: 早</p>"_qs)}}}};
}

// Appends a terminator after the last line too, so {"a", {}, "b"} gives "a\r\n\r\nb\r\n", with the
// empty entry making a blank line.
QString crlf(const QStringList& lines) { return lines.join(u"\r\n") + u"\r\n"; }
QString lf(const QStringList& lines) { return lines.join(u'\n') + u'\n'; }

// Fields not set here keep ExportOptions defaults; the first txt row shows those defaults print
// titles and indent body text.
ExportOptions opts(ExportFormat f, ExportScope s = ExportScope::All, WorkKind k = WorkKind::Novel) {
  ExportOptions o;
  o.format = f;
  o.scope = s;
  o.kind = k;
  return o;
}

}  // namespace

class TestExport : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void blocksAreNeverGlued_data();
  void blocksAreNeverGlued();
  void texts_data();
  void texts();
  void scriptItems();
  void fileBases_data();
  void fileBases();
  void batchIsTheDefault();
  void batchMarkdownIsLfThroughout();
  void chapterHtmlComesFromTheReader();
  void stoppedExportLeavesNoFile_data();
  void stoppedExportLeavesNoFile();
  void clipboardAndCount();
  void presetsAndNotes();
  void submissionCard();
};

// Each row pairs chapter HTML with the blocks it must yield. The rows cover trimming of ASCII and
// ideographic spaces, dropping of empty paragraphs, splitting at <br>, one block per list item and
// quoted paragraph, and decoding of entities with inline marks stripped.
void TestExport::blocksAreNeverGlued_data() {
  QTest::addColumn<QString>("html");
  QTest::addColumn<QStringList>("blocks");
  QTest::newRow("paragraphs trimmed, empty dropped")
      << u"<p> 一 </p><p></p><p>　　二</p>"_qs << QStringList{u"一"_qs, u"二"_qs};
  QTest::newRow("hard break splits") << u"<p>上<br>下<br/></p>"_qs << QStringList{u"上"_qs, u"下"_qs};
  QTest::newRow("list items each") << u"<ol><li>甲</li><li><p>乙</p></li></ol>"_qs
                                   << QStringList{u"甲"_qs, u"乙"_qs};
  QTest::newRow("quote and heading") << u"<h2>标题</h2><blockquote><p>一</p><p>二</p></blockquote>"_qs
                                     << QStringList{u"标题"_qs, u"一"_qs, u"二"_qs};
  QTest::newRow("entities and marks")
      << u"<p>a &lt;b&gt; <strong>粗</strong>&amp;c</p>"_qs << QStringList{u"a <b> 粗&c"_qs};
}

void TestExport::blocksAreNeverGlued() {
  QFETCH(QString, html);
  QFETCH(QStringList, blocks);
  QCOMPARE(blockTexts(html), blocks);
}

// The whole-novel txt row uses two blank lines before each volume and chapter title. The chapter
// titled "  " prints no title and no gap. The untitled second volume prints no heading. Body text
// already indented is not indented twice.
void TestExport::texts_data() {
  QTest::addColumn<WorkDoc>("doc");
  QTest::addColumn<ExportOptions>("options");
  QTest::addColumn<QString>("expected");

  QTest::newRow("txt whole novel: indent once, blank lines, temporary left out")
      << novel() << opts(ExportFormat::Txt)
      << crlf({u"长夜"_qs,
               {},
               {},
               u"第一卷 开端"_qs,
               {},
               {},
               u"第一章 出发"_qs,
               u"　　已有缩进"_qs,
               u"　　第二段"_qs,
               u"　　硬换行"_qs,
               u"　　甲"_qs,
               u"　　乙"_qs,
               u"　　无题正文"_qs,
               {},
               {},
               u"第三章\t  夜"_qs,
               u"　　引文"_qs});
  // In volume scope the work title is still printed, but with titles off no heading or blank line
  // appears. With indent off, the author's own ideographic indent is stripped as well.
  ExportOptions noIndent = opts(ExportFormat::Txt, ExportScope::Volume);
  noIndent.volumeId = u"v1"_qs;
  noIndent.indent = false;
  noIndent.includeTitles = false;
  QTest::newRow("txt volume, no titles, no indent")
      << novel() << noIndent
      << crlf({u"长夜"_qs, u"已有缩进"_qs, u"第二段"_qs, u"硬换行"_qs, u"甲"_qs, u"乙"_qs, u"无题正文"_qs});
  // Chapter scope starts at the chapter title; the tab inside the title is kept verbatim.
  ExportOptions one = opts(ExportFormat::Txt, ExportScope::Chapter);
  one.chapterId = u"c4"_qs;
  QTest::newRow("chapter scope: no work or volume title")
      << novel() << one << crlf({u"第三章\t  夜"_qs, u"　　引文"_qs});
  // Markdown uses #, ## and ### for work, volume and chapter, puts a blank line between every
  // block and never indents. The untitled volume again produces no ## line.
  QTest::newRow("markdown whole novel") << novel() << opts(ExportFormat::Markdown)
                                        << lf({u"# 长夜"_qs,
                                               {},
                                               u"## 第一卷 开端"_qs,
                                               {},
                                               u"### 第一章 出发"_qs,
                                               {},
                                               u"已有缩进"_qs,
                                               {},
                                               u"第二段"_qs,
                                               {},
                                               u"硬换行"_qs,
                                               {},
                                               u"甲"_qs,
                                               {},
                                               u"乙"_qs,
                                               {},
                                               u"无题正文"_qs,
                                               {},
                                               u"### 第三章\t  夜"_qs,
                                               {},
                                               u"引文"_qs});
  // The script txt output prefixes scenes with "N. " and indents dialogue under its name. The
  // empty "旁白：" gives only a name. "3号：" and "他说，今天：" stay plain, unindented paragraphs, so a
  // digit start or a comma before the colon disqualifies a name.
  ExportOptions sc = opts(ExportFormat::Txt, ExportScope::Chapter, WorkKind::Script);
  sc.chapterId = u"e1"_qs;
  QTest::newRow("txt script chapter: scenes numbered, names and lines split")
      << script() << sc
      << crlf({u"第一集"_qs,
               {},
               u"1. △ 夜，客栈"_qs,
               u"李逍遥"_qs,
               u"　　掌柜的，来壶酒！"_qs,
               {},
               u"旁白"_qs,
               u"3号：不是名字"_qs,
               u"他说，今天：下雨"_qs,
               {},
               u"2. △ 日，街市"_qs,
               {},
               u"3. △ 夜，城门"_qs});
  // In Markdown, scene lines and names are bold and dialogue follows its name directly as a "> "
  // quote line.
  QTest::newRow("markdown script") << script()
                                   << opts(ExportFormat::Markdown, ExportScope::All, WorkKind::Script)
                                   << lf({u"# 剧本"_qs,
                                          {},
                                          u"## 第一季"_qs,
                                          {},
                                          u"### 第一集"_qs,
                                          {},
                                          u"**1. △ 夜，客栈**"_qs,
                                          {},
                                          u"**李逍遥**"_qs,
                                          u"> 掌柜的，来壶酒！"_qs,
                                          {},
                                          u"**旁白**"_qs,
                                          {},
                                          u"3号：不是名字"_qs,
                                          {},
                                          u"他说，今天：下雨"_qs,
                                          {},
                                          u"**2. △ 日，街市**"_qs,
                                          {},
                                          u"**3. △ 夜，城门**"_qs,
                                          {},
                                          u"### 第二集"_qs,
                                          {},
                                          u"**1. △ 晨**"_qs,
                                          {},
                                          u"**阿奴**"_qs,
                                          u"> 早"_qs});
  // An empty WorkDoc still yields one heading carrying the placeholder title.
  QTest::newRow("empty title") << WorkDoc{} << opts(ExportFormat::Markdown) << lf({u"# 未命名作品"_qs});
}

void TestExport::texts() {
  QFETCH(WorkDoc, doc);
  QFETCH(ExportOptions, options);
  QFETCH(QString, expected);
  QCOMPARE(renderText(doc, options), expected);
}

void TestExport::scriptItems() {
  // The name part is counted in code points: twelve characters are a name, thirteen are not.
  const auto kindsOf = [](const QString& para) {
    ExportOptions o = opts(ExportFormat::Txt, ExportScope::Chapter, WorkKind::Script);
    o.chapterId = u"x"_qs;
    o.includeTitles = false;
    QList<ItemKind> kinds;
    // Titles are off, so only body items are collected for the single paragraph.
    const WorkDoc d{u"t"_qs, {Volume{u"v"_qs, u"v"_qs, {chapter(u"x"_qs, {}, u"<p>"_qs + para + u"</p>")}}}};
    for (const ExportItem& it : exportItems(d, o)) kinds << it.kind;
    return kinds;
  };
  // Each of these characters lies outside the BMP and takes two QChars, so twelve of them are 24
  // UTF-16 units. The first check passes only if the limit counts code points.
  const QString twelve = QString::fromUcs4(U"𠀀", 1).repeated(12);
  QCOMPARE(kindsOf(twelve + u"：话"), (QList<ItemKind>{ItemKind::Char, ItemKind::Dialogue}));
  QCOMPARE(kindsOf(twelve + u"一：话"), QList<ItemKind>{ItemKind::Para});
  // A name containing 、 is rejected even though it is short.
  QCOMPARE(kindsOf(u"他、她：话"_qs), QList<ItemKind>{ItemKind::Para});
  // A full-width digit at the start is rejected just like an ASCII one.
  QCOMPARE(kindsOf(u"１号：话"_qs), QList<ItemKind>{ItemKind::Para});
}

// The base is the sanitised title followed by "-yyyyMMdd-HHmm". In the first row the space, slash
// and space each become "_", giving three underscores. The ideographic space in the second row is
// replaced too, and a blank title falls back to the placeholder.
void TestExport::fileBases_data() {
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("expected");
  QTest::newRow("space and slash") << u"长夜 / 初稿"_qs << u"长夜___初稿-20261216-0905"_qs;
  QTest::newRow("all hostile characters")
      << u"a\\b:c*d?e\"f<g>h|i　j"_qs << u"a_b_c_d_e_f_g_h_i_j-20261216-0905"_qs;
  QTest::newRow("empty") << u"  "_qs << u"未命名作品-20261216-0905"_qs;
  const QString face = QString::fromUcs4(U"😀", 1);
  // 45 two-unit characters are cut to 40 code points, so no surrogate pair is split.
  QTest::newRow("cut on code points") << face.repeated(45) << face.repeated(40) + u"-20261216-0905";
}

void TestExport::fileBases() {
  QFETCH(QString, title);
  QFETCH(QString, expected);
  // The time carries 59 seconds, yet the base ends at the minute: seconds are dropped, not
  // rounded.
  QCOMPARE(fileBase(title, QDateTime(QDate(2026, 12, 16), QTime(9, 5, 59))), expected);
}

void TestExport::batchIsTheDefault() {
  // The panel's starting choices on a whole novel: one TXT file per chapter, numbered across volumes.
  const PanelChoices c;
  ExportOptions o = opts(c.format, c.scope);
  o.indent = c.indent;
  o.includeTitles = c.includeTitles;
  const QDateTime now(QDate(2026, 12, 16), QTime(10, 30));
  // Whether the result is a batch comes from the oneFilePerChapter flag together with the options;
  // see the isBatch checks below.
  const auto prepared = prepareExport(novel(), o, c.oneFilePerChapter, now);
  QVERIFY(prepared.ok());
  QVERIFY(prepared.value().batch);
  // The folder name is fileBase of the work title at the given time.
  QCOMPARE(prepared.value().files.folder, u"长夜-20261216-1030");
  // Files are numbered 001 upward across both volumes, and the temporary chapter leaves no gap in
  // the numbering. The "  " title becomes "未命名" in the file name but gets no title line. In batch
  // files "\t  " collapses to one space in both the name and the first line, unlike the whole-work
  // render.
  const QList<BatchFile> expected{
      {u"001 第一章 出发.txt"_qs,
       u"第一章 出发\r\n\r\n"_qs +
           crlf({u"　　已有缩进"_qs, u"　　第二段"_qs, u"　　硬换行"_qs, u"　　甲"_qs, u"　　乙"_qs})},
      {u"002 未命名.txt"_qs, crlf({u"　　无题正文"_qs})},
      {u"003 第三章 夜.txt"_qs, u"第三章 夜\r\n\r\n"_qs + crlf({u"　　引文"_qs})},
  };
  QCOMPARE(prepared.value().files.files, expected);

  // Word and the chapter scope are never split.
  QVERIFY(!isBatch(opts(ExportFormat::Docx), true));
  QVERIFY(!isBatch(opts(ExportFormat::Txt, ExportScope::Chapter), true));
  QVERIFY(!isBatch(opts(ExportFormat::Txt), false));

  // The batch reaches the writer as one folder of files; no host → the preview text.
  QString folder;
  QStringList names;
  ExportWriter writer;
  // The fake saveBatch records what it receives and returns a path; writeExport must pass that
  // path through unchanged.
  writer.saveBatch = [&](const QString& f, const QList<host::ExportFile>& files, const tasks::CancelToken&,
                         tasks::Progress&) {
    folder = f;
    for (const auto& file : files) names << file.name;
    return host::Result<QString>::success(u"/out/"_qs + f);
  };
  QCOMPARE(writeExport(prepared.value(), writer).value(), u"/out/长夜-20261216-1030");
  QCOMPARE(names.size(), 3);
  // A default ExportWriter has no saveBatch, and writeExport reports kNoHostExport.
  QCOMPARE(writeExport(prepared.value(), ExportWriter{}).error(), kNoHostExport);
}

// Each Markdown batch file starts with the plain title, a blank line, then blocks separated by
// blank lines. No \r may appear anywhere.
void TestExport::batchMarkdownIsLfThroughout() {
  ExportOptions o = opts(ExportFormat::Markdown);
  const QList<BatchFile> files = batchFiles(novel(), o);
  QCOMPARE(files.size(), 3);
  QCOMPARE(files[0].name, u"001 第一章 出发.md");
  QCOMPARE(files[0].text,
           u"第一章 出发\n\n"_qs +
               lf({u"已有缩进"_qs, {}, u"第二段"_qs, {}, u"硬换行"_qs, {}, u"甲"_qs, {}, u"乙"_qs}));
  for (const BatchFile& f : files) QVERIFY2(!f.text.contains(u'\r'), qPrintable(f.name));
}

void TestExport::stoppedExportLeavesNoFile_data() {
  QTest::addColumn<int>("format");
  QTest::addColumn<bool>("oneFile");
  QTest::addColumn<int>("stopAt");  // the percent at which the author presses stop; -1 never
  QTest::addColumn<QString>("written");
  // Stopping at 20 or 70 percent covers cancellation during rendering and between file writes. In
  // both cases written is empty, meaning nothing may remain.
  QTest::newRow("batch runs through") << int(ExportFormat::Txt) << true << -1 << u"长夜-20261216-1030"_qs;
  QTest::newRow("batch stopped while rendering") << int(ExportFormat::Txt) << true << 20 << QString();
  QTest::newRow("batch stopped between files") << int(ExportFormat::Txt) << true << 70 << QString();
  QTest::newRow("single file runs through")
      << int(ExportFormat::Markdown) << false << -1 << u"长夜-20261216-1030.md"_qs;
  QTest::newRow("single file stopped while rendering") << int(ExportFormat::Docx) << false << 30 << QString();
}

void TestExport::stoppedExportLeavesNoFile() {
  QFETCH(int, format);
  QFETCH(bool, oneFile);
  QFETCH(int, stopAt);
  QFETCH(QString, written);
  testing::TempPlaces tmp;
  const host::Places places(tmp.env());
  // A long enough book that every stage reports several steps.
  WorkDoc doc{u"长夜"_qs, {Volume{u"v1"_qs, u"第一卷"_qs, {}}}};
  // Forty chapters give the progress callback enough steps to cross each stop threshold.
  for (int i = 1; i <= 40; ++i)
    doc.volumes[0].chapters << chapter(QStringLiteral("c%1").arg(i), QStringLiteral("第%1章").arg(i),
                                       QStringLiteral("<p>第%1章的正文。</p>").arg(i), 7);
  tasks::CancelToken stop;
  QList<int> seen;
  // Records every reported percent and cancels once the threshold is reached; runExport must
  // notice the token on a later check.
  tasks::Progress progress([&](int p) {
    seen << p;
    if (stopAt >= 0 && p >= stopAt) stop.cancel();
  });
  const ExportOutcome out =
      runExport(doc, opts(ExportFormat(format)), oneFile, QDateTime(QDate(2026, 12, 16), QTime(10, 30)),
                ExportWriter::forPlaces(places), stop, progress);
  const QDir dir(places.exportDir());
  // Hidden entries are listed so that a leftover temporary file would also fail the test.
  const QStringList left = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  if (written.isEmpty()) {
    QVERIFY(out.stopped);
    QVERIFY(!out.ok);
    QCOMPARE(out.error, host::kExportStopped);
    QCOMPARE(left, QStringList());  // no file, no temporary file, no batch folder
    // The writers check the stop themselves too, up to the moment a file is put in place.
    const auto single = host::saveExport(places, u"a.txt"_qs, "abc", &stop);
    const auto batch = host::saveExportsBatch(places, u"书"_qs, {{u"1.txt"_qs, u"一"_qs}}, &stop);
    QCOMPARE(single.error(), host::kExportStopped);
    QCOMPARE(batch.error(), host::kExportStopped);
    QCOMPARE(dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
  } else {
    QVERIFY2(out.ok, qPrintable(out.error));
    QCOMPARE(out.path, dir.filePath(written));
    QCOMPARE(left, QStringList{written});
    // A batch folder must hold exactly one file per chapter.
    if (oneFile) QCOMPARE(QDir(out.path).entryList(QDir::Files | QDir::Hidden).size(), 40);
    // A completed run must report 100 as its final progress.
    QCOMPARE(seen.last(), 100);
  }
}

void TestExport::chapterHtmlComesFromTheReader() {
  // The chapter in the editor may be newer than the document: the reader's text wins.
  ExportOptions o = opts(ExportFormat::Txt, ExportScope::Chapter);
  o.chapterId = u"c4"_qs;
  // Serves the live text for c4 and the stored content for every other chapter.
  const ChapterHtmlReader live = [](const Chapter& ch) {
    return ch.id == u"c4" ? u"<p>刚打的字</p>"_qs : ch.content;
  };
  QCOMPARE(renderText(novel(), o, live), crlf({u"第三章\t  夜"_qs, u"　　刚打的字"_qs}));
}

void TestExport::clipboardAndCount() {
  ExportOptions o = opts(ExportFormat::Markdown, ExportScope::Chapter);
  o.chapterId = u"c1"_qs;
  o.includeTitles = false;
  o.indent = false;
  // The clipboard text ignores the Markdown format and the titles and indent options: it is CRLF
  // txt with the chapter title and ideographic indents.
  const QString text = clipboardText(novel(), o);
  QCOMPARE(text, crlf({u"第一章 出发"_qs, u"　　已有缩进"_qs, u"　　第二段"_qs, u"　　硬换行"_qs,
                       u"　　甲"_qs, u"　　乙"_qs}));
  // Non-space characters per line are 5 + 4 + 3 + 3 + 1 + 1 = 17. The title's ASCII space, the
  // ideographic indents and the CRLFs are not counted.
  QCOMPARE(nonSpaceCount(text), 5 + 4 + 3 + 3 + 1 + 1);
  // Four code points: the supplementary character counts once despite being two QChars, "a" counts
  // once, and the ASCII and ideographic spaces count zero, giving 2.
  QCOMPARE(nonSpaceCount(QString::fromUcs4(U"𠀀 a\u3000", 4)), 2);

  ExportOptions s = opts(ExportFormat::Txt, ExportScope::Chapter, WorkKind::Script);
  s.chapterId = u"e2"_qs;
  // In script kind, the clipboard uses the script layout: a numbered scene, the name, then
  // indented dialogue.
  QCOMPARE(clipboardText(script(), s), crlf({u"第二集"_qs, {}, u"1. △ 晨"_qs, u"阿奴"_qs, u"　　早"_qs}));
}

void TestExport::presetsAndNotes() {
  PanelChoices c;
  c.format = ExportFormat::Docx;
  c.scope = ExportScope::Chapter;
  c.oneFilePerChapter = false;
  // noteLine describes the current choices in one sentence; here it covers single-chapter scope.
  QCOMPARE(noteLine(c, WorkKind::Novel, u"章"_qs), u"只导出当前这一章");
  // applyPreset returns an explanation and overwrites format, scope and the per-file, indent and
  // titles flags in place.
  QVERIFY(applyPreset(c, Preset::Fanqie).startsWith(u"逐章 TXT、只导正文不带卷名"));
  QCOMPARE(c.format, ExportFormat::Txt);
  QCOMPARE(c.scope, ExportScope::All);
  QVERIFY(c.oneFilePerChapter && c.indent && !c.includeTitles);
  QCOMPARE(noteLine(c, WorkKind::Novel, u"章"_qs),
           u"每一章单独成文件，文件名带序号（001 第一章…），整批放进「笺舟导出」下的一个文件夹里");
  // The second preset differs in turning titles on; switching per-file off afterwards changes the
  // note to whole-work order.
  QVERIFY(applyPreset(c, Preset::Qidian).startsWith(u"逐章 TXT、每章第一行写章节名"));
  QVERIFY(c.includeTitles);
  c.oneFilePerChapter = false;
  QCOMPARE(noteLine(c, WorkKind::Novel, u"章"_qs), u"按卷 / 章顺序导出全部正文");
  // The unit word passed in appears in the script note.
  QVERIFY(noteLine(c, WorkKind::Script, u"集"_qs).startsWith(u"集内以 △ 开头的行"));
  // Preset::None returns an empty explanation and leaves every choice as it was.
  QVERIFY(applyPreset(c, Preset::None).isEmpty());
  QVERIFY(c.includeTitles);  // "自定义" changes nothing
}

void TestExport::submissionCard() {
  // An in-memory store, so nothing persists between runs.
  auto kv = KvStore::open(u":memory:"_qs);
  QVERIFY(kv);
  // With no work id the key is built from the title; with an id, the id replaces the title.
  const QString key = submitProfileKey(QString(), u"长夜"_qs);
  QCOMPARE(key, u"penvale:submit-profile-v1:长夜");
  QCOMPARE(submitProfileKey(u"w1"_qs, u"长夜"_qs), u"penvale:submit-profile-v1:w1");
  // A key that was never saved loads as a default-constructed profile.
  QCOMPARE(loadSubmitProfile(*kv, key), SubmitProfile{});
  const SubmitProfile p{u"夜行人"_qs, u"起点"_qs, QString(), u"历史，穿越"_qs, u"  "_qs};
  QVERIFY(saveSubmitProfile(*kv, key, p));
  QCOMPARE(loadSubmitProfile(*kv, key), p);
  // The size is 12 + 4 + 2 = 18 characters over 3 chapters, leaving out the temporary chapter's 5.
  // Both the empty one-liner and the whitespace-only contact show as "（未填）".
  QCOMPARE(
      exchange::submissionCard(novel(), p, u"章"_qs),
      u"书名：长夜\n作者：夜行人\n平台：起点\n体量：18 字 · 3 章（连载中）\n一句话：（未填）\n标签：历史，穿越\n联系：（未填）"_qs);
}

PENVALE_TEST_MAIN(TestExport)
#include "tst_export.moc"
