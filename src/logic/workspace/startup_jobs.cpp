/*
 * Holds the registered background jobs and, once started, hands each to the scheduler after its
 * delay. A job with a repeat interval reschedules itself by its list index after each run.
 */
#include "logic/workspace/startup_jobs.h"

#include "core/clock.h"

namespace penvale {

StartupJobs::StartupJobs(Scheduler& scheduler, QObject* parent) : QObject(parent), scheduler_(scheduler) {}

void StartupJobs::add(StartupJob job) {
  jobs_.append(std::move(job));
  // Added after `start`, the job is scheduled at once under the index it just took.
  if (started_) schedule(int(jobs_.size()) - 1, jobs_.last().delayMs);
}

void StartupJobs::start() {
  if (started_) return;
  started_ = true;
  for (int i = 0; i < jobs_.size(); ++i) schedule(i, jobs_.at(i).delayMs);
}

QStringList StartupJobs::names() const {
  QStringList out;
  for (const StartupJob& j : jobs_) out << j.name;
  return out;
}

void StartupJobs::schedule(int index, int delayMs) {
  scheduler_.after(delayMs, this, [this, index] {
    // Copied: a job may register another one, which may move the list.
    const StartupJob job = jobs_.at(index);
    if (job.run) job.run();
    if (job.repeatMs > 0) schedule(index, job.repeatMs);
  });
}

}  // namespace penvale
