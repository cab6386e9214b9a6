/*
 * Tests the backup store and its commands against real files in a temporary folder, driven by a
 * hand-set clock. Each test builds an Env, which wires Places, the clock and the hooks into one
 * BackupFiles and registers its commands on a dispatcher. Tests then either call commands by name,
 * as the UI would, or call BackupFiles and backupsToThin directly. File ages are set through
 * modification times, so the clock must stay near the real one. Together the tests pin down name
 * checks, tag cleaning, per-work daily thinning, retention, config storage, refused folders and
 * failed writes.
 */
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QtTest>

#include "host/backups.h"
#include "host/commands.h"
#include "host/places.h"
#include "manual_time.h"
#include "temp_places.h"
#include "testenv.h"

using namespace penvale;
using namespace penvale::host;

namespace {

// Seconds in one day; ages, retention spans and UTC day boundaries in these tests are all counted
// in seconds.
constexpr qint64 kDay = 86400;

// One test's world: temporary places, a clock, hooks, the backup store and a dispatcher with the
// backup commands registered. The showFolder hook is set before BackupFiles is built from the
// hooks, and only folders passed to it end up in shown.
struct Env {
  testing::TempPlaces tmp;
  Places places{tmp.env()};
  // File times come from the real clock, so the test's "now" starts there.
  testing::ManualClock clock{QDateTime::currentMSecsSinceEpoch()};
  BackupFiles::Hooks hooks;
  std::unique_ptr<BackupFiles> files;
  CommandDispatcher commands;
  QStringList shown;

  Env() {
    // Records each folder the code asks to show and reports success, so no file manager is
    // started.
    hooks.showFolder = [this](const QString& dir) {
      shown << dir;
      return true;
    };
    files = std::make_unique<BackupFiles>(places, clock, hooks);
    registerBackupCommands(commands, *files);
  }
  // Unwraps the backup folder directly, so every test assumes that Places resolves it.
  QString dir() { return places.backupDir().value(); }
  QString path(const QString& name) { return QDir(dir()).filePath(name); }
  // A file in the backup folder with the given age in seconds by the test clock.
  void put(const QString& name, qint64 ageSec, const QByteArray& content = R"({"title":"t","volumes":[]})") {
    QFile f(path(name));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
    QVERIFY(f.flush());  // a later flush would set the time back to now
    // The time is truncated to whole seconds before the age is taken off. For example, nowMs
    // 1700000000500 and ageSec 60 give 1700000000 - 60 = 1699999940 s, so the file time is
    // 1699999940000 ms.
    QVERIFY(f.setFileTime(QDateTime::fromMSecsSinceEpoch((clock.nowMs() / 1000 - ageSec) * 1000),
                          QFileDevice::FileModificationTime));
  }
  // Lists hidden files too and sorts by name, so a leftover temporary or partial file would make a
  // comparison with an expected list fail.
  QStringList names() { return QDir(dir()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
  CommandResult call(const QString& name, const QJsonObject& args = {}) {
    return commands.callSync(name, args);
  }
};

QString ms(qint64 v) { return QString::number(v); }

}  // namespace

class TestBackups : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Each row pairs a command with a name that tries to leave the folder or break the naming
  // pattern, and the error constant it must return.
  void badNamesNeverReachTheDisk_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");
    const QString b = kBadBackupName, s = kBadSnapshotName;
    QTest::newRow("parent folder") << "read_backup"
                                   << "../w1-1767225600000.json" << b;
    QTest::newRow("dots inside") << "read_backup"
                                 << "w1..x.json" << b;
    QTest::newRow("slash") << "read_backup"
                           << "a/b.json" << b;
    QTest::newRow("backslash") << "delete_backup"
                               << "a\\b.json" << b;
    QTest::newRow("not json") << "read_backup"
                              << "w1-1767225600000.txt" << b;
    QTest::newRow("only .json") << "read_backup"
                                << ".json" << b;
    QTest::newRow("space") << "delete_backup"
                           << "a b.json" << b;
    QTest::newRow("snapshot without db-") << "delete_db_snapshot"
                                          << "x-1.db" << s;
    QTest::newRow("snapshot other extension") << "delete_db_snapshot"
                                              << "db-1.sqlite" << s;
    QTest::newRow("snapshot with ..") << "delete_db_snapshot"
                                      << "db-../penvale.db" << s;
  }
  // Puts a file where the bad names could land: data/penvale.db sits one level above the backup
  // folder. It also puts penvale.json inside the backup folder. Both must survive the refused
  // call.
  void badNamesNeverReachTheDisk() {
    QFETCH(QString, command);
    QFETCH(QString, name);
    QFETCH(QString, error);
    Env e;
    // A file the bad name could reach if it were used.
    QVERIFY(e.places.dataDir());
    QFile victim(e.tmp.data() + u"/penvale.db");
    QVERIFY(QFile(e.path("penvale.json")).open(QIODevice::WriteOnly));
    QVERIFY(victim.open(QIODevice::WriteOnly));
    victim.close();
    const CommandResult r = e.call(command, {{"name", name}});
    QVERIFY(!r.ok());
    QCOMPARE(r.error(), error);
    QVERIFY(victim.exists());
    QVERIFY(QFileInfo::exists(e.path("penvale.json")));
  }

