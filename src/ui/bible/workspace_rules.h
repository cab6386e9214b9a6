#pragma once
// What the asset panel shows and decides, as plain functions over the records: the fields of
// each kind, list subtitles, search ranking, the text "插入到正文" puts in, relation periods
// and the one-step undo of a review decision. No widget here, so tests call them directly.
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/bible.h"

namespace penvale::bible::panel {

enum class FieldInput { Free, Area, Open, Closed, Chapter };

struct FieldSpec {
  QString key;
  QString label;
  QString placeholder;
  FieldInput input = FieldInput::Free;
  QStringList values;
};

/// The kind's fields in table order.
QList<FieldSpec> fieldSpecs(AssetKind kind);

/// "人物小传", "设定说明", "大纲内容", "灵感".
QString bodyLabel(AssetKind kind);
QString bodyPlaceholder(AssetKind kind);

/// The list's second line: field values in table order, else the first 24 characters of the
/// body, else the tags, joined with " · " and cut to 40 characters; "—" when all are empty.
QString subtitleOf(const Asset& asset);

/// Typed aliases split at 、 , ， ; ； and white space; blanks and the title dropped, no doubles.
QStringList splitAliasText(const QString& text, const QString& title);

/// Search over `assets` (list order): the indices of the matches, highest score first with list
/// order kept on ties, and the exact hit (an index into `assets`) when there is one.
struct SearchResult {
  QList<int> order;
  int exact = -1;
};
SearchResult searchAssets(const QList<Asset>& assets, const QString& text);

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

/// The names the editor highlights: titles then aliases of the confirmed assets in list order,
/// quotes and white space stripped, shorter than 2 characters or in the stop list dropped, the
/// first asset owning a shared term; longest first, at most 600.
QStringList highlightTerms(const QList<Asset>& assets);

/// "已确认，正文里会高亮这个名字" / "已忽略，随时能改回来".
QString decisionText(Review status);

}  // namespace penvale::bible::panel
