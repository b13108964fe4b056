// The cabling graph tells which OSFP cage of which agent is cabled to which
// cage of which other agent. It is built from the cable records that the
// agents report for their cages: two cages whose records agree in
// everything but the cage's own name are the two ends of one cable.
//
// AgentPortData is one agent's cages with their records; AgentOSFPGraph
// holds the agents and the cables between their cages, each cable once or,
// for cluster discovery, in both directions. Only copper cables are
// supported: a present cable of another type, or one whose record fails
// the cage check, fails the whole graph.
//
// Thread-safety: plain values, built and read by one thread;
// GetAllAgentsPortData may be called from any thread.
#pragma once

#include <compare>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "base/async/context.h"
#include "base/error/error.h"
#include "fabric/cabling/osfp_cable_data.h"
#include "model/agent_id.h"
#include "yorn/yorn_results.h"

namespace qavo {
class Yorn;
}  // namespace qavo

namespace qavo::discovery {

// One cage of one agent, as an end of a cable.
struct CablePort {
  AgentID agent;
  yorngrpc::OSFPPort port;

  friend auto operator<=>(const CablePort&, const CablePort&) = default;
};

// One agent's cages with their records, which carry no cage names (the
// records' Unnamed form).
struct AgentPortData {
  AgentID agent;
  std::map<yorngrpc::OSFPPort, std::shared_ptr<const fabric::OsfpPortCableDataJSON>> ports;
};

// The port data of every agent that the fabric core holds: the first error
// of asking them, or of a record that carries an error, names no known cage
// or names a cage twice ("duplicate port keys when parsing cable length
// response").
Result<std::vector<AgentPortData>> GetAllAgentsPortData(const Context& ctx, Yorn& yorn);
// The same, from cable data already read; in agent order.
Result<std::vector<AgentPortData>> AgentsPortData(const CableDataTable& cables);

class AgentOSFPGraph {
 public:
  // Lists the agents of `data` in order (an agent listed twice stays twice).
  void AddAllAgents(const std::vector<AgentPortData>& data);
  // Enters one connection per cable whose two ends are both present, and
  // with `add_mirrored` each cable also in the reverse direction. Fails for
  // a present cable of undefined type ("cable type cannot be determined:
  // %s"), one that is not copper ("only copper cables are currently
  // supported: %s") and one whose record fails the cage check ("port verify
  // failed: %s"), %s being the cage's text.
  Result<void> AddAllConnections(const std::vector<AgentPortData>& data, bool add_mirrored);
  void AddConnection(const CablePort& x, const CablePort& y, bool add_mirrored);

  const AgentIDs& agents() const { return agents_; }
  // Cage -> the cage at the other end of its cable.
  const std::map<CablePort, CablePort>& connections() const { return connections_; }
  // The far end of `port`'s cable, if it has one.
  std::optional<CablePort> ConnectionOf(const CablePort& port) const;

 private:
  AgentIDs agents_;
  std::map<CablePort, CablePort> connections_;
};

}  // namespace qavo::discovery
