// Reading old manuscripts from disk: encodings, .docx files written by other programs,
// and files that must be refused.
#include <zip.h>

#include <QElapsedTimer>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

#include "logic/exchange/docx_reader.h"
#include "logic/exchange/export_service.h"
#include "logic/exchange/import_decode.h"
#include "logic/exchange/import_file.h"
#include "testenv.h"

using namespace penvale;
using namespace penvale::exchange;

namespace {

QString fixture(const QString& rel) {
  const QString root = qEnvironmentVariable("PENVALE_SOURCE_DIR");
  if (root.isEmpty())
    return QFileInfo(QString::fromUtf8(__FILE__)).absolutePath() + QStringLiteral("/../fixtures/") + rel;
  return root + QStringLiteral("/tests/fixtures/") + rel;
}

QByteArray bytesOf(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) qFatal("missing fixture %s", qPrintable(path));
  return f.readAll();
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
  const QString path = dir.filePath(name);
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
    qFatal("cannot write %s", qPrintable(path));
  return path;
}

// An archive of the given parts, built in memory (the large one would be slow on disk).
QByteArray zipWith(const QList<QPair<QByteArray, QByteArray>>& parts) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_source_keep(buffer);
  zip_t* z = zip_open_from_source(buffer, ZIP_TRUNCATE, &err);
  if (!z) qFatal("zip_open_from_source");
  for (const auto& [name, data] : parts) {
    // libzip reads the data at close, so it must live until then: the list outlives it.
    zip_source_t* s = zip_source_buffer(z, data.constData(), zip_uint64_t(data.size()), 0);
    if (zip_file_add(z, name.constData(), s, ZIP_FL_OVERWRITE) < 0) qFatal("zip_file_add");
  }
  if (zip_close(z) != 0) qFatal("zip_close");
  QByteArray out;
  zip_stat_t st;
  if (zip_source_stat(buffer, &st) == 0 && zip_source_open(buffer) == 0) {
    out.resize(qsizetype(st.size));
    zip_source_read(buffer, out.data(), st.size);
    zip_source_close(buffer);
  }
  zip_source_free(buffer);
  zip_error_fini(&err);
  return out;
}

QByteArray documentXml(const QByteArray& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
         "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
         body + "</w:body></w:document>";
}

// --- a real bomb without the seconds of compressing it: the deflate stream is written by hand.

// Bits go out least significant first; Huffman codes most significant first (RFC 1951).
struct BitWriter {
  QByteArray out;
  quint32 acc = 0;
  int used = 0;
  void bits(quint32 value, int n) {
    for (int i = 0; i < n; ++i) {
      acc |= ((value >> i) & 1u) << used;
      if (++used == 8) flush();
    }
  }
  void code(quint32 code, int n) {
    for (int i = n - 1; i >= 0; --i) bits((code >> i) & 1u, 1);
  }
  void flush() {
    out.append(char(acc));
    acc = 0;
    used = 0;
  }
};

// A literal in the fixed Huffman code.
void fixedLiteral(BitWriter& w, quint8 c) {
  if (c < 144)
    w.code(0x30u + c, 8);
  else
    w.code(0x190u + (c - 144u), 9);
}

