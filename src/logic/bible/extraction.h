#pragma once
// Setting extraction as pure steps: the chapter fingerprint, the request texts, reading the
// model's answer, and planning how one chapter's answer merges into the work's assets.
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "core/bible.h"

namespace penvale::bible {

/// 32-bit FNV-1a over the UTF-16 units, lower-case hex without leading zeros, ":" and the
/// length in UTF-16 units ("" → "811c9dc5:0").
QString fingerprint(QStringView text);

/// The stored chapter content as extraction reads it: carriage returns removed, trimmed.
QString extractionContent(const QString& stored);
/// Chapters shorter than this (in characters of the content above) are never sent.
inline constexpr int kExtractMinChars = 200;
inline constexpr int kExtractMaxChars = 6000;

/// The fixed system message (kept as resource text).
QString extractionSystemPrompt();

struct ExtractionContext {
  QStringList known;      // titles and aliases of the work's assets that are not ignored
  QStringList negatives;  // names the author rejected, newest first
};
/// Built once per run from the assets in list order (collection stops once 200 names are held).
ExtractionContext extractionContext(const QList<Asset>& assets, const QStringList& negatives);
/// Empty when both lists are; else the two headed lines and a blank line after them.
QString extractionContextBlock(const ExtractionContext& context);
/// Context block, "章节标题：…", a blank line, "正文：" and the first 6000 characters of `content`
/// (already passed through extractionContent).
QString extractionUserMessage(const ExtractionContext& context, const QString& title, const QString& content);

enum class EntityType { Character, Location, Faction, Item, Skill, Event };
QString wordOf(EntityType type);

struct ExtractedEntity {
  QString name;
  EntityType type = EntityType::Character;
  QStringList aliases;
  QString summary;
  double confidence = 0.6;
  bool operator==(const ExtractedEntity&) const = default;
};

struct ExtractedRelation {
  QString from;
  QString to;
  QString relation;
  bool operator==(const ExtractedRelation&) const = default;
};

struct ExtractionAnswer {
  QList<ExtractedEntity> entities;
  QList<ExtractedRelation> relations;
};

/// None when the answer is unusable (no JSON, or JSON without an `entities` array): the chapter
/// failed and is tried again next run. An answer with empty lists is a finished chapter.
std::optional<ExtractionAnswer> parseExtraction(const QString& answer);

struct KindAndCategory {
  AssetKind kind = AssetKind::Setting;
  QString category;  // empty for a character
};
/// Items, skills and events that classify as rules become 规则; else 物品, 功法, 事件.
KindAndCategory kindForEntity(const ExtractedEntity& entity);

struct ExtractionMerge {
  QList<Asset> saves;         // each changed or new asset once, in its final form
  QList<Relation> relations;  // to add as pending (the store refuses duplicates)
  QList<Mention> mentions;    // the chapter's mentions, replacing the old ones
  int added = 0;
  int merged = 0;
};

/// How one chapter's answer joins the assets (all statuses, list order). Existing names only
/// gain aliases, and a longer summary replaces the body of a pending asset only; statuses
/// are never changed. Names are looked up through hash indexes, so the plan is linear.
ExtractionMerge planExtractionMerge(const QList<Asset>& existing, const ExtractionAnswer& answer,
                                    const QString& workId, const QString& chapterId, qint64 nowMs,
                                    const std::function<QString()>& makeId);

}  // namespace penvale::bible
