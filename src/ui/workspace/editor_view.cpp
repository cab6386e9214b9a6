/*
 * Builds and runs the writing workspace: a chapter tree in a resizable splitter, a header with the
 * title field, save status and buttons, a stacked body holding either a placeholder or the editor
 * pane, and an inspector rail whose doors open floating panels. App's signals (workOpened,
 * currentChapterChanged, docChanged, saveStatusChanged, textProgress) drive the refreshes, while
 * tree, rail and panel signals are forwarded to TreeActions, the pane or App. The pane is rebuilt
 * on every workOpened, so each use of pane_ checks it first, and each panel is created on its
 * first open, then recoloured by applyAppearance and repositioned by resizeEvent. Most openers
 * call applyPendingCount first, and the openers that read every chapter wait for the whole text
 * through whenWholeText.
 */
#include "ui/workspace/editor_view.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "core/clock.h"
#include "core/text.h"
#include "host/file_commands.h"
#include "logic/ai/profile_store.h"
#include "logic/bible/foreshadow_rules.h"
#include "logic/continuity/memory.h"
#include "logic/exchange/export_service.h"
#include "logic/safety/safety_session.h"
#include "logic/safety/version_restore.h"
#include "logic/search/block_text.h"
#include "logic/workspace/app.h"
#include "logic/workspace/app_context.h"
#include "logic/workspace/daily_stats.h"
#include "logic/workspace/drafts.h"
#include "logic/workspace/settings.h"
#include "logic/workspace/tree_actions.h"
#include "logic/workspace/type_rules.h"
#include "store/assetstore.h"
#include "store/foreshadowstore.h"
#include "store/kvstore.h"
#include "store/outlinestore.h"
#include "ui/adapt/adapt_panel.h"
#include "ui/adapt/script_batch.h"
#include "ui/bible/foreshadow_panel.h"
#include "ui/bible/workspace_host.h"
#include "ui/continuity/director_panel.h"
#include "ui/continuity/memory_check_view.h"
#include "ui/continuity/memory_foreshadow_view.h"
#include "ui/continuity/memory_panel.h"
#include "ui/continuity/memory_workbench_view.h"
#include "ui/editor/editor_pane.h"
#include "ui/exchange/export_panel.h"
#include "ui/outline/outline_panel.h"
#include "ui/safety/version_panel.h"
#include "ui/scenes/scene_panel.h"
#include "ui/search/search_panel.h"
#include "ui/stats/status_bar.h"
#include "ui/storyboard/storyboard_panel.h"
#include "ui/workspace/chapter_tree.h"
#include "ui/workspace/draft_panel.h"

