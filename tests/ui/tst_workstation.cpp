// The shelf against a real library in throw-away folders, driven through its widgets: three
// works are created, filtered, searched, sorted, trashed, restored and purged, and the
// database file is read after each step.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtTest>

#include "context_options.h"
#include "logic/shelf/cover_image.h"
#include "logic/shelf/shelf_rules.h"
#include "logic/workspace/app.h"
#include "logic/workspace/app_context.h"
#include "logic/workspace/daily_stats.h"
#include "manual_time.h"
#include "memory_secret_store.h"
#include "scripted_prompter.h"
#include "store/kvstore.h"
#include "store/libdb.h"
#include "store/sqlite.h"
#include "store/workstore.h"
#include "temp_places.h"
#include "testenv.h"
#include "ui/shelf/cover_dialog.h"
#include "ui/shelf/new_work_dialog.h"
#include "ui/shelf/shelf_model.h"
#include "ui/shelf/work_class_dialog.h"
#include "ui/shelf/workstation.h"

using namespace penvale;
using penvale::testing::ManualClock;
using penvale::testing::ManualScheduler;
using penvale::testing::ScriptedPrompter;
using penvale::testing::TempPlaces;

namespace {

// Reads a "yyyy-MM-dd HH:mm" text as local time and returns epoch milliseconds, so the fixed clock
// times below fall on the local calendar day that the shelf's "today" wording is judged by.
qint64 localMs(const char* text) {
  return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm"))
      .toMSecsSinceEpoch();
}

// Per-test fixture over fresh temporary folders. The context is built from the fixture's own
// clock, scheduler, prompter and secrets and is started before the Workstation is made from its
// works and key-value stores. The read-only reader is opened last, on penvale.db in the data
// folder, and serves every database check.
struct Shelf {
  TempPlaces folders;
  // Starts at 09:00, and the first test only moves it by minutes, so a work trashed there is still
  // dated "today".
  ManualClock clock{localMs("2026-03-13 09:00")};
  ManualScheduler scheduler{clock};
  ScriptedPrompter prompter;
  testing::MemorySecretStore secrets;
  std::unique_ptr<AppContext> ctx;
  std::unique_ptr<Workstation> ws;
  std::unique_ptr<sql::Connection> reader;  // a second connection, as another program would read the file

  Shelf() {
    // contextOptions routes all time, scheduling, questions and secrets through these test doubles
    // instead of the real system.
    ctx = std::make_unique<AppContext>(testing::contextOptions(folders, clock, scheduler, prompter, secrets));
    ctx->start();
    // The shelf gets the same clock and prompter as the context, so every question it asks lands
    // in prompter.questions and every time it shows is the manual clock's.
    ws = std::make_unique<Workstation>(ShelfDeps(ctx->works(), ctx->kv(), clock, prompter));
    ws->resize(1280, 820);
    reader = sql::Connection::open(folders.data() + QStringLiteral("/penvale.db"), nullptr,
                                   sql::Connection::Mode::ReadOnly);
  }

