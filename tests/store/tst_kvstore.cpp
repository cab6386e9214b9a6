/*
 * Tests the string key–value store: set, get and remove, literal prefix queries over keys and
 * entries, persistence in a SQLite file in write-ahead-log mode, refusal after close, folder
 * creation on open, and recovery after the process is killed. The kill test depends on main. When
 * the executable is started with kChildArg and a path, it skips the test runner and runs
 * writeAndDie. survivesAKill launches this same binary that way and then inspects the files the
 * dead child left behind.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "store/kvstore.h"
#include "store/sqlite.h"
#include "testenv.h"

using namespace penvale;

namespace {

// Switches main into child mode; survivesAKill passes the same text when it relaunches the binary.
const char* const kChildArg = "--write-and-die";
// The child writes this key and text, and the parent expects exactly the same after reopening.
const QString kDraftKey = QStringLiteral("penvale:draft-v1:w1:ch-1");
const QString kDraftText = QStringLiteral("<p>　　崩溃前最后一句。</p>");

// Writes one value and dies without closing anything, as a crash would.
int writeAndDie(const char* path) {
  // The path arrives through argv in the local 8-bit encoding, so it is decoded the same way.
  auto store = KvStore::open(QString::fromLocal8Bit(path));
  // Exit code 3 marks a failed open or write, so the parent sees a normal exit instead of the
  // crash it compares against.
  if (!store || !store->set(kDraftKey, kDraftText)) return 3;
#ifdef SIGKILL
  // SIGKILL cannot be caught, so no destructor runs and the store is never closed or checkpointed.
  std::raise(SIGKILL);
#endif
  // Fallback where SIGKILL is not defined: _Exit also skips destructors and atexit handlers, and 9
  // is the code the parent checks in that case.
  std::_Exit(9);
}

}  // namespace

class TstKvStore : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void setGetRemoveOverwrite();
  void prefixIsLiteral_data();
  void prefixIsLiteral();
  void persistsAcrossReopen();
  void closedStoreRefusesEverything();
  void openCreatesFoldersOrFails();
  void survivesAKill();
};

void TstKvStore::setGetRemoveOverwrite() {
  QString e;
  // ":memory:" opens a store with no file; on failure e holds the text that QVERIFY2 prints.
  auto kv = KvStore::open(QStringLiteral(":memory:"), &e);
  QVERIFY2(kv, qPrintable(e));
  QVERIFY(!kv->get(QStringLiteral("penvale:a-v1")).has_value());
  // For a missing key, value returns the given fallback.
  QCOMPARE(kv->value(QStringLiteral("penvale:a-v1"), QStringLiteral("fb")), QStringLiteral("fb"));

  QVERIFY(kv->set(QStringLiteral("penvale:a-v1"), QStringLiteral("1")));
  QVERIFY(kv->set(QStringLiteral("penvale:a-v1"), QStringLiteral("2")));
  QCOMPARE(kv->get(QStringLiteral("penvale:a-v1")), std::optional<QString>(QStringLiteral("2")));
  // Two sets of one key leave a single key holding the later value.
  QCOMPARE(kv->keys(), QStringList{QStringLiteral("penvale:a-v1")});

  // An empty value is a value, not a missing key.
  QVERIFY(kv->set(QStringLiteral("penvale:empty-v1"), QString()));
  QCOMPARE(kv->get(QStringLiteral("penvale:empty-v1")), std::optional<QString>(QString()));
  // The fallback applies only to missing keys, so a stored empty string comes back as the empty
  // string.
  QCOMPARE(kv->value(QStringLiteral("penvale:empty-v1"), QStringLiteral("fb")), QString());

  QVERIFY(kv->remove(QStringLiteral("penvale:a-v1")));
  QVERIFY(!kv->get(QStringLiteral("penvale:a-v1")).has_value());
  // remove reports success even when the key was never stored.
  QVERIFY(kv->remove(QStringLiteral("penvale:never-v1")));  // removing nothing is fine
}

void TstKvStore::prefixIsLiteral_data() {
  QTest::addColumn<QString>("prefix");
  QTest::addColumn<QStringList>("expected");
  // Keys containing '%' and '_' show the prefix is matched literally; with SQL LIKE semantics
  // "penvale:a_" would also match "penvale:axb".
  QTest::newRow("percent is not a wildcard") << "penvale:a%" << QStringList{"penvale:a%b", "penvale:a%c"};
  QTest::newRow("underscore is not a wildcard") << "penvale:a_" << QStringList{"penvale:a_b"};
  QTest::newRow("per-work keys") << "penvale:outline-v1:"
                                 << QStringList{"penvale:outline-v1:w1", "penvale:outline-v1:w2"};
  QTest::newRow("CJK prefix") << "penvale:资料" << QStringList{"penvale:资料:一", "penvale:资料:二"};
  QTest::newRow("no match") << "penvale:zzz" << QStringList{};
  // With an empty prefix all ten keys come back in ascending code-point order: '%' sorts before
  // '_', '_' before 'x', ASCII keys before the CJK ones, and "zz" last.
  QTest::newRow("empty prefix lists all sorted")
      << "" << QStringList{"penvale:a%b",           "penvale:a%c",
                           "penvale:a_b",           "penvale:axb",
                           "penvale:outline-v1",    "penvale:outline-v1:w1",
                           "penvale:outline-v1:w2", "penvale:资料:一",
                           "penvale:资料:二",       "zz"};
}

void TstKvStore::prefixIsLiteral() {
  QFETCH(QString, prefix);
  QFETCH(QStringList, expected);
  auto kv = KvStore::open(QStringLiteral(":memory:"));
  QVERIFY(kv);
  // Keys are inserted out of order, so any sorting seen comes from keys and entries themselves.
  // Each value is "v:" plus its key, which lets every entry be checked against its key.
  const QStringList all{"zz",
                        "penvale:axb",
                        "penvale:a_b",
                        "penvale:a%c",
                        "penvale:a%b",
                        "penvale:outline-v1",
                        "penvale:outline-v1:w2",
                        "penvale:outline-v1:w1",
                        "penvale:资料:二",
                        "penvale:资料:一"};
  for (const QString& k : all) QVERIFY(kv->set(k, QStringLiteral("v:") + k));
  QCOMPARE(kv->keys(prefix), expected);
  const auto entries = kv->entries(prefix);
  // entries must return the same keys as keys, in the same order, each paired with its own value.
  QCOMPARE(entries.size(), expected.size());
  for (int i = 0; i < entries.size(); ++i) {
    QCOMPARE(entries[i].first, expected[i]);
    QCOMPARE(entries[i].second, QStringLiteral("v:") + expected[i]);
  }
}

void TstKvStore::persistsAcrossReopen() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("kv.sqlite"));
  // Full-width spaces, CJK text, an emoji outside the Basic Multilingual Plane and a newline must
  // all survive the round trip unchanged.
  const QString text = QStringLiteral("　　第一章　风起于青萍之末 😀\n第二行");
  {
    auto kv = KvStore::open(path);
    QVERIFY(kv);
    QCOMPARE(kv->path(), path);
    QVERIFY(kv->set(QStringLiteral("penvale:资料-v1:作品"), text));
  }
  auto kv = KvStore::open(path);
  QVERIFY(kv);
  QCOMPARE(kv->value(QStringLiteral("penvale:资料-v1:作品")), text);
  // A separate read-only connection shows that the file itself is in journal mode "wal".
  auto raw = sql::Connection::open(path, nullptr, sql::Connection::Mode::ReadOnly);
  QVERIFY(raw);
  QCOMPARE(raw->select(QStringLiteral("PRAGMA journal_mode")).scalar().toString(), QStringLiteral("wal"));
}

void TstKvStore::closedStoreRefusesEverything() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  // The store sits in its own subfolder, so deleting that folder shows its files are no longer
  // held.
  const QString folder = dir.filePath(QStringLiteral("EBWebView"));
  auto kv = KvStore::open(folder + QStringLiteral("/kv.sqlite"));
  QVERIFY(kv);
  QVERIFY(kv->set(QStringLiteral("penvale:k-v1"), QStringLiteral("v")));
  kv->close();
  QVERIFY(!kv->isOpen());
  QVERIFY(!kv->get(QStringLiteral("penvale:k-v1")).has_value());
  QCOMPARE(kv->value(QStringLiteral("penvale:k-v1"), QStringLiteral("fb")), QStringLiteral("fb"));
  QVERIFY(!kv->set(QStringLiteral("penvale:k-v1"), QStringLiteral("w")));
  QVERIFY(!kv->remove(QStringLiteral("penvale:k-v1")));
  QVERIFY(kv->keys().isEmpty());
  kv->close();  // twice is harmless
  // Closed means the files are released: the log was folded in and the folder can go.
  QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/kv.sqlite-wal")));
  QVERIFY(QDir(folder).removeRecursively());
  QVERIFY(!QFileInfo::exists(folder));
}

void TstKvStore::openCreatesFoldersOrFails() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  // open must create several missing folder levels, one of them with a non-ASCII name.
  const QString nested = dir.filePath(QStringLiteral("本地/EBWebView/Default/kv.sqlite"));
  QString e;
  auto kv = KvStore::open(nested, &e);
  QVERIFY2(kv, qPrintable(e));
  QVERIFY(kv->set(QStringLiteral("k"), QStringLiteral("v")));
  QVERIFY(QFileInfo::exists(nested));

  // A plain file named "file" makes "file/kv.sqlite" impossible to create, so open must return
  // null and fill in e.
  QFile blocker(dir.filePath(QStringLiteral("file")));
  QVERIFY(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  e.clear();
  QVERIFY(!KvStore::open(dir.filePath(QStringLiteral("file/kv.sqlite")), &e));
  QVERIFY(!e.isEmpty());
}

void TstKvStore::survivesAKill() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("kv.sqlite"));
  QProcess child;
  // The child is this same executable, started with the child argument and the database path.
  child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kChildArg), path});
  QVERIFY(child.waitForFinished(60000));
#ifdef SIGKILL
  // A death by signal is reported as CrashExit, and the exit code is then not meaningful.
  QCOMPARE(child.exitStatus(), QProcess::CrashExit);
#else
  QCOMPARE(child.exitCode(), 9);
#endif
  // The child never closed the store: its write sits only in the write-ahead log.
  QVERIFY(QFileInfo::exists(path + QStringLiteral("-wal")));
  // Reopening must recover the child's write from the write-ahead log left on disk.
  auto kv = KvStore::open(path);
  QVERIFY(kv);
  QCOMPARE(kv->get(kDraftKey), std::optional<QString>(kDraftText));
  kv->close();
  auto raw = sql::Connection::open(path, nullptr);
  QVERIFY(raw);
  // SQLite's integrity_check returns the single row "ok" when it finds no corruption.
  QCOMPARE(raw->select(QStringLiteral("PRAGMA integrity_check")).scalar().toString(), QStringLiteral("ok"));
}

int main(int argc, char** argv) {
  // The kill test runs this executable again as the process that dies.
  if (argc == 3 && std::strcmp(argv[1], kChildArg) == 0) return writeAndDie(argv[2]);
  // Only the parent reaches this setup, because the child returns before it.
  penvale::testing::initTestEnvironment();
  QCoreApplication app(argc, argv);
  TstKvStore tc;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&tc, argc, argv);
}

#include "tst_kvstore.moc"
