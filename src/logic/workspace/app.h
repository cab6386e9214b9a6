#pragma once
// The editing session of the open work, without any widget: the work and its document, the
// current chapter, the view, autosave, version capture and the restores. It feeds today's
// counter and the rescue drafts, which the context owns. Widgets call its methods and follow
// its signals.
#include <QHash>
#include <QKeyCombination>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "core/kv_keys.h"
#include "core/tasks.h"
#include "core/workdoc.h"
#include "logic/workspace/drafts.h"
#include "logic/workspace/prompter.h"

namespace penvale {

class AppContext;
class DailyCounter;
namespace search {
class BlockTextCache;
}
class Debouncer;
struct ChapterTexts;

struct BackupSummary {
  int count = 0;
  qint64 newestAt = 0;  // epoch ms, 0 when there is none
};

/// Version capture and backups, which the safety layer provides. App only asks for them.
class SafetyHooks {
 public:
  virtual ~SafetyHooks() = default;
  /// A chapter write reached the database and passed the capture throttle.
  virtual void captureVersion(const QString& workId, const Chapter& chapter) = 0;
  /// A restore is about to replace this chapter's text: it is kept as a version first,
  /// whatever the throttle says, so the text of the last seconds stays in the history.
  virtual void recordBeforeRestore(const QString& workId, const Chapter& chapter) = 0;
  /// Forced backups skip the ten-minute throttle of automatic ones.
  virtual void autoBackup(const QString& workId, const WorkDoc& doc, bool forced) = 0;
  virtual BackupSummary listBackups(const QString& workId) = 0;
  /// A forced backup that a change nobody can undo waits for: `done` gets the backup's file
  /// name, or nullopt when none was written, later on `context`'s thread. The default, for
  /// stand-ins that write no file, reports none.
  virtual void backupBeforeChange(const QString& workId, const WorkDoc& doc, QObject* context,
                                  std::function<void(const std::optional<QString>& name)> done);
  virtual int versionCount(const QString& workId, const QString& chapterId) = 0;
};

inline const QString kCharsRecountPrefix = QString::fromLatin1(kvkeys::kCharsRecountPrefix);

inline constexpr int kSaveDelayMs = 900;
inline constexpr int kCountDelayMs = 260;
inline constexpr int kBackupDelayMs = 3000;
inline constexpr int kEditorRepushMs = 160;
inline constexpr qint64 kVersionThrottleMs = 10000;

inline constexpr int kSceneDelayMs = 300;
inline constexpr int kSceneOpenDelayMs = 120;

class App : public QObject {
  Q_OBJECT
 public:
  enum class View { Shelf, Editor };
  Q_ENUM(View)
  enum class Shortcut { None, Save, Search, Replace, Escape };

  /// Built by the context, which gives it the stores, the prompter, the safety layer, today's
  /// counter and the rescue drafts.
  explicit App(AppContext& context, QObject* parent = nullptr);
  ~App() override;

  /// Set-up before the shelf shows: storage label and portable mode read.
  void start();

  // --- state
  View view() const { return view_; }
  QString workId() const { return workId_; }
  QString kind() const { return kind_; }
  QString unit() const;  // "集" for scripts, else "章"
  const WorkDoc& doc() const { return doc_; }
  QString currentChapterId() const { return currentId_; }
  const Chapter* currentChapter() const;
  const Chapter* findChapter(const QString& id) const;
  QString saveStatus() const { return saveStatus_; }
  /// The last save did not reach the database: the newest text is not in the library.
  bool saveFailed() const;
  /// ...and its rescue copy could not be written either: the text lives only in memory.
  bool textOnlyInMemory() const { return saveFailed() && onlyInMemory_; }
  QString storageLabel() const { return storageLabel_; }
  /// From the host's paths at start-up: the data lives beside the program.
  bool portable() const { return portable_; }
  qint64 typingBaseline() const { return baseline_; }
  struct PendingCount {
    QString chapterId;
    qint64 count = 0;
  };
  std::optional<PendingCount> pendingCount() const { return pending_; }
  QString lastSavedChapterId() const { return lastSavedId_; }
  QString lastSavedContent() const { return lastSavedContent_; }
  QString structureSignature() const { return lastSignature_; }
  bool focusMode() const { return focus_; }
  void setFocusMode(bool on);
  bool overview() const { return overview_; }
  void setOverview(bool on);
  int backupCount() const { return backups_.count; }
  /// A backup of `workId` was written later than asked (they are written on a worker): the
  /// count of the open work is read again.
  void refreshBackups(const QString& workId);
  /// "{MM}-{DD} {HH}:{mm}" of the newest backup, or "—".
  QString newestBackupText() const;
  int versionCount() const { return versionCount_; }