  // Runs a query on the separate reader. On failure it logs the error and still returns r.rows, so
  // a bad query shows up as a failed comparison in the caller.
  QList<QVariantList> rows(const QString& sql, const QVariantList& values = {}) {
    const auto r = reader->select(sql, values);
    if (!r.ok) qWarning() << r.error;
    return r.rows;
  }
  // Returns an empty string when the id has no row; the purge checks rely on this to tell that a
  // work is gone.
  QString status(const QString& id) {
    const auto r = rows(QStringLiteral("SELECT status FROM works WHERE id = $1"), {id});
    return r.isEmpty() ? QString() : r.first().value(0).toString();
  }
  // Titles in model order without the new-work card, which the model adds as an extra row in grid
  // view (nine rows for eight works below).
  QStringList shown() const {
    QStringList titles;
    for (int i = 0; i < ws->model()->rowCount(); ++i) {
      const ShelfItem* it = ws->model()->item(i);
      if (!it->newCard) titles << it->work.title;
    }
    return titles;
  }
  /// Clicks a painted button of a card at its middle.
  void clickPart(const QString& workId, ShelfDelegate::Part part) {
    // rowOf gives a negative row for a work the current filter hides. A failed QVERIFY returns
    // from this helper only, but the failure is still recorded for the test.
    const int row = ws->model()->rowOf(workId);
    QVERIFY(row >= 0);
    QListView* view = ws->listView();
    const QRect rect = view->visualRect(ws->model()->index(row));
    // The buttons are painted by the delegate rather than being widgets, so their rectangle comes
    // from partRect within the card's visual rect. The click is then sent to the viewport at that
    // point.
    const QRect button = ws->delegate()->partRect(*ws->model()->item(row), rect, part);
    QVERIFY(!button.isEmpty());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, button.center());
  }
  /// Creates a work through the shelf's own dialog, as the author would.
  QString create(const QString& title, bool script) {
    QString created;
    // Captures the id from workCreated by reference; the connection is removed before returning so
    // the lambda never outlives `created`.
    const auto conn =
        QObject::connect(ws.get(), &Workstation::workCreated, [&](const QString& id) { created = id; });
    // Queued before showNewWorkDialog is called and run once the dialog is the active modal
    // widget. If no NewWorkDialog is active at that moment, nothing is typed and create returns an
    // empty id, which the caller checks.
    QTimer::singleShot(0, [&] {
      auto* dlg = qobject_cast<NewWorkDialog*>(QApplication::activeModalWidget());
      if (!dlg) return;
      // Checking the script option makes the new work's kind "script" instead of the default
      // "novel".
      if (script) dlg->scriptButton()->setChecked(true);
      dlg->titleEdit()->insert(title);  // keyClicks cannot send Chinese characters
      // Clicking create closes the dialog and emits workCreated, which fills `created`. The shelf
      // also asks to open the new work.
      QTest::mouseClick(dlg->createButton(), Qt::LeftButton);
    });
    ws->showNewWorkDialog();
    QObject::disconnect(conn);
    return created;
  }
  /// Gives a work's first chapter `n` characters of text through the autosave, at the current time.
  void write(const QString& id, int n) {
    // Precondition: the id names a stored work with at least one volume and chapter. Every work
    // created here gets exactly one chapter, as the count of 3 for three works shows.
    WorkDoc doc = *ctx->works().loadWorkDoc(id);
    Chapter& ch = doc.volumes[0].chapters[0];
    // n copies of 字 in one paragraph, with chars set to the same n, so sorting by characters sees
    // exactly n.
    ch.content = QStringLiteral("<p>%1</p>").arg(QString(n, QChar(u'字')));
    ch.chars = n;
    // Stamping the save with the current clock makes this chapter the latest written one, which is
    // what the continue card follows.
    ch.updatedAt = clock.nowMs();
    // kStorageLabelSqlite as the result means the save went to the SQLite library.
    QCOMPARE(ctx->works().saveChapterAndStructure(doc, doc.volumes[0].id, 0, ch, id), kStorageLabelSqlite);
  }
};

}  // namespace

// Each slot builds its own fixture, so every test starts from an empty library in new folders.
class TestWorkstation : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void threeWorksThroughTheShelf();
  void purgeAsksTwiceNamingTheWork();
  void renameRefusesATakenTitle();
  void emptyLibrary();
  void kindChangeResetsTheView();
  void coverAndClassDialogsStoreTheirChoice();
  void gridAndListViews();
};

