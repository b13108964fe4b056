// A MetricFamily is a snapshot of one metric taken at scrape time: its name,
// help text, type and the current value of each of its series. Collectors
// produce snapshots; the text exposition writes them.
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qavo::metrics {

enum class MetricType { kCounter, kGauge, kHistogram };

struct LabelPair {
  std::string name;
  std::string value;

  bool operator==(const LabelPair&) const = default;
};

// One cumulative histogram bucket: the observations not above `upper_bound`.
struct Bucket {
  double upper_bound = 0;
  std::uint64_t cumulative_count = 0;
};

// The snapshot of one series.
struct MetricPoint {
  // Sorted by name.
  std::vector<LabelPair> labels;
  // Counters and gauges.
  double value = 0;
  // Histograms: the finite buckets in ascending order; the implicit +Inf
  // bucket holds `count`.
  std::vector<Bucket> buckets;
  double sum = 0;
  std::uint64_t count = 0;
};

struct MetricFamily {
  std::string name;
  std::string help;
  MetricType type = MetricType::kCounter;
  std::vector<MetricPoint> points;
};

// Puts points in exposition order: by their label values, compared label by
// label in name order.
void SortPoints(std::vector<MetricPoint>& points);

}  // namespace qavo::metrics
