/*
 * Derives the QCU-links of a segment from the positions of its QCUs, and checks its KXD and
 * replica counts. ListQcuLinkConnections walks the QCUs two at a time, emits the links inside each
 * pair and then those to the next pair, and closes the ring for the routings that have one. It
 * writes through LinkList, which turns positions into ports. The agent listings read the same QCU
 * vector.
 */
#include "fabric/partition/qcu_link_segment.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "fabric/cluster/distinct_agents.h"

namespace qavo::fabric {
namespace {

// A power of two has a single set bit, which `count & (count - 1)` clears: 4 & 3 is 0, but 6 & 5
// is 4. Zero would pass that test too, so the lower bound is needed.
bool IsSegmentCount(std::uint32_t count) { return count >= 1 && count <= 64 && (count & (count - 1)) == 0; }

using LinkIdPair = std::array<std::string_view, 2>;
constexpr LinkIdPair kLinks0 = {"0B", "0C"};
constexpr LinkIdPair kLinks1 = {"1B", "1C"};

// Adds the links between two QCUs of the segment, one per pair of ids.
class LinkList {
 public:
  // Keeps references to both vectors, so they must outlive the list. Positions are not
  // range-checked; the caller keeps them below the number of QCUs.
  LinkList(const std::vector<QcuID>& qcus, std::vector<QcuLinkConnection>& links) : qcus_(qcus), links_(links) {}

  void Add(std::size_t x, std::string_view x_link, std::size_t y, std::string_view y_link) {
    links_.push_back({Port(x, x_link), Port(y, y_link)});
  }
  // Links with the same id on both ends.
  void AddSame(std::size_t x, std::size_t y, const LinkIdPair& link_ids) {
    for (std::string_view id : link_ids) Add(x, id, y, id);
  }

 private:
  QcuLinkPort Port(std::size_t position, std::string_view link) const {
    const QcuID& qcu = qcus_[position];
    return {qcu.Info(), static_cast<std::uint32_t>(qcu.Qcu()), std::string(link)};
  }

  const std::vector<QcuID>& qcus_;
  std::vector<QcuLinkConnection>& links_;
};

struct PairLink {
  std::string_view x;  // on the pair's first QCU
  std::string_view y;  // on its second
};
constexpr std::array<PairLink, 6> kPairLinks = {
    {{"2A", "3A"}, {"2B", "3B"}, {"2C", "3C"}, {"3A", "2A"}, {"3B", "2B"}, {"3C", "2C"}}};

}  // namespace

Result<void> QcuLinkSegment::Validate() const {
  const std::size_t qcu_count = qcus.size();
  if (qcu_count < num_kxds) {
    return Fail(Error(fmt::format("more kxds ({}) requested than qcus ({})", num_kxds, qcu_count)));
  }
  if (qcu_count < num_replicas) {
    return Fail(Error(fmt::format("more replicas ({}) requested than qcus ({})", num_replicas, qcu_count)));
  }
  if (!IsSegmentCount(num_kxds)) return Fail(Error(fmt::format("invalid number of kxds ({})", num_kxds)));
  if (!IsSegmentCount(num_replicas)) return Fail(Error(fmt::format("invalid number of replicas ({})", num_replicas)));
  if (num_replicas < num_kxds) {
    return Fail(Error(fmt::format("more kxds ({}) requested than replicas ({})", num_kxds, num_replicas)));
  }
  return {};
}

ServicePorts QcuLinkSegment::GetServicePorts(std::uint32_t hw_id) {
  return {kQcuofBaseServerPort + hw_id, kQcuofBaseRdmaPort + hw_id};
}

std::vector<QcuLinkConnection> QcuLinkSegment::ListQcuLinkConnections() const {
  std::vector<QcuLinkConnection> links;
  LinkList list(qcus, links);
  const bool p1 = platform == qavo::Platform::QCUMP1;
  const std::size_t pairs = qcus.size() / 2;
  for (std::size_t k = 0; k < pairs; ++k) {
    const std::size_t a = 2 * k;
    const std::size_t b = a + 1;
    for (const PairLink& link : kPairLinks) {
      // BTNC leaves out both A links of a pair, so it has four links where the other routings have
      // six.
      if (routing == QcuLinkDomainRouting::BTNC && (link.x == "2A" || link.x == "3A")) continue;
      list.Add(a, link.x, b, link.y);
    }
    // The last pair has no next pair, and `a + 2` would point past it.
    if (k + 1 == pairs) break;
    // Alternating the ids by pair gives a middle QCU different links to each side. Off QCUMP1, QCU
    // 2 reaches QCU 0 on 1B/1C and QCU 4 on 0B/0C. On QCUMP1 the first QCU of each pair uses the
    // opposite set.
    if (k % 2 == 0) {
      list.AddSame(a, a + 2, p1 ? kLinks0 : kLinks1);
      list.AddSame(b, b + 2, kLinks1);
    } else {
      list.AddSame(a, a + 2, p1 ? kLinks1 : kLinks0);
      list.AddSame(b, b + 2, kLinks0);
    }
  }
  const bool ring = routing == QcuLinkDomainRouting::RINGSWNC || routing == QcuLinkDomainRouting::BTNC;
  const std::size_t n = qcus.size();
  // The positions are unsigned, so `n - 2` would wrap round for a segment of fewer than two QCUs.
  if (ring && n >= 2) {
    list.AddSame(0, n - 2, p1 ? kLinks1 : kLinks0);
    list.AddSame(1, n - 1, kLinks0);
  }
  return links;
}

AgentIDs QcuLinkSegment::GetAgentIDs() const { return DistinctAgentIDs::Of(qcus); }

std::vector<AgentDetails> QcuLinkSegment::GetAgentDetails() const { return DistinctAgents::Of(qcus).details; }

std::map<AgentID, std::vector<std::uint32_t>> QcuLinkSegment::GetQcusByAgent() const {
  std::map<AgentID, std::vector<std::uint32_t>> by_agent;
  for (const QcuID& qcu : qcus) by_agent[qcu.AgentID()].push_back(static_cast<std::uint32_t>(qcu.Qcu()));
  return by_agent;
}

}  // namespace qavo::fabric
