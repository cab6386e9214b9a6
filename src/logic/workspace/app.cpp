#include "logic/workspace/app.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QFileInfo>

#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "logic/bible/highlight_terms.h"
#include "logic/search/block_text.h"
#include "logic/search/search.h"
#include "logic/workspace/app_context.h"
#include "logic/workspace/daily_stats.h"
#include "store/assetstore.h"
#include "store/kvstore.h"
#include "store/libdb.h"
#include "store/outlinestore.h"
#include "store/workstore.h"

namespace penvale {

namespace {

const QString kSaving = QStringLiteral("保存中…");
const QString kSaved = QStringLiteral("已保存");
const QString kSaveFailed = QStringLiteral("保存失败");
const QString kLoaded = QStringLiteral("已载入本地库");
const QString kVersionRestored = QStringLiteral("已恢复历史版本");
const QString kUnreadableWork = QStringLiteral("这部作品的数据读不出来，可能已损坏。");
const QString kDraftChapterGone = QStringLiteral("这一章已经不在作品里了，无法恢复。");
const QString kTakeBackFailed =
    QStringLiteral("本机副本里较新的内容没能写回数据库，副本已保留，下次打开时再试。");
const QString kDeleteChapterFailed = QStringLiteral("删除没能写入数据库，这一章先保留。");
const QString kClearWorkFailed = QStringLiteral("清空没能写入数据库，作品保持原样。");
const QString kBackupChapterGone =
    QStringLiteral("这一章在当前作品里已经不存在了（可能被删掉），不能只恢复它。");
const QString kTextUnreadable =
    QStringLiteral("有 %1 章的正文读不出来：这些章先不保存，备份和导出也要等它们读出来。");
const QString kChapterUnreadable = QStringLiteral("这一章的正文读不出来，先不打开它，以免空白覆盖原文。");
constexpr int kTombstoneDays = 90;
const QString kReplaceNotFound = QStringLiteral("全书没有找到「%1」");
const QString kReplaceDone =
    QStringLiteral("已替换 %1 处（%2 个%3）。\n替换前的整书备份：%4，如需还原可到「整书备份」恢复。");
const QString kReplaceNoBackup = QStringLiteral("替换前的整书备份没能写成，这次没有替换，全书保持原样。");
const QString kReplaceNotStored =
    QStringLiteral("已替换 %1 处（%2 个%3），但没能写进数据库：先存在本机副本里，下次打开这部作品时写回。");

QByteArray contentHash(const QString& html) {
  return QCryptographicHash::hash(html.toUtf8(), QCryptographicHash::Sha256);
}

}  // namespace

void SafetyHooks::backupBeforeChange(const QString&, const WorkDoc&, QObject* context,
                                     std::function<void(const std::optional<QString>&)> done) {
  if (done && context)
    QMetaObject::invokeMethod(
        context, [done] { done(std::nullopt); }, Qt::QueuedConnection);
}

App::App(AppContext& context, QObject* parent)
    : QObject(parent),
      ctx_(context),
      prompter_(context.prompter()),
      safety_(&context.safetyHooks()),
      counter_(context.counter()),
      drafts_(context.drafts()),
      blockTexts_(std::make_unique<search::BlockTextCache>()) {
  Scheduler& s = ctx_.scheduler();
  saveTimer_ = std::make_unique<Debouncer>(s, kSaveDelayMs, this, [this] { saveNow(); });
  countTimer_ = std::make_unique<Debouncer>(s, kCountDelayMs, this, [this] { applyPendingCount(); });
  drafts_.setSource([this](const QString& chapterId) { return draftOf(chapterId); });
  backupTimer_ = std::make_unique<Debouncer>(s, kBackupDelayMs, this, [this] { requestBackup(false); });
  sceneTimer_ =
      std::make_unique<Debouncer>(s, kSceneDelayMs, this, [this] { Q_EMIT scenesRefreshRequested(); });
}

App::~App() {
  applyPendingCount();
  saveTimer_->cancel();
  // The drafts outlive the session: nothing is written from a document that is gone.
  drafts_.cancel();
  drafts_.setSource({});
}

void App::start() {
  if (started_) return;
  started_ = true;
  storageLabel_ = ctx_.works().isHosted() ? kStorageLabelSqlite : kStorageLabelFallback;
  const auto paths = ctx_.places().appPaths();
  portable_ = paths && paths.value().portable;
  Q_EMIT storageLabelChanged(storageLabel_);
}

void App::stopWritingToDatabase() {
  applyPendingCount();
  if (saveTimer_->pending()) saveNow();
  saveTimer_->cancel();
  backupTimer_->cancel();
  // The worker's read connection goes too; chapters still waiting for their text stay unwritten.
  textTask_.discard();
  textTask_.wait();
}

// --- state

void App::refreshBackups(const QString& workId) {
  if (workId != workId_) return;
  backups_ = safety_->listBackups(workId);
  Q_EMIT backupsChanged();
}

bool App::saveFailed() const { return saveStatus_ == kSaveFailed; }

QString App::unit() const { return kind_ == u"script" ? QStringLiteral("集") : QStringLiteral("章"); }

const Chapter* App::findChapter(const QString& id) const {
  if (id.isEmpty()) return nullptr;
  for (const Volume& v : doc_.volumes)
    for (const Chapter& c : v.chapters)
      if (c.id == id) return &c;
  return nullptr;
}

Chapter* App::chapterRef(const QString& id) { return const_cast<Chapter*>(findChapter(id)); }

const Chapter* App::currentChapter() const { return findChapter(currentId_); }

bool App::locate(const QString& id, QString* volId, int* position) const {
  for (const Volume& v : doc_.volumes)
    for (int i = 0; i < v.chapters.size(); ++i)
      if (v.chapters[i].id == id) {
        *volId = v.id;
        *position = i;
        return true;
      }
  return false;
}

void App::setFocusMode(bool on) { focus_ = on; }
void App::setOverview(bool on) { overview_ = on; }

QString App::newestBackupText() const {
  if (backups_.newestAt <= 0) return QStringLiteral("—");
  return QDateTime::fromMSecsSinceEpoch(backups_.newestAt).toString(QStringLiteral("MM-dd HH:mm"));
}

QString App::signatureOf(const WorkDoc& doc) {
  QStringList lines;
  for (const Volume& v : doc.volumes) {
    lines << v.id + u'|' + v.title;
    for (const Chapter& c : v.chapters)
      if (!c.temporary) lines << c.id + u'|' + c.title;
  }
  return lines.join(u'\n');
}

void App::setSaveStatus(const QString& text) {
  if (saveStatus_ == text) return;
  saveStatus_ = text;
  Q_EMIT saveStatusChanged(text);
}

void App::setView(View v) {
  if (view_ == v) return;
  view_ = v;
  Q_EMIT viewChanged(v);
}

void App::setCurrent(const QString& wanted) {
  // The current chapter always holds its text: the autosave writes it and the editor shows it.
  QString id = wanted;
  if (!ensureChapterText(id)) {
    prompter_.alert(kChapterUnreadable);
    id.clear();
  }
  const bool changed = id != currentId_;
  currentId_ = id;
  const Chapter* c = currentChapter();
  baseline_ = c ? c->chars : 0;
  if (!changed) return;
  // A failed save stays visible: the author must not read "已保存" over unsaved text.
  if (saveStatus_ != kSaveFailed) setSaveStatus(kSaved);
  versionCount_ = c ? safety_->versionCount(workId_, id) : 0;
  Q_EMIT currentChapterChanged(id);
}

// --- work and chapters

bool App::openWork(const QString& workId, bool openLast) { return openWorkAt(workId, openLast, {}); }

bool App::continueWork(const QString& workId) {
  return openWorkAt(workId, false, ctx_.works().lastWrittenChapterId(workId));
}

bool App::openWorkAt(const QString& workId, bool openLast, const QString& wanted) {
  WorkStore& works = ctx_.works();
  const TakeBack back = works.takeBackCopy(workId);
  // Asset edits the database refused earlier are written back the same way.
  const AssetTakeBack assetsBack = ctx_.assets().takeBackCopy(workId);
  // A big work shows its tree and one chapter first; the rest of its text is read on a worker.
  QSet<QString> withText;
  auto loaded = works.loadWorkSkeleton(workId, &withText);
  const bool lazy = loaded && loaded->chapterCount() > ctx_.lazyTextAbove();
  if (!lazy) loaded = works.loadWorkDoc(workId);
  if (!loaded) {
    prompter_.alert(kUnreadableWork);
    return false;
  }
  if (!back.ok || !assetsBack.ok) prompter_.alert(kTakeBackFailed);
  // The work being left gets its pending text written before its document goes.
  applyPendingCount();
  if (saveTimer_->pending()) saveNow();
  drafts_.cancel();
  backupTimer_->cancel();
  cancelTextLoad();

  kind_ = QStringLiteral("novel");
  for (const WorkInfo& w : works.listWorks())
    if (w.id == workId && w.kind == WorkKind::Script) kind_ = QStringLiteral("script");
  workId_ = workId;
  doc_ = std::move(*loaded);
  doc_.dropTemporary();
  if (lazy) {
    textPending_ = std::move(withText);
    textTotal_ = int(textPending_.size());
  }

  KvStore& kv = ctx_.kv();
  if (kv.isOpen() && !kv.get(kCharsRecountPrefix + workId))
    whenWholeText(this, [this, workId] { recountCharsOnce(workId); });

  QString next;
  if (findChapter(wanted)) {
    next = wanted;
  } else if (findChapter(currentId_)) {
    next = currentId_;
  } else if (openLast) {
    for (auto v = doc_.volumes.crbegin(); v != doc_.volumes.crend() && next.isEmpty(); ++v)
      if (!v->chapters.isEmpty()) next = v->chapters.last().id;
  } else {
    for (const Volume& v : doc_.volumes)
      if (!v.chapters.isEmpty()) {
        next = v.chapters.first().id;
        break;
      }
  }
  lastSavedId_.clear();
  lastSavedContent_.clear();
  lastSignature_ = signatureOf(doc_);
  pending_.reset();
  currentId_.clear();
  setCurrent(next);
  overview_ = false;
  setView(View::Editor);

  // Old deletion records are clutter, not text: a failed clean-up is logged and tried again
  // at the next open.
  works.purgeOldTombstones(kTombstoneDays, workId);
  storageLabel_ = works.isHosted() ? kStorageLabelSqlite : kStorageLabelFallback;
  Q_EMIT storageLabelChanged(storageLabel_);
  saveStatus_.clear();
  setSaveStatus(kLoaded);

  backups_ = safety_->listBackups(workId);
  const QDate today = ctx_.clock().today();
  if (backups_.count == 0 || QDateTime::fromMSecsSinceEpoch(backups_.newestAt).date() != today)
    whenWholeText(this, [this, workId] { backupOnOpening(workId); });
  Q_EMIT backupsChanged();
  drafts_.recount(workId, doc_);
  if (kind_ == u"script")
    ctx_.scheduler().after(kSceneOpenDelayMs, this, [this] { Q_EMIT scenesRefreshRequested(); });
  highlightTerms_ = bible::termTexts(bible::buildHighlightTerms(ctx_.assets().listAssets(workId)));
  Q_EMIT workOpened(workId);
  Q_EMIT docChanged();
  if (!wholeTextReady()) startTextLoad();
  Q_EMIT textProgress(textLoaded(), textTotal_);
  return true;
}

void App::refreshHighlightTerms() {
  if (workId_.isEmpty()) return;
  QStringList terms = bible::termTexts(bible::buildHighlightTerms(ctx_.assets().listAssets(workId_)));
  if (terms == highlightTerms_) return;
  highlightTerms_ = std::move(terms);
  Q_EMIT highlightTermsChanged(highlightTerms_);
}

// The one-time recount of every chapter's characters rewrites the whole work, so it runs
// only once the whole text is here.
void App::recountCharsOnce(const QString& workId) {
  if (workId != workId_) return;
  bool changed = false;
  for (Volume& v : doc_.volumes)
    for (Chapter& c : v.chapters) {
      const qint64 n = text::chapterChars(c.content);
      if (n != c.chars) {
        c.chars = n;
        changed = true;
      }
    }
  if (const Chapter* c = currentChapter(); changed && c && !pending_) baseline_ = c->chars;
  // Marked done only once the new counts are stored; otherwise it runs again next time.
  if (!changed || ctx_.works().writeAll(doc_, workId) == kStorageLabelSqlite)
    ctx_.kv().set(kCharsRecountPrefix + workId, QString::number(ctx_.clock().nowMs()));
}

// The first backup of the day holds the whole work, so it waits for the whole text.
void App::backupOnOpening(const QString& workId) {
  if (workId != workId_) return;
  safety_->autoBackup(workId, doc_, true);
  backups_ = safety_->listBackups(workId);
  Q_EMIT backupsChanged();
}

void App::whenWholeText(QObject* context, std::function<void()> callback) {
  if (!callback) return;
  if (wholeTextReady()) {
    callback();
    return;
  }
  textWaiters_.append({QPointer<QObject>(context), std::move(callback)});
}

bool App::ensureChapterText(const QString& chapterId) {
  if (!textPending_.contains(chapterId)) return true;
  Chapter* c = chapterRef(chapterId);
  const auto text = ctx_.works().loadChapterText(workId_, chapterId);
  if (!c || !text) return false;
  c->content = text->content;
  c->updatedAt = text->updatedAt;
  textPending_.remove(chapterId);
  Q_EMIT textProgress(textLoaded(), textTotal_);
  if (wholeTextReady()) onWholeText();
  return true;
}

void App::startTextLoad() {
  textTask_ = loadChapterTexts(
      ctx_.db(), tasks::BackgroundTasks::shared(), workId_, this,
      [this](const ChapterTexts& texts) { takeTexts(texts); },
      [this](int percent) {
        if (!wholeTextReady())
          Q_EMIT textProgress(qMax(textLoaded(), textTotal_ * percent / 100), textTotal_);
      });
}

void App::cancelTextLoad() {
  textTask_.discard();
  textTask_ = {};
  // What waited for the old work's text is about the old work.
  textWaiters_.clear();
  textPending_.clear();
  textTotal_ = 0;
}

void App::takeTexts(const ChapterTexts& texts) {
  textTask_ = {};
  if (wholeTextReady()) return;
  if (!texts.ok) qCWarning(lcWorkspace).noquote() << "后台读取正文失败，改在前台读取" << texts.error;
  // Only chapters still waiting take a text: one read by id since (selected, typed in) keeps
  // what it has; one moved, renamed or deleted meanwhile is matched by id or left alone.
  for (Volume& v : doc_.volumes)
    for (Chapter& c : v.chapters) {
      if (!textPending_.contains(c.id)) continue;
      const auto t = texts.byId.constFind(c.id);
      if (t == texts.byId.cend()) continue;
      c.content = t->content;
      c.updatedAt = t->updatedAt;
      textPending_.remove(c.id);
    }
  // Chapters deleted while their text was on its way wait for nothing.
  QSet<QString> inDoc;
  for (const Volume& v : doc_.volumes)
    for (const Chapter& c : v.chapters) inDoc.insert(c.id);
  textPending_.intersect(inDoc);
  // Rows the worker did not deliver (or a worker that failed) are read here, one by one. A
  // chapter that stays unreadable stays unwritten, and so does whatever waits for the whole text.
  const QStringList rest(textPending_.cbegin(), textPending_.cend());
  for (const QString& id : rest) ensureChapterText(id);
  if (wholeTextReady())
    onWholeText();
  else
    prompter_.alert(kTextUnreadable.arg(textPending_.size()));
}

void App::onWholeText() {
  Q_EMIT textProgress(textTotal_, textTotal_);
  // Drafts are compared with their chapter's text, which was not here when they were counted.
  drafts_.recount(workId_, doc_);
  const auto waiters = std::exchange(textWaiters_, {});
  for (const auto& [context, callback] : waiters)
    if (context) callback();
}

void App::selectChapter(const QString& chapterId) {
  applyPendingCount();
  // Only the current chapter is written by a save, so the chapter being left is written now.
  if (chapterId != currentId_ && saveTimer_->pending()) saveNow();
  setCurrent(findChapter(chapterId) ? chapterId : QString());
}

void App::onEditorUpdate(const QString& html, qint64 count) {
  Chapter* c = chapterRef(currentId_);
  if (!c) return;
  const qint64 delta = count - baseline_;
  baseline_ = count;
  const qint64 now = ctx_.clock().nowMs();
  c->content = html;
  c->updatedAt = now;
  counter_.add(delta);
  pending_ = PendingCount{c->id, count};
  countTimer_->start();
  scheduleSave();
  drafts_.changed(c->id);
  if (kind_ == u"script") sceneTimer_->start();
}

void App::renameChapter(const QString& chapterId, const QString& title) {
  if (!ensureChapterText(chapterId)) return;
  Chapter* c = chapterRef(chapterId);
  if (!c || c->title == title) return;
  c->title = title;
  Q_EMIT docChanged();
  if (chapterId == currentId_) {
    scheduleSave();
    return;
  }
  writeChapter(chapterId);
}

bool App::writeChapter(const QString& chapterId) {
  const Chapter* c = findChapter(chapterId);
  // A chapter whose text has not arrived holds none: writing it would empty its row.
  if (!c || textPending_.contains(chapterId)) return false;
  QString volId;
  int pos = 0;
  locate(chapterId, &volId, &pos);
  const QString sig = signatureOf(doc_);
  const QString label = ctx_.works().saveChapterAndStructure(doc_, volId, pos, *c, workId_);
  if (label != storageLabel_) {
    storageLabel_ = label;
    Q_EMIT storageLabelChanged(label);
  }
  if (label != kStorageLabelSqlite) {
    setSaveStatus(kSaveFailed);
    return false;
  }
  lastSignature_ = sig;
  if (chapterId == currentId_) {
    lastSavedId_ = c->id;
    lastSavedContent_ = c->content;
  }
  return true;
}

bool App::deleteChapter(const QString& chapterId) {
  // The count may lag the editor by the count delay; an emptied chapter must read as empty
  // and a chapter just typed into must not.
  applyPendingCount();
  const Chapter* c = findChapter(chapterId);
  if (!c) return false;
  if (c->chars > 0 &&
      !prompter_.confirm(
          QStringLiteral("「%1」有 %2 字，确定删除？\n\n删除会同步到云端：别的设备下次同步也会删掉这一章。"
                         "本机的自动备份里还留着。")
              .arg(c->title)
              .arg(c->chars)))
    return false;
  if (!ctx_.works().deleteChapterRow(chapterId, ctx_.clock().nowMs())) {
    prompter_.alert(kDeleteChapterFailed);
    return false;
  }
  for (Volume& v : doc_.volumes) v.chapters.removeIf([&](const Chapter& ch) { return ch.id == chapterId; });
  if (chapterId == currentId_) {
    QString next;
    if (!doc_.volumes.isEmpty() && !doc_.volumes.first().chapters.isEmpty())
      next = doc_.volumes.first().chapters.first().id;
    setCurrent(next);
  }
  Q_EMIT docChanged();
  scheduleSave();
  return true;
}

bool App::rewriteChapter(const QString& chapterId, const QString& html) {
  if (!findChapter(chapterId) || !ensureChapterText(chapterId)) return false;
  selectChapter(chapterId);
  applyPendingCount();
  Chapter* c = chapterRef(chapterId);
  c->content = html;
  c->chars = text::chapterChars(html);
  c->updatedAt = ctx_.clock().nowMs();
  baseline_ = c->chars;  // not typing: the daily counter must not take it as written text
  pushEditorContent(html);
  Q_EMIT docChanged();
  if (kind_ == u"script") sceneTimer_->start();
  return saveNow();
}

void App::changeDoc(const std::function<void(WorkDoc&)>& change) {
  applyPendingCount();
  change(doc_);
  if (!findChapter(currentId_)) setCurrent(QString());
  Q_EMIT docChanged();
  scheduleSave();
}

void App::backToShelf() {
  saveNow();
  Q_EMIT panelsCloseRequested();
  overview_ = false;
  setView(View::Shelf);
  Q_EMIT shelfRefreshRequested();
}

void App::continueFromOverview() {
  QString last;
  for (auto v = doc_.volumes.crbegin(); v != doc_.volumes.crend() && last.isEmpty(); ++v)
    if (!v->chapters.isEmpty()) last = v->chapters.last().id;
  if (!last.isEmpty()) selectChapter(last);
  overview_ = false;
}

bool App::clearWork() {
  if (!prompter_.confirm(QStringLiteral("清空当前作品的全部卷章正文？作品本身会保留在作品库。")))
    return false;
  // Nothing typed before the question may come back after the reload.
  saveTimer_->cancel();
  drafts_.cancel();
  countTimer_->cancel();
  pending_.reset();
  cancelTextLoad();
  if (!ctx_.works().clearWork(workId_)) {
    prompter_.alert(kClearWorkFailed);
    scheduleSave();  // the text typed before the question is still to be written
    return false;
  }
  // Like a fresh start: the emptied work is closed and the shelf shows.
  doc_ = WorkDoc{};
  lastSignature_ = signatureOf(doc_);
  setCurrent(QString());
  setView(View::Shelf);
  Q_EMIT docChanged();
  Q_EMIT shelfRefreshRequested();
  return true;
}

void App::onRestored(const QString& workId) {
  Q_EMIT panelsCloseRequested();
  overview_ = false;
  setView(View::Shelf);
  Q_EMIT shelfRefreshRequested();
  if (!workId.isEmpty()) openWork(workId);
}

// --- replacing across the book

void App::replaceInBook(const QString& query, const QString& replacement, bool caseSensitive) {
  if (query.trimmed().isEmpty() || doc_.volumes.isEmpty()) return;
  const QString workId = workId_;
  if (!wholeTextReady()) {
    whenWholeText(this, [=, this] {
      if (workId_ == workId) replaceInBook(query, replacement, caseSensitive);
    });
    return;
  }
  applyPendingCount();
  // Nothing to replace needs no backup.
  bool any = false;
  for (const Volume& v : doc_.volumes)
    for (const Chapter& c : v.chapters)
      if (!any && search::replaceInHtml(c.content, query, replacement, caseSensitive).count > 0) any = true;
  if (!any) {
    prompter_.alert(kReplaceNotFound.arg(query));
    return;
  }
  safety_->backupBeforeChange(workId, doc_, this, [=, this](const std::optional<QString>& backup) {
    if (workId_ != workId) return;
    if (!backup) {
      prompter_.alert(kReplaceNoBackup);
      return;
    }
    // The text as it is now: the author may have typed while the backup was written.
    applyPendingCount();
    const qint64 now = ctx_.clock().nowMs();
    QSet<QString> changed;
    int hits = 0;
    for (Volume& v : doc_.volumes)
      for (Chapter& c : v.chapters) {
        search::Replaced r = search::replaceInHtml(c.content, query, replacement, caseSensitive);
        if (r.count == 0) continue;
        c.content = std::move(r.html);
        c.chars = text::chapterChars(c.content);
        c.updatedAt = now;
        hits += r.count;
        changed.insert(c.id);
      }
    if (changed.isEmpty()) {
      prompter_.alert(kReplaceNotFound.arg(query));
      return;
    }
    const QString label = ctx_.works().saveChapters(doc_, changed, workId_);
    if (label != storageLabel_) {
      storageLabel_ = label;
      Q_EMIT storageLabelChanged(label);
    }
    const bool stored = label == kStorageLabelSqlite;
    if (const Chapter* cur = currentChapter(); cur && changed.contains(cur->id)) {
      // Not typing: the daily counter must not take the change as written text.
      baseline_ = cur->chars;
      if (stored) {
        lastSavedId_ = cur->id;
        lastSavedContent_ = cur->content;
      }
      pushEditorContent(cur->content);
    }
    if (!stored) setSaveStatus(kSaveFailed);
    Q_EMIT docChanged();
    Q_EMIT bookReplaced();
    refreshBackups(workId_);
    prompter_.alert(stored ? kReplaceDone.arg(hits).arg(changed.size()).arg(unit(), *backup)
                           : kReplaceNotStored.arg(hits).arg(changed.size()).arg(unit()));
  });
}

// --- saving

void App::scheduleSave() {
  setSaveStatus(kSaving);
  saveTimer_->start();
}

void App::applyPendingCount() {
  countTimer_->cancel();
  if (!pending_) return;
  const PendingCount p = *pending_;
  pending_.reset();
  if (Chapter* c = chapterRef(p.chapterId); c && c->chars != p.count) {
    c->chars = p.count;
    Q_EMIT docChanged();
  }
}

bool App::saveNow() {
  saveTimer_->cancel();
  setSaveStatus(kSaving);
  applyPendingCount();
  WorkStore& works = ctx_.works();
  const QString sig = signatureOf(doc_);
  const bool structureChanged = sig != lastSignature_;
  QString label;
  const Chapter* cur = currentChapter();
  if (cur) {
    QString volId;
    int pos = 0;
    locate(cur->id, &volId, &pos);
    // A changed structure goes in the same transaction as the chapter.
    label = structureChanged ? works.saveChapterAndStructure(doc_, volId, pos, *cur, workId_)
                             : works.saveChapter(doc_, volId, pos, *cur, workId_);
  } else if (structureChanged) {
    label = works.saveStructure(doc_, workId_);
  }
  const bool ok = label.isEmpty() || label == kStorageLabelSqlite;
  if (!label.isEmpty() && label != storageLabel_) {
    storageLabel_ = label;
    Q_EMIT storageLabelChanged(label);
  }
  if (!ok) {
    // The key–value copy is not a save: the draft stays, and is written now if it is due.
    drafts_.saveFailed(currentId_);
    onlyInMemory_ = drafts_.lastWriteFailed();
    setSaveStatus(kSaveFailed);
    return false;
  }
  if (structureChanged) lastSignature_ = sig;
  if (cur) {
    lastSavedId_ = cur->id;
    lastSavedContent_ = cur->content;
    drafts_.saved(workId_, cur->id);
    afterChapterWrite(*cur);
  }
  setSaveStatus(kSaved + u' ' + ctx_.clock().nowLocal().toString(QStringLiteral("HH:mm:ss")));
  backupTimer_->start();
  return true;
}

void App::afterChapterWrite(const Chapter& chapter) {
  if (chapter.content.isEmpty()) return;
  // A hash of the whole text: an edit of the same length in the middle is a new version.
  const QByteArray sig = contentHash(chapter.content);
  const qint64 now = ctx_.clock().nowMs();
  const auto it = captures_.constFind(chapter.id);
  if (it != captures_.cend() && (now - it->at < kVersionThrottleMs || it->sig == sig)) return;
  captures_.insert(chapter.id, Capture{now, sig});
  safety_->captureVersion(workId_, chapter);
}

void App::requestBackup(bool forced) {
  // A backup holds the whole work: until its text is here it is tried again later.
  if (!wholeTextReady()) {
    backupTimer_->start();
    return;
  }
  safety_->autoBackup(workId_, doc_, forced);
}

std::optional<RescueDraft> App::draftOf(const QString& chapterId) const {
  const Chapter* c = findChapter(chapterId);
  if (!c) return std::nullopt;
  if (c->id == lastSavedId_ && c->content == lastSavedContent_) return std::nullopt;
  const qint64 chars = (pending_ && pending_->chapterId == c->id) ? pending_->count : c->chars;
  return RescueDraft{c->id, workId_, c->title, c->content, chars, ctx_.clock().nowMs()};
}

void App::prepareToClose() {
  Q_EMIT closing();
  applyPendingCount();
  if (saveTimer_->pending() || saveStatus_ == kSaveFailed) saveNow();
  drafts_.flush();
  counter_.flush();
}

// --- restores

void App::pushEditorContent(const QString& html) {
  Q_EMIT editorContentPushed(html);
  const QString id = currentId_;
  // Sent again once the editor has settled, unless the author has moved on meanwhile.
  ctx_.scheduler().after(kEditorRepushMs, this, [this, id, html] {
    const Chapter* c = currentChapter();
    if (c && c->id == id && c->content == html) Q_EMIT editorContentPushed(html);
  });
}

bool App::restoreDraft(const QString& chapterId) {
  std::optional<RescueDraft> draft;
  for (const RescueDraft& d : drafts_.list(workId_))
    if (d.chapterId == chapterId) draft = d;
  if (!draft) return false;
  if (!findChapter(chapterId)) {
    prompter_.alert(kDraftChapterGone);
    return false;
  }
  applyPendingCount();
  if (chapterId != currentId_ && saveTimer_->pending()) saveNow();
  if (!ensureChapterText(chapterId)) return false;
  Chapter* c = chapterRef(chapterId);
  safety_->recordBeforeRestore(workId_, *c);
  c->content = draft->content;
  c->chars = draft->chars;
  c->updatedAt = ctx_.clock().nowMs();
  setCurrent(chapterId);
  pushEditorContent(c->content);
  // The draft is deleted by the save that stores its text, not before.
  drafts_.adopt(workId_, chapterId);
  drafts_.recount(workId_, doc_);
  Q_EMIT docChanged();
  scheduleSave();
  return true;
}

void App::restoreVersion(const QString& content, qint64 chars) {
  Chapter* c = chapterRef(currentId_);
  if (!c) return;
  applyPendingCount();
  safety_->recordBeforeRestore(workId_, *c);
  c->content = content;
  c->chars = chars;
  c->updatedAt = ctx_.clock().nowMs();
  baseline_ = chars;
  Q_EMIT editorContentPushed(content);
  Q_EMIT docChanged();
  setSaveStatus(kVersionRestored);
  saveNow();
}

bool App::replaceCurrentText(const QString& content) {
  Chapter* c = chapterRef(currentId_);
  if (!c) return false;
  applyPendingCount();
  safety_->recordBeforeRestore(workId_, *c);
  c->content = content;
  c->chars = text::chapterChars(content);
  c->updatedAt = ctx_.clock().nowMs();
  baseline_ = c->chars;
  Q_EMIT editorContentReplaced(content);
  Q_EMIT docChanged();
  if (kind_ == u"script") sceneTimer_->start();
  return saveNow();
}

bool App::restoreBackupChapter(const Chapter& fromBackup) {
  if (!findChapter(fromBackup.id)) {
    prompter_.alert(kBackupChapterGone);
    return false;
  }
  applyPendingCount();
  if (fromBackup.id != currentId_ && saveTimer_->pending()) saveNow();
  if (!ensureChapterText(fromBackup.id)) return false;
  Chapter* c = chapterRef(fromBackup.id);
  safety_->recordBeforeRestore(workId_, *c);
  c->content = fromBackup.content;
  c->chars = text::chapterChars(c->content);
  c->updatedAt = ctx_.clock().nowMs();
  setCurrent(c->id);
  pushEditorContent(c->content);
  Q_EMIT panelsCloseRequested();
  Q_EMIT docChanged();
  scheduleSave();
  return true;
}

// --- keyboard

App::Shortcut App::shortcutFor(QKeyCombination key) {
  const Qt::KeyboardModifiers mods = key.keyboardModifiers() & ~Qt::KeypadModifier;
  if (key.key() == Qt::Key_Escape && mods == Qt::NoModifier) return Shortcut::Escape;
  // Qt maps the Command key to Control on macOS, so one test covers both.
  if (mods != Qt::ControlModifier) return Shortcut::None;
  switch (key.key()) {
    case Qt::Key_S:
      return Shortcut::Save;
    case Qt::Key_F:
      return Shortcut::Search;
    case Qt::Key_H:
      return Shortcut::Replace;
    default:
      return Shortcut::None;
  }
}

bool App::handleShortcut(Shortcut s) {
  switch (s) {
    case Shortcut::Save:
      saveNow();
      return true;
    case Shortcut::Search:
    case Shortcut::Replace:
      return view_ == View::Editor;
    case Shortcut::Escape:
      return true;
    case Shortcut::None:
      break;
  }
  return false;
}

}  // namespace penvale
