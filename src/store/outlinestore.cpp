/*
 * Keeps each work's outline state as a JSON object in an in-memory cache, copies it into the
 * key–value store on every put, and writes marked works to the outline_state table when the
 * debounce timer fires, on flush, or on destruction. The set of marked ids is also saved in the
 * key–value store as a pending list, so that hydrateOutlines on the next start can tell which
 * local copies are newer than their database rows. hydrateOutlines is meant to run before reads; a
 * failed database write puts the ids back into the marked set for the next attempt. normalize and
 * the static accessors fill defaults, so callers can read members without type checks.
 */
#include "store/outlinestore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <QtDebug>
#include <optional>
#include <utility>

#include "core/log.h"
#include "store/kvstore.h"
#include "store/libdb.h"
#include "store/sqlite.h"

namespace penvale {

namespace {

// normalizedPlan pads or trims the musts array to exactly this many entries.
constexpr int kMusts = 3;
// Cap on the health record's ignored keys; lastItems keeps the newest.
constexpr int kMaxIgnored = 200;
// Cap on the health record's run entries, applied the same way as kMaxIgnored.
constexpr int kMaxRuns = 80;

// The rules members that normalizedRules forces to strings; other members of the record are kept
// as stored.
const char* const kRulesMembers[] = {"premise", "bottomLine", "powerBound", "tone", "taboos"};

/// Parses a stored payload; nullopt when it is not a JSON object.
std::optional<QJsonObject> parseState(const QString& text) {
  // A syntax error, or valid JSON that is an array or scalar, both yield nullopt.
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  return doc.object();
}

// Any non-string value, including numbers and null, becomes an empty string, so a member of the
// wrong type is replaced rather than kept.
QString textOf(const QJsonValue& v) { return v.isString() ? v.toString() : QString(); }

QJsonObject objectOf(const QJsonValue& v) { return v.isObject() ? v.toObject() : QJsonObject(); }

// Keeps the last `max` items. For example, 250 ignored keys with max 200 keep indices 50 to 249.
QJsonArray lastItems(const QJsonArray& items, int max) {
  if (items.size() <= max) return items;
  QJsonArray out;
  for (qsizetype i = items.size() - max; i < items.size(); ++i) out.append(items.at(i));
  return out;
}

// Members other than start, end and musts are kept. A non-object value gives a fresh plan. For
// example, musts ["a", 7, "b", "c"] becomes ["a", "", "b"].
QJsonObject normalizedPlan(const QJsonValue& stored) {
  QJsonObject plan = objectOf(stored);
  plan.insert(QStringLiteral("start"), textOf(plan.value(QStringLiteral("start"))));
  plan.insert(QStringLiteral("end"), textOf(plan.value(QStringLiteral("end"))));
  const QJsonArray given = plan.value(QStringLiteral("musts")).toArray();
  QJsonArray musts;
  for (int i = 0; i < kMusts; ++i) musts.append(i < given.size() ? textOf(given.at(i)) : QString());
  plan.insert(QStringLiteral("musts"), musts);
  return plan;
}

QJsonObject normalizedRules(const QJsonValue& stored) {
  QJsonObject rules = objectOf(stored);
  for (const char* member : kRulesMembers) {
    const QString key = QString::fromLatin1(member);
    rules.insert(key, textOf(rules.value(key)));
  }
  return rules;
}

// Rebuilds the record from scratch: only "v" = 1 and the entries object survive, and a non-object
// entries value becomes {}.
QJsonObject normalizedLedgers(const QJsonValue& stored) {
  return QJsonObject{
      {QStringLiteral("v"), 1},
      {QStringLiteral("entries"), objectOf(objectOf(stored).value(QStringLiteral("entries")))}};
}

// Issues survive only when both code and message are strings, and ignored keeps only strings. Any
// other member of the health record is dropped.
QJsonObject normalizedHealth(const QJsonValue& stored) {
  const QJsonObject health = objectOf(stored);
  QJsonArray issues;
  for (const QJsonValue& item : health.value(QStringLiteral("issues")).toArray()) {
    const QJsonObject issue = item.toObject();
    if (issue.value(QStringLiteral("code")).isString() && issue.value(QStringLiteral("message")).isString())
      issues.append(issue);
  }
  QJsonArray ignored;
  for (const QJsonValue& key : health.value(QStringLiteral("ignored")).toArray()) {
    if (key.isString()) ignored.append(key);
  }
  QJsonArray runs;
  for (const QJsonValue& item : health.value(QStringLiteral("runs")).toArray()) {
    if (!item.isObject()) continue;
    const QJsonObject run = item.toObject();
    QJsonObject clean;
    // Each run is rebuilt with exactly these four numeric members; a missing or non-numeric value
    // becomes 0. For example, {"at":"x","idx":3} becomes at 0, idx 3, warn 0, info 0.
    for (const char* member : {"at", "idx", "warn", "info"}) {
      const QString key = QString::fromLatin1(member);
      clean.insert(key, run.value(key).toDouble(0));
    }
    runs.append(clean);
  }
  return QJsonObject{{QStringLiteral("at"), health.value(QStringLiteral("at")).toDouble(0)},
                     {QStringLiteral("issues"), issues},
                     {QStringLiteral("ignored"), lastItems(ignored, kMaxIgnored)},
                     {QStringLiteral("runs"), lastItems(runs, kMaxRuns)}};
}

}  // namespace

// The timer calls writeMarked when it fires; putOutline starts it.
OutlineStore::OutlineStore(LibraryDb& db, KvStore& kv, const Clock& clock, Scheduler& scheduler,
                           QObject* context)
    : db_(db),
      kv_(kv),
      clock_(clock),
      flushTimer_(scheduler, kOutlineFlushDelayMs, context, [this]() { writeMarked(); }) {}

// The timer is cancelled first so it cannot fire during destruction; remaining marks are then
// written synchronously.
OutlineStore::~OutlineStore() {
  flushTimer_.cancel();
  if (!marked_.isEmpty()) writeMarked();
}

QString OutlineStore::kvKey(const QString& workId) { return QString::fromLatin1(kOutlineKvPrefix) + workId; }

bool OutlineStore::hydrateOutlines() {
  // The pending list is read before the cache is filled, because it decides which local copies
  // override database rows. Setting savedPending_ to it lets savePendingList skip rewriting an
  // unchanged list.
  const QSet<QString> pending = loadPendingList();
  savedPending_ = pending;
  bool ok = true;
  sql::Connection* db = db_.get();
  if (!db) {
    ok = false;
  } else {
    const sql::QueryResult rows = db->select(QStringLiteral("SELECT work_id, payload FROM outline_state"));
    if (!rows.ok) {
      ok = false;
    } else {
      for (const QVariantList& row : rows.rows) {
        const QString workId = row.value(0).toString();
        // A row whose payload does not parse is skipped, which leaves the work to its local copy
        // below.
        if (const auto state = parseState(row.value(1).toString())) cache_.insert(workId, normalize(*state));
      }
    }
  }
  if (!ok) qCWarning(lcStore).noquote() << "[outline] 读库失败，暂用本机快照";

  const QString prefix = QString::fromLatin1(kOutlineKvPrefix);
  // If the database read failed, the cache is still empty here, so every local copy is loaded and
  // marked.
  for (const auto& [key, value] : kv_.entries(prefix)) {
    const QString workId = key.mid(prefix.size());
    // A listed work's local copy is newer than its row: its last write never reached the database.
    if (workId.isEmpty() || (cache_.contains(workId) && !pending.contains(workId))) continue;
    const auto state = parseState(value);
    if (!state) continue;
    cache_.insert(workId, normalize(*state));
    // Marked so the flush below writes it to the database. Without a database, writeMarked keeps
    // the marks for a later flush.
    marked_.insert(workId);
  }
  flush();
  return ok;
}

// The result is cached even when it is the empty state. Nothing is marked, so a work that is only
// read never gets a row written.
QJsonObject OutlineStore::getOutline(const QString& workId) {
  const auto cached = cache_.constFind(workId);
  if (cached != cache_.constEnd()) return *cached;
  QJsonObject state = emptyState();
  if (const auto stored = kv_.get(kvKey(workId))) {
    if (const auto parsed = parseState(*stored)) state = normalize(*parsed);
  }
  cache_.insert(workId, state);
  return state;
}

void OutlineStore::putOutline(const QString& workId, const QJsonObject& state) {
  // The state is cached as given, without normalize. The order is: cache, local copy, mark, then
  // persisted pending list. A crash before the database write therefore leaves the work listed,
  // and the next hydrate prefers its local copy.
  cache_.insert(workId, state);
  const QString json = QString::fromUtf8(QJsonDocument(state).toJson(QJsonDocument::Compact));
  if (!kv_.set(kvKey(workId), json)) qCWarning(lcStore).noquote() << "[outline] 保存本机快照失败" << workId;
  marked_.insert(workId);
  savePendingList();
  flushTimer_.start();
}

void OutlineStore::flush() {
  flushTimer_.cancel();
  writeMarked();
}

void OutlineStore::importOutline(const QString& workId, const QJsonObject& state) {
  putOutline(workId, normalize(state));
}

// The mark is removed before savePendingList, so the persisted list drops the id too. The timer is
// cancelled only when no other work still waits.
void OutlineStore::forget(const QString& workId) {
  cache_.remove(workId);
  marked_.remove(workId);
  kv_.remove(kvKey(workId));
  savePendingList();
  if (marked_.isEmpty()) flushTimer_.cancel();
}

void OutlineStore::writeMarked() {
  // The marks are taken out with std::exchange. On any failure they are united back, so the next
  // flush retries the whole batch.
  if (marked_.isEmpty()) return;
  sql::Connection* db = db_.get();
  if (!db) return;  // no database this run: the local copies stay, the marks too

  const QSet<QString> works = std::exchange(marked_, {});
  QString error;
  {
    sql::Transaction tx(*db);
    if (!tx.ok()) {
      error = tx.error();
    } else {
      // The statement is prepared once and then bound, stepped and reset once per work, all inside
      // one transaction.
      sql::Statement st = db->prepare(
          QStringLiteral(
              "INSERT OR REPLACE INTO outline_state (work_id, payload, updated_at) VALUES ($1, $2, $3)"),
          &error);
      const qint64 now = clock_.nowMs();
      QStringList ids(works.cbegin(), works.cend());
      ids.sort();  // a fixed order keeps each flush reproducible
      // The loop stops at the first error. The transaction is then never committed, and its
      // destructor rolls back every row of the batch.
      for (auto it = ids.cbegin(); st.valid() && error.isEmpty() && it != ids.cend(); ++it) {
        // An id missing from the cache is written as the empty state.
        const QJsonObject state = cache_.value(*it, emptyState());
        const QString json = QString::fromUtf8(QJsonDocument(state).toJson(QJsonDocument::Compact));
        // The step must reach Done. reset lets the next bind reuse the statement.
        if (!st.bind({*it, json, now}) || st.step() != sql::Statement::Step::Done || !st.reset()) {
          // The statement's own error text is preferred, then the connection's, then a fixed text,
          // so `error` is never empty on failure.
          error = st.error().isEmpty() ? db->lastError() : st.error();
          if (error.isEmpty()) error = QStringLiteral("statement failed");
        }
      }
      if (error.isEmpty() && !tx.commit()) error = tx.error();
    }
  }
  // By here the transaction has left scope, so an uncommitted batch is already rolled back.
  if (!error.isEmpty()) {
    marked_.unite(works);
    qCWarning(lcStore).noquote() << "[outline] 写库失败" << error;
    return;
  }
  // With marked_ now empty, this removes the pending key.
  savePendingList();
}

// savedPending_ changes only when the key–value write succeeds, so a failed write is tried again
// on the next call. An empty set removes the key instead of storing an empty array.
void OutlineStore::savePendingList() {
  if (marked_ == savedPending_) return;
  QStringList ids(marked_.cbegin(), marked_.cend());
  ids.sort();
  const bool ok =
      ids.isEmpty()
          ? kv_.remove(QString::fromLatin1(kOutlinePendingKey))
          : kv_.set(QString::fromLatin1(kOutlinePendingKey),
                    QString::fromUtf8(
                        QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact)));
  if (ok) savedPending_ = marked_;
}

