#include "ui/continuity/receipt_tab.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "logic/workspace/app_context.h"
#include "logic/workspace/settings.h"

namespace penvale {

ReceiptTab::ReceiptTab(AppContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("receiptTab"));
  auto* col = new QVBoxLayout(this);
  auto* lead = new QLabel(
      QStringLiteral("每章定稿后，把这一章真正改变了什么记下来；以后写到第 30 章，AI 先读这本账。"), this);
  lead->setWordWrap(true);
  col->addWidget(lead);
  time_ = new QLineEdit(this);
  time_->setPlaceholderText(QStringLiteral("故事内时间，例：天启七年 三月初五 夜"));
  place_ = new QLineEdit(this);
  place_->setPlaceholderText(QStringLiteral("主要发生在哪"));
  summary_ = new QLineEdit(this);
  summary_->setPlaceholderText(QStringLiteral("发生了什么、结果是什么"));
  col->addWidget(time_);
  col->addWidget(place_);
  col->addWidget(summary_);
  col->addStretch(1);
}

ReceiptTab::~ReceiptTab() = default;

void ReceiptTab::load(const continuity::DirectorInputs& inputs) {
  receipt_ = continuity::normalizedReceipt(inputs.receipt);
  time_->setText(receipt_.time);
  place_->setText(receipt_.place);
  summary_->setText(receipt_.summary);
}

void ReceiptTab::setIssues(const QList<continuity::ContinuityIssue>&, int) {}
void ReceiptTab::setColors(const ThemeColors&) {}
void ReceiptTab::stop() {}

continuity::Receipt ReceiptTab::receipt() const {
  continuity::Receipt r = receipt_;
  r.time = time_->text();
  r.place = place_->text();
  r.summary = summary_->text();
  return r;
}

}  // namespace penvale
