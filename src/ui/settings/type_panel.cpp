/*
 * Builds the typography and appearance panel as a two-column grid of labelled rows, then keeps
 * every control in step with `Preferences`. Each control's change goes through `edit`, which
 * copies the current settings, changes one field and writes the whole set back.
 * `Preferences::settingsChanged` drives `refresh`, which writes the stored values into every
 * control with their signals blocked, so neither a change made elsewhere nor the panel's own edit
 * comes back as a second edit. The step buttons live in `steps_` under a key made of the control
 * name and direction. The constructor hides the script symbols with `setKind("novel")` and fills
 * the controls with a first `refresh`.
 */
#include "ui/settings/type_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cmath>

#include "core/log.h"
#include "logic/workspace/settings.h"
#include "logic/workspace/type_rules.h"

namespace penvale {

namespace tr = typerules;

namespace {

// Small wrapping hint label; the object name "note" lets the application sheet style it, and plain
// text keeps the string from being read as rich text.
QLabel* note(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QStringLiteral("note"));
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  return l;
}

// Checkable option button used for presets, scale and theme choices; its checked state is set by
// `refresh` from the settings. With auto-default off, focusing it never makes it the default
// button, so Enter does not click it.
QPushButton* chip(const QString& text, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QStringLiteral("chip"));
  b->setCheckable(true);
  b->setCursor(Qt::PointingHandCursor);
  b->setAutoDefault(false);
  return b;
}

// The page step equals the single step, so clicking the groove moves one step rather than a larger
// jump.
QSlider* slider(int min, int max, int step, QWidget* parent) {
  auto* s = new QSlider(Qt::Horizontal, parent);
  s->setRange(min, max);
  s->setSingleStep(step);
  s->setPageStep(step);
  s->setMinimumWidth(160);
  return s;
}

}  // namespace

