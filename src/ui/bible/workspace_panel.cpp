/*
 * Runs the modal asset dialog for one work. setWork and openPanel supply the chapters and volumes,
 * and load pulls assets, relations and foreshadows from services_.source into cached lists. The
 * refresh methods rebuild the tabs, the review and extraction rows and the list from those lists.
 * One entry at a time lives in draft_: widget edits reach it through onEdited and leave through
 * saveOpen, which runs on the autosave debouncer, on an explicit save, and before a switch of tab,
 * search, review mode or entry. Review mode reuses the list for pending entries or pending
 * foreshadows and takes over the arrow, Enter, Delete and Ctrl+Z keys; extraction runs through the
 * services_.extraction callbacks, and the outline page only mirrors the outline store.
 */
#include "ui/bible/workspace_panel.h"

#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "core/asset_text.h"
#include "core/clock.h"
#include "core/ids.h"
#include "core/kv_keys.h"
#include "logic/bible/asset_rules.h"
#include "logic/search/block_text.h"
#include "logic/workspace/prompter.h"
#include "store/kvstore.h"
#include "store/outlinestore.h"
#include "ui/bible/workspace_source.h"

namespace penvale {

using bible::Asset;
using bible::AssetKind;
using bible::Foreshadow;
using bible::Relation;
namespace panel = bible::panel;

namespace {

// Converts a UTF-8 literal; the Chinese UI strings in this file are built through it rather than
// through the Latin-1 QString constructors.
QString s(const char* utf8) { return QString::fromUtf8(utf8); }

// Built once on first call as a function-local static. The order here is the order of the relation
// drop-down, and buildEditor preselects one of these entries by its text, so renaming that entry
// changes the default.
const QStringList& relationKinds() {
  static const QStringList kinds = {s("父子"), s("母子"),   s("兄弟"), s("姐妹"), s("夫妻"), s("叔侄"),
                                    s("祖孙"), s("君臣"),   s("主仆"), s("师生"), s("同僚"), s("盟友"),
                                    s("敌对"), s("上下级"), s("亲属"), s("其他")};
  return kinds;
}

// The Tab values and the tab buttons must stay in the same order, because build() turns button
// index i into Tab(i). The return after the switch is reached only for a value outside the enum.
AssetKind kindOfTab(WorkspacePanel::Tab tab) {
  switch (tab) {
    case WorkspacePanel::Tab::Character:
      return AssetKind::Character;
    case WorkspacePanel::Tab::Setting:
      return AssetKind::Setting;
    case WorkspacePanel::Tab::Outline:
      return AssetKind::Outline;
    case WorkspacePanel::Tab::Idea:
      return AssetKind::Idea;
  }
  return AssetKind::Setting;
}

// Empties a layout recursively, taking items from the front until none remain. These rows are
// rebuilt from inside click handlers whose sender may be one of the removed buttons, so widgets go
// through deleteLater rather than delete.
void wsClear(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Gone at once for lookups and painting; deleted once its own signal has returned.
      w->hide();
      // Clearing the name keeps findByName and findChild from returning a widget that is only
      // waiting to be deleted.
      w->setObjectName(QString());
      w->deleteLater();
    }
    // A nested layout, such as one relation row, is emptied before its item is deleted, so its
    // widgets are hidden and scheduled for deletion too.
    if (QLayout* l = item->layout()) wsClear(l);
    delete item;
  }
}

// Plain text format means titles and notes from the store are never read as rich text. Word wrap
// is on by default; only the page title turns it off. Many widgets share names such as note, chip
// or rowLabel.
QLabel* wsLabel(const QString& text, QWidget* parent, const char* objectName = nullptr) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  if (objectName) l->setObjectName(QLatin1String(objectName));
  return l;
}

// autoDefault is off so that Enter inside the dialog does not press a button; in review mode Enter
// has to reach keyPressEvent, where it confirms the open entry.
QPushButton* wsButton(const QString& text, QWidget* parent, const char* objectName = nullptr) {
  auto* b = new QPushButton(text, parent);
  b->setCursor(Qt::PointingHandCursor);
  b->setAutoDefault(false);
  if (objectName) b->setObjectName(QLatin1String(objectName));
  return b;
}

// Gives the text of the status chip in the editor; a Review value outside the three cases gives an
// empty chip.
QString statusLabel(bible::Review r) {
  switch (r) {
    case bible::Review::Pending:
      return s("待审");
    case bible::Review::Ignored:
      return s("已忽略");
    case bible::Review::Confirmed:
      return s("已确认");
  }
  return {};
}

}  // namespace

// The debouncer calls saveOpen(false) kAutosaveMs after its last start. onEdited restarts it on
// every edit, and saveOpen cancels it first, so a manual save and the timer do not both write the
// same edit.
WorkspacePanel::WorkspacePanel(WorkspacePanelServices services, QWidget* parent)
    : QDialog(parent), services_(std::move(services)) {
  setWindowTitle(s("创作资料"));
  setModal(true);
  setObjectName(QStringLiteral("workspacePanel"));
  autosave_ =
      std::make_unique<Debouncer>(*services_.scheduler, kAutosaveMs, this, [this] { saveOpen(false); });
  build();
}

WorkspacePanel::~WorkspacePanel() {
  // Cancels the delayed auto-run started by setAutoRunToken. autoRunTask_ is zero when nothing is
  // pending, because the task clears it before it runs autoRun.
  if (autoRunTask_) services_.scheduler->cancel(autoRunTask_);
}

// Source of the timestamps the panel writes (new ids, ord, createdAt, updatedAt), taken from the
// injected clock rather than the system time.
qint64 WorkspacePanel::now() const { return services_.clock->nowMs(); }

// ---------------------------------------------------------------------------------------------
// Building

void WorkspacePanel::build() {
  // Lays out, from top to bottom: the title row, the tab buttons with search and new, the search
  // info line, the review and extraction row, the key hint, and a splitter with the list stack on
  // the left and four pages on the right.
  resize(1100, 720);
  auto* root = new QVBoxLayout(this);

  auto* head = new QHBoxLayout;
  titleLabel_ = wsLabel(s("创作资料"), this, "pageTitle");
  titleLabel_->setWordWrap(false);
  head->addWidget(titleLabel_, 1);
  auto* x = wsButton(s("×"), this, "closeButton");
  x->setToolTip(s("关闭"));
  connect(x, &QPushButton::clicked, this, &WorkspacePanel::reject);
  head->addWidget(x);
  root->addLayout(head);

  auto* tabs = new QHBoxLayout;
  // The index of each name must match the Tab enum, since each button calls setTab(Tab(i)) and
  // refreshTabs compares button i with Tab(i). The button texts stay empty until refreshTabs fills
  // in the counts.
  const char* names[] = {"tabCharacter", "tabSetting", "tabOutline", "tabIdea"};
  for (int i = 0; i < 4; ++i) {
    auto* b = wsButton(QString(), this, names[i]);
    b->setCheckable(true);
    connect(b, &QPushButton::clicked, this, [this, i] { setTab(Tab(i)); });
    tabButtons_.append(b);
    tabs->addWidget(b);
  }
  search_ = new QLineEdit(this);
  search_->setObjectName(QStringLiteral("assetSearch"));
  search_->setPlaceholderText(s("搜标题、正文、标签"));
  search_->setClearButtonEnabled(true);
  // Any change to the search text first saves the open entry and then rebuilds the list, which may
  // open an exact title match in its place.
  connect(search_, &QLineEdit::textChanged, this, [this] {
    saveOpen(false);
    refreshList();
  });
  tabs->addWidget(search_, 1);
  newButton_ = wsButton(s("＋ 新建"), this, "newEntry");
  connect(newButton_, &QPushButton::clicked, this, &WorkspacePanel::newEntry);
  tabs->addWidget(newButton_);
  root->addLayout(tabs);

  searchInfo_ = wsLabel(QString(), this, "note");
  root->addWidget(searchInfo_);

  auto* reviewRow = new QHBoxLayout;
  reviewEntities_ = wsButton(QString(), this, "reviewEntities");
  reviewFs_ = wsButton(QString(), this, "reviewForeshadows");
  reviewAll_ = wsButton(s("全部"), this, "reviewAll");
  openFs_ = wsButton(QString(), this, "openForeshadows");
  connect(reviewEntities_, &QPushButton::clicked, this, [this] { setReview(Review::Entities); });
  connect(reviewFs_, &QPushButton::clicked, this, [this] { setReview(Review::Foreshadows); });
  connect(reviewAll_, &QPushButton::clicked, this, [this] { setReview(Review::None); });
  connect(openFs_, &QPushButton::clicked, this, &WorkspacePanel::openForeshadows);
  for (auto* b : {reviewEntities_, reviewFs_, reviewAll_, openFs_}) reviewRow->addWidget(b);
  extractStatus_ = wsLabel(QString(), this, "note");
  reviewRow->addWidget(extractStatus_, 1);
  extractChapter_ = wsButton(s("抽取本章"), this, "extractChapter");
  extractBook_ = wsButton(s("抽取整本"), this, "extractBook");
  stop_ = wsButton(s("停止"), this, "extractStop");
  offerAll_ = wsButton(s("整本就抽"), this, "offerAll");
  offerFirst_ = wsButton(s("先抽前 20 章"), this, "offerFirst");
  offerNo_ = wsButton(s("先不抽"), this, "offerNo");
  // Uses the chapter open in the editor. When that id is not among the known chapters
  // (chapterNumber gives 0), it falls back to the first chapter. With no chapters the button is
  // disabled by refreshExtractRow.
  connect(extractChapter_, &QPushButton::clicked, this, [this] {
    QString id = currentChapterId_;
    if (chapterNumber(id) == 0 && !chapters_.isEmpty()) id = chapters_.first().id;
    runExtraction({id}, false);
  });
  connect(extractBook_, &QPushButton::clicked, this, [this] {
    QStringList ids;
    for (const PanelChapter& c : chapters_) ids.append(c.id);
    runExtraction(ids, false);
  });
  // Only asks the backend to stop. running_ stays true until the finish callback given in
  // runExtraction runs, so the stop button stays visible until then.
  connect(stop_, &QPushButton::clicked, this, [this] {
    if (services_.extraction.stop) services_.extraction.stop();
    extractMessage_ = s("正在停下…当前这一章抽完就不再往下");
    refreshExtractRow();
  });
  // The three offer buttons appear only after autoRun found more than kOfferAbove chapters. Each
  // one hides the offer first, so the normal extract buttons come back once the run ends.
  connect(offerAll_, &QPushButton::clicked, this, [this] {
    QStringList ids;
    for (const PanelChapter& c : chapters_) ids.append(c.id);
    showOffer(false);
    runExtraction(ids, true);
  });
  // mid(0, kOfferFirst) takes the first kOfferFirst chapters in list order, or all of them when
  // the book has fewer.
  connect(offerFirst_, &QPushButton::clicked, this, [this] {
    QStringList ids;
    for (const PanelChapter& c : chapters_.mid(0, kOfferFirst)) ids.append(c.id);
    showOffer(false);
    runExtraction(ids, true);
  });
  // Declining clears the message, so refreshExtractRow shows its default status text again.
  connect(offerNo_, &QPushButton::clicked, this, [this] {
    showOffer(false);
    extractMessage_.clear();
    refreshExtractRow();
  });
  for (auto* b : {extractChapter_, extractBook_, stop_, offerAll_, offerFirst_, offerNo_})
    reviewRow->addWidget(b);
  root->addLayout(reviewRow);

  reviewHint_ = wsLabel(s("↑↓ 选 · Enter 确认 · Del 忽略 · Ctrl+Z 撤销"), this, "note");
  root->addWidget(reviewHint_);

  // The left stack switches between the list and a centered note that shows loading or empty text.
  // The event filter on the list routes its key presses to the review keys.
  auto* split = new QSplitter(this);
  listStack_ = new QStackedWidget(split);
  list_ = new QListWidget(listStack_);
  list_->setObjectName(QStringLiteral("assetList"));
  list_->setWordWrap(true);
  list_->installEventFilter(this);
  listEmpty_ = wsLabel(QString(), listStack_, "note");
  listEmpty_->setAlignment(Qt::AlignCenter);
  listStack_->addWidget(list_);
  listStack_->addWidget(listEmpty_);
  // Ignored while loading_ is set, because clearing and refilling the list fires this signal for
  // each row change. In foreshadow review the id names a foreshadow. Otherwise, picking the entry
  // that is already open does nothing, so its unsaved state is left alone.
  connect(list_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
    if (loading_ || !item) return;
    const QString id = item->data(Qt::UserRole).toString();
    if (review_ == Review::Foreshadows) {
      fsSelectedId_ = id;
      refreshForeshadowDetail();
    } else if (!draft_ || draft_->id != id) {
      showEntry(id);
    }
  });

  // The pages on the right are the scrolled editor, the nothing-selected note, the outline mirror
  // and the foreshadow detail; refreshList, showEntry and the outline buttons choose among them.
  right_ = new QStackedWidget(split);
  auto* scroll = new QScrollArea(right_);
  scroll->setWidgetResizable(true);
  scroll->setWidget(buildEditor());
  editorPage_ = scroll;
  nothingSelected_ = wsLabel(s("左边选一条，或者新建一条"), right_, "note");
  nothingSelected_->setAlignment(Qt::AlignCenter);
  outlinePage_ = buildOutlinePage();
  fsPage_ = buildForeshadowPage();
  right_->addWidget(editorPage_);
  right_->addWidget(nothingSelected_);
  right_->addWidget(outlinePage_);
  right_->addWidget(fsPage_);
  split->addWidget(listStack_);
  split->addWidget(right_);
  // Stretch factors of 2 and 5 give the list about two sevenths of the splitter width.
  split->setStretchFactor(0, 2);
  split->setStretchFactor(1, 5);
  root->addWidget(split, 1);
}

