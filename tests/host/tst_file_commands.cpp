/*
 * Tests the file commands: file name cleaning, export writing, bounded file reading, file stats,
 * showing paths in a file manager, the clipboard with retries, and clearing local traces. Fixture
 * registers the commands on a dispatcher with hooks that record program launches instead of
 * running them. Its trace hooks forward to fields that a test fills in after registration. Some
 * tests go through the dispatcher by command name, while others call the free functions directly
 * with their own clock, scheduler or launcher.
 */
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include "host/commands.h"
#include "host/file_commands.h"
#include "host/places.h"
#include "manual_time.h"
#include "temp_places.h"
#include "testenv.h"

using namespace penvale;
using namespace penvale::host;

namespace {

// Creates the parent folders first and fails the test if fewer bytes were written than given; a
// QVERIFY here only ends this helper.
void writeBytes(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  QCOMPARE(f.write(bytes), bytes.size());
}

// A file of `size` bytes that takes no disk space.
void writeSparse(const QString& path, qint64 size) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  // Resizing an empty file extends it to size bytes that read back as zeros.
  QVERIFY(f.resize(size));
}

// Gives an empty array for a missing file, so the callers compare against non-empty content only.
QByteArray readBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The places of one test with the commands registered and every program start recorded.
struct Fixture {
  testing::TempPlaces tmp;
  Places places{tmp.env()};
  CommandDispatcher dispatcher;
  QList<Launch> launches;
  // Hooks a test may fill in at any time; empty ones fall back as set up in the constructor.
  ClearTracesHooks traces;

  Fixture() {
    FileCommandHooks hooks;
    // Records each launch and reports success without starting any program.
    hooks.launcher = [this](const Launch& l) -> Failure {
      launches << l;
      return std::nullopt;
    };
    // Read at call time so a test can set its hooks after registration.
    hooks.clearTraces.releaseProfile = [this] {
      if (traces.releaseProfile) traces.releaseProfile();
    };
    hooks.clearTraces.releaseDatabase = [this] {
      if (traces.releaseDatabase) traces.releaseDatabase();
    };
    hooks.clearTraces.removeTree = [this](const QString& path) {
      // With no test hook, the tree is removed for real.
      return traces.removeTree ? traces.removeTree(path) : QDir(path).removeRecursively();
    };
    registerFileCommands(dispatcher, places, hooks);
  }
  QString exportDir() const { return places.exportDir(); }
  CommandResult call(const QString& name, const QJsonObject& args = {}) {
    return dispatcher.callSync(name, args);
  }
};

}  // namespace

class TestFileCommands : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void cleaning_data();
  void cleaning();
  void longNamesAreCutOnCodePoints();
  void saveExport();
  void saveExportRefusesBadBase64();
  void batch();
  void batchStopsAtFirstFailure();
  void reading_data();
  void reading();
  void base64Boundary();
  void fileStat();
  void openPathShowsFoldersNeverRunsFiles();
  void windowsLaunchSelectsTheFile();
  void clipboardThroughQt();
  void clipboardRetries();
  void clearTraces();
  void clearTracesLeavesStubbornFolderToNextStart();
  void clearDbOnlyInPortableModeAfterRelease();
};

