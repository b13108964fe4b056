// The diag get group: the versions of every component, the agents' cabling
// as a DOT graph, raw and JSON dumps of the OSFP cable data (see
// osfp_dumps.h), and the search for a QCU by its chip id.
//
// Thread-safety: built and run by the tool's thread.
#pragma once

#include <memory>
#include <string>

#include "cli/frame/cmd_configs.h"
#include "cli/frame/command.h"

namespace qavo::cli {

// `cli_version` is the tool's own build version, which the versions
// listing shows beside the controller's.
std::unique_ptr<Command> NewDiagGetCommand(CmdConfigs& config, std::string cli_version);

}  // namespace qavo::cli