// Builds the editor page once. Every input writes back through onEdited. The parts that depend on
// the entry (the fields grid, appearances, foreshadow chips and relations) get empty containers
// here, which fillEditor refills for each entry.
QWidget* WorkspacePanel::buildEditor() {
  auto* page = new QWidget;
  auto* col = new QVBoxLayout(page);

  col->addWidget(wsLabel(s("标题"), page, "rowLabel"));
  title_ = new QLineEdit(page);
  title_->setObjectName(QStringLiteral("entryTitle"));
  title_->setPlaceholderText(s("名字 / 名词"));
  // textEdited fires only when the user types, not on setText in fillEditor, so filling the editor
  // does not mark the entry dirty.
  connect(title_, &QLineEdit::textEdited, this, &WorkspacePanel::onEdited);
  col->addWidget(title_);

  auto* kindRow = new QHBoxLayout;
  kindRow->addWidget(wsLabel(s("归到"), page, "rowLabel"));
  // Only these three kinds get a chip, so the outline kind can't be chosen here. The kind is
  // stored as a property so that fillEditor can check the chip that matches the entry.
  for (AssetKind k : {AssetKind::Character, AssetKind::Setting, AssetKind::Idea}) {
    auto* b = wsButton(bible::labelOf(k), page, "chip");
    b->setCheckable(true);
    b->setProperty("kind", int(k));
    connect(b, &QPushButton::clicked, this, [this, k] { moveKind(k); });
    kindButtons_.append(b);
    kindRow->addWidget(b);
  }
  kindRow->addWidget(wsLabel(s("AI 入库时归错了栏，点这里换，不用重存"), page, "note"), 1);
  col->addLayout(kindRow);

  col->addWidget(wsLabel(s("别名"), page, "rowLabel"));
  aliases_ = new QLineEdit(page);
  aliases_->setObjectName(QStringLiteral("entryAliases"));
  aliases_->setPlaceholderText(s("字、号、官称，顿号分隔；确认后正文里也会高亮"));
  connect(aliases_, &QLineEdit::textEdited, this, &WorkspacePanel::onEdited);
  col->addWidget(aliases_);

  auto* statusRow = new QHBoxLayout;
  statusChip_ = wsLabel(QString(), page, "chip");
  statusChip_->setObjectName(QStringLiteral("statusChip"));
  confirm_ = wsButton(s("确认"), page, "confirmEntry");
  ignore_ = wsButton(s("忽略"), page, "ignoreEntry");
  connect(confirm_, &QPushButton::clicked, this, [this] { decide(bible::Review::Confirmed); });
  connect(ignore_, &QPushButton::clicked, this, [this] { decide(bible::Review::Ignored); });
  confidence_ = wsLabel(QString(), page, "note");
  statusRow->addWidget(statusChip_);
  statusRow->addWidget(confirm_);
  statusRow->addWidget(ignore_);
  statusRow->addWidget(confidence_);
  statusRow->addStretch();
  col->addLayout(statusRow);

  fieldsBox_ = new QWidget(page);
  fieldsGrid_ = new QGridLayout(fieldsBox_);
  fieldsGrid_->setContentsMargins(0, 0, 0, 0);
  col->addWidget(fieldsBox_);

  conflict_ = wsLabel(QString(), page, "warn");
  conflict_->setObjectName(QStringLiteral("sourceConflict"));
  col->addWidget(conflict_);

  bodyLabel_ = wsLabel(QString(), page, "rowLabel");
  col->addWidget(bodyLabel_);
  body_ = new QPlainTextEdit(page);
  body_->setObjectName(QStringLiteral("entryBody"));
  body_->setMinimumHeight(140);
  // QPlainTextEdit has no user-only edit signal, so the setPlainText calls made while filling are
  // filtered out by filling_.
  connect(body_, &QPlainTextEdit::textChanged, this, [this] {
    if (!filling_) onEdited();
  });
  col->addWidget(body_);

  col->addWidget(wsLabel(s("标签"), page, "rowLabel"));
  tags_ = new QLineEdit(page);
  tags_->setObjectName(QStringLiteral("entryTags"));
  tags_->setPlaceholderText(s("用顿号或逗号分隔"));
  connect(tags_, &QLineEdit::textEdited, this, &WorkspacePanel::onEdited);
  col->addWidget(tags_);

  characterBox_ = new QWidget(page);
  auto* cb = new QVBoxLayout(characterBox_);
  cb->setContentsMargins(0, 0, 0, 0);
  cb->addWidget(wsLabel(s("出场章"), characterBox_, "rowLabel"));
  appearBox_ = new QWidget(characterBox_);
  appearBox_->setObjectName(QStringLiteral("appearances"));
  // The layout is parented to the box and fetched later through layout() by rebuildAppearances,
  // which casts it back to QGridLayout. The chip row and the relation column below work the same
  // way.
  new QGridLayout(appearBox_);
  cb->addWidget(appearBox_);
  cb->addWidget(wsLabel(s("关联伏笔"), characterBox_, "rowLabel"));
  fsChipsBox_ = new QWidget(characterBox_);
  fsChipsBox_->setObjectName(QStringLiteral("linkedForeshadows"));
  new QHBoxLayout(fsChipsBox_);
  cb->addWidget(fsChipsBox_);
  relBox_ = new QWidget(characterBox_);
  relBox_->setObjectName(QStringLiteral("relations"));
  new QVBoxLayout(relBox_);
  cb->addWidget(relBox_);
  auto* addRow = new QHBoxLayout;
  partner_ = new QLineEdit(characterBox_);
  partner_->setObjectName(QStringLiteral("relPartner"));
  partner_->setPlaceholderText(s("关系人：从资料库里选，或打名字"));
  relKind_ = new QComboBox(characterBox_);
  relKind_->setObjectName(QStringLiteral("relKind"));
  relKind_->addItems(relationKinds());
  // Sets the preselected relation kind by its text, so it has to match one entry of
  // relationKinds().
  relKind_->setCurrentText(s("同僚"));
  relNote_ = new QLineEdit(characterBox_);
  relNote_->setObjectName(QStringLiteral("relNote"));
  relNote_->setPlaceholderText(s("备注（可不填）"));
  auto* add = wsButton(s("＋ 加关系"), characterBox_, "addRelation");
  connect(add, &QPushButton::clicked, this, &WorkspacePanel::addRelation);
  addRow->addWidget(partner_, 2);
  addRow->addWidget(relKind_);
  addRow->addWidget(relNote_, 2);
  addRow->addWidget(add);
  cb->addLayout(addRow);
  col->addWidget(characterBox_);

  auto* foot = new QHBoxLayout;
  state_ = wsLabel(QString(), page, "message");
  state_->setObjectName(QStringLiteral("entryState"));
  foot->addWidget(state_, 1);
  auto* del = wsButton(s("删除"), page, "danger");
  del->setProperty("role", QStringLiteral("deleteEntry"));
  connect(del, &QPushButton::clicked, this, &WorkspacePanel::deleteEntry);
  auto* insert = wsButton(s("插入到正文"), page, "insertEntry");
  // Inserts a copy of the draft, including edits not yet saved, formatted together with its
  // relations as resolved from the cached relations_ and assets_.
  connect(insert, &QPushButton::clicked, this, [this] {
    if (!draft_) return;
    Asset a = *openAsset();
    Q_EMIT insertRequested(panel::insertText(a, panel::relationsOf(a.id, relations_, assets_)));
  });
  auto* save = wsButton(s("立即保存"), page, "primary");
  save->setProperty("role", QStringLiteral("saveEntry"));
  // Goes through saveNow, which forces a write even when nothing has changed.
  connect(save, &QPushButton::clicked, this, [this] { saveNow(); });
  foot->addWidget(del);
  foot->addWidget(insert);
  foot->addWidget(save);
  col->addLayout(foot);
  col->addStretch();
  return page;
}

