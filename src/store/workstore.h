#pragma once
// Works, volumes and chapters: the shelf records, the structure and chapter rows of each
// work, chapter deletion records, and the key–value copy that takes a write when the
// database cannot.
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "core/clock.h"
#include "core/kv_keys.h"
#include "core/workdoc.h"
#include "store/chapter_texts.h"
#include "store/work_kinds.h"
#include "store/worktables.h"

namespace penvale {

class LibraryDb;
class KvStore;

/// What a writer reports: only kStorageLabelSqlite means the database took the write.
inline const QString kStorageLabelSqlite = QStringLiteral("SQLite");
inline const QString kStorageLabelPreview = QStringLiteral("localStorage");
inline const QString kStorageLabelFallback = QStringLiteral("localStorage（SQLite 不可用）");

/// Key–value keys of the works list and of the per-work document copies.
inline const QString kWorksKey = QString::fromLatin1(kvkeys::kWorks);
inline const QString kLegacyDocKey = QString::fromLatin1(kvkeys::kLegacyDoc);
inline const QString kDefaultWorkId = QStringLiteral("main");

struct WorkClass {
  QString genre;
  QString audience = QStringLiteral("general");
  QStringList mechanisms;
  QString era;
  QString flavor;
  QString canon;
  bool operator==(const WorkClass&) const = default;
};

struct WorkInfo {
  QString id;
  QString title;
  WorkKind kind = WorkKind::Novel;
  QString cover;
  WorkStatus status = WorkStatus::Normal;
  qint64 createdAt = 0;
  qint64 updatedAt = 0;
  qint64 deletedAt = 0;
  qint64 chars = 0;
  int chapters = 0;
  std::optional<WorkClass> classInfo;
};

struct WorkHealth {
  QString workId;
  int pendingAssets = 0;
  int pendingForeshadows = 0;
  int openForeshadows = 0;
};

struct TitleCheck {
  bool ok = true;
  QString message;
  QString suggestion;
};

/// What opening a work took back from its key–value copy into the database.
struct TakeBack {
  int chapters = 0;        ///< chapters of the copy newer than their rows
  bool structure = false;  ///< the copy's structure was newer than the structure row
  /// The old single document became rows (without a database: the per-work copy).
  bool legacy = false;
  /// False when reading or writing failed; the copy then stays for the next try.
  bool ok = true;
  QString error;
  bool tookAny() const { return chapters > 0 || structure || legacy; }
};

/// What appending parsed volumes to a work did; `doc` is the document as written.
struct AppendOutcome {
  bool ok = false;
  QString error;
  WorkDoc doc;
  int addedVolumes = 0;
  int addedChapters = 0;
  int mergedVolumes = 0;
};

class WorkStore {
 public:
  WorkStore(LibraryDb& db, KvStore& kv, const Clock& clock);

  /// True when the library database is open; otherwise every operation runs on the
  /// key–value store.
  bool isHosted();
  static QString docKey(const QString& workId) { return QLatin1String(kvkeys::kDocCopyPrefix) + workId; }

  /// A library of the days before works gets its "main" works row; false when that failed.
  bool ensureWorks();
  QList<WorkInfo> listWorks();
  QHash<QString, WorkHealth> workHealth();

  TitleCheck assertTitleFree(const QString& title, const QString& ignoreId = {});
  /// New work id, or empty with `error` set (title taken or empty, or the row not written).
  QString createWork(const QString& title, WorkKind kind = WorkKind::Novel, QString* error = nullptr);
  bool renameWork(const QString& workId, const QString& title, QString* error = nullptr);
  /// False (with `error` set) when the row could not be changed.
  bool setWorkStatus(const QString& workId, WorkStatus status, QString* error = nullptr);
  // Writers below return false (with `error` set) when the change did not reach the store.
  bool updateWorkMeta(const QString& workId, std::optional<WorkKind> kind, std::optional<QString> cover,
                      QString* error = nullptr);
  bool setWorkClass(const QString& workId, const WorkClass& cls, QString* error = nullptr);
  WorkClass getWorkClass(const QString& workId);
  /// Deletes every row of the work in every registered table in one transaction, then its
  /// key–value entries.
  bool purgeWork(const QString& workId, QString* error = nullptr);

  /// Work id → title of the chapter written last (latest `updatedAt` among live chapters with
  /// characters; of equal times the one stored last), for the given works in one query over
  /// the chapter rows, without reading any chapter text. Works with no such chapter are left out.
  QHash<QString, QString> lastWrittenChapterTitles(const QStringList& workIds);
  /// The id of that chapter of one work (the same choice), or empty.
  QString lastWrittenChapterId(const QString& workId);

  /// The work's document, with any newer text of its key–value copy shown in place of the
  /// rows. Only reads: nullopt when the work has no structure or it cannot be read.
  std::optional<WorkDoc> loadWorkDoc(const QString& workId = kDefaultWorkId);
  /// The first step of opening a work: chapters of the key–value copy newer than their rows
  /// (and its structure when newer than the structure row) are written back in one
  /// transaction and the copy removed; an old single document becomes rows. On failure the
  /// copy stays and loadWorkDoc still shows its text.
  TakeBack takeBackCopy(const QString& workId = kDefaultWorkId);

