/*
 * Builds a modal export dialog whose widgets mirror one PanelChoices value. Every chip, checkbox
 * and button handler updates choices_ and then calls refresh(), which repaints texts, visibility
 * and enabled states from that value plus kind_, the ids and the running and done flags. setWork
 * loads a work and resets the choices, the results and the submission profile read from the
 * key-value store. startExport hands a copy of the document with each chapter's current text, the
 * options and the writer to a background task; its progress and outcome callbacks come back
 * through refresh() and finishExport(). Clipboard copies of a chapter, a volume or the submission
 * card finish in a callback guarded by a QPointer, and the card falls back to a selectable text
 * area when no copy is made.
 */
#include "ui/exchange/export_panel.h"

#include <algorithm>

#include <QButtonGroup>
#include <QCheckBox>
#include <QFocusEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "core/clock.h"

namespace penvale {

using namespace exchange;

namespace {

// Delay passed to the scheduler's after() before showCardMessage's scheduled clear empties the
// card message.
constexpr int kCardMessageMs = 3200;
// Result line that finishExport shows when the outcome is not ok and its stopped flag is set.
const QString kStoppedText = QStringLiteral("导出已停止，没有留下文件");

// Shorthand for turning the UTF-8 narrow literals used throughout this file into QStrings.
QString s(const char* utf8) { return QString::fromUtf8(utf8); }

// The card shown when the clipboard refused it: focus selects it all for a manual copy.
class SelectingTextArea : public QPlainTextEdit {
 public:
  using QPlainTextEdit::QPlainTextEdit;

 protected:
  // The base handler runs first so normal focus handling completes, then the whole card is
  // selected and only the copy key is left for the user.
  void focusInEvent(QFocusEvent* event) override {
    QPlainTextEdit::focusInEvent(event);
    selectAll();
  }
};

// Plain text format keeps titles and other text from being read as rich text, and word wrap lets
// long hints fit the dialog's width.
QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  return l;
}

// The id is an enum value cast to int, so idClicked handlers cast it back and refresh() can find
// the button again with group->button(id); QButtonGroup is exclusive by default, so checking one
// chip unchecks the rest.
QPushButton* chip(const QString& text, QButtonGroup* group, int id, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setCheckable(true);
  group->addButton(b, id);
  return b;
}

QLabel* sectionTitle(const QString& text, QWidget* parent) {
  QLabel* l = plainLabel(text, parent);
  QFont f = l->font();
  f.setBold(true);
  l->setFont(f);
  return l;
}

}  // namespace

// build() must run before refresh(), because refresh() dereferences every widget pointer that
// build() sets; refresh() then paints the default choices before any work is set.
ExportPanel::ExportPanel(ExportPanelServices services, QWidget* parent)
    : QDialog(parent), services_(std::move(services)) {
  setWindowTitle(s("导出"));
  setModal(true);
  setMinimumWidth(560);
  build();
  refresh();
}

ExportPanel::~ExportPanel() {
  // The worker holds copies only, but its writer may point at places owned by the window.
  task_.cancel();
  task_.wait();
  // The scheduled clear captures this, so it is cancelled together with the panel.
  if (cardMessageTask_ && services_.scheduler) services_.scheduler->cancel(cardMessageTask_);
}