// The rows show that Simple only removes forbidden and control characters and leading dots, while
// Full also trims spaces and trailing dots. A name left blank, ".", ".." or only controls becomes
// the fallback, returned as given. Device names get "_" between the base and the first extension.
void TestFileCommands::cleaning_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<bool>("full");
  QTest::addColumn<QString>("fallback");
  QTest::addColumn<QString>("expected");
  const QString ex = QStringLiteral("笺舟导出");
  QTest::newRow("colon and question mark dropped")
      << u"长夜:第一卷?.txt"_qs << false << ex << u"长夜第一卷.txt"_qs;
  QTest::newRow("all nine forbidden") << u"a\"*/:<>?\\|b"_qs << false << ex << u"ab"_qs;
  QTest::newRow("only spaces (simple)") << u"   "_qs << false << ex << ex;
  QTest::newRow("ideographic space only") << u"　"_qs << false << ex << ex;
  QTest::newRow("simple keeps outer spaces") << u" 长夜 "_qs << false << ex << u" 长夜 "_qs;
  QTest::newRow("control characters dropped")
      << u"a\tb\nc\u0001d\u007fe\u0085f"_qs << false << ex << u"abcdef"_qs;
  QTest::newRow("only controls → fallback") << u"\r\n"_qs << false << ex << ex;
  QTest::newRow("dot → fallback") << u"."_qs << false << ex << ex;
  QTest::newRow("dot dot → fallback") << u".."_qs << false << ex << ex;
  QTest::newRow("path climbing loses its slashes")
      << u"../../etc/passwd"_qs << false << ex << u"etcpasswd"_qs;
  QTest::newRow("leading dots would hide the file") << u".长夜.txt"_qs << false << ex << u"长夜.txt"_qs;
  QTest::newRow("full trims and drops trailing dots") << u"  卷一... "_qs << true << ex << u"卷一"_qs;
  QTest::newRow("full: dots and spaces mixed") << u"卷一. . ."_qs << true << ex << u"卷一"_qs;
  QTest::newRow("full: question mark → numbered")
      << u"?"_qs << true << u"未命名-3.txt"_qs << u"未命名-3.txt"_qs;
  QTest::newRow("full: dot dot → fallback") << u".."_qs << true << ex << ex;
  QTest::newRow("full keeps inner dots") << u"001 第一章.txt"_qs << true << ex << u"001 第一章.txt"_qs;
  // Windows device names open the device instead of a file, with any extension and any case.
  QTest::newRow("device name") << u"CON"_qs << false << ex << u"CON_"_qs;
  QTest::newRow("device name with extension, lower case") << u"con.txt"_qs << false << ex << u"con_.txt"_qs;
  QTest::newRow("device name, mixed case") << u"Prn.md"_qs << true << ex << u"Prn_.md"_qs;
  QTest::newRow("device name with two extensions") << u"nul.tar.gz"_qs << false << ex << u"nul_.tar.gz"_qs;
  QTest::newRow("AUX") << u"aux.docx"_qs << true << ex << u"aux_.docx"_qs;
  QTest::newRow("numbered ports") << u"COM1.txt"_qs << false << ex << u"COM1_.txt"_qs;
  QTest::newRow("last numbered port") << u"lpt9"_qs << true << ex << u"lpt9_"_qs;
  // A superscript one after COM is still treated as a device name.
  QTest::newRow("superscript port digit") << u"COM\u00B9.txt"_qs << false << ex << u"COM\u00B9_.txt"_qs;
  QTest::newRow("trailing spaces before the extension") << u"CON  .txt"_qs << false << ex << u"CON_.txt"_qs;
  QTest::newRow("simple keeps a trailing space, still renamed") << u"nul "_qs << false << ex << u"nul_"_qs;
  QTest::newRow("full trims trailing dots and spaces first") << u"Con. . "_qs << true << ex << u"Con_"_qs;
  // The colon is removed first, leaving CON, which is then renamed.
  QTest::newRow("forbidden characters removed first") << u"C:ON.txt"_qs << false << ex << u"CON_.txt"_qs;
  QTest::newRow("a longer word is an ordinary name") << u"console.txt"_qs << false << ex << u"console.txt"_qs;
  // Only single-digit port numbers are device names.
  QTest::newRow("COM10 is an ordinary name") << u"COM10.txt"_qs << false << ex << u"COM10.txt"_qs;
  QTest::newRow("a device name inside a name is fine")
      << u"长夜 CON.txt"_qs << false << ex << u"长夜 CON.txt"_qs;
}

void TestFileCommands::cleaning() {
  QFETCH(QString, name);
  QFETCH(bool, full);
  QFETCH(QString, fallback);
  QFETCH(QString, expected);
  QCOMPARE(cleanFileName(name, full ? NameCleaning::Full : NameCleaning::Simple, fallback), expected);
}

