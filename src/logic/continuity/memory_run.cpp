/*
 * Drives two model-backed jobs over the book memory. MemoryBuildRun splits the queued chapters
 * into groups of kBuildGroup and sends each slot's prompt through the model call, retrying failed
 * attempts after a growing delay. Once every slot of a group has settled, it merges the successful
 * ones into memory_ in group order and saves after each merge. MemoryVerifyRun walks the verify
 * batches one at a time, with one retry per batch, and saves whenever a batch marks foreshadows
 * paid. The run*Job functions put a run behind the capability queue by temporarily chaining its
 * onFinished, and a generation counter in each run discards answers and retries that belong to an
 * earlier group or question.
 */
#include "logic/continuity/memory_run.h"

#include <QPointer>

#include "core/clock.h"
#include "logic/ai/capability_jobs.h"
#include "logic/continuity/memory_archivist.h"
#include "logic/continuity/memory_checks.h"
#include "logic/continuity/memory_merge.h"
#include "store/kvstore.h"

namespace penvale::continuity {

// One chapter's place in the current group: nextGroup fills in its hash and prompt once, then
// attempt and answered fill in the answer or the last error until it settles.
struct MemoryBuildRun::Slot {
  int index = 0;  // into chapters_
  int attempts = 0;
  bool settled = false;
  bool ok = false;
  // settled() leaves a skipped slot out of both done and failures.
  bool skipped = false;  // stopped before an attempt
  QString hash;
  QString error;
  ArchivistAnswer answer;
  QString user;
};

MemoryBuildRun::MemoryBuildRun(KvStore& kv, const Clock& clock, Scheduler& scheduler, QObject* parent)
    : QObject(parent), kv_(kv), clock_(clock), scheduler_(scheduler) {}

MemoryBuildRun::~MemoryBuildRun() = default;

bool MemoryBuildRun::start(const QString& workId, const QList<MemChapter>& chapters, bool script,
                           bool everything, MemoryModelCall model) {
  if (running_) return false;
  running_ = true;
  stop_ = false;
  workId_ = workId;
  chapters_ = chapters;
  script_ = script;
  model_ = std::move(model);
  // The memory is reloaded at every start, so merges build on what earlier runs saved.
  memory_ = loadBookMemory(kv_, workId);
  todo_.clear();
  // With everything, every index in list order; otherwise pendingChapters picks what is left,
  // which is how a stopped run resumes.
  if (everything)
    for (int i = 0; i < chapters.size(); ++i) todo_ << i;
  else
    todo_ = pendingChapters(memory_, chapters);
  next_ = 0;
  result_ = {};
  // total is fixed at start, so done plus failures stays at most total even after a stop.
  result_.total = int(todo_.size());
  nextGroup();
  return true;
}

void MemoryBuildRun::stop() {
  if (running_) stop_ = true;
}

void MemoryBuildRun::nextGroup() {
  if (stop_ || next_ >= todo_.size()) return finish();
  group_.clear();
  // A new generation makes answers and scheduled retries from the previous group fail their
  // checks.
  ++generation_;
  // For example, 5 queued chapters make groups of 2, 2 and 1.
  for (int k = 0; k < kBuildGroup && next_ < todo_.size(); ++k) {
    Slot s;
    s.index = todo_[next_++];
    const MemChapter& c = chapters_[s.index];
    const QString plain = memoryPlainText(c.content);
    s.hash = chapterHash(c.title, plain);
    s.user = archivistUserText(script_, c.title, plain);
    group_ << s;
  }
  // open_ is set before any attempt, so a slot that settles synchronously (skipped on stop) cannot
  // bring it to zero early.
  open_ = int(group_.size());
  for (int k = 0; k < group_.size(); ++k) attempt(k);
}

void MemoryBuildRun::attempt(int k) {
  Slot& s = group_[k];
  // A stop that comes during a retry wait settles the slot as skipped instead of calling the model
  // again.
  if (stop_) {
    s.settled = true;
    s.skipped = true;
    return settled();
  }
  ++s.attempts;
  current_ = chapters_[s.index].title;
  const QString system = archivistSystemPrompt();
  // The estimate is added on every attempt, so retries also count toward result_.tokens.
  result_.tokens += tokensOf(system.size() + s.user.size());
  if (onProgress)
    onProgress({result_.done, result_.total, int(result_.failures.size()), current_, result_.tokens});
  QPointer<MemoryBuildRun> self(this);
  const int generation = generation_;
  model_(system, s.user, [self, k, generation](const host::Result<QString>& answer) {
    // Handled from the event loop, so a model that answers at once cannot re-enter the group.
    if (!self) return;
    QMetaObject::invokeMethod(
        self,
        [self, k, generation, answer] {
          if (self) self->answered(k, generation, answer);
        },
        Qt::QueuedConnection);
  });
}

void MemoryBuildRun::answered(int k, int generation, const host::Result<QString>& answer) {
  // Drops answers that arrive after finish, belong to an older group, or are for a slot that has
  // already settled.
  if (!running_ || generation != generation_ || k >= group_.size() || group_[k].settled) return;
  Slot& slot = group_[k];
  QString error;
  // A transport error and an unparsable reply are treated alike: the attempt fails and its error
  // is kept.
  if (answer.ok()) {
    const host::Result<ArchivistAnswer> parsed = parseArchivistAnswer(answer.value());
    if (parsed.ok()) {
      slot.ok = true;
      slot.answer = parsed.value();
    } else {
      error = parsed.error();
    }
  } else {
    error = answer.error();
  }
  // With kBuildAttempts 3, the third failure settles the slot with its last error. Earlier
  // failures retry after 900 ms and then 1800 ms, since the delay is kBuildRetryMs times the
  // attempts so far.
  if (slot.ok || slot.attempts >= kBuildAttempts) {
    slot.error = error;
    slot.settled = true;
    return settled();
  }
  QPointer<MemoryBuildRun> guard(this);
  // The delayed call checks running_ and the generation again, so neither a finished run nor a
  // later group revives this slot.
  scheduler_.after(kBuildRetryMs * slot.attempts, this, [guard, k, generation] {
    if (guard && guard->running_ && generation == guard->generation_) guard->attempt(k);
  });
}

void MemoryBuildRun::settled() {
  // Only the last slot of the group to settle goes on to merge.
  if (--open_ > 0) return;
  // Merged in chapter order once the pair is in; each merge is written whole before the next.
  for (const Slot& s : group_) {
    const MemChapter& c = chapters_[s.index];
    if (s.skipped) continue;
    if (!s.ok) {
      result_.failures.append({c.title, s.error});
      continue;
    }
    mergeChapter(memory_, c.id, s.index + 1, s.hash, c.title, s.answer, clock_.nowMs());
    // A failed write only clears result_.saved; the merge stays in memory_ and the run continues.
    if (!saveBookMemory(kv_, workId_, memory_)) result_.saved = false;
    ++result_.done;
  }
  if (onProgress)
    onProgress({result_.done, result_.total, int(result_.failures.size()), current_, result_.tokens});
  // nextGroup checks stop_ again, so a stop made during the group ends the run here.
  nextGroup();
}

void MemoryBuildRun::finish() {
  // running_ is cleared before onFinished runs, so the handler may start a new run.
  running_ = false;
  result_.stopped = stop_;
  stop_ = false;
  QStringList ids;
  for (const MemChapter& c : chapters_) ids << c.id;
  // Issues are counted over every chapter given, not only the ones built in this run.
  result_.issues = int(buildIssues(memory_, ids).size());
  // The handler is copied before the call because it may replace onFinished while it runs, as the
  // job wrappers do.
  if (const auto done = onFinished) done(result_);
}

void runMemoryBuildJob(ai::CapabilityRunner& runner, MemoryBuildRun& run, const QString& workId,
                       const QString& workTitle, const QList<MemChapter>& chapters, bool script,
                       bool everything, std::function<void(const host::Result<BuildResult>&)> done) {
  // The full BuildResult reaches the queue's completion through this shared object, because the
  // queue itself carries only a QVariant.
  auto outcome = std::make_shared<BuildResult>();
  QPointer<MemoryBuildRun> guard(&run);
  runner.runCapabilityJob(
      {QStringLiteral("memory"), workId, workTitle, {}},
      [guard, workId, chapters, script, everything, outcome](const ai::CapabilityRunner::Ops& ops,
                                                             ai::CapabilityRunner::JobDone finish) {
        // The run object was destroyed before the queue reached this job.
        if (!guard) return finish(host::Result<QVariant>::failure(QStringLiteral("建库已关闭")));
        // The caller's handler is kept and chained, and it is put back when the run ends, so the
        // wrapper lasts for this one run only.
        auto previous = guard->onFinished;
        guard->onFinished = [guard, previous, outcome, finish](const BuildResult& r) {
          // Copies first: putting the old handler back destroys this one.
          const auto before = previous;
          const auto finishJob = finish;
          *outcome = r;
          if (guard) guard->onFinished = before;
          if (before) before(r);
          // The queue receives only the done count; the BuildResult travels through outcome.
          finishJob(host::Result<QVariant>::success(r.done));
        };
        const bool started =
            guard->start(workId, chapters, script, everything,
                         [text = ops.text](const QString& system, const QString& user, MemoryModelDone d) {
                           text(system, user, std::move(d));
                         });
        // When the run is already busy, the caller's handler is restored before the job fails.
        if (!started) {
          guard->onFinished = previous;
          finish(host::Result<QVariant>::failure(QStringLiteral("建库还在跑")));
        }
      },
      [outcome, done](const host::Result<QVariant>& r) {
        // done receives the captured BuildResult or the queue's error.
        if (r.ok())
          done(host::Result<BuildResult>::success(*outcome));
        else
          done(host::Result<BuildResult>::failure(r.error()));
      });
}

MemoryVerifyRun::MemoryVerifyRun(KvStore& kv, Scheduler& scheduler, QObject* parent)
    : QObject(parent), kv_(kv), scheduler_(scheduler) {}

MemoryVerifyRun::~MemoryVerifyRun() = default;

bool MemoryVerifyRun::start(const QString& workId, const QStringList& chapterIds, MemoryModelCall model) {
  if (running_) return false;
  running_ = true;
  stop_ = false;
  workId_ = workId;
  model_ = std::move(model);
  memory_ = loadBookMemory(kv_, workId);
  // The batches are built from the memory loaded just now.
  batches_ = verifyBatches(memory_, chapterIds);
  index_ = 0;
  outcome_ = {};
  outcome_.batches = int(batches_.size());
  // With no batches, this finishes synchronously inside start().
  ask(false);
  return true;
}

void MemoryVerifyRun::stop() {
  if (running_) stop_ = true;
}

void MemoryVerifyRun::ask(bool retry) {
  // A stop is seen only here, so it takes effect after the pending answer, or at a scheduled
  // retry.
  if (stop_ || index_ >= batches_.size()) {
    running_ = false;
    outcome_.stopped = stop_;
    stop_ = false;
    if (const auto done = onFinished) done(outcome_);
    return;
  }
  QPointer<MemoryVerifyRun> self(this);
  // Each question bumps the generation, so only the answer to the latest question is handled.
  const int generation = ++generation_;
  model_(verifySystemPrompt(), batches_[index_].user,
         [self, retry, generation](const host::Result<QString>& a) {
           if (!self) return;
           QMetaObject::invokeMethod(
               self,
               [self, retry, generation, a] {
                 if (self && self->running_ && generation == self->generation_) self->answered(retry, a);
               },
               Qt::QueuedConnection);
         });
}

void MemoryVerifyRun::answered(bool retry, const host::Result<QString>& answer) {
  std::optional<QList<VerifyVerdict>> verdicts;
  // A model error and a reply that parseVerifyAnswer rejects both leave verdicts empty.
  if (answer.ok()) verdicts = parseVerifyAnswer(answer.value(), batches_[index_]);
  // After a first failure, the same batch is asked again after 600 ms with retry set. A second
  // failure counts the batch as failed and moves on.
  if (!verdicts && !retry) {
    QPointer<MemoryVerifyRun> guard(this);
    const int generation = generation_;
    scheduler_.after(kVerifyRetryMs, this, [guard, generation] {
      if (guard && guard->running_ && generation == guard->generation_) guard->ask(true);
    });
    return;
  }
  if (verdicts) {
    const int paid = applyVerdicts(memory_, *verdicts);
    outcome_.paid += paid;
    // A write happens only when at least one foreshadow was judged paid. A failed write clears
    // outcome_.saved but does not stop the run.
    if (paid > 0 && !saveBookMemory(kv_, workId_, memory_)) outcome_.saved = false;
  } else {
    ++outcome_.failed;
  }
  // index_ moves on before progress is reported, so done counts the batches already handled.
  ++index_;
  if (onProgress) onProgress({index_, int(batches_.size()), outcome_.paid});
  ask(false);
}

// Uses the same onFinished chaining as runMemoryBuildJob; the queue's value here is the paid
// count.
void runMemoryVerifyJob(ai::CapabilityRunner& runner, MemoryVerifyRun& run, const QString& workId,
                        const QString& workTitle, const QStringList& chapterIds,
                        std::function<void(const host::Result<VerifyOutcome>&)> done) {
  auto outcome = std::make_shared<VerifyOutcome>();
  QPointer<MemoryVerifyRun> guard(&run);
  runner.runCapabilityJob(
      {QStringLiteral("memory"), workId, workTitle, {}},
      [guard, workId, chapterIds, outcome](const ai::CapabilityRunner::Ops& ops,
                                           ai::CapabilityRunner::JobDone finish) {
        if (!guard) return finish(host::Result<QVariant>::failure(QStringLiteral("核对已关闭")));
        auto previous = guard->onFinished;
        guard->onFinished = [guard, previous, outcome, finish](const VerifyOutcome& o) {
          // Copies first: putting the old handler back destroys this one.
          const auto before = previous;
          const auto finishJob = finish;
          *outcome = o;
          if (guard) guard->onFinished = before;
          if (before) before(o);
          finishJob(host::Result<QVariant>::success(o.paid));
        };
        const bool started =
            guard->start(workId, chapterIds,
                         [text = ops.text](const QString& system, const QString& user, MemoryModelDone d) {
                           text(system, user, std::move(d));
                         });
        if (!started) {
          guard->onFinished = previous;
          finish(host::Result<QVariant>::failure(QStringLiteral("核对还在跑")));
        }
      },
      [outcome, done](const host::Result<QVariant>& r) {
        if (r.ok())
          done(host::Result<VerifyOutcome>::success(*outcome));
        else
          done(host::Result<VerifyOutcome>::failure(r.error()));
      });
}

qint64 buildEstimate(const QList<MemChapter>& chapters, const QList<int>& which) {
  qint64 tokens = 0;
  // Every index in which must be valid for chapters.
  for (int i : which) tokens += chapterEstimate(memoryPlainText(chapters[i].content).size());
  return tokens;
}

QString pendingEstimateText(const BookMemory& memory, const QList<MemChapter>& chapters) {
  // Estimates only the chapters that pendingChapters still lists, matching what a resumed build
  // would send.
  const QList<int> pending = pendingChapters(memory, chapters);
  const qint64 tokens = buildEstimate(chapters, pending);
  return QStringLiteral("待处理 %1 章，预计输入约 %2 token（约 %3 元）")
      .arg(pending.size())
      .arg(tokenText(tokens), costText(tokens));
}

QString buildConfirmText(int chapters, qint64 tokens) {
  return QStringLiteral("要给 %1 章建记忆，预计消耗约 %2 token。中途可以停，继续时只补没做的章。开跑吗？")
      .arg(chapters)
      .arg(tokenText(tokens));
}

QString rebuildAllConfirmText(int chapters, qint64 tokens) {
  return QStringLiteral(
             "要把全部 %1 章按新规则重新抽一遍，预计约 %2 token（约 %3 "
             "元）。你手动定过的伏笔状态不会丢。开跑吗？")
      .arg(chapters)
      .arg(tokenText(tokens), costText(tokens));
}

QString buildInterruptedText(const QString& message) { return QStringLiteral("建库中断：%1").arg(message); }

}  // namespace penvale::continuity