void TestWorkstation::threeWorksThroughTheShelf() {
  Shelf s;
  s.ws->show();
  QVERIFY(QTest::qWaitForWindowExposed(s.ws.get()));
  // A fresh key-value store has no stored filter, and the shelf then starts on novels.
  QCOMPARE(s.ws->kind(), QStringLiteral("novel"));

  // Three works through the new-work dialog; each opens once created.
  QSignalSpy opened(s.ws.get(), &Workstation::openWorkRequested);
  const QString night = s.create(QStringLiteral("长夜行"), false);
  // One minute between creations gives distinct created_at values, which the ORDER BY created_at
  // check below relies on.
  s.clock.advance(60000);
  const QString ming = s.create(QStringLiteral("大明第一喷子"), false);
  s.clock.advance(60000);
  const QString fog = s.create(QStringLiteral("雾港"), true);
  QVERIFY(!night.isEmpty() && !ming.isEmpty() && !fog.isEmpty());
  // Each creation requested its work to be opened, and the last request was for the last one made.
  QCOMPARE(opened.size(), 3);
  QCOMPARE(opened.last().first().toString(), fog);
  auto works = s.rows(QStringLiteral("SELECT title, kind, status FROM works ORDER BY created_at"));
  QCOMPARE(works.size(), 3);
  QCOMPARE(works[0],
           (QVariantList{QStringLiteral("长夜行"), QStringLiteral("novel"), QStringLiteral("normal")}));
  QCOMPARE(works[2],
           (QVariantList{QStringLiteral("雾港"), QStringLiteral("script"), QStringLiteral("normal")}));
  QCOMPARE(s.rows(QStringLiteral("SELECT COUNT(*) FROM chapters")).first().value(0).toInt(), 3);

  // Text: 长夜行 is the longest, 大明第一喷子 the most recent.
  s.clock.advance(60000);
  s.write(night, 900);
  s.clock.advance(60000);
  s.write(ming, 300);
  s.ws->refresh();
  // The novel filter hides the script 雾港. The remaining order puts 大明第一喷子 (text at 09:04) before
  // 长夜行 (text at 09:03): clock 09:00, creations at 09:01 and 09:02, writes at 09:03 and 09:04.
  QCOMPARE(s.shown(), (QStringList{QStringLiteral("大明第一喷子"), QStringLiteral("长夜行")}));
  QCOMPARE(s.ws->continueTitle()->text(), QStringLiteral("大明第一喷子"));
  QVERIFY2(s.ws->continueLine()->text().startsWith(QStringLiteral("上次写到「第一章」 · ")),
           qPrintable(s.ws->continueLine()->text()));
  // A later save of the work is read again at the next refresh; an unchanged work is not.
  s.clock.advance(1000);
  {
    WorkDoc doc = *s.ctx->works().loadWorkDoc(ming);
    Chapter& ch = doc.volumes[0].chapters[0];
    ch.title = QStringLiteral("第一章 开篇");
    ch.updatedAt = s.clock.nowMs();
    QCOMPARE(s.ctx->works().saveChapterAndStructure(doc, doc.volumes[0].id, 0, ch, ming),
             kStorageLabelSqlite);
  }
  s.ws->refresh();
  QVERIFY2(s.ws->continueLine()->text().startsWith(QStringLiteral("上次写到「第一章 开篇」 · ")),
           qPrintable(s.ws->continueLine()->text()));

  // Kind filter: stored in the key–value store, scripts only.
  QSignalSpy kinds(s.ws.get(), &Workstation::kindChanged);
  // One setKind emits kindChanged once and stores the choice under penvale:shelf-kind-v1.
  s.ws->setKind(QStringLiteral("script"));
  QCOMPARE(kinds.size(), 1);
  QCOMPARE(s.shown(), QStringList{QStringLiteral("雾港")});
  QCOMPARE(s.ctx->kv().value(QStringLiteral("penvale:shelf-kind-v1")), QStringLiteral("script"));

  // Search over all kinds, typed into the box.
  s.ws->setKind(QStringLiteral("all"));
  // Typing into the box filters directly, without a call to setSearch; clearing it brings back all
  // three works.
  s.ws->searchBox()->insert(QStringLiteral("长夜"));
  QCOMPARE(s.shown(), QStringList{QStringLiteral("长夜行")});
  s.ws->searchBox()->clear();
  QCOMPARE(s.shown().size(), 3);

  // Sorts, each checked against the database's own order.
  s.ws->sortBox()->setCurrentIndex(1);  // 字数最多
  QCOMPARE(s.ws->sort(), shelf::Sort::Chars);
  QStringList byChars;
  // Expected order straight from SQL: 长夜行 900, 大明第一喷子 300, 雾港 0 characters.
  for (const QVariantList& r :
       s.rows(QStringLiteral("SELECT w.title FROM works w JOIN chapters c ON c.work_id = w.id "
                             "GROUP BY w.id ORDER BY SUM(c.chars) DESC")))
    byChars << r.value(0).toString();
  QCOMPARE(s.shown(), byChars);
  QCOMPARE(byChars.first(), QStringLiteral("长夜行"));
  s.ws->sortBox()->setCurrentIndex(3);  // 按名称: da < wu < zhang
  QCOMPARE(s.shown(),
           (QStringList{QStringLiteral("大明第一喷子"), QStringLiteral("雾港"), QStringLiteral("长夜行")}));
  // Back to sort index 0 so the later steps see the starting order.
  s.ws->sortBox()->setCurrentIndex(0);

  // Batch trash with the continue card's work picked: it stays, only the other one moves.
  s.ws->setBatchMode(true);
  // In batch mode a card click toggles the pick instead of opening the work.
  s.clickPart(ming, ShelfDelegate::Part::Card);
  s.clickPart(night, ShelfDelegate::Part::Card);
  QCOMPARE(s.ws->picked(), (QSet<QString>{ming, night}));
  s.prompter.questions.clear();
  // One question covers both picks (count 2). Only 1 is handled, because 大明第一喷子 is the continue
  // card's work and stays on the shelf.
  s.ws->runBatch(shelf::BatchAction::Trash);
  QCOMPARE(s.prompter.questions, QStringList{QStringLiteral("把勾选的 2 本一起移入回收站？")});
  QCOMPARE(s.ws->batchMessage(), QStringLiteral("已处理 1 本"));
  QCOMPARE(s.status(night), QStringLiteral("trash"));
  QCOMPARE(s.status(ming), QStringLiteral("normal"));
  // deleted_at holds the clock's time at the moment of the trash.
  QCOMPARE(s.rows(QStringLiteral("SELECT deleted_at FROM works WHERE id = $1"), {night})
               .first()
               .value(0)
               .toLongLong(),
           s.clock.nowMs());
  s.ws->setBatchMode(false);

  // A trashed work does not open, and shows where it went.
  s.ws->setTab(WorkStatus::Trash);
  QCOMPARE(s.shown(), QStringList{QStringLiteral("长夜行")});
  // The trash line says "today" because the deletion time and the clock's now fall on the same
  // day.
  QCOMPARE(s.ws->model()->item(0)->trashLine, QStringLiteral("删除于今天 · 不会自动清理"));
  opened.clear();
  // A card click in the trash tab emits no openWorkRequested.
  s.clickPart(night, ShelfDelegate::Part::Card);
  QCOMPARE(opened.size(), 0);

  // Restore with the card's own button.
  s.clickPart(night, ShelfDelegate::Part::Restore);
  QCOMPARE(s.status(night), QStringLiteral("normal"));
  QCOMPARE(s.rows(QStringLiteral("SELECT deleted_at FROM works WHERE id = $1"), {night})
               .first()
               .value(0)
               .toLongLong(),
           qint64(0));
  QVERIFY(s.shown().isEmpty());
  QCOMPARE(s.ws->emptyTitle()->text(), QStringLiteral("回收站是空的"));

  // Trash the script alone, then purge it from the trash with the card's button.
  s.ws->setTab(WorkStatus::Normal);
  s.prompter.questions.clear();
  // Trashing a single work asks one question naming it.
  s.ws->trashWork(fog);
  QCOMPARE(s.prompter.questions, QStringList{QStringLiteral("把「雾港」移到回收站？内容不会立刻删除。")});
  QCOMPARE(s.status(fog), QStringLiteral("trash"));
  s.ws->setTab(WorkStatus::Trash);
  s.prompter.questions.clear();
  // A purge from a card's button asks two questions before deleting.
  s.clickPart(fog, ShelfDelegate::Part::Purge);
  QCOMPARE(s.prompter.questions.size(), 2);
  // The loop runs once for the single COUNT(*) row.
  for (const QVariantList& table : s.rows(QStringLiteral("SELECT COUNT(*) FROM works WHERE id = $1"), {fog}))
    QCOMPARE(table.value(0).toInt(), 0);
  QCOMPARE(s.rows(QStringLiteral("SELECT COUNT(*) FROM chapters WHERE work_id = $1"), {fog})
               .first()
               .value(0)
               .toInt(),
           0);
  // The book table holds no row keyed by the purged work's id either.
  QCOMPARE(s.rows(QStringLiteral("SELECT COUNT(*) FROM book WHERE id = $1"), {fog}).first().value(0).toInt(),
           0);
  QCOMPARE(s.rows(QStringLiteral("SELECT COUNT(*) FROM works")).first().value(0).toInt(), 2);
  // After a purge, SQLite's own integrity check on the reader connection still reports ok.
  QCOMPARE(s.rows(QStringLiteral("PRAGMA integrity_check")).first().value(0).toString(),
           QStringLiteral("ok"));
  QCOMPARE(s.ws->works().size(), 2);
}

