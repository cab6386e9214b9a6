#pragma once
// The scene sheet ("场次表") of the open script: an overlay over the editor with every scene of
// every episode, the person and keyword filter, a scene's dialogue skeleton, the heading form
// that writes one heading back through the session, the jump to a scene and the export.
#include <QString>
#include <QWidget>
#include <memory>

#include "logic/scenes/scene_sheet.h"
#include "logic/workspace/settings.h"
#include "ui/workspace/overlay_panel.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace penvale {

class AppContext;

namespace exchange {
struct ExportWriter;
}

class ScenePanel : public OverlayPanel {
  Q_OBJECT
 public:
  explicit ScenePanel(AppContext& ctx, QWidget* parent = nullptr);
  ~ScenePanel() override;

  /// Opens over the work of the session, read again from its chapters; nothing happens when
  /// no work is open.
  void open();
  void closePanel() override;
  void setColors(const ThemeColors& colors);

  // What the owner and tests read and drive.
  const scenes::SceneSheet& sheet() const { return sheet_; }
  QString summaryText() const;
  QComboBox* personBox() const { return person_; }
  QLineEdit* keywordField() const { return keyword_; }
  QTreeWidget* table() const { return table_; }
  /// Orders of the scenes the table shows, in its order.
  QList<int> shownScenes() const;
  QString emptyText() const;
  void selectScene(int order);
  int selectedScene() const { return selected_; }
  QString detailText() const;
  QString messageText() const;
  QPushButton* editButton() const { return editButton_; }
  QPushButton* gotoButton() const { return gotoButton_; }
  QWidget* editForm() const { return form_; }
  QLineEdit* placeField() const { return place_; }
  QLineEdit* timeField() const { return time_; }
  QComboBox* ioBox() const { return io_; }
  QLineEdit* castField() const { return cast_; }
  QLabel* previewLabel() const { return preview_; }
  QPushButton* writeButton() const { return write_; }
  QToolButton* closeButton() const { return close_; }
  void exportSheet(const QString& format);
  /// The form's heading written into the chapter in place of the selected scene's heading.
  void writeBack();
  /// Sets where exports are written (the export folder unless a test gives another).
  void setWriter(const exchange::ExportWriter& writer);

 Q_SIGNALS:
  void closed();
  /// The editor should show this scene: the chapter, and the `sceneIndex`-th "△" heading in it.
  void gotoScene(const QString& chapterId, int sceneIndex);

 private:
  void build();
  void styleSelf();
  void rebuild();
  void refreshHeader();
  void refreshPeople();
  void refreshTable();
  void refreshDetail();
  void openForm();
  void refreshPreview();
  void showMessage(const QString& text, int ms);
  QString formHeading() const;
  QString blockTextOf(const QString& chapterId) const;

  AppContext& ctx_;
  scenes::SceneSheet sheet_;
  QString workTitle_;
  int selected_ = -1;
  ThemeColors colors_;
  std::unique_ptr<exchange::ExportWriter> writer_;
  quint64 messageClear_ = 0;
  bool filling_ = false;

  QLabel* summary_ = nullptr;
  QComboBox* person_ = nullptr;
  QLineEdit* keyword_ = nullptr;
  QToolButton* export_ = nullptr;
  QToolButton* close_ = nullptr;
  QLabel* message_ = nullptr;
  QTreeWidget* table_ = nullptr;
  QLabel* empty_ = nullptr;
  QWidget* hint_ = nullptr;
  QWidget* detail_ = nullptr;
  QLabel* detailHead_ = nullptr;
  QLabel* detailWords_ = nullptr;
  QLabel* heading_ = nullptr;
  QPushButton* editButton_ = nullptr;
  QWidget* skeleton_ = nullptr;
  QPushButton* gotoButton_ = nullptr;
  QWidget* form_ = nullptr;
  QLineEdit* place_ = nullptr;
  QLineEdit* time_ = nullptr;
  QComboBox* io_ = nullptr;
  QLineEdit* cast_ = nullptr;
  QLabel* preview_ = nullptr;
  QPushButton* write_ = nullptr;
};

}  // namespace penvale
