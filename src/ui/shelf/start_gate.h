#pragma once
// The first-run choice between signing in and writing on this machine alone.
#include <QWidget>

class QLabel;
class QPushButton;

namespace penvale {

class StartGate : public QWidget {
  Q_OBJECT
 public:
  explicit StartGate(QWidget* parent = nullptr);
  QPushButton* loginButton() const { return login_; }
  QPushButton* localButton() const { return local_; }
  /// The sign-in card shows only when the program has an account client to sign in with.
  void setAccountAvailable(bool available);
  QWidget* loginCard() const { return loginCard_; }
  QWidget* localCard() const { return localCard_; }
  QLabel* footLine() const { return foot_; }

 Q_SIGNALS:
  void login();
  void local();
  /// A line of the gate points into the settings: the tab key.
  void settingsRequested(const QString& tab);

 private:
  QWidget* loginCard_;
  QWidget* localCard_;
  QList<QLabel*> localLines_;
  QLabel* tagline_;
  QLabel* heading_;
  QLabel* lead_;
  QLabel* foot_;
  QPushButton* login_;
  QPushButton* local_;
};

}  // namespace penvale
