#pragma once
// The session state of the running program without any widget: the open work and its
// document, the current chapter, autosave, rescue drafts, today's counter and the settings.
// Widgets call its methods and follow its signals.
#include <QHash>
#include <QKeyCombination>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "core/workdoc.h"
#include "logic/workspace/daily_stats.h"
#include "logic/workspace/drafts.h"
#include "logic/workspace/settings.h"

namespace penvale {

class Library;
class Debouncer;
class TextLoader;
struct ChapterText;

/// Alerts and yes/no questions; the window shows dialogs, tests answer from a script.
class Prompter {
 public:
  virtual ~Prompter() = default;
  virtual void alert(const QString& text) = 0;
  virtual bool confirm(const QString& text) = 0;
};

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
  virtual int versionCount(const QString& workId, const QString& chapterId) = 0;
};

inline const QString kModeKey = QStringLiteral("penvale:mode-v1");
inline const QString kShelfKindKey = QStringLiteral("penvale:shelf-kind-v1");
inline const QString kWipeOnExitKey = QStringLiteral("penvale:wipe-on-exit");
inline const QString kCharsRecountPrefix = QStringLiteral("penvale:chars-v2:");

inline constexpr int kSaveDelayMs = 900;
inline constexpr int kCountDelayMs = 260;
inline constexpr int kDraftDelayMs = 2000;
inline constexpr int kStatsDelayMs = 2000;
inline constexpr int kBackupDelayMs = 3000;
inline constexpr int kEditorRepushMs = 160;
inline constexpr qint64 kVersionThrottleMs = 10000;

/// Background jobs of start-up that later parts provide; each runs once at its delay, the
/// cloud pass then repeats. Missing ones are skipped.
struct StartupJobs {
  std::function<void()> updateCheck;    // after 2.5 s
  std::function<void()> pruneVersions;  // after 4 s
  std::function<void()> dailySnapshot;  // after 6 s
  std::function<void()> cloudPass;      // after 40 s, then every 300 s
};
inline constexpr int kUpdateCheckDelayMs = 2500;
inline constexpr int kPruneDelayMs = 4000;
inline constexpr int kSnapshotDelayMs = 6000;
inline constexpr int kCloudFirstMs = 40000;
inline constexpr int kCloudEveryMs = 300000;
inline constexpr int kSceneDelayMs = 300;
inline constexpr int kSceneOpenDelayMs = 120;
/// Works with more chapters open with their tree and one chapter first; the rest of the text
/// is read on a worker.
inline constexpr int kLazyTextAbove = 300;

struct AppOptions {
  /// Forget every stored secret (model keys, account tokens) for the exit wipe. Each is
  /// called once; errors are theirs to swallow.
  QList<std::function<void()>> secretWipers;
  SafetyHooks* safety = nullptr;  // none: requests are dropped
  StartupJobs startup;
  int lazyTextAbove = kLazyTextAbove;
};

class App : public QObject {
  Q_OBJECT
 public:
  enum class View { Shelf, Editor };
  Q_ENUM(View)
  enum class Shortcut { None, Save, Search, Replace, Escape };

  App(Library& library, Prompter& prompter, AppOptions options = {}, QObject* parent = nullptr);
  ~App() override;

  /// Set-up before the shelf shows: settings read and migrated, mode, gate, shelf filter and
  /// today's counter read, storage label set.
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
  QString mode() const { return mode_; }
  bool gateVisible() const { return gateVisible_; }
  /// The start gate's choice: "account" or "local".
  void chooseMode(const QString& mode);
  QString shelfKind() const { return shelfKind_; }
  void setShelfKind(const QString& kind);
  int pendingDraftCount() const { return pendingDrafts_; }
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
  void selectChapter(const QString& chapterId);
  /// The editor's report of a user change: new HTML and the character count of its text.
  void onEditorUpdate(const QString& html, qint64 count);
  void renameChapter(const QString& chapterId, const QString& title);
  /// Asks first when the chapter holds characters; false when not deleted.
  bool deleteChapter(const QString& chapterId);
  /// Writes a chapter that is not current together with the structure (merge, rename), since
  /// the autosave writes only the current one. False when it did not reach the database.
  bool writeChapter(const QString& chapterId);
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
  /// The account client reports a signed-in user.
  void onSignedIn();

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
  bool wipeOnExit() const;
  /// Saves first, then forgets caches, interface state and secrets. Rescue drafts and the
  /// key–value copies of works stay: they may hold text the database does not.
  void runExitWipe();
  /// The window was hidden or minimised: the counter is stored at once.
  void onHidden();

