// Opening a big work: the tree and the current chapter first, the rest of the text from a
// worker. Whatever the session does before the text arrives must leave every other chapter row
// as it was; once it has arrived the document must equal the whole load.
#include <QSignalSpy>
#include <QtTest>

#include "app_session_fixture.h"
#include "logic/workspace/tree_actions.h"
#include "testenv.h"

using namespace penvale;
using namespace penvale::testing;

namespace {

constexpr int kLowThreshold = 5;

// Chapters with different texts and counts; a few shapes the whole load treats specially:
// a row whose title differs from the structure's, a chapter without a row, a tombstoned one.
WorkDoc bigDoc(int chapters, int volumes = 3) {
  WorkDoc doc;
  doc.title = QStringLiteral("大部头");
  for (int v = 0; v < volumes; ++v)
    doc.volumes.append(Volume{QStringLiteral("v%1").arg(v), QStringLiteral("第%1卷").arg(v + 1), {}});
  for (int i = 0; i < chapters; ++i) {
    QString html;
    for (int p = 0; p <= i % 4; ++p) html += QStringLiteral("<p>　　第%1章第%2段，正文。</p>").arg(i).arg(p);
    Chapter c = chapter(QStringLiteral("c%1").arg(i), QStringLiteral("第%1章").arg(i), html);
    c.updatedAt = kStart - 1000 * (chapters - i);
    doc.volumes[i * volumes / chapters].chapters.append(c);
  }
  return doc;
}

struct Row {
  QString title, content;
  qint64 chars = 0, updatedAt = 0, deletedAt = 0;
  bool operator==(const Row&) const = default;
};

QHash<QString, Row> rows(sql::Connection& db) {
  QHash<QString, Row> out;
  const auto r =
      db.select(QStringLiteral("SELECT id, title, content, chars, updated_at, deleted_at FROM chapters"));
  for (const QVariantList& row : r.rows)
    out.insert(row.at(0).toString(), Row{row.at(1).toString(), row.at(2).toString(), row.at(3).toLongLong(),
                                         row.at(4).toLongLong(), row.at(5).toLongLong()});
  return out;
}

struct BigSession : Session {
  /// A work of `chapters` chapters stored whole; the session reopened with a low threshold.
  QString store(const WorkDoc& doc, const QString& title = QStringLiteral("大部头")) {
    const QString id = ctx->works().createWork(title);
    if (id.isEmpty() || ctx->works().writeAll(doc, id) != kStorageLabelSqlite) return {};
    return id;
  }
  /// The session starts again (without closing) and opens works of more than `above`
  /// chapters the lazy way.
  void lowerThreshold(int above = kLowThreshold) {
    lazyTextAbove = above;
    boot();
  }
};

}  // namespace

class TstTextArrival : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void lazyOpenEndsWithTheWholeLoadsDocument_data();
  void lazyOpenEndsWithTheWholeLoadsDocument();
  void nothingUnloadedIsWrittenBeforeTheTextArrives();
  void typingBeforeTheTextArrivesIsKept();
  void openingAnotherWorkCancelsTheLoad();
  void keyValueCopyIsTakenBackBeforeTheTree();
};

void TstTextArrival::lazyOpenEndsWithTheWholeLoadsDocument_data() {
  QTest::addColumn<bool>("openLast");
  QTest::newRow("first chapter") << false;
  QTest::newRow("last chapter") << true;
}

