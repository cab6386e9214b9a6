// The chapter tree's events run against a real library: what reaches the database at once.
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "core/text.h"
#include "logic/workspace/app.h"
#include "logic/workspace/library.h"
#include "logic/workspace/tree_actions.h"
#include "manual_time.h"
#include "store/kvstore.h"
#include "store/libdb.h"
#include "store/sqlite.h"
#include "store/workstore.h"
#include "testenv.h"

using namespace penvale;

namespace {

struct Folders {
  QTemporaryDir tmp;
  host::PlatformEnv env() const {
    const QString root = tmp.path();
    QDir().mkpath(root + QStringLiteral("/program"));
    host::PlatformEnv e;
    e.programDir = [root]() -> QString { return root + QStringLiteral("/program"); };
    e.env = [root](const char* name) -> QString {
      const QByteArray n(name);
      if (n == "XDG_DATA_HOME") return root + QStringLiteral("/data");
      if (n == "XDG_STATE_HOME") return root + QStringLiteral("/state");
      return {};
    };
    e.homeDir = root + QStringLiteral("/home");
    e.tempDir = root + QStringLiteral("/tmp");
    e.os = host::PlatformEnv::Os::Linux;
    return e;
  }
};

class ScriptedPrompter final : public Prompter {
 public:
  void alert(const QString& text) override { alerts << text; }
  bool confirm(const QString& text) override {
    questions << text;
    return answers.isEmpty() ? true : answers.takeFirst();
  }
  QStringList alerts, questions;
  QList<bool> answers;
};

class RecordingSafety final : public SafetyHooks {
 public:
  void captureVersion(const QString&, const Chapter& chapter) override { captured << chapter.content; }
  void autoBackup(const QString&, const WorkDoc&, bool forced) override {
    backups << forced;
    if (forced) summary = {summary.count + 1, backupAt};
  }
  BackupSummary listBackups(const QString&) override { return summary; }
  int versionCount(const QString&, const QString&) override { return 0; }
  QStringList captured;
  QList<bool> backups;
  BackupSummary summary;
  qint64 backupAt = 0;
};

Chapter chapter(const QString& id, const QString& title, const QString& content) {
  Chapter c;
  c.id = id;
  c.title = title;
  c.content = content;
  c.chars = text::chapterChars(content);
  c.updatedAt = 1;
  return c;
}

WorkDoc sampleDoc() {
  WorkDoc doc;
  doc.title = QStringLiteral("长夜");
  doc.volumes = {
      Volume{QStringLiteral("v1"),
             QStringLiteral("第一卷"),
             {chapter(QStringLiteral("c1"), QStringLiteral("第一章"), QStringLiteral("<p>开头五个字</p>")),
              chapter(QStringLiteral("c2"), QStringLiteral("第二章"), QStringLiteral("<p>中间</p>")),
              chapter(QStringLiteral("c3"), QStringLiteral("第三章"), QStringLiteral("<p>结尾</p>"))}}};
  return doc;
}

// 2026-01-01 08:00 in the pinned zone (UTC+8).
constexpr qint64 kStart = 1767225600000;

struct Session {
  Folders folders;
  testing::ManualClock clock{kStart};
  testing::ManualScheduler scheduler{clock};
  std::unique_ptr<Library> library;
  ScriptedPrompter prompter;
  RecordingSafety safety;
  std::unique_ptr<App> app;
  QString workId;

  Session() { boot(); }
  void boot(QList<std::function<void()>> wipers = {}) {
    crash();
    library = std::make_unique<Library>(LibraryOptions{folders.env(), &clock, &scheduler, {}});
    library->start();
    app = std::make_unique<App>(*library, prompter, AppOptions{std::move(wipers), &safety, {}});
    app->start();
  }
  /// Drops the session without any closing step, as a crash would.
  void crash() {
    app.reset();
    library.reset();
  }
  void openSample() {
    if (workId.isEmpty()) {
      workId = library->works().createWork(QStringLiteral("长夜"));
      QVERIFY(!workId.isEmpty());
      QCOMPARE(library->works().writeAll(sampleDoc(), workId), kStorageLabelSqlite);
    }
    QVERIFY(app->openWork(workId));
  }
  sql::Connection& db() { return *library->db().get(); }
  QString storedContent(const QString& id) {
    return db()
        .select(QStringLiteral("SELECT content FROM chapters WHERE id = $1"), {id})
        .scalar()
        .toString();
  }
  QString storedTitle(const QString& id) {
    return db().select(QStringLiteral("SELECT title FROM chapters WHERE id = $1"), {id}).scalar().toString();
  }
  QString storedStructure() {
    return db()
        .select(QStringLiteral("SELECT payload FROM book WHERE id = $1"), {workId})
        .scalar()
        .toString();
  }
  /// Makes every chapter write fail inside the database, so the store falls back.
  void breakChapterWrites() {
    QVERIFY(db().script(QStringLiteral(
        "CREATE TRIGGER no_ins BEFORE INSERT ON chapters BEGIN SELECT RAISE(FAIL, 'disk full'); END;"
        "CREATE TRIGGER no_upd BEFORE UPDATE ON chapters BEGIN SELECT RAISE(FAIL, 'disk full'); END;")));
  }
  void mendChapterWrites() {
    QVERIFY(db().script(QStringLiteral("DROP TRIGGER no_ins; DROP TRIGGER no_upd;")));
  }
  void type(const QString& html) { app->onEditorUpdate(html, text::chapterChars(html)); }
  std::optional<QString> kv(const QString& key) { return library->kv().get(key); }
};

}  // namespace