// CRC-32 as zip writes it; runs of one byte are folded in with the operator squaring that
// combines two checksums, so 257 MiB cost microseconds.
quint32 crcUpdate(quint32 crc, const QByteArray& bytes) {
  crc = ~crc;
  for (const char ch : bytes) {
    crc ^= quint8(ch);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}
quint32 gf2Times(const quint32* mat, quint32 vec) {
  quint32 sum = 0;
  for (; vec; vec >>= 1, ++mat)
    if (vec & 1u) sum ^= *mat;
  return sum;
}
void gf2Square(quint32* square, const quint32* mat) {
  for (int n = 0; n < 32; ++n) square[n] = gf2Times(mat, mat[n]);
}
quint32 crcCombine(quint32 crc1, quint32 crc2, qint64 len2) {
  if (len2 <= 0) return crc1;
  quint32 even[32], odd[32];
  odd[0] = 0xEDB88320u;
  for (int n = 1; n < 32; ++n) odd[n] = 1u << (n - 1);
  gf2Square(even, odd);
  gf2Square(odd, even);
  do {
    gf2Square(even, odd);
    if (len2 & 1) crc1 = gf2Times(even, crc1);
    len2 >>= 1;
    if (!len2) break;
    gf2Square(odd, even);
    if (len2 & 1) crc1 = gf2Times(odd, crc1);
    len2 >>= 1;
  } while (len2);
  return crc1 ^ crc2;
}
quint32 crcOfRun(char c, qint64 n) {
  quint32 block = crcUpdate(0, QByteArray(1, c)), acc = 0;
  qint64 blockLen = 1;
  for (; n; n >>= 1) {
    if (n & 1) acc = crcCombine(acc, block, blockLen);
    block = crcCombine(block, block, blockLen);
    blockLen *= 2;
  }
  return acc;
}

void le16(QByteArray& b, quint32 v) { b.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); }
void le32(QByteArray& b, quint32 v) {
  le16(b, v & 0xFFFF);
  le16(b, v >> 16);
}

// word/document.xml of one paragraph holding 1 + 258 × `matches` letters "a", deflated to
// about matches / 4 bytes: a fixed block for the markup and the first "a", a dynamic block in
// which the length 258 at distance 1 and the end of block are the only codes (one bit each,
// the distance one bit more), a fixed block for the closing markup.
QByteArray bombDocx(qint64 matches, qint64* unpacked) {
  const QByteArray head = documentXml("<w:p><w:r><w:t>a").chopped(int(qstrlen("</w:body></w:document>")));
  const QByteArray tail = "</w:t></w:r></w:p></w:body></w:document>";
  BitWriter w;
  w.bits(0, 1);  // not final
  w.bits(1, 2);  // fixed codes
  for (const char c : head) fixedLiteral(w, quint8(c));
  w.code(0, 7);  // end of block

  w.bits(0, 1);
  w.bits(2, 2);   // dynamic codes
  w.bits(29, 5);  // 286 literal/length codes
  w.bits(0, 5);   // one distance code
  w.bits(14, 4);  // 18 code-length code lengths, in the order 16, 17, 18, 0, 8, …, 2, 14, 1
  for (int i = 0; i < 18; ++i) w.bits(i == 2 || i == 17 ? 1 : 0, 3);  // symbols 18 and 1: one bit each
  // Code-length codes: symbol 1 is "0", symbol 18 (a run of 11–138 zeros, 7 extra bits) is "1".
  const auto zeros = [&w](int n) {
    w.code(1, 1);
    w.bits(quint32(n - 11), 7);
  };
  zeros(138);
  zeros(118);    // literals 0–255 unused
  w.code(0, 1);  // 256 (end of block): length 1
  zeros(28);     // 257–284 unused
  w.code(0, 1);  // 285 (length 258): length 1
  w.code(0, 1);  // distance code 0 (distance 1): length 1
  // Each match: 285 is "1", distance code 0 is "0".
  for (qint64 i = 0; i < matches; ++i) w.code(0b10, 2);
  w.code(0, 1);  // end of block

  w.bits(1, 1);  // final
  w.bits(1, 2);
  for (const char c : tail) fixedLiteral(w, quint8(c));
  w.code(0, 7);
  if (w.used) w.flush();
  const QByteArray deflated = w.out;

  const qint64 run = 1 + 258 * matches;
  *unpacked = head.size() - 1 + run + tail.size();
  const quint32 crc = crcCombine(crcCombine(crcUpdate(0, head.chopped(1)), crcOfRun('a', run), run),
                                 crcUpdate(0, tail), tail.size());
  const QByteArray name = "word/document.xml";
  // Sizes past 4 GiB would need zip64; 257 MiB fits the plain fields.
  const auto entry = [&](QByteArray& b, bool central) {
    le32(b, central ? 0x02014b50u : 0x04034b50u);
    if (central) le16(b, 20);  // made by
    le16(b, 20);               // needed to extract
    le16(b, 0);                // flags
    le16(b, 8);                // deflate
    le16(b, 0);
    le16(b, 0x21);  // time and date: 1980-01-01
    le32(b, crc);
    le32(b, quint32(deflated.size()));
    le32(b, quint32(*unpacked));
    le16(b, quint32(name.size()));
    le16(b, 0);  // extra
    if (central) {
      le16(b, 0);  // comment
      le16(b, 0);  // disk
      le16(b, 0);  // internal attributes
      le32(b, 0);  // external attributes
      le32(b, 0);  // offset of the local header
    }
    b += name;
  };
  QByteArray zip;
  entry(zip, false);
  zip += deflated;
  const qsizetype centralAt = zip.size();
  entry(zip, true);
  const qsizetype centralSize = zip.size() - centralAt;
  le32(zip, 0x06054b50u);
  le16(zip, 0);
  le16(zip, 0);
  le16(zip, 1);
  le16(zip, 1);
  le32(zip, quint32(centralSize));
  le32(zip, quint32(centralAt));
  le16(zip, 0);
  return zip;
}

