#pragma once
// The history of each chapter's text in the library database: one row per saved version,
// thinned so that recent writing is kept densely and older writing sparsely, 30 days at most.
#include <QList>
#include <QString>
#include <optional>

#include "core/clock.h"
#include "core/workdoc.h"
#include "store/worktables.h"

namespace penvale {

class LibraryDb;

inline constexpr qint64 kVersionMaxAgeMs = 30LL * 86400000;
/// The newest versions within the maximum age that pruning never touches.
inline constexpr int kVersionsAlwaysKept = 99;
inline constexpr int kVersionListLimit = 500;

struct VersionEntry {
  qint64 id = 0;
  QString chapterId;
  QString title;
  qint64 chars = 0;
  qint64 createdAt = 0;
  bool operator==(const VersionEntry&) const = default;
};

struct VersionText {
  QString title;
  QString content;
  qint64 chars = 0;
  bool operator==(const VersionText&) const = default;
};

namespace versions {

struct Stamp {
  qint64 id = 0;
  qint64 createdAt = 0;
};

/// The ids the retention policy drops from one chapter's versions (given newest first):
/// older than 30 days; beyond the 99 newest, closer to the last kept one than the spacing
/// of its age (3 min within 3 h, 20 min within 24 h, else one day).
QList<qint64> prunedIds(const QList<Stamp>& newestFirst, qint64 now);

}  // namespace versions

class VersionStore {
 public:
  VersionStore(LibraryDb& db, const Clock& clock);

  /// False when there is no database: every operation then returns empty.
  bool isHosted();

  /// Stores a version of the chapter and thins that chapter's history. Failures are logged
  /// and swallowed; the result tells whether the version was stored.
  bool recordVersion(const Chapter& chapter, const QString& chapterId);
  /// Before a restore overwrites a chapter: stores its current text unless the newest
  /// version already holds exactly this title and text. True when the text is in the
  /// history afterwards, so the caller can refuse to overwrite what was not kept.
  bool keepInHistory(const Chapter& chapter, const QString& chapterId);
  /// Thins one chapter; the number of versions deleted.
  int pruneChapter(const QString& chapterId);
  /// Thins every chapter of the library; the number of versions deleted, 0 on failure.
  int pruneAllVersions();
  /// Up to 500 entries, newest first.
  QList<VersionEntry> listVersions(const QString& chapterId);
  /// What listVersions would return the length of, without reading the rows.
  int versionCount(const QString& chapterId);
  std::optional<VersionText> readVersion(qint64 versionId);

  /// The registry entry of the version table: purged with the work's chapters, found
  /// through them (so it is purged before them).
  static QList<WorkTable> workTables();

 private:
  LibraryDb& db_;
  const Clock& clock_;
};

}  // namespace penvale
