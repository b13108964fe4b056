// A Collector is something the registry can scrape: it exports one metric
// family under a fixed name and, on request, takes a snapshot of it.
//
// Thread-safety: implementations must allow Collect to run concurrently with
// updates of their values and with other Collect calls.
#pragma once

#include <memory>
#include <string>

#include "metrics/metric_family.h"

namespace qavo::metrics {

class Collector {
 public:
  virtual ~Collector() = default;

  // The name of the metric family this collector exports; never changes.
  virtual const std::string& name() const = 0;
  // The family as it is now. A family without points is left out of the
  // exposition.
  virtual MetricFamily Collect() const = 0;
};

using CollectorPtr = std::shared_ptr<Collector>;

// The name and help text every metric is made with.
struct MetricInfo {
  std::string name;
  std::string help;
};

}  // namespace qavo::metrics