void TestFileCommands::longNamesAreCutOnCodePoints() {
  // 200 Chinese characters: 600 bytes. The extension survives; 83 characters fit before it.
  const QString chinese = QString(200, QChar(u'长')) + u".txt";
  const QString cut = cleanFileName(chinese, NameCleaning::Full, u"x"_qs);
  QCOMPARE(cut, QString(83, QChar(u'长')) + u".txt");
  QVERIFY(cut.toUtf8().size() <= kMaxFileNameBytes);

  // Four-byte characters without an extension: 63 whole ones, no half pair.
  QString emoji;
  // Each emoji is 4 UTF-8 bytes and two UTF-16 units; 63 make 252 bytes (126 units), while 64
  // would make 256.
  for (int i = 0; i < 100; ++i) emoji += QString::fromUcs4(U"😀", 1);
  const QString e = cleanFileName(emoji, NameCleaning::Simple, u"x"_qs);
  QCOMPARE(e.size(), 126);
  QVERIFY(e.back().isLowSurrogate());
  // Ends on a low surrogate and survives a UTF-8 round trip, so no pair was split.
  QCOMPARE(QString::fromUtf8(e.toUtf8()), e);

  // A cut that leaves "…. .txt" in a batch drops the dot and space before the extension.
  const QString dotted = QString(82, QChar(u'长')) + u"。. " + QString(50, u'x') + u".md";
  const QString d = cleanFileName(dotted, NameCleaning::Full, u"x"_qs);
  QVERIFY(d.toUtf8().size() <= kMaxFileNameBytes);
  QVERIFY(d.endsWith(u".md"));
  QVERIFY(!d.chopped(3).endsWith(u'.') && !d.chopped(3).endsWith(u' '));
}

void TestFileCommands::saveExport() {
  Fixture fx;
  const QByteArray bytes("第一章\r\n　　正文\r\n");
  const auto r = fx.call(u"save_export"_qs, {{u"name"_qs, u"长夜:初稿?.txt"_qs},
                                             {u"contentB64"_qs, QString::fromLatin1(bytes.toBase64())}});
  QVERIFY2(r.ok(), qPrintable(r.error()));
  // The colon and question mark are dropped and the file goes straight into the export folder,
  // with CRLF and full-width spaces kept.
  QCOMPARE(r.value().toString(), fx.exportDir() + u"/长夜初稿.txt");
  QCOMPARE(readBytes(r.value().toString()), bytes);

  // Same name again replaces the file; blank name falls back.
  QVERIFY(
      fx.call(u"save_export"_qs, {{u"name"_qs, u"长夜初稿.txt"_qs}, {u"contentB64"_qs, u"eHg="_qs}}).ok());
  QCOMPARE(readBytes(r.value().toString()), QByteArray("xx"));
  const auto blank = fx.call(u"save_export"_qs, {{u"name"_qs, u"   "_qs}, {u"contentB64"_qs, u"eA=="_qs}});
  // A blank name falls back to the plain fallback name with no extension.
  QCOMPARE(blank.value().toString(), fx.exportDir() + u"/笺舟导出");
  QVERIFY(QFileInfo(blank.value().toString()).isFile());
}

void TestFileCommands::saveExportRefusesBadBase64() {
  Fixture fx;
  const auto r =
      fx.call(u"save_export"_qs, {{u"name"_qs, u"a.txt"_qs}, {u"contentB64"_qs, u"@@not base64@@"_qs}});
  QVERIFY(!r.ok());
  QVERIFY2(r.error().startsWith(u"内容解码失败："), qPrintable(r.error()));
  // Base64 is checked before the export folder is created.
  QVERIFY(!QFileInfo::exists(fx.exportDir()));  // nothing made when a check fails first
}

void TestFileCommands::batch() {
  Fixture fx;
  QVERIFY(
      fx.call(u"save_exports_batch"_qs, {{u"folder"_qs, u"长夜"_qs}, {u"files"_qs, QJsonArray()}}).error() ==
      u"没有可导出的章节");

  const QJsonArray files{
      QJsonObject{{u"name"_qs, u"001 第一章.txt"_qs}, {u"text"_qs, u"　　一\r\n"_qs}},
      QJsonObject{{u"name"_qs, u"?"_qs}, {u"text"_qs, u"二"_qs}},
      QJsonObject{{u"name"_qs, u"../../逃出去.txt"_qs}, {u"text"_qs, u"三"_qs}},
  };
  const auto r =
      fx.call(u"save_exports_batch"_qs, {{u"folder"_qs, u"长夜-20261216-1030..."_qs}, {u"files"_qs, files}});
  QVERIFY2(r.ok(), qPrintable(r.error()));
  const QString folder = fx.exportDir() + u"/长夜-20261216-1030";
  QCOMPARE(r.value().toString(), folder);
  QStringList written = QDir(folder).entryList(QDir::Files | QDir::Hidden);
  written.sort();
  QCOMPARE(written, (QStringList{u"001 第一章.txt"_qs, u"未命名-2.txt"_qs, u"逃出去.txt"_qs}));
  QCOMPARE(readBytes(folder + u"/001 第一章.txt"), QStringLiteral("　　一\r\n").toUtf8());
  QCOMPARE(readBytes(folder + u"/未命名-2.txt"), QStringLiteral("二").toUtf8());
}

