/*
 * Keeps one counter per combination of label values and, on a scrape, copies each into a point of
 * a single family, sorted before it is returned.
 */
#include "metrics/counter_vec.h"

#include <memory>

namespace qavo::metrics {

// series_ is built from info_.name, so info_ must stay declared before it.
CounterVec::CounterVec(MetricInfo info, std::vector<std::string> label_names)
    : info_(std::move(info)), series_(info_.name, std::move(label_names)) {}

CounterSeries& CounterVec::WithLabelValues(std::initializer_list<std::string_view> values) {
  return series_.Get(values, [] { return std::make_unique<CounterSeries>(); });
}

MetricFamily CounterVec::Collect() const {
  MetricFamily family{.name = info_.name, .help = info_.help, .type = MetricType::kCounter, .points = {}};
  series_.ForEach([&](const std::vector<LabelPair>& labels, const CounterSeries& series) {
    MetricPoint point;
    point.labels = labels;
    point.value = series.Value();
    family.points.push_back(std::move(point));
  });
  SortPoints(family.points);
  return family;
}

}  // namespace qavo::metrics
