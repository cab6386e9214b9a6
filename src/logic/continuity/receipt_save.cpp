/*
 * Writes a normalised receipt into the outline state's ledger entries, then rebuilds the ledger
 * from those entries and reruns the continuity check so the health record follows the change.
 * Ignoring an issue changes health first and then reruns the same check. The store functions read
 * the outline, apply the state change and put it back, in that order. storeReceipt puts nothing
 * when the save was refused.
 */
#include "logic/continuity/receipt_save.h"

#include "logic/continuity/ledger.h"
#include "store/outlinestore.h"

namespace penvale::continuity {

namespace {

// Builds the ledger from the entries as they now stand and replaces health with the run's result;
// idx is the chapter's position in order, and indexOf gives -1 for a chapter not in it.
void receiptRecheckHealth(QJsonObject& state, qint64 now, const QStringList& order, int idx) {
  const Ledger ledger(Ledger::entriesOf(state), order);
  const ContinuityReport report = continuityIssues(ledger, QString(), OutlineStore::paceOf(state), now);
  state.insert(u"health"_qs, healthAfterRun(state.value(u"health"_qs).toObject(), report, idx));
}

}  // namespace

ReceiptSave saveReceiptInState(QJsonObject& state, const Receipt& receipt, bool confirm, qint64 now,
                               const NameMap& names, const QStringList& order) {
  ReceiptSave out;
  Receipt r = normalizedReceipt(receipt);
  if (r.summary.isEmpty()) {
    out.message = QStringLiteral("一句话摘要不能空。");
    return out;
  }
  // Character names are mapped through the card titles and aliases before storing; an item with no
  // holder keeps its empty holder.
  for (CharLine& c : r.chars) c.name = resolveName(names, c.name);
  for (ItemLine& i : r.items)
    if (!i.holder.isEmpty()) i.holder = resolveName(names, i.holder);
  // A receipt with no time of its own takes now; a draft stores confirmedAt as 0.
  if (r.at <= 0) r.at = now;
  r.confirmedAt = confirm ? now : 0;

  QJsonObject ledgers = state.value(u"ledgers"_qs).toObject();
  QJsonObject entries = ledgers.value(u"entries"_qs).toObject();
  // One entry per chapter id, so saving a chapter again replaces its earlier receipt.
  entries.insert(r.chapterId, receiptToJson(r));
  ledgers.insert(u"v"_qs, 1);
  ledgers.insert(u"entries"_qs, entries);
  state.insert(u"ledgers"_qs, ledgers);
  receiptRecheckHealth(state, now, order, int(order.indexOf(r.chapterId)));

  out.ok = true;
  out.saved = r;
  out.message = confirm ? QStringLiteral("本章回执已入账") : QStringLiteral("回执已存草稿");
  return out;
}

void ignoreIssueInState(QJsonObject& state, const QString& key, qint64 now, const QStringList& order) {
  state.insert(u"health"_qs, healthIgnoring(state.value(u"health"_qs).toObject(), key));
  // Passes order.size(), one past the last chapter's index, as the position.
  receiptRecheckHealth(state, now, order, int(order.size()));
}

Receipt receiptOf(const QJsonObject& state, const QString& chapterId, int chapterNo) {
  const QJsonValue stored =
      state.value(u"ledgers"_qs).toObject().value(u"entries"_qs).toObject().value(chapterId);
  if (!stored.isObject()) {
    Receipt r;
    r.chapterId = chapterId;
    r.chapterNo = chapterNo;
    return r;
  }
  Receipt r = receiptFromJson(stored);
  // The chapter id comes from the argument, not from the stored JSON.
  r.chapterId = chapterId;
  return r;
}

ReceiptSave storeReceipt(OutlineStore& store, const QString& workId, const Receipt& receipt, bool confirm,
                         qint64 now, const NameMap& names, const QStringList& order) {
  QJsonObject state = store.getOutline(workId);
  ReceiptSave out = saveReceiptInState(state, receipt, confirm, now, names, order);
  if (out.ok) store.putOutline(workId, state);
  return out;
}

void storeIgnoredIssue(OutlineStore& store, const QString& workId, const QString& key, qint64 now,
                       const QStringList& order) {
  QJsonObject state = store.getOutline(workId);
  ignoreIssueInState(state, key, now, order);
  store.putOutline(workId, state);
}

}  // namespace penvale::continuity
