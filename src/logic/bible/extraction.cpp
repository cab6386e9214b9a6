/*
 * Builds the chapter-extraction request for a language model and turns its JSON answer into card
 * changes. extractionContext and extractionUserMessage build the user message from known names,
 * rejected names, the title and a capped chapter text. The system prompt is read once from a
 * bundled resource. parseExtraction validates and caps the answer's entities and relations, and
 * kindForEntity maps each entity type to a kind and category. planExtractionMerge then matches
 * entities against existing cards and produces the saves, pending relations and mentions for the
 * caller to store.
 */
#include "logic/bible/extraction.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <mutex>

#include "core/resources.h"
#include "core/text.h"
#include "logic/ai/json_answer.h"
#include "logic/bible/classify.h"

// Resources of a static library are registered by hand, outside any namespace.
static void initBiblePrompts() { Q_INIT_RESOURCE(bible_prompts); }

namespace penvale::bible {

namespace {

// Lengths are in code points: names and aliases 12, summaries 120, relation words 12. Counts: 40
// entities and 40 relations per answer, 6 aliases per entity, 200 known names and 50 rejected
// names in the prompt.
constexpr int kMaxNameChars = 12;
constexpr int kMaxAliases = 6;
constexpr int kMaxSummaryChars = 120;
constexpr int kMaxRelationChars = 12;
constexpr int kMaxItems = 40;
constexpr int kMaxKnown = 200;
constexpr int kMaxNegatives = 50;

// Only the exact lower-case words map. Any other type, including a capitalised or absent one,
// gives none, and parseExtraction then falls back to Character.
std::optional<EntityType> entityTypeFrom(const QString& word) {
  static const QHash<QString, EntityType> types = {{QStringLiteral("character"), EntityType::Character},
                                                   {QStringLiteral("location"), EntityType::Location},
                                                   {QStringLiteral("faction"), EntityType::Faction},
                                                   {QStringLiteral("item"), EntityType::Item},
                                                   {QStringLiteral("skill"), EntityType::Skill},
                                                   {QStringLiteral("event"), EntityType::Event}};
  const auto it = types.constFind(word);
  if (it == types.cend()) return std::nullopt;
  return it.value();
}

}  // namespace

// Each UTF-16 unit is xored in and then multiplied, wrapping at 32 bits, and the length in UTF-16
// units is appended after a colon. Texts that collide in the hash must also have equal length to
// share a key, and equal texts always share one.
QString fingerprint(QStringView text) {
  quint32 h = 0x811c9dc5u;
  for (const QChar c : text) {
    h ^= c.unicode();
    h *= 16777619u;
  }
  return QString::number(h, 16) + u':' + QString::number(text.size());
}

// Every carriage return is dropped, not only those at line ends, so CRLF and LF versions of one
// text give the same content.
QString extractionContent(const QString& stored) {
  QString s = stored;
  s.remove(u'\r');
  return s.trimmed();
}

QString extractionSystemPrompt() {
  // The lambda runs once per process and its result is cached. The resource is registered through
  // call_once before the first read.
  static const QString text = [] {
    static std::once_flag once;
    std::call_once(once, initBiblePrompts);
    return resources::text(QStringLiteral(":/bible/extract_system.txt"));
  }();
  return text;
}

// Ignored cards are left out so their names may be reported again; pending and confirmed cards
// count. Duplicate names are kept.
ExtractionContext extractionContext(const QList<Asset>& assets, const QStringList& negatives) {
  ExtractionContext c;
  for (const Asset& a : assets) {
    // The limit is checked per card, so one card's aliases can push the list past 200; the mid
    // below cuts it back.
    if (c.known.size() >= kMaxKnown) break;
    if (a.status == Review::Ignored) continue;
    if (!a.title.trimmed().isEmpty()) c.known << a.title.trimmed();
    for (const QString& alias : a.aliases)
      if (!alias.trimmed().isEmpty()) c.known << alias.trimmed();
  }
  c.known = c.known.mid(0, kMaxKnown);
  // The caller's order decides which 50 rejected names are kept.
  c.negatives = negatives.mid(0, kMaxNegatives);
  return c;
}

QString extractionContextBlock(const ExtractionContext& context) {
  // With rejected names but no known ones, the known-names heading is still written, directly
  // followed by the rejected section.
  if (context.known.isEmpty() && context.negatives.isEmpty()) return {};
  QStringList lines{QStringLiteral("【本作品资料库已有，不要重复报告】")};
  if (!context.known.isEmpty()) lines << context.known.mid(0, kMaxKnown).join(u'、');
  if (!context.negatives.isEmpty()) {
    lines << QStringLiteral("【以下名字以前抽错了，这一章即使出现也不要抽】");
    lines << context.negatives.mid(0, kMaxNegatives).join(u'、');
  }
  // The trailing blank line puts the chapter title in a new paragraph.
  return lines.join(u'\n') + QStringLiteral("\n\n");
}

QString extractionUserMessage(const ExtractionContext& context, const QString& title,
                              const QString& content) {
  // A blank title is shown as （无题）; a non-blank one is passed untrimmed.
  const QString shownTitle = title.trimmed().isEmpty() ? QStringLiteral("（无题）") : title;
  return extractionContextBlock(context) + QStringLiteral("章节标题：") + shownTitle +
         QStringLiteral("\n\n正文：\n") + text::leftCodePoints(content, kExtractMaxChars);
}

QString wordOf(EntityType type) {
  switch (type) {
    case EntityType::Character:
      return QStringLiteral("character");
    case EntityType::Location:
      return QStringLiteral("location");
    case EntityType::Faction:
      return QStringLiteral("faction");
    case EntityType::Item:
      return QStringLiteral("item");
    case EntityType::Skill:
      return QStringLiteral("skill");
    case EntityType::Event:
      return QStringLiteral("event");
  }
  return QStringLiteral("character");
}

// Returns none only when the answer holds no JSON object or its entities is not an array; bad
// single entries are skipped instead, and a missing relations array reads as empty.
std::optional<ExtractionAnswer> parseExtraction(const QString& answer) {
  const std::optional<QJsonValue> json = ai::readJsonAnswer(answer);
  if (!json || !json->isObject()) return std::nullopt;
  const QJsonObject root = json->toObject();
  if (!root.value(QStringLiteral("entities")).isArray()) return std::nullopt;

  ExtractionAnswer out;
  QSet<QString> names;
  for (const QJsonValue& v : root.value(QStringLiteral("entities")).toArray()) {
    if (out.entities.size() >= kMaxItems) break;
    const QJsonObject o = v.toObject();
    ExtractedEntity e;
    e.name = o.value(QStringLiteral("name")).toString().trimmed();
    const qsizetype len = text::codePointLength(e.name);
    // Empty, over-long and repeated names are skipped, and the first occurrence wins. Names
    // compare after trimming only, so the 40 cap counts kept entities alone.
    if (len == 0 || len > kMaxNameChars || names.contains(e.name)) continue;
    e.type = entityTypeFrom(o.value(QStringLiteral("type")).toString()).value_or(EntityType::Character);
    for (const QJsonValue& a : o.value(QStringLiteral("aliases")).toArray()) {
      const QString alias = a.toString().trimmed();
      if (alias.isEmpty() || alias == e.name || text::codePointLength(alias) > kMaxNameChars) continue;
      e.aliases << alias;
      // At most six aliases are kept, and duplicates among them are not removed.
      if (e.aliases.size() == kMaxAliases) break;
    }
    e.summary =
        text::leftCodePoints(o.value(QStringLiteral("summary")).toString().trimmed(), kMaxSummaryChars);
    const QJsonValue conf = o.value(QStringLiteral("confidence"));
    const double c = conf.isDouble() ? conf.toDouble() : 0.0;
    // A missing, non-numeric or zero confidence becomes 0.6, and anything else is clamped: 1.4
    // gives 1.0, -0.2 gives 0.0, and the string "0.8" gives 0.6.
    e.confidence = c == 0.0 ? 0.6 : std::clamp(c, 0.0, 1.0);
    names.insert(e.name);
    out.entities << e;
  }
  for (const QJsonValue& v : root.value(QStringLiteral("relations")).toArray()) {
    if (out.relations.size() >= kMaxItems) break;
    const QJsonObject o = v.toObject();
    ExtractedRelation r;
    r.from = o.value(QStringLiteral("from")).toString().trimmed();
    r.to = o.value(QStringLiteral("to")).toString().trimmed();
    r.relation =
        text::leftCodePoints(o.value(QStringLiteral("relation")).toString().trimmed(), kMaxRelationChars);
    // Both ends must be different entities kept above, so a relation naming a skipped name is
    // dropped. The relation word is cut to 12 code points before the empty check.
    if (r.from == r.to || r.relation.isEmpty() || !names.contains(r.from) || !names.contains(r.to)) continue;
    out.relations << r;
  }
  return out;
}

// Characters, locations and factions map directly. Items, skills and events first ask the
// classifier whether the name and summary read as a rule, so an item called 科举制度 becomes a 规则
// setting, not 物品.
KindAndCategory kindForEntity(const ExtractedEntity& e) {
  switch (e.type) {
    case EntityType::Character:
      return {AssetKind::Character, {}};
    case EntityType::Location:
      return {AssetKind::Setting, QStringLiteral("地理")};
    case EntityType::Faction:
      return {AssetKind::Setting, QStringLiteral("势力")};
    case EntityType::Item:
    case EntityType::Skill:
    case EntityType::Event:
      break;
  }
  if (classifyEntry(e.name, e.summary).category == QStringLiteral("规则"))
    return {AssetKind::Setting, QStringLiteral("规则")};
  return {AssetKind::Setting, e.type == EntityType::Item    ? QStringLiteral("物品")
                              : e.type == EntityType::Skill ? QStringLiteral("功法")
                                                            : QStringLiteral("事件")};
}

// existing is never modified. out.saves holds each changed or new card once, in the order it was
// first touched, with its final state.
ExtractionMerge planExtractionMerge(const QList<Asset>& existing, const ExtractionAnswer& answer,
                                    const QString& workId, const QString& chapterId, qint64 nowMs,
                                    const std::function<QString()>& makeId) {
  ExtractionMerge out;
  // Only the cards this answer touches are copied; the rest of the list is read in place.
  const int known = int(existing.size());
  QHash<int, Asset> touched;
  QList<Asset> made;
  // Indices below known are existing cards, copied into touched on first use so later entities see
  // earlier changes; higher indices are cards made in this call.
  const auto at = [&](int i) -> Asset& {
    if (i >= known) return made[i - known];
    auto it = touched.find(i);
    if (it == touched.end()) it = touched.insert(i, existing[i]);
    return it.value();
  };
  // Only the answer's own names and aliases are ever looked up, so the index holds just those:
  // one forward pass over the cards records the first holder of each (a small table that stays
  // in cache, where indexing every name of a large bible would not).
  QSet<QString> wanted;
  for (const ExtractedEntity& e : answer.entities) {
    wanted.insert(e.name);
    for (const QString& a : e.aliases) wanted.insert(a);
  }
  QHash<QString, int> byTitle, byAlias;
  const auto addIfAbsent = [](QHash<QString, int>& h, const QString& key, int i) {
    if (!key.isEmpty() && !h.contains(key)) h.insert(key, i);
  };
  // Cards are scanned in order with addIfAbsent, so each key maps to the lowest-index card that
  // holds it.
  for (int i = 0; i < known; ++i) {
    if (const QString t = existing[i].title.trimmed(); wanted.contains(t)) addIfAbsent(byTitle, t, i);
    for (const QString& a : existing[i].aliases)
      if (const QString t = a.trimmed(); wanted.contains(t)) addIfAbsent(byAlias, t, i);
  }
  // Returns the smaller of best and the key's card index; a negative best means no hit yet.
  const auto firstOf = [](const QHash<QString, int>& h, const QString& key, int best) {
    const auto it = h.constFind(key);
    return it != h.cend() && (best < 0 || it.value() < best) ? it.value() : best;
  };

  QHash<QString, int> saved;  // asset id → position in out.saves
  QHash<QString, QString> idOfName;
  const auto remember = [&](const Asset& a) {
    const auto it = saved.constFind(a.id);
    if (it == saved.cend()) {
      saved.insert(a.id, int(out.saves.size()));
      out.saves << a;
    } else {
      out.saves[it.value()] = a;
    }
  };

  for (const ExtractedEntity& e : answer.entities) {
    // The lookups try the name as a title, the name as an alias, then each alias as a title, and
    // the lowest card index among all hits wins: card 2 listing 沈砚 as an alias beats card 5 titled
    // 沈砚. An entity alias that is only another card's alias is not a match.
    int found = firstOf(byTitle, e.name, -1);
    found = firstOf(byAlias, e.name, found);
    for (const QString& alias : e.aliases) found = firstOf(byTitle, alias, found);

    if (found >= 0) {
      Asset& a = at(found);
      const QString title = a.title.trimmed();
      QStringList before, after;
      // The card's aliases are trimmed, deduplicated and cleared of the title before comparison,
      // but that form is written only when an alias or the body changes.
      for (const QString& x : a.aliases)
        if (const QString t = x.trimmed(); !t.isEmpty() && t != title && !before.contains(t)) before << t;
      after = before;
      for (const QString& x : e.aliases)
        if (const QString t = x.trimmed(); !t.isEmpty() && t != title && !after.contains(t)) after << t;
      // Only a card still waiting for review takes the model's longer summary: the author's
      // own text on a confirmed or ignored card stays as written.
      const bool newBody = a.status == Review::Pending &&
                           text::codePointLength(e.summary) > text::codePointLength(a.body) &&
                           e.summary != a.body;
      // A card is saved and counted only when it gains an alias or a body. A card changed by two
      // entities counts twice in merged but appears once in saves.
      if (after.size() != before.size() || newBody) {
        a.aliases = after;
        if (newBody) a.body = e.summary;
        a.updatedAt = nowMs;
        // New aliases are indexed at once, so later entities in the same answer can find this card
        // by them.
        for (const QString& t : after) addIfAbsent(byAlias, t, found);
        remember(a);
        ++out.merged;
      }
      // The name maps to the card even when nothing changed, so relations and mentions still reach
      // existing cards.
      idOfName.insert(e.name, a.id);
      continue;
    }

    const KindAndCategory kc = kindForEntity(e);
    Asset a;
    a.id = makeId();
    a.workId = workId;
    a.kind = kc.kind;
    a.title = e.name;
    a.body = e.summary;
    // Only settings get a category and the scope 全书; a character starts with no fields.
    if (kc.kind == AssetKind::Setting) {
      a.fields.insert(QStringLiteral("category"), kc.category);
      a.fields.insert(QStringLiteral("scope"), QStringLiteral("全书"));
    }
    a.tags = QStringLiteral("建库");
    a.aliases = e.aliases;
    a.status = Review::Pending;
    a.confidence = e.confidence;
    a.firstChapterId = chapterId;
    a.ord = nowMs;
    a.createdAt = nowMs;
    a.updatedAt = nowMs;
    made << a;
    // The new card's index continues after the existing ones, which is the numbering at() expects.
    const int i = known + int(made.size()) - 1;
    addIfAbsent(byTitle, a.title.trimmed(), i);
    for (const QString& t : a.aliases) addIfAbsent(byAlias, t.trimmed(), i);
    remember(a);
    ++out.added;
    idOfName.insert(e.name, a.id);
  }

  for (const ExtractedRelation& r : answer.relations) {
    // Ends resolve to card ids, so two names that land on one card, one being the other's alias,
    // make a self-relation, which is dropped.
    const QString from = idOfName.value(r.from), to = idOfName.value(r.to);
    if (from.isEmpty() || to.isEmpty() || from == to) continue;
    Relation rel;
    rel.workId = workId;
    rel.fromId = from;
    rel.toId = to;
    rel.relation = r.relation;
    rel.status = Review::Pending;
    rel.createdAt = nowMs;
    out.relations << rel;
  }
  // One mention for each resolved entity, in answer order, carrying the name as the model wrote
  // it.
  for (const ExtractedEntity& e : answer.entities)
    if (const QString id = idOfName.value(e.name); !id.isEmpty()) out.mentions << Mention{id, e.name};
  return out;
}

}  // namespace penvale::bible
