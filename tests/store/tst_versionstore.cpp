// Chapter versions in a real library file: recording, thinning, listing and reading.
#include <QtTest>

#include "store/versionstore.h"
#include "testenv.h"
#include "workstore_fixture.h"

using namespace penvale;
using namespace penvale::testing;

namespace {

// Times are in milliseconds, like the clock's nowMs() and the created_at column.
constexpr qint64 kSec = 1000;
constexpr qint64 kMin = 60 * kSec;
constexpr qint64 kHour = 60 * kMin;
constexpr qint64 kDay = 24 * kHour;

// A version store over the fixture's database and manual clock, with helpers that plant rows of
// any age and count them.
struct VersionEnv : StoreEnv {
  VersionStore versions{db, clock};

  // A row written straight into the table, for times a recording cannot give.
  void insertAt(const QString& chapterId, qint64 createdAt, const QString& title = QStringLiteral("t")) {
    // The store must be attached to a database before rows are written beside it.
    QVERIFY(versions.isHosted());
    // The table is created if missing, so rows can be planted before the store has recorded
    // anything.
    exec(
        QStringLiteral("CREATE TABLE IF NOT EXISTS chapter_versions (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "chapter_id TEXT NOT NULL, title TEXT NOT NULL, content TEXT NOT NULL, "
                       "chars INTEGER NOT NULL, created_at INTEGER NOT NULL)"));
    exec(QStringLiteral("INSERT INTO chapter_versions (chapter_id, title, content, chars, created_at) "
                        "VALUES ($1, $2, '<p>x</p>', 1, $3)"),
         {chapterId, title, createdAt});
  }
  // Counts rows directly, without the 500-entry limit of listVersions.
  int rows(const QString& chapterId) {
    return scalar(QStringLiteral("SELECT COUNT(*) FROM chapter_versions WHERE chapter_id = $1"), {chapterId})
        .toInt();
  }
};

// The chapter's own id is a dummy. Each version is filed under the id passed to the store
// alongside it.
Chapter chapterText(const QString& title, const QString& html, qint64 chars) {
  return chapter(QStringLiteral("ignored"), title, html, chars);
}

}  // namespace

class TstVersionStore : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void steadyTypingKeepsTheNewest99();
  void thirtyDayBoundary();
  void spacing_data();
  void spacing();
  void pruneAllThinsEveryChapter();
  void listAndRead();
  void listStopsAt500();
  void keepInHistory();
  void failedWriteIsReportedNotThrown();
  void noDatabaseGivesNothing();
};

void TstVersionStore::steadyTypingKeepsTheNewest99() {
  VersionEnv env;
  // 120 versions inside one minute, each recorded (and thinned) as the autosave would.
  for (int i = 1; i <= 120; ++i) {
    QVERIFY(env.versions.recordVersion(
        chapterText(QStringLiteral("v%1").arg(i), QStringLiteral("<p>%1</p>").arg(i), i),
        QStringLiteral("c1")));
    // At 500 ms apart, the 120 versions span under a minute, so every one lies within 3 minutes of
    // the others.
    env.clock.advance(500);
  }
  const QList<VersionEntry> list = env.versions.listVersions(QStringLiteral("c1"));
  // Only the newest 99 remain, v22 to v120 (120 − 99 + 1 = 22). The older ones lie less than 3
  // minutes from a kept version and are thinned.
  QCOMPARE(list.size(), 99);
  QCOMPARE(list.first().title, QStringLiteral("v120"));
  QCOMPARE(list.last().title, QStringLiteral("v22"));
  QCOMPARE(env.versions.versionCount(QStringLiteral("c1")), 99);
  QCOMPARE(env.integrity(), QStringLiteral("ok"));
}

void TstVersionStore::thirtyDayBoundary() {
  VersionEnv env;
  const qint64 now = env.clock.nowMs();
  env.insertAt(QStringLiteral("c1"), now - 30 * kDay, QStringLiteral("exactly 30 days"));
  env.insertAt(QStringLiteral("c1"), now - 30 * kDay - 1, QStringLiteral("a millisecond older"));
  // The 30-day limit applies even with only two rows, far below 99. Exactly 30 days old is kept,
  // one millisecond older is removed, and the return value counts removals.
  QCOMPARE(env.versions.pruneAllVersions(), 1);
  const QList<VersionEntry> list = env.versions.listVersions(QStringLiteral("c1"));
  QCOMPARE(list.size(), 1);
  QCOMPARE(list.first().title, QStringLiteral("exactly 30 days"));
}

