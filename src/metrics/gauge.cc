/*
 * Turns the gauge's current level into a metric family with one unlabelled point.
 */
#include "metrics/gauge.h"

namespace qavo::metrics {

MetricFamily Gauge::Collect() const {
  MetricPoint point;
  point.value = Value();
  return MetricFamily{.name = info_.name, .help = info_.help, .type = MetricType::kGauge, .points = {std::move(point)}};
}

}  // namespace qavo::metrics
