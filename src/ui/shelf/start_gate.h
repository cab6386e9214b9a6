#pragma once
// The first-run choice between signing in and writing on this machine alone.
#include <QWidget>

class QPushButton;

namespace penvale::ui {

class StartGate : public QWidget {
  Q_OBJECT
 public:
  explicit StartGate(QWidget* parent = nullptr);
  QPushButton* loginButton() const { return login_; }
  QPushButton* localButton() const { return local_; }

 Q_SIGNALS:
  void login();
  void local();

 private:
  QPushButton* login_;
  QPushButton* local_;
};

}  // namespace penvale::ui
