// HistogramSeries is the value of one histogram series: how many observed
// values fell into each bucket, their count and their sum. A value falls
// into the first bucket whose upper bound is not below it; values above the
// last bound fall only into the implicit +Inf bucket.
//
// Thread-safety: every method may be called from any thread. Observe never
// blocks: it updates one bucket and the sum atomically. A snapshot taken
// while observations land may see the new count without the new sum; its
// count is always the sum of its buckets.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "metrics/metric_family.h"

namespace qavo::metrics {

class HistogramSeries {
 public:
  // `upper_bounds` must ascend strictly and outlive the series.
  explicit HistogramSeries(std::span<const double> upper_bounds);

  void Observe(double value);
  // Fills the buckets, sum and count of `point`.
  void Snapshot(MetricPoint& point) const;

 private:
  std::span<const double> upper_bounds_;
  // Per bucket, not cumulative; the last one is the +Inf bucket.
  std::unique_ptr<std::atomic<std::uint64_t>[]> counts_;
  std::atomic<double> sum_ = 0;
};

}  // namespace qavo::metrics
