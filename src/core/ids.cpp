/*
 * Turns numbers into id text: base36 writes lower-case base 36, storeId appends four random
 * base-36 characters, and EditorIds numbers ids from one atomic counter.
 */
#include "core/ids.h"

#include <QRandomGenerator>

namespace penvale::ids {

namespace {
constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
}

QString base36(qint64 value) {
  if (value <= 0) return QStringLiteral("0");
  QString out;
  while (value > 0) {
    // Digits come out lowest first, so each is prepended: 100 leaves 28 ('s'), then 2, giving
    // "2s".
    out.prepend(QLatin1Char(kDigits[value % 36]));
    value /= 36;
  }
  return out;
}

QString storeId(const QString& prefix, qint64 nowMs) {
  QString id = prefix + base36(nowMs);
  auto* rng = QRandomGenerator::global();
  for (int i = 0; i < 4; ++i) id.append(QLatin1Char(kDigits[rng->bounded(36)]));
  return id;
}

QString EditorIds::make(const QString& prefix, qint64 nowMs) {
  const qint64 n = counter_.fetch_add(1);
  return prefix + u'-' + QString::number(nowMs) + u'-' + QString::number(n);
}

}  // namespace penvale::ids
