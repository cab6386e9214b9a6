#pragma once
// What only the asset panel shows, as plain functions over the records: body labels, the
// relations of one entry with their notes, the text "插入到正文" puts in, relation periods.
// The story bible's own rules (fields, subtitles, search) are in logic/bible/asset_rules.h.
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/bible.h"

namespace penvale::bible::panel {

/// "人物小传", "设定说明", "大纲内容", "灵感".
QString bodyLabel(AssetKind kind);
QString bodyPlaceholder(AssetKind kind);

/// A relation as the panel lists it for one entry, with its note (from the `from` end's
/// `relNotes`).
struct RelationView {
  Relation rel;
  QString otherName;
  QString note;
};
/// The relations that touch `assetId` and are not ignored, with their notes read from the
/// `from` assets' relNotes.
QList<RelationView> relationsOf(const QString& assetId, const QList<Relation>& relations,
                                const QList<Asset>& assets);

/// The text "插入到正文" raises.
QString insertText(const Asset& asset, const QList<RelationView>& relations);

/// A period change: the changed end takes `value`, the other keeps its value. An error text
/// ("结束章不能早于起始章") when both are above 0 and the end is before the start, otherwise
/// the new period and the message to show.
struct PeriodChange {
  int fromCh = 0;
  int toCh = 0;
  QString error;
  QString message;
};
PeriodChange changePeriod(int fromCh, int toCh, bool changeStart, int value);

/// "第{n}章 · {title}" with a leading "第…章" and its separators stripped from the title.
QString chapterChoiceText(int number, const QString& title);

/// The legacy `relation` field's parts that name none of the listed partners (at most 12).
QStringList legacyRelationParts(const QString& relationField, const QStringList& partnerNames);

/// The relNotes of an asset with the note of `relationId` set (a blank note removes the key).
QString withRelNote(const QString& relNotesJson, const QString& relationId, const QString& note);
QString relNoteOf(const QString& relNotesJson, const QString& relationId);

/// Remembers the last review decision so it can be undone once. Undo restores the status on
/// the stored row; whatever else was saved since stays.
class ReviewUndo {
 public:
  void remember(const Asset& before);
  bool canUndo() const { return id_.has_value(); }
  QString title() const { return title_; }
  QString id() const { return id_.value_or(QString()); }
  /// The id and the status to put back on the stored row; none when nothing is remembered.
  /// Forgets the decision.
  struct Step {
    QString id;
    Review status = Review::Pending;
    QString title;
  };
  std::optional<Step> take();

 private:
  std::optional<QString> id_;
  Review status_ = Review::Pending;
  QString title_;
};

/// "已确认，正文里会高亮这个名字" / "已忽略，随时能改回来".
QString decisionText(Review status);

}  // namespace penvale::bible::panel
