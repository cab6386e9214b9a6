#pragma once
// Timing helpers shared by the benchmarks: medians, so one slow run does not move a figure.
#include <QElapsedTimer>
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

}  // namespace penvale::bench