void TestFileCommands::batchStopsAtFirstFailure() {
  Fixture fx;
  // A folder where the second file should go makes its write fail.
  QVERIFY(QDir().mkpath(fx.exportDir() + u"/书/002 b.txt"));
  const QJsonArray files{QJsonObject{{u"name"_qs, u"001 a.txt"_qs}, {u"text"_qs, u"a"_qs}},
                         QJsonObject{{u"name"_qs, u"002 b.txt"_qs}, {u"text"_qs, u"b"_qs}},
                         QJsonObject{{u"name"_qs, u"003 c.txt"_qs}, {u"text"_qs, u"c"_qs}}};
  const auto r = fx.call(u"save_exports_batch"_qs, {{u"folder"_qs, u"书"_qs}, {u"files"_qs, files}});
  QVERIFY(!r.ok());
  // The error names the file that failed; the first file is already written and the third is never
  // tried.
  QVERIFY2(r.error().startsWith(u"写 002 b.txt 失败："), qPrintable(r.error()));
  QVERIFY(QFileInfo::exists(fx.exportDir() + u"/书/001 a.txt"));
  QVERIFY(!QFileInfo::exists(fx.exportDir() + u"/书/003 c.txt"));
  QCOMPARE(QDir(fx.exportDir() + u"/书").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
           (QStringList{u"001 a.txt"_qs, u"002 b.txt"_qs}));  // no temporary file left behind
}

void TestFileCommands::reading_data() {
  QTest::addColumn<QString>("command");
  QTest::addColumn<QByteArray>("content");  // "<missing>" leaves no file
  QTest::addColumn<qint64>("sparseSize");   // > 0: a sparse file of that size instead
  QTest::addColumn<QString>("expected");    // the value, or "!" + the start of the error
  // The rows cover UTF-8 text with and without a BOM, bytes that are not valid UTF-8, a missing
  // file, a sparse file one byte over kReadTextLimit, and raw bytes returned as base64.
  QTest::newRow("utf-8 text") << u"read_text_file"_qs << QByteArray("第一章\n正文") << qint64(0)
                              << u"第一章\n正文"_qs;
  QTest::newRow("bom skipped") << u"read_text_file"_qs << QByteArray("\xEF\xBB\xBF{}") << qint64(0)
                               << u"{}"_qs;
  QTest::newRow("gbk is not utf-8") << u"read_text_file"_qs << QByteArray("\xB5\xDA\xD2\xBB\xD5\xC2")
                                    << qint64(0) << u"!文件读不出来："_qs;
  QTest::newRow("missing text") << u"read_text_file"_qs << QByteArray("<missing>") << qint64(0)
                                << u"!读不到这个文件："_qs;
  QTest::newRow("text over 200 MiB") << u"read_text_file"_qs << QByteArray() << kReadTextLimit + 1
                                     << u"!文件太大，不像是一份备份"_qs;
  QTest::newRow("bytes as base64") << u"read_file_b64"_qs << QByteArray("\x00\xff\x10", 3) << qint64(0)
                                   << u"AP8Q"_qs;
  QTest::newRow("missing bytes") << u"read_file_b64"_qs << QByteArray("<missing>") << qint64(0)
                                 << u"!读不到这个文件："_qs;
}

void TestFileCommands::reading() {
  QFETCH(QString, command);
  QFETCH(QByteArray, content);
  QFETCH(qint64, sparseSize);
  QFETCH(QString, expected);
  Fixture fx;
  const QString path = fx.tmp.tmp.filePath(u"in.bin"_qs);
  if (sparseSize > 0) {
    writeSparse(path, sparseSize);
  } else if (content != "<missing>") {
    writeBytes(path, content);
  }
  const auto r = fx.call(command, {{u"path"_qs, path}});
  if (expected.startsWith(u'!')) {
    QVERIFY(!r.ok());
    QVERIFY2(r.error().startsWith(expected.mid(1)), qPrintable(r.error()));
    // When the expected prefix ends in a full-width colon, the error must carry a reason after it.
    QVERIFY2(r.error().size() > expected.size() - 1 || !expected.endsWith(u'：'), "the reason is missing");
  } else {
    QVERIFY2(r.ok(), qPrintable(r.error()));
    QCOMPARE(r.value().toString(), expected);
  }
}

