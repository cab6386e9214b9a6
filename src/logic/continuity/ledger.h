#pragma once
// The chapter ledger: the author's confirmed receipts in reading order, and what later prompts
// and the local continuity checks read from it. Draft receipts and pending lines never count.
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <climits>
#include <optional>

#include "logic/continuity/receipt.h"
#include "logic/continuity/story_time.h"

namespace penvale::continuity {

// Bounds of the ledger text, so that a prompt stays the same size at chapter 1,000 as at
// chapter 100: the latest 10 time lines, the 30 most recently changed characters and items
// (most recent first), and the last 12 secrets and 12 foreshadows, read from at most the latest
// 200 confirmed receipts.
inline constexpr int kLedgerTimeLines = 10;
inline constexpr int kLedgerCharacters = 30;
inline constexpr int kLedgerItems = 30;
inline constexpr int kLedgerSecrets = 12;
inline constexpr int kLedgerPromises = 12;
inline constexpr int kKnowledgeLines = 14;

/// A receipt's time as a date: the story-time reading, and when that finds no day, the day
/// right after 月 ("三月十五", "三月 5 号"). Not dated: flashback words, no year or month.
std::optional<StoryDate> receiptDate(const QString& time);

class Ledger {
 public:
  struct Entry {
    int pos = 0;  // position of the chapter in the book, from 0
    Receipt receipt;
  };

  Ledger() = default;
  /// `order` is the whole book's chapter ids in reading order; receipts of chapters not in it
  /// are left out. Built once per open book, then read by every prompt.
  Ledger(const QHash<QString, Receipt>& entries, const QStringList& order);
  /// The outline state's `ledgers.entries`, each entry normalised.
  static QHash<QString, Receipt> entriesOf(const QJsonObject& state);

  const QStringList& order() const { return order_; }
  /// Position of a chapter in the book, -1 when it is not there.
  int positionOf(const QString& chapterId) const { return pos_.value(chapterId, -1); }
  /// Confirmed receipts in reading order.
  const QList<Entry>& confirmed() const { return confirmed_; }
  /// How many of confirmed() lie before the current chapter: all of them with no current
  /// chapter (empty or not in the book).
  int countBefore(const QString& currentId) const;
  /// The earliest position where a non-pending line says the person knows the fact.
  int firstKnownAt(const QString& knowKey) const { return firstKnown_.value(knowKey, INT_MAX); }

 private:
  QStringList order_;
  QHash<QString, int> pos_;
  QList<Entry> confirmed_;
  QHash<QString, int> firstKnown_;
};

/// Name and fact compared without white space or punctuation.
QString knowKey(const QString& name, const QString& fact);

QString ledgerText(const Ledger& ledger, const QString& currentId);

struct KnowledgeLists {
  QList<KnowLine> known;
  QList<UnknowLine> unknown;
};
KnowledgeLists knowledgeLists(const Ledger& ledger, const QString& currentId);
QString knowledgeText(const Ledger& ledger, const QString& currentId);

/// Names of characters dead before the current chapter, in the order they died. One-character
/// names are left out: matched against chapter text they hit every other sentence.
QStringList deadFromLedger(const Ledger& ledger, const QString& currentId);
/// The dead names (two characters at least) that the text mentions.
QStringList deadNamesIn(const QString& text, const QStringList& dead);

struct ContinuityIssue {
  QString code;
  QString level;  // "warn" or "info"
  QString chapterId;
  int chapterNo = 0;  // the chapter's current position in the book, from 1
  QString subject;
  QString message;
  QString detail;
  QString key;  // code, chapter id and subject: survives edits of other chapters and reorders
  bool operator==(const ContinuityIssue&) const = default;
};
QString issueLabel(const QString& code);
QJsonObject issueToJson(const ContinuityIssue& i);
ContinuityIssue issueFromJson(const QJsonObject& o);

struct ContinuityReport {
  qint64 at = 0;
  int currentIdx = 0;
  QList<ContinuityIssue> issues;
};
/// The local checks over the confirmed receipts before the current chapter (all with none):
/// time going backwards, items in two hands, knowledge contradictions, idle foreshadows at the
/// pace's thresholds ("light", "std", "fine").
ContinuityReport continuityIssues(const Ledger& ledger, const QString& currentId, const QString& pace,
                                  qint64 now);

// --- the health record of the outline state.
inline constexpr int kHealthIgnoredMax = 200;
inline constexpr int kHealthRunsMax = 80;
inline constexpr int kShownIssuesMax = 12;
/// The health after a run: issues and `at` replaced, ignored kept, the run appended.
QJsonObject healthAfterRun(const QJsonObject& health, const ContinuityReport& report, int idx);
/// The health with one more ignored key (the last 200 kept).
QJsonObject healthIgnoring(const QJsonObject& health, const QString& key);
/// The issues of the last run whose key is not ignored, at most 12.
QList<ContinuityIssue> shownIssues(const QJsonObject& health);

}  // namespace penvale::continuity
