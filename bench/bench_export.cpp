// Export of a whole book of 2,000 chapters: the .docx against python-docx writing the same
// paragraphs with the same styles, the TXT against writing the same bytes with a plain file
// write, and the one-file-per-chapter TXT against writing the same files plainly.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

#include "bench_data.h"
#include "bench_util.h"
#include "core/workdoc.h"
#include "host/file_commands.h"
#include "host/places.h"
#include "logic/exchange/export_render.h"
#include "logic/exchange/export_service.h"

using namespace penvale;
using penvale::bench::medianMs;

namespace {

// Baseline write with no flush or sync. It returns false if the file cannot be opened or is
// written short.
bool plainWrite(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Writes the paragraphs with python-docx; prints its own time without interpreter start-up.
const char* kPythonWriter =
    "import sys, json, time\n"
    "t0 = time.perf_counter()\n"
    "import docx\n"
    "from docx.shared import Pt\n"
    "paras = json.load(open(sys.argv[1], encoding='utf-8'))\n"
    "t1 = time.perf_counter()\n"
    "d = docx.Document()\n"
    "for style in ('Normal', 'Title', 'Heading 1', 'Heading 2'):\n"
    "    d.styles[style].font.name = 'SimSun'\n"
    "for style, text in paras:\n"
    "    d.add_paragraph(text, style=style)\n"
    "d.save(sys.argv[2])\n"
    "t2 = time.perf_counter()\n"
    "print('%.1f %.1f' % ((t1 - t0) * 1000, (t2 - t1) * 1000))\n";

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: bench_export MANUSCRIPT.txt [HOME]  (exports kept in HOME/Documents when given)\n");
    // Exit code 2 for a missing manuscript argument.
    return 2;
  }
  QElapsedTimer load;
  load.start();
  // No chapter limit: the whole manuscript is read.
  const WorkDoc doc = bench::readManuscript(QString::fromLocal8Bit(argv[1]));
  std::printf("book: %d volumes, %d chapters, read in %.0f ms\n", int(doc.volumes.size()), doc.chapterCount(),
              double(load.elapsed()));

  QTemporaryDir tmp;
  host::PlatformEnv env = host::PlatformEnv::system();
  // With a HOME argument the exports stay under it; otherwise they go to a temp home.
  env.homeDir = argc > 2 ? QString::fromLocal8Bit(argv[2]) : tmp.filePath(QStringLiteral("home"));
  env.os = host::PlatformEnv::Os::Linux;
  const host::Places places(env);
  // One timestamp is given to every build call.
  const QDateTime now = QDateTime::currentDateTime();
  constexpr int kRuns = 3;
  constexpr int kPythonChapters = 100;

  // ---- TXT, whole book in one file ----
  exchange::ExportOptions txt;
  QByteArray txtBytes;
  // Render only; the bytes are kept for the plain-write baseline.
  const double txtRender = medianMs(kRuns, [&] { txtBytes = exchange::renderText(doc, txt).toUtf8(); });
  const double txtExport = medianMs(kRuns, [&] {
    const auto single = exchange::buildSingleExport(doc, txt, now);
    if (!host::saveExport(places, single.value().name, single.value().bytes)) qFatal("txt export failed");
  });
  const QString plainTxt = tmp.filePath(QStringLiteral("plain.txt"));
  const double txtPlain = medianMs(kRuns, [&] {
    if (!plainWrite(plainTxt, txtBytes)) qFatal("plain write failed");
  });
  std::printf(
      "TXT whole book (%.1f MiB): render %.0f ms; render + save_export %.0f ms; plain write of the same "
      "bytes "
      "%.0f ms (%.1fx)\n",
      txtBytes.size() / 1048576.0, txtRender, txtExport, txtPlain, txtExport / txtPlain);

  // ---- TXT, one file per chapter ----
  QList<exchange::BatchFile> files;
  const double batchExport = medianMs(kRuns, [&] {
    const auto batch = exchange::buildBatchExport(doc, txt, now);
    // The file list is kept so the baseline writes the same names and texts.
    files = batch.files;
    QList<host::ExportFile> out;
    for (const auto& f : batch.files) out.append({f.name, f.text});
    if (!host::saveExportsBatch(places, batch.folder, out)) qFatal("batch export failed");
  });
  const QString plainDir = tmp.filePath(QStringLiteral("plain-batch"));
  QDir().mkpath(plainDir);
  const double batchPlain = medianMs(kRuns, [&] {
    for (const auto& f : files) {
      // The UTF-8 encoding of each file happens inside the timed baseline loop.
      if (!plainWrite(plainDir + u'/' + f.name, f.text.toUtf8())) qFatal("plain batch write failed");
    }
  });
  std::printf(
      "TXT one file per chapter (%d files): export %.0f ms; plain writes of the same files %.0f ms (%.1fx)\n",
      int(files.size()), batchExport, batchPlain, batchExport / batchPlain);