  // The rows show that only ASCII letters, digits, dashes and underscores survive as a tag;
  // anything else, including an empty tag, becomes "book".
  void tagsThatAreNotPlainAsciiBecomeBook_data() {
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("expected");
    QTest::newRow("chinese") << u"长夜"_qs << "book";
    QTest::newRow("space") << "a b"
                           << "book";
    QTest::newRow("empty") << ""
                           << "book";
    QTest::newRow("slash") << "../w"
                           << "book";
    QTest::newRow("store id") << "wlq3k2a9x1"
                              << "wlq3k2a9x1";
    QTest::newRow("dash and underscore") << "w-1_b"
                                         << "w-1_b";
  }
  void tagsThatAreNotPlainAsciiBecomeBook() {
    QFETCH(QString, tag);
    QFETCH(QString, expected);
    Env e;
    const CommandResult r =
        e.call("save_backup", {{"content", R"({"title":"x","volumes":[]})"}, {"tag", tag}});
    QVERIFY2(r.ok(), qPrintable(r.error()));
    // The file name is tag, dash, clock milliseconds and .json. For example, tag w-1_b at
    // 1700000000123 gives w-1_b-1700000000123.json. Reading it back by that name returns the
    // content byte for byte.
    QCOMPARE(QFileInfo(r.value().toString()).fileName(), expected + u'-' + ms(e.clock.nowMs()) + ".json");
    QCOMPARE(e.call("read_backup", {{"name", QFileInfo(r.value().toString()).fileName()}}).value().toString(),
             R"({"title":"x","volumes":[]})");
  }

  // Nothing advances the clock between the two saves, so both share one millisecond, yet each must
  // get its own path and its own file.
  void twoBackupsInOneMillisecondKeepBoth() {
    Env e;
    const auto a = e.files->saveBackup(R"({"n":1})", "w1");
    const auto b = e.files->saveBackup(R"({"n":2})", "w1");
    QVERIFY(a && b);
    QVERIFY(a.value() != b.value());
    QCOMPARE(e.names().size(), 2);
  }

  // Ages in seconds of one work's backups (all on one UTC day), and which survive.
  void thinning_data() {
    QTest::addColumn<int>("keepDays");
    QTest::addColumn<QList<qint64>>("ages");
    QTest::addColumn<QList<bool>>("kept");
    QTest::newRow("under a day all stay") << 180 << QList<qint64>{10, 3600, 86400} << QList<bool>{1, 1, 1};
    QTest::newRow("exactly a day stays, one second more keeps its day")
        << 180 << QList<qint64>{86400, 86401} << QList<bool>{1, 1};
    QTest::newRow("second of an old day goes") << 180 << QList<qint64>{86401, 86402} << QList<bool>{1, 0};
    QTest::newRow("day-old one is not its day's keeper")
        << 180 << QList<qint64>{86400, 86402, 86403} << QList<bool>{1, 1, 0};
    QTest::newRow("beyond retention goes")
        << 30 << QList<qint64>{30 * kDay, 30 * kDay + 1} << QList<bool>{1, 0};
    QTest::newRow("keep forever still one per day")
        << 0 << QList<qint64>{4000 * kDay, 4000 * kDay + 5} << QList<bool>{1, 0};
  }
  void thinning() {
    QFETCH(int, keepDays);
    QFETCH(QList<qint64>, ages);
    QFETCH(QList<bool>, kept);
    // Noon UTC, so every age here up to a few seconds lands on the same day.
    const qint64 now = 20000 * kDay + kDay / 2;
    QList<ThinCandidate> files;
    QStringList names;
    for (int i = 0; i < ages.size(); ++i) {
      // Consecutive stamps keep every name unique and in work w1. Each age is given separately, as
      // now minus ages[i].
      names << u"w1-" + ms(1767225600000 + i) + ".json";
      files.append({names.last(), now - ages[i]});
    }
    const QStringList doomed = backupsToThin(files, keepDays, now);
    // A file counts as kept exactly when its name is not in the returned list.
    for (int i = 0; i < ages.size(); ++i) QCOMPARE(!doomed.contains(names[i]), kept[i]);
  }

