/*
 * Lets the user edit the saved model access profiles, both text-chat and image ones, in a dialog
 * with a profile list on the side and one form. The form always mirrors a working ModelProfile:
 * loadIntoForm copies a profile into form_ and the controls, formProfile reads the controls back
 * on top of form_, and refreshDerived recomputes titles, status, notes and button visibility from
 * that read-back after each edit. Saving goes through store(), which writes to ProfileStore,
 * reloads form and list and emits saved. Tests and image trials run asynchronously through
 * ModelClient, with busy_ blocking the footer actions until the answer arrives.
 */
#include "ui/ai/model_profiles_panel.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/clock.h"
#include "logic/ai/capability_jobs.h"
#include "logic/ai/model_client.h"
#include "logic/ai/model_errors.h"
#include "logic/ai/profile_store.h"

namespace penvale::ai {

namespace {

// Every user-visible literal passes through here, so the Chinese text in the source is always read
// as UTF-8.
QString s(const char* utf8) { return QString::fromUtf8(utf8); }

// Set once on the dialog in the constructor; most rules pick widgets by object name, so a label's
// colour is chosen by the name given to label(). The first selector writes the namespaced class
// with "--" in place of "::", as Qt style sheets need.
const char* const kStyle = R"(
penvale--ai--ModelProfilesPanel { background: #171614; }
QWidget#formArea, QScrollArea, QScrollArea > QWidget > QWidget { background: #171614; }
QWidget#side { background: #1d1c19; border-right: 1px solid #292723; }
QLabel { color: #bdb9b1; font-size: 13px; }
QLabel#title { color: #e8dcc0; font-size: 20px; }
QLabel#subtitle, QLabel#muted, QLabel#tip { color: #918d85; font-size: 12px; }
QLabel#section { color: #e8dcc0; font-size: 13px; font-weight: bold; padding-top: 6px; }
QLabel#formTitle { color: #e8dcc0; font-size: 16px; }
QLabel#warn { color: #d9a25b; font-size: 12px; }
QLabel#ready, QLabel#dotOk { color: #8fbf7f; }
QLabel#dotIdle { color: #6b675f; }
QLabel#activeName { color: #e8dcc0; }
QLabel#notReady { color: #d9a25b; }
QLabel#failureTitle { color: #e07a6a; font-size: 13px; font-weight: bold; }
QLabel#message { color: #e8dcc0; font-size: 13px; }
QWidget#failureBox { background: #2a1f1c; border: 1px solid #4a2e28; border-radius: 4px; }
QLineEdit, QPlainTextEdit, QSpinBox { background: #201f1c; color: #e8dcc0; border: 1px solid #34312c;
  border-radius: 4px; padding: 4px 6px; selection-background-color: #4a4438; font-size: 13px; }
QLineEdit:focus, QPlainTextEdit:focus, QSpinBox:focus { border-color: #6b6252; }
QPushButton, QToolButton { background: #24231f; color: #bdb9b1; border: 1px solid #34312c; border-radius: 4px;
  padding: 5px 12px; font-size: 13px; }
QPushButton:hover, QToolButton:hover { background: #2c2a25; color: #e8dcc0; }
QPushButton:checked { background: #3a352b; color: #e8dcc0; border-color: #8a7b5c; }
QPushButton:disabled { color: #5c5851; }
QPushButton#primary { background: #8a7b5c; color: #171614; border-color: #8a7b5c; }
QPushButton#primary:disabled { background: #3a352b; color: #6b675f; }
QPushButton#danger { color: #e07a6a; }
QListWidget { background: transparent; border: none; outline: none; }
QListWidget::item { border-bottom: 1px solid #292723; }
QListWidget::item:selected { background: #2a2824; }
QCheckBox { color: #bdb9b1; font-size: 13px; }
QCheckBox::indicator { width: 14px; height: 14px; border: 1px solid #6b6252; background: #201f1c; border-radius: 3px; }
QCheckBox::indicator:checked { background: #c8b68e; border-color: #c8b68e; }
QScrollBar:vertical { background: #1d1c19; width: 10px; margin: 0; }
QScrollBar::handle:vertical { background: #3a372f; border-radius: 4px; min-height: 24px; }
QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
QSlider::groove:horizontal { height: 4px; background: #34312c; border-radius: 2px; }
QSlider::handle:horizontal { width: 12px; margin: -5px 0; background: #c8b68e; border-radius: 6px; }
)";

// No colours of its own: the label's colour follows the theme, a painted ground would not.
QString code(const char* text) {
  // The text is escaped before it is wrapped, so a path holding < or & shows literally; the result
  // only renders in a rich-text label, which is why callers pass plain = false next to it.
  return s("<code>") + QString::fromUtf8(text).toHtmlEscaped() + s("</code>");
}

// plain defaults to true so profile data such as names and model names is never parsed as HTML; an
// empty objectName leaves only the generic QLabel rule. Word wrap is on, and single-line fields
// turn it off afterwards.
QLabel* label(const QString& text, const char* objectName, QWidget* parent, bool plain = true) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QString::fromLatin1(objectName));
  l->setTextFormat(plain ? Qt::PlainText : Qt::RichText);
  l->setWordWrap(true);
  return l;
}

// Two columns fit the longest provider name in the settings window's width.
constexpr int kProviderColumns = 2;

// A flowing row of buttons would need a custom layout; a grid of fixed columns is enough here.
QWidget* buttonGrid(const QList<QPushButton*>& buttons, int columns, QWidget* parent) {
  auto* w = new QWidget(parent);
  auto* grid = new QGridLayout(w);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(6);
  // Row-major placement: with two columns, button 0 goes to (0,0), 1 to (0,1), 2 to (1,0) and 4 to
  // (2,0).
  for (int i = 0; i < buttons.size(); ++i) grid->addWidget(buttons[i], i / columns, i % columns);
  return w;
}

// Used by store() and saveAsNew(), so a blank or whitespace-only name is stored as the provider's
// display label instead.
QString nameOrProvider(const ModelProfile& p) {
  const QString name = p.name.trimmed();
  return name.isEmpty() ? providerLabel(p.provider) : name;
}

}  // namespace

ModelProfilesPanel::ModelProfilesPanel(ProfileStore& profiles, ModelClient& client, KvStore& kv,
                                       const Clock& clock, QWidget* parent)
    : QDialog(parent), profiles_(profiles), client_(client), kv_(kv), clock_(clock) {
  // removeCurrent asks only through confirm_, so replacing this member changes how deletion is
  // confirmed without touching the rest of the dialog.
  confirm_ = [this](const QString& question) {
    return QMessageBox::question(this, s("AI 模型"), question) == QMessageBox::Yes;
  };
  setWindowTitle(s("AI 模型"));
  // Lets the dialog's own background rule in kStyle paint this widget.
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QString::fromUtf8(kStyle));
  resize(1000, 760);
  buildUi();
}

ModelProfilesPanel::~ModelProfilesPanel() = default;

// Builds header, side list, scrolling form and footer once; no values are filled in here, they
// arrive through reload() when the dialog is shown.
void ModelProfilesPanel::buildUi() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  auto* head = new QWidget(this);
  auto* headLayout = new QVBoxLayout(head);
  headLayout->setContentsMargins(24, 18, 24, 12);
  headLayout->setSpacing(4);
  headLayout->addWidget(label(s("AI 模型"), "title", head));
  headLayout->addWidget(
      label(s("BYOK：用自己的 API Key，接 OpenAI 兼容接口。查错 / 续写 / 灵感都走这里配的模型。"), "subtitle",
            head));
  root->addWidget(head);

  auto* body = new QHBoxLayout();
  body->setSpacing(0);
  root->addLayout(body, 1);

  // Side column: the saved profiles.
  auto* side = new QWidget(this);
  side->setObjectName(QStringLiteral("side"));
  side->setAttribute(Qt::WA_StyledBackground);
  side->setFixedWidth(250);
  auto* sideLayout = new QVBoxLayout(side);
  sideLayout->setContentsMargins(12, 12, 12, 12);
  sideLayout->addWidget(label(s("我的接入"), "section", side));
  list_ = new QListWidget(side);
  list_->setFocusPolicy(Qt::NoFocus);
  sideLayout->addWidget(list_, 1);
  auto* add = new QPushButton(s("＋ 新增接入"), side);
  sideLayout->addWidget(add);
  body->addWidget(side);
  // Each list row carries its profile id in Qt::UserRole (set in refreshList); clicking makes that
  // profile active and loads it.
  connect(list_, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { selectProfile(item->data(Qt::UserRole).toString()); });
  connect(add, &QPushButton::clicked, this, &ModelProfilesPanel::newProfile);

  // The form.
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  // The form follows the width it is given; only the height scrolls.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* area = new QWidget(scroll);
  area->setObjectName(QStringLiteral("formArea"));
  auto* col = new QVBoxLayout(area);
  col->setContentsMargins(24, 12, 24, 12);
  col->setSpacing(8);
  scroll->setWidget(area);
  body->addWidget(scroll, 1);

  col->addWidget(label(s("文本服务商"), "section", area));
  QList<QPushButton*> textButtons;
  // Each button stores its key and whether it is an image provider as dynamic properties;
  // refreshDerived reads both, so a text and an image provider sharing a key are never lit
  // together.
  for (const ProviderRow& row : providers()) {
    auto* b = new QPushButton(row.label, area);
    b->setCheckable(true);
    b->setProperty("provider", row.key);
    b->setProperty("image", false);
    connect(b, &QPushButton::clicked, this, [this, key = row.key] { chooseProvider(key); });
    textButtons << b;
  }
  col->addWidget(buttonGrid(textButtons, kProviderColumns, area));
  col->addWidget(
      label(s("都走 OpenAI 兼容接口（") + code("/chat/completions") + s("）。本地 Ollama 也行，key 留空。"),
            "tip", area, false));

  col->addWidget(label(s("出图服务商"), "section", area));
  QList<QPushButton*> imageButtons;
  for (const ProviderRow& row : imageProviders()) {
    auto* b = new QPushButton(row.label, area);
    b->setCheckable(true);
    b->setProperty("provider", row.key);
    b->setProperty("image", true);
    connect(b, &QPushButton::clicked, this, [this, key = row.key] { chooseImageProvider(key); });
    imageButtons << b;
  }
  col->addWidget(buttonGrid(imageButtons, kProviderColumns, area));
  col->addWidget(
      label(s("出图走") + code("/images/generations") + s("。只出一张 2:3 竖图，标题由笺舟自己排。"), "tip",
            area, false));
  // Both groups are checkable but not in an exclusive group, so refreshDerived alone keeps exactly
  // the form's provider checked.
  providerButtons_ = textButtons + imageButtons;

  // Both start empty; refreshDerived writes them depending on whether the form holds a saved
  // profile.
  formTitle_ = label({}, "formTitle", area);
  formSubtitle_ = label({}, "muted", area);
  col->addSpacing(8);
  col->addWidget(formTitle_);
  col->addWidget(formSubtitle_);

  auto* form = new QFormLayout();
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  form->setHorizontalSpacing(14);
  form->setVerticalSpacing(8);
  col->addLayout(form);

  name_ = new QLineEdit(area);
  name_->setObjectName(QStringLiteral("name"));
  name_->setMaxLength(24);
  form->addRow(label(s("名称"), "", area), name_);

  auto* kindRow = new QWidget(area);
  auto* kindLayout = new QHBoxLayout(kindRow);
  kindLayout->setContentsMargins(0, 0, 0, 0);
  kindText_ = new QPushButton(s("文本对话"), kindRow);
  kindImage_ = new QPushButton(s("出图（封面）"), kindRow);
  // These are checkable only for the look: after a click, setKind ends in refreshDerived, which
  // resets both from the form's kind.
  for (auto* b : {kindText_, kindImage_}) {
    b->setCheckable(true);
    kindLayout->addWidget(b);
  }
  kindLayout->addStretch(1);
  form->addRow(label(s("干什么用"), "", area), kindRow);
  connect(kindText_, &QPushButton::clicked, this, [this] { setKind(QStringLiteral("text")); });
  connect(kindImage_, &QPushButton::clicked, this, [this] { setKind(QStringLiteral("image")); });

  enabled_ = new QCheckBox(s("开"), area);
  form->addRow(label(s("启用"), "", area), enabled_);
  // Also fires when loadIntoForm sets the box, but refreshDerived then returns at once because
  // loading_ is set.
  connect(enabled_, &QCheckBox::toggled, this, [this](bool on) {
    enabled_->setText(on ? s("开") : s("关"));
    refreshDerived();
  });

  baseUrl_ = new QLineEdit(area);
  baseUrl_->setPlaceholderText(s("https://…/v1"));
  form->addRow(label(s("接口地址"), "", area), baseUrl_);

  modelLabel_ = label(s("模型"), "", area);
  auto* modelBox = new QWidget(area);
  auto* modelLayout = new QVBoxLayout(modelBox);
  modelLayout->setContentsMargins(0, 0, 0, 0);
  modelLayout->setSpacing(4);
  // One field for two profile members: it edits model for text profiles and imageModel for image
  // ones (see formProfile and loadIntoForm).
  model_ = new QLineEdit(modelBox);
  modelNote_ = label({}, "tip", modelBox, false);
  modelLayout->addWidget(model_);
  modelLayout->addWidget(modelNote_);
  form->addRow(modelLabel_, modelBox);

  auto* keyRow = new QWidget(area);
  auto* keyLayout = new QHBoxLayout(keyRow);
  keyLayout->setContentsMargins(0, 0, 0, 0);
  apiKey_ = new QLineEdit(keyRow);
  apiKey_->setEchoMode(QLineEdit::Password);
  apiKey_->setPlaceholderText(s("sk-… / 方舟的 key"));
  showKey_ = new QToolButton(keyRow);
  showKey_->setText(s("显"));
  keyLayout->addWidget(apiKey_, 1);
  keyLayout->addWidget(showKey_);
  form->addRow(label(s("主 Key"), "", area), keyRow);
  connect(showKey_, &QToolButton::clicked, this, [this] {
    const bool hidden = apiKey_->echoMode() == QLineEdit::Password;
    apiKey_->setEchoMode(hidden ? QLineEdit::Normal : QLineEdit::Password);
    showKey_->setText(hidden ? s("隐") : s("显"));
  });

  backupKeys_ = new QPlainTextEdit(area);
  backupKeys_->setPlaceholderText(s("一行一把，可留空。主 key 被限流或失效时自动换下一把。"));
  backupKeys_->setFixedHeight(64);
  form->addRow(label(s("备用 Key"), "", area), backupKeys_);

  auto* tempRow = new QWidget(area);
  auto* tempLayout = new QHBoxLayout(tempRow);
  tempLayout->setContentsMargins(0, 0, 0, 0);
  temperature_ = new QSlider(Qt::Horizontal, tempRow);
  temperature_->setRange(0, 20);  // steps of 0.05
  temperatureValue_ = label({}, "", tempRow);
  temperatureValue_->setWordWrap(false);
  temperatureValue_->setMinimumWidth(48);
  tempLayout->addWidget(temperature_, 1);
  tempLayout->addWidget(temperatureValue_);
  form->addRow(label(s("温度"), "", area), tempRow);
  // This connection only updates the number beside the slider: slider 14 shows "0.70".
  connect(temperature_, &QSlider::valueChanged, this,
          [this](int v) { temperatureValue_->setText(QString::number(v * 0.05, 'f', 2)); });
  // Output limit of 200 to 8000 tokens in steps of 100; an out-of-range stored value is clamped
  // when loaded.
  maxTokens_ = new QSpinBox(area);
  maxTokens_->setRange(200, 8000);
  maxTokens_->setSingleStep(100);
  // Arrow buttons do not take the dark style; the wheel and the arrow keys still step.
  maxTokens_->setButtonSymbols(QAbstractSpinBox::NoButtons);
  maxTokens_->setFixedWidth(120);
  form->addRow(label(s("最大输出"), "", area), maxTokens_);
  // textRows_ holds the field widgets of the rows that only apply to text profiles; refreshDerived
  // hides those rows through formLayout_ when the form is an image profile.
  textRows_ = {tempRow, maxTokens_};
  formLayout_ = form;

  timeout_ = new QSpinBox(area);
  // 10 to 600 seconds in steps of 10, shown for both kinds.
  timeout_->setRange(10, 600);
  timeout_->setSingleStep(10);
  timeout_->setButtonSymbols(QAbstractSpinBox::NoButtons);
  timeout_->setFixedWidth(120);
  form->addRow(label(s("超时（秒）"), "", area), timeout_);

  status_ = label({}, "", area);
  form->addRow(label(s("状态"), "", area), status_);

  // Typing in any of these, or stepping either spin box, re-runs refreshDerived; the backup key
  // box and the temperature slider are not wired to it.
  for (QLineEdit* e : {name_, baseUrl_, model_, apiKey_})
    connect(e, &QLineEdit::textChanged, this, [this] { refreshDerived(); });
  connect(maxTokens_, &QSpinBox::valueChanged, this, [this] { refreshDerived(); });
  connect(timeout_, &QSpinBox::valueChanged, this, [this] { refreshDerived(); });

  checks_ = label({}, "warn", area);
  col->addWidget(checks_);

  // Stays hidden until showFailure; hidden again by its own button, by newProfile, selectProfile
  // and at the start of each test or image trial.
  failureBox_ = new QWidget(area);
  failureBox_->setObjectName(QStringLiteral("failureBox"));
  failureBox_->setAttribute(Qt::WA_StyledBackground);
  auto* failLayout = new QVBoxLayout(failureBox_);
  failLayout->setContentsMargins(12, 8, 12, 8);
  auto* failHead = new QHBoxLayout();
  failureTitle_ = label({}, "failureTitle", failureBox_);
  auto* dismiss = new QPushButton(s("知道了"), failureBox_);
  failHead->addWidget(failureTitle_, 1);
  failHead->addWidget(dismiss);
  failLayout->addLayout(failHead);
  failureHint_ = label({}, "", failureBox_);
  failureDetail_ = label({}, "muted", failureBox_);
  failLayout->addWidget(failureHint_);
  failLayout->addWidget(failureDetail_);
  col->addWidget(failureBox_);
  failureBox_->hide();
  connect(dismiss, &QPushButton::clicked, failureBox_, &QWidget::hide);

  // Filled from profiles_.keyNotice() in refreshDerived and shown only when that text is
  // non-empty.
  keyNotice_ = label({}, "warn", area);
  col->addWidget(keyNotice_);
  col->addWidget(label(s("Key 只存在这台电脑的本地存储里，不进备份、不上传。换一台电脑要重新填一次。 "
                         "查错和润色会把选中的正文发给你配的模型，介意就别开。"),
                       "muted", area));
  usage_ = label({}, "muted", area);
  col->addWidget(usage_);
  col->addStretch(1);

  // Footer.
  auto* foot = new QWidget(this);
  // Reuses the "side" object name so the footer takes the side column's background and border from
  // the sheet.
  foot->setObjectName(QStringLiteral("side"));
  foot->setAttribute(Qt::WA_StyledBackground);
  auto* footLayout = new QHBoxLayout(foot);
  footLayout->setContentsMargins(24, 10, 24, 12);
  message_ = label({}, "message", foot);
  message_->setWordWrap(false);
  message_->setMinimumWidth(120);
  footLayout->addWidget(message_, 1);
  remove_ = new QPushButton(s("删掉这条"), foot);
  remove_->setObjectName(QStringLiteral("danger"));
  saveAsNew_ = new QPushButton(s("另存为新接入"), foot);
  test_ = new QPushButton(s("测速"), foot);
  saveOnly_ = new QPushButton(s("只保存"), foot);
  saveAndTest_ = new QPushButton(s("保存并验证"), foot);
  saveAndTest_->setObjectName(QStringLiteral("primary"));
  tryImage_ = new QPushButton(s("保存并试出一张"), foot);
  tryImage_->setObjectName(QStringLiteral("primary"));
  // The same six buttons are enabled or disabled together by refreshDerived and setBusy;
  // refreshDerived shows test and save-and-verify only for text and the image trial only for
  // image, and refreshList hides removal when one profile is left.
  for (auto* b : {remove_, saveAsNew_, test_, saveOnly_, saveAndTest_, tryImage_}) footLayout->addWidget(b);
  root->addWidget(foot);
  connect(remove_, &QPushButton::clicked, this, &ModelProfilesPanel::removeCurrent);
  connect(saveAsNew_, &QPushButton::clicked, this, &ModelProfilesPanel::saveAsNew);
  connect(test_, &QPushButton::clicked, this, &ModelProfilesPanel::testOnly);
  connect(saveOnly_, &QPushButton::clicked, this, &ModelProfilesPanel::saveOnly);
  connect(saveAndTest_, &QPushButton::clicked, this, &ModelProfilesPanel::saveAndTest);
  connect(tryImage_, &QPushButton::clicked, this, &ModelProfilesPanel::saveAndTryImage);
}

// Each showing reloads from the store, so edits left unsaved when the dialog was closed are
// dropped and the active profile is shown again.
void ModelProfilesPanel::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  reload();
}

// With no active profile the form starts from defaultProfile().
void ModelProfilesPanel::reload() {
  const std::optional<ModelProfile> active = profiles_.activeProfile();
  loadIntoForm(active.value_or(defaultProfile()));
  refreshList();
}

// Starts from form_ so members with no control (id, kind, provider, lastOkAt, lastLatency, and the
// model member of the other kind) pass through unchanged; an image profile keeps its text model.
// The name is kept untrimmed here, unlike URL, model and keys; nameOrProvider trims it on save.
ModelProfile ModelProfilesPanel::formProfile() const {
  ModelProfile p = form_;
  p.name = name_->text();
  p.enabled = enabled_->isChecked();
  p.baseUrl = baseUrl_->text().trimmed();
  if (p.isImage())
    p.imageModel = model_->text().trimmed();
  else
    p.model = model_->text().trimmed();
  p.apiKey = apiKey_->text().trimmed();
  p.backupKeys = parseBackupKeys(backupKeys_->toPlainText(), p.apiKey);
  // Slider steps to temperature: 14 gives 0.7, 20 gives 1.0.
  p.temperature = temperature_->value() * 0.05;
  p.maxTokens = maxTokens_->value();
  p.timeout = timeout_->value();
  return p;
}

QString ModelProfilesPanel::message() const { return message_->text(); }

// loading_ mutes refreshDerived while each setter below fires its change signal; otherwise the
// first setText would read a mix of old and new controls through formProfile. One refreshDerived
// runs at the end with the whole form in place.
void ModelProfilesPanel::loadIntoForm(const ModelProfile& p) {
  loading_ = true;
  form_ = p;
  name_->setText(p.name);
  enabled_->setChecked(p.enabled);
  enabled_->setText(p.enabled ? s("开") : s("关"));
  baseUrl_->setText(p.baseUrl);
  model_->setText(p.isImage() ? p.imageModel : p.model);
  apiKey_->setText(p.apiKey);
  backupKeys_->setPlainText(p.backupKeys.join(u'\n'));
  // Rounded to the nearest 0.05 step and clamped to the slider's 0–20: 0.73 gives 14.6, so 15,
  // shown "0.75", and saving untouched stores 0.75. The label is set directly because setValue
  // emits nothing when the value does not change.
  temperature_->setValue(qRound(p.temperature / 0.05));
  temperatureValue_->setText(QString::number(temperature_->value() * 0.05, 'f', 2));
  maxTokens_->setValue(p.maxTokens);
  timeout_->setValue(p.timeout);
  loading_ = false;
  refreshDerived();
}

// Same kind: only refreshDerived, which puts the kind buttons back in step. A new kind reloads the
// form so the model field swaps to the other kind's member, and a blank name gets a default for
// the new kind.
void ModelProfilesPanel::setKind(const QString& kind) {
  ModelProfile p = formProfile();
  if (p.kind == kind) return refreshDerived();
  p.kind = kind;
  if (p.name.trimmed().isEmpty()) p.name = p.isImage() ? s("出图接入") : providerLabel(p.provider);
  loadIntoForm(p);
}

// Reads formProfile, not form_, so everything shown follows unsaved edits; skipped while
// loadIntoForm is filling the controls.
void ModelProfilesPanel::refreshDerived() {
  if (loading_) return;
  const ModelProfile p = formProfile();
  const bool image = p.isImage();
  // A profile counts as saved when it has an id; a blank id means a new entry not yet in the
  // store.
  const bool saved = !p.id.isEmpty();

  kindText_->setChecked(!image);
  kindImage_->setChecked(image);
  // A button is checked only when both its image flag and its provider key match the form.
  for (QPushButton* b : std::as_const(providerButtons_))
    b->setChecked(b->property("image").toBool() == image && b->property("provider").toString() == p.provider);

  formTitle_->setText(saved ? s("编辑「") + (p.name.trimmed().isEmpty() ? s("未命名") : p.name.trimmed()) +
                                  s("」")
                            : s("新增一条接入"));
  formSubtitle_->setText(saved ? s("保存会覆盖这一条；不想动原来的，点底部「另存为新接入」")
                               : s("同一台机器可以存多套，切哪套就用哪套"));
  name_->setPlaceholderText(providerLabel(p.provider));

  const auto row = providerRow(p.provider);
  if (image) {
    modelLabel_->setText(s("出图模型"));
    model_->setPlaceholderText(s("服务商给的出图模型名 / 接入点 ID"));
    modelNote_->setText(s("走") + code("/images/generations") + s("（OpenAI 兼容）。方舟要填形如") +
                        code("doubao-seedream-…") + s("的模型或接入点 ID；硅基流动可填") +
                        code("Kwai-Kolors/Kolors") + s("这类。温度、最大输出对出图不起作用。"));
    modelNote_->show();
  } else {
    modelLabel_->setText(s("模型"));
    model_->setPlaceholderText(row && !row->model.isEmpty() ? row->model : s("模型名 / 接入点 ID"));
    // Escaped because modelNote_ is a rich-text label, which in the image case also carries code()
    // markup.
    modelNote_->setText(row ? row->hint.toHtmlEscaped() : QString());
    modelNote_->setVisible(row && !row->hint.isEmpty());
  }
  for (QWidget* w : textRows_) formLayout_->setRowVisible(w, !image);

  // Image status is judged here rather than by profileStatus: the address is checked first, then
  // the image model, and only with both filled does the label switch to the ready name.
  if (image) {
    status_->setObjectName(QStringLiteral("notReady"));
    if (p.baseUrl.isEmpty())
      status_->setText(s("还没填地址"));
    else if (p.imageModel.isEmpty())
      status_->setText(s("还没填出图模型"));
    else {
      status_->setText(s("填好了（没生成过，出第一张时才知道通不通）"));
      status_->setObjectName(QStringLiteral("ready"));
    }
  } else {
    status_->setText(profileStatus(p));
    status_->setObjectName(isProfileReady(p) ? QStringLiteral("ready") : QStringLiteral("notReady"));
  }
  // Changing the object name does not restyle a widget by itself; unpolish and polish make the
  // sheet's #ready or #notReady colour apply now.
  status_->style()->unpolish(status_);
  status_->style()->polish(status_);

  QStringList notes;
  // Each field note is prefixed by its level: a warning sign for "warn", an info sign for anything
  // else.
  for (const FieldNote& n : checkProfileFields(p))
    notes << (n.level == QLatin1String("warn") ? s("⚠ ") : s("ℹ ")) + n.text;
  checks_->setText(notes.join(u'\n'));
  checks_->setVisible(!notes.isEmpty());

  keyNotice_->setText(profiles_.keyNotice());
  keyNotice_->setVisible(!profiles_.keyNotice().isEmpty());

  test_->setVisible(!image);
  saveAndTest_->setVisible(!image);
  tryImage_->setVisible(image);
  // Uses busy_ so a refresh during a running test does not re-enable the buttons setBusy disabled.
  for (auto* b : {remove_, saveAsNew_, test_, saveOnly_, saveAndTest_, tryImage_}) b->setEnabled(!busy_);
}

// Rebuilds every row from the store on each call; each row is a widget placed over an item that
// carries the profile id, and the active one is marked and selected.
void ModelProfilesPanel::refreshList() {
  const QList<ModelProfile> items = profiles_.listProfiles();
  const QString active = profiles_.activeProfileId();
  list_->clear();
  for (const ModelProfile& p : items) {
    auto* item = new QListWidgetItem(list_);
    item->setData(Qt::UserRole, p.id);
    auto* row = new QWidget(list_);
    auto* layout = new QGridLayout(row);
    layout->setContentsMargins(6, 8, 6, 8);
    layout->setHorizontalSpacing(6);
    layout->setVerticalSpacing(2);
    // Colours by name, from the panel's sheet, so that a light theme can move them.
    auto* dot = label(p.lastOkAt ? s("●") : s("○"), p.lastOkAt ? "dotOk" : "dotIdle", row);
    auto* name = label(p.name, p.id == active ? "activeName" : "", row);
    name->setWordWrap(false);
    // For an image profile the line shows the image model, else the text model, else a
    // placeholder; for text, the model or a placeholder.
    QString modelLine =
        p.isImage()
            ? (p.imageModel.isEmpty() ? (p.model.isEmpty() ? s("未填出图模型") : p.model) : p.imageModel)
            : (p.model.isEmpty() ? s("未填模型") : p.model);
    // A measured latency is appended, so a model named m answering in 840 ms reads "m · 840ms".
    if (p.lastLatency) modelLine += s(" · %1ms").arg(*p.lastLatency);
    auto* model = label(modelLine, "muted", row);
    model->setWordWrap(false);
    QStringList tags;
    if (p.isImage()) tags << s("出图");
    auto* tag = label({}, "muted", row);
    // The active row gets the "当前" tag; only other rows show a backup key count, so three backup
    // keys give "+3" with a tooltip.
    if (p.id == active) {
      tags << s("当前");
    } else if (!p.backupKeys.isEmpty()) {
      tags << s("+%1").arg(p.backupKeys.size());
      tag->setToolTip(s("备用 key %1 把").arg(p.backupKeys.size()));
    }
    tag->setText(tags.join(u' '));
    tag->setWordWrap(false);
    layout->addWidget(dot, 0, 0);
    layout->addWidget(name, 0, 1);
    layout->addWidget(tag, 0, 2, Qt::AlignRight);
    layout->addWidget(model, 1, 1, 1, 2);
    layout->setColumnStretch(1, 1);
    // The size hint comes from the two-line row widget so the item is not cut to a default
    // single-line height.
    item->setSizeHint(row->sizeHint());
    list_->setItemWidget(item, row);
    if (p.id == active) item->setSelected(true);
  }
  // removeCurrent also reports a refused removal as the keep-at-least-one case.
  remove_->setVisible(items.size() > 1);

  // Counts come from kv_ and clock_; the day's count is added only when it is above zero.
  const UsageStats u = usageStats(kv_, clock_);
  QString usage = s("本机 AI 用量：%1 次，成功 %2 次").arg(u.total).arg(u.ok);
  if (u.today > 0) usage += s("；今天 %1 次").arg(u.today);
  usage_->setText(usage + s("。记录只在本地，不上云。"));
}

// While busy both primary buttons show busyText when one is given; leaving busy restores their
// normal labels and enables all six buttons.
void ModelProfilesPanel::setBusy(bool busy, const QString& busyText) {
  busy_ = busy;
  saveAndTest_->setText(busy && !busyText.isEmpty() ? busyText : s("保存并验证"));
  tryImage_->setText(busy && !busyText.isEmpty() ? busyText : s("保存并试出一张"));
  for (auto* b : {remove_, saveAsNew_, test_, saveOnly_, saveAndTest_, tryImage_}) b->setEnabled(!busy);
}

void ModelProfilesPanel::setMessage(const QString& text) { message_->setText(text); }

// describeModelError turns the raw error string into the title, hint and detail shown in the box.
void ModelProfilesPanel::showFailure(const QString& error) {
  const ModelErrorInfo info = describeModelError(error);
  failureTitle_->setText(info.title);
  failureHint_->setText(info.hint);
  failureDetail_->setText(info.detail);
  failureBox_->show();
}

// Fills a blank name, and only for a tested save stamps the current time and the latency; then the
// form and list are reloaded from what the store returns, so callers see the stored version, and
// saved is emitted with it.
ModelProfile ModelProfilesPanel::store(ModelProfile p, bool tested, qint64 latencyMs) {
  p.name = nameOrProvider(p);
  if (tested) {
    p.lastOkAt = clock_.nowMs();
    p.lastLatency = latencyMs;
  }
  const ModelProfile saved = profiles_.saveProfile(p);
  loadIntoForm(saved);
  refreshList();
  Q_EMIT this->saved(saved);
  return saved;
}

// A blank, enabled default with an empty name so the name placeholder shows the provider label;
// nothing reaches the store until a save button is pressed.
void ModelProfilesPanel::newProfile() {
  ModelProfile p = defaultProfile();
  p.enabled = true;
  p.name.clear();
  failureBox_->hide();
  loadIntoForm(p);
  setMessage({});
}

void ModelProfilesPanel::chooseProvider(const QString& key) {
  const auto row = providerRow(key);
  if (!row) return;
  ModelProfile p = formProfile();
  // Only a saved profile with another provider gets a fresh form; an unsaved form, or the same
  // provider again, is edited in place.
  if (!p.id.isEmpty() && p.provider != key) {
    // A saved profile keeps its provider; another one starts a profile of its own.
    ModelProfile fresh = defaultProfile();
    fresh.enabled = true;
    fresh.provider = key;
    fresh.baseUrl = row->baseUrl;
    fresh.model = row->model;
    fresh.name = row->label;
    loadIntoForm(fresh);
    setMessage(s("已新建一条「") + fresh.name + s("」，原来的接入没动；填好 key 再保存。"));
    return;
  }
  // Picking a text provider also turns an image form into a text one; the row's URL and model
  // overwrite the form only when the row has them, so a typed URL survives a provider without a
  // default.
  p.kind = QStringLiteral("text");
  p.provider = key;
  if (!row->baseUrl.isEmpty()) p.baseUrl = row->baseUrl;
  if (!row->model.isEmpty()) p.model = row->model;
  if (p.name.trimmed().isEmpty()) p.name = row->label;
  loadIntoForm(p);
}

// The image row is found by scanning imageProviders; with duplicate keys the last match wins.
void ModelProfilesPanel::chooseImageProvider(const QString& key) {
  std::optional<ProviderRow> row;
  for (const ProviderRow& r : imageProviders())
    if (r.key == key) row = r;
  if (!row) return;
  ModelProfile p = formProfile();
  p.kind = QStringLiteral("image");
  p.provider = key;
  // The image model always starts empty for the newly chosen image provider.
  p.imageModel.clear();
  if (!row->baseUrl.isEmpty()) p.baseUrl = row->baseUrl;
  // The name is replaced when blank or still the default that setKind gives image profiles.
  if (p.name.trimmed().isEmpty() || p.name.trimmed() == s("出图接入")) p.name = row->label;
  loadIntoForm(p);
}

// Ignored while busy or when the store refuses to activate the id; the form then loads the
// matching profile and the list is rebuilt to move the active mark.
void ModelProfilesPanel::selectProfile(const QString& id) {
  if (busy_ || !profiles_.setActiveProfile(id)) return;
  for (const ModelProfile& p : profiles_.listProfiles())
    if (p.id == id) loadIntoForm(p);
  failureBox_->hide();
  setMessage({});
  refreshList();
}

void ModelProfilesPanel::saveOnly() {
  if (busy_) return;
  // Not stamped as tested, but a success time from an earlier test survives because formProfile
  // copies it from form_, which decides between the two messages.
  const ModelProfile saved = store(formProfile(), false);
  setMessage(saved.lastOkAt ? s("已保存") : s("已保存（还没验证过能不能连）"));
}

void ModelProfilesPanel::saveAsNew() {
  if (busy_) return;
  ModelProfile p = formProfile();
  // With the id cleared the store takes it as a new profile; a name "A" becomes "A 副本" and the
  // original stays as it was.
  p.name = nameOrProvider(p) + s(" 副本");
  p.id.clear();
  store(p, false);
  setMessage(s("已另存为新接入，原来那条没动。"));
}

void ModelProfilesPanel::removeCurrent() {
  if (busy_) return;
  const ModelProfile p = formProfile();
  const QString name = p.name.trimmed().isEmpty() ? s("这条接入") : p.name.trimmed();
  // The question comes before the id check, so an unsaved form is confirmed and then gets the
  // keep-at-least-one message.
  if (!confirm_(s("删掉「") + name + s("」？key 也会一起从本机抹掉。"))) return;
  if (p.id.isEmpty() || !profiles_.removeProfile(p.id)) {
    setMessage(s("至少要留一条"));
    return;
  }
  const QList<ModelProfile> rest = profiles_.listProfiles();
  // The form falls back to the first remaining profile, or a default when none is left, and saved
  // is emitted with that first profile.
  loadIntoForm(rest.value(0, defaultProfile()));
  refreshList();
  setMessage({});
  if (!rest.isEmpty()) Q_EMIT saved(rest.front());
}

// Pings with the form's current values forced enabled, so a disabled or unsaved profile can be
// tested without saving. The QPointer guard makes the callback do nothing if the dialog is gone by
// the time the answer arrives; busy is cleared before either branch.
void ModelProfilesPanel::runTest(std::function<void(qint64 ms)> onSuccess,
                                 std::function<void(const QString& title)> onFailure) {
  ModelProfile p = formProfile();
  p.enabled = true;
  setBusy(true, s("正在连…"));
  setMessage(s("正在连…"));
  failureBox_->hide();
  client_.pingModel(p, [guard = QPointer<ModelProfilesPanel>(this), onSuccess,
                        onFailure](const host::Result<PingAnswer>& r) {
    if (!guard) return;
    guard->setBusy(false);
    if (!r) {
      guard->showFailure(r.error());
      const QString title = describeModelError(r.error()).title;
      guard->setMessage(title);
      if (onFailure) onFailure(title);
      return;
    }
    const PingAnswer a = r.value();
    guard->setMessage(s("通了 · %1ms · 模型回「").arg(a.ms) + (a.reply.isEmpty() ? s("(空)") : a.reply) +
                      s("」"));
    if (onSuccess) onSuccess(a.ms);
  });
}

void ModelProfilesPanel::testOnly() {
  if (busy_) return;
  runTest(
      [this](qint64 ms) {
        // A successful speed test also saves the form with its latency, and the ping result
        // message is put back after store; a failed one saves nothing.
        const QString msg = message();
        store(formProfile(), true, ms);
        setMessage(msg);
      },
      {});
}

void ModelProfilesPanel::saveAndTest() {
  if (busy_) return;
  runTest(
      [this](qint64 ms) {
        // The success path stores the profile and appends "已保存" to the ping result; the failure
        // path keeps the error title and points to the save-only button.
        const QString msg = message();
        store(formProfile(), true, ms);
        setMessage(msg + s(" · 已保存"));
      },
      [this](const QString& title) { setMessage(title + s(" —— 也可以点「只保存」，以后再说")); });
}

// Sends a fixed test prompt at 1024x1024 with the form as it stands; the profile is saved only if
// an image comes back.
void ModelProfilesPanel::saveAndTryImage() {
  if (busy_) return;
  ModelProfile p = formProfile();
  setBusy(true, s("正在…"));
  setMessage(s("正在试出一张…"));
  failureBox_->hide();
  client_.generateImage(
      p, s("一张极简的纯色渐变测试图，无文字、无人物"), s("1024x1024"),
      [guard = QPointer<ModelProfilesPanel>(this)](const host::Result<ImageAnswer>& r) {
        if (!guard) return;
        guard->setBusy(false);
        if (!r) {
          guard->showFailure(r.error());
          guard->setMessage(describeModelError(r.error()).title + s(" —— 也可以点「只保存」，以后再说"));
          return;
        }
        // The form is read again at answer time, so edits typed into the still-enabled fields
        // while waiting are what gets saved.
        guard->store(guard->formProfile(), true, r.value().ms);
        guard->setMessage(s("出图通了 · %1ms · 已保存").arg(r.value().ms));
      });
}

}  // namespace penvale::ai
