#pragma once
// "小说 → 剧本": one chapter of the open work rewritten into one episode of script by a
// streamed model call, shown as it arrives, checked, and put back into the book (replace the
// chapter, a new episode after it, or appended to a chosen chapter). An overlay over the
// editor; Esc, "×" or a press outside closes it and stops a running request.
#include <QString>
#include <QWidget>
#include <memory>

#include "logic/adapt/script_place.h"
#include "logic/workspace/settings.h"
#include "ui/workspace/overlay_panel.h"

class QComboBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace penvale {

class AppContext;
namespace ai {
class StopHandle;
}

/// The waiting text changes this often until the first text arrives.
inline constexpr int kAdaptWaitStepMs = 2200;

class AdaptPanel : public OverlayPanel {
  Q_OBJECT
 public:
  explicit AdaptPanel(AppContext& ctx, QWidget* parent = nullptr);
  ~AdaptPanel() override;

  /// Opens over the session's open work.
  void open();
  /// Opens over the given chapters: the chosen chapter stays when it still exists, else the
  /// current one or the first; result and messages are cleared.
  void open(const adapt::SourceBook& book);
  /// Stops a running request and hides.
  void closePanel() override;
  void setColors(const ThemeColors& colors);

  // What the owner and tests drive.
  void chooseChapter(const QString& id);
  void setForm(adapt::ScriptForm form);
  void setHint(const QString& hint);
  void setAppendTarget(const QString& id);
  /// "开始改编"
  void startAdaptation();
  void stop();
  void copyResult();
  /// The three placing buttons; replacing asks first.
  void place(adapt::PlaceMode mode);

  // What tests read.
  bool running() const { return running_; }
  QString chosenId() const { return chosenId_; }
  QString appendTargetId() const;
  adapt::ScriptForm form() const { return form_; }
  QString shownText() const;
  QString outputText() const;
  QString metaText() const;
  QString checkText() const;
  QString message() const;
  QString result() const { return result_; }
  bool canPlace() const;
  QPushButton* startButton() const { return start_; }
  QPushButton* replaceButton() const { return replace_; }
  QPushButton* newEpisodeButton() const { return newEp_; }
  QPushButton* appendButton() const { return append_; }
  QListWidget* chapterList() const { return list_; }

 Q_SIGNALS:
  void closed();
  /// "去配置": the tool closes and the model settings should open.
  void needConfig();
  /// The script went into the book; `outcome.message` is the status to show.
  void placed(const adapt::PlaceOutcome& outcome);

 private:
  void build();
  void styleSelf();
  void refreshProfile();
  void refreshChapters();
  void refreshChosen();
  void refreshOutput();
  void refreshButtons();
  void setMessage(const QString& text);
  void clearResult();
  void tickWaiting();
  const adapt::SourceChapter* chapter(const QString& id) const;

  AppContext& ctx_;
  ThemeColors colors_;
  adapt::SourceBook book_;
  QString chosenId_;
  QString source_;
  adapt::ScriptForm form_ = adapt::ScriptForm::Tv;

  bool running_ = false;
  bool stopped_ = false;
  bool finished_ = false;
  bool gotText_ = false;
  QString raw_;
  QString result_;
  QString error_;
  qint64 startedAt_ = 0;
  qint64 tookMs_ = -1;
  int waitStep_ = 0;
  quint64 runToken_ = 0;
  std::shared_ptr<ai::StopHandle> stop_;

  QLabel* model_ = nullptr;
  QWidget* notReady_ = nullptr;
  QWidget* body_ = nullptr;
  QListWidget* list_ = nullptr;
  QLabel* listEmpty_ = nullptr;
  QPushButton* film_ = nullptr;
  QPushButton* tv_ = nullptr;
  QPlainTextEdit* hint_ = nullptr;
  QLabel* chosenLine_ = nullptr;
  QLabel* meta_ = nullptr;
  QPlainTextEdit* output_ = nullptr;
  QLabel* check_ = nullptr;
  QLabel* message_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* copy_ = nullptr;
  QPushButton* replace_ = nullptr;
  QPushButton* newEp_ = nullptr;
  QComboBox* appendTo_ = nullptr;
  QPushButton* append_ = nullptr;
};

}  // namespace penvale
