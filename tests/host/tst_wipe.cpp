/*
 * Tests runPendingWipe, which, when a wipe-pending marker is in the local folder, deletes the
 * EBWebView and WebView2 profile folders there. WipeHooks let a test replace the folder removal
 * and the wait between attempts, so retries run at once and deletes can be made to fail on
 * purpose. Each report is checked for the folders deleted and remaining and for whether the marker
 * was found and removed; a marker stays whenever a folder remains, so the wipe is tried again next
 * start.
 */
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "host/wipe.h"
#include "testenv.h"

using namespace penvale::host;

namespace {

// Parent folders are made first; one byte is written so the file is not empty.
void makeFile(const QString& path) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write("x");
}

// A profile folder with something nested, as the real one has.
void makeProfile(const QString& dir) {
  // One file at the top and one three levels down, so only a recursive removal can delete the
  // profile.
  makeFile(dir + u"/penvale-kv.sqlite");
  makeFile(dir + u"/Default/Cache/data_0");
}

}  // namespace

class TestWipe : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void wipe_data();
  void wipe();
  void retries_data();
  void retries();
  void readOnlyFolderStays();
  void noLocalFolderIsSkipped();
};

// Rows pair which profile folders exist with which ones must be reported deleted.
void TestWipe::wipe_data() {
  QTest::addColumn<bool>("marker");
  QTest::addColumn<QStringList>("present");
  QTest::addColumn<QStringList>("deleted");

  // The two folder names the wipe looks for; the expected deleted list keeps this order.
  const QStringList both{u"EBWebView"_qs, u"WebView2"_qs};
  QTest::newRow("marker and both folders: all gone") << true << both << both;
  QTest::newRow("marker without folders: only the marker") << true << QStringList{} << QStringList{};
  QTest::newRow("marker and one folder")
      << true << QStringList{u"WebView2"_qs} << QStringList{u"WebView2"_qs};
  // Without the marker nothing is deleted, even though both folders exist.
  QTest::newRow("no marker: nothing touched") << false << both << QStringList{};
}

void TestWipe::wipe() {
  QFETCH(bool, marker);
  QFETCH(QStringList, present);
  QFETCH(QStringList, deleted);
  QTemporaryDir tmp;
  const QString local = tmp.path() + u"/com.penvale.app";
  QDir().mkpath(local);
  for (const QString& name : present) makeProfile(local + u'/' + name);
  if (marker) makeFile(local + u"/wipe-pending");
  // A file outside the profile folders must survive every row.
  makeFile(local + u"/other.txt");  // the wipe touches only the profile folders

  int waits = 0;
  // removeTree is left unset and only waits are counted.
  const WipeReport report = runPendingWipe(local, {{}, [&](int) { ++waits; }});

  QCOMPARE(report.markerFound, marker);
  QStringList expectedDeleted;
  for (const QString& name : deleted) expectedDeleted << local + u'/' + name;
  QCOMPARE(report.deleted, expectedDeleted);
  QVERIFY(report.remaining.isEmpty());
  QCOMPARE(report.markerRemoved, marker);
  QVERIFY(!QFileInfo::exists(local + u"/wipe-pending"));
  for (const QString& name : present)
    QCOMPARE(QFileInfo::exists(local + u'/' + name), !deleted.contains(name));
  QVERIFY(QFileInfo::exists(local + u"/other.txt"));
  // No waits at all: each folder that exists goes on its first attempt.
  QCOMPARE(waits, 0);
}

void TestWipe::retries_data() {
  QTest::addColumn<int>("failures");  // failed attempts on EBWebView before it goes
  QTest::addColumn<int>("attempts");
  QTest::addColumn<bool>("gone");

  // Attempts stop at ten, e.g. 1000 planned failures give 10 tries and 9 waits.
  QTest::newRow("gives way on the third attempt") << 2 << 3 << true;
  QTest::newRow("gives way on the last attempt") << 9 << 10 << true;
  QTest::newRow("never gives way: kept with the marker") << 1000 << 10 << false;
}

void TestWipe::retries() {
  QFETCH(int, failures);
  QFETCH(int, attempts);
  QFETCH(bool, gone);
  QTemporaryDir tmp;
  const QString local = tmp.path();
  const QString stubborn = local + u"/EBWebView";
  makeProfile(stubborn);
  makeProfile(local + u"/WebView2");
  makeFile(local + u"/wipe-pending");

  int tries = 0;
  QList<int> waits;
  WipeHooks hooks;
  // Fails for EBWebView while tries is at most failures, and otherwise removes for real, so
  // WebView2 is always deleted.
  hooks.removeTree = [&](const QString& path) {
    // A locked file inside the folder: the delete fails until the lock is released.
    if (path == stubborn && ++tries <= failures) return false;
    return QDir(path).removeRecursively();
  };
  // Records each wait in milliseconds instead of sleeping.
  hooks.wait = [&](int ms) { waits << ms; };
  // The warning is expected only in the row where EBWebView never goes.
  if (!gone) {
    QTest::ignoreMessage(
        QtWarningMsg,
        qPrintable(u"[wipe] folder still present after 10 attempts, kept for the next start: "_qs +
                   stubborn));
  }

  const WipeReport report = runPendingWipe(local, hooks);

  QCOMPARE(tries, attempts);
  // One 300 ms wait between consecutive attempts, none after the last, e.g. 3 attempts give two
  // waits of 300.
  QCOMPARE(waits, QList<int>(attempts - 1, 300));
  QCOMPARE(QFileInfo::exists(stubborn), !gone);
  QVERIFY(!QFileInfo::exists(local + u"/WebView2"));
  QCOMPARE(report.remaining, gone ? QStringList{} : QStringList{stubborn});
  // The marker goes only with the last folder, so a failed wipe is tried again next start.
  QCOMPARE(QFileInfo::exists(local + u"/wipe-pending"), !gone);
  QCOMPARE(report.markerRemoved, gone);
}

void TestWipe::readOnlyFolderStays() {
  // Root ignores the folder permissions set below, so the delete would succeed and the test would
  // prove nothing.
  if (::geteuid() == 0) QSKIP("permissions do not stop root from deleting; covered by retries()");
  QTemporaryDir tmp;
  const QString local = tmp.path();
  const QString locked = local + u"/EBWebView/Default";
  makeFile(locked + u"/Cookies");
  makeFile(local + u"/wipe-pending");
  // Without write permission on Default, its entries cannot be removed, so every real attempt
  // fails.
  QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));

  int waits = 0;
  QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^\\[wipe\\] folder still present"_qs));
  const WipeReport report = runPendingWipe(local, {{}, [&](int) { ++waits; }});
  // Write permission is restored so the temporary folder can be removed at the end.
  QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

  // Nine waits means ten attempts, all failing.
  QCOMPARE(waits, 9);
  QCOMPARE(report.remaining, QStringList{local + u"/EBWebView"});
  QVERIFY(QFileInfo::exists(local + u"/wipe-pending"));
}

void TestWipe::noLocalFolderIsSkipped() {
  // With no local folder there is nothing to look at: the removal hook would end the run with
  // qFatal, and no marker is reported.
  const WipeReport report = runPendingWipe(std::nullopt, {[](const QString&) {
                                                            qFatal("nothing may be deleted");
                                                            return false;
                                                          },
                                                          {}});
  QVERIFY(!report.markerFound);
}

PENVALE_TEST_MAIN(TestWipe)
#include "tst_wipe.moc"
