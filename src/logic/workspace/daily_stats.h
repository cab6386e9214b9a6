#pragma once
// Today's writing counter: characters added, first and last counted change, and the idle
// time inside that span. `DailyCounter` keeps it for the run and stores it shortly after
// each rise.
#include <QDate>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <memory>

#include "core/kv_keys.h"

namespace penvale {

class Clock;
class Debouncer;
class KvStore;
class Scheduler;

inline const QString kStatsKey = QString::fromLatin1(kvkeys::kStats);
inline constexpr int kStatsDelayMs = 2000;
/// Gaps longer than this count as idle beyond this much.
inline constexpr qint64 kIdleThresholdMs = 60000;

/// Local date written "{year}-{month}-{day}" without zero padding.
QString dayKey(const QDate& date);

struct DailyStats {
  QString date;
  qint64 written = 0;
  qint64 firstAt = 0;
  qint64 lastAt = 0;
  qint64 idleMs = 0;
  bool operator==(const DailyStats&) const = default;

  /// Counts a positive rise of `delta` characters at `nowMs` on local day `today`.
  void add(qint64 delta, qint64 nowMs, const QDate& today);

  QJsonObject toJson() const;
  static DailyStats fromJson(const QJsonObject& o);
  /// The stored record, or a fresh one for `today` when it is from another day or missing.
  static DailyStats load(const KvStore& kv, const QDate& today);
  bool store(KvStore& kv) const;
};

/// The run's counter of today. A rise is stored 2 s later; hiding or closing the window, or
/// the end of the run, stores it at once.
class DailyCounter : public QObject {
  Q_OBJECT
 public:
  DailyCounter(KvStore& kv, const Clock& clock, Scheduler& scheduler, QObject* parent = nullptr);
  ~DailyCounter() override;

  /// Reads the stored record (a fresh one when it is from another day).
  void load();
  const DailyStats& stats() const { return stats_; }
  /// Counts a rise of `delta` characters now; nothing for `delta` ≤ 0.
  void add(qint64 delta);
  /// Stores the counter now.
  void flush();

 Q_SIGNALS:
  void changed();

 private:
  KvStore& kv_;
  const Clock& clock_;
  DailyStats stats_;
  std::unique_ptr<Debouncer> storeTimer_;
};

}  // namespace penvale
