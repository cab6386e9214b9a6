#pragma once
// "分镜表": one episode of a script work split into shots by the author's model, the check of
// the list, the last list of each episode kept, and the edited list copied or exported as
// Markdown. The inspector rail opens it with `open`.
#include <QFrame>
#include <QHash>
#include <QList>
#include <memory>

#include "logic/storyboard/storyboard.h"
#include "logic/workspace/settings.h"

class QButtonGroup;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace penvale {

class AppContext;

namespace ai {
class StopHandle;
}

/// The status line while the model works changes this often.
inline constexpr int kBoardStatusMs = 2500;

class StoryboardPanel : public QFrame {
  Q_OBJECT
 public:
  struct Episode {
    QString id;
    QString title;
    qint64 chars = 0;
  };

  explicit StoryboardPanel(AppContext& ctx, QWidget* parent = nullptr);
  ~StoryboardPanel() override;

  /// Shows the panel over the work's episodes (book order). `blockTexts` maps an episode id to
  /// its block text; `unit` is the unit word of the work ("集"), read before "剧本拆成镜头…".
  void open(const QString& workId, const QList<Episode>& episodes, const QString& currentChapterId,
            const QHash<QString, QString>& blockTexts, const QString& unit);
  /// Refused while a run is going ("还在拆，先点「停止」再关").
  void closePanel();

  // What the owner and tests read and drive (the buttons call the same).
  void chooseEpisode(const QString& id);
  void setShotLimit(int limit);       // 20, 40 or 60
  void setForm(const QString& form);  // "live", "anim" or "doc"
  void setHint(const QString& hint);
  void start();
  void stop();
  void copyText();
  void exportMarkdown();
  /// The edited shots (a card's change lands here at once).
  const QList<storyboard::Shot>& shots() const { return shots_; }
  bool running() const { return stop_ != nullptr; }
  QString chosenId() const { return chosen_; }
  QString message() const;
  QString metaText() const;
  QString checkText() const;
  QString subtitle() const;
  QListWidget* episodeList() const { return list_; }
  QPushButton* startButton() const { return start_; }
  QPushButton* stopButton() const { return stopBtn_; }
  QPushButton* copyButton() const { return copy_; }
  QPushButton* exportButton() const { return export_; }
  QToolButton* closeButton() const { return close_; }
  QWidget* notReadyBox() const { return notReady_; }
  QWidget* shotArea() const { return cards_; }

 Q_SIGNALS:
  void closed();
  /// The author wants to set up the model: the owner closes the panel and opens the settings.
  void needConfig();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void build();
  void styleSelf();
  void followTheme();
  void setMessage(const QString& text);
  void loadStored();
  void refreshEpisodes();
  void refreshSide();
  void refreshShots();
  void refreshSummary();
  void refreshButtons();
  void tickStatus();
  const Episode* chosenEpisode() const;
  QWidget* shotCard(int index);

  AppContext& ctx_;
  ThemeColors colors_;
  QString workId_;
  QList<Episode> episodes_;
  QHash<QString, QString> texts_;
  QString unit_;
  QString chosen_;
  int limit_ = storyboard::kDefaultShotLimit;
  QString form_ = QStringLiteral("live");
  QList<storyboard::Shot> shots_;
  qint64 storedAt_ = 0;
  std::shared_ptr<ai::StopHandle> stop_;
  int statusStep_ = 0;
  quint64 statusTask_ = 0;

  QLabel* subtitle_ = nullptr;
  QLabel* model_ = nullptr;
  QToolButton* close_ = nullptr;
  QWidget* notReady_ = nullptr;
  QListWidget* list_ = nullptr;
  QLabel* listEmpty_ = nullptr;
  QButtonGroup* limits_ = nullptr;
  QButtonGroup* forms_ = nullptr;
  QPlainTextEdit* hint_ = nullptr;
  QLabel* chosenLine_ = nullptr;
  QLabel* storedLine_ = nullptr;
  QLabel* meta_ = nullptr;
  QLabel* check_ = nullptr;
  QWidget* cards_ = nullptr;
  QVBoxLayout* cardsLayout_ = nullptr;
  QWidget* empty_ = nullptr;
  QLabel* message_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* stopBtn_ = nullptr;
  QPushButton* copy_ = nullptr;
  QPushButton* export_ = nullptr;
};

}  // namespace penvale