void TestWorkstation::purgeAsksTwiceNamingTheWork() {
  Shelf s;
  // Works made straight through the store bypass the shelf, so refresh() is needed before the
  // shelf sees them.
  const QString id = s.ctx->works().createWork(QStringLiteral("孤舟"));
  const QString batchId = s.ctx->works().createWork(QStringLiteral("残稿"));
  QVERIFY(s.ctx->works().setWorkStatus(id, WorkStatus::Trash));
  QVERIFY(s.ctx->works().setWorkStatus(batchId, WorkStatus::Trash));
  s.ws->refresh();

  // A no to the second question keeps the work.
  s.prompter.answers = {true, false};
  s.ws->purgeWork(id);
  QCOMPARE(s.prompter.questions,
           (QStringList{QStringLiteral("永久删除「孤舟」？正文和历史版本都会被清除，无法恢复。"),
                        QStringLiteral("再确认一次：删除「孤舟」是不可撤销的操作。确定删除？")}));
  QCOMPARE(s.status(id), QStringLiteral("trash"));

  s.prompter.questions.clear();
  // This time the purge goes through after the same two questions, and the row is gone.
  s.ws->purgeWork(id);
  QCOMPARE(s.prompter.questions.size(), 2);
  QVERIFY(s.status(id).isEmpty());

  // A batch asks once.
  s.ws->setTab(WorkStatus::Trash);
  s.ws->setBatchMode(true);
  // Only 残稿 is left in the trash, so picking all visible works picks one, and the batch question
  // counts 1.
  s.ws->pickAllVisible();
  s.prompter.questions.clear();
  s.ws->runBatch(shelf::BatchAction::Purge);
  QCOMPARE(s.prompter.questions,
           QStringList{QStringLiteral("永久删除 1 本？正文和版本都会一起删掉，不可恢复。")});
  QCOMPARE(s.ws->batchMessage(), QStringLiteral("已永久删除 1 本"));
  // Both tables are empty once the batch purge has run.
  QCOMPARE(s.rows(QStringLiteral("SELECT COUNT(*) FROM works")).first().value(0).toInt(), 0);
  QCOMPARE(s.rows(QStringLiteral("SELECT COUNT(*) FROM chapters")).first().value(0).toInt(), 0);
}

