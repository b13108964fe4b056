/*
 * Keeps one histogram per combination of label values, all sharing the bucket bounds held here,
 * and on a scrape snapshots each into a point of one sorted family.
 */
#include "metrics/histogram_vec.h"

#include <memory>

namespace qavo::metrics {

HistogramVec::HistogramVec(MetricInfo info, std::vector<double> upper_bounds, std::vector<std::string> label_names)
    : info_(std::move(info)), upper_bounds_(std::move(upper_bounds)), series_(info_.name, std::move(label_names)) {}

HistogramSeries& HistogramVec::WithLabelValues(std::initializer_list<std::string_view> values) {
  // Each series keeps only a span over upper_bounds_. That member is const and declared before
  // series_, so the bounds neither move nor die before the series do.
  return series_.Get(values, [this] { return std::make_unique<HistogramSeries>(upper_bounds_); });
}

MetricFamily HistogramVec::Collect() const {
  MetricFamily family{.name = info_.name, .help = info_.help, .type = MetricType::kHistogram, .points = {}};
  series_.ForEach([&](const std::vector<LabelPair>& labels, const HistogramSeries& series) {
    MetricPoint point;
    point.labels = labels;
    series.Snapshot(point);
    family.points.push_back(std::move(point));
  });
  SortPoints(family.points);
  return family;
}

}  // namespace qavo::metrics
