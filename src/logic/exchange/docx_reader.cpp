/*
 * Unpacks a .docx held in memory with libzip and finds the main part through the package
 * relationships. It maps style ids to heading levels from the styles.xml beside that part, then
 * walks the main part with QXmlStreamReader, producing one DocxParagraph per w:p. Every part goes
 * through readPart, which caps the inflated size. The style and body readers refuse any DTD token.
 * The author sees short Chinese messages, while library detail goes to the lcExchange log through
 * badDocx. The optional stop flag is polled during the body walk so the read can be cancelled from
 * elsewhere.
 */
#include "logic/exchange/docx_reader.h"

#include <zip.h>

#include <QHash>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <memory>

#include "core/log.h"

namespace penvale::exchange {

namespace {

// Word elements and attributes are accepted in both the transitional (kW) and the strict
// (kWStrict) namespace. kMc identifies alternate-content markup.
const QString kW = QStringLiteral("http://schemas.openxmlformats.org/wordprocessingml/2006/main");
const QString kWStrict = QStringLiteral("http://purl.oclc.org/ooxml/wordprocessingml/main");
const QString kMc = QStringLiteral("http://schemas.openxmlformats.org/markup-compatibility/2006");
const QString kRel = QStringLiteral("http://schemas.openxmlformats.org/package/2006/relationships");

const QString kBadDocx = QStringLiteral("不是有效的 docx 文件：%1");
const QString kTooBig = QStringLiteral("docx 解压后太大（超过 %1 MB），不像是正经 docx");
const QString kStopped = QStringLiteral("已停止");

// The libraries' own words are English: they go to the log, the author reads Chinese.
QString badDocx(const QString& shown, const QString& detail) {
  // Only the short message is returned to the caller; the library's detail stays in the log.
  qCWarning(lcExchange).noquote() << "[import] docx 读取失败" << detail;
  return kBadDocx.arg(shown);
}

QString zipProblem(zip_error_t* e) {
  const QString detail = QString::fromUtf8(zip_error_strerror(e));
  // ZIP_ER_NOZIP means the bytes are not a zip archive at all. Any other libzip error is reported
  // as a damaged archive.
  return badDocx(zip_error_code_zip(e) == ZIP_ER_NOZIP ? QStringLiteral("不是 zip 压缩包")
                                                       : QStringLiteral("压缩包已损坏"),
                 detail);
}

QString xmlProblem(const QString& part, const QXmlStreamReader& r) {
  // The line number refers to the named part, so the message says which part and line could not be
  // parsed.
  return badDocx(QStringLiteral("%1 第 %2 行格式有错").arg(part).arg(r.lineNumber()),
                 part + QStringLiteral("：") + r.errorString());
}

// zip_discard closes without writing anything back, which suits an archive opened read-only.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Missing lets callers treat an absent optional part such as styles.xml differently from an
// unreadable one.
enum class ReadStatus { Ok, Missing, TooBig, Failed };

// Reads one part, counting the bytes actually inflated: the size in the directory can lie.
ReadStatus readPart(zip_t* z, const QString& name, qint64 cap, QByteArray* out, QString* error) {
  // The name is located as UTF-8, the encoding libzip uses for entry names here.
  const QByteArray n = name.toUtf8();
  const zip_int64_t index = zip_name_locate(z, n.constData(), 0);
  if (index < 0) return ReadStatus::Missing;
  zip_stat_t st;
  zip_stat_init(&st);
  // A declared size over the cap is refused before any inflating. If the stat fails or carries no
  // size, the byte count in the loop below still enforces the cap.
  if (zip_stat_index(z, zip_uint64_t(index), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
      st.size > zip_uint64_t(cap))
    return ReadStatus::TooBig;
  std::unique_ptr<zip_file_t, ZipFileCloser> f(zip_fopen_index(z, zip_uint64_t(index), 0));
  if (!f) {
    *error = QString::fromUtf8(zip_strerror(z));
    return ReadStatus::Failed;
  }
  out->clear();
  // The reservation uses the declared size, which at this point is known to be at most cap.
  if ((st.valid & ZIP_STAT_SIZE) && st.size > 0) out->reserve(qsizetype(st.size));
  char buf[65536];
  for (;;) {
    const zip_int64_t got = zip_fread(f.get(), buf, sizeof buf);
    if (got < 0) {
      *error = QString::fromUtf8(zip_file_strerror(f.get()));
      return ReadStatus::Failed;
    }
    if (got == 0) break;
    // The check runs before appending, so out never exceeds cap. With a 256 MiB cap, 255.99 MiB
    // already read plus a 64 KiB chunk gives TooBig, and the partial bytes are dropped.
    if (out->size() + got > cap) {
      out->clear();
      return ReadStatus::TooBig;
    }
    out->append(buf, qsizetype(got));
  }
  return ReadStatus::Ok;
}

bool isWord(const QXmlStreamReader& r) { return r.namespaceUri() == kW || r.namespaceUri() == kWStrict; }

// The transitional namespace is tried first, then the strict one. An attribute absent in both
// gives an empty string.
QString wAttr(const QXmlStreamReader& r, const QString& name) {
  const QXmlStreamAttributes a = r.attributes();
  QStringView v = a.value(kW, name);
  if (v.isNull()) v = a.value(kWStrict, name);
  return v.toString();
}

// readDocx turns this level into headingLevel 0 with title set.
constexpr int kTitleLevel = -1;

// "heading 1" as written by most producers, "Heading 1" by others; localized names too.
// The document title style ("Title", "标题") reads as kTitleLevel.
int headingLevelOfName(const QString& name) {
  // The compiled pattern is static, so it is built once and reused for every style name.
  static const QRegularExpression re(QStringLiteral(u"^(?:heading|标题)\\s*([1-9])$"),
                                     QRegularExpression::CaseInsensitiveOption);
  const QString trimmed = name.trimmed();
  // The bare title names are checked before the regex. "标题" with no digit is the title style,
  // while "标题 1" falls through to the heading pattern.
  if (trimmed.compare(QLatin1String("title"), Qt::CaseInsensitive) == 0 || trimmed == u"标题")
    return kTitleLevel;
  const auto m = re.match(trimmed);
  // The pattern is anchored and takes one digit 1–9, so "Heading 2" gives 2 while "heading 10" and
  // "Heading" give 0, meaning body text.
  return m.hasMatch() ? m.captured(1).toInt() : 0;
}

// Any DTD token, whether or not it declares entities, stops the caller's parse with an error.
bool refuseDtd(const QXmlStreamReader& r, QString* error) {
  if (r.tokenType() == QXmlStreamReader::DTD) {
    *error = kBadDocx.arg(QStringLiteral("含有 DTD 声明"));
    return true;
  }
  return false;
}

// Paragraph style id → heading level, from the style names.
bool readStyles(const QByteArray& xml, QHash<QString, int>* levels, QString* error) {
  // styleId and paragraphStyle carry over from the latest w:style start, so a w:name is matched to
  // its enclosing style. A style with no type counts as a paragraph style; character and table
  // styles are skipped.
  QXmlStreamReader r(xml);
  QString styleId;
  bool paragraphStyle = false;
  while (!r.atEnd()) {
    r.readNext();
    if (refuseDtd(r, error)) return false;
    if (!r.isStartElement() || !isWord(r)) continue;
    if (r.name() == QLatin1String("style")) {
      styleId = wAttr(r, QStringLiteral("styleId"));
      const QString type = wAttr(r, QStringLiteral("type"));
      paragraphStyle = type.isEmpty() || type == QLatin1String("paragraph");
    } else if (r.name() == QLatin1String("name") && paragraphStyle && !styleId.isEmpty()) {
      // Non-heading names (level 0) are not stored, so lookups for those ids default to 0.
      if (const int level = headingLevelOfName(wAttr(r, QStringLiteral("val"))))
        levels->insert(styleId, level);
    }
  }
  if (r.hasError()) {
    *error = xmlProblem(QStringLiteral("styles.xml"), r);
    return false;
  }
  return true;
}

// The main document part named by the package relationships; word/document.xml otherwise.
QString documentPartName(zip_t* z, qint64 cap) {
  // A missing, oversized or unreadable .rels falls back to the default part name, and its error
  // text is discarded.
  QByteArray rels;
  QString ignored;
  if (readPart(z, QStringLiteral("_rels/.rels"), cap, &rels, &ignored) != ReadStatus::Ok)
    return QStringLiteral("word/document.xml");
  QXmlStreamReader r(rels);
  while (!r.atEnd()) {
    r.readNext();
    // A DTD in the relationships ends the scan and falls back to the default name. The main part
    // itself is still checked for a DTD later.
    if (r.tokenType() == QXmlStreamReader::DTD) break;
    if (r.isStartElement() && r.name() == QLatin1String("Relationship")) {
      const auto a = r.attributes();
      // Matching only the suffix accepts both the transitional and the strict relationship type
      // URI.
      if (a.value(QStringLiteral("Type")).endsWith(QLatin1String("/officeDocument"))) {
        QString target = a.value(QStringLiteral("Target")).toString();
        while (target.startsWith(QLatin1Char('/'))) target.remove(0, 1);
        // Leading slashes are stripped because zip entry names are relative, so "/word/doc.xml"
        // becomes "word/doc.xml". A target containing ".." is ignored and the default is used.
        if (!target.isEmpty() && !target.contains(QLatin1String(".."))) return target;
      }
    }
  }
  return QStringLiteral("word/document.xml");
}

// level is 0, a heading level, or kTitleLevel until the paragraph closes.
struct OpenParagraph {
  QString text;
  int level = 0;
};

}  // namespace

DocxResult readDocx(const QByteArray& fileBytes, const DocxLimits& limits, const std::atomic_bool* stop) {
  DocxResult out;
  zip_error_t zerr;
  zip_error_init(&zerr);
  // The source reads fileBytes in place (freep 0), so fileBytes must outlive the archive z.
  zip_source_t* src =
      zip_source_buffer_create(fileBytes.constData(), zip_uint64_t(fileBytes.size()), 0, &zerr);
  if (!src) {
    out.error = zipProblem(&zerr);
    zip_error_fini(&zerr);
    return out;
  }
  ZipPtr z(zip_open_from_source(src, ZIP_RDONLY, &zerr));
  if (!z) {
    // The archive was not created, so it never took over src, and src is freed here.
    zip_source_free(src);
    out.error = zipProblem(&zerr);
    zip_error_fini(&zerr);
    return out;
  }
  zip_error_fini(&zerr);

  const qint64 cap = limits.maxPartBytes;
  // The cap is shown in whole MiB; the default 256 MiB cap gives 256.
  const QString tooBig = kTooBig.arg(cap / (1024 * 1024));
  const QString docName = documentPartName(z.get(), cap);
  QByteArray xml;
  QString err;
  switch (readPart(z.get(), docName, cap, &xml, &err)) {
    case ReadStatus::Ok:
      break;
    case ReadStatus::Missing:
      out.error = kBadDocx.arg(QStringLiteral("找不到正文（%1）").arg(docName));
      return out;
    case ReadStatus::TooBig:
      out.error = tooBig;
      return out;
    case ReadStatus::Failed:
      out.error = badDocx(QStringLiteral("压缩包里的文件读不出来"), err);
      return out;
  }

  QHash<QString, int> levels;
  {
    const qsizetype slash = docName.lastIndexOf(QLatin1Char('/'));
    // styles.xml is looked for beside the main part: "word/document.xml" gives "word/styles.xml".
    // A name without a slash gives "styles.xml", since lastIndexOf returns -1.
    const QString stylesName = docName.left(slash + 1) + QStringLiteral("styles.xml");
    QByteArray styles;
    switch (readPart(z.get(), stylesName, cap, &styles, &err)) {
      case ReadStatus::Ok:
        // A malformed styles.xml fails the whole import, with readStyles having already filled
        // out.error.
        if (!readStyles(styles, &levels, &out.error)) return out;
        break;
      case ReadStatus::Missing:
        break;  // no styles: every paragraph is body text
      case ReadStatus::TooBig:
        out.error = tooBig;
        return out;
      case ReadStatus::Failed:
        out.error = badDocx(QStringLiteral("压缩包里的文件读不出来"), err);
        return out;
    }
  }

  QXmlStreamReader r(xml);
  QList<OpenParagraph> open;  // paragraphs inside text boxes nest inside the outer one
  // Word elements before w:body opens or after it closes are ignored.
  bool inBody = false;
  int tokens = 0;
  while (!r.atEnd()) {
    r.readNext();
    // The atomic flag is read once every 4096 tokens to keep it off the per-token path. Relaxed
    // order is enough because only the flag itself is consulted.
    if (++tokens == 4096) {
      tokens = 0;
      if (stop && stop->load(std::memory_order_relaxed)) {
        out.error = kStopped;
        return out;
      }
    }
    if (refuseDtd(r, &out.error)) return out;
    if (r.isStartElement()) {
      // Alternate content repeats its text in a fallback for old readers.
      if (r.namespaceUri() == kMc && r.name() == QLatin1String("Fallback")) {
        r.skipCurrentElement();
        continue;
      }
      if (!isWord(r)) continue;
      const auto name = r.name();
      if (name == QLatin1String("body")) {
        inBody = true;
      } else if (!inBody) {
        continue;
      } else if (name == QLatin1String("p")) {
        // Each w:p is pushed even when nested, so a text-box paragraph gathers its own text and is
        // emitted before the paragraph around it.
        open.append(OpenParagraph{});
      } else if (open.isEmpty()) {
        continue;
      } else if (name == QLatin1String("pStyle")) {
        // A style id missing from levels, such as a character-style name or an unknown id, maps to
        // 0, meaning body text.
        open.last().level = levels.value(wAttr(r, QStringLiteral("val")), 0);
      } else if (name == QLatin1String("t")) {
        // IncludeChildElements keeps the text even if w:t unexpectedly has child elements, and it
        // consumes the element up to its end tag.
        open.last().text += r.readElementText(QXmlStreamReader::IncludeChildElements);
      } else if (name == QLatin1String("tab")) {
        // A tab stop inside pPr/tabs is a definition, not text; only runs carry tab characters.
        open.last().text += QLatin1Char('\t');
      } else if (name == QLatin1String("br") || name == QLatin1String("cr")) {
        // w:br and w:cr both become "\n", and this includes page and column breaks, which are also
        // w:br.
        open.last().text += QLatin1Char('\n');
      } else if (name == QLatin1String("noBreakHyphen")) {
        open.last().text += QLatin1Char('-');
      } else if (name == QLatin1String("pPr") || name == QLatin1String("rPr")) {
        // Properties hold no text, but pPr holds pStyle: walk pPr, skip everything in rPr.
        if (name == QLatin1String("rPr")) r.skipCurrentElement();
      } else if (name == QLatin1String("tabs")) {
        // tabs holds tab-stop definitions whose w:tab children would otherwise be read as tab
        // characters.
        r.skipCurrentElement();
      }
    } else if (r.isEndElement() && isWord(r)) {
      if (r.name() == QLatin1String("p") && !open.isEmpty()) {
        OpenParagraph p = open.takeLast();
        // qMax maps kTitleLevel to headingLevel 0 and sets title. A "Heading 2" paragraph gives
        // {2, text, false}.
        out.paragraphs.append(DocxParagraph{qMax(0, p.level), std::move(p.text), p.level == kTitleLevel});
      } else if (r.name() == QLatin1String("body")) {
        // After the body closes, inBody is false again, so later Word elements are skipped.
        inBody = false;
      }
    }
  }
  // On a parse error the paragraphs read so far are cleared, so a failed result never carries
  // partial text.
  if (r.hasError()) {
    out.error = xmlProblem(docName, r);
    out.paragraphs.clear();
    return out;
  }
  // ok is set only after the document, its styles and the body walk all succeeded.
  out.ok = true;
  return out;
}

// Each paragraph yields exactly one line, empty ones included, so blank paragraphs keep their
// place. Headings 5–9 and title paragraphs come out as plain text.
QString docxText(const QList<DocxParagraph>& paragraphs) {
  QStringList lines;
  lines.reserve(paragraphs.size());
  for (const DocxParagraph& p : paragraphs) {
    QString t = p.text;
    // No-break spaces become ordinary spaces before trimming, so they count as spaces in the
    // output.
    t.replace(QChar(0x00A0), QLatin1Char(' '));
    t = t.trimmed();
    // A heading whose text trims to nothing is written as an empty line rather than a bare "## ".
    if (p.headingLevel == 1 && !t.isEmpty())
      lines << QStringLiteral("## ") + t;
    else if (p.headingLevel >= 2 && p.headingLevel <= 4 && !t.isEmpty())
      lines << QStringLiteral("### ") + t;
    else
      lines << t;
  }
  return lines.join(QLatin1Char('\n'));
}

}  // namespace penvale::exchange
