/*
 * Drives the bible workspace panel offscreen against an in-memory WorkspaceSource, with a manual
 * clock and scheduler, through tab counts and search ranking, keyboard review with a one-step
 * undo, the autosave delay and a refused write, relations and their chapter periods, new and
 * deleted entries, and sources that disagree. MemorySource keeps assets, relations and foreshadows
 * in plain lists that the tests fill and read directly, so each assertion checks what the panel
 * actually wrote. Fixture builds the panel from its services, gives it a one-volume work of
 * numbered chapters and opens it. Tests then drive the panel through its setters, its named child
 * widgets and keys sent to the asset list.
 */
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "manual_time.h"
#include "scripted_prompter.h"
#include "store/kvstore.h"
#include "testenv.h"
#include "ui/bible/workspace_panel.h"
#include "ui/bible/workspace_source.h"

using namespace penvale;
using bible::Asset;
using bible::AssetKind;
using bible::Review;

namespace {

// Pending assets also get the 建库 tag and 0.8 confidence; every other status gets no tag and 1.0.
Asset asset(const QString& id, AssetKind kind, const QString& title, Review status = Review::Confirmed,
            const QString& body = {}, const QStringList& aliases = {}) {
  Asset a;
  a.id = id;
  a.kind = kind;
  a.title = title;
  a.status = status;
  a.body = body;
  a.aliases = aliases;
  a.tags = status == Review::Pending ? u"建库"_qs : QString();
  a.confidence = status == Review::Pending ? 0.8 : 1.0;
  return a;
}

// The rows as the stores keep them, with a switch that makes writes fail.
class MemorySource final : public WorkspaceSource {
 public:
  QList<Asset> assets;
  QList<bible::Relation> relations;
  QList<bible::Foreshadow> foreshadows;
  // Each rejected name is kept as name|type.
  QStringList rejected;
  // When set, saveAsset fails with a disk-full message and changes nothing.
  bool failWrites = false;
  // Counts every saveAsset call, failed ones included.
  int saves = 0;

  QList<Asset> listAssets(const QString&) override { return assets; }
  // Replaces the asset that has the same id, or else appends it; the counter goes up before the
  // failure check.
  bool saveAsset(const Asset& a, QString* error) override {
    ++saves;
    if (failWrites) {
      *error = u"磁盘已满"_qs;
      return false;
    }
    for (Asset& x : assets)
      if (x.id == a.id) {
        x = a;
        return true;
      }
    assets.append(a);
    return true;
  }
  // Sets the status on every match and reports success even when no id matches.
  bool setAssetStatus(const QString& id, const QString&, Review status, QString*) override {
    for (Asset& x : assets)
      if (x.id == id) x.status = status;
    return true;
  }
  bool deleteAsset(const QString& id, const QString&, QString*) override {
    assets.removeIf([&](const Asset& a) { return a.id == id; });
    return true;
  }
  // Returns a copy with fromName and toName filled in from the current asset titles, leaving the
  // stored relations untouched.
  QList<bible::Relation> listRelations(const QString&) override {
    QList<bible::Relation> out = relations;
    for (bible::Relation& r : out)
      for (const Asset& a : assets) {
        if (a.id == r.fromId) r.fromName = a.title;
        if (a.id == r.toId) r.toName = a.title;
      }
    return out;
  }
  // Refuses a second relation with the same from, to and type by returning an empty id; otherwise
  // it numbers the new one from the current count as r1, r2 and so on.
  QString addRelation(const QString& workId, const QString& from, const QString& to, const QString& rel,
                      Review status) override {
    for (const bible::Relation& r : relations)
      if (r.fromId == from && r.toId == to && r.relation == rel) return {};
    bible::Relation r;
    r.id = u"r%1"_qs.arg(relations.size() + 1);
    r.workId = workId;
    r.fromId = from;
    r.toId = to;
    r.relation = rel;
    r.status = status;
    relations.append(r);
    return r.id;
  }
  bool deleteRelation(const QString& id) override {
    relations.removeIf([&](const bible::Relation& r) { return r.id == id; });
    return true;
  }
  bool setRelationStatus(const QString& id, Review status) override {
    for (bible::Relation& r : relations)
      if (r.id == id) r.status = status;
    return true;
  }
  // Stores both ends as given, so the refusal of a reversed period seen in the relations test
  // comes from the panel.
  bool setRelationPeriod(const QString& id, int fromCh, int toCh) override {
    for (bible::Relation& r : relations)
      if (r.id == id) {
        r.fromCh = fromCh;
        r.toCh = toCh;
      }
    return true;
  }
  // Keeps only the name and the type; the other two arguments are dropped.
  void recordRejected(const QString&, const QString& name, const QString& type, const QString&) override {
    rejected << name + u"|"_qs + type;
  }
  int reclassifyWebAssets(const QString&) override { return 0; }
  QList<bible::Foreshadow> listForeshadows(const QString&) override { return foreshadows; }
  // Updates an existing foreshadow only; an unknown id is not added.
  bool saveForeshadow(const bible::Foreshadow& fs, QString*) override {
    for (bible::Foreshadow& f : foreshadows)
      if (f.id == fs.id) f = fs;
    return true;
  }

