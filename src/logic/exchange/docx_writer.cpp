/*
 * Builds a minimal .docx in memory. Each package part is serialized to a QByteArray through the
 * Xml helper; write then adds all parts to a libzip archive over a growable memory source and
 * reads the finished archive bytes back out. The parts are the content types, the package and
 * document relationships, core properties, styles built from Document::styles, and the body. In
 * the body, plain paragraphs and tables referenced by index are emitted in Document order. Run
 * text, title and creator pass through xmlSafe, which drops characters XML 1.0 cannot carry.
 */
#include "logic/exchange/docx_writer.h"

#include <zip.h>

#include <QBuffer>
#include <QXmlStreamWriter>
#include <algorithm>
#include <memory>
#include <vector>

namespace penvale::exchange::docx {

namespace {

// W is the transitional WordprocessingML namespace used for every w: element. R is only declared
// on the document root.
const QString W = QStringLiteral("http://schemas.openxmlformats.org/wordprocessingml/2006/main");
const QString R = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");
const QString kPkgRels = QStringLiteral("http://schemas.openxmlformats.org/package/2006/relationships");

using Result = host::Result<QByteArray>;

// Member order matters: bytes_ is built before buffer_, which writes into it, and buffer_ before
// xml_, which writes into buffer_.
class Xml {
 public:
  Xml() : buffer_(&bytes_), xml_(&buffer_) {
    buffer_.open(QIODevice::WriteOnly);
    // Every part starts with a declaration of version 1.0 and standalone set to true.
    xml_.writeStartDocument(QStringLiteral("1.0"), true);
  }
  QXmlStreamWriter& w() { return xml_; }
  // Call this once, after the root element is closed; it returns everything written into the
  // buffer.
  QByteArray finish() {
    xml_.writeEndDocument();
    buffer_.close();
    return bytes_;
  }

