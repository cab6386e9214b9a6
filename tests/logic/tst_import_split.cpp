// Splitting old manuscripts into volumes and chapters: heading conventions, the warnings
// the author sees, the suggested title and the preview.
#include <QtTest>

#include "logic/exchange/import_split.h"
#include "testenv.h"

using namespace penvale;
using namespace penvale::exchange;

namespace {

// "卷标题|章标题:段落;段落|章标题:…" for compact comparisons.
QString shape(const ParsedFile& f) {
  // Each volume becomes its title followed by one "title:paras" entry per chapter, so an empty
  // paragraph shows as ";;" and a chapter with no text ends right after its colon. Volumes are
  // joined by " / ", and a file with no volumes yields an empty string.
  QStringList vols;
  for (const ParsedVolume& v : f.volumes) {
    QStringList parts{v.title};
    for (const ParsedChapter& c : v.chapters)
      parts << c.title + QLatin1Char(':') + c.paras.join(QLatin1Char(';'));
    vols << parts.join(QLatin1Char('|'));
  }
  return vols.join(QStringLiteral(" / "));
}

}  // namespace

// Each _data slot adds named rows, and its partner slot runs once per row, fetching the columns by
// name.
class TestImportSplit : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void splits_data();
  void splits();
  void headingKindDependsOnTheTargetKind_data();
  void headingKindDependsOnTheTargetKind();
  void warnings_data();
  void warnings();
  void titleFromFileName_data();
  void titleFromFileName();
  void ownExportTitleLine_data();
  void ownExportTitleLine();
  void previewListsEightChaptersPerVolume();
  void htmlEscapesAndKeepsEmptyParagraphs();
};

void TestImportSplit::splits_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("expected");

  // A chapter's title is its whole heading line, number and words together, and chapters that come
  // before any volume heading go into a volume named 第一卷.
  QTest::newRow("chapters without a volume go to 第一卷, titled by the full line")
      << "novel" << QStringLiteral("第一章 开端\n风起。\n第二章\n云涌。")
      << QStringLiteral("第一卷|第一章 开端:风起。|第二章:云涌。");
  // 一、出发 and 三、归来 open chapters, but the long line with a comma does not, so it becomes a second
  // paragraph of the first chapter.
  QTest::newRow("一、出发 is a heading; a long line with a comma is body text")
      << "novel"
      << QStringLiteral(
             "一、出发\n天亮了。\n二、他们说好了天亮就走，可是谁也没有起来收拾行李\n三、归来\n完。")
      << QStringLiteral(
             "第一卷|一、出发:天亮了。;二、他们说好了天亮就走，可是谁也没有起来收拾行李|三、归来:完。");
  // With no heading at all, the novel kind names its single volume 第一卷 and its chapter 开篇. The
  // blank line between the two paragraphs is not kept as an empty paragraph.
  QTest::newRow("no headings: one volume and 开篇 for a novel")
      << "novel" << QStringLiteral("只是一段随手写的文字。\n\n又一段。")
      << QStringLiteral("第一卷|开篇:只是一段随手写的文字。;又一段。");
  QTest::newRow("no headings: 第一集 and 开场 for a script")
      << "script" << QStringLiteral("内景 客厅 夜。") << QStringLiteral("第一集|开场:内景 客厅 夜。");
  // The stray paragraph comes first, then an empty paragraph, then the chapter's own text, which
  // gives the ";;" in the shape.
  QTest::newRow("text before the first heading joins the first chapter after an empty line")
      << "novel" << QStringLiteral("楔在前面的一段话，没有标题。\n第一章 开端\n正文。")
      << QStringLiteral("第一卷|第一章 开端:楔在前面的一段话，没有标题。;;正文。");
  // Full-width spaces, ASCII spaces and tabs around a line are stripped too: the indented 一段。 and
  // the tabbed 二段。 come out bare.
  QTest::newRow("empty lines: trimmed at the ends, runs collapsed to one")
      << "novel" << QStringLiteral("第一章 甲\n\n\n　　一段。  \n\n\n\n\t二段。\n\n\n")
      << QStringLiteral("第一卷|第一章 甲:一段。;;二段。");
  // Text between a volume heading and that volume's first chapter heading is put into a chapter
  // titled 正文.
  QTest::newRow("text between a volume heading and its first chapter becomes 正文")
      << "novel" << QStringLiteral("第一卷 起\n卷首语在这里。\n第二卷 承\n第一章 开端\n正文。")
      << QStringLiteral("第一卷 起|正文:卷首语在这里。 / 第二卷 承|第一章 开端:正文。");
  // A single # marks a volume, and both ## and ### mark chapters, so 雨夜 and 晴天 become chapters
  // without any 第…章 wording.
  QTest::newRow("Markdown headings mark volumes and chapters whatever their wording")
      << "novel" << QStringLiteral("# 第一卷 风\n## 雨夜\n一段。\n### 晴天\n二段。")
      << QStringLiteral("第一卷 风|雨夜:一段。|晴天:二段。");
  // The BOM is dropped, and both \r\n and a lone \r end a line, so the body splits into two
  // paragraphs.
  QTest::newRow("CRLF, lone CR and a BOM") << "novel" << QStringLiteral("\uFEFF第一章 甲\r\n一段。\r二段。")
                                           << QStringLiteral("第一卷|第一章 甲:一段。;二段。");
  // 序幕拉开了。 stays a paragraph because of its final 。, while 番外 后日谈 has no 。 and opens a new
  // chapter.
  QTest::newRow("a sentence that starts like a heading but ends with 。 is body text")
      << "novel" << QStringLiteral("第一章 甲\n序幕拉开了。\n番外 后日谈\n完。")
      << QStringLiteral("第一卷|第一章 甲:序幕拉开了。|番外 后日谈:完。");
}