// Two columns: on the left the volume buttons and the outline-kind asset chips, filled by
// refreshOutline; on the right a scrolled detail column, filled by showOutlineVolume.
QWidget* WorkspacePanel::buildOutlinePage() {
  auto* page = new QWidget;
  auto* row = new QHBoxLayout(page);
  auto* left = new QWidget(page);
  auto* lc = new QVBoxLayout(left);
  auto* lh = new QHBoxLayout;
  lh->addWidget(wsLabel(s("卷纲 · 只读"), left, "rowLabel"), 1);
  auto* go = wsButton(s("去故事地图改 ›"), left, "outlineGo");
  connect(go, &QPushButton::clicked, this, &WorkspacePanel::openOutline);
  lh->addWidget(go);
  lc->addLayout(lh);
  volumeButtons_ = new QVBoxLayout;
  lc->addLayout(volumeButtons_);
  lc->addStretch();
  outlineDetail_ = new QWidget(page);
  outlineDetailBox_ = new QVBoxLayout(outlineDetail_);
  auto* scroll = new QScrollArea(page);
  scroll->setWidgetResizable(true);
  scroll->setWidget(outlineDetail_);
  row->addWidget(left, 2);
  row->addWidget(scroll, 5);
  return page;
}

// The page is only a container; refreshForeshadowDetail clears and rebuilds its contents on every
// selection and decision.
QWidget* WorkspacePanel::buildForeshadowPage() {
  fsDetail_ = new QWidget;
  fsDetailBox_ = new QVBoxLayout(fsDetail_);
  return fsDetail_;
}

// ---------------------------------------------------------------------------------------------
// Inputs

void WorkspacePanel::setWork(const QString& workId, const QString& title, const QList<PanelChapter>& chapters,
                             const QList<PanelVolume>& volumes, const QString& currentChapterId) {
  // The open entry is saved only when the work changes, because draft_ is dropped right after.
  // With the same work id, the title, chapters and volumes are replaced and the draft stays. The
  // review history is reset with the work, and data loads at once only while the dialog is
  // showing; otherwise openPanel loads it.
  const bool changed = workId != workId_;
  if (changed) saveOpen(false);
  workId_ = workId;
  workTitle_ = title;
  chapters_ = chapters;
  volumes_ = volumes;
  currentChapterId_ = currentChapterId;
  titleLabel_->setText(s("创作资料 · ") + title);
  if (changed) {
    draft_.reset();
    history_ = {};
    if (isVisible()) load();
  }
}

void WorkspacePanel::openPanel() {
  // The search box is cleared with its signals blocked, so its textChanged handler neither saves
  // nor rebuilds the list before load(), which refreshes everything itself.
  search_->blockSignals(true);
  search_->clear();
  search_->blockSignals(false);
  extractMessage_.clear();
  setState(QString());
  show();
  raise();
  load();
}

void WorkspacePanel::setAutoRunToken(quint64 token) {
  // A zero token, or the token already seen, is ignored, so repeated opens with the same token
  // start extraction only once. A new token replaces any pending timer, and autoRun runs
  // kAutoRunWaitMs later.
  if (token == 0 || token == autoRunToken_) return;
  autoRunToken_ = token;
  if (autoRunTask_) services_.scheduler->cancel(autoRunTask_);
  autoRunTask_ = services_.scheduler->after(kAutoRunWaitMs, this, [this] {
    autoRunTask_ = 0;
    autoRun();
  });
}

void WorkspacePanel::reject() {
  // Handles both the close button and Escape. The open entry is saved before the dialog hides, and
  // then closed() tells the owner.
  saveOpen(false);
  QDialog::reject();
  Q_EMIT closed();
}

// ---------------------------------------------------------------------------------------------
// Loading and lists

void WorkspacePanel::load() {
  // Does nothing until a work is set. loading_ stays set while the cached lists are replaced, and
  // in the meantime the list area shows the loading note.
  if (workId_.isEmpty()) return;
  loading_ = true;
  listEmpty_->setText(s("正在读取资料…"));
  listStack_->setCurrentWidget(listEmpty_);
  // Cards saved from web lookups are sorted once per work under the newer rules.
  if (services_.kv) {
    // The one-time pass is flagged in the key-value store under a per-work key. The flag is
    // written even when no card moved, so later loads skip the pass; without a kv service the pass
    // never runs.
    const QString key = QLatin1String(kvkeys::kAssetClsPrefix) + workId_;
    if (!services_.kv->get(key)) {
      const int n = services_.source->reclassifyWebAssets(workId_);
      if (n > 0) setState(s("已按新规则整理了 %1 张查资料存进来的卡").arg(n));
      services_.kv->set(key, QStringLiteral("1"));
    }
  }
  assets_ = services_.source->listAssets(workId_);
  relations_ = services_.source->listRelations(workId_);
  foreshadows_ = services_.source->listForeshadows(workId_);
  loading_ = false;
  // Keep the tab when it has entries, else the first kind that has some.
  if (tab_ != Tab::Outline && tabAssets().isEmpty()) {
    // Example: the current tab is Setting, there are no character or setting cards, and there are
    // 3 ideas. The loop checks Character, then Setting, then Idea, and switches to Idea. If no
    // kind has cards, tab_ stays as it was.
    for (Tab t : {Tab::Character, Tab::Setting, Tab::Idea}) {
      bool any = false;
      for (const Asset& a : assets_) any = any || a.kind == kindOfTab(t);
      if (any) {
        tab_ = t;
        break;
      }
    }
  }
  // A saved draft that the source no longer lists is dropped. An unsaved new draft is kept, since
  // it is not in the store yet.
  if (draft_ && !draftIsNew_) {
    bool still = false;
    for (const Asset& a : assets_) still = still || a.id == draft_->id;
    if (!still) draft_.reset();
  }
  refreshTabs();
  refreshList();
  refreshReviewRow();
  refreshExtractRow();
  if (tab_ == Tab::Outline) refreshOutline();
}

// Rereads the three lists after a store write and refreshes only the counts in the tab labels and
// the review row. Unlike load, it leaves the list and the editor to the caller.
void WorkspacePanel::reloadCounts() {
  assets_ = services_.source->listAssets(workId_);
  relations_ = services_.source->listRelations(workId_);
  foreshadows_ = services_.source->listForeshadows(workId_);
  refreshTabs();
  refreshReviewRow();
}

// Filters the cache by the kind of the current tab; on the Outline tab that gives the outline-kind
// assets.
QList<Asset> WorkspacePanel::tabAssets() const {
  QList<Asset> out;
  for (const Asset& a : assets_)
    if (a.kind == kindOfTab(tab_)) out.append(a);
  return out;
}

QList<Asset> WorkspacePanel::pendingAssets() const {
  QList<Asset> out;
  for (const Asset& a : assets_)
    if (a.status == bible::Review::Pending) out.append(a);
  return out;
}

QList<Foreshadow> WorkspacePanel::pendingForeshadows() const {
  QList<Foreshadow> out;
  for (const Foreshadow& f : foreshadows_)
    if (f.review == bible::Review::Pending) out.append(f);
  return out;
}

// The Outline tab counts volumes, not outline assets; the other tabs count assets of their kind in
// any review state. Example: 5 character cards give the character label followed by 5.
QString WorkspacePanel::tabText(Tab tab) const {
  if (tab == Tab::Outline) return s("大纲 %1").arg(volumes_.size());
  int n = 0;
  for (const Asset& a : assets_) n += a.kind == kindOfTab(tab) ? 1 : 0;
  return bible::labelOf(kindOfTab(tab)) + s(" %1").arg(n);
}

// While loading, the counts are replaced by an ellipsis. No tab shows as checked in a review mode.
// The new button is hidden in review mode and on the Outline tab, which newEntry also refuses.
void WorkspacePanel::refreshTabs() {
  for (int i = 0; i < tabButtons_.size(); ++i) {
    tabButtons_[i]->setText(loading_ ? bible::labelOf(kindOfTab(Tab(i))) + s(" …") : tabText(Tab(i)));
    tabButtons_[i]->setChecked(review_ == Review::None && tab_ == Tab(i));
  }
  newButton_->setVisible(tab_ != Tab::Outline && review_ == Review::None);
}

// The unresolved count takes every foreshadow not marked paid or abandoned, reviewed or not.
// Example: 4 foreshadows, one paid and one abandoned, show 2. The key hint shows only in entity
// review, where the keys apply.
void WorkspacePanel::refreshReviewRow() {
  reviewEntities_->setText(s("实体待审 %1").arg(pendingAssets().size()));
  reviewFs_->setText(s("伏笔待审 %1").arg(pendingForeshadows().size()));
  int open = 0;
  for (const Foreshadow& f : foreshadows_)
    if (f.status != bible::FsStatus::Paid && f.status != bible::FsStatus::Abandoned) ++open;
  openFs_->setText(s("未收 %1").arg(open));
  openFs_->setToolTip(s("未回收 %1 条").arg(open));
  reviewEntities_->setCheckable(true);
  reviewFs_->setCheckable(true);
  reviewEntities_->setChecked(review_ == Review::Entities);
  reviewFs_->setChecked(review_ == Review::Foreshadows);
  reviewHint_->setVisible(review_ == Review::Entities);
}

