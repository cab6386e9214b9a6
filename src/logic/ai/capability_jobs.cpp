/*
 * Runs capability jobs one at a time through a queue owned by CapabilityRunner and logs each
 * result in the key-value store. runCapabilityJob normalises the capability, refuses a duplicate
 * for the same capability and work, queues the job and schedules startNext. startNext builds Ops
 * that route text, streamed and image calls to the model client with the current profiles, then
 * hands them to the job's Exec. The finish callback records usage, frees the key, reports to the
 * caller and schedules the next job. The log is a JSON array kept newest first and capped at
 * kMaxUsageRecords.
 */
#include "logic/ai/capability_jobs.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

#include "core/clock.h"
#include "logic/ai/model_errors.h"
#include "logic/ai/profile_store.h"
#include "store/kvstore.h"

namespace penvale::ai {

namespace {

// Times are written as doubles because JSON numbers are doubles; error is written only for
// failures.
QJsonObject toJson(const UsageRecord& r) {
  QJsonObject o{{u"at"_qs, double(r.at)},
                {u"cap"_qs, r.cap},
                {u"profileId"_qs, r.profileId},
                {u"profileName"_qs, r.profileName},
                {u"workId"_qs, r.workId},
                {u"ms"_qs, double(r.ms)},
                {u"ok"_qs, r.ok}};
  if (!r.ok) o.insert(u"error"_qs, r.error);
  return o;
}

// A missing field reads as 0, an empty string or false.
UsageRecord fromJson(const QJsonObject& o) {
  UsageRecord r;
  r.at = qint64(o.value(u"at"_qs).toDouble());
  r.cap = o.value(u"cap"_qs).toString();
  r.profileId = o.value(u"profileId"_qs).toString();
  r.profileName = o.value(u"profileName"_qs).toString();
  r.workId = o.value(u"workId"_qs).toString();
  r.ms = qint64(o.value(u"ms"_qs).toDouble());
  r.ok = o.value(u"ok"_qs).toBool();
  r.error = o.value(u"error"_qs).toString();
  return r;
}

// A missing or malformed value gives an empty array, so the log starts over.
QJsonArray storedLog(const KvStore& kv) {
  return QJsonDocument::fromJson(kv.value(QString::fromLatin1(kUsageKey)).toUtf8()).array();
}

// The base profile becomes its JSON record, each override key replaces its field, and the record
// is read back. An empty override returns the base unchanged.
ModelProfile withOverrides(const ModelProfile& base, const QJsonObject& llm) {
  if (llm.isEmpty()) return base;
  QJsonObject rec = profileRecord(base);
  for (auto it = llm.begin(); it != llm.end(); ++it) rec.insert(it.key(), it.value());
  ModelProfile p = profileFromJson(rec);
  // Keys come from the keychain, never from a feature's overrides.
  p.apiKey = base.apiKey;
  p.backupKeys = base.backupKeys;
  return p;
}

}  // namespace

// Any other name, including an empty one, falls back to cover.
QString capabilityId(const QString& cap) {
  if (cap == QLatin1String("script") || cap == QLatin1String("video") || cap == QLatin1String("director") ||
      cap == QLatin1String("memory") || cap == QLatin1String("receipt"))
    return cap;
  return QStringLiteral("cover");
}

QString capabilityLabel(const QString& cap) {
  const QString id = capabilityId(cap);
  if (id == QLatin1String("script")) return QStringLiteral("小说转剧本");
  if (id == QLatin1String("video")) return QStringLiteral("转视频");
  if (id == QLatin1String("director")) return QStringLiteral("章导演拆拍");
  if (id == QLatin1String("memory")) return QStringLiteral("全书记忆");
  if (id == QLatin1String("receipt")) return QStringLiteral("章后回执");
  return QStringLiteral("封面生成");
}

struct CapabilityRunner::Pending {
  CapabilityJob job;
  QString key;
  Exec exec;
  JobDone done;
};

CapabilityRunner::CapabilityRunner(ProfileStore& profiles, ModelClient& client, KvStore& kv,
                                   const Clock& clock, QObject* parent)
    : QObject(parent), profiles_(profiles), client_(client), kv_(kv), clock_(clock) {}

CapabilityRunner::~CapabilityRunner() = default;

void CapabilityRunner::runCapabilityJob(const CapabilityJob& job, Exec exec, JobDone done) {
  auto p = std::make_shared<Pending>();
  p->job = job;
  p->job.cap = capabilityId(job.cap);
  // The key is "cap:workId", with "-" when there is no work; for example script:w1 or cover:-.
  p->key = p->job.cap + u':' + (job.workId.isEmpty() ? QStringLiteral("-") : job.workId);
  p->exec = std::move(exec);
  p->done = std::move(done);
  // A second click while the first job still waits in the queue is refused too: it would
  // otherwise run the same job twice.
  if (keys_.contains(p->key)) {
    const QString refusal =
        QStringLiteral("「") + capabilityLabel(p->job.cap) + QStringLiteral("」还在跑，等它出结果再来");
    // Even a refusal is delivered through the event loop, so done is never called inside
    // runCapabilityJob.
    QMetaObject::invokeMethod(
        this, [d = p->done, refusal] { d(host::Result<QVariant>::failure(refusal)); }, Qt::QueuedConnection);
    return;
  }
  keys_.insert(p->key);
  queue_.append(p);
  // running_ stays true until startNext finds the queue empty, so only one job runs at a time and
  // a new job waits in the queue.
  if (!running_) {
    running_ = true;
    QMetaObject::invokeMethod(
        this, [this] { startNext(); }, Qt::QueuedConnection);
  }
}

void CapabilityRunner::startNext() {
  if (queue_.isEmpty()) {
    running_ = false;
    return;
  }
  const std::shared_ptr<Pending> p = queue_.takeFirst();
  // Profiles are read when the job starts, not when it was queued.
  const std::optional<ModelProfile> image = profiles_.firstImageProfile();
  const ModelProfile text = withOverrides(profiles_.currentProfile(), p->job.llm);
  const qint64 start = clock_.nowMs();

  Ops ops;
  ops.text = [this, guard = QPointer<CapabilityRunner>(this), text](
                 const QString& system, const QString& user, ModelClient::Done<QString> done) {
    // Once the runner is destroyed, the call is not made.
    if (guard) client_.callModel(text, chatMessages(system, user), std::move(done));
  };
  ops.stream = [this, guard = QPointer<CapabilityRunner>(this), text](
                   const QString& system, const QString& user, ModelClient::Piece onPiece,
                   std::shared_ptr<StopHandle> stop, ModelClient::Done<StreamAnswer> done) {
    if (guard)
      client_.streamModel(text, chatMessages(system, user), std::move(onPiece), std::move(stop),
                          std::move(done));
  };
  ops.image = [this, guard = QPointer<CapabilityRunner>(this), image](
                  const QString& prompt, const QString& size, ModelClient::Done<ImageAnswer> done) {
    if (!guard) return;
    // With no image profile, the failure still arrives through the event loop, the same way a
    // model answer would.
    if (!image) {
      QMetaObject::invokeMethod(
          this, [done] { done(host::Result<ImageAnswer>::failure(QStringLiteral("还没有出图的接入"))); },
          Qt::QueuedConnection);
      return;
    }
    client_.generateImage(*image, prompt, size, std::move(done));
  };

  // settled makes finish take effect once; a second call, or a call after the runner is destroyed,
  // is ignored.
  auto settled = std::make_shared<bool>(false);
  JobDone finish = [this, guard = QPointer<CapabilityRunner>(this), p, image, start,
                    settled](const host::Result<QVariant>& r) {
    if (!guard || *settled) return;
    *settled = true;
    UsageRecord rec;
    rec.at = start;
    rec.cap = p->job.cap;
    // The profile fields name the image profile whenever one exists, whatever the capability.
    if (image) {
      rec.profileId = image->id;
      rec.profileName = image->name;
    }
    rec.workId = p->job.workId;
    // ms is wall time from the job's start, including time spent waiting on model calls.
    rec.ms = clock_.nowMs() - start;
    rec.ok = r.ok();
    if (!r.ok()) rec.error = describeModelError(r.error()).title;
    record(rec);
    // The key is freed before done runs, so the caller may queue the same job again from inside
    // done.
    keys_.remove(p->key);
    p->done(r);
    // The next job starts from the event loop, after this one's caller has seen its result.
    QMetaObject::invokeMethod(
        this, [this] { startNext(); }, Qt::QueuedConnection);
  };
  // The job's work may keep `finish` (which holds `p`) until it settles: taken out of `p`, it
  // cannot keep itself alive through it.
  const Exec exec = std::move(p->exec);
  p->exec = nullptr;
  exec(ops, finish);
}

void CapabilityRunner::record(const UsageRecord& r) {
  QJsonArray log = storedLog(kv_);
  // Newest first, then trimmed: with 400 records stored, adding one drops the oldest.
  log.prepend(toJson(r));
  while (log.size() > kMaxUsageRecords) log.removeLast();
  // A failed write is ignored: the job's own result matters more than its record.
  kv_.set(QString::fromLatin1(kUsageKey),
          QString::fromUtf8(QJsonDocument(log).toJson(QJsonDocument::Compact)));
}

QList<UsageRecord> CapabilityRunner::usageLog() const { return readUsageLog(kv_); }

UsageStats CapabilityRunner::usageStats() const { return ai::usageStats(kv_, clock_); }

QList<UsageRecord> readUsageLog(const KvStore& kv) {
  QList<UsageRecord> out;
  for (const QJsonValue& v : storedLog(kv)) out << fromJson(v.toObject());
  return out;
}

UsageStats usageStats(const KvStore& kv, const Clock& clock) {
  // today counts records whose start time is at or after the start of the clock's current local
  // date.
  const qint64 midnight = clock.nowLocal().date().startOfDay().toMSecsSinceEpoch();
  UsageStats s;
  for (const UsageRecord& r : readUsageLog(kv)) {
    ++s.total;
    if (r.ok) ++s.ok;
    if (r.at >= midnight) ++s.today;
  }
  return s;
}

}  // namespace penvale::ai
