// The administrator's test cluster command: runs the controller's cluster
// tests in a cluster and shows their results. By default it starts a run,
// waits for it (Ctrl-C asks the controller to stop it) and shows the
// results; --start only starts a run, --stop stops the running one and
// --status shows the results of the last one.
//
// Thread-safety: built and run by the tool's thread.
#pragma once

#include "cli/frame/cmd_configs.h"
#include "cli/frame/command_groups.h"

namespace qavo::cli {

// Adds test cluster below the administrator's test group.
void AddTestClusterCommand(const CommandGroups& groups, CmdConfigs& config);

}  // namespace qavo::cli
