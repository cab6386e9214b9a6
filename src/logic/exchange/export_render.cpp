#include "logic/exchange/export_render.h"

#include <QRegularExpression>

#include "core/text.h"

namespace penvale::exchange {

namespace {

QString workTitle(const WorkDoc& doc) {
  const QString t = doc.title.trimmed();
  return t.isEmpty() ? kUntitledWork.toString() : doc.title;
}

// The volumes of the scope, temporary chapters dropped.
QList<Volume> scopedVolumes(const WorkDoc& doc, const ExportOptions& o) {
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

void appendScriptParagraph(QList<ExportItem>& items, const QString& p, int& scene) {
  if (p.startsWith(u'△')) {
    items.append({ItemKind::Scene, QString::number(++scene) + u". " + p});
    return;
  }
  static const QRegularExpression line(QStringLiteral("^([^：:]{1,12})[：:](.*)$"));
  const QRegularExpressionMatch m = line.match(p);
  if (m.hasMatch()) {
    const QString rawName = m.captured(1);
    static const QRegularExpression sentence(QStringLiteral("[。！？…，、]"));
    if (!rawName.contains(sentence) && !startsWithDigit(rawName)) {
      items.append({ItemKind::Char, rawName.trimmed()});
      const QString rest = m.captured(2).trimmed();
      if (!rest.isEmpty()) items.append({ItemKind::Dialogue, rest});
      return;
    }
  }
  items.append({ItemKind::Para, p});
}

// Adds `line` after `blank` empty lines; blank lines already at the end count toward them.
void addLine(QStringList& lines, int blank, const QString& line) {
  if (!lines.isEmpty()) {
    int have = 0;
    for (qsizetype i = lines.size() - 1; i >= 0 && lines[i].isEmpty(); --i) ++have;
    for (int i = have; i < blank; ++i) lines.append(QString());
  }
  lines.append(line);
}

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
  const QString indent = kParagraphIndent.toString();
  const bool indentParas = o.kind == WorkKind::Novel && o.indent;
  QStringList lines;
  ItemKind previous = ItemKind::Work;
  for (qsizetype i = 0; i < items.size(); ++i) {
    const ExportItem& it = items[i];
    switch (it.kind) {
      case ItemKind::Work:
        addLine(lines, 0, it.text);
        break;
      case ItemKind::Volume:
      case ItemKind::Unit:
        addLine(lines, 2, it.text);
        break;
      case ItemKind::Scene:
        addLine(lines, 1, it.text);
        break;
      case ItemKind::Char:
        addLine(lines, i > 0 && previous == ItemKind::Scene ? 0 : 1, it.text);
        break;
      case ItemKind::Dialogue:
        addLine(lines, 0, indent + it.text);
        break;
      case ItemKind::Para:
        addLine(lines, 0, indentParas && !it.text.startsWith(indent) ? indent + it.text : it.text);
        break;
    }
    previous = it.kind;
  }
  return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

QString renderMarkdown(const QList<ExportItem>& items) {
  QStringList lines;
  for (const ExportItem& it : items) {
    switch (it.kind) {
      case ItemKind::Work:
        addLine(lines, 0, u"# " + it.text);
        break;
      case ItemKind::Volume:
        addLine(lines, 1, u"## " + it.text);
        break;
      case ItemKind::Unit:
        addLine(lines, 1, u"### " + it.text);
        break;
      case ItemKind::Scene:
      case ItemKind::Char:
        addLine(lines, 1, u"**" + it.text + u"**");
        break;
      case ItemKind::Dialogue:
        addLine(lines, 0, u"> " + it.text);
        break;
      case ItemKind::Para:
        addLine(lines, 1, it.text);
        break;
    }
  }
  return lines.join(u'\n') + u'\n';
}

QString renderText(const WorkDoc& doc, const ExportOptions& o, const ChapterHtmlReader& read) {
  const QList<ExportItem> items = exportItems(doc, o, read);
  return o.format == ExportFormat::Markdown ? renderMarkdown(items) : renderTxt(items, o);
}

QString fileBase(const QString& title, const QDateTime& localTime) {
  QString base = title.trimmed().isEmpty() ? kUntitledWork.toString() : title;
  for (QChar& c : base) {
    if (QStringView(u"\\/:*?\"<>|").contains(c) || c.isSpace() || c == QChar(0xfeff)) c = u'_';
  }
  return text::leftCodePoints(base, 40) + u'-' + localTime.toString(QStringLiteral("yyyyMMdd-HHmm"));
}

QString extensionOf(ExportFormat format) {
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

QString clipboardText(const WorkDoc& doc, const ExportOptions& options, const ChapterHtmlReader& read) {
  ExportOptions o = options;
  o.format = ExportFormat::Txt;
  o.includeTitles = true;
  o.indent = o.kind == WorkKind::Novel;
  return renderTxt(exportItems(doc, o, read), o);
}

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
      const QString text = options.includeTitles && !title.isEmpty() ? title + headEnd + body : body;
      const QString shown = title.isEmpty() ? QStringLiteral("未命名") : title;
      files.append({QStringLiteral("%1 %2.%3").arg(++number, 3, 10, QChar(u'0')).arg(shown, ext), text});
    }
  }
  return files;
}

}  // namespace penvale::exchange
