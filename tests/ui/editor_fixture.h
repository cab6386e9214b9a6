#pragma once
// A chapter editor driven the way the author drives it: real key and input-method events,
// time moved by hand.
#include <QApplication>
#include <QInputMethodEvent>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "core/chapterhtml.h"
#include "manual_time.h"
#include "ui/editor/editor_pane.h"

namespace penvale::testing {

struct EditorFixture {
  explicit EditorFixture(const QString& kind = QStringLiteral("novel"))
      : pane(kind, clock, scheduler), updates(&pane, &EditorPane::update) {
    pane.resize(1000, 700);
  }

  QTextEdit* edit() { return pane.editor(); }
  QTextDocument* doc() { return pane.editor()->document(); }

  /// Loads a chapter and lets the loading tick pass.
  void load(const QString& html, const QString& id = QStringLiteral("c1")) {
    pane.setChapter({id, html, 0});
    scheduler.advance(0);
    updates.clear();
  }

  /// Types text one key at a time (non-ASCII included), `gapMs` apart.
  void type(const QString& text, int gapMs = 50) {
    for (QChar ch : text) {
      scheduler.advance(gapMs);
      QTest::sendKeyEvent(QTest::Press, edit(), Qt::Key_unknown, QString(ch), Qt::NoModifier);
      QTest::sendKeyEvent(QTest::Release, edit(), Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
  }

  void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    scheduler.advance(50);
    QTest::keyClick(edit(), k, mods);
  }

  void commit(const QString& text) {
    QInputMethodEvent e(QString(), {});
    e.setCommitString(text);
    QApplication::sendEvent(edit(), &e);
  }

  /// Blocks as plain text joined by '|', with '^' at the cursor (and at the anchor when
  /// something is selected).
  QString state() {
    const QTextCursor c = edit()->textCursor();
    QString all;
    for (QTextBlock b = doc()->begin(); b.isValid(); b = b.next()) {
      QString t = b.text();
      const int start = b.position();
      const int end = start + int(t.size());
      // Insert markers from the right so that offsets stay valid.
      QList<int> marks;
      if (c.position() >= start && c.position() <= end) marks << c.position() - start;
      if (c.hasSelection() && c.anchor() >= start && c.anchor() <= end) marks << c.anchor() - start;
      std::sort(marks.begin(), marks.end(), std::greater<int>());
      for (int m : marks) t.insert(m, u'^');
      if (b != doc()->begin()) all += u'|';
      all += t;
    }
    return all;
  }

  void setCursor(int pos, int anchor = -1) {
    QTextCursor c(doc());
    c.setPosition(anchor < 0 ? pos : anchor);
    if (anchor >= 0) c.setPosition(pos, QTextCursor::KeepAnchor);
    edit()->setTextCursor(c);
  }

  ManualClock clock;
  ManualScheduler scheduler{clock};
  EditorPane pane;
  QSignalSpy updates;
};

}  // namespace penvale::testing