// Creates every widget once. Widgets whose text depends on unit() or on the run state (titles_,
// oneFile_, scopeChapter_, copyChapter_, the close and export buttons) are created without text,
// and refresh() fills them in.
void ExportPanel::build() {
  auto* root = new QVBoxLayout(this);

  auto* head = new QHBoxLayout;
  head->addWidget(sectionTitle(s("导出"), this));
  head->addStretch();
  auto* x = new QToolButton(this);
  x->setText(s("×"));
  // Both this × and the close button emit closeRequested before rejecting, so the window learns of
  // the close either way.
  connect(x, &QToolButton::clicked, this, [this] {
    Q_EMIT closeRequested();
    reject();
  });
  head->addWidget(x);
  root->addLayout(head);

  // The preset chips and their note share one widget so refresh() can hide the whole row for
  // non-novel works.
  presetRow_ = new QWidget(this);
  auto* presetBox = new QVBoxLayout(presetRow_);
  presetBox->setContentsMargins(0, 0, 0, 0);
  auto* presetChips = new QHBoxLayout;
  presetChips->addWidget(plainLabel(s("投稿预设"), presetRow_));
  presetGroup_ = new QButtonGroup(this);
  presetChips->addWidget(chip(s("自定义"), presetGroup_, int(Preset::None), presetRow_));
  presetChips->addWidget(chip(s("番茄小说"), presetGroup_, int(Preset::Fanqie), presetRow_));
  presetChips->addWidget(chip(s("起点中文网"), presetGroup_, int(Preset::Qidian), presetRow_));
  presetChips->addStretch();
  presetBox->addLayout(presetChips);
  presetNoteLabel_ = plainLabel(QString(), presetRow_);
  presetBox->addWidget(presetNoteLabel_);
  root->addWidget(presetRow_);
  // applyPreset may change several choices at once, and refresh() then re-checks the format, scope
  // and checkboxes to match.
  connect(presetGroup_, &QButtonGroup::idClicked, this, [this](int id) { choosePreset(Preset(id)); });

  root->addWidget(sectionTitle(s("格式"), this));
  formatGroup_ = new QButtonGroup(this);
  auto* formats = new QHBoxLayout;
  // Each format chip has a hint below it; the ids are ExportFormat values, which refresh() uses to
  // re-check the chosen format.
  const struct {
    ExportFormat format;
    const char* name;
    const char* hint;
  } formatChips[] = {{ExportFormat::Txt, "TXT 纯文本", "投稿、导入平台最通用"},
                     {ExportFormat::Markdown, "Markdown", "带标题层级，适合备份和 Git"},
                     {ExportFormat::Docx, "Word", "宋体小四、首行缩进，可直接打印或给编辑"}};
  for (const auto& f : formatChips) {
    auto* box = new QVBoxLayout;
    box->addWidget(chip(s(f.name), formatGroup_, int(f.format), this));
    box->addWidget(plainLabel(s(f.hint), this));
    formats->addLayout(box);
  }
  root->addLayout(formats);
  connect(formatGroup_, &QButtonGroup::idClicked, this, [this](int id) { chooseFormat(ExportFormat(id)); });

  root->addWidget(sectionTitle(s("范围"), this));
  scopeGroup_ = new QButtonGroup(this);
  auto* scopes = new QHBoxLayout;
  scopes->addWidget(chip(s("整部作品"), scopeGroup_, int(ExportScope::All), this));
  // The volume and chapter chips are kept so refresh() can disable them while their id is empty.
  scopeVolume_ = chip(s(" 当前卷 "), scopeGroup_, int(ExportScope::Volume), this);
  scopes->addWidget(scopeVolume_);
  scopeChapter_ = chip(QString(), scopeGroup_, int(ExportScope::Chapter), this);
  scopes->addWidget(scopeChapter_);
  scopes->addStretch();
  root->addLayout(scopes);
  connect(scopeGroup_, &QButtonGroup::idClicked, this, [this](int id) { chooseScope(ExportScope(id)); });

  // clicked is used rather than toggled, because setChecked calls in refresh() do not emit
  // clicked, so repainting never re-enters these setters.
  titles_ = new QCheckBox(this);
  indent_ = new QCheckBox(s("每段补两个全角空格（投稿标准）"), this);
  oneFile_ = new QCheckBox(this);
  root->addWidget(titles_);
  root->addWidget(indent_);
  root->addWidget(oneFile_);
  connect(titles_, &QCheckBox::clicked, this, &ExportPanel::setIncludeTitles);
  connect(indent_, &QCheckBox::clicked, this, &ExportPanel::setIndent);
  connect(oneFile_, &QCheckBox::clicked, this, &ExportPanel::setOneFilePerChapter);

  root->addWidget(sectionTitle(s("直接贴平台（复制到剪贴板）"), this));
  auto* copies = new QHBoxLayout;
  copyChapter_ = new QPushButton(this);
  copyVolume_ = new QPushButton(s(" 复制本卷正文 "), this);
  copies->addWidget(copyChapter_);
  copies->addWidget(copyVolume_);
  copies->addStretch();
  root->addLayout(copies);
  copyMessage_ = plainLabel(QString(), this);
  root->addWidget(copyMessage_);
  connect(copyChapter_, &QPushButton::clicked, this, &ExportPanel::copyChapter);
  connect(copyVolume_, &QPushButton::clicked, this, &ExportPanel::copyVolume);

  note_ = plainLabel(QString(), this);
  root->addWidget(note_);

  auto* resultRow = new QHBoxLayout;
  result_ = plainLabel(QString(), this);
  resultPath_ = plainLabel(QString(), this);
  // Mouse-selectable so the exported path can be copied out of the label.
  resultPath_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  openFolder_ = new QPushButton(s("打开文件夹"), this);
  resultRow->addWidget(result_);
  resultRow->addWidget(resultPath_, 1);
  resultRow->addWidget(openFolder_);
  root->addLayout(resultRow);
  connect(openFolder_, &QPushButton::clicked, this, &ExportPanel::openFolder);

  auto* cardHead = new QHBoxLayout;
  cardHead->addWidget(sectionTitle(s("投稿资料"), this));
  cardHead->addWidget(plainLabel(s("本机保存，换电脑不跟着走"), this));
  cardHead->addStretch();
  root->addLayout(cardHead);
  auto* form = new QFormLayout;
  const struct {
    const char* label;
    const char* placeholder;
  } fieldDefs[] = {{"笔名", "平台上的作者名"},
                   {"平台", "番茄 / 起点 …"},
                   {"一句话简介", "一句话说清这本书讲什么"},
                   {"标签", "历史 / 穿越 / 权谋（逗号分隔）"},
                   {"联系方式", "QQ / 微信 / 邮箱，给编辑留的"}};
  for (const auto& f : fieldDefs) {
    auto* edit = new QLineEdit(this);
    edit->setPlaceholderText(s(f.placeholder));
    // The panel grows and shrinks as options show and hide; the fields keep a field's height.
    edit->setMinimumHeight(std::max(edit->sizeHint().height(), 30));
    form->addRow(s(f.label), edit);
    // The order of fields_ matches the profile's members (pen, plat, intro, tags, contact);
    // setWork and saveProfile index it by position, so the rows must keep this order.
    fields_.append(edit);
    // textEdited fires only on user edits, so the setText calls in setWork do not write the
    // profile back.
    connect(edit, &QLineEdit::textEdited, this, &ExportPanel::saveProfile);
  }
  root->addLayout(form);
  auto* cardRow = new QHBoxLayout;
  auto* copyCardButton = new QPushButton(s("复制资料卡"), this);
  cardMessage_ = plainLabel(QString(), this);
  cardRow->addWidget(copyCardButton);
  cardRow->addWidget(cardMessage_, 1);
  root->addLayout(cardRow);
  connect(copyCardButton, &QPushButton::clicked, this, &ExportPanel::copyCard);
  // Hidden until no clipboard copy is made; read-only so the card can be selected but not changed.
  cardFallback_ = new SelectingTextArea(this);
  cardFallback_->setReadOnly(true);
  cardFallback_->setVisible(false);
  root->addWidget(cardFallback_);

  auto* foot = new QHBoxLayout;
  foot->addStretch();
  closeButton_ = new QPushButton(this);
  exportButton_ = new QPushButton(this);
  // Default button, so Enter in the dialog starts an export.
  exportButton_->setDefault(true);
  stopButton_ = new QPushButton(s("停止导出"), this);
  foot->addWidget(closeButton_);
  foot->addWidget(stopButton_);
  foot->addWidget(exportButton_);
  root->addLayout(foot);
  connect(closeButton_, &QPushButton::clicked, this, [this] {
    Q_EMIT closeRequested();
    reject();
  });
  connect(exportButton_, &QPushButton::clicked, this, &ExportPanel::startExport);
  connect(stopButton_, &QPushButton::clicked, this, &ExportPanel::stopExport);
}