TypePanel::TypePanel(Preferences& prefs, QWidget* parent) : QWidget(parent), prefs_(prefs) {
  setObjectName(QStringLiteral("typePanel"));
  // Default picker: a file dialog that returns an empty string when cancelled; `setImagePicker`
  // replaces it.
  pickImage_ = [this] {
    return QFileDialog::getOpenFileName(this, QStringLiteral("选择背景图片"), {},
                                        QStringLiteral("图片 (*.png *.jpg *.jpeg *.webp *.bmp *.gif)"));
  };
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(16);
  grid->setVerticalSpacing(14);
  grid->setColumnStretch(1, 1);
  int row = 0;
  // Captures `row` by reference and advances it, so rows appear in the order they are added.
  auto addRow = [&](const QString& title, QLayout* content) {
    auto* l = new QLabel(title, this);
    l->setObjectName(QStringLiteral("rowLabel"));
    grid->addWidget(l, row, 0, Qt::AlignTop | Qt::AlignLeft);
    grid->addLayout(content, row, 1);
    ++row;
  };
  // Registers the button under `control` followed by the signed direction, for example "size-1"
  // and "size1". The public `stepButton` looks buttons up under the same key.
  auto stepButton = [&](const QString& control, int direction) {
    auto* b = new QPushButton(direction < 0 ? QStringLiteral("−") : QStringLiteral("＋"), this);
    b->setObjectName(QStringLiteral("stepButton"));
    b->setAutoDefault(false);
    b->setFixedWidth(34);
    connect(b, &QPushButton::clicked, this, [this, control, direction] { stepBy(control, direction); });
    steps_.insert(control + QString::number(direction), b);
    return b;
  };
  // The first three widgets keep their natural width and the fourth, the slider, takes the rest of
  // the line.
  auto line = [](QWidget* a, QWidget* b, QWidget* c, QWidget* d) {
    auto* h = new QHBoxLayout;
    h->setSpacing(6);
    for (QWidget* w : {a, b, c}) h->addWidget(w);
    h->addWidget(d, 1);
    return h;
  };

  font_ = new QComboBox(this);
  font_->addItems(fontLabels());
  font_->setMinimumWidth(180);
  auto* fontRow = new QHBoxLayout;
  fontRow->addWidget(font_);
  fontRow->addStretch(1);
  addRow(QStringLiteral("字体"), fontRow);

  size_ = new QSpinBox(this);
  // The spin box and the slider share `tr::kSize`'s range, and the slider moves one pixel per
  // step.
  size_->setRange(int(tr::kSize.min), int(tr::kSize.max));
  size_->setSuffix(QStringLiteral(" px"));
  sizeSlider_ = slider(int(tr::kSize.min), int(tr::kSize.max), 1, this);
  addRow(QStringLiteral("字号"), line(stepButton(QStringLiteral("size"), -1), size_,
                                      stepButton(QStringLiteral("size"), 1), sizeSlider_));

  line_ = new QDoubleSpinBox(this);
  line_->setRange(tr::kLine.min, tr::kLine.max);
  line_->setSingleStep(tr::kLine.step);
  line_->setDecimals(2);
  line_->setSuffix(QStringLiteral(" 倍"));
  // This slider works in hundredths of the line height: position 165 becomes 1.65 in its handler.
  // Its 140–280 range is fixed here rather than read from `tr::kLine`.
  lineSlider_ = slider(140, 280, 5, this);
  addRow(QStringLiteral("行高"), line(stepButton(QStringLiteral("line"), -1), line_,
                                      stepButton(QStringLiteral("line"), 1), lineSlider_));

  width_ = new QSpinBox(this);
  width_->setRange(kPageWidthMin, kPageWidthMax);
  width_->setSingleStep(tr::kWidthFieldStep);
  width_->setSuffix(QStringLiteral(" px"));
  widthSlider_ = slider(kPageWidthMin, kPageWidthMax, tr::kWidthFieldStep, this);
  auto* widthBox = new QVBoxLayout;
  widthBox->setSpacing(8);
  widthBox->addLayout(line(stepButton(QStringLiteral("width"), -1), width_,
                           stepButton(QStringLiteral("width"), 1), widthSlider_));
  auto* presetRow = new QHBoxLayout;
  presetRow->setSpacing(6);
  // Each preset chip shows its label and pixel value and writes that width directly, without going
  // through `clampPageWidth`.
  for (const tr::Choice& p : tr::widthPresets()) {
    auto* b = chip(QStringLiteral("%1 %2").arg(p.label).arg(int(p.value)), this);
    connect(b, &QPushButton::clicked, this,
            [this, v = int(p.value)] { edit([v](AppSettings& s) { s.width = v; }); });
    presets_ << b;
    presetRow->addWidget(b);
  }
  presetRow->addStretch(1);
  widthBox->addLayout(presetRow);
  widthBox->addWidget(note(QStringLiteral("也可以在正文右边界直接拖"), this));
  addRow(QStringLiteral("行宽"), widthBox);

  gap_ = new QCheckBox(QStringLiteral("段间空行"), this);
  indent_ = new QCheckBox(QStringLiteral("首行缩进"), this);
  auto* paraRow = new QHBoxLayout;
  paraRow->addWidget(gap_);
  paraRow->addSpacing(16);
  paraRow->addWidget(indent_);
  paraRow->addStretch(1);
  addRow(QStringLiteral("段落"), paraRow);

  quotes_ = new QCheckBox(QStringLiteral("引号自动配对（敲一次出前后一对）"), this);
  auto* habits = new QVBoxLayout;
  habits->setSpacing(6);
  habits->addWidget(quotes_);
  habits->addWidget(note(
      QStringLiteral(
          "打半角 \" 自动变 “ ”、' 变 ‘ ’：一次敲出前后一对，光标停在中间，打到句末再按引号会直接跳出去；"
          "空引号按退格一次删两个。输入法直接上屏的全角开引号也会自动补后引号。"),
      this));
  addRow(QStringLiteral("写作习惯"), habits);

  auto* scaleBox = new QVBoxLayout;
  scaleBox->setSpacing(8);
  auto* scaleRow = new QHBoxLayout;
  scaleRow->setSpacing(6);
  // The label shows the factor as a percent: a value of 1.25 reads "125%".
  for (const tr::Choice& c : tr::uiScaleChips()) {
    auto* b = chip(QStringLiteral("%1 %2%").arg(c.label).arg(std::lround(c.value * 100)), this);
    connect(b, &QPushButton::clicked, this,
            [this, v = c.value] { edit([v](AppSettings& s) { s.uiScale = v; }); });
    scaleChips_ << b;
    scaleRow->addWidget(b);
  }
  scaleRow->addStretch(1);
  scaleBox->addLayout(scaleRow);
  scaleBox->addWidget(note(
      QStringLiteral("只放大菜单、侧栏、工作台等界面文字；正文字号用上面的「字号」单独调，两者互不影响。"),
      this));
  addRow(QStringLiteral("界面字号"), scaleBox);

  auto* bgBox = new QVBoxLayout;
  bgBox->setSpacing(8);
  auto* themeRow = new QHBoxLayout;
  themeRow->setSpacing(6);
  // Theme chips do not go through `edit`. The whole settings pass through `tr::withTheme` with the
  // chip's key, so the chip's effect is whatever that function sets.
  for (const tr::ThemeChip& t : tr::themeChips()) {
    auto* b = chip(t.label, this);
    const ThemeColors c = themeColors(t.key);
    // Each chip wears its own page colours.
    b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; }"
                                    "QPushButton:checked { border: 2px solid #8fc1a6; }")
                         .arg(c.bg, c.fg, c.line));
    connect(b, &QPushButton::clicked, this,
            [this, key = t.key] { prefs_.setSettings(tr::withTheme(prefs_.settings(), key)); });
    themeChips_ << b;
    themeRow->addWidget(b);
  }
  themeRow->addStretch(1);
  bgBox->addLayout(themeRow);
  auto* imageRow = new QHBoxLayout;
  pickImageBtn_ = new QPushButton(this);
  pickImageBtn_->setAutoDefault(false);
  clearImageBtn_ = new QPushButton(QStringLiteral("清除"), this);
  clearImageBtn_->setAutoDefault(false);
  connect(pickImageBtn_, &QPushButton::clicked, this, [this] {
    // An empty picker and a cancelled dialog both give an empty path, and nothing changes.
    const QString path = pickImage_ ? pickImage_() : QString();
    if (!path.isEmpty()) useBackgroundFile(path);
  });
  // Clearing stores an empty image. The next `refresh` then hides the clear button and the mask
  // row and restores the "选择背景图片" text.
  connect(clearImageBtn_, &QPushButton::clicked, this, [this] { prefs_.setBackgroundImage({}); });
  imageRow->addWidget(pickImageBtn_);
  imageRow->addWidget(clearImageBtn_);
  imageRow->addStretch(1);
  bgBox->addLayout(imageRow);
  // The mask controls sit in their own widget so `refresh` can show or hide them as one unit.
  maskRow_ = new QWidget(this);
  auto* maskLay = new QHBoxLayout(maskRow_);
  maskLay->setContentsMargins(0, 0, 0, 0);
  maskLay->addWidget(new QLabel(QStringLiteral("图片遮罩"), maskRow_));
  mask_ = slider(0, 90, 5, maskRow_);
  maskLay->addWidget(mask_, 1);
  maskText_ = new QLabel(maskRow_);
  maskText_->setMinimumWidth(40);
  maskLay->addWidget(maskText_);
  bgBox->addWidget(maskRow_);
  addRow(QStringLiteral("背景"), bgBox);

  // This row is built by hand instead of with `addRow` because `setKind` has to hide both its
  // label and its box.
  symbolsBox_ = new QWidget(this);
  auto* symLay = new QVBoxLayout(symbolsBox_);
  symLay->setContentsMargins(0, 0, 0, 0);
  symLay->setSpacing(6);
  symbols_ = new QPlainTextEdit(symbolsBox_);
  symbols_->setPlaceholderText(
      QStringLiteral("每行一个，会加到正文下方符号条的末尾，例：字幕卡、闪回、画外音"));
  symbols_->setFixedHeight(90);
  symLay->addWidget(symbols_);
  symLay->addWidget(note(QStringLiteral("默认已有 △ ： （） 【】 「」 （OS）（VO） —— …… ·"), symbolsBox_));
  symbolsLabel_ = new QLabel(QStringLiteral("剧本符号"), this);
  symbolsLabel_->setObjectName(QStringLiteral("rowLabel"));
  grid->addWidget(symbolsLabel_, row, 0, Qt::AlignTop | Qt::AlignLeft);
  grid->addWidget(symbolsBox_, row, 1);
  ++row;

  reset_ = new QPushButton(QStringLiteral("恢复默认"), this);
  reset_->setAutoDefault(false);
  // Reset goes straight to `Preferences`. The controls then follow through `settingsChanged`, like
  // any other change.
  connect(reset_, &QPushButton::clicked, &prefs_, &Preferences::resetSettings);
  auto* foot = new QHBoxLayout;
  foot->addWidget(reset_);
  foot->addStretch(1);
  grid->addLayout(foot, row, 0, 1, 2);
  ++row;
  // The empty row under the footer takes the spare height, so the rows stay packed at the top.
  grid->setRowStretch(row, 1);

  connect(font_, &QComboBox::currentTextChanged, this,
          [this](const QString& f) { edit([f](AppSettings& s) { s.font = f; }); });
  // Shared by the spin box and the slider; the int each one sends becomes a double and is clamped
  // and rounded against `tr::kSize`.
  auto setSize = [this](double v) { edit([v](AppSettings& s) { s.size = tr::clampRound(tr::kSize, v); }); };
  connect(size_, &QSpinBox::valueChanged, this, setSize);
  connect(sizeSlider_, &QSlider::valueChanged, this, setSize);
  connect(line_, &QDoubleSpinBox::valueChanged, this,
          [this](double v) { edit([v](AppSettings& s) { s.line = tr::clampRound(tr::kLine, v); }); });
  connect(lineSlider_, &QSlider::valueChanged, this,
          [this](int v) { edit([v](AppSettings& s) { s.line = tr::clampRound(tr::kLine, v / 100.0); }); });
  auto setWidth = [this](int v) { edit([v](AppSettings& s) { s.width = clampPageWidth(v); }); };
  connect(width_, &QSpinBox::valueChanged, this, setWidth);
  connect(widthSlider_, &QSlider::valueChanged, this, setWidth);
  connect(gap_, &QCheckBox::toggled, this,
          [this](bool on) { edit([on](AppSettings& s) { s.paraGap = on; }); });
  connect(indent_, &QCheckBox::toggled, this,
          [this](bool on) { edit([on](AppSettings& s) { s.indent = on; }); });
  connect(quotes_, &QCheckBox::toggled, this,
          [this](bool on) { edit([on](AppSettings& s) { s.smartQuotes = on; }); });
  connect(mask_, &QSlider::valueChanged, this,
          [this](int v) { edit([v](AppSettings& s) { s.bgMask = tr::clampRound(tr::kMask, v / 100.0); }); });
  // The text is parsed into a list on every keystroke, and the list is stored whole.
  connect(symbols_, &QPlainTextEdit::textChanged, this, [this] {
    const QStringList list = tr::scriptSymbolsFrom(symbols_->toPlainText());
    edit([list](AppSettings& s) { s.scriptSymbols = list; });
  });
  // This includes changes made by the panel's own `edit` calls; `refresh` blocks signals, so
  // following them does not feed back.
  connect(&prefs_, &Preferences::settingsChanged, this, &TypePanel::refresh);
  // The script symbols stay hidden until `setKind("script")` is called.
  setKind(QStringLiteral("novel"));
  refresh();
}

