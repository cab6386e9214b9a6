/*
 * Edits the director card of one chapter: goal, conflict and hook lines, a list of beats (place,
 * cast, action, turn, end), a beat-count choice and extra notes, with a live pre-writing check
 * beneath them. load() takes the chapter's inputs and fills the widgets. Every user edit runs
 * changed(), which compares the edit with loaded_ to set the unsaved-changes line and reruns the
 * checks. Beats can be split by the AI through askDirectorBeats; a generation counter and a stop
 * handle drop stale or cancelled answers. Saving writes nothing itself: it emits saveRequested
 * with the trimmed card.
 */
#include "ui/continuity/director_beats_tab.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include "core/text.h"
#include "logic/ai/capability_jobs.h"
#include "logic/ai/profile_store.h"
#include "logic/ai/profiles.h"
#include "logic/continuity/director_cast.h"
#include "logic/outline/outline_rules.h"
#include "logic/workspace/app_context.h"
#include "store/assetstore.h"
#include "ui/outline/outline_view_kit.h"

namespace penvale {

using continuity::Beat;
using continuity::CheckEntry;
using continuity::DirectorOutcome;
using continuity::DirectorSave;

namespace {

const QString kBeatsLead =
    QStringLiteral("章卡告诉 AI“这一章要发生什么”，导演卡告诉它“怎么演”。每拍写成一个场景。");
const QString kAskText = QStringLiteral("AI 按章卡拆拍");
const QString kAskingText = QStringLiteral("正在拆…");
const QString kDirtyText = QStringLiteral("有未保存的改动 · 点「只保存」才落库");
const QString kNoCardsText = QStringLiteral("人物表还没有人物卡，先在「资料库」建卡，这里就能直接点名");
const QString kNoConflictText = QStringLiteral("章卡、拍子、宪法都没发现硬冲突。");

QLabel* dbtLabel(const QString& text, QWidget* parent, const char* name) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);  // names and notes come from the book and the model
  l->setObjectName(QString::fromLatin1(name));
  return l;
}

QLineEdit* dbtField(const QString& placeholder, int maxLength, QWidget* parent, const char* name) {
  auto* f = new QLineEdit(parent);
  f->setObjectName(QString::fromLatin1(name));
  f->setPlaceholderText(placeholder);
  f->setMaxLength(maxLength);
  return f;
}

// Blocks of the beat list go later: the "×" that removed one is still running its click.
// Taken off the tab at once, so nothing looks them up meanwhile.
void dbtClearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    // Only the layout item is deleted here; the widget itself goes through deleteLater.
    delete item;
  }
}

// Normalizes the beats and trims every text field, so dirty() ignores whitespace-only edits and
// save() emits the same form; beatsN is compared as chosen.
DirectorSave dbtComparable(DirectorSave s) {
  s.beats = continuity::normalizeBeats(s.beats);
  for (QString* t : {&s.mustInclude, &s.neverDo, &s.pov, &s.goal, &s.conflict, &s.hook}) *t = t->trimmed();
  return s;
}

}  // namespace

DirectorBeatsTab::DirectorBeatsTab(AppContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("dpBeatsTab"));
  setAttribute(Qt::WA_StyledBackground);
  // Starts from the dark theme's colours until the owner passes others through setColors.
  colors_ = themeColors(QStringLiteral("dark"));
  build();
  setColors(colors_);
  // A fresh tab shows something sensible even before the first load.
  beats_ = {Beat{}};
  rebuildBeats();
  // Fills the dirty line and the check box for this single empty beat.
  changed();
}

DirectorBeatsTab::~DirectorBeatsTab() {
  // A request still running answers into nothing.
  ++generation_;
  if (auto s = std::move(stop_)) s->stop();
}