namespace penvale {

namespace {

// Debounce delays for refreshScenesAfter: the shorter one follows a scene move, duplicate, drag or
// delete, and the longer one follows adding a scene.
constexpr int kScenesAfterOpMs = 60;
constexpr int kScenesAfterAddMs = 200;
// Tree width bounds in pixels: a stored width is clamped into 200..640, and 270 is used when
// nothing parseable is stored.
constexpr int kTreeDefaultWidth = 270;
constexpr int kTreeMinWidth = 200;
constexpr int kTreeMaxWidth = 640;
// The scene sheet's jump waits this long after a chapter switch, until the editor has laid it out.
constexpr int kSceneGotoDelayMs = 150;
// Key under which splitterMoved keeps the tree's width as a decimal string.
const QString kTreeWidthKey = QString::fromLatin1(kvkeys::kTreeWidth);

// One of the two texts showSaveWarning puts in saveWarning_, chosen by App::textOnlyInMemory; this
// one is for the case where the text exists nowhere but this window.
const QString kOnlyInMemory = QStringLiteral(
    "保存失败：最新的文字只在这个窗口里，没有写进磁盘（作品库和本机副本都写不进去，可能是磁盘满了）。"
    "先别关闭程序，腾出空间后按 Ctrl+S 再存。");
// The other save-failure text, for when a local copy exists but the library write failed.
const QString kNotInLibrary = QStringLiteral(
    "保存失败：最新的文字没能写进作品库，只在本机副本里有一份。按 Ctrl+S 再试；存好之前别清理本机数据。");
// showDraftNotice fills %1 with drafts::timeText of the draft's savedAt.
const QString kEarlierDraft =
    QStringLiteral("这一章有一份 %1 留下的抢救草稿，比库里的正文新（上次没来得及保存）。");

// The first family of a CSS-like font stack ("\"Microsoft YaHei\", sans-serif").
QStringList families(const QString& stack) {
  // Keeps every family in the stack in order, not only the first, so QFont::setFamilies has
  // fallbacks; for example "\"Song\", serif" gives ["Song", "serif"].
  QStringList out;
  for (QString f : stack.split(QLatin1Char(','))) {
    f = f.trimmed();
    // Quotes are dropped and empty pieces skipped, so a trailing comma or a blank stack adds
    // nothing.
    f.remove(QLatin1Char('"'));
    if (!f.isEmpty()) out << f;
  }
  return out;
}

// The chapters the book memory numbers: every non-temporary chapter in reading order.
QList<continuity::MemChapter> memoryChaptersOf(const WorkDoc& doc) {
  // Temporary chapters are left out, so the memory's chapter count and refreshMemoryButton's total
  // both ignore them; order is volume by volume, chapter by chapter.
  QList<continuity::MemChapter> out;
  for (const Volume& v : doc.volumes)
    for (const Chapter& c : v.chapters)
      if (!c.temporary) out.append({c.id, c.title, c.content});
  return out;
}

}  // namespace

// The constructor builds the widgets, wires every signal, then brings the view up to date from the
// current preferences, drafts, backups and goals; pane_ stays null until onWorkOpened creates it.
EditorView::EditorView(AppContext& context, QWidget* parent)
    : QWidget(parent),
      ctx_(context),
      app_(context.session()),
      prefs_(context.preferences()),
      counter_(context.counter()),
      prompter_(context.prompter()),
      safety_(context.safety()) {
  // The object name is the selector the style sheet in applyAppearance uses; WA_StyledBackground
  // lets a plain QWidget paint its style-sheet background.
  setObjectName(QStringLiteral("editorShell"));
  setAttribute(Qt::WA_StyledBackground);
  // TreeActions is parented to this view and receives most of the tree's edit signals below.
  actions_ = new TreeActions(context, this);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // The tree can be widened for long titles and finder results; its width is remembered.
  splitter_ = new QSplitter(Qt::Horizontal, this);
  splitter_->setObjectName(QStringLiteral("treeSplitter"));
  // With collapsing off, dragging the handle can never shrink the tree or the main column to
  // nothing.
  splitter_->setChildrenCollapsible(false);
  splitter_->setHandleWidth(4);
  row->addWidget(splitter_, 1);
  tree_ = new ChapterTree(splitter_);
  // The bounds also limit the splitter handle, so a stored width is restored within the same range
  // it could be dragged to.
  tree_->setMinimumWidth(kTreeMinWidth);
  tree_->setMaximumWidth(kTreeMaxWidth);
  splitter_->addWidget(tree_);

  auto* main = new QWidget(splitter_);
  auto* column = new QVBoxLayout(main);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QWidget(main);
  header_ = header;
  header->setObjectName(QStringLiteral("chapterHeader"));
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(24, 8, 16, 8);
  titleField_ = new QLineEdit(header);
  titleField_->setObjectName(QStringLiteral("chapterTitle"));
  // Starts from App's current status text; saveStatusChanged keeps it up to date afterwards.
  saveStatus_ = new QLabel(app_.saveStatus(), header);
  saveStatus_->setObjectName(QStringLiteral("saveStatus"));
  // A place of its own, wide enough for "已保存 23:59:59": the buttons beside it never move.
  saveStatus_->setFixedWidth(saveStatus_->fontMetrics().horizontalAdvance(QStringLiteral("已保存 00:00:00")) +
                             24);
  saveStatus_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // The header keeps what belongs to the chapter in hand; the tools live in the rail.
  exportButton_ = new QPushButton(QStringLiteral("⤓ 导出"), header);
  exportButton_->setObjectName(QStringLiteral("exportButton"));
  exportButton_->setCursor(Qt::PointingHandCursor);
  exportButton_->setFocusPolicy(Qt::NoFocus);
  headerRow->addWidget(titleField_, 1);
  headerRow->addWidget(exportButton_);
  outlineButton_ = new QPushButton(QStringLiteral("⊞ 故事地图"), header);
  outlineButton_->setObjectName(QStringLiteral("outlineButton"));
  outlineButton_->setCursor(Qt::PointingHandCursor);
  outlineButton_->setFocusPolicy(Qt::NoFocus);
  outlineBadge_ = new QLabel(header);
  outlineBadge_->setObjectName(QStringLiteral("outlineBadge"));
  outlineBadge_->setToolTip(QStringLiteral("章节数加故事地图里的事件数"));
  directorButton_ = new QPushButton(QStringLiteral("▤ 导演卡"), header);
  directorButton_->setObjectName(QStringLiteral("directorButton"));
  directorButton_->setToolTip(QStringLiteral("章导演卡：拆拍、写前检查、章后回执"));
  directorButton_->setCursor(Qt::PointingHandCursor);
  directorButton_->setFocusPolicy(Qt::NoFocus);
  headerRow->addWidget(outlineButton_);
  headerRow->addWidget(outlineBadge_);
  headerRow->addWidget(directorButton_);
  headerRow->addSpacing(12);
  // While a big work's text arrives the header says how far it is; hidden once it is whole.
  auto* textProgress = new QLabel(header);
  textProgress->setObjectName(QStringLiteral("textProgress"));
  textProgress->hide();
  // Shown only while loaded < total; the final report with loaded == total hides it again.
  connect(&app_, &App::textProgress, textProgress, [textProgress](int loaded, int total) {
    textProgress->setText(QStringLiteral("正文载入中 %1/%2").arg(loaded).arg(total));
    textProgress->setVisible(loaded < total);
  });
  // The memory's count hashes chapter texts: counted again once the whole text is here.
  connect(&app_, &App::textProgress, this, [this](int loaded, int total) {
    // Runs only on the final report, when every chapter's text is present.
    if (loaded >= total) refreshMemoryButton();
  });
  headerRow->addWidget(textProgress);
  headerRow->addWidget(saveStatus_);
  column->addWidget(header);

  // Hidden until showSaveWarning sees App::saveFailed.
  saveWarning_ = new QLabel(main);
  saveWarning_->setObjectName(QStringLiteral("saveWarning"));
  saveWarning_->setWordWrap(true);
  saveWarning_->hide();
  column->addWidget(saveWarning_);
  // Hidden until showDraftNotice finds an earlier draft for the current chapter.
  draftNotice_ = new QWidget(main);
  draftNotice_->setObjectName(QStringLiteral("draftNotice"));
  draftNotice_->setAttribute(Qt::WA_StyledBackground);
  auto* noticeRow = new QHBoxLayout(draftNotice_);
  noticeRow->setContentsMargins(24, 6, 16, 6);
  draftNoticeText_ = new QLabel(draftNotice_);
  draftNoticeText_->setObjectName(QStringLiteral("draftNoticeText"));
  draftNoticeText_->setWordWrap(true);
  draftNoticeButton_ = new QPushButton(QStringLiteral("查看草稿并恢复 ›"), draftNotice_);
  draftNoticeButton_->setObjectName(QStringLiteral("draftNoticeButton"));
  draftNoticeButton_->setCursor(Qt::PointingHandCursor);
  draftNoticeButton_->setFocusPolicy(Qt::NoFocus);
  noticeRow->addWidget(draftNoticeText_, 1);
  noticeRow->addWidget(draftNoticeButton_);
  draftNotice_->hide();
  column->addWidget(draftNotice_);

  // Page order matters: index 0 is the placeholder and index 1 the pane holder, which
  // onCurrentChanged selects by index.
  body_ = new QStackedWidget(main);
  noChapter_ = new QLabel(QStringLiteral("选择或新建一章开始写作"), body_);
  noChapter_->setAlignment(Qt::AlignCenter);
  noChapter_->setObjectName(QStringLiteral("noChapter"));
  auto* paneBox = new QWidget(body_);
  paneHolder_ = new QVBoxLayout(paneBox);
  paneHolder_->setContentsMargins(0, 0, 0, 0);
  body_->addWidget(noChapter_);
  body_->addWidget(paneBox);
  column->addWidget(body_, 1);
  // The place the summary strip takes when it exists; empty until then.
  summaryStrip_ = new QWidget(main);
  summaryStrip_->setObjectName(QStringLiteral("summaryStrip"));
  statusBar_ = new StatusBar(ctx_.kv(), ctx_.clock(), ctx_.scheduler(), main);
  statusBar_->setObjectName(QStringLiteral("statusBar"));
  column->addWidget(summaryStrip_);
  column->addWidget(statusBar_);
  splitter_->addWidget(main);
  // Stretch 0 for the tree and 1 for the main column: a window resize goes to the text, and the
  // tree keeps its width.
  splitter_->setStretchFactor(0, 0);
  splitter_->setStretchFactor(1, 1);
  {
    bool ok = false;
    // toInt fails for a missing or non-numeric value, giving the default; a stored 900 becomes 640
    // and a stored 150 becomes 200.
    const int stored = ctx_.kv().value(kTreeWidthKey).toInt(&ok);
    const int width = ok ? std::clamp(stored, kTreeMinWidth, kTreeMaxWidth) : kTreeDefaultWidth;
    // The main column asks for far more than any window can give, so it takes whatever the tree
    // leaves.
    splitter_->setSizes({width, 100000});
  }
  // The tree's actual width is saved on every handle move, not the handle position.
  connect(splitter_, &QSplitter::splitterMoved, this,
          [this] { ctx_.kv().set(kTreeWidthKey, QString::number(tree_->width())); });
  // The rail sits in the outer row, outside the splitter, so it stays at the right edge and the
  // handle cannot resize it; buildRail needs rail_ to exist.
  rail_ = new InspectorRail(this);
  row->addWidget(rail_);
  buildRail();

  // Selection, removal, renames, duplication and moves are handled by TreeActions; only history
  // and the scene operations are handled in this view.
  connect(tree_, &ChapterTree::select, actions_, &TreeActions::select);
  // A new chapter is for writing: the page takes the keys, not the tree.
  connect(tree_, &ChapterTree::createChapter, this, [this](const QString& volumeId) {
    actions_->create(volumeId);
    focusPage();
  });
  connect(tree_, &ChapterTree::remove, actions_, &TreeActions::remove);
  connect(tree_, &ChapterTree::createVolume, actions_, &TreeActions::createVolume);
  connect(tree_, &ChapterTree::renameVolume, actions_, &TreeActions::renameVolume);
  connect(tree_, &ChapterTree::renameChapter, actions_, &TreeActions::renameChapter);
  connect(tree_, &ChapterTree::duplicate, actions_, &TreeActions::duplicate);
  connect(tree_, &ChapterTree::history, this, &EditorView::openVersions);
  connect(exportButton_, &QPushButton::clicked, this, &EditorView::openExport);
  connect(outlineButton_, &QPushButton::clicked, this, &EditorView::openOutline);
  connect(directorButton_, &QPushButton::clicked, this, &EditorView::openDirector);
  // What the map holds is put before the session writes and the exit wipe runs.
  connect(&app_, &App::closing, this, [this] {
    if (outlinePanel_) outlinePanel_->flushSave();
    ctx_.outlines().flush();
  });
  connect(&app_, &App::backupsChanged, this, &EditorView::showBackupCount);
  connect(tree_, &ChapterTree::moveChapter, actions_, &TreeActions::move);
  connect(tree_, &ChapterTree::mergeNext, actions_, &TreeActions::mergeNext);
  connect(tree_, &ChapterTree::chapterToVolume, actions_, &TreeActions::chapterToVolume);
  connect(tree_, &ChapterTree::volumeMove, actions_, &TreeActions::volumeMove);
  connect(tree_, &ChapterTree::deleteVolume, actions_, &TreeActions::deleteVolume);
  // Scene operations act on the editor's text, then refreshScenesAfter rebuilds the tree's scene
  // list once the pane has applied the change; a plain jump changes nothing and needs no refresh.
  connect(tree_, &ChapterTree::sceneGoto, this, [this](int i) {
    if (pane_) pane_->gotoScene(i);
  });
  connect(tree_, &ChapterTree::sceneMove, this, [this](int i, int d) {
    if (pane_) pane_->moveScene(i, d);
    refreshScenesAfter(kScenesAfterOpMs);
  });
  connect(tree_, &ChapterTree::sceneDup, this, [this](int i) {
    if (pane_) pane_->duplicateScene(i);
    refreshScenesAfter(kScenesAfterOpMs);
  });
  connect(tree_, &ChapterTree::sceneDel, this, [this](int i) {
    if (pane_) pane_->deleteScene(i);
    refreshScenesAfter(kScenesAfterOpMs);
  });
  connect(tree_, &ChapterTree::sceneAdd, this, [this] {
    if (pane_) pane_->addScene();
    refreshScenesAfter(kScenesAfterAddMs);
  });
  connect(tree_, &ChapterTree::sceneDrag, this, [this](int from, int to) {
    if (pane_) pane_->moveSceneTo(from, to);
    refreshScenesAfter(kScenesAfterOpMs);
  });
  // TreeActions pushes replacement HTML for the open chapter (after a merge, for instance)
  // straight into the pane.
  connect(actions_, &TreeActions::editorReload, this, [this](const QString& html) {
    if (pane_) pane_->setContent(html);
  });

  // textEdited fires only for the author's typing, not for setText, so the title updates made by
  // onDocChanged and onCurrentChanged never loop back into a rename; with no current chapter the
  // edit is ignored.
  connect(titleField_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (!app_.currentChapterId().isEmpty()) app_.renameChapter(app_.currentChapterId(), text);
  });
  connect(&app_, &App::workOpened, this, &EditorView::onWorkOpened);
  connect(&app_, &App::highlightTermsChanged, this, [this](const QStringList& terms) {
    if (pane_) pane_->setEntTerms(terms);
  });
  // App times the refresh after typing and after opening a script.
  connect(&app_, &App::scenesRefreshRequested, this, &EditorView::refreshScenes);
  // docChanged has several receivers here: onDocChanged, refreshStatusBar and, once the version
  // panel exists, its comparison refresh.
  connect(&app_, &App::docChanged, this, &EditorView::onDocChanged);
  connect(&app_, &App::currentChapterChanged, this, &EditorView::onCurrentChanged);
  connect(&app_, &App::saveStatusChanged, saveStatus_, &QLabel::setText);
  connect(&app_, &App::saveStatusChanged, this, &EditorView::showSaveWarning);
  // pendingChanged has two receivers: this one re-checks the notice over the current chapter, and
  // showPendingDrafts updates the rail's count.
  connect(&ctx_.drafts(), &RescueDrafts::pendingChanged, this, &EditorView::showDraftNotice);
  connect(draftNoticeButton_, &QPushButton::clicked, this, &EditorView::openDrafts);
  connect(&prefs_, &Preferences::appearanceChanged, this, &EditorView::applyAppearance);
  connect(&ctx_.drafts(), &RescueDrafts::pendingChanged, this, &EditorView::showPendingDrafts);
  connect(&app_, &App::editorContentPushed, this, [this](const QString& html) {
    if (pane_) pane_->setContent(html);
  });
  connect(&app_, &App::editorContentReplaced, this, [this](const QString& html) {
    if (pane_) pane_->replaceContent(html);
  });
  connect(statusBar_, &StatusBar::newChapterRequested, this, [this] {
    actions_->createNearCurrent();
    focusPage();
  });
  connect(statusBar_, &StatusBar::goalSet, &prefs_, &Preferences::setDailyGoal);
  connect(statusBar_, &StatusBar::chapterTargetSet, this, &EditorView::setChapterTarget);
  connect(&prefs_, &Preferences::settingsChanged, this, &EditorView::refreshStatusBar);
  // Writing habits from the settings reach the open chapter at once.
  connect(&prefs_, &Preferences::settingsChanged, this, [this] {
    if (!pane_) return;
    pane_->setSmartQuotes(prefs_.settings().smartQuotes);
    if (paneSymbols_ != prefs_.settings().scriptSymbols) {
      paneSymbols_ = prefs_.settings().scriptSymbols;
      pane_->setExtraSymbols(paneSymbols_);
    }
  });
  connect(&counter_, &DailyCounter::changed, this, &EditorView::refreshStatusBar);
  connect(&app_, &App::docChanged, this, &EditorView::refreshStatusBar);
  // Search keys act while the focus is anywhere in this view; the version panel keeps them.
  auto searchKey = [this](QKeyCombination key, bool replace) {
    auto* sc = new QShortcut(QKeySequence(key), this);
    sc->setContext(Qt::WidgetWithChildrenShortcut);
    connect(sc, &QShortcut::activated, this, [this, replace] {
      if (!versionsOpen() && app_.handleShortcut(replace ? App::Shortcut::Replace : App::Shortcut::Search))
        openSearch(replace);
    });
  };
  searchKey(Qt::CTRL | Qt::Key_F, false);
  searchKey(Qt::CTRL | Qt::Key_H, true);
  // After a book-wide replace, the open search panel reruns over the new text.
  connect(&app_, &App::bookReplaced, this, [this] {
    if (search_) search_->refreshBook();
  });
  // Initial state comes from what is current now; goals are loaded for the work open at
  // construction and reloaded in onWorkOpened.
  applyAppearance(prefs_.appearance());
  showPendingDrafts(ctx_.drafts().pendingCount());
  showBackupCount();
  goals_ = stats::ChapterGoals::load(ctx_.kv(), app_.workId());
  refreshStatusBar();
}