// A file of exactly kReadBase64Limit bytes is read; one byte more is refused with a message naming
// a 100 MB limit.
void TestFileCommands::base64Boundary() {
  QTemporaryDir dir;
  const QString path = dir.filePath(u"big.bin"_qs);
  writeSparse(path, kReadBase64Limit);
  const auto ok = readFileBase64(path);
  QVERIFY2(ok.ok(), qPrintable(ok.error()));
  // Standard base64 length is (n + 2) / 3 * 4; for example, n = 4 gives 8. Zero bytes encode as A.
  QCOMPARE(ok.value().size(), (kReadBase64Limit + 2) / 3 * 4);
  QVERIFY(ok.value().startsWith("AAAA"));

  writeSparse(path, kReadBase64Limit + 1);
  const auto tooBig = readFileBase64(path);
  QVERIFY(!tooBig.ok());
  QCOMPARE(tooBig.error(), u"文件太大（超过 100 MB），分卷再导");
}

void TestFileCommands::fileStat() {
  Fixture fx;
  const QString path = fx.tmp.tmp.filePath(u"a.txt"_qs);
  writeBytes(path, "hello");
  QFile f(path);
  QVERIFY(f.open(QIODevice::ReadWrite));
  QVERIFY(f.setFileTime(QDateTime::fromMSecsSinceEpoch(1700000000000), QFileDevice::FileModificationTime));
  f.close();
  const auto r = fx.call(u"file_stat"_qs, {{u"path"_qs, path}});
  QVERIFY2(r.ok(), qPrintable(r.error()));
  // Size is in bytes and modified is the file time in epoch milliseconds.
  QCOMPARE(r.value().toObject().value(u"size").toInteger(), 5);
  QCOMPARE(r.value().toObject().value(u"modified").toInteger(), 1700000000000);
  QVERIFY(!fx.call(u"file_stat"_qs, {{u"path"_qs, QString(path + u"x")}}).ok());
}

void TestFileCommands::openPathShowsFoldersNeverRunsFiles() {
  Fixture fx;
  // A missing or empty path gives the same "path does not exist" error and launches nothing.
  QCOMPARE(fx.call(u"open_path"_qs, {{u"path"_qs, fx.tmp.tmp.filePath(u"nope"_qs)}}).error(), u"路径不存在");
  QCOMPARE(fx.call(u"open_path"_qs, {{u"path"_qs, QString()}}).error(), u"路径不存在");
  QVERIFY(fx.launches.isEmpty());

  const QString script = fx.tmp.tmp.filePath(u"dir with space/run.sh"_qs);
  writeBytes(script, "#!/bin/sh\ntouch pwned\n");
  QVERIFY(QFile::setPermissions(script, QFile::permissions(script) | QFile::ExeOwner));
  // Even an executable script only opens its containing folder through xdg-open; it is never run.
  QVERIFY(fx.call(u"open_path"_qs, {{u"path"_qs, script}}).ok());
  QVERIFY(fx.call(u"open_path"_qs, {{u"path"_qs, fx.tmp.tmp.path()}}).ok());
  // Opening the export folder creates it first.
  QVERIFY(fx.call(u"open_export_dir"_qs).ok());
  QVERIFY(QFileInfo(fx.exportDir()).isDir());
  const QList<Launch> expected{
      {u"xdg-open"_qs, {QFileInfo(script).absolutePath()}, {}},
      {u"xdg-open"_qs, {fx.tmp.tmp.path()}, {}},
      {u"xdg-open"_qs, {fx.exportDir()}, {}},
  };
  QCOMPARE(fx.launches, expected);

  // A launcher that cannot start reports its reason.
  QCOMPARE(showInFileManager(PlatformEnv::Os::Linux, fx.tmp.tmp.path(), false,
                             [](const Launch&) -> Failure { return u"no file manager"_qs; }),
           Failure(u"no file manager"_qs));
}