void DirectorBeatsTab::build() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(6);

  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("dpContent"));
  auto* col = new QVBoxLayout(content);
  col->setContentsMargins(0, 4, 10, 8);
  col->setSpacing(8);

  auto* lead = dbtLabel(kBeatsLead, content, "dpDim");
  lead->setWordWrap(true);
  col->addWidget(lead);

  auto* askRow = new QHBoxLayout;
  askRow->setSpacing(8);
  askRow->addWidget(dbtLabel(QStringLiteral("这一章拆"), content, "dpCaption"));
  beatsChoice_ = new QComboBox(content);
  beatsChoice_->setObjectName(QStringLiteral("dpBeatsChoice"));
  // Item 0 carries no data, which chosenBeats() reads as no explicit count; the items after it
  // carry their beat count, so count n sits at index n - kMinBeats + 1.
  beatsChoice_->addItem(QString());
  for (int n = continuity::kMinBeats; n <= continuity::kMaxBeats; ++n)
    beatsChoice_->addItem(QStringLiteral("%1 拍").arg(n), n);
  connect(beatsChoice_, &QComboBox::currentIndexChanged, this, [this] { changed(); });
  askRow->addWidget(beatsChoice_);
  ask_ = new QPushButton(kAskText, content);
  ask_->setObjectName(QStringLiteral("dpAsk"));
  ask_->setCursor(Qt::PointingHandCursor);
  connect(ask_, &QPushButton::clicked, this, &DirectorBeatsTab::ask);
  askRow->addWidget(ask_);
  askRow->addStretch(1);
  col->addLayout(askRow);
  message_ = dbtLabel(QString(), content, "dpMessage");
  message_->setWordWrap(true);
  message_->hide();
  col->addWidget(message_);

  auto* cardGrid = new QGridLayout;
  cardGrid->setHorizontalSpacing(8);
  cardGrid->setVerticalSpacing(6);
  goal_ = dbtField(QStringLiteral("这一章结束时，必须发生了什么变化"), continuity::kDirectorNoteMax, content,
                   "dpGoal");
  conflict_ = dbtField(QStringLiteral("谁挡着、怎么挡"), continuity::kDirectorNoteMax, content, "dpConflict");
  hook_ = dbtField(QStringLiteral("这一章最后留下什么，让人想翻下一章"), continuity::kDirectorNoteMax,
                   content, "dpHook");
  int row = 0;
  for (auto [label, field] :
       {std::pair{QStringLiteral("这一章要完成"), goal_}, std::pair{QStringLiteral("阻力"), conflict_},
        std::pair{QStringLiteral("结尾钩子"), hook_}}) {
    cardGrid->addWidget(dbtLabel(label, content, "dpCaption"), row, 0);
    cardGrid->addWidget(field, row++, 1);
    // textEdited fires only on user typing, not on setText, so load() and applyOutcome() can fill
    // fields without a changed() per field; they call it once at the end.
    connect(field, &QLineEdit::textEdited, this, [this] { changed(); });
  }
  cardGrid->setColumnStretch(1, 1);
  col->addLayout(cardGrid);

  beatsBox_ = new QVBoxLayout;
  beatsBox_->setSpacing(8);
  col->addLayout(beatsBox_);
  addBeat_ = new QPushButton(QStringLiteral("＋ 加一拍"), content);
  addBeat_->setObjectName(QStringLiteral("dpAddBeat"));
  addBeat_->setCursor(Qt::PointingHandCursor);
  connect(addBeat_, &QPushButton::clicked, this, [this] {
    // The button is also hidden at the cap, but this guard keeps the list within kMaxBeats however
    // the click arrives.
    if (beats_.size() >= continuity::kMaxBeats) return;
    beats_ << Beat{};
    rebuildBeats();
    changed();
  });
  auto* addRow = new QHBoxLayout;
  addRow->addWidget(addBeat_);
  addRow->addStretch(1);
  col->addLayout(addRow);

  auto* notes = new QGridLayout;
  notes->setHorizontalSpacing(8);
  notes->setVerticalSpacing(6);
  mustInclude_ = dbtField(QStringLiteral("必须让读者知道的设定/信息，可空"), continuity::kDirectorNoteMax,
                          content, "dpMustInclude");
  neverDo_ = dbtField(QStringLiteral("死人不能说话、东西不在手等，可空"), continuity::kDirectorNoteMax,
                      content, "dpNeverDo");
  pov_ = dbtField(QStringLiteral("这一章跟谁走，可空"), continuity::kDirectorPovMax, content, "dpPov");
  row = 0;
  for (auto [label, field] :
       {std::pair{QStringLiteral("本章必须交代"), mustInclude_},
        std::pair{QStringLiteral("绝不能违反"), neverDo_}, std::pair{QStringLiteral("视角人物"), pov_}}) {
    notes->addWidget(dbtLabel(label, content, "dpCaption"), row, 0);
    notes->addWidget(field, row++, 1);
    connect(field, &QLineEdit::textEdited, this, [this] { changed(); });
  }
  notes->setColumnStretch(1, 1);
  col->addLayout(notes);

  auto* checkBox = new QFrame(content);
  checkBox->setObjectName(QStringLiteral("dpCheckBox"));
  auto* checkCol = new QVBoxLayout(checkBox);
  checkCol->setContentsMargins(10, 8, 10, 8);
  checkCol->setSpacing(4);
  auto* checkTitle = new QHBoxLayout;
  checkTitle->addWidget(dbtLabel(QStringLiteral("写前检查"), checkBox, "dpSection"));
  checkHead_ = dbtLabel(QString(), checkBox, "dpCheckHead");
  checkTitle->addWidget(checkHead_);
  checkTitle->addStretch(1);
  checkCol->addLayout(checkTitle);
  checkRows_ = new QVBoxLayout;
  checkRows_->setSpacing(2);
  checkCol->addLayout(checkRows_);
  col->addWidget(checkBox);
  col->addStretch(1);

  // Everything above the footer scrolls; the unsaved-changes line and the save button sit outside
  // the scroll area so they stay in view.
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("dpScroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(content);
  outer->addWidget(scroll, 1);

  auto* foot = new QHBoxLayout;
  foot->setSpacing(10);
  dirty_ = dbtLabel(kDirtyText, this, "dpDirty");
  foot->addWidget(dirty_, 1);
  save_ = new QPushButton(QStringLiteral("只保存"), this);
  save_->setObjectName(QStringLiteral("dpSave"));
  save_->setCursor(Qt::PointingHandCursor);
  connect(save_, &QPushButton::clicked, this, &DirectorBeatsTab::save);
  foot->addWidget(save_);
  outer->addLayout(foot);
}

