/*
 * Tests the command-line front end against real libraries built in temporary folders. makeLibrary
 * writes a library through the same stores the window uses: a novel whose three exported chapters
 * are spread over two volumes, a temporary chapter, and a hidden script. Commands then run in
 * process through runCli, or as the built program in a child process. Each test checks the exit
 * code, the exact stdout or stderr, and any files written. The rows settle on 0 for success and
 * help, 2 for usage mistakes, and 1 for failures met while looking things up. Where a command must
 * write nothing, treeOf snapshots the temporary tree before and after the run, and the two
 * snapshots must match.
 */
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QtTest>

#include "cli_run.h"
#include "logic/cli/cli.h"
#include "logic/exchange/export_render.h"
#include "store/sqlite.h"
#include "temp_places.h"
#include "work_builders.h"

using namespace penvale;
using penvale::testing::chapter;
using penvale::testing::CliOutcome;
using penvale::testing::document;
using penvale::testing::runCli;
using penvale::testing::TempPlaces;
using penvale::testing::volume;

namespace {

/// Every file and folder under `root` with size and modification time: a command that
/// creates, touches or removes anything changes it.
QStringList treeOf(const QString& root) {
  // Each row is "relative path|size|modified ms". A folder's size is recorded as -1, so only its
  // presence and time count for folders, while any created, rewritten or deleted file changes its
  // row.
  QStringList rows;
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QFileInfo fi(it.next());
    rows << QStringLiteral("%1|%2|%3")
                .arg(QDir(root).relativeFilePath(fi.filePath()))
                .arg(fi.isDir() ? -1 : fi.size())
                .arg(fi.lastModified().toMSecsSinceEpoch());
  }
  // QDirIterator gives no fixed order, so the rows are sorted to make two snapshots of the same
  // tree compare equal with QCOMPARE.
  rows.sort();
  return rows;
}

// Built once on first call and shared by reference, so makeLibrary and the expectations in
// listShowsEveryWork read the same chapter texts and totalChars.
const WorkDoc& novelDoc() {
  // t1 is the temporary chapter passed with the final true: the list expects 3 chapters, the range
  // "2-4" fails against 3, and every export row expects its text to be absent.
  static const WorkDoc doc = document(
      QStringLiteral("长夜"),
      {volume(
           QStringLiteral("v1"), QStringLiteral("第一卷 风起"),
           {chapter(QStringLiteral("c1"), QStringLiteral("第1章 开端"),
                    QStringLiteral("<p>天黑了。</p><p>“走吧。”</p>")),
            chapter(QStringLiteral("c2"), QStringLiteral("第2章 夜行"), QStringLiteral("<p>他们出发。</p>")),
            chapter(QStringLiteral("t1"), QStringLiteral("草稿"), QStringLiteral("<p>不该导出</p>"),
                    std::nullopt, 0, true)}),
       volume(
           QStringLiteral("v2"), QStringLiteral("第二卷 雨落"),
           {chapter(QStringLiteral("c3"), QStringLiteral("第3章 雨"), QStringLiteral("<p>下雨了。</p>"))})});
  return doc;
}

// The ids returned by createWork, used to export by id, to tell JSON rows apart, and to edit rows
// directly with SQL.
struct MadeLibrary {
  QString novelId;
  QString scriptId;
};

/// A library as the window leaves it: "penvale.db" in the data folder, the key–value file in
/// the local folder, a novel of three chapters (and a temporary one) and a hidden script.
MadeLibrary makeLibrary(const host::PlatformEnv& env) {
  // The same folder resolution the window uses, so a portable flag beside the program moves the
  // library there.
  const host::Places places(env);
  DbLocation location;
  // Places is captured by value so the callback outlives this frame; on failure the reason goes to
  // the optional error pointer and an empty path is returned.
  location.dbFile = [places](QString* error) {
    const auto f = places.dbFile();
    if (!f && error) *error = f.error();
    return f ? f.value() : QString();
  };
  auto kv = KvStore::open(*places.keyValuePath());
  LibraryDb db(location, systemClock());
  WorkStore works(db, *kv, systemClock());
  MadeLibrary made;
  made.novelId = works.createWork(QStringLiteral("长夜"));
  // A label other than the SQLite one means the chapters did not reach the database, and every
  // test built on this library would be meaningless, so the run aborts.
  if (works.writeAll(novelDoc(), made.novelId) != kStorageLabelSqlite) qFatal("novel not written");
  made.scriptId = works.createWork(QStringLiteral("剧本甲"), WorkKind::Script);
  const WorkDoc script =
      document(QStringLiteral("剧本甲"),
               {volume(QStringLiteral("s1"), QStringLiteral("第一季"),
                       {chapter(QStringLiteral("e1"), QStringLiteral("第一集"),
                                QStringLiteral("<p>△ 夜，客栈</p><p>李逍遥：掌柜的，来壶酒！</p>"))})});
  if (works.writeAll(script, made.scriptId) != kStorageLabelSqlite) qFatal("script not written");
  // Hidden status is what the list row "隐藏" and the JSON value "hidden" check for.
  if (!works.setWorkStatus(made.scriptId, WorkStatus::Hidden)) qFatal("status not written");
  return made;
}

