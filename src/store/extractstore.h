#pragma once
// What setting extraction remembers per work: the fingerprint of each chapter at its last
// successful extraction (`extract_state`) and the names the author rejected
// (`extract_negatives`). Without a database nothing is remembered: every chapter needs
// extraction and no name is rejected.
#include <QString>
#include <QStringList>

#include "core/clock.h"
#include "store/worktables.h"

namespace penvale {

class LibraryDb;

class ExtractStore {
 public:
  ExtractStore(LibraryDb& db, const Clock& clock);

  /// True when the chapter has no state or another fingerprint; true too without a
  /// database or when the state cannot be read.
  bool needsExtraction(const QString& workId, const QString& chapterId, const QString& fingerprint);
  /// Inserts or replaces the chapter's state with the time now.
  bool markExtracted(const QString& workId, const QString& chapterId, const QString& fingerprint,
                     QString* error = nullptr);
  /// Records a rejected name (trimmed, cut to 20 characters), replacing the row of the same
  /// work, name and type in one transaction. A blank name, or no database, does nothing
  /// and succeeds.
  bool recordNegative(const QString& workId, const QString& name, const QString& type,
                      const QString& chapterId, const QString& reason = QStringLiteral("wrong"),
                      QString* error = nullptr);
  /// Names of the most recent rejected rows, newest first; empty without a database or on
  /// error.
  QStringList listNegatives(const QString& workId, int limit = 50);

  /// The registry entries of the two tables: purged with the work, not carried by backups.
  static QList<WorkTable> workTables();

 private:
  LibraryDb& db_;
  const Clock& clock_;
};

}  // namespace penvale
