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
  /// The sign-in card shows only when the program has an account client to sign in with.
  void setAccountAvailable(bool available);
  QWidget* loginCard() const { return loginCard_; }

 Q_SIGNALS:
  void login();
  void local();

 private:
  QWidget* loginCard_;
  QPushButton* login_;
  QPushButton* local_;
};

}  // namespace penvale::ui
