#pragma once
// The asset panel's rules without the panel: the fields of each kind, search ranking, source
// sections and their conflicts, the text inserted into a chapter, relation periods and
// partners, review decisions with one undo, the list subtitle, and the snapshot merge
// decisions shared by assets and foreshadows.
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/bible.h"

namespace penvale::bible {

// --- fields of each kind

enum class FieldInput { Open, Closed, Free, Chapter, Area };

struct FieldSpec {
  QString key;
  QString label;
  QString placeholder;
  QStringList values;  // offered values (closed: the only ones accepted besides empty)
  FieldInput input = FieldInput::Free;
};

/// The kind's fields in table order (outline and idea included).
const QList<FieldSpec>& kindFields(AssetKind kind);

/// List subtitle: the kind's field values in table order, else the first 24 characters of the
/// body, else the tags, joined with " · " and cut to 40 characters; "—" when all are empty.
QString assetSubtitle(const Asset& asset);

// --- search (the panel's search box)

struct AssetSearch {
  QList<int> order;  // indices into the given entries, matches only, best first, ties in list order
  int exact = -1;    // index of the exact hit (title, else alias equal to the query), -1 when none
};

/// Score of one entry for a trimmed, lower-cased query: 100 title equal, 90 alias equal, 80
/// title starts with, 60 title contains, 50 alias contains, 35 tags, 20 body, 10 a field
/// value; 0 when nothing contains the query.
int searchScore(const Asset& asset, const QString& query);
/// A blank text lists every entry in order with no exact hit.
AssetSearch searchAssets(const QList<Asset>& entries, const QString& text);

// --- source sections of a body (written by the history lookup)

QStringList sourceSections(const QString& body);
/// "（{n} 处来源）" when the body holds more than one section, else empty.
QString sourceCountLabel(const QString& body);
/// Sections that name reign years without one in common, as "第 i 段说 …，第 j 段说 …"
/// joined with "；" (at most 4); empty when the sections agree.
QString sourceConflicts(const QString& body);

// --- "插入到正文"

struct RelationLine {
  QString otherName;
  QString relation;
  QString note;
};
/// "【人物】沈砚", one "label：value" line per filled field, relations (characters only), the
/// body, "标签：…".
QString insertText(const Asset& asset, const QList<RelationLine>& relations);

// --- relations

/// The characters offered as partners of `selfId`: other characters that are not ignored.
QList<Asset> partnerSuggestions(const QList<Asset>& assets, const QString& selfId);

struct PartnerPick {
  std::optional<Asset> partner;
  QString error;  // one line for the author when there is no partner
};
/// The suggested character with that exact title, else any other character whose trimmed
/// title or alias equals the trimmed name.
PartnerPick resolvePartner(const QString& name, const QList<Asset>& assets, const QString& selfId);
QString relationExistsMessage(const QString& name, const QString& relation);
QString relationAddedMessage(const QString& partnerTitle, const QString& relation);

struct PeriodChange {
  bool ok = false;
  int fromCh = 0;
  int toCh = 0;
  QString message;  // the refusal or the confirmation line
};
/// One end of a relation's period changed to `chapter` (0 = open); a reversed period is refused.
PeriodChange changeRelationPeriod(int fromCh, int toCh, bool changingEnd, int chapter);
/// "第3章起 · 到第9章" pieces: "全书" / "一直有效" for 0.
QString periodStartLabel(int fromCh);
QString periodEndLabel(int toCh);

// --- review decisions with one undo

struct ReviewDecision {
  Asset saved;                  // the entry with its new status, to be saved
  bool wasPending = false;      // record the usage event "pending_decide"
  QString usageMeta;            // "accept" or "reject"
  bool recordNegative = false;  // the title becomes a rejected name for extraction
  QString negativeType;         // "extracted" when tagged 建库, else empty
  QString stateText;  // "已确认，正文里会高亮这个名字" / "已忽略，随时能改回来"
};

/// Remembers only the last decision. Undo restores the status alone onto the entry as it is
/// stored now, so edits made after the decision survive.
class ReviewHistory {
 public:
  ReviewDecision decide(const Asset& entry, Review to);
  bool canUndo() const { return last_.has_value(); }
  /// Id of the entry an undo would touch (empty without one).
  QString undoId() const { return last_ ? last_->id : QString(); }
  /// The stored entry with its previous status, or none when there is nothing to undo or the
  /// stored entry is another one. Clears the memory; `message` gets "已撤销「…」的上一次决策".
  std::optional<Asset> undo(const Asset& stored, QString* message = nullptr);

 private:
  struct Last {
    QString id;
    Review previous;
    QString title;
  };
  std::optional<Last> last_;
};

// --- snapshot merge (assets and foreshadows alike)

struct MergeItem {
  QString id;
  qint64 updatedAt = 0;
};

template <typename T>
QList<MergeItem> mergeItems(const QList<T>& records) {
  QList<MergeItem> out;
  out.reserve(records.size());
  for (const T& r : records) out.append({r.id, r.updatedAt});
  return out;
}

struct MergeCounts {
  int added = 0;
  int updated = 0;
  int kept = 0;
  int removed = 0;
  int revived = 0;
  bool operator==(const MergeCounts&) const = default;
};

struct MergeAction {
  enum class Kind { Delete, Save };
  Kind kind = Kind::Save;
  QString id;
  qint64 deletedAt = 0;  // Delete: the deletion time
  int incoming = -1;     // Save: index into the incoming live records
  bool operator==(const MergeAction&) const = default;
};

struct SnapshotMergePlan {
  QList<MergeAction> actions;  // deletions first, then saves in incoming order
  MergeCounts counts;
};

/// Local deletion records overlaid by the incoming ones; a local live record named by an
/// incoming deletion goes unless it changed after it; an incoming record replaces a live
/// local one only when newer; one not live locally comes back unless a deletion at or after
/// its update time exists. A deletion time of 0 reads as `nowMs`.
SnapshotMergePlan planSnapshotMerge(const QList<MergeItem>& localLive,
                                    const QList<Tombstone>& localTombstones,
                                    const QList<MergeItem>& incomingLive,
                                    const QList<Tombstone>& incomingTombstones, qint64 nowMs);

}  // namespace penvale::bible