class TestTreeActions : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void mergeWhileAnotherChapterIsCurrentStoresAtOnce() {
    Session s;
    s.openSample();
    TreeActions tree(*s.app, *s.library, s.prompter, &s.safety);
    s.app->selectChapter(QStringLiteral("c3"));
    s.safety.backups.clear();
    tree.mergeNext(QStringLiteral("c1"));
    QCOMPARE(s.prompter.questions.size(), 1);
    QCOMPARE(s.safety.backups, QList<bool>{true});
    // No time has passed: the merged row was written by the operation, not by the autosave.
    QCOMPARE(s.storedContent(QStringLiteral("c1")), QStringLiteral("<p>开头五个字</p><p></p><p>中间</p>"));
    QCOMPARE(s.storedContent(QStringLiteral("c2")), QString());
    QCOMPARE(s.db()
                 .select(QStringLiteral("SELECT deleted_at > 0 FROM chapters WHERE id = $1"),
                         {QStringLiteral("c2")})
                 .scalar()
                 .toInt(),
             1);
    QCOMPARE(s.app->currentChapterId(), QStringLiteral("c3"));
    QCOMPARE(s.app->findChapter(QStringLiteral("c1"))->chars, 7);

    // The last chapter of the volume alerts and changes nothing.
    const WorkDoc before = s.app->doc();
    tree.mergeNext(QStringLiteral("c3"));
    QCOMPARE(s.prompter.alerts, QStringList{QStringLiteral("「第三章」后面没有可以合并的章了。")});
    QCOMPARE(s.app->doc(), before);
  }

  void renameOfAnotherChapterSurvivesReopening() {
    Session s;
    s.openSample();
    {
      TreeActions tree(*s.app, *s.library, s.prompter);
      tree.renameChapter(QStringLiteral("c2"), QStringLiteral("  风起 "));
    }
    s.crash();
    s.boot();
    QVERIFY(s.app->openWork(s.workId));
    QCOMPARE(s.app->findChapter(QStringLiteral("c2"))->title, QStringLiteral("风起"));
  }

  void volumeDeletionFollowsTheDocumentNotTheStoredRows() {
    Session s;
    s.openSample();
    TreeActions tree(*s.app, *s.library, s.prompter);
    tree.createVolume();
    const QString second = s.app->doc().volumes.last().id;
    QCOMPARE(s.app->doc().volumes.last().title, QStringLiteral("第二卷 · 未命名"));
    // c3 moves to the new volume and is never edited again: its stored row still names v1.
    tree.chapterToVolume(QStringLiteral("c3"), 1);
    QCOMPARE(s.prompter.questions.last(), QStringLiteral("把「第三章」移到「第二卷 · 未命名」的末尾？"));
    s.scheduler.advance(kSaveDelayMs);
    tree.deleteVolume(QStringLiteral("v1"));
    QCOMPARE(s.prompter.questions.last(),
             QStringLiteral("「第一卷」下还有 2 章，删除后不可恢复，确定删除整卷？"));
    QCOMPARE(s.storedContent(QStringLiteral("c3")), QStringLiteral("<p>结尾</p>"));
    QCOMPARE(s.storedContent(QStringLiteral("c1")), QString());
    QCOMPARE(s.app->currentChapterId(), QStringLiteral("c3"));
    tree.deleteVolume(second);
    QCOMPARE(s.storedContent(QStringLiteral("c3")), QString());
    QCOMPARE(s.app->currentChapterId(), QString());
  }

  void declinedQuestionsChangeNothing() {
    Session s;
    s.openSample();
    TreeActions tree(*s.app, *s.library, s.prompter);
    const WorkDoc before = s.app->doc();
    s.prompter.answers = {false, false};
    tree.remove(QStringLiteral("c1"));
    tree.deleteVolume(QStringLiteral("v1"));
    QCOMPARE(s.prompter.questions.size(), 2);
    QCOMPARE(s.app->doc(), before);
    QCOMPARE(s.storedContent(QStringLiteral("c1")), QStringLiteral("<p>开头五个字</p>"));
  }

  void newChaptersAreNumberedAndCurrent() {
    Session s;
    s.openSample();
    TreeActions tree(*s.app, *s.library, s.prompter);
    tree.create(QStringLiteral("v1"));
    const Chapter* added = s.app->currentChapter();
    QVERIFY(added);
    QCOMPARE(added->title, QStringLiteral("第四章"));
    QVERIFY(added->id.startsWith(QStringLiteral("ch-")));
    tree.duplicate(added->id);
    QCOMPARE(s.app->currentChapter()->title, QStringLiteral("第四章（副本）"));
    s.scheduler.advance(kSaveDelayMs);
    QCOMPARE(s.app->saveStatus().left(3), QStringLiteral("已保存"));
    QVERIFY(s.storedStructure().contains(QStringLiteral("第四章（副本）")));
  }
};

PENVALE_TEST_MAIN(TestTreeActions)
#include "tst_tree_actions.moc"
