/*
 * Tests the foreshadow ledger table built from a small two-volume work: the text of each row, the
 * summary counts, the Markdown and Word renderings, the export file name and the export path
 * through an injected writer. Each test builds a fresh Fixture, and its table() recomputes
 * everything from the current ledger, so a test may replace the ledger before asking again. The
 * Word test writes the generated bytes to a temporary file and reads them back with python-docx in
 * an external interpreter. It skips when that module cannot be imported.
 */
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "logic/bible/foreshadow_table.h"
#include "logic/exchange/export_service.h"
#include "logic/search/block_text.h"
#include "testenv.h"
#include "work_builders.h"

using namespace penvale;
using namespace penvale::bible;
using penvale::testing::chapter;
using penvale::testing::document;
using penvale::testing::volume;

namespace {

// Absolute interpreter path. If nothing runs here, hasPythonDocx returns false and the Word test
// is skipped rather than failed.
const QString kPython = QStringLiteral("/usr/bin/python3");

// Prints what a reader of the file sees: properties, paragraphs, then every table cell as
// "cell|row|column|lines joined by /", the header row's repeat flag, shading and boldness.
const char* const kReadBack = R"(
import sys, docx
from docx.oxml.ns import qn
d = docx.Document(sys.argv[1])
print("core", d.core_properties.title, d.core_properties.author, sep="|")
for p in d.paragraphs:
    print("p", p.text, sep="|")
t = d.tables[0]
print("rows", len(t.rows), sep="|")
for r, row in enumerate(t.rows):
    for c, cell in enumerate(row.cells):
        print("cell", r, c, "/".join(p.text for p in cell.paragraphs), sep="|")
hdr = t.rows[0]._tr
print("header", hdr.trPr.find(qn("w:tblHeader")) is not None,
      hdr.tc_lst[0].tcPr.find(qn("w:shd")).get(qn("w:fill")),
      all(r.bold for p in t.rows[0].cells[1].paragraphs for r in p.runs), sep="|")
print("widths", *[c.width.emu // 635 for c in t.rows[1].cells], sep="|")
b = t._tbl.tblPr.find(qn("w:tblBorders")).find(qn("w:insideH"))
print("border", b.get(qn("w:val")), b.get(qn("w:sz")), b.get(qn("w:color")), sep="|")
)";

// True only if the interpreter imports docx and exits normally with code 0 within 30 seconds. A
// failed start, a timeout, a crash or an import error all give false.
bool hasPythonDocx() {
  QProcess p;
  p.start(kPython, {QStringLiteral("-c"), QStringLiteral("import docx")});
  return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Shorthand for an anchor by chapter id and quoted text, where occ picks which occurrence of the
// quote is meant; the last two fields stay at 0 and empty.
TextAnchor at(const QString& chapterId, const QString& quote, int occ = 0) {
  return TextAnchor{chapterId, quote, occ, 0, {}};
}

/// Three chapters of 3,000 characters in two volumes and a ledger of four entries: paid,
/// open with a hint, lost (its sentence is gone), abandoned.
struct Fixture {
  // Every chapter counts 3,000 characters, which gives the expected spans. The paid entry runs
  // from c1 to c3, 6.0 thousand over 2 chapters. Open entries are measured to the last chapter, so
  // c1 gives 6.0 / 2 and c2 gives 3.0 / 1. The c3 sentence is long so that the quoted payoff gets
  // cut with an ellipsis.
  WorkDoc doc = document(
      QStringLiteral("雪夜 | 行"),
      {volume(QStringLiteral("v1"), QStringLiteral("第一卷"),
              {chapter(QStringLiteral("c1"), QStringLiteral("雪夜"), QStringLiteral("<p>炉里的火没灭。</p>"),
                       3000),
               chapter(QStringLiteral("c2"), QStringLiteral("旧账"),
                       QStringLiteral("<p>他又看了一眼炉子。</p>"), 3000)}),
       volume(QStringLiteral("v2"), QStringLiteral("第二卷"),
              {chapter(QStringLiteral("c3"), QStringLiteral("火灭"),
                       QStringLiteral(
                           "<p>火终于灭了，这一句写得很长很长很长很长很长很长很长很长很长很长很长很长。</p>"),
                       3000)})});
  // Tests index rows in this order. The lost entry's quote does not occur in c2's text, and that
  // is what its disposition reports.
  QList<Foreshadow> ledger;
  Fixture() {
    Foreshadow paid;
    paid.title = QStringLiteral("炉中火");
    paid.kind = FsKind::Visual;
    paid.importance = FsImportance::Main;
    paid.plant = at(QStringLiteral("c1"), QStringLiteral("炉里的火没灭"));
    paid.payoff =
        at(QStringLiteral("c3"),
           QStringLiteral("火终于灭了，这一句写得很长很长很长很长很长很长很长很长很长很长很长很长"));
    Foreshadow open;
    open.redHerring = true;
    open.plant = at(QStringLiteral("c1"), QStringLiteral("炉里的火没灭"));
    open.hints = {at(QStringLiteral("c2"), QStringLiteral("看了一眼炉子"))};
    Foreshadow lost;
    lost.title = QStringLiteral("旧账|本");
    lost.plant = at(QStringLiteral("c2"), QStringLiteral("账本在他怀里"));
    Foreshadow gone;
    gone.title = QStringLiteral("弃");
    gone.status = FsStatus::Abandoned;
    ledger = {paid, open, lost, gone};
  }
  // Uses a new BlockTextCache on each call, so a changed ledger is seen by the next call with
  // nothing stale.
  FsTable table() {
    search::BlockTextCache cache;
    AnchorCheck check = AnchorCheck::fromCache(cache, doc);
    return foreshadowTable(ledger, bookGeometry(doc), check, false);
  }
};

// Fixed instant, so summary lines and file names come out the same on every run.
const QDateTime kNow(QDate(2026, 3, 5), QTime(9, 7));

}  // namespace

class TestForeshadowTable : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The six stats fields match the summary line's six counts in order. Unnamed entries get a
  // placeholder title. A red herring's importance carries a suffix. An entry with no plant shows
  // placeholders and dashes for its plant, span and hints.
  void rowsAndStatistics() {
    Fixture fx;
    const FsTable t = fx.table();
    QCOMPARE(t.unit, QStringLiteral("章"));
    QCOMPARE(t.rows.size(), 4);
    const FsTableRow& paid = t.rows[0];
    QCOMPARE(paid.importance, QStringLiteral("主线"));
    QCOMPARE(paid.status, QStringLiteral("已回收"));
    QCOMPARE(paid.plant, QStringLiteral("雪夜 「炉里的火没灭」"));
    QCOMPARE(
        paid.payoff,
        QStringLiteral("火灭 「火终于灭了，这一句写得很长很长很长很长很长很长很长很长很长很长很长很…」"));
    QCOMPARE(paid.span, QStringLiteral("6.0 千字 / 2 章"));
    QCOMPARE(paid.disposition, QStringLiteral("已回收"));
    QVERIFY(!paid.open);
    const FsTableRow& open = t.rows[1];
    QCOMPARE(open.title, QStringLiteral("未命名伏笔"));
    QCOMPARE(open.importance, QStringLiteral("支线·红线"));
    QCOMPARE(open.hints, QStringLiteral("1 次：旧账"));
    QCOMPARE(open.payoff, QStringLiteral("（未回收）"));
    QCOMPARE(open.span, QStringLiteral("悬 6.0 千字 / 2 章"));
    QCOMPARE(open.disposition, QStringLiteral("正常"));
    QVERIFY(open.open);
    QCOMPARE(t.rows[2].disposition, QStringLiteral("锚点失效：埋设那句原文在章节里找不到了，可能被删改"));
    QCOMPARE(t.rows[3].plant, QStringLiteral("（未落笔）"));
    QCOMPARE(t.rows[3].span, QStringLiteral("—"));
    QCOMPARE(t.rows[3].hints, QStringLiteral("—"));
    QCOMPARE(t.stats, (FsTableStats{4, 3, 1, 2, 1, 1}));
    QCOMPARE(summaryLines(t, kNow),
             (QStringList{QStringLiteral("共 4 条 · 已埋 3 · 已收 1 · 未收 2 · 放弃 1 · 待处理 1"),
                          QStringLiteral("生成时间 2026-03-05 09:07　单位：章")}));
  }

  // Markdown layout: title heading, blank, two quoted summary lines, blank, the ten-column header
  // and separator, then one row per entry. After the table comes a section that lists the open
  // entries.
  void markdownForm() {
    Fixture fx;
    const QStringList lines = tableMarkdown(fx.doc.title, fx.table(), kNow).split(u'\n');
    QCOMPARE(
        lines.mid(0, 7),
        (QStringList{
            QStringLiteral("# 《雪夜 | 行》伏笔对照表"), QString(),
            QStringLiteral("> 共 4 条 · 已埋 3 · 已收 1 · 未收 2 · 放弃 1 · 待处理 1"),
            QStringLiteral("> 生成时间 2026-03-05 09:07　单位：章"), QString(),
            QStringLiteral(
                "| # | 伏笔 | 类型 | 重要度 | 状态 | 埋设（含原话） | 强化 | 回收（含原话） | 跨度 | 处置 |"),
            QStringLiteral("| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |")}));
    // A '|' inside a cell becomes the fullwidth bar so the table's columns stay intact, while the
    // heading keeps the work title's plain '|'.
    QCOMPARE(lines[9],
             QStringLiteral(
                 "| 3 | 旧账｜本 | 物件 | 支线 | 已埋 | 旧账 「账本在他怀里」 | — | （未回收） | 悬 3.0 "
                 "千字 / 1 章 | 锚点失效：埋设那句原文在章节里找不到了，可能被删改 |"));
    // Open rows by span, longest first: the unnamed one (6,000) before the lost one (3,000).
    QCOMPARE(
        lines.mid(12),
        (QStringList{QStringLiteral("## 仍未回收（按悬置时长）"), QString(),
                     QStringLiteral("1. **未命名伏笔** · 雪夜 「炉里的火没灭」 · 悬 6.0 千字 / 2 章 · 正常"),
                     QStringLiteral("2. **旧账｜本** · 旧账 「账本在他怀里」 · 悬 3.0 千字 / 1 章 · "
                                    "锚点失效：埋设那句原文在章节里找不到了，可能被删改"),
                     QString()}));
    // With only the paid entry there are no open rows, so the section is replaced by a single
    // sentence. An empty title falls back to a placeholder work name in the heading.
    fx.ledger = {fx.ledger[0]};
    QVERIFY(tableMarkdown(QString(), fx.table(), kNow).contains(QStringLiteral("\n没有悬着的伏笔。\n")));
    QVERIFY(
        tableMarkdown(QString(), fx.table(), kNow).startsWith(QStringLiteral("# 《未命名作品》伏笔对照表")));
  }

  void fileName_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("name");
    QTest::newRow("forbidden characters and blanks")
        << u"雪/夜: \"行\"*?<>|\\ 记"_qs << u"雪_夜___行________记-伏笔对照表-20260305-0907.md"_qs;
    QTest::newRow("no title") << u""_qs << u"未命名作品-伏笔对照表-20260305-0907.md"_qs;
    QTest::newRow("cut to 40") << QString(45, u'长')
                               << QString(40, u'长') + u"-伏笔对照表-20260305-0907.md"_qs;
  }
  void fileName() {
    QFETCH(QString, title);
    QFETCH(QString, name);
    QCOMPARE(tableFileName(title, kNow, QStringLiteral("md")), name);
  }