void TestWorkstation::renameRefusesATakenTitle() {
  Shelf s;
  const QString a = s.ctx->works().createWork(QStringLiteral("长夜"));
  const QString hidden = s.ctx->works().createWork(QStringLiteral("旧梦"));
  const QString trashed = s.ctx->works().createWork(QStringLiteral("残雪"));
  s.ctx->works().setWorkStatus(hidden, WorkStatus::Hidden);
  s.ctx->works().setWorkStatus(trashed, WorkStatus::Trash);
  QString next;
  // A separate shelf with its own askText. It answers `next` only when asked for the new title
  // while the current value is 长夜, and cancels every other prompt.
  ShelfDeps deps(s.ctx->works(), s.ctx->kv(), s.clock, s.prompter);
  deps.askText = [&](const QString& label, const QString& value) -> std::optional<QString> {
    if (label != u"新的作品名" || value != u"长夜") return std::nullopt;
    return next;
  };
  Workstation ws(deps);

  next = QStringLiteral("旧梦");  // an archived work keeps its title
  ws.renameWork(a);
  // The clash alert names the taken title and suggests a numbered one; the stored title is
  // unchanged.
  QCOMPARE(s.prompter.alerts, QStringList{QStringLiteral("已有同名作品「旧梦」\n可以改成「旧梦（2）」")});
  QCOMPARE(s.rows(QStringLiteral("SELECT title FROM works WHERE id = $1"), {a}).first().value(0).toString(),
           QStringLiteral("长夜"));

  next = QStringLiteral("残雪");  // a trashed one does not
  ws.renameWork(a);
  // No new alert, because a trashed work's title does not block the rename.
  QCOMPARE(s.prompter.alerts.size(), 1);
  QCOMPARE(s.rows(QStringLiteral("SELECT title FROM works WHERE id = $1"), {a}).first().value(0).toString(),
           QStringLiteral("残雪"));
}