void DirectorBeatsTab::setColors(const ThemeColors& colors) {
  colors_ = colors;
  const ThemeColors& c = colors_;
  const QColor bg(c.bg);
  // The raised fill for beat blocks and the check box is slightly darker than a light background
  // and lighter than a dark one.
  const QString raised = bg.lightness() > 128 ? bg.darker(104).name() : bg.lighter(118).name();
  // Placeholders: %1 background, %2 text, %3 dim, %4 line, %5 raised fill, %6 accent, %7 warn, %8
  // an ok colour picked by background lightness. The check head's colour follows its level
  // property, which refreshChecks sets.
  setStyleSheet(
      QStringLiteral(
          "#dpBeatsTab { background: transparent; }"
          "#dpBeatsTab QWidget#dpContent, #dpBeatsTab QScrollArea { background: transparent; border: none; }"
          "#dpBeatsTab QLabel { color: %2; background: transparent; }"
          "#dpBeatsTab QLabel#dpDim, #dpBeatsTab QLabel#dpDirty, #dpBeatsTab QLabel#dpCastHint {"
          " color: %3; font-size: 12px; }"
          "#dpBeatsTab QLabel#dpCaption { color: %3; font-size: 13px; }"
          "#dpBeatsTab QLabel#dpSection, #dpBeatsTab QLabel#dpBeatTitle { font-size: 14px; font-weight: "
          "bold; }"
          "#dpBeatsTab QLabel#dpMessage { color: %6; font-size: 12px; border: 1px solid %4;"
          " border-radius: 3px; padding: 4px 8px; }"
          "#dpBeatsTab QLabel#dpCheckHead { font-size: 13px; font-weight: bold; color: %8; }"
          "#dpBeatsTab QLabel#dpCheckHead[level=\"error\"], #dpBeatsTab QLabel#dpCheckError { color: %7; }"
          "#dpBeatsTab QLabel#dpCheckHead[level=\"warn\"], #dpBeatsTab QLabel#dpCheckWarn { color: %6; }"
          "#dpBeatsTab QLabel#dpCheckError, #dpBeatsTab QLabel#dpCheckWarn, #dpBeatsTab QLabel#dpCheckNone {"
          " font-size: 12px; }"
          "#dpBeatsTab QLabel#dpCheckNone { color: %8; }"
          "#dpBeatsTab QFrame#dpBeat, #dpBeatsTab QFrame#dpCheckBox { background: %5; border: 1px solid %4;"
          " border-radius: 4px; }"
          "#dpBeatsTab QLineEdit, #dpBeatsTab QComboBox { background: %1; color: %2; border: 1px solid %4;"
          " border-radius: 3px; padding: 3px 6px; font-size: 13px; }"
          "#dpBeatsTab QComboBox::drop-down { border: none; width: 18px; }"
          "#dpBeatsTab QComboBox::down-arrow { width: 0; height: 0; border-left: 4px solid transparent;"
          " border-right: 4px solid transparent; border-top: 5px solid %3; }"
          "#dpBeatsTab QComboBox QAbstractItemView { background: %1; color: %2; }"
          "#dpBeatsTab QPushButton { color: %2; background: transparent; border: 1px solid %4;"
          " border-radius: 3px; padding: 3px 10px; font-size: 12px; }"
          "#dpBeatsTab QPushButton:hover { border-color: %6; }"
          "#dpBeatsTab QPushButton:disabled { color: %3; }"
          "#dpBeatsTab QPushButton#dpAsk, #dpBeatsTab QPushButton#dpSave { color: %6; border-color: %6; }"
          "#dpBeatsTab QPushButton#dpBeatDelete { border: none; font-size: 15px; padding: 0 6px; color: %3; }"
          "#dpBeatsTab QPushButton#dpBeatDelete:hover { color: %7; }"
          "#dpBeatsTab QPushButton#dpAddBeat { color: %3; border-style: dashed; }"
          "#dpBeatsTab QPushButton#dpPicker { padding: 3px 8px; }"
          "#dpBeatsTab QPushButton#dpPicker::menu-indicator { width: 0; }"
          "#dpBeatsTab QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }"
          "#dpBeatsTab QScrollBar::handle:vertical { background: %3; border-radius: 4px; min-height: 32px; }"
          "#dpBeatsTab QScrollBar::add-line:vertical, #dpBeatsTab QScrollBar::sub-line:vertical { height: 0; "
          "}"
          "#dpBeatsTab QScrollBar::add-page:vertical, #dpBeatsTab QScrollBar::sub-page:vertical {"
          " background: transparent; }")
          .arg(c.bg, c.fg, c.dim, c.line, raised, outline::accentColor(c).name(),
               outline::warnColor(c).name(),
               QColor(bg.lightness() > 128 ? QStringLiteral("#3d7a3d") : QStringLiteral("#6aa86a")).name()));
  // Placeholder text colour goes through the palette rather than the style sheet.
  QPalette pal = palette();
  pal.setColor(QPalette::PlaceholderText, QColor(c.ph));
  setPalette(pal);
}