  // Returns a pointer into the list, which is invalidated if the list changes, so callers read it
  // at once.
  const Asset* find(const QString& id) const {
    for (const Asset& a : assets)
      if (a.id == id) return &a;
    return nullptr;
  }
};

// Members are destroyed in reverse order, so panel, declared last, goes before the source and the
// kv store it points into.
struct Fixture {
  testing::ManualClock clock;
  testing::ManualScheduler scheduler{clock};
  testing::ScriptedPrompter prompter;
  std::unique_ptr<KvStore> kv = KvStore::open(u":memory:"_qs);
  MemorySource source;
  std::unique_ptr<WorkspacePanel> panel;

  // Chapter i gets id ci, title 第i章 and number i, all in volume v1, and the work opens on c1.
  void open(int chapters = 5) {
    WorkspacePanelServices sv;
    sv.source = &source;
    sv.kv = kv.get();
    sv.clock = &clock;
    sv.scheduler = &scheduler;
    sv.prompter = &prompter;
    panel = std::make_unique<WorkspacePanel>(sv);
    QList<PanelChapter> chs;
    for (int i = 1; i <= chapters; ++i)
      chs.append({u"c%1"_qs.arg(i), u"第%1章"_qs.arg(i), u"<p>正文</p>"_qs, i, u"v1"_qs});
    panel->setWork(u"w1"_qs, u"长夜"_qs, chs, {{u"v1"_qs, u"第一卷"_qs}}, u"c1"_qs);
    panel->openPanel();
  }
  // Keys go to the asset list, where the review shortcuts are handled.
  void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(panel->findChild<QListWidget*>(u"assetList"_qs), Qt::Key(k), mods);
  }
};

}  // namespace

class TestWorkspacePanel : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void tabsCountsAndSearchRanking();
  void reviewKeysAndUndoRestoresOnlyTheStatus();
  void autosaveAfterQuietAndFailedSaveKeepsTheEdit();
  void relationsAddAndRefuseReversedPeriods();
  void newEntryAndDelete();
  void sourceSectionsThatDisagreeAreFlagged();
};

