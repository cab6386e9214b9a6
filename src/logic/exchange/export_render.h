#pragma once
// Rendering a work for export. Every format is drawn from one flat list of items (work title,
// volume and chapter titles, paragraphs, script scenes, names and lines), so TXT, Markdown and
// Word agree on what is in the book. Pure functions: the library archive reuses them.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <functional>

#include "core/workdoc.h"
#include "store/work_kinds.h"

namespace penvale::exchange {

enum class ExportFormat { Txt, Markdown, Docx };
enum class ExportScope { All, Volume, Chapter };
using WorkKind = penvale::WorkKind;

struct ExportOptions {
  ExportFormat format = ExportFormat::Txt;
  ExportScope scope = ExportScope::All;
  WorkKind kind = WorkKind::Novel;
  QString volumeId;
  QString chapterId;
  bool indent = true;
  bool includeTitles = true;
};

enum class ItemKind { Work, Volume, Unit, Scene, Char, Dialogue, Para };

struct ExportItem {
  ItemKind kind;
  QString text;
  bool operator==(const ExportItem&) const = default;
};

/// Gives a chapter's HTML; the caller may hand newer text than the document holds (the
/// chapter in the editor). Empty means: the chapter's own `content`.
using ChapterHtmlReader = std::function<QString(const Chapter& chapter)>;

inline constexpr QStringView kParagraphIndent = u"\u3000\u3000";
inline constexpr QStringView kUntitledWork = u"未命名作品";

/// One text per block of chapter HTML, trimmed, empty ones dropped: paragraphs, headings, list
/// items, quoted paragraphs, and each line split by a hard break, each on its own.
QStringList blockTexts(QStringView chapterHtml);

/// The flat items of the export scope; temporary chapters are always left out.
QList<ExportItem> exportItems(const WorkDoc& doc, const ExportOptions& options,
                              const ChapterHtmlReader& read = {});

/// Text with CRLF line ends and the two ideographic spaces before novel paragraphs.
QString renderTxt(const QList<ExportItem>& items, const ExportOptions& options);
/// Markdown with LF line ends; never indented.
QString renderMarkdown(const QList<ExportItem>& items);
/// TXT or Markdown by `options.format` (TXT for Word).
QString renderText(const WorkDoc& doc, const ExportOptions& options, const ChapterHtmlReader& read = {});

/// "{title}-{YYYY}{MM}{DD}-{HH}{mm}": the title with file-name-hostile characters and white
/// space replaced by "_", cut to 40 code points.
QString fileBase(const QString& workTitle, const QDateTime& localTime);
/// The title part of `fileBase`, without the time; the import recognises our own files by it.
QString exportNameBase(const QString& workTitle);
QString extensionOf(ExportFormat format);

/// The clipboard text of the scope: TXT with titles, indented for a novel.
QString clipboardText(const WorkDoc& doc, const ExportOptions& options, const ChapterHtmlReader& read = {});
/// Code points that are not white space: the figure "已复制 {n} 字" reports.
qsizetype nonSpaceCount(QStringView text);

struct BatchFile {
  QString name;
  QString text;
  bool operator==(const BatchFile&) const = default;
};
/// One file per chapter of the scope, numbered across volumes: "{NNN} {title}.{txt|md}".
QList<BatchFile> batchFiles(const WorkDoc& doc, const ExportOptions& options,
                            const ChapterHtmlReader& read = {});

}  // namespace penvale::exchange
