// HistogramVec is a histogram metric with fixed bucket bounds, fixed label
// names and one series per combination of label values, made on first use;
// for example the latency of each agent's calls.
//
// Thread-safety: every method may be called from any thread.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/collector.h"
#include "metrics/histogram_series.h"
#include "metrics/labelled_series.h"

namespace qavo::metrics {

class HistogramVec final : public Collector {
 public:
  // `upper_bounds` are the finite bucket bounds, strictly ascending; the
  // +Inf bucket is implicit. No label may be called "le".
  HistogramVec(MetricInfo info, std::vector<double> upper_bounds, std::vector<std::string> label_names);

  // The series for `values`, one per label name in the order the names were
  // given. A wrong number of values ends the process.
  HistogramSeries& WithLabelValues(std::initializer_list<std::string_view> values);

  const std::string& name() const override { return info_.name; }
  MetricFamily Collect() const override;

 private:
  const MetricInfo info_;
  const std::vector<double> upper_bounds_;
  LabelledSeries<HistogramSeries> series_;
};

}  // namespace qavo::metrics
