#include "metrics/registry.h"

#include <fmt/format.h>

namespace qavo::metrics {

Result<void> Registry::Register(CollectorPtr collector) {
  std::string name = collector->name();
  std::lock_guard lock(mu_);
  if (collectors_.contains(name)) {
    return Fail(Error(fmt::format("a collector of the metric {} is already registered", name)));
  }
  collectors_.emplace(std::move(name), std::move(collector));
  return {};
}

bool Registry::Unregister(const CollectorPtr& collector) {
  const std::string& name = collector->name();
  std::lock_guard lock(mu_);
  const auto found = collectors_.find(name);
  if (found == collectors_.end() || found->second != collector) return false;
  collectors_.erase(found);
  return true;
}

std::vector<MetricFamily> Registry::Gather() const {
  std::vector<CollectorPtr> collectors;
  {
    std::lock_guard lock(mu_);
    collectors.reserve(collectors_.size());
    for (const auto& [name, collector] : collectors_) collectors.push_back(collector);
  }
  std::vector<MetricFamily> families;
  families.reserve(collectors.size());
  for (const auto& collector : collectors) {
    MetricFamily family = collector->Collect();
    if (!family.points.empty()) families.push_back(std::move(family));
  }
  return families;
}

}  // namespace qavo::metrics