void DirectorBeatsTab::load(const continuity::DirectorInputs& inputs) {
  // Cancels any request still running for the previous chapter, so its answer cannot land on this
  // one.
  stop();
  inputs_ = inputs;
  loaded_ = continuity::loadDirectorCard(inputs.card);
  beats_ = loaded_.beats;
  // A card with no beats still shows one empty beat to type into.
  if (beats_.isEmpty()) beats_ << Beat{};

  // The picker reads the cards as they are now; the story map's list may be older.
  QString error;
  const QList<bible::Asset> characters =
      ctx_.assets().listAssets(inputs.workId, bible::AssetKind::Character, &error);
  // If the fresh read reports an error, the cast assets passed in with the inputs are used
  // instead.
  cards_ = continuity::castCardsOf(error.isEmpty() ? characters : inputs.castAssets);

  // Keeps setCurrentIndex from firing changed() while the text fields still hold the previous
  // chapter's values.
  const QSignalBlocker block(beatsChoice_);
  beatsChoice_->setItemText(0, QStringLiteral("跟档位（%1）").arg(outline::paceInfo(inputs.pace).beats));
  // A saved beatsN selects its matching item (see the combo's layout in build()); no saved count
  // selects item 0.
  beatsChoice_->setCurrentIndex(loaded_.beatsN ? *loaded_.beatsN - continuity::kMinBeats + 1 : 0);
  goal_->setText(loaded_.goal);
  conflict_->setText(loaded_.conflict);
  hook_->setText(loaded_.hook);
  mustInclude_->setText(loaded_.mustInclude);
  neverDo_->setText(loaded_.neverDo);
  pov_->setText(loaded_.pov);
  setMessage(QString());
  rebuildBeats();
  // One changed() after every field is filled refreshes the dirty line and the checks against the
  // new loaded_.
  changed();
}

