/*
 * Builds both batches from each domain's largest windows. LargestWindows finds them, Straddling
 * joins halves of two of them into a new partition, and ListTrafficTestPartitions checks the
 * topology first and then goes through the domains in order.
 */
#include "fabric/traffic/traffic_test_partitions.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "fabric/cluster/topology.h"

namespace qavo::fabric {
namespace {

// The domain's windows of the largest size it offers on its own, by start.
std::vector<Partition> LargestWindows(const QcuLinkDomain& domain) {
  // A cluster of this domain alone keeps the other domains' QCUs out of the listed partitions.
  const Cluster alone(GatewayLinkDomainTopology::LINE, {domain});
  std::vector<Partition> windows =
      alone.ListPartitions(QcuLinkDomainRouting::DNC, GatewayRouting::DGWR, ConfigTypeY2Compatible);
  std::size_t largest = 0;
  for (const Partition& window : windows) largest = std::max(largest, window.GetQcus().size());
  std::erase_if(windows, [&](const Partition& window) { return window.GetQcus().size() != largest; });
  return windows;
}

// The upper half of `lower`'s QCUs followed by the lower half of `upper`'s,
// as one DNC segment of one KXD and one replica.
Partition Straddling(const Partition& lower, const Partition& upper, const QcuLinkDomain& domain, bool looped) {
  const std::vector<QcuID>& from = lower.qcu_link_segments.front().qcus;
  const std::vector<QcuID>& to = upper.qcu_link_segments.front().qcus;
  // With the windows 0-15 and 16-31 half is 8, so the segment takes 8-15 and then 16-23. Both
  // arguments may be the same window: 0-7 joined to itself gives 4-7 followed by 0-3.
  const std::size_t half = from.size() / 2;
  QcuLinkSegment segment;
  segment.routing = QcuLinkDomainRouting::DNC;
  segment.num_kxds = 1;
  segment.num_replicas = 1;
  segment.platform = domain.platform;
  segment.single_qcum_looped = looped;
  segment.sync_type = ConfigTypeY2Compatible;
  segment.qcus.assign(from.begin() + static_cast<std::ptrdiff_t>(half), from.end());
  segment.qcus.insert(segment.qcus.end(), to.begin(), to.begin() + static_cast<std::ptrdiff_t>(half));
  Partition partition;
  partition.gateway_routing = GatewayRouting::DGWR;
  partition.sync_type = ConfigTypeY2Compatible;
  partition.qcu_link_segments.push_back(std::move(segment));
  return partition;
}

}  // namespace

Result<TrafficTestBatches> ListTrafficTestPartitions(const Cluster& cluster) {
  const QcuLinkDomainTopology topology = cluster.GetQcuLinkDomainsTopology();
  if (topology != QcuLinkDomainTopology::MESH && topology != QcuLinkDomainTopology::TORUS) {
    return Fail(Error("unsupported cluster qculinkdomain topology '" + std::string(String(topology)) + "'"));
  }
  TrafficTestBatches batches;
  for (const QcuLinkDomain& domain : cluster.QcuLinkDomains()) {
    std::vector<Partition> windows = LargestWindows(domain);
    // Returns a new, empty value, so what earlier domains have added to the batches is dropped
    // too.
    if (windows.empty()) return TrafficTestBatches{};
    for (std::size_t k = 0; k + 1 < windows.size(); ++k) {
      batches.straddling.push_back(Straddling(windows[k], windows[k + 1], domain, false));
    }
    if (topology == QcuLinkDomainTopology::TORUS) {
      // A largest window of exactly 4 QCUs counts as a domain of one machine, and its wrap-around
      // partition is marked as looped; for another size the flag stays false.
      const bool single_machine = windows.front().GetQcus().size() == 4;
      batches.straddling.push_back(Straddling(windows.back(), windows.front(), domain, single_machine));
    }
    // Must come after the joins above, which still read the windows; this moves them out.
    std::ranges::move(windows, std::back_inserter(batches.aligned));
  }
  return batches;
}

}  // namespace qavo::fabric
