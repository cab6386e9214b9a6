/*
 * Folds one chapter's archivist answer into the book memory and applies the author's manual edits.
 * mergeChapter replaces the chapter's digest and timeline events, matches characters to cards by
 * nameKey and foreshadows by id or text similarity, and creates entries when nothing matches.
 * Cards and foreshadows marked confirmed by editCharacter or decideForeshadow are skipped by later
 * merges until releaseCharacter clears a card's flag.
 */
#include "logic/continuity/memory_merge.h"

#include <QRegularExpression>
#include <algorithm>

namespace penvale::continuity {

namespace {

// Names are tried on every card before any alias, so a card's own name wins over another card's
// alias. The pointer holds only until memory.chars changes.
MemCharacter* mergeFindCard(BookMemory& memory, const QString& name) {
  const QString key = nameKey(name);
  for (MemCharacter& c : memory.chars)
    if (nameKey(c.name) == key) return &c;
  for (MemCharacter& c : memory.chars)
    for (const QString& a : c.aliases)
      if (nameKey(a) == key) return &c;
  return nullptr;
}

// Exact string comparison; existing order kept, new names appended.
void mergeNames(QStringList& into, const QStringList& more) {
  for (const QString& n : more)
    if (!into.contains(n)) into << n;
}

}  // namespace

QString matchForeshadow(const BookMemory& memory, const QString& content) {
  // An id alone is not trusted: two unrelated hooks may share one (four hex digits in old ids).
  for (const QString& id : {newForeshadowId(content, {}), legacyForeshadowId(content)}) {
    const auto it = memory.fs.constFind(id);
    if (it != memory.fs.constEnd() && memorySimilarity(it->content, content) >= kSameForeshadow) return id;
  }
  // The fallback scans every foreshadow, open or closed; a score must reach kSameForeshadow, ties
  // keep the first found, and an empty id means no match.
  QString best;
  double bestScore = 0;
  for (const MemForeshadow& f : memory.fs) {
    const double s = memorySimilarity(f.content, content);
    if (s >= kSameForeshadow && s > bestScore) {
      best = f.id;
      bestScore = s;
    }
  }
  return best;
}

// Inserting under chapterId replaces any earlier digest for that chapter.
void mergeChapter(BookMemory& memory, const QString& chapterId, int n, const QString& hash,
                  const QString& title, const ArchivistAnswer& answer, qint64 nowMs) {
  MemDigest d;
  d.hash = hash;
  d.title = title;
  d.summary = answer.summary;
  for (const ArchCharacter& c : answer.chars) d.chars << c.name;
  for (const ArchForeshadow& f : answer.fs) d.fs << f.content;
  for (const ArchEvent& e : answer.events) d.events << e.event;
  for (const ArchTerm& t : answer.terms) d.terms << t.term;
  d.updatedAt = nowMs;
  memory.chapters.insert(chapterId, d);

  for (const ArchCharacter& x : answer.chars) {
    MemCharacter* card = mergeFindCard(memory, x.name);
    // A new card is keyed by its name, its aliases skip any with the name's key, and its state log
    // starts with the answer's state at chapter n, even unknown.
    if (!card) {
      MemCharacter c;
      c.name = x.name;
      for (const QString& a : x.aliases)
        if (nameKey(a) != nameKey(x.name) && !c.aliases.contains(a)) c.aliases << a;
      c.role = x.role;
      c.state = x.state;
      c.stateCh = n;
      c.stateLog = {{x.state, n}};
      c.firstCh = n;
      if (!x.relation.isEmpty()) c.relations << x.relation;
      memory.chars.insert(c.name, c);
      continue;
    }
    // Confirmed cards stay as the author left them.
    if (card->confirmed) continue;
    for (const QString& a : x.aliases) {
      const QString k = nameKey(a);
      if (k.isEmpty() || k == nameKey(card->name)) continue;
      if (std::none_of(card->aliases.begin(), card->aliases.end(),
                       [&](const QString& have) { return nameKey(have) == k; }))
        card->aliases << a;
    }
    // A non-empty role overwrites; an unknown or unchanged state leaves the card alone, so the log
    // records only changes.
    if (!x.role.isEmpty()) card->role = x.role;
    if (x.state != u"unknown" && x.state != card->state) {
      card->state = x.state;
      card->stateCh = n;
      card->stateLog.append({x.state, n});
    }
    if (!x.relation.isEmpty() && !card->relations.contains(x.relation)) card->relations << x.relation;
  }

  for (const ArchForeshadow& x : answer.fs) {
    // Hooks added earlier from this same answer can match too, so two near-identical items in one
    // answer become one hook.
    const QString id = matchForeshadow(memory, x.content);
    if (!id.isEmpty()) {
      MemForeshadow& f = memory.fs[id];
      if (f.confirmed) continue;
      // Re-reading the planting chapter is not progress on its own hook.
      if (n > f.plantCh) {
        f.lastCh = std::max(f.lastCh, n);
        if (f.state == u"planted") f.state = QStringLiteral("advanced");
      }
      // Who names merge even when the chapter is the planting one.
      mergeNames(f.who, x.who);
      continue;
    }
    // A new hook has plantCh and lastCh n and keeps its default state.
    MemForeshadow f;
    f.id = newForeshadowId(x.content, memory.fs);
    f.content = x.content;
    f.plantCh = f.lastCh = n;
    f.who = x.who;
    memory.fs.insert(f.id, f);
  }

  // A rebuilt chapter replaces its events instead of adding them a second time.
  memory.timeline.erase(std::remove_if(memory.timeline.begin(), memory.timeline.end(),
                                       [&](const MemEvent& e) {
                                         // Events stored without a chapter id are matched by
                                         // chapter number instead.
                                         return e.chapterId.isEmpty() ? e.ch == n : e.chapterId == chapterId;
                                       }),
                        memory.timeline.end());
  for (const ArchEvent& e : answer.events) memory.timeline.append({n, e.event, e.place, e.who, chapterId});
  // A term keeps its first chapter and meaning; a later answer only fills a meaning that is still
  // empty.
  for (const ArchTerm& t : answer.terms) {
    auto it = memory.terms.find(t.term);
    if (it == memory.terms.end())
      memory.terms.insert(t.term, {t.term, t.meaning, n});
    else if (it->meaning.isEmpty())
      it->meaning = t.meaning;
  }
  memory.maxCh = std::max(memory.maxCh, n);
  memory.builtAt = nowMs;
}

bool decideForeshadow(BookMemory& memory, const QString& id, FsDecision decision) {
  auto it = memory.fs.find(id);
  if (it == memory.fs.end()) return false;
  // Any decision other than Paid or Dropped sets planted; every decision marks the hook confirmed
  // so mergeChapter leaves it alone. Unknown ids return false.
  it->state = decision == FsDecision::Paid      ? QStringLiteral("paid")
              : decision == FsDecision::Dropped ? QStringLiteral("dropped")
                                                : QStringLiteral("planted");
  it->confirmed = true;
  return true;
}

QStringList splitEditList(const QString& text) {
  // Runs of 、 , ， ; ； or whitespace separate items. Example: 「阿三、 小三,,三哥」 gives 阿三, 小三, 三哥.
  static const QRegularExpression kSep(QStringLiteral("[、,，;；\\s]+"));
  return text.split(kSep, Qt::SkipEmptyParts);
}

QString editCharacter(BookMemory& memory, const QString& key, const CardEdit& edit) {
  const QString name = edit.name.trimmed();
  if (name.isEmpty()) return QStringLiteral("正名不能空着。");
  // The clash check looks at other cards' names by nameKey, not at their aliases.
  for (auto it = memory.chars.cbegin(); it != memory.chars.cend(); ++it)
    if (it.key() != key && nameKey(it->name) == nameKey(name))
      return QStringLiteral("已经有一张卡叫「%1」了，换个写法或用别名。").arg(name);
  MemCharacter c = memory.chars.value(key);
  // An empty or unknown key starts a fresh card.
  if (key.isEmpty() || !memory.chars.contains(key)) c = MemCharacter{};
  c.name = name;
  c.aliases = splitEditList(edit.aliases);
  c.aliases.removeAll(name);
  c.role = edit.role.trimmed();
  c.relations = splitEditList(edit.relations);
  c.notes = edit.notes;
  if (!edit.state.isEmpty() && edit.state != c.state) {
    // Example: edit.stateCh 0 with maxCh 12 logs the change at chapter 12; with both 0 the card's
    // previous stateCh stays.
    c.stateCh = edit.stateCh > 0 ? edit.stateCh : memory.maxCh > 0 ? memory.maxCh : c.stateCh;
    c.state = edit.state;
    c.stateLog.append({c.state, c.stateCh});
  }
  c.confirmed = true;
  // The old key is removed first, so a rename moves the card to its new name; an empty return
  // means success, anything else is the error shown.
  if (!key.isEmpty()) memory.chars.remove(key);
  memory.chars.insert(name, c);
  return QString();
}

QString cardSavedText(const QString& name, bool stored) {
  return stored ? QStringLiteral("「%1」已存下，标为人工确认。").arg(name)
                : QStringLiteral("存不下（本地空间不足），这张改动只在本次会话有效。");
}

// Empty when no card has this key; clearing confirmed lets the next mergeChapter update the card
// again.
QString releaseCharacter(BookMemory& memory, const QString& key) {
  auto it = memory.chars.find(key);
  if (it == memory.chars.end()) return QString();
  it->confirmed = false;
  return QStringLiteral("「%1」已交回模型管，下次重建会按正文重抽。").arg(it->name);
}

}  // namespace penvale::continuity
