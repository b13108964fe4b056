/*
 * Turns the counter's current value into a metric family with one unlabelled point per scrape.
 */
#include "metrics/counter.h"

namespace qavo::metrics {

MetricFamily Counter::Collect() const {
  MetricPoint point;
  point.value = Value();
  return MetricFamily{
      .name = info_.name, .help = info_.help, .type = MetricType::kCounter, .points = {std::move(point)}};
}

}  // namespace qavo::metrics
