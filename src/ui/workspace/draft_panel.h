#pragma once
// The list of rescue drafts of the open work: each with its time, size and a snippet that
// opens to the whole text, and the two ways out: discard (the drafts) and restore (the session).
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace penvale {

class App;
class RescueDrafts;

class DraftPanel : public QWidget {
  Q_OBJECT
 public:
  DraftPanel(App& app, RescueDrafts& drafts, QWidget* parent = nullptr);
  /// Rebuilds the list from the open work's drafts.
  void refresh();
  int rowCount() const { return rows_; }
  QLabel* emptyLabel() const { return empty_; }
  QLabel* noticeLabel() const { return notice_; }

 Q_SIGNALS:
  void closeRequested();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  App& app_;
  RescueDrafts& drafts_;
  QVBoxLayout* list_;
  QLabel* empty_;
  QLabel* notice_;
  int rows_ = 0;
};

}  // namespace penvale
