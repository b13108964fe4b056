// The QCU commands: the listings of QCUs and QCU attributes under list, and
// the diag qcu group, which reads and sets one agent's QCU attributes and
// attaches or detaches one QCU by hand.
//
//   list qcu                 (administrator tool) the agents' QCUs
//   list qcu-attrs           the attributes of every QCU the caller may see
//   diag qcu attach|detach AGENT QCU
//   diag qcu get|set <attribute> AGENT [--qcus ...] [--value N]
//
// The attributes are those of kQcuAttributeCommands; each has one get and
// one set subcommand named after it.
//
// Thread-safety: built and run by the tool's thread.
#pragma once

#include <array>
#include <memory>
#include <string_view>

#include "cli/frame/cmd_configs.h"
#include "cli/frame/command.h"

namespace qavo::cli {

struct QcuAttributeCommand {
  std::string_view name;
  int type;  // the QcuAttributeType value
};

inline constexpr std::array<QcuAttributeCommand, 2> kQcuAttributeCommands = {{
    {"qcu_error_threshold_num", 0},
    {"qcu_error_threshold_seconds", 1},
}};

// Adds list qcu (administrator tool only) and list qcu-attrs to `list`.
void AddQcuListCommands(Command& list, CmdConfigs& config);

// The diag qcu group with attach, detach, get and set.
std::unique_ptr<Command> NewDiagQcuCommand(CmdConfigs& config);

}  // namespace qavo::cli
