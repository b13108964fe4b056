// AgentFactory makes the connection object of one agent, not yet dialled.
// Components that hold agents (the fabric core, the cluster tests) receive
// a factory instead of creating connections themselves, so that tests can
// hand them fakes; the server's start-up gives them GrpcAgentFactory.
//
// Thread-safety: a factory may be called from any thread; the ones made
// here are.
#pragma once

#include <functional>
#include <string>

#include "agent/agent.h"
#include "base/error/error.h"
#include "model/agent_id.h"

namespace qavo {

// What one agent connection is made from.
struct AgentEndpoint {
  AgentID id;
  // host:port of the agent's gRPC endpoint.
  std::string address;
  // The controller's own version, compared with the agent's.
  std::string server_version;
  // Skips the version check before each operation.
  bool ignore_version = false;
};

using AgentFactory = std::function<Result<AgentPtr>(const AgentEndpoint& endpoint)>;

}  // namespace qavo