void TestFileCommands::windowsLaunchSelectsTheFile() {
  // For a file, explorer gets one raw argument, /select, followed by the quoted path, so the file
  // is selected and the space in the folder name stays inside the quotes.
  const Launch file = fileManagerLaunch(PlatformEnv::Os::Windows, u"C:/书 稿/长夜.txt"_qs, true);
  QCOMPARE(file.program, u"explorer");
  QVERIFY(file.arguments.isEmpty());
  QVERIFY(file.nativeArguments.startsWith(u"/select,\""));
  QVERIFY(file.nativeArguments.endsWith(u"长夜.txt\""));
  // A folder is passed as a single normal argument with no raw arguments.
  const Launch folder = fileManagerLaunch(PlatformEnv::Os::Windows, u"C:/书 稿"_qs, false);
  QCOMPARE(folder.arguments.size(), 1);
  QVERIFY(folder.nativeArguments.isEmpty());
}

void TestFileCommands::clipboardThroughQt() {
  Fixture fx;
  const QString text = u"　　第一段\n第二段😀"_qs;
  std::optional<CommandResult> answer;
  // The callback has already run when call returns, as the next check requires.
  fx.dispatcher.call(u"set_clipboard"_qs, {{u"text"_qs, text}}, [&](const CommandResult& r) { answer = r; });
  QVERIFY(answer.has_value());
  QVERIFY2(answer->ok(), qPrintable(answer->error()));
  QCOMPARE(QGuiApplication::clipboard()->text(), text);
}

// The first write happens at once and each retry follows 80 ms later, so nothing new happens at 79
// ms. The third attempt at 160 ms succeeds, which the callback reports as an empty Failure.
void TestFileCommands::clipboardRetries() {
  testing::ManualClock clock;
  testing::ManualScheduler scheduler(clock);
  QObject context;
  QList<qint64> attempts;
  int failuresLeft = 2;
  const ClipboardWriter flaky = [&](const QString&) -> Failure {
    attempts << clock.nowMs();
    if (failuresLeft-- > 0) return u"busy"_qs;
    return std::nullopt;
  };
  std::optional<Failure> result;
  setClipboard(u"x"_qs, scheduler, &context, flaky, [&](const Failure& f) { result = f; });
  QVERIFY(!result);
  scheduler.advance(79);
  QCOMPARE(attempts.size(), 1);
  scheduler.advance(1);
  scheduler.advance(80);
  QVERIFY(result.has_value());
  QCOMPARE(*result, Failure());
  QCOMPARE(attempts, (QList<qint64>{attempts[0], attempts[0] + 80, attempts[0] + 160}));

  attempts.clear();
  result.reset();
  failuresLeft = 100;
  // With every attempt failing, exactly kClipboardAttempts are made. The final error is the
  // clipboard-write-failed prefix plus the last reason.
  setClipboard(u"x"_qs, scheduler, &context, flaky, [&](const Failure& f) { result = f; });
  scheduler.runAll();
  QCOMPARE(attempts.size(), kClipboardAttempts);
  QCOMPARE(*result, Failure(u"写剪贴板失败：busy"_qs));
}

// EBWebView holds 2 + 3145727 = 3145729 bytes, which is reported as 3 MB, and WebView2 holds
// 1048576 bytes, reported as 1 MB. The profile must be released while EBWebView still exists, and
// a full removal leaves no wipe-pending marker.
void TestFileCommands::clearTraces() {
  Fixture fx;
  const QString local = fx.tmp.local();
  writeBytes(local + u"/EBWebView/penvale-kv.sqlite", "kv");
  writeSparse(local + u"/EBWebView/Default/Cache/data_0", 3 * 1048576 - 1);
  writeSparse(local + u"/WebView2/x", 1048576);
  QStringList order;
  fx.traces.releaseProfile = [&] {
    order << (QFileInfo::exists(local + u"/EBWebView") ? u"released while present"_qs : u"too late"_qs);
  };
  const auto r = fx.call(u"clear_local_traces"_qs, {{u"clearDb"_qs, false}});
  QVERIFY2(r.ok(), qPrintable(r.error()));
  QCOMPARE(r.value().toObject().value(u"removed").toArray(),
           (QJsonArray{u"EBWebView（3 MB）"_qs, u"WebView2（1 MB）"_qs}));
  QCOMPARE(r.value().toObject().value(u"portable").toBool(), false);
  QCOMPARE(order, QStringList{u"released while present"_qs});
  QVERIFY(!QFileInfo::exists(local + u"/EBWebView"));
  QVERIFY(!QFileInfo::exists(local + u"/wipe-pending"));

  // Nothing left: nothing reported.
  QCOMPARE(fx.call(u"clear_local_traces"_qs).value().toObject().value(u"removed").toArray(), QJsonArray());
}