// An unreadable file yields an empty string, so a "contains" check on it fails instead of crashing
// the test.
QString readUtf8(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The docx read-back test needs this interpreter with the docx module and is skipped when the
// import fails.
const QString kPython = QStringLiteral("/usr/bin/python3");

// PENVALE_EXE from the build wins; otherwise the program is looked for at ../src/penvale relative
// to this test's own folder.
QString penvaleExe() {
  const QString fromBuild = qEnvironmentVariable("PENVALE_EXE");
  return fromBuild.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/../src/penvale")
                             : fromBuild;
}

}  // namespace

class TestCli : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void usageAndLookupErrors_data();
  void usageAndLookupErrors();
  void noLibraryIsEverCreated_data();
  void noLibraryIsEverCreated();
  void portableModeChoosesTheLibraryAsTheWindowDoes();
  void listShowsEveryWork();
  void readersWorkWhileTheWindowWrites();
  void aTitleOfSeveralWorksAsksForAnId();
  void exportWritesThePanelsFiles_data();
  void exportWritesThePanelsFiles();
  void exportedDocxReadsBackInPythonDocx();
  void importDryRunShowsThePreviewAndWritesNothing();
  void theProgramRunsCommandsWithoutADisplay();
};

// Columns: the arguments, the expected exit code, and either the whole stderr (failures) or a
// fragment of stdout (help, code 0).
void TestCli::usageAndLookupErrors_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<int>("code");
  QTest::addColumn<QString>("line");  // the whole stderr for failures, a piece of stdout for help

  auto row = [](const char* name, const QStringList& args, int code, const QString& line) {
    QTest::newRow(name) << args << code << line;
  };
  // Parsing mistakes (missing command, unknown option, missing value, bad format or range, import
  // without --dry-run) give code 2 before any lookup happens.
  row("no command", {}, 2, QStringLiteral("缺少命令，用 penvale --help 查看用法"));
  row("unknown command", {QStringLiteral("frob")}, 2,
      QStringLiteral("没有这个命令：frob，用 penvale --help 查看用法"));
  row("unknown option", {QStringLiteral("list"), QStringLiteral("--bogus")}, 2,
      QStringLiteral("未知选项：--bogus，用 penvale list --help 查看用法"));
  row("option without value", {QStringLiteral("export"), QStringLiteral("长夜"), QStringLiteral("--format")},
      2, QStringLiteral("选项 --format 缺少值，用 penvale export --help 查看用法"));
  row("data without folder", {QStringLiteral("list"), QStringLiteral("--data")}, 2,
      QStringLiteral("选项 --data 缺少目录"));
  row("export without work", {QStringLiteral("export"), QStringLiteral("--format"), QStringLiteral("txt")}, 2,
      QStringLiteral("缺少要导出的作品（编号或标题）"));
  row("export without format", {QStringLiteral("export"), QStringLiteral("长夜")}, 2,
      QStringLiteral("缺少 --format（txt、md 或 docx）"));
  row("unknown format", {QStringLiteral("export"), QStringLiteral("长夜"), QStringLiteral("--format=pdf")}, 2,
      QStringLiteral("不认识的格式：pdf（只能是 txt、md 或 docx）"));
  row("docx per chapter",
      {QStringLiteral("export"), QStringLiteral("长夜"), QStringLiteral("--format"), QStringLiteral("docx"),
       QStringLiteral("--one-per-chapter")},
      2, QStringLiteral("--one-per-chapter 只用于 txt 和 md"));
  // The range must run from low to high; "3-1" is refused as written, not reversed.
  row("backwards range",
      {QStringLiteral("export"), QStringLiteral("长夜"), QStringLiteral("--format"), QStringLiteral("txt"),
       QStringLiteral("--chapters"), QStringLiteral("3-1")},
      2, QStringLiteral("章节范围写成 A-B（从 1 数起，A 不大于 B）：3-1"));
  row("import without dry run", {QStringLiteral("import"), QStringLiteral("a.txt")}, 2,
      QStringLiteral("命令行只能试读，请加 --dry-run；真正的导入请在窗口里做"));
  row("import of an unknown kind",
      {QStringLiteral("import"), QStringLiteral("a.txt"), QStringLiteral("--kind"), QStringLiteral("poem"),
       QStringLiteral("--dry-run")},
      2, QStringLiteral("不认识的类型：poem（只能是 novel 或 script）"));
  // Lookups that get as far as the library give code 1 instead of 2.
  row("missing work",
      {QStringLiteral("export"), QStringLiteral("短夜"), QStringLiteral("--format"), QStringLiteral("txt")},
      1, QStringLiteral("没有这部作品：短夜"));
  // The novel has 3 exported chapters (t1 does not count), so "2-4" runs past the end.
  row("range past the end",
      {QStringLiteral("export"), QStringLiteral("长夜"), QStringLiteral("--format"), QStringLiteral("txt"),
       QStringLiteral("--chapters"), QStringLiteral("2-4")},
      1, QStringLiteral("作品「长夜」只有 3 章"));
  row("import of a missing file",
      {QStringLiteral("import"), QStringLiteral("/nonexistent/a.txt"), QStringLiteral("--dry-run")}, 1,
      QStringLiteral("读不到这个文件：文件不存在"));
  row("program help", {QStringLiteral("--help")}, 0,
      QStringLiteral("用法：penvale [--data 目录] 命令 [参数]"));
  row("help of a command", {QStringLiteral("help"), QStringLiteral("import")}, 0,
      QStringLiteral("用法：penvale import 文件 [--kind novel|script] --dry-run [--json]"));
  // export --help succeeds with code 0 even though the work and --format are missing: help is
  // answered before those checks run.
  row("command help wins over its errors", {QStringLiteral("export"), QStringLiteral("--help")}, 0,
      QStringLiteral("--one-per-chapter   每章一个文件"));
  // Asking for help on an unknown command is still a usage error, code 2, with the same text as
  // running it.
  row("help of an unknown command", {QStringLiteral("help"), QStringLiteral("frob")}, 2,
      QStringLiteral("没有这个命令：frob，用 penvale --help 查看用法"));
}

