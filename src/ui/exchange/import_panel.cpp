/*
 * Runs a modal import dialog that turns picked files into cards, parses each one in the background
 * through parser_, and writes the parsed cards that are ticked for import into the store when
 * asked. Each card is a heap record that points at widgets inside the scroll area; the parser's
 * progress, parsed and failed signals find it by path and move it between Parsing, Ready and
 * Failed. The mode (new works, or append to one chosen work) decides which kind the files are
 * parsed as, and any change of that kind reparses every card. refreshCard, refreshClashes and
 * refreshFoot redraw one card, the title-clash rows and the footer from this state. startImport
 * writes synchronously on this thread and drops the cards that were written.
 */
#include "ui/exchange/import_panel.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/titles.h"

namespace penvale::exchange {

namespace {

// Delay passed to the scheduler's after() before a setMessage line is cleared and the file summary
// returns to the footer.
constexpr int kMessageMs = 4000;
// Above this many characters across the ready cards, the footer adds a warning that writing will
// take a while.
constexpr qint64 kBigImportChars = 500000;

QLabel* plainLabel(const QString& text, QWidget* parent = nullptr) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);  // titles and file names come from outside
  l->setWordWrap(true);
  return l;
}

QLabel* hintLabel(const QString& text) {
  QLabel* l = plainLabel(text);
  l->setObjectName(QStringLiteral("note"));  // the theme's dim tone
  return l;
}

}  // namespace

// One picked file. path is the key every parser signal is matched by, state tracks the parse, file
// holds the result once Ready, and freeTitle is the clash-free title that refreshClashes suggests.
// The widget pointers live inside box, which the cards layout holds.
struct ImportPanel::Card {
  enum class State { Parsing, Ready, Failed };
  QString path;
  QString fileName;
  State state = State::Parsing;
  ParsedFile file;
  QString error;
  QString freeTitle;

  QWidget* box = nullptr;
  QLineEdit* title = nullptr;
  QLabel* stats = nullptr;
  QLabel* tag = nullptr;
  QProgressBar* progress = nullptr;
  QCheckBox* include = nullptr;
  QLabel* fileLabel = nullptr;
  QWidget* clashRow = nullptr;
  QLabel* clashText = nullptr;
  QLabel* errorLabel = nullptr;
  QLabel* previewLabel = nullptr;
  QLabel* warningsLabel = nullptr;

  // A blank or all-space title falls back to the file name: a blank edit for book.txt gives
  // book.txt.
  QString effectiveTitle() const {
    const QString t = title->text().trimmed();
    return t.isEmpty() ? fileName : t;
  }
};

