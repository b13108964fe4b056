// Registry is the set of collectors one metrics endpoint exports. Each
// metric name belongs to at most one collector: a second collector for a
// name that is taken is refused.
//
// Thread-safety: every method may be called from any thread. Gather calls
// the collectors without holding the registry's lock, so a slow collector
// delays no registration.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "metrics/collector.h"

namespace qavo::metrics {

class Registry {
 public:
  // Adds `collector`; fails when its metric name is already registered.
  Result<void> Register(CollectorPtr collector);

  // A snapshot of every registered metric that has at least one series,
  // in ascending name order.
  std::vector<MetricFamily> Gather() const;

 private:
  mutable std::mutex mu_;
  // By metric name.
  std::map<std::string, CollectorPtr> collectors_;
};

}  // namespace qavo::metrics
