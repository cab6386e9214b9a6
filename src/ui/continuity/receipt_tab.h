#pragma once
// The chapter receipt ("章后回执"), the director's second tab: the model proposes, the author
// edits and confirms; only confirmed receipts reach later prompts and checks.
#include <QList>
#include <QString>
#include <QWidget>
#include <memory>

#include "logic/continuity/director_inputs.h"
#include "logic/continuity/receipt.h"
#include "logic/continuity/receipt_job.h"
#include "logic/workspace/settings.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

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

  /// An extraction is waiting for its answer.
  bool extracting() const { return runToken_ != 0; }

 Q_SIGNALS:
  /// "只存草稿" (confirm false) or "确认入账" (true), after the summary was checked.
  void receiptRequested(const continuity::Receipt& receipt, bool confirm);
  void ignoreCanonRequested(const QString& key);
  void needConfig();
  void notice(const QString& text);

 private:
  void build();
  QVBoxLayout* section(const QString& title, const QString& hint, QList<QPushButton*> adds);
  void showReceipt();
  void rebuildIssues();
  void rebuildEvents();
  void rebuildChars();
  void rebuildItems();
  void rebuildKnowledge();
  void rebuildSecrets();
  void rebuildPromises();
  void refreshTimeHint();
  void refreshUnbacked();
  void refreshEventsWarning();
  void refreshFooter();
  void extract();
  void save(bool confirm);
  void setMessage(const QString& text);
  void styleSelf();

  AppContext& ctx_;
  continuity::DirectorInputs inputs_;
  continuity::Receipt receipt_;
  QList<continuity::ContinuityIssue> issues_;
  int issuesTotal_ = 0;
  ThemeColors colors_;
  quint64 runToken_ = 0;  // the extraction whose answer is awaited; 0 for none
  quint64 lastToken_ = 0;
  std::shared_ptr<continuity::ReceiptStop> running_;  // ends the queued job of runToken_

  QWidget* content_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  QPushButton* extract_ = nullptr;
  QPushButton* stop_ = nullptr;
  QLabel* message_ = nullptr;
  QLabel* issuesCount_ = nullptr;
  QVBoxLayout* issuesBody_ = nullptr;
  QLineEdit* time_ = nullptr;
  QLineEdit* place_ = nullptr;
  QLabel* timeHint_ = nullptr;
  QLineEdit* summary_ = nullptr;
  QWidget* eventsBox_ = nullptr;
  QVBoxLayout* eventsBody_ = nullptr;
  QLabel* eventsWarning_ = nullptr;
  QVBoxLayout* charsBody_ = nullptr;
  QVBoxLayout* itemsBody_ = nullptr;
  QWidget* unbackedBox_ = nullptr;
  QLabel* unbackedText_ = nullptr;
  QPushButton* unbackedDrop_ = nullptr;
  QVBoxLayout* knowsBody_ = nullptr;
  QVBoxLayout* secretsBody_ = nullptr;
  QVBoxLayout* promisesBody_ = nullptr;
  QLabel* confirmedLine_ = nullptr;
  QPushButton* draft_ = nullptr;
  QPushButton* confirm_ = nullptr;
};

}  // namespace penvale
