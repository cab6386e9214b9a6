#pragma once
// "新建作品": a title and a kind; a clash is shown under the field and the work is created
// only with a free title.
#include <QDialog>

#include "store/work_kinds.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace penvale {
class WorkStore;
}

namespace penvale {

class NewWorkDialog : public QDialog {
  Q_OBJECT
 public:
  /// `kind` is the type chosen at first.
  NewWorkDialog(WorkStore& works, WorkKind kind, QWidget* parent = nullptr);

  /// Creates the work; on success the dialog is accepted and createdId() is set.
  bool submit();
  QString createdId() const { return createdId_; }
  QLineEdit* titleEdit() const { return title_; }
  QRadioButton* scriptButton() const { return script_; }
  QPushButton* createButton() const { return create_; }
  QLabel* errorLabel() const { return error_; }

 private:
  void updateNote();
  WorkStore& works_;
  QLineEdit* title_;
  QRadioButton* novel_;
  QRadioButton* script_;
  QLabel* note_;
  QLabel* error_;
  QPushButton* create_;
  QString createdId_;
};

}  // namespace penvale