// Read-modify-write of the whole settings, so one control changes only its own field. The write
// goes through `setSettings`, whose change signal `refresh` follows.
template <typename F>
void TypePanel::edit(F&& change) {
  AppSettings s = prefs_.settings();
  change(s);
  prefs_.setSettings(s);
}

// Any kind other than "script" hides the symbols row and its label.
void TypePanel::setKind(const QString& kind) {
  const bool script = kind == QLatin1String("script");
  symbolsBox_->setVisible(script);
  symbolsLabel_->setVisible(script);
}

// An unknown control or direction finds no key and returns null.
QPushButton* TypePanel::stepButton(const QString& control, int direction) const {
  return steps_.value(control + QString::number(direction));
}

// Steps from the stored value rather than the field's text, by `direction` through `tr::step` and
// the control's range. Width is truncated to an int after stepping. An unknown control name does
// nothing.
void TypePanel::stepBy(const QString& control, int direction) {
  const AppSettings& now = prefs_.settings();
  if (control == u"size")
    edit([&](AppSettings& s) { s.size = tr::step(tr::kSize, now.size, direction); });
  else if (control == u"line")
    edit([&](AppSettings& s) { s.line = tr::step(tr::kLine, now.line, direction); });
  else if (control == u"width")
    edit([&](AppSettings& s) { s.width = int(tr::step(tr::kWidth, now.width, direction)); });
}