// Each row gets a fresh library, so the code-1 rows fail on the lookup itself and not on a missing
// library.
void TestCli::usageAndLookupErrors() {
  QFETCH(QStringList, args);
  QFETCH(int, code);
  QFETCH(QString, line);
  TempPlaces places;
  makeLibrary(places.env());
  const CliOutcome r = runCli(args, places.env());
  QCOMPARE(r.code, code);
  // Help text spans many lines, so only the fragment has to appear; stderr must stay empty.
  if (code == 0) {
    QVERIFY2(r.out.contains(line), qPrintable(r.out));
    QCOMPARE(r.err, QString());
  } else {
    // One line on stderr, nothing on stdout.
    QCOMPARE(r.err, line + u'\n');
    QCOMPARE(r.out, QString());
  }
}

// mistypedData appends --data pointing at a folder that was never made; without it the command
// looks in the window's own data folder, which this test also leaves empty.
void TestCli::noLibraryIsEverCreated_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<bool>("mistypedData");
  QTest::newRow("list, window's folder") << QStringList{QStringLiteral("list")} << false;
  QTest::newRow("list, mistyped --data") << QStringList{QStringLiteral("list")} << true;
  QTest::newRow("export") << QStringList{QStringLiteral("export"), QStringLiteral("长夜"),
                                         QStringLiteral("--format"), QStringLiteral("txt")}
                          << true;
  QTest::newRow("backup") << QStringList{QStringLiteral("backup"), QStringLiteral("--all")} << false;
  QTest::newRow("check") << QStringList{QStringLiteral("check")} << true;
}

// No makeLibrary here: every command, backup and check included, must fail with code 1 and leave
// the tree exactly as it was.
void TestCli::noLibraryIsEverCreated() {
  QFETCH(QStringList, args);
  QFETCH(bool, mistypedData);
  TempPlaces places;
  const host::PlatformEnv env = places.env();
  const QString mistyped = places.tmp.filePath(QStringLiteral("Penvale-data"));
  if (mistypedData) args << QStringLiteral("--data") << mistyped;
  const QStringList before = treeOf(places.tmp.path());

  const CliOutcome r = runCli(args, env);
  QCOMPARE(r.code, 1);
  const QString folder = mistypedData ? mistyped : places.data();
  QCOMPARE(r.err, QStringLiteral("没有找到作品库：%1/penvale.db\n").arg(folder));
  // Opening the database in a create-if-missing mode would add penvale.db and its folder, which
  // this comparison and the exists check both catch.
  QCOMPARE(treeOf(places.tmp.path()), before);
  QVERIFY(!QFileInfo::exists(folder));
}