 private:
  QByteArray bytes_;
  QBuffer buffer_;
  QXmlStreamWriter xml_;
};

// Writes the common empty-element form with a single w:val attribute.
void wVal(QXmlStreamWriter& x, const QString& name, const QString& value) {
  x.writeEmptyElement(W, name);
  x.writeAttribute(W, QStringLiteral("val"), value);
}

// The two Default entries cover every .rels and .xml part by extension. The three Overrides give
// the document, styles and core-properties parts their specific types.
QByteArray contentTypes() {
  Xml doc;
  QXmlStreamWriter& x = doc.w();
  const QString ns = QStringLiteral("http://schemas.openxmlformats.org/package/2006/content-types");
  x.writeDefaultNamespace(ns);
  x.writeStartElement(ns, QStringLiteral("Types"));
  const auto def = [&](const char* ext, const char* type) {
    x.writeEmptyElement(ns, QStringLiteral("Default"));
    x.writeAttribute(QStringLiteral("Extension"), QString::fromLatin1(ext));
    x.writeAttribute(QStringLiteral("ContentType"), QString::fromLatin1(type));
  };
  const auto over = [&](const char* part, const char* type) {
    x.writeEmptyElement(ns, QStringLiteral("Override"));
    x.writeAttribute(QStringLiteral("PartName"), QString::fromLatin1(part));
    x.writeAttribute(QStringLiteral("ContentType"), QString::fromLatin1(type));
  };
  def("rels", "application/vnd.openxmlformats-package.relationships+xml");
  def("xml", "application/xml");
  over("/word/document.xml",
       "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml");
  over("/word/styles.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml");
  over("/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml");
  x.writeEndElement();
  return doc.finish();
}

// Ids are numbered rId1, rId2 and so on in list order. The package rels therefore gets two ids and
// the document rels gets one.
QByteArray relationships(const QList<std::pair<QString, QString>>& typeAndTarget) {
  Xml doc;
  QXmlStreamWriter& x = doc.w();
  x.writeDefaultNamespace(kPkgRels);
  x.writeStartElement(kPkgRels, QStringLiteral("Relationships"));
  int n = 0;
  for (const auto& [type, target] : typeAndTarget) {
    x.writeEmptyElement(kPkgRels, QStringLiteral("Relationship"));
    x.writeAttribute(QStringLiteral("Id"), QStringLiteral("rId%1").arg(++n));
    x.writeAttribute(QStringLiteral("Type"), type);
    x.writeAttribute(QStringLiteral("Target"), target);
  }
  x.writeEndElement();
  return doc.finish();
}

// Both created and modified take d.created in UTC ISO form, and only when it is valid. For an
// invalid date neither element is written.
QByteArray coreProperties(const Document& d) {
  Xml doc;
  QXmlStreamWriter& x = doc.w();
  const QString cp =
      QStringLiteral("http://schemas.openxmlformats.org/package/2006/metadata/core-properties");
  const QString dc = QStringLiteral("http://purl.org/dc/elements/1.1/");
  const QString dcterms = QStringLiteral("http://purl.org/dc/terms/");
  const QString xsi = QStringLiteral("http://www.w3.org/2001/XMLSchema-instance");
  x.writeNamespace(cp, QStringLiteral("cp"));
  x.writeNamespace(dc, QStringLiteral("dc"));
  x.writeNamespace(dcterms, QStringLiteral("dcterms"));
  x.writeNamespace(xsi, QStringLiteral("xsi"));
  x.writeStartElement(cp, QStringLiteral("coreProperties"));
  x.writeTextElement(dc, QStringLiteral("title"), xmlSafe(d.title));
  x.writeTextElement(dc, QStringLiteral("creator"), xmlSafe(d.creator));
  if (d.created.isValid()) {
    for (const char* name : {"created", "modified"}) {
      x.writeStartElement(dcterms, QString::fromLatin1(name));
      x.writeAttribute(xsi, QStringLiteral("type"), QStringLiteral("dcterms:W3CDTF"));
      x.writeCharacters(d.created.toUTC().toString(Qt::ISODate));
      x.writeEndElement();
    }
  }
  x.writeEndElement();
  return doc.finish();
}

// One font fills all four script slots, so Latin, East Asian and complex-script text share it.
void fonts(QXmlStreamWriter& x, const QString& font) {
  x.writeEmptyElement(W, QStringLiteral("rFonts"));
  for (const char* a : {"ascii", "hAnsi", "eastAsia", "cs"})
    x.writeAttribute(W, QString::fromLatin1(a), font);
}

// Spacing is always written. Indentation appears only when some value is non-zero, and outlineLvl
// only when outlineLevel is 0 or more. Any alignment other than Center is written as left.
void paragraphProperties(QXmlStreamWriter& x, const ParagraphStyle& s) {
  x.writeStartElement(W, QStringLiteral("pPr"));
  x.writeEmptyElement(W, QStringLiteral("spacing"));
  x.writeAttribute(W, QStringLiteral("before"), QString::number(s.before));
  x.writeAttribute(W, QStringLiteral("after"), QString::number(s.after));
  x.writeAttribute(W, QStringLiteral("line"), QString::number(s.line));
  x.writeAttribute(W, QStringLiteral("lineRule"), QStringLiteral("auto"));
  if (s.indentLeft != 0 || s.firstLine != 0) {
    x.writeEmptyElement(W, QStringLiteral("ind"));
    if (s.indentLeft != 0) x.writeAttribute(W, QStringLiteral("left"), QString::number(s.indentLeft));
    if (s.firstLine != 0) x.writeAttribute(W, QStringLiteral("firstLine"), QString::number(s.firstLine));
  }
  wVal(x, QStringLiteral("jc"), s.align == Align::Center ? QStringLiteral("center") : QStringLiteral("left"));
  if (s.outlineLevel >= 0) wVal(x, QStringLiteral("outlineLvl"), QString::number(s.outlineLevel));
  x.writeEndElement();
}

// A non-bold style writes b with val 0 explicitly, so it stays non-bold whatever it inherits. The
// color element is omitted when color is empty.
void runProperties(QXmlStreamWriter& x, const QString& font, int size, bool bold, const QString& color = {}) {
  x.writeStartElement(W, QStringLiteral("rPr"));
  fonts(x, font);
  if (bold) {
    x.writeEmptyElement(W, QStringLiteral("b"));
    x.writeEmptyElement(W, QStringLiteral("bCs"));
  } else {
    wVal(x, QStringLiteral("b"), QStringLiteral("0"));
  }
  if (!color.isEmpty()) wVal(x, QStringLiteral("color"), color);
  wVal(x, QStringLiteral("sz"), QString::number(size));
  wVal(x, QStringLiteral("szCs"), QString::number(size));
  x.writeEndElement();
}

// Run sizes are in half-points, so the default of 24 is 12 pt. The lang element marks Latin text
// as English and East Asian text as Simplified Chinese.
QByteArray styles(const Document& d) {
  Xml doc;
  QXmlStreamWriter& x = doc.w();
  x.writeNamespace(W, QStringLiteral("w"));
  x.writeStartElement(W, QStringLiteral("styles"));
  x.writeStartElement(W, QStringLiteral("docDefaults"));
  x.writeStartElement(W, QStringLiteral("rPrDefault"));
  x.writeStartElement(W, QStringLiteral("rPr"));
  fonts(x, d.font);
  wVal(x, QStringLiteral("sz"), QStringLiteral("24"));
  wVal(x, QStringLiteral("szCs"), QStringLiteral("24"));
  x.writeEmptyElement(W, QStringLiteral("lang"));
  x.writeAttribute(W, QStringLiteral("val"), QStringLiteral("en-US"));
  x.writeAttribute(W, QStringLiteral("eastAsia"), QStringLiteral("zh-CN"));
  x.writeEndElement();
  x.writeEndElement();
  x.writeEndElement();

  QList<ParagraphStyle> all = d.styles;
  // A Normal style is always present, because every other style is based on it and it is marked
  // default. When missing, one with just an id and name is put first.
  const bool hasNormal = std::any_of(all.begin(), all.end(), [](const auto& s) { return s.id == u"Normal"; });
  if (!hasNormal) all.prepend(ParagraphStyle{QStringLiteral("Normal"), QStringLiteral("Normal")});
  for (const ParagraphStyle& s : all) {
    // Only Normal gets default set, and only the other styles get basedOn and next pointing to
    // Normal.
    const bool normal = s.id == u"Normal";
    x.writeStartElement(W, QStringLiteral("style"));
    x.writeAttribute(W, QStringLiteral("type"), QStringLiteral("paragraph"));
    x.writeAttribute(W, QStringLiteral("styleId"), s.id);
    if (normal) x.writeAttribute(W, QStringLiteral("default"), QStringLiteral("1"));
    wVal(x, QStringLiteral("name"), s.name);
    if (!normal) {
      wVal(x, QStringLiteral("basedOn"), QStringLiteral("Normal"));
      wVal(x, QStringLiteral("next"), QStringLiteral("Normal"));
    }
    x.writeEmptyElement(W, QStringLiteral("qFormat"));
    paragraphProperties(x, s);
    runProperties(x, d.font, s.size, s.bold, s.color);
    x.writeEndElement();
  }
  x.writeEndElement();
  return doc.finish();
}

// An empty styleId or Normal writes no pPr, since Normal is the default. Run properties are
// written only when weighted is true and the run sets bold, size or color; otherwise runs take
// their style's formatting.
void paragraph(QXmlStreamWriter& x, const QString& styleId, const QList<Run>& runs, bool weighted) {
  x.writeStartElement(W, QStringLiteral("p"));
  if (!styleId.isEmpty() && styleId != u"Normal") {
    x.writeStartElement(W, QStringLiteral("pPr"));
    wVal(x, QStringLiteral("pStyle"), styleId);
    x.writeEndElement();
  }
  for (const Run& r : runs) {
    x.writeStartElement(W, QStringLiteral("r"));
    if (weighted && (r.bold || r.size > 0 || !r.color.isEmpty())) {
      x.writeStartElement(W, QStringLiteral("rPr"));
      if (r.bold) {
        x.writeEmptyElement(W, QStringLiteral("b"));
        x.writeEmptyElement(W, QStringLiteral("bCs"));
      }
      if (!r.color.isEmpty()) wVal(x, QStringLiteral("color"), r.color);
      if (r.size > 0) {
        wVal(x, QStringLiteral("sz"), QString::number(r.size));
        wVal(x, QStringLiteral("szCs"), QString::number(r.size));
      }
      x.writeEndElement();
    }
    x.writeStartElement(W, QStringLiteral("t"));
    // xml:space preserve keeps leading and trailing spaces of the run text.
    x.writeAttribute(QStringLiteral("xml:space"), QStringLiteral("preserve"));
    x.writeCharacters(xmlSafe(r.text));
    x.writeEndElement();
    x.writeEndElement();
  }
  x.writeEndElement();
}

// Writes an empty element carrying a w and a type attribute, used for table, cell and margin
// widths.
void widthElement(QXmlStreamWriter& x, const QString& name, int w, const QString& type) {
  x.writeEmptyElement(W, name);
  x.writeAttribute(W, QStringLiteral("w"), QString::number(w));
  x.writeAttribute(W, QStringLiteral("type"), type);
}

void table(QXmlStreamWriter& x, const Table& t) {
  x.writeStartElement(W, QStringLiteral("tbl"));
  x.writeStartElement(W, QStringLiteral("tblPr"));
  widthElement(x, QStringLiteral("tblW"), t.widthPct * 50, QStringLiteral("pct"));  // fiftieths of a percent
  x.writeStartElement(W, QStringLiteral("tblBorders"));
  // One single-line border, with the same size and color, goes on all four outer sides and both
  // inner rules.
  for (const char* side : {"top", "left", "bottom", "right", "insideH", "insideV"}) {
    x.writeEmptyElement(W, QString::fromLatin1(side));
    x.writeAttribute(W, QStringLiteral("val"), QStringLiteral("single"));
    x.writeAttribute(W, QStringLiteral("sz"), QString::number(t.borderSize));
    x.writeAttribute(W, QStringLiteral("space"), QStringLiteral("0"));
    x.writeAttribute(W, QStringLiteral("color"), t.borderColor);
  }
  x.writeEndElement();
  x.writeStartElement(W, QStringLiteral("tblCellMar"));
  // dxa values are twentieths of a point. The vertical margin applies to top and bottom, and the
  // horizontal one to left and right.
  widthElement(x, QStringLiteral("top"), t.cellMarginV, QStringLiteral("dxa"));
  widthElement(x, QStringLiteral("left"), t.cellMarginH, QStringLiteral("dxa"));
  widthElement(x, QStringLiteral("bottom"), t.cellMarginV, QStringLiteral("dxa"));
  widthElement(x, QStringLiteral("right"), t.cellMarginH, QStringLiteral("dxa"));
  x.writeEndElement();
  x.writeEndElement();
  x.writeStartElement(W, QStringLiteral("tblGrid"));
  // One gridCol is written per entry in widths, independent of how many cells each row has.
  for (const int w : t.widths) {
    x.writeEmptyElement(W, QStringLiteral("gridCol"));
    x.writeAttribute(W, QStringLiteral("w"), QString::number(w));
  }
  x.writeEndElement();
  for (int r = 0; r < t.rows.size(); ++r) {
    // The first headerRows rows are headers. They are shaded with headerFill and written weighted,
    // and they are marked tblHeader to repeat on each page only when repeatHeader is set.
    const bool header = r < t.headerRows;
    x.writeStartElement(W, QStringLiteral("tr"));
    if (header && t.repeatHeader) {
      x.writeStartElement(W, QStringLiteral("trPr"));
      x.writeEmptyElement(W, QStringLiteral("tblHeader"));
      x.writeEndElement();
    }
    for (int c = 0; c < t.rows[r].size(); ++c) {
      x.writeStartElement(W, QStringLiteral("tc"));
      x.writeStartElement(W, QStringLiteral("tcPr"));
      // A column past the end of widths falls back to 1000 twips.
      widthElement(x, QStringLiteral("tcW"), t.widths.value(c, 1000), QStringLiteral("dxa"));
      if (header) {
        x.writeEmptyElement(W, QStringLiteral("shd"));
        x.writeAttribute(W, QStringLiteral("val"), QStringLiteral("clear"));
        x.writeAttribute(W, QStringLiteral("color"), QStringLiteral("auto"));
        x.writeAttribute(W, QStringLiteral("fill"), t.headerFill);
      }
      x.writeEndElement();
      // Each string in a cell becomes its own paragraph. An empty cell still gets one empty
      // paragraph, since a cell needs at least one.
      const QStringList lines = t.rows[r][c].isEmpty() ? QStringList{QString()} : t.rows[r][c];
      // weighted is true only for header rows, so body cells write no run properties.
      for (const QString& line : lines) paragraph(x, t.styleId, {Run{line, header}}, header);
      x.writeEndElement();
    }
    x.writeEndElement();
  }
  x.writeEndElement();
}

// Builds the main part: the body's content in order, then the section properties that close it.
QByteArray document(const Document& d) {
  Xml doc;
  QXmlStreamWriter& x = doc.w();
  x.writeNamespace(W, QStringLiteral("w"));
  x.writeNamespace(R, QStringLiteral("r"));
  x.writeStartElement(W, QStringLiteral("document"));
  x.writeStartElement(W, QStringLiteral("body"));
  for (const Paragraph& p : d.paragraphs) {
    // A non-negative table index turns the paragraph into a placeholder for d.tables[p.table]. An
    // index past the end writes nothing.
    if (p.table >= 0) {
      if (p.table < d.tables.size()) table(x, d.tables[p.table]);
      continue;
    }
    // Without runs, the paragraph's plain text becomes one unweighted run and takes only its
    // style's formatting.
    paragraph(x, p.styleId, p.runs.isEmpty() ? QList<Run>{Run{p.text}} : p.runs, !p.runs.isEmpty());
  }
  x.writeStartElement(W, QStringLiteral("sectPr"));
  x.writeEmptyElement(W, QStringLiteral("pgSz"));  // A4
  x.writeAttribute(W, QStringLiteral("w"), QStringLiteral("11906"));
  x.writeAttribute(W, QStringLiteral("h"), QStringLiteral("16838"));
  x.writeEmptyElement(W, QStringLiteral("pgMar"));
  // One margin value applies to all four sides. The header and footer distances are fixed at 567
  // twips, about 1 cm.
  const QString m = QString::number(d.marginTwips);
  for (const char* side : {"top", "right", "bottom", "left"})
    x.writeAttribute(W, QString::fromLatin1(side), m);
  x.writeAttribute(W, QStringLiteral("header"), QStringLiteral("567"));
  x.writeAttribute(W, QStringLiteral("footer"), QStringLiteral("567"));
  x.writeAttribute(W, QStringLiteral("gutter"), QStringLiteral("0"));
  x.writeEndElement();
  x.writeEndElement();
  x.writeEndElement();
  return doc.finish();
}

// libzip's error text is decoded with the local 8-bit encoding.
QString zipError(zip_t* za) { return QString::fromLocal8Bit(zip_strerror(za)); }

}  // namespace

// Keeps only characters XML 1.0 allows. Valid surrogate pairs are copied whole, while lone high or
// low surrogates, C0 controls other than tab, LF and CR, and U+FFFE and U+FFFF are all dropped.
// For example, "a", U+0001, "b" becomes "ab".
QString xmlSafe(QStringView text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (QChar::isHighSurrogate(c)) {
      // A high surrogate followed by its low half is copied as a pair, and i skips past both. A
      // high surrogate on its own is dropped.
      if (i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        out += text[i];
        out += text[++i];
      }
      continue;
    }
    if (QChar::isLowSurrogate(c)) continue;
    if (c < 0x20 && c != 0x9 && c != 0xA && c != 0xD) continue;
    if (c == 0xFFFE || c == 0xFFFF) continue;
    out += QChar(c);
  }
  return out;
}

