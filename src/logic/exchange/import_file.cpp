/*
 * Reads one manuscript file into text and splits it into volumes and chapters. readManuscriptText
 * checks the extension, reads the bytes under the size limit, then either takes a .docx's
 * paragraphs or decodes plain text. For a .docx, a leading title-style paragraph is lifted out as
 * the title. It then counts U+FFFD in the result. parseManuscriptFile wraps that read, maps its
 * progress into 0–30 and the split into 30–100, and puts the replaced-character warning ahead of
 * the splitter's own warnings.
 */
#include "logic/exchange/import_file.h"

#include <QFile>
#include <QFileInfo>

#include "core/titles.h"
#include "logic/exchange/import_decode.h"

namespace penvale::exchange {

namespace {

QString extensionOf(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  // Only the last dot counts and the result is lowercased, so "Book.v2.TXT" gives "txt"; a name
  // without a dot gives an empty extension, which the caller refuses.
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

bool readBytes(const QString& path, QByteArray* out, QString* error) {
  QFileInfo info(path);
  if (!info.exists() || !info.isFile()) {
    *error = QStringLiteral("读不到这个文件：%1")
                 .arg(info.exists() ? QStringLiteral("不是文件") : QStringLiteral("文件不存在"));
    return false;
  }
  // Checking the size before opening avoids reading an oversized file at all; the second check
  // after reading catches a file that grew in between.
  if (info.size() > kMaxImportFileBytes) {
    *error = QStringLiteral("文件太大（超过 100 MB），分卷再导");
    return false;
  }
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("文件读不出来：%1").arg(f.errorString());
    return false;
  }
  // Read at most one byte over the limit: the file may have grown since the check.
  *out = f.read(kMaxImportFileBytes + 1);
  if (f.error() != QFileDevice::NoError) {
    *error = QStringLiteral("文件读不出来：%1").arg(f.errorString());
    return false;
  }
  if (out->size() > kMaxImportFileBytes) {
    *error = QStringLiteral("文件太大（超过 100 MB），分卷再导");
    return false;
  }
  return true;
}

}  // namespace

QString replacedWarning(qsizetype replaced) {
  return QStringLiteral(
             "有 %1 个字符读不出来，显示成了「\uFFFD」：文件的编码可能不对或文件已损坏，导入前先核对原文")
      .arg(replaced);
}

TextRead readManuscriptText(const QString& path, const ParseControl& control, const DocxLimits& limits) {
  TextRead out;
  const QString ext = extensionOf(path);
  const bool docx = ext == QLatin1String("docx");
  if (!docx && ext != QLatin1String("txt") && ext != QLatin1String("md") &&
      ext != QLatin1String("markdown")) {
    out.error = QStringLiteral("不支持 %1 格式，目前只吃 txt / md / docx")
                    .arg(ext.isEmpty() ? QStringLiteral("这种") : ext);
    return out;
  }
  QByteArray bytes;
  if (!readBytes(path, &bytes, &out.error)) return out;
  // Stop is looked at only once the whole file has been read; the read itself is not interrupted.
  if (control.stopped()) {
    out.error = kReadStopped;
    return out;
  }
  if (docx) {
    DocxResult d = readDocx(bytes, limits, control.stop);
    if (!d.ok) {
      out.error = d.error;
      return out;
    }
    // Only the first non-blank paragraph is examined. If it has the title style it becomes the
    // title and is removed, otherwise it stays; either way the loop breaks there, so removing
    // inside the loop is not followed by further indexing.
    for (qsizetype i = 0; i < d.paragraphs.size(); ++i) {
      const DocxParagraph& p = d.paragraphs.at(i);
      if (p.text.trimmed().isEmpty()) continue;
      if (p.title) {
        out.title = titles::normalizeTitle(p.text);
        d.paragraphs.removeAt(i);
      }
      break;
    }
    out.text = docxText(d.paragraphs);
  } else {
    out.text = decodeManuscript(bytes).text;
  }
  // Counted on the text, so a U+FFFD the file itself carried is reported too.
  out.replaced = out.text.count(QChar(QChar::ReplacementCharacter));
  out.ok = true;
  return out;
}

FileParse parseManuscriptFile(const QString& path, const QString& kind, const ParseControl& control,
                              const DocxLimits& limits) {
  FileParse out;
  // Reading and decoding take the first part of the bar, splitting the rest.
  ParseControl readControl{[&control](int p) { control.report(p * 30 / 100); }, control.stop};
  readControl.report(0);
  TextRead text = readManuscriptText(path, readControl, limits);
  if (!text.ok) {
    out.error = text.error;
    return out;
  }
  control.report(30);
  ParseControl splitControl{[&control](int p) { control.report(30 + p * 70 / 100); }, control.stop};
  // splitText returns false only when it saw the stop, so this failure is reported as stopped.
  if (!splitText(text.text, QFileInfo(path).fileName(), kind, &out.file, splitControl)) {
    out.error = kReadStopped;
    return out;
  }
  // A .docx title overrides the one splitText derived from the file name or from the export's
  // first line.
  if (!text.title.isEmpty()) out.file.title = text.title;
  if (text.replaced > 0) out.file.warnings.prepend(replacedWarning(text.replaced));
  out.ok = true;
  return out;
}

}  // namespace penvale::exchange