QStringList lines(const QList<DocxParagraph>& ps) {
  QStringList out;
  for (const DocxParagraph& p : ps) out << QString::number(p.headingLevel) + QLatin1Char(' ') + p.text;
  return out;
}

}  // namespace

class TestImportRead : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void iconvManuscriptsReadAsTheUtf8Text_data();
  void iconvManuscriptsReadAsTheUtf8Text();
  void decodesByBomStrictUtf8ThenGb18030_data();
  void decodesByBomStrictUtf8ThenGb18030();
  void undecodableCharactersAreCountedInThePreview();
  void ourDocxTitleIsTheWorkTitle();
  void docxFromRealProducers_data();
  void docxFromRealProducers();
  void docxNestedParagraphsAndFallbacks();
  void refusesHugeUnpackedDocx();
  void refusesDocxWithDtd();
  void refusedFiles_data();
  void refusedFiles();
};

void TestImportRead::iconvManuscriptsReadAsTheUtf8Text_data() {
  QTest::addColumn<QString>("encoded");
  QTest::addColumn<QString>("utf8");
  QTest::addColumn<QString>("encoding");
  QTest::newRow("GBK") << "text/manuscript.gbk.txt"
                       << "text/manuscript.utf8.txt"
                       << "gb18030";
  QTest::newRow("GB18030 with four-byte characters") << "text/manuscript-rare.gb18030.txt"
                                                     << "text/manuscript-rare.utf8.txt"
                                                     << "gb18030";
}

void TestImportRead::iconvManuscriptsReadAsTheUtf8Text() {
  QFETCH(QString, encoded);
  QFETCH(QString, utf8);
  QFETCH(QString, encoding);
  const DecodedText d = decodeManuscript(bytesOf(fixture(encoded)));
  QCOMPARE(encodingName(d.encoding), encoding);
  const QString expected = QString::fromUtf8(bytesOf(fixture(utf8)));
  QCOMPARE(d.text, expected);

  const FileParse a = parseManuscriptFile(fixture(encoded));
  const FileParse b = parseManuscriptFile(fixture(utf8));
  QVERIFY2(a.ok, qPrintable(a.error));
  QCOMPARE(a.file.chapters, 6);
  QCOMPARE(a.file.volumes.size(), 2);
  QCOMPARE(a.file.chars, b.file.chars);
  QCOMPARE(toStoreVolumes(a.file.volumes), toStoreVolumes(b.file.volumes));
}