// With portable.flag beside the program, makeLibrary and the command must both resolve
// <program>/data/penvale.db.
void TestCli::portableModeChoosesTheLibraryAsTheWindowDoes() {
  TempPlaces places;
  const host::PlatformEnv env = places.env();
  QFile flag(QDir(places.program()).filePath(QStringLiteral("portable.flag")));
  QVERIFY(flag.open(QIODevice::WriteOnly));
  flag.close();
  makeLibrary(env);  // lands beside the program, as the window's would
  const QString portableDb = places.program() + QStringLiteral("/data/penvale.db");
  QVERIFY(QFileInfo::exists(portableDb));

  QString error;
  // Empty data folder and false are passed, so the path comes from the environment alone, as it
  // does for "list" without --data.
  auto lib = cli::CliLibrary::open(env, {}, false, &error);
  QVERIFY2(lib, qPrintable(error));
  QCOMPARE(lib->dbFile(), portableDb);
  const CliOutcome listed = runCli({QStringLiteral("list")}, env);
  QCOMPARE(listed.code, 0);
  QVERIFY(listed.out.contains(QStringLiteral("\t长夜\t")));
  // Closes this handle before the flag is removed and the next commands run.
  lib.reset();

  // Without the flag the window looks in the per-user folder, and so does the command.
  QVERIFY(flag.remove());
  // Without the flag the command must report the per-user path, not fall back to the portable
  // library, and must create nothing there.
  const QStringList before = treeOf(places.tmp.path());
  const CliOutcome missing = runCli({QStringLiteral("list")}, env);
  QCOMPARE(missing.code, 1);
  QCOMPARE(missing.err, QStringLiteral("没有找到作品库：%1/penvale.db\n").arg(places.data()));
  QCOMPARE(treeOf(places.tmp.path()), before);

  // Naming the portable folder reaches that library again.
  const CliOutcome named = runCli(
      {QStringLiteral("--data"), places.program() + QStringLiteral("/data"), QStringLiteral("list")}, env);
  QCOMPARE(named.code, 0);
  QVERIFY(named.out.contains(QStringLiteral("\t长夜\t")));
}

// Times and character counts are read back through CliLibrary first, so the expected rows do not
// depend on when the library was written.
void TestCli::listShowsEveryWork() {
  TempPlaces places;
  const MadeLibrary made = makeLibrary(places.env());
  QString error;
  auto lib = cli::CliLibrary::open(places.env(), {}, false, &error);
  QVERIFY2(lib, qPrintable(error));
  QHash<QString, qint64> edited, chars;
  for (const WorkInfo& w : lib->works().listWorks()) {
    edited.insert(w.id, w.updatedAt);
    chars.insert(w.id, w.chars);
  }
  QCOMPARE(chars.value(made.novelId), novelDoc().totalChars());
  QVERIFY(edited.value(made.novelId) > 0);
  lib.reset();
  // Formats a stored time the way the text listing shows it: local time to the minute.
  auto shown = [&](const QString& id) {
    return QDateTime::fromMSecsSinceEpoch(edited.value(id)).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
  };

  const CliOutcome text = runCli({QStringLiteral("list")}, places.env());
  QCOMPARE(text.code, 0);
  // Skipping empty parts drops the final newline; the header must come first, and the work rows
  // are sorted because their order is not fixed.
  QStringList lines = text.out.split(u'\n', Qt::SkipEmptyParts);
  QCOMPARE(lines.takeFirst(), QStringLiteral("编号\t标题\t类型\t状态\t章数\t字数\t最后修改"));
  lines.sort();
  QStringList expected{QStringLiteral("%1\t长夜\t小说\t正常\t3\t%2\t%3")
                           .arg(made.novelId)
                           .arg(chars.value(made.novelId))
                           .arg(shown(made.novelId)),
                       QStringLiteral("%1\t剧本甲\t剧本\t隐藏\t1\t%2\t%3")
                           .arg(made.scriptId)
                           .arg(chars.value(made.scriptId))
                           .arg(shown(made.scriptId))};
  expected.sort();
  QCOMPARE(lines, expected);

  const CliOutcome json = runCli({QStringLiteral("list"), QStringLiteral("--json")}, places.env());
  QCOMPARE(json.code, 0);
  QJsonParseError parseError;
  const QJsonDocument doc = QJsonDocument::fromJson(json.out.toUtf8(), &parseError);
  QVERIFY2(doc.isArray(), qPrintable(parseError.errorString()));
  QCOMPARE(doc.array().size(), 2);
  for (const QJsonValue& v : doc.array()) {
    const QJsonObject o = v.toObject();
    // QJsonObject::keys() returns keys sorted, so comparing against this sorted list fails on any
    // missing or extra field.
    QCOMPARE(o.keys(), (QStringList{QStringLiteral("chapters"), QStringLiteral("chars"), QStringLiteral("id"),
                                    QStringLiteral("kind"), QStringLiteral("status"), QStringLiteral("title"),
                                    QStringLiteral("updatedAt"), QStringLiteral("updatedAtLocal")}));
    const bool novel = o.value(u"id").toString() == made.novelId;
    QCOMPARE(o.value(u"title").toString(), novel ? QStringLiteral("长夜") : QStringLiteral("剧本甲"));
    QCOMPARE(o.value(u"kind").toString(), novel ? QStringLiteral("novel") : QStringLiteral("script"));
    QCOMPARE(o.value(u"status").toString(), novel ? QStringLiteral("normal") : QStringLiteral("hidden"));
    QCOMPARE(o.value(u"chapters").toInt(), novel ? 3 : 1);
    QCOMPARE(o.value(u"updatedAt").toInteger(), edited.value(o.value(u"id").toString()));
    // The local ISO string carries no milliseconds, so both sides are cut to whole seconds by
    // integer division before comparing.
    QCOMPARE(
        QDateTime::fromString(o.value(u"updatedAtLocal").toString(), Qt::ISODate).toMSecsSinceEpoch() / 1000,
        edited.value(o.value(u"id").toString()) / 1000);
  }
}

