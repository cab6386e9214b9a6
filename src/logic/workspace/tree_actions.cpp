#include "logic/workspace/tree_actions.h"

#include "logic/outline/outline_rules.h"
#include "logic/workspace/app.h"
#include "logic/workspace/app_context.h"
#include "store/outlinestore.h"
#include "store/workstore.h"

namespace penvale {

TreeActions::TreeActions(AppContext& context, QObject* parent)
    : QObject(parent),
      app_(context.session()),
      ctx_(context),
      prompter_(context.prompter()),
      safety_(&context.safetyHooks()) {}

docops::OpContext TreeActions::context() {
  // A count the editor reported but App has not applied yet belongs in the document the
  // operation starts from, or the new document would carry the old count.
  app_.applyPendingCount();
  docops::OpContext ctx;
  ctx.nowMs = ctx_.clock().nowMs();
  ctx.ids = &ids_;
  ctx.script = app_.kind() == QLatin1String("script");
  ctx.currentId = app_.currentChapterId();
  return ctx;
}

bool TreeActions::ask(const docops::Ask& a) {
  if (!a.alert.isEmpty()) {
    prompter_.alert(a.alert);
    return false;
  }
  return a.confirm.isEmpty() || prompter_.confirm(a.confirm);
}

void TreeActions::apply(const docops::DocChange& change) {
  if (!change.changed) return;
  const docops::DocChange c = change;
  app_.changeDoc([&c](WorkDoc& doc) { doc = c.doc; });
  const qint64 now = ctx_.clock().nowMs();
  bool recorded = true;
  for (const QString& id : c.tombstones) recorded = ctx_.works().deleteChapterRow(id, now) && recorded;
  // The chapters are out of the structure all the same; only their deletion records are missing.
  if (!recorded) prompter_.alert(QStringLiteral("删掉的章节没能记入数据库的删除记录。"));
  // Only the current chapter is written by the autosave; this one is written now.
  if (!c.writeChapterId.isEmpty()) app_.writeChapter(c.writeChapterId);
  if (c.currentId != app_.currentChapterId()) app_.selectChapter(c.currentId);
  if (c.reloadEditor) {
    if (const Chapter* cur = app_.currentChapter()) Q_EMIT editorReload(cur->content);
  }
}

void TreeActions::select(const QString& chapterId) { app_.selectChapter(chapterId); }

void TreeActions::create(const QString& volumeId) {
  const auto ctx = context();
  apply(docops::addChapter(app_.doc(), volumeId, ctx));
}

void TreeActions::createNearCurrent() {
  const auto ctx = context();
  apply(docops::addChapterNearCurrent(app_.doc(), ctx));
}

void TreeActions::remove(const QString& chapterId) {
  const auto ctx = context();
  if (!ask(docops::askDeleteChapter(app_.doc(), chapterId))) return;
  apply(docops::deleteChapter(app_.doc(), chapterId, ctx));
}

void TreeActions::createVolume() {
  const auto ctx = context();
  apply(docops::addVolume(app_.doc(), ctx));
}

void TreeActions::renameVolume(const QString& volumeId, const QString& text) {
  const auto ctx = context();
  apply(docops::renameVolume(app_.doc(), volumeId, text, ctx));
}

void TreeActions::renameChapter(const QString& chapterId, const QString& text) {
  const auto ctx = context();
  const auto change = docops::renameChapter(app_.doc(), chapterId, text, ctx);
  if (!change.changed) return;
  // App writes a renamed chapter's row itself, whichever chapter is current.
  const auto pos = docops::findChapter(change.doc, chapterId);
  app_.renameChapter(chapterId, change.doc.volumes[pos.volume].chapters[pos.index].title);
}

void TreeActions::duplicate(const QString& chapterId) {
  // The copy carries the text, which may still be on its way.
  if (!app_.ensureChapterText(chapterId)) return;
  const auto ctx = context();
  apply(docops::duplicateChapter(app_.doc(), chapterId, ctx));
}

void TreeActions::move(const QString& chapterId, int direction) {
  const auto ctx = context();
  apply(docops::moveChapter(app_.doc(), chapterId, direction, ctx));
}

void TreeActions::mergeNext(const QString& chapterId) {
  // A merge carries two texts and backs up the whole work first: it waits for the whole text.
  if (!app_.wholeTextReady()) {
    app_.whenWholeText(this, [this, chapterId] { mergeNext(chapterId); });
    return;
  }
  const auto ctx = context();
  if (!ask(docops::askMergeNext(app_.doc(), chapterId, ctx.script))) return;
  const auto change = docops::mergeNext(app_.doc(), chapterId, ctx);
  // The whole work is backed up before two chapters become one; a failed backup does not stop it.
  if (change.changed && change.backupFirst && safety_) safety_->autoBackup(app_.workId(), app_.doc(), true);
  apply(change);
}

void TreeActions::chapterToVolume(const QString& chapterId, int direction) {
  const auto ctx = context();
  if (!ask(docops::askChapterToVolume(app_.doc(), chapterId, direction))) return;
  apply(docops::chapterToVolume(app_.doc(), chapterId, direction, ctx));
}

void TreeActions::volumeMove(const QString& volumeId, int direction) {
  const auto ctx = context();
  apply(docops::moveVolume(app_.doc(), volumeId, direction, ctx));
}

void TreeActions::deleteVolume(const QString& volumeId) {
  const auto ctx = context();
  if (!ask(docops::askDeleteVolume(app_.doc(), volumeId, ctx.script))) return;
  apply(docops::deleteVolume(app_.doc(), volumeId, ctx));
}

void TreeActions::mapReorder(const QString& volumeId, const QString& fromId, const QString& toId) {
  const auto ctx = context();
  apply(docops::mapReorderChapter(app_.doc(), volumeId, fromId, toId, ctx));
}

QString TreeActions::mapRenameVolume(const QString& volumeId, const QString& text) {
  const auto ctx = context();
  const auto change = docops::mapRenameVolume(app_.doc(), volumeId, text, ctx);
  apply(change);
  return change.status;
}

QString TreeActions::mapAddVolume() {
  const auto ctx = context();
  const auto change = docops::mapAddVolume(app_.doc(), ctx);
  apply(change);
  return change.status;
}

QString TreeActions::mapDeleteVolume(const QString& volumeId) {
  const auto ctx = context();
  const int vi = docops::findVolume(app_.doc(), volumeId);
  if (vi < 0) return {};
  const Volume gone = app_.doc().volumes.at(vi);
  const auto change = docops::mapDeleteVolume(app_.doc(), volumeId, ctx);
  if (!change.changed) return {};
  apply(change);
  // The chapters are tombstoned; what the outline held about them goes with them.
  QJsonObject state = ctx_.outlines().getOutline(app_.workId());
  outline::dropVolume(state, gone);
  ctx_.outlines().putOutline(app_.workId(), state);
  return change.status;
}

}  // namespace penvale