void DirectorBeatsTab::rebuildBeats() {
  // Rebuilds all blocks from beats_ rather than patching them, so the indexes captured by block
  // callbacks match the list at the time it is built.
  dbtClearLayout(beatsBox_);
  // The hint labels belonged to the blocks just cleared; beatBlock appends new ones in beat order,
  // so beatHints_[i] is beat i's hint.
  beatHints_.clear();
  for (int i = 0; i < beats_.size(); ++i) beatsBox_->addWidget(beatBlock(i));
  addBeat_->setVisible(beats_.size() < continuity::kMaxBeats);
  refreshBeatHints();
}

QWidget* DirectorBeatsTab::beatBlock(int i) {
  const Beat& beat = beats_[i];
  auto* block = new QFrame;
  block->setObjectName(QStringLiteral("dpBeat"));
  block->setProperty("beat", i);
  auto* grid = new QGridLayout(block);
  grid->setContentsMargins(10, 8, 10, 10);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(6);

  auto* head = new QHBoxLayout;
  head->addWidget(dbtLabel(QStringLiteral("第 %1 拍").arg(i + 1), block, "dpBeatTitle"));
  head->addStretch(1);
  // The last remaining beat gets no remove button, which keeps at least one beat on screen.
  if (beats_.size() > 1) {
    auto* remove = new QPushButton(QStringLiteral("×"), block);
    remove->setObjectName(QStringLiteral("dpBeatDelete"));
    remove->setToolTip(QStringLiteral("删掉这一拍"));
    remove->setCursor(Qt::PointingHandCursor);
    connect(remove, &QPushButton::clicked, this, [this, i] {
      // i is the index when the block was built; the guard drops a click that no longer points
      // into the list.
      if (beats_.size() <= 1 || i >= beats_.size()) return;
      beats_.removeAt(i);
      rebuildBeats();
      changed();
    });
    head->addWidget(remove);
  }
  // Columns are 0 caption, 1 place, 2 caption, 3 cast, 4 picker; the hint sits under cast in row
  // 2, and the three text rows from row 3 span columns 1 to 4.
  grid->addLayout(head, 0, 0, 1, 5);

  // Makes a line edit bound to one Beat member through a member pointer; user edits write straight
  // into beats_[i], and edits to cast also refresh the hints.
  auto field = [this, block, i](const QString& text, const QString& placeholder, int max, const char* name,
                                QString Beat::*member) {
    auto* f = dbtField(placeholder, max, block, name);
    f->setText(text);
    connect(f, &QLineEdit::textEdited, this, [this, i, member](const QString& t) {
      if (i >= beats_.size()) return;
      beats_[i].*member = t;
      if (member == &Beat::cast) refreshBeatHints();
      changed();
    });
    return f;
  };
  auto* place = field(beat.place, QStringLiteral("在哪"), continuity::kBeatPlaceMax, "dpPlace", &Beat::place);
  auto* cast = field(beat.cast, QStringLiteral("谁在场"), continuity::kBeatCastMax, "dpCast", &Beat::cast);
  grid->addWidget(dbtLabel(QStringLiteral("地点"), block, "dpCaption"), 1, 0);
  grid->addWidget(place, 1, 1);
  grid->addWidget(dbtLabel(QStringLiteral("在场"), block, "dpCaption"), 1, 2);
  grid->addWidget(cast, 1, 3);
  auto* picker = new QPushButton(QStringLiteral("＋ 从人物表加"), block);
  picker->setObjectName(QStringLiteral("dpPicker"));
  picker->setCursor(Qt::PointingHandCursor);
  fillPicker(picker, i, cast);
  grid->addWidget(picker, 1, 4);
  auto* hint = dbtLabel(QString(), block, "dpCastHint");
  hint->setWordWrap(true);
  grid->addWidget(hint, 2, 3, 1, 2);
  beatHints_ << hint;

  int row = 3;
  for (auto [label, text, placeholder, max, name, member] :
       {std::tuple{QStringLiteral("发生什么"), beat.action, QStringLiteral("谁做了什么"),
                   continuity::kBeatActionMax, "dpAction", &Beat::action},
        std::tuple{QStringLiteral("这一拍的转折"), beat.turn, QStringLiteral("局势/关系/认知变了什么"),
                   continuity::kBeatTurnMax, "dpTurn", &Beat::turn},
        std::tuple{QStringLiteral("收尾状态"), beat.end, QStringLiteral("这一拍结束时，人/物/局面是什么状态"),
                   continuity::kBeatEndMax, "dpEnd", &Beat::end}}) {
    grid->addWidget(dbtLabel(label, block, "dpCaption"), row, 0);
    grid->addWidget(field(text, placeholder, max, name, member), row++, 1, 1, 4);
  }
  grid->setColumnStretch(1, 2);
  grid->setColumnStretch(3, 3);
  return block;
}