  /// The work's structure with each live chapter's title and count but neither text nor update
  /// time (0 until the text is read): what opening a big work shows first. `withText` gets the ids whose text
  /// is still in the database. nullopt when only the whole load reads the work faithfully: no database, a
  /// key–value copy to take back, no structure row, or a read error.
  std::optional<WorkDoc> loadWorkSkeleton(const QString& workId, QSet<QString>* withText);
  /// One live chapter's text, read by id; nullopt when the row is missing, deleted, of
  /// another work, or cannot be read.
  std::optional<ChapterText> loadChapterText(const QString& workId, const QString& chapterId);

  // Writers return a storage label; anything but kStorageLabelSqlite is not a save.
  QString saveStructure(const WorkDoc& doc, const QString& workId = kDefaultWorkId);
  QString saveChapter(const WorkDoc& doc, const QString& volId, int position, const Chapter& chapter,
                      const QString& workId = kDefaultWorkId);
  /// The autosave: chapter row, structure row and works row in one transaction.
  QString saveChapterAndStructure(const WorkDoc& doc, const QString& volId, int position,
                                  const Chapter& chapter, const QString& workId = kDefaultWorkId);
  QString writeAll(const WorkDoc& doc, const QString& workId = kDefaultWorkId);
  /// The rows of the given chapters of `doc` (a replacement across the book) and the works
  /// row, in one transaction: all of them or none.
  QString saveChapters(const WorkDoc& doc, const QSet<QString>& chapterIds,
                       const QString& workId = kDefaultWorkId);

  /// A new work from imported volumes (ids of volumes and chapters are ignored and made
  /// new), written in one transaction: the work appears whole or not at all. A taken
  /// title gets the free one. New work id, or empty with `error` set.
  QString importParsedWork(const QString& title, WorkKind kind, const QList<Volume>& volumes,
                           QString* error = nullptr);
  /// Appends imported volumes to a work: a volume whose trimmed title equals an existing
  /// one's goes to the end of that volume, others are added at the end. Reads the work
  /// from the database at the call (flush any pending save first) and writes only the
  /// new chapters and the structure, in one transaction; existing chapters are untouched.
  AppendOutcome appendParsedVolumes(const QString& workId, const QList<Volume>& volumes);

  // Without a database there are no rows: these then succeed doing nothing.
  bool deleteChapterRow(const QString& chapterId, qint64 at = 0, QString* error = nullptr);
  /// Tombstones the live rows of a volume; limited to one work when `workId` is given.
  bool deleteVolumeRows(const QString& volId, const QString& workId = {}, QString* error = nullptr);
  QList<ChapterTombstone> listTombstones(const QString& workId = kDefaultWorkId);
  bool saveTombstones(const QString& workId, const QList<ChapterTombstone>& tombstones,
                      QString* error = nullptr);
  bool reviveChapter(const QString& chapterId, QString* error = nullptr);
  /// Deletes deletion records older than `days` in every registered table, of one work or of
  /// all, in one transaction; `removed` gets their number.
  bool purgeOldTombstones(int days, const std::optional<QString>& workId, int* removed = nullptr,
                          QString* error = nullptr);
  /// Empties the work's volumes and chapters (its key–value copy too); the work stays.
  bool clearWork(const QString& workId = kDefaultWorkId, QString* error = nullptr);

  /// A restore, in one transaction: every registered table takes its rows from `in` (the
  /// chapter rows, deletion records included, are replaced by the document's), then
  /// `beforeCommit` runs. All or nothing: false with `error` and the work as it was. The
  /// key–value copy of the work is dropped on success, so it cannot overrule the restored
  /// rows at the next open.
  bool replaceWork(const QString& workId, const RestoreInput& in, const std::function<void()>& beforeCommit,
                   QString* error);

  /// The registry entries of the tables this store owns: chapters with the structure row,
  /// the old single document, and last the works row.
  static QList<WorkTable> workTables();

  /// Called after a work was purged (caches of per-work state drop it).
  void setPurgeListener(std::function<void(const QString& workId)> listener);

 private:
  enum class Part { Chapter, Structure, All };

  QString fallback(Part part, const WorkDoc& doc, const QString& workId, const Chapter* chapter,
                   const QString& error);
  void previewWrite(WorkDoc doc, const QString& workId, const Chapter* chapter);
  QString previewText(const QString& workId);
  std::optional<WorkDoc> loadPreview(const QString& workId);
  QList<WorkInfo> previewList();
  bool storePreviewList(const QList<WorkInfo>& list);
  /// False with `error` when the work is not listed or the list could not be stored.
  bool updatePreviewRecord(const QString& workId, const std::function<void(WorkInfo&)>& change,
                           QString* error = nullptr);
  void removeWorkKeys(const QString& workId);

  LibraryDb& db_;
  KvStore& kv_;
  const Clock& clock_;
  std::function<void(const QString&)> purgeListener_;
};

}  // namespace penvale
