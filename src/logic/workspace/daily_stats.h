#pragma once
// Today's writing counter: characters added, first and last counted change, and the idle
// time inside that span.
#include <QDate>
#include <QJsonObject>
#include <QString>

namespace penvale {

class KvStore;

inline const QString kStatsKey = QStringLiteral("penvale:stats-v1");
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

}  // namespace penvale
