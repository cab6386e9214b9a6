#pragma once
// Background jobs that start with the program. Each feature registers its own jobs with the
// context's registry: a name, a delay after start, and an optional repeat. None of them holds
// up the shelf, and each swallows its own errors.
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

namespace penvale {

class Scheduler;

struct StartupJob {
  QString name;
  int delayMs = 0;
  int repeatMs = 0;  // 0: runs once
  std::function<void()> run;
};

// Delays of jobs that features still to come register (update check, cloud pass).
inline constexpr int kUpdateCheckDelayMs = 2500;
inline constexpr int kCloudFirstMs = 40000;
inline constexpr int kCloudEveryMs = 300000;

class StartupJobs : public QObject {
  Q_OBJECT
 public:
  explicit StartupJobs(Scheduler& scheduler, QObject* parent = nullptr);

  /// Registered before `start` a job waits for it; afterwards its delay counts from now.
  void add(StartupJob job);
  /// Schedules every registered job; later calls do nothing.
  void start();
  bool started() const { return started_; }
  QStringList names() const;

 private:
  void schedule(int index, int delayMs);

  Scheduler& scheduler_;
  QList<StartupJob> jobs_;
  bool started_ = false;
};

}  // namespace penvale