void DirectorBeatsTab::fillPicker(QPushButton* picker, int i, QLineEdit* castField) {
  // Without cards there is nothing to pick; the hint line below says where cards come from.
  picker->setVisible(!cards_.isEmpty());
  if (cards_.isEmpty()) return;
  auto* menu = new QMenu(picker);
  menu->setObjectName(QStringLiteral("dpPickerMenu"));
  // At most kCastPickerMax cards are offered, in cards_ order.
  for (int k = 0; k < cards_.size() && k < continuity::kCastPickerMax; ++k) {
    const QString title = cards_[k].title;
    connect(menu->addAction(title), &QAction::triggered, this, [this, i, castField, title] {
      if (i >= beats_.size()) return;
      const QString next = continuity::appendCastName(castField->text(), title, cards_);
      // A name that would not fit is not cut in half.
      if (next == castField->text() || text::codePointLength(next) > continuity::kBeatCastMax) return;
      // setText does not emit textEdited, so the beat's cast is written here by hand before the
      // hints and checks are refreshed.
      castField->setText(next);
      beats_[i].cast = next;
      refreshBeatHints();
      changed();
    });
  }
  picker->setMenu(menu);
}

void DirectorBeatsTab::refreshBeatHints() {
  // Bounded by both lists, so a hint without a beat or a beat without a hint is skipped.
  for (int i = 0; i < beatHints_.size() && i < beats_.size(); ++i) {
    const QString text =
        cards_.isEmpty() ? kNoCardsText : continuity::castResolutionText(beats_[i].cast, cards_);
    beatHints_[i]->setText(text);
    beatHints_[i]->setVisible(!text.isEmpty());
  }
}

std::optional<int> DirectorBeatsTab::chosenBeats() const {
  const QVariant n = beatsChoice_->currentData();
  // Item 0 holds an invalid QVariant, meaning no explicit count.
  if (!n.isValid()) return std::nullopt;
  return n.toInt();
}

