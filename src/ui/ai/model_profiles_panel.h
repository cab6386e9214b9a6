#pragma once
// The "AI 模型" panel: the saved model profiles on the left, the form of one on the right,
// test calls and saving below. A dialog for now; the settings panel will host it later.
#include <QDialog>
#include <functional>
#include <optional>

#include "logic/ai/profiles.h"

class QButtonGroup;
class QCheckBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace penvale {
class Clock;
class KvStore;
}  // namespace penvale

namespace penvale::ai {

class ModelClient;
class ProfileStore;

class ModelProfilesPanel : public QDialog {
  Q_OBJECT
 public:
  ModelProfilesPanel(ProfileStore& profiles, ModelClient& client, KvStore& kv, const Clock& clock,
                     QWidget* parent = nullptr);
  ~ModelProfilesPanel() override;

  /// Yes/no questions go through here, so that tests can answer them.
  using Confirm = std::function<bool(const QString& question)>;
  void setConfirm(Confirm confirm) { confirm_ = std::move(confirm); }

  /// Reloads the list and loads the active profile (or the first) into the form.
  void reload();
  /// The profile as the form shows it now.
  ModelProfile formProfile() const;
  QString message() const;

  // The panel's actions, also what its buttons do.
  void newProfile();
  void chooseProvider(const QString& key);
  void chooseImageProvider(const QString& key);
  void selectProfile(const QString& id);
  void saveOnly();
  void saveAsNew();
  void removeCurrent();
  void testOnly();
  void saveAndTest();
  void saveAndTryImage();

 Q_SIGNALS:
  void saved(const penvale::ai::ModelProfile& profile);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void buildUi();
  void loadIntoForm(const ModelProfile& p);
  void refreshList();
  void refreshDerived();
  void setKind(const QString& kind);
  void setBusy(bool busy, const QString& busyText = {});
  void setMessage(const QString& text);
  void showFailure(const QString& error);
  ModelProfile store(ModelProfile p, bool tested, qint64 latencyMs = 0);
  void runTest(std::function<void(qint64 ms)> onSuccess, std::function<void(const QString& title)> onFailure);

  ProfileStore& profiles_;
  ModelClient& client_;
  KvStore& kv_;
  const Clock& clock_;
  Confirm confirm_;
  ModelProfile form_;  // fields the form has no widget for: id, provider, kind, last test
  bool busy_ = false;
  bool loading_ = false;

  QListWidget* list_ = nullptr;
  QLabel* formTitle_ = nullptr;
  QLabel* formSubtitle_ = nullptr;
  QLineEdit* name_ = nullptr;
  QPushButton* kindText_ = nullptr;
  QPushButton* kindImage_ = nullptr;
  QCheckBox* enabled_ = nullptr;
  QLineEdit* baseUrl_ = nullptr;
  QLabel* modelLabel_ = nullptr;
  QLineEdit* model_ = nullptr;
  QLabel* modelNote_ = nullptr;
  QLineEdit* apiKey_ = nullptr;
  QToolButton* showKey_ = nullptr;
  QPlainTextEdit* backupKeys_ = nullptr;
  QFormLayout* formLayout_ = nullptr;
  QList<QWidget*> textRows_;  // temperature and output length: text profiles only
  QSlider* temperature_ = nullptr;
  QLabel* temperatureValue_ = nullptr;
  QSpinBox* maxTokens_ = nullptr;
  QSpinBox* timeout_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* checks_ = nullptr;
  QWidget* failureBox_ = nullptr;
  QLabel* failureTitle_ = nullptr;
  QLabel* failureHint_ = nullptr;
  QLabel* failureDetail_ = nullptr;
  QLabel* keyNotice_ = nullptr;
  QLabel* usage_ = nullptr;
  QLabel* message_ = nullptr;
  QPushButton* remove_ = nullptr;
  QPushButton* saveAsNew_ = nullptr;
  QPushButton* test_ = nullptr;
  QPushButton* saveOnly_ = nullptr;
  QPushButton* saveAndTest_ = nullptr;
  QPushButton* tryImage_ = nullptr;
  QList<QPushButton*> providerButtons_;
};

}  // namespace penvale::ai
