/*
 * Keeps an in-memory ledger of one work's foreshadow entries, loaded from the store, and a verdict
 * for each entry computed from the work's chapter geometry, an anchor check against the current
 * text and the pace thresholds. The left list shows the entries that pass the chosen filter chip
 * and the search text, sorted by risk rank and then by ord. The right form edits the selected
 * entry. Typed edits go straight into the ledger entry and mark it dirty, and a debounced timer
 * saves it later; flushSave runs before a selection switch, a work switch, an export, a new entry
 * or closing, so a waiting edit is written first. Anchor, link, review and abandon changes save at
 * once through changedNow, which re-evaluates and redraws everything, while filling_ keeps form
 * signals raised during a redraw from counting as edits.
 */
#include "ui/bible/foreshadow_panel.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "core/clock.h"
#include "logic/bible/foreshadow_table.h"
#include "logic/search/block_text.h"
#include "logic/workspace/prompter.h"
#include "logic/workspace/settings.h"
#include "store/foreshadowstore.h"

namespace penvale {

using bible::Foreshadow;
using bible::FsStatus;
using bible::Risk;

namespace {

// Title shown in list rows for an entry with an empty title; the delete question and link chips
// use the shorter 未命名 instead.
const QString kUnnamed = QStringLiteral("未命名伏笔");

// Plain text format means titles, quotes and error texts from the ledger are never read as markup;
// the optional name becomes the objectName that the selectors in styleSelf match.
QLabel* plain(const QString& text, QWidget* parent, const char* name = nullptr) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  if (name) l->setObjectName(QString::fromLatin1(name));
  return l;
}

// The button never takes keyboard focus, so clicking it leaves focus where it was; the optional
// name feeds the stylesheet selectors.
QPushButton* button(const QString& text, QWidget* parent, const char* name = nullptr) {
  auto* b = new QPushButton(text, parent);
  b->setCursor(Qt::PointingHandCursor);
  b->setFocusPolicy(Qt::NoFocus);
  if (name) b->setObjectName(QString::fromLatin1(name));
  return b;
}

// Empties a layout completely: each widget is hidden and handed to deleteLater, and a nested
// layout is emptied first and then deleted as its own item.
void clearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    // Hidden at once: a button may be deleted from its own click, so it goes later.
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    if (QLayout* l = item->layout()) clearLayout(l);
    delete item;
  }
}

// One-character mark put before an asset title in the link combo; any kind other than the two
// named words gets the third mark.
QString kindMark(const QString& kind) {
  if (kind == u"character") return QStringLiteral("人");
  if (kind == u"setting") return QStringLiteral("设");
  return QStringLiteral("其");
}

// Splits the comma-joined linkedAssets string into ids, trimming each and dropping blanks; for
// example "a, ,b," gives ["a", "b"].
QStringList linkIds(const QString& text) {
  QStringList ids;
  for (const QString& s : text.split(u',', Qt::SkipEmptyParts))
    if (!s.trimmed().isEmpty()) ids << s.trimmed();
  return ids;
}

}  // namespace

// scheduler, store and clock are dereferenced without checks, while cache, assets, jumpTo,
// selectionAnchor and prompter are each checked before use. The panel starts with the dark theme
// colors until setColors is called, and starts hidden until openPanel shows it.
ForeshadowPanel::ForeshadowPanel(ForeshadowPanelServices services, QWidget* parent)
    : QFrame(parent), s_(std::move(services)) {
  setObjectName(QStringLiteral("foreshadowPanel"));
  setAttribute(Qt::WA_StyledBackground);
  saveTimer_ = std::make_unique<Debouncer>(*s_.scheduler, kFsSaveDelayMs, this, [this] { flushSave(); });
  const ThemeColors dark = themeColors(QStringLiteral("dark"));
  bg_ = dark.bg;
  fg_ = dark.fg;
  dim_ = dark.dim;
  line_ = dark.line;
  build();
  styleSelf();
  hide();
}

ForeshadowPanel::~ForeshadowPanel() = default;

