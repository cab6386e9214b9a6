#pragma once
// "排版外观": font, size, line height and page width of the editor, paragraph habits, the
// interface scale and the background. Every control writes the settings at once; the panel
// follows the settings back (the editor's own page-width drag) without echoing them.
#include <QWidget>
#include <functional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QSpinBox;

namespace penvale {
class Preferences;
}

namespace penvale {

class TypePanel : public QWidget {
  Q_OBJECT
 public:
  explicit TypePanel(Preferences& prefs, QWidget* parent = nullptr);

  /// "script" shows the script symbols.
  void setKind(const QString& kind);
  /// Asks for a picture file; empty when the author cancelled. Default: a file dialog.
  using ImagePicker = std::function<QString()>;
  void setImagePicker(ImagePicker picker) { pickImage_ = std::move(picker); }
  /// Shows the settings as they are now; no control reports the change back.
  void refresh();
  /// Takes a picture file as the background; false when it cannot be read or encoded.
  bool useBackgroundFile(const QString& path);

  // For tests and the window.
  QComboBox* fontBox() const { return font_; }
  QSpinBox* sizeField() const { return size_; }
  QDoubleSpinBox* lineField() const { return line_; }
  QSpinBox* widthField() const { return width_; }
  QSlider* widthSlider() const { return widthSlider_; }
  QSlider* maskSlider() const { return mask_; }
  QLabel* maskText() const { return maskText_; }
  QPushButton* stepButton(const QString& control, int direction) const;
  QPushButton* widthPreset(int i) const { return presets_.value(i); }
  QPushButton* scaleChip(int i) const { return scaleChips_.value(i); }
  QPushButton* themeChip(int i) const { return themeChips_.value(i); }
  QPushButton* pickImageButton() const { return pickImageBtn_; }
  QPushButton* clearImageButton() const { return clearImageBtn_; }
  QPlainTextEdit* symbolsField() const { return symbols_; }
  QWidget* symbolsBox() const { return symbolsBox_; }
  QPushButton* resetButton() const { return reset_; }

 private:
  void stepBy(const QString& control, int direction);
  template <typename F>
  void edit(F&& change);

  Preferences& prefs_;
  ImagePicker pickImage_;
  QComboBox* font_;
  QSpinBox* size_;
  QSlider* sizeSlider_;
  QDoubleSpinBox* line_;
  QSlider* lineSlider_;
  QSpinBox* width_;
  QSlider* widthSlider_;
  QList<QPushButton*> presets_;
  QCheckBox* gap_;
  QCheckBox* indent_;
  QCheckBox* quotes_;
  QList<QPushButton*> scaleChips_;
  QList<QPushButton*> themeChips_;
  QPushButton* pickImageBtn_;
  QPushButton* clearImageBtn_;
  QWidget* maskRow_;
  QSlider* mask_;
  QLabel* maskText_;
  QWidget* symbolsBox_;
  QLabel* symbolsLabel_;
  QPlainTextEdit* symbols_;
  QPushButton* reset_;
  QMap<QString, QPushButton*> steps_;
};

}  // namespace penvale
