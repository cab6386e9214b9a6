/*
 * Turns a work into the flat ExportItem list, then renders that list as TXT or Markdown text, as
 * per-chapter batch files, as clipboard text and as export file names. exportItems walks
 * scopedVolumes, reads each chapter's HTML through the optional reader, splits it with blockTexts
 * and, for scripts, sorts each block into scenes, speakers and lines through
 * appendScriptParagraph. renderTxt and renderMarkdown map each item kind to a prefix and a number
 * of blank lines before it, and hand both to LineWriter, which builds one string and tracks the
 * blank lines already written. batchFiles runs the same path once per chapter on a one-chapter
 * document, and clipboardText forces TXT with titles.
 */
#include "logic/exchange/export_render.h"

#include <QRegularExpression>
#include <algorithm>

#include "core/text.h"

namespace penvale::exchange {

namespace {

// Only the emptiness test is trimmed: a title with content is returned as written, surrounding
// spaces included, while a blank one becomes kUntitledWork.
QString workTitle(const WorkDoc& doc) {
  const QString t = doc.title.trimmed();
  return t.isEmpty() ? kUntitledWork.toString() : doc.title;
}

// The volumes of the scope, temporary chapters dropped.
QList<Volume> scopedVolumes(const WorkDoc& doc, const ExportOptions& o) {
  // Each kept volume is a copy holding only the chosen chapters. In All or Volume scope, a volume
  // whose chapters are all temporary is still kept, so its title can appear; in Chapter scope only
  // the volume holding that chapter survives.
  QList<Volume> out;
  for (const Volume& v : doc.volumes) {
    if (o.scope == ExportScope::Volume && v.id != o.volumeId) continue;
    Volume copy{v.id, v.title, {}};
    for (const Chapter& ch : v.chapters) {
      if (ch.temporary) continue;
      if (o.scope == ExportScope::Chapter && ch.id != o.chapterId) continue;
      copy.chapters.append(ch);
    }
    if (o.scope == ExportScope::Chapter && copy.chapters.isEmpty()) continue;
    out.append(std::move(copy));
  }
  return out;
}

bool startsWithDigit(QStringView s) { return !s.isEmpty() && s.front().isDigit(); }

// `scene` is the caller's counter, reset for every chapter; every block adds one to three items.
void appendScriptParagraph(QList<ExportItem>& items, const QString& p, int& scene) {
  if (p.startsWith(u'△')) {
    // Pre-increment numbers scenes from 1, so the first △ block of a chapter reads "1. △…".
    items.append({ItemKind::Scene, QString::number(++scene) + u". " + p});
    return;
  }
  // One to twelve characters without a colon, then a full-width or ASCII colon; a longer name
  // makes the block a paragraph.
  static const QRegularExpression line(QStringLiteral("^([^：:]{1,12})[：:](.*)$"));
  const QRegularExpressionMatch m = line.match(p);
  if (m.hasMatch()) {
    const QString rawName = m.captured(1);
    static const QRegularExpression sentence(QStringLiteral("[。！？…，、]"));
    // Names holding sentence punctuation or starting with a digit are prose or times, not
    // speakers: "张三：你好" splits into 张三 and 你好, while "12:30 出发" stays a paragraph.
    if (!rawName.contains(sentence) && !startsWithDigit(rawName)) {
      items.append({ItemKind::Char, rawName.trimmed()});
      const QString rest = m.captured(2).trimmed();
      // A bare "name：" yields only the speaker item, with no empty dialogue line.
      if (!rest.isEmpty()) items.append({ItemKind::Dialogue, rest});
      return;
    }
  }
  items.append({ItemKind::Para, p});
}

// Lines written straight into one text: a whole book has hundreds of thousands of them.
// Blank lines already at the end count toward the blank lines a line asks for.
class LineWriter {
 public:
  // `eol` is a view, so its characters must outlive the writer; both callers pass string literals.
  explicit LineWriter(QStringView eol) : eol_(eol) {}
  // Writes `a` then `b` as one line, with at least `blank` blank lines before it; blank lines
  // already at the end count toward that. add(0, "T") then add(2, "V") gives T, two blank lines,
  // V; with an empty line added after T, the loop writes only one more.
  void add(int blank, QStringView a, QStringView b = {}) {
    // The first line gets neither a separator nor leading blank lines, so the text never starts
    // blank.
    if (lines_ > 0) {
      for (int i = trailingBlank_; i < blank; ++i) {
        out_ += eol_;
        ++lines_;
      }
      // Records the padding just written, so an empty line added next extends that run instead of
      // restarting it.
      trailingBlank_ = std::max(trailingBlank_, blank);
      out_ += eol_;
    }
    out_ += a;
    out_ += b;
    ++lines_;
    // A line with no text is itself a blank line and lengthens the run; any text ends it.
    trailingBlank_ = a.isEmpty() && b.isEmpty() ? trailingBlank_ + 1 : 0;
  }
  // Ends the text with one final line end and moves the string out, so call it last.
  QString finish() {
    out_ += eol_;
    return std::move(out_);
  }
  void reserve(qsizetype n) { out_.reserve(n); }