void TestFileCommands::clearTracesLeavesStubbornFolderToNextStart() {
  Fixture fx;
  const QString local = fx.tmp.local();
  writeSparse(local + u"/EBWebView/big", 5 * 1048576);
  // A removal that always fails makes the entry say the folder will be deleted at the next start,
  // and writes "1" to wipe-pending.
  fx.traces.removeTree = [](const QString&) { return false; };
  const auto r = fx.call(u"clear_local_traces"_qs, {{u"clearDb"_qs, false}});
  QCOMPARE(r.value().toObject().value(u"removed").toArray(),
           QJsonArray{u"EBWebView（5 MB，下次启动时删除）"_qs});
  QCOMPARE(readBytes(local + u"/wipe-pending"), QByteArray("1"));
}

void TestFileCommands::clearDbOnlyInPortableModeAfterRelease() {
  Fixture fx;
  // The database files, the config and one backup, as found in a data folder.
  const auto seed = [](const QString& data) {
    for (const char* f :
         {"penvale.db", "penvale.db-wal", "penvale.db-shm", "backup-config.json", "backups/a.json"}) {
      writeBytes(data + u'/' + QString::fromLatin1(f), "x");
    }
  };
  int released = 0;
  fx.traces.releaseDatabase = [&] { ++released; };

  // Outside portable mode the data directory is not touched.
  seed(fx.places.dataDir().value());
  auto r = fx.call(u"clear_local_traces"_qs, {{u"clearDb"_qs, true}});
  QCOMPARE(r.value().toObject().value(u"portable").toBool(), false);
  QCOMPARE(r.value().toObject().value(u"removed").toArray(), QJsonArray());
  QCOMPARE(released, 0);
  QVERIFY(QFileInfo::exists(fx.places.dataDir().value() + u"/penvale.db"));

  // The flag in the program folder switches to portable mode, which moves the data folder under
  // the program folder.
  writeBytes(fx.tmp.program() + u"/portable.flag", "");
  const QString data = fx.places.dataDir().value();
  QVERIFY(data.startsWith(fx.tmp.program()));
  seed(data);
  QStringList seenAtRelease;
  fx.traces.releaseDatabase = [&] {
    ++released;
    seenAtRelease = QDir(data).entryList(QDir::Files, QDir::Name);
  };
  r = fx.call(u"clear_local_traces"_qs, {{u"clearDb"_qs, true}});
  QCOMPARE(released, 1);
  // Closed while the files were still there, then deleted.
  QVERIFY(seenAtRelease.contains(u"penvale.db-wal"));
  QCOMPARE(r.value().toObject().value(u"portable").toBool(), true);
  // The database files and the backups folder are removed; backup-config.json stays.
  QCOMPARE(r.value().toObject().value(u"removed").toArray(),
           (QJsonArray{u"penvale.db"_qs, u"penvale.db-wal"_qs, u"penvale.db-shm"_qs, u"backups/"_qs}));
  QCOMPARE(QDir(data).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
           QStringList{u"backup-config.json"_qs});

  // Without a way to close the connection the files stay.
  seed(data);
  // With no releaseDatabase hook, nothing is removed.
  const auto kept = clearLocalTraces(fx.places, true, {});
  QVERIFY(kept.ok());
  QVERIFY(kept.value().removed.isEmpty());
  QVERIFY(QFileInfo::exists(data + u"/penvale.db"));
}

int main(int argc, char** argv) {
  penvale::testing::initTestEnvironment();
  // Must be set before QGuiApplication is built; the clipboard tests need that application without
  // a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  TestFileCommands tc;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&tc, argc, argv);
}

#include "tst_file_commands.moc"
