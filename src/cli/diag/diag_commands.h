// Fills the hidden diag group of the administrator tool with its subgroups
// in their order: traffic, status, get and qcu.
//
// Thread-safety: built by the tool's thread.
#pragma once

#include <string>

#include "cli/frame/cmd_configs.h"
#include "cli/frame/command.h"

namespace qavo::cli {

// `cli_version` is the tool's build version.
void AddDiagCommands(Command& diag, CmdConfigs& config, std::string cli_version);

}  // namespace qavo::cli