void TestImportSplit::splits() {
  QFETCH(QString, kind);
  QFETCH(QString, text);
  QFETCH(QString, expected);
  // Only the volume and chapter structure is compared here. The title and warnings of f are
  // checked in other tests.
  const ParsedFile f = splitText(text, QStringLiteral("稿.txt"), kind);
  QCOMPARE(shape(f), expected);
}

void TestImportSplit::headingKindDependsOnTheTargetKind_data() {
  QTest::addColumn<QString>("line");
  QTest::addColumn<QString>("kind");
  QTest::addColumn<bool>("volume");
  QTest::addColumn<bool>("chapter");
  // A 第…卷 line is a volume heading for both kinds. A 第…集 line is a volume only for a script, and a
  // chapter for a novel.
  QTest::newRow("第3卷 风起, novel") << QStringLiteral("第3卷 风起") << "novel" << true << false;
  QTest::newRow("第3卷 风起, script") << QStringLiteral("第3卷 风起") << "script" << true << false;
  QTest::newRow("第3集, script") << QStringLiteral("第3集") << "script" << true << false;
  QTest::newRow("第3集, novel") << QStringLiteral("第3集") << "novel" << false << true;
  // Full-width digits are read like ASCII digits.
  QTest::newRow("full-width digits") << QStringLiteral("第１２章 夜") << "novel" << false << true;
  // A seven-numeral chapter number is still accepted as a heading.
  QTest::newRow("a seven-numeral chapter number")
      << QStringLiteral("第一千二百三十四章 归") << "novel" << false << true;
}

void TestImportSplit::headingKindDependsOnTheTargetKind() {
  QFETCH(QString, line);
  QFETCH(QString, kind);
  QFETCH(bool, volume);
  QFETCH(bool, chapter);
  // A body line follows the heading so that the heading has text under it and is not dropped as
  // empty.
  const ParsedFile f = splitText(line + QStringLiteral("\n正文。"), QStringLiteral("a.txt"), kind);
  QCOMPARE(f.volumes.size(), 1);
  // Exactly one of the two checks holds. A volume heading puts its text into a chapter titled 正文,
  // while a chapter heading sits under the default 第一卷.
  QCOMPARE(f.volumes.first().title == line, volume);
  QCOMPARE(f.volumes.first().chapters.first().title == line, chapter);
}

