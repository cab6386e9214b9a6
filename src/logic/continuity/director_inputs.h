#pragma once
// What the chapter director is opened with: everything the story map knows about one chapter
// that the beats tab, its checks, its prompt and the receipt tab read.
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "core/bible.h"
#include "core/workdoc.h"
#include "logic/continuity/ledger.h"
#include "logic/continuity/receipt.h"

namespace penvale::continuity {

enum class DirectorTab { Beats, Receipt };

struct DirectorInputs {
  QString workId;
  QString chapterId;
  int chapterNo = 0;  // the chapter's current position in the book, from 1
  QString title;
  QJsonObject card;  // the chapter card as last saved (goal, conflict, hook, beats, …)
  QString body;      // the chapter's plain text
  bool script = false;
  QString classText;  // the work class label
  QString kit;        // the genre pack block; empty until the work has one
  QString bible;      // the rules ("创作宪法") prompt text
  QStringList tabooWords;
  QString memory;                  // the ledger text of the confirmed receipts before this chapter
  QString knowledge;               // the knowledge text before this chapter
  QStringList deadNames;           // from the book memory and the ledger
  QStringList castNames;           // titles of the character assets listed as the card's cast
  QList<bible::Asset> castAssets;  // every asset of the work, characters first
  QString events;                  // the chapter's events as prompt text
  QList<QJsonObject> eventList;    // the same events (id, title, delta, …)
  QString pace;                    // "light", "std" or "fine"
  QList<ContinuityIssue> canon;    // the health's issues not ignored, at most 12
  int canonTotal = 0;              // all of the health's issues not ignored
  Receipt receipt;                 // the stored receipt, or an empty one with the chapter's number
  DirectorTab startTab = DirectorTab::Beats;
};

/// The director's inputs for one chapter of the open work. `memoryDead` are the dead of the
/// book memory; `assets` all assets of the work.
DirectorInputs directorInputsFor(const QJsonObject& state, const WorkDoc& doc, const QString& workId,
                                 const QString& chapterId, const QString& plainText,
                                 const QList<bible::Asset>& assets, const QStringList& memoryDead,
                                 const QString& classText, bool script, DirectorTab startTab);

/// All issues of the health's last run whose key is not ignored (shownIssues stops at 12).
int unignoredIssueCount(const QJsonObject& health);

}  // namespace penvale::continuity