void TestImportRead::decodesByBomStrictUtf8ThenGb18030_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("encoding");
  QTest::addColumn<qsizetype>("replaced");
  const QString sample = QStringLiteral("第一章 开端\r\n“你好”，他说。𠮷");
  QStringEncoder le(QStringConverter::Utf16LE), be(QStringConverter::Utf16BE);
  // Notepad's "Unicode": decided by the byte-order mark, never tried as GB18030.
  QTest::newRow("UTF-16LE with BOM") << QByteArray("\xFF\xFE") + QByteArray(le.encode(sample)) << sample
                                     << "utf-16le" << qsizetype(0);
  QTest::newRow("UTF-16BE with BOM") << QByteArray("\xFE\xFF") + QByteArray(be.encode(sample)) << sample
                                     << "utf-16be" << qsizetype(0);
  QTest::newRow("UTF-8 with BOM") << QByteArray("\xEF\xBB\xBF") + sample.toUtf8() << sample << "utf-8"
                                  << qsizetype(0);
  QTest::newRow("UTF-8") << sample.toUtf8() << sample << "utf-8" << qsizetype(0);
  QTest::newRow("neither UTF-8 nor GB18030: UTF-8 with replacement")
      << QByteArray("ok\xFF\xFF") << QStringLiteral("ok\uFFFD\uFFFD") << "utf-8-lossy" << qsizetype(2);
  // Windows' code page 936 writes "€" as the lone byte 0x80; as the second byte of a pair
  // (亐 is 81 80) it is ordinary GBK.
  QStringEncoder gb("GB18030");
  QTest::newRow("code page 936 with € as the byte 0x80")
      << QByteArray(gb.encode(QStringLiteral("第一章 价格\n一杯"))) + "\x80" +
             QByteArray(gb.encode(QStringLiteral("五元，亐。")))
      << QStringLiteral("第一章 价格\n一杯€五元，亐。") << "gb18030" << qsizetype(0);
  QTest::newRow("GBK with one stray byte stays GBK, one character lost")
      << QByteArray(gb.encode(QStringLiteral("第一章 甲\n正文。"))) + "\xFF" +
             QByteArray(gb.encode(QStringLiteral("又一段。")))
      << QStringLiteral("第一章 甲\n正文。\uFFFD又一段。") << "gb18030-lossy" << qsizetype(1);
}

void TestImportRead::decodesByBomStrictUtf8ThenGb18030() {
  QFETCH(QByteArray, bytes);
  QFETCH(QString, text);
  QFETCH(QString, encoding);
  QFETCH(qsizetype, replaced);
  const DecodedText d = decodeManuscript(bytes);
  QCOMPARE(encodingName(d.encoding), encoding);
  QCOMPARE(d.text, text);
  QCOMPARE(d.replaced, replaced);
}

void TestImportRead::undecodableCharactersAreCountedInThePreview() {
  QTemporaryDir dir;
  QStringEncoder gb("GB18030");
  const QByteArray bytes = QByteArray(gb.encode(QStringLiteral("第一章 甲\n正文。"))) + "\xFF\xFF" +
                           QByteArray(gb.encode(QStringLiteral("\n第二章 乙\n又一段。")));
  const FileParse r = parseManuscriptFile(writeFile(dir, QStringLiteral("稿.txt"), bytes));
  QVERIFY2(r.ok, qPrintable(r.error));
  QCOMPARE(r.file.chapters, 2);
  QVERIFY(!r.file.warnings.isEmpty());
  QCOMPARE(r.file.warnings.first(), replacedWarning(2));
  QVERIFY(replacedWarning(2).contains(QStringLiteral("有 2 个字符读不出来")));

  const FileParse clean = parseManuscriptFile(
      writeFile(dir, QStringLiteral("净.txt"), gb.encode(QStringLiteral("第一章 甲\n正文。"))));
  QVERIFY(clean.ok);
  QCOMPARE(clean.file.warnings, QStringList{});
}

void TestImportRead::ourDocxTitleIsTheWorkTitle() {
  // Our own Word export: the title paragraph names the work instead of opening chapter 1.
  WorkDoc doc;
  doc.title = QStringLiteral("长夜 将尽");
  Chapter ch;
  ch.id = QStringLiteral("c1");
  ch.title = QStringLiteral("第一章 甲");
  ch.content = QStringLiteral("<p>一段。</p>");
  doc.volumes = {Volume{QStringLiteral("v1"), QStringLiteral("第一卷"), {ch}}};
  ExportOptions o;
  o.format = ExportFormat::Docx;
  const auto bytes = renderDocx(doc, o);
  QVERIFY2(bytes, qPrintable(bytes.error()));
  QTemporaryDir dir;
  const FileParse r =
      parseManuscriptFile(writeFile(dir, QStringLiteral("长夜_将尽-20261216-1830.docx"), bytes.value()));
  QVERIFY2(r.ok, qPrintable(r.error));
  QCOMPARE(r.file.title, QStringLiteral("长夜 将尽"));
  QCOMPARE(r.file.warnings, QStringList{});
  QCOMPARE(r.file.volumes.size(), 1);
  QCOMPARE(r.file.volumes.first().title, QStringLiteral("第一卷"));
  QCOMPARE(r.file.volumes.first().chapters.size(), 1);
  QCOMPARE(r.file.volumes.first().chapters.first().paras, QStringList{QStringLiteral("一段。")});
}

