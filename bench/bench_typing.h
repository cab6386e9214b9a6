#pragma once
// What the editor benchmarks share: a 30,000-character chapter with names sprinkled through
// it, and the timing of keystrokes typed into the middle of a text edit.
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QStringList>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <vector>

#include "bench_util.h"
#include "core/text.h"

namespace penvale::bench {

inline const QString kHan = QStringLiteral(
    "雨下了一整夜林远站在檐下看着街口那盏摇晃的灯笼心里总觉得有什么事要发生阿青端着一碗姜汤走过来把碗塞进他手"
    "里掌柜的说了明天一早就得赶路他想起三年前那个同样下雨的晚上推开客栈的门身上全是血远处的马蹄声越来越近");

/// Chapter HTML of about 30,000 characters in which one character in 25 starts a name.
inline QString makeChapter(QRandomGenerator& rng, const QStringList& names) {
  QString html;
  qsizetype chars = 0;
  while (chars < 30000) {
    QString p = QStringLiteral("　　");
    const int len = 60 + rng.bounded(120);
    for (int i = 0; i < len; ++i) {
      if (rng.bounded(25) == 0) {
        p += names[rng.bounded(int(names.size()))];
      } else if (rng.bounded(18) == 0) {
        p += QStringLiteral("，");
      } else {
        p += kHan[rng.bounded(int(kHan.size()))];
      }
    }
    p += QStringLiteral("。");
    chars += text::charCount(p);
    html += QStringLiteral("<p>") + p + QStringLiteral("</p>");
  }
  return html;
}

/// Median milliseconds per character typed in the middle of the text (with a repaint of the
/// viewport after each when `paint`).
inline double typeInto(QTextEdit* edit, int keys, bool paint = false) {
  QTextCursor c(edit->document());
  c.setPosition(edit->document()->characterCount() / 2);
  c.movePosition(QTextCursor::EndOfBlock);
  edit->setTextCursor(c);
  edit->ensureCursorVisible();
  std::vector<double> ms;
  for (int i = 0; i < keys; ++i) {
    const QString ch = kHan.mid(i % kHan.size(), 1);
    QElapsedTimer t;
    t.start();
    QTest::sendKeyEvent(QTest::Press, edit, Qt::Key_unknown, ch, Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Release, edit, Qt::Key_unknown, ch, Qt::NoModifier);
    if (paint) edit->viewport()->repaint();
    ms.push_back(t.nsecsElapsed() / 1e6);
  }
  return median(ms);
}

}  // namespace penvale::bench
