/*
 * Session starts an AppContext over temporary folders with a manual clock and scheduler, a
 * scripted prompter, in-memory secrets and RecordingSafety, and exposes its App along with plain
 * SQL reads of what was stored. crash() followed by boot() builds a new context over the same
 * folders, clock and fakes, so tests can check what survives without a clean close.
 * breakChapterWrites adds triggers that make chapter writes fail, to drive the store's fallback.
 */
#pragma once
// A session of the open work against a real library in throw-away folders, with time moved by
// hand; shared by the tests of the session logic and of the chapter tree's actions.
#include <QJsonDocument>
#include <QtTest>

#include "context_options.h"
#include "core/text.h"
#include "logic/workspace/app.h"
#include "logic/workspace/app_context.h"
#include "logic/workspace/daily_stats.h"
#include "logic/workspace/exit_wipe.h"
#include "logic/workspace/settings.h"
#include "manual_time.h"
#include "memory_secret_store.h"
#include "scripted_prompter.h"
#include "store/kvstore.h"
#include "store/libdb.h"
#include "store/sqlite.h"
#include "store/workstore.h"
#include "temp_places.h"
#include "work_builders.h"

namespace penvale::testing {
// Records each safety call instead of making backups; versionCount always answers 0.
class RecordingSafety final : public SafetyHooks {
 public:
  void captureVersion(const QString&, const Chapter& chapter) override { captured << chapter.content; }
  void recordBeforeRestore(const QString&, const Chapter& chapter) override {
    keptBeforeRestore << chapter.content;
  }
  void autoBackup(const QString&, const WorkDoc&, bool forced) override {
    backups << forced;
    // Only forced backups raise the count and set the time to backupAt, so listBackups reports the
    // forced ones.
    if (forced) summary = {summary.count + 1, backupAt};
  }
  BackupSummary listBackups(const QString&) override { return summary; }
  int versionCount(const QString&, const QString&) override { return 0; }
  void backupBeforeChange(const QString&, const WorkDoc& doc, QObject*,
                          std::function<void(const std::optional<QString>&)> done) override {
    backedUp << doc;
    done(backupName);
  }
  QList<WorkDoc> backedUp;
  std::optional<QString> backupName = QStringLiteral("w-1767225600000.json");
  QStringList captured;
  QStringList keptBeforeRestore;
  QList<bool> backups;
  BackupSummary summary;
  qint64 backupAt = 0;
};

// One volume holding three chapters, c1, c2 and c3, each with short content.
WorkDoc sampleDoc() {
  WorkDoc doc;
  doc.title = QStringLiteral("长夜");
  doc.volumes = {Volume{
      QStringLiteral("v1"),
      QStringLiteral("第一卷"),
      {chapter(QStringLiteral("c1"), QStringLiteral("第一章"), QStringLiteral("<p>开头五个字</p>"), {}, 1),
       chapter(QStringLiteral("c2"), QStringLiteral("第二章"), QStringLiteral("<p>中间</p>"), {}, 1),
       chapter(QStringLiteral("c3"), QStringLiteral("第三章"), QStringLiteral("<p>结尾</p>"), {}, 1)}}};
  return doc;
}

// 2026-01-01 08:00 in the pinned zone (UTC+8).
constexpr qint64 kStart = 1767225600000;

struct Session {
  TempPlaces folders;
  // The scheduler runs off this clock, so advancing it by hand drives both.
  testing::ManualClock clock{kStart};
  testing::ManualScheduler scheduler{clock};
  ScriptedPrompter prompter;
  RecordingSafety safety;
  MemorySecretStore secrets;
  std::unique_ptr<AppContext> ctx;
  App* app = nullptr;  // the context's session
  QString workId;
  // options() reads this at boot, so a change takes effect only on the next boot().
  int lazyTextAbove = kLazyTextAbove;

  Session() { boot(); }
  AppContextOptions options() {
    AppContextOptions o = contextOptions(folders, clock, scheduler, prompter, secrets);
    o.safety = &safety;
    o.lazyTextAbove = lazyTextAbove;
    return o;
  }
  void boot() {
    // The old context is destroyed before the new one opens the same folders.
    crash();
    ctx = std::make_unique<AppContext>(options());
    ctx->start();
    app = &ctx->session();
  }
  /// Drops the session without any closing step, as a crash would.
  void crash() {
    app = nullptr;
    ctx.reset();
  }
  void openSample() {
    // The work is created and written once; later calls, e.g. after crash() and boot(), reopen the
    // same id.
    if (workId.isEmpty()) {
      workId = ctx->works().createWork(QStringLiteral("长夜"));
      QVERIFY(!workId.isEmpty());
      // writeAll returns the label of the storage it used; SQLite is expected here, not a
      // fallback.
      QCOMPARE(ctx->works().writeAll(sampleDoc(), workId), kStorageLabelSqlite);
    }
    QVERIFY(app->openWork(workId));
  }
  sql::Connection& db() { return *ctx->db().get(); }
  // The id is bound to $1 rather than pasted into the SQL.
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
    // Both triggers raise FAIL with "disk full" on any insert or update of chapters.
    QVERIFY(db().script(QStringLiteral(
        "CREATE TRIGGER no_ins BEFORE INSERT ON chapters BEGIN SELECT RAISE(FAIL, 'disk full'); END;"
        "CREATE TRIGGER no_upd BEFORE UPDATE ON chapters BEGIN SELECT RAISE(FAIL, 'disk full'); END;")));
  }
  void mendChapterWrites() {
    // Must follow breakChapterWrites; dropping triggers that do not exist makes the script fail.
    QVERIFY(db().script(QStringLiteral("DROP TRIGGER no_ins; DROP TRIGGER no_upd;")));
  }
  // Passes the HTML together with its character count, as the editor does.
  void type(const QString& html) { app->onEditorUpdate(html, text::chapterChars(html)); }
  std::optional<QString> kv(const QString& key) { return ctx->kv().get(key); }
};

}  // namespace penvale::testing
