/*
 * Stores the library's works as a shelf row in works, a structure document in book and one row per
 * chapter in chapters, with a key–value store used both as the fallback when the database is
 * missing or a write fails and as a copy of unsaved text. Every database write runs in a
 * transaction; on failure fallback() writes the whole document to the key–value copy stamped with
 * savedAt and updates the preview list. Loading merges the rows with that copy in readMerged,
 * taking copy chapters that are newer, and takeBackCopy writes them into the rows and then removes
 * the copy. Chapters are tombstoned through deleted_at, and workTables registers per-table purge,
 * backup, restore and tombstone cleaning steps.
 */
#include "store/workstore.h"

#include <sqlite3.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <vector>

#include "core/ids.h"
#include "core/log.h"
#include "core/titles.h"
#include "store/biblerowstore.h"
#include "store/kvstore.h"
#include "store/libdb.h"
#include "store/sqlite.h"

namespace penvale {

namespace {

// Milliseconds per day, used to turn a tombstone age in days into a cutoff time.
constexpr qint64 kDayMs = 86400000;

const QString kLogStructureFallback = QStringLiteral("[storage] 结构写入失败，降级 localStorage");
const QString kLogChapterFallback = QStringLiteral("[storage] 章节写入失败，降级 localStorage");
const QString kLogAllFallback = QStringLiteral("[storage] 全量写入失败，降级 localStorage");

// Writing a chapter revives a tombstone of the same id, but never takes a row over from
// another work: the WHERE leaves such a row alone and the change count tells.
const QString kChapterUpsert = QStringLiteral(
    "INSERT INTO chapters (id, vol_id, ord, title, content, chars, updated_at, work_id, deleted_at) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, 0) "
    "ON CONFLICT(id) DO UPDATE SET vol_id = excluded.vol_id, ord = excluded.ord, title = excluded.title, "
    "content = excluded.content, chars = excluded.chars, updated_at = excluded.updated_at, deleted_at = 0 "
    "WHERE chapters.work_id = excluded.work_id");

QByteArray compact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// A parse error, or valid JSON that is not an object such as an array, gives nullopt.
std::optional<QJsonObject> parseObject(const QString& text) {
  QJsonParseError err{};
  const QJsonDocument d = QJsonDocument::fromJson(text.toUtf8(), &err);
  if (err.error != QJsonParseError::NoError || !d.isObject()) return std::nullopt;
  return d.object();
}

// The detail is left out when empty so the line is logged on its own.
void warn(const QString& line, const QString& detail = {}) {
  if (detail.isEmpty())
    qCWarning(lcStore).noquote() << line;
  else
    qCWarning(lcStore).noquote() << line << detail;
}

// Prepares the upsert once and reuses it for every chapter of one transaction; the latest
// failure's message is kept in error_. A failed prepare makes every write return false with the
// prepare's message.
class ChapterWriter {
 public:
  ChapterWriter(sql::Connection& db, const QString& workId, qint64 now)
      : db_(db), workId_(workId), now_(now) {
    st_ = db_.prepare(kChapterUpsert, &error_);
  }
  QString error() const { return error_; }

  bool write(const QString& volId, int ord, const Chapter& ch) {
    if (!st_.valid()) return false;
    st_.reset();
    // A chapter without a time takes the write's now, so its row always carries a positive
    // updated_at for later comparisons with the key–value copy.
    const qint64 at = ch.updatedAt > 0 ? ch.updatedAt : now_;
    if (!st_.bind({ch.id, volId, ord, ch.title, ch.content, ch.chars, at, workId_})) {
      error_ = st_.error();
      return false;
    }
    if (st_.step() != sql::Statement::Step::Done) {
      error_ = st_.error();
      return false;
    }
    // The upsert's WHERE turns a row of another work into a no-op without an error; zero changed
    // rows is the only sign of it, and the write is refused.
    if (sqlite3_changes64(db_.raw()) == 0) {
      error_ = QStringLiteral("[storage] 章节 %1 属于另一部作品，拒绝写入").arg(ch.id);
      warn(error_);
      return false;
    }
    return true;
  }

