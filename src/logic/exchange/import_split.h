#pragma once
// Splitting an old manuscript's text into volumes and chapters by the heading conventions
// of Chinese web fiction (第一卷, 第12章, 序章, 番外 …) and Markdown headings, with the
// warnings and the preview the author sees before anything is written.
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

#include "core/workdoc.h"

namespace penvale::exchange {

struct ParsedChapter {
  QString title;
  QStringList paras;  // "" for an empty paragraph
  qint64 chars = 0;
};

struct ParsedVolume {
  QString title;
  QList<ParsedChapter> chapters;
};

struct ParsedFile {
  QString fileName;  // without folders
  QString title;     // suggested work title
  QList<ParsedVolume> volumes;
  QStringList warnings;
  int chapters = 0;
  qint64 chars = 0;
};

/// Progress (0–100) and a stop flag for long parses on a worker thread.
struct ParseControl {
  std::function<void(int percent)> progress;
  const std::atomic_bool* stop = nullptr;
  bool stopped() const { return stop && stop->load(std::memory_order_relaxed); }
  void report(int percent) const {
    if (progress) progress(percent);
  }
};

inline const QString kKindNovel = QStringLiteral("novel");
inline const QString kKindScript = QStringLiteral("script");
inline const QString kImportedTitle = QStringLiteral("导入的作品");

/// Work title suggested by a file name: no extension, no export time of our own export
/// names ("-20261216-1830"), no trailing "_共2446章(完结)".
QString titleFromFileName(const QString& fileName);
/// The title part of one of our own export names "{base}-{YYYYMMDD}-{HHmm}.{txt|md|docx}",
/// or empty for any other name.
QString exportBaseOf(const QString& fileName);

/// Heading-like lines longer than this are body text, not a missed heading.
inline constexpr int kMissedHeadingMax = 100;
inline constexpr int kMissedExamples = 3;
inline constexpr int kMissedExampleChars = 24;

/// Heading tests on one trimmed line, for the kind given ("script" or anything else).
bool isVolumeHeading(const QString& line, const QString& kind);
bool isChapterHeading(const QString& line);
bool isPlausibleHeading(const QString& line);

/// Splits decoded text. Returns false only when `control` asked to stop.
bool splitText(const QString& text, const QString& fileName, const QString& kind, ParsedFile* out,
               const ParseControl& control = {});
ParsedFile splitText(const QString& text, const QString& fileName, const QString& kind = kKindNovel);

/// "<p>{text}</p>" per paragraph, &, < and > escaped, joined without separator.
QString parasToHtml(const QStringList& paras);

/// The volumes in the form the work store writes (chapter HTML, no ids yet).
QList<Volume> toStoreVolumes(const QList<ParsedVolume>& volumes);

struct PreviewVolume {
  QString title;
  int chapters = 0;
  qint64 chars = 0;
  QList<QPair<QString, qint64>> first;  // title and chars of the first chapters
  int more = 0;                         // chapters not listed
  /// "…还有 {n} 章", or empty.
  QString moreText() const;
};

inline constexpr int kPreviewChapters = 8;
QList<PreviewVolume> preview(const ParsedFile& file);

}  // namespace penvale::exchange

Q_DECLARE_METATYPE(penvale::exchange::ParsedFile)
