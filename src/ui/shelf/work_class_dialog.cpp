/*
 * Lets the user pick a work's classification and keeps the result in `value_`, a `WorkClass`
 * copied from the caller. Clicks on chips and edits in the combo boxes and line edit write
 * straight into `value_`. After every chip click, `sync()` repaints all widgets from `value_`:
 * which chips are checked, which rows show, and what the combo boxes offer. The caller reads
 * `value()` after `exec()` returns; nothing is saved here.
 */
#include "ui/shelf/work_class_dialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <functional>

#include "logic/shelf/genres.h"

namespace penvale {

namespace {

// Both parts are HTML-escaped before they go into the rich-text label, so a title or hint
// containing `<` or `&` shows as typed.
QLabel* heading(const QString& title, const QString& hint, QWidget* parent) {
  auto* l = new QLabel(QStringLiteral("<b>%1</b>　<span style='color:#938d80'>%2</span>")
                           .arg(title.toHtmlEscaped(), hint.toHtmlEscaped()),
                       parent);
  return l;
}

// Lays the buttons out five to a row: entry i = 7 goes to row 1, column 2. Each button is stored
// in `out` under its entry key, and `sync()` later checks or unchecks it through that key. The key
// is captured by value, so every button reports its own key to `onClick`.
QWidget* chips(const QList<shelf::ClassEntry>& list, QHash<QString, QPushButton*>& out, QWidget* parent,
               const std::function<void(const QString&)>& onClick) {
  auto* box = new QWidget(parent);
  auto* grid = new QGridLayout(box);
  grid->setContentsMargins(0, 0, 0, 0);
  int i = 0;
  for (const shelf::ClassEntry& e : list) {
    auto* b = new QPushButton(e.label, box);
    b->setCheckable(true);
    b->setToolTip(e.hint);
    // Each button is checkable, but its checked state is overwritten by `sync()` after each click.
    QObject::connect(b, &QPushButton::clicked, box, [onClick, k = e.key] { onClick(k); });
    grid->addWidget(b, i / 5, i % 5);
    out.insert(e.key, b);
    ++i;
  }
  return box;
}

QWidget* row(const QString& text, QWidget* field, QWidget* parent) {
  auto* w = new QWidget(parent);
  auto* l = new QHBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(new QLabel(text, w));
  l->addWidget(field, 1);
  return w;
}

}  // namespace

// Sets up the widgets and their connections, then ends with `sync()`. That call must come after
// every row and combo box exists, because it reads all of them.
WorkClassDialog::WorkClassDialog(const WorkClass& initial, QWidget* parent)
    : QDialog(parent), value_(initial) {
  setWindowTitle(QStringLiteral("改题材分类"));
  // An empty audience is shown and kept as "general", so one audience chip is always checked.
  if (value_.audience.isEmpty()) value_.audience = QStringLiteral("general");
  setStyleSheet(QStringLiteral(
      "QDialog { background: #1f1e1b; } QLabel { color: #d9d3c5; }"
      "QPushButton { color: #d9d3c5; background: transparent; border: 1px solid #3a3832; border-radius: 12px;"
      " padding: 4px 12px; } QPushButton:checked { color: #8fc1a6; border-color: #8fc1a6; background: "
      "#22302a; }"
      "QComboBox, QLineEdit { color: #e8e2d4; background: #24231f; border: 1px solid #3a3832; padding: 3px "
      "6px; }"));
  auto* lay = new QVBoxLayout(this);
  auto* sub =
      new QLabel(QStringLiteral("只改写法口径，不动正文、不动章纲；改完 AI 生成会按新分类走。"), this);
  sub->setStyleSheet(QStringLiteral("color:#938d80"));
  lay->addWidget(sub);
  lay->addWidget(heading(QStringLiteral("读者向"), QStringLiteral("不选就按通用"), this));
  lay->addWidget(chips(shelf::audiences(), audience_, this, [this](const QString& k) { clickAudience(k); }));
  lay->addWidget(heading(QStringLiteral("题材"), QStringLiteral("只选一个，决定 AI 按哪类写法给结构"), this));
  lay->addWidget(chips(shelf::genres(), genre_, this, [this](const QString& k) { clickGenre(k); }));

  era_ = new QComboBox(this);
  era_->addItem(QStringLiteral("不指定"), QString());
  for (const QString& e : shelf::eras()) era_->addItem(e, e);
  // This is connected only after the combo box is filled, so adding items does not write into
  // `value_.era`. `sync()` blocks this signal, so only the user's own choice updates the era.
  connect(era_, &QComboBox::currentIndexChanged, this,
          [this] { value_.era = era_->currentData().toString(); });
  eraRow_ = row(QStringLiteral("朝代"), era_, this);
  lay->addWidget(eraRow_);
  // The flavour list is rebuilt by `sync()` for each genre, so the box starts empty here.
  flavour_ = new QComboBox(this);
  connect(flavour_, &QComboBox::currentIndexChanged, this,
          [this] { value_.flavor = flavour_->currentData().toString(); });
  flavourRow_ = row(QStringLiteral("风味"), flavour_, this);
  lay->addWidget(flavourRow_);
  canon_ = new QLineEdit(this);
  canon_->setMaxLength(40);
  canon_->setPlaceholderText(QStringLiteral("例如：大明王朝1566 / 某部动漫"));
  // The text is set before the `textChanged` connection is made, so loading the initial value does
  // not emit into `value_`.
  canon_->setText(value_.canon);
  connect(canon_, &QLineEdit::textChanged, this, [this](const QString& t) { value_.canon = t; });
  canonRow_ = row(QStringLiteral("原著 / 同人来源"), canon_, this);
  lay->addWidget(canonRow_);

  lay->addWidget(heading(QStringLiteral("机制"), QStringLiteral("可多选；没有金手指就选“无金手指”"), this));
  lay->addWidget(
      chips(shelf::mechanisms(), mechanism_, this, [this](const QString& k) { clickMechanism(k); }));
  auto* foot = new QHBoxLayout;
  auto* note = new QLabel(QStringLiteral("分类只影响提示词，不会改已写的任何字。"), this);
  note->setStyleSheet(QStringLiteral("color:#938d80"));
  foot->addWidget(note, 1);
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  save_ = new QPushButton(QStringLiteral("保存分类"), this);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(save_, &QPushButton::clicked, this, &QDialog::accept);
  foot->addWidget(cancel);
  foot->addWidget(save_);
  lay->addLayout(foot);
  sync();
}

void WorkClassDialog::clickAudience(const QString& key) {
  value_.audience = key;
  sync();
}

void WorkClassDialog::clickGenre(const QString& key) {
  // Clicking the genre that is already chosen clears it. Clicking any other genre selects that
  // one.
  const bool clear = value_.genre == key;
  value_.genre = clear ? QString() : key;
  // Era, flavour and source belong to one genre; a new genre starts without them.
  value_.era.clear();
  value_.flavor.clear();
  // The source survives only when the new genre is "fanfic", the one genre whose source row
  // `sync()` shows.
  if (value_.genre != u"fanfic") value_.canon.clear();
  sync();
}

void WorkClassDialog::clickMechanism(const QString& key) {
  value_.mechanisms = shelf::toggleMechanism(value_.mechanisms, key);
  sync();
}

// Repaints every widget from `value_` and changes nothing in `value_` itself.
void WorkClassDialog::sync() {
  for (auto it = audience_.cbegin(); it != audience_.cend(); ++it)
    it.value()->setChecked(it.key() == value_.audience);
  for (auto it = genre_.cbegin(); it != genre_.cend(); ++it) it.value()->setChecked(it.key() == value_.genre);
  for (auto it = mechanism_.cbegin(); it != mechanism_.cend(); ++it)
    it.value()->setChecked(value_.mechanisms.contains(it.key()));
  eraRow_->setVisible(value_.genre == u"history");
  {
    const QSignalBlocker block(era_);
    // `findData` returns -1 when the stored era is not in the list. `std::max` turns that into
    // index 0, the "不指定" entry. Signals are blocked, so this does not write back into
    // `value_.era`.
    era_->setCurrentIndex(std::max(0, era_->findData(value_.era)));
  }
  const QStringList flavours = shelf::flavoursOf(value_.genre);
  flavourRow_->setVisible(!flavours.isEmpty());
  {
    const QSignalBlocker block(flavour_);
    // The list is cleared and refilled with the current genre's flavours. The blocker stops
    // `clear()` and the refill from resetting `value_.flavor` through the signal connected in the
    // constructor.
    flavour_->clear();
    flavour_->addItem(QStringLiteral("不指定"), QString());
    for (const QString& f : flavours) flavour_->addItem(f, f);
    flavour_->setCurrentIndex(std::max(0, flavour_->findData(value_.flavor)));
  }
  canonRow_->setVisible(value_.genre == u"fanfic");
}

}  // namespace penvale
