/*
 * Implements the chapter tree's and story map's edits as functions that copy the work document and
 * return a `DocChange`, never touching storage. Each operation looks its target up by id. It
 * returns `unchanged` (a copy with `changed` false and the caller's current chapter) when the
 * target is missing or the edit would do nothing. Otherwise it edits the copy made by `start`. The
 * ask functions only build texts and run before the operation of the same name.
 */
#include "logic/workspace/doc_ops.h"

#include "core/ids.h"
#include "core/text.h"
#include "logic/workspace/numbering.h"

namespace penvale::docops {

namespace {

// The current id is carried over from the context, so `currentChanged` is false unless an
// operation sets it.
DocChange unchanged(const WorkDoc& doc, const OpContext& ctx) {
  DocChange c;
  c.doc = doc;
  c.currentId = ctx.currentId;
  return c;
}

DocChange start(const WorkDoc& doc, const OpContext& ctx) {
  DocChange c = unchanged(doc, ctx);
  c.changed = true;
  return c;
}

// An empty first volume gives an empty id here even when later volumes hold chapters;
// `firstChapterOfWork` below skips empty volumes instead.
QString firstChapterOfFirstVolume(const WorkDoc& doc) {
  if (doc.volumes.isEmpty() || doc.volumes.first().chapters.isEmpty()) return {};
  return doc.volumes.first().chapters.first().id;
}

QString firstChapterOfWork(const WorkDoc& doc) {
  for (const Volume& v : doc.volumes) {
    if (!v.chapters.isEmpty()) return v.chapters.first().id;
  }
  return {};
}

// An empty string also counts as blank.
bool isBlank(const QString& s) {
  for (QChar c : s) {
    if (!c.isSpace()) return false;
  }
  return true;
}

// Without an id source, the id is built from `nowMs` alone with a fixed "-0" suffix.
QString newVolumeId(const OpContext& ctx) {
  return ctx.ids ? ctx.ids->volume(ctx.nowMs) : QStringLiteral("vol-%1-0").arg(ctx.nowMs);
}

QString newChapterId(const OpContext& ctx) {
  return ctx.ids ? ctx.ids->chapter(ctx.nowMs) : QStringLiteral("ch-%1-0").arg(ctx.nowMs);
}

// Volume deletion shared by the tree and the story map: every chapter the document holds in
// it is tombstoned by id, since a stored row's volume id may be stale.
DocChange removeVolume(const WorkDoc& doc, const QString& volumeId, const OpContext& ctx, bool mapRule) {
  const int vi = findVolume(doc, volumeId);
  if (vi < 0) return unchanged(doc, ctx);
  DocChange c = start(doc, ctx);
  const Volume gone = c.doc.volumes.takeAt(vi);
  bool currentInside = false;
  for (const Chapter& ch : gone.chapters) {
    c.tombstones << ch.id;
    if (ch.id == ctx.currentId) currentInside = true;
  }
  c.removedVolumeId = gone.id;
  // The story map moves the current chapter only when it was inside the removed volume, to the
  // first chapter of any volume. The tree re-checks whether the current chapter still exists, even
  // if it was missing before, and otherwise takes the first chapter of the first volume, which may
  // give an empty id.
  if (mapRule) {
    if (currentInside) c.currentId = firstChapterOfWork(c.doc);
  } else if (!findChapter(c.doc, ctx.currentId).found()) {
    c.currentId = firstChapterOfFirstVolume(c.doc);
  }
  return c;
}

}  // namespace

ChapterPos findChapter(const WorkDoc& doc, const QString& chapterId) {
  // An empty id is reported as not found without scanning, so no chapter is ever matched by an
  // empty current id.
  if (chapterId.isEmpty()) return {};
  for (int v = 0; v < doc.volumes.size(); ++v) {
    const auto& chapters = doc.volumes[v].chapters;
    for (int i = 0; i < chapters.size(); ++i) {
      if (chapters[i].id == chapterId) return {v, i};
    }
  }
  return {};
}

int findVolume(const WorkDoc& doc, const QString& volumeId) {
  for (int v = 0; v < doc.volumes.size(); ++v) {
    if (doc.volumes[v].id == volumeId) return v;
  }
  return -1;
}

Ask askMergeNext(const WorkDoc& doc, const QString& chapterId, bool script) {
  const ChapterPos p = findChapter(doc, chapterId);
  // A missing chapter gives an Ask with neither text set, so the caller goes straight to the
  // operation.
  if (!p.found()) return {};
  const auto& chapters = doc.volumes[p.volume].chapters;
  const QString& title = chapters[p.index].title;
  // Merging never crosses volumes: the last chapter of a volume is refused. In the question, %1 is
  // the next chapter's title and %2 this one's, which the merge keeps.
  if (p.index + 1 >= chapters.size()) {
    return {QStringLiteral("「%1」后面没有可以合并的%2了。").arg(title, numbering::unitWord(script)), {}};
  }
  return {{},
          QStringLiteral(
              "把「%1」并进「%2」？\n\n两章正文会接在一起，只留一章（标题用「%2」）；合并前自动备份整书。")
              .arg(chapters[p.index + 1].title, title)};
}

Ask askChapterToVolume(const WorkDoc& doc, const QString& chapterId, int direction) {
  const ChapterPos p = findChapter(doc, chapterId);
  if (!p.found()) return {};
  // Any direction that is not negative, zero included, means the next volume.
  const int target = p.volume + (direction < 0 ? -1 : 1);
  if (target < 0) return {QStringLiteral("这已经是第一卷了，没法再往上挪。"), {}};
  if (target >= doc.volumes.size()) return {QStringLiteral("这已经是最后一卷了，没法再往下挪。"), {}};
  return {{},
          QStringLiteral("把「%1」移到「%2」的末尾？")
              .arg(doc.volumes[p.volume].chapters[p.index].title, doc.volumes[target].title)};
}

Ask askDeleteVolume(const WorkDoc& doc, const QString& volumeId, bool script) {
  const int vi = findVolume(doc, volumeId);
  // A missing or empty volume gives an empty Ask, so an empty volume is deleted without a
  // question.
  if (vi < 0 || doc.volumes[vi].chapters.isEmpty()) return {};
  return {{},
          QStringLiteral("「%1」下还有 %2 %3，删除后不可恢复，确定删除整卷？")
              .arg(doc.volumes[vi].title)
              .arg(doc.volumes[vi].chapters.size())
              .arg(numbering::unitWord(script))};
}

Ask askDeleteChapter(const WorkDoc& doc, const QString& chapterId) {
  const ChapterPos p = findChapter(doc, chapterId);
  if (!p.found()) return {};
  const Chapter& ch = doc.volumes[p.volume].chapters[p.index];
  // Chapters with no characters are deleted without asking.
  if (ch.chars <= 0) return {};
  return {{},
          QStringLiteral(
              "「%1」有 %2 "
              "字，确定删除？\n\n删除会同步到云端：别的设备下次同步也会删掉这一章。本机的自动备份里还留着。")
              .arg(ch.title)
              .arg(ch.chars)};
}

DocChange addChapter(const WorkDoc& doc, const QString& volumeId, const OpContext& ctx) {
  const int vi = findVolume(doc, volumeId);
  if (vi < 0) return unchanged(doc, ctx);
  // Fallback is one more than the chapters in all volumes up to the target. Example: volumes
  // holding 3 and 4 chapters, adding to the second gives 8. It is handed to `nextChapterNumber` as
  // its fallback.
  int fallback = 1;
  for (int v = 0; v <= vi; ++v) fallback += int(doc.volumes[v].chapters.size());
  const int n = numbering::nextChapterNumber(doc, fallback);
  DocChange c = start(doc, ctx);
  Chapter ch;
  ch.id = newChapterId(ctx);
  ch.title = numbering::chapterTitle(n, numbering::numberingStyle(doc), ctx.script);
  ch.updatedAt = ctx.nowMs;
  // The new chapter goes at the end of its volume and becomes current.
  c.doc.volumes[vi].chapters.append(ch);
  c.currentId = ch.id;
  return c;
}

DocChange addChapterNearCurrent(const WorkDoc& doc, const OpContext& ctx) {
  const ChapterPos p = findChapter(doc, ctx.currentId);
  if (p.found()) return addChapter(doc, doc.volumes[p.volume].id, ctx);
  // With no current chapter found, the last volume takes it; a work with no volumes is left
  // unchanged.
  if (doc.volumes.isEmpty()) return unchanged(doc, ctx);
  return addChapter(doc, doc.volumes.last().id, ctx);
}

DocChange addVolume(const WorkDoc& doc, const OpContext& ctx) {
  DocChange c = start(doc, ctx);
  Volume v;
  v.id = newVolumeId(ctx);
  // The number is the count before appending plus one, so a work with two volumes gets the third
  // numeral.
  v.title = QStringLiteral("第%1卷 · 未命名").arg(numbering::chineseNumeral(int(doc.volumes.size()) + 1));
  c.doc.volumes.append(v);
  return c;
}

DocChange renameVolume(const WorkDoc& doc, const QString& volumeId, const QString& text,
                       const OpContext& ctx) {
  const int vi = findVolume(doc, volumeId);
  const QString t = text.trimmed();
  // The text is trimmed first; blank text or the same title leaves the document unchanged, so
  // nothing is saved.
  if (vi < 0 || t.isEmpty() || t == doc.volumes[vi].title) return unchanged(doc, ctx);
  DocChange c = start(doc, ctx);
  c.doc.volumes[vi].title = t;
  return c;
}

DocChange renameChapter(const WorkDoc& doc, const QString& chapterId, const QString& text,
                        const OpContext& ctx) {
  const ChapterPos p = findChapter(doc, chapterId);
  const QString t = text.trimmed();
  if (!p.found() || t.isEmpty() || t == doc.volumes[p.volume].chapters[p.index].title) {
    return unchanged(doc, ctx);
  }
  DocChange c = start(doc, ctx);
  c.doc.volumes[p.volume].chapters[p.index].title = t;
  // A stored row's title wins over the structure on load: the row is written now.
  c.writeChapterId = chapterId;
  return c;
}

DocChange duplicateChapter(const WorkDoc& doc, const QString& chapterId, const OpContext& ctx) {
  const ChapterPos p = findChapter(doc, chapterId);
  if (!p.found()) return unchanged(doc, ctx);
  DocChange c = start(doc, ctx);
  // The copy keeps the content and character count, gets a new id and a suffixed title, sits right
  // after the source, and becomes current.
  Chapter copy = doc.volumes[p.volume].chapters[p.index];
  copy.id = newChapterId(ctx);
  copy.title += QStringLiteral("（副本）");
  copy.updatedAt = ctx.nowMs;
  c.doc.volumes[p.volume].chapters.insert(p.index + 1, copy);
  c.currentId = copy.id;
  return c;
}

DocChange moveChapter(const WorkDoc& doc, const QString& chapterId, int direction, const OpContext& ctx) {
  const ChapterPos p = findChapter(doc, chapterId);
  if (!p.found()) return unchanged(doc, ctx);
  const int to = p.index + (direction < 0 ? -1 : 1);
  // Moves stay inside the volume: the first chapter moving up or the last moving down is left
  // unchanged.
  if (to < 0 || to >= doc.volumes[p.volume].chapters.size()) return unchanged(doc, ctx);
  DocChange c = start(doc, ctx);
  c.doc.volumes[p.volume].chapters.swapItemsAt(p.index, to);
  return c;
}

QString mergedContent(const QString& first, const QString& second) {
  QStringList parts;
  // Blank sides are dropped, so there is a separator only when both have text; two blank contents
  // give an empty string.
  for (const QString& s : {first, second}) {
    if (!isBlank(s)) parts << s;
  }
  return parts.join(QStringLiteral("<p></p>"));
}

DocChange mergeNext(const WorkDoc& doc, const QString& chapterId, const OpContext& ctx) {
  const ChapterPos p = findChapter(doc, chapterId);
  if (!p.found() || p.index + 1 >= doc.volumes[p.volume].chapters.size()) return unchanged(doc, ctx);
  DocChange c = start(doc, ctx);
  auto& chapters = c.doc.volumes[p.volume].chapters;
  // The later chapter is taken first, so `p.index` still points at the chapter that stays.
  const Chapter next = chapters.takeAt(p.index + 1);
  Chapter& merged = chapters[p.index];
  merged.content = mergedContent(merged.content, next.content);
  merged.chars = text::chapterChars(merged.content);
  merged.updatedAt = ctx.nowMs;
  c.tombstones << next.id;
  // The owner is asked for a forced whole-work backup before storing, since the next chapter's row
  // is tombstoned.
  c.backupFirst = true;
  // The current chapter moves to the merged one only when there was none or it was the removed
  // chapter. The editor reloads only when the merged chapter is current afterwards.
  if (ctx.currentId.isEmpty() || ctx.currentId == next.id) c.currentId = merged.id;
  c.writeChapterId = merged.id;
  c.reloadEditor = c.currentId == merged.id;
  return c;
}

DocChange chapterToVolume(const WorkDoc& doc, const QString& chapterId, int direction, const OpContext& ctx) {
  const ChapterPos p = findChapter(doc, chapterId);
  if (!p.found()) return unchanged(doc, ctx);
  const int target = p.volume + (direction < 0 ? -1 : 1);
  if (target < 0 || target >= doc.volumes.size()) return unchanged(doc, ctx);
  DocChange c = start(doc, ctx);
  // The chapter goes to the end of the neighbouring volume with its id kept, so nothing is
  // tombstoned and the current chapter stays.
  c.doc.volumes[target].chapters.append(c.doc.volumes[p.volume].chapters.takeAt(p.index));
  return c;
}

DocChange moveVolume(const WorkDoc& doc, const QString& volumeId, int direction, const OpContext& ctx) {
  const int vi = findVolume(doc, volumeId);
  if (vi < 0) return unchanged(doc, ctx);
  const int to = vi + (direction < 0 ? -1 : 1);
  if (to < 0 || to >= doc.volumes.size()) return unchanged(doc, ctx);
  DocChange c = start(doc, ctx);
  c.doc.volumes.swapItemsAt(vi, to);
  return c;
}

DocChange deleteVolume(const WorkDoc& doc, const QString& volumeId, const OpContext& ctx) {
  return removeVolume(doc, volumeId, ctx, false);
}

DocChange deleteChapter(const WorkDoc& doc, const QString& chapterId, const OpContext& ctx) {
  const ChapterPos p = findChapter(doc, chapterId);
  if (!p.found()) return unchanged(doc, ctx);
  DocChange c = start(doc, ctx);
  // Only the deleted chapter's id is tombstoned. The current chapter moves only when it was the
  // deleted one.
  c.doc.volumes[p.volume].chapters.removeAt(p.index);
  c.tombstones << chapterId;
  if (ctx.currentId == chapterId) c.currentId = firstChapterOfFirstVolume(c.doc);
  return c;
}

DocChange mapReorderChapter(const WorkDoc& doc, const QString& volumeId, const QString& chapterId,
                            const QString& targetId, const OpContext& ctx) {
  const int vi = findVolume(doc, volumeId);
  // Both chapters must sit in the given volume. `QList::move` puts the chapter at the target's
  // index: in [a,b,c,d], moving a onto d gives [b,c,d,a], and moving d onto a gives [d,a,b,c].
  if (vi < 0 || chapterId == targetId) return unchanged(doc, ctx);
  const auto& chapters = doc.volumes[vi].chapters;
  int from = -1;
  int to = -1;
  for (int i = 0; i < chapters.size(); ++i) {
    if (chapters[i].id == chapterId) from = i;
    if (chapters[i].id == targetId) to = i;
  }
  if (from < 0 || to < 0) return unchanged(doc, ctx);
  DocChange c = start(doc, ctx);
  c.doc.volumes[vi].chapters.move(from, to);
  return c;
}

DocChange mapRenameVolume(const WorkDoc& doc, const QString& volumeId, const QString& text,
                          const OpContext& ctx) {
  // The tree's rename is reused; the status is set only when the title changed.
  DocChange c = renameVolume(doc, volumeId, text, ctx);
  if (c.changed) c.status = QStringLiteral("卷名已改");
  return c;
}

DocChange mapAddVolume(const WorkDoc& doc, const OpContext& ctx) {
  // This differs from the tree's `addVolume` only in the title, which has no "未命名" suffix, and in
  // the status text.
  DocChange c = start(doc, ctx);
  Volume v;
  v.id = newVolumeId(ctx);
  v.title = QStringLiteral("第%1卷").arg(numbering::chineseNumeral(int(doc.volumes.size()) + 1));
  c.doc.volumes.append(v);
  c.status = QStringLiteral("新建了一卷");
  return c;
}

DocChange mapDeleteVolume(const WorkDoc& doc, const QString& volumeId, const OpContext& ctx) {
  DocChange c = removeVolume(doc, volumeId, ctx, true);
  if (c.changed) c.status = QStringLiteral("删掉了一卷");
  return c;
}

QString headLine(const WorkDoc& doc, bool script) {
  qint64 total = 0;
  int n = 0;
  for (const Volume& v : doc.volumes) {
    n += int(v.chapters.size());
    for (const Chapter& ch : v.chapters) total += ch.chars;
  }
  // Totals from 10000 are shown in units of ten thousand with one decimal: 12345 gives "1.2 万",
  // while 9999 stays "9999".
  const QString amount = total >= 10000
                             ? QString::number(double(total) / 10000.0, 'f', 1) + QStringLiteral(" 万")
                             : QString::number(total);
  return QStringLiteral("%1 %2 · %3字").arg(n).arg(numbering::unitWord(script), amount);
}

FinderResult findChapters(const WorkDoc& doc, const QString& text, bool script, int limit) {
  FinderResult r;
  const QString needle = text.trimmed().toLower();
  if (needle.isEmpty()) return r;
  // Numbers run 1-based over the whole work without restarting per volume, and every chapter
  // advances the count, matched or not.
  int no = 0;
  for (const Volume& v : doc.volumes) {
    for (const Chapter& ch : v.chapters) {
      ++no;
      // The number match is a substring match: the text "1" finds chapters 1, 10 and 21 as well as
      // titles containing "1".
      if (!ch.title.toLower().contains(needle) && !QString::number(no).contains(needle)) continue;
      ++r.total;
      // `total` counts every match while `rows` stops at `limit`; the headline then notes that
      // only the first `limit` are listed.
      if (r.rows.size() < limit) r.rows.append({ch.id, v.title, no, ch.title});
    }
  }
  const QString unit = numbering::unitWord(script);
  if (r.total == 0) {
    r.headline = QStringLiteral("没有匹配的%1名").arg(unit);
  } else {
    r.headline = QStringLiteral("找到 %1 个%2").arg(r.total).arg(unit);
    if (r.total > limit) r.headline += QStringLiteral("，只列前 %1").arg(limit);
  }
  return r;
}

QString finderPlaceholder(bool script) {
  return QStringLiteral("找%1名（支持一个字）").arg(numbering::unitWord(script));
}

QString finderNumberLabel(int number, bool script) {
  return QStringLiteral("第 %1 %2").arg(number).arg(numbering::unitWord(script));
}

QString sceneLabel(const QString& header) {
  qsizetype i = 0;
  // At most one leading "△" is skipped; a second one stays in the label.
  if (i < header.size() && header[i] == QChar(0x25B3)) ++i;
  while (i < header.size() && (header[i].isSpace() || header[i] == QChar(0x3000))) ++i;
  const QString rest = header.mid(i).trimmed();
  return rest.isEmpty() ? QStringLiteral("未命名场景") : rest;
}

}  // namespace penvale::docops
