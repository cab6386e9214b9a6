/*
 * Turns a foreshadow ledger into a comparison table, renders it as Markdown or as a Word document
 * model, and saves it through the export writer. foreshadowTable walks the ledger once. It builds
 * one display row per entry from the entry's derived status and verdict, and counts the statistics
 * in the same pass. summaryLines, tableMarkdown and tableDocx only read that finished FsTable, and
 * both renderers share the title fallback, the summary lines and openBySpan. exportForeshadowTable
 * checks its inputs before building anything, picks the renderer by format, and names the file
 * from the work title and the given local time.
 */
#include "logic/bible/foreshadow_table.h"

#include <QRegularExpression>
#include <algorithm>

#include "core/text.h"
#include "logic/exchange/export_service.h"

namespace penvale::bible {

namespace {

const QString kUnnamed = QStringLiteral("未命名伏笔");

// An empty title shows as kUnnamed, but a title of only spaces is kept as it is; workTitleOf, by
// contrast, trims before testing.
QString titleOf(const Foreshadow& f) { return f.title.isEmpty() ? kUnnamed : f.title; }

// Returns `none` when the anchor is absent; otherwise gives the location followed by the quote in
// corner brackets. White space in the quote is collapsed first, then the quote is cut by code
// points so a supplementary character is never split. A 40-character quote becomes its first 34
// plus an ellipsis, 35 in all; a quote of exactly 34 is kept whole.
QString anchorCell(const std::optional<TextAnchor>& a, const BookGeometry& geo, const QString& none) {
  if (!a) return none;
  QString quote = collapseSpace(a->quote);
  if (text::codePointLength(quote) > 34) quote = text::leftCodePoints(quote, 34) + QStringLiteral("…");
  return QStringLiteral("%1 「%2」").arg(anchorLocation(*a, geo), quote);
}

bool isTodoLabel(const QString& label) {
  static const QStringList todo = {QStringLiteral("锚点失效"), QStringLiteral("过了计划点"),
                                   QStringLiteral("该收了"),   QStringLiteral("该安排了"),
                                   QStringLiteral("该复现"),   QStringLiteral("间隔太短")};
  return todo.contains(label);
}

QString workTitleOf(const QString& title) {
  return title.trimmed().isEmpty() ? QStringLiteral("未命名作品") : title;
}

// Keeps a value inside one Markdown table cell. A pipe would end the cell, so it becomes the
// full-width vertical line U+FF5C, and every line break becomes a space. CRLF is replaced first so
// that it yields one space, not two.
QString mdCell(QString s) {
  s.replace(u'|', QChar(0xFF5C));
  s.replace(QLatin1String("\r\n"), QLatin1String(" "));
  s.replace(u'\n', u' ');
  s.replace(u'\r', u' ');
  return s;
}

// Holds pointers into t.rows, so the list is valid only while t lives and its rows are unchanged.
// Open rows are ordered by spanChars, largest first. stable_sort keeps ledger order among equal
// spans: spans 500, 900, 500 for rows 1–3 come out as rows 2, 1, 3.
QList<const FsTableRow*> openBySpan(const FsTable& t) {
  QList<const FsTableRow*> open;
  for (const FsTableRow& r : t.rows)
    if (r.open) open.append(&r);
  std::stable_sort(open.begin(), open.end(),
                   [](const FsTableRow* a, const FsTableRow* b) { return a->spanChars > b->spanChars; });
  return open;
}

}  // namespace

// Rows are numbered from 1. `check` is handed to evaluateForeshadow for each entry, and each
// entry's status is derived once and used for the row and the statistics alike.
FsTable foreshadowTable(const QList<Foreshadow>& ledger, const BookGeometry& geo, AnchorCheck& check,
                        bool script) {
  FsTable t;
  t.unit = script ? QStringLiteral("集") : QStringLiteral("章");
  int no = 0;
  for (const Foreshadow& f : ledger) {
    const FsStatus st = derivedStatus(f);
    const Verdict v = evaluateForeshadow(f, geo, check, t.unit);
    FsTableRow r;
    r.no = ++no;
    r.title = titleOf(f);
    r.kind = labelOf(f.kind);
    r.importance = labelOf(f.importance) + (f.redHerring ? QStringLiteral("·红线") : QString());
    r.status = labelOf(st);
    r.plant = anchorCell(f.plant, geo, QStringLiteral("（未落笔）"));
    // With no hints the cell is a single dash; tableDocx compares against this exact dash to leave
    // the hint line out. Otherwise the cell gives the count and then the joined locations, so two
    // hints give "2 次：loc1；loc2".
    if (f.hints.isEmpty()) {
      r.hints = QStringLiteral("—");
    } else {
      QStringList where;
      for (const TextAnchor& h : f.hints) where << anchorLocation(h, geo);
      r.hints = QStringLiteral("%1 次：%2").arg(f.hints.size()).arg(where.join(QStringLiteral("；")));
    }
    r.payoff = anchorCell(f.payoff, geo, QStringLiteral("（未回收）"));
    // With both ends, the span goes from the plant's chapter to the payoff's. With only a plant,
    // it is measured by charsAfter from the plant chapter and prefixed 悬. With no plant, spanChars
    // stays 0 and the cell is a dash, so such rows sort last among equal-zero spans.
    if (f.plant && f.payoff) {
      r.spanChars = charSpan(geo, f.plant->chapterId, f.payoff->chapterId);
      r.span = QStringLiteral("%1 / %2 %3")
                   .arg(amountText(r.spanChars))
                   .arg(chaptersAfter(geo, f.plant->chapterId, f.payoff->chapterId))
                   .arg(t.unit);
    } else if (f.plant) {
      r.spanChars = charsAfter(geo, f.plant->chapterId);
      r.span = QStringLiteral("悬 %1 / %2 %3")
                   .arg(amountText(r.spanChars))
                   .arg(chaptersAfter(geo, f.plant->chapterId))
                   .arg(t.unit);
    } else {
      r.span = QStringLiteral("—");
    }
    r.disposition = v.label;
    // Only a verdict whose risk is neither Ok nor Done gets its detail appended after a full-width
    // colon.
    if (v.risk != Risk::Ok && v.risk != Risk::Done) r.disposition += QStringLiteral("：") + v.detail;
    // A row is open only for derived Planted or Hinted, and this flag alone drives openBySpan.
    // stats.open below is wider, since it counts every status other than Paid and Abandoned, so
    // the open list and stats.open can differ.
    r.open = st == FsStatus::Planted || st == FsStatus::Hinted;

    ++t.stats.total;
    if (f.plant) ++t.stats.planted;
    if (st == FsStatus::Paid) ++t.stats.paid;
    if (st != FsStatus::Paid && st != FsStatus::Abandoned) ++t.stats.open;
    if (st == FsStatus::Abandoned) ++t.stats.abandoned;
    if (isTodoLabel(v.label)) ++t.stats.todo;
    t.rows.append(r);
  }
  return t;
}

// Two lines shared by both renderers: the six counts in fixed order, then the generation time to
// the minute and the unit.
QStringList summaryLines(const FsTable& t, const QDateTime& localNow) {
  const FsTableStats& s = t.stats;
  return {QStringLiteral("共 %1 条 · 已埋 %2 · 已收 %3 · 未收 %4 · 放弃 %5 · 待处理 %6")
              .arg(s.total)
              .arg(s.planted)
              .arg(s.paid)
              .arg(s.open)
              .arg(s.abandoned)
              .arg(s.todo),
          QStringLiteral("生成时间 %1　单位：%2")
              .arg(localNow.toString(QStringLiteral("yyyy-MM-dd HH:mm")), t.unit)};
}

// Produces a heading, the summary lines as block quotes, a ten-column pipe table with every cell
// passed through mdCell, and then a numbered list of open rows. In that list, span is inserted
// without mdCell.
QString tableMarkdown(const QString& workTitle, const FsTable& t, const QDateTime& localNow) {
  QStringList out;
  out << QStringLiteral("# 《%1》伏笔对照表").arg(workTitleOf(workTitle)) << QString();
  for (const QString& line : summaryLines(t, localNow)) out << QStringLiteral("> ") + line;
  out << QString();
  out << QStringLiteral(
      "| # | 伏笔 | 类型 | 重要度 | 状态 | 埋设（含原话） | 强化 | 回收（含原话） | 跨度 | 处置 |");
  // Ten "| --- " groups plus a closing pipe, matching the ten header columns; a column added to
  // the header needs one more group here.
  out << QStringLiteral("| --- ").repeated(10) + QStringLiteral("|");
  for (const FsTableRow& r : t.rows) {
    QStringList cells{
        QString::number(r.no), r.title, r.kind, r.importance, r.status, r.plant, r.hints, r.payoff, r.span,
        r.disposition};
    for (QString& c : cells) c = mdCell(c);
    out << QStringLiteral("| ") + cells.join(QStringLiteral(" | ")) + QStringLiteral(" |");
  }
  out << QString() << QStringLiteral("## 仍未回收（按悬置时长）") << QString();
  const auto open = openBySpan(t);
  // An empty list still gets a line, so the section is never bare.
  if (open.isEmpty()) out << QStringLiteral("没有悬着的伏笔。");
  for (int i = 0; i < open.size(); ++i) {
    const FsTableRow& r = *open[i];
    out << QStringLiteral("%1. **%2** · %3 · %4 · %5")
               .arg(i + 1)
               .arg(mdCell(r.title), mdCell(r.plant), r.span, mdCell(r.disposition));
  }
  out << QString();
  return out.join(u'\n');
}

// Builds a document model with five paragraph styles, the summary, a seven-column table and the
// open-row list. The table joins kind with importance and span with disposition, and folds the
// hints into the plant cell, so it has three columns fewer than the Markdown form.
exchange::docx::Document tableDocx(const QString& workTitle, const FsTable& t, const QDateTime& localNow) {
  using namespace exchange::docx;
  Document d;
  const QString title = workTitleOf(workTitle);
  d.title = title + QStringLiteral("-伏笔对照表");
  d.creator = QStringLiteral("笺舟");
  d.created = localNow;
  d.marginTwips = 1134;
  ParagraphStyle head{QStringLiteral("FsTitle"), QStringLiteral("伏笔表标题")};
  head.align = Align::Center;
  head.size = 36;
  head.bold = true;
  head.after = 120;
  ParagraphStyle summary{QStringLiteral("FsSummary"), QStringLiteral("伏笔表摘要")};
  summary.align = Align::Center;
  summary.size = 18;
  summary.color = QStringLiteral("666666");
  ParagraphStyle cell{QStringLiteral("FsCell"), QStringLiteral("伏笔表单元格")};
  cell.size = 18;
  ParagraphStyle section{QStringLiteral("FsHeading"), QStringLiteral("伏笔表小标题")};
  section.size = 28;
  section.bold = true;
  section.before = 240;
  section.after = 120;
  ParagraphStyle item{QStringLiteral("FsItem"), QStringLiteral("伏笔表条目")};
  item.size = 21;
  d.styles = {head, summary, cell, section, item};

  d.paragraphs.append({head.id, QStringLiteral("《%1》伏笔对照表").arg(title)});
  for (const QString& line : summaryLines(t, localNow)) d.paragraphs.append({summary.id, line});
  // An empty paragraph with no style separates the summary from the table.
  d.paragraphs.append({QString(), QString()});

  Table tbl;
  // Seven widths, one per header column and in the same order as the cells built below.
  tbl.widths = {500, 1700, 1200, 900, 2300, 2300, 1600};
  tbl.styleId = cell.id;
  tbl.rows.append({{QStringLiteral("#")},
                   {QStringLiteral("伏笔")},
                   {QStringLiteral("类型·重要度")},
                   {QStringLiteral("状态")},
                   {QStringLiteral("埋设（含原话）")},
                   {QStringLiteral("回收（含原话）")},
                   {QStringLiteral("跨度·处置")}});
  for (const FsTableRow& r : t.rows) {
    QStringList plant{r.plant};
    // A second entry is added to the plant cell only when hints is not the dash set by
    // foreshadowTable.
    if (r.hints != u"—") plant << QStringLiteral("强化 ") + r.hints;
    tbl.rows.append({{QString::number(r.no)},
                     {r.title},
                     {r.kind + QStringLiteral("·") + r.importance},
                     {r.status},
                     plant,
                     {r.payoff},
                     {r.span, r.disposition}});
  }
  d.tables.append(tbl);
  // A paragraph carrying table index 0 places d.tables[0] in the flow, between the summary and the
  // section heading. The index must match the single table appended just above.
  Paragraph place;
  place.table = 0;
  d.paragraphs.append(place);

  d.paragraphs.append({section.id, QStringLiteral("仍未回收（按悬置时长）")});
  const auto open = openBySpan(t);
  if (open.isEmpty()) d.paragraphs.append({item.id, QStringLiteral("没有悬着的伏笔。")});
  for (int i = 0; i < open.size(); ++i) {
    const FsTableRow& r = *open[i];
    Paragraph p;
    p.styleId = item.id;
    // Two runs: the number and title with the flag set to true, then the plant, span and
    // disposition with false, separated by ideographic spaces.
    p.runs = {Run{QStringLiteral("%1. %2").arg(i + 1).arg(r.title), true},
              Run{QStringLiteral("　%1　%2　%3").arg(r.plant, r.span, r.disposition), false}};
    d.paragraphs.append(p);
  }
  return d;
}

// Replaces backslash, slash, colon, asterisk, question mark, double quote, angle brackets, pipe
// and any Unicode white space with an underscore, then keeps the first 40 code points. For
// example, "A/B C" at 14:05 with format "md" gives "A_B_C-伏笔对照表-YYYYMMDD-1405.md".
QString tableFileName(const QString& workTitle, const QDateTime& localNow, const QString& format) {
  static const QRegularExpression bad(QStringLiteral("[\\\\/:*?\"<>|\\s]"),
                                      QRegularExpression::UseUnicodePropertiesOption);
  QString name = workTitleOf(workTitle);
  name.replace(bad, QStringLiteral("_"));
  name = text::leftCodePoints(name, 40);
  return QStringLiteral("%1-伏笔对照表-%2.%3")
      .arg(name, localNow.toString(QStringLiteral("yyyyMMdd-HHmm")), format);
}

host::Result<QString> exportForeshadowTable(const WorkDoc& doc, const QList<Foreshadow>& ledger,
                                            const BookGeometry& geo, AnchorCheck& check,
                                            const QString& format, bool script, const QDateTime& localNow,
                                            const exchange::ExportWriter& writer) {
  using R = host::Result<QString>;
  // The empty ledger is checked first, then a missing saveFile, both before any table is built.
  if (ledger.isEmpty()) return R::failure(kEmptyLedgerExport);
  if (!writer.saveFile) return R::failure(exchange::kNoHostExport);
  const FsTable t = foreshadowTable(ledger, geo, check, script);
  QByteArray bytes;
  // Only the exact string "md" gives Markdown. Any other format, including an unknown one, gives
  // docx, and the file extension follows the same rule.
  if (format == u"md") {
    bytes = tableMarkdown(doc.title, t, localNow).toUtf8();
  } else {
    const auto docx = exchange::docx::write(tableDocx(doc.title, t, localNow));
    // A failed docx write returns its error, and nothing is saved.
    if (!docx) return R::failure(docx.error());
    bytes = docx.value();
  }
  // The save gets a newly made default CancelToken rather than one from the caller.
  return writer.saveFile(
      tableFileName(doc.title, localNow, format == u"md" ? QStringLiteral("md") : QStringLiteral("docx")),
      bytes, tasks::CancelToken());
}

}  // namespace penvale::bible