void TestWorkspacePanel::tabsCountsAndSearchRanking() {
  Fixture f;
  f.source.assets = {asset(u"a1"_qs, AssetKind::Character, u"李四"_qs, Review::Confirmed, u"与沈砚同乡"_qs),
                     asset(u"a2"_qs, AssetKind::Character, u"沈砚秋"_qs),
                     asset(u"a3"_qs, AssetKind::Character, u"沈砚"_qs, Review::Confirmed, {}, {u"子远"_qs}),
                     asset(u"a4"_qs, AssetKind::Setting, u"长安"_qs),
                     asset(u"a5"_qs, AssetKind::Idea, u"雪夜"_qs)};
  // Opening lands on the character tab, which lists its three entries in source order.
  f.open();
  QCOMPARE(f.panel->tabText(WorkspacePanel::Tab::Character), u"人物 3");
  QCOMPARE(f.panel->tabText(WorkspacePanel::Tab::Setting), u"设定 1");
  // The outline count is the single volume passed to setWork, not an asset.
  QCOMPARE(f.panel->tabText(WorkspacePanel::Tab::Outline), u"大纲 1");  // volumes
  QCOMPARE(f.panel->tabText(WorkspacePanel::Tab::Idea), u"灵感 1");
  QCOMPARE(f.panel->listedIds(), QStringList({u"a1"_qs, u"a2"_qs, u"a3"_qs}));

  // Title equal 100, title starts 80, body 20; the exact hit opens by itself.
  f.panel->setSearchText(u"沈砚"_qs);
  // Worked ranking: a3 equals the query (100), a2 starts with it (80) and a1 only mentions it in
  // its body (20).
  QCOMPARE(f.panel->listedIds(), QStringList({u"a3"_qs, u"a2"_qs, u"a1"_qs}));
  QCOMPARE(f.panel->searchInfoText(), u"搜到 3 条 · 正主「沈砚」已打开");
  QCOMPARE(f.panel->selectedId(), u"a3");
  // The exact hit is also marked in its list row.
  QVERIFY(f.panel->findChild<QListWidget*>(u"assetList"_qs)->item(0)->text().contains(u"正主"_qs));

  // An alias equal to the query is the exact hit when no title is.
  f.panel->setSearchText(u"子远"_qs);
  // Only a3 carries the alias, so a2 and a1 drop out.
  QCOMPARE(f.panel->listedIds(), QStringList({u"a3"_qs}));
  QCOMPARE(f.panel->searchInfoText(), u"搜到 1 条 · 正主「沈砚」已打开");

  f.panel->setSearchText(u"沈"_qs);
  // A single character matches all three entries but equals no title or alias.
  QCOMPARE(f.panel->searchInfoText(), u"搜到 3 条 · 没有完全同名的条目，下面是相关的");

  // The empty tab text names the kind.
  f.source.assets.clear();
  f.panel->setSearchText(QString());
  // Reopening re-reads the source, which is now empty.
  f.panel->openPanel();
  QVERIFY(f.panel->listedIds().isEmpty());
  bool shown = false;
  for (QLabel* l : f.panel->findChildren<QLabel*>())
    shown = shown || (l->isVisible() && l->text() == u"这一类还没有内容。点「＋ 新建」写下第一个人物。"_qs);
  QVERIFY(shown);
}

