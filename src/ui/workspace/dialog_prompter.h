#pragma once
// Alerts and yes/no questions of the session as message boxes over the active window.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <memory>

#include "logic/workspace/app.h"

namespace penvale {

class DialogPrompter final : public Prompter {
 public:
  /// The box of a question, with Chinese buttons and 取消 as the default and Escape answer:
  /// Enter on a question that may delete something must not be the deleting answer.
  static std::unique_ptr<QMessageBox> questionBox(const QString& text, QWidget* parent) {
    auto box = std::make_unique<QMessageBox>(QMessageBox::NoIcon, QStringLiteral("笺舟"), text,
                                             QMessageBox::Ok | QMessageBox::Cancel, parent);
    box->setTextFormat(Qt::PlainText);
    box->button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    box->button(QMessageBox::Cancel)->setText(QStringLiteral("取消"));
    box->setDefaultButton(QMessageBox::Cancel);
    box->setEscapeButton(QMessageBox::Cancel);
    return box;
  }

  void alert(const QString& text) override {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("笺舟"), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    box.exec();
  }
  bool confirm(const QString& text) override {
    return questionBox(text, QApplication::activeWindow())->exec() == QMessageBox::Ok;
  }
};

}  // namespace penvale