// Widgets are only created and wired here; nothing is filled until setWork or openPanel loads a
// ledger.
void ForeshadowPanel::build() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(16, 12, 16, 12);
  outer->setSpacing(8);

  // Header: title, counts, export, close; then the pace's lines.
  auto* head = new QHBoxLayout;
  auto* title = plain(QStringLiteral("伏笔"), this, "fsTitle");
  title->setWordWrap(false);
  counts_ = plain(QString(), this, "fsCounts");
  counts_->setWordWrap(false);
  export_ = new QToolButton(this);
  export_->setObjectName(QStringLiteral("fsExport"));
  export_->setText(QStringLiteral("导出对照表 ▾"));
  export_->setToolTip(QStringLiteral("把埋设与回收导成一张对照表"));
  export_->setPopupMode(QToolButton::InstantPopup);
  export_->setCursor(Qt::PointingHandCursor);
  auto* menu = new QMenu(export_);
  menu->addAction(QStringLiteral("Word 表格 .docx"), this, [this] { exportTable(QStringLiteral("docx")); });
  menu->addAction(QStringLiteral("Markdown .md"), this, [this] { exportTable(QStringLiteral("md")); });
  export_->setMenu(menu);
  auto* close = new QToolButton(this);
  close->setObjectName(QStringLiteral("fsClose"));
  close->setText(QStringLiteral("×"));
  close->setToolTip(QStringLiteral("关闭（Esc）"));
  close->setCursor(Qt::PointingHandCursor);
  connect(close, &QToolButton::clicked, this, &ForeshadowPanel::closePanel);
  head->addWidget(title);
  head->addWidget(counts_, 1);
  head->addWidget(export_);
  head->addWidget(close);
  outer->addLayout(head);
  paceHint_ = plain(QString(), this, "fsPaceHint");
  outer->addWidget(paceHint_);
  exportMsg_ = plain(QString(), this, "fsExportMsg");
  exportMsg_->hide();
  outer->addWidget(exportMsg_);

  // Filter chips, search, new.
  auto* chips = new QHBoxLayout;
  chips->setSpacing(4);
  chipGroup_ = new QButtonGroup(this);
  chipGroup_->setExclusive(true);
  // Each chip is a checkable button whose group id is the Filter value; it is also kept in chips_
  // so refreshHeader can retitle it and setFilter can check it.
  for (Filter f : {Filter::Open, Filter::Todo, Filter::Paid, Filter::Abandoned, Filter::All}) {
    auto* b = button(QString(), this, "fsChip");
    b->setCheckable(true);
    chipGroup_->addButton(b, int(f));
    chips_.insert(int(f), b);
    chips->addWidget(b);
  }
  chips_.value(int(filter_))->setChecked(true);
  connect(chipGroup_, &QButtonGroup::idClicked, this, [this](int id) { setFilter(Filter(id)); });
  chips->addStretch(1);
  outer->addLayout(chips);
  auto* searchRow = new QHBoxLayout;
  search_ = new QLineEdit(this);
  search_->setObjectName(QStringLiteral("fsSearch"));
  search_->setPlaceholderText(QStringLiteral("搜标题 / 意图 / 计划回收"));
  search_->setClearButtonEnabled(true);
  // When the search hides the selected entry, the first shown entry becomes selected; if nothing
  // matches, the old selection stays and the form keeps showing it.
  connect(search_, &QLineEdit::textChanged, this, [this] {
    refreshList();
    if (!shownIds().contains(selectedId_) && !shownIds().isEmpty()) select(shownIds().first());
  });
  newButton_ = button(QStringLiteral("＋ 新建伏笔"), this, "fsNew");
  connect(newButton_, &QPushButton::clicked, this, [this] { createEntry(); });
  searchRow->addWidget(search_, 1);
  searchRow->addWidget(newButton_);
  outer->addLayout(searchRow);

  // The list on the left, the form on the right.
  auto* body = new QHBoxLayout;
  body->setSpacing(12);
  auto* left = new QVBoxLayout;
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("fsList"));
  // The list and its empty-text label share one fixed width, so the left column keeps its size
  // when refreshList swaps one for the other.
  list_->setFixedWidth(300);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  // refreshList clears and refills the list, which fires this signal; filling_ makes those calls
  // no-ops, so only a user's pick reaches select.
  connect(list_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
    if (filling_ || !item) return;
    select(item->data(Qt::UserRole).toString());
  });
  listEmpty_ = plain(QString(), this, "fsListEmpty");
  listEmpty_->setFixedWidth(300);
  left->addWidget(list_, 1);
  left->addWidget(listEmpty_);
  body->addLayout(left);

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("fsFormScroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* formHolder = new QWidget(scroll);
  formHolder->setObjectName(QStringLiteral("fsFormHolder"));
  auto* holder = new QVBoxLayout(formHolder);
  holder->setContentsMargins(0, 0, 8, 0);
  formEmpty_ = plain(QStringLiteral("左边选一条，或者新建一条"), formHolder, "fsDim");
  holder->addWidget(formEmpty_);
  form_ = new QWidget(formHolder);
  holder->addWidget(form_);
  holder->addStretch(1);
  scroll->setWidget(formHolder);
  body->addWidget(scroll, 1);
  outer->addLayout(body, 1);

  auto* f = new QVBoxLayout(form_);
  f->setContentsMargins(0, 0, 0, 0);
  f->setSpacing(6);
  auto* grid = new QFormLayout;
  grid->setLabelAlignment(Qt::AlignRight);
  title_ = new QLineEdit(form_);
  title_->setObjectName(QStringLiteral("fsTitleField"));
  title_->setPlaceholderText(QStringLiteral("内部叫法，比如「炉中火」"));
  kind_ = new QComboBox(form_);
  // Each item carries the kind's word as its data; refreshForm finds the index by that word and
  // edited turns it back with fsKindFrom.
  for (bible::FsKind k :
       {bible::FsKind::Object, bible::FsKind::Line, bible::FsKind::Identity, bible::FsKind::Relation,
        bible::FsKind::Ability, bible::FsKind::Visual, bible::FsKind::Event, bible::FsKind::Rule})
    kind_->addItem(bible::labelOf(k), bible::wordOf(k));
  importance_ = new QComboBox(form_);
  for (bible::FsImportance i :
       {bible::FsImportance::Main, bible::FsImportance::Sub, bible::FsImportance::Texture})
    importance_->addItem(bible::labelOf(i), bible::wordOf(i));
  redHerring_ = new QCheckBox(QStringLiteral("这是有意误导（红线），不是忘了收"), form_);
  note_ = new QPlainTextEdit(form_);
  note_->setObjectName(QStringLiteral("fsNote"));
  note_->setPlaceholderText(QStringLiteral("想让读者误以为什么？半年后你自己也会忘，写下来"));
  note_->setFixedHeight(64);
  plan_ = new QLineEdit(form_);
  plan_->setPlaceholderText(QStringLiteral("第三卷末 / 还未定"));
  grid->addRow(QStringLiteral("标题"), title_);
  grid->addRow(QStringLiteral("类型"), kind_);
  grid->addRow(QStringLiteral("重要度"), importance_);
  grid->addRow(QString(), redHerring_);
  grid->addRow(QStringLiteral("写作意图"), note_);
  grid->addRow(QStringLiteral("计划回收"), plan_);
  links_ = new QWidget(form_);
  auto* linkRow = new QHBoxLayout(links_);
  linkRow->setContentsMargins(0, 0, 0, 0);
  linkRow->setSpacing(4);
  grid->addRow(QStringLiteral("关联资料"), links_);
  auto* statusRow = new QHBoxLayout;
  status_ = plain(QString(), form_, "fsStatus");
  status_->setWordWrap(false);
  confirm_ = button(QStringLiteral("确认这条"), form_);
  ignore_ = button(QStringLiteral("忽略"), form_);
  abandon_ = button(QStringLiteral("放弃"), form_, "fsAbandon");
  connect(confirm_, &QPushButton::clicked, this, [this] { setReview(bible::Review::Confirmed); });
  connect(ignore_, &QPushButton::clicked, this, [this] { setReview(bible::Review::Ignored); });
  // The same button abandons or restores, depending on the entry's stored status, and refreshForm
  // sets its text to match.
  connect(abandon_, &QPushButton::clicked, this, [this] {
    if (Foreshadow* c = current()) setAbandoned(c->status != FsStatus::Abandoned);
  });
  statusRow->addWidget(status_);
  statusRow->addWidget(confirm_);
  statusRow->addWidget(ignore_);
  statusRow->addWidget(abandon_);
  statusRow->addStretch(1);
  grid->addRow(QStringLiteral("状态"), statusRow);
  f->addLayout(grid);

  // Returns the label so the hints header can be retitled with the hint count in rebuildAnchors.
  auto section = [&](const QString& text, const char* name = "fsSection") {
    QLabel* l = plain(text, form_, name);
    f->addWidget(l);
    return l;
  };
  section(QStringLiteral("埋设"));
  plantBox_ = new QVBoxLayout;
  f->addLayout(plantBox_);
  plantFromSel_ = button(QStringLiteral("用当前选区设为埋设"), form_);
  connect(plantFromSel_, &QPushButton::clicked, this, &ForeshadowPanel::plantFromSelection);
  f->addWidget(plantFromSel_, 0, Qt::AlignLeft);
  hintsHead_ = section(QString());
  f->addWidget(plain(QStringLiteral("中途提一次，读者才不会忘"), form_, "fsDim"));
  hintsBox_ = new QVBoxLayout;
  f->addLayout(hintsBox_);
  hintFromSel_ = button(QStringLiteral("＋ 用当前选区加强化"), form_);
  connect(hintFromSel_, &QPushButton::clicked, this, &ForeshadowPanel::hintFromSelection);
  f->addWidget(hintFromSel_, 0, Qt::AlignLeft);
  section(QStringLiteral("回收"));
  payoffBox_ = new QVBoxLayout;
  f->addLayout(payoffBox_);
  payoffFromSel_ = button(QStringLiteral("用当前选区标为已回收"), form_);
  connect(payoffFromSel_, &QPushButton::clicked, this, &ForeshadowPanel::payoffFromSelection);
  f->addWidget(payoffFromSel_, 0, Qt::AlignLeft);
  detail_ = plain(QString(), form_, "fsDetail");
  f->addWidget(detail_);
  auto* footer = new QHBoxLayout;
  saveState_ = plain(QString(), form_, "fsDim");
  delete_ = button(QStringLiteral("删除这条"), form_, "fsDelete");
  connect(delete_, &QPushButton::clicked, this, &ForeshadowPanel::deleteSelected);
  footer->addWidget(saveState_, 1);
  footer->addWidget(delete_);
  f->addLayout(footer);

  // The line edits use textEdited, which setText in refreshForm does not raise; the note, combos
  // and checkbox fire on programmatic changes too, so they check filling_ instead.
  connect(title_, &QLineEdit::textEdited, this, &ForeshadowPanel::edited);
  connect(plan_, &QLineEdit::textEdited, this, &ForeshadowPanel::edited);
  connect(note_, &QPlainTextEdit::textChanged, this, [this] {
    if (!filling_) edited();
  });
  connect(kind_, &QComboBox::currentIndexChanged, this, [this] {
    if (!filling_) edited();
  });
  connect(importance_, &QComboBox::currentIndexChanged, this, [this] {
    if (!filling_) edited();
  });
  connect(redHerring_, &QCheckBox::toggled, this, [this] {
    if (!filling_) edited();
  });
}

