#pragma once
// Saving a receipt into the outline state: a draft ("只存草稿") or a confirmed one ("确认入账"),
// then the continuity check over the whole book into the health record.
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "logic/continuity/receipt.h"

namespace penvale {
class OutlineStore;
}

namespace penvale::continuity {

struct ReceiptSave {
  bool ok = false;
  QString message;  // the notice, or why nothing was saved
  Receipt saved;
};

/// Stores the receipt under its chapter id in `state` (`ledgers.entries`) and replaces the
/// health's issues. `order` is the book's chapter ids in reading order.
ReceiptSave saveReceiptInState(QJsonObject& state, const Receipt& receipt, bool confirm, qint64 now,
                               const NameMap& names, const QStringList& order);
/// Ignores one issue key and runs the check again.
void ignoreIssueInState(QJsonObject& state, const QString& key, qint64 now, const QStringList& order);
/// The stored receipt of a chapter (normalised), else an empty one with the chapter's number.
Receipt receiptOf(const QJsonObject& state, const QString& chapterId, int chapterNo);

/// The same over the store: read the state, change it, put it.
ReceiptSave storeReceipt(OutlineStore& store, const QString& workId, const Receipt& receipt, bool confirm,
                         qint64 now, const NameMap& names, const QStringList& order);
void storeIgnoredIssue(OutlineStore& store, const QString& workId, const QString& key, qint64 now,
                       const QStringList& order);

}  // namespace penvale::continuity