 private:
  sql::Connection& db_;
  QString workId_;
  qint64 now_;
  sql::Statement st_;
  QString error_;
};

// Upserts the work's structure text under the work's id with the given time, which readMerged
// later compares with the copy's savedAt.
bool writeBook(sql::Connection& db, const QString& workId, const WorkDoc& doc, qint64 now, QString* error) {
  const auto r = db.execute(QStringLiteral("INSERT INTO book (id, payload, updated_at) VALUES ($1, $2, $3) "
                                           "ON CONFLICT(id) DO UPDATE SET payload = excluded.payload, "
                                           "updated_at = excluded.updated_at"),
                            {workId, workjson::structureText(doc), now});
  if (!r.ok) *error = r.error;
  return r.ok;
}

// Unlike writeBook, error may be null here.
bool exec(sql::Connection& db, const QString& sqlText, const QVariantList& values, QString* error) {
  const auto r = db.execute(sqlText, values);
  if (!r.ok && error) *error = r.error;
  return r.ok;
}

// Commits a writer's transaction; anything that did not reach the database goes to the
// fallback instead, so the caller's label tells whether the text was saved.
template <typename Fallback>
QString finishWrite(sql::Transaction& tx, bool ok, QString err, Fallback fallback) {
  // The label is kStorageLabelSqlite only when commitIf succeeds; otherwise the fallback's label
  // is returned and err carries the reason into its log.
  return tx.commitIf(ok, &err) ? kStorageLabelSqlite : fallback(err);
}

// Deletion records of chapters: a live row stays live, and a row of another work is left alone.
bool writeTombstoneRows(sql::Connection& db, const QString& workId, const QList<ChapterTombstone>& tombstones,
                        qint64 now, QString* error) {
  // An empty list succeeds without preparing a statement.
  if (tombstones.isEmpty()) return true;
  // A new tombstone row has empty content, ord 0 and the deletion time as both updated_at and
  // deleted_at. On conflict only a row that is already tombstoned and belongs to the same work
  // gets the new time; a live row or another work's row stays unchanged and no error is raised.
  sql::Statement st =
      db.prepare(QStringLiteral("INSERT INTO chapters (id, vol_id, ord, title, content, chars, updated_at, "
                                "work_id, deleted_at) VALUES ($1, $2, 0, $3, '', 0, $4, $5, $4) "
                                "ON CONFLICT(id) DO UPDATE SET deleted_at = excluded.deleted_at "
                                "WHERE chapters.deleted_at > 0 AND chapters.work_id = excluded.work_id"),
                 error);
  if (!st.valid()) return false;
  for (const ChapterTombstone& t : tombstones) {
    // A tombstone without an id is skipped rather than stored under an empty key.
    if (t.id.isEmpty()) continue;
    st.reset();
    const qint64 at = t.deletedAt > 0 ? t.deletedAt : now;
    if (!st.bind({t.id, t.volId, t.title, at, workId}) || st.step() != sql::Statement::Step::Done) {
      if (error) *error = st.error();
      return false;
    }
  }
  return true;
}

// The whole-work write without its transaction, so that callers can wrap more around it.
bool writeAllRows(sql::Connection& db, const WorkDoc& doc, const QString& workId, qint64 now,
                  QString* error) {
  // Order: structure, then each non-temporary chapter with ord counted per volume, then the shelf
  // row. Rows of chapters no longer in doc are not touched.
  if (!writeBook(db, workId, doc, now, error)) return false;
  ChapterWriter writer(db, workId, now);
  for (const Volume& v : doc.volumes) {
    int ord = 0;
    for (const Chapter& ch : v.chapters) {
      // Temporary chapters are skipped before ord++ so stored positions stay contiguous: a volume
      // [a, temp, b] stores a at 0 and b at 1.
      if (ch.temporary) continue;
      if (!writer.write(v.id, ord++, ch)) {
        *error = writer.error();
        return false;
      }
    }
  }
  // Keeps the shelf's chapter figure true, and moves the work up the shelf: a restore or an
  // import is the newest thing that happened to it.
  return exec(db, QStringLiteral("UPDATE works SET chapter_count = $2, updated_at = $3 WHERE id = $1"),
              {workId, doc.chapterCount(), now}, error);
}

// Deletion records of the work's chapters, oldest first.
bool readTombstoneRows(sql::Connection& db, const QString& workId, QList<ChapterTombstone>* out,
                       QString* error) {
  // Ordered by deletion time, then id, so equal times still come out in a fixed order.
  const auto r = db.select(QStringLiteral("SELECT id, vol_id, title, deleted_at FROM chapters "
                                          "WHERE work_id = $1 AND deleted_at > 0 ORDER BY deleted_at, id"),
                           {workId});
  if (!r.ok) {
    if (error) *error = r.error;
    return false;
  }
  // The list is replaced only after a successful read; on failure the caller's list keeps what it
  // had.
  out->clear();
  out->reserve(r.rows.size());
  for (const QVariantList& row : r.rows)
    out->append({row.value(0).toString(), row.value(1).toString(), row.value(2).toString(),
                 row.value(3).toLongLong()});
  return true;
}

// An empty audience is written as "general", so every stored class names an audience.
QJsonObject classToJson(const WorkClass& c) {
  QJsonObject o;
  o.insert(QStringLiteral("genre"), c.genre);
  o.insert(QStringLiteral("audience"), c.audience.isEmpty() ? QStringLiteral("general") : c.audience);
  o.insert(QStringLiteral("mechanisms"), QJsonArray::fromStringList(c.mechanisms));
  o.insert(QStringLiteral("era"), c.era);
  o.insert(QStringLiteral("flavor"), c.flavor);
  o.insert(QStringLiteral("canon"), c.canon);
  return o;
}

WorkClass classFromJson(const QJsonObject& o) {
  WorkClass c;
  c.genre = o.value(QStringLiteral("genre")).toString();
  const QString audience = o.value(QStringLiteral("audience")).toString();
  // An empty or missing audience leaves the WorkClass default in place.
  if (!audience.isEmpty()) c.audience = audience;
  // Entries that are not strings are dropped rather than read as empty words.
  for (const QJsonValue& m : o.value(QStringLiteral("mechanisms")).toArray()) {
    if (m.isString()) c.mechanisms << m.toString();
  }
  c.era = o.value(QStringLiteral("era")).toString();
  c.flavor = o.value(QStringLiteral("flavor")).toString();
  c.canon = o.value(QStringLiteral("canon")).toString();
  return c;
}

// The shelf shows a class only when it names a genre.
std::optional<WorkClass> classInfoFrom(const QString& text) {
  // Blank text, JSON that is not an object and a class without genre all give no class.
  if (text.trimmed().isEmpty()) return std::nullopt;
  const auto o = parseObject(text);
  if (!o) return std::nullopt;
  WorkClass c = classFromJson(*o);
  if (c.genre.isEmpty()) return std::nullopt;
  return c;
}

QJsonObject infoToJson(const WorkInfo& w) {
  QJsonObject o;
  o.insert(QStringLiteral("id"), w.id);
  o.insert(QStringLiteral("title"), w.title);
  o.insert(QStringLiteral("kind"), workKindWord(w.kind));
  o.insert(QStringLiteral("cover"), w.cover);
  o.insert(QStringLiteral("status"), workStatusWord(w.status));
  o.insert(QStringLiteral("createdAt"), w.createdAt);
  o.insert(QStringLiteral("updatedAt"), w.updatedAt);
  o.insert(QStringLiteral("deletedAt"), w.deletedAt);
  o.insert(QStringLiteral("chars"), w.chars);
  o.insert(QStringLiteral("chapters"), w.chapters);
  // A work without a class stores null, which infoFromJson reads back as no class since it is not
  // an object.
  o.insert(QStringLiteral("classInfo"), w.classInfo ? QJsonValue(classToJson(*w.classInfo)) : QJsonValue());
  return o;
}

// Missing members read as empty strings or 0, and kind and status fall back to Novel and Normal
// through the lenient word readers; a class without genre is dropped, as classInfoFrom does for
// rows.
WorkInfo infoFromJson(const QJsonObject& o) {
  WorkInfo w;
  w.id = o.value(QStringLiteral("id")).toString();
  w.title = o.value(QStringLiteral("title")).toString();
  w.kind = workKindFrom(o.value(QStringLiteral("kind")).toString());
  w.cover = o.value(QStringLiteral("cover")).toString();
  w.status = workStatusFrom(o.value(QStringLiteral("status")).toString());
  w.createdAt = o.value(QStringLiteral("createdAt")).toInteger();
  w.updatedAt = o.value(QStringLiteral("updatedAt")).toInteger();
  w.deletedAt = o.value(QStringLiteral("deletedAt")).toInteger();
  w.chars = o.value(QStringLiteral("chars")).toInteger();
  w.chapters = int(o.value(QStringLiteral("chapters")).toInteger());
  const QJsonValue c = o.value(QStringLiteral("classInfo"));
  if (c.isObject()) {
    WorkClass cls = classFromJson(c.toObject());
    if (!cls.genre.isEmpty()) w.classInfo = cls;
  }
  return w;
}

// The key–value copy carries its save time as a last member, so a later load can tell
// whether it is newer than the database's structure row.
QByteArray withSavedAt(QByteArray json, qint64 savedAt) {
  // Splices the member in before the last closing brace instead of parsing again. Example: {"a":1}
  // becomes {"a":1,"savedAt":5}, and {} becomes {"savedAt":5}, since no comma may follow an
  // opening brace. Text without any closing brace comes back unchanged.
  const qsizetype close = json.lastIndexOf('}');
  if (close < 0) return json;
  qsizetype prev = close - 1;
  while (prev >= 0 && QChar::isSpace(uchar(json.at(prev)))) --prev;
  const bool empty = prev >= 0 && json.at(prev) == '{';
  QByteArray member = empty ? QByteArray() : QByteArray(",");
  member += "\"savedAt\":";
  member += QByteArray::number(savedAt);
  json.insert(close, member);
  return json;
}

// savedAt stays 0 when the copy has no such member, so any book row with a positive time is newer.
struct DocCopy {
  WorkDoc doc;
  qint64 savedAt = 0;
};

// Both the JSON and workjson::readDoc must succeed; savedAt is read from the same object.
std::optional<DocCopy> readCopy(const QString& text) {
  const auto o = parseObject(text);
  if (!o) return std::nullopt;
  auto doc = workjson::readDoc(*o);
  if (!doc) return std::nullopt;
  return DocCopy{std::move(*doc), o->value(QStringLiteral("savedAt")).toInteger()};
}

// The row of one structure chapter, matched by id; present stays false when the work has no row
// with that id.
struct RowSlot {
  bool present = false;
  QString title;
  QString content;
  qint64 chars = 0;
  qint64 updatedAt = 0;
  qint64 deletedAt = 0;
};

// Only the times of a row, kept for every row of the work so that copy chapters outside the
// structure can still be compared with their rows.
struct RowMeta {
  qint64 updatedAt = 0;
  qint64 deletedAt = 0;
};

// A chapter of the copy with the volume and position it held there, which takeBackCopy writes
// back.
struct Taken {
  QString volId;
  int ord = 0;
  Chapter chapter;
};

}  // namespace

WorkStore::WorkStore(LibraryDb& db, KvStore& kv, const Clock& clock) : db_(db), kv_(kv), clock_(clock) {}

bool WorkStore::isHosted() { return db_.get() != nullptr; }

// The listener is called with the work id after a purge succeeds in either storage form.
void WorkStore::setPurgeListener(std::function<void(const QString&)> listener) {
  purgeListener_ = std::move(listener);
}

// ---- key–value side ----

QList<WorkInfo> WorkStore::previewList() {
  // Reads the shelf list from kWorksKey; a missing or malformed value, or one that is not an
  // array, reads as an empty list, and entries that are not objects are skipped.
  QList<WorkInfo> out;
  const QString text = kv_.value(kWorksKey);
  QJsonParseError err{};
  const QJsonDocument d = QJsonDocument::fromJson(text.toUtf8(), &err);
  if (err.error != QJsonParseError::NoError || !d.isArray()) return out;
  for (const QJsonValue& v : d.array()) {
    if (v.isObject()) out << infoFromJson(v.toObject());
  }
  return out;
}

bool WorkStore::storePreviewList(const QList<WorkInfo>& list) {
  QJsonArray a;
  for (const WorkInfo& w : list) a.append(infoToJson(w));
  if (kv_.set(kWorksKey, QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact)))) return true;
  warn(QStringLiteral("[storage] 作品列表写入本地存储失败"));
  return false;
}

// Read–modify–write of the whole list: change is applied to the first entry with the id and the
// list stored again. An unknown id stores nothing and sets the not-found message.
bool WorkStore::updatePreviewRecord(const QString& workId, const std::function<void(WorkInfo&)>& change,
                                    QString* error) {
  QList<WorkInfo> list = previewList();
  for (WorkInfo& w : list) {
    if (w.id == workId) {
      change(w);
      if (storePreviewList(list)) return true;
      if (error) *error = QStringLiteral("本地存储写入失败");
      return false;
    }
  }
  if (error) *error = QStringLiteral("找不到这本作品");
  return false;
}

// doc is taken by value so the saved chapter can be put into it and temporary chapters dropped
// without touching the caller's document.
void WorkStore::previewWrite(WorkDoc doc, const QString& workId, const Chapter* chapter) {
  const qint64 now = clock_.nowMs();
  if (chapter) {
    // The chapter being saved is what must survive; give it a time so a later load can
    // see it is newer than its row.
    Chapter ch = *chapter;
    if (ch.updatedAt <= 0) ch.updatedAt = now;
    for (Volume& v : doc.volumes) {
      for (Chapter& c : v.chapters) {
        // Every chapter with the saved chapter's id is replaced, wherever it sits in the volumes.
        if (c.id == ch.id) c = ch;
      }
    }
  }
  doc.dropTemporary();
  // The copy is stamped with now, which readMerged compares with the book row's updated_at to
  // decide which structure wins.
  if (!kv_.set(docKey(workId), QString::fromUtf8(withSavedAt(workjson::snapshot(doc), now))))
    warn(QStringLiteral("[storage] 本地存储写入失败"), docKey(workId));
  const qint64 chars = doc.totalChars();
  const int count = doc.chapterCount();
  // The result is not checked: a work missing from the preview list keeps its copy but gets no
  // list entry.
  updatePreviewRecord(workId, [&](WorkInfo& w) {
    w.chars = chars;
    w.chapters = count;
    w.updatedAt = now;
  });
}

// Logs only when the database is open, so a library without one writes to the key–value store
// without a warning; the fallback label is returned whether or not the key–value write succeeded.
QString WorkStore::fallback(Part part, const WorkDoc& doc, const QString& workId, const Chapter* chapter,
                            const QString& error) {
  if (db_.isOpen()) {
    switch (part) {
      case Part::Chapter:
        warn(kLogChapterFallback, error);
        break;
      case Part::Structure:
        warn(kLogStructureFallback, error);
        break;
      case Part::All:
        warn(kLogAllFallback, error);
        break;
    }
  }
  previewWrite(doc, workId, chapter);
  return kStorageLabelFallback;
}

void WorkStore::removeWorkKeys(const QString& workId) {
  // "penvale:{name}:{workId}[:{more}]" — compared part by part, so "w1" never matches "w12".
  for (const QString& key : kv_.keys(QStringLiteral("penvale:"))) {
    // Example: "penvale:n:w1:x" splits into four parts with "w1" third, so it goes for "w1";
    // "penvale:n:w12" has "w12" third and stays.
    const QStringList parts = key.split(QLatin1Char(':'));
    if (parts.size() >= 3 && parts.at(2) == workId) kv_.remove(key);
  }
}

