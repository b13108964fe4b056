#include "metrics/registry.h"

#include <fmt/format.h>

namespace qavo::metrics {

Result<void> Registry::Register(CollectorPtr collector) {
  std::lock_guard lock(mu_);
  const std::string& name = collector->name();
  if (collectors_.contains(name)) {
    return Fail(Error(fmt::format("a collector of the metric {} is already registered", name)));
  }
  collectors_.emplace(name, std::move(collector));
  return {};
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