 private:
  QStringView eol_;
  QString out_;
  qsizetype lines_ = 0;
  int trailingBlank_ = 0;
};

// Only a reserve estimate: each item's text plus an allowance of 8 characters.
qsizetype textSize(const QList<ExportItem>& items) {
  qsizetype n = 0;
  for (const ExportItem& it : items) n += it.text.size() + 8;
  return n;
}

// Every run of white space, Unicode spaces and line breaks included, becomes one space, so the
// title stays on one line in a file name or heading.
QString chapterTitleForFile(const QString& title) {
  static const QRegularExpression spaces(QStringLiteral("\\s+"),
                                         QRegularExpression::UseUnicodePropertiesOption);
  return QString(title).replace(spaces, QStringLiteral(" ")).trimmed();
}

}  // namespace

QStringList blockTexts(QStringView chapterHtml) {
  // The plain text ends every block, list item and hard break with a line feed, so each
  // line is one block: nothing is glued to its neighbour.
  const QString plain = text::plainText(chapterHtml);
  QStringList out;
  for (QStringView line : QStringView(plain).split(u'\n')) {
    const QString t = line.trimmed().toString();
    if (!t.isEmpty()) out.append(t);
  }
  return out;
}

// The Work item comes first unless a single chapter is exported. Volume titles are also left out
// in Chapter scope, while a chapter title is kept whenever includeTitles is on and the title is
// not blank.
QList<ExportItem> exportItems(const WorkDoc& doc, const ExportOptions& o, const ChapterHtmlReader& read) {
  QList<ExportItem> items;
  if (o.scope != ExportScope::Chapter) items.append({ItemKind::Work, workTitle(doc)});
  for (const Volume& v : scopedVolumes(doc, o)) {
    if (o.includeTitles && o.scope != ExportScope::Chapter && !v.title.trimmed().isEmpty()) {
      items.append({ItemKind::Volume, v.title.trimmed()});
    }
    for (const Chapter& ch : v.chapters) {
      if (o.includeTitles && !ch.title.trimmed().isEmpty())
        items.append({ItemKind::Unit, ch.title.trimmed()});
      // A set reader supplies the HTML (runExport uses it to count progress and to stop early);
      // otherwise the stored content is used.
      const QString html = read ? read(ch) : ch.content;
      int scene = 0;
      for (const QString& p : blockTexts(html)) {
        if (o.kind == WorkKind::Script) {
          appendScriptParagraph(items, p, scene);
        } else {
          items.append({ItemKind::Para, p});
        }
      }
    }
  }
  return items;
}

QString renderTxt(const QList<ExportItem>& items, const ExportOptions& o) {
  const QStringView indent = kParagraphIndent;
  // Only novels get the paragraph indent; script dialogue is indented regardless.
  const bool indentParas = o.kind == WorkKind::Novel && o.indent;
  LineWriter out(u"\r\n");
  out.reserve(textSize(items));
  // Starting at Work means the first speaker never counts as following a scene.
  ItemKind previous = ItemKind::Work;
  for (qsizetype i = 0; i < items.size(); ++i) {
    const ExportItem& it = items[i];
    switch (it.kind) {
      case ItemKind::Work:
        out.add(0, it.text);
        break;
      case ItemKind::Volume:
      case ItemKind::Unit:
        // Volume and chapter titles stand apart with two blank lines; paragraphs get none between
        // them.
        out.add(2, it.text);
        break;
      case ItemKind::Scene:
        out.add(1, it.text);
        break;
      case ItemKind::Char:
        // A speaker right after a scene heading sits directly under it; any other speaker gets one
        // blank line.
        out.add(i > 0 && previous == ItemKind::Scene ? 0 : 1, it.text);
        break;
      case ItemKind::Dialogue:
        out.add(0, indent, it.text);
        break;
      case ItemKind::Para:
        // Paragraphs that already begin with the two ideographic spaces are not indented twice.
        if (indentParas && !it.text.startsWith(indent)) {
          out.add(0, indent, it.text);
        } else {
          out.add(0, it.text);
        }
        break;
    }
    previous = it.kind;
  }
  return out.finish();
}

// Work, volume and chapter titles become #, ## and ### headings; scenes and speakers are bold;
// dialogue is a "> " line directly under its speaker; paragraphs are split by one blank line.
QString renderMarkdown(const QList<ExportItem>& items) {
  LineWriter out(u"\n");
  out.reserve(textSize(items));
  for (const ExportItem& it : items) {
    switch (it.kind) {
      case ItemKind::Work:
        out.add(0, u"# ", it.text);
        break;
      case ItemKind::Volume:
        out.add(1, u"## ", it.text);
        break;
      case ItemKind::Unit:
        out.add(1, u"### ", it.text);
        break;
      case ItemKind::Scene:
      case ItemKind::Char:
        out.add(1, QString(u"**" + it.text + u"**"));
        break;
      case ItemKind::Dialogue:
        out.add(0, u"> ", it.text);
        break;
      case ItemKind::Para:
        out.add(1, it.text);
        break;
    }
  }
  return out.finish();
}

QString renderText(const WorkDoc& doc, const ExportOptions& o, const ChapterHtmlReader& read) {
  const QList<ExportItem> items = exportItems(doc, o, read);
  // Docx falls through to TXT here; Word bytes come from renderDocx.
  return o.format == ExportFormat::Markdown ? renderMarkdown(items) : renderTxt(items, o);
}

// Spaces around a title with content are kept and become "_", like other white space, the
// characters \/:*?"<>| and U+FEFF: "A/B C" gives "A_B_C". The cut counts code points, not UTF-16
// units.
QString exportNameBase(const QString& title) {
  QString base = title.trimmed().isEmpty() ? kUntitledWork.toString() : title;
  for (QChar& c : base) {
    if (QStringView(u"\\/:*?\"<>|").contains(c) || c.isSpace() || c == QChar(0xfeff)) c = u'_';
  }
  return text::leftCodePoints(base, 40);
}

QString fileBase(const QString& title, const QDateTime& localTime) {
  // The time part is yyyyMMdd-HHmm, thirteen characters after the dash.
  return exportNameBase(title) + u'-' + localTime.toString(QStringLiteral("yyyyMMdd-HHmm"));
}

QString extensionOf(ExportFormat format) {
  // Txt and any value not listed fall through to "txt".
  switch (format) {
    case ExportFormat::Markdown:
      return QStringLiteral("md");
    case ExportFormat::Docx:
      return QStringLiteral("docx");
    case ExportFormat::Txt:
      break;
  }
  return QStringLiteral("txt");
}

// Works on a copy: whatever format, titles or indent the panel holds, the clipboard gets TXT with
// titles, indented exactly when the work is a novel; scope and kind are kept.
QString clipboardText(const WorkDoc& doc, const ExportOptions& options, const ChapterHtmlReader& read) {
  ExportOptions o = options;
  o.format = ExportFormat::Txt;
  o.includeTitles = true;
  o.indent = o.kind == WorkKind::Novel;
  return renderTxt(exportItems(doc, o, read), o);
}

// A valid surrogate pair counts once and is never tested for white space; every other UTF-16 unit
// counts unless QChar::isSpace holds. "a b😀" gives 3.
qsizetype nonSpaceCount(QStringView s) {
  qsizetype n = 0;
  for (qsizetype i = 0; i < s.size(); ++i) {
    if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
      ++n;
      ++i;
    } else if (!s[i].isSpace()) {
      ++n;
    }
  }
  return n;
}