void TestImportSplit::warnings_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QStringList>("warnings");
  QTest::addColumn<QString>("expected");

  // Only the two category lines before any text are dropped. The summary paragraph after them
  // still counts as untitled leading text, which explains the second warning and the ";;" join.
  QTest::newRow("leading category lines are blanked and counted")
      << QStringLiteral("作品相关\n内容简介\n\n这是一个很长很长的简介段落。\n第一章 开端\n正文。")
      << QStringList{QStringLiteral("开头的 2 行分类标题（作品相关 / 大纲 之类）已忽略"),
                     QStringLiteral("开头有一段没有标题的正文，已并入第一章开头")}
      << QStringLiteral("第一卷|第一章 开端:这是一个很长很长的简介段落。;;正文。");
  // 目录 comes after the first heading, so it is an ordinary paragraph and raises no warning.
  QTest::newRow("a category line after the text starts is kept")
      << QStringLiteral("第一章 开端\n目录\n正文。") << QStringList{}
      << QStringLiteral("第一卷|第一章 开端:目录;正文。");
  // Headings with nothing under them are kept as empty chapters. The count is 2 because 第三章 丙 does
  // have text.
  QTest::newRow("headings without text (a table of contents)")
      << QStringLiteral("第一章 甲\n第二章 乙\n第三章 丙\n正文。")
      << QStringList{QStringLiteral("有 2 个标题下面没有正文（可能是目录页或空标题）")}
      << QStringLiteral("第一卷|第一章 甲:|第二章 乙:|第三章 丙:正文。");
  // An empty volume heading is dropped with a warning, whereas empty chapters in the row above are
  // kept.
  QTest::newRow("a volume without text is skipped")
      << QStringLiteral("第一卷 空\n第二卷 满\n第一章 甲\n正文。")
      << QStringList{QStringLiteral("卷「第一卷 空」里没有正文，已跳过")}
      << QStringLiteral("第二卷 满|第一章 甲:正文。");
  // Lines the plausibility rules turn down stay body text, but the author is told.
  const QString longHeading = QStringLiteral("第二章 ") + QString(42, QChar(u'风'));
  // 第十六卷 驷苍螭。 is rejected for its final 。, and longHeading for its length: 4 + 42 = 46 characters,
  // over 40. In the example the long line is shown cut short with "…", and both lines stay
  // paragraphs of 第一章 甲.
  QTest::newRow("a volume heading ending in 。 and a chapter heading over 40 characters")
      << QStringLiteral("第一卷 起\n第一章 甲\n正文。\n第十六卷 驷苍螭。\n%1\n又一段。").arg(longHeading)
      << QStringList{QStringLiteral(
             "有 2 行像卷 / 章标题，但以句号等结尾或超过 40 字，没有当标题切开，例如"
             "「第十六卷 驷苍螭。」「第二章 风风风风风风风风风风风风风风风风风风风风…」")}
      << QStringLiteral("第一卷 起|第一章 甲:正文。;第十六卷 驷苍螭。;%1;又一段。").arg(longHeading);
  // All four rejected lines are counted, but the example list stops after the first three.
  QTest::newRow("more turned-down headings than examples: all counted, three shown")
      << QStringLiteral("第一章 甲\n第一卷 一。\n第二卷 二。\n第三卷 三。\n第四卷 四。")
      << QStringList{QStringLiteral("有 4 行像卷 / 章标题，但以句号等结尾或超过 40 字，没有当标题切开，例如"
                                    "「第一卷 一。」「第二卷 二。」「第三卷 三。」")}
      << QStringLiteral("第一卷|第一章 甲:第一卷 一。;第二卷 二。;第三卷 三。;第四卷 四。");
  // Lines that merely begin with 第二场 or 第三部分 are not even counted as rejected headings, so no
  // plausibility warning appears.
  QTest::newRow("sentences that only begin with a number word are not headings")
      << QStringLiteral(
             "第一章 甲\n第二场比赛开始了，观众席上坐满了人，连过道里都挤满了人，大家都在等着看这一场比赛。"
             "\n第三部分的内容写完了。")
      << QStringList{}
      << QStringLiteral(
             "第一卷|第一章 "
             "甲:第二场比赛开始了，观众席上坐满了人，连过道里都挤满了人，大家都在等着看这一场比赛。;"
             "第三部分的内容写完了。");
  // An empty input yields no volumes, so shape gives an empty string, and a single warning is the
  // only output.
  QTest::newRow("an empty file") << QString()
                                 << QStringList{QStringLiteral("没识别到任何内容，确认文件不是空的")}
                                 << QString();
}

