/*
 * Maps the bible's enums to their stored words and panel labels, and converts assets and
 * foreshadows to and from JSON objects. Writers build the objects directly. Readers go through
 * jsonMember, so a member may hold a JSON value or its JSON text, and through number and text,
 * which turn missing or mistyped members into 0 or empty. Both foreshadow directions share
 * anchorToJson and anchorFromJson. derivedStatus works a foreshadow's status out from its anchors,
 * apart from abandonment.
 */
#include "core/bible.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace penvale::bible {

namespace {

// Indexes by the enum's numeric value, so each word array must list entries in the enum's
// declaration order. An out-of-range value gives an empty string.
template <typename E, std::size_t N>
QString pick(E value, const char* const (&words)[N]) {
  const auto i = std::size_t(value);
  return i < N ? QString::fromUtf8(words[i]) : QString();
}

// Compares as Latin-1, so it is only used with the ASCII word arrays, never the label arrays. An
// unknown or empty word returns the fallback.
template <typename E, std::size_t N>
E find(const QString& word, const char* const (&words)[N], E fallback) {
  for (std::size_t i = 0; i < N; ++i)
    if (word == QLatin1String(words[i])) return E(i);
  return fallback;
}

const char* const kAssetKinds[] = {"character", "setting", "outline", "idea"};
const char* const kAssetKindLabels[] = {"人物", "设定", "大纲", "灵感"};
const char* const kReviews[] = {"pending", "confirmed", "ignored"};
const char* const kFsKinds[] = {"object",  "line",   "identity", "relation",
                                "ability", "visual", "event",    "rule"};
const char* const kFsKindLabels[] = {"物件",      "台词",     "身份", "关系",
                                     "能力·弱点", "视觉意象", "事件", "世界规则"};
const char* const kImportances[] = {"main", "sub", "texture"};
const char* const kImportanceLabels[] = {"主线", "支线", "氛围"};
// These arrays run parallel to FsStatus: index 3 is "paid" for FsStatus::Paid and "已回收" for its
// label.
const char* const kFsStatuses[] = {"plan", "planted", "hinted", "paid", "abandoned"};
const char* const kFsStatusLabels[] = {"计划中", "已埋", "已强化", "已回收", "已放弃"};

// A member that older rows keep as JSON text and newer objects as JSON values.
QJsonValue jsonMember(const QJsonValue& v) {
  // A string member is parsed as JSON text. Blank text, or text that is not an object or array,
  // gives an undefined value, which toObject and toArray read as empty. Any non-string value
  // passes through unchanged.
  if (!v.isString()) return v;
  const QString t = v.toString().trimmed();
  if (t.isEmpty()) return QJsonValue();
  const QJsonDocument d = QJsonDocument::fromJson(t.toUtf8());
  if (d.isObject()) return d.object();
  if (d.isArray()) return d.array();
  return QJsonValue();
}

qint64 number(const QJsonObject& o, const char* key) {
  // A missing or non-numeric member reads as 0. The cast truncates toward zero, so 3.9 reads as 3.
  return qint64(o.value(QLatin1String(key)).toDouble(0));
}

// Numbers become their text, so an id stored as 12 reads "12". Booleans, null and missing members
// read as empty.
QString text(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (v.isString()) return v.toString();
  if (v.isDouble()) return QString::number(v.toDouble());
  return {};
}

QJsonValue anchorValue(const std::optional<TextAnchor>& a) {
  // An absent anchor is written as an explicit null, so the member is always present.
  return a ? QJsonValue(anchorToJson(*a)) : QJsonValue(QJsonValue::Null);
}

}  // namespace

QString wordOf(AssetKind kind) { return pick(kind, kAssetKinds); }
QString labelOf(AssetKind kind) { return pick(kind, kAssetKindLabels); }
AssetKind assetKindFrom(const QString& word) { return find(word, kAssetKinds, AssetKind::Setting); }
QString wordOf(Review review) { return pick(review, kReviews); }
Review reviewFrom(const QString& word) { return find(word, kReviews, Review::Confirmed); }
QString wordOf(FsKind kind) { return pick(kind, kFsKinds); }
QString labelOf(FsKind kind) { return pick(kind, kFsKindLabels); }
FsKind fsKindFrom(const QString& word) { return find(word, kFsKinds, FsKind::Object); }
QString wordOf(FsImportance importance) { return pick(importance, kImportances); }
QString labelOf(FsImportance importance) { return pick(importance, kImportanceLabels); }
FsImportance importanceFrom(const QString& word) { return find(word, kImportances, FsImportance::Sub); }
QString wordOf(FsStatus status) { return pick(status, kFsStatuses); }
QString labelOf(FsStatus status) { return pick(status, kFsStatusLabels); }
FsStatus fsStatusFrom(const QString& word) { return find(word, kFsStatuses, FsStatus::Plan); }