void EditorView::refreshStatusBar() {
  // No chapter gives 0 current characters; the chapter target is looked up by the current chapter
  // id, which may be empty.
  const Chapter* c = app_.currentChapter();
  statusBar_->setScript(app_.kind() == QLatin1String("script"));
  statusBar_->setGoal(prefs_.settings().dailyGoal);
  statusBar_->setStats(counter_.stats());
  statusBar_->setWritten(stats::todayCount(counter_.stats(), ctx_.clock().today()));
  statusBar_->setCurrentChars(c ? c->chars : 0);
  statusBar_->setChapterTarget(goals_.target(app_.currentChapterId()));
}

void EditorView::setChapterTarget(qint64 value, bool wholeWork) {
  // Both kinds of target are keyed by the current chapter; the goals are stored under the work id
  // at once and the status bar redrawn.
  if (wholeWork)
    goals_.setForWork(app_.currentChapterId(), double(value));
  else
    goals_.setForChapter(app_.currentChapterId(), double(value));
  goals_.store(ctx_.kv(), app_.workId());
  refreshStatusBar();
}

EditorView::~EditorView() {
  // The count of the last keystrokes belongs to the chapter before the editor goes.
  app_.applyPendingCount();
}

// Order: hide the draft panel, replace the pane and wire it, close the work-bound panels, refresh
// the doors, load the tree and goals, restyle the new pane, and finally show the current chapter.
void EditorView::onWorkOpened() {
  if (draftPanel_) draftPanel_->hide();
  // Deleting a null pointer does nothing, so the first work opened needs no special case.
  delete pane_;
  const bool script = app_.kind() == QLatin1String("script");
  pane_ = new EditorPane(app_.kind(), ctx_.clock(), ctx_.scheduler(), this);
  paneHolder_->addWidget(pane_);
  paneSymbols_ = prefs_.settings().scriptSymbols;
  pane_->setExtraSymbols(paneSymbols_);
  pane_->setSmartQuotes(prefs_.settings().smartQuotes);
  pane_->setEntTerms(app_.highlightTerms());
  connect(pane_, &EditorPane::update, this,
          [this](const QString& html, qsizetype count) { app_.onEditorUpdate(html, count); });
  connect(pane_, &EditorPane::resizePage, this, [this](int w) { prefs_.setPageWidth(w); });
  connect(pane_, &EditorPane::openSearch, this, [this] { openSearch(false); });
  // An existing search panel is pointed at the new pane and unit; a panel created later does this
  // in openSearch.
  if (search_) {
    search_->setEditor(pane_);
    search_->setUnit(app_.unit());
  }
  connect(pane_, &EditorPane::toggleFocus, this, &EditorView::focusToggleRequested);
  connect(pane_, &EditorPane::openType, this, &EditorView::typeSettingsRequested);
  connect(pane_, &EditorPane::markForeshadow, this, [this](const TextAnchor& a) { openForeshadows(a); });
  if (fsPanel_) fsPanel_->closePanel();
  if (outlinePanel_) outlinePanel_->closePanel();
  if (memoryPanel_) memoryPanel_->closePanel();
  if (scenePanel_) scenePanel_->closePanel();
  if (adaptPanel_) adaptPanel_->closePanel();
  // A storyboard panel that is still running is left open across the work change.
  if (boardPanel_ && !boardPanel_->running()) boardPanel_->closePanel();
  refreshOutlineBadge();
  refreshMemoryButton();
  showKindDoors();
  refreshBibleDoors();
  refreshModelDoor();
  // Pending rescue drafts open the rail's fold so their door is in sight.
  if (ctx_.drafts().pendingCount() > 0) rail_->setFoldOpen(true);
  tree_->loadWork(app_.doc(), script);
  goals_ = stats::ChapterGoals::load(ctx_.kv(), app_.workId());
  // applyAppearance only reaches the pane's font, page width and background when a pane exists, so
  // it is run again for the new one.
  applyAppearance(prefs_.appearance());
  // Shows the current chapter in the new pane, or the placeholder when there is none.
  onCurrentChanged();
}

void EditorView::openAssets(quint64 autoRunToken) {
  // The host is built once; its signals refresh highlight terms, the bible doors and foreshadow
  // marks, and route chapter jumps, inserts and outline requests back here.
  if (!assetHost_) {
    assetHost_ = new WorkspaceHost(ctx_, this);
    connect(assetHost_, &WorkspaceHost::closed, this, &EditorView::refreshEntTerms);
    connect(assetHost_, &WorkspaceHost::closed, this, &EditorView::refreshBibleDoors);
    connect(assetHost_, &WorkspaceHost::insertRequested, this, [this](const QString& text) {
      if (pane_) pane_->insertTextAtCursor(text);
    });
    connect(assetHost_, &WorkspaceHost::gotoChapter, &app_, &App::selectChapter);
    connect(assetHost_, &WorkspaceHost::openForeshadows, this, [this] { openForeshadows(); });
    connect(assetHost_, &WorkspaceHost::foreshadowsChanged, this, &EditorView::refreshFsMarks);
    connect(assetHost_, &WorkspaceHost::openOutline, this, &EditorView::openOutline);
  }
  // The pending keystroke count is settled before the host opens.
  app_.applyPendingCount();
  assetHost_->open(autoRunToken);
}

