// Gauge is a metric with one series and no labels whose value is set to the
// current level of something, such as the number of stored records.
//
// Thread-safety: every method may be called from any thread.
#pragma once

#include <atomic>

#include "metrics/collector.h"

namespace qavo::metrics {

class Gauge final : public Collector {
 public:
  explicit Gauge(MetricInfo info) : info_(std::move(info)) {}

  void Set(double value) { value_.store(value, std::memory_order_relaxed); }
  double Value() const { return value_.load(std::memory_order_relaxed); }

  const std::string& name() const override { return info_.name; }
  MetricFamily Collect() const override;

 private:
  const MetricInfo info_;
  std::atomic<double> value_ = 0;
};

}  // namespace qavo::metrics