// Each chapter is rendered alone from a one-volume, one-chapter copy in Chapter scope with titles
// off, so its body has no work or chapter heading. The chapter title is put on top here instead
// when includeTitles is on, followed by one blank line.
QList<BatchFile> batchFiles(const WorkDoc& doc, const ExportOptions& options, const ChapterHtmlReader& read) {
  const bool md = options.format == ExportFormat::Markdown;
  const QString ext = md ? QStringLiteral("md") : QStringLiteral("txt");
  // Markdown files are LF throughout; TXT files CRLF.
  const QString headEnd = md ? QStringLiteral("\n\n") : QStringLiteral("\r\n\r\n");
  QList<BatchFile> files;
  int number = 0;
  for (const Volume& v : scopedVolumes(doc, options)) {
    for (const Chapter& ch : v.chapters) {
      ExportOptions one = options;
      one.scope = ExportScope::Chapter;
      one.chapterId = ch.id;
      one.includeTitles = false;
      const QList<ExportItem> items =
          exportItems(WorkDoc{doc.title, {Volume{v.id, v.title, {ch}}}}, one, read);
      const QString body = md ? renderMarkdown(items) : renderTxt(items, one);
      const QString title = chapterTitleForFile(ch.title);
      // A blank title gives the body alone.
      const QString text = options.includeTitles && !title.isEmpty() ? title + headEnd + body : body;
      const QString shown = title.isEmpty() ? QStringLiteral("未命名") : title;
      // Numbers run across all volumes and are padded to at least three digits: a seventh chapter
      // titled 第七章 gives "007 第七章.txt". Untitled chapters are named 未命名, and the number keeps
      // equal names apart.
      files.append({QStringLiteral("%1 %2.%3").arg(++number, 3, 10, QChar(u'0')).arg(shown, ext), text});
    }
  }
  return files;
}

}  // namespace penvale::exchange
