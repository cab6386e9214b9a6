/*
 * Tests the command-line backup and check commands against a temporary library built by the same
 * stores the window uses. Each test makes a Library fixture that writes a two-chapter work into
 * SQLite. Most tests run commands in-process through runCli; the last two start the built
 * executable and read its exit code, stdout and stderr. The check cases tamper with a fresh backup
 * or snapshot, rewrite the work, and compare the finding codes in the JSON report with the
 * plain-text report. The lock cases hold the library lock file with QLockFile to show what backup,
 * the readers and the window do while it is held or stale.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QtTest>
#include <functional>

#include "cli_run.h"
#include "core/clock.h"
#include "core/workdoc.h"
#include "host/backups.h"
#include "host/library_lock.h"
#include "logic/cli/cli.h"
#include "logic/safety/backup_service.h"
#include "logic/safety/backup_snapshots.h"
#include "store/kvstore.h"
#include "store/libdb.h"
#include "store/sqlite.h"
#include "store/workstore.h"
#include "store/worktables.h"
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

// The reference work, one volume of two chapters. The fixture writes it, and tests compare a
// backup's volumes against it or rewrite it with changes.
WorkDoc nightDoc() {
  return document(QStringLiteral("长夜"),
                  {volume(QStringLiteral("v1"), QStringLiteral("第一卷"),
                          {chapter(QStringLiteral("c1"), QStringLiteral("第1章 开端"),
                                   QStringLiteral("<p>天黑了。</p>"), std::nullopt, 1000),
                           chapter(QStringLiteral("c2"), QStringLiteral("第2章 夜行"),
                                   QStringLiteral("<p>“走吧。”他说。</p>"), std::nullopt, 2000)})});
}

/// A library as the window leaves it, with the stores open for the test to change it.
struct Library {
  // Declaration order is construction order: places must exist before where reads its environment,
  // and kv, db and works all build on where, so these fields must not be reordered.
  TempPlaces places;
  host::Places where{places.env()};
  // The key-value path is dereferenced directly, so the places must resolve one; the store stays
  // open for the fixture's lifetime.
  std::unique_ptr<KvStore> kv = KvStore::open(*where.keyValuePath());
  // The database location is resolved lazily through these callbacks, giving an empty string when
  // a place is unresolved. They capture this, so a Library must never be copied or moved once
  // built.
  LibraryDb db{DbLocation{[this](QString*) { return where.dbFile().valueOr({}); },
                          [this] { return where.backupDir().valueOr({}); }},
               systemClock()};
  WorkStore works{db, *kv, systemClock()};
  QString night;

  // Every test starts with the work already in the database; night holds its id. A write reporting
  // any storage label other than SQLite aborts the whole run through qFatal, not just the test.
  Library() {
    night = works.createWork(QStringLiteral("长夜"));
    if (works.writeAll(nightDoc(), night) != kStorageLabelSqlite) qFatal("work not written");
  }
  // Passing the fixture's environment makes the CLI resolve the same data, state and backup places
  // as the stores above.
  CliOutcome run(const QStringList& args) { return runCli(args, places.env()); }
  // value() requires the backup place to resolve; the folder itself need not exist yet.
  QString backupDir() const { return where.backupDir().value(); }
  // Only *.json files, sorted by name; when the folder does not exist the list is empty, which the
  // refusal tests rely on.
  QStringList backupNames() const {
    return QDir(backupDir()).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
  }
  QString dataDir() const { return where.dataDir().value(); }
};

// A file that cannot be opened reads as an empty byte array, so a missing file and an empty one
// look the same to callers.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncates before writing; a failed open or a short write aborts the run.
void writeAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
    qFatal("write failed");
}

// Finding codes in report order. JSON that does not parse, or lacks a findings array, yields an
// empty list, the same as a clean report.
QStringList codesOf(const QString& json) {
  QStringList codes;
  for (const QJsonValue& f : QJsonDocument::fromJson(json.toUtf8()).object().value(u"findings").toArray())
    codes << f.toObject().value(u"code").toString();
  return codes;
}

// PENVALE_EXE takes precedence; otherwise the program is looked for at ../src/penvale next to the
// test binary.
QString penvaleExe() {
  const QString fromBuild = qEnvironmentVariable("PENVALE_EXE");
  return fromBuild.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/../src/penvale")
                             : fromBuild;
}

// Edits the newest backup's JSON of the work in place.
void editBackup(const QString& path, const std::function<void(QJsonObject&)>& edit) {
  // A file that does not parse gives an empty object, which the edit then changes and writes out.
  QJsonObject o = QJsonDocument::fromJson(readAll(path)).object();
  edit(o);
  // Written back compact, so the backup's bytes change even when the edit leaves the object the
  // same.
  writeAll(path, QJsonDocument(o).toJson(QJsonDocument::Compact));
}

}  // namespace

// Each slot builds its own Library, so no state is shared between tests beyond the process itself.
class TestCliSafety : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void theDirectWriterGivesTheOldDocument() {
    // Every kind of character the escaper treats apart, including lone surrogates.
    const QString tricky = QStringLiteral("引号\"反斜杠\\换行\n回车\r制表\t退格\b") + QChar(0x01) +
                           QChar(0x1f) + QChar(0x7f) + QStringLiteral("é中😀") + QChar(0xD800) +
                           QStringLiteral("x") + QChar(0xDC00) + QChar(0x2028) + QStringLiteral("</p>");
    Library lib;
    // The work uses the tricky string in titles and content, a volume id holding a quote, an empty
    // chapter with zeroes, a third chapter built with the extra true flag, and an empty second
    // volume.
    WorkDoc doc = document(
        tricky,
        {volume(QStringLiteral("v\"1"), tricky,
                {chapter(QStringLiteral("c1"), tricky, tricky, 7, 1767225600000),
                 chapter(QStringLiteral("c2"), QString(), QString(), 0, 0),
                 chapter(QStringLiteral("t"), QStringLiteral("草稿"), tricky, std::nullopt, 0, true)}),
         volume(QStringLiteral("v2"), QString(), {})});
    host::BackupFiles files(lib.where, systemClock());
    // The third constructor argument is left null.
    safety::BackupService service(lib.works, lib.db, nullptr, files, systemClock());
    const auto fresh = service.backupContent(doc, lib.night);
    QVERIFY(fresh);

    QJsonObject rows;
    QString err;
    // The work's other tables (assets, foreshadows, tombstones) are read so the reference
    // serializer gets the same rows the service used.
    QVERIFY2(worktables::readBackup(*lib.db.get(), lib.night, &rows, &err), qPrintable(err));
    // workjson::snapshot is the reference; the last field is passed as JSON null.
    const QByteArray old = workjson::snapshot(
        doc, rows.value(u"assets").toArray(), rows.value(u"foreshadows").toArray(),
        workjson::readTombstones(rows.value(u"deleted")), rows.value(u"assetDeleted").toArray(),
        rows.value(u"fsDeleted").toArray(), QJsonValue(QJsonValue::Null));
    // The hand-written part (title and volumes) byte for byte, the whole as a parsed document.
    const qsizetype cut = old.indexOf(",\"assets\":");
    QVERIFY(cut > 0);
    QCOMPARE(fresh.value().left(cut), old.left(cut));
    QJsonParseError pe{};
    QJsonObject parsed = QJsonDocument::fromJson(fresh.value(), &pe).object();
    QCOMPARE(pe.error, QJsonParseError::NoError);
    // Keys only the fresh output has are dropped, so it may add fields but must agree on every
    // field the reference writes.
    for (const QString& key : parsed.keys())
      if (!QJsonDocument::fromJson(old).object().contains(key)) parsed.remove(key);
    QCOMPARE(parsed, QJsonDocument::fromJson(old).object());
    // The flagged third chapter of v1 is expected not to come back when the fresh backup is read,
    // leaving two.
    QCOMPARE(workjson::readDoc(fresh.value())->volumes.first().chapters.size(), 2);
  }

  // backup --all prints one path per work, each inside the backup folder, with its file name
  // carrying the work id as its tag; --snapshot adds a database snapshot after the backup path.
  void backupWritesEachWorkAndASnapshot() {
    Library lib;
    const QString other = lib.works.createWork(QStringLiteral("短歌"));
    QVERIFY(lib.works.writeAll(document(QStringLiteral("短歌"), {}), other) == kStorageLabelSqlite);

    const CliOutcome all = lib.run({QStringLiteral("backup"), QStringLiteral("--all")});
    QCOMPARE(all.code, 0);
    QCOMPARE(all.err, QString());
    const QStringList written = all.out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(written.size(), 2);
    QStringList tags;
    for (const QString& path : written) {
      QVERIFY(QFileInfo(path).isFile());
      QCOMPARE(QFileInfo(path).absolutePath(), lib.backupDir());
      tags << host::backupTagOf(QFileInfo(path).fileName());
    }
    tags.sort();
    QStringList ids{lib.night, other};
    ids.sort();
    QCOMPARE(tags, ids);
    // Output order is not assumed; the night file is picked by its tag.
    const QString nightFile =
        host::backupTagOf(QFileInfo(written.at(0)).fileName()) == lib.night ? written.at(0) : written.at(1);
    const std::optional<WorkDoc> back = workjson::readDoc(readAll(nightFile));
    QVERIFY(back);
    QCOMPARE(back->volumes, nightDoc().volumes);

    // The work is named by its full title here, not its id.
    const CliOutcome one =
        lib.run({QStringLiteral("backup"), QStringLiteral("长夜"), QStringLiteral("--snapshot")});
    QCOMPARE(one.code, 0);
    const QStringList lines = one.out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(host::backupTagOf(QFileInfo(lines.at(0)).fileName()), lib.night);
    QVERIFY(host::isValidSnapshotName(QFileInfo(lines.at(1)).fileName()));
    // The snapshot opens on its own and counts the same chapters as the live database.
    const safety::SnapshotCheck snap = safety::DbSnapshots::check(lines.at(1));
    QVERIFY2(snap.ok, qPrintable(snap.error));
    QCOMPARE(snap.chapters,
             lib.db.get()->select(QStringLiteral("SELECT COUNT(*) FROM chapters")).scalar().toLongLong());
    QVERIFY(snap.chapters >= 2);
    // The command releases and removes the library lock before it exits.
    QVERIFY(!QFileInfo::exists(QDir(lib.dataDir()).filePath(host::kLibraryLockName.toString())));
  }

  // Usage errors exit with 2 and point to backup --help; an unknown work exits with 1. Every
  // message ends with one newline.
  void backupRefusesBadArguments_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("err");
    QTest::newRow("nothing named")
        << QStringList{"backup"} << 2
        << "请指定一部作品（编号或完整标题）或 --all，用 penvale backup --help 查看用法\n";
    QTest::newRow("a work and all") << QStringList{"backup", "长夜", "--all"} << 2
                                    << "作品和 --all 只能选一个，用 penvale backup --help 查看用法\n";
    QTest::newRow("two works")
        << QStringList{"backup", "长夜", "短歌"} << 2
        << "一次只能指定一部作品，全部备份请用 --all，用 penvale backup --help 查看用法\n";
    QTest::newRow("missing work") << QStringList{"backup", "短夜"} << 1 << "没有这部作品：短夜\n";
  }
  // Every refusal prints nothing to stdout and leaves no backup file behind.
  void backupRefusesBadArguments() {
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, err);
    Library lib;
    const CliOutcome r = lib.run(args);
    QCOMPARE(r.err, err);
    QCOMPARE(r.code, code);
    QCOMPARE(r.out, QString());
    QCOMPARE(lib.backupNames(), QStringList());
  }

  // Rows whose database is newer than the backup (edited or added at a later time) expect no
  // findings; only a backup that is unreadable, lacks volumes, lacks a chapter, differs without
  // being older, is absent, or has a garbled snapshot is reported.
  void checkFindsWhatARestoreWouldMiss_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("codes");
    QTest::newRow("as backed up") << "none" << QStringList{};
    QTest::newRow("chapter changed since") << "work edited later" << QStringList{};
    QTest::newRow("chapter added since") << "chapter added later" << QStringList{};
    QTest::newRow("damaged backup") << "truncate backup" << QStringList{"damagedBackup"};
    QTest::newRow("not a backup") << "drop volumes" << QStringList{"damagedBackup"};
    QTest::newRow("backup text differs, not older") << "backup text" << QStringList{"changedChapter"};
    QTest::newRow("chapter lacking") << "drop chapter" << QStringList{"missingChapter"};
    QTest::newRow("no backup") << "delete backup" << QStringList{"noBackup"};
    QTest::newRow("damaged snapshot") << "garble snapshot" << QStringList{"snapshot"};
  }
  // The order is: backup with snapshot, tamper or prepare a change, rewrite the work in every row,
  // then run both report forms.
  void checkFindsWhatARestoreWouldMiss() {
    QFETCH(QString, change);
    QFETCH(QStringList, codes);
    Library lib;
    const CliOutcome made =
        lib.run({QStringLiteral("backup"), QStringLiteral("长夜"), QStringLiteral("--snapshot")});
    QCOMPARE(made.code, 0);
    // The backup path is printed first and the snapshot path second.
    const QString backup = made.out.split(u'\n').at(0);
    const QString snapshot = made.out.split(u'\n').at(1);
    WorkDoc doc = nightDoc();
    Chapter& first = doc.volumes[0].chapters[0];
    // One minute ahead, so an edited or added chapter is strictly newer than anything in the
    // backup.
    const qint64 later = systemClock().nowMs() + 60000;
    if (change == u"work edited later") {
      first.content = QStringLiteral("<p>改过了。</p>");
      first.updatedAt = later;
    } else if (change == u"chapter added later") {
      doc.volumes[0].chapters.append(chapter(QStringLiteral("c3"), QStringLiteral("第3章"),
                                             QStringLiteral("<p>新</p>"), std::nullopt, later));
    } else if (change == u"truncate backup") {
      const QByteArray bytes = readAll(backup);
      // Half the bytes leaves JSON that cannot parse.
      writeAll(backup, bytes.left(bytes.size() / 2));
    } else if (change == u"drop volumes") {
      editBackup(backup, [](QJsonObject& o) { o.remove(QStringLiteral("volumes")); });
    } else if (change == u"backup text" || change == u"drop chapter") {
      const bool drop = change == u"drop chapter";
      editBackup(backup, [drop](QJsonObject& o) {
        QJsonArray vols = o.value(u"volumes").toArray();
        QJsonObject v = vols.at(0).toObject();
        QJsonArray chs = v.value(u"chapters").toArray();
        if (drop) {
          // The backup loses c2 while the database keeps it, so a restore would miss it.
          chs.removeAt(1);
        } else {
          // c2 keeps its timestamp but gets different text, so the backup differs without being
          // older.
          QJsonObject c = chs.at(1).toObject();
          c.insert(QStringLiteral("content"), QStringLiteral("<p>别的</p>"));
          chs.replace(1, c);
        }
        v.insert(QStringLiteral("chapters"), chs);
        vols.replace(0, v);
        o.insert(QStringLiteral("volumes"), vols);
      });
    } else if (change == u"delete backup") {
      QVERIFY(QFile::remove(backup));
    } else if (change == u"garble snapshot") {
      // 8192 bytes of one letter replace the snapshot file.
      writeAll(snapshot, QByteArray(8192, 'x'));
    }
    // Written for every row, including none, so the database always holds doc when check runs.
    QVERIFY(lib.works.writeAll(doc, lib.night) == kStorageLabelSqlite);

    const CliOutcome json = lib.run({QStringLiteral("check"), QStringLiteral("--json")});
    QCOMPARE(codesOf(json.out), codes);
    // Exit code 1 exactly when there is any finding, 0 otherwise.
    QCOMPARE(json.code, codes.isEmpty() ? 0 : 1);
    const QJsonObject report = QJsonDocument::fromJson(json.out.toUtf8()).object();
    QCOMPARE(report.value(u"ok").toBool(), codes.isEmpty());
    // Damaged backups and snapshots never affect the integrity of the live stores.
    QCOMPARE(report.value(u"library").toObject().value(u"integrity").toString(), QStringLiteral("ok"));
    QCOMPARE(report.value(u"keyValue").toObject().value(u"integrity").toString(), QStringLiteral("ok"));

    const CliOutcome text = lib.run({QStringLiteral("check")});
    QCOMPARE(text.code, json.code);
    // The text form gives one line containing the problem marker per finding.
    const QStringList problems = text.out.split(u'\n').filter(QStringLiteral("问题："));
    QCOMPARE(problems.size(), codes.size());
    // A damaged file is named in its line.
    if (codes.contains(QStringLiteral("damagedBackup")) || codes.contains(QStringLiteral("changedChapter")))
      QVERIFY2(problems.first().contains(QFileInfo(backup).fileName()), qPrintable(problems.first()));
    if (codes.contains(QStringLiteral("snapshot")))
      QVERIFY2(problems.first().contains(QFileInfo(snapshot).fileName()), qPrintable(problems.first()));
    QVERIFY(text.out.endsWith(codes.isEmpty() ? QStringLiteral("全部通过\n")
                                              : QStringLiteral("发现 %1 个问题\n").arg(codes.size())));
  }

  // check must not create the backups folder as a side effect of looking for backups.
  void checkWithoutAnyBackupMakesNoFolder() {
    Library lib;
    const QString folder = QDir(lib.dataDir()).filePath(QStringLiteral("backups"));
    QVERIFY(!QFileInfo::exists(folder));
    const CliOutcome r = lib.run({QStringLiteral("check"), QStringLiteral("--json")});
    QCOMPARE(codesOf(r.out), QStringList{QStringLiteral("noBackup")});
    QCOMPARE(r.code, 1);
    QVERIFY(!QFileInfo::exists(folder));
  }

  // First makes one backup so that a refused backup can be seen to add nothing.
  void aHeldLockRefusesTheBackupButNotTheReaders() {
    Library lib;
    QVERIFY(lib.run({QStringLiteral("backup"), QStringLiteral("--all")}).code == 0);
    const QStringList before = lib.backupNames();
    // The window's lock, held as a running window holds it.
    QLockFile window(QDir(lib.dataDir()).filePath(host::kLibraryLockName.toString()));
    // A zero timeout takes the lock at once or fails; it must succeed on the fresh library.
    QVERIFY(window.tryLock(0));
    const CliOutcome refused = lib.run({QStringLiteral("backup"), QStringLiteral("--all")});
    QCOMPARE(refused.code, 1);
    QCOMPARE(refused.out, QString());
    // QLockFile records this test process's pid, and the refusal names that holder.
    QCOMPARE(refused.err,
             QStringLiteral("作品库正被另一个笺舟窗口或命令使用（进程 %1），这次没有备份；请关闭窗口后再试\n")
                 .arg(QCoreApplication::applicationPid()));
    QCOMPARE(lib.backupNames(), before);
    // Readers run under a held lock and leave it in place.
    QCOMPARE(lib.run({QStringLiteral("check")}).code, 0);
    QCOMPARE(lib.run({QStringLiteral("list")}).code, 0);
    QVERIFY(window.isLocked());

    // The same lock left behind by a process that died is taken over.
    const QByteArray content = readAll(window.fileName());
    window.unlock();
    // Running true and waiting for it to finish gives a pid of a process that has exited.
    QProcess gone;
    gone.start(QStringLiteral("true"));
    QVERIFY(gone.waitForStarted());
    const qint64 deadPid = gone.processId();
    QVERIFY(gone.waitForFinished());
    // A QLockFile keeps the pid on its first line; replacing only that line makes the lock look
    // left by the dead process.
    writeAll(window.fileName(), QByteArray::number(deadPid) + content.mid(content.indexOf('\n')));
    const CliOutcome taken = lib.run({QStringLiteral("backup"), QStringLiteral("长夜")});
    QCOMPARE(taken.err, QString());
    QCOMPARE(taken.code, 0);
    QCOMPARE(lib.backupNames().size(), before.size() + 1);
    // After taking over the stale lock, the command removes it on exit.
    QVERIFY(!QFileInfo::exists(window.fileName()));
  }

  void theProgramBacksUpAndChecksWithoutADisplay() {
    const QString exe = penvaleExe();
    if (!QFileInfo(exe).isExecutable()) QFAIL(qPrintable(QStringLiteral("no program at ") + exe));
    Library lib;
    // Display variables are removed so the program must run without any platform; the XDG places
    // and HOME point into the fixture's temp tree.
    QProcessEnvironment sys = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
      sys.remove(QString::fromLatin1(name));
    sys.insert(QStringLiteral("XDG_DATA_HOME"), lib.places.tmp.filePath(QStringLiteral("data")));
    sys.insert(QStringLiteral("XDG_STATE_HOME"), lib.places.tmp.filePath(QStringLiteral("state")));
    sys.insert(QStringLiteral("HOME"), lib.places.tmp.filePath(QStringLiteral("home")));
    auto exec = [&](const QStringList& args) {
      QProcess p;
      p.setProcessEnvironment(sys);
      p.start(exe, args);
      // A timeout or a crash gives a default outcome, which fails the comparisons that follow.
      if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit) return CliOutcome{};
      return CliOutcome{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                        QString::fromUtf8(p.readAllStandardError())};
    };
    const CliOutcome made = exec({QStringLiteral("backup"), QStringLiteral("--all")});
    QCOMPARE(made.code, 0);
    // The single --all line is the fixture's only backup, in native separators, showing the
    // program resolved the same library.
    QCOMPARE(made.out.trimmed(),
             QDir::toNativeSeparators(lib.backupDir() + u'/' + lib.backupNames().first()));
    QCOMPARE(exec({QStringLiteral("check")}).code, 0);

    QLockFile window(QDir(lib.dataDir()).filePath(host::kLibraryLockName.toString()));
    QVERIFY(window.tryLock(0));
    const CliOutcome refused = exec({QStringLiteral("backup"), QStringLiteral("--all")});
    QCOMPARE(refused.code, 1);
    QVERIFY2(refused.err.startsWith(QStringLiteral("作品库正被另一个笺舟窗口或命令使用")),
             qPrintable(refused.err));
    // The refusal is exactly one line on stderr.
    QCOMPARE(refused.err.count(u'\n'), 1);
    // A truncated object makes the backup unreadable, so check must fail and name the file.
    writeAll(made.out.trimmed(), "{\"title\":");
    const CliOutcome damaged = exec({QStringLiteral("check")});
    QCOMPARE(damaged.code, 1);
    QVERIFY2(damaged.out.contains(lib.backupNames().first()), qPrintable(damaged.out));
  }

  // Uses bare TempPlaces, with no Library, so no database exists until the window makes one.
  void theWindowStaysOutWhileACommandHoldsTheLock() {
    const QString exe = penvaleExe();
    if (!QFileInfo(exe).isExecutable()) QFAIL(qPrintable(QStringLiteral("no program at ") + exe));
    TempPlaces places;
    QProcessEnvironment sys = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the window start with no display.
    sys.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    sys.insert(QStringLiteral("XDG_DATA_HOME"), places.tmp.filePath(QStringLiteral("data")));
    sys.insert(QStringLiteral("XDG_STATE_HOME"), places.tmp.filePath(QStringLiteral("state")));
    sys.insert(QStringLiteral("HOME"), places.tmp.filePath(QStringLiteral("home")));
    // The data folder must exist for the lock file to be created in it.
    QVERIFY(QDir().mkpath(places.data()));
    const QString db = QDir(places.data()).filePath(QStringLiteral("penvale.db"));

    // A command's lock: the window waits, then leaves without opening (or making) the library.
    QLockFile command(QDir(places.data()).filePath(host::kLibraryLockName.toString()));
    QVERIFY(command.tryLock(0));
    QProcess blocked;
    blocked.setProcessEnvironment(sys);
    blocked.start(exe, {});
    QVERIFY(blocked.waitForStarted());
    // Waits 2 s longer than the window's own lock wait, so the window has already given up.
    QTest::qWait(host::kWindowLockWaitMs + 2000);
    QVERIFY(!QFileInfo::exists(db));
    blocked.kill();
    blocked.waitForFinished();
    // Unlocked only after the blocked window is gone.
    command.unlock();

    // With the lock free the same start makes its library and holds the lock while it runs.
    QProcess window;
    window.setProcessEnvironment(sys);
    window.start(exe, {});
    QVERIFY(window.waitForStarted());
    // The database appearing shows the window got past the lock.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(db), 30000);
    host::LibraryLock probe(places.data());
    // A zero-timeout probe sees the lock held by someone else, and the holder's pid is the
    // window's.
    QCOMPARE(probe.take(0), host::LibraryLock::State::HeldByOther);
    QCOMPARE(probe.holderPid(), window.processId());
    window.kill();
    window.waitForFinished();
  }
};

// No GUI application object is needed for the in-process commands.
QTEST_GUILESS_MAIN(TestCliSafety)
#include "tst_cli_safety.moc"