// List rows bake dim_ and the verdict colors into their rich text, so the list is rebuilt along
// with the stylesheet.
void ForeshadowPanel::setColors(const ThemeColors& c) {
  bg_ = c.bg;
  fg_ = c.fg;
  dim_ = c.dim;
  line_ = c.line;
  styleSelf();
  refreshList();
}

// Arguments are %1 background, %2 text, %3 dim and %4 line color; the selectors name the
// objectNames set in build.
void ForeshadowPanel::styleSelf() {
  setStyleSheet(
      QStringLiteral(
          "#foreshadowPanel { background: %1; border: 1px solid %4; border-radius: 6px; }"
          "#foreshadowPanel QLabel { color: %2; background: transparent; }"
          "#foreshadowPanel QLabel#fsTitle { font-size: 16px; font-weight: bold; }"
          "#foreshadowPanel QLabel#fsCounts, #foreshadowPanel QLabel#fsPaceHint, #foreshadowPanel "
          "QLabel#fsDim,"
          " #foreshadowPanel QLabel#fsListEmpty, #foreshadowPanel QLabel#fsLoc { color: %3; font-size: 12px; "
          "}"
          "#foreshadowPanel QLabel#fsSection { font-weight: bold; padding-top: 8px; }"
          "#foreshadowPanel QLabel#fsQuote { border-left: 2px solid %4; padding-left: 6px; }"
          "#foreshadowPanel QLabel#fsExportMsg { color: #d8a25a; font-size: 12px; }"
          "#foreshadowPanel QLineEdit, #foreshadowPanel QPlainTextEdit, #foreshadowPanel QComboBox {"
          " background: transparent; color: %2; border: 1px solid %4; border-radius: 3px; padding: 3px 6px; }"
          "#foreshadowPanel QComboBox QAbstractItemView { background: %1; color: %2; }"
          "#foreshadowPanel QCheckBox { color: %2; }"
          "#foreshadowPanel QToolButton { color: %2; border: none; padding: 2px 6px; }"
          "#foreshadowPanel QToolButton::menu-indicator { image: none; width: 0; }"
          "#foreshadowPanel QPushButton { color: %2; background: transparent; border: 1px solid %4;"
          " border-radius: 3px; padding: 3px 10px; font-size: 12px; }"
          "#foreshadowPanel QPushButton:checked { color: #d8a25a; border-color: #d8a25a; }"
          "#foreshadowPanel QPushButton:disabled { color: %3; }"
          "#foreshadowPanel QPushButton#fsDelete { color: #e0575b; }"
          "#foreshadowPanel QListWidget { background: transparent; border: 1px solid %4; border-radius: 3px; "
          "}"
          "#foreshadowPanel QListWidget::item { border-bottom: 1px solid %4; }"
          "#foreshadowPanel QListWidget::item:selected { background: %4; }"
          "#foreshadowPanel QScrollArea, #fsFormHolder { background: transparent; }")
          .arg(bg_, fg_, dim_, line_));
}

