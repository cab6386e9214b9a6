// The editor view over a big work whose text is still arriving: the opened chapter takes typing
// at once, the typing is saved, the header shows how far the text is, and the text that
// arrives afterwards overwrites nothing.
#include <QLabel>
#include <QTextCursor>
#include <QtTest>

#include "context_options.h"
#include "core/chapterhtml.h"
#include "core/text.h"
#include "logic/workspace/app.h"
#include "logic/workspace/app_context.h"
#include "store/libdb.h"
#include "store/sqlite.h"
#include "store/workstore.h"
#include "temp_places.h"
#include "testenv.h"
#include "ui/editor/editor_pane.h"
#include "ui/workspace/editor_view.h"

using namespace penvale;

class TstTextArrivalView : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void typingBeforeTheTextArrivesIsSaved();
};

void TstTextArrivalView::typingBeforeTheTextArrivesIsSaved() {
  testing::TempPlaces places;
  // With the manual clock and scheduler, every delay in the view, including the save delay, passes
  // only when the test advances it.
  testing::ManualClock clock{1767225600000};
  testing::ManualScheduler scheduler{clock};
  testing::ScriptedPrompter prompter;
  testing::MemorySecretStore secrets;
  AppContextOptions options = testing::contextOptions(places, clock, scheduler, prompter, secrets);
  // With the threshold at 5, this 60-chapter work opens before its whole text is ready.
  options.lazyTextAbove = 5;
  AppContext ctx(std::move(options));
  ctx.start();
  App& app = ctx.session();
  AppContext& library = ctx;

  WorkDoc doc;
  doc.title = QStringLiteral("大部头");
  doc.volumes.append(Volume{QStringLiteral("v1"), QStringLiteral("第一卷"), {}});
  for (int i = 0; i < 60; ++i) {
    Chapter c;
    c.id = QStringLiteral("c%1").arg(i);
    c.title = QStringLiteral("第%1章").arg(i + 1);
    c.content = QStringLiteral("<p>　　第%1章原有的正文。</p>").arg(i + 1);
    c.chars = text::chapterChars(c.content);
    c.updatedAt = 1;
    doc.volumes[0].chapters.append(c);
  }
  const QString workId = library.works().createWork(doc.title);
  // writeAll reports the storage label it used, and the test expects SQLite.
  QCOMPARE(library.works().writeAll(doc, workId), kStorageLabelSqlite);

  EditorView view(ctx);
  view.resize(1200, 800);
  view.show();
  QVERIFY(QTest::qWaitForWindowExposed(&view));

  QVERIFY(app.openWork(workId));
  QVERIFY(!app.wholeTextReady());
  auto* progress = view.findChild<QLabel*>(QStringLiteral("textProgress"));
  QVERIFY(progress && progress->isVisible());
  // The header counts the text that has arrived, starting at 1 of 60.
  QCOMPARE(progress->text(), QStringLiteral("正文载入中 1/60"));

  // A chapter chosen in the tree before its text arrived shows its text and takes typing.
  app.selectChapter(QStringLiteral("c30"));
  // Lets the scheduler run what is due now, so the selection is applied before the editor is read.
  scheduler.advance(0);
  QTextEdit* edit = view.pane()->editor();
  // c30 is chapter 31, because titles and bodies are numbered from i + 1.
  QCOMPARE(edit->toPlainText(), QStringLiteral("　　第31章原有的正文。"));
  QTextCursor end(edit->document());
  end.movePosition(QTextCursor::End);
  edit->setTextCursor(end);
  for (QChar ch : QStringLiteral("新写的")) {
    // Keys come 50 ms apart, each sent as a press and a release that carry the character as the
    // event text.
    scheduler.advance(50);
    QTest::sendKeyEvent(QTest::Press, edit, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Release, edit, Qt::Key_unknown, QString(ch), Qt::NoModifier);
  }
  // After the save delay the typing is in the database, while the rest of the text has still not
  // arrived.
  scheduler.advance(kSaveDelayMs);
  QVERIFY(!app.wholeTextReady());
  const QString typed = QStringLiteral("<p>　　第31章原有的正文。新写的</p>");
  // Reads a chapter's content straight from the chapters table rather than from the in-memory
  // work.
  auto stored = [&](const QString& id) {
    return library.db()
        .get()
        ->select(QStringLiteral("SELECT content FROM chapters WHERE id = $1"), {id})
        .scalar()
        .toString();
  };
  QCOMPARE(stored(QStringLiteral("c30")), typed);

  // Once all the text has arrived, the editor, the in-memory chapter and the database still hold
  // the typing, and the other chapters carry their original text.
  QTRY_VERIFY(app.wholeTextReady());
  QVERIFY(!progress->isVisible());
  QCOMPARE(chapterhtml::write(edit->document()), typed);
  QCOMPARE(app.currentChapter()->content, typed);
  QCOMPARE(app.findChapter(QStringLiteral("c59"))->content, doc.volumes[0].chapters[59].content);
  QCOMPARE(stored(QStringLiteral("c31")), doc.volumes[0].chapters[31].content);
  // No alert was raised while the text arrived.
  QVERIFY(prompter.alerts.isEmpty());
}

PENVALE_TEST_GUI_MAIN(TstTextArrivalView)
#include "tst_text_arrival_view.moc"
