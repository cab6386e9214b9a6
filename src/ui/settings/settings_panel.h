#pragma once
// The settings: one modal dialog with the tabs on the left (label and hint) and the chosen
// tab on the right. "×" and Escape close it. Tabs of parts not built yet are left out.
#include <QDialog>
#include <QMap>

#include "logic/ai/profiles.h"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace penvale {
class AppContext;
namespace ai {
class ModelProfilesPanel;
}
}  // namespace penvale

namespace penvale {

class LocalPanel;
class TypePanel;

class SettingsPanel : public QDialog {
  Q_OBJECT
 public:
  explicit SettingsPanel(AppContext& context, QWidget* parent = nullptr);

  /// The tab keys, in order: "type", "ai", "local".
  static QStringList tabKeys();
  /// Shows the panel on `tab` (an unknown key gives "type").
  void openOn(const QString& tab);
  void showTab(const QString& tab);
  QString currentTab() const { return current_; }
  /// The open work's kind decides whether the script symbols show.
  void setKind(const QString& kind);

  TypePanel* typePanel() const { return type_; }
  ai::ModelProfilesPanel* modelsPanel() const { return models_; }
  LocalPanel* localPanel() const { return local_; }
  QPushButton* tabButton(const QString& tab) const { return tabs_.value(tab); }
  QPushButton* closeButton() const { return close_; }

 Q_SIGNALS:
  /// A model profile was saved, copied or removed in the "AI 模型" tab.
  void llmSaved(const penvale::ai::ModelProfile& profile);

 private:
  AppContext& ctx_;
  QString current_;
  QMap<QString, QPushButton*> tabs_;
  QMap<QString, QWidget*> pages_;
  QStackedWidget* stack_;
  QPushButton* close_;
  TypePanel* type_;
  ai::ModelProfilesPanel* models_;
  LocalPanel* local_;
};

}  // namespace penvale