// A different work id first flushes the old work's pending edit, while ledger_ still holds that
// work, and drops the selection; the same id keeps the selection. Script works count in 集, others
// in 章, and that unit goes into verdicts and list text.
void ForeshadowPanel::setWork(const QString& workId, const WorkDoc& doc, bool script, const QString& pace) {
  if (workId != workId_) {
    flushSave();
    selectedId_.clear();
  }
  workId_ = workId;
  script_ = script;
  unit_ = script ? QStringLiteral("集") : QStringLiteral("章");
  pace_ = bible::paceThresholds(pace);
  doc_ = doc;
  geo_ = bible::bookGeometry(doc_);
  reload();
}

// Only geometry and verdicts follow the new text; the widgets are redrawn only while visible,
// since openPanel reloads everything when the panel is shown.
void ForeshadowPanel::setDoc(const WorkDoc& doc) {
  doc_ = doc;
  geo_ = bible::bookGeometry(doc_);
  evaluateAll();
  if (isVisible()) refreshAll();
}

// A failed read still replaces the ledger with whatever the store left in list, and only the error
// goes to the save-state line; verdicts and every view are then rebuilt.
void ForeshadowPanel::reload() {
  QList<Foreshadow> list;
  QString error;
  if (!s_.store->listForeshadows(workId_, &list, &error))
    setSaveState(QStringLiteral("读取伏笔失败：%1（先显示本机副本）").arg(error));
  // A save waiting for its delay keeps the edit that is not stored yet.
  if (const Foreshadow* c = current(); c && dirtyId_ == c->id) {
    for (Foreshadow& f : list)
      if (f.id == c->id) f = *c;
  }
  ledger_ = list;
  evaluateAll();
  refreshAll();
}

// The check uses the shared block-text cache when one was given and otherwise an empty local cache
// that lives only for this call; every ledger entry gets a fresh verdict keyed by its id.
void ForeshadowPanel::evaluateAll() {
  verdicts_.clear();
  search::BlockTextCache fallback;
  bible::AnchorCheck check = bible::AnchorCheck::fromCache(s_.cache ? *s_.cache : fallback, doc_);
  for (const Foreshadow& f : ledger_)
    verdicts_.insert(f.id, bible::evaluateForeshadow(f, geo_, check, unit_, pace_));
}

void ForeshadowPanel::refreshAll() {
  refreshHeader();
  refreshList();
  refreshForm();
}

// Planted and paid counts come from the entries themselves, the to-do count from the verdicts; for
// example two planted, one paid and one needing action gives "2 埋 · 1 收 · 1 待处理", and the to-do
// part is left out at zero.
QString ForeshadowPanel::headerCounts() const {
  int planted = 0, paid = 0, todo = 0;
  for (const Foreshadow& f : ledger_) {
    if (f.plant) ++planted;
    if (bible::derivedStatus(f) == FsStatus::Paid) ++paid;
    if (bible::needsAction(verdicts_.value(f.id).risk)) ++todo;
  }
  QString s = QStringLiteral("%1 埋 · %2 收").arg(planted).arg(paid);
  if (todo > 0) s += QStringLiteral(" · %1 待处理").arg(todo);
  return s;
}

void ForeshadowPanel::refreshHeader() {
  counts_->setText(headerCounts());
  paceHint_->setText(QStringLiteral("悬 %1 章没再提 → 提醒复现；%2 章 → 黄；%3 章 → 红（跟着写作档位走）")
                         .arg(pace_.repeatCh)
                         .arg(pace_.warnCh)
                         .arg(pace_.dangerCh));
  for (auto it = chips_.constBegin(); it != chips_.constEnd(); ++it)
    it.value()->setText(chipText(Filter(it.key())));
}

bool ForeshadowPanel::inFilter(const Foreshadow& f, Filter filter) const {
  const FsStatus st = bible::derivedStatus(f);
  const Risk r = verdicts_.value(f.id).risk;
  switch (filter) {
    case Filter::Open:
      return (st != FsStatus::Paid && st != FsStatus::Abandoned) || r == Risk::Lost;
    case Filter::Todo:
      return bible::needsAction(r) || r == Risk::Tight;
    case Filter::Paid:
      return st == FsStatus::Paid;
    case Filter::Abandoned:
      return st == FsStatus::Abandoned;
    case Filter::All:
      break;
  }
  return true;
}

// Counts run over the whole ledger and ignore the search text, for example "未收 3".
QString ForeshadowPanel::chipText(Filter f) const {
  static const QHash<int, QString> names = {{int(Filter::Open), QStringLiteral("未收")},
                                            {int(Filter::Todo), QStringLiteral("该处理")},
                                            {int(Filter::Paid), QStringLiteral("已收")},
                                            {int(Filter::Abandoned), QStringLiteral("已弃")},
                                            {int(Filter::All), QStringLiteral("全部")}};
  int n = 0;
  for (const Foreshadow& e : ledger_) n += inFilter(e, f) ? 1 : 0;
  return QStringLiteral("%1 %2").arg(names.value(int(f))).arg(n);
}

// The trimmed query matches case-insensitively as a substring of the title, note or planned
// payoff; an empty query lets every entry past the filter through.
bool ForeshadowPanel::passes(const Foreshadow& f) const {
  if (!inFilter(f, filter_)) return false;
  const QString q = search_->text().trimmed();
  if (q.isEmpty()) return true;
  return f.title.contains(q, Qt::CaseInsensitive) || f.note.contains(q, Qt::CaseInsensitive) ||
         f.planPayoff.contains(q, Qt::CaseInsensitive);
}

// The pointers point into ledger_ and are only used inside this call; the stable sort keeps ledger
// order for entries with equal rank and ord.
QStringList ForeshadowPanel::shownIds() const {
  QList<const Foreshadow*> shown;
  for (const Foreshadow& f : ledger_)
    if (passes(f)) shown << &f;
  std::stable_sort(shown.begin(), shown.end(), [this](const Foreshadow* a, const Foreshadow* b) {
    const int ra = bible::sortRank(verdicts_.value(a->id).risk);
    const int rb = bible::sortRank(verdicts_.value(b->id).risk);
    if (ra != rb) return ra < rb;
    return a->ord < b->ord;
  });
  QStringList ids;
  for (const Foreshadow* f : shown) ids << f->id;
  return ids;
}

