#pragma once
// What only the asset panel shows, as plain functions over the records: body labels, the
// relations of one entry with their notes, and the text "插入到正文" puts in.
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

/// "第{n}章 · {title}" with a leading "第…章" and its separators stripped from the title.
QString chapterChoiceText(int number, const QString& title);

/// The legacy `relation` field's parts that name none of the listed partners (at most 12).
QStringList legacyRelationParts(const QString& relationField, const QStringList& partnerNames);

/// The relNotes of an asset with the note of `relationId` set (a blank note removes the key).
QString withRelNote(const QString& relNotesJson, const QString& relationId, const QString& note);
QString relNoteOf(const QString& relNotesJson, const QString& relationId);

}  // namespace penvale::bible::panel
