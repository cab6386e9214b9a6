#pragma once
// Builds the asset panel for the editor view from the context: its source over the stores,
// setting extraction over the model client, and the chapters of the open work.
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <memory>

class QWidget;

namespace penvale {

class AppContext;
class WorkspacePanel;
class WorkspaceSource;
namespace bible {
class ExtractionBackend;
class ExtractionRun;
}  // namespace bible

class WorkspaceHost : public QObject {
  Q_OBJECT
 public:
  WorkspaceHost(AppContext& ctx, QWidget* panelParent);
  ~WorkspaceHost() override;

  /// Opens the panel over the open work; a new non-zero token starts extraction by itself.
  void open(quint64 autoRunToken = 0);
  /// Null until first opened.
  WorkspacePanel* panel() const;

 Q_SIGNALS:
  void closed();
  void insertRequested(const QString& text);
  void gotoChapter(const QString& chapterId);
  /// "未收 {n}" or "去伏笔面板看全部 ›": the asset panel has closed, the ledger should open.
  void openForeshadows();
  /// "去故事地图": the asset panel has closed, the story map should open.
  void openOutline();
  /// A foreshadow's review was decided in the panel.
  void foreshadowsChanged();

 private:
  void sendWork();

  AppContext& ctx_;
  QWidget* parent_;
  std::unique_ptr<WorkspaceSource> source_;
  std::unique_ptr<bible::ExtractionBackend> backend_;
  bible::ExtractionRun* run_ = nullptr;
  QPointer<WorkspacePanel> panel_;
};

}  // namespace penvale