  /// Structure signature of a document: "{id}|{title}" per volume then per chapter.
  static QString signatureOf(const WorkDoc& doc);

  // --- work and chapters
  /// False (with an alert) when the work cannot be read; the view does not change then.
  bool openWork(const QString& workId, bool openLast = false);
  /// "接着写": the work opens at the chapter the author wrote last (the one the shelf's
  /// continue card names), else as `openWork` would.
  bool continueWork(const QString& workId);
  void selectChapter(const QString& chapterId);
  /// The editor's report of a user change: new HTML and the character count of its text.
  void onEditorUpdate(const QString& html, qint64 count);
  void renameChapter(const QString& chapterId, const QString& title);
  /// Asks first when the chapter holds characters; false when not deleted.
  bool deleteChapter(const QString& chapterId);
  /// Writes a chapter that is not current together with the structure (merge, rename), since
  /// the autosave writes only the current one. False when it did not reach the database.
  bool writeChapter(const QString& chapterId);
  /// A tool outside the editor rewrote one chapter's HTML (a scene heading put back): the
  /// chapter opens, the editor shows the new text and it is saved at once. False when the
  /// chapter is gone or the save did not reach the database.
  bool rewriteChapter(const QString& chapterId, const QString& html);
  /// Any other change of the document (tree operations): applied, reported, saved later.
  /// Only the current chapter's row and the structure are written by it.
  void changeDoc(const std::function<void(WorkDoc&)>& change);
  void backToShelf();
  /// The book overview's "continue": the last chapter of the work, overview hidden.
  void continueFromOverview();
  /// "重置示例数据": asks, empties the work's volumes and chapters, and returns to the shelf.
  bool clearWork();
  /// A whole-work or library restore finished: back to the shelf, which refreshes, and the
  /// given work (if any) opened.
  void onRestored(const QString& workId);

  // --- the text of a big work, which arrives after its tree
  /// Every chapter's text is in the document. Anything that reads or writes chapters other
  /// than the current one (backups, exports, merges, whole-work writes) waits for this.
  bool wholeTextReady() const { return textPending_.isEmpty(); }
  int textLoaded() const { return textTotal_ - int(textPending_.size()); }
  int textTotal() const { return textTotal_; }
  /// Runs `callback` at once when the whole text is here, else when it arrives (dropped when
  /// `context` is gone or another work opens first).
  void whenWholeText(QObject* context, std::function<void()> callback);
  /// Reads one chapter's text now if it has not arrived yet; false when it cannot be read.
  bool ensureChapterText(const QString& chapterId);

  // --- replacing across the book
  /// Block texts of chapters, shared by everything that reads the whole book as text.
  search::BlockTextCache& blockTexts() { return *blockTexts_; }
  /// Replaces `query` by `replacement` in the text of every chapter once the whole text is
  /// here: a forced backup first (no backup, no replacement), then every changed chapter
  /// written in one transaction, the counts taken again and the editor reloaded. The author
  /// is told the outcome in one alert.
  void replaceInBook(const QString& query, const QString& replacement, bool caseSensitive);

  // --- the story bible
  /// The names the editor highlights (titles and aliases of confirmed assets), built when a
  /// work opens and on `refreshHighlightTerms`.
  const QStringList& highlightTerms() const { return highlightTerms_; }
  /// Builds the terms again from the store (the asset panel closed); `highlightTermsChanged`
  /// follows when they differ.
  void refreshHighlightTerms();

  // --- saving
  void scheduleSave();
  /// Writes the current chapter (and the structure when it changed); false on failure.
  bool saveNow();
  /// Applies a count the editor reported but the 260 ms delay has not applied yet.
  void applyPendingCount();
  /// The window is closing: counts applied, pending save written now, counter stored.
  void prepareToClose();
  /// The database is about to be closed and deleted: the pending save is written and no
  /// timer writes to it afterwards.
  void stopWritingToDatabase();