// Any search text takes precedence over the filter when choosing the empty-list message.
QString ForeshadowPanel::emptyText() const {
  if (!search_->text().trimmed().isEmpty()) return QStringLiteral("没有匹配的伏笔。");
  switch (filter_) {
    case Filter::Open:
      return QStringLiteral("没有悬着的伏笔。写正文时选中一句，右键「标为伏笔」。");
    case Filter::Todo:
      return QStringLiteral("暂时没有需要处理的。");
    case Filter::Paid:
      return QStringLiteral("还没有回收过的。");
    case Filter::Abandoned:
      return QStringLiteral("没有放弃掉的。");
    case Filter::All:
      break;
  }
  return QStringLiteral("还没有伏笔。写正文时选中一句，右键「标为伏笔」。");
}

// Each row is a widget laid on a list item that stores the entry id under UserRole; the lookup
// always finds the entry because the ids come from shownIds over the same ledger.
void ForeshadowPanel::refreshList() {
  filling_ = true;
  list_->clear();
  const QStringList ids = shownIds();
  for (const QString& id : ids) {
    const auto it =
        std::find_if(ledger_.cbegin(), ledger_.cend(), [&](const Foreshadow& f) { return f.id == id; });
    const Foreshadow& f = *it;
    const bible::Verdict v = verdicts_.value(id);
    const QString color = bible::colorOf(v.level);
    auto* row = new QWidget;
    auto* l = new QVBoxLayout(row);
    l->setContentsMargins(6, 5, 6, 5);
    l->setSpacing(2);
    QStringList tags{bible::labelOf(f.kind)};
    if (f.redHerring) tags << QStringLiteral("红线");
    if (f.importance == bible::FsImportance::Main) tags << QStringLiteral("主线");
    const QString title = (f.review == bible::Review::Pending ? QStringLiteral("待审 ") : QString()) +
                          (f.title.isEmpty() ? kUnnamed : f.title);
    auto* top = new QLabel(row);
    top->setTextFormat(Qt::RichText);
    top->setText(
        QStringLiteral("<span style='color:%1'>●</span> %2 <span style='color:%3;font-size:11px'>%4</span>")
            .arg(color, title.toHtmlEscaped(), dim_, tags.join(QStringLiteral(" · ")).toHtmlEscaped()));
    QString where;
    // Planted entries show chapter, scene and distance, for example chapter title 第五章, scene 2 and
    // 7 chapters gives "埋于第五章 第 2 场 · 已隔 7 章"; a missing chapter, scene 0 or a zero distance drops
    // that part.
    if (f.plant) {
      const bible::GeoChapter* c = geo_.find(f.plant->chapterId);
      where = QStringLiteral("埋于") + (c ? c->title : QStringLiteral("章节已不存在"));
      if (f.plant->sceneNo > 0) where += QStringLiteral(" 第 %1 场").arg(f.plant->sceneNo);
      if (v.chapters > 0) where += QStringLiteral(" · 已隔 %1 %2").arg(v.chapters).arg(unit_);
    } else if (!f.planPayoff.trimmed().isEmpty()) {
      where = QStringLiteral("计划：") + f.planPayoff;
    } else {
      where = QStringLiteral("只在计划里");
    }
    auto* bottom = new QLabel(row);
    bottom->setTextFormat(Qt::RichText);
    bottom->setText(QStringLiteral("<span style='color:%1;font-size:11px'>%2</span>　<span "
                                   "style='color:%3;font-size:11px'>%4</span>")
                        .arg(dim_, where.toHtmlEscaped(), color, v.label.toHtmlEscaped()));
    l->addWidget(top);
    l->addWidget(bottom);
    auto* item = new QListWidgetItem(list_);
    item->setData(Qt::UserRole, id);
    // The row's size hint is read before it is set as the item widget, so the item is tall enough
    // for both lines.
    item->setSizeHint(row->sizeHint());
    list_->setItemWidget(item, row);
    // The selection is restored while filling_ is set, so this does not go back through select.
    if (id == selectedId_) list_->setCurrentItem(item);
  }
  listEmpty_->setText(emptyText());
  listEmpty_->setVisible(ids.isEmpty());
  list_->setVisible(!ids.isEmpty());
  filling_ = false;
}

// The pointer is into ledger_ and is only good until ledger_ is replaced, appended to or shrunk,
// so callers use it at once; selected() returns a copy instead.
Foreshadow* ForeshadowPanel::current() {
  for (Foreshadow& f : ledger_)
    if (f.id == selectedId_) return &f;
  return nullptr;
}

std::optional<Foreshadow> ForeshadowPanel::selected() const {
  for (const Foreshadow& f : ledger_)
    if (f.id == selectedId_) return f;
  return std::nullopt;
}

// The earlier entry's waiting edit is saved before the id changes; choosing the already selected
// id does nothing.
void ForeshadowPanel::select(const QString& id) {
  if (id == selectedId_) return;
  flushSave();
  selectedId_ = id;
  refreshList();
  refreshForm();
}

// An existing selection is kept even when the new filter hides it; only an empty selection picks
// the first shown entry.
void ForeshadowPanel::setFilter(Filter f) {
  filter_ = f;
  if (QPushButton* b = chips_.value(int(f))) b->setChecked(true);
  refreshList();
  if (selectedId_.isEmpty() && !shownIds().isEmpty()) select(shownIds().first());
}

