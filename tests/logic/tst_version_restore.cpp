// Restoring a saved version into the open chapter of a real session: the text it replaces,
// typed seconds ago and not yet captured, stays in the history.
#include <QtTest>

#include "app_session_fixture.h"
#include "logic/safety/version_restore.h"
#include "store/versionstore.h"
#include "testenv.h"

using namespace penvale;
using namespace penvale::testing;

namespace {

// This is the sample's stored text of c1, which the desk records as its one saved version.
const QString kSaved = QStringLiteral("<p>开头五个字</p>");
const QString kTyped = QStringLiteral("<p>开头五个字，又打了几个</p>");

// The escaped text is anchored at the start, so a warning matches when it begins with that line,
// whatever follows.
QRegularExpression startsWith(const QString& line) {
  return QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(line));
}

// The desk opens the sample with c1 selected and records c1's stored text as one version. A second
// later it types kTyped, so the typed text exists only in the editor, neither saved nor in the
// history.
struct RestoreDesk : Session {
  std::unique_ptr<VersionStore> versions;
  RestoreDesk() {
    openSample();
    app->selectChapter(QStringLiteral("c1"));
    // The version store uses the session's database and manual clock, so its rows and timestamps
    // follow the session.
    versions = std::make_unique<VersionStore>(ctx->db(), clock);
    QVERIFY(versions->recordVersion(*app->currentChapter(), QStringLiteral("c1")));
    clock.advance(1000);
    type(kTyped);  // inside the save delay: neither saved nor captured
  }
  // Restoring always offers kSaved, with its character count, as the version text for the given
  // chapter.
  safety::RestoreOutcome restore(const QString& chapterId) {
    return safety::restoreVersion(*app, *versions, prompter, chapterId, kSaved, text::chapterChars(kSaved));
  }
};

}  // namespace

class TstVersionRestore : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void replacedTextStaysInHistory();
  void nothingIsOverwrittenWhenTheHistoryFails();
  void onlyTheCurrentChapter();
};

void TstVersionRestore::replacedTextStaysInHistory() {
  RestoreDesk d;
  QCOMPARE(d.restore(u"c1"_qs), safety::RestoreOutcome::Restored);
  QCOMPARE(d.app->currentChapter()->content, kSaved);
  QCOMPARE(d.storedContent(u"c1"_qs), kSaved);
  // Two entries: the recorded version plus the typed text kept just before it was overwritten;
  // first() is that kept entry.
  const QList<VersionEntry> list = d.versions->listVersions(u"c1"_qs);
  QCOMPARE(list.size(), 2);
  const auto kept = d.versions->readVersion(list.first().id);
  QVERIFY(kept);
  QCOMPARE(kept->content, kTyped);
  QCOMPARE(kept->chars, text::chapterChars(kTyped));
  QCOMPARE(kept->title, u"第一章"_qs);

  // Restoring again keeps the restored text it replaces; a third time adds nothing, since
  // that text is the newest version by then.
  d.clock.advance(1000);
  QCOMPARE(d.restore(u"c1"_qs), safety::RestoreOutcome::Restored);
  QCOMPARE(d.versions->listVersions(u"c1"_qs).size(), 3);
  QCOMPARE(d.versions->readVersion(d.versions->listVersions(u"c1"_qs).first().id)->content, kSaved);
  QCOMPARE(d.restore(u"c1"_qs), safety::RestoreOutcome::Restored);
  QCOMPARE(d.versions->listVersions(u"c1"_qs).size(), 3);
}

// The trigger makes every insert into chapter_versions fail. The restore must then report
// KeepFailed, alert the user and leave both the typed text and the one version untouched.
void TstVersionRestore::nothingIsOverwrittenWhenTheHistoryFails() {
  RestoreDesk d;
  QVERIFY(d.db().script(
      u"CREATE TRIGGER refuse BEFORE INSERT ON chapter_versions BEGIN SELECT RAISE(ABORT, 'disk full'); END"_qs));
  // ignoreMessage also makes the test fail if this storage warning is never printed.
  QTest::ignoreMessage(QtWarningMsg, startsWith(u"[storage] 写入章节版本失败"_qs));
  QCOMPARE(d.restore(u"c1"_qs), safety::RestoreOutcome::KeepFailed);
  QCOMPARE(d.prompter.alerts, QStringList{safety::kRestoreKeepFailed});
  QCOMPARE(d.app->currentChapter()->content, kTyped);
  QCOMPARE(d.versions->listVersions(u"c1"_qs).size(), 1);
}

// A restore aimed at a chapter that is not open is refused; neither chapter changes and no version
// is added.
void TstVersionRestore::onlyTheCurrentChapter() {
  RestoreDesk d;
  QTest::ignoreMessage(QtWarningMsg, startsWith(u"[app] 历史版本不属于当前章节"_qs));
  QCOMPARE(d.restore(u"c2"_qs), safety::RestoreOutcome::ChapterNotCurrent);
  QCOMPARE(d.app->currentChapter()->content, kTyped);
  QCOMPARE(d.app->findChapter(u"c2"_qs)->content, u"<p>中间</p>"_qs);
  QCOMPARE(d.versions->listVersions(u"c1"_qs).size(), 1);
}

PENVALE_TEST_MAIN(TstVersionRestore)
#include "tst_version_restore.moc"
