// The administrator's commands on clusters: create cluster, get cluster,
// list cluster, remove cluster and rename cluster. Creating a cluster also
// creates the allocation of its name over all its agents, unless asked not
// to; removing one first removes that allocation, if it is there.
//
// Thread-safety: built and run by the tool's thread.
#pragma once

#include "cli/frame/cmd_configs.h"
#include "cli/frame/command_groups.h"

namespace qavo::cli {

// Adds the cluster commands to the administrator's groups.
void AddClusterCommands(const CommandGroups& groups, CmdConfigs& config);

}  // namespace qavo::cli
