/*
 * Stores a work's book memory as one compact JSON record in the key–value store, and lists which
 * chapters need their memory rebuilt. Saving goes saveBookMemory → memoryToJson → kv.set; loading
 * goes loadBookMemory → memoryFromJson. A chapter is pending when its stored digest hash differs
 * from chapterHash over its title and memoryPlainText. That hash is FNV-1a, which also gives
 * foreshadow ids. The file also keeps the per-work list of ignored issue ids, and has helpers for
 * token and cost estimates, name keys and bigram text similarity.
 */
#include "logic/continuity/memory.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSet>
#include <cmath>

#include "core/text.h"
#include "store/kvstore.h"

namespace penvale::continuity {

namespace {

Q_LOGGING_CATEGORY(lcMemory, "penvale.continuity.memory")

QStringList memStrings(const QJsonValue& v) {
  QStringList out;
  for (const QJsonValue& x : v.toArray())
    if (x.isString()) out << x.toString();
  return out;
}

QJsonArray memArray(const QStringList& list) { return QJsonArray::fromStringList(list); }

// A missing or non-numeric key reads as 0, so chapter numbers that are absent come back as 0.
int memInt(const QJsonObject& o, const char* key) { return o.value(QLatin1String(key)).toInt(); }
QString memStr(const QJsonObject& o, const char* key) { return o.value(QLatin1String(key)).toString(); }

// The card's name falls back to the map key when the stored name is empty. The state keeps its
// default "unknown" when it is missing or empty.
MemCharacter charFromJson(const QJsonObject& o, const QString& key) {
  MemCharacter c;
  c.name = memStr(o, "name");
  if (c.name.isEmpty()) c.name = key;
  c.aliases = memStrings(o.value(QLatin1String("aliases")));
  c.role = memStr(o, "role");
  const QString state = memStr(o, "state");
  if (!state.isEmpty()) c.state = state;
  c.stateCh = memInt(o, "stateCh");
  for (const QJsonValue& e : o.value(QLatin1String("stateLog")).toArray())
    c.stateLog.append({memStr(e.toObject(), "state"), memInt(e.toObject(), "ch")});
  c.firstCh = memInt(o, "firstCh");
  c.relations = memStrings(o.value(QLatin1String("relations")));
  c.notes = memStr(o, "notes");
  c.confirmed = o.value(QLatin1String("confirmed")).toBool();
  return c;
}

// "confirmed" is written only when true; on reading, a missing key gives false, so the card comes
// back the same after a save and load.
QJsonObject charToJson(const MemCharacter& c) {
  QJsonArray log;
  for (const MemStateEntry& e : c.stateLog)
    log.append(QJsonObject{{QStringLiteral("state"), e.state}, {QStringLiteral("ch"), e.ch}});
  QJsonObject o{{QStringLiteral("name"), c.name},       {QStringLiteral("aliases"), memArray(c.aliases)},
                {QStringLiteral("role"), c.role},       {QStringLiteral("state"), c.state},
                {QStringLiteral("stateCh"), c.stateCh}, {QStringLiteral("stateLog"), log},
                {QStringLiteral("firstCh"), c.firstCh}, {QStringLiteral("relations"), memArray(c.relations)},
                {QStringLiteral("notes"), c.notes}};
  if (c.confirmed) o.insert(QStringLiteral("confirmed"), true);
  return o;
}

// The id falls back to the map key, and the state keeps the default "planted" when it is missing.
// paidCh and the chapter numbers read as 0 when absent.
MemForeshadow fsFromJson(const QJsonObject& o, const QString& key) {
  MemForeshadow f;
  f.id = memStr(o, "id");
  if (f.id.isEmpty()) f.id = key;
  f.content = memStr(o, "content");
  f.plantCh = memInt(o, "plantCh");
  f.lastCh = memInt(o, "lastCh");
  const QString state = memStr(o, "state");
  if (!state.isEmpty()) f.state = state;
  f.who = memStrings(o.value(QLatin1String("who")));
  f.paidCh = memInt(o, "paidCh");
  f.confirmed = o.value(QLatin1String("confirmed")).toBool();
  return f;
}

QJsonObject fsToJson(const MemForeshadow& f) {
  QJsonObject o{{QStringLiteral("id"), f.id},           {QStringLiteral("content"), f.content},
                {QStringLiteral("plantCh"), f.plantCh}, {QStringLiteral("lastCh"), f.lastCh},
                {QStringLiteral("state"), f.state},     {QStringLiteral("who"), memArray(f.who)}};
  // paidCh is left out at 0 and reads back as 0, so an unpaid foreshadow makes the same round
  // trip.
  if (f.paidCh > 0) o.insert(QStringLiteral("paidCh"), f.paidCh);
  if (f.confirmed) o.insert(QStringLiteral("confirmed"), true);
  return o;
}

bool memoryPunct(QChar c) { return c.isSpace() || c.isPunct() || c.isSymbol(); }

}  // namespace

QString memoryKey(const QString& workId) { return QLatin1String(kMemoryPrefix) + workId; }

// Any input that is not a JSON object gives an empty memory that carries only workId. Each section
// is read on its own, so a bad section leaves the others loaded.
BookMemory memoryFromJson(const QByteArray& json, const QString& workId) {
  BookMemory m;
  m.workId = workId;
  const QJsonDocument doc = QJsonDocument::fromJson(json);
  if (!doc.isObject()) return m;
  const QJsonObject o = doc.object();
  // Timestamps are stored as JSON numbers, which are doubles. They are exact up to 2^53, well
  // beyond millisecond epoch values.
  m.builtAt = qint64(o.value(QLatin1String("builtAt")).toDouble());
  m.maxCh = memInt(o, "maxCh");
  const QJsonObject chapters = o.value(QLatin1String("chapters")).toObject();
  for (auto it = chapters.begin(); it != chapters.end(); ++it) {
    const QJsonObject d = it.value().toObject();
    MemDigest g;
    g.hash = memStr(d, "hash");
    g.title = memStr(d, "title");
    g.summary = memStr(d, "summary");
    g.chars = memStrings(d.value(QLatin1String("chars")));
    g.fs = memStrings(d.value(QLatin1String("fs")));
    g.events = memStrings(d.value(QLatin1String("events")));
    g.terms = memStrings(d.value(QLatin1String("terms")));
    g.updatedAt = qint64(d.value(QLatin1String("updatedAt")).toDouble());
    m.chapters.insert(it.key(), g);
  }
  const QJsonObject chars = o.value(QLatin1String("chars")).toObject();
  for (auto it = chars.begin(); it != chars.end(); ++it) {
    if (!it.value().isObject()) continue;
    m.chars.insert(it.key(), charFromJson(it.value().toObject(), it.key()));
  }
  const QJsonObject fs = o.value(QLatin1String("fs")).toObject();
  for (auto it = fs.begin(); it != fs.end(); ++it) {
    if (!it.value().isObject()) continue;
    MemForeshadow f = fsFromJson(it.value().toObject(), it.key());
    // The map key always wins over any stored "id", so a foreshadow's id and its key in m.fs
    // always match.
    f.id = it.key();
    m.fs.insert(it.key(), f);
  }
  for (const QJsonValue& v : o.value(QLatin1String("timeline")).toArray()) {
    const QJsonObject e = v.toObject();
    m.timeline.append({memInt(e, "ch"), memStr(e, "event"), memStr(e, "place"),
                       memStrings(e.value(QLatin1String("who"))), memStr(e, "chapterId")});
  }
  const QJsonObject terms = o.value(QLatin1String("terms")).toObject();
  for (auto it = terms.begin(); it != terms.end(); ++it) {
    const QJsonObject t = it.value().toObject();
    // The term's text is taken from the map key. Its stored "term" field is not read back.
    m.terms.insert(it.key(), {it.key(), memStr(t, "meaning"), memInt(t, "firstCh")});
  }
  return m;
}

// The output is version 1. It always carries empty "vols" and "synopsis". A timeline event's
// chapterId is written only when it is non-empty.
QByteArray memoryToJson(const BookMemory& m) {
  QJsonObject chapters, chars, fs, terms;
  for (auto it = m.chapters.begin(); it != m.chapters.end(); ++it) {
    const MemDigest& d = it.value();
    chapters.insert(it.key(), QJsonObject{{QStringLiteral("hash"), d.hash},
                                          {QStringLiteral("title"), d.title},
                                          {QStringLiteral("summary"), d.summary},
                                          {QStringLiteral("chars"), memArray(d.chars)},
                                          {QStringLiteral("fs"), memArray(d.fs)},
                                          {QStringLiteral("events"), memArray(d.events)},
                                          {QStringLiteral("terms"), memArray(d.terms)},
                                          {QStringLiteral("updatedAt"), double(d.updatedAt)}});
  }
  for (auto it = m.chars.begin(); it != m.chars.end(); ++it) chars.insert(it.key(), charToJson(it.value()));
  for (auto it = m.fs.begin(); it != m.fs.end(); ++it) fs.insert(it.key(), fsToJson(it.value()));
  QJsonArray timeline;
  for (const MemEvent& e : m.timeline) {
    QJsonObject o{{QStringLiteral("ch"), e.ch},
                  {QStringLiteral("event"), e.event},
                  {QStringLiteral("place"), e.place},
                  {QStringLiteral("who"), memArray(e.who)}};
    if (!e.chapterId.isEmpty()) o.insert(QStringLiteral("chapterId"), e.chapterId);
    timeline.append(o);
  }
  for (auto it = m.terms.begin(); it != m.terms.end(); ++it)
    terms.insert(it.key(), QJsonObject{{QStringLiteral("term"), it.value().term},
                                       {QStringLiteral("meaning"), it.value().meaning},
                                       {QStringLiteral("firstCh"), it.value().firstCh}});
  const QJsonObject o{{QStringLiteral("v"), 1},
                      {QStringLiteral("workId"), m.workId},
                      {QStringLiteral("builtAt"), double(m.builtAt)},
                      {QStringLiteral("maxCh"), m.maxCh},
                      {QStringLiteral("chapters"), chapters},
                      {QStringLiteral("chars"), chars},
                      {QStringLiteral("fs"), fs},
                      {QStringLiteral("timeline"), timeline},
                      {QStringLiteral("terms"), terms},
                      {QStringLiteral("vols"), QJsonObject{}},
                      {QStringLiteral("synopsis"), QString()}};
  return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// A work with no stored record gets an empty memory, so callers never have to tell "none yet"
// apart from "empty".
BookMemory loadBookMemory(const KvStore& kv, const QString& workId) {
  const std::optional<QString> raw = kv.get(memoryKey(workId));
  if (!raw) {
    BookMemory m;
    m.workId = workId;
    return m;
  }
  // The store holds text, so the JSON goes through UTF-8 before parsing.
  return memoryFromJson(raw->toUtf8(), workId);
}

bool saveBookMemory(KvStore& kv, const QString& workId, const BookMemory& memory) {
  // Works on a copy so that the saved record's workId always matches the key it is stored under,
  // whatever the caller's memory carries.
  BookMemory m = memory;
  m.workId = workId;
  if (kv.set(memoryKey(workId), QString::fromUtf8(memoryToJson(m)))) return true;
  qCWarning(lcMemory).noquote() << "[memory] 保存失败";
  return false;
}

// A missing key, a value that is not an array, or unparsable JSON all give an empty list.
QStringList loadIgnoredIssues(const KvStore& kv, const QString& workId) {
  const std::optional<QString> raw = kv.get(QLatin1String(kConIgnorePrefix) + workId);
  if (!raw) return {};
  return memStrings(QJsonDocument::fromJson(raw->toUtf8()).array());
}

// An id already present returns true without writing anything. Otherwise the whole list is
// rewritten with the id appended, and the result is whatever kv.set returns.
bool ignoreIssue(KvStore& kv, const QString& workId, const QString& issueId) {
  QStringList ids = loadIgnoredIssues(kv, workId);
  if (ids.contains(issueId)) return true;
  ids << issueId;
  return kv.set(QLatin1String(kConIgnorePrefix) + workId,
                QString::fromUtf8(QJsonDocument(memArray(ids)).toJson(QJsonDocument::Compact)));
}

// Standard FNV-1a: it starts from the 32-bit offset basis, then for each UTF-16 code unit XORs
// first and multiplies by the prime second. Unsigned overflow wraps modulo 2^32.
quint32 fnv1a(QStringView text) {
  quint32 h = 0x811c9dc5u;
  for (QChar c : text) {
    h ^= c.unicode();
    h *= 0x01000193u;
  }
  return h;
}

// The hash is zero-padded to exactly 8 lower-case hex digits, so the ids and hashes derived from
// it have a fixed length.
QString fnv1aHex(QStringView text) { return QStringLiteral("%1").arg(fnv1a(text), 8, 16, QLatin1Char('0')); }

// Each line is trimmed and blank lines are dropped. Changing indentation or adding empty
// paragraphs therefore leaves chapterHash unchanged and marks no chapter pending.
QString memoryPlainText(QStringView html) {
  const QString plain = text::plainText(html);
  QStringList paragraphs;
  for (QStringView line : QStringView(plain).split(u'\n')) {
    const QStringView t = line.trimmed();
    if (!t.isEmpty()) paragraphs << t.toString();
  }
  return paragraphs.join(u'\n');
}

// The title is part of the hash, so renaming a chapter also makes it pending.
QString chapterHash(const QString& title, QStringView plainText) {
  QString s;
  s.reserve(title.size() + 1 + plainText.size());
  s += title;
  s += u'\n';
  s += plainText;
  return fnv1aHex(s);
}

QString legacyForeshadowId(QStringView content) { return u'F' + fnv1aHex(content).left(4).toUpper(); }

// With the base taken, this tries base-2, then base-3, and so on until a free id is found. The
// same content planted twice therefore still gets distinct ids.
QString newForeshadowId(QStringView content, const QMap<QString, MemForeshadow>& taken) {
  // Four hex digits collide at even odds near 300 foreshadows; eight make that rare, and the
  // suffix settles the rest.
  const QString base = u'F' + fnv1aHex(content).toUpper();
  QString id = base;
  for (int n = 2; taken.contains(id); ++n) id = base + u'-' + QString::number(n);
  return id;
}

// The result holds indices into chapters, in input order. Each chapter's hash is recomputed from
// its HTML on every call; nothing is cached.
QList<int> pendingChapters(const BookMemory& memory, const QList<MemChapter>& chapters) {
  QList<int> out;
  for (int i = 0; i < chapters.size(); ++i) {
    const MemChapter& c = chapters[i];
    const auto it = memory.chapters.constFind(c.id);
    if (it == memory.chapters.constEnd() || it->hash != chapterHash(c.title, memoryPlainText(c.content)))
      out << i;
  }
  return out;
}

int builtChapterCount(const BookMemory& memory, const QList<MemChapter>& chapters) {
  return int(chapters.size() - pendingChapters(memory, chapters).size());
}

qint64 tokensOf(qsizetype chars) { return (qint64(chars) * 2 + 2) / 3; }

// 220 tokens are added per chapter on top of the text's own estimate.
qint64 chapterEstimate(qsizetype plainChars) { return tokensOf(plainChars) + 220; }

// For example, 9999 gives "9999", and 12345 gives 1.2345 formatted to one decimal, "1.2万".
QString tokenText(qint64 tokens) {
  if (tokens < 10000) return QString::number(tokens);
  return QString::number(double(tokens) / 10000.0, 'f', 1) + u'万';
}

// For example, 1,500,000 tokens give "1.50".
QString costText(qint64 tokens) { return QString::number(double(tokens) / 1000000.0, 'f', 2); }

// Removing spaces and both middle-dot forms makes "A · B" and "A·B" the same key.
QString nameKey(QStringView name) {
  QString out;
  for (QChar c : name)
    if (!c.isSpace() && c != u'·' && c != u'・') out += c;
  return out;
}

// Jaccard index over the sets of adjacent character pairs, after white space, punctuation and
// symbols are removed. Example: "abcd" and "abce" give {ab,bc,cd} and {ab,bc,ce}; 2 are shared out
// of a union of 4, so the result is 0.5.
double memorySimilarity(QStringView a, QStringView b) {
  const auto clean = [](QStringView s) {
    QString out;
    for (QChar c : s)
      if (!memoryPunct(c)) out += c;
    return out;
  };
  const QString ca = clean(a), cb = clean(b);
  const auto pairs = [](const QString& s) {
    QSet<QString> out;
    for (qsizetype i = 0; i + 1 < s.size(); ++i) out.insert(s.mid(i, 2));
    return out;
  };
  const QSet<QString> pa = pairs(ca), pb = pairs(cb);
  // Pairs are counted as a set, so "aaaa" has only one pair and falls back here. The fallback
  // compares the raw trimmed texts, not the cleaned ones.
  if (pa.size() < 3 || pb.size() < 3) return a.trimmed() == b.trimmed() ? 1.0 : 0.0;
  const qsizetype common = QSet<QString>(pa).intersect(pb).size();
  // The union is |a|+|b|−common, and it is at least 3 here, so the division never divides by zero.
  return double(common) / double(pa.size() + pb.size() - common);
}

}  // namespace penvale::continuity
