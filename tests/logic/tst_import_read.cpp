// Reading old manuscripts from disk: encodings, .docx files written by other programs,
// and files that must be refused.
#include <zip.h>

#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

#include "logic/exchange/docx_reader.h"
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
  const QString sample = QStringLiteral("第一章 开端\r\n“你好”，他说。𠮷");
  QStringEncoder le(QStringConverter::Utf16LE), be(QStringConverter::Utf16BE);
  // Notepad's "Unicode": decided by the byte-order mark, never tried as GB18030.
  QTest::newRow("UTF-16LE with BOM") << QByteArray("\xFF\xFE") + QByteArray(le.encode(sample)) << sample
                                     << "utf-16le";
  QTest::newRow("UTF-16BE with BOM") << QByteArray("\xFE\xFF") + QByteArray(be.encode(sample)) << sample
                                     << "utf-16be";
  QTest::newRow("UTF-8 with BOM") << QByteArray("\xEF\xBB\xBF") + sample.toUtf8() << sample << "utf-8";
  QTest::newRow("UTF-8") << sample.toUtf8() << sample << "utf-8";
  QTest::newRow("neither UTF-8 nor GB18030: UTF-8 with replacement")
      << QByteArray("ok\xFF\xFF") << QStringLiteral("ok\uFFFD\uFFFD") << "utf-8-lossy";
}

void TestImportRead::decodesByBomStrictUtf8ThenGb18030() {
  QFETCH(QByteArray, bytes);
  QFETCH(QString, text);
  QFETCH(QString, encoding);
  const DecodedText d = decodeManuscript(bytes);
  QCOMPARE(encodingName(d.encoding), encoding);
  QCOMPARE(d.text, text);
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
  // 257 MiB of one byte packs into well under a megabyte.
  const QByteArray bomb =
      zipWith({{"word/document.xml",
                documentXml("<w:p><w:r><w:t>" + QByteArray(257 * 1024 * 1024, 'a') + "</w:t></w:r></w:p>")}});
  QVERIFY(bomb.size() < 2 * 1024 * 1024);
  const DocxResult d = readDocx(bomb);
  QVERIFY(!d.ok);
  QCOMPARE(d.error, QStringLiteral("docx 解压后太大（超过 256 MB），不像是正经 docx"));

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
      << "old.docx" << QByteArray("PK not really")
      << QStringLiteral("不是有效的 docx 文件：Not a zip archive");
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