  // An empty ledger is refused before the writer is ever called. A filled one goes through
  // saveFile, and the result is the path the writer returned. A default writer without saveFile
  // yields kNoHostExport.
  void exportWritesThroughTheWriterAndNothingForAnEmptyLedger() {
    Fixture fx;
    QStringList written;
    QByteArray bytes;
    exchange::ExportWriter writer;
    // Stub writer that records the name and bytes and reports success at "/exports/" plus the
    // name, so r.value() exposes the generated file name.
    writer.saveFile = [&](const QString& name, const QByteArray& b, const tasks::CancelToken&) {
      written << name;
      bytes = b;
      return host::Result<QString>::success(QStringLiteral("/exports/") + name);
    };
    search::BlockTextCache cache;
    AnchorCheck check = AnchorCheck::fromCache(cache, fx.doc);
    const BookGeometry geo = bookGeometry(fx.doc);
    auto r = exportForeshadowTable(fx.doc, {}, geo, check, QStringLiteral("docx"), false, kNow, writer);
    QVERIFY(!r.ok());
    QCOMPARE(r.error(), QStringLiteral("还没有伏笔，导出会是空表"));
    QVERIFY(written.isEmpty());
    r = exportForeshadowTable(fx.doc, fx.ledger, geo, check, QStringLiteral("md"), false, kNow, writer);
    QVERIFY2(r.ok(), qPrintable(r.error()));
    QCOMPARE(r.value(), QStringLiteral("/exports/雪夜___行-伏笔对照表-20260305-0907.md"));
    QVERIFY(QString::fromUtf8(bytes).startsWith(QStringLiteral("# 《雪夜 | 行》伏笔对照表\n")));
    r = exportForeshadowTable(fx.doc, fx.ledger, geo, check, QStringLiteral("md"), false, kNow, {});
    QCOMPARE(r.error(), exchange::kNoHostExport);
  }