QString WorkStore::previewText(const QString& workId) {
  // The old single document stands in for "main" until the take-back copies it over.
  QString text = kv_.value(docKey(workId));
  // Only "main" falls back to the legacy key, and only while its per-work key is empty.
  if (workId == kDefaultWorkId && text.isEmpty()) text = kv_.value(kLegacyDocKey);
  return text;
}

std::optional<WorkDoc> WorkStore::loadPreview(const QString& workId) {
  const auto copy = readCopy(previewText(workId));
  if (!copy) return std::nullopt;
  return copy->doc;
}

// ---- works ----

bool WorkStore::ensureWorks() {
  // Seeds the shelf once: while works is empty, the "main" document of book, or else of the old
  // documents table, becomes a works row titled from its payload. No database, a filled shelf or
  // no document all count as success.
  sql::Connection* db = db_.get();
  if (!db) return true;
  const auto any = db->select(QStringLiteral("SELECT 1 FROM works LIMIT 1"));
  if (!any.ok) {
    warn(QStringLiteral("[storage] 初始化作品失败"), any.error);
    return false;
  }
  if (!any.rows.isEmpty()) return true;
  QString payload;
  qint64 at = 0;
  auto found = db->select(QStringLiteral("SELECT payload, updated_at FROM book WHERE id = 'main'"));
  if (!found.ok || found.rows.isEmpty())
    found = db->select(QStringLiteral("SELECT payload, updated_at FROM documents WHERE id = 'main'"));
  if (!found.ok || found.rows.isEmpty()) return true;
  payload = found.rows.first().value(0).toString();
  at = found.rows.first().value(1).toLongLong();
  // A missing or zero time takes now, so the work gets a real creation time.
  if (at <= 0) at = clock_.nowMs();
  QString title;
  if (const auto o = parseObject(payload))
    title = titles::normalizeTitle(o->value(QStringLiteral("title")).toString());
  if (title.isEmpty()) title = QStringLiteral("未命名作品");
  // OR IGNORE leaves an existing "main" row as it is, so a repeated seeding does no harm.
  const auto r = db->execute(QStringLiteral("INSERT OR IGNORE INTO works (id, title, kind, cover, status, "
                                            "created_at, updated_at, deleted_at) "
                                            "VALUES ('main', $1, 'novel', '', 'normal', $2, $2, 0)"),
                             {title, at});
  if (!r.ok) warn(QStringLiteral("[storage] 初始化作品失败"), r.error);
  return r.ok;
}

QList<WorkInfo> WorkStore::listWorks() {
  sql::Connection* db = db_.get();
  if (!db) {
    QList<WorkInfo> list = previewList();
    // An empty list with a stored "main" document gets a shelf entry built from it and stored, so
    // the first listing creates the record.
    if (list.isEmpty()) {
      if (const auto main = loadPreview(kDefaultWorkId)) {
        WorkInfo w;
        w.id = kDefaultWorkId;
        w.title = main->title;
        w.createdAt = w.updatedAt = clock_.nowMs();
        list << w;
        storePreviewList(list);
      }
    }
    // Character and chapter figures come from each work's copy rather than from the stored list,
    // so they follow the latest fallback write.
    for (WorkInfo& w : list) {
      if (const auto copy = readCopy(previewText(w.id))) {
        w.chars = copy->doc.totalChars();
        w.chapters = copy->doc.chapterCount();
      }
    }
    return list;
  }
  // The seeding result is not checked; the list shows whatever works holds.
  ensureWorks();
  QList<WorkInfo> out;
  // The LEFT JOIN keeps works without chapter rows, whose SUM is NULL and turned into 0 by
  // COALESCE.
  sql::Statement st = db->prepare(QStringLiteral(
      "SELECT w.id, w.title, w.kind, w.cover, w.status, w.created_at, w.updated_at, w.deleted_at, "
      "w.class_json, "
      "w.chapter_count, COALESCE(SUM(c.chars), 0), COUNT(CASE WHEN c.deleted_at = 0 THEN 1 END) "
      "FROM works w LEFT JOIN chapters c ON c.work_id = w.id "
      "GROUP BY w.id ORDER BY w.updated_at DESC, w.created_at DESC"));
  if (!st.valid() || !st.bind({})) {
    warn(QStringLiteral("[storage] 读作品列表失败"), db->lastError());
    return out;
  }
  sql::Statement::Step s;
  while ((s = st.step()) == sql::Statement::Step::Row) {
    WorkInfo w;
    w.id = st.text(0);
    w.title = st.text(1);
    w.kind = workKindFrom(st.text(2));
    w.cover = st.text(3);
    w.status = workStatusFrom(st.text(4));
    w.createdAt = st.int64(5);
    w.updatedAt = st.int64(6);
    w.deletedAt = st.int64(7);
    w.classInfo = classInfoFrom(st.text(8));
    const qint64 count = st.int64(9);
    w.chars = st.int64(10);
    // The stored chapter_count wins when positive; 0 falls back to counting live rows. Example:
    // count 0 and three rows, one tombstoned, gives 2.
    w.chapters = int(count > 0 ? count : st.int64(11));
    out << w;
  }
  // A step error drops the rows already read, so callers never see a partial shelf.
  if (s == sql::Statement::Step::Error) {
    warn(QStringLiteral("[storage] 读作品列表失败"), st.error());
    out.clear();
  }
  return out;
}

// One entry for each work that BibleRowStore reports; works it does not report are absent, and any
// failure gives an empty map.
QHash<QString, WorkHealth> WorkStore::workHealth() {
  QHash<QString, WorkHealth> out;
  sql::Connection* db = db_.get();
  if (!db) return out;
  ensureWorks();
  QHash<QString, BibleHealth> bible;
  QString err;
  if (!BibleRowStore(*db).health(&bible, &err)) {
    warn(QStringLiteral("[storage] 读作品状况失败"), err);
    return out;
  }
  for (auto it = bible.constBegin(); it != bible.constEnd(); ++it)
    out.insert(it.key(),
               WorkHealth{it.key(), it->pendingAssets, it->pendingForeshadows, it->openForeshadows});
  return out;
}

// Titles clash when their titleKey forms are equal, and only works with deleted_at 0 count, so
// trashed works do not block a title. ignoreId leaves a work out so it can keep its own title when
// renamed.
TitleCheck WorkStore::assertTitleFree(const QString& title, const QString& ignoreId) {
  const QString norm = titles::normalizeTitle(title);
  if (norm.isEmpty()) return {false, QStringLiteral("书名不能为空"), {}};
  QList<QPair<QString, QString>> candidates;  // (id, title) of works that block a title
  if (sql::Connection* db = db_.get()) {
    const auto r = db->select(QStringLiteral("SELECT id, title FROM works WHERE deleted_at = 0"));
    for (const QVariantList& row : r.rows)
      candidates.append({row.value(0).toString(), row.value(1).toString()});
  } else {
    for (const WorkInfo& w : previewList()) {
      if (w.deletedAt == 0) candidates.append({w.id, w.title});
    }
  }
  const QString key = titles::titleKey(norm);
  QStringList others;
  QString clash;
  bool clashed = false;
  for (const auto& [id, other] : candidates) {
    if (!ignoreId.isEmpty() && id == ignoreId) continue;
    // Every other work's title goes into others, which suggestFreeTitle avoids when it proposes a
    // free title.
    others << other;
    if (!clashed && titles::titleKey(other) == key) {
      clashed = true;
      clash = other;
    }
  }
  if (!clashed) return {};
  const titles::FreeTitle freeTitle = titles::suggestFreeTitle(norm, others);
  return {false, QStringLiteral("已有同名作品「%1」").arg(clash), freeTitle.title};
}

// A new work starts with one volume and one chapter, whose title depends on the kind; volume,
// chapter and work ids all come from the same now with different prefixes.
QString WorkStore::createWork(const QString& title, WorkKind kind, QString* error) {
  const QString norm = titles::normalizeTitle(title);
  const TitleCheck check = assertTitleFree(norm);
  if (!check.ok) {
    if (error) *error = check.message.isEmpty() ? QStringLiteral("书名重复") : check.message;
    return {};
  }
  const qint64 now = clock_.nowMs();
  const QString kindValue = workKindWord(kind);
  WorkDoc doc;
  doc.title = norm;
  Volume vol;
  vol.id = ids::storeId(QStringLiteral("v"), now);
  vol.title = QStringLiteral("第一卷");
  Chapter ch;
  ch.id = ids::storeId(QStringLiteral("c"), now);
  ch.title = kind == WorkKind::Script ? QStringLiteral("第 1 集") : QStringLiteral("第一章");
  ch.updatedAt = now;
  vol.chapters << ch;
  doc.volumes << vol;
  const QString id = ids::storeId(QStringLiteral("w"), now);

  // The works row goes in first; writeAll's label is not checked because a failed write leaves the
  // document in the key–value copy.
  if (sql::Connection* db = db_.get()) {
    const auto r =
        db->execute(QStringLiteral("INSERT INTO works (id, title, kind, cover, status, created_at, "
                                   "updated_at, deleted_at) VALUES ($1, $2, $3, '', 'normal', $4, $4, 0)"),
                    {id, norm, kindValue, now});
    if (!r.ok) {
      warn(QStringLiteral("[storage] 创建作品失败"), r.error);
      if (error) *error = QStringLiteral("创建作品失败：%1").arg(r.error);
      return {};
    }
    // A fallen-back write leaves the document in the key–value copy, which opening the
    // work takes back into the database.
    writeAll(doc, id);
    return id;
  }
  // Without a database the work is prepended, so it shows first in the list, and its document goes
  // to the key–value copy.
  WorkInfo w;
  w.id = id;
  w.title = norm;
  w.kind = kind;
  w.createdAt = w.updatedAt = now;
  w.chapters = 1;
  QList<WorkInfo> list = previewList();
  list.prepend(w);
  storePreviewList(list);
  previewWrite(doc, id, nullptr);
  return id;
}