// A second connection holds an open transaction with an uncommitted rename; the command must read
// the committed title and must neither fail nor print an error while that write is pending.
void TestCli::readersWorkWhileTheWindowWrites() {
  TempPlaces places;
  const MadeLibrary made = makeLibrary(places.env());
  // The window: its own connection, in the middle of a write.
  const host::Places windowPlaces(places.env());
  DbLocation location;
  // The path is resolved once and returned for every request.
  location.dbFile = [file = windowPlaces.dbFile().value()](QString*) { return file; };
  LibraryDb window(location, systemClock());
  QVERIFY(window.get());
  sql::Transaction tx(*window.get());
  QVERIFY(tx.ok());
  QVERIFY(window.get()
              ->execute(QStringLiteral("UPDATE works SET title = '改名中' WHERE id = $1"), {made.novelId})
              .ok);

  const CliOutcome listed = runCli({QStringLiteral("list")}, places.env());
  QCOMPARE(listed.err, QString());
  QCOMPARE(listed.code, 0);
  QVERIFY(listed.out.contains(QStringLiteral("\t长夜\t")));
  QVERIFY(!listed.out.contains(QStringLiteral("改名中")));
  const CliOutcome exported =
      runCli({QStringLiteral("export"), QStringLiteral("长夜"), QStringLiteral("--format"),
              QStringLiteral("txt"), QStringLiteral("--out"), places.tmp.filePath(u"o"_qs)},
             places.env());
  QCOMPARE(exported.err, QString());
  QCOMPARE(exported.code, 0);
  // Committing only after both commands show that the transaction was still open while they ran.
  QVERIFY(tx.commit());
}

// The duplicate title is written with raw SQL, bypassing WorkStore, and the connection closes at
// the end of the block before the command runs.
void TestCli::aTitleOfSeveralWorksAsksForAnId() {
  TempPlaces places;
  const MadeLibrary made = makeLibrary(places.env());
  {
    // Titles are kept apart by the shelf, but an old library may carry the same one twice.
    auto conn = sql::Connection::open(host::Places(places.env()).dbFile().value());
    QVERIFY(conn);
    QVERIFY(
        conn->execute(QStringLiteral("UPDATE works SET title = '长夜' WHERE id = $1"), {made.scriptId}).ok);
  }
  const CliOutcome r = runCli({QStringLiteral("export"), QStringLiteral("长夜"), QStringLiteral("--format"),
                               QStringLiteral("txt"), QStringLiteral("--out"), places.tmp.filePath(u"o"_qs)},
                              places.env());
  QCOMPARE(r.code, 1);
  // The order of the listed ids is not fixed, so either order is accepted.
  QVERIFY2(
      r.err == QStringLiteral("有 2 部作品叫「长夜」，请改用编号：%1、%2\n")
                   .arg(made.novelId, made.scriptId) ||
          r.err ==
              QStringLiteral("有 2 部作品叫「长夜」，请改用编号：%1、%2\n").arg(made.scriptId, made.novelId),
      qPrintable(r.err));
  // An ambiguous title must stop the command before any output file is made.
  QVERIFY(!QFileInfo::exists(places.tmp.filePath(u"o"_qs)));
  // The id still reaches the script.
  const CliOutcome byId =
      runCli({QStringLiteral("export"), made.scriptId, QStringLiteral("--format"), QStringLiteral("md"),
              QStringLiteral("--out"), places.tmp.filePath(u"o"_qs)},
             places.env());
  QCOMPARE(byId.code, 0);
  // stdout is the path of the written file, so the trimmed text is read as a path and the script's
  // line is looked for inside it.
  QVERIFY(readUtf8(byId.out.trimmed()).contains(QStringLiteral("掌柜的，来壶酒！")));
}

