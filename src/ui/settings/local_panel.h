#pragma once
// "本机与隐私": how the program runs, where the library lives and how big it is, clearing the
// local traces now or at every exit, and (portable only) deleting the data on this machine.
#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

namespace penvale {
class AppContext;
}

namespace penvale {

class LocalPanel : public QWidget {
  Q_OBJECT
 public:
  explicit LocalPanel(AppContext& context, QWidget* parent = nullptr);

  /// Reads the places and the size of the library file again.
  void load();
  void openDataDir();
  /// "现在清一次缓存与 Key".
  void clearNow();
  /// "删除本机数据（危险）", after the confirmation.
  void deleteLocalData();
  void setWipeOnExit(bool on);

  QString message() const;
  QLabel* modeLabel() const { return mode_; }
  QLabel* dataDirLabel() const { return dataDir_; }
  QLabel* sizeLabel() const { return size_; }
  QCheckBox* wipeSwitch() const { return wipe_; }
  QPushButton* dangerButton() const { return danger_; }

 private:
  void setMessage(const QString& text);

  AppContext& ctx_;
  QString dataDirPath_;
  QLabel* mode_;
  QLabel* modeHint_;
  QLabel* dataDir_;
  QLabel* size_;
  QCheckBox* wipe_;
  QLabel* wipeState_;
  QPushButton* danger_;
  QLabel* message_;
};

}  // namespace penvale
