/*
 * Gathers everything the chapter director opens with for one chapter into a DirectorInputs. That
 * covers its position and title from the current book order, the saved chapter card, the bible
 * rules and taboo words, and the ledger's memory, knowledge and dead names before the chapter. It
 * also covers the cast, events, pace, health issues and stored receipt. The chapter id list is
 * built once from the book order and feeds both the Ledger, which ranks receipts by it, and the
 * chapter number. unignoredIssueCount counts the health's issues whose key is not ignored, with no
 * cap.
 */
#include "logic/continuity/director_inputs.h"

#include <QJsonArray>
#include <QSet>

#include "logic/continuity/receipt_save.h"
#include "logic/outline/outline_rules.h"
#include "store/outlinestore.h"

namespace penvale::continuity {

namespace {

// Fallback title for a chapter missing from the book order: scans every volume for the id and
// yields an empty string when none matches.
QString inputsChapterTitle(const WorkDoc& doc, const QString& chapterId) {
  for (const Volume& v : doc.volumes)
    for (const Chapter& c : v.chapters)
      if (c.id == chapterId) return c.title;
  return QString();
}

}  // namespace

DirectorInputs directorInputsFor(const QJsonObject& state, const WorkDoc& doc, const QString& workId,
                                 const QString& chapterId, const QString& plainText,
                                 const QList<bible::Asset>& assets, const QStringList& memoryDead,
                                 const QString& classText, bool script, DirectorTab startTab) {
  DirectorInputs in;
  in.workId = workId;
  in.chapterId = chapterId;
  in.body = plainText;
  in.script = script;
  in.classText = classText;
  in.startTab = startTab;

  // Numbers come from where the chapter stands now; a stored number goes stale on a reorder.
  const outline::BookOrder order = outline::bookOrder(doc);
  // Chapter ids in reading order; the Ledger ranks receipts by this list, so a chapter absent from
  // it has no position.
  QStringList ids;
  ids.reserve(order.chapters.size());
  for (const outline::BookOrder::Entry& e : order.chapters) ids << e.id;
  const outline::BookOrder::Entry* here = order.find(chapterId);
  // index is 0-based, so the third chapter gets 3; zero means the chapter was not found in the
  // order.
  in.chapterNo = here ? here->index + 1 : 0;
  in.title = here ? here->title : inputsChapterTitle(doc, chapterId);
  in.card = OutlineStore::cardOf(state, chapterId);

  const QJsonObject rules = state.value(u"bible"_qs).toObject();
  in.bible = outline::rulesText(rules);
  in.tabooWords = outline::tabooWords(rules.value(u"taboos"_qs).toString());

  const Ledger ledger(Ledger::entriesOf(state), ids);
  in.memory = ledgerText(ledger, chapterId);
  in.knowledge = knowledgeText(ledger, chapterId);
  // Merges the book memory's dead with the ledger's dead: names are trimmed, blanks skipped and
  // repeats dropped, so " A " and "A" appear once, in the order first met.
  QSet<QString> seen;
  for (const QStringList& list : {memoryDead, deadFromLedger(ledger, chapterId)})
    for (const QString& name : list) {
      const QString n = name.trimmed();
      if (n.isEmpty() || seen.contains(n)) continue;
      seen.insert(n);
      in.deadNames << n;
    }

  // The cast lists asset ids; only character cards name people on stage, and a deleted card
  // simply drops out.
  QHash<QString, const bible::Asset*> byId;
  for (const bible::Asset& a : assets) byId.insert(a.id, &a);
  // Ids with no matching asset, assets that are not characters and blank titles add nothing to
  // castNames.
  for (const QJsonValue& id : in.card.value(u"cast"_qs).toArray()) {
    const bible::Asset* a = byId.value(id.toString());
    if (a && a->kind == bible::AssetKind::Character && !a->title.trimmed().isEmpty())
      in.castNames << a->title.trimmed();
  }
  // Two passes keep the assets' own order within each group while putting every character before
  // the other kinds.
  for (const bible::Asset& a : assets)
    if (a.kind == bible::AssetKind::Character) in.castAssets << a;
  for (const bible::Asset& a : assets)
    if (a.kind != bible::AssetKind::Character) in.castAssets << a;

  in.eventList = outline::eventsOfChapter(state, doc, chapterId);
  in.events = outline::eventsText(in.eventList);
  in.pace = OutlineStore::paceOf(state);

  const QJsonObject health = state.value(u"health"_qs).toObject();
  in.canon = shownIssues(health);
  in.canonTotal = unignoredIssueCount(health);

  // When chapterNo is 0 the receipt keeps whatever number receiptOf gave it.
  in.receipt = receiptOf(state, chapterId, in.chapterNo);
  if (in.chapterNo > 0) in.receipt.chapterNo = in.chapterNo;  // a stored number is stale after a reorder
  return in;
}

// Counts every issue whose key is absent from the ignored list; unlike shownIssues there is no
// limit.
int unignoredIssueCount(const QJsonObject& health) {
  QSet<QString> ignored;
  for (const QJsonValue& k : health.value(u"ignored"_qs).toArray()) ignored.insert(k.toString());
  int n = 0;
  for (const QJsonValue& v : health.value(u"issues"_qs).toArray())
    if (!ignored.contains(issueFromJson(v.toObject()).key)) ++n;
  return n;
}

}  // namespace penvale::continuity