QJsonObject anchorToJson(const TextAnchor& anchor) {
  QJsonObject o{{QStringLiteral("chapterId"), anchor.chapterId},
                {QStringLiteral("quote"), anchor.quote},
                {QStringLiteral("occ"), anchor.occ}};
  // The scene object is written only for a positive number, which matches anchorFromJson dropping
  // a scene whose number is not positive.
  if (anchor.sceneNo > 0)
    o.insert(QStringLiteral("scene"),
             QJsonObject{{QStringLiteral("no"), anchor.sceneNo}, {QStringLiteral("head"), anchor.sceneHead}});
  return o;
}

std::optional<TextAnchor> anchorFromJson(const QJsonValue& value) {
  const QJsonValue v = jsonMember(value);
  if (!v.isObject()) return std::nullopt;
  const QJsonObject o = v.toObject();
  TextAnchor a;
  a.chapterId = text(o, "chapterId");
  a.quote = text(o, "quote");
  if (a.chapterId.isEmpty() || a.quote.isEmpty()) return std::nullopt;
  a.occ = qMax(0, int(number(o, "occ")));
  // A missing scene reads as an empty object whose number is 0, so the anchor keeps its default
  // scene fields.
  const QJsonObject scene = o.value(QLatin1String("scene")).toObject();
  const int no = int(number(scene, "no"));
  if (no > 0) {
    a.sceneNo = no;
    a.sceneHead = text(scene, "head").left(60);
  }
  return a;
}

QJsonObject assetToJson(const Asset& a) {
  QJsonObject fields;
  for (auto it = a.fields.cbegin(); it != a.fields.cend(); ++it) fields.insert(it.key(), it.value());
  // The 64-bit integers are written as doubles, which hold integers exactly only up to 2^53.
  return QJsonObject{{QStringLiteral("id"), a.id},
                     {QStringLiteral("workId"), a.workId},
                     {QStringLiteral("kind"), wordOf(a.kind)},
                     {QStringLiteral("title"), a.title},
                     {QStringLiteral("body"), a.body},
                     {QStringLiteral("fields"), fields},
                     {QStringLiteral("tags"), a.tags},
                     {QStringLiteral("ord"), double(a.ord)},
                     {QStringLiteral("aliases"), QJsonArray::fromStringList(a.aliases)},
                     {QStringLiteral("status"), wordOf(a.status)},
                     {QStringLiteral("confidence"), a.confidence},
                     {QStringLiteral("firstChapterId"), a.firstChapterId},
                     {QStringLiteral("createdAt"), double(a.createdAt)},
                     {QStringLiteral("updatedAt"), double(a.updatedAt)}};
}

Asset assetFromJson(const QJsonObject& o) {
  Asset a;
  a.id = text(o, "id");
  // workId is overwritten only when non-empty, so a missing or blank one keeps the default "main".
  if (const QString w = text(o, "workId"); !w.isEmpty()) a.workId = w;
  a.kind = assetKindFrom(text(o, "kind"));
  a.title = text(o, "title");
  a.body = text(o, "body");
  const QJsonObject fields = jsonMember(o.value(QLatin1String("fields"))).toObject();
  // Strings are kept and numbers become their text (30 reads "30"). Booleans become "true" or
  // "false"; arrays, objects and null are dropped.
  for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
    const QJsonValue v = it.value();
    if (v.isString())
      a.fields.insert(it.key(), v.toString());
    else if (v.isDouble())
      a.fields.insert(it.key(), QString::number(v.toDouble()));
    else if (v.isBool())
      a.fields.insert(it.key(), v.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
  }
  a.tags = text(o, "tags");
  a.ord = number(o, "ord");
  const QJsonValue aliases = jsonMember(o.value(QLatin1String("aliases")));
  // Non-string and blank entries are dropped; kept entries are not trimmed.
  for (const QJsonValue& v : aliases.toArray())
    if (v.isString() && !v.toString().trimmed().isEmpty()) a.aliases.append(v.toString());
  a.status = reviewFrom(text(o, "status"));
  const QJsonValue c = o.value(QLatin1String("confidence"));
  // Only a missing or non-numeric confidence falls back to 1.0; a stored 0 stays 0.
  a.confidence = c.isDouble() ? c.toDouble() : 1.0;
  a.firstChapterId = text(o, "firstChapterId");
  a.createdAt = number(o, "createdAt");
  a.updatedAt = number(o, "updatedAt");
  return a;
}