// Each button is wired to its paired function, and the block adds a lost-text notice when the
// anchor no longer validates against the current text, using its own AnchorCheck built like
// evaluateAll's.
QWidget* ForeshadowPanel::anchorBlock(const TextAnchor& a,
                                      const QList<QPair<QString, std::function<void()>>>& buttons) {
  auto* w = new QWidget(form_);
  auto* l = new QVBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(2);
  auto* top = new QHBoxLayout;
  top->addWidget(plain(bible::anchorLocation(a, geo_), w, "fsLoc"), 1);
  for (const auto& [text, fn] : buttons) {
    auto* b = button(text, w);
    connect(b, &QPushButton::clicked, this, fn);
    top->addWidget(b);
  }
  l->addLayout(top);
  if (!a.sceneHead.isEmpty()) l->addWidget(plain(QStringLiteral("△ ") + a.sceneHead, w, "fsDim"));
  l->addWidget(plain(a.quote, w, "fsQuote"));
  search::BlockTextCache fallback;
  bible::AnchorCheck check = bible::AnchorCheck::fromCache(s_.cache ? *s_.cache : fallback, doc_);
  if (!check.valid(a, geo_)) {
    QLabel* lost = plain(QStringLiteral("原文已找不到，可能被删改过"), w);
    lost->setStyleSheet(QStringLiteral("color: #a071d0; font-size: 12px;"));
    l->addWidget(lost);
  }
  return w;
}

// links_ was given a QHBoxLayout in build, which is what the cast relies on. Ids whose asset is
// not in the list still get a chip, marked as a deleted card, so they can be unlinked.
void ForeshadowPanel::rebuildLinks() {
  clearLayout(links_->layout());
  auto* row = static_cast<QHBoxLayout*>(links_->layout());
  const Foreshadow* f = current();
  if (!f) return;
  const QList<FsAssetRef> assets = s_.assets ? s_.assets() : QList<FsAssetRef>{};
  for (const QString& id : linkIds(f->linkedAssets)) {
    const auto it =
        std::find_if(assets.cbegin(), assets.cend(), [&](const FsAssetRef& a) { return a.id == id; });
    const QString title = it == assets.cend() ? QStringLiteral("（已删卡）")
                                              : (it->title.isEmpty() ? QStringLiteral("未命名") : it->title);
    auto* chip = button(title + QStringLiteral(" ×"), links_);
    chip->setToolTip(QStringLiteral("点掉就解除关联"));
    connect(chip, &QPushButton::clicked, this, [this, id] { unlinkAsset(id); });
    row->addWidget(chip);
  }
  // A new combo is made on every rebuild and the old one goes with clearLayout; item 0 is a
  // placeholder that the activated handler ignores.
  addLink_ = new QComboBox(links_);
  addLink_->addItem(QStringLiteral("＋ 挂人物/设定卡"));
  for (const FsAssetRef& a : assets)
    addLink_->addItem(
        kindMark(a.kind) + QStringLiteral("·") + (a.title.isEmpty() ? QStringLiteral("未命名") : a.title),
        a.id);
  connect(addLink_, &QComboBox::activated, this, [this](int index) {
    if (index > 0) linkAsset(addLink_->itemData(index).toString());
  });
  row->addWidget(addLink_);
  row->addStretch(1);
}

// The three boxes are emptied even when nothing is selected; the jump closures copy the anchor so
// they outlive this call.
void ForeshadowPanel::rebuildAnchors() {
  clearLayout(plantBox_);
  clearLayout(hintsBox_);
  clearLayout(payoffBox_);
  const Foreshadow* f = current();
  if (!f) return;
  auto jump = [this](const TextAnchor& a) {
    return [this, a] {
      if (s_.jumpTo) s_.jumpTo(a);
    };
  };
  if (f->plant) {
    plantBox_->addWidget(anchorBlock(*f->plant, {{QStringLiteral("跳过去"), jump(*f->plant)},
                                                 {QStringLiteral("清除"), [this] { clearPlant(); }}}));
  } else {
    plantBox_->addWidget(plain(QStringLiteral("还没在正文里落下锚点"), form_, "fsDim"));
  }
  hintsHead_->setText(QStringLiteral("强化 · %1").arg(f->hints.size()));
  bool repeated = false;
  // Each hint is compared with every earlier one on chapter, occurrence and quote;
  // hintFromSelection refuses such a match, so the notice only shows duplicates already in the
  // ledger.
  for (int i = 0; i < f->hints.size(); ++i) {
    const TextAnchor& h = f->hints[i];
    for (int j = 0; j < i; ++j)
      repeated = repeated || (f->hints[j].chapterId == h.chapterId && f->hints[j].occ == h.occ &&
                              f->hints[j].quote == h.quote);
    // The remove button captures the hint's index, which stays correct because every change
    // rebuilds these blocks, and removeHint also checks the range.
    hintsBox_->addWidget(anchorBlock(
        h, {{QStringLiteral("跳过去"), jump(h)}, {QStringLiteral("×"), [this, i] { removeHint(i); }}}));
  }
  if (repeated)
    hintsBox_->addWidget(plain(QStringLiteral("注意：同一句话被加了几次，可能重复了"), form_, "fsDim"));
  if (f->payoff) {
    payoffBox_->addWidget(anchorBlock(*f->payoff, {{QStringLiteral("跳过去"), jump(*f->payoff)},
                                                   {QStringLiteral("清除"), [this] { clearPayoff(); }}}));
  } else {
    payoffBox_->addWidget(plain(QStringLiteral("还没回收 —— 这就是读者在等的那笔债"), form_, "fsDim"));
  }
  if (!f->plant) payoffBox_->addWidget(plain(QStringLiteral("先有埋设，才谈回收"), form_, "fsDim"));
}