  // All four work backups fall on one day two days back. w1 has two of them, so only its older
  // one, 004, goes, while w2 and book keep their single ones. The names without a tag and stamp
  // are never returned, even at 400 days against a 180-day limit.
  void thinningIsPerWorkAndOnlyOurs() {
    const qint64 now = 20000 * kDay + kDay / 2;
    const QList<ThinCandidate> files = {
        {"w1-1767225600001.json", now - 2 * kDay},       {"w2-1767225600002.json", now - 2 * kDay - 1},
        {"book-1767225600003.json", now - 2 * kDay - 2}, {"w1-1767225600004.json", now - 2 * kDay - 3},
        {"notes-2024.json", now - 2 * kDay - 4},         {"photos.json", now - 400 * kDay},
        {"db-20260101-0000.db", now - 400 * kDay},
    };
    QCOMPARE(backupsToThin(files, 180, now), QStringList{"w1-1767225600004.json"});
  }

  // The unusable newest file neither goes nor counts as its day's keeper. The next one, 002, keeps
  // the day, so only 003 is returned.
  void unreadableNewestNeverCostsAGoodOne() {
    const qint64 now = 20000 * kDay + kDay / 2;
    const QList<ThinCandidate> files = {{"w1-1767225600001.json", now - 2 * kDay},
                                        {"w1-1767225600002.json", now - 2 * kDay - 1},
                                        {"w1-1767225600003.json", now - 2 * kDay - 2}};
    const auto usable = [](const QString& n) { return n != u"w1-1767225600001.json"; };
    QCOMPARE(backupsToThin(files, 180, now, usable), QStringList{"w1-1767225600003.json"});
  }

  void saveThinsOlderBackupsOfTheSameWorkOnly() {
    Env e;
    // Two of w1 and one of w2 on one day, three days ago; a foreign file of the author's.
    const qint64 base = (e.clock.nowMs() / 1000 / kDay - 3) * kDay + 3600;
    const qint64 nowSec = e.clock.nowMs() / 1000;
    e.put("w1-1767225600001.json", nowSec - base);
    e.put("w1-1767225600002.json", nowSec - base + 60);
    e.put("w2-1767225600003.json", nowSec - base + 30);
    e.put("report-2020.json", nowSec - base, "not json at all");
    e.put("notes.json", nowSec - base + 10, "x");
    // Saving w1 thins w1-002, which is 60 s older than w1-001 on the same day. w2's lone file and
    // the two foreign files stay.
    const auto r = e.files->saveBackup(R"({"title":"t","volumes":[]})", "w1");
    QVERIFY(r);
    QStringList expected{QFileInfo(r.value()).fileName(), "notes.json", "report-2020.json",
                         "w1-1767225600001.json", "w2-1767225600003.json"};
    expected.sort();
    QCOMPARE(e.names(), expected);

    // Only the three tag-and-stamp files are listed, newest first, so the new save leads; the
    // config count agrees.
    const QJsonArray list = e.call("list_backups").value().toArray();
    QCOMPARE(list.size(), 3);
    QCOMPARE(list.at(0).toObject().value("name").toString(), QFileInfo(r.value()).fileName());
    QCOMPARE(e.call("get_backup_config").value().toObject().value("count").toInt(), 3);
  }

