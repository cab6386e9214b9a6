/*
 * Lists the book memory's character cards under a search box and lets the author edit one card at
 * a time in a form opened under it. Every change to the list goes through rebuildList, which drops
 * all rows and builds them again from the host's memory, the search text and editing_, the key of
 * the card whose form is open. The form's field pointers are valid only from one rebuild to the
 * next, and a null fName_ means no form, which typedForm uses to carry typing across a rebuild.
 * Saves and releases go through the host's changeMemory, and editing_ is cleared before that call
 * so the refresh of every section it promises closes the form.
 */
#include "ui/continuity/memory_people_view.h"

#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/outline/outline_view_kit.h"

namespace penvale {

namespace {

// One choice of the state box: code is what the card stores, label is what the author sees.
struct PeopleStateName {
  const char16_t* code;
  const char16_t* label;
};

// The order of the edit form's choices.
constexpr PeopleStateName kPeopleStates[] = {
    {u"alive", u"在世"}, {u"hurt", u"受伤"}, {u"missing", u"失踪"}, {u"dead", u"死亡"}, {u"unknown", u"不明"},
};

// Scans the table for the stored code; a code not in it, an empty one included, shows as 不明.
QString peopleStateLabel(const QString& code) {
  for (const PeopleStateName& s : kPeopleStates)
    if (code == QStringView(s.code)) return QString::fromUtf16(s.label);
  return QStringLiteral("不明");
}

// The caller passes a trimmed query; it matches case-insensitively inside the name, the role or
// any one alias, and an empty query lets every card through.
bool peopleMatches(const continuity::MemCharacter& c, const QString& query) {
  if (query.isEmpty()) return true;
  if (c.name.contains(query, Qt::CaseInsensitive) || c.role.contains(query, Qt::CaseInsensitive)) return true;
  return std::any_of(c.aliases.cbegin(), c.aliases.cend(),
                     [&](const QString& a) { return a.contains(query, Qt::CaseInsensitive); });
}

// The cursor goes back to 0 so a long value shows its start rather than its end.
QLineEdit* peopleField(const QString& text, const QString& placeholder, QWidget* parent, const char* name) {
  auto* f = new QLineEdit(text, parent);
  f->setObjectName(QString::fromLatin1(name));
  f->setPlaceholderText(placeholder);
  f->setCursorPosition(0);
  return f;
}

}  // namespace

MemoryPeopleView::MemoryPeopleView(MemoryPanelHost& host, QWidget* parent) : MemorySection(host, parent) {
  setObjectName(QStringLiteral("memPeople"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(6);

  auto* top = new QHBoxLayout;
  top->setSpacing(10);
  head_ = outline::viewLabel(QString(), this, "memSection");
  search_ = new QLineEdit(this);
  search_->setObjectName(QStringLiteral("memPeopleSearch"));
  search_->setPlaceholderText(QStringLiteral("按名字/别名/身份找"));
  search_->setClearButtonEnabled(true);
  top->addWidget(head_);
  top->addWidget(search_, 1);
  col->addLayout(top);
  // Each keystroke rebuilds the list; an open form keeps its typing through typedForm, but closes
  // when its card stops matching.
  connect(search_, &QLineEdit::textChanged, this, [this] { rebuildList(); });

  auto* note = outline::viewLabel(
      QStringLiteral("点名字展开改：正名、别名、身份、状态、备注。存下就标「人工确认」，下次重建不会冲掉。"),
      this, "memDim");
  note->setWordWrap(true);
  col->addWidget(note);

  message_ = outline::viewLabel(QString(), this, "memMessage");
  message_->setWordWrap(true);
  message_->hide();
  col->addWidget(message_);

  auto* listBox = new QWidget(this);
  list_ = new QVBoxLayout(listBox);
  list_->setContentsMargins(0, 0, 0, 0);
  list_->setSpacing(4);
  col->addWidget(listBox);

  empty_ = outline::viewLabel(QString(), this, "memDim");
  empty_->hide();
  col->addWidget(empty_);
  cap_ = outline::viewLabel(QString(), this, "memDim");
  cap_->hide();
  col->addWidget(cap_);
}

void MemoryPeopleView::refresh() {
  // The head counts every card in the memory, not only those the search lets through.
  head_->setText(QStringLiteral("人物卡 %1").arg(host_.memory().chars.size()));
  rebuildList();
}

void MemoryPeopleView::setSearch(const QString& text) { search_->setText(text); }

// Reads as empty while the label is hidden, so old text left in a hidden label is never reported.
QString MemoryPeopleView::messageText() const { return message_->isVisible() ? message_->text() : QString(); }

QString MemoryPeopleView::emptyText() const { return empty_->isVisible() ? empty_->text() : QString(); }

// An empty text hides the line rather than leaving an empty box.
void MemoryPeopleView::say(const QString& text) {
  message_->setText(text);
  message_->setVisible(!text.isEmpty());
}

std::optional<MemoryPeopleView::Form> MemoryPeopleView::typedForm() const {
  // fName_ stands for the whole form: editForm sets it with the other fields and every reset nulls
  // it with them, so checking it alone is enough.
  if (!fName_) return std::nullopt;
  Form f;
  f.name = fName_->text();
  f.aliases = fAliases_->text();
  f.role = fRole_->text();
  f.state = fState_->currentData().toString();
  f.stateCh = fStateCh_->value();
  f.relations = fRelations_->text();
  f.notes = fNotes_->toPlainText();
  return f;
}

void MemoryPeopleView::rebuildList() {
  // What the author has typed into an open form outlives a refresh of the list under it.
  const std::optional<Form> typed = typedForm();
  // The pointers are nulled before the rows are cleared, so nothing below reads a field of the old
  // form; cardRow sets them again only for the card whose key equals editing_.
  fName_ = fAliases_ = fRole_ = fRelations_ = nullptr;
  fState_ = nullptr;
  fStateCh_ = nullptr;
  fNotes_ = nullptr;
  fSave_ = fRelease_ = nullptr;
  outline::clearViewLayout(list_);
  listed_.clear();

  const auto& chars = host_.memory().chars;
  const QString query = search_->text().trimmed();
  using CardIt = QMap<QString, continuity::MemCharacter>::const_iterator;
  QList<CardIt> cards;
  for (auto it = chars.cbegin(); it != chars.cend(); ++it)
    if (peopleMatches(*it, query)) cards << it;
  // Cards go by first chapter, then by name: a card first seen in chapter 3 comes before one from
  // chapter 5 whatever the names, and two from chapter 3 follow QString order of their names.
  std::sort(cards.begin(), cards.end(), [](const CardIt& a, const CardIt& b) {
    if (a->firstCh != b->firstCh) return a->firstCh < b->firstCh;
    return a->name < b->name;
  });
  // found is taken before the cut so the cap line can tell that more matched; with 75 matches, 60
  // rows are built and the cap line shows.
  const qsizetype found = cards.size();
  if (cards.size() > kPeopleShown) cards.resize(kPeopleShown);
  for (const CardIt& it : cards) listed_ << it.key();
  // When the open card is no longer listed (the search hides it, it is past the cap, or it left
  // the memory) the form closes and the typed text is not put back below.
  if (!editing_.isEmpty() && !listed_.contains(editing_)) editing_.clear();
  for (const CardIt& it : cards) list_->addWidget(cardRow(*it, it.key()));
  // typed is put back only when a form was open before this rebuild and its card is still listed;
  // after openEdit or closeEdit it is nullopt, since both null fName_ first.
  if (!editing_.isEmpty() && typed) {
    // cardRow built the form from the card; put back what was typed.
    fName_->setText(typed->name);
    fAliases_->setText(typed->aliases);
    fRole_->setText(typed->role);
    // findData gives -1 for a code that is not among the choices, and qMax turns that into 0, the
    // first choice.
    fState_->setCurrentIndex(qMax(0, fState_->findData(typed->state)));
    fStateCh_->setValue(typed->stateCh);
    fRelations_->setText(typed->relations);
    fNotes_->setPlainText(typed->notes);
  }

  // No cards at all asks for the memory to be built, cards but no match says none was found, and
  // any other case hides the line.
  const QString empty = chars.isEmpty() ? QStringLiteral("还没有人物卡，先把记忆建起来。")
                        : found == 0    ? QStringLiteral("没找到这个人。")
                                        : QString();
  empty_->setText(empty);
  empty_->setVisible(!empty.isEmpty());
  cap_->setText(QStringLiteral("只列前 %1 张，人多的话用上面的框找。").arg(kPeopleShown));
  cap_->setVisible(found > kPeopleShown);
}

QWidget* MemoryPeopleView::cardRow(const continuity::MemCharacter& card, const QString& key) {
  auto* box = new QFrame;
  box->setObjectName(QStringLiteral("memCard"));
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(8, 5, 8, 5);
  col->setSpacing(3);

  auto* line = new QHBoxLayout;
  line->setSpacing(8);
  auto* name = outline::viewButton(card.name, box, "memName");
  name->setToolTip(QStringLiteral("展开改"));
  // The key is captured by value; clicking the name of the open card closes its form, any other
  // name moves the one form to that card.
  connect(name, &QPushButton::clicked, this, [this, key] {
    if (editing_ == key)
      closeEdit();
    else
      openEdit(key);
  });
  line->addWidget(name);
  line->addWidget(outline::viewLabel(card.role.isEmpty() ? QStringLiteral("身份未记") : card.role, box,
                                     card.role.isEmpty() ? "memDim" : "memText"));
  line->addWidget(outline::viewLabel(peopleStateLabel(card.state), box,
                                     card.state == u"dead" ? "memBadgeWarn" : "memBadge"));
  if (card.confirmed) line->addWidget(outline::viewLabel(QStringLiteral("人工确认"), box, "memGood"));
  line->addStretch(1);
  // The number is followed by 集 when the host's script() is true and by 章 otherwise, so firstCh 12
  // reads 第12章 for a novel.
  line->addWidget(outline::viewLabel(
      QStringLiteral("第%1%2").arg(card.firstCh).arg(host_.script() ? u"集" : u"章"), box, "memDim"));
  col->addLayout(line);
  if (!card.aliases.isEmpty()) {
    auto* aka = outline::viewLabel(QStringLiteral("又叫 %1").arg(card.aliases.join(QStringLiteral("、"))),
                                   box, "memDim");
    aka->setWordWrap(true);
    col->addWidget(aka);
  }
  // Only the card equal to editing_ gets the form, and building it is what sets the field pointers
  // again.
  if (editing_ == key) col->addWidget(editForm(card));
  return box;
}

QWidget* MemoryPeopleView::editForm(const continuity::MemCharacter& card) {
  auto* form = new QWidget;
  form->setObjectName(QStringLiteral("memEditForm"));
  auto* grid = new QFormLayout(form);
  grid->setContentsMargins(0, 6, 0, 2);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(5);
  grid->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  auto label = [form](const QString& text) { return outline::viewLabel(text, form, "memDim"); };

  // The fields start from the card; aliases and relations are joined with 、 into one line each and
  // go back to the memory as that typed line.
  fName_ = peopleField(card.name, QString(), form, "memEditName");
  fAliases_ = peopleField(card.aliases.join(QStringLiteral("、")), QStringLiteral("用、隔开"), form,
                          "memEditAliases");
  fRole_ = peopleField(card.role, QStringLiteral("漕帮账房"), form, "memEditRole");
  fState_ = new QComboBox(form);
  fState_->setObjectName(QStringLiteral("memEditState"));
  for (const PeopleStateName& s : kPeopleStates)
    fState_->addItem(QString::fromUtf16(s.label), QString::fromUtf16(s.code));
  fState_->setCurrentIndex(qMax(0, fState_->findData(card.state)));
  fStateCh_ = new QSpinBox(form);
  fStateCh_->setObjectName(QStringLiteral("memEditStateCh"));
  // The chapter of the state can be set from 0 to 999999.
  fStateCh_->setRange(0, 999999);
  fStateCh_->setValue(card.stateCh);
  fRelations_ = peopleField(card.relations.join(QStringLiteral("、")),
                            QStringLiteral("谁——什么关系，用、隔开"), form, "memEditRelations");
  fNotes_ = new QPlainTextEdit(form);
  fNotes_->setObjectName(QStringLiteral("memEditNotes"));
  fNotes_->setPlainText(card.notes);
  fNotes_->setFixedHeight(64);

  grid->addRow(label(QStringLiteral("正名")), fName_);
  grid->addRow(label(QStringLiteral("别名")), fAliases_);
  grid->addRow(label(QStringLiteral("身份")), fRole_);
  auto* stateRow = new QHBoxLayout;
  stateRow->setSpacing(8);
  stateRow->addWidget(fState_);
  stateRow->addWidget(label(QStringLiteral("状态在第几章")));
  stateRow->addWidget(fStateCh_);
  stateRow->addStretch(1);
  grid->addRow(label(QStringLiteral("状态")), stateRow);
  grid->addRow(label(QStringLiteral("关系")), fRelations_);
  grid->addRow(label(QStringLiteral("备注")), fNotes_);

  // Enter in a one-line field saves, as the button does.
  for (QLineEdit* f : {fName_, fAliases_, fRole_, fRelations_})
    connect(f, &QLineEdit::returnPressed, this, &MemoryPeopleView::save);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  fSave_ = outline::viewButton(QStringLiteral("存下"), form, "memSave");
  connect(fSave_, &QPushButton::clicked, this, &MemoryPeopleView::save);
  buttons->addWidget(fSave_);
  // Only a card already confirmed by hand gets the button that hands it back to the model.
  if (card.confirmed) {
    fRelease_ = outline::viewButton(QStringLiteral("交回模型管"), form, "memRelease");
    connect(fRelease_, &QPushButton::clicked, this, &MemoryPeopleView::release);
    buttons->addWidget(fRelease_);
  }
  auto* cancel = outline::viewButton(QStringLiteral("不改了"), form, "memCancel");
  connect(cancel, &QPushButton::clicked, this, &MemoryPeopleView::closeEdit);
  buttons->addWidget(cancel);
  buttons->addStretch(1);
  grid->addRow(buttons);
  // A run holds its own copy of the memory and writes it after every chapter: an edit made
  // meanwhile would be overwritten, so edits wait for it.
  fSave_->setEnabled(!host_.busy());
  if (fRelease_) fRelease_->setEnabled(!host_.busy());
  return form;
}

// A key that is not among the listed cards gives false, so a card hidden by the search or past the
// cap cannot be opened from outside.
bool MemoryPeopleView::openEdit(const QString& key) {
  if (!listed_.contains(key)) return false;
  editing_ = key;
  say(QString());
  // A form opened from the card starts from the card, not from another card's typing.
  fName_ = nullptr;
  rebuildList();
  return true;
}

void MemoryPeopleView::closeEdit() {
  editing_.clear();
  fName_ = nullptr;
  rebuildList();
}

void MemoryPeopleView::save() {
  // Nothing is saved without an open form or while a run is busy; this also covers Enter pressed
  // in a field while the save button is disabled.
  if (editing_.isEmpty() || !fName_ || host_.busy()) return;
  continuity::CardEdit edit;
  edit.name = fName_->text();
  edit.aliases = fAliases_->text();
  edit.role = fRole_->text();
  edit.state = fState_->currentData().toString();
  edit.stateCh = fStateCh_->value();
  edit.relations = fRelations_->text();
  edit.notes = fNotes_->toPlainText();
  // Tried on a copy first: a refused edit leaves the memory and its record untouched.
  continuity::BookMemory trial = host_.memory();
  const QString refused = continuity::editCharacter(trial, editing_, edit);
  // A refusal becomes the message line and the form stays open with its typing, since editing_ and
  // fName_ are still set.
  if (!refused.isEmpty()) return say(refused);
  // editing_ and fName_ are cleared before changeMemory, whose refresh rebuilds this list: the
  // form then closes instead of coming back with the typed text.
  const QString key = editing_;
  editing_.clear();
  fName_ = nullptr;
  const bool stored =
      host_.changeMemory([&](continuity::BookMemory& m) { continuity::editCharacter(m, key, edit); });
  say(continuity::cardSavedText(edit.name.trimmed(), stored));
}

// Closes the form first as save does; the result of the save is not looked at, and the message is
// whatever releaseCharacter returned.
void MemoryPeopleView::release() {
  if (editing_.isEmpty() || host_.busy()) return;
  const QString key = editing_;
  editing_.clear();
  fName_ = nullptr;
  QString text;
  host_.changeMemory([&](continuity::BookMemory& m) { text = continuity::releaseCharacter(m, key); });
  say(text);
}

}  // namespace penvale
