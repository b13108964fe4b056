// QCU-links: the chip-to-chip links between two QCUs, on one machine or,
// through a chassis port and an OSFP cable, between two machines.
//
// Every QCU has ten links, always listed in the order of kQcuLinkIds. A link
// end (QcuLinkPort) is a QCU's agent, hardware id and link id; its Hash
// "agent:hwid:link" keys link statuses and link sets. A QcuLinkConnection
// joins two ends, X and Y; operations on it act on X first.
//
// Which links leave a machine, and through which chassis port, depends on
// the platform (GetQcuLinkPortToChassisEnumeration).
//
// Thread-safety: plain values and pure functions; a port reads its agent
// through the details' lock.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/error/error.h"
#include "model/agent_details.h"
#include "model/platform.h"

namespace qavo::fabric {

inline constexpr std::array<std::string_view, 10> kQcuLinkIds = {"0B", "0C", "1B", "1C", "2A",
                                                                 "2B", "2C", "3A", "3B", "3C"};

// The text of a QCU-link id: the id itself when it is one of the ten, "?"
// for any other text.
std::string_view QcuLinkIDString(std::string_view link_id);

// Hardware id -> external link id -> chassis port number (1..8). Links that
// are not listed stay inside the machine. One table per platform, made once:
// the link classification reads it for every link of a partition.
using QcuLinkChassisPorts = std::map<std::uint32_t, std::map<std::string, int, std::less<>>>;
const QcuLinkChassisPorts& GetQcuLinkPortToChassisEnumeration(qavo::Platform platform);

// Whether link `link_id` of the QCU with hardware id `hw_id` (taken modulo
// 4) leaves the machine on `platform`. An id outside the ten never does.
bool IsExternal(std::string_view link_id, std::uint32_t hw_id, qavo::Platform platform);

// "%s:%d:%s": the key of one QCU-link end (agent id, hardware id, link id).
std::string QcuLinkPortHash(const qavo::AgentID& agent, std::uint32_t hw_id, std::string_view link_id);

struct QcuLinkPort {
  AgentDetails agent_info;
  std::uint32_t qcu_hw_id = 0;
  std::string link_id;

  qavo::AgentID AgentID() const { return agent_info.ID(); }
  // A copy of the agent details.
  AgentDetails Info() const { return agent_info; }
  qavo::Platform Platform() const { return agent_info.Platform(); }

  // "%s:%d:%s": agent id, hardware id, link id.
  std::string Hash() const;

  // Whether the link leaves the machine, by the hardware id as it is (not
  // reduced modulo 4); an id without a row in the platform's table fails
  // with "invalid hwid: %d".
  Result<bool> IsExternal() const;
};

struct QcuLinkConnection {
  QcuLinkPort x;
  QcuLinkPort y;

  // "%v:%d:%s -- %s:%d:%v": X's agent, hardware id and link id, then Y's
  // link id, hardware id and agent (Y in mirror order).
  std::string String() const;
};

}  // namespace qavo::fabric

template <>
struct fmt::formatter<qavo::fabric::QcuLinkConnection> : fmt::formatter<std::string> {
  template <typename FormatContext>
  auto format(const qavo::fabric::QcuLinkConnection& link, FormatContext& ctx) const {
    return fmt::formatter<std::string>::format(link.String(), ctx);
  }
};
