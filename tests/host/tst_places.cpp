/*
 * Tests how Places resolves the program, data, local, export and backup folders, and how the
 * CommandDispatcher answers calls, using a made-up Machine inside a temporary folder. Each test
 * builds a PlatformEnv from a Machine whose lambdas keep pointing at it, so changes to its
 * variables, programKnown or the portable flag reach Places on its next query. Place commands are
 * registered on a dispatcher, and the JSON from "app_paths" and "db_file_path" is checked against
 * direct Places calls; the two must agree, including on error text. The last two tests use the
 * dispatcher alone: unknown names, duplicate registrations, sync calls to async commands, and
 * completions called twice.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>
#include <optional>

#include "host/commands.h"
#include "host/host_commands.h"
#include "host/places.h"
#include "testenv.h"

using namespace penvale::host;

namespace {

// A made-up machine inside a temporary folder: program folder, home, temp and an
// environment the test can change between calls.
struct Machine {
  // Every path of the machine hangs off this folder, which is removed together with the Machine.
  QTemporaryDir root;
  // Program folder, created by the constructor; setPortable puts portable.flag here.
  QString program;
  // Read through env(); a name that was never inserted reads as an empty string, because
  // QHash::value returns a default-constructed QString.
  QHash<QString, QString> vars;
  // When false, programDir answers with an empty string, as if the program folder could not be
  // found.
  bool programKnown = true;
  PlatformEnv::Os os = PlatformEnv::Os::Linux;

  // The app folder must exist before setPortable can create the flag file inside it.
  Machine() {
    program = path(u"app");
    QDir().mkpath(program);
  }
  // cleanPath puts expected paths in canonical form, so path(u"app") gives <root>/app with no
  // doubled or trailing slash.
  QString path(QStringView rel) const { return QDir::cleanPath(root.path() + u'/' + rel); }
  // The text is taken by value, so replace edits only the copy, e.g. "{root}/xd" becomes
  // <root>/xd.
  QString expand(QString text) const { return text.replace(u"{root}"_qs, root.path()); }

  // programDir and env capture this, so the Machine must outlive the Places built from it, and
  // later edits to vars or programKnown show up on the next call. homeDir, tempDir and os are
  // copied now, so m.os must be set before env() is called.
  PlatformEnv env() {
    PlatformEnv e;
    e.programDir = [this] { return programKnown ? program : QString(); };
    e.env = [this](const char* name) { return vars.value(QString::fromLatin1(name)); };
    e.homeDir = path(u"home");
    e.tempDir = path(u"tmp");
    e.os = os;
    return e;
  }
  // The flag is only the presence of an empty file. A failing QVERIFY here returns only from this
  // helper; the calling test is still marked failed.
  void setPortable(bool on) {
    QFile flag(program + u"/portable.flag");
    if (on) {
      QVERIFY(flag.open(QIODevice::WriteOnly));
    } else {
      QVERIFY(flag.remove());
    }
  }
  // Parent folders are made first. It is used both for content files and to put a file where a
  // folder is expected.
  void writeFile(const QString& file, const QByteArray& content) {
    QDir().mkpath(QFileInfo(file).path());
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
  }
};

// On failure it logs the error and returns an empty object, so the following QCOMPAREs fail with a
// readable message instead of reading value() of a failed result.
QJsonObject appPathsOf(const CommandDispatcher& d) {
  const CommandResult r = d.callSync(u"app_paths"_qs);
  if (!r) qWarning("app_paths failed: %s", qUtf8Printable(r.error()));
  return r ? r.value().toObject() : QJsonObject();
}

}  // namespace

class TestPlaces : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void portableFlagReadOnEveryCall();
  void folderLocations_data();
  void folderLocations();
  void exeDirEmptyOutsidePortable();
  void dataDirErrors_data();
  void dataDirErrors();
  void backupConfig_data();
  void backupConfig();
  void dispatcherRejectsUnknownAndOddCalls();
  void asyncCompletionArrivesOnceAsOneLine();
};

// Turns the portable flag on, off and on again against one Places and one dispatcher, to show that
// no answer is cached between calls.
void TestPlaces::portableFlagReadOnEveryCall() {
  Machine m;
  QVERIFY(m.root.isValid());
  Places places(m.env());
  CommandDispatcher d;
  registerPlaceCommands(d, places);

  // Portable data sits under the program folder. With no variables set, roaming data falls back to
  // the Linux default under home.
  const QString portableData = m.path(u"app/data");
  const QString roamingData = m.path(u"home/.local/share/com.penvale.app");

  // The flag is created before the first query. The isDir check below shows the data folder is
  // created when it is asked for.
  m.setPortable(true);
  QJsonObject paths = appPathsOf(d);
  QCOMPARE(paths.value(u"portable").toBool(), true);
  QCOMPARE(paths.value(u"dataDir").toString(), portableData);
  QCOMPARE(paths.value(u"dbFile").toString(), QString(portableData + u"/penvale.db"));
  QCOMPARE(paths.value(u"exeDir").toString(), m.program);
  QVERIFY(QFileInfo(portableData).isDir());
  // db_file_path must agree with the dbFile field of app_paths.
  QCOMPARE(d.callSync(u"db_file_path"_qs).value().toString(), QString(portableData + u"/penvale.db"));
  // A database exists only in the portable folder, so the roaming side can show that nothing was
  // copied or moved.
  m.writeFile(portableData + u"/penvale.db", "portable book");

  // Removing the flag takes effect at the very next call, and nothing is carried over.
  m.setPortable(false);
  paths = appPathsOf(d);
  QCOMPARE(paths.value(u"portable").toBool(), false);
  QCOMPARE(paths.value(u"dataDir").toString(), roamingData);
  QCOMPARE(d.callSync(u"db_file_path"_qs).value().toString(), QString(roamingData + u"/penvale.db"));
  QVERIFY(QFileInfo(roamingData).isDir());
  // The roaming folder was created empty, and the portable database is left where it was.
  QVERIFY(!QFileInfo::exists(roamingData + u"/penvale.db"));
  QVERIFY(QFileInfo::exists(portableData + u"/penvale.db"));

  m.setPortable(true);
  // Places itself follows the flag too, without going through the dispatcher.
  QCOMPARE(places.dataDir().value(), portableData);
}

void TestPlaces::folderLocations_data() {
  QTest::addColumn<bool>("windows");
  QTest::addColumn<QStringList>("vars");  // NAME=value pairs; {root} is the temporary folder
  QTest::addColumn<QString>("data");
  QTest::addColumn<QString>("local");  // empty: no local folder
  QTest::addColumn<QString>("exports");

  // On Linux without variables: data in .local/share, local folder in .local/state, exports in
  // Documents under home.
  QTest::newRow("linux defaults under home")
      << false << QStringList{} << "{root}/home/.local/share/com.penvale.app"
      << "{root}/home/.local/state/com.penvale.app"
      << "{root}/home/Documents/笺舟导出";
  QTest::newRow("linux XDG folders") << false
                                     << QStringList{u"XDG_DATA_HOME={root}/xd"_qs,
                                                    u"XDG_STATE_HOME={root}/xs"_qs}
                                     << "{root}/xd/com.penvale.app"
                                     << "{root}/xs/com.penvale.app"
                                     << "{root}/home/Documents/笺舟导出";
  // Relative XDG values are not used; resolution falls back to the folders under home.
  QTest::newRow("linux relative XDG folders ignored")
      << false << QStringList{u"XDG_DATA_HOME=xd"_qs, u"XDG_STATE_HOME=xs"_qs}
      << "{root}/home/.local/share/com.penvale.app"
      << "{root}/home/.local/state/com.penvale.app"
      << "{root}/home/Documents/笺舟导出";
  QTest::newRow("windows roaming, local and profile folders")
      << true
      << QStringList{u"APPDATA={root}/Roaming"_qs, u"LOCALAPPDATA={root}/Local"_qs,
                     u"USERPROFILE={root}/u"_qs}
      << "{root}/Roaming/com.penvale.app"
      << "{root}/Local/com.penvale.app"
      << "{root}/u/Documents/笺舟导出";
  // With no LOCALAPPDATA, localDir and keyValuePath are both empty optionals, while data and
  // exports still resolve.
  QTest::newRow("windows without LOCALAPPDATA has no local folder")
      << true << QStringList{u"APPDATA={root}/Roaming"_qs, u"USERPROFILE={root}/u"_qs}
      << "{root}/Roaming/com.penvale.app" << QString() << "{root}/u/Documents/笺舟导出";
}

void TestPlaces::folderLocations() {
  QFETCH(bool, windows);
  QFETCH(QStringList, vars);
  QFETCH(QString, data);
  QFETCH(QString, local);
  QFETCH(QString, exports);
  Machine m;
  m.os = windows ? PlatformEnv::Os::Windows : PlatformEnv::Os::Linux;
  // Each entry is split at its first '=': section 0 is the name and section 1 onward is the value,
  // with {root} expanded.
  for (const QString& v : vars) m.vars.insert(v.section(u'=', 0, 0), m.expand(v.section(u'=', 1)));
  const Places places(m.env());

  QCOMPARE(places.dataDir().value(), m.expand(data));
  // dataDir creates the folder it returns.
  QVERIFY(QFileInfo(m.expand(data)).isDir());
  QCOMPARE(places.dbFile().value(), QString(m.expand(data) + u"/penvale.db"));
  if (local.isEmpty()) {
    QVERIFY(!places.localDir());
    QVERIFY(!places.keyValuePath());
  } else {
    QCOMPARE(places.localDir().value_or(QString()), m.expand(local));
    // The key-value file sits under the local folder, in EBWebView.
    QCOMPARE(places.keyValuePath().value_or(QString()),
             QString(m.expand(local) + u"/EBWebView/penvale-kv.sqlite"));
  }
  QCOMPARE(places.exportDir(), m.expand(exports));
  // The staging folder depends only on the temp folder, the same in every row.
  QCOMPARE(places.updateStagingDir(), m.path(u"tmp/quillo-update"));
}

// With the program folder unknown and no flag, exeDir is still a string, an empty one, and data
// goes to the roaming default.
void TestPlaces::exeDirEmptyOutsidePortable() {
  Machine m;
  m.programKnown = false;
  Places places(m.env());
  CommandDispatcher d;
  registerPlaceCommands(d, places);

  const QJsonObject paths = appPathsOf(d);
  QCOMPARE(paths.value(u"portable").toBool(), false);
  QVERIFY(paths.value(u"exeDir").isString());
  QCOMPARE(paths.value(u"exeDir").toString(), QString());
  QCOMPARE(paths.value(u"dataDir").toString(), m.path(u"home/.local/share/com.penvale.app"));
}

void TestPlaces::dataDirErrors_data() {
  QTest::addColumn<QString>("fault");
  QTest::addColumn<QString>("expected");  // empty: any operating-system text

  // Only this fault has a fixed message; the other two carry operating-system text, checked
  // loosely.
  QTest::newRow("portable, program folder lost") << "program lost"
                                                 << "找不到程序所在目录";
  QTest::newRow("portable, data is a file") << "data is file" << QString();
  QTest::newRow("roaming folder under a file") << "xdg under file" << QString();
}

// Each row breaks data-folder resolution in one way, then checks that app_paths, db_file_path and
// backupDir all fail with the same text.
void TestPlaces::dataDirErrors() {
  QFETCH(QString, fault);
  QFETCH(QString, expected);
  Machine m;
  int programCalls = 0;
  PlatformEnv env = m.env();
  if (fault == u"program lost") {
    m.setPortable(true);
    // The folder was known when the flag was checked and is gone by the time it is needed.
    env.programDir = [&] { return ++programCalls == 1 ? m.program : QString(); };
  } else if (fault == u"data is file") {
    m.setPortable(true);
    // A file where the portable data folder belongs, so the folder cannot be created.
    m.writeFile(m.path(u"app/data"), "not a folder");
  } else {
    m.writeFile(m.path(u"blocker"), "not a folder");
    // XDG_DATA_HOME points below a plain file, so the roaming data folder cannot be created.
    m.vars.insert(u"XDG_DATA_HOME"_qs, m.path(u"blocker/share"));
  }
  Places places(env);
  CommandDispatcher d;
  registerPlaceCommands(d, places);

  const CommandResult paths = d.callSync(u"app_paths"_qs);
  QVERIFY(!paths);
  if (expected.isEmpty()) {
    // Operating-system text must be non-empty, must not be the program-lost message, and must be a
    // single line.
    QVERIFY(!paths.error().isEmpty());
    QVERIFY(paths.error() != u"找不到程序所在目录");
    QVERIFY2(!paths.error().contains(u'\n'), qPrintable(paths.error()));
  } else {
    QCOMPARE(paths.error(), expected);
  }

  // Reset so this query sees the same first-then-empty sequence as app_paths and fails the same
  // way.
  programCalls = 0;
  const CommandResult file = d.callSync(u"db_file_path"_qs);
  QVERIFY(!file);
  QCOMPARE(file.error(), paths.error());
  programCalls = 0;
  // backupDir depends on the data folder and reports the same error.
  QCOMPARE(places.backupDir().error(), paths.error());
}

void TestPlaces::backupConfig_data() {
  QTest::addColumn<QByteArray>("config");  // null: no file
  QTest::addColumn<QString>("backupDir");
  QTest::addColumn<bool>("custom");
  QTest::addColumn<int>("keepDays");

  // {data} stands for the resolved data folder and is replaced in backupConfig.
  const QString def = u"{data}/backups"_qs;
  QTest::newRow("no file") << QByteArray() << def << false << 180;
  // A valid folder and a day count are both used; the folder counts as custom.
  QTest::newRow("folder and days") << QByteArray(R"({"dir": "{root}/my backups", "keep_days": 30})")
                                   << "{root}/my backups" << true << 30;
  // Zero is an accepted day count, and a null dir means the default folder.
  QTest::newRow("zero days keeps forever")
      << QByteArray(R"({"dir": null, "keep_days": 0})") << def << false << 0;
  QTest::newRow("blank folder is the default")
      << QByteArray("{\"dir\": \" \\u3000\\t\"}") << def << false << 180;
  // Unparsable JSON, a non-object, wrong types, negative or fractional days: each falls back to
  // the default folder and 180 days.
  QTest::newRow("garbled file") << QByteArray(R"({"dir": "{root}/x", "keep)") << def << false << 180;
  QTest::newRow("not an object") << QByteArray(R"(["{root}/x"])") << def << false << 180;
  QTest::newRow("wrong types") << QByteArray(R"({"dir": 7, "keep_days": "30"})") << def << false << 180;
  QTest::newRow("negative days") << QByteArray(R"({"keep_days": -3})") << def << false << 180;
  QTest::newRow("fractional days") << QByteArray(R"({"keep_days": 2.5})") << def << false << 180;
  // A relative folder is resolved under the data folder and still counts as custom.
  QTest::newRow("relative folder stays in the data directory")
      << QByteArray(R"({"dir": "mine"})") << "{data}/mine" << true << 180;
}

void TestPlaces::backupConfig() {
  QFETCH(QByteArray, config);
  QFETCH(QString, backupDir);
  QFETCH(bool, custom);
  QFETCH(int, keepDays);
  Machine m;
  const Places places(m.env());
  const QString data = places.dataDir().value();
  // Only a null array means no file; an empty but non-null array would write an empty file.
  if (!config.isNull()) {
    // {root} is expanded before writing, so the JSON holds absolute paths.
    m.writeFile(data + u"/backup-config.json", m.expand(QString::fromUtf8(config)).toUtf8());
  }
  // Expected folder: {root} is expanded first, then {data} becomes the resolved data folder.
  const QString expectedDir = m.expand(backupDir).replace(u"{data}"_qs, data);

  // readBackupConfig and places.backupDir are queried separately and must agree; backupDir also
  // creates the folder.
  const BackupConfig cfg = readBackupConfig(data);
  QCOMPARE(cfg.hasCustomDir(), custom);
  QCOMPARE(cfg.keepDaysOrDefault(), keepDays);
  QCOMPARE(places.backupDir().value(), expectedDir);
  QVERIFY(QFileInfo(expectedDir).isDir());
}

void TestPlaces::dispatcherRejectsUnknownAndOddCalls() {
  CommandDispatcher d;
  // echo answers with its own arguments; later completes at once, inside its handler.
  QVERIFY(d.registerSync(u"echo"_qs, [](const QJsonObject& args) { return CommandResult::success(args); }));
  QVERIFY(d.registerAsync(u"later"_qs, [](const QJsonObject&, CommandDispatcher::Completion done) {
    done(CommandResult::success(1));
  }));

  const CommandResult unknown = d.callSync(u"nope"_qs);
  QVERIFY(!unknown);
  QCOMPARE(unknown.error(), u"未知命令：nope"_qs);
  int answers = 0;
  // For an unknown name the callback runs exactly once and before call returns, as answers shows
  // right after.
  d.call(u"nope"_qs, {}, [&](const CommandResult& r) {
    ++answers;
    QCOMPARE(r.error(), u"未知命令：nope"_qs);
  });
  QCOMPARE(answers, 1);

  const QJsonObject args{{u"timeoutSec"_qs, 5}};
  QCOMPARE(d.callSync(u"echo"_qs, args).value().toObject(), args);
  d.call(u"echo"_qs, args, [&](const CommandResult& r) {
    ++answers;
    QCOMPARE(r.value().toObject(), args);
  });
  QCOMPARE(answers, 2);

  // A sync call to an async command fails, even though this handler would complete at once.
  QVERIFY(!d.callSync(u"later"_qs));
  // Both registrations are listed.
  QCOMPARE(d.names(), (QStringList{u"echo"_qs, u"later"_qs}));

#ifdef QT_NO_DEBUG
  // Checked only when QT_NO_DEBUG is defined: a second registration under a taken name, sync or
  // async, returns false.
  QVERIFY(!d.registerSync(u"echo"_qs, [](const QJsonObject&) { return CommandResult::success({}); }));
  QVERIFY(!d.registerAsync(u"echo"_qs, [](const QJsonObject&, CommandDispatcher::Completion) {}));
  QCOMPARE(d.callSync(u"echo"_qs, args).value().toObject(), args);  // the first handler stays
#endif
}

void TestPlaces::asyncCompletionArrivesOnceAsOneLine() {
  CommandDispatcher d;
  CommandDispatcher::Completion pending;
  d.registerAsync(u"fetch"_qs,
                  [&](const QJsonObject&, CommandDispatcher::Completion done) { pending = done; });
  d.registerSync(u"fail"_qs,
                 [](const QJsonObject&) { return CommandResult::failure(u"拒绝访问。\r\n第二行\n"_qs); });

  QList<CommandResult> answers;
  d.call(u"fetch"_qs, {}, [&](const CommandResult& r) { answers << r; });
  QVERIFY(answers.isEmpty());  // nothing until the handler finishes
  QVERIFY(pending);

  // The newline inside the error becomes a single space, e.g. "connection reset\nby peer" becomes
  // "connection reset by peer".
  pending(CommandResult::failure(u"connection reset\nby peer"_qs));
  QCOMPARE(answers.size(), 1);
  QCOMPARE(answers[0].error(), u"connection reset by peer"_qs);

  QTest::ignoreMessage(QtWarningMsg, "[host] command fetch answered more than once; later answer dropped");
  // A second answer reaches nobody; answers keeps its one entry.
  pending(CommandResult::success(u"late"_qs));
  QCOMPARE(answers.size(), 1);

  // "\r\n" collapses into one space and the trailing newline is dropped.
  QCOMPARE(d.callSync(u"fail"_qs).error(), u"拒绝访问。 第二行"_qs);
}

PENVALE_TEST_MAIN(TestPlaces)
#include "tst_places.moc"