void TestImportRead::docxFromRealProducers_data() {
  QTest::addColumn<QString>("file");
  QTest::newRow("pandoc") << "pandoc.docx";
  QTest::newRow("python-docx, heading style ids 1 and 2") << "python-docx.docx";
  QTest::newRow("LibreOffice") << "libreoffice.docx";
}

void TestImportRead::docxFromRealProducers() {
  QFETCH(QString, file);
  const DocxResult d = readDocx(bytesOf(fixture(QStringLiteral("docx/") + file)));
  QVERIFY2(d.ok, qPrintable(d.error));
  // Lists and table cells are one paragraph each; the hard line break stays in its paragraph.
  QCOMPARE(lines(d.paragraphs),
           (QStringList{QStringLiteral("1 第一卷 起风"), QStringLiteral("2 第一章 开端"),
                        QStringLiteral("0 林间的风吹过来，带着潮湿的泥土味。"),
                        QStringLiteral("0 第一行\n第二行（硬换行）"), QStringLiteral("0 列表一：收拾行囊"),
                        QStringLiteral("0 列表二：告别师父"), QStringLiteral("0 甲"), QStringLiteral("0 乙"),
                        QStringLiteral("0 丙"), QStringLiteral("0 丁"), QStringLiteral("2 第二章 远行"),
                        QStringLiteral("0 他一路向北。")}));

  const FileParse parsed = parseManuscriptFile(fixture(QStringLiteral("docx/") + file));
  QVERIFY2(parsed.ok, qPrintable(parsed.error));
  QCOMPARE(parsed.file.volumes.size(), 1);
  const ParsedVolume& v = parsed.file.volumes.first();
  QCOMPARE(v.title, QStringLiteral("第一卷 起风"));
  QCOMPARE(v.chapters.size(), 2);
  QCOMPARE(v.chapters.at(0).title, QStringLiteral("第一章 开端"));
  QCOMPARE(v.chapters.at(0).paras,
           (QStringList{QStringLiteral("林间的风吹过来，带着潮湿的泥土味。"), QStringLiteral("第一行"),
                        QStringLiteral("第二行（硬换行）"), QStringLiteral("列表一：收拾行囊"),
                        QStringLiteral("列表二：告别师父"), QStringLiteral("甲"), QStringLiteral("乙"),
                        QStringLiteral("丙"), QStringLiteral("丁")}));
  QCOMPARE(v.chapters.at(1).paras, QStringList{QStringLiteral("他一路向北。")});
}

void TestImportRead::docxNestedParagraphsAndFallbacks() {
  // A text box sits inside a run of its paragraph and is repeated in a fallback for old
  // readers; deleted text and tab definitions carry no text.
  const QByteArray body =
      "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr>"
      "<w:r><w:t>外</w:t></w:r>"
      "<mc:AlternateContent xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">"
      "<mc:Choice "
      "Requires=\"wps\"><w:r><w:txbxContent><w:p><w:r><w:t>框</w:t></w:r></w:p></w:txbxContent></w:r></"
      "mc:Choice>"
      "<mc:Fallback><w:r><w:txbxContent><w:p><w:r><w:t>框</w:t></w:r></w:p></w:txbxContent></w:r></"
      "mc:Fallback>"
      "</mc:AlternateContent>"
      "<w:r><w:tab/><w:t xml:space=\"preserve\">层\u00A0</w:t><w:delText>删</w:delText></w:r></w:p>";
  const DocxResult d = readDocx(zipWith({{"word/document.xml", documentXml(body)}}));
  QVERIFY2(d.ok, qPrintable(d.error));
  QCOMPARE(lines(d.paragraphs), (QStringList{QStringLiteral("0 框"), QStringLiteral("0 外\t层\u00A0")}));
  QCOMPARE(docxText(d.paragraphs), QStringLiteral("框\n外\t层"));
}