void TestWorkspacePanel::reviewKeysAndUndoRestoresOnlyTheStatus() {
  Fixture f;
  f.source.assets = {asset(u"a1"_qs, AssetKind::Character, u"沈砚"_qs, Review::Pending, u"旧小传"_qs),
                     asset(u"a2"_qs, AssetKind::Setting, u"长安"_qs, Review::Pending),
                     asset(u"a3"_qs, AssetKind::Character, u"李四"_qs, Review::Pending),
                     asset(u"a4"_qs, AssetKind::Character, u"王五"_qs)};
  f.open();
  // Entity review lists only pending entries, across kinds; a4 is confirmed and is left out.
  f.panel->setReview(WorkspacePanel::Review::Entities);
  QCOMPARE(f.panel->listedIds(), QStringList({u"a1"_qs, u"a2"_qs, u"a3"_qs}));
  QCOMPARE(f.panel->selectedId(), u"a1");  // entering review opens the first pending entry

  // J and Down move down, K and Up move up, and moving up from the first row stays put.
  f.key(Qt::Key_J);
  QCOMPARE(f.panel->selectedId(), u"a2");
  f.key(Qt::Key_Up);
  QCOMPARE(f.panel->selectedId(), u"a1");
  f.key(Qt::Key_K);  // clamped at the top
  QCOMPARE(f.panel->selectedId(), u"a1");

  // Return confirms the entry; it leaves the pending list and a2 becomes the entry that the next
  // key acts on.
  f.key(Qt::Key_Return);
  QCOMPARE(f.source.find(u"a1"_qs)->status, Review::Confirmed);
  QCOMPARE(f.panel->stateText(), u"已确认，正文里会高亮这个名字");
  QCOMPARE(f.panel->listedIds(), QStringList({u"a2"_qs, u"a3"_qs}));

  f.key(Qt::Key_R);  // ignore: the name is remembered as rejected, with its origin
  QCOMPARE(f.source.find(u"a2"_qs)->status, Review::Ignored);
  QCOMPARE(f.source.rejected, QStringList({u"长安|extracted"_qs}));
  QCOMPARE(f.panel->stateText(), u"已忽略，随时能改回来");

  // Something else writes the row after the decision: undo puts back the status only.
  Asset later = *f.source.find(u"a2"_qs);
  later.body = u"后来写的说明"_qs;
  later.fields.insert(u"category"_qs, u"地理"_qs);
  // Index 1 of the source list is a2.
  f.source.assets[1] = later;
  // Undo writes back only the previous status, so the body and the fields written afterwards stay.
  f.key(Qt::Key_Z, Qt::ControlModifier);
  QCOMPARE(f.source.find(u"a2"_qs)->status, Review::Pending);
  QCOMPARE(f.source.find(u"a2"_qs)->body, u"后来写的说明");
  QCOMPARE(f.source.find(u"a2"_qs)->fields.value(u"category"_qs), u"地理");
  QCOMPARE(f.panel->stateText(), u"已撤销「长安」的上一次决策");
  // Only the last decision can be undone.
  f.key(Qt::Key_Z, Qt::ControlModifier);
  // A second undo leaves a1 confirmed.
  QCOMPARE(f.source.find(u"a1"_qs)->status, Review::Confirmed);

  // Keys typed into an input are the input's.
  f.panel->selectEntry(u"a3"_qs);
  auto* title = f.panel->findChild<QLineEdit*>(u"entryTitle"_qs);
  title->setFocus();
  // An R typed into the title field edits the title, so a3 stays pending.
  QTest::keyClick(title, Qt::Key_R);
  QCOMPARE(f.source.find(u"a3"_qs)->status, Review::Pending);
}

void TestWorkspacePanel::autosaveAfterQuietAndFailedSaveKeepsTheEdit() {
  Fixture f;
  f.source.assets = {asset(u"a1"_qs, AssetKind::Character, u"沈砚"_qs)};
  f.open();
  auto* body = f.panel->findChild<QPlainTextEdit*>(u"entryBody"_qs);
  // Each text change marks the entry unsaved and restarts the quiet timer.
  body->setPlainText(u"出身寒门"_qs);
  QCOMPARE(f.panel->stateText(), u"未保存…");
  f.scheduler.advance(500);
  body->setPlainText(u"出身寒门，好饮酒"_qs);  // a new edit restarts the wait
  // Worked: the second edit at 500 ms restarts an 800 ms wait, so nothing is saved 799 ms after it
  // and the body lands at 800.
  f.scheduler.advance(799);
  QCOMPARE(f.source.find(u"a1"_qs)->body, QString());
  f.scheduler.advance(1);
  QCOMPARE(f.source.find(u"a1"_qs)->body, u"出身寒门，好饮酒");
  // The save stamps updatedAt with the manual clock.
  QCOMPARE(f.source.find(u"a1"_qs)->updatedAt, f.clock.nowMs());
  QCOMPARE(f.panel->stateText(), u"已自动保存");

  // A refused write says so, keeps the edit and is tried again by the next save.
  f.source.failWrites = true;
  body->setPlainText(u"改了一半"_qs);
  f.scheduler.advance(800);
  // The message starts with the source's error text.
  QVERIFY(f.panel->stateText().startsWith(u"没保存上：磁盘已满"_qs));
  QVERIFY(!f.panel->stateText().contains(u"已保存"_qs));
  // The edit stays dirty and stays in the field, so a later save still has it to write.
  QVERIFY(f.panel->dirty());
  QCOMPARE(body->toPlainText(), u"改了一半");
  // saveNow reports whether the write went through.
  QVERIFY(!f.panel->saveNow());
  f.source.failWrites = false;
  QVERIFY(f.panel->saveNow());
  QCOMPARE(f.panel->stateText(), u"已保存");
  QCOMPARE(f.source.find(u"a1"_qs)->body, u"改了一半");
}