void EditorView::refreshEntTerms() {
  app_.refreshHighlightTerms();  // highlightTermsChanged reaches the pane
}

void EditorView::openOutline() {
  // Nothing opens without a work.
  if (app_.workId().isEmpty()) return;
  app_.applyPendingCount();
  if (!outlinePanel_) {
    outlinePanel_ = new OutlinePanel(ctx_, this);
    outlinePanel_->setColors(appearance_.colors);
    connect(outlinePanel_, &OutlinePanel::gotoChapter, this, [this](const QString& chapterId) {
      // A chapter chosen on the map is selected and the map closes so the editor shows it.
      actions_->select(chapterId);
      outlinePanel_->closePanel();
    });
    connect(outlinePanel_, &OutlinePanel::reorderRequested, actions_, &TreeActions::mapReorder);
    connect(outlinePanel_, &OutlinePanel::renameVolumeRequested, this,
            [this](const QString& volumeId, const QString& title) {
              // Renaming or adding a volume only shows the status text, when there is one.
              const QString status = actions_->mapRenameVolume(volumeId, title);
              if (!status.isEmpty()) outlinePanel_->notice(status);
            });
    connect(outlinePanel_, &OutlinePanel::addVolumeRequested, this, [this] {
      const QString status = actions_->mapAddVolume();
      if (!status.isEmpty()) outlinePanel_->notice(status);
    });
    // An empty status means nothing happened; otherwise the panel reloads its state, shows the
    // status and the badge is recounted.
    connect(outlinePanel_, &OutlinePanel::deleteVolumeRequested, this, [this](const QString& volumeId) {
      const QString status = actions_->mapDeleteVolume(volumeId);
      if (status.isEmpty()) return;
      outlinePanel_->reloadState();
      outlinePanel_->notice(status);
      refreshOutlineBadge();
    });
    connect(outlinePanel_, &OutlinePanel::openAssetsRequested, this, [this] {
      outlinePanel_->closePanel();
      openAssets();
    });
    connect(outlinePanel_, &OutlinePanel::outlineChanged, this, &EditorView::refreshOutlineBadge);
    connect(outlinePanel_, &OutlinePanel::needConfig, this, &EditorView::modelSettingsRequested);
  }
  // The map covers the whole view; placeOutline resizes it while visible.
  outlinePanel_->setGeometry(rect());
  outlinePanel_->open(app_.workId(), app_.doc(), app_.kind() == QLatin1String("script"),
                      app_.currentChapterId());
}

void EditorView::openDirector() {
  // Needs a current chapter; the director card opens only if openOutline actually showed the map,
  // which it skips without a work.
  const QString chapterId = app_.currentChapterId();
  if (chapterId.isEmpty()) return;
  openOutline();
  if (outlinePanel_ && outlinePanel_->isVisible())
    outlinePanel_->openDirectorById(chapterId, continuity::DirectorTab::Beats);
}

void EditorView::openMemory() {
  if (app_.workId().isEmpty()) return;
  app_.applyPendingCount();
  // The panel is built once with its three sections in a fixed order; built and closed recount the
  // memory door, and both workbench signals lead to reloadWorkbench.
  if (!memoryPanel_) {
    memoryPanel_ = new MemoryPanel(ctx_, this);
    memoryPanel_->setColors(appearance_.colors);
    connect(memoryPanel_, &MemoryPanel::built, this, &EditorView::refreshMemoryButton);
    // Foreshadows the memory found but the ledger lacks mark the ledger's door.
    connect(memoryPanel_, &MemoryPanel::built, this, &EditorView::refreshBibleDoors);
    connect(memoryPanel_, &MemoryPanel::closed, this, &EditorView::refreshMemoryButton);
    connect(memoryPanel_, &MemoryPanel::workbenchChanged, this, &EditorView::reloadWorkbench);
    memoryPanel_->addSection(new MemoryCheckView(*memoryPanel_));
    memoryPanel_->addSection(new MemoryForeshadowView(*memoryPanel_));
    auto* workbench = new MemoryWorkbenchView(*memoryPanel_);
    connect(workbench, &MemoryWorkbenchView::workbenchChanged, memoryPanel_, &MemoryPanel::workbenchChanged);
    memoryPanel_->addSection(workbench);
  }
  memoryPanel_->setGeometry(rect());
  // Opens over the whole view with the non-temporary chapters, then raises itself above any other
  // panel.
  memoryPanel_->open(app_.workId(), app_.kind() == QLatin1String("script"), memoryChaptersOf(app_.doc()));
  memoryPanel_->raise();
}

void EditorView::refreshMemoryButton() {
  // Recounts how many of the non-temporary chapters the stored book memory covers; for example 12
  // of 40 gives "12 / 40" followed by the unit and an arrow.
  if (app_.workId().isEmpty()) return;
  const QList<continuity::MemChapter> chapters = memoryChaptersOf(app_.doc());
  const int built =
      continuity::builtChapterCount(continuity::loadBookMemory(ctx_.kv(), app_.workId()), chapters);
  memoryButton_->setValue(QStringLiteral("%1 / %2 %3 ›").arg(built).arg(chapters.size()).arg(app_.unit()));
}

void EditorView::buildRail() {
  using Place = InspectorRail::Place;
  assetsButton_ = rail_->addDoor(QStringLiteral("assets"), QStringLiteral("资料库"), Place::Top,
                                 QStringLiteral("人物、地点、设定：这本书的资料库"));
  auto* map = rail_->addDoor(QStringLiteral("map"), QStringLiteral("故事地图"), Place::Top,
                             QStringLiteral("章节数加故事地图里的事件数"));
  fsButton_ = rail_->addDoor(QStringLiteral("foreshadow"), QStringLiteral("伏笔"), Place::Top);
  memoryButton_ = rail_->addDoor(QStringLiteral("memory"), QStringLiteral("记忆"), Place::Fold,
                                 QStringLiteral("全书摘要、人物卡、伏笔：AI 的长期记忆"));
  auto* scenes = rail_->addDoor(QStringLiteral("scenes"), QStringLiteral("场次表"), Place::Fold,
                                QStringLiteral("全书场次表：每集第几场、地点、时间、内外、人物"));
  scenes->setValue(QStringLiteral("全书 ›"));
  auto* board = rail_->addDoor(QStringLiteral("storyboard"), QStringLiteral("分镜表"), Place::Fold);
  board->setValue(QStringLiteral("拆镜 ›"));
  auto* adapt = rail_->addDoor(QStringLiteral("adapt"), QStringLiteral("小说转剧本"), Place::Fold);
  adapt->setValue(QStringLiteral("改写 ›"));
  auto* batch = rail_->addDoor(QStringLiteral("batch"), QStringLiteral("整本转剧本"), Place::Fold);
  batch->setValue(QStringLiteral("批量 ›"));
  auto* search = rail_->addDoor(QStringLiteral("search"), QStringLiteral("全书搜索"), Place::Fold);
  search->setValue(QStringLiteral("Ctrl+F ›"));
  draftsButton_ = rail_->addDoor(QStringLiteral("drafts"), QStringLiteral("抢救草稿"), Place::Fold);
  historyButton_ = rail_->addDoor(QStringLiteral("versions"), QStringLiteral("本章历史版本"), Place::Fold);
  backupsButton_ = rail_->addDoor(QStringLiteral("backups"), QStringLiteral("整书备份"), Place::Fold);
  // Versions and backups are the safety layer's; without it their doors would lead nowhere.
  historyButton_->setVisible(safety_ != nullptr);
  backupsButton_->setVisible(safety_ != nullptr);
  auto* import = rail_->addDoor(QStringLiteral("import"), QStringLiteral("导入旧稿"), Place::Fold);
  import->setValue(QStringLiteral("txt · md · docx ›"));
  auto* type = rail_->addDoor(QStringLiteral("type"), QStringLiteral("排版外观"), Place::Fold);
  auto* model = rail_->addDoor(QStringLiteral("model"), QStringLiteral("AI 模型"), Place::Fold);

  connect(assetsButton_, &QPushButton::clicked, this, [this] { openAssets(); });
  connect(map, &QPushButton::clicked, this, &EditorView::openOutline);
  connect(fsButton_, &QPushButton::clicked, this, [this] { openForeshadows(); });
  connect(memoryButton_, &QPushButton::clicked, this, &EditorView::openMemory);
  connect(scenes, &QPushButton::clicked, this, &EditorView::openScenes);
  connect(board, &QPushButton::clicked, this, &EditorView::openStoryboard);
  connect(adapt, &QPushButton::clicked, this, &EditorView::openAdapt);
  connect(batch, &QPushButton::clicked, this, &EditorView::openBatch);
  connect(search, &QPushButton::clicked, this, [this] { openSearch(false); });
  connect(draftsButton_, &QPushButton::clicked, this, &EditorView::openDrafts);
  connect(historyButton_, &QPushButton::clicked, this, [this] { openVersions(app_.currentChapterId()); });
  connect(backupsButton_, &QPushButton::clicked, this, &EditorView::backupsRequested);
  connect(import, &QPushButton::clicked, this, &EditorView::importRequested);
  connect(type, &QPushButton::clicked, this, &EditorView::typeSettingsRequested);
  connect(model, &QPushButton::clicked, this, &EditorView::modelSettingsRequested);
  // The model's state may have changed in the settings since the fold was last open.
  connect(rail_, &InspectorRail::foldToggled, this, [this](bool open) {
    if (open) refreshModelDoor();
  });
  // A new storage label changes the rail's stat tooltip.
  connect(&app_, &App::storageLabelChanged, this, &EditorView::refreshRailCounts);
  // A save may have captured a version: its count is read again after each one.
  connect(&app_, &App::saveStatusChanged, this, &EditorView::refreshVersionDoor);
  // Runs last, after every door it looks up has been added.
  showKindDoors();
}

