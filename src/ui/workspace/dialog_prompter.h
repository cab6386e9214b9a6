#pragma once
// Alerts and yes/no questions of the session as message boxes over the active window.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

#include "logic/workspace/app.h"

namespace penvale {

class DialogPrompter final : public Prompter {
 public:
  void alert(const QString& text) override {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("笺舟"), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.exec();
  }
  bool confirm(const QString& text) override {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("笺舟"), text, QMessageBox::Ok | QMessageBox::Cancel,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("取消"));
    return box.exec() == QMessageBox::Ok;
  }
};

}  // namespace penvale