void TstTextArrival::lazyOpenEndsWithTheWholeLoadsDocument() {
  QFETCH(bool, openLast);
  BigSession s;
  const WorkDoc doc = bigDoc(450);
  const QString id = s.store(doc);
  QVERIFY(!id.isEmpty());
  // The row's title wins over the structure's; a chapter without a row keeps the structure's;
  // a tombstoned row hides its chapter.
  s.db().execute(QStringLiteral("UPDATE chapters SET title = '改过的标题' WHERE id = 'c7'"));
  s.db().execute(QStringLiteral("DELETE FROM chapters WHERE id = 'c8'"));
  s.ctx->works().deleteChapterRow(QStringLiteral("c9"), kStart);
  const WorkDoc whole = *s.ctx->works().loadWorkDoc(id);
  QCOMPARE(whole.chapterCount(), 449);

  s.lowerThreshold();
  QSignalSpy progress(s.app, &App::textProgress);
  QVERIFY(s.app->openWork(id, openLast));
  QVERIFY(!s.app->wholeTextReady());
  // The tree is whole at once, with counts; the chapter that opens holds its text.
  QCOMPARE(s.app->doc().chapterCount(), 449);
  QCOMPARE(s.app->doc().totalChars(), whole.totalChars());
  const QString opened = openLast ? QStringLiteral("c449") : QStringLiteral("c0");
  QCOMPARE(s.app->currentChapterId(), opened);
  QCOMPARE(s.app->currentChapter()->content,
           doc.volumes[openLast ? 2 : 0].chapters[openLast ? 149 : 0].content);
  QVERIFY(s.app->findChapter(QStringLiteral("c200"))->content.isEmpty());

  QTRY_VERIFY(s.app->wholeTextReady());
  QCOMPARE(s.app->doc(), whole);
  // Progress came in more than one step and ended complete.
  QVERIFY(progress.size() >= 3);
  QCOMPARE(progress.last().at(0).toInt(), progress.last().at(1).toInt());
  QCOMPARE(progress.last().at(1).toInt(), 448);  // the chapters with a live row
}

void TstTextArrival::nothingUnloadedIsWrittenBeforeTheTextArrives() {
  BigSession s;
  const QString id = s.store(bigDoc(320));
  QVERIFY(!id.isEmpty());
  // A wrong stored count makes the one-time recount due to rewrite the whole work.
  s.db().execute(QStringLiteral("UPDATE chapters SET chars = 1 WHERE id = 'c40'"));
  const auto before = rows(s.db());

  s.lowerThreshold();
  QVERIFY(s.app->openWork(id));
  QVERIFY(!s.app->wholeTextReady());
  TreeActions tree(*s.ctx);
  // A merge, a write of another chapter, a rename of another chapter, a duplicate, a backup.
  tree.mergeNext(QStringLiteral("c30"));
  QVERIFY(!s.app->writeChapter(QStringLiteral("c50")));
  s.app->renameChapter(QStringLiteral("c60"), QStringLiteral("新名字"));
  tree.duplicate(QStringLiteral("c70"));
  s.scheduler.advance(kSaveDelayMs + kBackupDelayMs + 10);
  QVERIFY(s.safety.backups.isEmpty());

  // Every row as it was, except the two chapters the author changed (each read by id first).
  auto now = rows(s.db());
  QCOMPARE(now.value(QStringLiteral("c60")).title, QStringLiteral("新名字"));
  QCOMPARE(now.value(QStringLiteral("c60")).content, before.value(QStringLiteral("c60")).content);
  // The copy carries the text of its chapter, not the empty place of a text still on its way.
  const QString copyId = s.app->currentChapterId();
  QVERIFY(copyId != QStringLiteral("c70"));
  QCOMPARE(s.app->currentChapter()->content, before.value(QStringLiteral("c70")).content);
  now.remove(QStringLiteral("c60"));
  auto expected = before;
  expected.remove(QStringLiteral("c60"));
  QCOMPARE(now, expected);

  // Once the text is here the merge runs on both texts, after a whole backup; the recount too.
  QTRY_VERIFY(s.app->wholeTextReady());
  const auto after = rows(s.db());
  QCOMPARE(after.value(QStringLiteral("c30")).content, before.value(QStringLiteral("c30")).content +
                                                           QStringLiteral("<p></p>") +
                                                           before.value(QStringLiteral("c31")).content);
  QVERIFY(after.value(QStringLiteral("c31")).deletedAt > 0);
  QCOMPARE(after.value(QStringLiteral("c40")).chars,
           text::chapterChars(before.value(QStringLiteral("c40")).content));
  QCOMPARE(after.value(QStringLiteral("c100")).content, before.value(QStringLiteral("c100")).content);
  QCOMPARE(s.safety.backups, (QList<bool>{true, true}));  // the day's first, then the merge's
}

