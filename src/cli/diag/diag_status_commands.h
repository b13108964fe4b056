// The diag status group: the low-level state the controller collects from
// every agent, as tables or, in JSON mode, the whole reply.
//
//   diag status qcu                      QCUs with their states and QCU-links
//   diag status gateway sync|link|spb    the gateway's sync ports, gateway
//                                        links and packet bridges
//   diag status net-interfaces           the machines' network interfaces
//
// An agent that the controller could not ask is named on the error stream
// ahead of the table and gives no rows; the command still succeeds. Parts
// of a reply that an agent leaves out show as zero values.
//
// Thread-safety: built and run by the tool's thread.
#pragma once

#include <memory>

#include "cli/frame/cmd_configs.h"
#include "cli/frame/command.h"

namespace qavo::cli {

std::unique_ptr<Command> NewDiagStatusCommand(CmdConfigs& config);

}  // namespace qavo::cli