// Returns the widgets' raw text; dirty() and save() pass it through dbtComparable.
DirectorSave DirectorBeatsTab::edited() const {
  DirectorSave s;
  s.beats = beats_;
  s.beatsN = chosenBeats();
  s.mustInclude = mustInclude_->text();
  s.neverDo = neverDo_->text();
  s.pov = pov_->text();
  s.goal = goal_->text();
  s.conflict = conflict_->text();
  s.hook = hook_->text();
  return s;
}

bool DirectorBeatsTab::dirty() const {
  const DirectorSave now = dbtComparable(edited());
  const DirectorSave was = dbtComparable(loaded_);
  return now.beats != was.beats || now.beatsN != was.beatsN || now.mustInclude != was.mustInclude ||
         now.neverDo != was.neverDo || now.pov != was.pov || now.goal != was.goal ||
         now.conflict != was.conflict || now.hook != was.hook;
}

void DirectorBeatsTab::changed() {
  dirty_->setText(dirty() ? kDirtyText : QString());
  refreshChecks();
}

void DirectorBeatsTab::refreshChecks() {
  continuity::DirectorCheckInput in;
  in.goal = goal_->text();
  in.conflict = conflict_->text();
  in.hook = hook_->text();
  // A missing or non-numeric target reads as 0.
  in.target = int(inputs_.card.value(QStringLiteral("target")).toDouble());
  // The checks see the normalized beats, the same form that save() emits.
  in.beats = continuity::normalizeBeats(beats_);
  in.pov = pov_->text();
  in.mustInclude = mustInclude_->text();
  in.neverDo = neverDo_->text();
  in.castNames = inputs_.castNames;
  in.castAliases = cards_;
  in.deadNames = inputs_.deadNames;
  in.tabooWords = inputs_.tabooWords;
  in.bodyChars = int(text::charCount(inputs_.body));
  checks_ = continuity::checkDirectorCard(in);

  int errors = 0;
  // Any entry whose level is not "error" counts as a warning; e.g. three entries with one error
  // give "1 处硬错误", and two warnings alone give "2 处提醒".
  for (const CheckEntry& e : checks_) errors += e.level == QLatin1String("error") ? 1 : 0;
  const int warns = int(checks_.size()) - errors;
  const QString level = errors  ? QStringLiteral("error")
                        : warns ? QStringLiteral("warn")
                                : QStringLiteral("ok");
  checkHead_->setText(errors  ? QStringLiteral("%1 处硬错误").arg(errors)
                      : warns ? QStringLiteral("%1 处提醒").arg(warns)
                              : QStringLiteral("可以开写"));
  // The style sheet selects on the level property, and Qt only restyles for a changed dynamic
  // property after unpolish and polish; an unchanged level skips that work.
  if (checkHead_->property("level").toString() != level) {
    checkHead_->setProperty("level", level);
    checkHead_->style()->unpolish(checkHead_);
    checkHead_->style()->polish(checkHead_);
  }

  // The check rows are rebuilt from scratch on every change.
  dbtClearLayout(checkRows_);
  QWidget* box = checkHead_->parentWidget();
  if (checks_.isEmpty()) {
    checkRows_->addWidget(dbtLabel(kNoConflictText, box, "dpCheckNone"));
    return;
  }
  for (const CheckEntry& e : checks_) {
    auto* row = dbtLabel(QStringLiteral("%1 · %2").arg(e.field, e.text), box,
                         e.level == QLatin1String("error") ? "dpCheckError" : "dpCheckWarn");
    row->setWordWrap(true);
    checkRows_->addWidget(row);
  }
}

QString DirectorBeatsTab::checkHeadText() const { return checkHead_->text(); }

// isVisible is also false while the tab itself is not shown, so the message reads as empty then.
QString DirectorBeatsTab::messageText() const { return message_->isVisible() ? message_->text() : QString(); }

void DirectorBeatsTab::setMessage(const QString& text) {
  message_->setText(text);
  message_->setVisible(!text.isEmpty());
}