bool WorkStore::renameWork(const QString& workId, const QString& title, QString* error) {
  const QString norm = titles::normalizeTitle(title);
  const TitleCheck check = assertTitleFree(norm, workId);
  if (!check.ok) {
    if (error) *error = check.message.isEmpty() ? QStringLiteral("书名重复") : check.message;
    return false;
  }
  const qint64 now = clock_.nowMs();
  sql::Connection* db = db_.get();
  // Without a database the list entry and the stored copy are renamed separately; a missing or
  // unparseable copy leaves only the list renamed.
  if (!db) {
    updatePreviewRecord(workId, [&](WorkInfo& w) { w.title = norm; });
    // The stored document carries the title too; keep the two in step.
    if (auto copy = readCopy(kv_.value(docKey(workId)))) {
      copy->doc.title = norm;
      kv_.set(docKey(workId), QString::fromUtf8(withSavedAt(workjson::snapshot(copy->doc), now)));
    }
    return true;
  }
  sql::Transaction tx(*db);
  // err starts with the transaction's own message, so a failed begin is reported even though no
  // statement ran.
  QString err = tx.error();
  bool ok = tx.ok() && exec(*db, QStringLiteral("UPDATE works SET title = $2, updated_at = $3 WHERE id = $1"),
                            {workId, norm, now}, &err);
  if (ok) {
    const auto book = db->select(QStringLiteral("SELECT payload FROM book WHERE id = $1"), {workId});
    ok = book.ok;
    if (!ok) err = book.error;
    // A work without a book row is renamed in works alone, and an unparseable payload is left as
    // it is.
    if (ok && !book.rows.isEmpty()) {
      if (auto o = parseObject(book.rows.first().value(0).toString())) {
        o->insert(QStringLiteral("title"), norm);
        ok = exec(*db, QStringLiteral("UPDATE book SET payload = $2, updated_at = $3 WHERE id = $1"),
                  {workId, QString::fromUtf8(compact(*o)), now}, &err);
      }
    }
  }
  if (ok) ok = tx.commit();
  if (!ok) {
    if (err.isEmpty()) err = tx.error();
    warn(QStringLiteral("[storage] 重命名作品失败"), err);
    if (error) *error = QStringLiteral("重命名失败：%1").arg(err);
  }
  return ok;
}

bool WorkStore::setWorkStatus(const QString& workId, WorkStatus status, QString* error) {
  // Only Trash stamps deleted_at; any other status sets it to 0, so taking a work out of the trash
  // clears its deletion time.
  const qint64 deletedAt = status == WorkStatus::Trash ? clock_.nowMs() : 0;
  sql::Connection* db = db_.get();
  if (!db) {
    return updatePreviewRecord(
        workId,
        [&](WorkInfo& w) {
          w.status = status;
          w.deletedAt = deletedAt;
        },
        error);
  }
  const auto r = db->execute(QStringLiteral("UPDATE works SET status = $2, deleted_at = $3 WHERE id = $1"),
                             {workId, workStatusWord(status), deletedAt});
  if (!r.ok) {
    warn(QStringLiteral("[storage] 更新作品状态失败"), r.error);
    if (error) *error = r.error;
    return false;
  }
  return true;
}

bool WorkStore::updateWorkMeta(const QString& workId, std::optional<WorkKind> kind,
                               std::optional<QString> cover, QString* error) {
  // Nothing to change succeeds without touching either store.
  if (!kind && !cover) return true;
  sql::Connection* db = db_.get();
  if (!db) {
    return updatePreviewRecord(
        workId,
        [&](WorkInfo& w) {
          if (kind) w.kind = *kind;
          if (cover) w.cover = *cover;
        },
        error);
  }
  // An absent field binds a null QVariant, which COALESCE turns back into the stored value, so
  // only the given fields change.
  const auto r = db->execute(
      QStringLiteral("UPDATE works SET kind = COALESCE($2, kind), cover = COALESCE($3, cover) WHERE id = $1"),
      {workId, kind ? QVariant(workKindWord(*kind)) : QVariant(), cover ? QVariant(*cover) : QVariant()});
  if (!r.ok) {
    warn(QStringLiteral("[storage] 更新作品信息失败"), r.error);
    if (error) *error = r.error;
  }
  return r.ok;
}

// Both branches store "general" for an empty audience: the database through classToJson, the
// key–value list through the lambda.
bool WorkStore::setWorkClass(const QString& workId, const WorkClass& cls, QString* error) {
  sql::Connection* db = db_.get();
  if (!db) {
    return updatePreviewRecord(
        workId,
        [&](WorkInfo& w) {
          w.classInfo = cls;
          if (w.classInfo->audience.isEmpty()) w.classInfo->audience = QStringLiteral("general");
        },
        error);
  }
  const auto r = db->execute(QStringLiteral("UPDATE works SET class_json = $2 WHERE id = $1"),
                             {workId, QString::fromUtf8(compact(classToJson(cls)))});
  if (!r.ok) {
    warn(QStringLiteral("[storage] 写题材分类失败"), r.error);
    if (error) *error = r.error;
  }
  return r.ok;
}

// Without a database only entries whose class has a genre carry one, since infoFromJson drops the
// rest; a missing row or unparseable class_json gives a default WorkClass.
WorkClass WorkStore::getWorkClass(const QString& workId) {
  sql::Connection* db = db_.get();
  if (!db) {
    for (const WorkInfo& w : previewList()) {
      if (w.id == workId && w.classInfo) return *w.classInfo;
    }
    return {};
  }
  const auto r = db->select(QStringLiteral("SELECT class_json FROM works WHERE id = $1"), {workId});
  if (!r.ok || r.rows.isEmpty()) return {};
  const auto o = parseObject(r.rows.first().value(0).toString());
  return o ? classFromJson(*o) : WorkClass{};
}

// The database branch runs every registered table's purge in one transaction; the work's key–value
// keys and the listener follow only after success in either branch.
bool WorkStore::purgeWork(const QString& workId, QString* error) {
  if (sql::Connection* db = db_.get()) {
    sql::Transaction tx(*db);
    QString err = tx.error();
    bool ok = tx.ok() && worktables::purge(*db, workId, &err);
    ok = tx.commitIf(ok, &err);
    if (!ok) {
      warn(QStringLiteral("[storage] 彻底删除作品失败"), err);
      if (error) *error = QStringLiteral("彻底删除失败：%1").arg(err);
      return false;
    }
  } else {
    QList<WorkInfo> list = previewList();
    list.removeIf([&](const WorkInfo& w) { return w.id == workId; });
    if (!storePreviewList(list)) {
      if (error) *error = QStringLiteral("彻底删除失败：本地存储写入失败");
      return false;
    }
  }
  // Keys are removed even with a database, so no stale copy of a purged work can be taken back
  // later.
  removeWorkKeys(workId);
  if (purgeListener_) purgeListener_(workId);
  return true;
}

// ---- loading ----

