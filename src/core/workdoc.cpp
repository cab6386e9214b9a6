#include "core/workdoc.h"

#include <QJsonDocument>
#include <algorithm>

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
// A JSON string written as UTF-8 straight from UTF-16 in one pass: a backup of a long book is
// mostly chapter text, and this spares it a second string of its size.
void appendJsonUtf8(QByteArray& out, QStringView s) {
  qsizetype at = out.size();
  qsizetype need = at + s.size() * 3 + 2;  // three bytes per unit at most, but for \u escapes
  if (need > out.capacity()) out.reserve(std::max(need, out.capacity() * 2));
  out.resize(need);
  char* p = out.data() + at;
  *p++ = '"';
  const char16_t* c = s.utf16();
  const char16_t* const end = c + s.size();
  static const char hex[] = "0123456789abcdef";
  for (; c != end; ++c) {
    const char16_t u = *c;
    if (u < 0x80) {
      if (u >= 0x20 && u != u'"' && u != u'\\') {
        *p++ = char(u);
        continue;
      }
      switch (u) {
        case u'"':
          *p++ = '\\';
          *p++ = '"';
          break;
        case u'\\':
          *p++ = '\\';
          *p++ = '\\';
          break;
        case u'\n':
          *p++ = '\\';
          *p++ = 'n';
          break;
        case u'\r':
          *p++ = '\\';
          *p++ = 'r';
          break;
        case u'\t':
          *p++ = '\\';
          *p++ = 't';
          break;
        default: {
          // Six bytes for one unit: make room for the three the estimate lacks.
          const qsizetype used = p - out.data();
          out.resize(out.size() + 3);
          p = out.data() + used;
          *p++ = '\\';
          *p++ = 'u';
          *p++ = '0';
          *p++ = '0';
          *p++ = hex[(u >> 4) & 0xF];
          *p++ = hex[u & 0xF];
        }
      }
    } else if (u < 0x800) {
      *p++ = char(0xC0 | (u >> 6));
      *p++ = char(0x80 | (u & 0x3F));
    } else if (!QChar::isSurrogate(u)) {
      *p++ = char(0xE0 | (u >> 12));
      *p++ = char(0x80 | ((u >> 6) & 0x3F));
      *p++ = char(0x80 | (u & 0x3F));
    } else if (QChar::isHighSurrogate(u) && c + 1 != end && QChar::isLowSurrogate(c[1])) {
      const char32_t cp = QChar::surrogateToUcs4(u, c[1]);
      ++c;
      *p++ = char(0xF0 | (cp >> 18));
      *p++ = char(0x80 | ((cp >> 12) & 0x3F));
      *p++ = char(0x80 | ((cp >> 6) & 0x3F));
      *p++ = char(0x80 | (cp & 0x3F));
    } else {
      // A lone surrogate becomes whatever the library's encoder makes of it (one to three bytes).
      const QByteArray r = QStringView(c, 1).toUtf8();
      for (char b : r) *p++ = b;
    }
  }
  *p++ = '"';
  out.resize(p - out.data());
}

// The volumes list written directly, members in the document's order: the structure row is
// rewritten on every structural change and a backup carries every chapter's text, so neither
// goes through QJsonObject (which also sorts its keys). `full` adds each chapter's text.
void appendVolumes(QByteArray& out, const WorkDoc& doc, bool full) {
  qsizetype size = out.size() + 64;
  for (const Volume& v : doc.volumes)
    for (const Chapter& ch : v.chapters)
      size += ((full ? ch.content.size() : 0) + ch.title.size() + ch.id.size()) * 3 + 48;
  out.reserve(size);
  out += '[';
  bool firstVolume = true;
  for (const Volume& v : doc.volumes) {
    if (!firstVolume) out += ',';
    firstVolume = false;
    out += "{\"id\":";
    appendJsonUtf8(out, v.id);
    out += ",\"title\":";
    appendJsonUtf8(out, v.title);
    out += ",\"chapters\":[";
    bool firstChapter = true;
    for (const Chapter& ch : v.chapters) {
      if (ch.temporary) continue;
      if (!firstChapter) out += ',';
      firstChapter = false;
      out += "{\"id\":";
      appendJsonUtf8(out, ch.id);
      out += ",\"title\":";
      appendJsonUtf8(out, ch.title);
      if (full) {
        out += ",\"content\":";
        appendJsonUtf8(out, ch.content);
        out += ",\"chars\":" + QByteArray::number(ch.chars);
        out += ",\"updatedAt\":" + QByteArray::number(ch.updatedAt);
      }
      out += '}';
    }
    out += "]}";
  }
  out += ']';
}
}  // namespace

QString structureText(const WorkDoc& doc) {
  QByteArray out = "{\"title\":";
  appendJsonUtf8(out, doc.title);
  out += ",\"volumes\":";
  appendVolumes(out, doc, false);
  out += '}';
  return QString::fromUtf8(out);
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
  out += ",\"volumes\":";
  appendVolumes(out, doc, true);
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
