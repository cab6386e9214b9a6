#pragma once
// Common set-up of every test executable: test mode for standard paths, a pinned time
// zone, a throw-away folder for the test's files.
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtGlobal>

namespace penvale::testing {

/// Call first in main(): pins TZ and enables QStandardPaths test mode.
inline void initTestEnvironment() {
  qputenv("TZ", "Asia/Shanghai");
  QStandardPaths::setTestModeEnabled(true);
}

}  // namespace penvale::testing

/// Like QTEST_GUILESS_MAIN / QTEST_MAIN with the common set-up above.
#define PENVALE_TEST_MAIN(TestClass)         \
  int main(int argc, char** argv) {          \
    penvale::testing::initTestEnvironment(); \
    QCoreApplication app(argc, argv);        \
    TestClass tc;                            \
    QTEST_SET_MAIN_SOURCE_PATH               \
    return QTest::qExec(&tc, argc, argv);    \
  }

#define PENVALE_TEST_GUI_MAIN(TestClass)     \
  int main(int argc, char** argv) {          \
    penvale::testing::initTestEnvironment(); \
    qputenv("QT_QPA_PLATFORM", "offscreen"); \
    QApplication app(argc, argv);            \
    TestClass tc;                            \
    QTEST_SET_MAIN_SOURCE_PATH               \
    return QTest::qExec(&tc, argc, argv);    \
  }
