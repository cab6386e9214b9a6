#include "core/workdoc.h"

#include <QJsonDocument>

namespace penvale {

int WorkDoc::chapterCount() const {
  int n = 0;
  for (const Volume& v : volumes)
    for (const Chapter& c : v.chapters)
      if (!c.temporary) ++n;
  return n;
}

qint64 WorkDoc::totalChars() const {
  qint64 sum = 0;
  for (const Volume& v : volumes)
    for (const Chapter& c : v.chapters)
      if (!c.temporary) sum += c.chars;
  return sum;
}

void WorkDoc::dropTemporary() {
  for (Volume& v : volumes) v.chapters.removeIf([](const Chapter& c) { return c.temporary; });
}

namespace workjson {

namespace {

// Numbers may come back as doubles from other writers; whole values are taken as they are.
qint64 toInt64(const QJsonValue& v) { return v.toInteger(qint64(v.toDouble())); }

QJsonArray volumesJson(const WorkDoc& doc, bool full) {
  QJsonArray volumes;
  for (const Volume& v : doc.volumes) {
    QJsonArray chapters;
    for (const Chapter& c : v.chapters) {
      if (c.temporary) continue;
      chapters.append(full ? chapterToJson(c)
                           : QJsonObject{{QStringLiteral("id"), c.id}, {QStringLiteral("title"), c.title}});
    }
    volumes.append(QJsonObject{{QStringLiteral("id"), v.id},
                               {QStringLiteral("title"), v.title},
                               {QStringLiteral("chapters"), chapters}});
  }
  return volumes;
}

QByteArray compact(const QJsonValue& v) {
  if (v.isObject()) return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
  if (v.isArray()) return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact);
  if (v.isNull() || v.isUndefined()) return QByteArrayLiteral("null");
  // A bare scalar: serialise it inside an array and take the brackets off.
  const QByteArray wrapped = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
  return wrapped.mid(1, wrapped.size() - 2);
}

}  // namespace

QJsonObject structure(const WorkDoc& doc) {
  return QJsonObject{{QStringLiteral("title"), doc.title},
                     {QStringLiteral("volumes"), volumesJson(doc, false)}};
}

namespace {
void appendJsonString(QString& out, const QString& text) {
  out += QLatin1Char('"');
  const QChar* begin = text.constData();
  const QChar* end = begin + text.size();
  const QChar* run = begin;  // start of the stretch that needs no escaping
  for (const QChar* p = begin; p != end; ++p) {
    const char16_t u = p->unicode();
    if (u >= 0x20 && u != u'"' && u != u'\\') continue;
    out.append(run, p - run);
    run = p + 1;
    switch (u) {
      case u'"':
        out += QLatin1String("\\\"");
        break;
      case u'\\':
        out += QLatin1String("\\\\");
        break;
      case u'\n':
        out += QLatin1String("\\n");
        break;
      case u'\r':
        out += QLatin1String("\\r");
        break;
      case u'\t':
        out += QLatin1String("\\t");
        break;
      default:
        out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
    }
  }
  out.append(run, end - run);
  out += QLatin1Char('"');
}
}  // namespace

namespace {
// The volumes list written directly, members in the document's order: the structure row is
// rewritten on every structural change and a backup carries every chapter's text, so neither
// goes through QJsonObject (which also sorts its keys).
void appendVolumes(QString& out, const WorkDoc& doc, bool full) {
  out += QLatin1Char('[');
  bool firstVolume = true;
  for (const Volume& v : doc.volumes) {
    if (!firstVolume) out += QLatin1Char(',');
    firstVolume = false;
    out += QLatin1String("{\"id\":");
    appendJsonString(out, v.id);
    out += QLatin1String(",\"title\":");
    appendJsonString(out, v.title);
    out += QLatin1String(",\"chapters\":[");
    bool firstChapter = true;
    for (const Chapter& ch : v.chapters) {
      if (ch.temporary) continue;
      if (!firstChapter) out += QLatin1Char(',');
      firstChapter = false;
      out += QLatin1String("{\"id\":");
      appendJsonString(out, ch.id);
      out += QLatin1String(",\"title\":");
      appendJsonString(out, ch.title);
      if (full) {
        out += QLatin1String(",\"content\":");
        appendJsonString(out, ch.content);
        out += QLatin1String(",\"chars\":") + QString::number(ch.chars);
        out += QLatin1String(",\"updatedAt\":") + QString::number(ch.updatedAt);
      }
      out += QLatin1Char('}');
    }
    out += QLatin1String("]}");
  }
  out += QLatin1Char(']');
}
}  // namespace

QString structureText(const WorkDoc& doc) {
  QString out;
  out.reserve(64 + doc.chapterCount() * 48);
  out += QLatin1String("{\"title\":");
  appendJsonString(out, doc.title);
  out += QLatin1String(",\"volumes\":");
  appendVolumes(out, doc, false);
  out += QLatin1Char('}');
  return out;
}

QJsonObject chapterToJson(const Chapter& ch) {
  return QJsonObject{{QStringLiteral("id"), ch.id},
                     {QStringLiteral("title"), ch.title},
                     {QStringLiteral("content"), ch.content},
                     {QStringLiteral("chars"), ch.chars},
                     {QStringLiteral("updatedAt"), ch.updatedAt}};
}

QJsonObject fullDoc(const WorkDoc& doc) {
  return QJsonObject{{QStringLiteral("title"), doc.title},
                     {QStringLiteral("volumes"), volumesJson(doc, true)}};
}

// An object with a `volumes` list is a document; an object with a `title` but no `volumes`
// is read as a work without volumes (an emptied work still opens). Anything else — including
// `volumes` present but not a list — is not a work document, so the caller can call it
// unreadable instead of showing an empty book over the author's data.
std::optional<WorkDoc> readDoc(const QJsonObject& json) {
  const QJsonValue volumesValue = json.value(u"volumes");
  if (volumesValue.isUndefined()) {
    if (!json.contains(u"title")) return std::nullopt;
  } else if (!volumesValue.isArray()) {
    return std::nullopt;
  }
  WorkDoc doc;
  doc.title = json.value(u"title").toString();
  for (const QJsonValue& vv : volumesValue.toArray()) {
    if (!vv.isObject()) continue;
    const QJsonObject vo = vv.toObject();
    Volume vol;
    vol.id = vo.value(u"id").toString();
    vol.title = vo.value(u"title").toString();
    for (const QJsonValue& cv : vo.value(u"chapters").toArray()) {
      if (!cv.isObject()) continue;
      const QJsonObject co = cv.toObject();
      if (co.value(u"temporary").toBool()) continue;
      Chapter ch;
      ch.id = co.value(u"id").toString();
      ch.title = co.value(u"title").toString();
      ch.content = co.value(u"content").toString();
      ch.chars = toInt64(co.value(u"chars"));
      ch.updatedAt = toInt64(co.value(u"updatedAt"));
      vol.chapters.append(std::move(ch));
    }
    doc.volumes.append(std::move(vol));
  }
  return doc;
}

std::optional<WorkDoc> readDoc(const QByteArray& jsonText) {
  QByteArray text = jsonText;
  // Files touched by Windows editors may start with a byte-order mark, which the parser refuses.
  if (text.startsWith("\xEF\xBB\xBF")) text.remove(0, 3);
  QJsonParseError error{};
  const QJsonDocument parsed = QJsonDocument::fromJson(text, &error);
  if (error.error != QJsonParseError::NoError || !parsed.isObject()) return std::nullopt;
  return readDoc(parsed.object());
}

QJsonObject tombstoneToJson(const ChapterTombstone& t) {
  return QJsonObject{{QStringLiteral("id"), t.id},
                     {QStringLiteral("volId"), t.volId},
                     {QStringLiteral("title"), t.title},
                     {QStringLiteral("deletedAt"), t.deletedAt}};
}

QList<ChapterTombstone> readTombstones(const QJsonValue& list) {
  QList<ChapterTombstone> out;
  for (const QJsonValue& v : list.toArray()) {
    if (!v.isObject()) continue;
    const QJsonObject o = v.toObject();
    out.append({o.value(u"id").toString(), o.value(u"volId").toString(), o.value(u"title").toString(),
                toInt64(o.value(u"deletedAt"))});
  }
  return out;
}

QByteArray snapshot(const WorkDoc& doc, const QJsonArray& assets, const QJsonArray& foreshadows,
                    const QList<ChapterTombstone>& deleted, const QJsonArray& assetDeleted,
                    const QJsonArray& fsDeleted, const QJsonValue& outline) {
  QJsonArray deletedJson;
  for (const ChapterTombstone& t : deleted) deletedJson.append(tombstoneToJson(t));
  // QJsonObject sorts its keys; the snapshot's member order is part of the format, so the
  // outer object is written by hand.
  QByteArray out;
  out += "{\"title\":" + compact(doc.title);
  qsizetype size = 64;
  for (const Volume& v : doc.volumes)
    for (const Chapter& ch : v.chapters) size += ch.content.size() + ch.title.size() + 96;
  QString volumes;
  volumes.reserve(size);
  appendVolumes(volumes, doc, true);
  out += ",\"volumes\":" + volumes.toUtf8();
  out += ",\"assets\":" + compact(assets);
  out += ",\"foreshadows\":" + compact(foreshadows);
  out += ",\"deleted\":" + compact(deletedJson);
  out += ",\"outline\":" + compact(outline);
  out += ",\"assetDeleted\":" + compact(assetDeleted);
  out += ",\"fsDeleted\":" + compact(fsDeleted);
  out += '}';
  return out;
}

}  // namespace workjson
}  // namespace penvale
