// Counter is a metric with one series and no labels whose value only goes
// up, such as the number of requests served.
//
// Thread-safety: every method may be called from any thread.
#pragma once

#include "metrics/collector.h"
#include "metrics/counter_series.h"

namespace qavo::metrics {

class Counter final : public Collector {
 public:
  explicit Counter(MetricInfo info) : info_(std::move(info)) {}

  void Inc() { series_.Inc(); }
  // `delta` must not be negative.
  void Add(double delta) { series_.Add(delta); }
  double Value() const { return series_.Value(); }

  const std::string& name() const override { return info_.name; }
  MetricFamily Collect() const override;

 private:
  const MetricInfo info_;
  CounterSeries series_;
};

}  // namespace qavo::metrics
