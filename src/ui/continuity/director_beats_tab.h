#pragma once
// The director's first tab ("拍子"): the chapter card's three fields, one block per beat with
// the cast picker, the notes, the local checks recomputed as the author types, the model's
// proposal and "只保存". It edits copies; what it saves is raised, the owner stores it.
#include <QList>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

#include "logic/continuity/director.h"
#include "logic/continuity/director_check.h"
#include "logic/continuity/director_inputs.h"
#include "logic/continuity/director_run.h"
#include "logic/workspace/settings.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace penvale {

class AppContext;

class DirectorBeatsTab : public QWidget {
  Q_OBJECT
 public:
  explicit DirectorBeatsTab(AppContext& ctx, QWidget* parent = nullptr);
  ~DirectorBeatsTab() override;

  /// Loads the card's director fields (beats normalised, one empty beat when there are none)
  /// and reloads the work's character cards for the picker.
  void load(const continuity::DirectorInputs& inputs);
  void setColors(const ThemeColors& colors);
  /// Stops a running request; its answer is dropped.
  void stop();
  bool running() const;

  /// The fields as edited now, beats as typed.
  continuity::DirectorSave edited() const;
  /// What differs from what was loaded, as a save would store it.
  bool dirty() const;
  QString messageText() const;
  QString checkHeadText() const;
  QList<continuity::CheckEntry> checkEntries() const { return checks_; }
  /// The character cards the picker offers.
  QList<continuity::CastCard> castCards() const { return cards_; }

 Q_SIGNALS:
  /// "只保存" with at least two beats: the normalised and trimmed fields.
  void saveRequested(const continuity::DirectorSave& save);
  void needConfig();

 private:
  void build();
  void rebuildBeats();
  QWidget* beatBlock(int i);
  void fillPicker(QPushButton* picker, int i, QLineEdit* castField);
  void refreshBeatHints();
  void changed();
  void refreshChecks();
  void ask();
  void applyOutcome(const continuity::DirectorOutcome& outcome);
  void setRunning(bool running);
  void setMessage(const QString& text);
  void save();
  std::optional<int> chosenBeats() const;

  AppContext& ctx_;
  continuity::DirectorInputs inputs_;
  continuity::DirectorSave loaded_;
  QList<continuity::Beat> beats_;
  QList<continuity::CastCard> cards_;
  QList<continuity::CheckEntry> checks_;
  std::shared_ptr<continuity::DirectorStop> stop_;
  quint64 generation_ = 0;  // a request's answer applies only while it is the current one
  ThemeColors colors_;

  QComboBox* beatsChoice_ = nullptr;
  QPushButton* ask_ = nullptr;
  QLabel* message_ = nullptr;
  QLineEdit* goal_ = nullptr;
  QLineEdit* conflict_ = nullptr;
  QLineEdit* hook_ = nullptr;
  QVBoxLayout* beatsBox_ = nullptr;
  QList<QLabel*> beatHints_;
  QPushButton* addBeat_ = nullptr;
  QLineEdit* mustInclude_ = nullptr;
  QLineEdit* neverDo_ = nullptr;
  QLineEdit* pov_ = nullptr;
  QLabel* checkHead_ = nullptr;
  QVBoxLayout* checkRows_ = nullptr;
  QLabel* dirty_ = nullptr;
  QPushButton* save_ = nullptr;
};

}  // namespace penvale
