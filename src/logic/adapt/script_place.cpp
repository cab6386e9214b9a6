/*
 * Connects the script tools to the open App session. sourceBookOf copies the work's chapter list
 * and hands out a reader that fetches a chapter's block text later through the session.
 * placeScript turns cleaned script text into HTML with scriptToHtml. It then either inserts a new
 * chapter after the source chapter, or replaces or appends to the chosen chapter through the
 * session's current-text path, saving at once. newEpisodeTitle and replaceQuestion build the new
 * chapter's title and the question asked before a replace.
 */
#include "logic/adapt/script_place.h"

#include <QLocale>
#include <QPointer>

#include "core/clock.h"
#include "core/ids.h"
#include "core/text.h"
#include "logic/adapt/script_format.h"
#include "logic/search/block_text.h"
#include "logic/workspace/app.h"
#include "logic/workspace/app_context.h"

namespace penvale::adapt {

SourceBook sourceBookOf(App& app) {
  SourceBook book;
  book.workId = app.workId();
  book.title = app.doc().title;
  book.script = app.kind() == QLatin1String("script");
  book.currentId = app.currentChapterId();
  // Temporary chapters are left out, and each chapter's character count is the stored value, not
  // recomputed.
  for (const Volume& v : app.doc().volumes)
    for (const Chapter& c : v.chapters)
      if (!c.temporary) book.chapters << SourceChapter{c.id, c.title, c.chars};
  // The reader may run long after this returns. The QPointer makes it return empty once the App is
  // destroyed, and the captured workId makes it return empty if the session has opened another
  // work since.
  QPointer<App> session(&app);
  const QString workId = book.workId;
  book.blockText = [session, workId](const QString& id) -> QString {
    // A chapter whose text cannot be loaded reads as empty, the same as an unknown id.
    if (!session || session->workId() != workId || !session->ensureChapterText(id)) return QString();
    const Chapter* c = session->findChapter(id);
    return c ? session->blockTexts().get(c->id, c->content) : QString();
  };
  return book;
}

QString newEpisodeTitle(bool script, int chapterCount, const QString& sourceTitle) {
  // chapterCount + 1: a work with 12 chapters titles the new one "第 13 集 · " followed by the
  // source title.
  if (script) return QStringLiteral("第 %1 集 · %2").arg(chapterCount + 1).arg(sourceTitle);
  return sourceTitle + QStringLiteral("（剧本）");
}

QString replaceQuestion(const QString& title, qint64 chars) {
  return QStringLiteral(
             "用剧本替换《%1》的正文？\n原 %2 字会被整章覆盖（旧内容仍在历史版本里，Ctrl+Z 也能撤回）。")
      .arg(title, QLocale(QLocale::English).toString(chars));
}

PlaceOutcome placeScript(AppContext& ctx, const ScriptApply& apply) {
  App& app = ctx.session();
  PlaceOutcome out;
  const QString html = scriptToHtml(apply.text);
  const Chapter* chosen = app.findChapter(apply.chapterId);
  // The chapter is checked and its text loaded before the empty-script check, so a vanished
  // chapter is reported even when the script is empty.
  if (!chosen || !app.ensureChapterText(apply.chapterId)) {
    out.message = QStringLiteral("这一章已经不在了，剧本没落进去");
    return out;
  }
  if (html.isEmpty()) {
    out.message = QStringLiteral("剧本是空的，没落进去");
    return out;
  }

  if (apply.mode == PlaceMode::NewEpisode) {
    const bool script = app.kind() == QLatin1String("script");
    Chapter ch;
    const qint64 now = ctx.clock().nowMs();
    ch.id = ids::storeId(QStringLiteral("c"), now);
    ch.title = newEpisodeTitle(script, app.doc().chapterCount(), chosen->title);
    ch.content = html;
    ch.chars = text::chapterChars(html);
    ch.updatedAt = now;
    const QString sourceId = apply.chapterId;
    // The new chapter goes right after the source chapter in that chapter's volume. If the source
    // is in no volume, it goes at the end of the last volume; with no volumes, nothing is
    // inserted.
    app.changeDoc([&](WorkDoc& doc) {
      for (Volume& v : doc.volumes) {
        for (int i = 0; i < v.chapters.size(); ++i) {
          if (v.chapters[i].id == sourceId) {
            v.chapters.insert(i + 1, ch);
            return;
          }
        }
      }
      if (doc.volumes.isEmpty()) return;
      doc.volumes.last().chapters.append(ch);
    });
    app.selectChapter(ch.id);
    // The new chapter and the structure in one transaction.
    if (!app.saveNow()) {
      // The chapter is already in the document, so its id is returned even though the save failed
      // and ok stays false.
      out.message = app.saveStatus();
      out.chapterId = ch.id;
      return out;
    }
    out.ok = true;
    out.chapterId = ch.id;
    out.message = QStringLiteral("已建成新") + app.unit();
    return out;
  }

  // Replace and append keep the old text as a version and in the editor's undo, move the
  // typing baseline so the script is not counted as typed, and save at once.
  const QString content = apply.mode == PlaceMode::Append ? chosen->content + html : html;
  // Append joins the old HTML and the new paragraphs; both modes write through the current
  // chapter, so it is selected first if needed.
  if (app.currentChapterId() != apply.chapterId) app.selectChapter(apply.chapterId);
  // selectChapter may not switch, and checking the current id again catches that before anything
  // is written.
  if (app.currentChapterId() != apply.chapterId) {
    out.message = QStringLiteral("这一章打不开，剧本没落进去");
    return out;
  }
  // Success needs both the replace and no save failure after it; the message is empty on success.
  out.ok = app.replaceCurrentText(content) && !app.saveFailed();
  out.chapterId = apply.chapterId;
  out.message = out.ok ? QString() : app.saveStatus();
  return out;
}

}  // namespace penvale::adapt