void EditorView::showKindDoors() {
  // Scripts show the scene sheet and storyboard doors; any other kind shows the two adaptation
  // doors; the history label takes the work's unit.
  const bool script = app_.kind() == QLatin1String("script");
  rail_->door(QStringLiteral("scenes"))->setVisible(script);
  rail_->door(QStringLiteral("storyboard"))->setVisible(script);
  rail_->door(QStringLiteral("adapt"))->setVisible(!script);
  rail_->door(QStringLiteral("batch"))->setVisible(!script);
  historyButton_->setLabel(QStringLiteral("本%1历史版本").arg(app_.unit()));
}

void EditorView::refreshRailCounts() {
  const Chapter* c = app_.currentChapter();
  const QString unit = app_.unit();
  // English grouping puts commas in the counts: 1234567 is shown as "1,234,567".
  const QLocale grouping(QLocale::English);
  rail_->setChapterCount(unit, c ? c->chars : 0);
  const WorkDoc& doc = app_.doc();
  QString line = QStringLiteral(" 全书 %1 字 · %2 %3")
                     .arg(grouping.toString(doc.totalChars()))
                     .arg(doc.chapterCount())
                     .arg(unit);
  // The net count is computed from the chapter's plain text only when it has characters.
  if (c && c->chars > 0)
    line += QStringLiteral(" · 净 %1")
                .arg(grouping.toString(qint64(text::netCount(text::plainText(c->content)))));
  // The tooltip is the trimmed stat line plus the storage label, plus the load time when
  // onCurrentChanged measured one (loadMs_ >= 0); the closing bracket is added when the line is
  // set.
  QString tip = line.trimmed() + QStringLiteral("（存储：%1").arg(app_.storageLabel());
  if (c && loadMs_ >= 0) tip += QStringLiteral("，本%1载入 %2 ms").arg(unit).arg(loadMs_);
  rail_->setStatLine(line, tip + QStringLiteral("）"));
}

void EditorView::refreshBibleDoors() {
  if (app_.workId().isEmpty()) return;
  // The assets door shows the plain count of the work's assets.
  assetsButton_->setValue(QString::number(ctx_.assets().listAssets(app_.workId()).size()));
  QList<bible::Foreshadow> ledger;
  // When the store cannot list, the foreshadow door keeps its previous count and warning.
  if (!ctx_.foreshadows().listForeshadows(app_.workId(), &ledger)) return;  // logged by the store
  fsButton_->setValue(QString::number(ledger.size()));
  // The memory knows of foreshadows the ledger never received: worth a look.
  const bool memoryOnly =
      ledger.isEmpty() && !continuity::loadBookMemory(ctx_.kv(), app_.workId()).fs.isEmpty();
  fsButton_->setWarn(memoryOnly);
  fsButton_->setToolTip(memoryOnly ? QStringLiteral("AI 记忆里有伏笔，伏笔账本还是空的") : QString());
}

void EditorView::refreshVersionDoor() {
  // Without a safety layer the door is hidden, so there is nothing to count.
  if (!safety_) return;
  const QString id = app_.currentChapterId();
  // No current chapter counts as 0 versions.
  historyButton_->setValue(
      QStringLiteral("%1 个 ›").arg(id.isEmpty() ? 0 : safety_->versionCount(app_.workId(), id)));
}

void EditorView::refreshTypeDoor() {
  // Size in up to four significant digits: 17.5 stays "17.5" and 16.0 shows as "16".
  rail_->door(QStringLiteral("type"))
      ->setValue(QStringLiteral("%1px · %2宽 ›")
                     .arg(QLocale(QLocale::English).toString(appearance_.sizePx, 'g', 4))
                     .arg(appearance_.pageWidthPx));
}

// A ready profile shows its trimmed model name, or a fixed text when that is blank; a profile that
// is not ready shows its status text and warns.
void EditorView::refreshModelDoor() {
  const ai::ModelProfile p = ctx_.profiles().currentProfile();
  RailDoor* door = rail_->door(QStringLiteral("model"));
  if (ai::isProfileReady(p))
    door->setValue(p.model.trimmed().isEmpty() ? QStringLiteral("已接入") : p.model.trimmed());
  else
    door->setValue(ai::profileStatus(p));
  door->setWarn(!ai::isProfileReady(p));
}

// Callers return when this is false; the settings request has already been emitted.
bool EditorView::modelReadyOrAsk() {
  if (ai::isProfileReady(ctx_.profiles().currentProfile())) return true;
  Q_EMIT modelSettingsRequested();
  return false;
}

void EditorView::openScenes() {
  if (app_.workId().isEmpty()) return;
  app_.applyPendingCount();
  // Built once; its gotoScene handler outlives any single chapter switch.
  if (!scenePanel_) {
    scenePanel_ = new ScenePanel(ctx_, this);
    scenePanel_->setColors(appearance_.colors);
    // The sheet has closed itself; the editor shows the chapter, then the scene once laid out.
    connect(scenePanel_, &ScenePanel::gotoScene, this, [this](const QString& chapterId, int index) {
      // A different chapter is selected first; if the selection did not take, the jump is dropped.
      const bool switching = chapterId != app_.currentChapterId();
      if (switching) actions_->select(chapterId);
      if (app_.currentChapterId() != chapterId) return;
      // In the current chapter the jump is immediate; after a switch it waits and runs only if
      // that chapter is still current.
      if (!switching) {
        if (pane_) pane_->gotoScene(index);
        return;
      }
      ctx_.scheduler().after(kSceneGotoDelayMs, this, [this, chapterId, index] {
        if (pane_ && app_.currentChapterId() == chapterId) pane_->gotoScene(index);
      });
    });
  }
  scenePanel_->setGeometry(rect());
  scenePanel_->open();
}

void EditorView::openStoryboard() {
  // The model check comes first, and runs again when the deferred call re-enters once the whole
  // text is loaded.
  if (app_.workId().isEmpty() || !modelReadyOrAsk()) return;
  // The list offers every episode with its text: it waits for the whole text.
  if (!app_.wholeTextReady()) {
    app_.whenWholeText(this, [this] { openStoryboard(); });
    return;
  }
  app_.applyPendingCount();
  if (!boardPanel_) {
    boardPanel_ = new StoryboardPanel(ctx_, this);
    // A configuration request from the panel closes it before the settings are asked for.
    connect(boardPanel_, &StoryboardPanel::needConfig, this, [this] {
      boardPanel_->closePanel();
      Q_EMIT modelSettingsRequested();
    });
  }
  // Temporary chapters are skipped; each episode's text comes from blockTexts().get, keyed by
  // chapter id and given its content.
  QList<StoryboardPanel::Episode> episodes;
  QHash<QString, QString> texts;
  for (const Volume& v : app_.doc().volumes) {
    for (const Chapter& c : v.chapters) {
      if (c.temporary) continue;
      episodes.append({c.id, c.title, c.chars});
      texts.insert(c.id, app_.blockTexts().get(c.id, c.content));
    }
  }
  // Centred at up to 1100 by 760; resizeEvent re-centres it while it is visible.
  placeFloating(boardPanel_, 1100, 760);
  boardPanel_->open(app_.workId(), episodes, app_.currentChapterId(), texts, app_.unit());
}