namespace {

// Missing means the work has neither a book row nor a copy (nor, for "main", an old document);
// Failed has already been logged.
enum class Read { Found, Missing, Failed };

// The work as the rows and the key–value copy show it together, and what of the copy the
// rows have not seen yet. Reads only.
struct Merged {
  WorkDoc doc;
  QList<Taken> taken;
  std::optional<DocCopy> copy;
  bool structureFromCopy = false;
  bool legacy = false;  // the document is the old single "documents" row
};

// Picks the structure from the book row, or from the copy when there is no row or the copy's
// savedAt is newer; "main" without either falls back to the old documents row, returned whole as a
// legacy document. Then it reads every chapter row of the work once, matches rows to structure
// chapters by id, collects copy chapters the rows have not seen, and builds the merged document.
Read readMerged(sql::Connection& db, KvStore& kv, const QString& workId, Merged* out, QString* error) {
  // Logs, stores line plus detail in *error, and returns Failed so each failure is a single
  // return.
  auto failed = [&](const QString& line, const QString& detail) {
    warn(line, detail);
    *error = detail.isEmpty() ? line : line + QLatin1Char(' ') + detail;
    return Read::Failed;
  };
  const auto book = db.select(QStringLiteral("SELECT payload, updated_at FROM book WHERE id = $1"), {workId});
  if (!book.ok) return failed(QStringLiteral("[storage] 读作品结构失败"), book.error);
  const QString copyKey = WorkStore::docKey(workId);
  const auto copyText = kv.get(copyKey);
  std::optional<DocCopy>& copy = out->copy;
  // An empty copy counts as none; one that cannot be parsed is logged and ignored rather than
  // failing the load.
  if (copyText && !copyText->isEmpty()) {
    copy = readCopy(*copyText);
    if (!copy) warn(QStringLiteral("[storage] 本地副本无法解析，已忽略"), copyKey);
  }

  WorkDoc structure;
  if (book.rows.isEmpty()) {
    if (copy) {
      structure = copy->doc;
      out->structureFromCopy = true;
    } else if (workId == kDefaultWorkId) {
      const auto old = db.select(QStringLiteral("SELECT payload FROM documents WHERE id = 'main'"));
      if (!old.ok) return failed(QStringLiteral("[storage] 读作品结构失败"), old.error);
      if (old.rows.isEmpty()) return Read::Missing;
      auto doc = workjson::readDoc(old.rows.first().value(0).toString().toUtf8());
      // With an empty detail only the line itself becomes the error.
      if (!doc) return failed(QStringLiteral("[storage] 旧文档无法解析"), {});
      doc->dropTemporary();
      out->doc = std::move(*doc);
      out->legacy = true;
      return Read::Found;
    } else {
      return Read::Missing;
    }
  } else {
    auto parsed = workjson::readDoc(book.rows.first().value(0).toString().toUtf8());
    if (!parsed) return failed(QStringLiteral("[storage] 作品结构无法解析"), workId);
    structure = std::move(*parsed);
    // Example: copy savedAt 2000 against a book row at 1500 takes the copy's structure; equal
    // times keep the row's.
    if (copy && copy->savedAt > book.rows.first().value(1).toLongLong()) {
      structure = copy->doc;
      out->structureFromCopy = true;
    }
  }
  structure.dropTemporary();

  // Slots follow the structure's order; rows are matched to them by id.
  std::vector<RowSlot> slots(size_t(structure.chapterCount()));
  QHash<QString, qsizetype> slotOf;
  slotOf.reserve(qsizetype(slots.size()));
  {
    qsizetype i = 0;
    for (const Volume& v : structure.volumes) {
      for (const Chapter& c : v.chapters) slotOf.insert(c.id, i++);
    }
  }
  QHash<QString, RowMeta> meta;
  // Room for the rows of both the copy and the structure, since every row is recorded here while a
  // copy exists.
  if (copy) meta.reserve(copy->doc.chapterCount() + qsizetype(slots.size()));
  {
    sql::Statement st = db.prepare(QStringLiteral(
        "SELECT id, title, content, chars, updated_at, deleted_at FROM chapters WHERE work_id = $1"));
    if (!st.valid() || !st.bind({workId}))
      return failed(QStringLiteral("[storage] 读章节失败"), st.valid() ? st.error() : db.lastError());
    sql::Statement::Step s;
    while ((s = st.step()) == sql::Statement::Step::Row) {
      const QString id = st.text(0);
      const qint64 updatedAt = st.int64(4);
      const qint64 deletedAt = st.int64(5);
      // Times are kept for every row, including rows of chapters outside the structure, so copy
      // chapters there can still be judged.
      if (copy) meta.insert(id, RowMeta{updatedAt, deletedAt});
      const auto it = slotOf.constFind(id);
      // A row whose chapter is not in the structure fills no slot.
      if (it == slotOf.constEnd()) continue;
      RowSlot& slot = slots[size_t(*it)];
      slot.present = true;
      slot.title = st.text(1);
      slot.content = st.text(2);
      slot.chars = st.int64(3);
      slot.updatedAt = updatedAt;
      slot.deletedAt = deletedAt;
    }
    if (s == sql::Statement::Step::Error) return failed(QStringLiteral("[storage] 读章节失败"), st.error());
  }

  // Chapters of the copy that the database has not seen: newer than their row, or
  // without one, or edited after their row was tombstoned.
  QList<Taken>& taken = out->taken;
  QHash<QString, qsizetype> takenOf;
  if (copy) {
    for (const Volume& v : copy->doc.volumes) {
      int ord = 0;
      for (const Chapter& c : v.chapters) {
        const auto m = meta.constFind(c.id);
        // Example: a copy chapter at 1200 against a live row at 1000 is taken; against a row
        // tombstoned at 1300 it is not, and against a row tombstoned at 1100 it is, so writing it
        // back revives the row.
        const bool newer = m == meta.constEnd() || (m->deletedAt == 0 && c.updatedAt > m->updatedAt) ||
                           (m->deletedAt > 0 && c.updatedAt > m->deletedAt);
        if (newer) {
          takenOf.insert(c.id, taken.size());
          taken.append(Taken{v.id, ord, c});
        }
        // ord counts every chapter of the copy's volume, taken or not, so a taken chapter keeps
        // the position it had there.
        ++ord;
      }
    }
  }

  WorkDoc& doc = out->doc;
  doc.title = structure.title;
  doc.volumes.reserve(structure.volumes.size());
  qsizetype i = 0;
  for (const Volume& v : structure.volumes) {
    Volume vol;
    vol.id = v.id;
    vol.title = v.title;
    vol.chapters.reserve(v.chapters.size());
    for (const Chapter& c : v.chapters) {
      RowSlot& slot = slots[size_t(i++)];
      // A taken chapter replaces its row entirely, text and title included.
      if (const auto t = takenOf.constFind(c.id); t != takenOf.constEnd()) {
        vol.chapters.append(taken.at(*t).chapter);
        continue;
      }
      // A tombstoned row hides its chapter unless the copy holds a newer version of it.
      if (slot.present && slot.deletedAt > 0) continue;
      Chapter ch;
      ch.id = c.id;
      if (slot.present) {
        ch.title = std::move(slot.title);
        ch.content = std::move(slot.content);
        ch.chars = slot.chars;
        ch.updatedAt = slot.updatedAt;
      } else {
        // A chapter without a row keeps the structure's title and has no text.
        ch.title = c.title;
      }
      vol.chapters.append(std::move(ch));
    }
    doc.volumes.append(std::move(vol));
  }
  return Read::Found;
}

}  // namespace

// Without a database the key–value copy is the whole document; Missing and Failed both give
// nullopt, and the error message is not passed on.
std::optional<WorkDoc> WorkStore::loadWorkDoc(const QString& workId) {
  sql::Connection* db = db_.get();
  if (!db) return loadPreview(workId);
  Merged merged;
  QString err;
  if (readMerged(*db, kv_, workId, &merged, &err) != Read::Found) return std::nullopt;
  return std::move(merged.doc);
}

// Moves what the key–value copy holds beyond the rows into the database and then removes the copy;
// ok stays true when there is nothing to do.
TakeBack WorkStore::takeBackCopy(const QString& workId) {
  TakeBack out;
  auto failed = [&](const QString& error) {
    out.ok = false;
    out.error = error.isEmpty() ? QStringLiteral("写入数据库失败") : error;
    return out;
  };
  sql::Connection* db = db_.get();
  if (!db) {
    // Without a database the old single document moves to the per-work key of "main".
    const QString key = docKey(workId);
    // Only "main" has a legacy document, and only while its per-work key is empty.
    if (workId != kDefaultWorkId || !kv_.value(key).isEmpty()) return out;
    const QString old = kv_.value(kLegacyDocKey);
    if (old.isEmpty()) return out;
    out.legacy = true;
    if (!kv_.set(key, old)) return failed(QStringLiteral("本地存储写入失败"));
    return out;
  }
  if (!ensureWorks()) return failed(QStringLiteral("初始化作品失败"));
  // Without a key–value copy there is nothing to take back, unless "main" still lives in the old
  // single-document table: skip the whole-work read (every chapter's text) that would only say so.
  if (const auto copyText = kv_.get(docKey(workId)); !copyText || copyText->isEmpty()) {
    if (workId != kDefaultWorkId) return out;
    const auto book = db->select(QStringLiteral("SELECT 1 FROM book WHERE id = $1"), {workId});
    if (book.ok && !book.rows.isEmpty()) return out;
  }
  Merged merged;
  QString err;
  switch (readMerged(*db, kv_, workId, &merged, &err)) {
    case Read::Failed:
      return failed(err);
    case Read::Missing:
      return out;
    case Read::Found:
      break;
  }
  const qint64 now = clock_.nowMs();
  // A legacy document goes into the rows whole, shelf row included, in one transaction.
  if (merged.legacy) {
    out.legacy = true;
    sql::Transaction tx(*db);
    err = tx.error();
    const bool ok = tx.ok() && writeAllRows(*db, merged.doc, workId, now, &err);
    if (!tx.commitIf(ok, &err)) {
      warn(QStringLiteral("[storage] 旧文档写入数据库失败"), err);
      return failed(err);
    }
    return out;
  }
  // Nothing was loaded from a copy, so there is no copy to write back or remove.
  if (!merged.copy) return out;

  out.chapters = int(merged.taken.size());
  out.structure = merged.structureFromCopy;
  if (out.tookAny()) {
    const WorkDoc& doc = merged.doc;
    sql::Transaction tx(*db);
    err = tx.error();
    bool ok = tx.ok();
    if (ok) {
      ChapterWriter writer(*db, workId, now);
      // Each taken chapter is written at its copy position; a chapter id that belongs to another
      // work aborts the whole take-back.
      for (const Taken& t : merged.taken) {
        if (!writer.write(t.volId, t.ord, t.chapter)) {
          ok = false;
          err = writer.error();
          break;
        }
      }
    }
    // The structure is written only when it came from the copy, and then chapter_count is
    // refreshed with it.
    if (ok && out.structure) ok = writeBook(*db, workId, doc, now, &err);
    if (ok)
      ok = exec(
          *db,
          out.structure ? QStringLiteral("UPDATE works SET updated_at = $2, chapter_count = $3 WHERE id = $1")
                        : QStringLiteral("UPDATE works SET updated_at = $2 WHERE id = $1"),
          out.structure ? QVariantList{workId, now, doc.chapterCount()} : QVariantList{workId, now}, &err);
    // On failure the copy stays in place, so the next open can try again.
    if (!tx.commitIf(ok, &err)) {
      warn(QStringLiteral("[storage] 本地副本写回数据库失败，副本保留"), err);
      return failed(err);
    }
  }
  // The rows now hold everything the copy had (or it held nothing newer).
  if (kv_.isOpen() && !kv_.remove(docKey(workId)))
    warn(QStringLiteral("[storage] 本地副本删除失败"), docKey(workId));
  return out;
}

// ---- writing ----

QString WorkStore::saveStructure(const WorkDoc& doc, const QString& workId) {
  // The book row and the shelf's time and chapter count change together; any failure writes the
  // whole document to the key–value copy instead.
  sql::Connection* db = db_.get();
  if (!db) return fallback(Part::Structure, doc, workId, nullptr, {});
  const qint64 now = clock_.nowMs();
  sql::Transaction tx(*db);
  QString err = tx.error();
  bool ok = tx.ok() && writeBook(*db, workId, doc, now, &err) &&
            exec(*db, QStringLiteral("UPDATE works SET updated_at = $2, chapter_count = $3 WHERE id = $1"),
                 {workId, now, doc.chapterCount()}, &err);
  return finishWrite(tx, ok, err,
                     [&](const QString& e) { return fallback(Part::Structure, doc, workId, nullptr, e); });
}