  // --- restores
  /// Puts the draft into its chapter; false (with an alert) when the chapter is gone.
  bool restoreDraft(const QString& chapterId);
  /// The current chapter takes a saved version's text and is saved at once.
  void restoreVersion(const QString& content, qint64 chars);
  /// A tool's text replaces the current chapter's: the old text is kept as a version, the
  /// editor takes the new one as a step Ctrl+Z undoes, and the chapter is saved at once.
  /// Not counted as typing. False when no chapter is current.
  bool replaceCurrentText(const QString& content);
  /// One chapter of a backup replaces the chapter of the same id; false when it is gone.
  bool restoreBackupChapter(const Chapter& fromBackup);

  // --- keyboard
  static Shortcut shortcutFor(QKeyCombination key);
  /// Save runs here; Search/Replace are granted only in the editor view (the window checks
  /// its panels); Escape is the window's. True when the window should act on it.
  bool handleShortcut(Shortcut s);

 Q_SIGNALS:
  void viewChanged(penvale::App::View view);
  void workOpened(const QString& workId);
  void docChanged();
  void currentChapterChanged(const QString& chapterId);
  void saveStatusChanged(const QString& text);
  void storageLabelChanged(const QString& label);
  void backupsChanged();
  /// The editor must show this text now (restores); sent again 160 ms later.
  void editorContentPushed(const QString& html);
  /// The editor replaces its text with this one as an undoable step (replaceCurrentText).
  void editorContentReplaced(const QString& html);
  void shelfRefreshRequested();
  void panelsCloseRequested();
  /// Scripts: the scene list should be read again from the editor.
  void scenesRefreshRequested();
  /// Chapter texts of a big work arriving; `loaded == total` once the whole text is here.
  void textProgress(int loaded, int total);
  /// A replacement across the book was written.
  void bookReplaced();
  void highlightTermsChanged(const QStringList& terms);
  /// The window is closing: panels put what they hold before anything is written or wiped.
  void closing();

 private:
  Chapter* chapterRef(const QString& id);
  bool locate(const QString& id, QString* volId, int* position) const;
  void setSaveStatus(const QString& text);
  void setCurrent(const QString& id);
  void setView(View v);
  std::optional<RescueDraft> draftOf(const QString& chapterId) const;
  void afterChapterWrite(const Chapter& chapter);
  void requestBackup(bool forced);
  void pushEditorContent(const QString& html);
  void startTextLoad();
  void cancelTextLoad();
  void takeTexts(const ChapterTexts& texts);
  void onWholeText();
  void recountCharsOnce(const QString& workId);
  void backupOnOpening(const QString& workId);
  bool openWorkAt(const QString& workId, bool openLast, const QString& wanted);

  AppContext& ctx_;
  QStringList highlightTerms_;
  Prompter& prompter_;
  SafetyHooks* safety_;
  DailyCounter& counter_;
  RescueDrafts& drafts_;

  View view_ = View::Shelf;
  QString workId_ = QStringLiteral("main");
  QString kind_ = QStringLiteral("novel");
  WorkDoc doc_;
  QString currentId_;
  QString saveStatus_ = QStringLiteral("已保存");
  QString storageLabel_;
  bool portable_ = false;
  bool onlyInMemory_ = false;
  bool focus_ = false;
  bool overview_ = false;
  qint64 baseline_ = 0;
  std::optional<PendingCount> pending_;
  QString lastSavedId_;
  QString lastSavedContent_;
  QString lastSignature_;
  struct Capture {
    qint64 at = 0;
    QByteArray sig;
  };
  QHash<QString, Capture> captures_;
  BackupSummary backups_;
  int versionCount_ = 0;

  std::unique_ptr<Debouncer> saveTimer_;
  std::unique_ptr<Debouncer> countTimer_;
  std::unique_ptr<Debouncer> backupTimer_;
  std::unique_ptr<Debouncer> sceneTimer_;
  bool started_ = false;

  tasks::TaskHandle textTask_;
  QSet<QString> textPending_;  // chapters whose text is still only in the database
  int textTotal_ = 0;
  QList<QPair<QPointer<QObject>, std::function<void()>>> textWaiters_;
  std::unique_ptr<search::BlockTextCache> blockTexts_;
};

}  // namespace penvale
