#pragma once
// What the model is asked when it keeps the book memory, and how its tagged answers are read:
// one chapter's facts for the archivist, and which open foreshadows a batch of digests settles.
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "host/result.h"
#include "logic/continuity/memory.h"

namespace penvale::continuity {

struct ArchCharacter {
  QString name;
  QStringList aliases;
  QString role;
  QString state = QStringLiteral("unknown");
  QString relation;
  bool operator==(const ArchCharacter&) const = default;
};
struct ArchForeshadow {
  QString content;
  QStringList who;
  bool operator==(const ArchForeshadow&) const = default;
};
struct ArchEvent {
  QString event;
  QString place;
  QStringList who;
  bool operator==(const ArchEvent&) const = default;
};
struct ArchTerm {
  QString term;
  QString meaning;
  bool operator==(const ArchTerm&) const = default;
};
struct ArchivistAnswer {
  QString summary;
  QList<ArchCharacter> chars;
  QList<ArchForeshadow> fs;
  QList<ArchEvent> events;
  QList<ArchTerm> terms;
  bool operator==(const ArchivistAnswer&) const = default;
};

inline constexpr QStringView kNoSummaryError = u"模型没有按格式给出摘要";

QString archivistSystemPrompt();
/// "这是小说的一章正文。" (or the script's line), title, the plain text, the closing line.
QString archivistUserText(bool script, const QString& title, const QString& plainText);
/// Characters' states from their keywords: dead, hurt, missing, alive, else unknown.
QString archivistState(QStringView field);
/// Fails with kNoSummaryError when the answer has no summary.
host::Result<ArchivistAnswer> parseArchivistAnswer(const QString& answer);

// --- foreshadow verification

inline constexpr int kVerifyBatch = 8;
inline constexpr int kVerifySpan = 40;

struct VerifyBatch {
  QList<QString> ids;  // foreshadow ids, 1-based numbers in the prompt
  QString user;
};
struct VerifyVerdict {
  QString id;
  int paidCh = 0;
  QString reason;
  bool operator==(const VerifyVerdict&) const = default;
};

QString verifySystemPrompt();
/// Open foreshadows sorted by planting chapter then id, in batches of 8, each with the digests
/// of the chapters from its earliest planting chapter up to, not including, that + 40.
/// `chapterIds` are the work's chapters in reading order.
QList<VerifyBatch> verifyBatches(const BookMemory& memory, const QStringList& chapterIds);
/// The paid items of one answer; nullopt when no line of the answer could be read.
std::optional<QList<VerifyVerdict>> parseVerifyAnswer(const QString& answer, const VerifyBatch& batch);
/// Marks the verdicts paid and confirmed; the number changed.
int applyVerdicts(BookMemory& memory, const QList<VerifyVerdict>& verdicts);
/// "要核对 {k} 批、约 {tokens} token（约 {cost} 元）。只读章摘要，不改正文。开跑吗？"
QString verifyConfirmText(const QList<VerifyBatch>& batches);
/// "核对 {k} 批，判了 {n} 条已回收" + failures + stop.
QString verifyResultText(int batches, int paid, int failed, bool stopped);

}  // namespace penvale::continuity