void EditorView::openAdapt() {
  if (app_.workId().isEmpty() || !modelReadyOrAsk()) return;
  app_.applyPendingCount();
  if (!adaptPanel_) {
    adaptPanel_ = new AdaptPanel(ctx_, this);
    adaptPanel_->setColors(appearance_.colors);
    connect(adaptPanel_, &AdaptPanel::needConfig, this, &EditorView::modelSettingsRequested);
    // Said where the author looks after a save; the next save's status replaces it.
    connect(adaptPanel_, &AdaptPanel::placed, this, [this](const adapt::PlaceOutcome& outcome) {
      if (!outcome.message.isEmpty()) saveStatus_->setText(outcome.message);
      if (app_.kind() == QLatin1String("script")) refreshScenesAfter(kScenesAfterOpMs);
    });
  }
  adaptPanel_->open();
}

void EditorView::openBatch() {
  if (app_.workId().isEmpty() || !modelReadyOrAsk()) return;
  app_.applyPendingCount();
  if (!batch_) {
    batch_ = new ScriptBatch(ctx_, this);
    batch_->setColors(appearance_.colors);
    connect(batch_, &ScriptBatch::needConfig, this, &EditorView::modelSettingsRequested);
    // A finished batch closes its panel and opens the new work, which leads to workOpened and
    // onWorkOpened.
    connect(batch_, &ScriptBatch::created, this, [this](const QString& workId) {
      batch_->closePanel();
      app_.openWork(workId);
    });
  }
  batch_->open();
}

void EditorView::reloadWorkbench() {
  // Workbench changes can touch the asset count, foreshadows and highlight terms; an open
  // foreshadow panel is also given the work again with the outline's pace.
  refreshBibleDoors();
  refreshFsMarks();
  refreshEntTerms();
  if (fsPanel_ && fsPanel_->isVisible())
    fsPanel_->setWork(app_.workId(), app_.doc(), app_.kind() == QLatin1String("script"),
                      OutlineStore::paceOf(ctx_.outlines().getOutline(app_.workId())));
}

void EditorView::placeOutline() {
  // Only visible full-view panels are resized.
  if (outlinePanel_ && outlinePanel_->isVisible()) outlinePanel_->setGeometry(rect());
  if (memoryPanel_ && memoryPanel_->isVisible()) memoryPanel_->setGeometry(rect());
  if (scenePanel_ && scenePanel_->isVisible()) scenePanel_->setGeometry(rect());
}

void EditorView::refreshOutlineBadge() {
  // Non-temporary chapters plus the outline's events array; 30 chapters and 12 events give 42, and
  // with no work only the chapters are counted.
  int n = 0;
  for (const Volume& v : app_.doc().volumes)
    for (const Chapter& c : v.chapters) n += c.temporary ? 0 : 1;
  if (!app_.workId().isEmpty())
    n += int(ctx_.outlines().getOutline(app_.workId()).value(QStringLiteral("events")).toArray().size());
  outlineBadge_->setText(QString::number(n));
  rail_->door(QStringLiteral("map"))->setValue(QString::number(n));
}

void EditorView::onDocChanged() {
  // An open map gets the new document; the badge, rail counts and tree follow every change.
  if (outlinePanel_ && outlinePanel_->isVisible()) outlinePanel_->setDoc(app_.doc());
  refreshOutlineBadge();
  refreshRailCounts();
  tree_->setDoc(app_.doc());
  const Chapter* c = app_.currentChapter();
  // The title is set only when it differs, so the field the author is typing in keeps its cursor.
  if (c && titleField_->text() != c->title) titleField_->setText(c->title);
}

void EditorView::onCurrentChanged() {
  // Runs on every chapter switch and at the end of onWorkOpened; the draft notice, title field and
  // director button follow the current chapter.
  const Chapter* c = app_.currentChapter();
  tree_->setCurrentId(app_.currentChapterId());
  showDraftNotice();
  titleField_->setEnabled(c != nullptr);
  titleField_->setText(c ? c->title : QString());
  directorButton_->setEnabled(c != nullptr);
  refreshStatusBar();
  // With no pane or no chapter, loadMs_ = -1 keeps the load time out of the tooltip and the
  // placeholder page is shown.
  if (!pane_ || !c) {
    loadMs_ = -1;
    refreshRailCounts();
    refreshVersionDoor();
    body_->setCurrentWidget(noChapter_);
    return;
  }
  body_->setCurrentIndex(1);
  // Times only setChapter, the pane taking in the chapter, for the rail tooltip.
  QElapsedTimer loading;
  loading.start();
  pane_->setChapter(EditorChapter{c->id, c->content, c->chars});
  loadMs_ = loading.elapsed();
  refreshRailCounts();
  refreshVersionDoor();
  // Numbers every chapter in reading order, temporary ones included; the 3rd chapter of volume 2
  // after a 5-chapter volume 1 is 8.
  int no = 0;
  for (const Volume& v : app_.doc().volumes) {
    for (const Chapter& ch : v.chapters) {
      ++no;
      if (ch.id == c->id) pane_->setChapterNo(no);
    }
  }
  // Scripts rebuild the tree's scene list once the pane has the new text.
  if (app_.kind() == QLatin1String("script")) refreshScenesAfter(kScenesAfterOpMs);
  // Counted in the chapter now shown.
  if (search_) search_->setCurrentChapter(c->id);
  refreshFsMarks();
}

void EditorView::refreshScenes() {
  // The scheduled task is running or no longer matters, so its id is cleared and
  // refreshScenesAfter will not cancel it later; with no pane the tree gets an empty list.
  sceneTask_ = 0;
  tree_->setScenes(pane_ ? pane_->getScenes() : QList<editor::SceneInfo>{});
}

void EditorView::refreshScenesAfter(int ms) {
  // Each call cancels the one still waiting, so a burst of scene edits leads to one refresh after
  // the last.
  if (sceneTask_) ctx_.scheduler().cancel(sceneTask_);
  sceneTask_ = ctx_.scheduler().after(ms, this, [this] { refreshScenes(); });
}

void EditorView::focusPage() {
  // Only a pane showing a chapter takes the focus.
  if (pane_ && app_.currentChapter()) pane_->editor()->setFocus(Qt::OtherFocusReason);
}

void EditorView::showSaveWarning() {
  // Called on every save status change; a later successful save hides the warning again.
  if (!app_.saveFailed()) {
    saveWarning_->hide();
    return;
  }
  saveWarning_->setText(app_.textOnlyInMemory() ? kOnlyInMemory : kNotInLibrary);
  saveWarning_->show();
}

void EditorView::showDraftNotice() {
  const Chapter* c = app_.currentChapter();
  // No current chapter counts as no draft.
  const auto draft = c ? ctx_.drafts().earlierDraft(app_.workId(), *c) : std::nullopt;
  if (!draft) {
    draftNotice_->hide();
    return;
  }
  draftNoticeText_->setText(kEarlierDraft.arg(drafts::timeText(draft->savedAt)));
  draftNotice_->show();
}

void EditorView::setFocusMode(bool on) {
  // Focus mode hides the tree, header, summary strip, status bar, rail and toolbar; leaving it
  // re-checks the draft notice rather than simply showing it.
  focusMode_ = on;
  // The page alone: everything around it hides, and comes back as it was.
  tree_->setVisible(!on);
  header_->setVisible(!on);
  summaryStrip_->setVisible(!on);
  statusBar_->setVisible(!on);
  rail_->setVisible(!on);
  if (on) {
    draftNotice_->hide();
  } else {
    showDraftNotice();
  }
  if (pane_) pane_->toolbar()->setVisible(!on);
  focusPage();
}

void EditorView::showPendingDrafts(int count) {
  // Any pending count shows it with a warning; zero shows a plain text.
  draftsButton_->setValue(count > 0 ? QStringLiteral("%1 条待处理 ›").arg(count) : QStringLiteral("没有 ›"));
  draftsButton_->setWarn(count > 0);
  // New drafts to deal with bring the fold open; a fold the author closed stays closed after.
  if (count > lastPending_) rail_->setFoldOpen(true);
  lastPending_ = count;
}

void EditorView::showBackupCount() {
  // Count and newest backup text both come from App.
  backupsButton_->setValue(
      QStringLiteral("%1 份 · %2 ›").arg(app_.backupCount()).arg(app_.newestBackupText()));
}

void EditorView::openExport() {
  // An export reads every chapter: it waits for the whole text.
  if (!app_.wholeTextReady()) {
    app_.whenWholeText(this, [this] { openExport(); });
    return;
  }
  app_.applyPendingCount();
  if (!exportPanel_) {
    // The services are gathered once, on the first open; the writer, export folder opener and
    // clipboard go through the context's places and scheduler.
    ExportPanelServices services;
    services.writer = exchange::ExportWriter::forPlaces(ctx_.places());
    services.openExportDir = [this] { return host::openExportDir(ctx_.places()); };
    services.setClipboard = [this](const QString& text, std::function<void(const host::Failure&)> done) {
      host::setClipboard(text, ctx_.scheduler(), this, {}, std::move(done));
    };
    services.kv = &ctx_.kv();
    services.clock = &ctx_.clock();
    services.scheduler = &ctx_.scheduler();
    exportPanel_ = new ExportPanel(std::move(services), this);
  }
  // The current chapter's volume id, or empty when no chapter is current.
  QString volumeId;
  for (const Volume& v : app_.doc().volumes)
    for (const Chapter& c : v.chapters)
      if (c.id == app_.currentChapterId()) volumeId = v.id;
  // The document holds the editor's text as typed, so no reader of the editor is needed.
  exportPanel_->setWork(
      app_.doc(),
      app_.kind() == QLatin1String("script") ? exchange::WorkKind::Script : exchange::WorkKind::Novel,
      app_.workId(), app_.currentChapterId(), volumeId);
  exportPanel_->open();
}

