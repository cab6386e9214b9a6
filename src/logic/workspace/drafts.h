#pragma once
// Rescue drafts: a copy of the chapter in the key–value store while the author types, kept
// until the chapter reaches the database.
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "core/kv_keys.h"
#include "core/workdoc.h"

namespace penvale {

class Debouncer;
class KvStore;
class Prompter;
class Scheduler;

inline const QString kDraftPrefix = QString::fromLatin1(kvkeys::kDraftPrefix);
inline constexpr int kDraftDelayMs = 2000;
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

/// The rescue drafts of the run: when they are written, and the list the author deals with.
class RescueDrafts : public QObject {
  Q_OBJECT
 public:
  RescueDrafts(KvStore& kv, Scheduler& scheduler, Prompter& prompter, QObject* parent = nullptr);
  ~RescueDrafts() override;

  /// The draft of a chapter as it stands now, or nothing when the chapter holds no text the
  /// database lacks. The session of the open work provides it.
  using Source = std::function<std::optional<RescueDraft>(const QString& chapterId)>;
  void setSource(Source source);

  // --- writing
  /// The author changed the chapter. A steady typist never pauses for 2 s, so a draft written
  /// only after a pause would leave everything typed since the last pause to a crash: the draft
  /// is written 2 s after the first change it does not hold, and holds everything until then.
  void changed(const QString& chapterId);
  /// A save of this chapter failed: a draft that is due is written now.
  void saveFailed(const QString& chapterId);
  /// The chapter reached the database: its draft is deleted and not written. A draft left by an
  /// earlier run is not this run's to delete: it stays until the author restores or discards it.
  void saved(const QString& workId, const QString& chapterId);
  /// The author restored the draft: it is this run's now, so the save that stores it deletes it.
  void adopt(const QString& workId, const QString& chapterId);
  /// The draft an earlier run left for this chapter when it holds text the chapter lacks.
  std::optional<RescueDraft> earlierDraft(const QString& workId, const Chapter& chapter) const;
  /// A draft that is due is written now (closing).
  void flush();
  /// The last draft write did not reach the key–value store either (a full disk).
  bool lastWriteFailed() const { return lastWriteFailed_; }
  /// Nothing typed so far is written (another work opens, the work is emptied).
  void cancel();

  // --- the list
  /// Every readable draft of the work, newest first.
  QList<RescueDraft> list(const QString& workId) const;
  int pendingCount() const { return pending_; }
  /// Counts the drafts that hold text the work's chapters lack.
  void recount(const QString& workId, const WorkDoc& doc);
  /// Asks "丢弃「…」这份草稿？"; true when discarded. Counts again against `doc`.
  bool discard(const QString& workId, const QString& chapterId, const WorkDoc& doc);

 Q_SIGNALS:
  void pendingChanged(int count);

 private:
  void write();

  bool isEarlier(const QString& key) const { return earlier_.contains(key); }

  KvStore& kv_;
  Prompter& prompter_;
  Source source_;
  // Keys of drafts that were already stored when this run began.
  QSet<QString> earlier_;
  bool lastWriteFailed_ = false;
  QString chapterId_;
  std::unique_ptr<Debouncer> timer_;
  int pending_ = 0;
};

}  // namespace penvale