// 99 versions from the last 99 seconds fill the always-kept part; the extra versions,
// given by age, are then kept (k) or dropped (d) by the spacing of their age.
void TstVersionStore::spacing_data() {
  QTest::addColumn<QList<qint64>>("ages");
  QTest::addColumn<QString>("expected");
  const qint64 last = 98 * kSec;  // age of the 99th, the first anchor
  // The gap is measured from the last kept version. last+3min−1 is too close to the anchor;
  // last+3min is kept; last+4min is only 1 min after that and is dropped; last+6min is 3 min after
  // it and is kept.
  QTest::newRow("within 3 h: 3 min from the last kept, not from the last dropped")
      << QList<qint64>{last + 3 * kMin - 1, last + 3 * kMin, last + 4 * kMin, last + 6 * kMin} << u"dkdk"_qs;
  // From 3 h to 24 h old the gap is 20 min. 4h is kept, 4h20m−1 is too close, 4h20m is kept, and
  // 4h25m is only 5 min after it.
  QTest::newRow("3 h to 24 h: 20 min")
      << QList<qint64>{4 * kHour, 4 * kHour + 20 * kMin - 1, 4 * kHour + 20 * kMin, 4 * kHour + 25 * kMin}
      << u"kdkd"_qs;
  // The band is chosen by each version's own age and includes its edge: at exactly 3 h, a 3-minute
  // gap after 2h57m is enough.
  QTest::newRow("exactly 3 h old still needs only 3 min")
      << QList<qint64>{2 * kHour + 57 * kMin, 3 * kHour} << u"kk"_qs;
  // At 3h3m, 6 min after the kept 2h57m falls short of the 20 min that band needs.
  QTest::newRow("just over 3 h needs 20 min")
      << QList<qint64>{2 * kHour + 57 * kMin, 3 * kHour + 3 * kMin} << u"kd"_qs;
  // Past a day the gap is one day. 3d−1 is too close to 2d, 3d is kept, and 29d is far from 3d and
  // still under the 30-day limit.
  QTest::newRow("older than a day: one day")
      << QList<qint64>{2 * kDay, 3 * kDay - 1, 3 * kDay, 29 * kDay} << u"kdkk"_qs;
}

void TstVersionStore::spacing() {
  QFETCH(QList<qint64>, ages);
  QFETCH(QString, expected);
  VersionEnv env;
  const qint64 now = env.clock.nowMs();
  env.exec(u"BEGIN"_qs);
  for (int i = 0; i < 99; ++i) env.insertAt(QStringLiteral("c1"), now - i * kSec, QStringLiteral("recent"));
  // Extra versions are titled by their index, so the kept ones can be found in the list
  // afterwards.
  for (int i = 0; i < ages.size(); ++i) env.insertAt(QStringLiteral("c1"), now - ages[i], QString::number(i));
  env.exec(u"COMMIT"_qs);
  // pruneAllVersions returns how many rows it removed, which must equal the number of 'd' marks.
  QCOMPARE(env.versions.pruneAllVersions(), int(expected.count(u'd')));
  QString got;
  const QList<VersionEntry> list = env.versions.listVersions(QStringLiteral("c1"));
  for (int i = 0; i < ages.size(); ++i) {
    bool kept = false;
    for (const VersionEntry& e : list) kept = kept || e.title == QString::number(i);
    got += kept ? u'k' : u'd';
  }
  QCOMPARE(got, expected);
  QCOMPARE(list.size(), 99 + int(expected.count(u'k')));
}

void TstVersionStore::pruneAllThinsEveryChapter() {
  VersionEnv env;
  const qint64 now = env.clock.nowMs();
  // A quote in an id must reach the database as data, never as SQL text.
  const QStringList chapters{u"c1"_qs, u"c'2) OR 1=1 --"_qs, u"c3"_qs};
  env.exec(u"BEGIN"_qs);
  // Two chapters get 120 versions 100 ms apart, all within 12 s, so each keeps its newest 99 and
  // loses 21. The third chapter has only 5.
  for (int i = 0; i < 120; ++i) {
    env.insertAt(chapters[0], now - i * 100);
    env.insertAt(chapters[1], now - i * 100);
  }
  for (int i = 0; i < 5; ++i) env.insertAt(chapters[2], now - i * 100);
  env.exec(u"COMMIT"_qs);
  // 21 + 21 = 42 removed, with each chapter thinned on its own, even the one whose id holds a
  // quote.
  QCOMPARE(env.versions.pruneAllVersions(), 42);
  QCOMPARE(env.rows(chapters[0]), 99);
  QCOMPARE(env.rows(chapters[1]), 99);
  QCOMPARE(env.rows(chapters[2]), 5);
  // A second run finds nothing left to remove.
  QCOMPARE(env.versions.pruneAllVersions(), 0);
  QCOMPARE(env.integrity(), QStringLiteral("ok"));
}