void EditorView::openForeshadows(const std::optional<TextAnchor>& pending) {
  // The optional anchor, given when marking from the editor, is passed to openPanel.
  if (app_.workId().isEmpty()) return;
  if (!fsPanel_) {
    ForeshadowPanelServices services;
    services.store = &ctx_.foreshadows();
    services.clock = &ctx_.clock();
    services.scheduler = &ctx_.scheduler();
    services.prompter = &prompter_;
    services.cache = &app_.blockTexts();
    services.writer = exchange::ExportWriter::forPlaces(ctx_.places());
    // With no pane there is no selection to anchor to.
    services.selectionAnchor = [this]() -> std::optional<TextAnchor> {
      return pane_ ? pane_->getSelectionAnchor() : std::nullopt;
    };
    // Another chapter opens first; the editor selects the anchor once it has laid it out.
    services.jumpTo = [this](const TextAnchor& a) {
      if (a.chapterId != app_.currentChapterId()) {
        actions_->select(a.chapterId);
        ctx_.scheduler().after(kOpenHitDelayMs, this, [this, a] {
          if (pane_ && app_.currentChapterId() == a.chapterId) pane_->gotoAnchor(a);
        });
      } else if (pane_) {
        pane_->gotoAnchor(a);
      }
    };
    // The asset list is read fresh each time the panel asks.
    services.assets = [this] {
      QList<FsAssetRef> out;
      for (const bible::Asset& a : ctx_.assets().listAssets(app_.workId()))
        out.append({a.id, bible::wordOf(a.kind), a.title});
      return out;
    };
    fsPanel_ = new ForeshadowPanel(std::move(services), this);
    fsPanel_->setColors(appearance_.colors);
    connect(fsPanel_, &ForeshadowPanel::changed, this, &EditorView::refreshFsMarks);
    connect(fsPanel_, &ForeshadowPanel::changed, this, &EditorView::refreshBibleDoors);
  }
  // Each open hands the panel the current work, document, kind and the outline's pace.
  const QString pace = OutlineStore::paceOf(ctx_.outlines().getOutline(app_.workId()));
  fsPanel_->setWork(app_.workId(), app_.doc(), app_.kind() == QLatin1String("script"), pace);
  fsPanel_->openPanel(pending);
  placeForeshadows();
}

// Along the right edge of the page, so the text stays in reach for anchoring from a selection.
void EditorView::placeForeshadows() {
  // Hidden or missing panels are not placed.
  if (!fsPanel_ || fsPanel_->isHidden()) return;
  // The top is the body's top edge in this view's coordinates plus 8; the right edge is the rail's
  // left edge when the rail shows.
  const int top = body_->mapTo(this, QPoint(0, 0)).y() + 8;
  const int right = rail_->isVisible() ? rail_->x() : width();
  const int w = qMin(760, width() - 40);
  // For a 1400 px view with the rail at 1340: width 760, x = 1340 − 760 − 16 = 564; x never goes
  // below 0 and height never below 240.
  fsPanel_->setGeometry(qMax(0, right - w - 16), top, w, qMax(240, height() - top - 48));
  fsPanel_->raise();
}

void EditorView::refreshFsMarks() {
  const Chapter* c = app_.currentChapter();
  if (!pane_ || !c) return;
  QList<bible::Foreshadow> ledger;
  // An open panel's ledger is used as it stands; otherwise the store's list is read.
  if (fsPanel_ && fsPanel_->isVisible()) {
    ledger = fsPanel_->ledger();
  } else if (!ctx_.foreshadows().listForeshadows(app_.workId(), &ledger)) {
    return;  // logged by the store; the marks stay as they were
  }
  QList<FsMark> marks;
  // editorMarks picks the current chapter's marks from the ledger; each becomes a quote,
  // occurrence, level and title for the pane.
  for (const bible::FsMarkSpec& m : bible::editorMarks(ledger, c->id))
    marks.append({m.quote, m.occ, m.level, m.title});
  pane_->setFsMarks(marks);
}

void EditorView::openSearch(bool withReplace) {
  if (!search_) {
    // Built once; the book reader below lists every chapter, temporary ones included, with its
    // volume title.
    search_ = new SearchPanel(ctx_.scheduler(), prompter_, this);
    search_->setBook(
        [this] {
          QList<search::BookChapter> out;
          for (const Volume& v : app_.doc().volumes)
            for (const Chapter& c : v.chapters) out.append({c.id, c.title, c.content, v.title});
          return out;
        },
        &app_.blockTexts());
    search_->setColors(appearance_.colors);
    connect(search_, &SearchPanel::resized, this, &EditorView::placeSearch);
    connect(search_, &SearchPanel::replaceBook, &app_, &App::replaceInBook);
    connect(search_, &SearchPanel::openHit, this,
            [this](const QString& chapterId, int hit, const QString&, bool) {
              // A hit in the current chapter is selected at once; another chapter is selected
              // first and the hit after the delay, if it is still current.
              if (chapterId == app_.currentChapterId()) {
                search_->syncAfterOpen(hit);
                return;
              }
              app_.selectChapter(chapterId);
              // The editor settles on the chapter before the hit is selected in it.
              ctx_.scheduler().after(kOpenHitDelayMs, search_, [this, chapterId, hit] {
                if (app_.currentChapterId() == chapterId) search_->syncAfterOpen(hit);
              });
            });
    // Escape closes the panel while focus is anywhere in this view.
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    esc->setContext(Qt::WidgetWithChildrenShortcut);
    connect(esc, &QShortcut::activated, search_, &SearchPanel::closePanel);
    // Only while the panel shows, so Escape reaches everything else otherwise.
    esc->setEnabled(false);
    // Enabled whenever the panel reports a resize while visible, disabled again when it closes.
    connect(search_, &SearchPanel::resized, esc, [this, esc] { esc->setEnabled(search_->isVisible()); });
    connect(search_, &SearchPanel::closed, esc, [esc] { esc->setEnabled(false); });
  }
  // Editor, unit and current chapter are set on each open, since the pane and chapter may have
  // changed.
  search_->setEditor(pane_);
  search_->setUnit(app_.unit());
  search_->setCurrentChapter(app_.currentChapterId());
  // Book mode reads every chapter: what has not arrived yet is searched once it is here.
  if (!app_.wholeTextReady()) app_.whenWholeText(search_, [this] { search_->refreshBook(); });
  search_->openPanel(withReplace);
  placeSearch();
}

// The panel floats at the top right of the page; book results take the height they need.
void EditorView::placeSearch() {
  // Nothing to place while hidden.
  if (!search_ || search_->isHidden()) return;
  const int top = body_->mapTo(this, QPoint(0, 0)).y() + 8;
  const int right = rail_->isVisible() ? rail_->x() : width();
  // room is at least 160; with no book hits the height is the panel's own hint, with hits it is
  // the whole room; a 900 px view with top 60 gives room 792, so 120 or 792.
  const int room = qMax(160, height() - top - 48);
  const int h =
      qMin(room, search_->sizeHint().height() + (search_->bookHits().chapters.isEmpty() ? 0 : room));
  search_->setGeometry(qMax(0, right - search_->width() - 24), top, search_->width(), h);
  search_->raise();
}

bool EditorView::versionsOpen() const { return versionPanel_ && versionPanel_->isVisible(); }