void TestImportRead::refusesHugeUnpackedDocx() {
  // 257 MiB of one letter in about 260 KiB, made in milliseconds.
  QElapsedTimer timer;
  timer.start();
  qint64 unpacked = 0;
  const QByteArray bomb = bombDocx((257LL << 20) / 258, &unpacked);
  QVERIFY(unpacked > 256LL << 20);
  QVERIFY(bomb.size() < 300 * 1024);
  const DocxResult d = readDocx(bomb);
  QVERIFY(!d.ok);
  QCOMPARE(d.error, QStringLiteral("docx 解压后太大（超过 256 MB），不像是正经 docx"));
  QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));

  // The same construction small enough to read whole: it is a real archive of a real document.
  const QByteArray tiny = bombDocx(4, &unpacked);
  QCOMPARE(unpacked, qint64(documentXml("<w:p><w:r><w:t></w:t></w:r></w:p>").size() + 1 + 258 * 4));
  const DocxResult t = readDocx(tiny);
  QVERIFY2(t.ok, qPrintable(t.error));
  QCOMPARE(docxText(t.paragraphs), QString(1 + 258 * 4, u'a'));
  QVERIFY(!readDocx(tiny, DocxLimits{1024}).ok);

  // The same limit on a small cap, so that the streaming count is also exercised.
  const QByteArray small = zipWith({{"word/document.xml", documentXml(QByteArray(4096, ' '))}});
  QVERIFY(!readDocx(small, DocxLimits{1024}).ok);
  QVERIFY(readDocx(small, DocxLimits{8192}).ok);
}

void TestImportRead::refusesDocxWithDtd() {
  // An internal entity that expands a billion times: refused at the DTD, never expanded.
  const QByteArray xml =
      "<?xml version=\"1.0\"?><!DOCTYPE w:document [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
      "\"&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY ext SYSTEM \"file:///etc/passwd\">]>"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
      "<w:p><w:r><w:t>&b;&ext;</w:t></w:r></w:p></w:body></w:document>";
  const DocxResult d = readDocx(zipWith({{"word/document.xml", xml}}));
  QVERIFY(!d.ok);
  QVERIFY(d.paragraphs.isEmpty());
  QVERIFY2(d.error.contains(QStringLiteral("DTD")), qPrintable(d.error));
}

void TestImportRead::refusedFiles_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<QString>("error");
  QTest::newRow("other extension") << "a.doc" << QByteArray("x")
                                   << QStringLiteral("不支持 doc 格式，目前只吃 txt / md / docx");
  QTest::newRow("no extension") << "README" << QByteArray("x")
                                << QStringLiteral("不支持 这种 格式，目前只吃 txt / md / docx");
  QTest::newRow("a .docx that is not an archive")
      << "old.docx" << QByteArray("PK not really") << QStringLiteral("不是有效的 docx 文件：不是 zip 压缩包");
  // The parser's English goes to the log; the author reads where the file is broken.
  QTest::newRow("a .docx whose document is cut off")
      << "cut.docx" << zipWith({{"word/document.xml", documentXml("<w:p><w:r><w:t>半").left(150)}})
      << QStringLiteral("不是有效的 docx 文件：word/document.xml 第 1 行格式有错");
  QTest::newRow("missing file") << "" << QByteArray() << QStringLiteral("读不到这个文件：文件不存在");
}

void TestImportRead::refusedFiles() {
  QFETCH(QString, name);
  QFETCH(QByteArray, bytes);
  QFETCH(QString, error);
  QTemporaryDir dir;
  const QString path =
      name.isEmpty() ? dir.filePath(QStringLiteral("gone.txt")) : writeFile(dir, name, bytes);
  const FileParse r = parseManuscriptFile(path);
  QVERIFY(!r.ok);
  QCOMPARE(r.error, error);
}

PENVALE_TEST_MAIN(TestImportRead)
#include "tst_import_read.moc"