// names are regular expressions for the printed paths; contains applies to the first file only,
// absent to every file.
void TestCli::exportWritesThePanelsFiles_data() {
  QTest::addColumn<QStringList>("options");
  QTest::addColumn<QStringList>("names");     // file names written, as patterns
  QTest::addColumn<QStringList>("contains");  // in the first file
  QTest::addColumn<QStringList>("absent");    // from every file

  // Matches the stamp added to each name: a dash, eight digits, a dash, four digits.
  const QString stamp = QStringLiteral("-\\d{8}-\\d{4}");
  // txt uses CRLF line ends and indents paragraphs with two U+3000 ideographic spaces.
  QTest::newRow("txt, whole book") << QStringList{QStringLiteral("--format"), QStringLiteral("txt")}
                                   << QStringList{QStringLiteral("长夜") + stamp + QStringLiteral("\\.txt")}
                                   << QStringList{QStringLiteral("第一卷 风起\r\n"),
                                                  QStringLiteral("第1章 开端"),
                                                  QStringLiteral("\u3000\u3000天黑了。\r\n"),
                                                  QStringLiteral("第二卷 雨落"), QStringLiteral("下雨了。")}
                                   << QStringList{QStringLiteral("不该导出")};
  // md uses bare LF, so "\r\n" must not appear, and chapter 1 falls outside the range 2-3.
  QTest::newRow("md, chapters 2-3") << QStringList{QStringLiteral("--format"), QStringLiteral("md"),
                                                   QStringLiteral("--chapters"), QStringLiteral("2-3")}
                                    << QStringList{QStringLiteral("长夜") + stamp + QStringLiteral("\\.md")}
                                    << QStringList{QStringLiteral("第2章 夜行"), QStringLiteral("第3章 雨"),
                                                   QStringLiteral("他们出发。\n")}
                                    << QStringList{QStringLiteral("第1章"), QStringLiteral("天黑了"),
                                                   QStringLiteral("\r\n"), QStringLiteral("不该导出")};
  // One folder per export, with files numbered 001 to 003 in chapter order; volume headings do not
  // appear in the chapter files.
  QTest::newRow("txt, one file per chapter")
      << QStringList{QStringLiteral("--format"), QStringLiteral("txt"), QStringLiteral("--one-per-chapter")}
      << QStringList{QStringLiteral("长夜") + stamp + QStringLiteral("/001 第1章 开端\\.txt"),
                     QStringLiteral("长夜") + stamp + QStringLiteral("/002 第2章 夜行\\.txt"),
                     QStringLiteral("长夜") + stamp + QStringLiteral("/003 第3章 雨\\.txt")}
      << QStringList{QStringLiteral("第1章 开端\r\n\r\n\u3000\u3000天黑了。")}
      << QStringList{QStringLiteral("不该导出"), QStringLiteral("第二卷")};
  // A single number selects one chapter, and its own volume heading comes with it while the other
  // volume's is left out.
  QTest::newRow("single chapter by number")
      << QStringList{QStringLiteral("--format"), QStringLiteral("txt"), QStringLiteral("--chapters"),
                     QStringLiteral("3")}
      << QStringList{QStringLiteral("长夜") + stamp + QStringLiteral("\\.txt")}
      << QStringList{QStringLiteral("第二卷 雨落"), QStringLiteral("下雨了。")}
      << QStringList{QStringLiteral("第一卷"), QStringLiteral("他们出发")};
}

