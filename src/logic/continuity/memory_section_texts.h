#pragma once
// What the book-memory panel's sections show that is more than one call of the memory logic:
// the consistency check's input from the chapters and their cards, foreshadow row marks, and
// the verification bar's texts.
#include <QJsonObject>
#include <QList>
#include <QString>

#include "logic/continuity/memory.h"
#include "logic/continuity/memory_archivist.h"
#include "logic/continuity/memory_checks.h"
#include "logic/continuity/memory_run.h"

namespace penvale::continuity {

/// Every chapter numbered by its position, its plain text, and the story time of its card in
/// the outline state.
QList<ConChapter> checkChapters(const QList<MemChapter>& chapters, const QJsonObject& outlineState);
/// "剩下的 {n} 条没处理。点「不是问题」的会记住，下次不再提。"
QString remainingIssuesText(int n);

/// Memory foreshadows of one tab (open, or paid and dropped), by planting chapter then id.
QList<MemForeshadow> foreshadowsOfTab(const BookMemory& memory, bool settled);
/// "第{p}章埋" with " · 第{l}章有推进", " · 第{q}章了结" or " · 你已忽略".
QString foreshadowMark(const MemForeshadow& f);

/// The prompts' total length ÷ 1.5, rounded, as the confirmation counts it.
qint64 verifyTokens(const QList<VerifyBatch>& batches);
/// "核对 {k} 批，约 {tokens} token（约 {cost} 元）"
QString verifyBarText(const QList<VerifyBatch>& batches);
/// "{done} / {total} 批 · 已判回收 {n} 条"
QString verifyProgressText(const VerifyProgress& p);

}  // namespace penvale::continuity