ImportPanel::ImportPanel(WorkStore& store, Scheduler& scheduler, QWidget* parent)
    : QDialog(parent), store_(store), scheduler_(scheduler), parser_(scheduler), writer_(store) {
  setModal(true);
  setWindowTitle(QStringLiteral("导入旧稿"));
  // The picker takes an error out-parameter; this default never fills it, so a cancelled dialog
  // just yields an empty list.
  pick_ = [this](QString*) {
    return QFileDialog::getOpenFileNames(this, QStringLiteral("选择旧稿文件"), QString(),
                                         QStringLiteral("旧稿 (*.txt *.md *.docx)"));
  };
  // Status lines go to the footer through setMessage. User input is excluded from the event
  // processing, so clicks cannot start a second import or act on cards in the middle of a write.
  writer_.status = [this](const QString& line) {
    setMessage(line);
    // The write runs on this thread: let the line paint before the next file starts.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  };
  // Progress for a path whose card was removed finds no card and is dropped.
  connect(&parser_, &ImportParser::progress, this, [this](const QString& path, int percent) {
    if (Card* c = cardOf(path)) c->progress->setValue(percent);
  });
  // The parsed title fills the edit only when it is blank, so a title the user typed survives a
  // reparse.
  connect(&parser_, &ImportParser::parsed, this, [this](const QString& path, const ParsedFile& file) {
    Card* c = cardOf(path);
    if (!c) return;
    c->state = Card::State::Ready;
    c->file = file;
    c->error.clear();
    if (c->title->text().trimmed().isEmpty()) c->title->setText(file.title);
    refreshCard(c);
    refreshClashes();
    refreshFoot();
  });
  // Failed cards are skipped by readyCards, so they neither clash nor count in the footer.
  connect(&parser_, &ImportParser::failed, this, [this](const QString& path, const QString& error) {
    Card* c = cardOf(path);
    if (!c) return;
    c->state = Card::State::Failed;
    c->error = error;
    refreshCard(c);
    refreshClashes();
    refreshFoot();
  });
  // The close button, Escape and "取消" all end in finished().
  connect(this, &QDialog::finished, this, &ImportPanel::closed);
  buildUi();
}

// The pending message clear and all parses are stopped before the records are freed, so neither
// works on a freed card.
ImportPanel::~ImportPanel() {
  scheduler_.cancel(messageTask_);
  parser_.stopAll();
  // The cards' widgets belong to the panel; the records that point at them are ours.
  qDeleteAll(cards_);
  cards_.clear();
}

void ImportPanel::buildUi() {
  auto* root = new QVBoxLayout(this);
  auto* head = new QHBoxLayout;
  auto* titleBox = new QVBoxLayout;
  auto* title = plainLabel(QStringLiteral("导入旧稿"));
  QFont f = title->font();
  f.setBold(true);
  f.setPointSizeF(f.pointSizeF() * 1.3);
  title->setFont(f);
  titleBox->addWidget(title);
  titleBox->addWidget(hintLabel(QStringLiteral("txt / md / docx → 自动认卷章，先看预览，确认了才写进库里")));
  head->addLayout(titleBox, 1);
  auto* closeButton = new QPushButton(QStringLiteral("×"));
  closeButton->setFlat(true);
  closeButton->setObjectName(QStringLiteral("closeButton"));
  // close() goes through closeEvent, which refuses to close while a write runs.
  connect(closeButton, &QPushButton::clicked, this, &QDialog::close);
  head->addWidget(closeButton, 0, Qt::AlignTop);
  root->addLayout(head);

  // 1 · files
  root->addWidget(plainLabel(QStringLiteral("1 · 选文件")));
  root->addWidget(hintLabel(QStringLiteral("可以一次选多个；同一部书的多卷文件也一起选进来")));
  auto* fileButtons = new QHBoxLayout;
  auto* pickButton = new QPushButton(QStringLiteral("选择文件…"));
  pickButton->setDefault(false);
  pickButton->setObjectName(QStringLiteral("pickButton"));
  connect(pickButton, &QPushButton::clicked, this, &ImportPanel::chooseFiles);
  auto* clearButton = new QPushButton(QStringLiteral("清空"));
  connect(clearButton, &QPushButton::clicked, this, &ImportPanel::clearFiles);
  fileButtons->addWidget(pickButton);
  fileButtons->addWidget(clearButton);
  fileButtons->addWidget(hintLabel(QStringLiteral("支持 .txt（UTF-8 / GBK）、.md、.docx")), 1);
  root->addLayout(fileButtons);
  root->addWidget(
      hintLabel(QStringLiteral(" 从别处搬：Word 另存为 .txt；作家助手 / 番茄 / "
                               "起点后台都有「导出全本」；文件按「第一卷.txt、第二卷.txt」分开也行， "
                               "选的时候一起选进来，同名卷会自动并上。 ")));

  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  auto* cardsHost = new QWidget;
  cardsLayout_ = new QVBoxLayout(cardsHost);
  emptyHint_ = hintLabel(QStringLiteral(" 还没选文件。") + QLatin1Char('\n') +
                         QStringLiteral(" 点上面的「选择文件…」，把 Word 里、别的软件里写的旧稿挑过来。 "));
  cardsLayout_->addWidget(emptyHint_);
  // The trailing stretch keeps the cards at the top; addFiles inserts each card just before it.
  cardsLayout_->addStretch(1);
  scroll->setWidget(cardsHost);
  root->addWidget(scroll, 1);

  // 2 · target
  root->addWidget(plainLabel(QStringLiteral("2 · 落到哪")));
  root->addWidget(hintLabel(QStringLiteral("新建作品最安全；追加只往指定那部作品后面接，不动原有章节")));
  auto* targetRow = new QHBoxLayout;
  newRadio_ = new QRadioButton(QStringLiteral(" 新建作品（每个文件各算一部） "));
  appendRadio_ = new QRadioButton(QStringLiteral(" 追加到现有作品 "));
  // The group makes the radios exclusive; each handler acts only on the radio turning on, so one
  // switch calls setMode once.
  auto* group = new QButtonGroup(this);
  group->addButton(newRadio_);
  group->addButton(appendRadio_);
  newRadio_->setChecked(true);
  connect(newRadio_, &QRadioButton::toggled, this, [this](bool on) {
    if (on) setMode(Mode::NewWorks);
  });
  connect(appendRadio_, &QRadioButton::toggled, this, [this](bool on) {
    if (on) setMode(Mode::Append);
  });
  workChoice_ = new QComboBox;
  // Another work may have another kind, and only then are all cards reparsed; parsedKind_ holds
  // the kind they were last parsed as.
  connect(workChoice_, &QComboBox::currentIndexChanged, this, [this] {
    const QString before = parsedKind_;
    refreshTarget();
    if (targetKind() != before) reparseAll();
  });
  targetRow->addWidget(newRadio_);
  targetRow->addWidget(appendRadio_);
  targetRow->addWidget(workChoice_, 1);
  root->addLayout(targetRow);
  noWorks_ = hintLabel(QStringLiteral("库里还没有作品，只能新建"));
  root->addWidget(noWorks_);
  appendNote_ = hintLabel(QString());
  root->addWidget(appendNote_);

  // foot
  auto* footRow = new QHBoxLayout;
  foot_ = plainLabel(QString());
  footRow->addWidget(foot_, 1);
  auto* cancel = new QPushButton(QStringLiteral("取消"));
  connect(cancel, &QPushButton::clicked, this, &QDialog::close);
  startButton_ = new QPushButton(QStringLiteral("开始导入"));
  startButton_->setDefault(true);
  startButton_->setObjectName(QStringLiteral("startButton"));
  connect(startButton_, &QPushButton::clicked, this, &ImportPanel::startImport);
  footRow->addWidget(cancel);
  footRow->addWidget(startButton_);
  root->addLayout(footRow);
  resize(720, 640);
  refreshTarget();
  refreshFoot();
}

// Only records the work; openPanel uses it to preselect append mode and as the kind for new works.
void ImportPanel::setCurrentWork(const QString& workId, const QString& title, const QString& kind) {
  currentWorkId_ = workId;
  currentTitle_ = title;
  currentKind_ = kind;
}

// Reloads the works, leaving out trashed ones and those with a nonzero deletedAt, and refills the
// combo with its signals blocked so filling it cannot trigger reparses. Mode becomes append when
// the current work is listed, and new works when there is no current work or no works at all. It
// then either reparses for a changed kind or restarts the parses that are still pending.
void ImportPanel::openPanel() {
  scheduler_.cancel(messageTask_);
  message_.clear();
  if (currentWorkId_.isEmpty()) mode_ = Mode::NewWorks;
  works_.clear();
  for (const WorkInfo& w : store_.listWorks()) {
    if (w.status != WorkStatus::Trash && w.deletedAt == 0) works_ << w;
  }
  const QSignalBlocker block(workChoice_);
  workChoice_->clear();
  int current = -1;
  for (const WorkInfo& w : works_) {
    if (w.id == currentWorkId_) current = int(workChoice_->count());
    workChoice_->addItem(w.title + QStringLiteral("（") +
                             (w.kind == WorkKind::Script ? QStringLiteral("剧本") : QStringLiteral("小说")) +
                             QStringLiteral("） "),
                         w.id);
  }
  if (current >= 0) {
    workChoice_->setCurrentIndex(current);
    mode_ = Mode::Append;
  } else if (!works_.isEmpty()) {
    workChoice_->setCurrentIndex(0);
  }
  if (works_.isEmpty()) mode_ = Mode::NewWorks;
  (mode_ == Mode::Append ? appendRadio_ : newRadio_)->setChecked(true);
  refreshTarget();
  if (parsedKind_ != targetKind()) {
    reparseAll();
  } else {
    // Only cards still Parsing with no running job are restarted, so a path is never parsed twice
    // at once.
    for (Card* c : cards_) {
      if (c->state == Card::State::Parsing && !parser_.running(c->path)) parser_.parse(c->path, targetKind());
    }
  }
  refreshClashes();
  refreshFoot();
  show();
}

// Append falls back to new works when there are none. The radios are set with their signals
// blocked so this does not re-enter itself, and cards are reparsed only if the target kind differs
// from before the switch.
void ImportPanel::setMode(Mode mode) {
  if (mode == Mode::Append && works_.isEmpty()) mode = Mode::NewWorks;
  const QString before = targetKind();
  mode_ = mode;
  {
    const QSignalBlocker a(newRadio_), b(appendRadio_);
    (mode_ == Mode::Append ? appendRadio_ : newRadio_)->setChecked(true);
  }
  refreshTarget();
  refreshClashes();
  refreshFoot();
  if (targetKind() != before) reparseAll();
}

void ImportPanel::selectTargetWork(const QString& workId) {
  const int i = workChoice_->findData(workId);
  if (i >= 0) workChoice_->setCurrentIndex(i);
}

// In append mode the chosen work's kind wins. Otherwise, or when the combo's id is not in works_,
// the current work's kind is used, with anything other than the script kind treated as novel.
QString ImportPanel::targetKind() const {
  if (mode_ == Mode::Append) {
    const QString id = workChoice_->currentData().toString();
    for (const WorkInfo& w : works_) {
      if (w.id == id) return w.kind == WorkKind::Script ? kKindScript : kKindNovel;
    }
  }
  return currentKind_ == kKindScript ? kKindScript : kKindNovel;
}

void ImportPanel::refreshTarget() {
  appendRadio_->setEnabled(!works_.isEmpty());
  workChoice_->setVisible(!works_.isEmpty());
  workChoice_->setEnabled(mode_ == Mode::Append);
  noWorks_->setVisible(works_.isEmpty());
  if (mode_ == Mode::Append) {
    const int i = workChoice_->currentIndex();
    // Combo rows line up with works_ because openPanel adds one item for each entry, in order.
    const QString title = i >= 0 && i < works_.size() ? works_.at(i).title : QString();
    QString note = QStringLiteral(
                       " 追加到「%1」：卷名相同就并进那一卷，新卷排在最后；原章节一个字都不改。 "
                       "剧本作品按「第X集 / 第X场」认，小说按「第X卷 / 第X章」认")
                       .arg(title);
    if (targetKind() == kKindScript) note += QStringLiteral("（当前按剧本认）");
    appendNote_->setText(note + QStringLiteral("。 "));
    appendNote_->show();
  } else {
    appendNote_->hide();
  }
}

// parsedKind_ is set first so later kind checks compare against it; every card then goes back to
// Parsing and is parsed again with that kind.
void ImportPanel::reparseAll() {
  parsedKind_ = targetKind();
  for (Card* c : cards_) {
    c->state = Card::State::Parsing;
    c->error.clear();
    refreshCard(c);
    parser_.parse(c->path, parsedKind_);
  }
  refreshFoot();
}

void ImportPanel::chooseFiles() {
  QString error;
  // An empty picker yields no paths, and addFiles then only redraws.
  const QStringList paths = pick_ ? pick_(&error) : QStringList();
  if (!error.isEmpty()) {
    setMessage(QStringLiteral("选择文件失败：%1").arg(error), true);
    return;
  }
  addFiles(paths);
}

// Linear search by path; addFiles skips paths already present, so at most one card matches.
ImportPanel::Card* ImportPanel::cardOf(const QString& path) const {
  for (Card* c : cards_) {
    if (c->path == path) return c;
  }
  return nullptr;
}

// parsedKind_ is set on first use so the first cards are parsed with the current target kind. A
// path already in the list is skipped. The lambdas capture the raw Card pointer, which stays valid
// until removeCard frees the record together with its box.
void ImportPanel::addFiles(const QStringList& paths) {
  if (parsedKind_.isEmpty()) parsedKind_ = targetKind();
  for (const QString& path : paths) {
    if (cardOf(path)) continue;
    auto* c = new Card;
    c->path = path;
    c->fileName = QFileInfo(path).fileName();
    c->box = new QWidget;
    c->box->setObjectName(QStringLiteral("importCard"));
    auto* v = new QVBoxLayout(c->box);
    auto* top = new QHBoxLayout;
    c->title = new QLineEdit;
    c->title->setPlaceholderText(c->fileName);
    // Editing a title changes which titles are taken, so the clash rows and the footer are
    // redrawn.
    connect(c->title, &QLineEdit::textEdited, this, [this] {
      refreshClashes();
      refreshFoot();
    });
    c->stats = plainLabel(QString());
    c->tag = plainLabel(QString());
    c->progress = new QProgressBar;
    c->progress->setRange(0, 100);
    c->progress->setMaximumWidth(120);
    c->include = new QCheckBox(QStringLiteral(" 导入 "));
    c->include->setChecked(true);
    connect(c->include, &QCheckBox::toggled, this, [this] {
      refreshClashes();
      refreshFoot();
    });
    auto* remove = new QPushButton(QStringLiteral("移除"));
    connect(remove, &QPushButton::clicked, this, [this, c] { removeCard(c); });
    top->addWidget(c->title, 1);
    top->addWidget(c->stats);
    top->addWidget(c->tag);
    top->addWidget(c->progress);
    top->addWidget(c->include);
    top->addWidget(remove);
    v->addLayout(top);
    c->fileLabel = hintLabel(c->fileName);
    v->addWidget(c->fileLabel);
    c->clashRow = new QWidget;
    auto* clash = new QHBoxLayout(c->clashRow);
    clash->setContentsMargins(0, 0, 0, 0);
    auto* clashTag = plainLabel(QStringLiteral("重名"));
    clashTag->setStyleSheet(QStringLiteral("color: #c0392b;"));
    c->clashText = plainLabel(QString());
    auto* useFree = new QPushButton(QStringLiteral("用这个名"));
    // Adopts the suggested title; setText does not emit textEdited, so the redraw is called here.
    connect(useFree, &QPushButton::clicked, this, [this, c] {
      c->title->setText(c->freeTitle);
      refreshClashes();
      refreshFoot();
    });
    clash->addWidget(clashTag);
    clash->addWidget(c->clashText, 1);
    clash->addWidget(useFree);
    v->addWidget(c->clashRow);
    c->errorLabel = plainLabel(QString());
    c->errorLabel->setStyleSheet(QStringLiteral("color: #c0392b;"));
    v->addWidget(c->errorLabel);
    c->previewLabel = plainLabel(QString());
    v->addWidget(c->previewLabel);
    c->warningsLabel = plainLabel(QString());
    c->warningsLabel->setStyleSheet(QStringLiteral("color: #b9770e;"));
    v->addWidget(c->warningsLabel);
    // count() - 1 is the slot before the trailing stretch.
    cardsLayout_->insertWidget(cardsLayout_->count() - 1, c->box);
    cards_.append(c);
    refreshCard(c);
    parser_.parse(path, parsedKind_);
  }
  emptyHint_->setVisible(cards_.isEmpty());
  refreshClashes();
  refreshFoot();
}

// Stops the card's parse and frees the record; the box goes through deleteLater because this can
// run from the card's own remove button while its click is still being handled.
void ImportPanel::removeCard(Card* card) {
  parser_.stop(card->path);
  cards_.removeOne(card);
  card->box->deleteLater();
  delete card;
  emptyHint_->setVisible(cards_.isEmpty());
  refreshClashes();
  refreshFoot();
}

// removeCard shrinks cards_ each time, so the loop always takes the new first card until none are
// left.
void ImportPanel::clearFiles() {
  while (!cards_.isEmpty()) removeCard(cards_.first());
}

// Parsing shows the tag and a progress bar reset to 0, Failed shows the tag and the error, and
// Ready hides both and fills the stats, preview and warnings. Non-ready cards clear the preview
// and warnings so lines from an earlier parse do not linger.
void ImportPanel::refreshCard(Card* c) {
  const bool ready = c->state == Card::State::Ready;
  c->tag->setText(c->state == Card::State::Parsing  ? QStringLiteral("识别中…")
                  : c->state == Card::State::Failed ? QStringLiteral("读取失败")
                                                    : QString());
  c->tag->setVisible(!ready);
  c->progress->setVisible(c->state == Card::State::Parsing);
  if (c->state == Card::State::Parsing) c->progress->setValue(0);
  c->include->setVisible(ready);
  c->stats->setVisible(ready);
  c->errorLabel->setVisible(c->state == Card::State::Failed);
  c->errorLabel->setText(c->error);
  if (!ready) {
    c->previewLabel->clear();
    c->warningsLabel->clear();
    c->previewLabel->hide();
    c->warningsLabel->hide();
    return;
  }
  c->stats->setText(QStringLiteral("%1 卷 · %2 章 · %3 字")
                        .arg(c->file.volumes.size())
                        .arg(c->file.chapters)
                        .arg(c->file.chars));
  QStringList lines;
  // Each volume line is followed by its first chapters, indented, and by a line for the rest when
  // v.more is positive.
  for (const PreviewVolume& v : preview(c->file)) {
    lines << QStringLiteral("%1 · %2 章 · %3 字").arg(v.title).arg(v.chapters).arg(v.chars);
    for (const auto& [title, chars] : v.first) lines << QStringLiteral("    %1  %2 字").arg(title).arg(chars);
    if (v.more > 0) lines << QStringLiteral("    ") + v.moreText();
  }
  c->previewLabel->setText(lines.join(QLatin1Char('\n')));
  c->previewLabel->setVisible(!lines.isEmpty());
  QStringList warnings;
  for (const QString& w : c->file.warnings) warnings << QStringLiteral("· ") + w;
  c->warningsLabel->setText(warnings.join(QLatin1Char('\n')));
  c->warningsLabel->setVisible(!warnings.isEmpty());
}

// Clashes are checked only in new-works mode, and only for Ready cards ticked for import. The
// taken titles are every listed work's title plus the effective titles of the other Ready, ticked
// cards; two such cards with the same title each see the other's title as taken, so both show the
// clash row.
void ImportPanel::refreshClashes() {
  for (Card* c : cards_) {
    c->freeTitle.clear();
    bool show = false;
    if (mode_ == Mode::NewWorks && c->state == Card::State::Ready && c->include->isChecked()) {
      QStringList taken;
      for (const WorkInfo& w : works_) taken << w.title;
      for (Card* other : cards_) {
        if (other != c && other->state == Card::State::Ready && other->include->isChecked())
          taken << other->effectiveTitle();
      }
      const titles::FreeTitle free = titles::suggestFreeTitle(c->effectiveTitle(), taken);
      if (free.conflict) {
        show = true;
        c->freeTitle = free.title;
        c->clashText->setText(
            QStringLiteral("已有「%1」，导入后会叫「%2」").arg(c->effectiveTitle(), free.title));
      }
    }
    c->clashRow->setVisible(show);
  }
}

QList<ImportPanel::Card*> ImportPanel::readyCards() const {
  QList<Card*> out;
  for (Card* c : cards_) {
    if (c->state == Card::State::Ready && c->include->isChecked()) out << c;
  }
  return out;
}

// The start button is enabled only when idle with at least one ready card. A pending message takes
// over the footer; otherwise two cards of 300000 characters each total 600000, which is above
// kBigImportChars, so the long-write warning is added.
void ImportPanel::refreshFoot() {
  const QList<Card*> ready = readyCards();
  startButton_->setText(running_ ? QStringLiteral("正在写入…") : QStringLiteral("开始导入"));
  startButton_->setEnabled(!running_ && !ready.isEmpty());
  if (!message_.isEmpty()) {
    foot_->setText(message_);
    return;
  }
  qint64 chars = 0;
  for (Card* c : ready) chars += c->file.chars;
  // Each file is written in one transaction, so a closed window cannot leave half a work.
  QString line;
  if (!ready.isEmpty()) {
    line = QStringLiteral("%1 个文件待导入 · 预计 %2 字 ").arg(ready.size()).arg(chars);
    if (chars > kBigImportChars) line += QStringLiteral("（大书，写入要几十秒，期间别关窗口）");
  }
  foot_->setText(line);
}

// Replaces any pending clear so each message gets the full kMessageMs; the error flag colours the
// footer red until the scheduled clear resets it.
void ImportPanel::setMessage(const QString& text, bool error) {
  message_ = text;
  foot_->setStyleSheet(error ? QStringLiteral("color: #c0392b;") : QString());
  scheduler_.cancel(messageTask_);
  messageTask_ = scheduler_.after(kMessageMs, this, [this] {
    messageTask_ = 0;
    message_.clear();
    foot_->setStyleSheet(QString());
    refreshFoot();
  });
  refreshFoot();
}

QString ImportPanel::message() const { return message_; }

// Items follow the order of ready, so the outcome's doneItems are positions in ready. The write
// runs on this thread while running_ blocks close, reject and a second start; refreshFoot
// beforehand shows the busy text.
void ImportPanel::startImport() {
  const QList<Card*> ready = readyCards();
  if (running_ || ready.isEmpty()) return;
  QList<ImportItem> items;
  for (Card* c : ready) items << ImportItem{c->effectiveTitle(), c->file};
  running_ = true;
  refreshFoot();
  ImportOutcome r;
  if (mode_ == Mode::Append) {
    const int i = workChoice_->currentIndex();
    // An index outside works_ gives an empty WorkInfo, whose empty id and title are passed on as
    // they are.
    const WorkInfo target = i >= 0 && i < works_.size() ? works_.at(i) : WorkInfo{};
    r = writer_.appendTo(target.id, target.title, items);
  } else {
    r = writer_.importNew(items, targetKind());
  }
  running_ = false;
  // Files already written leave the list, so trying again never writes them twice.
  for (int done : r.doneItems) removeCard(ready.at(done));
  setMessage(r.message, !r.ok);
  if (r.ok) Q_EMIT imported(r.workId, r.appended, r.title, r.count);
}

// Ignoring the close while running_ keeps the panel and its cards alive until startImport returns.
void ImportPanel::closeEvent(QCloseEvent* event) {
  if (running_) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

// Escape and the cancel path reach reject(), which, like closeEvent, does nothing during a write.
void ImportPanel::reject() {
  if (!running_) QDialog::reject();
}

}  // namespace penvale::exchange