// A missing key, invalid JSON or a non-array value yields an empty set, and non-string entries are
// skipped.
QSet<QString> OutlineStore::loadPendingList() const {
  QSet<QString> ids;
  const auto stored = kv_.get(QString::fromLatin1(kOutlinePendingKey));
  if (!stored) return ids;
  for (const QJsonValue& id : QJsonDocument::fromJson(stored->toUtf8()).array()) {
    if (id.isString()) ids.insert(id.toString());
  }
  return ids;
}

// Holds only these four members; bible, ledgers and health are added by normalize.
QJsonObject OutlineStore::emptyState() {
  return QJsonObject{{QStringLiteral("v"), 2},
                     {QStringLiteral("metas"), QJsonObject()},
                     {QStringLiteral("events"), QJsonArray()},
                     {QStringLiteral("vols"), QJsonObject()}};
}

QJsonObject OutlineStore::blankCard() {
  // `rank` stays absent: a blank card has no position in story time yet.
  return QJsonObject{{QStringLiteral("summary"), QString()},   {QStringLiteral("status"), QString()},
                     {QStringLiteral("storyTime"), QString()}, {QStringLiteral("pov"), QString()},
                     {QStringLiteral("cast"), QJsonArray()},   {QStringLiteral("tags"), QJsonArray()},
                     {QStringLiteral("goal"), QString()},      {QStringLiteral("conflict"), QString()},
                     {QStringLiteral("hook"), QString()}};
}

