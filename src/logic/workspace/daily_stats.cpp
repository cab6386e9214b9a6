/*
 * Keeps today's writing counter and stores it as compact JSON under one key–value key.
 * `DailyStats::add` folds each positive rise into the record and starts a fresh record when the
 * local day changes. `DailyCounter` pairs one record with the clock and a debounced store: `load`
 * must run first, each `add` restarts the store timer, and `flush` or destruction writes at once.
 */
#include "logic/workspace/daily_stats.h"

#include <QJsonDocument>

#include "core/clock.h"
#include "store/kvstore.h"

namespace penvale {

// Single-digit months and days stay one digit, and `add` and `load` both compare against this
// exact text, so the format must not change on one side only.
QString dayKey(const QDate& date) {
  return QStringLiteral("%1-%2-%3").arg(date.year()).arg(date.month()).arg(date.day());
}

void DailyStats::add(qint64 delta, qint64 nowMs, const QDate& today) {
  if (delta <= 0) return;
  const QString day = dayKey(today);
  // A record from another day is replaced rather than added to: the new day starts with this
  // delta, first and last time both now, and no idle time.
  if (date != day) {
    *this = DailyStats{day, delta, nowMs, nowMs, 0};
    return;
  }
  written += delta;
  if (firstAt == 0) firstAt = nowMs;
  // Only the part of a gap beyond the threshold counts. Example: last change at 10000, now 100000,
  // threshold 60000: the gap is 90000, so idle grows by 30000.
  if (lastAt != 0 && nowMs - lastAt > kIdleThresholdMs) idleMs += nowMs - lastAt - kIdleThresholdMs;
  lastAt = nowMs;
}

QJsonObject DailyStats::toJson() const {
  return QJsonObject{{"date", date},
                     {"written", double(written)},
                     {"firstAt", double(firstAt)},
                     {"lastAt", double(lastAt)},
                     {"idleMs", double(idleMs)}};
}

DailyStats DailyStats::fromJson(const QJsonObject& o) {
  return DailyStats{o.value(u"date").toString(), qint64(o.value(u"written").toDouble()),
                    qint64(o.value(u"firstAt").toDouble()), qint64(o.value(u"lastAt").toDouble()),
                    qint64(o.value(u"idleMs").toDouble())};
}

DailyStats DailyStats::load(const KvStore& kv, const QDate& today) {
  DailyStats s;
  // JSON that does not parse yields an empty object, whose missing date then fails the check below
  // and is replaced by a fresh record.
  if (const auto raw = kv.get(kStatsKey)) s = fromJson(QJsonDocument::fromJson(raw->toUtf8()).object());
  if (s.date != dayKey(today)) s = DailyStats{dayKey(today), 0, 0, 0, 0};
  return s;
}

bool DailyStats::store(KvStore& kv) const {
  return kv.set(kStatsKey, QString::fromUtf8(QJsonDocument(toJson()).toJson(QJsonDocument::Compact)));
}

DailyCounter::DailyCounter(KvStore& kv, const Clock& clock, Scheduler& scheduler, QObject* parent)
    : QObject(parent),
      kv_(kv),
      clock_(clock),
      storeTimer_(
          std::make_unique<Debouncer>(scheduler, kStatsDelayMs, this, [this] { stats_.store(kv_); })) {}

// Flushing here keeps a rise counted within the last 2 s from being lost when the counter goes
// away.
DailyCounter::~DailyCounter() { storeTimer_->flush(); }

void DailyCounter::load() {
  stats_ = DailyStats::load(kv_, clock_.today());
  Q_EMIT changed();
}

void DailyCounter::add(qint64 delta) {
  if (delta <= 0) return;
  stats_.add(delta, clock_.nowMs(), clock_.today());
  storeTimer_->start();
  Q_EMIT changed();
}

void DailyCounter::flush() {
  // Cancelling first stops the timer from storing the same record a second time after this write.
  storeTimer_->cancel();
  stats_.store(kv_);
}

}  // namespace penvale
