/*
 * Builds the status of one agent from the outcome of asking it about itself. An error settles the
 * status alone; the drift check runs only without one.
 */
#include "yorn/queries/agent_status.h"

#include <fmt/format.h>

#include <cmath>

#include "agent/grpc_errors.h"
#include "common.pb.h"
#include "qavoadmin.pb.h"

namespace qavo {

std::string CheckTimeDriftWarning(std::uint64_t agent_time, std::uint64_t local_time) {
  // Subtracting as doubles keeps an agent clock behind the local one from wrapping round as
  // unsigned: 997 against 1000 gives 3 and warns, 998 gives 2 and does not.
  const double drift = std::abs(static_cast<double>(agent_time) - static_cast<double>(local_time));
  if (drift > static_cast<double>(kMaximumTimeDrift)) {
    return fmt::format("Time drift greater than {} seconds", kMaximumTimeDrift);
  }
  return "";
}

yorngrpc::AgentStatus InspectedAgentStatus(const yorngrpc::InfoReply* reply, const std::optional<Error>& error,
                                           std::uint64_t local_time) {
  yorngrpc::AgentStatus status;
  status.set_up(!error.has_value());
  if (error) {
    status.set_last_error(IsConnectionError(*error) ? "Not reachable" : StatusErrorText(*error));
    return status;
  }
  // A null reply counts as time 0.
  const std::uint64_t agent_time = reply != nullptr ? reply->current_time() : 0;
  if (std::string warning = CheckTimeDriftWarning(agent_time, local_time); !warning.empty()) {
    status.add_warnings(std::move(warning));
  }
  return status;
}

}  // namespace qavo
