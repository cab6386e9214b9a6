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
#include "core/workdoc.h"

namespace penvale {

class LibraryDb;
class KvStore;
namespace sql {
class Connection;
}

/// What a writer reports: only kStorageLabelSqlite means the database took the write.
inline const QString kStorageLabelSqlite = QStringLiteral("SQLite");
inline const QString kStorageLabelPreview = QStringLiteral("localStorage");
inline const QString kStorageLabelFallback = QStringLiteral("localStorage（SQLite 不可用）");

/// Key–value keys of the works list and of the per-work document copies.
inline const QString kWorksKey = QStringLiteral("penvale:works-v1");
inline const QString kLegacyDocKey = QStringLiteral("penvale:doc-v1");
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
  QString kind = QStringLiteral("novel");
  QString cover;
  QString status = QStringLiteral("normal");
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

/// One chapter's text as its row holds it.
struct ChapterText {
  QString id;
  QString content;
  qint64 updatedAt = 0;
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
  static QString docKey(const QString& workId) { return QStringLiteral("penvale:doc-v1:") + workId; }

  void ensureWorks();
  QList<WorkInfo> listWorks();
  QHash<QString, WorkHealth> workHealth();

  TitleCheck assertTitleFree(const QString& title, const QString& ignoreId = {});
  /// New work id, or empty with `error` set (title taken or empty, or the row not written).
  QString createWork(const QString& title, const QString& kind = QStringLiteral("novel"),
                     QString* error = nullptr);
  bool renameWork(const QString& workId, const QString& title, QString* error = nullptr);
  /// False (with `error` set) when the row could not be changed.
  bool setWorkStatus(const QString& workId, const QString& status, QString* error = nullptr);
  void updateWorkMeta(const QString& workId, std::optional<QString> kind, std::optional<QString> cover);
  void setWorkClass(const QString& workId, const WorkClass& cls);
  WorkClass getWorkClass(const QString& workId);
  /// Deletes every row and key–value entry of the work in one transaction.
  bool purgeWork(const QString& workId, QString* error = nullptr);

  /// The work's document, with any newer text from a key–value copy taken in and written
  /// back; nullopt when the work has no structure or it cannot be read.
  std::optional<WorkDoc> loadWorkDoc(const QString& workId = kDefaultWorkId);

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

  /// A new work from imported volumes (ids of volumes and chapters are ignored and made
  /// new), written in one transaction: the work appears whole or not at all. A taken
  /// title gets the free one. New work id, or empty with `error` set.
  QString importParsedWork(const QString& title, const QString& kind, const QList<Volume>& volumes,
                           QString* error = nullptr);
  /// Appends imported volumes to a work: a volume whose trimmed title equals an existing
  /// one's goes to the end of that volume, others are added at the end. Reads the work
  /// from the database at the call (flush any pending save first) and writes only the
  /// new chapters and the structure, in one transaction; existing chapters are untouched.
  AppendOutcome appendParsedVolumes(const QString& workId, const QList<Volume>& volumes);

  void deleteChapterRow(const QString& chapterId, qint64 at = 0);
  /// Tombstones the live rows of a volume; limited to one work when `workId` is given.
  void deleteVolumeRows(const QString& volId, const QString& workId = {});
  QList<ChapterTombstone> listTombstones(const QString& workId = kDefaultWorkId);
  void saveTombstones(const QString& workId, const QList<ChapterTombstone>& tombstones);
  void reviveChapter(const QString& chapterId);
  void purgeOldTombstones(int days = 90, const QString& workId = kDefaultWorkId);
  int purgeOldEntityTombstones(int days = 90, std::optional<QString> workId = std::nullopt);
  void clearWork(const QString& workId = kDefaultWorkId);

  /// A restore: in one transaction removes every chapter row of the work (deletion records
  /// included) and, with `dropBook`, its structure row; writes `doc`; adds `tombstones` back;
  /// then runs `extra` (assets, foreshadows) on the same connection. All or nothing: false
  /// with `error` and the work as it was. The key–value copy of the work is dropped on
  /// success, so it cannot overrule the restored rows at the next load.
  bool replaceWork(const QString& workId, const WorkDoc& doc, const QList<ChapterTombstone>& tombstones,
                   bool dropBook, const std::function<bool(sql::Connection& db, QString* error)>& extra,
                   QString* error);

  /// Called after a work was purged (caches of per-work state drop it).
  void setPurgeListener(std::function<void(const QString& workId)> listener);

 private:
  enum class Part { Chapter, Structure, All };

  QString fallback(Part part, const WorkDoc& doc, const QString& workId, const Chapter* chapter,
                   const QString& error);
  void previewWrite(WorkDoc doc, const QString& workId, const Chapter* chapter);
  std::optional<WorkDoc> loadPreview(const QString& workId);
  QList<WorkInfo> previewList();
  void storePreviewList(const QList<WorkInfo>& list);
  bool updatePreviewRecord(const QString& workId, const std::function<void(WorkInfo&)>& change);
  void removeWorkKeys(const QString& workId);

  LibraryDb& db_;
  KvStore& kv_;
  const Clock& clock_;
  std::function<void(const QString&)> purgeListener_;
};

}  // namespace penvale
