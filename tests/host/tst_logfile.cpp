#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include "core/log.h"
#include "host/logfile.h"
#include "host/places.h"
#include "manual_time.h"
#include "temp_places.h"
#include "testenv.h"

using namespace penvale;
using namespace penvale::host;

namespace {

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class TestLogFile : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void rotatesAtTheBound_data();
  void rotatesAtTheBound();
  void longLineIsCutAtACharacter();
  void handlerWritesUnderTheLocalFolder();
  void noLocalFolderNoFile();
};

void TestLogFile::rotatesAtTheBound_data() {
  QTest::addColumn<int>("files");
  QTest::newRow("three files") << 3;
  QTest::newRow("one file") << 1;
}

void TestLogFile::rotatesAtTheBound() {
  QFETCH(int, files);
  QTemporaryDir tmp;
  const qint64 maxBytes = 100;
  QList<QByteArray> written;
  // Two instances one after the other, as two runs of the program: the second continues the
  // first one's file instead of starting a new one or growing it past the bound.
  for (int run = 0; run < 2; ++run) {
    RotatingLogFile log(tmp.path(), maxBytes, files);
    for (int i = 0; i < 15; ++i) {
      const QByteArray line =
          "line " + QByteArray::number(run * 100 + i).rightJustified(3, '0') + " ..........";
      QVERIFY(log.append(line));
      written << line + '\n';
    }
  }

  RotatingLogFile names(tmp.path(), maxBytes, files);
  QVERIFY(!QFileInfo::exists(names.path(files)));
  QByteArray kept;
  for (int i = files - 1; i >= 0; --i) {
    const QByteArray part = readAll(names.path(i));
    QVERIFY2(!part.isEmpty(), qPrintable(names.path(i)));
    QVERIFY(part.size() <= maxBytes);
    // Rotated files were filled up to the bound, not rotated early.
    if (i > 0) QVERIFY(part.size() > maxBytes - written.first().size());
    kept += part;
  }
  // What is kept is the newest lines, whole and in order.
  QByteArray tail;
  for (qsizetype i = written.size() - 1; i >= 0 && tail.size() < kept.size(); --i) tail.prepend(written[i]);
  QCOMPARE(kept, tail);
  QCOMPARE(QDir(tmp.path()).entryList(QDir::Files).size(), files);
}

void TestLogFile::longLineIsCutAtACharacter() {
  QTemporaryDir tmp;
  RotatingLogFile log(tmp.path(), 10, 2);
  QVERIFY(log.append(QStringLiteral("一二三四五").toUtf8()));  // 15 bytes, 3 per character
  QCOMPARE(QString::fromUtf8(readAll(log.path())), QStringLiteral("一二三\n"));
}

void TestLogFile::handlerWritesUnderTheLocalFolder() {
  testing::TempPlaces tp;
  const Places places(tp.env());
  testing::ManualClock clock;  // 2026-01-01 08:00 in Asia/Shanghai
  QVERIFY(installLogFile(places, clock));

  // Ignoring it in the test log also shows that the message still reaches the handler before ours.
  const QString message = QStringLiteral("[storage] 打开数据库失败：disk I/O error");
  QTest::ignoreMessage(QtWarningMsg, qPrintable(message));
  qCWarning(lcStore).noquote() << message;
  clock.advance(1500);
  QTest::ignoreMessage(QtInfoMsg, "[draft] two\nlines");
  qCInfo(lcWorkspace).noquote() << "[draft] two\nlines";
  uninstallLogFile();
  QTest::ignoreMessage(QtWarningMsg, "after");
  qCWarning(lcStore) << "after";

  const QString file = tp.local() + QStringLiteral("/logs/penvale.log");
  QCOMPARE(
      QString::fromUtf8(readAll(file)),
      QStringLiteral("2026-01-01 08:00:00.000 W penvale.store: [storage] 打开数据库失败：disk I/O error\n"
                     "2026-01-01 08:00:01.500 I penvale.logic.workspace: [draft] two\\nlines\n"));
}

void TestLogFile::noLocalFolderNoFile() {
  testing::TempPlaces tp;
  PlatformEnv env = tp.env();
  env.os = PlatformEnv::Os::Windows;  // without LOCALAPPDATA there is no local folder
  const Places places(env);
  QVERIFY(!logDir(places));
  QVERIFY(!installLogFile(places));
}

PENVALE_TEST_MAIN(TestLogFile)
#include "tst_logfile.moc"