  // A 0 day limit deletes nothing. With 30, only the 40-day-old w1 file goes; the foreign
  // photos.json and the .txt stay despite being 400 days old.
  void cleanupDeletesOnlyOurOldBackups_data() {
    QTest::addColumn<int>("days");
    QTest::addColumn<int>("deleted");
    QTest::addColumn<QStringList>("left");
    QTest::newRow("0 keeps forever") << 0 << 0
                                     << QStringList{"notes-1767225600000.txt", "photos.json",
                                                    "w1-1767225600001.json", "w1-1767225600002.json"};
    QTest::newRow("30 days") << 30 << 1
                             << QStringList{"notes-1767225600000.txt", "photos.json",
                                            "w1-1767225600002.json"};
  }
  void cleanupDeletesOnlyOurOldBackups() {
    QFETCH(int, days);
    QFETCH(int, deleted);
    QFETCH(QStringList, left);
    Env e;
    e.put("w1-1767225600001.json", 40 * kDay);
    e.put("w1-1767225600002.json", 5);
    e.put("photos.json", 400 * kDay);
    e.put("notes-1767225600000.txt", 400 * kDay);
    const CommandResult r = e.call("cleanup_backups", {{"days", days}});
    QVERIFY2(r.ok(), qPrintable(r.error()));
    QCOMPARE(r.value().toInt(), deleted);
    QCOMPARE(e.names(), left);
    // Negative and fractional day counts are refused.
    QVERIFY(!e.call("cleanup_backups", {{"days", -1}}).ok());
    QVERIFY(!e.call("cleanup_backups", {{"days", 1.5}}).ok());
  }

  // Defaults are 180 days and data/backups. A keepDays of 5000 is capped at 3650. The write probe
  // must not be left in the chosen folder, and the stored file must match a fixed
  // two-space-indented layout with snake_case keys and a final newline.
  void configIsStoredCappedAndIndented() {
    Env e;
    QJsonObject v = e.call("get_backup_config").value().toObject();
    QCOMPARE(v.value("keepDays").toInt(), 180);
    QCOMPARE(v.value("custom").toBool(), false);
    QCOMPARE(v.value("dir").toString(), e.tmp.data() + "/backups");

    const QString custom = e.tmp.tmp.filePath("cloud/笺舟备份");
    const CommandResult r = e.call("set_backup_config", {{"dir", custom}, {"keepDays", 5000}});
    QVERIFY2(r.ok(), qPrintable(r.error()));
    v = r.value().toObject();
    QCOMPARE(v.value("keepDays").toInt(), 3650);
    QCOMPARE(v.value("custom").toBool(), true);
    QCOMPARE(v.value("dir").toString(), custom);
    QVERIFY(!QFileInfo::exists(custom + "/.penvale-probe"));

    QFile f(e.tmp.data() + "/backup-config.json");
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    QCOMPARE(text, QByteArray("{\n  \"dir\": \"") + custom.toUtf8() + "\",\n  \"keep_days\": 3650\n}\n");

    // A null dir keeps the folder; blank clears it; 0 is forever.
    v = e.call("set_backup_config", {{"dir", QJsonValue::Null}, {"keepDays", 0}}).value().toObject();
    QCOMPARE(v.value("dir").toString(), custom);
    QCOMPARE(v.value("keepDays").toInt(), 0);
    // A blank dir clears the custom folder but leaves keepDays, which is still 0 from the previous
    // call.
    v = e.call("set_backup_config", {{"dir", "  "}}).value().toObject();
    QCOMPARE(v.value("custom").toBool(), false);
    QCOMPARE(v.value("keepDays").toInt(), 0);
    QVERIFY(!e.call("set_backup_config", {{"keepDays", -3}}).ok());
  }

