#pragma once
// Rescue drafts: a copy of the chapter in the key–value store while the author types, kept
// until the chapter reaches the database.
#include <QJsonObject>
#include <QList>
#include <QString>

#include "core/workdoc.h"

namespace penvale {

class KvStore;

inline const QString kDraftPrefix = QStringLiteral("penvale:draft-v1:");
/// A draft this much newer than its chapter holds text the chapter lacks.
inline constexpr qint64 kDraftNewerMs = 1000;

struct RescueDraft {
  QString chapterId;
  QString workId;
  QString title;
  QString content;
  qint64 chars = 0;
  qint64 savedAt = 0;
  bool operator==(const RescueDraft&) const = default;

  QString key() const { return draftKey(workId, chapterId); }
  static QString draftKey(const QString& workId, const QString& chapterId) {
    return kDraftPrefix + workId + u':' + chapterId;
  }
  QJsonObject toJson() const;
  static RescueDraft fromJson(const QJsonObject& o);
};

namespace drafts {

/// Writes the draft; on failure removes the key and tries once more. False when both failed.
bool write(KvStore& kv, const RescueDraft& d);
void remove(KvStore& kv, const QString& workId, const QString& chapterId);
/// Every readable draft of the work, newest first.
QList<RescueDraft> list(const KvStore& kv, const QString& workId);
/// Drafts whose chapter is gone, or that are newer than the chapter by more than a second,
/// or whose text differs from the chapter's; newest first.
QList<RescueDraft> pending(const KvStore& kv, const QString& workId, const WorkDoc& doc);

// Texts of one row of the draft list.
QString timeText(qint64 savedAtMs);     // "{MM}-{DD} {HH}:{mm}:{ss}", local time
QString sizeText(const QString& html);  // "{KB} KB", one decimal
/// The first 60 characters of the plain text, white space squeezed, "…" when cut, "（空）" when empty.
QString snippet(const QString& html);
QString titleText(const RescueDraft& d);  // title or "未命名"

}  // namespace drafts
}  // namespace penvale