// The counting word inserted into labels, copy buttons and the card: one word for scripts, the
// chapter word for anything else.
QString ExportPanel::unit() const { return kind_ == WorkKind::Script ? s("集") : s("章"); }

// Drops everything tied to the previous work (choices, preset note, last path, messages, visible
// fallback), then loads the profile under a key built from the work id and title; with no store
// the profile starts empty.
void ExportPanel::setWork(const WorkDoc& doc, WorkKind kind, const QString& workId, const QString& chapterId,
                          const QString& volumeId, ChapterHtmlReader read) {
  doc_ = doc;
  kind_ = kind;
  workId_ = workId;
  chapterId_ = chapterId;
  volumeId_ = volumeId;
  read_ = std::move(read);
  choices_ = PanelChoices{};
  presetNote_.clear();
  exportedPath_.clear();
  done_ = false;
  result_->clear();
  resultPath_->clear();
  copyMessage_->clear();
  cardMessage_->clear();
  cardFallback_->setVisible(false);
  profile_ = services_.kv ? loadSubmitProfile(*services_.kv, submitProfileKey(workId_, doc_.title))
                          : SubmitProfile{};
  const QString values[] = {profile_.pen, profile_.plat, profile_.intro, profile_.tags, profile_.contact};
  // values has five entries and build() creates exactly five fields, so i stays within both.
  for (int i = 0; i < fields_.size(); ++i) fields_[i]->setText(values[i]);
  refresh();
}