QJsonObject foreshadowToJson(const Foreshadow& f) {
  QJsonArray hints;
  for (const TextAnchor& h : f.hints) hints.append(anchorToJson(h));
  // Anchors go through anchorValue and the hints through anchorToJson, so foreshadowFromJson reads
  // back the same shape.
  return QJsonObject{{QStringLiteral("id"), f.id},
                     {QStringLiteral("workId"), f.workId},
                     {QStringLiteral("title"), f.title},
                     {QStringLiteral("kind"), wordOf(f.kind)},
                     {QStringLiteral("importance"), wordOf(f.importance)},
                     {QStringLiteral("redHerring"), f.redHerring},
                     {QStringLiteral("status"), wordOf(f.status)},
                     {QStringLiteral("plant"), anchorValue(f.plant)},
                     {QStringLiteral("hints"), hints},
                     {QStringLiteral("payoff"), anchorValue(f.payoff)},
                     {QStringLiteral("planPayoff"), f.planPayoff},
                     {QStringLiteral("linkedAssets"), f.linkedAssets},
                     {QStringLiteral("note"), f.note},
                     {QStringLiteral("review"), wordOf(f.review)},
                     {QStringLiteral("ord"), double(f.ord)},
                     {QStringLiteral("createdAt"), double(f.createdAt)},
                     {QStringLiteral("updatedAt"), double(f.updatedAt)}};
}

Foreshadow foreshadowFromJson(const QJsonObject& o) {
  Foreshadow f;
  f.id = text(o, "id");
  if (const QString w = text(o, "workId"); !w.isEmpty()) f.workId = w;
  f.title = text(o, "title");
  f.kind = fsKindFrom(text(o, "kind"));
  f.importance = importanceFrom(text(o, "importance"));
  const QJsonValue rh = o.value(QLatin1String("redHerring"));
  // A missing or non-numeric member reads as false.
  f.redHerring = rh.isBool() ? rh.toBool() : rh.toDouble(0) != 0;  // older copies wrote 1
  f.status = fsStatusFrom(text(o, "status"));
  f.plant = anchorFromJson(o.value(QLatin1String("plant")));
  // Hints whose anchor lacks a chapter id or quote are skipped, so the list can come back shorter
  // than stored.
  for (const QJsonValue& h : jsonMember(o.value(QLatin1String("hints"))).toArray())
    if (auto a = anchorFromJson(h)) f.hints.append(*a);
  f.payoff = anchorFromJson(o.value(QLatin1String("payoff")));
  f.planPayoff = text(o, "planPayoff");
  f.linkedAssets = text(o, "linkedAssets");
  f.note = text(o, "note");
  f.review = reviewFrom(text(o, "review"));
  f.ord = number(o, "ord");
  f.createdAt = number(o, "createdAt");
  f.updatedAt = number(o, "updatedAt");
  return f;
}

FsStatus derivedStatus(const Foreshadow& fs) {
  // The stored status counts only when it is abandoned. Otherwise the furthest anchor wins:
  // payoff, then any hint, then plant. A foreshadow with a plant and one hint but no payoff is
  // Hinted.
  if (fs.status == FsStatus::Abandoned) return FsStatus::Abandoned;
  if (fs.payoff) return FsStatus::Paid;
  if (!fs.hints.isEmpty()) return FsStatus::Hinted;
  if (fs.plant) return FsStatus::Planted;
  return FsStatus::Plan;
}

}  // namespace penvale::bible