  void unwritableFolderIsRefused() {
    Env e;
    // Permissions do not stop root; a pseudo file system refuses every new file.
    const bool root = geteuid() == 0;
    const QString locked = root ? QStringLiteral("/proc") : e.tmp.tmp.filePath("locked");
    if (!root) {
      QVERIFY(QDir().mkpath(locked));
      QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
    }
    CommandResult r = e.call("set_backup_config", {{"dir", locked}});
    QVERIFY(!r.ok());
    // The prefix means the folder cannot be written.
    QVERIFY2(r.error().startsWith(u"这个目录写不进去："), qPrintable(r.error()));
    // A folder cannot be made below a file.
    QFile file(e.tmp.tmp.filePath("plain-file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    r = e.call("set_backup_config", {{"dir", QString(file.fileName() + "/sub")}});
    QVERIFY(!r.ok());
    // The prefix means the folder cannot be created. Both refusals leave the config on the default
    // folder.
    QVERIFY2(r.error().startsWith(u"建不了这个目录："), qPrintable(r.error()));
    QCOMPARE(e.call("get_backup_config").value().toObject().value("custom").toBool(), false);
    // Gives write permission back so the temporary folder can be removed afterwards.
    if (!root) QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  // The disk fills up half-way through a backup: the older backups stay, nothing partial
  // is left, and no thinning happens.
  void writeThatFailsHalfWayLeavesTheOldBackups() {
    Env e;
    const qint64 nowSec = e.clock.nowMs() / 1000;
    const qint64 base = (nowSec / kDay - 3) * kDay + 3600;
    e.put("w1-1767225600001.json", nowSec - base);
    e.put("w1-1767225600002.json", nowSec - base + 60);
    const QStringList before = e.names();
    // Just over 2 MiB of title (2 << 20 = 2097152 bytes), far past the 256 KiB limit set below.
    const QByteArray big = "{\"title\":\"" + QByteArray(2 << 20, 'x') + "\",\"volumes\":[]}";

    // A real short write: the process may not grow any file past 256 KiB.
    struct rlimit old {};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Going past RLIMIT_FSIZE sends SIGXFSZ, which by default ends the process. Ignoring it turns
    // the overflow into a failed write.
    const auto oldSig = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 256 * 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto r = e.files->saveBackup(big, "w1");
    // The limit and the signal are restored before any check, so the test output is not cut off by
    // the limit.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldSig);
    QVERIFY(!r);
    QVERIFY(!r.error().isEmpty());
    // Same names as before: no partial file, and w1-002, which a successful save would have
    // thinned, is still there.
    QCOMPARE(e.names(), before);

    // A writer that stops after half the bytes.
    e.hooks.write = [](QSaveFile& f, const QByteArray& bytes) {
      f.write(bytes.left(bytes.size() / 2));
      return false;
    };
    // A fresh BackupFiles is built from the changed hooks, so this save goes through the
    // half-writing writer.
    BackupFiles failing(e.places, e.clock, e.hooks);
    QVERIFY(!failing.saveBackup(big, "w1"));
    QCOMPARE(e.names(), before);
  }

  void contentThatDoesNotParseIsNotKept() {
    Env e;
    e.put("w1-1767225600001.json", 3 * kDay);
    e.put("w1-1767225600002.json", 3 * kDay + 5);
    const QStringList before = e.names();
    // Truncated JSON is refused before anything is written, so no new file appears and no thinning
    // happens.
    const CommandResult r = e.call("save_backup", {{"content", "{\"title\": \"cut he"}, {"tag", "w1"}});
    QVERIFY(!r.ok());
    QCOMPARE(e.names(), before);
  }

  // Only names starting with db- and ending in .db count as snapshots. They are listed newest
  // first, with both name and full path, and can be deleted by name.
  void snapshotsAreListedAndDeletedByName() {
    Env e;
    e.put("db-20260101-0800.db", 100, "x");
    e.put("db-pre-schema-v4-1767225600000.db", 50, "x");
    e.put("penvale.db", 10, "x");
    e.put("db-notes.txt", 10, "x");
    QJsonArray list = e.call("list_db_snapshots").value().toArray();
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.at(0).toObject().value("name").toString(), "db-pre-schema-v4-1767225600000.db");
    QCOMPARE(list.at(0).toObject().value("path").toString(), e.path("db-pre-schema-v4-1767225600000.db"));
    QVERIFY(e.call("delete_db_snapshot", {{"name", "db-20260101-0800.db"}}).ok());
    // Passing the backup folder explicitly as dir lists the same snapshots.
    list = e.call("list_db_snapshots", {{"dir", e.dir()}}).value().toArray();
    QCOMPARE(list.size(), 1);
    QVERIFY(QFileInfo::exists(e.path("penvale.db")));
  }

  void openBackupDirShowsTheFolder() {
    Env e;
    QVERIFY(e.call("open_backup_dir").ok());
    // The backup folder path goes to the showFolder hook exactly once.
    QCOMPARE(e.shown, QStringList{e.dir()});
  }
};

PENVALE_TEST_MAIN(TestBackups)
#include "tst_backups.moc"
