/*
 * Checks the DOCX writer in two ways. docx::xmlSafe removes characters that XML cannot carry. The
 * output of renderDocx and buildSingleExport is written to a temporary file and read back by an
 * external Python script using python-docx, which prints document properties, margins, each
 * paragraph's style and text, and the style settings, one per line for comparison. The read-back
 * tests skip when that module is not installed.
 */
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "logic/exchange/docx_writer.h"
#include "logic/exchange/export_service.h"
#include "testenv.h"

using namespace penvale;
using namespace penvale::exchange;

namespace {

// A fixed interpreter path; tests skip rather than fail when it cannot import docx.
const QString kPython = QStringLiteral("/usr/bin/python3");

// The reader script beside this file; prints core properties, margins, paragraphs and styles.
// From the source folder the test runner names: a cached compile may carry relative file names.
QString readBackScript() {
  return qEnvironmentVariable("PENVALE_SOURCE_DIR") + QStringLiteral("/tests/logic/docx_readback.py");
}

bool hasPythonDocx() {
  QProcess p;
  p.start(kPython, {u"-c"_qs, u"import docx"_qs});
  // True only when the import finishes within 30 seconds and exits normally with code 0.
  return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Failures come back as a one-element list, so QCOMPARE prints the timeout or stderr text in its
// diff.
QStringList readBack(const QString& file) {
  QProcess p;
  p.start(kPython, {readBackScript(), file});
  if (!p.waitForFinished(60000)) return {u"timeout"_qs};
  const QString out = QString::fromUtf8(p.readAllStandardOutput());
  if (p.exitCode() != 0) return {u"failed: "_qs + QString::fromUtf8(p.readAllStandardError())};
  // SkipEmptyParts drops the empty piece after the final newline.
  return out.split(u'\n', Qt::SkipEmptyParts);
}

// A local builder that sets only id, title and content, with no character count.
Chapter chapter(const QString& id, const QString& title, const QString& html) {
  Chapter c;
  c.id = id;
  c.title = title;
  c.content = html;
  return c;
}

}  // namespace

class TestExportDocx : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void xmlSafe_data();
  void xmlSafe();
  void scriptReadsBackInPythonDocx();
  void novelIndentFollowsTheOption();
};

void TestExportDocx::xmlSafe_data() {
  QTest::addColumn<QString>("in");
  QTest::addColumn<QString>("out");
  // Control characters are removed, including U+000B and U+001F; only the tab survives.
  QTest::newRow("controls dropped, tab kept") << u"a\u0001b\u000bc\td\u001f"_qs << u"abc\td"_qs;
  // Lone high and low surrogates are both dropped.
  QTest::newRow("unpaired surrogates dropped") << QString(QChar(0xd800)) + u"x" + QChar(0xdc00) << u"x"_qs;
  QTest::newRow("pair kept") << QString::fromUcs4(U"😀", 1) << QString::fromUcs4(U"😀", 1);
  // U+FFFE and U+FFFF are removed.
  QTest::newRow("non-characters dropped") << QString(QChar(0xfffe)) + QChar(0xffff) + u"中" << u"中"_qs;
}

void TestExportDocx::xmlSafe() {
  QFETCH(QString, in);
  QFETCH(QString, out);
  QCOMPARE(docx::xmlSafe(in), out);
}

