/*
 * Turns story-bible records into what the asset panel shows: captions and placeholders per kind,
 * the relations touching one asset, the insert text, chapter menu captions and leftover legacy
 * relation parts. Relation notes are kept as a JSON object keyed by relation id, stored in the
 * from-end asset's relNotes field; relNoteOf reads that object and withRelNote rewrites it.
 */
#include "ui/bible/workspace_rules.h"

#include "logic/bible/asset_rules.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

#include "core/text.h"

namespace penvale::bible::panel {

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

}  // namespace

QString bodyLabel(AssetKind kind) {
  switch (kind) {
    case AssetKind::Character:
      return s("人物小传");
    case AssetKind::Setting:
      return s("设定说明");
    case AssetKind::Outline:
      return s("大纲内容");
    case AssetKind::Idea:
      return s("灵感");
  }
  return {};
}

QString bodyPlaceholder(AssetKind kind) {
  switch (kind) {
    case AssetKind::Character:
      return s("出身、经历、性格、说话方式…");
    case AssetKind::Setting:
      return s("写清楚规则和边界，免得后面自相矛盾");
    case AssetKind::Outline:
      return s("这一卷 / 这一章要发生什么");
    case AssetKind::Idea:
      return s("随手记一句，别丢");
  }
  return {};
}

QString relNoteOf(const QString& relNotesJson, const QString& relationId) {
  // Text that is not a JSON object parses as an empty object, which gives an empty note.
  const QJsonObject o = QJsonDocument::fromJson(relNotesJson.toUtf8()).object();
  return o.value(relationId).toString();
}

QString withRelNote(const QString& relNotesJson, const QString& relationId, const QString& note) {
  QJsonObject o = QJsonDocument::fromJson(relNotesJson.toUtf8()).object();
  if (note.trimmed().isEmpty())
    o.remove(relationId);
  else
    o.insert(relationId, note.trimmed());
  // Dropping the last note yields an empty string, not "{}".
  if (o.isEmpty()) return {};
  return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QList<RelationView> relationsOf(const QString& assetId, const QList<Relation>& relations,
                                const QList<Asset>& assets) {
  QList<RelationView> out;
  for (const Relation& r : relations) {
    if (r.status == Review::Ignored) continue;
    if (r.fromId != assetId && r.toId != assetId) continue;
    RelationView v;
    v.rel = r;
    // Shows the far end: in a relation from A to B, A's list shows B and B's list shows A.
    v.otherName = r.fromId == assetId ? r.toName : r.fromName;
    for (const Asset& a : assets)
      if (a.id == r.fromId) v.note = relNoteOf(a.fields.value(s("relNotes")), r.id);
    out.append(v);
  }
  return out;
}

QString insertText(const Asset& asset, const QList<RelationView>& relations) {
  QList<RelationLine> lines;
  for (const RelationView& r : relations) lines.append({r.otherName, r.rel.relation, r.note});
  return bible::insertText(asset, lines);
}

QString chapterChoiceText(int number, const QString& title) {
  static const QRegularExpression head(
      s("^\\s*第[0-9〇零一二三四五六七八九十百千万两]+[章回节话集]\\s*[:：、.．·\\-—\\s]*"),
      QRegularExpression::UseUnicodePropertiesOption);
  QString t = title;
  // E.g. 3 and "第十二章：雨夜" give "第3章 · 雨夜"; a title that is only a heading becomes "未命名".
  t.remove(head);
  t = t.trimmed();
  if (t.isEmpty()) t = s("未命名");
  return s("第%1章 · ").arg(number) + t;
}

QStringList legacyRelationParts(const QString& relationField, const QStringList& partnerNames) {
  static const QRegularExpression sep(s("[；;、\\n\\r]+"));
  QStringList out;
  for (const QString& raw : relationField.split(sep, Qt::SkipEmptyParts)) {
    const QString part = raw.trimmed();
    if (part.isEmpty()) continue;
    bool named = false;
    for (const QString& n : partnerNames)
      if (!n.trimmed().isEmpty() && part.contains(n.trimmed())) named = true;
    if (named) continue;
    out.append(part);
    // Stops at twelve kept parts; the rest are not read.
    if (out.size() == 12) break;
  }
  return out;
}

}  // namespace penvale::bible::panel
