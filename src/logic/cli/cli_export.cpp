/*
 * Exports one work to txt, md or docx from the command line. The arguments are checked first, and
 * any fault there returns kExitUsage before the library is touched. The work is then found and
 * loaded, its temporary chapters are dropped, and it is cut to the `--chapters` range if one is
 * given. exchange::prepareExport builds the output and exchange::writeExport writes it through a
 * Places whose export folder `--out` may replace. One path is printed for a single file, or one
 * per file for a batch.
 */
#include <QDir>
#include <QRegularExpression>

#include "host/file_commands.h"
#include "logic/cli/cli.h"
#include "logic/exchange/export_service.h"

namespace penvale::cli {

namespace {

struct ChapterRange {
  int from = 0;
  int to = 0;
};

/// "A-B" or "A", counted from 1; nullopt when it is not such a range.
std::optional<ChapterRange> exportRangeFrom(const QString& text) {
  // Nine digits at most keeps toInt from overflowing. " 2 - 5 " matches with spaces around the
  // dash, and a lone "3" gives 3-3.
  static const QRegularExpression re(QStringLiteral("^\\s*(\\d{1,9})\\s*(?:-\\s*(\\d{1,9})\\s*)?$"));
  const QRegularExpressionMatch m = re.match(text);
  if (!m.hasMatch()) return std::nullopt;
  ChapterRange r;
  r.from = m.captured(1).toInt();
  r.to = m.captured(2).isEmpty() ? r.from : m.captured(2).toInt();
  // "0" and "5-3" are refused here, so a caller can rely on 1 <= from <= to.
  if (r.from < 1 || r.to < r.from) return std::nullopt;
  return r;
}

/// The document with only chapters `from`..`to` of the book (temporary chapters are not
/// counted, as no export shows them); volumes left without chapters go.
WorkDoc exportSlice(const WorkDoc& doc, const ChapterRange& range) {
  WorkDoc out{doc.title, {}};
  int number = 0;
  for (const Volume& v : doc.volumes) {
    Volume part{v.id, v.title, {}};
    for (const Chapter& ch : v.chapters) {
      if (ch.temporary) continue;
      // Chapters are numbered across volumes. With volumes of 3 and 2 chapters, range 3-4 keeps
      // the last chapter of the first volume and the first of the second.
      ++number;
      if (number >= range.from && number <= range.to) part.chapters.append(ch);
    }
    if (!part.chapters.isEmpty()) out.volumes.append(std::move(part));
  }
  return out;
}

std::optional<exchange::ExportFormat> exportFormatFrom(const QString& word) {
  if (word == QLatin1String("txt")) return exchange::ExportFormat::Txt;
  if (word == QLatin1String("md")) return exchange::ExportFormat::Markdown;
  if (word == QLatin1String("docx")) return exchange::ExportFormat::Docx;
  return std::nullopt;
}

}  // namespace

int runExport(CliLibrary& lib, const QStringList& args, Io io) {
  const ParsedArgs a =
      parseArgs(args, {QStringLiteral("--format"), QStringLiteral("--out"), QStringLiteral("--chapters")},
                {QStringLiteral("--one-per-chapter")});
  auto usage = [&io](const QString& line) {
    io.err << line << Qt::endl;
    return kExitUsage;
  };
  if (!a.error.isEmpty()) return usage(a.error);
  if (a.positional.isEmpty()) return usage(QStringLiteral("缺少要导出的作品（编号或标题）"));
  if (a.positional.size() > 1)
    return usage(QStringLiteral("一次只能导出一部作品：%1").arg(a.positional.join(u' ')));
  if (!a.values.contains(QStringLiteral("--format")))
    return usage(QStringLiteral("缺少 --format（txt、md 或 docx）"));
  const QString formatWord = a.values.value(QStringLiteral("--format"));
  const auto format = exportFormatFrom(formatWord);
  if (!format) return usage(QStringLiteral("不认识的格式：%1（只能是 txt、md 或 docx）").arg(formatWord));
  const bool perChapter = a.has(QStringLiteral("--one-per-chapter"));
  // Splitting into one file per chapter is refused for docx before any work is read.
  if (perChapter && *format == exchange::ExportFormat::Docx)
    return usage(QStringLiteral("--one-per-chapter 只用于 txt 和 md"));
  std::optional<ChapterRange> range;
  if (a.values.contains(QStringLiteral("--chapters"))) {
    range = exportRangeFrom(a.values.value(QStringLiteral("--chapters")));
    if (!range)
      return usage(QStringLiteral("章节范围写成 A-B（从 1 数起，A 不大于 B）：%1")
                       .arg(a.values.value(QStringLiteral("--chapters"))));
  }
  const QString out = a.values.value(QStringLiteral("--out"));
  // `--out` given with an empty value is an error; leaving it out keeps the platform's export
  // folder.
  if (a.values.contains(QStringLiteral("--out")) && out.isEmpty())
    return usage(QStringLiteral("--out 缺少目录"));

  auto fail = [&io](const QString& line) {
    io.err << line << Qt::endl;
    return kExitFailed;
  };
  QString error;
  const auto workId = findWork(lib.works(), a.positional.first(), &error);
  if (!workId) return fail(error);
  WorkInfo info;
  for (const WorkInfo& w : lib.works().listWorks()) {
    if (w.id == *workId) info = w;
  }
  auto doc = lib.works().loadWorkDoc(*workId);
  if (!doc) return fail(QStringLiteral("读不出作品「%1」").arg(info.title));
  // This runs before the range check and the slice, so the count and the numbering both skip
  // temporary chapters, the same as exportSlice.
  doc->dropTemporary();
  if (doc->title.isEmpty()) doc->title = info.title;
  if (range) {
    const int total = doc->chapterCount();
    // The range is checked against the count after temporary chapters are dropped. For a
    // 10-chapter book, 8-12 fails here instead of quietly exporting 8-10.
    if (range->to > total) return fail(QStringLiteral("作品「%1」只有 %2 章").arg(info.title).arg(total));
    *doc = exportSlice(*doc, *range);
  }
  // This also catches a work with no chapters when no range was given.
  if (doc->chapterCount() == 0) return fail(QStringLiteral("作品「%1」没有可导出的章节").arg(info.title));

  // The panel's defaults: titles on, novel paragraphs indented.
  exchange::ExportOptions options;
  options.format = *format;
  options.kind = info.kind;
  const QDateTime now = lib.clock().nowLocal();
  const auto prepared = exchange::prepareExport(*doc, options, perChapter, now);
  if (!prepared) return fail(prepared.error());

  host::PlatformEnv env = lib.places().platform();
  // The override goes into a copy of the platform settings, and the Places built from it decides
  // where the writer puts files.
  if (!out.isEmpty()) env.exportDirOverride = out;
  const host::Places target(env);
  const auto written = exchange::writeExport(prepared.value(), exchange::ExportWriter::forPlaces(target));
  if (!written) return fail(QStringLiteral("导出失败：%1").arg(written.error()));
  if (!prepared.value().batch) {
    io.out << QDir::toNativeSeparators(written.value()) << Qt::endl;
    return kExitOk;
  }
  // The same names the batch writer gave the files.
  const QDir folder(written.value());
  const QList<exchange::BatchFile>& files = prepared.value().files.files;
  for (qsizetype i = 0; i < files.size(); ++i) {
    // The fallback index starts at 1, so the first file with an unusable name is listed as
    // 未命名-1.txt.
    const QString name = host::cleanFileName(files.at(i).name, host::NameCleaning::Full,
                                             QStringLiteral("未命名-%1.txt").arg(i + 1));
    io.out << QDir::toNativeSeparators(folder.filePath(name)) << Qt::endl;
  }
  return kExitOk;
}

}  // namespace penvale::cli