// position is stored as the chapter's ord as given; the shelf row only gets a new time.
QString WorkStore::saveChapter(const WorkDoc& doc, const QString& volId, int position, const Chapter& chapter,
                               const QString& workId) {
  sql::Connection* db = db_.get();
  if (!db) return fallback(Part::Chapter, doc, workId, &chapter, {});
  const qint64 now = clock_.nowMs();
  sql::Transaction tx(*db);
  QString err = tx.error();
  bool ok = tx.ok();
  if (ok) {
    ChapterWriter writer(*db, workId, now);
    ok = writer.write(volId, position, chapter);
    if (!ok) err = writer.error();
  }
  if (ok)
    ok = exec(*db, QStringLiteral("UPDATE works SET updated_at = $2 WHERE id = $1"), {workId, now}, &err);
  return finishWrite(tx, ok, err,
                     [&](const QString& e) { return fallback(Part::Chapter, doc, workId, &chapter, e); });
}

QString WorkStore::saveChapterAndStructure(const WorkDoc& doc, const QString& volId, int position,
                                           const Chapter& chapter, const QString& workId) {
  sql::Connection* db = db_.get();
  if (!db) return fallback(Part::Chapter, doc, workId, &chapter, {});
  const qint64 now = clock_.nowMs();
  sql::Transaction tx(*db);
  QString err = tx.error();
  // failed follows the step reached, so the log line names the part that failed; the fallback
  // writes the whole document either way.
  Part failed = Part::Chapter;
  bool ok = tx.ok();
  if (ok) {
    ChapterWriter writer(*db, workId, now);
    ok = writer.write(volId, position, chapter);
    if (!ok) err = writer.error();
  }
  if (ok) {
    failed = Part::Structure;
    ok = writeBook(*db, workId, doc, now, &err) &&
         exec(*db, QStringLiteral("UPDATE works SET updated_at = $2, chapter_count = $3 WHERE id = $1"),
              {workId, now, doc.chapterCount()}, &err);
  }
  return finishWrite(tx, ok, err,
                     [&](const QString& e) { return fallback(failed, doc, workId, &chapter, e); });
}

QString WorkStore::writeAll(const WorkDoc& doc, const QString& workId) {
  sql::Connection* db = db_.get();
  if (!db) return fallback(Part::All, doc, workId, nullptr, {});
  sql::Transaction tx(*db);
  QString err = tx.error();
  bool ok = tx.ok() && writeAllRows(*db, doc, workId, clock_.nowMs(), &err);
  return finishWrite(tx, ok, err,
                     [&](const QString& e) { return fallback(Part::All, doc, workId, nullptr, e); });
}

// ord advances for every non-temporary chapter, written or not, so the chosen chapters get the ord
// a whole write would give them. Example: volume [a, temp, b, c] with ids {c} writes c at ord 2.
QString WorkStore::saveChapters(const WorkDoc& doc, const QSet<QString>& chapterIds, const QString& workId) {
  sql::Connection* db = db_.get();
  if (!db) return fallback(Part::All, doc, workId, nullptr, {});
  const qint64 now = clock_.nowMs();
  sql::Transaction tx(*db);
  QString err = tx.error();
  bool ok = tx.ok();
  if (ok) {
    ChapterWriter writer(*db, workId, now);
    for (const Volume& v : doc.volumes) {
      int ord = 0;
      for (const Chapter& ch : v.chapters) {
        if (ch.temporary) continue;
        const int at = ord++;
        // After a failure the loop keeps walking but writes nothing more, leaving err as the first
        // failure's message.
        if (!ok || !chapterIds.contains(ch.id)) continue;
        if (!writer.write(v.id, at, ch)) {
          ok = false;
          err = writer.error();
        }
      }
    }
  }
  if (ok)
    ok = exec(*db, QStringLiteral("UPDATE works SET updated_at = $2 WHERE id = $1"), {workId, now}, &err);
  return finishWrite(tx, ok, err,
                     [&](const QString& e) { return fallback(Part::All, doc, workId, nullptr, e); });
}

// ---- import ----

namespace {

// Ids of one import are made within the same millisecond by the thousand: the random part
// alone would repeat, so every id is checked against those already handed out.
class FreshIds {
 public:
  // next() draws ids from storeId at the same now until one is neither handed out nor reserved.
  explicit FreshIds(qint64 now) : now_(now) {}
  QString next(const QString& prefix) {
    for (;;) {
      QString id = ids::storeId(prefix, now_);
      if (!used_.contains(id)) {
        used_.insert(id);
        return id;
      }
    }
  }
  // reserve() marks ids that already exist so next() never hands them out.
  void reserve(const QString& id) { used_.insert(id); }

 private:
  qint64 now_;
  QSet<QString> used_;
};

}  // namespace

QString WorkStore::importParsedWork(const QString& title, WorkKind kind, const QList<Volume>& volumes,
                                    QString* error) {
  QString norm = titles::normalizeTitle(title);
  if (norm.isEmpty()) norm = QStringLiteral("导入的作品");
  const TitleCheck check = assertTitleFree(norm);
  // A clashing title takes the suggested free title, or the shown suffix when there is none.
  if (!check.ok) norm = check.suggestion.isEmpty() ? norm + QStringLiteral("（2）") : check.suggestion;
  const qint64 now = clock_.nowMs();
  const QString kindValue = workKindWord(kind);
  FreshIds fresh(now);

  WorkDoc doc;
  doc.title = norm;
  doc.volumes.reserve(volumes.size());
  for (const Volume& in : volumes) {
    Volume v;
    v.id = fresh.next(QStringLiteral("v"));
    v.title = in.title;
    v.chapters.reserve(in.chapters.size());
    for (const Chapter& c : in.chapters) {
      Chapter ch = c;
      // Every imported chapter gets a fresh id and now as its time, and is made non-temporary,
      // whatever it carried in.
      ch.id = fresh.next(QStringLiteral("c"));
      ch.updatedAt = now;
      ch.temporary = false;
      v.chapters.append(std::move(ch));
    }
    doc.volumes.append(std::move(v));
  }
  // An import without volumes still gets one volume with one chapter, as a created work does.
  if (doc.volumes.isEmpty()) {
    Volume v;
    v.id = fresh.next(QStringLiteral("v"));
    v.title = QStringLiteral("第一卷");
    Chapter ch;
    ch.id = fresh.next(QStringLiteral("c"));
    ch.title = QStringLiteral("第一章");
    ch.updatedAt = now;
    v.chapters << ch;
    doc.volumes << v;
  }
  // The work id comes last from the same FreshIds, so it cannot repeat a volume or chapter id of
  // this import.
  const QString id = fresh.next(QStringLiteral("w"));

  sql::Connection* db = db_.get();
  if (!db) {
    WorkInfo w;
    w.id = id;
    w.title = norm;
    w.kind = kind;
    w.createdAt = w.updatedAt = now;
    w.chapters = doc.chapterCount();
    w.chars = doc.totalChars();
    QList<WorkInfo> list = previewList();
    list.prepend(w);
    storePreviewList(list);
    previewWrite(doc, id, nullptr);
    return id;
  }
  sql::Transaction tx(*db);
  QString err = tx.error();
  // The works row and every chapter row go into one transaction and are committed together.
  bool ok = tx.ok() &&
            exec(*db,
                 QStringLiteral("INSERT INTO works (id, title, kind, cover, status, created_at, updated_at, "
                                "deleted_at) VALUES ($1, $2, $3, '', 'normal', $4, $4, 0)"),
                 {id, norm, kindValue, now}, &err) &&
            writeAllRows(*db, doc, id, now, &err);
  ok = tx.commitIf(ok, &err);
  if (!ok) {
    warn(QStringLiteral("[storage] 导入作品失败"), err);
    if (error) *error = err.isEmpty() ? QStringLiteral("写入数据库失败") : err;
    return {};
  }
  return id;
}

