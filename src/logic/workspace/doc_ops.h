#pragma once
// The document operations of the chapter tree and the story map as pure functions over the
// work document. Each returns the new document and what the owner must do about it (which
// rows to tombstone, which chapter to write at once, what becomes current), so that the
// owner saves only what changed. Questions and refusals are returned as texts, never shown.
#include <QList>
#include <QString>
#include <QStringList>

#include "core/workdoc.h"

namespace penvale::ids {
class EditorIds;
}

namespace penvale::docops {

/// Where a chapter sits; -1 when absent.
struct ChapterPos {
  int volume = -1;
  int index = -1;
  bool found() const { return volume >= 0; }
};
ChapterPos findChapter(const WorkDoc& doc, const QString& chapterId);
int findVolume(const WorkDoc& doc, const QString& volumeId);

/// What the caller needs besides the operation: the time, the id source, the work's kind and
/// which chapter is current.
struct OpContext {
  qint64 nowMs = 0;
  ids::EditorIds* ids = nullptr;
  bool script = false;
  QString currentId;
};

struct DocChange {
  WorkDoc doc;
  bool changed = false;       // false: nothing happened, the document is as it was
  QString currentId;          // the current chapter afterwards (may be empty)
  QStringList tombstones;     // chapter rows to tombstone
  QString writeChapterId;     // a chapter whose row must be written at once
  bool backupFirst = false;   // a forced whole-work backup before the change is stored
  bool reloadEditor = false;  // the current chapter's content changed under the editor
  QString removedVolumeId;    // a volume that left the document
  QString status;             // save status text for the story map's operations
  bool currentChanged(const OpContext& ctx) const { return currentId != ctx.currentId; }
};

/// Before an operation: `alert` set means refuse with that text; `confirm` set means ask first.
struct Ask {
  QString alert;
  QString confirm;
  bool operator==(const Ask&) const = default;
};

// Questions of the tree, asked before the operation of the same name.
Ask askMergeNext(const WorkDoc& doc, const QString& chapterId, bool script);
Ask askChapterToVolume(const WorkDoc& doc, const QString& chapterId, int direction);
Ask askDeleteVolume(const WorkDoc& doc, const QString& volumeId, bool script);
Ask askDeleteChapter(const WorkDoc& doc, const QString& chapterId);

// Operations of the tree's events.
DocChange addChapter(const WorkDoc& doc, const QString& volumeId, const OpContext& ctx);
/// The status bar's new chapter: the volume of the current chapter, else the last volume.
DocChange addChapterNearCurrent(const WorkDoc& doc, const OpContext& ctx);
DocChange addVolume(const WorkDoc& doc, const OpContext& ctx);
DocChange renameVolume(const WorkDoc& doc, const QString& volumeId, const QString& text,
                       const OpContext& ctx);
DocChange renameChapter(const WorkDoc& doc, const QString& chapterId, const QString& text,
                        const OpContext& ctx);
DocChange duplicateChapter(const WorkDoc& doc, const QString& chapterId, const OpContext& ctx);
DocChange moveChapter(const WorkDoc& doc, const QString& chapterId, int direction, const OpContext& ctx);
DocChange mergeNext(const WorkDoc& doc, const QString& chapterId, const OpContext& ctx);
DocChange chapterToVolume(const WorkDoc& doc, const QString& chapterId, int direction, const OpContext& ctx);
DocChange moveVolume(const WorkDoc& doc, const QString& volumeId, int direction, const OpContext& ctx);
DocChange deleteVolume(const WorkDoc& doc, const QString& volumeId, const OpContext& ctx);
DocChange deleteChapter(const WorkDoc& doc, const QString& chapterId, const OpContext& ctx);

// Volume operations of the story map.
DocChange mapReorderChapter(const WorkDoc& doc, const QString& volumeId, const QString& chapterId,
                            const QString& targetId, const OpContext& ctx);
DocChange mapRenameVolume(const WorkDoc& doc, const QString& volumeId, const QString& text,
                          const OpContext& ctx);
DocChange mapAddVolume(const WorkDoc& doc, const OpContext& ctx);
DocChange mapDeleteVolume(const WorkDoc& doc, const QString& volumeId, const OpContext& ctx);

/// Contents joined for a merge: the non-blank ones with one empty paragraph between them.
QString mergedContent(const QString& first, const QString& second);

// The tree's texts.
/// "{n} {unit} · {total}字", totals of 10000 and more as "{x.x} 万".
QString headLine(const WorkDoc& doc, bool script);

struct FinderRow {
  QString chapterId;
  QString volumeTitle;
  int number = 0;  // 1-based over the whole work
  QString title;
};

struct FinderResult {
  int total = 0;
  QList<FinderRow> rows;  // at most the limit
  QString headline;       // "找到 …" or "没有匹配的…名"
};

inline constexpr int kFinderLimit = 120;

/// Chapters whose lower-cased title contains the lower-cased text or whose number (as digits)
/// contains it. A blank text finds nothing and has an empty headline.
FinderResult findChapters(const WorkDoc& doc, const QString& text, bool script, int limit = kFinderLimit);
QString finderPlaceholder(bool script);
/// "第 {no} {unit}".
QString finderNumberLabel(int number, bool script);

/// A scene row's label: the header without its leading "△" and spaces, "未命名场景" when blank.
QString sceneLabel(const QString& header);
inline const QString kNoScenes = QStringLiteral("这一集还没有场景，正文里以「△」开头的行会被认成一场");
inline const QString kAddScene = QStringLiteral("＋ 在末尾新建一场");

}  // namespace penvale::docops