// Auto-transform applies the picture's orientation metadata before encoding. An empty data URL
// counts as failure: a warning is logged and the settings stay unchanged.
bool TypePanel::useBackgroundFile(const QString& path) {
  QImageReader reader(path);
  reader.setAutoTransform(true);
  const QString url = tr::backgroundDataUrl(reader.read());
  if (url.isEmpty()) {
    qCWarning(lcUi).noquote() << "[bg] 图片处理失败";
    return false;
  }
  prefs_.setBackgroundImage(url);
  return true;
}

void TypePanel::refresh() {
  const AppSettings& s = prefs_.settings();
  // The panel shows the settings; none of this is an edit of the author's.
  const QList<QObject*> quiet = {font_,        size_, sizeSlider_, line_,   lineSlider_, width_,
                                 widthSlider_, gap_,  indent_,     quotes_, mask_,       symbols_};
  // `QSignalBlocker` cannot be copied, so each one is held through a shared pointer. All of them
  // unblock together when the list goes out of scope at the end of `refresh`.
  QList<std::shared_ptr<QSignalBlocker>> blockers;
  for (QObject* o : quiet) blockers << std::make_shared<QSignalBlocker>(o);
  // A font the combo box does not list leaves its current selection as it is.
  if (font_->findText(s.font) >= 0) font_->setCurrentText(s.font);
  size_->setValue(int(std::lround(s.size)));
  sizeSlider_->setValue(int(std::lround(s.size)));
  line_->setValue(s.line);
  // The slider is in hundredths: 1.65 becomes 165. A value outside 140–280 is clamped by the
  // slider itself.
  lineSlider_->setValue(int(std::lround(s.line * 100)));
  width_->setValue(s.width);
  widthSlider_->setValue(s.width);
  // Exactly one preset is checked when the index matches a chip; any other index leaves every
  // preset unchecked.
  const int preset = tr::chosenWidthPreset(s.width);
  for (int i = 0; i < presets_.size(); ++i) presets_[i]->setChecked(i == preset);
  gap_->setChecked(s.paraGap);
  indent_->setChecked(s.indent);
  quotes_->setChecked(s.smartQuotes);
  const int scale = tr::chosenScaleChip(s.uiScale);
  for (int i = 0; i < scaleChips_.size(); ++i) scaleChips_[i]->setChecked(i == scale);
  const QList<tr::ThemeChip> themes = tr::themeChips();
  // `themeChips_` was built from the same `tr::themeChips()` list in the same order, so index `i`
  // names the same key here.
  for (int i = 0; i < themeChips_.size(); ++i)
    themeChips_[i]->setChecked(tr::themeChipChosen(themes[i].key, s.bg));
  // Whether a background image is set decides the pick button's text and whether the clear button
  // and the mask row are shown.
  const bool image = !s.bgImage.isEmpty();
  pickImageBtn_->setText(image ? QStringLiteral("更换图片") : QStringLiteral("选择背景图片"));
  clearImageBtn_->setVisible(image);
  maskRow_->setVisible(image);
  // The mask is stored as a fraction and shown in percent: 0.35 sets the slider to 35.
  mask_->setValue(int(std::lround(s.bgMask * 100)));
  maskText_->setText(tr::percentText(s.bgMask));
  // Rewriting the text while the author types in it would move the cursor.
  if (tr::scriptSymbolsFrom(symbols_->toPlainText()) != s.scriptSymbols)
    symbols_->setPlainText(s.scriptSymbols.join(QLatin1Char('\n')));
}

}  // namespace penvale
