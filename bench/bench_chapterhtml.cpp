// Chapter HTML on a 30,000-字 chapter: reading it into a QTextDocument against inserting the
// same paragraphs' plain text with QTextCursor, and writing it back against concatenating
// the blocks' text into <p> elements. Median of several runs; prints each ratio.
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench_util.h"
#include "core/chapterhtml.h"
#include "core/text.h"
#include "core/textmap.h"

using namespace penvale;
using penvale::bench::medianMs;

namespace {

// Paragraphs of the first chapter of a manuscript (lines after the first "第…章" line).
QStringList chapterFromManuscript(const QString& path) {
  // Collects the lines between the first chapter heading and the next one. A heading starts with 第
  // and its first space-separated word ends in 章, as in "第1章 夜". Blank lines are skipped and kept
  // lines are not trimmed; a file with no heading gives an empty list.
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) qFatal("cannot read %s", qPrintable(path));
  const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
  QStringList paras;
  bool inChapter = false;
  for (const QString& line : lines) {
    const bool heading =
        line.startsWith(QStringLiteral("第")) && line.section(QLatin1Char(' '), 0, 0).endsWith(u'章');
    if (heading) {
      if (inChapter) break;
      inChapter = true;
      continue;
    }
    if (inChapter && !line.trimmed().isEmpty()) paras << line;
  }
  return paras;
}

// A fixed linear congruential generator started from seed 7, so every run gets the same
// paragraphs. Each paragraph has 20–79 characters after a two-character indent. Only those
// characters count toward chars, and the loop stops at the first total at or above chars.
QStringList generatedChapter(int chars) {
  const QString pool =
      QStringLiteral("天地玄黄宇宙洪荒日月盈昃辰宿列张寒来暑往秋收冬藏他说我们走吧，她没有回答。");
  QStringList paras;
  int total = 0;
  quint32 seed = 7;
  while (total < chars) {
    seed = seed * 1103515245u + 12345u;
    const int len = 20 + int((seed >> 8) % 60);
    QString p = QStringLiteral("　　");
    // Steps through the pool with stride 13 from a seed-derived start.
    for (int i = 0; i < len; ++i) p += pool[qsizetype((seed >> 4) + quint32(i) * 13) % pool.size()];
    paras << p;
    total += len;
  }
  return paras;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  // With no argument, a generated 30,000-character chapter is used.
  const QStringList paras =
      argc > 1 ? chapterFromManuscript(QString::fromLocal8Bit(argv[1])) : generatedChapter(30000);
  QString html;
  // Only &, < and > are escaped. The output of write is compared with this exact string at the
  // end.
  for (const QString& p : paras) {
    html += u"<p>";
    for (QChar c : p) {
      if (c == u'&')
        html += u"&amp;";
      else if (c == u'<')
        html += u"&lt;";
      else if (c == u'>')
        html += u"&gt;";
      else
        html += c;
    }
    html += u"</p>";
  }
  std::printf("chapter: %lld paragraphs, %lld 字, %lld bytes of HTML\n", qlonglong(paras.size()),
              qlonglong(text::chapterChars(html)), qlonglong(html.toUtf8().size()));
  const int runs = 21;

  // Baseline: undo off, a single edit block, and default formats.
  const double bare = medianMs(runs, [&] {
    QTextDocument doc;
    doc.setUndoRedoEnabled(false);
    QTextCursor c(&doc);
    c.beginEditBlock();
    const QTextBlockFormat bf;
    const QTextCharFormat cf;
    for (qsizetype i = 0; i < paras.size(); ++i) {
      // A new document already holds one empty block, so a block is inserted only before the
      // second and later paragraphs.
      if (i > 0) c.insertBlock(bf, cf);
      c.insertText(paras[i], cf);
    }
    c.endEditBlock();
  });
  const double reader = medianMs(runs, [&] {
    QTextDocument doc;
    chapterhtml::read(&doc, html);
  });
  std::printf("read: %.2f ms; bare QTextCursor inserts: %.2f ms; ratio %.2f\n", reader, bare, reader / bare);

  QTextDocument doc;
  chapterhtml::read(&doc, html);
  QString written;
  const double writer = medianMs(runs, [&] { written = chapterhtml::write(&doc); });
  QString concat;
  const double bareWrite = medianMs(runs, [&] {
    concat.clear();
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) concat += u"<p>" % b.text() % u"</p>";
  });
  std::printf("write: %.2f ms; bare block concatenation: %.2f ms; ratio %.2f; output %s the input\n", writer,
              bareWrite, writer / bareWrite, written == html ? "identical to" : "DIFFERS from");

  const double map = medianMs(runs, [&] { (void)TextMap::build(&doc); });
  std::printf("text map: %.2f ms\n", map);
  // Exits with 1 when the written HTML differs from the input.
  return written == html ? 0 : 1;
}
