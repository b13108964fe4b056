/*
 * Turns a segment size and routing into one configuration per position. The four public functions
 * differ only in the Builder row they hand to Build, which checks the size, fetches the tuning
 * table once and then fills in the links position by position. Whether a link is enabled depends
 * on routing, platform, size and position, while its root port flag depends on position and link
 * alone.
 */
#include "fabric/requests/qcu_base_config.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "fabric/links/qcu_link.h"

namespace qavo::fabric {
namespace {

// Which links a routing enables.
enum class LinkRule {
  kChain,    // DNC and SWNC: the chain's ends leave their outward links off
  kAll,      // RINGSWNC
  kAllButA,  // BTNC: all but 2A and 3A
};

// The span and the views point at namespace-scope arrays and string literals, so a temporary
// Builder stays valid throughout the call to Build.
struct Builder {
  std::span<const std::uint32_t> sizes;
  std::string_view size_error;
  yorngrpc::QcuConfig::Routing routing;
  bool logical_id_wraps;  // dnc_id is the position modulo kMaxLogicalID
  LinkRule links;
};

constexpr std::array<std::uint32_t, 5> kDncSizes = {1, 2, 4, 8, 16};
constexpr std::array<std::uint32_t, 7> kSwncSizes = {1, 2, 4, 8, 16, 32, 64};
constexpr std::array<std::uint32_t, 5> kRingSizes = {4, 8, 16, 32, 64};

// Links 2A..3C join the two QCUs of a pair; 0B..1C lead to other pairs.
bool IsPairLink(std::string_view link) { return link.front() == '2' || link.front() == '3'; }

// For n = 8 on QCUMP1, position 6 is an up end: 0B and 0C stay on, 1B and 1C go off. On QCUMP2 the
// same position loses 0B and 0C instead. With n = 4 each position is an end, because {0, 2} face
// up and {1, 3} down.
bool ChainLinkEnabled(qavo::Platform platform, std::uint32_t n, std::uint32_t idx, std::string_view link) {
  // A lone QCU has no peer, so its links are all off.
  if (n == 1) return false;
  // Two QCUs form one pair and use just the pair links. In larger chains a pair link is on
  // wherever the QCU sits, so only 0B to 1C go on to the end checks.
  if (n == 2 || IsPairLink(link)) return IsPairLink(link);
  // The chain's ends: positions 0 and n-2 face up, 1 and n-1 down.
  const bool up_terminal = idx == 0 || idx == n - 2;
  const bool down_terminal = idx == 1 || idx == n - 1;
  const bool p1 = platform == qavo::Platform::QCUMP1;
  if (link.front() == '0') return p1 ? !down_terminal : !(up_terminal || down_terminal);
  return p1 ? !up_terminal : true;  // 1B and 1C
}

bool LinkEnabled(LinkRule rule, qavo::Platform platform, std::uint32_t n, std::uint32_t idx, std::string_view link) {
  switch (rule) {
    case LinkRule::kChain:
      return ChainLinkEnabled(platform, n, idx, link);
    case LinkRule::kAll:
      return true;
    case LinkRule::kAllButA:
      return link != "2A" && link != "3A";
  }
  return false;
}

// Ignores whether the link is enabled. Within each four positions, 0 and 1 are root on the outward
// links, 0 and 2 on the pair links.
bool IsRootPort(std::uint32_t idx, std::string_view link) {
  switch (idx % 4) {
    case 0:
      return true;
    case 1:
      return !IsPairLink(link);
    case 2:
      return IsPairLink(link);
    default:
      return false;
  }
}

Result<QcuConfigs> Build(const Builder& builder, qavo::Platform platform, std::uint32_t n,
                         const std::vector<AgentDetails>& agents, LinkTuning& tuning) {
  // Zero is in none of the size tables, so the loop below runs at least once.
  if (std::ranges::find(builder.sizes, n) == builder.sizes.end()) return Fail(Error(std::string(builder.size_error)));
  Result<LinkTuningTable> table = tuning.GetTuningParams(platform, n, agents);
  if (!table) return Fail(table.error());
  QcuConfigs configs;
  for (std::uint32_t idx = 0; idx < n; ++idx) {
    yorngrpc::QcuConfig& config = configs[idx];
    config.set_routing(builder.routing);
    // Position 17 gets dnc_id 1 when wrapping, while phy_id keeps the full 17.
    config.set_dnc_id(builder.logical_id_wraps ? idx % kMaxLogicalID : idx);
    config.set_phy_id(idx);
    config.set_num_qcus_in_partition(n);
    for (std::string_view id : kQcuLinkIds) {
      const auto tuned = table->find(QcuLinkSegmentQcuLink{idx, std::string(id)});
      if (tuned == table->end()) {
        // One missing link fails the whole segment, disabled links included, because the lookup
        // comes before the enable rule.
        return Fail(Error(fmt::format("link tuning paramters for the QCU: {}, Link: {} not found", idx, id)));
      }
      yorngrpc::QcuLinkConfig& link = *config.add_links();
      link.set_id(std::string(id));
      link.set_enabled(LinkEnabled(builder.links, platform, n, idx, id));
      link.set_root_port(IsRootPort(idx, id));
      // Each link's entries are read once: they move into its configuration.
      for (yorngrpc::QcuLinkTuning& entry : tuned->second) *link.add_tuning() = std::move(entry);
    }
  }
  return configs;
}

}  // namespace

Result<QcuConfigs> MakeDncBaseConfig(qavo::Platform platform, std::uint32_t num_qcus,
                                     const std::vector<AgentDetails>& agents, LinkTuning& tuning) {
  // No wrapping needed: DNC stops at 16 QCUs, so positions already stay below kMaxLogicalID.
  return Build({kDncSizes, "invalid partition size", yorngrpc::QcuConfig::DNC, false, LinkRule::kChain}, platform,
               num_qcus, agents, tuning);
}

Result<QcuConfigs> MakeSwncBaseConfig(qavo::Platform platform, std::uint32_t num_qcus,
                                      const std::vector<AgentDetails>& agents, LinkTuning& tuning) {
  return Build({kSwncSizes, "invalid partition size", yorngrpc::QcuConfig::SWNC, true, LinkRule::kChain}, platform,
               num_qcus, agents, tuning);
}

Result<QcuConfigs> MakeRingSwncBaseConfig(qavo::Platform platform, std::uint32_t num_qcus,
                                          const std::vector<AgentDetails>& agents, LinkTuning& tuning) {
  return Build({kRingSizes, "invalid partition size for the RINGSWNC routing", yorngrpc::QcuConfig::RINGSWNC, true,
                LinkRule::kAll},
               platform, num_qcus, agents, tuning);
}

Result<QcuConfigs> MakeBtncBaseConfig(qavo::Platform platform, std::uint32_t num_qcus,
                                      const std::vector<AgentDetails>& agents, LinkTuning& tuning) {
  return Build(
      {kRingSizes, "invalid partition size for the BTNC routing", yorngrpc::QcuConfig::BTNC, true, LinkRule::kAllButA},
      platform, num_qcus, agents, tuning);
}

}  // namespace qavo::fabric
