#pragma once
// Merging one chapter's extracted facts into the book memory, and the author's hand edits,
// which mark what they touch as confirmed so that no rebuild overwrites it.
#include <QString>

#include "logic/continuity/memory.h"
#include "logic/continuity/memory_archivist.h"

namespace penvale::continuity {

inline constexpr double kSameForeshadow = 0.6;

/// Merges the chapter (1-based number n) into the memory. A rebuilt chapter's own events are
/// dropped first; a foreshadow advances only in a chapter after its planting one.
void mergeChapter(BookMemory& memory, const QString& chapterId, int n, const QString& hash,
                  const QString& title, const ArchivistAnswer& answer, qint64 nowMs);

/// The memory foreshadow this content belongs to: same id (new or old form) with similar
/// content, else the most similar one at ≥ 0.6; empty when none.
QString matchForeshadow(const BookMemory& memory, const QString& content);

// --- hand edits

/// "已回收" → paid, "忽略" → dropped, "改回悬着" → planted; each marks the foreshadow confirmed.
enum class FsDecision { Paid, Dropped, Open };
bool decideForeshadow(BookMemory& memory, const QString& id, FsDecision decision);

struct CardEdit {
  QString name;
  QString aliases;  // split at 、 , ， ; ； and white space
  QString role;
  QString state;    // alive, hurt, missing, dead, unknown
  int stateCh = 0;  // "状态在第几章"
  QString relations;
  QString notes;
};
/// Saves the card under `key` (empty: a new card). On success the card is confirmed and the
/// message is empty; otherwise the memory is unchanged and the message says why.
QString editCharacter(BookMemory& memory, const QString& key, const CardEdit& edit);
/// "「{name}」已存下，标为人工确认。" or, when the store is full, the session-only message.
QString cardSavedText(const QString& name, bool stored);
/// Clears `confirmed`: "「{name}」已交回模型管，下次重建会按正文重抽。".
QString releaseCharacter(BookMemory& memory, const QString& key);
QStringList splitEditList(const QString& text);

}  // namespace penvale::continuity