void TestWorkspacePanel::relationsAddAndRefuseReversedPeriods() {
  Fixture f;
  f.source.assets = {asset(u"a1"_qs, AssetKind::Character, u"沈砚"_qs),
                     asset(u"a2"_qs, AssetKind::Character, u"李四"_qs, Review::Confirmed, {}, {u"四郎"_qs}),
                     asset(u"a3"_qs, AssetKind::Character, u"王五"_qs)};
  f.open(10);
  f.panel->selectEntry(u"a1"_qs);
  auto* partner = f.panel->findChild<QLineEdit*>(u"relPartner"_qs);
  auto* kind = f.panel->findChild<QComboBox*>(u"relKind"_qs);
  auto* note = f.panel->findChild<QLineEdit*>(u"relNote"_qs);
  auto* add = f.panel->findChild<QPushButton*>(u"addRelation"_qs);

  // Adding with an empty partner only prompts for one.
  add->click();
  QCOMPARE(f.panel->stateText(), u"先选一个关系人");
  partner->setText(u"赵六"_qs);
  add->click();
  // A name that matches no asset is refused, and nothing is added.
  QCOMPARE(f.panel->stateText(), u"资料库里没有「赵六」。先在人物里给他建一张卡，再加关系。");

  // An alias finds the partner; the note lands in relNotes of the `from` end.
  partner->setText(u"四郎"_qs);
  kind->setCurrentText(u"师生"_qs);
  note->setText(u"雪夜拜师"_qs);
  add->click();
  QCOMPARE(f.panel->stateText(), u"已加：与 李四 · 师生");
  QCOMPARE(f.source.relations.size(), 1);
  const bible::Relation r = f.source.relations.first();
  // A relation added by hand is confirmed at once.
  QCOMPARE(r.status, Review::Confirmed);
  QVERIFY(f.source.find(u"a1"_qs)->fields.value(u"relNotes"_qs).contains(u"雪夜拜师"_qs));
  // The partner field is cleared after a successful add.
  QVERIFY(partner->text().isEmpty());

  partner->setText(u"李四"_qs);
  kind->setCurrentText(u"师生"_qs);
  add->click();
  // The same partner and type again gets an empty id from the source, and the panel names the
  // duplicate.
  QCOMPARE(f.panel->stateText(), u"「李四」和这条「师生」已经记过了，换个类型或直接改备注。");

  // Periods: end 3 then start 5 is refused and nothing stored.
  auto pick = [&](const QString& name, int number) {
    auto* c = f.panel->findChild<QComboBox*>(name + r.id);
    QVERIFY(c);
    const int at = c->findData(number);
    c->setCurrentIndex(at);
    Q_EMIT c->activated(at);
  };
  pick(u"relEnd_"_qs, 3);
  // 0 is an open end, so start 0 with end 3 reads as the whole book up to chapter 3.
  QCOMPARE(f.panel->stateText(), u"有效期已改为：全书 · 到第3章");
  pick(u"relStart_"_qs, 5);
  // Worked: a start of 5 after an end of 3 is refused, and the source keeps 0 and 3.
  QCOMPARE(f.panel->stateText(), u"结束章不能早于起始章");
  QCOMPARE(f.source.relations.first().fromCh, 0);
  QCOMPARE(f.source.relations.first().toCh, 3);
  pick(u"relStart_"_qs, 2);
  QCOMPARE(f.panel->stateText(), u"有效期已改为：第2章起 · 到第3章");
  pick(u"relStart_"_qs, 0);
  pick(u"relEnd_"_qs, 0);
  // Setting both ends to 0 makes the relation valid for the whole book.
  QCOMPARE(f.panel->stateText(), u"已改为全书有效");

  // "插入到正文" carries the relation with its note.
  QSignalSpy insert(f.panel.get(), &WorkspacePanel::insertRequested);
  f.panel->findChild<QPushButton*>(u"insertEntry"_qs)->click();
  QCOMPARE(insert.size(), 1);
  // The inserted text carries the kind, the title, and the relation with its note in brackets.
  QCOMPARE(insert.at(0).at(0).toString(), u"【人物】沈砚\n关系：与李四 · 师生（雪夜拜师）");
}

