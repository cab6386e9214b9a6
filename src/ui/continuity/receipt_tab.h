#pragma once
// The chapter receipt ("章后回执"), the director's second tab: the model proposes, the author
// edits and confirms; only confirmed receipts reach later prompts and checks.
#include <QList>
#include <QString>
#include <QWidget>

#include "logic/continuity/director_inputs.h"
#include "logic/continuity/receipt.h"

class QLineEdit;

namespace penvale {

class AppContext;
struct ThemeColors;

class ReceiptTab : public QWidget {
  Q_OBJECT
 public:
  explicit ReceiptTab(AppContext& ctx, QWidget* parent = nullptr);
  ~ReceiptTab() override;

  /// Loads the inputs' receipt (a normalised copy) and issues.
  void load(const continuity::DirectorInputs& inputs);
  void setIssues(const QList<continuity::ContinuityIssue>& shown, int total);
  void setColors(const ThemeColors& colors);
  /// Stops a running extraction; its answer is dropped.
  void stop();
  /// The receipt as edited now.
  continuity::Receipt receipt() const;

 Q_SIGNALS:
  /// "只存草稿" (confirm false) or "确认入账" (true), after the summary was checked.
  void receiptRequested(const continuity::Receipt& receipt, bool confirm);
  void ignoreCanonRequested(const QString& key);
  void needConfig();
  void notice(const QString& text);

 private:
  AppContext& ctx_;
  continuity::Receipt receipt_;
  QLineEdit* time_ = nullptr;
  QLineEdit* place_ = nullptr;
  QLineEdit* summary_ = nullptr;
};

}  // namespace penvale