// oneFilePerChapter is not copied here; startExport passes it alongside the options.
ExportOptions ExportPanel::options() const {
  ExportOptions o;
  o.format = choices_.format;
  o.scope = choices_.scope;
  o.kind = kind_;
  o.volumeId = volumeId_;
  o.chapterId = chapterId_;
  o.indent = choices_.indent;
  o.includeTitles = choices_.includeTitles;
  return o;
}

// The single place that decides what shows; every handler ends here. Programmatic setChecked does
// not emit clicked or idClicked, so this cannot loop back into the handlers.
void ExportPanel::refresh() {
  const bool novel = kind_ == WorkKind::Novel;
  presetRow_->setVisible(novel);
  // button() returns null for an id with no chip, and the group's check is then left as it was.
  if (auto* b = presetGroup_->button(int(choices_.preset))) b->setChecked(true);
  presetNoteLabel_->setText(presetNote_);
  presetNoteLabel_->setVisible(!presetNote_.isEmpty());
  if (auto* b = formatGroup_->button(int(choices_.format))) b->setChecked(true);
  scopeChapter_->setText(s(" 当前") + unit());
  scopeVolume_->setEnabled(!volumeId_.isEmpty());
  scopeChapter_->setEnabled(!chapterId_.isEmpty());
  if (auto* b = scopeGroup_->button(int(choices_.scope))) b->setChecked(true);
  titles_->setText(s("写入卷 / %1标题").arg(unit()));
  titles_->setChecked(choices_.includeTitles);
  indent_->setVisible(novel);
  indent_->setChecked(choices_.indent);
  oneFile_->setText(s("一%1一个文件（方便按%1发平台）").arg(unit()));
  // Offered only for formats other than Docx and for scopes other than a single chapter.
  oneFile_->setVisible(choices_.format != ExportFormat::Docx && choices_.scope != ExportScope::Chapter);
  oneFile_->setChecked(choices_.oneFilePerChapter);
  copyChapter_->setText(s(" 复制本%1正文 ").arg(unit()));
  copyChapter_->setEnabled(!chapterId_.isEmpty());
  copyVolume_->setEnabled(!volumeId_.isEmpty());
  note_->setText(noteLine(choices_, kind_, unit()));
  openFolder_->setVisible(done_);
  closeButton_->setText(done_ ? s("关闭") : s("取消"));
  // Before the first progress report the busy text carries no number; a report of 42 shows the
  // busy text followed by 42%.
  const QString busy = percent_ > 0 ? s("正在生成… %1%").arg(percent_) : s("正在生成…");
  // Running takes precedence over done, so a second export shows the busy text even after an
  // earlier success.
  exportButton_->setText(running_ ? busy : done_ ? s("再导出一份") : s("导出"));
  exportButton_->setEnabled(!running_);
  // Shown only for runs startExport marked stoppable; once cancel is requested it shows the
  // stopping text and is disabled so it cannot be pressed twice.
  stopButton_->setVisible(running_ && stoppable_);
  stopButton_->setText(task_.cancelled() ? s("正在停止…") : s("停止导出"));
  stopButton_->setEnabled(!task_.cancelled());
}

void ExportPanel::choosePreset(Preset preset) {
  presetNote_ = applyPreset(choices_, preset);
  refresh();
}

void ExportPanel::chooseFormat(ExportFormat format) {
  choices_.format = format;
  refresh();
}

