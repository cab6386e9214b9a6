#pragma once
// "改题材分类": audience, genre, era or flavour, the fan-fiction source and the mechanisms
// of a work, chosen with chips.
#include <QDialog>
#include <QHash>

#include "store/workstore.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QWidget;

namespace penvale {

class WorkClassDialog : public QDialog {
  Q_OBJECT
 public:
  explicit WorkClassDialog(const WorkClass& initial, QWidget* parent = nullptr);

  WorkClass value() const { return value_; }
  void clickAudience(const QString& key);
  /// A second click on the chosen genre clears it.
  void clickGenre(const QString& key);
  void clickMechanism(const QString& key);
  QComboBox* eraBox() const { return era_; }
  QComboBox* flavourBox() const { return flavour_; }
  QLineEdit* canonEdit() const { return canon_; }
  QPushButton* saveButton() const { return save_; }

 private:
  void sync();
  WorkClass value_;
  QHash<QString, QPushButton*> audience_;
  QHash<QString, QPushButton*> genre_;
  QHash<QString, QPushButton*> mechanism_;
  QWidget* eraRow_;
  QComboBox* era_;
  QWidget* flavourRow_;
  QComboBox* flavour_;
  QWidget* canonRow_;
  QLineEdit* canon_;
  QPushButton* save_;
};

}  // namespace penvale