host::Result<QByteArray> write(const Document& d) {
  // The parts must stay alive until the archive is closed: libzip reads them then.
  std::vector<std::pair<const char*, QByteArray>> parts;
  // Every part is serialized before the archive is opened, so a failure while zipping leaves no
  // half-built state beyond the archive itself.
  parts.emplace_back("[Content_Types].xml", contentTypes());
  parts.emplace_back(
      "_rels/.rels",
      relationships({{QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                                     "officeDocument"),
                      QStringLiteral("word/document.xml")},
                     {QStringLiteral("http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
                                     "core-properties"),
                      QStringLiteral("docProps/core.xml")}}));
  parts.emplace_back("docProps/core.xml", coreProperties(d));
  parts.emplace_back("word/_rels/document.xml.rels",
                     relationships({{QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/"
                                                    "relationships/styles"),
                                     QStringLiteral("styles.xml")}}));
  parts.emplace_back("word/styles.xml", styles(d));
  parts.emplace_back("word/document.xml", document(d));

  zip_error_t err;
  zip_error_init(&err);
  // A null buffer of size 0 gives an empty, growable source that the archive writes into.
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (!out) {
    const QString e = QString::fromLocal8Bit(zip_error_strerror(&err));
    zip_error_fini(&err);
    return Result::failure(e);
  }
  // The extra reference stops zip_close and zip_discard from freeing out. freeOut drops that
  // reference on every return path.
  zip_source_keep(out);  // still needed after the archive is closed, to read the bytes
  const auto freeOut = std::unique_ptr<zip_source_t, void (*)(zip_source_t*)>(out, zip_source_free);
  // ZIP_TRUNCATE starts an empty archive on the memory source.
  zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  if (!za) {
    const QString e = QString::fromLocal8Bit(zip_error_strerror(&err));
    zip_error_fini(&err);
    return Result::failure(e);
  }
  zip_error_fini(&err);
  for (const auto& [name, bytes] : parts) {
    // zip_source_buffer reads the part's bytes in place (freep 0). When zip_file_add fails, the
    // source is still the caller's and is freed here before the archive is discarded.
    zip_source_t* src = zip_source_buffer(za, bytes.constData(), zip_uint64_t(bytes.size()), 0);
    const zip_int64_t index = src ? zip_file_add(za, name, src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      if (src) zip_source_free(src);
      const QString e = zipError(za);
      zip_discard(za);
      return Result::failure(e);
    }
    // Every part is deflated at level 6.
    zip_set_file_compression(za, zip_uint64_t(index), ZIP_CM_DEFLATE, 6);
  }
  // zip_close is where the archive is actually written into out. On failure the archive is
  // discarded to release it.
  if (zip_close(za) != 0) {
    const QString e = zipError(za);
    zip_discard(za);
    return Result::failure(e);
  }

  zip_stat_t st;
  // After closing, out holds the complete archive. Its stat gives the size, and it is opened again
  // for reading.
  if (zip_source_stat(out, &st) != 0 || zip_source_open(out) != 0) {
    return Result::failure(QString::fromLocal8Bit(zip_error_strerror(zip_source_error(out))));
  }
  QByteArray bytes(qsizetype(st.size), Qt::Uninitialized);
  const zip_int64_t got = zip_source_read(out, bytes.data(), st.size);
  zip_source_close(out);
  // A short or failed read is reported as an error, so truncated bytes are never returned.
  if (got < 0 || zip_uint64_t(got) != st.size) {
    return Result::failure(QString::fromLocal8Bit(zip_error_strerror(zip_source_error(out))));
  }
  return Result::success(bytes);
}

}  // namespace penvale::exchange::docx
