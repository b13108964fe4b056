#include "metrics/metric_family.h"

#include <algorithm>

namespace qavo::metrics {

void SortPoints(std::vector<MetricPoint>& points) {
  std::ranges::sort(points, [](const MetricPoint& a, const MetricPoint& b) {
    return std::ranges::lexicographical_compare(a.labels, b.labels, {}, &LabelPair::value, &LabelPair::value);
  });
}

}  // namespace qavo::metrics
