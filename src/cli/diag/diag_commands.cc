/*
 * The get and status subgroups keep a reference to config in their actions, so config must outlive
 * the diag command they are added to here.
 */
#include "cli/diag/diag_commands.h"

#include <utility>

#include "cli/diag/diag_get_commands.h"
#include "cli/diag/diag_status_commands.h"
#include "cli/diag/traffic_commands.h"
#include "cli/qcu/qcu_commands.h"

namespace qavo::cli {

void AddDiagCommands(Command& diag, CmdConfigs& config, std::string cli_version) {
  diag.AddCommand(NewDiagTrafficCommand(config));
  diag.AddCommand(NewDiagStatusCommand(config));
  diag.AddCommand(NewDiagGetCommand(config, std::move(cli_version)));
  diag.AddCommand(NewDiagQcuCommand(config));
}

}  // namespace qavo::cli