// Widget text is only set when it differs, so a field that already matches is left untouched;
// filling_ covers every widget write so none of them reaches edited.
void ForeshadowPanel::refreshForm() {
  const Foreshadow* f = current();
  formEmpty_->setVisible(!f);
  form_->setVisible(f != nullptr);
  if (!f) return;
  filling_ = true;
  if (title_->text() != f->title) title_->setText(f->title);
  kind_->setCurrentIndex(kind_->findData(bible::wordOf(f->kind)));
  importance_->setCurrentIndex(importance_->findData(bible::wordOf(f->importance)));
  redHerring_->setChecked(f->redHerring);
  if (note_->toPlainText() != f->note) note_->setPlainText(f->note);
  if (plan_->text() != f->planPayoff) plan_->setText(f->planPayoff);
  filling_ = false;
  const bible::Verdict v = verdicts_.value(f->id);
  status_->setText(bible::labelOf(bible::derivedStatus(*f)));
  status_->setStyleSheet(QStringLiteral("color: %1;").arg(bible::colorOf(v.level)));
  const bool pending = f->review == bible::Review::Pending;
  confirm_->setVisible(pending);
  ignore_->setVisible(pending);
  abandon_->setText(f->status == FsStatus::Abandoned ? QStringLiteral("恢复") : QStringLiteral("放弃"));
  rebuildLinks();
  rebuildAnchors();
  std::optional<TextAnchor> sel = s_.selectionAnchor ? s_.selectionAnchor() : std::nullopt;
  // The payoff button needs a selection, a plant and a selection that payoffAllowed accepts; the
  // plant and hint buttons stay enabled and just return without a selection.
  payoffFromSel_->setEnabled(sel && f->plant && bible::payoffAllowed(geo_, *f->plant, *sel));
  detail_->setText(f->plant ? v.detail : QStringLiteral("只在计划里，还没写进正文"));
  detail_->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(bible::colorOf(v.level)));
}

// One past the largest ord, for example ords 3 and 7 give 8; an empty ledger gives 1.
qint64 ForeshadowPanel::nextOrd() const {
  qint64 last = 0;
  for (const Foreshadow& f : ledger_) last = std::max(last, f.ord);
  return ledger_.isEmpty() ? 1 : last + 1;
}

// The new entry is saved at once, and saveEntry may replace the Planted status with the derived
// one. verdicts_ has no entry for it yet, so inFilter sees a default verdict here; the search is
// cleared with signals blocked, so its handler does not move the selection, and a filter that
// hides the entry becomes All.
void ForeshadowPanel::createEntry(const std::optional<TextAnchor>& plant) {
  flushSave();
  Foreshadow f = s_.store->blankForeshadow(workId_);
  f.ord = nextOrd();
  if (plant) {
    f.plant = plant;
    f.status = FsStatus::Planted;
  }
  ledger_.append(f);
  selectedId_ = f.id;
  saveEntry(ledger_.last(), QStringLiteral("已保存"));
  if (!inFilter(ledger_.last(), filter_) || !search_->text().isEmpty()) {
    search_->blockSignals(true);
    search_->clear();
    search_->blockSignals(false);
    if (!inFilter(ledger_.last(), filter_)) setFilter(Filter::All);
  }
  evaluateAll();
  refreshAll();
  title_->setFocus();
}

// Every form field is copied into the selected entry at once, but verdicts, header and list wait
// for the debounced save in flushSave.
void ForeshadowPanel::edited() {
  Foreshadow* f = current();
  if (!f || filling_) return;
  f->title = title_->text();
  f->kind = bible::fsKindFrom(kind_->currentData().toString());
  f->importance = bible::importanceFrom(importance_->currentData().toString());
  f->redHerring = redHerring_->isChecked();
  f->note = note_->toPlainText();
  f->planPayoff = plan_->text();
  dirtyId_ = f->id;
  setSaveState(QStringLiteral("正在保存…"));
  saveTimer_->start();
}

// The entry in memory already holds any typed changes, so one save covers them and the waiting
// timer and dirty mark are dropped.
void ForeshadowPanel::changedNow() {
  Foreshadow* f = current();
  if (!f) return;
  saveTimer_->cancel();
  dirtyId_.clear();
  saveEntry(*f, QStringLiteral("已自动保存"));
  evaluateAll();
  refreshAll();
}

// An abandoned status is kept; any other status is replaced by the derived one. changed is emitted
// even when the store write fails, and the failure text goes to the save-state line.
bool ForeshadowPanel::saveEntry(Foreshadow& f, const QString& doneText) {
  if (f.status != FsStatus::Abandoned) f.status = bible::derivedStatus(f);
  f.updatedAt = s_.clock->nowMs();
  QString error;
  const bool ok = s_.store->saveForeshadow(f, {}, &error);
  setSaveState(ok ? doneText
                  : QStringLiteral("没有存进资料库：%1（已在本机留副本，下次打开再写回）").arg(error));
  Q_EMIT changed();
  return ok;
}

// The dirty id is cleared before saving, and only the header, the list and the detail line are
// redrawn, so the form widgets the user is typing in are not reset.
void ForeshadowPanel::flushSave() {
  if (dirtyId_.isEmpty()) return;
  saveTimer_->cancel();
  const QString id = dirtyId_;
  dirtyId_.clear();
  for (Foreshadow& f : ledger_) {
    if (f.id != id) continue;
    saveEntry(f, QStringLiteral("已自动保存"));
    evaluateAll();
    refreshHeader();
    refreshList();
    if (id == selectedId_) {
      const bible::Verdict v = verdicts_.value(id);
      detail_->setText(f.plant ? v.detail : QStringLiteral("只在计划里，还没写进正文"));
    }
  }
}

void ForeshadowPanel::setSaveState(const QString& text) { saveState_->setText(text); }
QString ForeshadowPanel::saveState() const { return saveState_->text(); }
// Empty once the message has been hidden.
QString ForeshadowPanel::exportMessage() const {
  return exportMsg_->isVisible() ? exportMsg_->text() : QString();
}

void ForeshadowPanel::plantFromSelection() {
  Foreshadow* f = current();
  const auto sel = s_.selectionAnchor ? s_.selectionAnchor() : std::nullopt;
  if (!f || !sel) return;
  f->plant = *sel;
  changedNow();
}

// A selection that matches an existing hint on chapter, occurrence and quote adds nothing.
void ForeshadowPanel::hintFromSelection() {
  Foreshadow* f = current();
  const auto sel = s_.selectionAnchor ? s_.selectionAnchor() : std::nullopt;
  if (!f || !sel) return;
  for (const TextAnchor& h : f->hints)
    if (h.chapterId == sel->chapterId && h.occ == sel->occ && h.quote == sel->quote) return;
  f->hints.append(*sel);
  changedNow();
}

