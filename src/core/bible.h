#pragma once
// The story bible's records as every layer sees them: assets (characters, settings, legacy
// outline notes, ideas), the relations between them, the names found in chapters, and
// foreshadows with their text anchors. Stores read and write them; the rules above them are
// pure functions over these values.
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/textmap.h"

namespace penvale::bible {

// --- assets

enum class AssetKind { Character, Setting, Outline, Idea };
enum class Review { Pending, Confirmed, Ignored };

struct Asset {
  QString id;
  QString workId = QStringLiteral("main");
  AssetKind kind = AssetKind::Setting;
  QString title;
  QString body;
  QMap<QString, QString> fields;  // kind-specific fields, JSON object text in the row
  QString tags;                   // "、" or comma separated; "建库" and "联网检索" mark origins
  qint64 ord = 0;
  QStringList aliases;  // JSON array text in the row
  Review status = Review::Confirmed;
  double confidence = 1.0;
  QString firstChapterId;
  qint64 createdAt = 0;
  qint64 updatedAt = 0;
  bool operator==(const Asset&) const = default;
};

/// What a save leaves as it is when the caller does not know it: an update keeps the
/// stored value, an insert takes the default (confirmed, [], 1, "").
struct AssetKeep {
  bool status = false;
  bool aliases = false;
  bool confidence = false;
  bool firstChapterId = false;
};

struct Relation {
  QString id;
  QString workId = QStringLiteral("main");
  QString fromId;
  QString toId;
  QString relation;
  Review status = Review::Pending;
  int fromCh = 0;  // 0: from the start of the book
  int toCh = 0;    // 0: for ever
  qint64 createdAt = 0;
  QString fromName;  // filled when listed
  QString toName;
  bool operator==(const Relation&) const = default;
};

struct Mention {
  QString assetId;
  QString surface;
  bool operator==(const Mention&) const = default;
};

/// A deletion record of an asset or a foreshadow.
struct Tombstone {
  QString id;
  QString title;
  qint64 deletedAt = 0;
  bool operator==(const Tombstone&) const = default;
};

// --- foreshadows

enum class FsKind { Object, Line, Identity, Relation, Ability, Visual, Event, Rule };
enum class FsImportance { Main, Sub, Texture };
enum class FsStatus { Plan, Planted, Hinted, Paid, Abandoned };

struct Foreshadow {
  QString id;
  QString workId = QStringLiteral("main");
  QString title;
  FsKind kind = FsKind::Object;
  FsImportance importance = FsImportance::Sub;
  bool redHerring = false;
  FsStatus status = FsStatus::Plan;
  std::optional<TextAnchor> plant;
  QList<TextAnchor> hints;
  std::optional<TextAnchor> payoff;
  QString planPayoff;
  QString linkedAssets;  // asset ids separated by ","
  QString note;
  Review review = Review::Confirmed;
  qint64 ord = 0;
  qint64 createdAt = 0;
  qint64 updatedAt = 0;
  bool operator==(const Foreshadow&) const = default;
};

// --- words of the rows and labels of the panels. An unknown word reads as the default the
// rows define: kind setting, review confirmed (assets and foreshadows alike), foreshadow kind
// object, importance sub, status plan.

QString wordOf(AssetKind kind);   // "character", "setting", "outline", "idea"
QString labelOf(AssetKind kind);  // "人物", "设定", "大纲", "灵感"
AssetKind assetKindFrom(const QString& word);
QString wordOf(Review review);  // "pending", "confirmed", "ignored"
Review reviewFrom(const QString& word);
QString wordOf(FsKind kind);  // "object", "line", …
QString labelOf(FsKind kind);  // "物件", "台词", "身份", "关系", "能力·弱点", "视觉意象", "事件", "世界规则"
FsKind fsKindFrom(const QString& word);
QString wordOf(FsImportance importance);   // "main", "sub", "texture"
QString labelOf(FsImportance importance);  // "主线", "支线", "氛围"
FsImportance importanceFrom(const QString& word);
QString wordOf(FsStatus status);   // "plan", "planted", "hinted", "paid", "abandoned"
QString labelOf(FsStatus status);  // "计划中", "已埋", "已强化", "已回收", "已放弃"
FsStatus fsStatusFrom(const QString& word);

// --- JSON forms: the objects backups, snapshots and the key–value copies carry (camel-case
// members; `fields` an object, `aliases` and `hints` arrays, anchors objects or null,
// `redHerring` a boolean).

/// {chapterId, quote, occ[, scene: {no, head}]}.
QJsonObject anchorToJson(const TextAnchor& anchor);
/// None without a chapter id or a quote; a scene whose number is not positive is dropped and
/// its head is cut to 60 characters. Accepts the object or its JSON text.
std::optional<TextAnchor> anchorFromJson(const QJsonValue& value);

QJsonObject assetToJson(const Asset& asset);
/// Row normalisation without the text clean-up of labelled bodies (the store adds that):
/// unparseable fields {} , non-array or blank aliases dropped, unknown words as above, a
/// missing confidence 1, a missing work id "main". `fields` and `aliases` may also be JSON text.
Asset assetFromJson(const QJsonObject& o);

QJsonObject foreshadowToJson(const Foreshadow& fs);
/// Unknown words read as the defaults; a stored empty title stays empty (panels show
/// "未命名伏笔"); anchors without chapter id or quote are none and dropped from the hints.
Foreshadow foreshadowFromJson(const QJsonObject& o);

/// `plan` → … → `abandoned` derived from the anchors (an abandoned entry stays abandoned).
FsStatus derivedStatus(const Foreshadow& fs);

}  // namespace penvale::bible