// A scope whose id is missing is ignored and the previous scope kept; refresh() also disables
// those chips.
void ExportPanel::chooseScope(ExportScope scope) {
  if ((scope == ExportScope::Volume && volumeId_.isEmpty()) ||
      (scope == ExportScope::Chapter && chapterId_.isEmpty())) {
    return;
  }
  choices_.scope = scope;
  refresh();
}

void ExportPanel::setIncludeTitles(bool on) {
  choices_.includeTitles = on;
  refresh();
}

void ExportPanel::setIndent(bool on) {
  choices_.indent = on;
  refresh();
}

void ExportPanel::setOneFilePerChapter(bool on) {
  choices_.oneFilePerChapter = on;
  refresh();
}

// Works on a copy, so doc_ keeps the stored content. With a reader set, each chapter's content is
// replaced by what the reader returns, which lets the editor's unsaved text reach the export and
// the clipboard.
WorkDoc ExportPanel::docWithCurrentText() const {
  WorkDoc copy = doc_;
  if (!read_) return copy;
  for (Volume& v : copy.volumes) {
    for (Chapter& ch : v.chapters) ch.content = read_(ch);
  }
  return copy;
}

// Refuses a second run, and refuses when either save function of the writer is empty, showing the
// no-host text. Otherwise it marks the run, falls back to the system time and the shared runner
// when no clock or task runner is given, and starts the export with a fresh copy of the document.
void ExportPanel::startExport() {
  if (running_) return;
  if (!services_.writer.saveFile || !services_.writer.saveBatch) {
    result_->setText(kNoHostExport);
    return;
  }
  const ExportOptions o = options();
  running_ = true;
  percent_ = 0;
  // Stop is offered for batches and for any whole-book export; a volume export that isBatch
  // reports as a single file is not stoppable.
  stoppable_ = isBatch(o, choices_.oneFilePerChapter) || o.scope == ExportScope::All;
  result_->clear();
  resultPath_->clear();
  // Rendering a whole book and writing it take long: a worker gets copies of everything.
  const QDateTime now = services_.clock ? services_.clock->nowLocal() : QDateTime::currentDateTime();
  tasks::BackgroundTasks& runner = services_.tasks ? *services_.tasks : tasks::BackgroundTasks::shared();
  task_ = exportInBackground(
      runner, docWithCurrentText(), o, choices_.oneFilePerChapter, now, services_.writer, this,
      [this](const ExportOutcome& outcome) { finishExport(outcome); },
      [this](int percent) {
        percent_ = percent;
        refresh();
      });
  // Repaints at once so the export button shows the busy text and the stop button appears before
  // any progress arrives.
  refresh();
}

void ExportPanel::stopExport() {
  // Does nothing when idle or already cancelling; running_ stays true until finishExport runs.
  if (!running_ || task_.cancelled()) return;
  task_.cancel();
  refresh();
}

// Clears the run state, then shows one of three results: success records the path, shows it and
// emits exported; a stop shows kStoppedText; other failures get the failure prefix, except the
// no-host text, which is shown as it is.
void ExportPanel::finishExport(const ExportOutcome& outcome) {
  running_ = false;
  percent_ = 0;
  task_ = {};
  if (outcome.ok) {
    done_ = true;
    exportedPath_ = outcome.path;
    result_->setText(s("已导出"));
    resultPath_->setText(exportedPath_);
    Q_EMIT exported(exportedPath_);
  } else if (outcome.stopped) {
    result_->setText(kStoppedText);
  } else {
    result_->setText(outcome.error == kNoHostExport ? outcome.error : s("导出失败：") + outcome.error);
  }
  refresh();
}

void ExportPanel::openFolder() {
  if (!services_.openExportDir) return;
  // An empty failure means the folder opened, and nothing is shown.
  if (const host::Failure f = services_.openExportDir()) result_->setText(s("打开文件夹失败：") + *f);
}

