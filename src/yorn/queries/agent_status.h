// The status an inspection gives each agent: whether it answered, why not,
// and warnings about what it answered (a clock that drifts from the
// controller's).
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error/error.h"

namespace yorngrpc {
class AgentStatus;
class InfoReply;
}  // namespace yorngrpc

namespace qavo {

// Whole seconds of difference between an agent's clock and the
// controller's above which an inspection warns.
inline constexpr std::uint64_t kMaximumTimeDrift = 2;

// "Time drift greater than 2 seconds" when the two times (seconds since the
// Unix epoch) differ by more than kMaximumTimeDrift; empty otherwise.
std::string CheckTimeDriftWarning(std::uint64_t agent_time, std::uint64_t local_time);

// The status of an agent whose self-description was asked at `local_time`:
// up with a drift warning when `error` is absent; otherwise down with
// "Not reachable" for an agent that could not be reached, else the error's
// text.
yorngrpc::AgentStatus InspectedAgentStatus(const yorngrpc::InfoReply* reply, const std::optional<Error>& error,
                                           std::uint64_t local_time);

}  // namespace qavo
