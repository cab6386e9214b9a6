#pragma once
// Long model jobs (covers, script conversion, video) run one after another through one queue
// for the whole program, and each leaves a record in a local usage log.
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariant>
#include <functional>

#include "core/kv_keys.h"
#include "host/result.h"
#include "logic/ai/model_client.h"

namespace penvale {
class Clock;
class KvStore;
}  // namespace penvale

namespace penvale::ai {

class ProfileStore;

inline constexpr auto kUsageKey = kvkeys::kAiUsage;
inline constexpr int kMaxUsageRecords = 400;

/// "cover", "script", "video", "director", "memory" or "receipt"; anything else reads as "cover".
QString capabilityId(const QString& cap);
QString capabilityLabel(const QString& cap);

struct UsageRecord {
  qint64 at = 0;
  QString cap;
  QString profileId;  // of the image profile in use, if any
  QString profileName;
  QString workId;
  qint64 ms = 0;
  bool ok = false;
  QString error;  // the failure's title, failures only
};

struct UsageStats {
  int total = 0;
  int ok = 0;
  int today = 0;  // records since local midnight
};

QList<UsageRecord> readUsageLog(const KvStore& kv);
UsageStats usageStats(const KvStore& kv, const Clock& clock);

struct CapabilityJob {
  QString cap;
  QString workId;
  QString title;
  QJsonObject llm;  // fields laid over the text profile, e.g. a larger maxTokens
};

class CapabilityRunner : public QObject {
  Q_OBJECT
 public:
  CapabilityRunner(ProfileStore& profiles, ModelClient& client, KvStore& kv, const Clock& clock,
                   QObject* parent = nullptr);
  ~CapabilityRunner() override;

  using JobDone = std::function<void(const host::Result<QVariant>& result)>;
  struct Ops {
    std::function<void(const QString& system, const QString& user, ModelClient::Done<QString> done)> text;
    std::function<void(const QString& prompt, const QString& size, ModelClient::Done<ImageAnswer> done)>
        image;
    /// The text call streamed, for jobs that show the answer as it arrives.
    std::function<void(const QString& system, const QString& user, ModelClient::Piece onPiece,
                       std::shared_ptr<StopHandle> stop, ModelClient::Done<StreamAnswer> done)>
        stream;
  };
  /// The job's work: it calls `finish` once with its result.
  using Exec = std::function<void(const Ops& ops, JobDone finish)>;

  /// Queues the job; a job with the same capability and work still waiting or running is
  /// refused at once with "「{label}」还在跑，等它出结果再来".
  void runCapabilityJob(const CapabilityJob& job, Exec exec, JobDone done);

  QList<UsageRecord> usageLog() const;
  UsageStats usageStats() const;

 private:
  struct Pending;
  void startNext();
  void record(const UsageRecord& r);

  ProfileStore& profiles_;
  ModelClient& client_;
  KvStore& kv_;
  const Clock& clock_;
  QList<std::shared_ptr<Pending>> queue_;
  QSet<QString> keys_;
  bool running_ = false;
};

}  // namespace penvale::ai
