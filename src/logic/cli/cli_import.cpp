/*
 * Previews how a manuscript file would import, without a library and without writing anything. The
 * arguments must name exactly one file and include `--dry-run`, and `--kind` may only be novel or
 * script. exchange::parseManuscriptFile splits the file into volumes and chapters, and the file is
 * opened again only to report its encoding. The result is printed as indented JSON with `--json`,
 * or otherwise as the lines of the preview card.
 */
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "logic/cli/cli.h"
#include "logic/exchange/import_decode.h"
#include "logic/exchange/import_file.h"

namespace penvale::cli {

namespace {

/// How the file's text was read: the decoding of a text file, or "docx".
QString importEncodingOf(const QString& path) {
  // A `.docx` suffix in any letter case counts as docx without opening the file.
  if (QFileInfo(path).suffix().compare(QLatin1String("docx"), Qt::CaseInsensitive) == 0)
    return QStringLiteral("docx");
  QFile f(path);
  // An unreadable file gives an empty encoding rather than an error; the parse has already
  // succeeded by the time this runs.
  if (!f.open(QIODevice::ReadOnly)) return {};
  // Only the first kMaxImportFileBytes are decoded, which is the same limit the import reads
  // under.
  return exchange::encodingName(exchange::decodeManuscript(f.read(exchange::kMaxImportFileBytes)).encoding);
}

QJsonObject importJson(const exchange::ParsedFile& file, const QString& encoding, const QString& kind) {
  QJsonArray volumes;
  for (const exchange::ParsedVolume& v : file.volumes) {
    QJsonArray chapters;
    // Each volume's count is the sum of its chapters' counts, kept in qint64. The top-level
    // "chars" comes from file.chars and is not added up here.
    qint64 chars = 0;
    for (const exchange::ParsedChapter& c : v.chapters) {
      chapters.append(QJsonObject{{QStringLiteral("title"), c.title}, {QStringLiteral("chars"), c.chars}});
      chars += c.chars;
    }
    volumes.append(QJsonObject{{QStringLiteral("title"), v.title},
                               {QStringLiteral("chars"), chars},
                               {QStringLiteral("chapters"), chapters}});
  }
  return QJsonObject{{QStringLiteral("file"), file.fileName},
                     {QStringLiteral("title"), file.title},
                     {QStringLiteral("kind"), kind},
                     {QStringLiteral("encoding"), encoding},
                     {QStringLiteral("volumeCount"), file.volumes.size()},
                     {QStringLiteral("chapterCount"), file.chapters},
                     {QStringLiteral("chars"), file.chars},
                     {QStringLiteral("volumes"), volumes},
                     {QStringLiteral("warnings"), QJsonArray::fromStringList(file.warnings)}};
}

}  // namespace

int runImport(const QStringList& args, Io io) {
  const ParsedArgs a =
      parseArgs(args, {QStringLiteral("--kind")}, {QStringLiteral("--dry-run"), QStringLiteral("--json")});
  auto usage = [&io](const QString& line) {
    io.err << line << Qt::endl;
    return kExitUsage;
  };
  if (!a.error.isEmpty()) return usage(a.error);
  if (a.positional.isEmpty()) return usage(QStringLiteral("缺少要试读的文件"));
  if (a.positional.size() > 1)
    return usage(QStringLiteral("一次只能试读一个文件：%1").arg(a.positional.join(u' ')));
  // With no `--kind` the file is read as a novel.
  const QString kind = a.values.value(QStringLiteral("--kind"), exchange::kKindNovel);
  if (kind != exchange::kKindNovel && kind != exchange::kKindScript)
    return usage(QStringLiteral("不认识的类型：%1（只能是 novel 或 script）").arg(kind));
  // This is checked after the other argument checks but before the file is read, so a run without
  // the flag never opens the file.
  if (!a.has(QStringLiteral("--dry-run")))
    return usage(QStringLiteral("命令行只能试读，请加 --dry-run；真正的导入请在窗口里做"));

  const QString path = a.positional.first();
  const exchange::FileParse parse = exchange::parseManuscriptFile(path, kind);
  if (!parse.ok) {
    io.err << parse.error << Qt::endl;
    return kExitFailed;
  }
  const exchange::ParsedFile& file = parse.file;
  const QString encoding = importEncodingOf(path);
  if (a.has(QStringLiteral("--json"))) {
    io.out << QString::fromUtf8(
                  QJsonDocument(importJson(file, encoding, kind)).toJson(QJsonDocument::Indented))
           << Qt::flush;
    return kExitOk;
  }
  // The lines of the import panel's preview card.
  io.out << QStringLiteral("文件：%1").arg(file.fileName) << Qt::endl;
  io.out << QStringLiteral("编码：%1").arg(encoding) << Qt::endl;
  io.out << QStringLiteral("标题：%1").arg(file.title) << Qt::endl;
  io.out
      << QStringLiteral("%1 卷 · %2 章 · %3 字").arg(file.volumes.size()).arg(file.chapters).arg(file.chars)
      << Qt::endl;
  for (const exchange::PreviewVolume& v : exchange::preview(file)) {
    io.out << QStringLiteral("%1 · %2 章 · %3 字").arg(v.title).arg(v.chapters).arg(v.chars) << Qt::endl;
    // v.first holds title and count pairs for the chapters shown, and v.more counts the ones left
    // out, which moreText sums up.
    for (const auto& [title, chars] : v.first)
      io.out << QStringLiteral("    %1  %2 字").arg(title).arg(chars) << Qt::endl;
    if (v.more > 0) io.out << QStringLiteral("    ") << v.moreText() << Qt::endl;
  }
  for (const QString& w : file.warnings) io.out << QStringLiteral("· ") << w << Qt::endl;
  io.out << QStringLiteral("试读完成，没有写入任何东西") << Qt::endl;
  return kExitOk;
}

}  // namespace penvale::cli