void TestWorkstation::emptyLibrary() {
  Shelf s;
  QVERIFY(s.ws->works().isEmpty());
  QCOMPARE(s.ws->model()->rowCount(), 0);  // no lone "新建一本" card either
  QCOMPARE(s.ws->emptyTitle()->text(), QStringLiteral("书架还空着"));
  QVERIFY(!s.ws->continueWork());
  QCOMPARE(s.ws->continueTitle()->text(), QStringLiteral("一篇小说或一集剧本，从这里开始"));
  // With no works and no DailyStats stored, the summary reports zero works, zero characters and
  // nothing written today.
  QCOMPARE(s.ws->summaryLabel()->text(), QStringLiteral("0 部在写 · 0 字 · 今天还没动笔"));
  QCOMPARE(s.ws->footLabel()->text(),
           QStringLiteral("库文件 penvale.db · 本机　　每 10 分钟自动备份 · 还没备份过"));
}

void TestWorkstation::kindChangeResetsTheView() {
  Shelf s;
  const QString id = s.ctx->works().createWork(QStringLiteral("长夜"));
  s.ctx->works().setWorkStatus(id, WorkStatus::Hidden);
  s.ws->refresh();
  s.ws->setTab(WorkStatus::Hidden);
  s.ws->setBatchMode(true);
  s.ws->togglePick(id);
  s.ws->setSearch(QStringLiteral("长"));
  QCOMPARE(s.shown(), QStringList{QStringLiteral("长夜")});
  // Changing the kind resets the tab to Normal, leaves batch mode, drops picks and clears both the
  // search and its box.
  s.ws->setKind(QStringLiteral("all"));
  QCOMPARE(s.ws->tab(), WorkStatus::Normal);
  QVERIFY(!s.ws->batchMode());
  QVERIFY(s.ws->picked().isEmpty());
  QVERIFY(s.ws->search().isEmpty());
  QVERIFY(s.ws->searchBox()->text().isEmpty());
  // A new shelf starts from the stored filter.
  Workstation again(ShelfDeps(s.ctx->works(), s.ctx->kv(), s.clock, s.prompter));
  QCOMPARE(again.kind(), QStringLiteral("all"));
}

