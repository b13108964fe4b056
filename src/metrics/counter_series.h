// CounterSeries is the value of one counter series: a number that only goes
// up, from 0.
//
// Thread-safety: every method may be called from any thread; updates are a
// single atomic operation and never block.
#pragma once

#include <atomic>

namespace qavo::metrics {

class CounterSeries {
 public:
  void Inc() { Add(1); }
  // `delta` must not be negative.
  void Add(double delta) { value_.fetch_add(delta, std::memory_order_relaxed); }
  double Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> value_ = 0;
};

}  // namespace qavo::metrics