void EditorView::openVersions(const QString& chapterId) {
  // Needs the safety layer and a chapter id; a different chapter is selected first and the panel
  // opens only if it became current.
  if (!safety_ || chapterId.isEmpty()) return;
  if (chapterId != app_.currentChapterId()) actions_->select(chapterId);
  const Chapter* c = app_.currentChapter();
  if (!c || c->id != chapterId) return;
  app_.applyPendingCount();
  if (!versionPanel_) {
    // Built once over the safety layer's versions; closing just hides it.
    versionPanel_ = new VersionPanel(safety_->versions(), prompter_, ctx_.scheduler(), this);
    versionPanel_->setObjectName(QStringLiteral("versionPanel"));
    versionPanel_->setAttribute(Qt::WA_StyledBackground);
    connect(versionPanel_, &VersionPanel::closeRequested, versionPanel_, &QWidget::hide);
    connect(versionPanel_, &VersionPanel::restoreRequested, this,
            [this](const QString& id, qint64, const QString&, const QString& content, qint64 chars) {
              // Hidden only after an actual restore, not when the restore is refused or cancelled.
              if (safety::restoreVersion(app_, safety_->versions(), prompter_, id, content, chars) ==
                  safety::RestoreOutcome::Restored)
                versionPanel_->hide();
            });
    // The comparison follows what the author types while the panel is open.
    connect(&app_, &App::docChanged, versionPanel_, [this] {
      const Chapter* cur = app_.currentChapter();
      if (versionPanel_->isVisible() && cur && cur->id == versionPanel_->chapterId())
        versionPanel_->setCurrentContent(cur->content, cur->chars);
    });
  }
  // Each open resets the panel to the chapter's current text, characters and unit.
  versionPanel_->setChapter(c->id, c->content, c->chars, app_.unit());
  placeFloating(versionPanel_, 1100, 760);
  versionPanel_->show();
  versionPanel_->raise();
}

void EditorView::openDrafts() {
  // Built once; closing hides it rather than deleting it.
  if (!draftPanel_) {
    draftPanel_ = new DraftPanel(app_, ctx_.drafts(), this);
    draftPanel_->setObjectName(QStringLiteral("draftPanel"));
    draftPanel_->setAttribute(Qt::WA_StyledBackground);
    draftPanel_->setWindowTitle(QStringLiteral("抢救草稿"));
    connect(draftPanel_, &DraftPanel::closeRequested, draftPanel_, &QWidget::hide);
  }
  placeDraftPanel();
  draftPanel_->show();  // the panel rebuilds its list when shown
  draftPanel_->raise();
}

void EditorView::placeDraftPanel() {
  // Up to 620 by 640, centred.
  if (draftPanel_) placeFloating(draftPanel_, 620, 640);
}

// Panels float over the middle of the view, clear of its edges.
void EditorView::placeFloating(QWidget* panel, int maxWidth, int maxHeight) {
  // Width and height leave room to the edges, but the size never drops below 200; x uses the
  // unfloored width, so in a 200 px view w = 160, x = 20 and the panel is still 200 wide.
  const int w = qMin(maxWidth, width() - 40);
  const int h = qMin(maxHeight, height() - 60);
  panel->setGeometry((width() - w) / 2, 40, qMax(w, 200), qMax(h, 200));
}

void EditorView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeDraftPanel();
  // The version panel is placed whether or not it shows; the storyboard only while visible; the
  // other placers check for themselves.
  if (versionPanel_) placeFloating(versionPanel_, 1100, 760);
  if (boardPanel_ && boardPanel_->isVisible()) placeFloating(boardPanel_, 1100, 760);
  placeSearch();
  placeForeshadows();
  placeOutline();
}

QString EditorView::backgroundFile(const Appearance& a) {
  // No picture means no file; the caller then paints the plain theme background.
  if (a.backgroundImage.isEmpty()) return {};
  // The key joins picture, mask and background colour; the same key returns the cached path, which
  // is empty if the last attempt failed.
  const QString key = a.backgroundImage + QLatin1Char('|') + QString::number(a.mask) + a.colors.bg;
  if (key == backgroundKey_) return backgroundPath_;
  backgroundKey_ = key;
  backgroundPath_.clear();
  // A picture that does not decode gives an empty path and keeps its key, so the same appearance
  // is not decoded again.
  QImage img = typerules::imageFromDataUrl(a.backgroundImage);
  if (img.isNull()) return {};
  img = img.convertToFormat(QImage::Format_RGB32);
  QPainter p(&img);
  // The mask is clamped to 0..1 and paints the theme colour over the picture at that opacity: 0.3
  // leaves 70% of the picture showing.
  p.setOpacity(std::clamp(a.mask, 0.0, 1.0));
  p.fillRect(img.rect(), QColor(a.colors.bg));
  p.end();
  // The temporary directory is made on first use and lives with this view; QTemporaryDir removes
  // it and its files when destroyed.
  if (!backgroundDir_) backgroundDir_ = std::make_unique<QTemporaryDir>();
  // A new name per picture: the style sheet caches images by path.
  const QString path = backgroundDir_->filePath(QStringLiteral("page-%1.jpg").arg(++backgroundSerial_));
  // An unusable directory or failed save gives an empty path, so the page falls back to its plain
  // background.
  if (!backgroundDir_->isValid() || !img.save(path, "JPEG", 90)) return {};
  backgroundPath_ = path;
  return path;
}

void EditorView::applyAppearance(const Appearance& a) {
  // Stored so panels created later start in the current colours.
  appearance_ = a;
  const ThemeColors& c = a.colors;
  // %1 to %5 are the background, foreground, dim, placeholder and line colours, in that order of
  // arg().
  setStyleSheet(
      QStringLiteral(
          "#editorShell { background: %1; }"
          "#chapterHeader { background: %1; border-bottom: 1px solid %5; }"
          "#chapterTitle { background: transparent; border: none; color: %2; font-size: 20px; }"
          "#saveStatus, #textProgress { color: %3; font-size: 12px; }"
          "#saveWarning { background: #5a2a22; color: #f3ddd4; font-size: 13px; padding: 8px 24px; }"
          "#draftNotice { background: %5; }"
          "#draftNoticeText { color: %2; font-size: 13px; }"
          "#draftNoticeButton { color: #d8a25a; background: transparent; border: 1px solid #d8a25a;"
          " border-radius: 3px; padding: 3px 10px; font-size: 12px; }"
          "QSplitter#treeSplitter::handle { background: %5; }"
          "#noChapter { color: %4; font-size: 16px; }"
          "#outlineBadge { color: %3; border: 1px solid %5; border-radius: 8px; padding: 0 6px; font-size: "
          "11px; }"
          "#exportButton, #outlineButton, #directorButton { color: %2;"
          " background: "
          "transparent;"
          " border: 1px solid %5;"
          " border-radius: 3px; padding: 3px 10px; font-size: 12px; }"
          "#directorButton:disabled { color: %4; }"
          "#draftPanel, #versionPanel { background: %1; border: 1px solid %5; }")
          .arg(c.bg, c.fg, c.dim, c.ph, c.line));
  // The tree's background is the theme background made about 4% darker (darker(104)).
  tree_->setColors(QColor(c.bg).darker(104), QColor(c.fg), QColor(c.dim), QColor(c.ph), QColor(c.line));
  rail_->setColors(c);
  refreshTypeDoor();
  statusBar_->setColors(c);
  // Only panels that already exist are recoloured; the rest take appearance_ when built.
  if (search_) search_->setColors(c);
  if (fsPanel_) fsPanel_->setColors(c);
  if (outlinePanel_) outlinePanel_->setColors(c);
  if (memoryPanel_) memoryPanel_->setColors(c);
  if (scenePanel_) scenePanel_->setColors(c);
  if (adaptPanel_) adaptPanel_->setColors(c);
  if (batch_) batch_->setColors(c);
  // Without a pane the rest waits; onWorkOpened calls this again once the pane exists.
  if (!pane_) return;
  pane_->setPageWidth(a.pageWidthPx);
  QFont f = pane_->editor()->font();
  // Both the editor widget and its document get the font, so new text and the default agree.
  f.setFamilies(families(a.fontStack));
  f.setPixelSize(qRound(a.sizePx));
  pane_->editor()->setFont(f);
  pane_->editor()->document()->setDefaultFont(f);
  // A background picture lies under the page, dimmed by its mask in the theme's colour.
  const QString picture = backgroundFile(a);
  pane_->setAttribute(Qt::WA_StyledBackground);  // a plain widget draws a border image only so
  // With a picture the text area is transparent so the pane's picture shows through; otherwise it
  // paints the theme background.
  pane_->editor()->setStyleSheet(
      QStringLiteral("QTextEdit { background: %1; color: %2; border: none; selection-background-color: %3; }")
          .arg(picture.isEmpty() ? c.bg : QStringLiteral("transparent"), c.fg, c.line));
  pane_->setStyleSheet(
      picture.isEmpty()
          ? QStringLiteral("penvale--EditorPane { background: %1; }").arg(c.bg)
          : QStringLiteral(
                "penvale--EditorPane { background: %1; border-image: url(%2) 0 0 0 0 stretch stretch; }")
                .arg(c.bg, picture));
  pane_->setThemeColors(QColor(c.bg), QColor(c.fg), QColor(c.dim), QColor(c.line));
  // The pane keeps these on every paragraph itself; the chapter HTML never carries them.
  const double px = a.sizePx;
  // Indent is two font sizes and paragraph gap 0.85 of one unless the setting is "0"; at 18 px
  // that is a 36 px indent and a 15.3 px gap.
  pane_->setParagraphStyle(a.lineHeight, a.indent == QLatin1String("0") ? 0 : 2 * px,
                           a.paragraphGap == QLatin1String("0") ? 0 : 0.85 * px);
}

}  // namespace penvale