void TestWorkstation::coverAndClassDialogsStoreTheirChoice() {
  Shelf s;
  const QString id = s.ctx->works().createWork(QStringLiteral("雪中"));
  s.ws->refresh();
  // The library holds this one work only; the ternary picks it whichever end it is at.
  const WorkInfo w = s.ws->works().first().id == id ? s.ws->works().first() : s.ws->works().last();

  QTemporaryDir tmp;
  QImage picture(1200, 1600, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  const QString file = tmp.filePath(QStringLiteral("cover.png"));
  QVERIFY(picture.save(file));
  {
    CoverDialog dlg(s.ctx->works(), s.ctx->kv(), w);
    QVERIFY(dlg.useImageFile(file));
    const QString stored =
        s.rows(QStringLiteral("SELECT cover FROM works WHERE id = $1"), {id}).first().value(0).toString();
    QVERIFY(stored.startsWith(QStringLiteral("data:image/jpeg;base64,")));
    // The stored cover is a JPEG data URL scaled down from the 1200-wide picture to 900 pixels
    // wide.
    QCOMPARE(shelf::imageFromDataUrl(stored).width(), 900);
    dlg.swatchButton(5)->click();  // a swatch drops the picture
    // The swatch choice is kept in the key-value store, and choosing it clears the cover column.
    QCOMPARE(shelf::storedSwatch(s.ctx->kv(), id), 5);
    QVERIFY(s.rows(QStringLiteral("SELECT cover FROM works WHERE id = $1"), {id})
                .first()
                .value(0)
                .toString()
                .isEmpty());
    QVERIFY(dlg.swatchButton(5)->isChecked());
  }
  {
    WorkClassDialog dlg(WorkClass{});
    QVERIFY(dlg.eraBox()->parentWidget()->isHidden());  // eras belong to history only
    dlg.clickGenre(QStringLiteral("history"));
    QVERIFY(!dlg.eraBox()->parentWidget()->isHidden());
    dlg.eraBox()->setCurrentIndex(dlg.eraBox()->findText(QStringLiteral("明")));
    dlg.clickMechanism(QStringLiteral("reborn"));
    // Choosing "none" after "reborn" leaves only "none" among the mechanisms.
    dlg.clickMechanism(QStringLiteral("none"));
    dlg.clickAudience(QStringLiteral("male"));
    QCOMPARE(dlg.value().mechanisms, QStringList{QStringLiteral("none")});
    s.ctx->works().setWorkClass(id, dlg.value());
  }
  s.ws->refresh();
  const ShelfItem* item = s.ws->model()->item(s.ws->model()->rowOf(id));
  // The tags come from genre, era and mechanism in that order; the "male" audience adds no tag.
  QCOMPARE(item->tags,
           (QStringList{QStringLiteral("历史"), QStringLiteral("明"), QStringLiteral("无金手指")}));
  QCOMPARE(item->swatch, 5);
}

namespace {
class FixedBackups final : public SafetyHooks {
 public:
  void captureVersion(const QString&, const Chapter&) override {}
  void recordBeforeRestore(const QString&, const Chapter&) override {}
  void autoBackup(const QString&, const WorkDoc&, bool) override {}
  BackupSummary listBackups(const QString& workId) override {
    asked << workId;
    return {1, newest};
  }
  int versionCount(const QString&, const QString&) override { return 0; }
  qint64 newest = 0;
  QStringList asked;
};
}  // namespace

// A library as an author has it: grid cards in rows, list rows one under another. With
// PENVALE_SCREENSHOT_DIR set, both views are saved there as pictures.
void TestWorkstation::gridAndListViews() {
  Shelf s;
  struct Seed {
    QString title;
    bool script;
    int chars;
    int daysAgo;
    QString genre, era, mechanism, audience;
  };
  // Eight works with spread sizes, ages, kinds and classes. Empty fields leave that part of the
  // class unset, and a seed with no genre gets no class at all.
  const QList<Seed> seeds = {
      {QStringLiteral("孤城"), false, 41200, 12, {}, {}, {}, {}},
      {QStringLiteral("民国奇案录"),
       false,
       86400,
       5,
       QStringLiteral("mystery"),
       QStringLiteral("民国"),
       {},
       {}},
      {QStringLiteral("《青衫误》"),
       false,
       23800,
       3,
       QStringLiteral("wuxia"),
       {},
       {},
       QStringLiteral("female")},
      {QStringLiteral("白鹿原上的猫"), false, 6200, 2, {}, {}, {}, {}},
      {QStringLiteral("星海拾遗录"),
       false,
       152300,
       1,
       QStringLiteral("scifi"),
       {},
       QStringLiteral("system"),
       {}},
      {QStringLiteral("雾港来信"), true, 18800, 1, QStringLiteral("urban"), {}, {}, {}},
      {QStringLiteral("长夜行"),
       false,
       302500,
       0,
       QStringLiteral("fantasy"),
       {},
       QStringLiteral("reborn"),
       QStringLiteral("male")},
      {QStringLiteral("大明第一喷子"), false, 483100, 0, QStringLiteral("history"), QStringLiteral("明"),
       QStringLiteral("transmigrate"), QStringLiteral("male")},
  };
  const qint64 now = localMs("2026-03-13 21:30");
  QStringList ids;
  for (const Seed& seed : seeds) {
    // Each work is dated daysAgo days back, minus (index mod 5) hours. For example 长夜行 at index 6
    // gets 21:30 − 1 h = 20:30 today, and 大明第一喷子 at index 7 gets 19:30.
    s.clock.set(now - qint64(seed.daysAgo) * 86400000 - 3600000 * (ids.size() % 5));
    const QString id =
        s.ctx->works().createWork(seed.title, seed.script ? WorkKind::Script : WorkKind::Novel);
    QVERIFY(!id.isEmpty());
    WorkDoc doc = *s.ctx->works().loadWorkDoc(id);
    Chapter& ch = doc.volumes[0].chapters[0];
    ch.title = seed.script ? QStringLiteral("第 1 集 码头") : QStringLiteral("第一章 风起");
    ch.content = QStringLiteral("<p>%1</p>").arg(QString(seed.chars, QChar(u'字')));
    ch.chars = seed.chars;
    ch.updatedAt = s.clock.nowMs();
    const Chapter first = ch;
    // Adds two empty chapters, 第二章 and 第三章, whose ids are the first chapter's id with 2 or 3
    // appended. Only the first chapter carries characters.
    for (int i = 2; i <= 3; ++i) {
      Chapter more = first;
      more.id = first.id + QString::number(i);
      more.title = QStringLiteral("第%1章").arg(i == 2 ? QStringLiteral("二") : QStringLiteral("三"));
      more.content.clear();
      more.chars = 0;
      doc.volumes[0].chapters << more;
    }
    QCOMPARE(s.ctx->works().writeAll(doc, id), kStorageLabelSqlite);
    if (!seed.genre.isEmpty()) {
      WorkClass c;
      c.genre = seed.genre;
      c.era = seed.era;
      if (!seed.mechanism.isEmpty()) c.mechanisms = {seed.mechanism};
      if (!seed.audience.isEmpty()) c.audience = seed.audience;
      s.ctx->works().setWorkClass(id, c);
    }
    ids << id;
  }
  shelf::storeSwatch(s.ctx->kv(), ids.at(4), 3);
  // Raw rows on the context's own connection: two pending assets for the last work and one planted
  // foreshadow for 长夜行 (index 6).
  sql::Connection* db = s.ctx->db().get();
  QVERIFY(db->execute(QStringLiteral(
                          "INSERT INTO assets (id, work_id, kind, title, status, created_at, updated_at) "
                          "VALUES ('a1', $1, 'person', '沈炼', 'pending', 1, 1), "
                          "('a2', $1, 'place', '镇抚司', 'pending', 1, 1)"),
                      {ids.last()})
              .ok);
  QVERIFY(db->execute(
                QStringLiteral("INSERT INTO foreshadows (id, work_id, title, status, created_at, updated_at) "
                               "VALUES ('f1', $1, '半块虎符', 'planted', 1, 1)"),
                {ids.at(6)})
              .ok);
  // Back to 21:30 so that today's DailyStats key matches the clock's day.
  s.clock.set(now);
  DailyStats today;
  today.date = dayKey(s.clock.today());
  today.written = 2380;
  QVERIFY(today.store(s.ctx->kv()));

  FixedBackups backups;
  // Seven minutes before now, which the foot label shows as "上次备份 7 分钟前".
  backups.newest = now - 7 * 60000;
  ShelfDeps deps(s.ctx->works(), s.ctx->kv(), s.clock, s.prompter);
  deps.safety = &backups;
  Workstation ws(deps);
  ws.setKind(QStringLiteral("all"));
  ws.resize(1440, 900);
  ws.show();
  QVERIFY(QTest::qWaitForWindowExposed(&ws));
  // 41200+86400+23800+6200+152300+18800+302500+483100 = 1,114,300 characters, shown as 111.4 万.
  QCOMPARE(ws.summaryLabel()->text(), QStringLiteral("8 部在写 · 111.4 万字 · 今天写了 2380 字"));
  QCOMPARE(ws.footLabel()->text(),
           QStringLiteral("库文件 penvale.db · 本机　　每 10 分钟自动备份 · 上次备份 7 分钟前"));
  // Each refresh lists the backup folder once for the whole shelf, not once per work.
  backups.asked.clear();
  ws.refresh();
  // One call with an empty id means the whole library was listed once, not each of the eight
  // works.
  QCOMPARE(backups.asked, QStringList{QString()});

  const QString dir = qEnvironmentVariable("PENVALE_SCREENSHOT_DIR");
  QListView* view = ws.listView();
  QCOMPARE(ws.model()->rowCount(), 9);  // eight works and the new-work card
  // Same top, and the second card starts right of the first: cards sit side by side in the grid.
  QCOMPARE(view->visualRect(ws.model()->index(1)).top(), view->visualRect(ws.model()->index(0)).top());
  QVERIFY(view->visualRect(ws.model()->index(1)).left() > view->visualRect(ws.model()->index(0)).right());
  if (!dir.isEmpty()) QVERIFY(ws.grab().save(dir + QStringLiteral("/shelf-grid.png")));

  ws.setGridView(false);
  // A zero wait lets the pending relayout run before the list geometry is read.
  QTest::qWait(0);
  QCOMPARE(ws.model()->rowCount(), 8);  // no new-work card in the list
  // In the list, each row starts at or below the bottom of the previous one, and every row is
  // kListRow high.
  QVERIFY(view->visualRect(ws.model()->index(1)).top() >= view->visualRect(ws.model()->index(0)).bottom());
  QCOMPARE(view->visualRect(ws.model()->index(0)).height(), ShelfDelegate::kListRow);
  if (!dir.isEmpty()) QVERIFY(ws.grab().save(dir + QStringLiteral("/shelf-list.png")));
}

// Builds main for this GUI test class.
PENVALE_TEST_GUI_MAIN(TestWorkstation)
#include "tst_workstation.moc"
