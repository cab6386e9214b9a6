#pragma once
// The chapter director ("导演卡"): an overlay over the story map with the beats tab ("拍子")
// and the receipt tab ("章后回执"). It edits copies; the story map stores what it raises.
#include <QString>
#include <QWidget>

#include "logic/continuity/director.h"
#include "logic/continuity/director_inputs.h"
#include "logic/workspace/settings.h"
#include "ui/workspace/overlay_panel.h"

class QButtonGroup;
class QLabel;
class QStackedWidget;
class QToolButton;

namespace penvale {

class AppContext;
class DirectorBeatsTab;
class ReceiptTab;
struct ThemeColors;

class DirectorPanel : public OverlayPanel {
  Q_OBJECT
 public:
  explicit DirectorPanel(AppContext& ctx, QWidget* parent = nullptr);
  ~DirectorPanel() override;

  /// Loads the card's fields and the receipt, shows the tab the inputs name, and shows itself.
  void open(const continuity::DirectorInputs& inputs);
  /// After the story map stored a receipt or an ignored issue: the issues it now shows.
  void setIssues(const QList<continuity::ContinuityIssue>& shown, int total);
  void setColors(const ThemeColors& colors);
  /// Stops a running request and hides; raises closed.
  void closePanel() override;
  QString chapterId() const;
  ReceiptTab* receiptTab() const;
  DirectorBeatsTab* beatsTab() const;
  continuity::DirectorTab currentTab() const;
  void setTab(continuity::DirectorTab tab);

 Q_SIGNALS:
  /// "只保存": the card fields to patch into the chapter's card (beats normalised, at least 2).
  void saveRequested(const QString& chapterId, const continuity::DirectorSave& save);
  /// The receipt tab's "只存草稿" / "确认入账".
  void receiptRequested(const continuity::Receipt& receipt, bool confirm);
  /// "不是问题" on a continuity issue.
  void ignoreCanonRequested(const QString& key);
  void needConfig();
  void notice(const QString& text);
  void closed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();
  void buildReceiptTab();
  void styleSelf();
  /// Covers the parent (the story map) whole, as the map covers the editor.
  void fitParent();

  AppContext& ctx_;
  QString chapterId_;
  ThemeColors colors_;
  QLabel* subtitle_ = nullptr;
  QToolButton* close_ = nullptr;
  QButtonGroup* tabs_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  DirectorBeatsTab* beats_ = nullptr;
  ReceiptTab* receipt_ = nullptr;
};

}  // namespace penvale