// A live stop handle is the only running flag; stop() and applyOutcome() clear it.
bool DirectorBeatsTab::running() const { return stop_ != nullptr; }

void DirectorBeatsTab::setRunning(bool running) {
  ask_->setText(running ? kAskingText : kAskText);
  ask_->setProperty("running", running);
}

void DirectorBeatsTab::ask() {
  // While a request runs, the ask button works as cancel.
  if (running()) {
    stop();
    return;
  }
  const ai::ModelProfile profile = ctx_.profiles().currentProfile();
  // An unready profile asks the owner for configuration through needConfig and explains why in the
  // message line; no request is sent.
  if (!ai::isProfileReady(profile)) {
    Q_EMIT needConfig();
    setMessage(ai::notReadyMessage(profile));
    return;
  }
  continuity::DirectorPromptOptions o;
  o.events = inputs_.events;
  // With no explicit count, 0 is passed to beatsText.
  o.beats = outline::beatsText(inputs_.pace, chosenBeats().value_or(0));
  o.classText = inputs_.classText;
  o.memory = inputs_.memory;
  o.knowledge = inputs_.knowledge;
  o.dead = inputs_.deadNames;
  o.bible = inputs_.bible;
  o.kit = inputs_.kit;
  // The card as last saved: what the model reads is what the story map holds.
  const QString user = continuity::buildDirectorPrompt(inputs_.card, inputs_.title, o);

  // Each request gets its own stop handle and generation number; stop(), a new load() or the
  // destructor bump generation_, so the callback then returns without touching the tab.
  stop_ = std::make_shared<continuity::DirectorStop>();
  const quint64 generation = ++generation_;
  setRunning(true);
  setMessage(QString());
  QPointer<DirectorBeatsTab> self(this);
  continuity::askDirectorBeats(ctx_.capabilities(), inputs_.workId, inputs_.title, user, stop_,
                               [self, generation](const DirectorOutcome& outcome) {
                                 // QPointer catches a tab already destroyed; a stopped outcome is
                                 // ignored because stop() has already reset the button.
                                 if (!self || generation != self->generation_ || outcome.stopped) return;
                                 self->applyOutcome(outcome);
                               });
}

void DirectorBeatsTab::applyOutcome(const DirectorOutcome& outcome) {
  // Clears the running state first, so the ask button is ready again even when the outcome failed.
  stop_.reset();
  setRunning(false);
  if (outcome.ok()) {
    const continuity::BeatsAnswer& a = outcome.answer;
    // The model's beats replace the list whole; goal, conflict and hook are never touched.
    beats_ = a.beats;
    // The author's own notes stay; the model fills only what is still blank.
    if (mustInclude_->text().trimmed().isEmpty()) mustInclude_->setText(a.mustInclude);
    if (neverDo_->text().trimmed().isEmpty()) neverDo_->setText(a.neverDo);
    if (pov_->text().trimmed().isEmpty())
      pov_->setText(a.pov.trimmed().isEmpty() ? inputs_.card.value(QStringLiteral("pov")).toString() : a.pov);
    rebuildBeats();
    changed();
  }
  // The outcome text is shown for success and failure alike.
  setMessage(continuity::directorOutcomeText(outcome));
}

void DirectorBeatsTab::stop() {
  ++generation_;
  if (auto s = std::move(stop_)) s->stop();
  // Resets the button text even when nothing was running.
  setRunning(false);
}

void DirectorBeatsTab::save() {
  DirectorSave s = dbtComparable(edited());
  // The count is taken after normalizeBeats, so it is the normalized list that must reach
  // kMinBeats.
  if (s.beats.size() < continuity::kMinBeats) {
    setMessage(continuity::kTooFewBeatsToSave.toString());
    return;
  }
  // The saved form becomes the new baseline, so dirty() clears at once; storing the card is left
  // to whoever handles saveRequested.
  loaded_ = s;
  changed();
  Q_EMIT saveRequested(s);
}

}  // namespace penvale
