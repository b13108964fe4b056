// The commands on allocations: create allocation (by a wanted size, by
// picking one of the options the controller proposes, or from a list of
// agents), its listing of options, get allocation, list allocation and
// remove allocation. list allocation exists in both tools and shows the
// caller's own allocations in the user tool; the others are the
// administrator's.
//
// Thread-safety: built and run by the tool's thread.
#pragma once

#include "cli/frame/cmd_configs.h"
#include "cli/frame/command_groups.h"

namespace qavo::cli {

// Adds the allocation commands of the run's mode to its groups.
void AddAllocationCommands(const CommandGroups& groups, CmdConfigs& config);

}  // namespace qavo::cli
