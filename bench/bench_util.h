#pragma once
// Timing helpers shared by the benchmarks: medians, so one slow run does not move a figure.
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QString>
#include <algorithm>
#include <vector>

namespace penvale::bench {

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

/// Median wall time of `runs` calls of `f`, in milliseconds.
template <typename F>
double medianMs(int runs, F&& f) {
  std::vector<double> samples;
  samples.reserve(size_t(runs));
  for (int i = 0; i < runs; ++i) {
    QElapsedTimer t;
    t.start();
    f();
    samples.push_back(double(t.nsecsElapsed()) / 1e6);
  }
  return median(std::move(samples));
}

/// Wall time of one call of `f`, in milliseconds.
template <typename F>
double timedMs(F&& f) {
  QElapsedTimer t;
  t.start();
  f();
  return double(t.nsecsElapsed()) / 1e6;
}

/// `n` characters drawn from a line of plain narrative, for generated chapters and cards.
inline QString randomText(QRandomGenerator& rng, int n) {
  static const QString words =
      QStringLiteral("风雪夜里他推开门炉火映着旧账本谁也没有说话窗外马蹄声渐远她把信压在砚台下灯花爆了一下");
  QString s;
  s.reserve(n);
  for (int i = 0; i < n; ++i) s += words[int(rng.bounded(quint32(words.size())))];
  return s;
}

}  // namespace penvale::bench
