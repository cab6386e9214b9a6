/*
 * Builds the new-work dialog and creates a work only after the store confirms that the title is
 * free. The create button stays disabled until the trimmed title is non-empty, and any edit to the
 * title hides a shown error. Both the button and Enter in the field go to submit(), which checks
 * the title with the store, asks the store to create the work, and accepts the dialog with the new
 * id. The note under the kind buttons is rewritten whenever the novel button toggles.
 */
#include "ui/shelf/new_work_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "logic/shelf/shelf_rules.h"
#include "store/workstore.h"

namespace penvale {

NewWorkDialog::NewWorkDialog(WorkStore& works, WorkKind kind, QWidget* parent)
    : QDialog(parent), works_(works) {
  setWindowTitle(QStringLiteral("新建作品"));
  setMinimumWidth(420);
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(22, 18, 22, 18);
  lay->setSpacing(8);
  // Colours come from the theme's dialog sheet; names pick the dim and warning tones.
  auto* nameLabel = new QLabel(QStringLiteral("作品名"), this);
  nameLabel->setObjectName(QStringLiteral("rowLabel"));
  lay->addWidget(nameLabel);
  title_ = new QLineEdit(this);
  title_->setPlaceholderText(QStringLiteral("例如：大明第一喷子"));
  lay->addWidget(title_);
  error_ = new QLabel(this);
  error_->setTextFormat(Qt::PlainText);
  error_->setObjectName(QStringLiteral("warn"));
  error_->hide();
  lay->addWidget(error_);
  auto* kindLabel = new QLabel(QStringLiteral("类型"), this);
  kindLabel->setObjectName(QStringLiteral("rowLabel"));
  lay->addWidget(kindLabel);
  auto* kinds = new QHBoxLayout;
  novel_ = new QRadioButton(QStringLiteral("小说"), this);
  script_ = new QRadioButton(QStringLiteral("剧本"), this);
  (kind == WorkKind::Script ? script_ : novel_)->setChecked(true);
  kinds->addWidget(novel_);
  kinds->addWidget(script_);
  kinds->addStretch(1);
  lay->addLayout(kinds);
  note_ = new QLabel(this);
  note_->setObjectName(QStringLiteral("note"));
  note_->setWordWrap(true);
  lay->addWidget(note_);
  auto* buttons = new QHBoxLayout;
  lay->addSpacing(6);
  buttons->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  create_ = new QPushButton(QStringLiteral("创建"), this);
  create_->setDefault(true);
  // Starts disabled because the title starts empty; the textChanged handler below enables it.
  create_->setEnabled(false);
  buttons->addWidget(cancel);
  buttons->addWidget(create_);
  lay->addLayout(buttons);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(create_, &QPushButton::clicked, this, &NewWorkDialog::submit);
  connect(title_, &QLineEdit::returnPressed, this, &NewWorkDialog::submit);
  connect(title_, &QLineEdit::textChanged, this, [this](const QString& t) {
    create_->setEnabled(!t.trimmed().isEmpty());
    error_->hide();
  });
  // Only the novel button's toggled signal is connected. The two sibling radio buttons are
  // mutually exclusive, so switching either way toggles the novel button, and one connection
  // covers both directions.
  connect(novel_, &QRadioButton::toggled, this, &NewWorkDialog::updateNote);
  updateNote();
}

void NewWorkDialog::updateNote() {
  note_->setText(
      QStringLiteral("新建后默认给%1，可直接开写。书名不能和已有作品重复。")
          .arg(script_->isChecked() ? QStringLiteral("第一卷、第一集") : QStringLiteral("第一卷、第一章")));
}

bool NewWorkDialog::submit() {
  // Guards the Enter path, because returnPressed fires even while the create button is disabled.
  if (title_->text().trimmed().isEmpty()) return false;
  // The untrimmed text is what gets checked here and what gets passed to createWork below.
  const TitleCheck check = works_.assertTitleFree(title_->text());
  if (!check.ok) {
    error_->setText(shelf::createRefusal(check));
    error_->show();
    return false;
  }
  QString error;
  const QString id =
      works_.createWork(title_->text(), script_->isChecked() ? WorkKind::Script : WorkKind::Novel, &error);
  if (id.isEmpty()) {
    // Shows a generic message when the store reports failure without filling in error.
    error_->setText(error.isEmpty() ? QStringLiteral("创建失败") : error);
    error_->show();
    return false;
  }
  createdId_ = id;
  accept();
  return true;
}

}  // namespace penvale