void TestExportDocx::scriptReadsBackInPythonDocx() {
  if (!hasPythonDocx()) QSKIP("/usr/bin/python3 has no docx module (Debian package python3-docx)");
  const WorkDoc doc{
      u"剧本 <一>"_qs,
      {Volume{u"v1"_qs,
              u"第一季"_qs,
              {chapter(
                  u"e1"_qs, u"第一集"_qs,
                  u"<p>△ 夜，客栈</p><p>李逍遥：掌柜的，来壶酒！</p><p>说明\u0001文字 &amp; 符号</p>"_qs)}}}};
  ExportOptions o;
  o.format = ExportFormat::Docx;
  o.kind = WorkKind::Script;
  const auto bytes = renderDocx(doc, o, {}, QDateTime(QDate(2026, 12, 16), QTime(10, 0)));
  QVERIFY2(bytes.ok(), qPrintable(bytes.error()));
  QTemporaryDir dir;
  const QString file = dir.filePath(u"out.docx"_qs);
  QFile f(file);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(bytes.value());
  f.close();

  // The "<" in the title survives escaping. The U+0001 in the third paragraph is removed and &amp;
  // is decoded. Scene, name and dialogue paragraphs use the custom styles 场景, 角色 and 台词, and other
  // paragraphs use Body Text.
  const QStringList expected{
      u"core|剧本 <一>|笺舟"_qs,
      u"margins|1134|1134|1134|1134"_qs,
      u"p|Title|剧本 <一>"_qs,
      u"p|Heading 1|第一季"_qs,
      u"p|Heading 2|第一集"_qs,
      u"p|场景|1. △ 夜，客栈"_qs,
      u"p|角色|李逍遥"_qs,
      u"p|台词|掌柜的，来壶酒！"_qs,
      u"p|Body Text|说明文字 & 符号"_qs,
      // name | font | east-asian font | half-points | bold | alignment | before | after | line | left | first
      // line
      u"style|Title|宋体|宋体|44|1|1|480|360|320|-|-"_qs,
      u"style|Heading 1|宋体|宋体|32|1|0|360|180|320|-|-"_qs,
      u"style|Heading 2|宋体|宋体|28|1|0|240|120|320|-|-"_qs,
      u"style|场景|宋体|宋体|24|1|0|200|60|340|-|-"_qs,
      u"style|角色|宋体|宋体|24|1|0|100|0|340|-|-"_qs,
      u"style|台词|宋体|宋体|24|0|0|0|20|340|480|-"_qs,
      u"style|Body Text|宋体|宋体|24|0|0|0|0|340|-|-"_qs,
  };
  QCOMPARE(readBack(file), expected);
}

void TestExportDocx::novelIndentFollowsTheOption() {
  if (!hasPythonDocx()) QSKIP("/usr/bin/python3 has no docx module (Debian package python3-docx)");
  const WorkDoc doc{QString(),
                    {Volume{u"v1"_qs, QString(), {chapter(u"c1"_qs, u"第一章"_qs, u"<p>一<br>二</p>"_qs)}}}};
  QTemporaryDir dir;
  // Writes one file per value of the option, so the two results can be compared.
  for (const bool indent : {true, false}) {
    ExportOptions o;
    o.format = ExportFormat::Docx;
    o.indent = indent;
    const auto single = buildSingleExport(doc, o, QDateTime(QDate(2026, 1, 2), QTime(3, 4)));
    QVERIFY(single.ok());
    // An empty work title yields the placeholder name with a .docx suffix.
    QCOMPARE(single.value().name, u"未命名作品-20260102-0304.docx");
    const QString file = dir.filePath(indent ? u"a.docx"_qs : u"b.docx"_qs);
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(single.value().bytes);
    f.close();
    const QStringList lines = readBack(file);
    QVERIFY2(lines.size() > 5, qPrintable(lines.join(u'\n')));
    // mid(2, 4) skips the core and margins lines. No Heading 1 appears because the volume has no
    // title, and the <br> splits the body into two paragraphs.
    QCOMPARE(lines.mid(2, 4), (QStringList{u"p|Title|未命名作品"_qs, u"p|Heading 2|第一章"_qs,
                                           u"p|Body Text|一"_qs, u"p|Body Text|二"_qs}));
    // The indent option changes only the last field of the Body Text style, its first-line indent.
    QCOMPARE(lines.last(), indent ? u"style|Body Text|宋体|宋体|24|0|0|0|0|340|-|480"_qs
                                  : u"style|Body Text|宋体|宋体|24|0|0|0|0|340|-|-"_qs);
  }
}

PENVALE_TEST_MAIN(TestExportDocx)
#include "tst_export_docx.moc"