// A payoff needs a plant, and a selection that payoffAllowed rejects only raises an alert, when
// there is a prompter, without changing the entry.
void ForeshadowPanel::payoffFromSelection() {
  Foreshadow* f = current();
  const auto sel = s_.selectionAnchor ? s_.selectionAnchor() : std::nullopt;
  if (!f || !sel || !f->plant) return;
  if (!bible::payoffAllowed(geo_, *f->plant, *sel)) {
    if (s_.prompter) s_.prompter->alert(bible::kPayoffBeforePlant);
    return;
  }
  f->payoff = *sel;
  changedNow();
}

void ForeshadowPanel::clearPlant() {
  if (Foreshadow* f = current()) {
    f->plant.reset();
    changedNow();
  }
}

void ForeshadowPanel::clearPayoff() {
  if (Foreshadow* f = current()) {
    f->payoff.reset();
    changedNow();
  }
}

// Out-of-range indexes are ignored.
void ForeshadowPanel::removeHint(int index) {
  Foreshadow* f = current();
  if (!f || index < 0 || index >= f->hints.size()) return;
  f->hints.removeAt(index);
  changedNow();
}

void ForeshadowPanel::setAbandoned(bool abandoned) {
  Foreshadow* f = current();
  if (!f) return;
  // Restoring goes back to `plan` so the derived status applies again.
  f->status = abandoned ? FsStatus::Abandoned : FsStatus::Plan;
  changedNow();
}

void ForeshadowPanel::setReview(bible::Review review) {
  Foreshadow* f = current();
  if (!f) return;
  f->review = review;
  changedNow();
}

// Empty ids and ids already linked are ignored; for example "a,b" plus "c" becomes "a,b,c".
void ForeshadowPanel::linkAsset(const QString& id) {
  Foreshadow* f = current();
  if (!f || id.isEmpty()) return;
  QStringList ids = linkIds(f->linkedAssets);
  if (ids.contains(id)) return;
  ids << id;
  f->linkedAssets = ids.join(u',');
  changedNow();
}

// removeAll drops every copy of the id, and the string is rejoined from the trimmed ids.
void ForeshadowPanel::unlinkAsset(const QString& id) {
  Foreshadow* f = current();
  if (!f) return;
  QStringList ids = linkIds(f->linkedAssets);
  ids.removeAll(id);
  f->linkedAssets = ids.join(u',');
  changedNow();
}

// Without a prompter there is no confirmation, so nothing is deleted. A failed store delete leaves
// the ledger and the selection as they were.
void ForeshadowPanel::deleteSelected() {
  const Foreshadow* f = current();
  if (!f) return;
  const QString title = f->title.isEmpty() ? QStringLiteral("未命名") : f->title;
  if (!s_.prompter ||
      !s_.prompter->confirm(QStringLiteral("删除伏笔「%1」？正文里的文字不会动，只是不再跟踪。").arg(title)))
    return;
  saveTimer_->cancel();
  dirtyId_.clear();
  // The id is copied because f points into ledger_ and is no longer valid after removeIf.
  const QString id = f->id;
  QString error;
  if (!s_.store->deleteForeshadow(id, workId_, 0, &error)) {
    setSaveState(QStringLiteral("删除失败：%1").arg(error));
    return;
  }
  ledger_.removeIf([&](const Foreshadow& e) { return e.id == id; });
  selectedId_.clear();
  evaluateAll();
  const QStringList shown = shownIds();
  // The selection is set directly rather than through select, since the deleted entry has nothing
  // left to flush.
  if (!shown.isEmpty()) selectedId_ = shown.first();
  refreshAll();
  Q_EMIT changed();
}

// A new message cancels the previous hide timer; ms above zero schedules a hide, zero keeps the
// message until the next call, and empty text hides it at once. exportClear_ of 0 means no hide is
// pending.
void ForeshadowPanel::showExportMessage(const QString& text, int ms) {
  exportMsg_->setText(text);
  exportMsg_->setVisible(!text.isEmpty());
  if (exportClear_) s_.scheduler->cancel(exportClear_);
  exportClear_ = ms > 0 ? s_.scheduler->after(ms, this,
                                              [this] {
                                                exportClear_ = 0;
                                                exportMsg_->hide();
                                              })
                        : 0;
}

// A pending edit is saved first so it appears in the table. An empty ledger shows a notice for 4
// seconds; otherwise a progress message stays up until the result replaces it for 8 seconds.
void ForeshadowPanel::exportTable(const QString& format) {
  flushSave();
  if (ledger_.isEmpty()) {
    showExportMessage(bible::kEmptyLedgerExport, 4000);
    return;
  }
  showExportMessage(QStringLiteral("正在生成对照表…"), 0);
  search::BlockTextCache fallback;
  bible::AnchorCheck check = bible::AnchorCheck::fromCache(s_.cache ? *s_.cache : fallback, doc_);
  const auto r = bible::exportForeshadowTable(doc_, ledger_, geo_, check, format, script_,
                                              s_.clock->nowLocal(), s_.writer);
  if (r.ok())
    showExportMessage(QStringLiteral("已导出：%1").arg(r.value()), 8000);
  else
    showExportMessage(
        r.error().isEmpty() ? QStringLiteral("导出失败") : QStringLiteral("导出失败：%1").arg(r.error()),
        8000);
}

// Every opening reloads from the store. A pending anchor becomes the plant of a new entry, and
// anchorConsumed is emitted; otherwise a selection that no longer exists falls back to the first
// shown entry.
void ForeshadowPanel::openPanel(const std::optional<TextAnchor>& pending) {
  reload();
  show();
  raise();
  if (pending) {
    createEntry(pending);
    Q_EMIT anchorConsumed();
    return;
  }
  if (!current()) {
    selectedId_.clear();
    const QStringList shown = shownIds();
    if (!shown.isEmpty()) select(shown.first());
  }
  refreshForm();
}

// A pending edit is saved before the panel hides and emits closed.
void ForeshadowPanel::closePanel() {
  flushSave();
  hide();
  Q_EMIT closed();
}

// Esc closes the panel like the close button; every other key goes to QFrame.
void ForeshadowPanel::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    closePanel();
    return;
  }
  QFrame::keyPressEvent(event);
}

}  // namespace penvale
