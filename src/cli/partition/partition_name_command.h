// The commands on partitions that their arguments name (get, remove and
// reset partition) share their use line, "partition PARTITION_NAME", and
// offer the caller's partitions for the first argument.
//
// Thread-safety: built by the tool's thread.
#pragma once

#include <memory>
#include <string>

#include "cli/frame/cmd_configs.h"
#include "cli/frame/command.h"

namespace qavo::cli {

std::unique_ptr<Command> NewNamedPartitionCommand(CmdConfigs& config, std::string short_description,
                                                  std::string long_description, Command::Action action);

}  // namespace qavo::cli
