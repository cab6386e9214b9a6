#pragma once
// The foot of the editor view: new chapter, the evening reminder, today's progress ring with
// the goal card, the chapter's length against its target with the chapter card, and the
// toggle of the writing card. It reads nothing from the session itself: the owner feeds it
// the figures and acts on its signals.
#include <QAbstractButton>
#include <QFrame>
#include <QPointer>

#include "logic/workspace/daily_stats.h"
#include "logic/workspace/settings.h"
#include "ui/stats/writing_buddy.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QToolButton;

namespace penvale {

class Clock;
class KvStore;
class Scheduler;

/// Today's progress as a ring with "计划：剩 {n}".
class GoalRing final : public QAbstractButton {
  Q_OBJECT
 public:
  explicit GoalRing(QWidget* parent = nullptr);
  void setProgress(qint64 written, qint64 goal);
  void setColors(const QColor& fg, const QColor& track, const QColor& accent);
  int percent() const { return percent_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int percent_ = 0;
  QColor fg_{"#bdb9b1"}, track_{"#3a3731"}, accent_{"#d8a25a"};
};

/// "今日码字目标": the daily goal with quick values and today's progress toward it.
class GoalCard final : public QFrame {
  Q_OBJECT
 public:
  explicit GoalCard(QWidget* parent = nullptr);
  void setFigures(qint64 written, qint64 goal);
  /// Today's count only: the number being typed stays.
  void setWritten(qint64 written);
  QSpinBox* field() const { return field_; }
  QPushButton* quickButton(int value) const;
  QPushButton* saveButton() const { return save_; }
  QLabel* writtenLabel() const { return written_; }
  QLabel* remainingLabel() const { return remaining_; }

 Q_SIGNALS:
  void saved(int goal);
  void closeRequested();

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void showFigures();
  QSpinBox* field_;
  QProgressBar* bar_;
  QLabel* written_;
  QLabel* remaining_;
  QPushButton* save_;
  qint64 writtenNow_ = 0;
};

/// "本章目标字数": the chapter's target, for this chapter or for the whole work.
class ChapterCard final : public QFrame {
  Q_OBJECT
 public:
  explicit ChapterCard(QWidget* parent = nullptr);
  void setFigures(qint64 count, qint64 target, const QString& unit);
  QSpinBox* field() const { return field_; }
  QPushButton* quickButton(int value) const;
  QPushButton* chapterOnlyButton() const { return chapterOnly_; }
  QPushButton* wholeWorkButton() const { return wholeWork_; }
  QLabel* countLabel() const { return count_; }
  QLabel* targetLabel() const { return target_; }

 Q_SIGNALS:
  void saved(qint64 value, bool wholeWork);
  void closeRequested();

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QSpinBox* field_;
  QLabel* unit_;
  QLabel* count_;
  QLabel* target_;
  QPushButton* chapterOnly_;
  QPushButton* wholeWork_;
};

class StatusBar : public QWidget {
  Q_OBJECT
 public:
  /// `kv` holds the history and the reminder's dismissal; `clock` and `scheduler` drive the
  /// minute check of the date and the writing card's second.
  StatusBar(KvStore& kv, const Clock& clock, Scheduler& scheduler, QWidget* parent = nullptr);
  ~StatusBar() override;

  // --- inputs
  void setCurrentChars(qint64 chars);
  void setGoal(qint64 goal);
  /// Today's count.
  void setWritten(qint64 written);
  void setStats(const DailyStats& stats);
  void setScript(bool isScript);
  void setChapterTarget(qint64 target);
  void setColors(const ThemeColors& colors);

  // --- cards
  void openGoalCard();
  void openChapterCard();
  void closeCards();
  void toggleBuddy();
  /// Re-reads the clock: a new day clears the reminder's dismissal. Runs every 60 s.
  void checkClock();

  QPushButton* newChapterButton() const { return newChapter_; }
  QPushButton* reminderButton() const { return reminder_; }
  GoalRing* ring() const { return ring_; }
  QLabel* ringLabel() const { return ringText_; }
  QPushButton* chapterButton() const { return chapter_; }
  QLabel* chapterText() const { return chapterText_; }
  QLabel* chapterBadge() const { return badge_; }
  QToolButton* buddyButton() const { return buddyToggle_; }
  /// Null until first opened.
  GoalCard* goalCard() const { return goalCard_; }
  ChapterCard* chapterCard() const { return chapterCard_; }
  WritingBuddy* buddy() const { return buddy_; }

 Q_SIGNALS:
  void newChapterRequested();
  void goalSet(int goal);
  /// `wholeWork`: the default of every chapter and this chapter's own; else this chapter only.
  void chapterTargetSet(qint64 value, bool wholeWork);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refreshRing();
  void refreshChapter();
  void refreshReminder();
  void place(QWidget* card, QWidget* anchor);
  void armMinute();
  QWidget* openCard() const;
  QWidget* anchorOf(QWidget* card) const;
  QString unit() const;

  KvStore& kv_;
  const Clock& clock_;
  Scheduler& scheduler_;
  qint64 chars_ = 0;
  qint64 goal_ = 3000;
  qint64 written_ = 0;
  DailyStats stats_;
  bool script_ = false;
  qint64 target_ = 0;
  QDate day_;
  quint64 minuteTask_ = 0;

  QPushButton* newChapter_;
  QPushButton* reminder_;
  QString reminderLevel_;
  GoalRing* ring_;
  QLabel* ringText_;
  QPushButton* chapter_;
  QLabel* chapterUnit_;
  QLabel* chapterText_;
  QLabel* badge_;
  QToolButton* buddyToggle_;
  QPointer<GoalCard> goalCard_;
  QPointer<ChapterCard> chapterCard_;
  QPointer<WritingBuddy> buddy_;
};

}  // namespace penvale