// Each row runs twice: by title without --out, into the default export folder under the test's
// home, and by id into a named folder.
void TestCli::exportWritesThePanelsFiles() {
  QFETCH(QStringList, options);
  QFETCH(QStringList, names);
  QFETCH(QStringList, contains);
  QFETCH(QStringList, absent);
  TempPlaces places;
  const MadeLibrary made = makeLibrary(places.env());
  // By title into the program's export folder, and by id into a folder of one's own.
  const QString panelFolder = places.tmp.filePath(QStringLiteral("home/Documents/笺舟导出"));
  const QString ownFolder = places.tmp.filePath(QStringLiteral("夜间导出"));
  for (const auto& [work, folder] :
       {std::pair{QStringLiteral("长夜"), panelFolder}, std::pair{made.novelId, ownFolder}}) {
    QStringList args{QStringLiteral("export"), work};
    args << options;
    if (folder == ownFolder) args << QStringLiteral("--out") << ownFolder;
    const CliOutcome r = runCli(args, places.env());
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, 0);
    // Every stdout line is one written file's path, in the same order as the name patterns.
    const QStringList printed = r.out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(printed.size(), names.size());
    for (qsizetype i = 0; i < names.size(); ++i) {
      // The folder is escaped because a temp path may hold regex characters; the name patterns are
      // left as regexes.
      const QRegularExpression re(QStringLiteral("^") + QRegularExpression::escape(folder) + u'/' +
                                  names.at(i) + u'$');
      QVERIFY2(re.match(printed.at(i)).hasMatch(), qPrintable(printed.at(i)));
      QVERIFY(QFileInfo(printed.at(i)).isFile());
      for (const QString& s : absent) QVERIFY2(!readUtf8(printed.at(i)).contains(s), qPrintable(s));
    }
    const QString first = readUtf8(printed.first());
    for (const QString& s : contains)
      QVERIFY2(first.contains(s), qPrintable(s + QStringLiteral(" in ") + first));
  }
}

// Skipped, not failed, when python3 cannot import docx within 30 seconds.
void TestCli::exportedDocxReadsBackInPythonDocx() {
  QProcess probe;
  probe.start(kPython, {QStringLiteral("-c"), QStringLiteral("import docx")});
  if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
    QSKIP("/usr/bin/python3 has no docx module (Debian package python3-docx)");
  TempPlaces places;
  makeLibrary(places.env());
  const QString out = places.tmp.filePath(QStringLiteral("out"));
  const CliOutcome r = runCli({QStringLiteral("export"), QStringLiteral("剧本甲"), QStringLiteral("--format"),
                               QStringLiteral("docx"), QStringLiteral("--out"), out},
                              places.env());
  QCOMPARE(r.err, QString());
  QCOMPARE(r.code, 0);
  const QString file = r.out.trimmed();
  QVERIFY(file.endsWith(QStringLiteral(".docx")));

  // The read-back script prints lines; only those starting with "p|" (style|text of each
  // paragraph) are compared.
  QProcess p;
  p.start(
      kPython,
      {qEnvironmentVariable("PENVALE_SOURCE_DIR") + QStringLiteral("/tests/logic/docx_readback.py"), file});
  QVERIFY(p.waitForFinished(60000));
  QCOMPARE(p.exitCode(), 0);
  const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
  QStringList paragraphs;
  for (const QString& l : lines) {
    if (l.startsWith(QStringLiteral("p|"))) paragraphs << l;
  }
  // Expected paragraphs: the work title, the season and episode headings, the scene line numbered
  // "1. ", and the "name：line" paragraph split into a character paragraph and a dialogue
  // paragraph.
  QCOMPARE(paragraphs,
           (QStringList{QStringLiteral("p|Title|剧本甲"), QStringLiteral("p|Heading 1|第一季"),
                        QStringLiteral("p|Heading 2|第一集"), QStringLiteral("p|场景|1. △ 夜，客栈"),
                        QStringLiteral("p|角色|李逍遥"), QStringLiteral("p|台词|掌柜的，来壶酒！")}));
}