// Unknown top-level members are kept, and v is replaced only when it is not a number. Metas keep
// only object entries and are not filled with blank defaults; cardOf does that on read. For
// example, events [5, {"summary":"x","rank":2}] become one event with summary "x", rank 2 and the
// remaining blank card members.
QJsonObject OutlineStore::normalize(const QJsonObject& stored) {
  QJsonObject state = stored;
  if (!state.value(QStringLiteral("v")).isDouble()) state.insert(QStringLiteral("v"), 2);

  QJsonObject metas;
  const QJsonObject storedMetas = objectOf(stored.value(QStringLiteral("metas")));
  for (auto it = storedMetas.begin(); it != storedMetas.end(); ++it) {
    if (it.value().isObject()) metas.insert(it.key(), it.value());
  }
  state.insert(QStringLiteral("metas"), metas);

  QJsonArray events;
  for (const QJsonValue& item : stored.value(QStringLiteral("events")).toArray()) {
    if (!item.isObject()) continue;
    QJsonObject event = blankCard();
    const QJsonObject own = item.toObject();
    for (auto it = own.begin(); it != own.end(); ++it) event.insert(it.key(), it.value());
    events.append(event);
  }
  state.insert(QStringLiteral("events"), events);

  QJsonObject vols;
  const QJsonObject storedVols = objectOf(stored.value(QStringLiteral("vols")));
  for (auto it = storedVols.begin(); it != storedVols.end(); ++it)
    vols.insert(it.key(), normalizedPlan(it.value()));
  state.insert(QStringLiteral("vols"), vols);

  state.insert(QStringLiteral("bible"), normalizedRules(stored.value(QStringLiteral("bible"))));
  state.insert(QStringLiteral("ledgers"), normalizedLedgers(stored.value(QStringLiteral("ledgers"))));
  state.insert(QStringLiteral("health"), normalizedHealth(stored.value(QStringLiteral("health"))));
  return state;
}

