#pragma once
// Building the book memory: the pending chapters two at a time, each with up to three
// attempts, merged in chapter order and saved after every merged chapter, so that a stop or a
// killed program leaves a memory of whole chapters that the next run completes.
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

#include "host/result.h"
#include "logic/continuity/memory.h"
#include "logic/continuity/memory_archivist.h"

namespace penvale {
class Clock;
class KvStore;
class Scheduler;
}  // namespace penvale

namespace penvale::ai {
class CapabilityRunner;
}

namespace penvale::continuity {

using MemoryModelDone = std::function<void(const host::Result<QString>& answer)>;
using MemoryModelCall = std::function<void(const QString& system, const QString& user, MemoryModelDone done)>;

inline constexpr int kBuildGroup = 2;
inline constexpr int kBuildAttempts = 3;
inline constexpr int kBuildRetryMs = 900;

struct BuildProgress {
  int done = 0;
  int total = 0;
  int failed = 0;
  QString title;  // of the chapter last started
  qint64 tokens = 0;
};

struct BuildFailure {
  QString title;
  QString error;
  bool operator==(const BuildFailure&) const = default;
};

struct BuildResult {
  int done = 0;
  int total = 0;
  QList<BuildFailure> failures;
  bool stopped = false;
  bool saved = true;  // false when some write did not reach the store
  int issues = 0;
  qint64 tokens = 0;
};

class MemoryBuildRun : public QObject {
 public:
  MemoryBuildRun(KvStore& kv, const Clock& clock, Scheduler& scheduler, QObject* parent = nullptr);
  ~MemoryBuildRun() override;

  std::function<void(const BuildProgress&)> onProgress;
  std::function<void(const BuildResult&)> onFinished;

  /// Builds the pending chapters of `chapters` (all of them in reading order), or every
  /// chapter when `everything`. False while a run is going on.
  bool start(const QString& workId, const QList<MemChapter>& chapters, bool script, bool everything,
             MemoryModelCall model);
  /// Honoured between groups and before each attempt; finished chapters are kept.
  void stop();
  bool running() const { return running_; }
  const BookMemory& memory() const { return memory_; }

 private:
  struct Slot;
  void nextGroup();
  void attempt(int slot);
  void answered(int slot, int generation, const host::Result<QString>& answer);
  void settled();
  void finish();

  KvStore& kv_;
  const Clock& clock_;
  Scheduler& scheduler_;
  MemoryModelCall model_;
  QString workId_;
  QList<MemChapter> chapters_;
  QList<int> todo_;  // chapter indexes
  qsizetype next_ = 0;
  QList<Slot> group_;
  int open_ = 0;
  int generation_ = 0;
  bool script_ = false;
  bool running_ = false;
  bool stop_ = false;
  BookMemory memory_;
  BuildResult result_;
  QString current_;
};

inline constexpr int kVerifyRetryMs = 600;

struct VerifyProgress {
  int done = 0;  // batches
  int total = 0;
  int paid = 0;
};

struct VerifyOutcome {
  int batches = 0;
  int paid = 0;
  int failed = 0;
  bool stopped = false;
  bool saved = true;
};

/// Asks the model which open foreshadows the digests settle, one batch of 8 at a time, each
/// batch with one retry; paid ones are saved after every batch.
class MemoryVerifyRun : public QObject {
 public:
  MemoryVerifyRun(KvStore& kv, Scheduler& scheduler, QObject* parent = nullptr);
  ~MemoryVerifyRun() override;

  std::function<void(const VerifyProgress&)> onProgress;
  std::function<void(const VerifyOutcome&)> onFinished;

  /// `chapterIds` in reading order. False while a run is going on.
  bool start(const QString& workId, const QStringList& chapterIds, MemoryModelCall model);
  /// Honoured between batches.
  void stop();
  bool running() const { return running_; }
  const BookMemory& memory() const { return memory_; }

 private:
  void ask(bool retry);
  void answered(bool retry, const host::Result<QString>& answer);

  KvStore& kv_;
  Scheduler& scheduler_;
  MemoryModelCall model_;
  QString workId_;
  BookMemory memory_;
  QList<VerifyBatch> batches_;
  int index_ = 0;
  int generation_ = 0;
  bool running_ = false;
  bool stop_ = false;
  VerifyOutcome outcome_;
};

/// "全书记忆" through the program's capability queue: the run gets the queue's text model and
/// `done` gets the result (or the queue's refusal).
void runMemoryBuildJob(ai::CapabilityRunner& runner, MemoryBuildRun& run, const QString& workId,
                       const QString& workTitle, const QList<MemChapter>& chapters, bool script,
                       bool everything, std::function<void(const host::Result<BuildResult>&)> done);

/// Verification through the same queue entry as the build, so the two never run at once.
void runMemoryVerifyJob(ai::CapabilityRunner& runner, MemoryVerifyRun& run, const QString& workId,
                        const QString& workTitle, const QStringList& chapterIds,
                        std::function<void(const host::Result<VerifyOutcome>&)> done);

/// "待处理 {n} 章，预计输入约 {tokens} token（约 {cost} 元）".
QString pendingEstimateText(const BookMemory& memory, const QList<MemChapter>& chapters);
/// Estimated input of building the given chapters: per chapter its plain text ÷ 1.5 + 220.
qint64 buildEstimate(const QList<MemChapter>& chapters, const QList<int>& which);
/// "要给 {n} 章建记忆，预计消耗约 {tokens} token。中途可以停，继续时只补没做的章。开跑吗？"
QString buildConfirmText(int chapters, qint64 tokens);
/// "要把全部 {n} 章按新规则重新抽一遍，预计约 {tokens} token（约 {cost}
/// 元）。你手动定过的伏笔状态不会丢。开跑吗？"
QString rebuildAllConfirmText(int chapters, qint64 tokens);
/// "建库中断：{message}".
QString buildInterruptedText(const QString& message);

}  // namespace penvale::continuity
