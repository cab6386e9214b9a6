/*
 * Derives what the book-memory panel shows from the memory and the chapters: numbered chapter
 * inputs for the consistency check, the open or settled foreshadow list and its row marks, and the
 * verification bar's token and progress texts.
 */
#include "logic/continuity/memory_section_texts.h"

#include <algorithm>
#include <cmath>

#include "store/outlinestore.h"

namespace penvale::continuity {

QList<ConChapter> checkChapters(const QList<MemChapter>& chapters, const QJsonObject& outlineState) {
  QList<ConChapter> out;
  out.reserve(chapters.size());
  for (qsizetype i = 0; i < chapters.size(); ++i) {
    ConChapter c;
    // These are the same 1-based positions that the build passes to mergeChapter.
    c.number = int(i + 1);
    c.text = memoryPlainText(chapters[i].content);
    // The story time is trimmed, so a time that is only white space counts as empty.
    c.storyTime = OutlineStore::cardOf(outlineState, chapters[i].id)
                      .value(QStringLiteral("storyTime"))
                      .toString()
                      .trimmed();
    out << c;
  }
  return out;
}

QString remainingIssuesText(int n) {
  return QStringLiteral("剩下的 %1 条没处理。点「不是问题」的会记住，下次不再提。").arg(n);
}

QList<MemForeshadow> foreshadowsOfTab(const BookMemory& memory, bool settled) {
  QList<MemForeshadow> out;
  for (const MemForeshadow& f : memory.fs)
    if (f.open() != settled) out << f;
  std::stable_sort(out.begin(), out.end(), [](const MemForeshadow& a, const MemForeshadow& b) {
    return a.plantCh != b.plantCh ? a.plantCh < b.plantCh : a.id < b.id;
  });
  return out;
}

QString foreshadowMark(const MemForeshadow& f) {
  QString s = QStringLiteral("第%1章埋").arg(f.plantCh);
  if (f.state == u"advanced")
    s += QStringLiteral(" · 第%1章有推进").arg(f.lastCh);
  else if (f.state == u"paid")
    s += QStringLiteral(" · 第%1章了结").arg(f.paidCh > 0 ? f.paidCh : f.lastCh);
  else if (f.state == u"dropped")
    s += QStringLiteral(" · 你已忽略");
  return s;
}

qint64 verifyTokens(const QList<VerifyBatch>& batches) {
  qsizetype chars = 0;
  for (const VerifyBatch& b : batches) chars += verifySystemPrompt().size() + b.user.size();
  // The system prompt is counted once per batch. For example, 3000 characters in total give 2000
  // tokens.
  return qint64(std::llround(double(chars) / 1.5));
}

QString verifyBarText(const QList<VerifyBatch>& batches) {
  const qint64 tokens = verifyTokens(batches);
  return QStringLiteral("核对 %1 批，约 %2 token（约 %3 元）")
      .arg(batches.size())
      .arg(tokens)
      .arg(costText(tokens));
}

QString verifyProgressText(const VerifyProgress& p) {
  return QStringLiteral("%1 / %2 批 · 已判回收 %3 条").arg(p.done).arg(p.total).arg(p.paid);
}

}  // namespace penvale::continuity