// Extraction is offered only when the run callback is set, and notReady is asked only then; a
// non-empty answer disables both buttons and becomes the status. A message set elsewhere
// (progress, finish, stop or offer) takes priority over the default text. While running, only the
// stop button shows; while the offer is up, its three buttons replace the extract buttons.
void WorkspacePanel::refreshExtractRow() {
  const bool offered = services_.extraction.run != nullptr;
  QString status = extractMessage_;
  QString notReady;
  if (offered && services_.extraction.notReady) notReady = services_.extraction.notReady();
  const bool possible = offered && !running_ && notReady.isEmpty() && !chapters_.isEmpty();
  if (status.isEmpty()) {
    if (chapters_.isEmpty())
      status = s("这本书还没有正文章");
    else if (!notReady.isEmpty())
      status = notReady;
    else
      status = s("按章抽人物 / 地点 / 势力 / 物品 / 功法 / 事件，抽出来的先进待审 · 共 %1 章")
                   .arg(chapters_.size());
  }
  extractStatus_->setText(status);
  extractStatus_->setVisible(offered);
  extractChapter_->setVisible(offered && !running_ && !offer_);
  extractBook_->setVisible(offered && !running_ && !offer_);
  extractChapter_->setEnabled(possible);
  extractBook_->setEnabled(possible);
  stop_->setVisible(running_);
  offerAll_->setVisible(offer_ && !running_);
  offerFirst_->setVisible(offer_ && !running_);
  offerNo_->setVisible(offer_ && !running_);
}

// Rebuilds the left list for the current mode under loading_, so selection signals during the
// rebuild are ignored and a nested call returns at once.
void WorkspacePanel::refreshList() {
  if (loading_) return;
  loading_ = true;
  list_->clear();
  exactId_.clear();
  const QString query = search_->text();
  // Blank or whitespace-only text doesn't count as searching, and neither does the outline mirror.
  // This flag controls only the info line and the exact-match pick.
  const bool searching = !query.trimmed().isEmpty() && (review_ != Review::None || tab_ != Tab::Outline);
  QString firstId;
  // Foreshadow review lists pending foreshadows with their planting chapter and reason; the search
  // text is not applied in this branch.
  if (review_ == Review::Foreshadows) {
    for (const Foreshadow& f : pendingForeshadows()) {
      // -1 marks a foreshadow with no plant. 0 means it is planted in a chapter this panel doesn't
      // know, which shows as a question mark.
      const int n = f.plant ? chapterNumber(f.plant->chapterId) : -1;
      QString sub = f.plant ? (n > 0 ? s("第%1章埋").arg(n) : s("第?章埋")) : s("没挂正文");
      QString note = f.note;
      // mid(5) strips the five-character prefix that imported notes carry. The whole subtitle is
      // then cut to 60 characters.
      if (note.startsWith(s("记忆导入："))) note = note.mid(5);
      note = note.trimmed().isEmpty() ? s("没说为什么") : note.trimmed();
      sub = QString(sub + s(" · ") + note).left(60);
      auto* item =
          new QListWidgetItem((f.title.isEmpty() ? s("未命名伏笔") : f.title) + QLatin1Char('\n') + sub);
      item->setData(Qt::UserRole, f.id);
      list_->addItem(item);
    }
    listEmpty_->setText(s("没有待审的伏笔。记忆同步、AI 抽出来的钩子会先落在这里，确认后才进伏笔本。"));
    // The cast gives both sides of the conditional the same pointer type.
    listStack_->setCurrentWidget(list_->count() ? static_cast<QWidget*>(list_) : listEmpty_);
    searchInfo_->hide();
    loading_ = false;
    right_->setCurrentWidget(fsPage_);
    // Reselects the earlier choice if it is still pending; otherwise the selection is cleared and
    // the detail shows its hint. loading_ is already off here, so setCurrentRow also runs the
    // selection handler.
    bool still = false;
    for (int i = 0; i < list_->count(); ++i)
      if (list_->item(i)->data(Qt::UserRole).toString() == fsSelectedId_) {
        list_->setCurrentRow(i);
        still = true;
      }
    if (!still) fsSelectedId_.clear();
    refreshForeshadowDetail();
    return;
  }
  // Outside review, the Outline tab hides the list entirely and shows the outline mirror, which
  // lists the volumes itself.
  if (review_ == Review::None && tab_ == Tab::Outline) {
    listStack_->hide();
    searchInfo_->hide();
    loading_ = false;
    right_->setCurrentWidget(outlinePage_);
    refreshOutline();
    return;
  }
  listStack_->show();
  // Entity review lists pending entries of every kind, which is why each line gets a kind prefix
  // further down.
  QList<Asset> shown = review_ == Review::Entities ? pendingAssets() : tabAssets();
  // An unsaved new entry sits at the top of its tab.
  if (draft_ && draftIsNew_ && review_ == Review::None && draft_->kind == kindOfTab(tab_))
    shown.prepend(*draft_);
  // found.order gives the rows to show in rank order as indexes into shown; found.exact is the
  // index of the exact match, or negative when there is none.
  const bible::AssetSearch found = bible::searchAssets(shown, query);
  if (searching && found.exact >= 0) exactId_ = shown.at(found.exact).id;
  for (int i : found.order) {
    const Asset& a = shown.at(i);
    // The leading dot marks pending entries and the suffix marks the exact match. saveOpen
    // rebuilds the same line after a save, so both places must build it the same way.
    QString line = a.status == bible::Review::Pending ? s("● ") : QString();
    if (review_ == Review::Entities) line += s("[") + bible::labelOf(a.kind) + s("] ");
    line += a.title.trimmed().isEmpty() ? s("未命名") : a.title.trimmed();
    if (a.id == exactId_) line += s("  正主");
    auto* item = new QListWidgetItem(line + QLatin1Char('\n') + bible::assetSubtitle(a));
    item->setData(Qt::UserRole, a.id);
    list_->addItem(item);
    if (firstId.isEmpty()) firstId = a.id;
  }
  if (searching) {
    searchInfo_->setText(s("搜到 %1 条 · ").arg(found.order.size()) +
                         (exactId_.isEmpty()
                              ? s("没有完全同名的条目，下面是相关的")
                              : s("正主「%1」已打开").arg(shown.at(found.exact).title.trimmed())));
    searchInfo_->show();
  } else {
    searchInfo_->hide();
  }
  listEmpty_->setText(
      review_ == Review::Entities
          ? s("没有待审的条目。AI 抽出来的新东西会先落在这里。")
          : s("这一类还没有内容。点「＋ 新建」写下第一个%1。").arg(bible::labelOf(kindOfTab(tab_))));
  listStack_->setCurrentWidget(list_->count() ? static_cast<QWidget*>(list_) : listEmpty_);
  loading_ = false;

  // The exact hit opens by itself; otherwise the open entry stays when listed, else the first.
  QString target = !exactId_.isEmpty() ? exactId_ : (draft_ ? draft_->id : QString());
  // When nothing is listed, firstId is empty too, and showEntry of an empty id drops the draft and
  // shows the nothing-selected page.
  if (!listedIds().contains(target)) target = firstId;
  showEntry(target);
}

// Ids in row order as shown. decide and moveSelection work with row positions taken from this
// list.
QStringList WorkspacePanel::listedIds() const {
  QStringList out;
  for (int i = 0; i < list_->count(); ++i) out.append(list_->item(i)->data(Qt::UserRole).toString());
  return out;
}

void WorkspacePanel::setTab(Tab tab) {
  // Choosing a tab always leaves review mode. The open entry is saved first because refreshList
  // may open a different one.
  saveOpen(false);
  if (review_ != Review::None) review_ = Review::None;
  tab_ = tab;
  refreshTabs();
  refreshReviewRow();
  refreshList();
}

void WorkspacePanel::setReview(Review review) {
  // Entering entity review drops the draft before listing so the old entry does not keep the
  // selection; the first pending row opens, and the list takes focus so its key presses reach the
  // review keys through the event filter.
  saveOpen(false);
  review_ = review;
  refreshTabs();
  refreshReviewRow();
  if (review == Review::Entities) {
    // Entering review opens the first pending entry.
    draft_.reset();
    refreshList();
    if (list_->count()) {
      list_->setFocus();
      showEntry(list_->item(0)->data(Qt::UserRole).toString());
    }
    return;
  }
  refreshList();
}

void WorkspacePanel::setSearchText(const QString& text) { search_->setText(text); }

QString WorkspacePanel::selectedId() const { return draft_ ? draft_->id : QString(); }

void WorkspacePanel::selectEntry(const QString& id) {
  saveOpen(false);
  showEntry(id);
}

QString WorkspacePanel::stateText() const { return state_->text(); }
// Empty while the info line is hidden, so callers see text only during an active search.
QString WorkspacePanel::searchInfoText() const {
  return searchInfo_->isHidden() ? QString() : searchInfo_->text();
}
QString WorkspacePanel::extractStatusText() const { return extractStatus_->text(); }

// Returns the first child with that name. A name shared by several widgets, such as chip or note,
// matches only one of them.
QWidget* WorkspacePanel::findByName(const QString& objectName) const {
  return findChild<QWidget*>(objectName);
}