// Takes the copy back first, loads the merged document, then adds each incoming volume's chapters
// to the first existing volume with the same trimmed title or to a new one. Only the structure,
// the added chapters and the shelf row are written.
AppendOutcome WorkStore::appendParsedVolumes(const QString& workId, const QList<Volume>& volumes) {
  AppendOutcome out;
  // The rows must hold what the author sees before new chapters are put behind it.
  if (const TakeBack back = takeBackCopy(workId); !back.ok) {
    out.error = back.error;
    return out;
  }
  std::optional<WorkDoc> loaded = loadWorkDoc(workId);
  if (!loaded) {
    out.error = QStringLiteral("找不到这部作品，先刷新一下作品列表");
    return out;
  }
  WorkDoc doc = std::move(*loaded);
  const qint64 now = clock_.nowMs();
  FreshIds fresh(now);
  // Existing ids are reserved so new ids cannot collide with rows already in the work.
  for (const Volume& v : doc.volumes) {
    fresh.reserve(v.id);
    for (const Chapter& c : v.chapters) fresh.reserve(c.id);
  }
  struct NewRow {
    qsizetype volume;
    int ord;
  };
  QList<NewRow> added;
  for (const Volume& in : volumes) {
    const QString title = in.title.trimmed();
    qsizetype target = -1;
    for (qsizetype i = 0; i < doc.volumes.size(); ++i) {
      if (doc.volumes.at(i).title.trimmed() == title) {
        target = i;
        break;
      }
    }
    if (target >= 0) {
      ++out.mergedVolumes;
    } else {
      Volume v;
      v.id = fresh.next(QStringLiteral("v"));
      v.title = title;
      doc.volumes.append(std::move(v));
      target = doc.volumes.size() - 1;
      ++out.addedVolumes;
    }
    Volume& dest = doc.volumes[target];
    for (const Chapter& c : in.chapters) {
      Chapter ch = c;
      ch.id = fresh.next(QStringLiteral("c"));
      ch.updatedAt = now;
      ch.temporary = false;
      dest.chapters.append(std::move(ch));
      added.append({target, int(dest.chapters.size() - 1)});
      ++out.addedChapters;
    }
  }

  sql::Connection* db = db_.get();
  // Without a database the extended document goes to the key–value copy and is returned.
  if (!db) {
    previewWrite(doc, workId, nullptr);
    out.ok = true;
    out.doc = std::move(doc);
    return out;
  }
  sql::Transaction tx(*db);
  QString err = tx.error();
  bool ok = tx.ok() && writeBook(*db, workId, doc, now, &err);
  if (ok) {
    ChapterWriter writer(*db, workId, now);
    for (const NewRow& row : added) {
      const Volume& v = doc.volumes.at(row.volume);
      // The position among the volume's chapters as stored: temporary ones are not rows.
      int ord = 0;
      for (int i = 0; i < row.ord; ++i) {
        if (!v.chapters.at(i).temporary) ++ord;
      }
      if (!writer.write(v.id, ord, v.chapters.at(row.ord))) {
        ok = false;
        err = writer.error();
        break;
      }
    }
  }
  // A failed shelf update fails the whole append, so chapters and structure are not committed
  // without it.
  if (ok && !exec(*db, QStringLiteral("UPDATE works SET chapter_count = $2, updated_at = $3 WHERE id = $1"),
                  {workId, doc.chapterCount(), now}, &err)) {
    ok = false;
    warn(QStringLiteral("[storage] 更新作品时间失败"), err);
  }
  ok = tx.commitIf(ok, &err);
  if (!ok) {
    warn(QStringLiteral("[storage] 追加导入失败"), err);
    out.error = err.isEmpty() ? QStringLiteral("写入数据库失败") : err;
    return out;
  }
  out.ok = true;
  out.doc = std::move(doc);
  return out;
}

// ---- tombstones ----

namespace {

// Always false, so `r.ok || failWith(...)` returns the outcome in one expression.
bool failWith(const QString& line, const QString& detail, QString* error) {
  warn(line, detail);
  if (error) *error = detail;
  return false;
}

}  // namespace

// Tombstones a row by emptying its text and stamping deleted_at; a row already tombstoned keeps
// its first time. Without a database there are no rows, so this succeeds.
bool WorkStore::deleteChapterRow(const QString& chapterId, qint64 at, QString* error) {
  sql::Connection* db = db_.get();
  if (!db) return true;
  if (at <= 0) at = clock_.nowMs();
  const auto r = db->execute(QStringLiteral("UPDATE chapters SET deleted_at = $2, content = '', chars = 0 "
                                            "WHERE id = $1 AND deleted_at = 0"),
                             {chapterId, at});
  return r.ok || failWith(QStringLiteral("[storage] 删除章节失败"), r.error, error);
}

bool WorkStore::deleteVolumeRows(const QString& volId, const QString& workId, QString* error) {
  sql::Connection* db = db_.get();
  if (!db) return true;
  const qint64 now = clock_.nowMs();
  // An empty workId matches the volume id in every work; a given one limits the update to that
  // work.
  const auto r =
      workId.isEmpty()
          ? db->execute(QStringLiteral("UPDATE chapters SET deleted_at = $2, content = '', chars = 0 "
                                       "WHERE vol_id = $1 AND deleted_at = 0"),
                        {volId, now})
          : db->execute(QStringLiteral("UPDATE chapters SET deleted_at = $2, content = '', chars = 0 "
                                       "WHERE vol_id = $1 AND work_id = $3 AND deleted_at = 0"),
                        {volId, now, workId});
  return r.ok || failWith(QStringLiteral("[storage] 删除卷内章节失败"), r.error, error);
}

QList<ChapterTombstone> WorkStore::listTombstones(const QString& workId) {
  QList<ChapterTombstone> out;
  sql::Connection* db = db_.get();
  if (!db) return out;
  QString err;
  if (!readTombstoneRows(*db, workId, &out, &err)) warn(QStringLiteral("[storage] 读删除记录失败"), err);
  return out;
}

bool WorkStore::saveTombstones(const QString& workId, const QList<ChapterTombstone>& tombstones,
                               QString* error) {
  sql::Connection* db = db_.get();
  if (!db) return true;
  const qint64 now = clock_.nowMs();
  sql::Transaction tx(*db);
  QString err = tx.error();
  bool ok = tx.ok();
  if (ok) ok = writeTombstoneRows(*db, workId, tombstones, now, &err);
  return tx.commitIf(ok, &err) || failWith(QStringLiteral("[storage] 写入删除记录失败"), err, error);
}

// Only deleted_at is cleared; a row emptied by deleteChapterRow comes back without text.
bool WorkStore::reviveChapter(const QString& chapterId, QString* error) {
  sql::Connection* db = db_.get();
  if (!db) return true;
  const auto r = db->execute(QStringLiteral("UPDATE chapters SET deleted_at = 0 WHERE id = $1"), {chapterId});
  return r.ok || failWith(QStringLiteral("[storage] 复活章节失败"), r.error, error);
}

bool WorkStore::purgeOldTombstones(int days, const std::optional<QString>& workId, int* removed,
                                   QString* error) {
  int count = 0;
  if (removed) *removed = 0;
  sql::Connection* db = db_.get();
  if (!db) return true;
  // Example: days 7 gives cut = now − 604,800,000, and tombstones with deleted_at before that go
  // through each registered table's cleanTombstones.
  const qint64 cut = clock_.nowMs() - qint64(days) * kDayMs;
  sql::Transaction tx(*db);
  QString err = tx.error();
  const bool ok = tx.ok() && worktables::cleanTombstones(*db, cut, workId, &count, &err);
  if (!tx.commitIf(ok, &err)) return failWith(QStringLiteral("[storage] 清理旧删除记录失败"), err, error);
  // *removed is set only after the commit, so a failed clean reports 0.
  if (removed) *removed = count;
  return true;
}

bool WorkStore::clearWork(const QString& workId, QString* error) {
  // The copy goes first: left behind the cleared rows it would bring the text back at the
  // next open, while a copy gone before rows that stay loses nothing the session lacks.
  if (kv_.isOpen() && !kv_.remove(docKey(workId)))
    return failWith(QStringLiteral("[storage] 清空作品失败"), QStringLiteral("本地存储写入失败"), error);
  sql::Connection* db = db_.get();
  if (!db) return true;
  sql::Transaction tx(*db);
  QString err = tx.error();
  // The works row stays, with chapter_count 0, so the work remains on the shelf with no content.
  const bool ok =
      tx.ok() && exec(*db, QStringLiteral("DELETE FROM book WHERE id = $1"), {workId}, &err) &&
      exec(*db, QStringLiteral("DELETE FROM chapters WHERE work_id = $1"), {workId}, &err) &&
      exec(*db, QStringLiteral("UPDATE works SET chapter_count = 0 WHERE id = $1"), {workId}, &err);
  return tx.commitIf(ok, &err) || failWith(QStringLiteral("[storage] 清空作品失败"), err, error);
}

bool WorkStore::replaceWork(const QString& workId, const RestoreInput& in,
                            const std::function<void()>& beforeCommit, QString* error) {
  sql::Connection* db = db_.get();
  if (!db) {
    if (error) *error = db_.openError().isEmpty() ? QStringLiteral("数据库不可用") : db_.openError();
    return false;
  }
  sql::Transaction tx(*db);
  QString err = tx.error();
  // Every registered table restores inside one transaction; beforeCommit runs only after all
  // succeeded, still inside it.
  bool ok = tx.ok() && worktables::restore(*db, workId, in, &err);
  if (ok && beforeCommit) beforeCommit();
  if (!tx.commitIf(ok, &err)) return failWith(QStringLiteral("[storage] 恢复作品失败"), err, error);
  // The copy goes after the commit, so its older chapters cannot be taken back over the restored
  // rows at the next open.
  kv_.remove(docKey(workId));
  // Asset edits waiting for a take-back predate the restore: they must not overrule it either.
  if (in.backup.contains(QLatin1String("assets"))) kv_.remove(QLatin1String(kvkeys::kAssetsPrefix) + workId);
  return true;
}

