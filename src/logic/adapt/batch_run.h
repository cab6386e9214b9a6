#pragma once
// One batch conversion: episodes in order through the capability queue, each streamed, cleaned
// and written into the target script work as soon as it is in, with a resume record that says
// how far it got and with which plan. A stop lets the episode in flight finish and keeps it;
// a second stop ends the request at once and keeps nothing of that episode.
#include <QList>
#include <QObject>
#include <QString>
#include <memory>

#include "core/workdoc.h"
#include "logic/adapt/batch_plan.h"

namespace penvale {
class Clock;
class KvStore;
class WorkStore;
namespace ai {
class CapabilityRunner;
class StopHandle;
}  // namespace ai
}  // namespace penvale

namespace penvale::adapt {

/// The capability batch episodes run under.
inline constexpr QStringView kScriptCapability = u"script";
/// The preview shows this many characters of the answer coming in.
inline constexpr int kPreviewChars = 1200;

enum class RowState { Waiting, Running, Done, Failed };

struct BatchRow {
  int index = 0;  // group index; the episode number is index + 1
  QString titles;
  RowState state = RowState::Waiting;
  QString note;
  qint64 chars = 0;  // of the written episode
  QString cutNote;   // the episode's text was longer than one request takes
};

struct BatchStart {
  QString sourceWorkId;
  QString sourceTitle;
  QString outTitle;  // the new work's title; "{source title}·剧本" when empty
  BatchPlan plan;
  QList<EpisodeSource> sources;
  QString targetWorkId;  // a known target: episodes before `done` are already in it
  int done = 0;
};

/// "{source title}·剧本"
QString defaultOutTitle(const QString& sourceTitle);
/// "c" + time in base 36 + 5 random base-36 characters.
QString episodeChapterId(qint64 nowMs);

class BatchRun : public QObject {
  Q_OBJECT
 public:
  BatchRun(WorkStore& works, KvStore& kv, ai::CapabilityRunner& runner, const Clock& clock,
           QObject* parent = nullptr);
  ~BatchRun() override;

  /// Starts the run; false (with the message set) when it could not begin.
  bool start(const BatchStart& start);
  /// Stops after the episode in flight, which is still written.
  void requestStop();
  /// Ends the request in flight at once; that episode is not written.
  void stopNow();

  bool running() const { return running_; }
  bool stopRequested() const { return stopFlag_; }
  const QList<BatchRow>& rows() const { return rows_; }
  int okCount() const;
  int failedCount() const;
  /// The group being converted, or -1.
  int currentIndex() const { return current_; }
  QString targetWorkId() const { return targetId_; }
  QString message() const { return message_; }
  /// The episode the preview belongs to (-1 for none) and its last kPreviewChars characters.
  int previewIndex() const { return previewIndex_; }
  QString preview() const { return preview_; }

 Q_SIGNALS:
  void rowsChanged();
  void messageChanged(const QString& message);
  void previewChanged();
  /// The target work exists (created or loaded).
  void targetReady(const QString& workId);
  /// The run ended (finished, stopped or failed).
  void finished();
  /// Every episode is in the target work.
  void created(const QString& workId);

 private:
  struct Flight;
  bool openTarget();
  void runGroup(int i);
  void onAnswer(int i, const std::shared_ptr<Flight>& flight, bool ok, const QString& error);
  bool writeEpisode(int i, const QString& script, QString* error);
  void saveProgress();
  void setMessage(const QString& text);
  void end();

  WorkStore& works_;
  KvStore& kv_;
  ai::CapabilityRunner& runner_;
  const Clock& clock_;

  BatchStart in_;
  QList<BatchRow> rows_;
  QString targetId_;
  WorkDoc target_;
  QString reuseId_;  // the empty first chapter of a new work, taken by the first episode
  bool running_ = false;
  bool stopFlag_ = false;
  int current_ = -1;
  std::shared_ptr<ai::StopHandle> stop_;
  QString message_;
  int previewIndex_ = -1;
  QString preview_;
};

}  // namespace penvale::adapt