void TstVersionStore::listAndRead() {
  VersionEnv env;
  const QString html = QStringLiteral("<p>　　第一段</p><p>第二段</p>");
  QVERIFY(env.versions.recordVersion(chapterText(u"第一章"_qs, html, 6), u"c1"_qs));
  // This clock reading is the created_at the list must report for the first version.
  const qint64 first = env.clock.nowMs();
  env.clock.advance(kSec);
  QVERIFY(env.versions.recordVersion(chapterText(u"第一章 改"_qs, u"<p>新</p>"_qs, 1), u"c1"_qs));
  QVERIFY(env.versions.recordVersion(chapterText(u"别的章"_qs, u"<p>别</p>"_qs, 1), u"c2"_qs));

  const QList<VersionEntry> list = env.versions.listVersions(u"c1"_qs);
  QCOMPARE(list.size(), 2);
  QCOMPARE(list[0].title, u"第一章 改"_qs);
  // The older entry carries its chapter id, title, char count 6 and that creation time; only its
  // id is taken from what was returned.
  QCOMPARE(list[1], (VersionEntry{list[1].id, u"c1"_qs, u"第一章"_qs, 6, first}));
  // The list is newest first, and ids grow with each record.
  QVERIFY(list[0].id > list[1].id);

  QCOMPARE(env.versions.readVersion(list[1].id), (VersionText{u"第一章"_qs, html, 6}));
  // An id that was never issued gives nullopt, not an empty text.
  QCOMPARE(env.versions.readVersion(list[0].id + 1000), std::nullopt);
  QCOMPARE(env.versions.listVersions(u"nobody"_qs).size(), 0);
}

void TstVersionStore::listStopsAt500() {
  VersionEnv env;
  const qint64 now = env.clock.nowMs();
  env.exec(u"BEGIN"_qs);
  // 520 versions 1 ms apart, titled by their age, so the newest is "0".
  for (int i = 0; i < 520; ++i) env.insertAt(u"c1"_qs, now - i, QString::number(i));
  env.exec(u"COMMIT"_qs);
  const QList<VersionEntry> list = env.versions.listVersions(u"c1"_qs);
  // Only the newest 500 are listed, titles 0 to 499, and versionCount reports the same 500 rather
  // than 520.
  QCOMPARE(list.size(), 500);
  QCOMPARE(list.first().title, u"0"_qs);
  QCOMPARE(list.last().title, u"499"_qs);
  QCOMPARE(env.versions.versionCount(u"c1"_qs), 500);
}

void TstVersionStore::keepInHistory() {
  VersionEnv env;
  const Chapter now = chapterText(u"第一章"_qs, u"<p>刚打的字</p>"_qs, 4);
  QVERIFY(env.versions.keepInHistory(now, u"c1"_qs));
  QCOMPARE(env.rows(u"c1"_qs), 1);
  // Already the newest version: nothing is added.
  QVERIFY(env.versions.keepInHistory(now, u"c1"_qs));
  QCOMPARE(env.rows(u"c1"_qs), 1);
  // Within a second of the last capture and still kept: the store has no throttle.
  env.clock.advance(300);
  QVERIFY(env.versions.keepInHistory(chapterText(u"第一章"_qs, u"<p>刚打的字。</p>"_qs, 5), u"c1"_qs));
  QCOMPARE(env.rows(u"c1"_qs), 2);
  // The newest version holds the content with the added full stop.
  QCOMPARE(env.versions.readVersion(env.versions.listVersions(u"c1"_qs).first().id)->content,
           u"<p>刚打的字。</p>"_qs);
}

void TstVersionStore::failedWriteIsReportedNotThrown() {
  VersionEnv env;
  QVERIFY(env.versions.recordVersion(chapterText(u"t"_qs, u"<p>a</p>"_qs, 1), u"c1"_qs));
  // The trigger makes every insert into chapter_versions fail with an SQL error.
  env.exec(
      u"CREATE TRIGGER refuse BEFORE INSERT ON chapter_versions BEGIN SELECT RAISE(ABORT, 'disk is full'); END"_qs);
  QTest::ignoreMessage(QtWarningMsg, startsWith(u"[storage] 写入章节版本失败"_qs));
  QVERIFY(!env.versions.recordVersion(chapterText(u"t"_qs, u"<p>b</p>"_qs, 1), u"c1"_qs));
  QTest::ignoreMessage(QtWarningMsg, startsWith(u"[storage] 写入章节版本失败"_qs));
  QVERIFY(!env.versions.keepInHistory(chapterText(u"t"_qs, u"<p>c</p>"_qs, 1), u"c1"_qs));
  // Only the first version remains. Both failures returned false with a warning; neither threw.
  QCOMPARE(env.rows(u"c1"_qs), 1);
  // No transaction is left open after the failed writes.
  QVERIFY(!env.sql().inTransaction());
}

void TstVersionStore::noDatabaseGivesNothing() {
  // Without a database, every call gives false, an empty list, zero or nullopt, and none of them
  // fails.
  StoreEnv env(false);
  VersionStore versions(env.db, env.clock);
  QVERIFY(!versions.isHosted());
  QVERIFY(!versions.recordVersion(chapterText(u"t"_qs, u"<p>a</p>"_qs, 1), u"c1"_qs));
  QCOMPARE(versions.listVersions(u"c1"_qs).size(), 0);
  QCOMPARE(versions.versionCount(u"c1"_qs), 0);
  QCOMPARE(versions.readVersion(1), std::nullopt);
  QCOMPARE(versions.pruneAllVersions(), 0);
}

PENVALE_TEST_MAIN(TstVersionStore)
#include "tst_versionstore.moc"