  // --- rescue drafts, restores
  QList<RescueDraft> drafts() const;
  /// Asks "丢弃「…」这份草稿？"; true when discarded.
  bool discardDraft(const QString& chapterId);
  /// Puts the draft into its chapter; false (with an alert) when the chapter is gone.
  bool restoreDraft(const QString& chapterId);
  /// The current chapter takes a saved version's text and is saved at once.
  void restoreVersion(const QString& content, qint64 chars);
  /// One chapter of a backup replaces the chapter of the same id; false when it is gone.
  bool restoreBackupChapter(const Chapter& fromBackup);

  // --- counter and settings
  const DailyStats& stats() const { return stats_; }
  void flushStats();
  const AppSettings& settings() const { return settings_; }
  void setSettings(const AppSettings& s);
  void resetSettings();
  void setPageWidth(double width);
  /// Only goals above 0 are taken.
  void setDailyGoal(int goal);
  /// Setting an image switches the theme to "image"; clearing it switches back to "dark".
  void setBackgroundImage(const QString& url);
  Appearance appearance() const { return appearanceOf(settings_); }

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
  void settingsChanged();
  void appearanceChanged(const penvale::Appearance& appearance);
  void statsChanged();
  void pendingDraftsChanged(int count);
  void backupsChanged();
  /// The editor must show this text now (restores); sent again 160 ms later.
  void editorContentPushed(const QString& html);
  void toast(const QString& text);
  void shelfRefreshRequested();
  void panelsCloseRequested();
  /// Scripts: the scene list should be read again from the editor.
  void scenesRefreshRequested();
  /// Chapter texts of a big work arriving; `loaded == total` once the whole text is here.
  void textProgress(int loaded, int total);

 private:
  Chapter* chapterRef(const QString& id);
  bool locate(const QString& id, QString* volId, int* position) const;
  void setSaveStatus(const QString& text);
  void setCurrent(const QString& id);
  void setView(View v);
  void writeDraft();
  void afterChapterWrite(const Chapter& chapter);
  void requestBackup(bool forced);
  void recountPendingDrafts();
  void pushEditorContent(const QString& html);
  void settingsChangedInternally();
  void runCloudPass();
  void startTextLoad();
  void cancelTextLoad();
  void takeTexts(QList<ChapterText>& chunk);
  void textLoadDone(bool ok, const QString& error);
  void onWholeText();
  void recountCharsOnce(const QString& workId);
  void backupOnOpening(const QString& workId);

  Library& lib_;
  Prompter& prompter_;
  AppOptions options_;
  SafetyHooks* safety_;

  View view_ = View::Shelf;
  QString workId_ = QStringLiteral("main");
  QString kind_ = QStringLiteral("novel");
  WorkDoc doc_;
  QString currentId_;
  QString saveStatus_ = QStringLiteral("已保存");
  QString storageLabel_;
  bool portable_ = false;
  bool focus_ = false;
  bool overview_ = false;
  QString mode_;
  bool gateVisible_ = true;
  QString shelfKind_ = QStringLiteral("novel");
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
  QString draftChapterId_;
  int pendingDrafts_ = 0;
  BackupSummary backups_;
  int versionCount_ = 0;
  AppSettings settings_;
  DailyStats stats_;

  std::unique_ptr<Debouncer> saveTimer_;
  std::unique_ptr<Debouncer> countTimer_;
  std::unique_ptr<Debouncer> draftTimer_;
  std::unique_ptr<Debouncer> statsTimer_;
  std::unique_ptr<Debouncer> backupTimer_;
  std::unique_ptr<Debouncer> sceneTimer_;
  bool started_ = false;

  std::unique_ptr<TextLoader> loader_;
  QSet<QString> textPending_;  // chapters whose text is still only in the database
  int textTotal_ = 0;
  QList<QPair<QPointer<QObject>, std::function<void()>>> textWaiters_;
};

}  // namespace penvale