void TestWorkspacePanel::newEntryAndDelete() {
  Fixture f;
  f.source.assets = {asset(u"a1"_qs, AssetKind::Setting, u"长安"_qs)};
  f.open();
  // Opening picks the first kind that has entries.
  QCOMPARE(f.panel->tab(), WorkspacePanel::Tab::Setting);  // the first kind that has entries
  f.panel->findChild<QPushButton*>(u"newEntry"_qs)->click();
  // The new entry exists only in the panel, first in the list, until it is saved.
  QCOMPARE(f.panel->stateText(), u"新条目还没保存");
  const QString id = f.panel->selectedId();
  QVERIFY(id.startsWith(u"a"_qs));
  QCOMPARE(f.panel->listedIds().first(), id);
  auto* title = f.panel->findChild<QLineEdit*>(u"entryTitle"_qs);
  // The title arrives as an input-method commit, the way composed text reaches a line edit.
  QInputMethodEvent typed;
  typed.setCommitString(u"洛阳"_qs);
  QApplication::sendEvent(title, &typed);
  // 800 ms of quiet saves the new entry, and an entry made by hand is confirmed.
  f.scheduler.advance(800);
  QVERIFY(f.source.find(id));
  QCOMPARE(f.source.find(id)->status, Review::Confirmed);

  // The first delete is declined and the entry stays; the second one goes through.
  f.prompter.answers = {false, true};
  f.panel->findChild<QPushButton*>(u"danger"_qs)->click();
  QCOMPARE(f.prompter.questions.last(), u"删除「洛阳」？删除后不能撤销。");
  QVERIFY(f.source.find(id));
  f.panel->findChild<QPushButton*>(u"danger"_qs)->click();
  QVERIFY(!f.source.find(id));
  QCOMPARE(f.panel->stateText(), u"已删除");
}

void TestWorkspacePanel::sourceSectionsThatDisagreeAreFlagged() {
  Fixture f;
  // 【来源 N】 headings split a body into sections; a1's two sections give different years, while a2's
  // agree.
  f.source.assets = {asset(u"a1"_qs, AssetKind::Character, u"张居正"_qs, Review::Confirmed,
                           u"【来源 1】\n生于万历三年。\n【来源 2】\n生于万历五年。"_qs),
                     asset(u"a2"_qs, AssetKind::Character, u"李四"_qs, Review::Confirmed,
                           u"【来源 1】\n万历三年\n【来源 2】\n万历三年"_qs)};
  f.open();
  auto* conflict = f.panel->findChild<QLabel*>(u"sourceConflict"_qs);
  f.panel->selectEntry(u"a1"_qs);
  QVERIFY(conflict->isVisible());
  // The conflict text quotes the parts that differ, with their section numbers.
  QVERIFY(conflict->text().contains(u"第 1 段说 万历三年，第 2 段说 万历五年"_qs));
  bool counted = false;
  // The body heading counts the sections.
  for (QLabel* l : f.panel->findChildren<QLabel*>())
    counted = counted || l->text() == u"人物小传（2 处来源）"_qs;
  QVERIFY(counted);
  f.panel->selectEntry(u"a2"_qs);
  // Sections that agree hide the flag.
  QVERIFY(!conflict->isVisible());
}

PENVALE_TEST_GUI_MAIN(TestWorkspacePanel)
#include "tst_workspace_panel.moc"
