// Creating a cluster from a list of agents, as create cluster and the
// discovery of clusters both do: the names and the list are checked before
// anything is sent, the controller builds the cluster, and by default an
// allocation of the cluster's name over all its agents follows, so that the
// cluster can be used at once.
//
// Thread-safety: runs on the tool's thread, writing to the run's streams.
#pragma once

#include <string>
#include <vector>

#include "base/error/error.h"
#include "cli/frame/cmd_configs.h"

namespace qavo::cli {

struct CreateClusterOptions {
  // In the order given; the controller places them in this order.
  std::vector<std::string> agent_list;
  std::string cluster_name;
  // A name that create cluster accepts ("mesh", "torus", ...).
  std::string qcu_link_domain_topology = "mesh";
  // "looped", "switched" or empty.
  std::string cluster_topology = "looped";
  int num_qcu_link_domains = 1;
  bool create_default_allocation = true;
};

// Sends the cluster `vars` describes and prints the success lines, unless
// quiet; the deprecation warnings of old topology names go to the error
// stream even then. Fails with a plain error: a refused input before any
// call, or the controller's failure. A failed default allocation leaves the
// cluster created.
Result<void> CreateClusterByAgents(const CmdConfigs& config, const CreateClusterOptions& vars);

}  // namespace qavo::cli