// The manuscript is written as GB18030 bytes with text before the first heading; the dry run must
// detect the encoding, build the preview, and write nothing.
void TestCli::importDryRunShowsThePreviewAndWritesNothing() {
  TempPlaces places;
  makeLibrary(places.env());
  // A GBK file of Chinese Windows with text before the first heading.
  const QString manuscript = QStringLiteral(
      "作者的话：感谢阅读\n第一卷 风起\n第一章 开端\n天黑了。\n第二章 夜行\n他们出发。\n第二卷 雨落\n第三章 "
      "雨\n下雨了。\n");
  const QString file = places.tmp.filePath(QStringLiteral("旧稿_共3章(完结).txt"));
  {
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    auto enc = QStringEncoder("GB18030");
    f.write(enc(manuscript));
  }
  const QStringList before = treeOf(places.tmp.path());

  const CliOutcome text = runCli({QStringLiteral("import"), file, QStringLiteral("--dry-run")}, places.env());
  QCOMPARE(text.err, QString());
  QCOMPARE(text.code, 0);
  const QStringList lines = text.out.split(u'\n', Qt::SkipEmptyParts);
  // The title is the file name's leading part. Counts include punctuation: the leading 9
  // characters merge into chapter one's 4, plus chapter two's 5, giving 18 for volume one; chapter
  // three's 4 brings the total to 22.
  QCOMPARE(lines.mid(0, 4),
           (QStringList{QStringLiteral("文件：旧稿_共3章(完结).txt"), QStringLiteral("编码：gb18030"),
                        QStringLiteral("标题：旧稿"), QStringLiteral("2 卷 · 3 章 · 22 字")}));
  QVERIFY2(lines.contains(QStringLiteral("第一卷 风起 · 2 章 · 18 字")), qPrintable(text.out));
  QVERIFY2(lines.contains(QStringLiteral("    第三章 雨  4 字")), qPrintable(text.out));
  QVERIFY2(lines.contains(QStringLiteral("· 开头有一段没有标题的正文，已并入第一章开头")),
           qPrintable(text.out));

  // The same file with --kind novel and --json gives the same numbers as the text preview, as
  // fields.
  const CliOutcome json =
      runCli({QStringLiteral("import"), file, QStringLiteral("--kind"), QStringLiteral("novel"),
              QStringLiteral("--dry-run"), QStringLiteral("--json")},
             places.env());
  QCOMPARE(json.code, 0);
  const QJsonObject o = QJsonDocument::fromJson(json.out.toUtf8()).object();
  QCOMPARE(o.value(u"encoding").toString(), QStringLiteral("gb18030"));
  QCOMPARE(o.value(u"title").toString(), QStringLiteral("旧稿"));
  QCOMPARE(o.value(u"volumeCount").toInt(), 2);
  QCOMPARE(o.value(u"chapterCount").toInt(), 3);
  QCOMPARE(o.value(u"chars").toInt(), 22);
  const QJsonArray volumes = o.value(u"volumes").toArray();
  QCOMPARE(volumes.at(1).toObject().value(u"title").toString(), QStringLiteral("第二卷 雨落"));
  QCOMPARE(volumes.at(1).toObject().value(u"chapters").toArray().at(0).toObject().value(u"title").toString(),
           QStringLiteral("第三章 雨"));
  QCOMPARE(o.value(u"warnings").toArray().at(0).toString(),
           QStringLiteral("开头有一段没有标题的正文，已并入第一章开头"));

  // Neither dry run may add or touch anything, the library included.
  QCOMPARE(treeOf(places.tmp.path()), before);
}

// Runs the built program itself with no display variables, so a command must not need a GUI
// platform.
void TestCli::theProgramRunsCommandsWithoutADisplay() {
  const QString exe = penvaleExe();
  if (!QFileInfo(exe).isExecutable()) QFAIL(qPrintable(QStringLiteral("no program at ") + exe));
  TempPlaces places;
  makeLibrary(places.env());
  QProcessEnvironment sys = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
    sys.remove(QString::fromLatin1(name));
  // Per-user folders and HOME point into the temp tree, where makeLibrary put the library; the
  // list case then expects both works.
  sys.insert(QStringLiteral("XDG_DATA_HOME"), places.tmp.filePath(QStringLiteral("data")));
  sys.insert(QStringLiteral("XDG_STATE_HOME"), places.tmp.filePath(QStringLiteral("state")));
  sys.insert(QStringLiteral("HOME"), places.tmp.filePath(QStringLiteral("home")));

  struct Case {
    QStringList args;
    int code;
    QString err;
  };
  const QString nowhere = places.tmp.filePath(QStringLiteral("nowhere"));
  const QList<Case> cases{
      {{QStringLiteral("list"), QStringLiteral("--json")}, 0, {}},
      {{QStringLiteral("export"), QStringLiteral("短夜"), QStringLiteral("--format"), QStringLiteral("txt")},
       1,
       QStringLiteral("没有这部作品：短夜\n")},
      {{QStringLiteral("--data"), nowhere, QStringLiteral("list")},
       1,
       QStringLiteral("没有找到作品库：%1/penvale.db\n").arg(nowhere)},
      {{QStringLiteral("list"), QStringLiteral("--bogus")},
       2,
       QStringLiteral("未知选项：--bogus，用 penvale list --help 查看用法\n")},
  };
  for (const Case& c : cases) {
    QProcess p;
    p.setProcessEnvironment(sys);
    p.start(exe, c.args);
    QVERIFY(p.waitForFinished(60000));
    // A normal exit rules out a crash, for example on a missing display.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), c.code);
    QCOMPARE(QString::fromUtf8(p.readAllStandardError()), c.err);
    if (c.code == 0) {
      const QJsonArray works = QJsonDocument::fromJson(p.readAllStandardOutput()).array();
      QStringList titles;
      for (const QJsonValue& w : works) titles << w.toObject().value(u"title").toString();
      titles.sort();
      QCOMPARE(titles, (QStringList{QStringLiteral("剧本甲"), QStringLiteral("长夜")}));
    }
  }
  // A --data folder that does not exist must not be created by the failing command.
  QVERIFY(!QFileInfo::exists(nowhere));
}

// Runs the tests without a GUI application object, as the command line itself must run.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