  // The Word table has seven columns instead of ten. Type and importance share a cell, hints
  // follow the plant as a second paragraph, and span shares a cell with disposition. The script
  // joins a cell's paragraphs with '/'.
  void wordFormReadsBack() {
    if (!hasPythonDocx()) QSKIP("/usr/bin/python3 has no docx module (Debian package python3-docx)");
    Fixture fx;
    const auto bytes = exchange::docx::write(tableDocx(fx.doc.title, fx.table(), kNow));
    QVERIFY2(bytes.ok(), qPrintable(bytes.error()));
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("t.docx"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes.value()) == bytes.value().size());
    f.close();
    QProcess p;
    p.start(kPython, {QStringLiteral("-c"), QString::fromUtf8(kReadBack), file});
    QVERIFY(p.waitForFinished(60000));
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    const QStringList out = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    QVERIFY(out.contains(QStringLiteral("core|雪夜 | 行-伏笔对照表|笺舟")));
    QVERIFY(out.contains(QStringLiteral("p|《雪夜 | 行》伏笔对照表")));
    QVERIFY(out.contains(QStringLiteral("p|共 4 条 · 已埋 3 · 已收 1 · 未收 2 · 放弃 1 · 待处理 1")));
    QVERIFY(out.contains(QStringLiteral("p|仍未回收（按悬置时长）")));
    QVERIFY(out.contains(QStringLiteral("p|1. 未命名伏笔　雪夜 「炉里的火没灭」　悬 6.0 千字 / 2 章　正常")));
    const QStringList header = {u"#"_qs,        u"伏笔"_qs,           u"类型·重要度"_qs,
                                u"状态"_qs,     u"埋设（含原话）"_qs, u"回收（含原话）"_qs,
                                u"跨度·处置"_qs};
    for (int c = 0; c < header.size(); ++c)
      QVERIFY(out.contains(QStringLiteral("cell|0|%1|%2").arg(c).arg(header[c])));
    // Row 1 is the paid entry; row 2, column 4 holds the open entry's plant and then its hint
    // count.
    QVERIFY(out.contains(QStringLiteral("cell|1|2|视觉意象·主线")));
    QVERIFY(out.contains(QStringLiteral("cell|2|4|雪夜 「炉里的火没灭」/强化 1 次：旧账")));
    QVERIFY(out.contains(QStringLiteral("cell|2|6|悬 6.0 千字 / 2 章/正常")));
    QVERIFY(out.contains(QStringLiteral("cell|4|5|（未回收）")));
    QVERIFY(out.contains(QStringLiteral("rows|5")));  // the header and four entries
    QVERIFY(out.contains(QStringLiteral("header|True|F2F2F2|True")));
    // Widths are cell EMU divided by 635, i.e. twentieths of a point, for the first data row.
    QVERIFY(out.contains(QStringLiteral("widths|500|1700|1200|900|2300|2300|1600")));
    QVERIFY(out.contains(QStringLiteral("border|single|4|BFBFBF")));
  }
};

PENVALE_TEST_MAIN(TestForeshadowTable)
#include "tst_foreshadow_table.moc"
