// A Metric is one value that a background collector (AsyncMetricsCollector)
// fetches: what it is called, how it is described and labelled, the type it
// is exported as, and how its current value is fetched. The system declares
// the operation list and has no implementation of it.
//
// Thread-safety: implementations say; a collector fetches from one thread.
#pragma once

#include <string>
#include <vector>

#include "base/error/error.h"
#include "logging/logger.h"
#include "metrics/metric_family.h"

namespace qavo::metrics {

// The labels of a fetched metric: the names whose values differ between
// its series, and the labels every series carries.
struct PrometheusLabels {
  std::vector<std::string> variable;
  std::vector<LabelPair> constant;
};

// What the registry knows a metric by.
struct MetricDesc {
  std::string name;
  std::string help;
  PrometheusLabels labels;
};

class Metric {
 public:
  virtual ~Metric() = default;

  virtual MetricDesc Desc() const = 0;
  virtual std::string Help() const = 0;
  virtual PrometheusLabels Labels() const = 0;
  virtual std::string Name() const = 0;
  // The current value, fetched now; `logger` receives the fetch's own
  // records.
  virtual Result<double> Value(const Logger& logger) = 0;
  virtual MetricType ValueType() const = 0;
};

}  // namespace qavo::metrics