void TstTextArrival::typingBeforeTheTextArrivesIsKept() {
  BigSession s;
  const QString id = s.store(bigDoc(320));
  s.lowerThreshold();
  QVERIFY(s.app->openWork(id));
  // A chapter chosen before its text arrived is read at once and takes typing.
  s.app->selectChapter(QStringLiteral("c200"));
  const QString old = s.app->currentChapter()->content;
  QVERIFY(!old.isEmpty());
  s.type(old + QStringLiteral("<p>新写的一句。</p>"));
  s.scheduler.advance(kSaveDelayMs);
  QCOMPARE(s.storedContent(QStringLiteral("c200")), old + QStringLiteral("<p>新写的一句。</p>"));
  // The worker's older copy of the row does not overwrite what was typed.
  QTRY_VERIFY(s.app->wholeTextReady());
  QCOMPARE(s.app->currentChapter()->content, old + QStringLiteral("<p>新写的一句。</p>"));
}

void TstTextArrival::openingAnotherWorkCancelsTheLoad() {
  BigSession s;
  const QString first = s.store(bigDoc(400), QStringLiteral("甲"));
  WorkDoc other = bigDoc(330);
  for (Volume& v : other.volumes)
    for (Chapter& c : v.chapters) c.id = QStringLiteral("o") + c.id;
  const QString second = s.store(other, QStringLiteral("乙"));
  QVERIFY(!first.isEmpty() && !second.isEmpty());
  s.lowerThreshold();

  QVERIFY(s.app->openWork(first));
  bool firstWaiterRan = false;
  s.app->whenWholeText(s.app, [&] { firstWaiterRan = true; });
  QSignalSpy progress(s.app, &App::textProgress);
  QVERIFY(s.app->openWork(second));
  QTRY_VERIFY(s.app->wholeTextReady());
  QCOMPARE(s.app->doc(), *s.ctx->works().loadWorkDoc(second));
  QVERIFY(!firstWaiterRan);
  for (const QList<QVariant>& p : progress) QCOMPARE(p.at(1).toInt(), 330);
}

void TstTextArrival::keyValueCopyIsTakenBackBeforeTheTree() {
  BigSession s;
  const QString id = s.store(bigDoc(320));
  // A copy written when the database failed holds newer text of one chapter.
  WorkDoc copy = *s.ctx->works().loadWorkDoc(id);
  Chapter& c = copy.volumes[1].chapters[3];
  c.content = QStringLiteral("<p>只在副本里的字</p>");
  c.chars = 7;
  c.updatedAt = kStart + 5000;
  QJsonObject snapshot = QJsonDocument::fromJson(workjson::snapshot(copy)).object();
  snapshot.insert(QStringLiteral("savedAt"), kStart + 5000);
  s.ctx->kv().set(WorkStore::docKey(id), QString::fromUtf8(QJsonDocument(snapshot).toJson()));
  // The skeleton alone would hide that text, so it refuses while the copy is there.
  QSet<QString> withText;
  QVERIFY(!s.ctx->works().loadWorkSkeleton(id, &withText));

  // Opening writes the copy back into the rows first; the text then arrives from them.
  s.lowerThreshold();
  QVERIFY(s.app->openWork(id));
  QVERIFY(s.prompter.alerts.isEmpty());
  QCOMPARE(s.storedContent(c.id), c.content);
  QTRY_VERIFY(s.app->wholeTextReady());
  QCOMPARE(s.app->findChapter(c.id)->content, c.content);
}

PENVALE_TEST_MAIN(TstTextArrival)
#include "tst_text_arrival.moc"
