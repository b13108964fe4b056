// CounterVec is a counter metric with fixed label names and one series per
// combination of label values, made on first use; for example the retries of
// each link.
//
// Thread-safety: every method may be called from any thread.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/collector.h"
#include "metrics/counter_series.h"
#include "metrics/labelled_series.h"

namespace qavo::metrics {

class CounterVec final : public Collector {
 public:
  CounterVec(MetricInfo info, std::vector<std::string> label_names);

  // The series for `values`, one per label name in the order the names were
  // given. A wrong number of values ends the process.
  CounterSeries& WithLabelValues(std::initializer_list<std::string_view> values);

  const std::string& name() const override { return info_.name; }
  MetricFamily Collect() const override;

 private:
  const MetricInfo info_;
  LabelledSeries<CounterSeries> series_;
};

}  // namespace qavo::metrics