// Gives 0 when the id is not among the current chapters; callers treat 0 as an unknown chapter.
int WorkspacePanel::chapterNumber(const QString& chapterId) const {
  for (const PanelChapter& c : chapters_)
    if (c.id == chapterId) return c.number;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The open entry

Asset* WorkspacePanel::openAsset() { return draft_ ? &*draft_ : nullptr; }

// Switching away saves the open entry first. A new entry that fails to save stays open, so leaving
// it never loses the typing; once saved it stops counting as new. The target is looked up in the
// draft before assets_, so an open draft's unsaved state wins over its stored copy.
void WorkspacePanel::showEntry(const QString& id) {
  if (draft_ && draft_->id != id) {
    saveOpen(false);
    if (draftIsNew_ && dirty_) return;  // a new entry that could not be saved stays open
    if (draftIsNew_) draftIsNew_ = false;
  }
  std::optional<Asset> found;
  if (draft_ && draft_->id == id) found = draft_;
  for (const Asset& a : assets_)
    if (!found && a.id == id) found = a;
  if (!found) {
    draft_.reset();
    right_->setCurrentWidget(nothingSelected_);
    return;
  }
  // Reopening the same entry keeps its dirty flag and skips fillEditor, so widgets with edits in
  // progress are not overwritten.
  const bool same = draft_ && draft_->id == id;
  if (!same) {
    draft_ = found;
    dirty_ = false;
  }
  // The row is selected under loading_, so currentItemChanged does not call back into showEntry.
  loading_ = true;
  for (int i = 0; i < list_->count(); ++i)
    if (list_->item(i)->data(Qt::UserRole).toString() == id) list_->setCurrentRow(i);
  loading_ = false;
  right_->setCurrentWidget(editorPage_);
  if (!same) fillEditor();
}

// Pushes draft_ into every widget under filling_, which keeps the change signals of the text boxes
// and combos from calling onEdited while the values are set.
void WorkspacePanel::fillEditor() {
  const Asset& a = *draft_;
  filling_ = true;
  title_->setText(a.title);
  for (QPushButton* b : kindButtons_) b->setChecked(AssetKind(b->property("kind").toInt()) == a.kind);
  aliases_->setText(a.aliases.join(s("、")));
  statusChip_->setText(statusLabel(a.status));
  confirm_->setVisible(a.status != bible::Review::Confirmed);
  ignore_->setVisible(a.status != bible::Review::Ignored);
  // Example: a confidence of 0.835 shows 84 percent. A value of 1.0 or more hides the label.
  confidence_->setText(s("AI 把握 %1%").arg(qRound(a.confidence * 100)));
  confidence_->setVisible(a.confidence < 1.0);
  rebuildFields();
  // The conflict text is set every time, but the warning shows only when sourceConflicts finds
  // something in the body.
  const QString conflicts = bible::sourceConflicts(a.body);
  conflict_->setText(s("来源对不上\n") + conflicts + s("\n两种说法都留着，改哪个你自己定"));
  conflict_->setVisible(!conflicts.isEmpty());
  bodyLabel_->setText(panel::bodyLabel(a.kind) + bible::sourceCountLabel(a.body));
  body_->setPlaceholderText(panel::bodyPlaceholder(a.kind));
  body_->setPlainText(a.body);
  tags_->setText(a.tags);
  characterBox_->setVisible(a.kind == AssetKind::Character);
  if (a.kind == AssetKind::Character) {
    rebuildAppearances();
    rebuildForeshadowChips();
    rebuildRelations();
    // The partner completer lists other non-ignored characters by trimmed title and matches
    // anywhere in the name. A new completer parented to the partner box is made each time a
    // character is filled in.
    QStringList names;
    for (const Asset& o : assets_)
      if (o.kind == AssetKind::Character && o.id != a.id && o.status != bible::Review::Ignored &&
          !o.title.trimmed().isEmpty())
        names.append(o.title.trimmed());
    auto* completer = new QCompleter(names, partner_);
    completer->setFilterMode(Qt::MatchContains);
    partner_->setCompleter(completer);
  }
  filling_ = false;
}

// Makes one row for each field spec of the entry's kind. Each spec is recorded with its widget in
// fieldInputs_ so onEdited can read the values back by key. Free specs get a line edit, Area specs
// a short text box, and the rest a combo.
void WorkspacePanel::rebuildFields() {
  wsClear(fieldsGrid_);
  fieldInputs_.clear();
  const Asset& a = *draft_;
  int row = 0;
  for (const bible::FieldSpec& f : bible::kindFields(a.kind)) {
    const QString value = a.fields.value(f.key);
    fieldsGrid_->addWidget(wsLabel(f.label, fieldsBox_, "rowLabel"), row, 0);
    QWidget* input = nullptr;
    if (f.input == bible::FieldInput::Free) {
      auto* e = new QLineEdit(value, fieldsBox_);
      e->setPlaceholderText(f.placeholder);
      connect(e, &QLineEdit::textEdited, this, &WorkspacePanel::onEdited);
      input = e;
    } else if (f.input == bible::FieldInput::Area) {
      auto* e = new QPlainTextEdit(value, fieldsBox_);
      e->setPlaceholderText(f.placeholder);
      e->setFixedHeight(56);
      connect(e, &QPlainTextEdit::textChanged, this, [this] {
        if (!filling_) onEdited();
      });
      input = e;
    } else {
      auto* c = new QComboBox(fieldsBox_);
      // Open combos are editable and accept any text; the other combos offer fixed choices only.
      c->setEditable(f.input == bible::FieldInput::Open);
      c->setInsertPolicy(QComboBox::NoInsert);
      QStringList options = f.values;
      QStringList texts = f.values;
      // Chapter fields replace the spec's values with one choice per known chapter: the stored
      // value is the chapter label for its number, and the shown text also includes the title.
      if (f.input == bible::FieldInput::Chapter) {
        options.clear();
        texts.clear();
        for (const PanelChapter& ch : chapters_) {
          options.append(s("第%1章").arg(ch.number));
          texts.append(panel::chapterChoiceText(ch.number, ch.title));
        }
      }
      if (f.input == bible::FieldInput::Open) {
        c->addItems(options);
        c->setCurrentText(value);
        if (c->lineEdit()) {
          c->lineEdit()->setPlaceholderText(f.placeholder);
          c->lineEdit()->setText(value);
        }
        connect(c, &QComboBox::currentTextChanged, this, [this] {
          if (!filling_) onEdited();
        });
      } else {
        // A stored value that is not among the choices becomes an extra first item, so opening the
        // entry does not lose it. Next comes the empty choice, then the options. Items carry the
        // stored value as data, and findData picks the current one or falls back to the first
        // item.
        if (!value.isEmpty() && !options.contains(value)) c->addItem(value + s("（当前值）"), value);
        c->addItem(s("未填"), QString());
        for (int i = 0; i < options.size(); ++i) c->addItem(texts.at(i), options.at(i));
        const int at = c->findData(value);
        c->setCurrentIndex(at >= 0 ? at : 0);
        connect(c, &QComboBox::currentIndexChanged, this, [this] {
          if (!filling_) onEdited();
        });
      }
      input = c;
    }
    // Names are field_ followed by the key, so each field input can be found with findByName.
    input->setObjectName(QStringLiteral("field_") + f.key);
    fieldsGrid_->addWidget(input, row, 1);
    fieldInputs_.append({f, input});
    ++row;
  }
}

// Lists chapters whose text contains the entry's trimmed title; aliases are not searched. fitBook
// gets the chapter count before the lookups, and each lookup passes the chapter's id and content.
void WorkspacePanel::rebuildAppearances() {
  auto* grid = static_cast<QGridLayout*>(appearBox_->layout());
  wsClear(grid);
  const QString name = draft_->title.trimmed();
  QList<PanelChapter> hits;
  if (!name.isEmpty() && services_.blockTexts) {
    services_.blockTexts->fitBook(int(chapters_.size()));
    for (const PanelChapter& c : chapters_)
      if (services_.blockTexts->get(c.id, c.content).contains(name)) hits.append(c);
  }
  if (hits.isEmpty()) {
    grid->addWidget(wsLabel(s("正文里还没出现这个名字"), appearBox_, "note"), 0, 0);
    return;
  }
  // At most 18 chips are shown, six per row, on rows 0 to 2; the overflow note spans all six
  // columns of row 3. Example: 25 hits show 18 chips and a note saying 7 more.
  for (int i = 0; i < hits.size() && i < 18; ++i) {
    const QString id = hits.at(i).id;
    auto* b = wsButton(s("第%1章").arg(hits.at(i).number), appearBox_, "chip");
    connect(b, &QPushButton::clicked, this, [this, id] { Q_EMIT gotoChapter(id); });
    grid->addWidget(b, i / 6, i % 6);
  }
  if (hits.size() > 18)
    grid->addWidget(wsLabel(s("还有 %1 章").arg(hits.size() - 18), appearBox_, "note"), 3, 0, 1, 6);
}

void WorkspacePanel::rebuildForeshadowChips() {
  auto* row = static_cast<QHBoxLayout*>(fsChipsBox_->layout());
  wsClear(row);
  int n = 0;
  for (const Foreshadow& f : foreshadows_) {
    // A foreshadow counts as linked when this entry's id is one of the comma-separated ids in its
    // linkedAssets; empty parts are skipped.
    if (!f.linkedAssets.split(QLatin1Char(','), Qt::SkipEmptyParts).contains(draft_->id)) continue;
    auto* chip = wsLabel(f.title.isEmpty() ? s("未命名伏笔") : f.title, fsChipsBox_, "chip");
    chip->setToolTip(f.note);
    row->addWidget(chip);
    ++n;
  }
  if (n == 0) row->addWidget(wsLabel(s("伏笔面板里还没挂到这张卡"), fsChipsBox_, "note"));
  row->addStretch();
}

// Rebuilds the relation box of the open character from relations_. Each row has its own period
// combos, note field and review buttons, and each button writes to the store, reloads the counts
// and rebuilds this box.
void WorkspacePanel::rebuildRelations() {
  auto* col = static_cast<QVBoxLayout*>(relBox_->layout());
  wsClear(col);
  const QList<panel::RelationView> rels = panel::relationsOf(draft_->id, relations_, assets_);
  auto* head = new QHBoxLayout;
  head->addWidget(wsLabel(s("关系"), relBox_, "rowLabel"));
  head->addWidget(wsLabel(s("%1 条").arg(rels.size()), relBox_, "note"), 1);
  col->addLayout(head);
  if (rels.isEmpty())
    col->addWidget(wsLabel(s("还没有结构化关系。下面选一个人、选关系，加一条。"), relBox_, "note"));
  QStringList partners;
  for (const panel::RelationView& v : rels) {
    partners.append(v.otherName);
    const QString rid = v.rel.id;
    auto* row = new QHBoxLayout;
    row->addWidget(wsLabel(s("与 %1 %2").arg(v.otherName, v.rel.relation), relBox_));
    if (v.rel.status == bible::Review::Pending) row->addWidget(wsLabel(s("待审"), relBox_, "chip"));
    auto* start = new QComboBox(relBox_);
    auto* end = new QComboBox(relBox_);
    start->setObjectName(QStringLiteral("relStart_") + rid);
    end->setObjectName(QStringLiteral("relEnd_") + rid);
    start->addItem(s("全书起"), 0);
    end->addItem(s("一直有效"), 0);
    // The period choices run from 1 to the last chapter number, or further when a stored bound
    // lies beyond it, so the stored value always has an item; 0 means open on that side. Example:
    // with the last chapter at 30 and toCh at 35, items go up to 35.
    const int last = chapters_.isEmpty() ? 0 : chapters_.last().number;
    for (int n = 1; n <= qMax(last, qMax(v.rel.fromCh, v.rel.toCh)); ++n) {
      start->addItem(s("第%1章起").arg(n), n);
      end->addItem(s("到第%1章").arg(n), n);
    }
    start->setCurrentIndex(qMax(0, start->findData(v.rel.fromCh)));
    end->setCurrentIndex(qMax(0, end->findData(v.rel.toCh)));
    for (auto* c : {start, end}) c->setToolTip(s("这段关系到第几章为止有效；全书就放空"));
    // activated fires only on a user choice, so the setCurrentIndex calls above do not trigger a
    // period change.
    connect(start, &QComboBox::activated, this,
            [this, rid, start] { changePeriod(rid, true, start->currentData().toInt()); });
    connect(end, &QComboBox::activated, this,
            [this, rid, end] { changePeriod(rid, false, end->currentData().toInt()); });
    row->addWidget(start);
    row->addWidget(end);
    auto* note = new QLineEdit(v.note, relBox_);
    note->setPlaceholderText(s("备注"));
    const QString fromId = v.rel.fromId;
    // Written on editingFinished, which also fires when focus leaves. The note is stored on the
    // asset where the relation starts (fromId), which is not always the open entry.
    connect(note, &QLineEdit::editingFinished, this,
            [this, rid, fromId, note] { setRelationNote(rid, fromId, note->text()); });
    row->addWidget(note, 1);
    if (v.rel.status != bible::Review::Confirmed) {
      auto* b = wsButton(s("确认"), relBox_);
      connect(b, &QPushButton::clicked, this, [this, rid] {
        services_.source->setRelationStatus(rid, bible::Review::Confirmed);
        reloadCounts();
        rebuildRelations();
      });
      row->addWidget(b);
    }
    if (v.rel.status != bible::Review::Ignored) {
      auto* b = wsButton(s("忽略"), relBox_);
      connect(b, &QPushButton::clicked, this, [this, rid] {
        services_.source->setRelationStatus(rid, bible::Review::Ignored);
        reloadCounts();
        rebuildRelations();
      });
      row->addWidget(b);
    }
    auto* del = wsButton(s("删"), relBox_);
    del->setToolTip(s("删掉这条关系"));
    connect(del, &QPushButton::clicked, this, [this, rid] {
      if (!services_.prompter->confirm(s("删掉这条关系？"))) return;
      services_.source->deleteRelation(rid);
      reloadCounts();
      rebuildRelations();
    });
    row->addWidget(del);
    col->addLayout(row);
  }
  // Parts of the old free-form relation field that no structured partner matches are shown as
  // chips. Clearing removes that field and saves the entry at once.
  const QStringList legacy = panel::legacyRelationParts(draft_->fields.value(s("relation")), partners);
  if (!legacy.isEmpty()) {
    auto* row = new QHBoxLayout;
    row->addWidget(wsLabel(s("旧记录"), relBox_, "note"));
    for (const QString& part : legacy) row->addWidget(wsLabel(part, relBox_, "chip"));
    auto* clear = wsButton(s("清掉"), relBox_, "clearLegacy");
    connect(clear, &QPushButton::clicked, this, [this] {
      if (!draft_) return;
      draft_->fields.remove(s("relation"));
      dirty_ = true;
      saveOpen(true);
      rebuildRelations();
    });
    row->addWidget(clear);
    row->addStretch();
    col->addLayout(row);
  }
}

// Reads the editor's widgets into the open entry.
void WorkspacePanel::onEdited() {
  // Rebuilds every editable value from the widgets on each edit, not just the one that changed.
  // Aliases are split with the title passed in, and empty field values are removed from the map
  // rather than stored blank. Each call marks the entry dirty and restarts the autosave timer.
  if (filling_ || !draft_) return;
  Asset& a = *draft_;
  a.title = title_->text();
  a.aliases = bible::splitAliases(aliases_->text(), a.title);
  a.body = body_->toPlainText();
  a.tags = tags_->text();
  for (const auto& [spec, w] : fieldInputs_) {
    QString v;
    // Editable combos give their typed text and fixed combos give their item data, so the empty
    // choice yields an empty string and the field is removed.
    if (auto* e = qobject_cast<QLineEdit*>(w))
      v = e->text();
    else if (auto* p = qobject_cast<QPlainTextEdit*>(w))
      v = p->toPlainText();
    else if (auto* c = qobject_cast<QComboBox*>(w))
      v = c->isEditable() ? c->currentText() : c->currentData().toString();
    v = v.trimmed();
    if (v.isEmpty())
      a.fields.remove(spec.key);
    else
      a.fields.insert(spec.key, v);
  }
  dirty_ = true;
  setState(s("未保存…"));
  autosave_->start();
}

// Forces a write even when nothing has changed, reported as a manual save. With no open entry it
// succeeds without doing anything.
bool WorkspacePanel::saveNow() {
  if (!draft_) return true;
  dirty_ = true;
  return saveOpen(true);
}

// The only write path for the open entry. It cancels the pending autosave and writes a copy with
// fresh timestamps. On success it copies the timestamps back, clears the dirty and new flags, and
// updates the cache and the entry's list row in place. Nothing open or nothing changed counts as
// success, so false always means a failed write.
bool WorkspacePanel::saveOpen(bool manual) {
  autosave_->cancel();
  if (!draft_ || !dirty_) return true;
  Asset a = *draft_;
  a.updatedAt = now();
  // createdAt 0 means the entry was never stored; the first save stamps both times with the same
  // value.
  if (a.createdAt == 0) a.createdAt = a.updatedAt;
  QString error;
  if (!services_.source->saveAsset(a, &error)) {
    // The edit stays open and marked, so the next save tries again.
    setState(s("没保存上：%1。改动还在，稍后点「立即保存」再试")
                 .arg(error.isEmpty() ? s("资料库写入失败") : error));
    return false;
  }
  draft_->updatedAt = a.updatedAt;
  draft_->createdAt = a.createdAt;
  dirty_ = false;
  draftIsNew_ = false;
  bool found = false;
  // Replaces every cached copy with this id, or appends the entry on the first save of a new one,
  // so the tab counts include it.
  for (Asset& stored : assets_)
    if (stored.id == a.id) {
      stored = a;
      found = true;
    }
  if (!found) assets_.append(a);
  setState(manual ? s("已保存") : s("已自动保存"));
  // The list line of the entry follows its title and subtitle.
  for (int i = 0; i < list_->count(); ++i)
    if (list_->item(i)->data(Qt::UserRole).toString() == a.id) {
      QString line = a.status == bible::Review::Pending ? s("● ") : QString();
      if (review_ == Review::Entities) line += s("[") + bible::labelOf(a.kind) + s("] ");
      line += a.title.trimmed().isEmpty() ? s("未命名") : a.title.trimmed();
      if (a.id == exactId_) line += s("  正主");
      list_->item(i)->setText(line + QLatin1Char('\n') + bible::assetSubtitle(a));
    }
  refreshTabs();
  return true;
}

void WorkspacePanel::setState(const QString& text) { state_->setText(text); }

// ---------------------------------------------------------------------------------------------
// Decisions, keys

void WorkspacePanel::decide(bible::Review status) {
  // Pending edits are saved first, and the decision stops if that fails. The history records the
  // decision for undo and may ask for the rejected name to be recorded with the source. The status
  // is then saved as a second write.
  if (!draft_) return;
  if (!saveOpen(false)) return;
  const bible::ReviewDecision d = history_.decide(*draft_, status);
  if (d.recordNegative)
    services_.source->recordRejected(workId_, d.saved.title.trimmed(), d.negativeType,
                                     d.saved.firstChapterId);
  draft_->status = status;
  dirty_ = true;
  if (!saveOpen(false)) return;
  const QString id = draft_->id;
  // The row is taken before the reload because the decided entry leaves the pending list. The next
  // entry opens at the same index, or at the last row when it was at the end: deciding index 4 of
  // five opens index 3 of the four left.
  const int row = listedIds().indexOf(id);
  reloadCounts();
  setState(d.stateText);
  if (review_ == Review::Entities) {
    // The decided entry leaves the review list; the next one opens in its place.
    refreshList();
    if (list_->count()) {
      const int next = qBound(0, row, list_->count() - 1);
      showEntry(list_->item(next)->data(Qt::UserRole).toString());
    }
    setState(d.stateText);
  } else {
    // Outside review the entry stays open, and fillEditor updates the chip and the buttons for the
    // new status.
    draft_->status = status;
    fillEditor();
    refreshList();
  }
}

void WorkspacePanel::undoDecision() {
  // Undo works on the stored copy in assets_, after pending edits are saved; if that id is no
  // longer cached there is nothing to undo. The draft is dropped before showEntry, so the entry
  // reopens from the reloaded list rather than from the old draft.
  if (!history_.canUndo()) return;
  saveOpen(false);
  const QString id = history_.undoId();
  std::optional<Asset> stored;
  for (const Asset& a : assets_)
    if (a.id == id) stored = a;
  QString message;
  const std::optional<Asset> undone = stored ? history_.undo(*stored, &message) : std::nullopt;
  if (!undone) return;
  QString error;
  // Only the status goes back on the stored row: everything saved since stays.
  if (!services_.source->setAssetStatus(undone->id, workId_, undone->status, &error)) {
    setState(s("撤销没存上：%1").arg(error));
    return;
  }
  draft_.reset();
  reloadCounts();
  refreshList();
  showEntry(undone->id);
  setState(message);
}

void WorkspacePanel::moveSelection(int step) {
  const QStringList ids = listedIds();
  if (ids.isEmpty()) return;
  const int at = ids.indexOf(selectedId());
  // Clamps at both ends; with nothing open, it starts at the first row whatever the step. Example:
  // at row 0, a step of -1 stays on row 0.
  const int next = qBound(0, at < 0 ? 0 : at + step, int(ids.size()) - 1);
  saveOpen(false);
  showEntry(ids.at(next));
}

// The review keys include letters and Backspace, so they are taken only when no line edit, text
// box, combo or editable rich text has focus. Otherwise typing J or R into a field would move or
// ignore entries.
bool WorkspacePanel::inputHasFocus() const {
  QWidget* f = QApplication::focusWidget();
  if (!f) return false;
  if (qobject_cast<QLineEdit*>(f) || qobject_cast<QPlainTextEdit*>(f) || qobject_cast<QComboBox*>(f))
    return true;
  if (auto* t = qobject_cast<QTextEdit*>(f)) return !t->isReadOnly();
  return false;
}

void WorkspacePanel::keyPressEvent(QKeyEvent* event) {
  if (review_ == Review::Entities && isVisible() && !inputHasFocus()) {
    const auto mods = event->modifiers();
    // Either Control or Meta counts, so undo works with whichever of the two modifiers the
    // platform reports.
    const bool ctrl = mods.testAnyFlags(Qt::ControlModifier | Qt::MetaModifier);
    if (ctrl && event->key() == Qt::Key_Z) {
      undoDecision();
      return;
    }
    // A key pressed with Alt is passed on unchanged.
    if (!ctrl && !mods.testFlag(Qt::AltModifier)) {
      switch (event->key()) {
        case Qt::Key_Down:
        case Qt::Key_J:
          moveSelection(1);
          return;
        case Qt::Key_Up:
        case Qt::Key_K:
          moveSelection(-1);
          return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
          decide(bible::Review::Confirmed);
          return;
        case Qt::Key_Delete:
        case Qt::Key_Backspace:
        case Qt::Key_R:
          decide(bible::Review::Ignored);
          return;
        default:
          break;
      }
    }
  }
  // Every other key goes to the base class, including Escape, which ends in reject().
  QDialog::keyPressEvent(event);
}

bool WorkspacePanel::eventFilter(QObject* watched, QEvent* event) {
  // The list would take the arrows and Enter itself; in review mode they are the panel's keys.
  if (watched == list_ && event->type() == QEvent::KeyPress && review_ == Review::Entities) {
    // Every key press on the list is consumed in entity review, even keys that keyPressEvent
    // passes on to QDialog, so the list never moves its own selection in that mode.
    keyPressEvent(static_cast<QKeyEvent*>(event));
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// New, delete, kind

void WorkspacePanel::newEntry() {
  // Refuses the Outline tab and any case where the open entry can't be saved. The new entry starts
  // confirmed, dirty and new, and lives only in draft_. refreshList puts it at the top of its tab
  // until it is saved.
  if (tab_ == Tab::Outline) return;
  if (!saveOpen(false)) return;
  if (review_ != Review::None) review_ = Review::None;
  Asset a;
  a.id = ids::storeId(QStringLiteral("a"), now()).chopped(1);  // the panel's ids carry 3 random characters
  a.workId = workId_;
  a.kind = kindOfTab(tab_);
  a.ord = now();
  a.createdAt = now();
  a.updatedAt = now();
  a.status = bible::Review::Confirmed;
  draft_ = a;
  draftIsNew_ = true;
  dirty_ = true;
  // The search is cleared with signals blocked so its handler does not save or rebuild in between;
  // the list is rebuilt once below.
  search_->blockSignals(true);
  search_->clear();
  search_->blockSignals(false);
  refreshList();
  fillEditor();
  setState(s("新条目还没保存"));
  title_->setFocus();
}

void WorkspacePanel::deleteEntry() {
  if (!draft_) return;
  const QString title = draft_->title.trimmed().isEmpty() ? s("未命名") : draft_->title.trimmed();
  if (!services_.prompter->confirm(s("删除「%1」？删除后不能撤销。").arg(title))) return;
  // The autosave is cancelled so it can't write the entry back after the delete. The store is
  // asked only for an entry that was saved before; a new one is just dropped. A failed delete
  // leaves the entry open.
  autosave_->cancel();
  if (!draftIsNew_) {
    QString error;
    if (!services_.source->deleteAsset(draft_->id, workId_, &error)) {
      setState(s("没删掉：%1").arg(error));
      return;
    }
  }
  draft_.reset();
  draftIsNew_ = false;
  dirty_ = false;
  reloadCounts();
  refreshList();
  setState(s("已删除"));
}

void WorkspacePanel::moveKind(AssetKind kind) {
  // Picking the chip of the current kind, or any chip with nothing open, just refills the editor
  // so the chips show the stored kind again. Otherwise the widget text is read in first, the kind
  // changes, and the entry is saved at once.
  if (!draft_ || draft_->kind == kind) {
    fillEditor();
    return;
  }
  onEdited();
  draft_->kind = kind;
  // Moving an entry into the setting kind fills an empty category with a default value; a category
  // that is already set stays.
  if (kind == AssetKind::Setting && draft_->fields.value(s("category")).trimmed().isEmpty())
    draft_->fields.insert(s("category"), s("名词"));
  dirty_ = true;
  if (!saveOpen(false)) return;
  fillEditor();
  refreshTabs();
  refreshList();
  setState(s("已归到「%1」").arg(bible::labelOf(kind)));
}

// ---------------------------------------------------------------------------------------------
// Relations

void WorkspacePanel::addRelation() {
  // Resolves the typed name to another character card. It tries an exact trimmed title among
  // non-ignored cards first, then a title or alias match among all characters, ignored ones
  // included. The relation is added as confirmed and starts at the open entry.
  if (!draft_) return;
  const QString name = partner_->text().trimmed();
  if (name.isEmpty()) {
    setState(s("先选一个关系人"));
    return;
  }
  if (!saveOpen(false)) return;
  const Asset* partner = nullptr;
  for (const Asset& o : assets_)
    if (!partner && o.kind == AssetKind::Character && o.id != draft_->id &&
        o.status != bible::Review::Ignored && o.title.trimmed() == name)
      partner = &o;
  for (const Asset& o : assets_) {
    if (partner || o.kind != AssetKind::Character || o.id == draft_->id) continue;
    bool hit = o.title.trimmed() == name;
    for (const QString& al : o.aliases) hit = hit || al.trimmed() == name;
    if (hit) partner = &o;
  }
  if (!partner) {
    setState(s("资料库里没有「%1」。先在人物里给他建一张卡，再加关系。").arg(name));
    return;
  }
  const QString relation = relKind_->currentText();
  const QString partnerId = partner->id;
  const QString partnerTitle = partner->title.trimmed();
  const QString rid =
      services_.source->addRelation(workId_, draft_->id, partnerId, relation, bible::Review::Confirmed);
  // An empty id from addRelation is read as the same partner and type already being recorded.
  if (rid.isEmpty()) {
    setState(s("「%1」和这条「%2」已经记过了，换个类型或直接改备注。").arg(name, relation));
    return;
  }
  relations_ = services_.source->listRelations(workId_);
  const QString note = relNote_->text().trimmed();
  // The note goes on the open entry, the relation's from side, and setRelationNote saves the draft
  // with it.
  if (!note.isEmpty()) setRelationNote(rid, draft_->id, note);
  partner_->clear();
  relNote_->clear();
  reloadCounts();
  rebuildRelations();
  setState(s("已加：与 %1 · %2").arg(partnerTitle, relation));
}

void WorkspacePanel::changePeriod(const QString& relationId, bool start, int value) {
  for (const Relation& r : relations_) {
    if (r.id != relationId) continue;
    // The last argument pair tells changeRelationPeriod which bound moves: true for the end side.
    // A relation id that is not in the cache makes the loop do nothing.
    const bible::PeriodChange c = bible::changeRelationPeriod(r.fromCh, r.toCh, !start, value);
    if (!c.ok) {
      setState(c.message);
      rebuildRelations();  // the drop-downs go back to the stored period
      return;
    }
    services_.source->setRelationPeriod(relationId, c.fromCh, c.toCh);
    relations_ = services_.source->listRelations(workId_);
    setState(c.message);
    rebuildRelations();
    return;
  }
}

// Notes are kept in the relNotes field of the relation's from asset, keyed by relation id. The
// draft is used when it is that asset, so its unsaved edits go along. For the open entry the save
// goes through saveOpen; for any other asset the cached copy is changed and saved directly with a
// new updatedAt.
void WorkspacePanel::setRelationNote(const QString& relationId, const QString& fromId, const QString& note) {
  Asset* from = nullptr;
  if (draft_ && draft_->id == fromId) from = &*draft_;
  for (Asset& a : assets_)
    if (!from && a.id == fromId) from = &a;
  if (!from) return;
  const QString old = from->fields.value(s("relNotes"));
  // An unchanged note writes nothing, which matters because editingFinished also fires on plain
  // focus loss.
  if (panel::relNoteOf(old, relationId) == note.trimmed()) return;
  const QString notes = panel::withRelNote(old, relationId, note);
  if (notes.isEmpty())
    from->fields.remove(s("relNotes"));
  else
    from->fields.insert(s("relNotes"), notes);
  if (draft_ && draft_->id == fromId) {
    dirty_ = true;
    saveOpen(false);
  } else {
    Asset a = *from;
    a.updatedAt = now();
    QString error;
    if (!services_.source->saveAsset(a, &error)) setState(s("备注没存上：%1").arg(error));
  }
}

// ---------------------------------------------------------------------------------------------
// Outline mirror

void WorkspacePanel::refreshOutline() {
  // Reads the outline state from the outline store, or an empty state when there is none, and
  // counts chapters and events per volume for the button texts.
  wsClear(volumeButtons_);
  const QJsonObject state =
      services_.outlines ? services_.outlines->getOutline(workId_) : OutlineStore::emptyState();
  const QJsonArray events = state.value(QStringLiteral("events")).toArray();
  if (volumes_.isEmpty())
    volumeButtons_->addWidget(wsLabel(s("故事地图里还没有卷，先去建卷。"), outlinePage_, "note"));
  for (const PanelVolume& v : volumes_) {
    int n = 0;
    for (const PanelChapter& c : chapters_) n += c.volumeId == v.id ? 1 : 0;
    int k = 0;
    for (const QJsonValue& e : events)
      k += e.toObject().value(QStringLiteral("volumeId")).toString() == v.id ? 1 : 0;
    // Example: a volume with 12 chapters and 3 events shows its title, 12 chapters and 3 events;
    // with no events, the event part is left off.
    QString text = v.title + s(" · %1 章").arg(n);
    if (k > 0) text += s(" · %1 事件").arg(k);
    auto* b = wsButton(text, outlinePage_);
    b->setCheckable(true);
    b->setChecked(v.id == outlineVolumeId_);
    const QString id = v.id;
    connect(b, &QPushButton::clicked, this, [this, id] {
      outlineVolumeId_ = id;
      refreshOutline();
    });
    volumeButtons_->addWidget(b);
  }
  // Outline-kind cards come after the volumes. Clicking one opens it in the editor page, since the
  // list is hidden on this tab.
  for (const Asset& a : assets_)
    if (a.kind == AssetKind::Outline) {
      auto* b = wsButton(a.title.trimmed().isEmpty() ? s("未命名") : a.title.trimmed(), outlinePage_, "chip");
      const QString id = a.id;
      connect(b, &QPushButton::clicked, this, [this, id] {
        showEntry(id);
        right_->setCurrentWidget(editorPage_);
      });
      volumeButtons_->addWidget(b);
    }
  showOutlineVolume(outlineVolumeId_);
}

// An unknown or empty id shows only a hint. Otherwise the volume's plan gives the start, the end
// and three fixed slots, followed by its event titles and its chapters with their card summaries;
// each chapter button jumps to its chapter.
void WorkspacePanel::showOutlineVolume(const QString& volumeId) {
  wsClear(outlineDetailBox_);
  const PanelVolume* vol = nullptr;
  for (const PanelVolume& v : volumes_)
    if (v.id == volumeId) vol = &v;
  if (!vol) {
    outlineDetailBox_->addWidget(wsLabel(s("左边选一卷看卷纲"), outlineDetail_, "note"));
    outlineDetailBox_->addStretch();
    return;
  }
  QJsonObject state =
      services_.outlines ? services_.outlines->getOutline(workId_) : OutlineStore::emptyState();
  const QJsonObject plan = OutlineStore::planOf(state, vol->id);
  QStringList eventTitles;
  for (const QJsonValue& e : state.value(QStringLiteral("events")).toArray())
    if (e.toObject().value(QStringLiteral("volumeId")).toString() == vol->id) {
      const QString t = e.toObject().value(QStringLiteral("title")).toString().trimmed();
      eventTitles.append(t.isEmpty() ? s("（未命名事件）") : t);
    }
  QList<PanelChapter> chs;
  for (const PanelChapter& c : chapters_)
    if (c.volumeId == vol->id) chs.append(c);
  outlineDetailBox_->addWidget(wsLabel(vol->title, outlineDetail_, "pageTitle"));
  outlineDetailBox_->addWidget(
      wsLabel(s("%1 章 · %2 事件").arg(chs.size()).arg(eventTitles.size()), outlineDetail_, "note"));
  auto card = [this](const QString& label, const QString& text) {
    outlineDetailBox_->addWidget(wsLabel(label, outlineDetail_, "rowLabel"));
    outlineDetailBox_->addWidget(wsLabel(text.trimmed().isEmpty() ? s("还没写") : text, outlineDetail_));
  };
  card(s("开头"), plan.value(QStringLiteral("start")).toString());
  card(s("结束"), plan.value(QStringLiteral("end")).toString());
  outlineDetailBox_->addWidget(wsLabel(s("绕不过的三件事"), outlineDetail_, "rowLabel"));
  const QJsonArray musts = plan.value(QStringLiteral("musts")).toArray();
  // Exactly three slots are always shown. A missing array element reads as an empty string and
  // shows the empty marker.
  for (int i = 0; i < 3; ++i) {
    const QString m = musts.at(i).toString().trimmed();
    outlineDetailBox_->addWidget(
        wsLabel(s("%1. ").arg(i + 1) + (m.isEmpty() ? s("（空）") : m), outlineDetail_));
  }
  outlineDetailBox_->addWidget(wsLabel(s("事件卡"), outlineDetail_, "rowLabel"));
  for (const QString& t : eventTitles) outlineDetailBox_->addWidget(wsLabel(t, outlineDetail_));
  outlineDetailBox_->addWidget(wsLabel(s("这一卷的章"), outlineDetail_, "rowLabel"));
  if (chs.isEmpty()) outlineDetailBox_->addWidget(wsLabel(s("这一卷还没建章。"), outlineDetail_, "note"));
  for (const PanelChapter& c : chs) {
    const QString summary =
        OutlineStore::cardOf(state, c.id).value(QStringLiteral("summary")).toString().trimmed();
    auto* b = wsButton(s("%1  %2  %3").arg(c.number).arg(c.title, summary.isEmpty() ? s("—") : summary),
                       outlineDetail_);
    const QString id = c.id;
    connect(b, &QPushButton::clicked, this, [this, id] { Q_EMIT gotoChapter(id); });
    outlineDetailBox_->addWidget(b);
  }
  auto* foot = new QHBoxLayout;
  foot->addWidget(wsLabel(s("这里只读。改卷纲、加事件卡，都在故事地图里做。"), outlineDetail_, "note"), 1);
  auto* go = wsButton(s("去故事地图 ›"), outlineDetail_);
  connect(go, &QPushButton::clicked, this, &WorkspacePanel::openOutline);
  foot->addWidget(go);
  outlineDetailBox_->addLayout(foot);
  outlineDetailBox_->addStretch();
}

// ---------------------------------------------------------------------------------------------
// Foreshadow review

void WorkspacePanel::refreshForeshadowDetail() {
  // Looks the selection up among pending foreshadows only, so one already decided falls back to
  // the hint. The decision buttons are disabled while nothing is selected.
  wsClear(fsDetailBox_);
  const QList<Foreshadow> pending = pendingForeshadows();
  const Foreshadow* fs = nullptr;
  for (const Foreshadow& f : pending)
    if (f.id == fsSelectedId_) fs = &f;
  if (!fs) {
    fsDetailBox_->addWidget(wsLabel(s("左边选一条伏笔，确认或忽略都在列表里点"), fsDetail_, "note"));
  } else {
    fsDetailBox_->addWidget(
        wsLabel(fs->title.isEmpty() ? s("未命名伏笔") : fs->title, fsDetail_, "pageTitle"));
    fsDetailBox_->addWidget(wsLabel(s("埋设"), fsDetail_, "rowLabel"));
    // 0 stands for a plant in an unknown chapter and shows as a question mark.
    const int n = fs->plant ? chapterNumber(fs->plant->chapterId) : 0;
    fsDetailBox_->addWidget(
        wsLabel(fs->plant ? s("第%1章 · ").arg(n > 0 ? QString::number(n) : s("?")) + fs->plant->quote
                          : s("没挂到正文句子"),
                fsDetail_));
    fsDetailBox_->addWidget(wsLabel(s("计划回收"), fsDetail_, "rowLabel"));
    fsDetailBox_->addWidget(
        wsLabel(fs->planPayoff.trimmed().isEmpty() ? s("还没写") : fs->planPayoff, fsDetail_));
    fsDetailBox_->addWidget(wsLabel(s("为什么算伏笔"), fsDetail_, "rowLabel"));
    fsDetailBox_->addWidget(wsLabel(fs->note.trimmed().isEmpty() ? s("（无说明）") : fs->note, fsDetail_));
  }
  auto* foot = new QHBoxLayout;
  foot->addWidget(wsLabel(s("%1 条待审").arg(pending.size()), fsDetail_, "note"), 1);
  auto* ignore = wsButton(s("忽略"), fsDetail_, "ignoreForeshadow");
  auto* confirm = wsButton(s("确认"), fsDetail_, "confirmForeshadow");
  ignore->setEnabled(fs != nullptr);
  confirm->setEnabled(fs != nullptr);
  connect(ignore, &QPushButton::clicked, this, [this] { decideForeshadow(bible::Review::Ignored); });
  connect(confirm, &QPushButton::clicked, this, [this] { decideForeshadow(bible::Review::Confirmed); });
  foot->addWidget(ignore);
  foot->addWidget(confirm);
  fsDetailBox_->addLayout(foot);
  auto* go = wsButton(s("去伏笔面板看全部 ›"), fsDetail_);
  connect(go, &QPushButton::clicked, this, &WorkspacePanel::openForeshadows);
  fsDetailBox_->addWidget(go);
  fsDetailBox_->addStretch();
}

// Saves a copy with the new review state. On success the selection clears, the counts and list
// reload, and foreshadowsChanged tells the owner; a failed save changes nothing but the state
// line.
void WorkspacePanel::decideForeshadow(bible::Review review) {
  for (const Foreshadow& f : foreshadows_) {
    if (f.id != fsSelectedId_) continue;
    Foreshadow changed = f;
    changed.review = review;
    changed.updatedAt = now();
    QString error;
    if (!services_.source->saveForeshadow(changed, &error)) {
      setState(s("伏笔没存上：%1").arg(error));
      return;
    }
    fsSelectedId_.clear();
    reloadCounts();
    refreshList();
    Q_EMIT foreshadowsChanged();
    return;
  }
}

// ---------------------------------------------------------------------------------------------
// Extraction

void WorkspacePanel::showOffer(bool on) {
  offer_ = on;
  refreshExtractRow();
}

void WorkspacePanel::runExtraction(const QStringList& chapterIds, bool fromAutoRun) {
  // Refuses while a run is active, without a run callback, or with no chapters, and saves pending
  // edits before starting. The progress and finish callbacks hold a QPointer, so they do nothing
  // once the panel is gone.
  if (running_ || !services_.extraction.run || chapterIds.isEmpty()) return;
  saveOpen(false);
  running_ = true;
  extractMessage_ = s("准备抽取 %1 章…").arg(chapterIds.size());
  refreshExtractRow();
  QPointer<WorkspacePanel> self(this);
  services_.extraction.run(
      chapterIds,
      [self](const QString& line) {
        if (!self) return;
        self->extractMessage_ = line;
        self->refreshExtractRow();
      },
      [self, fromAutoRun](const QString& line) {
        if (!self) return;
        // The run has added pending items to the store, so the lists and counts are reread. A run
        // started by auto-run or by the offer then opens entity review when any entity or
        // foreshadow is pending.
        self->running_ = false;
        self->extractMessage_ = line;
        self->reloadCounts();
        self->refreshList();
        self->refreshExtractRow();
        if (fromAutoRun && (!self->pendingAssets().isEmpty() || !self->pendingForeshadows().isEmpty()))
          self->setReview(Review::Entities);
      });
}

void WorkspacePanel::autoRun() {
  // Called by the auto-run timer. It reloads the lists, then stops with a message when there are
  // no chapters or no ready model. Books with more than kOfferAbove chapters get the offer buttons
  // instead of a run, and smaller books are extracted whole right away.
  if (workId_.isEmpty()) return;
  reloadCounts();
  refreshList();
  if (chapters_.isEmpty()) {
    extractMessage_ = s("这本书没有可抽取的章节");
    refreshExtractRow();
    return;
  }
  const QString notReady = services_.extraction.notReady ? services_.extraction.notReady() : QString();
  if (!services_.extraction.run || !notReady.isEmpty()) {
    extractMessage_ = s("还没配大模型：在「设置 → 大模型」填一个 API Key，回来点「抽取整本」就能自动建库");
    refreshExtractRow();
    return;
  }
  if (chapters_.size() > kOfferAbove) {
    // The chapter count appears twice, once as chapters and once as model calls, because each
    // chapter takes one call: 120 chapters mean 120 calls.
    extractMessage_ = s("这本书 %1 章，整本抽取会调用模型 %1 次").arg(chapters_.size());
    showOffer(true);
    return;
  }
  QStringList ids;
  for (const PanelChapter& c : chapters_) ids.append(c.id);
  runExtraction(ids, true);
}

}  // namespace penvale