void TestImportSplit::warnings() {
  QFETCH(QString, text);
  QFETCH(QStringList, warnings);
  QFETCH(QString, expected);
  // Every row is parsed as a novel, under a file name with no export-time suffix.
  const ParsedFile f = splitText(text, QStringLiteral("a.txt"), QStringLiteral("novel"));
  QCOMPARE(f.warnings, warnings);
  QCOMPARE(shape(f), expected);
}

void TestImportSplit::titleFromFileName_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("title");
  // The _共N章 count and the bracketed state after the title are both cut off.
  QTest::newRow("count and state after the title")
      << QStringLiteral("凡人修仙传_共2446章(完结).txt") << QStringLiteral("凡人修仙传");
  QTest::newRow("upper-case extension") << QStringLiteral("长夜.DOCX") << QStringLiteral("长夜");
  // Surrounding spaces are trimmed, and .markdown is removed like the other extensions.
  QTest::newRow("markdown") << QStringLiteral(" 笔记 .markdown") << QStringLiteral("笔记");
  // Once the count is stripped nothing is left, so the fallback 导入的作品 is used.
  QTest::newRow("nothing left") << QStringLiteral("共12章.md") << QStringLiteral("导入的作品");
  // The -digits-digits suffix is removed, but the underscore inside the title stays.
  QTest::newRow("the time of our own export name")
      << QStringLiteral("长夜_将尽-20261216-1830.txt") << QStringLiteral("长夜_将尽");
  // The U+202E override and the U+0007 control are both removed, leaving only the two title
  // characters.
  QTest::newRow("controls and a bidi override")
      << QStringLiteral("\u202E长\u0007夜.txt") << QStringLiteral("长夜");
}

void TestImportSplit::titleFromFileName() {
  QFETCH(QString, name);
  QFETCH(QString, title);
  QCOMPARE(exchange::titleFromFileName(name), title);
  // splitText gives the same title for an empty text, so the name alone decides it. The kind
  // argument is left at its default.
  QCOMPARE(splitText(QString(), name).title, title);
}

void TestImportSplit::ownExportTitleLine_data() {
  QTest::addColumn<QString>("fileName");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("title");
  QTest::addColumn<QStringList>("warnings");
  QTest::addColumn<QString>("expected");
  // As the TXT and Markdown exports write a whole work.
  const QString txt = QStringLiteral("长夜 将尽\r\n\r\n\r\n第一卷\r\n\r\n\r\n第一章 甲\r\n　　一段。\r\n");
  const QString md = QStringLiteral("# 长夜 将尽\n\n## 第一卷\n\n### 第一章 甲\n\n一段。\n");
  const QString merged = QStringLiteral("开头有一段没有标题的正文，已并入第一章开头");
  // With an export-style name, the first line becomes the work title: 长夜 将尽 replaces the
  // name-derived 长夜_将尽, and the line is not merged into the first chapter.
  QTest::newRow("our TXT") << QStringLiteral("长夜_将尽-20261216-1830.txt") << txt
                           << QStringLiteral("长夜 将尽") << QStringList{}
                           << QStringLiteral("第一卷|第一章 甲:一段。");
  QTest::newRow("our Markdown") << QStringLiteral("长夜_将尽-20261216-1830.md") << md
                                << QStringLiteral("长夜 将尽") << QStringList{}
                                << QStringLiteral("第一卷|第一章 甲:一段。");
  // Without the time suffix, the title comes from the name, and the first line is treated as
  // untitled leading text with the merge warning.
  QTest::newRow("a renamed file is not recognised")
      << QStringLiteral("长夜.txt") << txt << QStringLiteral("长夜") << QStringList{merged}
      << QStringLiteral("第一卷|第一章 甲:长夜 将尽;;一段。");
  // The suffix alone is not enough. A first line that differs from the name-derived title stays
  // body text.
  QTest::newRow("our name over another first line")
      << QStringLiteral("长夜-20261216-1830.txt") << QStringLiteral("别的开头\n第一章 甲\n一段。")
      << QStringLiteral("长夜") << QStringList{merged} << QStringLiteral("第一卷|第一章 甲:别的开头;;一段。");
}