  // ---- Word ----
  exchange::ExportOptions word;
  word.format = exchange::ExportFormat::Docx;
  // Used only for the paragraph count that is printed.
  const QList<exchange::ExportItem> items = exchange::exportItems(doc, word);
  QByteArray docx;
  const double docxRender = medianMs(kRuns, [&] {
    const auto bytes = exchange::renderDocx(doc, word, {}, now);
    if (!bytes) qFatal("docx failed: %s", qPrintable(bytes.error()));
    docx = bytes.value();
  });
  const double docxExport = medianMs(kRuns, [&] {
    const auto single = exchange::buildSingleExport(doc, word, now);
    if (!single || !host::saveExport(places, single.value().name, single.value().bytes))
      qFatal("docx export failed");
  });

  std::printf("Word whole book (%d paragraphs, %.1f MiB): render %.0f ms; render + save_export %.0f ms\n",
              int(items.size()), docx.size() / 1048576.0, docxRender, docxExport);

  // python-docx slows down as the document grows (a whole book did not finish in 10 minutes
  // here), so the comparison runs on the first chapters of the book.
  WorkDoc part{doc.title, {}};
  // Whole volumes are copied in order until 100 chapters are taken. For volumes of 60 chapters,
  // the first gives 60 and the second 40; the 41st check then stops the inner loop, and the outer
  // loop stops at the next volume.
  int taken = 0;
  for (const Volume& v : doc.volumes) {
    if (taken >= kPythonChapters) break;
    Volume copy{v.id, v.title, {}};
    for (const Chapter& ch : v.chapters) {
      if (taken++ >= kPythonChapters) break;
      copy.chapters.append(ch);
    }
    part.volumes.append(copy);
  }
  const QList<exchange::ExportItem> partItems = exchange::exportItems(part, word);
  const double partOurs = medianMs(kRuns, [&] {
    const auto single = exchange::buildSingleExport(part, word, now);
    if (!single || !host::saveExport(places, single.value().name, single.value().bytes))
      qFatal("docx export failed");
  });
  QJsonArray paras;
  for (const auto& it : partItems) {
    // Maps each item kind onto one of the four styles whose font the Python script sets.
    const QString style = it.kind == exchange::ItemKind::Work     ? QStringLiteral("Title")
                          : it.kind == exchange::ItemKind::Volume ? QStringLiteral("Heading 1")
                          : it.kind == exchange::ItemKind::Unit   ? QStringLiteral("Heading 2")
                                                                  : QStringLiteral("Normal");
    paras.append(QJsonArray{style, it.text});
  }
  const QString parasFile = tmp.filePath(QStringLiteral("paras.json"));
  // A compact JSON array of [style, text] pairs, which the script reads as sys.argv[1].
  plainWrite(parasFile, QJsonDocument(paras).toJson(QJsonDocument::Compact));
  QProcess python;
  QElapsedTimer wall;
  wall.start();
  // Runs the script with python3 -c, passing the JSON path and the output .docx path.
  python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(kPythonWriter),
                                                    parasFile, tmp.filePath(QStringLiteral("python.docx"))});
  // Ten minutes at most. If the script has not finished, the process is killed.
  const bool finished = python.waitForFinished(600000);
  const double pythonWall = double(wall.elapsed());
  if (!finished) python.kill();
  // Expects exactly the script's two numbers. Anything else is reported as not finished, along
  // with the first 300 characters of its stderr.
  const QStringList inner = QString::fromUtf8(python.readAllStandardOutput()).split(u' ', Qt::SkipEmptyParts);
  if (!finished || python.exitCode() != 0 || inner.size() != 2) {
    std::printf("python-docx: did not finish (%s)\n",
                qPrintable(QString::fromUtf8(python.readAllStandardError()).left(300)));
  } else {
    // Only the build-and-save time is compared. The ratio here is python-docx over ours, the
    // inverse of the other ratios.
    const double pyWrite = inner[1].toDouble();
    std::printf(
        "Word, first %d chapters (%d paragraphs): ours %.0f ms (render + save_export); python-docx %.0f ms "
        "building and saving the same paragraphs (%.0f ms wall with start-up and reading them): %.1fx\n",
        int(part.chapterCount()), int(partItems.size()), partOurs, pyWrite, pythonWall, pyWrite / partOurs);
  }
  return 0;
}