QList<WorkTable> WorkStore::workTables() {
  // One entry covers both the chapter rows and the structure row of a work.
  WorkTable chapters;
  chapters.tables = {QStringLiteral("chapters"), QStringLiteral("book")};
  chapters.purge = [](sql::Connection& db, const QString& workId, QString* error) {
    return exec(db, QStringLiteral("DELETE FROM chapters WHERE work_id = $1"), {workId}, error) &&
           exec(db, QStringLiteral("DELETE FROM book WHERE id = $1"), {workId}, error);
  };
  // The chapters themselves travel in the document the session hands over; the rows add
  // their deletion records.
  chapters.backup = [](sql::Connection& db, const QString& workId, QJsonObject* members, QString* error) {
    QList<ChapterTombstone> deleted;
    if (!readTombstoneRows(db, workId, &deleted, error)) return false;
    QJsonArray list;
    for (const ChapterTombstone& t : deleted) list.append(workjson::tombstoneToJson(t));
    members->insert(QStringLiteral("deleted"), list);
    return true;
  };
  // Every chapter row of the work goes, deletion records included; the document's chapters
  // and the restore's deletion records take their place.
  chapters.restore = [](sql::Connection& db, const QString& workId, const RestoreInput& in, QString* error) {
    const QList<ChapterTombstone> tombstones =
        in.withTombstones ? workjson::readTombstones(in.backup.value(u"deleted")) : QList<ChapterTombstone>{};
    return exec(db, QStringLiteral("DELETE FROM chapters WHERE work_id = $1"), {workId}, error) &&
           writeAllRows(db, in.doc, workId, in.now, error) &&
           writeTombstoneRows(db, workId, tombstones, in.now, error);
  };
  chapters.cleanTombstones = [](sql::Connection& db, qint64 cut, const std::optional<QString>& workId,
                                int* removed, QString* error) {
    // $1 is always the cutoff; the work filter adds $2 only when a work is given.
    const QString where = workId ? QStringLiteral(" AND work_id = $2") : QString();
    const auto r =
        db.execute(QStringLiteral("DELETE FROM chapters WHERE deleted_at > 0 AND deleted_at < $1") + where,
                   workId ? QVariantList{cut, *workId} : QVariantList{cut});
    if (!r.ok) {
      if (error) *error = r.error;
      return false;
    }
    // The count is added to *removed, so several tables can sum their deletions into one figure.
    if (removed) *removed += int(r.rowsAffected);
    return true;
  };

  // The single document of the days before works; only "main" can have one.
  WorkTable documents;
  documents.tables = {QStringLiteral("documents")};
  documents.purge = [](sql::Connection& db, const QString& workId, QString* error) {
    return exec(db, QStringLiteral("DELETE FROM documents WHERE id = $1"), {workId}, error);
  };

  // Last: the shelf record that every other row of the work hangs on.
  WorkTable works;
  works.tables = {QStringLiteral("works")};
  works.purge = [](sql::Connection& db, const QString& workId, QString* error) {
    return exec(db, QStringLiteral("DELETE FROM works WHERE id = $1"), {workId}, error);
  };
  // The shelf's kind and cover travel with the backup; the title is the document's own.
  works.backup = [](sql::Connection& db, const QString& workId, QJsonObject* members, QString* error) {
    const auto r = db.select(QStringLiteral("SELECT kind, cover FROM works WHERE id = $1"), {workId});
    if (!r.ok) {
      if (error) *error = r.error;
      return false;
    }
    if (r.rows.isEmpty()) return true;
    members->insert(QStringLiteral("kind"), r.rows.first().value(0).toString());
    members->insert(QStringLiteral("cover"), r.rows.first().value(1).toString());
    return true;
  };
  // Runs after the chapters, whose whole write already set chapter_count and updated_at. A
  // backup without a title, kind or cover keeps the work's own.
  works.restore = [](sql::Connection& db, const QString& workId, const RestoreInput& in, QString* error) {
    const QString title = titles::normalizeTitle(in.doc.title);
    const QString kind = in.backup.value(u"kind").toString();
    const QJsonValue cover = in.backup.value(u"cover");
    // An empty string cover still replaces the stored one; only a member that is not a string
    // keeps it, and $4 carries that test as 1 or 0.
    return exec(db,
                QStringLiteral("UPDATE works SET title = CASE WHEN $2 = '' THEN title ELSE $2 END, "
                               "kind = CASE WHEN $3 IN ('novel', 'script') THEN $3 ELSE kind END, "
                               "cover = CASE WHEN $4 THEN $5 ELSE cover END WHERE id = $1"),
                {workId, title, kind, cover.isString() ? 1 : 0, cover.toString()}, error);
  };
  return {chapters, documents, works};
}

QHash<QString, QString> WorkStore::lastWrittenChapterTitles(const QStringList& workIds) {
  QHash<QString, QString> out;
  if (workIds.isEmpty()) return out;
  sql::Connection* db = db_.get();
  if (!db) {
    // The key–value form has no rows: the documents are all there is.
    for (const QString& id : workIds) {
      const auto doc = loadPreview(id);
      if (!doc) continue;
      const Chapter* best = nullptr;
      for (const Volume& v : doc->volumes) {
        for (const Chapter& c : v.chapters) {
          if (c.temporary || c.chars <= 0) continue;
          // >= lets a later chapter in document order win on equal times; empty and temporary
          // chapters never count.
          if (!best || c.updatedAt >= best->updatedAt) best = &c;
        }
      }
      if (best) out.insert(id, best->title);
    }
    return out;
  }
  // The index on (work_id, deleted_at, chars) finds the rows; only title and times are read.
  QStringList marks;
  QVariantList values;
  for (const QString& id : workIds) {
    values << id;
    // One numbered placeholder per id, e.g. two ids give "$1, $2", so the ids are bound rather
    // than written into the SQL.
    marks << QStringLiteral("$%1").arg(values.size());
  }
  // ROW_NUMBER keeps only the newest live, non-empty chapter of each work, with rowid breaking
  // ties; works without such a chapter are absent from the result.
  const auto r = db->select(
      QStringLiteral("SELECT work_id, title FROM (SELECT work_id, title, ROW_NUMBER() OVER (PARTITION BY "
                     "work_id ORDER BY updated_at DESC, rowid DESC) AS n FROM chapters WHERE work_id IN (%1) "
                     "AND deleted_at = 0 AND chars > 0) WHERE n = 1")
          .arg(marks.join(QStringLiteral(", "))),
      values);
  if (!r.ok) {
    warn(QStringLiteral("[storage] 读最近章节失败"), r.error);
    return out;
  }
  for (const QVariantList& row : r.rows) out.insert(row.value(0).toString(), row.value(1).toString());
  return out;
}

QString WorkStore::lastWrittenChapterId(const QString& workId) {
  sql::Connection* db = db_.get();
  if (!db) {
    const auto doc = loadPreview(workId);
    if (!doc) return {};
    const Chapter* best = nullptr;
    for (const Volume& v : doc->volumes)
      for (const Chapter& c : v.chapters)
        if (!c.temporary && c.chars > 0 && (!best || c.updatedAt >= best->updatedAt)) best = &c;
    return best ? best->id : QString();
  }
  const auto r =
      db->select(QStringLiteral("SELECT id FROM chapters WHERE work_id = $1 AND deleted_at = 0 AND "
                                "chars > 0 ORDER BY updated_at DESC, rowid DESC LIMIT 1"),
                 {workId});
  if (!r.ok) warn(QStringLiteral("[storage] 读最近章节失败"), r.error);
  return r.ok ? r.scalar().toString() : QString();
}

// ---- the skeleton of a big work ----

std::optional<WorkDoc> WorkStore::loadWorkSkeleton(const QString& workId, QSet<QString>* withText) {
  // Builds the document from the book row and each chapter row's title and length without reading
  // any text; withText collects the ids of chapters that have a row. Any copy, missing book row or
  // read failure gives nullopt so the caller can use the whole load instead.
  sql::Connection* db = db_.get();
  if (!db) return std::nullopt;
  // A key–value copy may hold newer text than the rows: only the whole load takes it back.
  if (const auto copyText = kv_.get(docKey(workId)); copyText && !copyText->isEmpty()) return std::nullopt;
  ensureWorks();
  const auto book = db->select(QStringLiteral("SELECT payload FROM book WHERE id = $1"), {workId});
  if (!book.ok || book.rows.isEmpty()) return std::nullopt;
  auto structure = workjson::readDoc(book.rows.first().value(0).toString().toUtf8());
  if (!structure) return std::nullopt;
  structure->dropTemporary();

  struct Meta {
    QString title;
    qint64 chars = 0;
    qint64 deletedAt = 0;
  };
  QHash<QString, Meta> rows;
  rows.reserve(structure->chapterCount());
  {
    // Only columns stored before the text: a column after it (updated_at) walks every overflow
    // page of the text and costs five times as much. The update time comes with the text.
    sql::Statement st =
        db->prepare(QStringLiteral("SELECT id, title, chars, deleted_at FROM chapters WHERE work_id = $1"));
    if (!st.valid() || !st.bind({workId})) return std::nullopt;
    sql::Statement::Step s;
    while ((s = st.step()) == sql::Statement::Step::Row)
      rows.insert(st.text(0), Meta{st.text(1), st.int64(2), st.int64(3)});
    if (s == sql::Statement::Step::Error) {
      warn(QStringLiteral("[storage] 读章节信息失败"), st.error());
      return std::nullopt;
    }
  }

  // The same rules as the whole load: a tombstoned row hides its chapter, the row's title wins,
  // and a chapter without a row keeps the structure's title and no text.
  for (Volume& v : structure->volumes) {
    // Chapters with a tombstoned row leave the skeleton, as in readMerged.
    v.chapters.removeIf([&](const Chapter& c) {
      const auto it = rows.constFind(c.id);
      return it != rows.constEnd() && it->deletedAt > 0;
    });
    for (Chapter& c : v.chapters) {
      const auto it = rows.constFind(c.id);
      // Text and time are cleared for every chapter, so nothing the structure carried can pass for
      // loaded text.
      c.content.clear();
      c.chars = 0;
      c.updatedAt = 0;
      if (it == rows.constEnd()) continue;
      c.title = it->title;
      c.chars = it->chars;
      if (withText) withText->insert(c.id);
    }
  }
  return structure;
}

// work_id in the WHERE keeps another work's chapter of the same id out, and a tombstoned row gives
// nullopt like a missing one.
std::optional<ChapterText> WorkStore::loadChapterText(const QString& workId, const QString& chapterId) {
  sql::Connection* db = db_.get();
  if (!db) return std::nullopt;
  const auto r = db->select(QStringLiteral("SELECT content, chars, updated_at FROM chapters "
                                           "WHERE id = $1 AND work_id = $2 AND deleted_at = 0"),
                            {chapterId, workId});
  if (!r.ok) {
    warn(QStringLiteral("[storage] 读章节正文失败"), r.error);
    return std::nullopt;
  }
  if (r.rows.isEmpty()) return std::nullopt;
  const auto& row = r.rows.first();
  return ChapterText{row.value(0).toString(), row.value(1).toLongLong(), row.value(2).toLongLong()};
}

}  // namespace penvale
