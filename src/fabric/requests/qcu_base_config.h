// The per-QCU configuration of one segment, one builder per QCU-link
// routing: each QCU's routing and logical ids, its ten QCU-links (enabled or
// not, root port or not, with their SERDES tuning, always in the order of
// kQcuLinkIds) and the segment size. Sync groups and hardware ids are added
// by the caller.
//
// DNC and SWNC chain the segment's QCUs, so the QCUs at the chain's ends
// (the terminal sets) leave their outward links disabled; RINGSWNC enables
// every link and BTNC all but 2A and 3A. The segment size is checked before
// the tuning is asked for.
//
// Thread-safety: pure functions apart from the tuning source they are
// given.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "base/error/error.h"
#include "fabric/tuning/link_tuning.h"
#include "model/agent_details.h"
#include "model/platform.h"
#include "yorn.pb.h"

namespace qavo::fabric {

// Position -> its configuration.
using QcuConfigs = std::map<std::uint32_t, yorngrpc::QcuConfig>;

// The bound of the logical id (`dnc_id`) inside a segment for every routing
// but DNC.
inline constexpr std::uint32_t kMaxLogicalID = 16;

// Sizes 1, 2, 4, 8, 16, else "invalid partition size".
Result<QcuConfigs> MakeDncBaseConfig(qavo::Platform platform, std::uint32_t num_qcus,
                                     const std::vector<AgentDetails>& agents, LinkTuning& tuning);
// Sizes 1 to 64 in powers of two, else "invalid partition size".
Result<QcuConfigs> MakeSwncBaseConfig(qavo::Platform platform, std::uint32_t num_qcus,
                                      const std::vector<AgentDetails>& agents, LinkTuning& tuning);
// Sizes 4 to 64, else "invalid partition size for the RINGSWNC routing".
Result<QcuConfigs> MakeRingSwncBaseConfig(qavo::Platform platform, std::uint32_t num_qcus,
                                          const std::vector<AgentDetails>& agents, LinkTuning& tuning);
// Sizes 4 to 64, else "invalid partition size for the BTNC routing".
Result<QcuConfigs> MakeBtncBaseConfig(qavo::Platform platform, std::uint32_t num_qcus,
                                      const std::vector<AgentDetails>& agents, LinkTuning& tuning);

}  // namespace qavo::fabric
