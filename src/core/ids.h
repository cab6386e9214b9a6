#pragma once
// Ids are opaque texts. Store-made: "{prefix}{epoch ms in base 36}{4 random base-36
// characters}". Editor-made: "{prefix}-{epoch ms}-{n}" with a counter that starts at 0 on
// each run.
#include <QString>
#include <atomic>

namespace penvale::ids {

/// Store-made id with prefix "w", "v", "c", "a", "f", "r", "m", "n" or "ev".
QString storeId(const QString& prefix, qint64 nowMs);

/// Lower-case base-36 text of a non-negative number.
QString base36(qint64 value);

/// Editor-made ids ("vol-{ms}-{n}", "ch-{ms}-{n}"); one counter per run shared by both.
class EditorIds {
 public:
  QString volume(qint64 nowMs) { return make(QStringLiteral("vol"), nowMs); }
  QString chapter(qint64 nowMs) { return make(QStringLiteral("ch"), nowMs); }

 private:
  QString make(const QString& prefix, qint64 nowMs);
  std::atomic<qint64> counter_{0};
};

}  // namespace penvale::ids