// Builds options from the current choices but with this scope and its id, and renders the current
// text before checking for a clipboard service. The reply comes later, so the callback holds a
// QPointer and does nothing once the panel is gone; n is counted beforehand from the text that was
// sent.
void ExportPanel::copyScope(ExportScope scope, const QString& id) {
  if (id.isEmpty()) return;
  ExportOptions o = options();
  o.scope = scope;
  (scope == ExportScope::Chapter ? o.chapterId : o.volumeId) = id;
  const QString text = clipboardText(docWithCurrentText(), o);
  if (!services_.setClipboard) {
    copyMessage_->setText(s("复制没成功：系统不让我们写剪贴板"));
    return;
  }
  const qsizetype n = nonSpaceCount(text);
  QPointer<ExportPanel> self(this);
  services_.setClipboard(text, [self, n](const host::Failure& f) {
    if (!self) return;
    self->copyMessage_->setText(f ? s("复制没成功：系统不让我们写剪贴板")
                                  : s("已复制 %1 字，去平台后台直接粘贴").arg(n));
  });
}

void ExportPanel::copyChapter() { copyScope(ExportScope::Chapter, chapterId_); }
void ExportPanel::copyVolume() { copyScope(ExportScope::Volume, volumeId_); }

// Rebuilds the profile from all five fields on each keystroke and writes it when a store exists;
// without one the edits live only in profile_.
void ExportPanel::saveProfile() {
  profile_ = {fields_[0]->text(), fields_[1]->text(), fields_[2]->text(), fields_[3]->text(),
              fields_[4]->text()};
  if (services_.kv) saveSubmitProfile(*services_.kv, submitProfileKey(workId_, doc_.title), profile_);
}

// Shows the text now. When a scheduler exists, it replaces any pending clear so the new text gets
// the full kCardMessageMs; with no scheduler the text stays until it is replaced.
void ExportPanel::showCardMessage(const QString& text) {
  cardMessage_->setText(text);
  if (!services_.scheduler) return;
  if (cardMessageTask_) services_.scheduler->cancel(cardMessageTask_);
  cardMessageTask_ = services_.scheduler->after(kCardMessageMs, this, [this] {
    // Reset before clearing so the destructor does not cancel a task that has already run.
    cardMessageTask_ = 0;
    cardMessage_->clear();
  });
}

// The card is built from doc_ and profile_, not from the reader's text. fallback is used both when
// there is no clipboard service and when the write fails; a later successful copy hides the
// fallback area again.
void ExportPanel::copyCard() {
  const QString card = submissionCard(doc_, profile_, unit());
  const auto fallback = [this, card] {
    cardFallback_->setPlainText(card);
    cardFallback_->setVisible(true);
    cardFallback_->setFocus();
    cardFallback_->selectAll();
    showCardMessage(s("剪贴板被别的程序占着：下面这段已选中，Ctrl+C 手抄一次"));
  };
  // Returning the void call ends the method after the fallback.
  if (!services_.setClipboard) return fallback();
  QPointer<ExportPanel> self(this);
  services_.setClipboard(card, [self, fallback](const host::Failure& f) {
    if (!self) return;
    if (f) return fallback();
    self->cardFallback_->setVisible(false);
    self->showCardMessage(s("资料卡已复制，直接贴给编辑"));
  });
}

QString ExportPanel::noteText() const { return note_->text(); }
QString ExportPanel::presetNoteText() const { return presetNote_; }
QString ExportPanel::exportMessage() const { return result_->text(); }
QString ExportPanel::copyMessage() const { return copyMessage_->text(); }
QString ExportPanel::cardMessage() const { return cardMessage_->text(); }
QString ExportPanel::exportButtonText() const { return exportButton_->text(); }
QString ExportPanel::closeButtonText() const { return closeButton_->text(); }
// isHidden reads the widget's own hidden flag, so these answers hold even while the dialog itself
// is not shown.
bool ExportPanel::stopShown() const { return !stopButton_->isHidden(); }
QString ExportPanel::stopButtonText() const { return stopButton_->text(); }
bool ExportPanel::cardFallbackShown() const { return !cardFallback_->isHidden(); }
QString ExportPanel::cardFallbackText() const { return cardFallback_->toPlainText(); }
bool ExportPanel::indentOptionShown() const { return !indent_->isHidden(); }
bool ExportPanel::oneFileOptionShown() const { return !oneFile_->isHidden(); }
// QList::value returns a null pointer for an index outside 0 to 4 instead of asserting.
QLineEdit* ExportPanel::profileField(int index) const { return fields_.value(index); }

}  // namespace penvale
