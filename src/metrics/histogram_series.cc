/*
 * Counts each observation in exactly one bucket and adds the buckets up only when a snapshot is
 * taken, which keeps observing cheap.
 */
#include "metrics/histogram_series.h"

#include <algorithm>

namespace qavo::metrics {

// One slot more than there are bounds, for +Inf; make_unique starts them all at zero.
HistogramSeries::HistogramSeries(std::span<const double> upper_bounds)
    : upper_bounds_(upper_bounds), counts_(std::make_unique<std::atomic<std::uint64_t>[]>(upper_bounds.size() + 1)) {}

void HistogramSeries::Observe(double value) {
  // With bounds 1 and 5, a value of 5 gets index 1 and 7 gets index 2, the +Inf slot.
  const auto bucket = std::ranges::lower_bound(upper_bounds_, value) - upper_bounds_.begin();
  counts_[bucket].fetch_add(1, std::memory_order_relaxed);
  sum_.fetch_add(value, std::memory_order_relaxed);
}

void HistogramSeries::Snapshot(MetricPoint& point) const {
  point.buckets.clear();
  point.buckets.reserve(upper_bounds_.size());
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < upper_bounds_.size(); ++i) {
    cumulative += counts_[i].load(std::memory_order_relaxed);
    point.buckets.push_back({.upper_bound = upper_bounds_[i], .cumulative_count = cumulative});
  }
  // Derived from the same loads as the buckets, so it cannot fall below the last cumulative count.
  point.count = cumulative + counts_[upper_bounds_.size()].load(std::memory_order_relaxed);
  point.sum = sum_.load(std::memory_order_relaxed);
}

}  // namespace qavo::metrics
