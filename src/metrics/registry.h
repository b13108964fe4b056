// Registry is the set of collectors one metrics endpoint exports. Each
// metric name belongs to at most one collector: a second collector for a
// name that is taken is refused.
//
// Thread-safety: every method may be called from any thread. No collector
// is called under the registry's lock, so a slow collector delays no
// registration.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/error/error.h"
#include "metrics/collector.h"

namespace qavo::metrics {

class Registry {
 public:
  // Adds `collector`; fails when its metric name is already registered.
  Result<void> Register(CollectorPtr collector);
  // Removes `collector`; false when the registry does not hold it (holding
  // another collector of its metric does not count).
  bool Unregister(const CollectorPtr& collector);

  // A snapshot of every registered metric that has at least one series,
  // in ascending name order.
  std::vector<MetricFamily> Gather() const;

 private:
  mutable std::mutex mu_;
  // By metric name.
  std::map<std::string, CollectorPtr> collectors_;
};

}  // namespace qavo::metrics
