// Sync links: the gateway of every machine has eight sync ports (W0 to S1)
// cabled to the sync ports of neighbouring machines, north to south inside
// a QCU-link domain and east to west between domains. A SyncLinkPort is one
// port of one machine, a SyncLink one sync cable, X to Y.
//
// A sync cable is checked by driving each of the four bit patterns of
// kSyncTestPatterns on one end and reading it on the other, both ways
// (sync_links.h in the fabric core does the agent requests).
//
// Thread-safety: plain values and constant tables.
#pragma once

#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "model/agent_id.h"

namespace yorngrpc {
enum GatewaySyncPortId : int;  // yorn.proto
}  // namespace yorngrpc

namespace qavo::fabric {

struct SyncLinkPort {
  qavo::AgentID agent_id;
  yorngrpc::GatewaySyncPortId port_id{};

  // The port's chassis number (W0 1, S0 2, S1 3, E0 4, W1 5, N0 6, N1 7,
  // E1 8); 0 for a value outside the table.
  int PortChassisEnumID() const;
  // The name agents key the port by: the value's name ("W0" .. "S1").
  std::string PortName() const;
  // "%s:%d": agent id and chassis number, such as "ag-07:6".
  std::string String() const;
};

struct SyncLink {
  SyncLinkPort x;
  SyncLinkPort y;

  // "%s:%d -- %d:%s": X's agent and chassis number, Y's chassis number and
  // agent, such as "ag-07:2 -- 6:ag-08".
  std::string String() const;
};

using SyncLinks = std::vector<SyncLink>;

// One pattern of the sync cable check: the two bits driven on a port.
struct SyncBitPattern {
  bool bit0 = false;
  bool bit1 = false;
};

// The patterns a sync cable is checked with, in order.
inline constexpr std::array<SyncBitPattern, 4> kSyncTestPatterns = {{
    {false, false},
    {false, true},
    {true, false},
    {true, true},
}};

}  // namespace qavo::fabric

template <>
struct fmt::formatter<qavo::fabric::SyncLink> : fmt::formatter<std::string> {
  template <typename FormatContext>
  auto format(const qavo::fabric::SyncLink& link, FormatContext& ctx) const {
    return fmt::formatter<std::string>::format(link.String(), ctx);
  }
};