void TestImportSplit::ownExportTitleLine() {
  QFETCH(QString, fileName);
  QFETCH(QString, text);
  QFETCH(QString, title);
  QFETCH(QStringList, warnings);
  QFETCH(QString, expected);
  const ParsedFile f = splitText(text, fileName, QStringLiteral("novel"));
  QCOMPARE(f.title, title);
  QCOMPARE(f.warnings, warnings);
  QCOMPARE(shape(f), expected);
}

void TestImportSplit::previewListsEightChaptersPerVolume() {
  QString text;
  // Eleven chapters of three characters each are followed by a twelfth of 12001 characters. That
  // gives 11 × 3 + 12001 characters in f.chars and 12 chapters in all.
  for (int i = 1; i <= 11; ++i) text += QStringLiteral("第%1章\n字字。\n").arg(i);
  // A chapter far too long is probably several chapters whose headings were missed.
  text += QStringLiteral("第12章 长\n") + QString(12001, QChar(0x5B57));
  const ParsedFile f = splitText(text, QStringLiteral("a.txt"));
  QCOMPARE(f.chapters, 12);
  QCOMPARE(f.chars, 11 * 3 + 12001);
  const QList<PreviewVolume> p = preview(f);
  QCOMPARE(p.size(), 1);
  QCOMPARE(p.first().chapters, 12);
  QCOMPARE(p.first().chars, f.chars);
  // Only the first kPreviewChapters chapters are listed, each as a title and character count;
  // index 7 is 第8章, with 3 characters.
  QCOMPARE(p.first().first.size(), kPreviewChapters);
  QCOMPARE(p.first().first.at(7), qMakePair(QStringLiteral("第8章"), qint64(3)));
  // 12 chapters minus the 8 listed leaves 4 for the moreText line.
  QCOMPARE(p.first().moreText(), QStringLiteral("…还有 4 章"));
  // The character count in the warning is read back from the last chapter, not written out by
  // hand.
  QCOMPARE(
      f.warnings,
      QStringList{QStringLiteral("有 1 章超过 1.2 万字（最长的是「第12章 长」%1 字），大概率漏切了章节标题")
                      .arg(f.volumes.first().chapters.last().chars)});
}

void TestImportSplit::htmlEscapesAndKeepsEmptyParagraphs() {
  // &, < and > are escaped, curly quotes pass through unchanged, and an empty string still becomes
  // an empty <p></p>.
  QCOMPARE(parasToHtml({QStringLiteral("a<b>&c"), QString(), QStringLiteral("“引”")}),
           QStringLiteral("<p>a&lt;b&gt;&amp;c</p><p></p><p>“引”</p>"));
  const QList<Volume> v =
      toStoreVolumes(splitText(QStringLiteral("第一章 甲\n一。\n\n二。"), QStringLiteral("a.txt")).volumes);
  QCOMPARE(v.size(), 1);
  QCOMPARE(v.first().chapters.first().content, QStringLiteral("<p>一。</p><p></p><p>二。</p>"));
  // chars counts only the text of 一。 and 二。, so 2 + 2 = 4. The empty paragraph and the markup add
  // nothing.
  QCOMPARE(v.first().chapters.first().chars, 4);
}

PENVALE_TEST_MAIN(TestImportSplit)
#include "tst_import_split.moc"