// The card's own members override the defaults, and a chapter without metas gives a blank card.
// Nothing is written into `state`.
QJsonObject OutlineStore::cardOf(const QJsonObject& state, const QString& chapterId) {
  QJsonObject card = blankCard();
  const QJsonObject own = objectOf(objectOf(state.value(QStringLiteral("metas"))).value(chapterId));
  for (auto it = own.begin(); it != own.end(); ++it) card.insert(it.key(), it.value());
  return card;
}

// QJsonObject::value returns copies, so the card and metas are modified and then inserted back. No
// blank defaults are added here.
void OutlineStore::patchCard(QJsonObject& state, const QString& chapterId, const QJsonObject& fields) {
  QJsonObject metas = objectOf(state.value(QStringLiteral("metas")));
  QJsonObject card = objectOf(metas.value(chapterId));
  for (auto it = fields.begin(); it != fields.end(); ++it) card.insert(it.key(), it.value());
  metas.insert(chapterId, card);
  state.insert(QStringLiteral("metas"), metas);
}

// The state is written only when the stored plan differs. For example, a missing "v1" inserts
// {start:"", end:"", musts:["","",""]}.
QJsonObject OutlineStore::planOf(QJsonObject& state, const QString& volumeId) {
  QJsonObject vols = objectOf(state.value(QStringLiteral("vols")));
  const QJsonObject plan = normalizedPlan(vols.value(volumeId));
  if (vols.value(volumeId) != QJsonValue(plan)) {
    vols.insert(volumeId, plan);
    state.insert(QStringLiteral("vols"), vols);
  }
  return plan;
}

// Like planOf: `state` is modified only when the stored bible lacks a member or holds a
// non-string.
QJsonObject OutlineStore::rulesOf(QJsonObject& state) {
  const QJsonObject rules = normalizedRules(state.value(QStringLiteral("bible")));
  if (state.value(QStringLiteral("bible")) != QJsonValue(rules)) state.insert(QStringLiteral("bible"), rules);
  return rules;
}

// A non-string or unrecognised value falls through to "std", as does "std" itself.
QString OutlineStore::paceOf(const QJsonObject& state) {
  const QString pace = textOf(state.value(QStringLiteral("pace")));
  if (pace == QLatin1String("light") || pace == QLatin1String("fine")) return pace;
  return QStringLiteral("std");
}

QList<WorkTable> OutlineStore::workTables() {
  WorkTable t;
  t.tables = {QStringLiteral("outline_state")};
  // Deletes only this work's outline row. The error text is set only when a pointer is given.
  t.purge = [](sql::Connection& db, const QString& workId, QString* error) {
    const auto r = db.execute(QStringLiteral("DELETE FROM outline_state WHERE work_id = $1"), {workId});
    if (!r.ok && error) *error = r.error;
    return r.ok;
  };
  return {t};
}

}  // namespace penvale
